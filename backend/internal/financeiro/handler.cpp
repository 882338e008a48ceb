/*
 * Turns each HTTP request into a service call and wraps the result in a JSON envelope. Rotas puts
 * authentication on the group and registers each route with its permission; Carteira registers the
 * title routes once per wallet and fixes the wallet in a closure. Each handler runs its work in a
 * lambda given to httpx::Responder: it parses path ids, then the query or body, and then calls
 * servico_. No handler has error handling of its own, so a failed parse or a refusal by the
 * service ends the lambda before a success answer is written.
 */
#include "financeiro/handler.h"

#include "httpx/consulta.h"
#include "httpx/decode.h"
#include "httpx/envelope.h"

namespace tivra::financeiro {
namespace {

using rotas::Idempotencia;

// Compares the exact text, so TRUE, 1 or an absent parameter leave the filter off instead of
// raising an error: with vencidos=TRUE the listing still returns open and overdue titles alike.
bool ExatamenteTrue(const httpx::Request& r, std::string_view chave) {
  return httpx::QueryString(r, chave) == "true";
}

}  // namespace

void Handler::Rotas(rotas::Grupo& g) {
  // Set on the group itself, and it reaches the subgroups made in RotasTitulos as well: listing
  // contas-pagar without a token answers 401.
  g.Use(autenticar_);
  auto t = g.Tabela(this);
  t.Get("/categorias", {"financial.read"}, &Handler::ListarCategorias);
  // This path also fits the /categorias/{id} pattern below. It has to win over it, or "arvore"
  // would be parsed as an id and refused.
  t.Get("/categorias/arvore", {"financial.read"}, &Handler::ArvoreCategorias);
  t.Post("/categorias", {"financial.create"}, &Handler::CriarCategoria);
  t.Get("/categorias/{id}", {"financial.read"}, &Handler::BuscarCategoria);
  t.Put("/categorias/{id}", {"financial.update"}, &Handler::AtualizarCategoria);
  // Deleting asks for financial.update, here and for the cost centres; no separate delete
  // permission is used.
  t.Delete("/categorias/{id}", {"financial.update"}, &Handler::ExcluirCategoria);
  RotasTitulos(g);
  t.Get("/centros-custo", {"financial.read"}, &Handler::ListarCentros);
  t.Post("/centros-custo", {"financial.create"}, &Handler::CriarCentro);
  t.Get("/centros-custo/{id}", {"financial.read"}, &Handler::BuscarCentro);
  t.Put("/centros-custo/{id}", {"financial.update"}, &Handler::AtualizarCentro);
  t.Delete("/centros-custo/{id}", {"financial.update"}, &Handler::ExcluirCentro);
}

void Handler::RotasTitulos(rotas::Grupo& g) {
  // These two strings are what the service receives as the wallet. BaixarTitulo compares with
  // "RECEBER" literally, so the spelling must stay the same in both places.
  Carteira(g.Subgrupo("/contas-pagar"), "PAGAR");
  Carteira(g.Subgrupo("/contas-receber"), "RECEBER");
  auto t = g.Tabela(this);
  t.Get("/transacoes", {"financial.read"}, &Handler::ListarTransacoes);
  t.Get("/resumo", {"financial.read"}, &Handler::Resumo);
  t.Get("/transacoes/totais", {"financial.read"}, &Handler::TotaisDoExtrato);
}

// Registers the same eight routes under g for one wallet. The handlers take the wallet as their
// first argument, which the router does not supply, so they cannot go through g.Tabela as the
// other routes do.
void Handler::Carteira(rotas::Grupo& g, const std::string& carteira) {
  using M = void (Handler::*)(const std::string&, httpx::Request&, httpx::Response&);
  auto rota = [&](const char* metodo, const char* padrao, const char* perm, Idempotencia idem, M m) {
    // carteira and m are captured by value because the closure runs long after this call has
    // returned. `this` is a plain pointer, so the Handler has to outlive the router.
    g.Handle(metodo, padrao, {perm}, idem,
             [this, carteira, m](httpx::Request& r, httpx::Response& w) { (this->*m)(carteira, r, w); });
  };
  rota("GET", "/", "financial.read", Idempotencia::Nao, &Handler::ListarTitulos);
  // A repeated request creates a second title here, even with the same Idempotency-Key;
  // /lancamentos is the route that recognises a repeat.
  rota("POST", "/", "financial.create", Idempotencia::Nao, &Handler::CriarTitulo);
  rota("POST", "/lancamentos", "financial.create", Idempotencia::Sim, &Handler::LancarContas);
  rota("GET", "/{id}", "financial.read", Idempotencia::Nao, &Handler::BuscarTitulo);
  rota("PUT", "/{id}", "financial.update", Idempotencia::Nao, &Handler::AtualizarTitulo);
  // A settlement sent again after a lost answer would be taken off the balance twice, so the key
  // matters here.
  rota("POST", "/{id}/baixar", "financial.settle", Idempotencia::Sim, &Handler::BaixarTitulo);
  rota("POST", "/{id}/cancelar", "financial.cancel", Idempotencia::Nao, &Handler::CancelarTitulo);
  rota("POST", "/{id}/transacoes/{transacao_id}/estornar", "financial.settle", Idempotencia::ComGuarda,
       &Handler::EstornarPagamento);
}

void Handler::ListarTitulos(const std::string& carteira, httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto pagina = httpx::ParsePageRequest(r);
    // The filters are parsed in this order and the first bad one ends the request. With
    // branch_id=x and inicio=2024-02-30 only branch_id is reported.
    FiltroTitulos f;
    f.Carteira = carteira;
    f.BranchID = OpcionalUUID(httpx::QueryString(r, "branch_id"), "branch_id");
    f.ParceiroID = OpcionalUUID(httpx::QueryString(r, "parceiro_id"), "parceiro_id");
    f.OrigemID = OpcionalUUID(httpx::QueryString(r, "origem_id"), "origem_id");
    f.CategoryID = OpcionalUUID(httpx::QueryString(r, "category_id"), "category_id");
    f.CostCenterID = OpcionalUUID(httpx::QueryString(r, "cost_center_id"), "cost_center_id");
    f.Inicio = OpcionalData(httpx::QueryString(r, "inicio"), "inicio");
    f.Fim = OpcionalData(httpx::QueryString(r, "fim"), "fim");
    // Passed on as typed and checked further in: "aberto" in lower case is answered with
    // INVALID_STATUS.
    f.Status = httpx::QueryString(r, "status");
    f.Vencidos = ExatamenteTrue(r, "vencidos");
    f.EmAberto = ExatamenteTrue(r, "em_aberto");
    // Only the direction comes from the page request; its Sort is not passed on, so a client
    // cannot choose the column.
    f.Order = pagina.Order;
    f.Limit = pagina.Limit;
    f.Offset = pagina.Offset();
    auto [lista, total] = servico_->ListarTitulos(r.ctx, f);
    // total counts the matches over all pages: 6 titles with limit 2 give total_pages 3.
    httpx::List(w, r, nlohmann::json(lista), httpx::NovaPaginacao(pagina.Page, pagina.Limit, total));
  });
}

