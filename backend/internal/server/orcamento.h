#pragma once
// What the transport may hold of request bodies at once. Bodies are taken into memory before
// anyone is authenticated, so the bound is counted by peer address too: one client (or one
// address) cannot take the whole of it and keep everyone else out.
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tivra::server {

class OrcamentoDeCorpos {
 public:
  // `total` bytes for everyone; `porEndereco` of them at most for one address.
  OrcamentoDeCorpos(size_t total, size_t porEndereco) : total_(total), porEndereco_(porEndereco) {}

  // Takes `n` bytes for `ip`; false, with nothing taken, when either bound would be passed.
  bool Reservar(const std::string& ip, size_t n);
  // Gives back bytes taken by Reservar.
  void Liberar(const std::string& ip, size_t n);

  size_t EmUso() const;
  size_t DoEndereco(const std::string& ip) const;
  size_t Total() const { return total_; }
  size_t PorEndereco() const { return porEndereco_; }

 private:
  const size_t total_, porEndereco_;
  mutable std::mutex mu_;
  size_t usado_ = 0;
  std::unordered_map<std::string, size_t> porIp_;
};

}  // namespace tivra::server
