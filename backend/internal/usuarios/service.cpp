/*
 * Turns each request into values ready to store, then runs the checks that depend on stored rows
 * in the same transaction as the write. The company comes from the caller's identity, not from the
 * request. For an existing user the order is lock the row, compare privileges, write, revoke
 * sessions; an exception along the way abandons the whole chain. Creation, update and profile
 * changes end by reading the user again, because the locked row comes without profiles.
 */
#include "usuarios/service.h"

#include <algorithm>
#include <set>

#include "apperr/apperr.h"
#include "auth/model.h"
#include "auth/senha.h"
#include "authctx/authctx.h"
#include "brasil/texto.h"
#include "httpx/consulta.h"
#include "perfis/service.h"
#include "usuarios/repository.h"

namespace tivra::usuarios {
namespace {

// Returned, not thrown, so the caller must write the throw. It serves both a lookup that finds no
// row and a write that reports it touched none.
apperr::Error naoEncontrado() {
  return apperr::NotFound("USER_NOT_FOUND", "Usuário não encontrado");
}

// Tested on the value as sent, so 100.004 is refused although it would round to 100.00.
Decimal validarComissao(const Decimal& v) {
  // Both ends are allowed: 0 and 100 pass, while -0.001 is refused although it would round to
  // zero.
  if (v.IsNegative() || v > Decimal(100))
    throw apperr::ValidationFields({{"comissao_percentual", "Informe de 0 a 100%"}});
  // Two decimals are kept, so 12.345 becomes 12.35.
  return v.Round(2);
}

// Checks the form alone; FilialDaEmpresa decides inside the transaction whether the branch belongs
// to the company. Callers deal with the empty string first, as it stands for no branch.
Uuid parseFilial(const std::string& texto) {
  auto u = Uuid::Parse(texto);
  if (!u) throw apperr::ValidationFields({{"branch_id", "Identificador inválido"}});
  return *u;
}

apperr::Error referenciaInvalida() {
  return apperr::Validation("INVALID_REFERENCE", "Empresa, filial ou perfil informado não existe");
}

}  // namespace

Service::Service(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db,
                 std::shared_ptr<perfis::Service> perfis)
    : repo_(std::move(repo)), db_(std::move(db)), perfis_(std::move(perfis)) {}

// A caller may take control of an account (password, profiles, active flag, delete) only
// when he already holds everything that account holds; a superuser is held only by another
// superuser. Otherwise a manager could reset an administrator's password and log in as him.
void Service::exigirControle(const Context& tx, const perfis::Privilegios& chamador, const Usuario& alvo) {
  if (alvo.Superusuario && !chamador.Superusuario)
    throw apperr::Forbidden("SUPERUSER_PROTECTED",
                            "Somente um superusuário pode redefinir a senha, alterar os perfis ou a situação, ou "
                            "excluir um superusuário");
  // Exigir throws when the caller lacks one of the target's codes. The text ends in a colon
  // because the missing codes are appended to it.
  chamador.Exigir(perfis_->PrivilegiosDoUsuario(tx, alvo.ID).Codigos, "USER_OUTRANKS_CALLER",
                  "Você não pode alterar um usuário que possui permissões que você não tem: ");
}

// Profiles added to a user may carry only codes the caller holds himself. The caller's
// privileges are those read before the change, which may be to his own profiles.
void Service::exigirPodeConceder(const Context& tx, const perfis::Privilegios& chamador,
                                 const std::vector<Uuid>& adicionados) {
  // Taking profiles away grants nothing, so an empty list needs no query.
  if (adicionados.empty()) return;
  // Both callers have already run repo_->DefinirRoles, so unknown, foreign or repeated ids were
  // refused as ROLE_NOT_FOUND before their codes are asked for.
  chamador.Exigir(perfis_->CodigosDosPerfis(tx, adicionados), "ROLE_NOT_GRANTABLE",
                  "Você não pode conceder perfis com permissões que não possui: ");
}

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db,
                                     std::shared_ptr<perfis::Service> perfis) {
  return std::make_shared<Service>(std::move(repo), std::move(db), std::move(perfis));
}

