#pragma once
// One libpq connection with context-aware execution. Internal to the database module.
#include <libpq-fe.h>

#include <string>
#include <unordered_map>
#include <string_view>

#include "database/database.h"

#include <condition_variable>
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

  // Extended protocol, one statement. Throws ErroPg, or ContextoEncerrado when the
  // context ends first (the statement is cancelled on the server).
  ResultadoPtr Executar(const Context& ctx, std::string_view sql, const Args& args);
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

  PGconn* c_ = nullptr;
  bool abandonada_ = false;
  std::shared_ptr<Cancelamento> cancel_;  // a cancel sent and not yet known spent
  // Statements prepared on this connection, by SQL text: parsed and planned once.
  std::unordered_map<std::string, std::string> preparados_;
  uint64_t proximoPreparado_ = 0;
  Clock::time_point criada_, usada_;
};

}  // namespace tivra::database::detalhe