void Handler::CriarTitulo(const std::string& carteira, httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    CriarTituloRequest req;
    httpx::Decode(r, req);
    httpx::Created(w, r, nlohmann::json(servico_->CriarTitulo(r.ctx, carteira, req)), "Título lançado com sucesso");
  });
}

void Handler::LancarContas(const std::string& carteira, httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    LancarContasRequest req;
    httpx::Decode(r, req);
    // The data is a list, one title per instalment or repetition, even though a single request
    // created them.
    httpx::Created(w, r, nlohmann::json(servico_->LancarContas(r.ctx, carteira, req)), "Conta lançada com sucesso");
  });
}

void Handler::BuscarTitulo(const std::string& carteira, httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    // The wallet goes along with the id, so the id of a receivable asked for under contas-pagar is
    // answered 404.
    httpx::OK(w, r, nlohmann::json(servico_->BuscarTitulo(r.ctx, carteira, id)));
  });
}

void Handler::AtualizarTitulo(const std::string& carteira, httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    // The id is parsed before the body, so a malformed id is the error reported when both are
    // wrong.
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    AtualizarTituloRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->AtualizarTitulo(r.ctx, carteira, id, req)),
              "Título atualizado com sucesso");
  });
}

void Handler::BaixarTitulo(const std::string& carteira, httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    BaixarRequest req;
    httpx::Decode(r, req);
    // Returns the whole title after the settlement, with its new status, balance and transaction
    // lines, and not just the line added.
    auto t = servico_->Baixar(r.ctx, carteira, id, req);
    httpx::OK(w, r, nlohmann::json(t),
              carteira == "RECEBER" ? "Recebimento registrado com sucesso" : "Pagamento registrado com sucesso");
  });
}

void Handler::CancelarTitulo(const std::string& carteira, httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    MotivoRequest req;
    httpx::Decode(r, req);
    // The reason goes before the id in this call, while Baixar and AtualizarTitulo take the id
    // first.
    httpx::OK(w, r, nlohmann::json(servico_->CancelarTitulo(r.ctx, carteira, req.Motivo, id)),
              "Título cancelado com sucesso");
  });
}

void Handler::EstornarPagamento(const std::string& carteira, httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    // Both ids reach the service, and the line has to belong to the title: a receivable's line
    // sent with a payable's id is answered as a transaction not found.
    Uuid transacao = httpx::ParseUUID(r.Param("transacao_id"), "transacao_id");
    MotivoRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->EstornarPagamento(r.ctx, carteira, req.Motivo, id, transacao)),
              "Pagamento estornado");
  });
}

void Handler::ListarTransacoes(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto pagina = httpx::ParsePageRequest(r);
    // No wallet is set in this filter, so payments and receipts come in one list, told apart by
    // the carteira of each line.
    FiltroTransacoes f;
    f.Tipo = httpx::QueryString(r, "tipo");
    f.TituloID = OpcionalUUID(httpx::QueryString(r, "titulo_id"), "titulo_id");
    f.Inicio = OpcionalData(httpx::QueryString(r, "inicio"), "inicio");
    f.Fim = OpcionalData(httpx::QueryString(r, "fim"), "fim");
    f.Order = "DESC";  // the statement always shows the latest first
    f.Limit = pagina.Limit;
    f.Offset = pagina.Offset();
    auto [lista, total] = servico_->ListarTransacoes(r.ctx, f);
    httpx::List(w, r, nlohmann::json(lista), httpx::NovaPaginacao(pagina.Page, pagina.Limit, total));
  });
}