std::pair<std::vector<Usuario>, int64_t> Service::Listar(const Context& ctx, Filtro filtro) {
  // Overwrites whatever company the filter arrived with, which keeps the list inside the caller's
  // own.
  filtro.CompanyID = authctx::ExigirIdentidade(ctx)->CompanyID;
  return repo_->Listar(ctx, filtro);
}

Usuario Service::BuscarPorID(const Context& ctx, const Uuid& id) {
  auto eu = authctx::ExigirIdentidade(ctx);
  auto u = repo_->BuscarPorID(ctx, eu->CompanyID, id);
  if (!u) throw naoEncontrado();
  return *u;
}

Usuario Service::Criar(const Context& ctx, const CriarRequest& req) {
  auto eu = authctx::ExigirIdentidade(ctx);
  // Hashing is deliberately slow and may refuse a weak password, so it is finished before the
  // transaction below opens.
  std::string hash = auth::HashSenha(req.Password);

  Usuario u;
  u.CompanyID = eu->CompanyID;
  u.Nome = brasil::Normalizar(req.Nome);
  u.Email = NormalizarAcesso(req.Email);
  u.Username = NormalizarAcesso(req.Username);
  u.Ativo = req.Ativo.value_or(true);
  if (!req.Telefone.empty()) u.Telefone = req.Telefone;
  u.ComissaoPercentual = req.ComissaoPercentual ? validarComissao(*req.ComissaoPercentual) : Decimal(0);
  if (!req.BranchID.empty()) u.BranchID = parseFilial(req.BranchID);
  // Catches malformed ids; a repeated one passes here and is refused by repo_->DefinirRoles.
  auto roles = httpx::ParseUUIDs(req.RoleIDs, "role_ids");

  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    if (u.BranchID && !repo_->FilialDaEmpresa(tx, eu->CompanyID, *u.BranchID)) throw referenciaInvalida();
    auto chamador = perfis_->PrivilegiosDoChamador(tx);
    // Fills u.ID, which the profile links and the final lookup need.
    repo_->Criar(tx, u, hash);
    if (!roles.empty()) {
      repo_->DefinirRoles(tx, roles, u.ID, eu->CompanyID);
      // Runs after both writes; throwing here rolls back the new user together with its profiles.
      exigirPodeConceder(tx, chamador, roles);
    }
  });
  return BuscarPorID(ctx, u.ID);
}

Usuario Service::Atualizar(const Context& ctx, const Uuid& id, const AtualizarRequest& req) {
  auto eu = authctx::ExigirIdentidade(ctx);
  Alteracoes a;
  a.Nome = req.Nome;
  // Brought to the stored form, so that resending GERENTE for gerente is not taken for a rename in
  // the comparison below.
  if (req.Email) a.Email = NormalizarAcesso(*req.Email);
  if (req.Username) a.Username = NormalizarAcesso(*req.Username);
  a.Telefone = req.Telefone;
  a.Ativo = req.Ativo;
  if (req.ComissaoPercentual) a.ComissaoPercentual = validarComissao(*req.ComissaoPercentual);
  // A missing member keeps the branch, an empty text clears it and an id sets it.
  if (req.BranchID) {
    a.BranchID = req.BranchID->empty() ? std::optional<Uuid>() : std::optional<Uuid>(parseFilial(*req.BranchID));
  }
  // True just for an explicit false; a missing flag and true both leave the sessions alone.
  bool desativacao = req.Ativo && !*req.Ativo;
  if (desativacao && id == eu->UserID)
    throw apperr::Validation("CANNOT_DEACTIVATE_SELF", "Não é possível desativar o próprio usuário");
  // Clearing the branch counts as a change, because the outer optional of BranchID is then
  // present.
  if (a.Vazio()) throw apperr::Validation("NO_CHANGES", "Nenhum campo informado para atualização");

  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    auto alvo = repo_->Travar(tx, eu->CompanyID, id);
    if (!alvo) throw naoEncontrado();
    // The login identifiers of an account are as much its keys as its password: renaming a
    // stronger account (or taking its e-mail) would lock its owner out.
    bool identificadores = (a.Nome && *a.Nome != alvo->Nome) || (a.Email && *a.Email != alvo->Email) ||
                           (a.Username && *a.Username != alvo->Username);
    // Sent values matter when they differ from the stored ones: a new phone sent along with
    // ativo=true for an active user needs no control over the account.
    if ((a.Ativo && *a.Ativo != alvo->Ativo) || identificadores)
      exigirControle(tx, perfis_->PrivilegiosDoChamador(tx), *alvo);
    if (a.BranchID && *a.BranchID && !repo_->FilialDaEmpresa(tx, eu->CompanyID, **a.BranchID))
      throw referenciaInvalida();
    if (!repo_->Atualizar(tx, eu->CompanyID, id, a)) throw naoEncontrado();
    if (desativacao) repo_->RevogarSessoes(tx, id, auth::motivo::kUsuarioDesativado);
  });
  return BuscarPorID(ctx, id);
}

