/*
 * Translates the stock's HTTP routes into calls to the service. Rotas puts authentication on the
 * group and ties each path to a permission and a method. Each of those methods runs inside
 * httpx::Responder, reads the path id, the query or the JSON body, calls the service with the
 * request's context and wraps the result in the common envelope. Stock rules and the choice of
 * company are left to the service, so the methods hold no state between requests beyond the shared
 * service and the middleware.
 */
#include "estoque/handler.h"

#include "apperr/apperr.h"
#include "httpx/consulta.h"
#include "httpx/decode.h"
#include "httpx/envelope.h"
#include "sqlx/sqlx.h"

namespace tivra::estoque {
namespace {

// Absent and empty both mean no filter. A malformed value is an error naming the parameter, so a
// typing mistake never widens a list silently.
std::optional<Uuid> OpcionalUUID(const httpx::Request& r, const std::string& chave) {
  std::string v = httpx::QueryString(r, chave);
  if (v.empty()) return std::nullopt;
  return httpx::ParseUUID(v, chave);
}

// A bare AAAA-MM-DD is the shop's local day; RFC 3339 keeps its own offset.
std::optional<Momento> OpcionalData(const httpx::Request& r, const std::string& chave) {
  std::string v = httpx::QueryString(r, chave);
  if (v.empty()) return std::nullopt;
  // The shop's zone is passed for values that carry no offset of their own.
  auto m = auditoria::LerMomento(v, tempo::ZonaLocal());
  if (!m) throw apperr::ValidationFields({{chave, "Data inválida: use AAAA-MM-DD ou RFC 3339"}});
  return m;
}

// Compares exactly: "1" and "TRUE" leave the filter off instead of being refused.
bool Marcado(const httpx::Request& r, std::string_view chave) {
  return httpx::QueryString(r, chave) == "true";
}

// The body of closing and cancelling may be missing altogether; one that is sent must be
// a valid object.
template <class T>
void DecodeOpcional(httpx::Request& r, T& destino) {
  // No body means a length of "0", or neither a length nor a Transfer-Encoding. A chunked request
  // has no length but does have the other header, so it is decoded. Without a body, destino keeps
  // its default values.
  auto tamanho = r.Header.Get("Content-Length");
  bool semCorpo = tamanho == "0" || (tamanho.empty() && !r.Header.Has("Transfer-Encoding"));
  if (semCorpo) return;
  httpx::Decode(r, destino);
}

}  // namespace

// Authentication is set on the group before its routes and the subgroup of the counts are added.
// The order of parameters in each row is path, permission, method.
void Handler::Rotas(rotas::Grupo& g) {
  g.Use(autenticar_);
  auto t = g.Tabela(this);
  t.Get("/", {"inventory.read"}, &Handler::Listar);
  t.Get("/movimentacoes", {"inventory.read"}, &Handler::Movimentacoes);
  t.Get("/produtos/{product_id}", {"inventory.read"}, &Handler::PorProduto);
  t.Post("/entradas", {"inventory.move"}, &Handler::Entrada);
  t.Post("/saidas", {"inventory.move"}, &Handler::Saida);
  t.Post("/ajustes", {"inventory.adjust"}, &Handler::Ajuste);
  t.Post("/transferencias", {"inventory.transfer"}, &Handler::Transferencia);
  RotasInventarios(g.Subgrupo("/inventarios"));
}

// One permission, inventory.count, covers the whole life of a count. Closing one therefore creates
// stock movements without asking for inventory.adjust.
void Handler::RotasInventarios(rotas::Grupo& g) {
  auto t = g.Tabela(this);
  t.Get("/", {"inventory.read"}, &Handler::ListarContagens);
  t.Get("/{id}", {"inventory.read"}, &Handler::BuscarContagem);
  t.Post("/", {"inventory.count"}, &Handler::AbrirContagem);
  t.Post("/{id}/itens", {"inventory.count"}, &Handler::LancarItens);
  t.Post("/{id}/finalizar", {"inventory.count"}, &Handler::FinalizarContagem);
  t.Post("/{id}/cancelar", {"inventory.count"}, &Handler::CancelarContagem);
}

void Handler::Listar(httpx::Request& r, httpx::Response& w) {
  // Parsing happens inside the lambda, so an error thrown by a bad parameter is answered by
  // Responder like one thrown by the service.
  httpx::Responder(r, w, [&] {
    auto pagina = httpx::ParsePageRequest(r, {"branch_id", "product_id", "category_id"});
    Filtro f;
    f.Busca = pagina.Search;
    f.AbaixoMinimo = Marcado(r, "abaixo_minimo");
    f.SemEstoque = Marcado(r, "sem_estoque");
    f.ComEstoque = Marcado(r, "com_estoque");
    f.Sort = pagina.Sort;
    f.Order = pagina.Order;
    f.Limit = pagina.Limit;
    f.Offset = pagina.Offset();
    f.BranchID = OpcionalUUID(r, "branch_id");
    f.ProductID = OpcionalUUID(r, "product_id");
    f.CategoryID = OpcionalUUID(r, "category_id");
    // The total counts all matches, not just this page, and NovaPaginacao needs it with the page
    // and limit actually applied.
    auto [lista, total] = servico_->Listar(r.ctx, f);
    httpx::List(w, r, nlohmann::json(lista), httpx::NovaPaginacao(pagina.Page, pagina.Limit, total));
  });
}

void Handler::Movimentacoes(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto pagina = httpx::ParsePageRequest(r, {"branch_id", "product_id", "tipo", "inicio", "fim"});
    FiltroMovimento f;
    f.Tipo = httpx::QueryString(r, "tipo");
    // Newest first unless another order is asked for.
    std::string ordem = httpx::QueryString(r, "order");
    // An absent order is handled apart from Direcao, so the default of this list is decided here.
    f.Order = ordem.empty() ? "DESC" : sqlx::Direcao(ordem);
    f.Limit = pagina.Limit;
    f.Offset = pagina.Offset();
    f.BranchID = OpcionalUUID(r, "branch_id");
    f.ProductID = OpcionalUUID(r, "product_id");
    // Both bounds are optional and independent; a period may be open at either end.
    f.Inicio = OpcionalData(r, "inicio");
    f.Fim = OpcionalData(r, "fim");
    auto [lista, total] = servico_->ListarMovimentos(r.ctx, f);
    httpx::List(w, r, nlohmann::json(lista), httpx::NovaPaginacao(pagina.Page, pagina.Limit, total));
  });
}

