/*
 * Keeps one token bucket per key in baldes_, guarded by mu_, and turns an empty bucket into a 429.
 * Middleware chooses the key, Consumir refills and charges its bucket, and a background thread
 * calls Varrer to drop idle ones until Close or the destructor stops it.
 */
#include "middleware/ratelimit.h"

#include <cmath>

#include "httpx/envelope.h"

namespace tivra::middleware {

// taxa_ is computed from capacidade_, so capacidade_ must stay declared first: 300 per minute
// gives 5 tokens a second. The thread starts in the body, once the members it reads are set.
RateLimiter::RateLimiter(int porMinuto, Proxies proxies, Opcoes opcoes)
    : capacidade_(porMinuto <= 0 ? 300.0 : static_cast<double>(porMinuto)),
      taxa_(capacidade_ / 60.0),
      ttl_(opcoes.ttl),
      varredura_(opcoes.varredura),
      relogio_(std::move(opcoes.relogio)),
      proxies_(std::move(proxies)) {
  limpeza_ = std::jthread([this](std::stop_token parar) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lk(m);
    while (!parar.stop_requested()) {
      // The predicate is always false, so a timeout leads to a sweep, while a stop request wakes
      // the wait at once and is caught by the second test.
      if (cv.wait_for(lk, parar, varredura_, [] { return false; }) || parar.stop_requested()) break;
      Varrer();
    }
  });
}

RateLimiter::~RateLimiter() {
  Close();
}

void RateLimiter::Close() {
  // Makes a repeated Close, including the destructor's, do nothing.
  if (limpeza_.joinable()) {
    limpeza_.request_stop();
    limpeza_.join();
  }
}

RateLimiter::Decisao RateLimiter::Consumir(const std::string& chave) {
  auto agora = Agora();
  // The decision takes a few dozen nanoseconds: a caller that finds the lock taken tries
  // again for a moment before going to sleep on it, which would cost far more.
  bool livre = mu_.try_lock();
  for (int i = 0; i < 100 && !livre; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    livre = mu_.try_lock();
  }
  if (!livre) mu_.lock();
  std::lock_guard lk(mu_, std::adopt_lock);
  auto [it, novo] = baldes_.try_emplace(chave, Balde{capacidade_, agora});
  Balde& b = it->second;
  if (!novo) {
    double decorrido = std::chrono::duration<double>(agora - b.ultimoUso).count();
    // `agora` is read before the lock, so another thread may have stored a later time; then
    // nothing is added.
    if (decorrido > 0) b.tokens = std::min(capacidade_, b.tokens + decorrido * taxa_);
  }
  b.ultimoUso = agora;
  // Fractions are kept but not spendable: 0.9 of a token still refuses.
  if (b.tokens < 1) return {false, 0};
  b.tokens -= 1;
  return {true, static_cast<int>(std::floor(b.tokens))};
}

void RateLimiter::Varrer() {
  auto limite = Agora() - ttl_;
  std::lock_guard lk(mu_);
  std::erase_if(baldes_, [&](const auto& par) { return par.second.ultimoUso < limite; });
}

size_t RateLimiter::Baldes() const {
  std::lock_guard lk(mu_);
  return baldes_.size();
}

httpx::Middleware RateLimiter::Middleware() {
  // The handlers hold this pointer, so the limiter outlives its other owners; it must be owned by
  // a shared_ptr.
  auto self = shared_from_this();
  std::string limite = std::to_string(Capacidade());
  return [self, limite](httpx::Handler next) {
    return [self, limite, next = std::move(next)](httpx::Request& r, httpx::Response& w) {
      std::string usuario = UsuarioIDDoContexto(r.ctx);
      Decisao d = self->Consumir(usuario.empty() ? ClientIP(r, self->proxies_) : usuario);
      w.Header().Set("X-RateLimit-Limit", limite);
      w.Header().Set("X-RateLimit-Remaining", std::to_string(d.restante));
      if (d.permitido) return next(r, w);
      w.Header().Set("Retry-After", "60");
      httpx::JSON(
          w, r, 429,
          httpx::Envelope{.Success = false,
                          .Error = httpx::ErrorBody{.Code = "RATE_LIMIT_EXCEEDED",
                                                    .Message = "Muitas requisições. Tente novamente em instantes."}});
    };
  };
}

std::shared_ptr<RateLimiter> NovoRateLimiter(int porMinuto, Proxies proxies, RateLimiter::Opcoes opcoes) {
  return std::make_shared<RateLimiter>(porMinuto, std::move(proxies), std::move(opcoes));
}

}  // namespace tivra::middleware