void Service::Excluir(const Context& ctx, const Uuid& id) {
  auto eu = authctx::ExigirIdentidade(ctx);
  if (id == eu->UserID) throw apperr::Validation("CANNOT_DELETE_SELF", "Não é possível excluir o próprio usuário");
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    auto alvo = repo_->Travar(tx, eu->CompanyID, id);
    if (!alvo) throw naoEncontrado();
    exigirControle(tx, perfis_->PrivilegiosDoChamador(tx), *alvo);
    if (!repo_->Excluir(tx, eu->CompanyID, id)) throw naoEncontrado();
    repo_->RevogarSessoes(tx, id, auth::motivo::kUsuarioExcluido);
  });
}

Usuario Service::DefinirRoles(const Context& ctx, const std::vector<std::string>& roleIDs, const Uuid& id) {
  auto eu = authctx::ExigirIdentidade(ctx);
  auto roles = httpx::ParseUUIDs(roleIDs, "role_ids");
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    auto alvo = repo_->Travar(tx, eu->CompanyID, id);
    if (!alvo) throw naoEncontrado();
    auto chamador = perfis_->PrivilegiosDoChamador(tx);
    exigirControle(tx, chamador, *alvo);
    // Must be read before the replacement; afterwards every requested profile would be found here
    // and the grant check would have nothing left to test.
    auto atuais = repo_->RolesDoUsuario(tx, id);
    repo_->DefinirRoles(tx, roles, id, eu->CompanyID);
    // Keeping a profile the user already has grants nothing new.
    std::vector<Uuid> adicionados;
    for (const auto& r : roles)
      if (std::find(atuais.begin(), atuais.end(), r) == atuais.end()) adicionados.push_back(r);
    exigirPodeConceder(tx, chamador, adicionados);
    // Does not depend on adicionados: a list that removes profiles, or repeats the current ones,
    // revokes as well.
    repo_->RevogarSessoes(tx, id, auth::motivo::kPermissoesAlteradas);
  });
  return BuscarPorID(ctx, id);
}

void Service::RedefinirSenha(const Context& ctx, const std::string& novaSenha, const Uuid& id) {
  auto eu = authctx::ExigirIdentidade(ctx);
  // A weak password is refused here, before the user is looked up, so no session is touched.
  std::string hash = auth::HashSenha(novaSenha);
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    auto alvo = repo_->Travar(tx, eu->CompanyID, id);
    if (!alvo) throw naoEncontrado();
    exigirControle(tx, perfis_->PrivilegiosDoChamador(tx), *alvo);
    if (!repo_->AtualizarSenha(tx, hash, eu->CompanyID, id)) throw naoEncontrado();
    repo_->RevogarSessoes(tx, id, auth::motivo::kSenhaRedefinida);
  });
}

}  // namespace tivra::usuarios
