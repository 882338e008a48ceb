/*
 * Maps the cloud module's HTTP routes to calls on one shared service and puts each result into the
 * JSON envelope. Rotas first installs the authentication middleware on the group, then binds a
 * path, its required permission and a member function together. Those functions run their work
 * inside httpx::Responder, turning the path id and the body into typed values before the service
 * sees them. Rules beyond the route permission, such as who may change server-wide settings, are
 * left to the service.
 */
#include "nuvem/handler.h"

#include "httpx/consulta.h"
#include "httpx/decode.h"
#include "httpx/envelope.h"

namespace tivra::nuvem {

void Handler::Rotas(rotas::Grupo& g) {
  g.Use(autenticar_);
  auto t = g.Tabela(this);
  t.Get("/status", {"mobile.manage"}, &Handler::Status);
  t.Get("/config", {"mobile.manage"}, &Handler::Config);
  t.Put("/config", {"mobile.manage"}, &Handler::SalvarConfig);
  t.Delete("/config", {"mobile.manage"}, &Handler::RemoverConfig);
  t.Post("/conectar", {"mobile.manage"}, &Handler::Conectar);
  t.Get("/usuarios", {"mobile.manage"}, &Handler::Listar);
  t.Put("/usuarios/{user_id}", {"mobile.manage"}, &Handler::Habilitar);
  t.Delete("/usuarios/{user_id}", {"mobile.manage"}, &Handler::Remover);
}

void Handler::Status(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] { httpx::OK(w, r, nlohmann::json(servico_->LerStatus(r.ctx))); });
}

void Handler::Config(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] { httpx::OK(w, r, nlohmann::json(servico_->LerConfig(r.ctx))); });
}

void Handler::SalvarConfig(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    ConfigRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->SalvarConfig(r.ctx, req)), "Configuração da nuvem salva");
  });
}

void Handler::RemoverConfig(httpx::Request& r, httpx::Response& w) {
  // The service throws when there is no saved row, so the success message is written only after a
  // row was really deleted.
  httpx::Responder(r, w, [&] {
    servico_->RemoverConfig(r.ctx);
    httpx::OK(w, r, std::nullopt, "Configuração da nuvem removida");
  });
}

void Handler::Conectar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    ConectarRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->Conectar(r.ctx, req)), "Tivra Mobile conectado");
  });
}

void Handler::Listar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] { httpx::OK(w, r, nlohmann::json(servico_->Listar(r.ctx))); });
}

void Handler::Habilitar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    // The path id is parsed before the body is decoded, so a malformed id is dealt with ahead of
    // anything in the body, and the service never runs with half-checked input.
    Uuid id = httpx::ParseUUID(r.Param("user_id"), "user_id");
    HabilitarRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->Habilitar(r.ctx, id, req)), "Acesso ao aplicativo atualizado");
  });
}

void Handler::Remover(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("user_id"), "user_id");
    servico_->Remover(r.ctx, id);
    httpx::OK(w, r, std::nullopt, "Acesso ao aplicativo removido");
  });
}

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar) {
  return std::make_shared<Handler>(std::move(servico), std::move(autenticar));
}

}  // namespace tivra::nuvem
