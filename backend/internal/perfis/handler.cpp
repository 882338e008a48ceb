/*
 * Maps the profile and permission routes to service calls and wraps the results in the shared JSON
 * envelope. Each handler reads its input from path, query or body, makes one service call and
 * writes one reply. No handler has an error branch, so a failing step has to throw to keep the
 * success reply from being sent. The handlers keep no state between requests beyond the shared
 * service and middleware.
 */
#include "perfis/handler.h"

#include "httpx/consulta.h"
#include "httpx/decode.h"
#include "httpx/envelope.h"

namespace tivra::perfis {
namespace {

// The path identifier is parsed before any body is read.
Uuid idDaRota(const httpx::Request& r) {
  return httpx::ParseUUID(r.Param("id"), "id");
}

}  // namespace

void Handler::Rotas(rotas::Grupo& g) {
  g.Use(mw_);
  auto t = g.Tabela(this);
  t.Get("/permissoes", {"roles.read"}, &Handler::listarPermissoes);
  t.Get("/perfis", {"roles.read"}, &Handler::listarPerfis);
  t.Post("/perfis", {"roles.create"}, &Handler::criarPerfil);
  t.Get("/perfis/{id}", {"roles.read"}, &Handler::buscarPerfil);
  t.Put("/perfis/{id}", {"roles.update"}, &Handler::atualizarPerfil);
  t.Delete("/perfis/{id}", {"roles.delete"}, &Handler::excluirPerfil);
  // Replacing the permission set needs the same code as editing the name, so whoever may rename a
  // profile may also change what it grants.
  t.Put("/perfis/{id}/permissoes", {"roles.update"}, &Handler::definirPermissoes);
}

void Handler::listarPermissoes(httpx::Request& r, httpx::Response& w) {
  httpx::OK(w, r, nlohmann::json(servico_->ListarPermissoes(r.ctx, httpx::QueryString(r, "modulo"))));
}

void Handler::listarPerfis(httpx::Request& r, httpx::Response& w) {
  auto p = httpx::ParsePageRequest(r);
  // CompanyID is left unset here because the service fills it in.
  Filtro f;
  f.Search = p.Search;
  f.Sistema = httpx::QueryBool(r, "sistema");
  f.Limit = p.Limit;
  f.Offset = p.Offset();
  auto [lista, total] = servico_->ListarPerfis(r.ctx, f);
  httpx::List(w, r, nlohmann::json(lista), httpx::NovaPaginacao(p.Page, p.Limit, total));
}

void Handler::criarPerfil(httpx::Request& r, httpx::Response& w) {
  CriarPerfilRequest req;
  httpx::Decode(r, req);
  // Ids and codes travel as two separate lists; combining them is left to the service.
  auto p = servico_->CriarPerfil(r.ctx, req.Nome, req.Descricao, req.PermissionIDs, req.PermissionCodes);
  httpx::Created(w, r, nlohmann::json(p), "Perfil cadastrado com sucesso");
}

void Handler::buscarPerfil(httpx::Request& r, httpx::Response& w) {
  httpx::OK(w, r, nlohmann::json(servico_->BuscarPerfil(r.ctx, idDaRota(r))));
}

void Handler::atualizarPerfil(httpx::Request& r, httpx::Response& w) {
  Uuid id = idDaRota(r);
  AtualizarPerfilRequest req;
  httpx::Decode(r, req);
  // Both fields are passed on as optionals, so the service can still tell an absent one from an
  // empty text.
  httpx::OK(w, r, nlohmann::json(servico_->AtualizarPerfil(r.ctx, req.Nome, req.Descricao, id)),
            "Perfil atualizado com sucesso");
}

void Handler::excluirPerfil(httpx::Request& r, httpx::Response& w) {
  servico_->ExcluirPerfil(r.ctx, idDaRota(r));
  httpx::OK(w, r, std::nullopt, "Perfil excluído com sucesso");
}

void Handler::definirPermissoes(httpx::Request& r, httpx::Response& w) {
  Uuid id = idDaRota(r);
  DefinirPermissoesRequest req;
  httpx::Decode(r, req);
  // Two empty lists are a valid request that clears the profile, so they are not rejected here.
  httpx::OK(w, r, nlohmann::json(servico_->DefinirPermissoes(r.ctx, req.PermissionIDs, req.PermissionCodes, id)),
            "Permissões atualizadas com sucesso");
}

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar) {
  return std::make_shared<Handler>(std::move(servico), std::move(autenticar));
}

}  // namespace tivra::perfis
