#pragma once
// What the transport may hold of request bodies at once. Bodies are taken into memory before
// anyone is authenticated, so the bound is counted by peer address too: one client (or one
// address) cannot take the whole of it and keep everyone else out. A part is kept for small
// bodies, which are what a counter sends (a login, an item, a payment): a wave of large ones
// cannot take it.
#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tivra::server {

class OrcamentoDeCorpos {
 public:
  // `total` bytes for everyone; `porEndereco` of them at most for one address; the last
  // `reservaPequenos` of them only for small bodies.
  OrcamentoDeCorpos(size_t total, size_t porEndereco, size_t reservaPequenos = 0)
      : total_(total), porEndereco_(porEndereco), reserva_(std::min(reservaPequenos, total)) {}

  // Takes `n` bytes for `ip`, for a large body or a small one; false, with nothing taken, when
  // a bound would be passed.
  bool Reservar(const std::string& ip, size_t n, bool grande = false);
  // Gives back bytes taken by Reservar.
  void Liberar(const std::string& ip, size_t n);

  size_t EmUso() const;
  size_t DoEndereco(const std::string& ip) const;
  size_t Total() const { return total_; }
  size_t PorEndereco() const { return porEndereco_; }

 private:
  const size_t total_, porEndereco_, reserva_;
  mutable std::mutex mu_;
  size_t usado_ = 0;
  std::unordered_map<std::string, size_t> porIp_;
};

}  // namespace tivra::server
