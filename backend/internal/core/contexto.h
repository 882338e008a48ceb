#pragma once
// Context: the request- or job-scoped bundle every operation takes first. It carries a
// deadline, a cancellation signal and typed values. It is an immutable, cheap-to-copy
// value; the With* functions return a derived context and never change the receiver.
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace tivra {

using Clock = std::chrono::steady_clock;

// Thrown when an operation gives up because its context was cancelled or its
// deadline passed.
class ContextoEncerrado : public std::runtime_error {
 public:
  enum class Motivo { Cancelado, PrazoEsgotado };
  explicit ContextoEncerrado(Motivo m)
      : std::runtime_error(m == Motivo::Cancelado ? "context canceled" : "context deadline exceeded"),
        motivo(m) {}
  Motivo motivo;
};

// Key of a context value. Each key object is its own identity; declare keys as
// `inline const ContextKey<T> kChave;` in the owning module so no other module can collide.
template <class T>
struct ContextKey {
  ContextKey() = default;
  ContextKey(const ContextKey&) = delete;
  ContextKey& operator=(const ContextKey&) = delete;
};

class Context {
 public:
  // The root context: no deadline, never cancelled, no values.
  static Context Background();

  // A child that is cancelled when `fonte` requests stop or when the parent is.
  Context WithStopToken(std::stop_token token) const;
  // A child whose deadline is the earlier of the parent's and `prazo`.
  Context WithDeadline(Clock::time_point prazo) const;
  Context WithTimeout(Clock::duration limite) const { return WithDeadline(Clock::now() + limite); }
  // Keeps the values but drops deadline and cancellation: for work that must finish
  // even when the request that started it has given up (rollbacks, recording results).
  Context WithoutCancel() const;

  template <class T>
  Context WithValue(const ContextKey<T>& chave, T valor) const {
    Context c = *this;
    c.valores_ = std::make_shared<const NoTipado<T>>(&chave, valores_, std::move(valor));
    return c;
  }

  // The nearest value stored under `chave`, or nullptr.
  template <class T>
  const T* Value(const ContextKey<T>& chave) const {
    for (const NoValor* n = valores_.get(); n; n = n->anterior.get())
      if (n->chave == &chave) return &static_cast<const NoTipado<T>*>(n)->valor;
    return nullptr;
  }

  std::optional<Clock::time_point> Deadline() const { return prazo_; }
  // Cancellation signal of this context (and of every ancestor that could cancel).
  std::stop_token StopToken() const;
  bool Cancelled() const;
  bool DeadlineExceeded() const { return prazo_ && Clock::now() >= *prazo_; }
  bool Done() const { return Cancelled() || DeadlineExceeded(); }
  // Throws ContextoEncerrado when Done().
  void ThrowIfDone() const;
  // Time left before the deadline, or nullopt without one (never negative).
  std::optional<Clock::duration> Remaining() const;

 private:
  // A key object is declared with its value type, so a node found by its key's address is
  // known to be a NoTipado of that type: the value lives in the node, one allocation each.
  struct NoValor {
    const void* chave;
    std::shared_ptr<const NoValor> anterior;
  };
  template <class T>
  struct NoTipado : NoValor {
    NoTipado(const void* k, std::shared_ptr<const NoValor> a, T v) : NoValor{k, std::move(a)}, valor(std::move(v)) {}
    T valor;
  };
  struct Cancelamento;  // owns a stop_source chained to the parent's token

  std::optional<Clock::time_point> prazo_;
  std::shared_ptr<Cancelamento> cancel_;
  std::shared_ptr<const NoValor> valores_;
};

}  // namespace tivra
