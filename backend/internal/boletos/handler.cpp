/*
 * Turns HTTP requests for bank slips into calls on the service and writes each result back as a
 * JSON envelope. Rotas ties a method and path to a permission list and one member function. Each
 * of those functions runs its body inside httpx::Responder, and reads the path id, query or body
 * first, so the service is called last. The handler keeps no state of its own between requests.
 */
#include "boletos/handler.h"

#include "brasil/texto.h"
#include "httpx/consulta.h"
#include "httpx/decode.h"
#include "httpx/envelope.h"

namespace tivra::boletos {

void Handler::Rotas(rotas::Grupo& g) {
  g.Use(autenticar_);
  auto t = g.Tabela(this);
  t.Get("/configuracao", {"boletos.config"}, &Handler::BuscarConfiguracao);
  t.Put("/configuracao", {"boletos.config"}, &Handler::SalvarConfiguracao);
  t.Post("/configuracao/testar", {"boletos.config"}, &Handler::TestarConexao);
  t.Get("/", {"financial.read"}, &Handler::Listar);
  t.Post("/", {"boletos.emit"}, &Handler::Gerar);
  t.Get("/{id}", {"financial.read"}, &Handler::Buscar);
  // A POST that asks only for the reading permission: it brings the slip up to date with the bank
  // and may post a payment, yet a token with just financial.read may call it.
  t.Post("/{id}/atualizar", {"financial.read"}, &Handler::Atualizar);
  t.Get("/{id}/pdf", {"financial.read"}, &Handler::PDF);
  t.Post("/{id}/cancelar", {"boletos.emit"}, &Handler::Cancelar);
  t.Post("/{id}/simular-pagamento", {"boletos.emit"}, &Handler::SimularPagamento);
}

void Handler::BuscarConfiguracao(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] { httpx::OK(w, r, nlohmann::json(servico_->BuscarConfiguracao(r.ctx))); });
}

void Handler::SalvarConfiguracao(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    SalvarConfiguracaoRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->SalvarConfiguracao(r.ctx, req)), "Conta do banco salva");
  });
}

void Handler::TestarConexao(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    servico_->TestarConexao(r.ctx);
    // TestarConexao returns nothing, so reaching this line is the success; a refusal leaves the
    // lambda as an exception.
    httpx::OK(w, r, nlohmann::json{{"ok", true}}, "O Inter aceitou as credenciais");
  });
}

void Handler::Listar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    std::optional<Uuid> titulo;
    std::string texto = brasil::Normalizar(httpx::QueryString(r, "titulo_id"));
    // Text that is empty after normalizing means no filter, and the optional stays unset. Other
    // text has to parse: titulo_id=x is answered with 422, not with the unfiltered list.
    if (!texto.empty()) titulo = httpx::ParseUUID(texto, "titulo_id");
    httpx::OK(w, r, nlohmann::json(servico_->Listar(r.ctx, titulo)));
  });
}

void Handler::Gerar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    GerarRequest req;
    httpx::Decode(r, req);
    httpx::Created(w, r, nlohmann::json(servico_->Gerar(r.ctx, req.TituloID, req.Vencimento)), "Boleto gerado");
  });
}

void Handler::Buscar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    httpx::OK(w, r, nlohmann::json(servico_->Buscar(r.ctx, id)));
  });
}

void Handler::Atualizar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    httpx::OK(w, r, nlohmann::json(servico_->Atualizar(r.ctx, id)));
  });
}

void Handler::PDF(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    // The PDF travels inside the JSON envelope, under data, next to its file name, not as a raw
    // application/pdf body.
    httpx::OK(w, r, nlohmann::json(servico_->PDF(r.ctx, id)));
  });
}

void Handler::Cancelar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    CancelarRequest req;
    httpx::Decode(r, req);
    // The reason goes before the id in this call, unlike the path-then-body order in which they
    // are read.
    httpx::OK(w, r, nlohmann::json(servico_->Cancelar(r.ctx, req.Motivo, id)), "Boleto cancelado");
  });
}

void Handler::SimularPagamento(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    SimularPagamentoRequest req;
    // A body is required: with none the answer is 422, while {} is accepted and pays with BOLETO.
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->SimularPagamento(r.ctx, req.PagarCom, id)),
              "Pagamento simulado no sandbox");
  });
}

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar) {
  return std::make_shared<Handler>(std::move(servico), std::move(autenticar));
}

}  // namespace tivra::boletos
