/*
 * Answers three health routes. /health and /ready both go through Pingar, where concurrent
 * requests wait on one background database ping, while /live does no ping. The ping in progress is
 * shared through emCurso_, guarded by mu_, and its result by the ping's own mutex; where both are
 * held, mu_ is taken first.
 */
#include "health/health.h"

#include <thread>

#include "httpx/envelope.h"
#include "rotas/mux.h"

namespace tivra::health {
namespace {

constexpr auto kLimitePing = std::chrono::seconds(3);

}  // namespace

Handler::Handler(std::shared_ptr<database::DB> db, const config::Config& cfg, Clock::time_point iniciado)
    : db_(std::move(db)),
      versao_(cfg.App.Version),
      ambiente_(cfg.App.Env),
      producao_(cfg.App.IsProduction()),
      iniciado_(iniciado) {}

void Handler::Rotas(const std::shared_ptr<Handler>& h, rotas::Grupo& g) {
  g.Get("/health", [h](httpx::Request& r, httpx::Response& w) { h->Health(r, w); });
  g.Get("/ready", [h](httpx::Request& r, httpx::Response& w) { h->Ready(r, w); });
  g.Get("/live", [h](httpx::Request& r, httpx::Response& w) { h->Live(r, w); });
}

// Owned jointly by the handler, the detached thread and the waiting requests, so a thread that
// outlasts the handler still writes to live memory.
struct Handler::Ping {
  std::mutex mu;
  std::condition_variable_any cv;
  bool terminou = false;
  bool ok = false;
};

bool Handler::Pingar(const Context& ctx) {
  if (!db_) return false;
  // The ping runs on a task of its own so that the answer keeps its 3 s even when a hung
  // database does not honour the deadline; while one ping is stuck, no other is started.
  std::shared_ptr<Ping> p;
  {
    std::lock_guard lk(mu_);
    // A finished ping counts as free: its result is not kept for later requests, which start a new
    // one.
    bool livre = !emCurso_;
    if (!livre) {
      std::lock_guard lp(emCurso_->mu);
      livre = emCurso_->terminou;
    }
    if (livre) {
      emCurso_ = std::make_shared<Ping>();
      // Captures copies and not `this`, since nothing joins the detached thread before the handler
      // is destroyed.
      std::thread([db = db_, p = emCurso_] {
        bool ok = false;
        try {
          db->Ping(Context::Background().WithTimeout(kLimitePing));
          // Reached only if Ping did not throw. An exception leaving the thread would end the
          // process, so it becomes ok = false.
          ok = true;
        } catch (...) {
        }
        {
          std::lock_guard lk(p->mu);
          p->ok = ok;
          p->terminou = true;
        }
        p->cv.notify_all();
      }).detach();
    }
    // Copied under mu_, because another request may replace emCurso_ once this ping ends.
    p = emCurso_;
  }
  auto prazo = Clock::now() + kLimitePing;
  // The caller's deadline can only shorten the wait: with 1 s left, it waits 1 s, not 3.
  if (auto d = ctx.Deadline()) prazo = std::min(prazo, *d);
  std::unique_lock lk(p->mu);
  // A caller that went away (or a shutdown that gave up) stops waiting at once.
  p->cv.wait_until(lk, ctx.StopToken(), prazo, [&] { return p->terminou; });
  // After a timeout terminou is still false, so a slow ping reads as a failure.
  return p->terminou && p->ok;
}

void Handler::Health(httpx::Request& r, httpx::Response& w) {
  auto uptime = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - iniciado_).count();
  nlohmann::json dados = {{"status", "ok"},
                          {"database", "connected"},
                          {"version", versao_},
                          {"env", ambiente_},
                          {"uptime_seconds", static_cast<int64_t>(uptime)}};
  int status = 200;
  if (!Pingar(r.ctx)) {
    dados["status"] = "degraded";
    dados["database"] = "disconnected";
    status = 503;
  } else if (!producao_) {
    // db_ is not null here: Pingar returns false without a pool.
    dados["pool"] = db_->Stats();
  }
  httpx::JSON(w, r, status, httpx::Envelope{.Success = status == 200, .Data = std::move(dados)});
}

void Handler::Ready(httpx::Request& r, httpx::Response& w) {
  if (!Pingar(r.ctx)) {
    httpx::JSON(w, r, 503,
                httpx::Envelope{.Success = false,
                                .Data = nlohmann::json{{"status", "not_ready"}, {"database", "disconnected"}}});
    return;
  }
  httpx::JSON(w, r, 200,
              httpx::Envelope{.Success = true, .Data = nlohmann::json{{"status", "ready"}, {"database", "connected"}}});
}

void Handler::Live(httpx::Request& r, httpx::Response& w) {
  static const httpx::RespostaConstante viva(
      httpx::Envelope{.Success = true, .Data = nlohmann::json{{"status", "alive"}}});
  viva.Escrever(w, r, 200);
}

}  // namespace tivra::health
