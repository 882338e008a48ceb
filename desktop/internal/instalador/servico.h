#pragma once
// `servico`: the API under the service manager. Started with TIVRA_GERENCIADO=1 its output
// goes to logs/servidor.log, READY=1 and STOPPING=1 reach $NOTIFY_SOCKET, and a stop
// request gives the server a bounded time to end.
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "core/contexto.h"

namespace tivra::instalador {

// Opens servidor.log for appending (folder 0755, file 0644), moving a file over 20 MiB to
// servidor.log.1 first. Returns the descriptor; throws on failure.
int AbrirLogDoServico(const std::string& pastaLogs);
// One datagram to $NOTIFY_SOCKET ("@name" is abstract); nothing when it is unset.
void Notificar(const std::string& mensagem);

struct ParametrosDoServico {
  std::string pastaLogs;
  std::function<void(const Context&)> rodar;  // throws when the server fails
  std::stop_token pedidoDeParada;             // the stop signal
  std::chrono::milliseconds limite{25000};
  bool redirecionar = true;  // stdout and stderr into servidor.log
};

// Managed: returns 0 after a requested stop, 1 when the server ended by itself (logged as
// "backend terminou: ..."). Not managed: runs in the foreground, cancelled by the request.
int RodarServico(const ParametrosDoServico& p, bool gerenciado);

}  // namespace tivra::instalador