void Handler::Resumo(httpx::Request& r, httpx::Response& w) {
  // Takes nothing from the request but its context: the caller's company and, if the token has
  // one, the branch decide which titles are added up.
  httpx::Responder(r, w, [&] { httpx::OK(w, r, nlohmann::json(servico_->Resumo(r.ctx))); });
}

void Handler::TotaisDoExtrato(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    // The range includes both ends, so the same date in inicio and fim gives the totals of that
    // one day.
    auto inicio = OpcionalData(httpx::QueryString(r, "inicio"), "inicio");
    auto fim = OpcionalData(httpx::QueryString(r, "fim"), "fim");
    httpx::OK(w, r, nlohmann::json(servico_->TotaisDoExtrato(r.ctx, inicio, fim)));
  });
}

void Handler::ListarCategorias(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto pagina = httpx::ParsePageRequest(r);
    // Neither Sort nor Order is copied from the page request, so sending them does not change this
    // listing.
    FiltroCategorias f;
    f.ParentID = OpcionalUUID(httpx::QueryString(r, "parent_id"), "parent_id");
    f.Tipo = httpx::QueryString(r, "tipo");
    f.Busca = pagina.Search;
    f.Ativo = httpx::QueryBool(r, "ativo");
    f.Raiz = ExatamenteTrue(r, "raiz");
    f.Limit = pagina.Limit;
    f.Offset = pagina.Offset();
    auto [lista, total] = servico_->ListarCategorias(r.ctx, f);
    httpx::List(w, r, nlohmann::json(lista), httpx::NovaPaginacao(pagina.Page, pagina.Limit, total));
  });
}

void Handler::ArvoreCategorias(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    // Active categories only is the default, and just the exact text "false" lifts it. That value
    // adds the inactive ones to the tree; it does not select them alone.
    bool soAtivas = httpx::QueryString(r, "ativo") != "false";
    httpx::OK(w, r, nlohmann::json(servico_->ArvoreCategorias(r.ctx, soAtivas)));
  });
}

void Handler::BuscarCategoria(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    httpx::OK(w, r, nlohmann::json(servico_->BuscarCategoria(r.ctx, id)));
  });
}

void Handler::CriarCategoria(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    CriarCategoriaRequest req;
    httpx::Decode(r, req);
    httpx::Created(w, r, nlohmann::json(servico_->CriarCategoria(r.ctx, req)),
                   "Categoria financeira cadastrada com sucesso");
  });
}

void Handler::AtualizarCategoria(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    AtualizarCategoriaRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->AtualizarCategoria(r.ctx, req, id)),
              "Categoria financeira atualizada com sucesso");
  });
}

void Handler::ExcluirCategoria(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    // Returns nothing. A refusal, such as a category with children or in use, leaves the lambda
    // here, so the success message below is reached only after a deletion.
    servico_->ExcluirCategoria(r.ctx, id);
    httpx::OK(w, r, std::nullopt, "Categoria financeira excluída com sucesso");
  });
}

void Handler::ListarCentros(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto pagina = httpx::ParsePageRequest(r);
    // The only listing here that also passes on Sort.
    FiltroCentros f;
    f.Busca = pagina.Search;
    f.Ativo = httpx::QueryBool(r, "ativo");
    f.Sort = pagina.Sort;
    f.Order = pagina.Order;
    f.Limit = pagina.Limit;
    f.Offset = pagina.Offset();
    auto [lista, total] = servico_->ListarCentros(r.ctx, f);
    httpx::List(w, r, nlohmann::json(lista), httpx::NovaPaginacao(pagina.Page, pagina.Limit, total));
  });
}

void Handler::BuscarCentro(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    httpx::OK(w, r, nlohmann::json(servico_->BuscarCentro(r.ctx, id)));
  });
}

void Handler::CriarCentro(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    CriarCentroCustoRequest req;
    httpx::Decode(r, req);
    httpx::Created(w, r, nlohmann::json(servico_->CriarCentro(r.ctx, req)), "Centro de custo cadastrado com sucesso");
  });
}

void Handler::AtualizarCentro(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    AtualizarCentroCustoRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->AtualizarCentro(r.ctx, req, id)),
              "Centro de custo atualizado com sucesso");
  });
}

void Handler::ExcluirCentro(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    servico_->ExcluirCentro(r.ctx, id);
    httpx::OK(w, r, std::nullopt, "Centro de custo excluído com sucesso");
  });
}

// The routes exist only after Rotas is called on the result. Keep the returned pointer for as long
// as the router runs, since the routes do not own the handler.
std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar) {
  return std::make_shared<Handler>(std::move(servico), std::move(autenticar));
}

}  // namespace tivra::financeiro
