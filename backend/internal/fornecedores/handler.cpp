/*
 * Exposes the supplier service as JSON over HTTP. Each handler turns path, query or body into
 * typed values, makes one service call with the request's context and wraps the result in the
 * response envelope. None of them catches anything: a bad id, a refused body or a service error
 * leaves as an exception through the lambda given to httpx::Responder. Company scoping and
 * business rules stay in the service, which reads the caller from that context.
 */
#include "fornecedores/handler.h"

#include "httpx/consulta.h"
#include "httpx/decode.h"
#include "httpx/envelope.h"

namespace tivra::fornecedores {

// Authentication is attached to the group before the routes, and each route names the one
// permission it demands; a token holding only customers.read gets 403 on the list.
void Handler::Rotas(rotas::Grupo& g) {
  g.Use(autenticar_);
  auto t = g.Tabela(this);
  t.Get("/", {"suppliers.read"}, &Handler::Listar);
  t.Post("/", {"suppliers.create"}, &Handler::Criar);
  t.Get("/{id}", {"suppliers.read"}, &Handler::Buscar);
  t.Put("/{id}", {"suppliers.update"}, &Handler::Atualizar);
  t.Delete("/{id}", {"suppliers.delete"}, &Handler::Excluir);
}

void Handler::Listar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto pagina = httpx::ParsePageRequest(r, {"tipo_pessoa", "uf", "cpf_cnpj"});
    Filtro f;
    f.Busca = pagina.Search;
    // A filter missing from the query becomes "", which the repository takes as no condition.
    auto filtro = [&](const char* k) {
      auto it = pagina.Filters.find(k);
      return it == pagina.Filters.end() ? std::string() : it->second;
    };
    f.TipoPessoa = filtro("tipo_pessoa");
    f.UF = filtro("uf");
    f.Documento = filtro("cpf_cnpj");
    // Stays optional so that ativo=false filters for inactive suppliers while an absent parameter
    // filters nothing.
    f.Ativo = httpx::QueryBool(r, "ativo");
    f.Sort = pagina.Sort;
    f.Order = pagina.Order;
    f.Limit = pagina.Limit;
    f.Offset = pagina.Offset();
    auto [lista, total] = servico_->Listar(r.ctx, f);
    httpx::List(w, r, nlohmann::json(lista), httpx::NovaPaginacao(pagina.Page, pagina.Limit, total));
  });
}

void Handler::Criar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    CriarRequest req;
    httpx::Decode(r, req);
    httpx::Created(w, r, nlohmann::json(servico_->Criar(r.ctx, req)), "Fornecedor cadastrado com sucesso");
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
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    AtualizarRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->Atualizar(r.ctx, id, req)), "Fornecedor atualizado com sucesso");
  });
}

void Handler::Excluir(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    // Throws when no live row matched, so the success message below is only written after a real
    // deletion.
    servico_->Excluir(r.ctx, id);
    httpx::OK(w, r, std::nullopt, "Fornecedor excluído com sucesso");
  });
}

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar) {
  return std::make_shared<Handler>(std::move(servico), std::move(autenticar));
}

}  // namespace tivra::fornecedores
