/*
 * Decides who may see and change profiles, and leaves the SQL to the Repository. Each write takes
 * the caller's identity first, then runs its checks and statements in one transaction, so an error
 * thrown in between leaves nothing stored. Create, update and set replacement then read the
 * profile again through BuscarPerfil, so the caller gets what the database holds. Grants are
 * judged on the caller's privileges as read inside that same transaction.
 */
#include "perfis/service.h"

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "brasil/texto.h"
#include "httpx/consulta.h"
#include "perfis/repository.h"

namespace tivra::perfis {
namespace {

// The set may gain only codes the caller holds himself.
void exigirPodeConceder(const Privilegios& chamador, const std::set<std::string>& novos) {
  chamador.Exigir(novos, "PERMISSION_NOT_HELD", "Você não pode conceder permissões que não possui: ");
}

// Both errors carry the same code. The second text is for update and delete, which also turn away
// system profiles the caller can see.
const apperr::Error kNaoEncontrado = apperr::NotFound("ROLE_NOT_FOUND", "Perfil não encontrado");
const apperr::Error kNaoEncontradoOuSistema =
    apperr::NotFound("ROLE_NOT_FOUND", "Perfil não encontrado ou é um perfil de sistema");

}  // namespace

std::vector<std::string> Privilegios::Faltantes(const std::set<std::string>& pedidos) const {
  std::vector<std::string> faltam;
  // A superuser lacks nothing, even when Codigos is empty.
  if (Superusuario) return faltam;
  for (const auto& c : pedidos)
    if (!Codigos.count(c)) faltam.push_back(c);
  return faltam;
}

void Privilegios::Exigir(const std::set<std::string>& pedidos, const std::string& codigo,
                         const std::string& mensagem) const {
  auto faltam = Faltantes(pedidos);
  if (faltam.empty()) return;
  std::string lista;
  // The separator goes in front of every code but the first: roles.update and users.delete give
  // "roles.update, users.delete".
  for (const auto& c : faltam) lista += (lista.empty() ? "" : ", ") + c;
  throw apperr::Forbidden(codigo, mensagem + lista);
}

Service::Service(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db)
    : repo_(std::move(repo)), db_(std::move(db)) {}

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db) {
  return std::make_shared<Service>(std::move(repo), std::move(db));
}

std::vector<Permissao> Service::ListarPermissoes(const Context& ctx, const std::string& modulo) {
  return repo_->ListarPermissoes(ctx, modulo);
}

std::pair<std::vector<Perfil>, int64_t> Service::ListarPerfis(const Context& ctx, Filtro filtro) {
  // The filter is a copy, and whatever company it arrived with is overwritten, so a caller cannot
  // list another company's profiles by setting it.
  filtro.CompanyID = authctx::ExigirIdentidade(ctx)->CompanyID;
  return repo_->ListarPerfis(ctx, filtro);
}

Perfil Service::BuscarPerfil(const Context& ctx, const Uuid& id) {
  auto eu = authctx::ExigirIdentidade(ctx);
  auto p = repo_->BuscarPerfil(ctx, id, eu->CompanyID);
  if (!p) throw kNaoEncontrado;
  return *p;
}

Perfil Service::CriarPerfil(const Context& ctx, const std::string& nome, const std::string& descricao,
                            const std::vector<std::string>& permissionIDs,
                            const std::vector<std::string>& permissionCodes) {
  auto eu = authctx::ExigirIdentidade(ctx);
  // Parsing comes before the transaction, so a malformed id fails without any statement being run.
  auto ids = httpx::ParseUUIDs(permissionIDs, "permission_ids");
  Perfil p;
  p.CompanyID = eu->CompanyID;
  p.Nome = brasil::Normalizar(nome);
  // An empty description is stored as NULL, not as an empty string.
  if (!descricao.empty()) p.Descricao = descricao;

  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    auto permissoes = repo_->ResolverPermissoes(tx, ids, permissionCodes);
    // The codes are read back from the resolved ids, so a permission named by id is checked just
    // like one named by code. The check precedes the insert.
    exigirPodeConceder(repo_->PrivilegiosDe(tx, eu->UserID, eu->CompanyID),
                       repo_->CodigosDasPermissoes(tx, permissoes));
    repo_->CriarPerfil(tx, p);
    // Needs the ID that CriarPerfil has just put in p.
    repo_->DefinirPermissoes(tx, p.ID, permissoes);
  });
  return BuscarPerfil(ctx, p.ID);
}

