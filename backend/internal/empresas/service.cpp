/*
 * Applies access rules, field checks and normalisation to companies before the repository touches
 * the table. Operations obtain the caller's identity first; the writes then check access, validate
 * fields and run the repository inside InTx, in that order.
 */
#include "empresas/service.h"

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "brasil/documentos.h"
#include "brasil/texto.h"

namespace tivra::empresas {
namespace {

// Only a superuser reaches a company other than its own.
void ExigirAcesso(const authctx::Identity& id, const Uuid& empresa) {
  // Answering 404 rather than 403 keeps a caller from learning that the other company exists.
  if (empresa != id.CompanyID && !id.Has("*")) throw apperr::NotFound("COMPANY_NOT_FOUND", "Empresa não encontrada");
}

}  // namespace

Empresa Service::Minha(const Context& ctx) const {
  auto id = authctx::ExigirIdentidade(ctx);
  return repo_->BuscarPorID(ctx, id->CompanyID);
}

Empresa Service::BuscarPorID(const Context& ctx, const Uuid& empresa) const {
  auto id = authctx::ExigirIdentidade(ctx);
  ExigirAcesso(*id, empresa);
  return repo_->BuscarPorID(ctx, empresa);
}

Empresa Service::Criar(const Context& ctx, const CriarRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  if (!id->Has("*"))
    throw apperr::Forbidden("SUPERUSER_REQUIRED", "Apenas um superusuário pode cadastrar uma nova empresa");

  // Failures are gathered so that one answer reports the bad fields together.
  apperr::Campos campos;
  if (!brasil::ValidarCPFouCNPJ(req.CNPJ)) campos["cnpj"] = "CPF ou CNPJ inválido";
  std::string regime = req.RegimeTributario.empty() ? std::string(kRegimePadrao) : req.RegimeTributario;
  if (!RegimeValido(regime)) campos["regime_tributario"] = "Regime tributário inválido";
  req.Endereco.Validar(campos);
  if (!campos.empty()) throw apperr::ValidationFields(std::move(campos));

  Empresa e;
  e.RazaoSocial = brasil::Normalizar(req.RazaoSocial);
  e.NomeFantasia = brasil::Texto(req.NomeFantasia);
  e.CNPJ = brasil::NormalizarDocumento(req.CNPJ);
  e.InscricaoEstadual = brasil::Texto(req.InscricaoEstadual);
  e.InscricaoMunicipal = brasil::Texto(req.InscricaoMunicipal);
  e.RegimeTributario = regime;
  // An explicit CRT wins over the derived one: MEI with crt 4 stores 4, without it 1.
  e.CRT = req.CRT ? *req.CRT : CRTDoRegime(regime);
  e.Endereco = req.Endereco.Normalizar();
  e.Telefone = brasil::Digitos(req.Telefone);
  e.Email = brasil::Texto(brasil::Minusculo(req.Email));
  e.Ativo = req.Ativo.value_or(true);

  // The repository gets c, the context InTx passes in, so the insert runs in that transaction; e
  // is captured by reference and comes back with its ID and timestamps.
  db_->InTx(ctx, [&](const Context& c) { repo_->Criar(c, e); });
  return e;
}

Empresa Service::Atualizar(const Context& ctx, const Uuid& empresa, const AtualizarRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  // Comes before validation, so a foreign company gives 404 even when the body is invalid.
  ExigirAcesso(*id, empresa);

  apperr::Campos campos;
  // A present but empty regime is rejected here, whereas Criar replaces it with the default.
  if (req.RegimeTributario && !RegimeValido(*req.RegimeTributario))
    campos["regime_tributario"] = "Regime tributário inválido";
  req.Endereco.Validar(campos);
  if (!campos.empty()) throw apperr::ValidationFields(std::move(campos));

  db_->InTx(ctx, [&](const Context& c) { repo_->Atualizar(c, empresa, req); });
  return repo_->BuscarPorID(ctx, empresa);
}

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db) {
  return std::make_shared<Service>(std::move(repo), std::move(db));
}

std::string NomeDeExibicao(const Empresa& e) {
  if (e.NomeFantasia) {
    // A name made only of spaces normalises to empty and falls back to the legal name.
    std::string f = brasil::Normalizar(*e.NomeFantasia);
    if (!f.empty()) return f;
  }
  return e.RazaoSocial;
}

}  // namespace tivra::empresas
