#pragma once
// Helpers shared by the purchase service's translation units.
#include <optional>
#include <string>

#include "apperr/apperr.h"
#include "core/decimal.h"

namespace tivra::compras::interno {

// The value as its column stores it (`casas` decimal places of a NUMERIC(15, casas)), or
// nullopt when it does not fit there.
std::optional<Decimal> NaColuna(const Decimal& v, int casas);
// NaColuna, or a field error "Valor acima do permitido" under `campo` in `campos`.
Decimal NaColuna(const Decimal& v, int casas, const std::string& campo, apperr::Campos& campos);
// Fixed two places, point, no grouping (1234.50).
std::string DuasCasas(const Decimal& v);
apperr::Error ParcelasNaoConferem(const Decimal& soma, const Decimal& total);

}  // namespace tivra::compras::interno
