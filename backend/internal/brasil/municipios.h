#pragma once
// The IBGE municipality table the server ships, for addresses typed without their code (the
// registration forms have no such field, and the postcode lookup may be off).
#include <optional>
#include <string>
#include <string_view>

namespace tivra::brasil {

// The 7-digit code of the municipality named `cidade` in the state `uf`, if the table has it.
// Names compare as searches do (accents and letter case aside), and hyphens, apostrophes and
// repeated blanks do not count: "Pau d'Arco", "PAU DARCO" and "Pau D’Arco" are one place.
std::optional<std::string> CodigoDoMunicipio(std::string_view uf, std::string_view cidade);

}  // namespace tivra::brasil
