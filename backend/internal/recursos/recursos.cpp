/*
 * Scans the group in order, so the first of several equal names wins.
 */
#include "recursos/recursos.h"

namespace tivra::recursos {

std::optional<std::string_view> Buscar(std::span<const Recurso> grupo, std::string_view nome) {
  for (const auto& r : grupo)
    if (r.nome == nome) return r.dados;
  return std::nullopt;
}

}  // namespace tivra::recursos
