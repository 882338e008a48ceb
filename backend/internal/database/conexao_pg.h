#pragma once
// One libpq connection with context-aware execution. Internal to the database module.
#include <libpq-fe.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/database.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace tivra::database::detalhe {

// A cancel request on its way to the server.
struct Cancelamento {
  std::mutex mu;
  std::condition_variable cv;
  bool feito = false;
};
std::shared_ptr<Cancelamento> Cancelar(PGconn* c);

class ConexaoPg {
 public:
  // Opens and prepares the session (time zone, ISO dates). Throws ErroPg.
  ConexaoPg(const std::string& conninfo, const std::string& fuso);
  ~ConexaoPg();
  ConexaoPg(const ConexaoPg&) = delete;
  ConexaoPg& operator=(const ConexaoPg&) = delete;

  // Runs once what was asked has left for the server, before its answer is read.
  using AoEnviar = std::function<void()>;

  // Extended protocol, one statement. Throws ErroPg, or ContextoEncerrado when the
  // context ends first (the statement is cancelled on the server). A statement whose answer
  // came back fine is answered, even if the context ended meanwhile: the server did the work.
  ResultadoPtr Executar(const Context& ctx, std::string_view sql, const Args& args, const AoEnviar& enviado = {});
  // Several statements in one round trip (pipeline mode, one synchronisation point at the
  // end): the results in order, or the first failure thrown once every answer is read, the
  // statements after it not run. Outside a transaction block they form one implicit
  // transaction. Throws like Executar.
  // `falhou`, when given, receives the position of the statement that failed.
  std::vector<ResultadoPtr> ExecutarLote(const Context& ctx, const std::vector<Instrucao>& instrucoes,
                                         std::optional<size_t>* falhou = nullptr, const AoEnviar& enviado = {});
  // Simple protocol: text with several statements, no arguments.
  void ExecutarScript(const Context& ctx, std::string_view sql);

  // After a cancel was sent, waits until it can no longer hit a later statement; false
  // (and the connection is given up) when that cannot be known in time.
  bool Sanear();
  bool Quebrada() const;
  bool EmTransacao() const;
  Clock::time_point CriadaEm() const { return criada_; }
  Clock::time_point UsadaEm() const { return usada_; }
  void MarcarUso() { usada_ = Clock::now(); }

 private:
  ResultadoPtr Aguardar(const Context& ctx, std::string_view sql);
  std::vector<ResultadoPtr> EnviarLote(const Context& ctx, const std::vector<Instrucao>& instrucoes,
                                       std::optional<size_t>* falhou, bool repetir, const AoEnviar& enviado);
  // Waits until PQgetResult will not block, watching the context; on its end asks the server
  // to cancel and keeps draining (see Aguardar).
  void Esperar(const Context& ctx, bool& cancelado, Clock::time_point& desistir);
  std::optional<std::string> NomePreparado(const std::string& texto) const;

  PGconn* c_ = nullptr;
  bool abandonada_ = false;
  std::shared_ptr<Cancelamento> cancel_;  // a cancel sent and not yet known spent
  // Statements prepared on this connection, by SQL text: parsed and planned once.
  std::unordered_map<std::string, std::string> preparados_;
  uint64_t proximoPreparado_ = 0;
  Clock::time_point criada_, usada_;
};

}  // namespace tivra::database::detalhe
