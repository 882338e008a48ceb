/*
 * Answers two read routes over the CEST table: suggestions for an NCM, and the lookup of one code.
 * Each handler runs its body inside httpx::Responder and refuses by throwing an apperr error
 * before httpx::OK is reached.
 */
#include "cest/handler.h"

#include "apperr/apperr.h"
#include "brasil/texto.h"
#include "cest/cest.h"
#include "httpx/consulta.h"
#include "httpx/envelope.h"

namespace tivra::cest {

void Handler::Rotas(rotas::Grupo& g) {
  g.Use(autenticar_);
  auto t = g.Tabela(this);
  t.Get("/", {"products.read"}, &Handler::Sugerir);
  t.Get("/{codigo}", {"products.read"}, &Handler::Buscar);
}

void Handler::Sugerir(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    std::string ncm;
    // Keeps the digits only, so "1234.56.78" becomes "12345678" and passes the length check; a
    // missing ncm ends up empty and is refused.
    for (char c : httpx::QueryString(r, "ncm"))
      if (c >= '0' && c <= '9') ncm += c;
    if (ncm.size() != 8) throw apperr::ValidationFields({{"ncm", "Informe o NCM com 8 dígitos"}});
    Sugestao s;
    s.Sugestoes = cest::Sugerir(ncm, brasil::Normalizar(httpx::QueryString(r, "descricao")));
    // Derived from the list: false when nothing was suggested.
    s.Exige = !s.Sugestoes.empty();
    s.Consultado = cest::Consultado();
    httpx::OK(w, r, nlohmann::json(s));
  });
}

void Handler::Buscar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto item = cest::Buscar(r.Param("codigo"));
    if (!item)
      throw apperr::NotFound("CEST_INEXISTENTE", "Este CEST não existe ou foi revogado no Convênio ICMS 142/2018");
    httpx::OK(w, r, nlohmann::json(*item));
  });
}

std::shared_ptr<Handler> NovoHandler(httpx::Middleware autenticar) {
  return std::make_shared<Handler>(std::move(autenticar));
}

}  // namespace tivra::cest
