/*
 * Turns HTTP requests for cash registers and cash sessions into calls on the service and writes
 * the results as JSON envelopes. Rotas binds each path to its permissions and handler; a handler
 * then parses the path id, decodes the body, calls the service with the request's context and
 * picks the status and message. The work runs inside the lambda given to httpx::Responder. The
 * amounts, balances and state rules are left to the service.
 */
#include "caixa/handler.h"

#include "httpx/consulta.h"
#include "httpx/decode.h"
#include "httpx/envelope.h"

namespace tivra::caixa {
namespace {

using rotas::kIdempotente;
using rotas::kIdempotenteComGuarda;

// An empty parameter means "no filter" and must not reach ParseUUID; any other text is parsed
// under the field's name.
std::optional<Uuid> OpcionalUUID(std::string_view texto, const std::string& campo) {
  if (texto.empty()) return std::nullopt;
  return httpx::ParseUUID(texto, campo);
}

}  // namespace

void Handler::Rotas(rotas::Grupo& g) {
  // Set on the group before the table is filled, so authentication covers the whole list of routes
  // below.
  g.Use(autenticar_);
  auto t = g.Tabela(this);
  t.Get("/", {"cash.read"}, &Handler::Listar);
  t.Post("/", {"cash.registers.manage"}, &Handler::Criar);
  // The static session paths are registered before /{id} so they win the match.
  t.Get("/sessoes", {"cash.read"}, &Handler::ListarSessoes);
  t.Get("/sessoes/atual", {"cash.read"}, &Handler::SessaoAtual);
  // Opening and closing refuse a repeat by the session's state; a supply or a withdrawal is
  // kept from being recorded twice by its key alone.
  t.Post("/sessoes", {"cash.open"}, kIdempotenteComGuarda, &Handler::AbrirSessao);
  t.Get("/sessoes/{id}", {"cash.read"}, &Handler::BuscarSessao);
  t.Get("/sessoes/{id}/movimentos", {"cash.read"}, &Handler::Movimentos);
  t.Post("/sessoes/{id}/fechar", {"cash.close"}, kIdempotenteComGuarda, &Handler::FecharSessao);
  t.Post("/sessoes/{id}/suprimento", {"cash.supply"}, kIdempotente, &Handler::Suprimento);
  t.Post("/sessoes/{id}/sangria", {"cash.withdrawal"}, kIdempotente, &Handler::Sangria);
  t.Post("/sessoes/{id}/gaveta", {"cash.open", "cash.supply", "cash.withdrawal"}, &Handler::Gaveta);
  // Must stay below the /sessoes paths: matched first, it would take "sessoes" for a register id.
  t.Get("/{id}", {"cash.read"}, &Handler::Buscar);
  t.Put("/{id}", {"cash.registers.manage"}, &Handler::Atualizar);
  t.Delete("/{id}", {"cash.registers.manage"}, &Handler::Excluir);
}

void Handler::Listar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    // The list names the query parameters this route accepts besides the paging ones; a new filter
    // has to be added here as well as read below.
    auto p = httpx::ParsePageRequest(r, {"branch_id"});
    FiltroCaixas f;
    f.Ativo = httpx::QueryBool(r, "ativo");
    f.BranchID = OpcionalUUID(httpx::QueryString(r, "branch_id"), "branch_id");
    f.Busca = p.Search;
    f.Sort = p.Sort;
    f.Order = p.Order;
    f.Limit = p.Limit;
    // The page number becomes a row offset here, while the answer's pagination block is built from
    // the page itself and the service's total.
    f.Offset = p.Offset();
    auto [lista, total] = servico_->ListarCaixas(r.ctx, f);
    httpx::List(w, r, nlohmann::json(lista), httpx::NovaPaginacao(p.Page, p.Limit, total));
  });
}

void Handler::Criar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    CriarCaixaRequest req;
    httpx::Decode(r, req);
    httpx::Created(w, r, nlohmann::json(servico_->CriarCaixa(r.ctx, req)), "Caixa cadastrado com sucesso");
  });
}

void Handler::Buscar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto id = httpx::ParseUUID(r.Param("id"), "id");
    httpx::OK(w, r, nlohmann::json(servico_->BuscarCaixa(r.ctx, id)));
  });
}

void Handler::Atualizar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto id = httpx::ParseUUID(r.Param("id"), "id");
    AtualizarCaixaRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->AtualizarCaixa(r.ctx, id, req)), "Caixa atualizado com sucesso");
  });
}

