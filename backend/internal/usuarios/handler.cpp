/*
 * Turns HTTP requests on user accounts into calls on the service and writes the results into the
 * JSON envelope. A handler takes the path id first, then the body, then calls the service, and
 * writes the answer last. No failure is handled here: a refused id, body or operation leaves by
 * exception before an answer is written.
 */
#include "usuarios/handler.h"

#include "httpx/consulta.h"
#include "httpx/decode.h"
#include "httpx/envelope.h"

namespace tivra::usuarios {
namespace {

// The path identifier is parsed before any body is read.
Uuid idDaRota(const httpx::Request& r) {
  return httpx::ParseUUID(r.Param("id"), "id");
}

// An absent filter gives nullopt, which the query takes as no restriction. A present one must
// parse: role_id=xyz is refused under the key role_id, so the client sees which parameter was
// wrong.
std::optional<Uuid> filtroUUID(const httpx::PageRequest& p, const std::string& chave) {
  auto it = p.Filters.find(chave);
  if (it == p.Filters.end()) return std::nullopt;
  return httpx::ParseUUID(it->second, chave);
}

}  // namespace

void Handler::Rotas(rotas::Grupo& g) {
  g.Use(mw_);
  auto t = g.Tabela(this);
  t.Get("/", {"users.read"}, &Handler::listar);
  t.Post("/", {"users.create"}, &Handler::criar);
  t.Get("/{id}", {"users.read"}, &Handler::buscar);
  t.Put("/{id}", {"users.update"}, &Handler::atualizar);
  t.Delete("/{id}", {"users.delete"}, &Handler::excluir);
  // Linking profiles asks for roles.update, so users.update alone does not let a caller change
  // what another user may do.
  t.Put("/{id}/perfis", {"roles.update"}, &Handler::definirRoles);
  t.Post("/{id}/redefinir-senha", {"users.update"}, &Handler::redefinirSenha);
}

void Handler::listar(httpx::Request& r, httpx::Response& w) {
  auto p = httpx::ParsePageRequest(r, {"branch_id", "role_id"});
  Filtro f;
  f.BranchID = filtroUUID(p, "branch_id");
  f.RoleID = filtroUUID(p, "role_id");
  f.Ativo = httpx::QueryBool(r, "ativo");
  f.Search = p.Search;
  f.Sort = p.Sort;
  f.Order = p.Order;
  f.Limit = p.Limit;
  f.Offset = p.Offset();
  auto [lista, total] = servico_->Listar(r.ctx, f);
  httpx::List(w, r, nlohmann::json(lista), httpx::NovaPaginacao(p.Page, p.Limit, total));
}

void Handler::criar(httpx::Request& r, httpx::Response& w) {
  CriarRequest req;
  httpx::Decode(r, req);
  httpx::Created(w, r, nlohmann::json(servico_->Criar(r.ctx, req)), "Usuário cadastrado com sucesso");
}

void Handler::buscar(httpx::Request& r, httpx::Response& w) {
  httpx::OK(w, r, nlohmann::json(servico_->BuscarPorID(r.ctx, idDaRota(r))));
}

void Handler::atualizar(httpx::Request& r, httpx::Response& w) {
  Uuid id = idDaRota(r);
  AtualizarRequest req;
  httpx::Decode(r, req);
  httpx::OK(w, r, nlohmann::json(servico_->Atualizar(r.ctx, id, req)), "Usuário atualizado com sucesso");
}

void Handler::excluir(httpx::Request& r, httpx::Response& w) {
  servico_->Excluir(r.ctx, idDaRota(r));
  httpx::OK(w, r, std::nullopt, "Usuário excluído com sucesso");
}

void Handler::definirRoles(httpx::Request& r, httpx::Response& w) {
  Uuid id = idDaRota(r);
  DefinirRolesRequest req;
  httpx::Decode(r, req);
  // The dereference relies on the required rule of role_ids, which makes Decode refuse a body
  // without it. An empty list passes and takes every profile from the user.
  httpx::OK(w, r, nlohmann::json(servico_->DefinirRoles(r.ctx, *req.RoleIDs, id)), "Perfis atualizados com sucesso");
}

void Handler::redefinirSenha(httpx::Request& r, httpx::Response& w) {
  Uuid id = idDaRota(r);
  RedefinirSenhaRequest req;
  httpx::Decode(r, req);
  servico_->RedefinirSenha(r.ctx, req.NovaSenha, id);
  httpx::OK(w, r, std::nullopt, "Senha redefinida com sucesso");
}

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar) {
  return std::make_shared<Handler>(std::move(servico), std::move(autenticar));
}

}  // namespace tivra::usuarios
