#pragma once
// The health routes that terminals, the installer and operators poll: /health (database and
// pool figures), /ready (database only) and /live (the process answers).
#include <condition_variable>
#include <memory>
#include <mutex>

#include "config/config.h"
#include "core/contexto.h"
#include "database/database.h"
#include "httpx/httpx.h"

namespace tivra::rotas {
class Grupo;
}

namespace tivra::health {

class Handler {
 public:
  // `db` may be null (a router built without a pool): /health and /ready then answer as with
  // an unreachable database.
  Handler(std::shared_ptr<database::DB> db, const config::Config& cfg, Clock::time_point iniciado);

  // GET /health, GET /ready, GET /live.
  // Both /health and /ready answer within about 3 s whatever the database does.
  static void Rotas(const std::shared_ptr<Handler>& h, rotas::Grupo& g);

  void Health(httpx::Request& r, httpx::Response& w);
  void Ready(httpx::Request& r, httpx::Response& w);
  void Live(httpx::Request& r, httpx::Response& w);

 private:
  // True when the database answered a ping within 3 s.
  bool Pingar(const Context& ctx);

  struct Ping;
  std::shared_ptr<database::DB> db_;
  std::mutex mu_;
  std::shared_ptr<Ping> emCurso_;  // one ping at a time, shared by concurrent checks
  std::string versao_, ambiente_;
  bool producao_;
  Clock::time_point iniciado_;
};

}  // namespace tivra::health