void Handler::Excluir(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto id = httpx::ParseUUID(r.Param("id"), "id");
    // Deletion can be refused by the service, for instance while the register has an open session;
    // the success line below is reached only when the call returns.
    servico_->ExcluirCaixa(r.ctx, id);
    httpx::OK(w, r, std::nullopt, "Caixa excluído com sucesso");
  });
}

void Handler::ListarSessoes(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto p = httpx::ParsePageRequest(r, {"branch_id", "cash_register_id", "user_id", "status"});
    FiltroSessoes f;
    // Passed on as typed and checked further down: "ABERTA" filters, "aberta" is answered with
    // INVALID_STATUS.
    f.Status = httpx::QueryString(r, "status");
    // The order is fixed here, and the sort, order and search text held in p are not used by this
    // list.
    f.Order = "desc";
    f.Limit = p.Limit;
    f.Offset = p.Offset();
    f.BranchID = OpcionalUUID(httpx::QueryString(r, "branch_id"), "branch_id");
    f.CashRegisterID = OpcionalUUID(httpx::QueryString(r, "cash_register_id"), "cash_register_id");
    f.UserID = OpcionalUUID(httpx::QueryString(r, "user_id"), "user_id");
    auto [lista, total] = servico_->ListarSessoes(r.ctx, f);
    httpx::List(w, r, nlohmann::json(lista), httpx::NovaPaginacao(p.Page, p.Limit, total));
  });
}

void Handler::SessaoAtual(httpx::Request& r, httpx::Response& w) {
  // There is no id in the path: the session is found from the context alone, and a user without
  // one gets a 404.
  httpx::Responder(r, w, [&] { httpx::OK(w, r, nlohmann::json(servico_->SessaoAtual(r.ctx))); });
}

void Handler::AbrirSessao(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    AbrirSessaoRequest req;
    httpx::Decode(r, req);
    httpx::Created(w, r, nlohmann::json(servico_->AbrirSessao(r.ctx, req)), "Caixa aberto com sucesso");
  });
}

void Handler::BuscarSessao(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto id = httpx::ParseUUID(r.Param("id"), "id");
    httpx::OK(w, r, nlohmann::json(servico_->BuscarSessao(r.ctx, id)));
  });
}

void Handler::Movimentos(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto id = httpx::ParseUUID(r.Param("id"), "id");
    httpx::OK(w, r, nlohmann::json(servico_->ListarMovimentos(r.ctx, id)));
  });
}

void Handler::FecharSessao(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto id = httpx::ParseUUID(r.Param("id"), "id");
    // The id comes from the path and the counted amount from the body; both are parsed before the
    // service is called, so a malformed request closes nothing.
    FecharSessaoRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->FecharSessao(r.ctx, id, req)), "Caixa fechado com sucesso");
  });
}

// Shared body of Suprimento and Sangria, which differ only in the service method and the message.
// The amount is sent as the client typed it, positive in both cases; the service gives a
// withdrawal its minus sign, so 30 is answered as "-30".
void Handler::MovimentoManual(httpx::Request& r, httpx::Response& w, OperacaoManual op, const char* mensagem) {
  httpx::Responder(r, w, [&] {
    auto id = httpx::ParseUUID(r.Param("id"), "id");
    MovimentoRequest req;
    httpx::Decode(r, req);
    // Valor is dereferenced without a check, so Decode must already have refused a body that lacks
    // it. The inner parentheses are needed because a call binds tighter than .* does.
    httpx::Created(w, r, nlohmann::json(((*servico_).*op)(r.ctx, *req.Valor, req.Motivo, id)), mensagem);
  });
}

void Handler::Suprimento(httpx::Request& r, httpx::Response& w) {
  MovimentoManual(r, w, &Service::Suprimento, "Suprimento registrado com sucesso");
}

void Handler::Sangria(httpx::Request& r, httpx::Response& w) {
  MovimentoManual(r, w, &Service::Sangria, "Sangria registrada com sucesso");
}

void Handler::Gaveta(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto id = httpx::ParseUUID(r.Param("id"), "id");
    GavetaRequest req;
    httpx::Decode(r, req);
    // Only the reason is passed, with no amount: opening the drawer leaves the session's balance
    // as it was. The answer carries a message and no data.
    servico_->RegistrarAberturaDeGaveta(r.ctx, id, req.Motivo);
    httpx::OK(w, r, std::nullopt, "Abertura da gaveta registrada");
  });
}

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar) {
  return std::make_shared<Handler>(std::move(servico), std::move(autenticar));
}

}  // namespace tivra::caixa
