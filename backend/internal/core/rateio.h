#pragma once
// Apportionment of an amount over a list of bases (the lines of a document), shared by
// sales returns and fiscal issuing so both split a header discount the same way.
#include <vector>

#include "core/decimal.h"

namespace tivra {

// One share per base, adding up exactly to `valor` at 2 places. Each positive base except
// the last positive one gets valor × base ÷ Σ positive bases (the quotient at 16 places,
// then 2 places, half away from zero); the last positive base takes the remainder. Bases of
// zero or below get nothing; when no base is positive the whole amount goes to the last
// entry. A zero amount or an empty list gives zeros.
std::vector<Decimal> ratear(const Decimal& valor, const std::vector<Decimal>& bases);

}  // namespace tivra
