/*
 * Connects the four company routes to the service: each method reads the id or body from the
 * request, calls the service with the request's context and wraps the result in the response
 * envelope. Business rules are left to the service.
 */
#include "empresas/handler.h"

#include "httpx/consulta.h"
#include "httpx/decode.h"
#include "httpx/envelope.h"

namespace tivra::empresas {

void Handler::Rotas(rotas::Grupo& g) {
  g.Use(autenticar_);
  auto t = g.Tabela(this);
  t.Get("/", {"companies.read"}, &Handler::Minha);
  t.Post("/", {"companies.create"}, &Handler::Criar);
  t.Get("/{id}", {"companies.read"}, &Handler::BuscarPorID);
  t.Put("/{id}", {"companies.update"}, &Handler::Atualizar);
}

void Handler::Minha(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] { httpx::OK(w, r, nlohmann::json(servico_->Minha(r.ctx))); });
}

void Handler::Criar(httpx::Request& r, httpx::Response& w) {
  // Decoding and the service call run inside the function given to Responder, so whatever they
  // throw passes through it.
  httpx::Responder(r, w, [&] {
    CriarRequest req;
    httpx::Decode(r, req);
    httpx::Created(w, r, nlohmann::json(servico_->Criar(r.ctx, req)), "Empresa cadastrada com sucesso");
  });
}

void Handler::BuscarPorID(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    httpx::OK(w, r, nlohmann::json(servico_->BuscarPorID(r.ctx, id)));
  });
}

void Handler::Atualizar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    // The id is parsed before the body, so a malformed id is reported first, whatever the body
    // holds.
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    AtualizarRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->Atualizar(r.ctx, id, req)), "Empresa atualizada com sucesso");
  });
}

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar) {
  return std::make_shared<Handler>(std::move(servico), std::move(autenticar));
}

}  // namespace tivra::empresas
