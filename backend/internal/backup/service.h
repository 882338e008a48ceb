#pragma once
// The daily database dump: one file per local day in the configured folder, made in the
// background by the first request of the day, keeping only the newest few. The folder and
// the files are readable by the service's user only: a dump holds every record of the shop.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "backup/model.h"
#include "core/contexto.h"
#include "core/tempo.h"
#include "logger/logger.h"

namespace tivra::backup {

// Writes a dump to `destino`; throws on failure. The context carries the dump's deadline.
using Dump = std::function<void(const Context& ctx, const std::string& destino)>;
using Relogio = std::function<tempo::Instante()>;

class Servico : public std::enable_shared_from_this<Servico> {
 public:
  struct Chave;  // only Novo builds a Servico
  Servico(const Chave&, std::string pasta, int manter, Dump dump);

  Servico& ComLog(logger::Logger log);
  // The clock that decides "today" (tests).
  Servico& ComRelogio(Relogio agora);
  // The deadline of one dump, 30 minutes unless changed (tests).
  Servico& ComPrazo(std::chrono::nanoseconds prazo);

  bool Ligado() const { return !pasta_.empty(); }
  const std::string& Pasta() const { return pasta_; }
  int Manter() const { return manter_; }

  // PRONTO with today's file, EM_ANDAMENTO (a dump runs, possibly started by this call),
  // or DESLIGADO without a folder. Never fails because of the dump itself.
  Resultado Diario();
  ::tivra::backup::Situacao Situacao() const;

  // Blocks until no dump started by this service is running (tests).
  void Esperar();
  // Orderly shutdown: stops the running dump (its program is killed, its partial file
  // removed) and waits for it to end. A dump started later fails at once.
  void Parar();

  // The dumps in the folder, newest first; throws when the folder cannot be read.
  std::vector<Arquivo> Listar() const;

 private:
  void Executar(const std::string& dia);
  void Gerar(const std::string& dia);

  std::string pasta_;
  int manter_;
  Dump dump_;
  logger::Logger log_;
  Relogio agora_;
  std::chrono::nanoseconds prazo_{std::chrono::minutes(30)};
  std::stop_source parar_;

  mutable std::mutex mu_;
  std::condition_variable fim_;
  bool rodando_ = false;
  std::string erro_;
  std::optional<tempo::Instante> erroEm_;
  int emCurso_ = 0;  // dumps started and not yet finished, logging included
};

// The folder is made absolute when it can be; a keep count below 1 becomes 7.
std::shared_ptr<Servico> Novo(std::string pasta, int manter, Dump dump);

// "tivra-" + dia + ".dump".
std::string NomeDoDia(std::string_view dia);
// True for a whole name of the form tivra-DDDD-DD-DD.dump.
bool NomeDeBackup(std::string_view nome);

// Elapsed time as 1h2m3.5s, 1m2.5s, 2.25s or 850ms.
std::string FormatarDuracao(std::chrono::nanoseconds d);

}  // namespace tivra::backup
