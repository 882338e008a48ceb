/*
 * Reads, inserts and partially updates rows of the companies table, and turns database failures
 * into the answers callers see. Statements go through Q with the caller's context, so writes take
 * part in a transaction opened further up. A soft-deleted row counts as missing for both the read
 * and the update. Not-found errors are thrown outside the try blocks, because the catch-all
 * handlers would otherwise rewrap them as database errors.
 */
#include "empresas/repository.h"

#include "apperr/apperr.h"
#include "brasil/texto.h"
#include "sqlx/sqlx.h"

namespace tivra::empresas {
namespace {

// Escanear reads this list by position, so a column added or moved here must be matched there.
constexpr std::string_view kBuscarPorID =
    "SELECT id, razao_social, nome_fantasia, cnpj, inscricao_estadual, inscricao_municipal, regime_tributario, crt, "
    "logradouro, numero, complemento, bairro, cidade, uf, cep, codigo_ibge, telefone, email, ativo, created_at, "
    "updated_at FROM companies WHERE id = $1 AND deleted_at IS NULL";

// The 18 placeholders follow the argument order in Criar; the three returned columns are read back
// there as 0, 1 and 2.
constexpr std::string_view kCriar =
    "INSERT INTO companies (razao_social, nome_fantasia, cnpj, inscricao_estadual, inscricao_municipal, "
    "regime_tributario, crt, logradouro, numero, complemento, bairro, cidade, uf, cep, codigo_ibge, telefone, email, "
    "ativo) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18) "
    "RETURNING id, created_at, updated_at";

constexpr std::string_view kAtualizar = "UPDATE companies SET ";
// $1 is the id handed to NovoSetter in Atualizar, which has to stay the first argument.
constexpr std::string_view kOndeAtualizar = " WHERE id = $1 AND deleted_at IS NULL";

constexpr std::string_view kRestricaoCNPJ = "companies_cnpj_key";

apperr::Error NaoEncontrada() {
  return apperr::NotFound("COMPANY_NOT_FOUND", "Empresa não encontrada");
}

// The constraints of the table, turned into the module's answers once.
[[noreturn]] void TraduzirErro(std::exception_ptr e) {
  // Only the document's constraint becomes a 409; a unique violation of another one falls through
  // to the generic database error.
  if (auto c = database::IsUniqueViolation(e); c && *c == kRestricaoCNPJ)
    throw apperr::Conflict("CNPJ_ALREADY_EXISTS", "Já existe uma empresa com este CNPJ")
        .WithField("cnpj", "CNPJ já cadastrado");
  if (database::IsCheckViolation(e)) throw apperr::Validation("INVALID_DATA", "Dados inválidos para a empresa");
  throw apperr::Database(e);
}

Empresa Escanear(const database::Linha& l) {
  Empresa e;
  e.ID = l.Get<Uuid>(0);
  e.RazaoSocial = l.Get<std::string>(1);
  e.NomeFantasia = l.Get<std::optional<std::string>>(2);
  e.CNPJ = l.Get<std::string>(3);
  e.InscricaoEstadual = l.Get<std::optional<std::string>>(4);
  e.InscricaoMunicipal = l.Get<std::optional<std::string>>(5);
  e.RegimeTributario = l.Get<std::string>(6);
  e.CRT = l.Get<int16_t>(7);
  // The address covers the eight columns 8 to 15, logradouro to codigo_ibge, which is why telefone
  // follows at 16.
  e.Endereco = brasil::LerEndereco(l, 8);
  e.Telefone = l.Get<std::optional<std::string>>(16);
  e.Email = l.Get<std::optional<std::string>>(17);
  e.Ativo = l.Get<bool>(18);
  e.CreatedAt = l.Get<tempo::Instante>(19);
  e.UpdatedAt = l.Get<tempo::Instante>(20);
  return e;
}

}  // namespace

Empresa Repository::BuscarPorID(const Context& ctx, const Uuid& id) {
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(ctx, kBuscarPorID, {id});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  if (!l) throw NaoEncontrada();
  return Escanear(*l);
}

void Repository::Criar(const Context& ctx, Empresa& e) {
  try {
    const auto& a = e.Endereco;
    auto l = db_->Q(ctx).QueryRow(ctx, kCriar,
                                  {e.RazaoSocial, e.NomeFantasia, e.CNPJ, e.InscricaoEstadual, e.InscricaoMunicipal,
                                   e.RegimeTributario, static_cast<int>(e.CRT), a.Logradouro, a.Numero, a.Complemento,
                                   a.Bairro, a.Cidade, a.UF, a.CEP, a.CodigoIBGE, e.Telefone, e.Email, e.Ativo});
    // Values made by the database are copied into the caller's record, so e is complete without a
    // second read.
    e.ID = l.Get<Uuid>(0);
    e.CreatedAt = l.Get<tempo::Instante>(1);
    e.UpdatedAt = l.Get<tempo::Instante>(2);
  } catch (...) {
    TraduzirErro(std::current_exception());
  }
}

void Repository::Atualizar(const Context& ctx, const Uuid& id, const AtualizarRequest& r) {
  auto s = sqlx::NovoSetter(id);
  // Only the present keys, in this fixed order; optional texts become NULL when empty.
  if (r.RazaoSocial) s.Set("razao_social", *r.RazaoSocial);
  if (r.NomeFantasia) s.Set("nome_fantasia", brasil::Texto(*r.NomeFantasia));
  if (r.InscricaoEstadual) s.Set("inscricao_estadual", brasil::Texto(*r.InscricaoEstadual));
  if (r.InscricaoMunicipal) s.Set("inscricao_municipal", brasil::Texto(*r.InscricaoMunicipal));
  if (r.RegimeTributario) s.Set("regime_tributario", *r.RegimeTributario);
  if (r.Telefone) s.Set("telefone", brasil::Texto(*r.Telefone));
  if (r.Email) s.Set("email", brasil::Texto(*r.Email));
  r.Endereco.Aplicar(s);
  if (r.CRT) s.Set("crt", static_cast<int>(*r.CRT));
  if (r.Ativo) s.Set("ativo", *r.Ativo);
  // Stops before any SQL: an empty clause would leave SET followed directly by WHERE, a syntax
  // error.
  if (s.Vazio()) throw sqlx::SemAlteracoes();

  int64_t afetadas = 0;
  try {
    afetadas = db_->Q(ctx)
                   .Exec(ctx, std::string(kAtualizar) + s.Clausula() + std::string(kOndeAtualizar), s.Args())
                   ->Afetadas();
  } catch (...) {
    TraduzirErro(std::current_exception());
  }
  // Zero rows means the id is unknown or soft-deleted; the WHERE clause does not tell them apart.
  if (afetadas == 0) throw NaoEncontrada();
}

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db) {
  return std::make_shared<Repository>(std::move(db));
}

}  // namespace tivra::empresas
