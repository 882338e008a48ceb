/*
 * Runs the SQL for branches and converts rows into Filial records and database failures into
 * apperr errors. The reads share one column order, which Escanear decodes by position. Criar and
 * Atualizar can break a table constraint, so their failures go through TraduzirErro; the other
 * methods report a general database error. Reads and updates of branches skip rows with deleted_at
 * set, so a soft-deleted branch behaves as a missing one. Statements run on db_->Q(ctx), with the
 * context the caller passes in.
 */
#include "filiais/repository.h"

#include "apperr/apperr.h"
#include "brasil/documentos.h"
#include "brasil/texto.h"
#include "sqlx/sqlx.h"

namespace tivra::filiais {
namespace {

// Ends without a WHERE because Listar's builder supplies the conditions. The column order is a
// contract with Escanear: id is 0, the address takes 8 to 15 and updated_at is 21.
constexpr std::string_view kSelecionar =
    "SELECT id, company_id, codigo, nome, cnpj, inscricao_estadual, inscricao_municipal, matriz, logradouro, numero, "
    "complemento, bairro, cidade, uf, cep, codigo_ibge, telefone, email, permite_estoque_negativo, ativo, created_at, "
    "updated_at FROM branches ";

// Counted under the same conditions as the page, so the total ignores limit and offset.
constexpr std::string_view kContar = "SELECT COUNT(*) FROM branches ";

// Repeats the column list of kSelecionar; a column added or moved must change in both and in
// Escanear.
constexpr std::string_view kBuscarPorID =
    "SELECT id, company_id, codigo, nome, cnpj, inscricao_estadual, inscricao_municipal, matriz, logradouro, numero, "
    "complemento, bairro, cidade, uf, cep, codigo_ibge, telefone, email, permite_estoque_negativo, ativo, created_at, "
    "updated_at FROM branches WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL";

// The placeholders follow the argument list in Criar: $1 to $7 up to matriz, $8 to $15 the
// address, $16 to $19 the rest. The database generates the three returned values.
constexpr std::string_view kCriar =
    "INSERT INTO branches (company_id, codigo, nome, cnpj, inscricao_estadual, inscricao_municipal, matriz, "
    "logradouro, numero, complemento, bairro, cidade, uf, cep, codigo_ibge, telefone, email, "
    "permite_estoque_negativo, ativo) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19) "
    "RETURNING id, created_at, updated_at";

constexpr std::string_view kAtualizar = "UPDATE branches SET ";
// $1 and $2 belong to the id and the company, which Atualizar hands to the setter first, so values
// in the SET clause must be numbered from $3.
constexpr std::string_view kOndeAtualizar = " WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL";

// Scoped to the caller's company too, so that another company's branch id learns nothing
// from the answer (it then falls through to "not found").
constexpr std::string_view kUsuariosVinculados =
    "SELECT (SELECT COUNT(*) FROM users WHERE branch_id = $1 AND company_id = $2 AND deleted_at IS NULL)";

// The head office is never deleted: the same answer as a missing branch.
constexpr std::string_view kExcluir =
    "UPDATE branches SET deleted_at = NOW(), ativo = FALSE "
    "WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL AND NOT matriz";

// These names must equal those in the database schema; a mismatch would turn the specific conflict
// into DUPLICATE_RECORD.
constexpr std::string_view kRestricaoCodigo = "branches_codigo_unico";
constexpr std::string_view kRestricaoMatriz = "branches_matriz_unica";

apperr::Error NaoEncontrada() {
  return apperr::NotFound("BRANCH_NOT_FOUND", "Filial não encontrada");
}

// Call it from a catch block, with the exception being handled. It always throws, so code after
// the try block runs only when the statement succeeded.
[[noreturn]] void TraduzirErro(std::exception_ptr e) {
  if (auto c = database::IsUniqueViolation(e)) {
    // Soft-deleted rows still occupy their code, so this conflict can name a branch that no list
    // shows.
    if (*c == kRestricaoCodigo)
      throw apperr::Conflict("BRANCH_CODE_ALREADY_EXISTS", "Já existe uma filial com este código")
          .WithField("codigo", "Código já utilizado");
    if (*c == kRestricaoMatriz)
      throw apperr::Conflict("HEADQUARTERS_ALREADY_EXISTS", "A empresa já possui uma filial marcada como matriz");
    throw apperr::Conflict("DUPLICATE_RECORD", "Registro duplicado");
  }
  // A malformed CNPJ such as "ABC" written directly through the repository ends here as a 422; a
  // failure that is neither a unique nor a check violation becomes a general database error.
  if (database::IsCheckViolation(e)) throw apperr::Validation("INVALID_DATA", "Dados inválidos para a filial");
  throw apperr::Database(e);
}

Filial Escanear(const database::Linha& l) {
  Filial f;
  f.ID = l.Get<Uuid>(0);
  f.CompanyID = l.Get<Uuid>(1);
  f.Codigo = l.Get<std::string>(2);
  f.Nome = l.Get<std::string>(3);
  f.CNPJ = l.Get<std::optional<std::string>>(4);
  f.InscricaoEstadual = l.Get<std::optional<std::string>>(5);
  f.InscricaoMunicipal = l.Get<std::optional<std::string>>(6);
  f.Matriz = l.Get<bool>(7);
  // Reads the eight address columns starting at 8, which is why Telefone resumes at 16.
  f.Endereco = brasil::LerEndereco(l, 8);
  f.Telefone = l.Get<std::optional<std::string>>(16);
  f.Email = l.Get<std::optional<std::string>>(17);
  f.PermiteEstoqueNegativo = l.Get<bool>(18);
  f.Ativo = l.Get<bool>(19);
  f.CreatedAt = l.Get<tempo::Instante>(20);
  f.UpdatedAt = l.Get<tempo::Instante>(21);
  return f;
}

}  // namespace

std::pair<std::vector<Filial>, int64_t> Repository::Listar(const Context& ctx, const Filtro& f) {
  // The base condition has no argument; the company then becomes the first one added, so no list
  // can omit either restriction.
  auto b = sqlx::NovoBuilder("deleted_at IS NULL");
  b.Add("company_id = $%d", f.CompanyID);
  // Tests presence, not the value: Ativo = false lists the inactive branches, while an absent
  // Ativo lists both kinds.
  if (f.Ativo) b.Add("ativo = $%d", *f.Ativo);
  b.AddBusca("(texto_busca(nome) LIKE $%d OR LOWER(codigo) LIKE $%d)", f.Search);
  try {
    // The sort text is joined into the SQL, so the column must come from the listed names, with
    // codigo as the fallback. "matriz DESC" precedes it and keeps the head office on top even in
    // descending order.
    return sqlx::Pagina(ctx, db_->Q(ctx), b, kContar, kSelecionar,
                        "matriz DESC, " + sqlx::Ordenacao(f.Sort, {"codigo", "nome", "created_at"}, "", "codigo") +
                            " " + sqlx::Direcao(f.Order),
                        f.Limit, f.Offset, Escanear);
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

Filial Repository::BuscarPorID(const Context& ctx, const Uuid& id, const Uuid& companyID) {
  // Declared outside the try so that the not-found error below is thrown after it; inside, the
  // catch-all would turn the 404 into a database error.
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(ctx, kBuscarPorID, {id, companyID});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  if (!l) throw NaoEncontrada();
  return Escanear(*l);
}

void Repository::Criar(const Context& ctx, Filial& f) {
  try {
    const auto& a = f.Endereco;
    auto l = db_->Q(ctx).QueryRow(ctx, kCriar,
                                  {f.CompanyID, f.Codigo, f.Nome, f.CNPJ, f.InscricaoEstadual, f.InscricaoMunicipal,
                                   f.Matriz, a.Logradouro, a.Numero, a.Complemento, a.Bairro, a.Cidade, a.UF, a.CEP,
                                   a.CodigoIBGE, f.Telefone, f.Email, f.PermiteEstoqueNegativo, f.Ativo});
    // Written only after the insert succeeds; on failure the caller's record keeps its previous
    // values.
    f.ID = l.Get<Uuid>(0);
    f.CreatedAt = l.Get<tempo::Instante>(1);
    f.UpdatedAt = l.Get<tempo::Instante>(2);
  } catch (...) {
    TraduzirErro(std::current_exception());
  }
}

void Repository::Atualizar(const Context& ctx, const Uuid& id, const Uuid& companyID, const AtualizarRequest& r) {
  auto s = sqlx::NovoSetter(id, companyID);
  // Only the present keys, in this fixed order; optional texts become NULL when empty.
  if (r.Codigo) s.Set("codigo", *r.Codigo);
  if (r.Nome) s.Set("nome", *r.Nome);
  // Normalised here because the service passes the update request through untouched, whereas for
  // Criar it prepares the whole record beforehand.
  if (r.CNPJ) s.Set("cnpj", brasil::Documento(*r.CNPJ));
  if (r.InscricaoEstadual) s.Set("inscricao_estadual", brasil::Texto(*r.InscricaoEstadual));
  if (r.InscricaoMunicipal) s.Set("inscricao_municipal", brasil::Texto(*r.InscricaoMunicipal));
  if (r.Matriz) s.Set("matriz", *r.Matriz);
  if (r.Telefone) s.Set("telefone", brasil::Digitos(*r.Telefone));
  if (r.Email) s.Set("email", brasil::Texto(*r.Email));
  r.Endereco.Aplicar(s);
  if (r.PermiteEstoqueNegativo) s.Set("permite_estoque_negativo", *r.PermiteEstoqueNegativo);
  if (r.Ativo) s.Set("ativo", *r.Ativo);
  // Thrown before any SQL runs, so an empty request answers NO_CHANGES even for an id that does
  // not exist.
  if (s.Vazio()) throw sqlx::SemAlteracoes();

  int64_t afetadas = 0;
  try {
    afetadas = db_->Q(ctx)
                   .Exec(ctx, std::string(kAtualizar) + s.Clausula() + std::string(kOndeAtualizar), s.Args())
                   ->Afetadas();
  } catch (...) {
    TraduzirErro(std::current_exception());
  }
  // Zero rows means the branch is missing, deleted or another company's; the three cases get the
  // same answer.
  if (afetadas == 0) throw NaoEncontrada();
}

int64_t Repository::UsuariosVinculados(const Context& ctx, const Uuid& id, const Uuid& companyID) {
  try {
    return db_->Q(ctx).QueryRow(ctx, kUsuariosVinculados, {id, companyID}).Get<int64_t>(0);
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

bool Repository::Excluir(const Context& ctx, const Uuid& id, const Uuid& companyID) {
  try {
    // A second delete of the same branch matches nothing and returns false, because the first one
    // set deleted_at.
    return db_->Q(ctx).Exec(ctx, kExcluir, {id, companyID})->Afetadas() > 0;
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db) {
  return std::make_shared<Repository>(std::move(db));
}

}  // namespace tivra::filiais
