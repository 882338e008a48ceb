#pragma once
// Token bucket per client: `capacidade` requests per minute, refilled continuously. Idle
// buckets are swept every minute so the table stays bounded.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/contexto.h"
#include "httpx/httpx.h"
#include "middleware/middleware.h"

namespace tivra::middleware {

class RateLimiter : public std::enable_shared_from_this<RateLimiter> {
 public:
  struct Opcoes {
    Clock::duration ttl = std::chrono::minutes(10);        // idle time after which a bucket goes
    Clock::duration varredura = std::chrono::seconds(60);  // period of the sweep
    std::function<Clock::time_point()> relogio;            // for tests; steady clock by default
  };

  // Use NovoRateLimiter.
  RateLimiter(int porMinuto, Proxies proxies, Opcoes opcoes);
  ~RateLimiter();
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // The limiting middleware: keyed by the caller's user id when authenticated, else by the
  // client address. A refused request answers 429 RATE_LIMIT_EXCEEDED with Retry-After 60.
  httpx::Middleware Middleware();

  struct Decisao {
    bool permitido;
    int restante;
  };
  // Takes one token from the key's bucket if it holds one.
  Decisao Consumir(const std::string& chave);
  // Drops buckets idle for longer than the ttl (what the periodic sweep does).
  void Varrer();
  // Stops the sweep; the middleware keeps working.
  void Close();

  int Capacidade() const { return static_cast<int>(capacidade_); }
  size_t Baldes() const;

 private:
  struct Balde {
    double tokens;
    Clock::time_point ultimoUso;
  };
  Clock::time_point Agora() const { return relogio_ ? relogio_() : Clock::now(); }

  mutable std::mutex mu_;
  std::unordered_map<std::string, Balde> baldes_;
  double capacidade_;
  double taxa_;  // tokens per second
  Clock::duration ttl_;
  Clock::duration varredura_;
  std::function<Clock::time_point()> relogio_;
  Proxies proxies_;
  std::jthread limpeza_;
};

// 0 or less means 300 per minute. Starts the sweep.
std::shared_ptr<RateLimiter> NovoRateLimiter(int porMinuto, Proxies proxies = {}, RateLimiter::Opcoes opcoes = {});

}  // namespace tivra::middleware
