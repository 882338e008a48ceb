#pragma once
// The cloud agent: a background worker that, in cycles, learns the shop's company code,
// answers the mobile app's commands and sends the pending queue as events, then confirms or
// refuses each row at the exact version it sent. Shared state lives in the database only.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "database/database.h"
#include "logger/logger.h"
#include "nuvem/model.h"
#include "saida/cliente.h"

namespace date {
class time_zone;
}

namespace tivra::nuvem {

inline constexpr size_t kLote = 100;
inline constexpr size_t kLimiteResposta = 1 << 20;
inline constexpr auto kEsperaMaxima = std::chrono::seconds(300);

// A failed call to the cloud (transport, refusal, unreadable reply).
class ErroNuvem : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The id of an event: UUIDv5 over ["tipo","id",versao], the same wherever it is built.
Uuid IdDoEvento(std::string_view tipo, const Uuid& registro, int64_t versao);
// A bcrypt hash (cost 4) no password matches.
std::string HashDescartavel();
// Lower-case hexadecimal SHA-256.
std::string Sha256Hex(std::string_view s);

class Agente {
 public:
  using Relogio = std::function<tempo::Instante()>;
  // `raizesExtras`: PEM roots trusted beside the system's (tests only).
  Agente(std::shared_ptr<database::DB> db, Config env, logger::Logger log, Relogio agora = nullptr,
         std::string raizesExtras = "");
  ~Agente();
  Agente(const Agente&) = delete;
  Agente& operator=(const Agente&) = delete;

  void ComFonte(FonteConfig f) { fonte_ = std::move(f); }
  void ComAcoes(Acoes a, const date::time_zone* fuso) {
    acoes_ = std::move(a);
    fuso_ = fuso;
  }

  // Starts the loop on a thread of its own; returns at once. Stops with `ctx` or Parar.
  void Iniciar(const Context& ctx);
  // Ends the loop and any wait, and waits for the thread.
  void Parar();

  // One cycle: the number of queue rows read when a batch was sent, else 0. Throws on a
  // failure of the cycle (nothing in the queue changed then).
  size_t Ciclo(const Context& ctx);
  // The wait after a cycle; updates the back-off.
  Clock::duration ProximaEspera(bool falhou, size_t lidos);
  // Records a cycle's failure in nuvem_estado (errors of the update are ignored).
  void RegistrarErro(const Context& ctx, const std::string& texto);

  // The configuration in force now.
  Config Efetiva(const Context& ctx);

  // The event of a queue row, or none when the row was discarded. Throws on database errors.
  std::optional<Evento> Construir(const Context& ctx, const Pendencia& p);

  // Commands: the agent's step, a command's outcome once, and running one.
  void ProcessarComandos(const Context& ctx, const Config& cfg);
  Resultado ResultadoDe(const Context& ctx, const Comando& c);
  Resultado Executar(const Context& ctx, const Comando& c);
  std::string MensagemDe(std::exception_ptr e);
  // Runs the action and records its outcome in one transaction.
  Resultado Agir(const Context& ctx, Resultado sucesso, const std::function<void(const Context&)>& acao,
                 const std::function<void(const Context&, const Resultado&)>& gravar);

  // One call to the cloud: throws ErroNuvem; returns `data` (null when absent or on 204).
  nlohmann::json Chamar(const Context& ctx, const std::string& metodo, const std::string& caminho,
                        const std::optional<nlohmann::json>& corpo, const Config& cfg);

 private:
  void Loop(std::stop_token st);
  void Identificar(const Context& ctx, const Config& cfg);
  nlohmann::json EnviarLote(const Context& ctx, const Config& cfg, const std::vector<Evento>& lote);
  void Confirmar(const Context& ctx, const Pendencia& p);
  void Recusar(const Context& ctx, const Pendencia& p, const std::string& motivo);
  void Descartar(const Context& ctx, const Pendencia& p);
  saida::Resposta Requisitar(const Context& ctx, const std::string& metodo, const std::string& caminho,
                             const std::string& corpo, const Config& cfg);

  std::optional<Evento> EventoVenda(const Context& ctx, const Pendencia& p);
  std::optional<Evento> EventoUsuario(const Context& ctx, const Pendencia& p);
  std::optional<Evento> EventoProduto(const Context& ctx, const Pendencia& p);
  std::optional<Evento> EventoCliente(const Context& ctx, const Pendencia& p);
  std::optional<Evento> EventoMovimento(const Context& ctx, const Pendencia& p);
  std::optional<Evento> EventoCaixa(const Context& ctx, const Pendencia& p);
  std::optional<Evento> EventoTitulo(const Context& ctx, const Pendencia& p);
  Evento Montar(const std::string& tipo, const Pendencia& p, Json dados);
  std::string Momento() const;

  std::shared_ptr<database::DB> db_;
  Config env_;
  logger::Logger log_;
  Relogio agora_;
  FonteConfig fonte_;
  std::optional<Acoes> acoes_;
  const date::time_zone* fuso_ = nullptr;
  std::shared_ptr<saida::Cliente> http_;
  Clock::duration espera_{};

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread thread_;
};

}  // namespace tivra::nuvem
