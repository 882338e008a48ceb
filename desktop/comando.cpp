/*
 * Dispatches the executable's command line and turns each outcome into an exit code and a message
 * on the given streams. The server work comes in as two functions, which share one configuration
 * path and one context that SIGINT or SIGTERM cancels. Migrations run before serving, and if they
 * throw, the service never starts.
 */
#include "comando.h"

#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <ostream>
#include <stop_token>
#include <thread>

namespace tivra::comando {

bool EhComando(std::string_view nome) {
  for (std::string_view c : {"preparar", "parar", "remover", "servico", "migrar", "versao"})
    if (nome == c) return true;
  return false;
}

std::string ArquivoDeConfiguracao() {
  // An empty variable counts as unset, otherwise the path would become "/tivra.conf" at the root.
  const char* s = std::getenv("TIVRA_SISTEMA");
  std::string pasta = s && *s ? s : "/var/lib/tivra";
  return pasta + "/tivra.conf";
}

int Executar(const std::vector<std::string>& args, std::string_view versao, std::string_view ambiente,
             const FuncaoDoServidor& migrar, const FuncaoDoServidor& servir, std::ostream& saida, std::ostream& erros) {
  std::string nome = args.empty() ? "" : args[0];
  if (nome == "versao") {
    saida << "Tivra " << versao << " (" << ambiente << ")\n";
    return 0;
  }
  if (nome == "migrar" || nome == "servico") {
    // Signals are taken by one thread, so no handler runs inside library code.
    sigset_t sinais;
    sigemptyset(&sinais);
    sigaddset(&sinais, SIGINT);
    sigaddset(&sinais, SIGTERM);
    // Blocked before any thread is created, because new threads inherit the mask and sigwait needs
    // the signals blocked.
    pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
    // With SIGPIPE ignored, writing to a closed connection returns an error and does not end the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    std::stop_source parar;
    std::thread([&parar, sinais] {
      int s = 0;
      if (sigwait(&sinais, &s) == 0) parar.request_stop();
    }).detach();
    auto ctx = Context::Background().WithStopToken(parar.get_token());
    std::string arquivo = ArquivoDeConfiguracao();
    try {
      migrar(ctx, arquivo);
    } catch (const std::exception& e) {
      erros << "ERRO: " << (nome == "servico" ? "migrations: " : "") << e.what() << "\n";
      return 1;
    }
    if (nome == "migrar") return 0;
    try {
      servir(ctx, arquivo);
    } catch (const std::exception& e) {
      erros << "ERRO: " << e.what() << "\n";
      return 1;
    }
    return 0;
  }
  erros << "ERRO: o comando \"" << nome << "\" ainda não está disponível neste computador\n";
  return 1;
}

}  // namespace tivra::comando
