#pragma once
// The API description and its viewer, served from files embedded in the executable.
#include <optional>
#include <string_view>

namespace tivra::rotas {
class Grupo;
}

namespace tivra::server {

// GET /docs (the viewer page), GET /docs/openapi.yaml, GET /docs/{arquivo} (the viewer's files).
void MontarDocs(rotas::Grupo& raiz);

// The embedded API description, if present.
std::optional<std::string_view> DescricaoDaAPI();

}  // namespace tivra::server
