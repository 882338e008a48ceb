/*
 * Loads and stores a company's fiscal settings, document counters, issuer data, digital
 * certificates and tax defaults through PostgreSQL statements. The longer statements are constants
 * whose column order is a contract with the mapping code, which reads the columns by index.
 * Database exceptions are translated to apperr errors where they occur, while not-found results
 * are raised so that they keep their own code. CSC tokens, certificate files and passwords pass
 * through here sealed, with no sealing or opening done on the way. Making a certificate active
 * takes two steps in order: DesativarCertificados, then the insert or activation.
 */
#include "fiscal/repository.h"

#include "apperr/apperr.h"
#include "cest/cest.h"

namespace tivra::fiscal {
namespace {

// Shared prefix of the two settings reads; it ends in a space because each caller appends its own
// WHERE. The order of the columns must match the indexes in Escanear, so a new column goes at the
// end or shifts both. The token itself is not selected, only whether one is stored (index 7),
// which keeps the sealed value out of listings.
constexpr std::string_view kSelecionarConfiguracao =
    "SELECT c.id, c.company_id, c.branch_id, c.ambiente, c.serie_nfe, c.serie_nfce, c.csc_id, "
    "c.csc_token_cifrado IS NOT NULL, c.provider, c.emissao_automatica, b.nome, c.created_at, c.updated_at "
    "FROM fiscal_settings c JOIN branches b ON b.id = c.branch_id ";

// The same nullable parameters serve both branches of the upsert. On insert a null falls to the
// literal default, on conflict to the stored column. For example, sending only serie_nfe = 5 for
// an existing branch changes the series and nothing else, while for a new branch it also yields
// HOMOLOGACAO, NFC-e series 1, SIMULADO and no automatic issuing. As null means "keep", this
// statement cannot set csc_id or the token back to null.
constexpr std::string_view kSalvarConfiguracao =
    "INSERT INTO fiscal_settings (company_id, branch_id, ambiente, serie_nfe, serie_nfce, csc_id, "
    "csc_token_cifrado, provider, emissao_automatica) "
    "VALUES ($1, $2, COALESCE($3, 'HOMOLOGACAO'), COALESCE($4::smallint, 1), COALESCE($5::smallint, 1), $6, "
    "$7::bytea, COALESCE($8, 'SIMULADO'), COALESCE($9::boolean, FALSE)) "
    "ON CONFLICT (branch_id) DO UPDATE SET "
    "ambiente = COALESCE($3, fiscal_settings.ambiente), "
    "serie_nfe = COALESCE($4::smallint, fiscal_settings.serie_nfe), "
    "serie_nfce = COALESCE($5::smallint, fiscal_settings.serie_nfce), "
    "csc_id = COALESCE($6, fiscal_settings.csc_id), "
    "csc_token_cifrado = COALESCE($7::bytea, fiscal_settings.csc_token_cifrado), "
    "provider = COALESCE($8, fiscal_settings.provider), "
    "emissao_automatica = COALESCE($9::boolean, fiscal_settings.emissao_automatica)";

// The branch is $1 and the company $2, the reverse of the method's parameter order. A soft-deleted
// branch gives false, just like one of another company.
constexpr std::string_view kFilialDaEmpresa =
    "SELECT EXISTS (SELECT 1 FROM branches WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL)";

constexpr std::string_view kCredenciais = "SELECT csc_token_cifrado FROM fiscal_settings WHERE branch_id = $1";

// Takes the next number in one statement, with no separate read that two issuers could both see.
// The first call for a branch, model and series inserts 1 and returns 1; the next finds the row,
// adds one and returns 2. The updated row stays locked until the transaction ends, so concurrent
// calls for the same series wait for each other, while other series are unaffected.
constexpr std::string_view kProximoNumero =
    "INSERT INTO fiscal_sequences (branch_id, modelo, serie, ultimo_numero) VALUES ($1, $2, $3, 1) "
    "ON CONFLICT (branch_id, modelo, serie) DO UPDATE SET ultimo_numero = fiscal_sequences.ultimo_numero + 1 "
    "RETURNING ultimo_numero";

// The six address parts come from one source: the branch when it has a street of its own,
// otherwise the company, so a branch never mixes its street with the head office's district.
constexpr std::string_view kEmitente =
    "SELECT COALESCE(b.cnpj, e.cnpj, ''), COALESCE(b.inscricao_estadual, e.inscricao_estadual, ''), "
    "e.razao_social, COALESCE(e.nome_fantasia, ''), "
    "CASE e.regime_tributario WHEN 'SIMPLES_NACIONAL' THEN 1 WHEN 'SIMPLES_NACIONAL_EXCESSO' THEN 2 "
    "WHEN 'MEI' THEN 4 ELSE 3 END, "
    "COALESCE(CASE WHEN b.logradouro IS NOT NULL THEN b.logradouro ELSE e.logradouro END, ''), "
    "COALESCE(CASE WHEN b.logradouro IS NOT NULL THEN b.numero ELSE e.numero END, ''), "
    "COALESCE(CASE WHEN b.logradouro IS NOT NULL THEN b.complemento ELSE e.complemento END, ''), "
    "COALESCE(CASE WHEN b.logradouro IS NOT NULL THEN b.bairro ELSE e.bairro END, ''), "
    "COALESCE(CASE WHEN b.logradouro IS NOT NULL THEN b.cidade ELSE e.cidade END, ''), "
    "COALESCE(CASE WHEN b.logradouro IS NOT NULL THEN b.cep ELSE e.cep END, ''), "
    "COALESCE(b.telefone, e.telefone, ''), COALESCE(b.codigo_ibge, e.codigo_ibge, ''), COALESCE(b.uf, e.uf, '') "
    "FROM branches b JOIN companies e ON e.id = b.company_id "
    "WHERE b.id = $1 AND b.company_id = $2 AND b.deleted_at IS NULL";

// Shared by BuscarConfiguracao and Credenciais, so a branch without a settings row gives the same
// code in both.
apperr::Error SemConfiguracao() {
  return apperr::NotFound("FISCAL_SETTINGS_NOT_FOUND", "Configuração fiscal não definida para esta filial");
}

apperr::Error FilialNaoEncontrada() {
  return apperr::NotFound("BRANCH_NOT_FOUND", "Filial não encontrada");
}

// Reads by position the columns of kSelecionarConfiguracao. CSCDefinido comes from the IS NOT NULL
// expression, and Filial is the joined branch name.
Configuracao Escanear(const database::Linha& l) {
  Configuracao c;
  c.ID = l.Get<Uuid>(0);
  c.CompanyID = l.Get<Uuid>(1);
  c.BranchID = l.Get<Uuid>(2);
  c.Ambiente = l.Get<std::string>(3);
  c.SerieNFe = static_cast<int>(l.Get<int64_t>(4));
  c.SerieNFCe = static_cast<int>(l.Get<int64_t>(5));
  c.CSCID = l.Get<std::optional<std::string>>(6);
  c.CSCDefinido = l.Get<bool>(7);
  c.Provider = l.Get<std::string>(8);
  c.EmissaoAutomatica = l.Get<bool>(9);
  c.Filial = l.Get<std::string>(10);
  c.CreatedAt = l.Get<tempo::Instante>(11);
  c.UpdatedAt = l.Get<tempo::Instante>(12);
  return c;
}

}  // namespace

std::vector<Configuracao> Repository::ListarConfiguracoes(const Context& ctx, const Uuid& empresa) {
  try {
    auto res = db_->Q(ctx).Query(
        ctx, std::string(kSelecionarConfiguracao) + "WHERE c.company_id = $1 ORDER BY b.codigo", {empresa});
    std::vector<Configuracao> out;
    out.reserve(res->Linhas());
    for (int i = 0; i < res->Linhas(); ++i) out.push_back(Escanear((*res)[i]));
    return out;
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// Filters by company as well as branch, so another company's branch looks the same as one with no
// settings.
Configuracao Repository::BuscarConfiguracao(const Context& ctx, const Uuid& empresa, const Uuid& filial) {
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(
        ctx, std::string(kSelecionarConfiguracao) + "WHERE c.company_id = $1 AND c.branch_id = $2", {empresa, filial});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  // Raised outside the try block, since the catch-all above would otherwise hand it to
  // apperr::Database and the not-found code would be at risk.
  if (!l) throw SemConfiguracao();
  return Escanear(*l);
}

// Binds the request's optional members as they are and leaves the choice between default, stored
// and new value to the COALESCE calls in the SQL. The series are widened to int64_t for binding,
// with an absent one kept as null.
void Repository::SalvarConfiguracao(const Context& ctx, const Uuid& empresa, const Uuid& filial,
                                    const DefinirConfiguracaoRequest& r, const std::optional<std::string>& selado) {
  std::optional<database::Bytes> bytes;
  // Wrapped in Bytes so the sealed token is bound as binary for the bytea column and not as text.
  if (selado) bytes = database::Bytes{*selado};
  try {
    db_->Q(ctx).Exec(ctx, kSalvarConfiguracao,
                     {empresa, filial, r.Ambiente, r.SerieNFe ? std::optional<int64_t>(*r.SerieNFe) : std::nullopt,
                      r.SerieNFCe ? std::optional<int64_t>(*r.SerieNFCe) : std::nullopt, r.CSCID, bytes, r.Provider,
                      r.EmissaoAutomatica});
  } catch (...) {
    // The exception is held so that it can be classified by constraint type: a check failure means
    // bad values in the request, a foreign key failure is reported as an unknown branch, and the
    // rest goes on as a database error.
    auto e = std::current_exception();
    if (database::IsCheckViolation(e))
      throw apperr::Validation("INVALID_FISCAL_SETTINGS", "Dados inválidos para a configuração fiscal");
    if (database::IsForeignKeyViolation(e)) throw FilialNaoEncontrada();
    throw apperr::Database(e);
  }
}

bool Repository::FilialDaEmpresa(const Context& ctx, const Uuid& empresa, const Uuid& filial) {
  try {
    // EXISTS yields exactly one row whether or not the branch matches, so QueryRow is enough and
    // no empty result needs handling.
    return db_->Q(ctx).QueryRow(ctx, kFilialDaEmpresa, {filial, empresa}).Get<bool>(0);
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

std::optional<std::string> Repository::Credenciais(const Context& ctx, const Uuid& filial) {
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(ctx, kCredenciais, {filial});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  if (!l) throw SemConfiguracao();
  // Two levels of absence are kept apart: the missing row was dealt with above, and here the row
  // exists but its token column may be null.
  auto b = l->Get<std::optional<database::Bytes>>(0);
  if (!b) return std::nullopt;
  return std::move(b->dados);
}

// Reserves the number as a side effect, so calling it just to look at the counter uses one up.
int64_t Repository::ProximoNumero(const Context& ctx, const Uuid& filial, int modelo, int serie) {
  try {
    return db_->Q(ctx)
        .QueryRow(ctx, kProximoNumero, {filial, static_cast<int64_t>(modelo), static_cast<int64_t>(serie)})
        .Get<int64_t>(0);
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// Builds the issuer from the branch with the company as fallback. Values missing in both arrive as
// empty strings through the SQL, except razao_social, which is read directly from the company. CRT
// is derived from the tax regime: 1 for SIMPLES_NACIONAL, 2 for SIMPLES_NACIONAL_EXCESSO, 4 for
// MEI and 3 for anything else, null included.
Emitente Repository::BuscarEmitente(const Context& ctx, const Uuid& empresa, const Uuid& filial) {
  std::optional<database::Linha> l;
  try {
    // The branch goes first because kEmitente takes it as $1.
    l = db_->Q(ctx).QueryRowOpt(ctx, kEmitente, {filial, empresa});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  if (!l) throw FilialNaoEncontrada();
  Emitente e;
  e.CNPJ = l->Get<std::string>(0);
  e.InscricaoEstadual = l->Get<std::string>(1);
  e.RazaoSocial = l->Get<std::string>(2);
  e.NomeFantasia = l->Get<std::string>(3);
  e.CRT = static_cast<int>(l->Get<int64_t>(4));
  e.Logradouro = l->Get<std::string>(5);
  e.Numero = l->Get<std::string>(6);
  e.Complemento = l->Get<std::string>(7);
  e.Bairro = l->Get<std::string>(8);
  e.Municipio = l->Get<std::string>(9);
  e.CEP = l->Get<std::string>(10);
  e.Telefone = l->Get<std::string>(11);
  e.CodigoIBGE = l->Get<std::string>(12);
  e.UF = l->Get<std::string>(13);
  return e;
}

namespace {

// Shared prefix of the certificate reads. It already holds the WHERE clause with the company as
// $1, so callers may only append AND conditions, numbered from $2, or an ORDER BY. Soft-deleted
// rows are excluded here for all of them, and the sealed file and password are left to Material.
constexpr std::string_view kColunasCertificado =
    "SELECT id, company_id, nome, titular, cnpj, validade_inicio, validade_fim, impressao_digital, ativo, created_at, "
    "updated_at FROM certificates WHERE deleted_at IS NULL AND company_id = $1 ";

constexpr std::string_view kCriarCertificado =
    "INSERT INTO certificates (company_id, nome, titular, cnpj, validade_inicio, validade_fim, arquivo_cifrado, "
    "senha_cifrada, impressao_digital, ativo) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) "
    "RETURNING id, created_at, updated_at";

apperr::Error CertificadoNaoEncontrado() {
  return apperr::NotFound("CERTIFICATE_NOT_FOUND", "Certificado não encontrado");
}

apperr::Error JaHaAtivo() {
  return apperr::Conflict("CERTIFICATE_ALREADY_ACTIVE", "Já existe um certificado ativo para esta empresa");
}

// Follows the column order of kColunasCertificado, then adds two values that are not stored.
Certificado EscanearCertificado(const database::Linha& l) {
  Certificado c;
  c.ID = l.Get<Uuid>(0);
  c.CompanyID = l.Get<Uuid>(1);
  c.Nome = l.Get<std::string>(2);
  c.Titular = l.Get<std::optional<std::string>>(3);
  c.CNPJ = l.Get<std::optional<std::string>>(4);
  c.ValidadeInicio = l.Get<std::optional<tempo::Instante>>(5);
  c.ValidadeFim = l.Get<tempo::Instante>(6);
  c.ImpressaoDigital = l.Get<std::optional<std::string>>(7);
  c.Ativo = l.Get<bool>(8);
  c.CreatedAt = l.Get<tempo::Instante>(9);
  c.UpdatedAt = l.Get<tempo::Instante>(10);
  // Computed at read time, so a certificate object kept for long goes stale.
  c.DiasParaVencer = DiasParaVencer(c.ValidadeFim, tempo::Agora());
  // Zero days left still counts as valid; the certificate is expired from -1 on.
  c.Vencido = c.DiasParaVencer < 0;
  return c;
}

}  // namespace

std::vector<Certificado> Repository::ListarCertificados(const Context& ctx, const Uuid& empresa) {
  try {
    // Descending order puts true before false, so the active certificate comes first, then the
    // others from the latest expiry to the earliest.
    auto res =
        db_->Q(ctx).Query(ctx, std::string(kColunasCertificado) + "ORDER BY ativo DESC, validade_fim DESC", {empresa});
    std::vector<Certificado> out;
    for (int i = 0; i < res->Linhas(); ++i) out.push_back(EscanearCertificado((*res)[i]));
    return out;
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

Certificado Repository::BuscarCertificado(const Context& ctx, const Uuid& empresa, const Uuid& id) {
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(ctx, std::string(kColunasCertificado) + "AND id = $2", {empresa, id});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  if (!l) throw CertificadoNaoEncontrado();
  return EscanearCertificado(*l);
}

Certificado Repository::BuscarCertificadoAtivo(const Context& ctx, const Uuid& empresa) {
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(ctx, std::string(kColunasCertificado) + "AND ativo", {empresa});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  // Has its own code, distinct from CERTIFICATE_NOT_FOUND: here no id was asked for, and the
  // company simply has no active certificate.
  if (!l) throw apperr::NotFound("CERTIFICATE_NOT_CONFIGURED", "Nenhum certificado digital ativo para esta empresa");
  return EscanearCertificado(*l);
}

// Returns the file first and the password second. Whether the certificate is active plays no part,
// so material can be read before activation.
std::pair<std::string, std::string> Repository::Material(const Context& ctx, const Uuid& empresa, const Uuid& id) {
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(ctx,
                                "SELECT arquivo_cifrado, senha_cifrada FROM certificates "
                                "WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL",
                                {id, empresa});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  if (!l) throw CertificadoNaoEncontrado();
  return {l->Get<database::Bytes>(0).dados, l->Get<database::Bytes>(1).dados};
}

// Inserts with the active flag given in c. When that flag is true, DesativarCertificados must have
// run first, ideally in the same transaction, or the unique constraint rejects the row.
void Repository::CriarCertificado(const Context& ctx, Certificado& c, const std::string& arquivo,
                                  const std::string& senha) {
  try {
    auto l = db_->Q(ctx).QueryRow(ctx, kCriarCertificado,
                                  {c.CompanyID, c.Nome, c.Titular, c.CNPJ, c.ValidadeInicio, c.ValidadeFim,
                                   database::Bytes{arquivo}, database::Bytes{senha}, c.ImpressaoDigital, c.Ativo});
    // The generated values are written back only after the insert succeeds, so a rejected insert
    // leaves c as the caller passed it.
    c.ID = l.Get<Uuid>(0);
    c.CreatedAt = l.Get<tempo::Instante>(1);
    c.UpdatedAt = l.Get<tempo::Instante>(2);
  } catch (...) {
    auto e = std::current_exception();
    // In PostgreSQL the failed insert also aborts an open transaction, so the caller cannot
    // deactivate the old certificate and retry within it unless it set a savepoint.
    if (database::IsUniqueViolation(e)) throw JaHaAtivo();
    throw apperr::Database(e);
  }
}

// Finding nothing to deactivate is not an error, so it can run before a company's first
// certificate. Sharing a transaction with the activation that follows keeps a failure there from
// leaving the company with no active certificate.
void Repository::DesativarCertificados(const Context& ctx, const Uuid& empresa) {
  try {
    db_->Q(ctx).Exec(
        ctx, "UPDATE certificates SET ativo = FALSE WHERE company_id = $1 AND ativo AND deleted_at IS NULL", {empresa});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// Does not deactivate the current certificate by itself; if another is active, the unique
// constraint turns the call into CERTIFICATE_ALREADY_ACTIVE.
void Repository::AtivarCertificado(const Context& ctx, const Uuid& id, const Uuid& empresa) {
  int64_t n = 0;
  try {
    n = db_->Q(ctx)
            .Exec(ctx, "UPDATE certificates SET ativo = TRUE WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL",
                  {id, empresa})
            ->Afetadas();
  } catch (...) {
    auto e = std::current_exception();
    if (database::IsUniqueViolation(e)) throw JaHaAtivo();
    throw apperr::Database(e);
  }
  // PostgreSQL counts matched rows even when the value stays the same, so activating an already
  // active certificate passes. Zero means the id is unknown, deleted or of another company.
  if (n == 0) throw CertificadoNaoEncontrado();
}

// Soft delete: the row stays, but reads stop seeing it. The active flag is cleared in the same
// statement so a deleted certificate does not remain marked active. Deleting twice gives
// CERTIFICATE_NOT_FOUND the second time, as the row no longer matches.
void Repository::ExcluirCertificado(const Context& ctx, const Uuid& id, const Uuid& empresa) {
  int64_t n = 0;
  try {
    n = db_->Q(ctx)
            .Exec(ctx,
                  "UPDATE certificates SET deleted_at = NOW(), ativo = FALSE "
                  "WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL",
                  {id, empresa})
            ->Afetadas();
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  if (n == 0) throw CertificadoNaoEncontrado();
}

namespace {

// The LEFT JOIN keeps a company without defaults in the result, with the f columns null. The three
// counts cover active, undeleted products and overlap: one product may add to several. Taxation is
// missing when there is no CFOP, or when both CSOSN and CST ICMS are null; a product with a CFOP
// and just one of those two is complete.
constexpr std::string_view kSituacaoDoPadrao =
    "SELECT co.regime_tributario, co.regime_tributario IN ('SIMPLES_NACIONAL', 'MEI'), f.company_id IS NOT NULL, "
    "f.cfop, f.csosn, f.cst_pis, f.cst_cofins, f.cfop_st, f.csosn_st, f.updated_at, "
    "(SELECT COUNT(*) FROM produtos_fiscal_efetivo v JOIN products p ON p.id = v.product_id "
    "  WHERE p.company_id = co.id AND p.ativo AND p.deleted_at IS NULL AND COALESCE(v.ncm, '') = ''), "
    "(SELECT COUNT(*) FROM produtos_fiscal_efetivo v JOIN products p ON p.id = v.product_id "
    "  WHERE p.company_id = co.id AND p.ativo AND p.deleted_at IS NULL "
    "  AND (v.cfop IS NULL OR (v.csosn IS NULL AND v.cst_icms IS NULL))), "
    "(SELECT COUNT(*) FROM produtos_fiscal_efetivo v JOIN products p ON p.id = v.product_id "
    "  WHERE p.company_id = co.id AND p.ativo AND p.deleted_at IS NULL AND v.substituicao_tributaria) "
    "FROM companies co LEFT JOIN fiscal_defaults f ON f.company_id = co.id WHERE co.id = $1";

// Only an NCM of exactly eight digits is let through to the CEST checks, so a blank or dotted one
// is counted in neither CEST total.
constexpr std::string_view kProdutosComNCM =
    "SELECT ncm, COALESCE(cest, '') FROM products "
    "WHERE company_id = $1 AND ativo AND deleted_at IS NULL AND ncm ~ '^[0-9]{8}$'";

// Replaces the whole row, unlike the settings upsert: EXCLUDED is the row just proposed, so each
// listed column takes the new value.
constexpr std::string_view kGravarPadrao =
    "INSERT INTO fiscal_defaults (company_id, cfop, csosn, cst_pis, cst_cofins, cfop_st, csosn_st) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (company_id) DO UPDATE SET cfop = EXCLUDED.cfop, "
    "csosn = EXCLUDED.csosn, cst_pis = EXCLUDED.cst_pis, cst_cofins = EXCLUDED.cst_cofins, "
    "cfop_st = EXCLUDED.cfop_st, csosn_st = EXCLUDED.csosn_st";

}  // namespace

// Combines one row of SQL counts with two CEST counts made in C++, because the suggestion and
// matching rules live in the cest module. Aplica is true for SIMPLES_NACIONAL and MEI but not for
// SIMPLES_NACIONAL_EXCESSO.
SituacaoFiscalPadrao Repository::SituacaoDoPadrao(const Context& ctx, const Uuid& empresa) {
  SituacaoFiscalPadrao s;
  try {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, kSituacaoDoPadrao, {empresa});
    if (!l) throw apperr::NotFound("COMPANY_NOT_FOUND", "Empresa não encontrada");
    s.Regime = l->Get<std::string>(0);
    s.Aplica = l->Get<bool>(1);
    s.Personalizado = l->Get<bool>(2);
    // Without a defaults row, columns 3 to 9 are null and must not be read as plain values; Padrao
    // then keeps what the struct starts with.
    if (s.Personalizado) {
      s.Padrao = {l->Get<std::string>(3), l->Get<std::string>(4), l->Get<std::string>(5),
                  l->Get<std::string>(6), l->Get<std::string>(7), l->Get<std::string>(8)};
      s.AtualizadoEm = l->Get<tempo::Instante>(9);
    }
    s.ProdutosSemNCM = l->Get<int64_t>(10);
    s.ProdutosSemTributacao = l->Get<int64_t>(11);
    s.ProdutosComST = l->Get<int64_t>(12);

    auto res = db_->Q(ctx).Query(ctx, kProdutosComNCM, {empresa});
    for (int i = 0; i < res->Linhas(); ++i) {
      auto ncm = (*res)[i].Get<std::string>(0);
      auto cest = (*res)[i].Get<std::string>(1);
      // A product adds to at most one of the two counters. With no CEST it counts only if the
      // table suggests one for its NCM, since many goods need none; with a CEST it counts only if
      // that code does not fit the NCM.
      if (cest.empty()) {
        if (!cest::Sugerir(ncm, "").empty()) ++s.ProdutosSemCEST;
      } else if (!cest::Serve(cest, ncm)) {
        ++s.ProdutosCESTIncompativel;
      }
    }
  } catch (const apperr::Error&) {
    // COMPANY_NOT_FOUND is thrown inside the try block, so it is passed on here before the
    // catch-all can wrap it.
    throw;
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  return s;
}

void Repository::GravarPadrao(const Context& ctx, const Uuid& empresa, const PadraoFiscal& p) {
  try {
    db_->Q(ctx).Exec(ctx, kGravarPadrao, {empresa, p.CFOP, p.CSOSN, p.CSTPIS, p.CSTCOFINS, p.CFOPST, p.CSOSNST});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// Goes back to the built-in values: the next SituacaoDoPadrao finds no row and reports
// Personalizado as false. Deleting when there is no row is not an error.
void Repository::ApagarPadrao(const Context& ctx, const Uuid& empresa) {
  try {
    db_->Q(ctx).Exec(ctx, "DELETE FROM fiscal_defaults WHERE company_id = $1", {empresa});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// An existing company always gets an answer; only an unknown company id is an error.
IBSCBS Repository::BuscarIBSCBS(const Context& ctx, const Uuid& empresa) {
  IBSCBS s;
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(
        ctx,
        "SELECT co.regime_tributario IN ('SIMPLES_NACIONAL', 'MEI'), i.company_id IS NOT NULL, i.ativo, i.cst, "
        "i.classificacao, i.aliquota_cbs, i.aliquota_ibs_uf, i.aliquota_ibs_mun, i.updated_at "
        "FROM companies co LEFT JOIN fiscal_ibscbs i ON i.company_id = co.id WHERE co.id = $1",
        {empresa});
    if (!l) throw apperr::NotFound("COMPANY_NOT_FOUND", "Empresa não encontrada");
    s.Simples = l->Get<bool>(0);
    s.Personalizado = l->Get<bool>(1);
    // Personalizado reflects that a row exists, not that it is switched on: a stored row with
    // ativo false gives Personalizado true and Ativo false. Without a row the remaining columns
    // are null, and the struct's initial values stand.
    if (s.Personalizado) {
      s.Ativo = l->Get<bool>(2);
      s.CST = l->Get<std::string>(3);
      s.Classificacao = l->Get<std::string>(4);
      s.AliquotaCBS = l->Get<Decimal>(5);
      s.AliquotaUF = l->Get<Decimal>(6);
      s.AliquotaMun = l->Get<Decimal>(7);
      s.AtualizadoEm = l->Get<tempo::Instante>(8);
    }
  } catch (const apperr::Error&) {
    throw;
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  return s;
}

// Overwrites all the stored values, so the caller passes a complete set and not just the changed
// rates. Simples, Personalizado and AtualizadoEm are ignored, as the read derives them from the
// regime and the row.
void Repository::GravarIBSCBS(const Context& ctx, const Uuid& empresa, const IBSCBS& s) {
  try {
    db_->Q(ctx).Exec(ctx,
                     "INSERT INTO fiscal_ibscbs (company_id, ativo, cst, classificacao, aliquota_cbs, aliquota_ibs_uf, "
                     "aliquota_ibs_mun) VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (company_id) DO UPDATE SET "
                     "ativo = EXCLUDED.ativo, cst = EXCLUDED.cst, classificacao = EXCLUDED.classificacao, "
                     "aliquota_cbs = EXCLUDED.aliquota_cbs, aliquota_ibs_uf = EXCLUDED.aliquota_ibs_uf, "
                     "aliquota_ibs_mun = EXCLUDED.aliquota_ibs_mun",
                     {empresa, s.Ativo, s.CST, s.Classificacao, s.AliquotaCBS, s.AliquotaUF, s.AliquotaMun});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db) {
  return std::make_shared<Repository>(std::move(db));
}

}  // namespace tivra::fiscal
