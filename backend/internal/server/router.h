#pragma once
// The composition root of the API server: the root middleware chain, the root routes, the
// /api/v1 group with every module's routes, and the background workers.
#include <functional>
#include <memory>
#include <vector>

#include "config/config.h"
#include "database/database.h"
#include "httpx/httpx.h"
#include "logger/logger.h"
#include "middleware/ratelimit.h"
#include "rotas/agendador.h"
#include "rotas/mux.h"

namespace date {
class time_zone;
}

namespace tivra::boletos {
class Service;
}
namespace tivra::fiscal {
class Service;
class Avulsas;
}
namespace tivra::email {
class Service;
}

namespace tivra::server {

class Router {
 public:
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // The single handler the HTTP server serves: every request passes the root chain.
  const httpx::Handler& Mux() const { return raiz_; }
  // The same root chain around `fim` instead of the routes: the transport answers its own
  // refusals (a body too large, too slow or out of room, a header block too long) through it,
  // so that they carry the request id, the CORS and security headers and the access line
  // of any answer. `fim` runs unless a layer answers first (a preflight, the rate limit).
  void PelaCadeia(httpx::Request& r, httpx::Response& w, const httpx::Handler& fim) const;

  // Stops what the router started: cancels the workers' context (they stop at their next
  // wait; a run in progress is not waited for) and stops the rate limiters' sweeps.
  // Idempotent.
  void Close();

  std::vector<rotas::InfoRota> Rotas() const { return mux_.Rotas(); }
  // The body limit of the route a request reaches, before it is routed (0: the decoder's).
  size_t LimiteDoCorpo(std::string_view metodo, std::string_view caminho) const {
    return mux_.LimiteDoCorpo(metodo, caminho);
  }
  size_t MenorLimiteDeCorpo() const { return mux_.MenorLimiteDeCorpo(); }
  rotas::Agendador& Workers() { return agendador_; }
  // The permission gate for routes that name permissions (the access module's). Only before
  // the routes are compiled, that is, inside NewRouter.
  void DefinirPortao(std::function<httpx::Middleware(const rotas::Permissoes&)> portao) {
    mux_.DefinirPortao(std::move(portao));
  }
  // Keeps objects alive as long as the router (handlers whose routes point at them).
  void Manter(std::vector<std::shared_ptr<void>> objetos) {
    for (auto& o : objetos) vivos_.push_back(std::move(o));
  }
  // The bank-slip service (tests adjust its pauses and limits through the `extra` hook).
  std::shared_ptr<boletos::Service> Boletos() const { return boletos_; }
  // The fiscal service (tests point its direct provider at a local authority).
  std::shared_ptr<fiscal::Service> Fiscal() const { return fiscal_; }
  // Standalone notes; consultation and the contingency worker apply a late authorisation's
  // effects through it.
  std::shared_ptr<fiscal::Avulsas> Avulsas() const { return avulsas_; }
  // The mail service (tests run its queue passes through the `extra` hook).
  std::shared_ptr<email::Service> Email() const { return email_; }
  // Something else to stop on Close (a module's own limiter, for instance).
  void AoFechar(std::function<void()> f) { aoFechar_.push_back(std::move(f)); }

 private:
  friend std::shared_ptr<Router> NewRouter(const config::Config&, std::shared_ptr<database::DB>, logger::Logger,
                                           std::function<void(rotas::Grupo&, Router&)>);
  explicit Router(logger::Logger log);

  rotas::Mux mux_;
  httpx::Handler raiz_;
  httpx::Handler semRotas_;  // the root chain ending in the handler PelaCadeia was given
  std::shared_ptr<middleware::RateLimiter> limitador_;
  rotas::Agendador agendador_;
  std::vector<std::function<void()>> aoFechar_;
  std::vector<std::shared_ptr<void>> vivos_;
  std::shared_ptr<boletos::Service> boletos_;
  std::shared_ptr<fiscal::Service> fiscal_;
  std::shared_ptr<fiscal::Avulsas> avulsas_;
  std::shared_ptr<email::Service> email_;
  bool fechado_ = false;
};

// Builds the router. `db` may be null (no workers, no idempotency, health answers
// "degraded"). `extra`, when given, mounts more routes on /api/v1 after the modules (tests).
std::shared_ptr<Router> NewRouter(const config::Config& cfg, std::shared_ptr<database::DB> db, logger::Logger log,
                                  std::function<void(rotas::Grupo& api, Router& router)> extra = nullptr);

// The zone named by APP_TIMEZONE, or a fixed zone "BRT" at UTC-3 when it cannot be resolved.
struct Fuso {
  const date::time_zone* zona = nullptr;  // the resolved zone, when there is one
  std::string nome;                       // its name, or "BRT"
  std::chrono::seconds deslocamento{0};   // the fixed offset used without a zone
};
Fuso fusoDa(const config::Config& cfg);

}  // namespace tivra::server
