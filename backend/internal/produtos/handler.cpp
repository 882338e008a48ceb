/*
 * Turns HTTP requests for products into service calls and the results into JSON envelopes. `Rotas`
 * binds each path and permission to a method, and each method runs its work in a lambda given to
 * `httpx::Responder`. Inside it the path id is parsed first, then the body is decoded, then the
 * service is called with the request's context. The handler holds no state per request, only the
 * shared service and the authentication middleware.
 */
#include "produtos/handler.h"

#include "httpx/consulta.h"
#include "httpx/decode.h"
#include "httpx/envelope.h"

namespace tivra::produtos {

void Handler::Rotas(rotas::Grupo& g) {
  g.Use(autenticar_);
  auto t = g.Tabela(this);
  t.Get("/", {"products.read"}, &Handler::Listar);
  t.Get("/codigo-barras/{codigo}", {"products.read"}, &Handler::PorCodigoBarras);
  t.Post("/", {"products.create"}, &Handler::Criar);
  t.Get("/{id}", {"products.read"}, &Handler::Buscar);
  t.Put("/{id}", {"products.update"}, &Handler::Atualizar);
  t.Delete("/{id}", {"products.delete"}, &Handler::Excluir);
  t.Put("/{id}/codigos-barras", {"products.update"}, &Handler::DefinirCodigosBarras);
  t.Put("/{id}/itens-kit", {"products.update"}, &Handler::DefinirItensKit);
}

void Handler::Listar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto pagina = httpx::ParsePageRequest(r, {"category_id", "brand_id", "tipo", "codigo_barras"});
    Filtro f;
    f.Busca = pagina.Search;
    // A filter that is absent and one that is present but empty both come out as an empty string,
    // so the code below treats them alike.
    auto filtro = [&](const char* chave) {
      auto it = pagina.Filters.find(chave);
      return it == pagina.Filters.end() ? std::string() : it->second;
    };
    // Only a non-empty value is parsed: `category_id=` means no filter, while `category_id=xyz` is
    // refused with an error on that field.
    if (auto c = filtro("category_id"); !c.empty()) f.CategoryID = httpx::ParseUUID(c, "category_id");
    if (auto b = filtro("brand_id"); !b.empty()) f.BrandID = httpx::ParseUUID(b, "brand_id");
    f.Tipo = filtro("tipo");
    f.CodigoBarras = filtro("codigo_barras");
    f.Ativo = httpx::QueryBool(r, "ativo");
    f.Sort = pagina.Sort;
    f.Order = pagina.Order;
    f.Limit = pagina.Limit;
    f.Offset = pagina.Offset();
    auto [lista, total] = servico_->Listar(r.ctx, f);
    httpx::List(w, r, nlohmann::json(lista), httpx::NovaPaginacao(pagina.Page, pagina.Limit, total));
  });
}

void Handler::PorCodigoBarras(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w,
                   [&] { httpx::OK(w, r, nlohmann::json(servico_->BuscarPorCodigoBarras(r.ctx, r.Param("codigo")))); });
}

void Handler::Criar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    CriarRequest req;
    httpx::Decode(r, req);
    httpx::Created(w, r, nlohmann::json(servico_->Criar(r.ctx, req)), "Produto cadastrado com sucesso");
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
    // The id comes before the body, so a malformed id is reported even when the body is wrong as
    // well.
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    AtualizarRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->Atualizar(r.ctx, id, req)), "Produto atualizado com sucesso");
  });
}

void Handler::Excluir(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    servico_->Excluir(r.ctx, id);
    // With `nullopt` in place of a result the reply carries the message and no `data` member.
    httpx::OK(w, r, std::nullopt, "Produto excluído com sucesso");
  });
}

void Handler::DefinirCodigosBarras(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    ListaCodigosBarras req;
    httpx::Decode(r, req);
    // The body is an object that wraps the list; the service gets just the list, and the reply is
    // what the service returns for the product.
    httpx::OK(w, r, nlohmann::json(servico_->DefinirCodigosBarras(r.ctx, id, req.CodigosBarras)),
              "Códigos de barras atualizados com sucesso");
  });
}

void Handler::DefinirItensKit(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    ListaItensKit req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->DefinirItensKit(r.ctx, id, req.ItensKit)),
              "Componentes do kit atualizados com sucesso");
  });
}

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar) {
  return std::make_shared<Handler>(std::move(servico), std::move(autenticar));
}

}  // namespace tivra::produtos
