/*
 * Runs a table of amounts and bases through ratear as text and compares the whole list of shares
 * for each case.
 */
#include "core/rateio.h"

#include <gtest/gtest.h>

using tivra::Decimal;

namespace {

// Shares are normalized before they become text, so 5.00 matches "5" in the table.
std::vector<std::string> Ratear(const std::string& valor, const std::vector<std::string>& bases) {
  std::vector<Decimal> b;
  for (const auto& x : bases) b.push_back(Decimal::Parse(x));
  std::vector<std::string> out;
  for (const auto& p : tivra::ratear(Decimal::Parse(valor), b)) out.push_back(p.Normalized().String());
  return out;
}

}  // namespace

// In the 10.005 case the amount becomes 10.01 before the split: base 1 gets 3.34 and base 2 the
// remaining 6.67.
TEST(Rateio, ParcelasSomamOTotalEORestoVaiParaAUltimaBasePositiva) {
  struct Caso {
    std::string valor;
    std::vector<std::string> bases, esperado;
  } casos[] = {
      {"10", {"30", "30", "30"}, {"3.33", "3.33", "3.34"}},
      {"10", {"50", "0", "50", "0"}, {"5", "0", "5", "0"}},
      {"10", {"0", "-5"}, {"0", "10"}},
      {"0", {"10", "20"}, {"0", "0"}},
      {"-1", {"1", "1", "1"}, {"-0.33", "-0.33", "-0.34"}},
      {"10.005", {"1", "2"}, {"3.34", "6.67"}},
      {"5", {}, {}},
  };
  for (const auto& c : casos) EXPECT_EQ(Ratear(c.valor, c.bases), c.esperado) << c.valor;
}
