/*
 * Splits an amount in two passes: the first sums the positive bases and remembers the last of
 * them, the second rounds the earlier shares and keeps a running sum.
 */
#include "core/rateio.h"

namespace tivra {

std::vector<Decimal> ratear(const Decimal& valor, const std::vector<Decimal>& bases) {
  std::vector<Decimal> partes(bases.size());
  Decimal total = valor.Round(2);
  if (total.IsZero() || bases.empty()) return partes;
  Decimal soma;
  int ultimo = -1;
  for (size_t i = 0; i < bases.size(); ++i) {
    if (bases[i].Sign() > 0) {
      soma += bases[i];
      ultimo = static_cast<int>(i);
    }
  }
  if (ultimo < 0) {
    partes.back() = total;
    return partes;
  }
  Decimal distribuido;
  for (int i = 0; i < ultimo; ++i) {
    if (bases[i].Sign() <= 0) continue;
    partes[i] = (total * bases[i]).Div(soma, 16).Round(2);
    distribuido += partes[i];
  }
  // For 10 over 30, 30, 30 the sum so far is 6.66, leaving 3.34 here.
  partes[ultimo] = total - distribuido;
  return partes;
}

}  // namespace tivra