Perfil Service::AtualizarPerfil(const Context& ctx, const std::optional<std::string>& nome,
                                const std::optional<std::string>& descricao, const Uuid& id) {
  auto eu = authctx::ExigirIdentidade(ctx);
  // With neither field there would be nothing to set, so the call ends before a transaction is
  // opened.
  if (!nome && !descricao) throw apperr::Validation("NO_CHANGES", "Nenhum campo informado para atualização");
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    if (!repo_->AtualizarPerfil(tx, id, eu->CompanyID, nome, descricao)) throw kNaoEncontradoOuSistema;
  });
  return BuscarPerfil(ctx, id);
}

void Service::ExcluirPerfil(const Context& ctx, const Uuid& id) {
  auto eu = authctx::ExigirIdentidade(ctx);
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    // Another company's profile must look missing, so visibility is settled before the
    // in-use test; the lock keeps a user from being linked between the count and the delete.
    if (!repo_->TravarPerfil(tx, id, eu->CompanyID)) throw kNaoEncontradoOuSistema;
    // A system profile passes the visibility test, so one that is in use answers 409 here, while
    // one without holders gets as far as the delete and answers 404.
    if (repo_->ContarUsuarios(tx, id) > 0)
      throw apperr::Conflict("ROLE_IN_USE", "Não é possível excluir um perfil vinculado a usuários");
    // The delete itself excludes system profiles, which the lock above accepts.
    if (!repo_->ExcluirPerfil(tx, id, eu->CompanyID)) throw kNaoEncontradoOuSistema;
  });
}

Perfil Service::DefinirPermissoes(const Context& ctx, const std::vector<std::string>& permissionIDs,
                                  const std::vector<std::string>& permissionCodes, const Uuid& id) {
  auto eu = authctx::ExigirIdentidade(ctx);
  auto ids = httpx::ParseUUIDs(permissionIDs, "permission_ids");
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    // The lock comes first so that the set read into antes cannot be replaced by another call
    // before this one writes.
    auto perfil = repo_->TravarPerfil(tx, id, eu->CompanyID);
    if (!perfil) throw kNaoEncontrado;
    // Tested before the superuser rule, so a superuser is refused too.
    if (perfil->AdministradorDoSistema)
      throw apperr::Forbidden("SYSTEM_ROLE_IMMUTABLE", "As permissões do Administrador não se alteram");
    auto chamador = repo_->PrivilegiosDe(tx, eu->UserID, eu->CompanyID);
    // A system profile's set is shared by every company: changing it would change, and log
    // out, users of companies the caller does not manage.
    if (perfil->Sistema && !chamador.Superusuario)
      throw apperr::Forbidden("SYSTEM_ROLE_RESTRICTED",
                              "Somente um superusuário altera as permissões de um perfil do sistema, que valem para "
                              "todas as empresas; crie um perfil próprio da empresa");
    auto permissoes = repo_->ResolverPermissoes(tx, ids, permissionCodes);
    // Has a value here: the row was just locked under the same visibility condition.
    auto antes = repo_->BuscarPerfil(tx, id, eu->CompanyID);
    std::set<std::string> atuais;
    for (const auto& p : antes->Permissoes) atuais.insert(p.Codigo);
    // Only additions are checked. Going from {a, b} to {b, c} requires the caller to hold c alone;
    // dropping a and keeping b need no privilege.
    std::set<std::string> novos;
    for (auto& c : repo_->CodigosDasPermissoes(tx, permissoes))
      if (!atuais.count(c)) novos.insert(c);
    exigirPodeConceder(chamador, novos);
    repo_->DefinirPermissoes(tx, id, permissoes);
    // Being in the same transaction, the new set and the end of the holders' sessions take effect
    // together or not at all.
    repo_->RevogarSessoesDoPerfil(tx, id);
  });
  return BuscarPerfil(ctx, id);
}

Privilegios Service::PrivilegiosDoChamador(const Context& ctx) {
  auto eu = authctx::ExigirIdentidade(ctx);
  return repo_->PrivilegiosDe(ctx, eu->UserID, eu->CompanyID);
}

Privilegios Service::PrivilegiosDoUsuario(const Context& ctx, const Uuid& usuario) {
  auto eu = authctx::ExigirIdentidade(ctx);
  // false includes inactive users. The company is the caller's, so a user of another one yields no
  // privileges.
  return repo_->PrivilegiosDe(ctx, usuario, eu->CompanyID, false);
}

std::set<std::string> Service::CodigosDosPerfis(const Context& ctx, const std::vector<Uuid>& perfis) {
  return repo_->CodigosDosPerfis(ctx, perfis);
}

}  // namespace tivra::perfis
