/*
 * Exposes the brand operations over HTTP: Rotas binds each method and path to a member function,
 * and each of those turns the request into typed input, calls servico_ and writes the reply. The
 * bodies run as lambdas inside httpx::Responder, and the request's context is passed on to every
 * service call.
 */
#include "marcas/handler.h"

#include "httpx/consulta.h"
#include "httpx/decode.h"
#include "httpx/envelope.h"

namespace tivra::marcas {

void Handler::Rotas(rotas::Grupo& g) {
  // Authentication is attached to the whole group, while the names in braces are given route by
  // route; listing and fetching share "brands.read".
  g.Use(autenticar_);
  // The table receives a plain this, so the handler must stay alive while its routes are served.
  auto t = g.Tabela(this);
  t.Get("/", {"brands.read"}, &Handler::Listar);
  t.Post("/", {"brands.create"}, &Handler::Criar);
  t.Get("/{id}", {"brands.read"}, &Handler::Buscar);
  t.Put("/{id}", {"brands.update"}, &Handler::Atualizar);
  t.Delete("/{id}", {"brands.delete"}, &Handler::Excluir);
}

void Handler::Listar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto pagina = httpx::ParsePageRequest(r);
    Filtro f;
    f.Search = pagina.Search;
    f.Ativo = httpx::QueryBool(r, "ativo");
    f.Sort = pagina.Sort;
    f.Order = pagina.Order;
    f.Limit = pagina.Limit;
    f.Offset = pagina.Offset();
    auto [lista, total] = servico_->Listar(r.ctx, f);
    // The paging data uses the same pagina.Limit that went into the filter, with the total
    // reported by the service rather than the size of this page.
    httpx::List(w, r, nlohmann::json(lista), httpx::NovaPaginacao(pagina.Page, pagina.Limit, total));
  });
}

void Handler::Criar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    CriarRequest req;
    httpx::Decode(r, req);
    httpx::Created(w, r, nlohmann::json(servico_->Criar(r.ctx, req)), "Marca cadastrada com sucesso");
  });
}

void Handler::Buscar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    httpx::OK(w, r, nlohmann::json(servico_->BuscarPorID(r.ctx, id)));
  });
}

void Handler::Atualizar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    // The id comes from the path and is passed apart from the body.
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    AtualizarRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->Atualizar(r.ctx, id, req)), "Marca atualizada com sucesso");
  });
}

void Handler::Excluir(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    servico_->Excluir(r.ctx, id);
    // Reached only if Excluir returns normally, since an exception would leave the lambda first.
    // There is no record to return, hence nullopt.
    httpx::OK(w, r, std::nullopt, "Marca excluída com sucesso");
  });
}

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar) {
  return std::make_shared<Handler>(std::move(servico), std::move(autenticar));
}

}  // namespace tivra::marcas
