#include "setup/handler.h"

#include "httpx/decode.h"
#include "httpx/envelope.h"

namespace tivra::setup {

bool Local(const httpx::Request& r) {
  return EnderecoLocal(r.EnderecoRemoto);
}

void Handler::Rotas(rotas::Grupo& g) {
  g.Get("/setup", [this](httpx::Request& r, httpx::Response& w) { estado(r, w); });
  g.Post("/setup", [this](httpx::Request& r, httpx::Response& w) { configurar(r, w); });
}

void Handler::estado(httpx::Request& r, httpx::Response& w) {
  Estado e;
  e.Configurado = svc_->Configurado(r.ctx);
  e.Local = Local(r);
  httpx::OK(w, r, nlohmann::json(e));
}

void Handler::configurar(httpx::Request& r, httpx::Response& w) {
  // Whoever reaches the server over the network must not be able to create its first
  // administrator; X-Forwarded-For and the like are anyone's to write.
  if (!Local(r))
    throw apperr::Forbidden("SETUP_SOMENTE_NO_SERVIDOR",
                            "O primeiro acesso é feito no computador onde o servidor do Tivra foi instalado.");
  Pedido p;
  httpx::Decode(r, p);
  if (auto campos = p.Validar(); !campos.empty()) throw apperr::ValidationFields(std::move(campos));
  httpx::Created(w, r, nlohmann::json(svc_->Configurar(r.ctx, std::move(p))), "PDV configurado");
}

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> svc) {
  return std::make_shared<Handler>(std::move(svc));
}

}  // namespace tivra::setup
