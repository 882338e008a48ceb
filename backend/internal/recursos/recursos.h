#pragma once
// Files embedded in the executable at build time (see cmake/embed.cmake).
#include <optional>
#include <span>
#include <string_view>

namespace tivra::recursos {

struct Recurso {
  std::string_view nome;   // path relative to the group's base folder
  std::string_view dados;  // the file's bytes, followed by one NUL outside the view
};

// The entry named exactly `nome` in `grupo`, if any.
std::optional<std::string_view> Buscar(std::span<const Recurso> grupo, std::string_view nome);

}  // namespace tivra::recursos
