/*
 * Connects the category routes to the service: a handler reads the request, calls servico_ with
 * the request's context and writes the JSON envelope. The work runs in a lambda given to
 * httpx::Responder, so errors thrown while parsing or by the service are left to it and handlers
 * have no error paths of their own.
 */
#include "categorias/handler.h"

#include "httpx/consulta.h"
#include "httpx/decode.h"
#include "httpx/envelope.h"

namespace tivra::categorias {

void Handler::Rotas(rotas::Grupo& g) {
  g.Use(autenticar_);
  auto t = g.Tabela(this);
  t.Get("/", {"categories.read"}, &Handler::Listar);
  // Shares its shape with "/{id}" below; taken as an id, "arvore" would fail to parse as a UUID.
  t.Get("/arvore", {"categories.read"}, &Handler::Arvore);
  t.Post("/", {"categories.create"}, &Handler::Criar);
  t.Get("/{id}", {"categories.read"}, &Handler::Buscar);
  t.Put("/{id}", {"categories.update"}, &Handler::Atualizar);
  t.Delete("/{id}", {"categories.delete"}, &Handler::Excluir);
}

void Handler::Listar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto pagina = httpx::ParsePageRequest(r, {"parent_id"});
    Filtro f;
    f.Search = pagina.Search;
    f.Ativo = httpx::QueryBool(r, "ativo");
    // Only the exact text "true" restricts the list to top-level categories; "1" or "TRUE" leave
    // it unfiltered.
    f.Raiz = httpx::QueryString(r, "raiz") == "true";
    // Parsed only when present, so an absent parent does not filter. A malformed one is reported
    // under the field parent_id.
    if (auto it = pagina.Filters.find("parent_id"); it != pagina.Filters.end())
      f.ParentID = httpx::ParseUUID(it->second, "parent_id");
    f.Sort = pagina.Sort;
    f.Order = pagina.Order;
    f.Limit = pagina.Limit;
    f.Offset = pagina.Offset();
    auto [lista, total] = servico_->Listar(r.ctx, f);
    httpx::List(w, r, nlohmann::json(lista), httpx::NovaPaginacao(pagina.Page, pagina.Limit, total));
  });
}

void Handler::Arvore(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    // Inactive categories appear only for the exact text "false"; a missing or different value
    // keeps the tree to active ones.
    bool somenteAtivas = httpx::QueryString(r, "ativo") != "false";
    httpx::OK(w, r, nlohmann::json(servico_->Arvore(r.ctx, somenteAtivas)));
  });
}

void Handler::Criar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    CriarRequest req;
    httpx::Decode(r, req);
    httpx::Created(w, r, nlohmann::json(servico_->Criar(r.ctx, req)), "Categoria cadastrada com sucesso");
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
    // Parsed before the body, so a malformed id is reported first.
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    AtualizarRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->Atualizar(r.ctx, id, req)), "Categoria atualizada com sucesso");
  });
}

void Handler::Excluir(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    servico_->Excluir(r.ctx, id);
    // There is nothing left to return, so the answer carries a message without data.
    httpx::OK(w, r, std::nullopt, "Categoria excluída com sucesso");
  });
}

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar) {
  return std::make_shared<Handler>(std::move(servico), std::move(autenticar));
}

}  // namespace tivra::categorias
