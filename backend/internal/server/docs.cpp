/*
 * Registers the GET routes of the API documentation, answering each from the resources behind
 * recursos::docs(). The page and the description are looked up by fixed names, the viewer's assets
 * only through the list below, and a successful lookup ends in Servir. A missing page or asset
 * throws apperr::NotFound, while a missing description is answered here as plain text.
 */
#include "server/docs.h"

#include "apperr/apperr.h"
#include "httpx/envelope.h"
#include "recursos_docs.h"
#include "rotas/mux.h"

namespace tivra::server {
namespace {

constexpr std::string_view kPasta = "swagger-ui/node_modules/swagger-ui-dist/";

struct Arquivo {
  std::string_view nome;
  std::string_view tipo;
};
// Only these files of the viewer are served.
constexpr Arquivo kArquivos[] = {
    {"swagger-ui-bundle.js", "text/javascript; charset=utf-8"},
    {"swagger-ui.css", "text/css; charset=utf-8"},
    {"favicon-32x32.png", "image/png"},
    {"favicon-16x16.png", "image/png"},
};

void Servir(httpx::Response& w, std::string_view tipo, std::string_view dados) {
  w.Header().Set("Content-Type", std::string(tipo));
  w.WriteHeader(200);
  w.Write(dados);
}

}  // namespace

std::optional<std::string_view> DescricaoDaAPI() {
  return recursos::Buscar(recursos::docs(), "openapi/openapi.yaml");
}

void MontarDocs(rotas::Grupo& raiz) {
  raiz.Get("/docs", [](httpx::Request&, httpx::Response& w) {
    auto pagina = recursos::Buscar(recursos::docs(), "swagger-ui/docs.html");
    if (!pagina) throw apperr::NotFound("ROUTE_NOT_FOUND", "Rota não encontrada");
    Servir(w, "text/html; charset=utf-8", *pagina);
  });
  raiz.Get("/docs/openapi.yaml", [](httpx::Request&, httpx::Response& w) {
    auto doc = DescricaoDaAPI();
    if (!doc) {
      w.Header().Set("Content-Type", "text/plain; charset=utf-8");
      w.WriteHeader(404);
      w.Write("especificação OpenAPI indisponível");
      return;
    }
    Servir(w, "application/yaml; charset=utf-8", *doc);
  });
  raiz.Get("/docs/{arquivo}", [](httpx::Request& r, httpx::Response& w) {
    std::string_view nome = r.Param("arquivo");
    for (const auto& a : kArquivos) {
      // Exact, case-sensitive match: a name such as "../docs.html" equals no entry, so it never
      // becomes part of a lookup path.
      if (a.nome != nome) continue;
      auto dados = recursos::Buscar(recursos::docs(), std::string(kPasta) + std::string(nome));
      // A listed file absent from the resources ends in the same error as an unlisted name.
      if (!dados) break;
      // Set only with the file in hand, so a miss does not get this one-day caching.
      w.Header().Set("Cache-Control", "public, max-age=86400");
      return Servir(w, a.tipo, *dados);
    }
    throw apperr::NotFound("ROUTE_NOT_FOUND", "Rota não encontrada");
  });
}

}  // namespace tivra::server
