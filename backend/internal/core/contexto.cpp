/*
 * Derives contexts by copying the receiver and replacing parts of the copy. Copies share one stop
 * source until WithStopToken gives the child a new one. A deadline that passes shows only in the
 * clock checks and does not trigger the stop token, so code waiting on StopToken must watch
 * Remaining as well.
 */
#include "core/contexto.h"

#include <functional>
#include <vector>

namespace tivra {

// A stop source that also stops when any of the tokens it was chained to stops.
struct Context::Cancelamento {
  std::stop_source fonte;
  // Declared after fonte so that it is destroyed first: the callbacks hold a raw pointer to fonte
  // and must be unregistered before it goes.
  std::vector<std::unique_ptr<std::stop_callback<std::function<void()>>>> ligacoes;
};

Context Context::Background() { return Context(); }

Context Context::WithStopToken(std::stop_token token) const {
  Context c = *this;
  auto novo = std::make_shared<Cancelamento>();
  auto* fonte = &novo->fonte;
  auto liga = [&](std::stop_token t) {
    novo->ligacoes.push_back(std::make_unique<std::stop_callback<std::function<void()>>>(
        std::move(t), std::function<void()>([fonte] { fonte->request_stop(); })));
  };
  // If the token has already been stopped, the callback runs right here and the child starts out
  // cancelled.
  liga(std::move(token));
  if (cancel_) liga(cancel_->fonte.get_token());
  c.cancel_ = std::move(novo);
  return c;
}

Context Context::WithDeadline(Clock::time_point prazo) const {
  Context c = *this;
  if (!c.prazo_ || prazo < *c.prazo_) c.prazo_ = prazo;
  return c;
}

Context Context::WithoutCancel() const {
  Context c = *this;
  c.prazo_.reset();
  c.cancel_.reset();
  return c;
}

std::stop_token Context::StopToken() const { return cancel_ ? cancel_->fonte.get_token() : std::stop_token(); }

bool Context::Cancelled() const { return cancel_ && cancel_->fonte.stop_requested(); }

void Context::ThrowIfDone() const {
  // Cancellation is tested first, so it is the reason reported when the deadline has passed too.
  if (Cancelled()) throw ContextoEncerrado(ContextoEncerrado::Motivo::Cancelado);
  if (DeadlineExceeded()) throw ContextoEncerrado(ContextoEncerrado::Motivo::PrazoEsgotado);
}

std::optional<Clock::duration> Context::Remaining() const {
  if (!prazo_) return std::nullopt;
  auto r = *prazo_ - Clock::now();
  return r < Clock::duration::zero() ? Clock::duration::zero() : r;
}

}  // namespace tivra