void Handler::PorProduto(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    // Parsed before the service is called, so a malformed id is a field error on product_id, not a
    // product that was not found.
    Uuid id = httpx::ParseUUID(r.Param("product_id"), "product_id");
    httpx::OK(w, r, nlohmann::json(servico_->ListarPorProduto(r.ctx, id)));
  });
}

// Like the other three movement routes, it decodes a mandatory body and answers 201, because each
// success adds to the ledger.
void Handler::Entrada(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    EntradaRequest req;
    httpx::Decode(r, req);
    httpx::Created(w, r, nlohmann::json(servico_->RegistrarEntrada(r.ctx, req)), "Entrada registrada com sucesso");
  });
}

void Handler::Saida(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    SaidaRequest req;
    httpx::Decode(r, req);
    httpx::Created(w, r, nlohmann::json(servico_->RegistrarSaida(r.ctx, req)), "Saída registrada com sucesso");
  });
}

void Handler::Ajuste(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    AjusteRequest req;
    httpx::Decode(r, req);
    httpx::Created(w, r, nlohmann::json(servico_->Ajustar(r.ctx, req)), "Ajuste registrado com sucesso");
  });
}

void Handler::Transferencia(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    TransferenciaRequest req;
    httpx::Decode(r, req);
    httpx::Created(w, r, nlohmann::json(servico_->Transferir(r.ctx, req)), "Transferência realizada com sucesso");
  });
}

void Handler::ListarContagens(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto pagina = httpx::ParsePageRequest(r, {"branch_id", "status"});
    FiltroContagem f;
    f.Status = httpx::QueryString(r, "status");
    f.Busca = pagina.Search;
    // Fixed to newest first: this list does not read the order parameter, unlike the movements.
    f.Order = "DESC";
    f.Limit = pagina.Limit;
    f.Offset = pagina.Offset();
    f.BranchID = OpcionalUUID(r, "branch_id");
    auto [lista, total] = servico_->ListarContagens(r.ctx, f);
    httpx::List(w, r, nlohmann::json(lista), httpx::NovaPaginacao(pagina.Page, pagina.Limit, total));
  });
}

void Handler::BuscarContagem(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    httpx::OK(w, r, nlohmann::json(servico_->BuscarContagem(r.ctx, id)));
  });
}

// The body is mandatory even though its fields may be left out: {} opens a count in the user's
// branch, while an empty body is refused.
void Handler::AbrirContagem(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    AbrirContagemRequest req;
    httpx::Decode(r, req);
    httpx::Created(w, r, nlohmann::json(servico_->AbrirContagem(r.ctx, req)), "Inventário aberto com sucesso");
  });
}

void Handler::LancarItens(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    // The id comes before the body, so a wrong id is reported even when the JSON is broken as
    // well.
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    LancarItensRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->LancarItens(r.ctx, id, req)), "Contagem registrada com sucesso");
  });
}

// Uses DecodeOpcional because the note is the user's choice: a POST without a body closes the
// count.
void Handler::FinalizarContagem(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    FinalizarContagemRequest req;
    DecodeOpcional(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->FinalizarContagem(r.ctx, id, req)), "Inventário finalizado com sucesso");
  });
}

// Takes the same request type as closing, with the same optional body.
void Handler::CancelarContagem(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    FinalizarContagemRequest req;
    DecodeOpcional(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->CancelarContagem(r.ctx, id, req)), "Inventário cancelado");
  });
}

// Both arguments are moved on, so the handler shares ownership of the service and keeps it alive
// as long as it exists.
std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar) {
  return std::make_shared<Handler>(std::move(servico), std::move(autenticar));
}

}  // namespace tivra::estoque
