/*
 * Counts the body bytes in use, overall and per address, under one mutex. Both counts move
 * together, so usado_ stays the sum of porIp_.
 */
#include "server/orcamento.h"

#include <algorithm>

namespace tivra::server {

bool OrcamentoDeCorpos::Reservar(const std::string& ip, size_t n, bool grande) {
  std::lock_guard lk(mu_);
  auto it = porIp_.find(ip);
  size_t doIp = it == porIp_.end() ? 0 : it->second;
  size_t teto = grande ? total_ - reserva_ : total_;
  // Small bodies can carry usado_ past the ceiling for large ones: with total 100 and reserve 20,
  // 90 in use exceeds 80, and 80 - 90 would wrap.
  if (usado_ > teto || n > teto - usado_ || n > porEndereco_ - doIp) return false;
  usado_ += n;
  if (it == porIp_.end())
    porIp_.emplace(ip, n);
  else
    it->second += n;
  return true;
}

void OrcamentoDeCorpos::Liberar(const std::string& ip, size_t n) {
  if (n == 0) return;
  std::lock_guard lk(mu_);
  auto it = porIp_.find(ip);
  if (it == porIp_.end()) return;
  // Clamped to what the address holds, so releasing too much cannot wrap either count.
  size_t k = std::min(n, it->second);
  it->second -= k;
  usado_ -= k;
  if (it->second == 0) porIp_.erase(it);
}

size_t OrcamentoDeCorpos::EmUso() const {
  std::lock_guard lk(mu_);
  return usado_;
}

size_t OrcamentoDeCorpos::DoEndereco(const std::string& ip) const {
  std::lock_guard lk(mu_);
  auto it = porIp_.find(ip);
  return it == porIp_.end() ? 0 : it->second;
}

}  // namespace tivra::server
