/*
 * Applies the rules for branches between the request and the repository. Each operation first
 * takes the caller's identity from the context and uses its company in every repository call, so a
 * company sent by the client has no effect. Writes validate before opening a transaction, and the
 * repository calls inside it must use the context the transaction supplies.
 */
#include "filiais/service.h"

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "brasil/documentos.h"
#include "brasil/texto.h"

namespace tivra::filiais {
namespace {

// A branch's document is always a CNPJ (alphanumeric allowed); a CPF is refused.
void ValidarCNPJ(const std::string& cnpj, apperr::Campos& campos) {
  // Empty passes: on create it means no document, and on update it clears the column.
  if (!cnpj.empty() && !brasil::ValidarCNPJ(cnpj)) campos["cnpj"] = "CNPJ inválido";
}

}  // namespace

std::pair<std::vector<Filial>, int64_t> Service::Listar(const Context& ctx, Filtro f) const {
  auto id = authctx::ExigirIdentidade(ctx);
  f.CompanyID = id->CompanyID;
  return repo_->Listar(ctx, f);
}

Filial Service::BuscarPorID(const Context& ctx, const Uuid& filial) const {
  auto id = authctx::ExigirIdentidade(ctx);
  return repo_->BuscarPorID(ctx, filial, id->CompanyID);
}

Filial Service::Criar(const Context& ctx, const CriarRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);

  // Both checks add to the same map before anything is thrown, so one answer reports a bad CNPJ
  // and a bad UF together.
  apperr::Campos campos;
  ValidarCNPJ(req.CNPJ, campos);
  req.Endereco.Validar(campos);
  if (!campos.empty()) throw apperr::ValidationFields(std::move(campos));

  Filial f;
  f.CompanyID = id->CompanyID;
  f.Codigo = brasil::Normalizar(req.Codigo);
  f.Nome = brasil::Normalizar(req.Nome);
  f.CNPJ = brasil::Documento(req.CNPJ);
  f.InscricaoEstadual = brasil::Texto(req.InscricaoEstadual);
  f.InscricaoMunicipal = brasil::Texto(req.InscricaoMunicipal);
  f.Matriz = req.Matriz.value_or(false);
  f.Endereco = req.Endereco.Normalizar();
  f.Telefone = brasil::Digitos(req.Telefone);
  f.Email = brasil::Texto(brasil::Minusculo(req.Email));
  f.PermiteEstoqueNegativo = req.PermiteEstoqueNegativo.value_or(false);
  f.Ativo = req.Ativo.value_or(true);

  // f is captured by reference, so the id and timestamps filled by the insert reach the returned
  // record.
  db_->InTx(ctx, [&](const Context& c) { repo_->Criar(c, f); });
  return f;
}

Filial Service::Atualizar(const Context& ctx, const Uuid& filial, const AtualizarRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);

  apperr::Campos campos;
  // An absent key is skipped, so an update of the name alone does not check the stored CNPJ again.
  if (req.CNPJ) ValidarCNPJ(*req.CNPJ, campos);
  req.Endereco.Validar(campos);
  if (!campos.empty()) throw apperr::ValidationFields(std::move(campos));

  db_->InTx(ctx, [&](const Context& c) { repo_->Atualizar(c, filial, id->CompanyID, req); });
  return repo_->BuscarPorID(ctx, filial, id->CompanyID);
}

void Service::Excluir(const Context& ctx, const Uuid& filial) const {
  auto id = authctx::ExigirIdentidade(ctx);
  db_->InTx(ctx, [&](const Context& c) {
    // Checked before the delete, so a head office with users answers 409, and one without users
    // answers 404. For another company's branch the count is 0 and the delete matches nothing,
    // which also gives 404.
    if (repo_->UsuariosVinculados(c, filial, id->CompanyID) > 0)
      throw apperr::Conflict("BRANCH_IN_USE", "Não é possível excluir uma filial com usuários vinculados");
    if (!repo_->Excluir(c, filial, id->CompanyID))
      throw apperr::NotFound("BRANCH_NOT_FOUND", "Filial não encontrada ou é a matriz da empresa");
  });
}

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db) {
  return std::make_shared<Service>(std::move(repo), std::move(db));
}

}  // namespace tivra::filiais
