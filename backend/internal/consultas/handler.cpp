/*
 * Mounts the two GET lookup routes and answers them from the service. A request passes
 * authentication, the permission gate and the limiter before it reaches a handler method. There
 * the service call runs inside the callback given to httpx::Responder, so a failed lookup surfaces
 * within it.
 */
#include "consultas/handler.h"

#include "httpx/envelope.h"

namespace tivra::consultas {

void Handler::Rotas(rotas::Grupo& g) {
  g.Use(autenticar_);
  const rotas::Permissoes quem{"companies.create", "companies.update", "branches.create",  "branches.update",
                               "customers.create", "customers.update", "suppliers.create", "suppliers.update"};
  // The limiter sits inside the route, after the permission gate, so a refused caller
  // never spends a token.
  auto limitado = limite_->Middleware();
  // Both routes are wrapped by the same limiter, so a user's CNPJ and CEP lookups draw on one
  // allowance. The lambdas capture `this`: the Handler must outlive the routes.
  g.Handle("GET", "/cnpj/{cnpj}", quem, rotas::Idempotencia::Nao,
           limitado([this](httpx::Request& r, httpx::Response& w) { ConsultarCNPJ(r, w); }));
  g.Handle("GET", "/cep/{cep}", quem, rotas::Idempotencia::Nao,
           limitado([this](httpx::Request& r, httpx::Response& w) { ConsultarCEP(r, w); }));
}

void Handler::ConsultarCNPJ(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] { httpx::OK(w, r, nlohmann::json(servico_->ConsultarCNPJ(r.ctx, r.Param("cnpj")))); });
}

void Handler::ConsultarCEP(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] { httpx::OK(w, r, nlohmann::json(servico_->ConsultarCEP(r.ctx, r.Param("cep")))); });
}

void Handler::Close() {
  limite_->Close();
}

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar,
                                     std::shared_ptr<middleware::RateLimiter> limite) {
  return std::make_shared<Handler>(std::move(servico), std::move(autenticar), std::move(limite));
}

}  // namespace tivra::consultas
