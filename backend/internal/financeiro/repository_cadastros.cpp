/*
 * Reads and writes financial categories and cost centres, turning SQL rows into model objects and
 * failures into application errors. Each table has one column list, shared by its reads and
 * matched by its own scanner, and a category or centre with deleted_at set is treated as absent.
 * Inserts and updates hand their database errors to TraduzirErro, while a row that is not there
 * gets a not-found error of its own. Deletion is soft and takes three steps that belong in one
 * transaction: lock the row, count what refers to it, then mark it.
 */
#include "apperr/apperr.h"
#include "financeiro/repository.h"
#include "sqlx/sqlx.h"

namespace tivra::financeiro {
namespace {

// EscanearCategoria reads these columns by position, so a column added or moved here must be added
// or moved there too. The trailing space lets callers append the WHERE clause directly.
constexpr std::string_view kColunasCategoria =
    "SELECT id, company_id, parent_id, nome, tipo, descricao, ativo, created_at, updated_at FROM financial_categories ";
// Same contract with EscanearCentro: position decides, not the name.
constexpr std::string_view kColunasCentro =
    "SELECT id, company_id, codigo, nome, descricao, ativo, created_at, updated_at FROM cost_centers ";

constexpr std::string_view kCriarCategoria =
    "INSERT INTO financial_categories (company_id, parent_id, nome, tipo, descricao, ativo) "
    "VALUES ($1, $2, $3, $4, $5, $6) RETURNING id, created_at, updated_at";
constexpr std::string_view kCriarCentro =
    "INSERT INTO cost_centers (company_id, codigo, nome, descricao, ativo) "
    "VALUES ($1, $2, $3, $4, $5) RETURNING id, created_at, updated_at";

// Column 0 counts live sub-categories, column 1 adds up payables and receivables. Titles count
// whatever their status, so a single cancelled title still blocks the deletion, while a deleted
// sub-category does not.
constexpr std::string_view kUsoDaCategoria =
    "SELECT (SELECT COUNT(*) FROM financial_categories WHERE parent_id = $1 AND deleted_at IS NULL), "
    "(SELECT COUNT(*) FROM accounts_payable WHERE category_id = $1) + "
    "(SELECT COUNT(*) FROM accounts_receivable WHERE category_id = $1)";
constexpr std::string_view kUsoDoCentro =
    "SELECT (SELECT COUNT(*) FROM accounts_payable WHERE cost_center_id = $1) + "
    "(SELECT COUNT(*) FROM accounts_receivable WHERE cost_center_id = $1)";

apperr::Error CategoriaNaoEncontrada() {
  return apperr::NotFound("FINANCIAL_CATEGORY_NOT_FOUND", "Categoria financeira não encontrada");
}
apperr::Error CentroNaoEncontrado() {
  return apperr::NotFound("COST_CENTER_NOT_FOUND", "Centro de custo não encontrado");
}

using apperr::NoBanco;

Categoria EscanearCategoria(const database::Linha& l) {
  Categoria c;
  c.ID = l.Get<Uuid>(0);
  c.CompanyID = l.Get<Uuid>(1);
  c.ParentID = l.Get<std::optional<Uuid>>(2);
  c.Nome = l.Get<std::string>(3);
  c.Tipo = l.Get<std::string>(4);
  c.Descricao = l.Get<std::optional<std::string>>(5);
  c.Ativo = l.Get<bool>(6);
  c.CreatedAt = l.Get<tempo::Instante>(7);
  c.UpdatedAt = l.Get<tempo::Instante>(8);
  return c;
}

CentroCusto EscanearCentro(const database::Linha& l) {
  CentroCusto c;
  c.ID = l.Get<Uuid>(0);
  c.CompanyID = l.Get<Uuid>(1);
  c.Codigo = l.Get<std::string>(2);
  c.Nome = l.Get<std::string>(3);
  c.Descricao = l.Get<std::optional<std::string>>(4);
  c.Ativo = l.Get<bool>(5);
  c.CreatedAt = l.Get<tempo::Instante>(6);
  c.UpdatedAt = l.Get<tempo::Instante>(7);
  return c;
}

}  // namespace

// Every path throws. A unique violation is told apart by constraint name so that the error can
// point at the form field; a check violation becomes invalid data; whatever is left becomes a
// database error. That last case would also swallow an application error, so callers throw their
// own not-found errors outside the try block.
void TraduzirErro(std::exception_ptr e) {
  if (auto c = database::IsUniqueViolation(e)) {
    if (*c == "cost_centers_codigo_unico")
      throw apperr::Conflict("COST_CENTER_ALREADY_EXISTS", "Já existe um centro de custo com este código")
          .WithField("codigo", "Código já utilizado");
    if (*c == "financial_categories_nome_unico")
      throw apperr::Conflict("FINANCIAL_CATEGORY_ALREADY_EXISTS", "Já existe uma categoria com este nome neste nível")
          .WithField("nome", "Nome já utilizado");
    // A unique constraint not named above still gives a conflict, only without a field.
    throw apperr::Conflict("DUPLICATE_RECORD", "Registro duplicado");
  }
  if (database::IsCheckViolation(e)) throw apperr::Validation("INVALID_DATA", "Dados inválidos");
  throw apperr::Database(e);
}

std::pair<std::vector<Categoria>, int64_t> Repository::ListarCategorias(const Context& ctx, const FiltroCategorias& f) {
  auto b = sqlx::NovoBuilder("deleted_at IS NULL");
  b.Add("company_id = $%d", f.CompanyID);
  if (!f.Tipo.empty()) b.Add("tipo = $%d", f.Tipo);
  if (f.ParentID) b.Add("parent_id = $%d", *f.ParentID);
  // Combined with ParentID this matches nothing, as parent_id cannot be NULL and equal to a value
  // at once.
  if (f.Raiz) b.AddRaw("parent_id IS NULL");
  // Absent means both states; a present false lists only the inactive ones.
  if (f.Ativo) b.Add("ativo = $%d", *f.Ativo);
  b.AddBusca("texto_busca(nome) LIKE $%d", f.Busca);
  return NoBanco([&] {
    return sqlx::Pagina(ctx, db_->Q(ctx), b, "SELECT COUNT(*) FROM financial_categories ", kColunasCategoria,
                        "tipo, nome", f.Limit, f.Offset, EscanearCategoria);
  });
}

std::vector<Categoria> Repository::TodasCategorias(const Context& ctx, bool soAtivas, const Uuid& companyID) {
  return NoBanco([&] {
    // With soAtivas false, NOT $2 is true and all live categories of the company pass; with
    // soAtivas true, the test falls to the ativo column.
    auto res = db_->Q(ctx).Query(ctx,
                                 std::string(kColunasCategoria) +
                                     "WHERE company_id = $1 AND deleted_at IS NULL AND (NOT $2::boolean OR ativo) "
                                     "ORDER BY tipo, nome",
                                 {companyID, soAtivas});
    std::vector<Categoria> out;
    out.reserve(res->Linhas());
    for (int i = 0; i < res->Linhas(); ++i) out.push_back(EscanearCategoria((*res)[i]));
    return out;
  });
}

// With travar the row stays locked until the transaction ends, so it is of use only when ctx
// carries a transaction. Another company's id gives the same not-found error as an unknown one.
Categoria Repository::BuscarCategoria(const Context& ctx, const Uuid& companyID, const Uuid& id, bool travar) {
  return NoBanco([&] {
    auto l = db_->Q(ctx).QueryRowOpt(ctx,
                                     std::string(kColunasCategoria) +
                                         "WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL" +
                                         (travar ? " FOR UPDATE" : ""),
                                     {id, companyID});
    if (!l) throw CategoriaNaoEncontrada();
    return EscanearCategoria(*l);
  });
}

// c receives its id and timestamps only once the insert has succeeded. A repeated name is left to
// the unique constraint rather than to a SELECT beforehand, which two simultaneous inserts could
// both pass.
void Repository::CriarCategoria(const Context& ctx, Categoria& c) {
  try {
    auto l =
        db_->Q(ctx).QueryRow(ctx, kCriarCategoria, {c.CompanyID, c.ParentID, c.Nome, c.Tipo, c.Descricao, c.Ativo});
    c.ID = l.Get<Uuid>(0);
    c.CreatedAt = l.Get<tempo::Instante>(1);
    c.UpdatedAt = l.Get<tempo::Instante>(2);
  } catch (...) {
    TraduzirErro(std::current_exception());
  }
}

// Writes just the fields present in the request. The setter starts with id and companyID, which
// the WHERE clause uses as $1 and $2, so their order here has to match it.
void Repository::AtualizarCategoria(const Context& ctx, const AtualizarCategoriaRequest& r, const Uuid& companyID,
                                    const Uuid& id) {
  auto s = sqlx::NovoSetter(id, companyID);
  if (r.Nome) s.Set("nome", *r.Nome);
  if (r.Descricao) s.Set("descricao", *r.Descricao);
  if (r.Ativo) s.Set("ativo", *r.Ativo);
  // With no field set, the SET list would be empty and the UPDATE invalid SQL.
  if (s.Vazio()) throw sqlx::SemAlteracoes();
  int64_t n = 0;
  try {
    n = db_->Q(ctx)
            .Exec(ctx,
                  "UPDATE financial_categories SET " + s.Clausula() +
                      " WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL",
                  s.Args())
            ->Afetadas();
  } catch (...) {
    TraduzirErro(std::current_exception());
  }
  // Kept outside the try block: TraduzirErro would turn this not-found into a database error.
  if (n == 0) throw CategoriaNaoEncontrada();
}

void Repository::ExcluirCategoria(const Context& ctx, const Uuid& companyID, const Uuid& id) {
  // The row lock holds back a sub-category or title that would reference the category
  // while it is counted (their foreign-key check needs a share lock on it).
  BuscarCategoria(ctx, companyID, id, true);
  NoBanco([&] {
    auto l = db_->Q(ctx).QueryRow(ctx, kUsoDaCategoria, {id});
    // Sub-categories are tested first, so a category that has both these and titles reports the
    // sub-categories.
    if (l.Get<int64_t>(0) > 0)
      throw apperr::Conflict("FINANCIAL_CATEGORY_HAS_CHILDREN",
                             "Não é possível excluir uma categoria que possui subcategorias");
    if (l.Get<int64_t>(1) > 0)
      throw apperr::Conflict("FINANCIAL_CATEGORY_IN_USE", "Não é possível excluir uma categoria vinculada a títulos");
    auto n = db_->Q(ctx)
                 .Exec(ctx,
                       "UPDATE financial_categories SET deleted_at = NOW(), ativo = FALSE "
                       "WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL",
                       {id, companyID})
                 ->Afetadas();
    // Zero rows means the category was deleted after the read above, which the row lock rules out
    // while one transaction spans both.
    if (n == 0) throw CategoriaNaoEncontrada();
  });
}

std::pair<std::vector<CentroCusto>, int64_t> Repository::ListarCentros(const Context& ctx, const FiltroCentros& f) {
  auto b = sqlx::NovoBuilder("deleted_at IS NULL");
  b.Add("company_id = $%d", f.CompanyID);
  if (f.Ativo) b.Add("ativo = $%d", *f.Ativo);
  b.AddBusca("(texto_busca(nome) LIKE $%d OR LOWER(codigo) LIKE $%d)", f.Busca);
  return NoBanco([&] {
    // A column name cannot be bound as a parameter, so the ORDER BY is built as text: f.Sort goes
    // through Ordenacao with a fixed list of three columns, f.Order through Direcao.
    return sqlx::Pagina(
        ctx, db_->Q(ctx), b, "SELECT COUNT(*) FROM cost_centers ", kColunasCentro,
        sqlx::Ordenacao(f.Sort, {"codigo", "nome", "created_at"}, "", "codigo") + " " + sqlx::Direcao(f.Order), f.Limit,
        f.Offset, EscanearCentro);
  });
}

CentroCusto Repository::BuscarCentro(const Context& ctx, const Uuid& companyID, const Uuid& id, bool travar) {
  return NoBanco([&] {
    auto l = db_->Q(ctx).QueryRowOpt(ctx,
                                     std::string(kColunasCentro) +
                                         "WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL" +
                                         (travar ? " FOR UPDATE" : ""),
                                     {id, companyID});
    if (!l) throw CentroNaoEncontrado();
    return EscanearCentro(*l);
  });
}

void Repository::CriarCentro(const Context& ctx, CentroCusto& c) {
  try {
    auto l = db_->Q(ctx).QueryRow(ctx, kCriarCentro, {c.CompanyID, c.Codigo, c.Nome, c.Descricao, c.Ativo});
    c.ID = l.Get<Uuid>(0);
    c.CreatedAt = l.Get<tempo::Instante>(1);
    c.UpdatedAt = l.Get<tempo::Instante>(2);
  } catch (...) {
    TraduzirErro(std::current_exception());
  }
}

// Works like AtualizarCategoria, but codigo can change too, so a clash with another centre's code
// surfaces as a conflict on that field.
void Repository::AtualizarCentro(const Context& ctx, const AtualizarCentroCustoRequest& r, const Uuid& companyID,
                                 const Uuid& id) {
  auto s = sqlx::NovoSetter(id, companyID);
  if (r.Codigo) s.Set("codigo", *r.Codigo);
  if (r.Nome) s.Set("nome", *r.Nome);
  if (r.Descricao) s.Set("descricao", *r.Descricao);
  if (r.Ativo) s.Set("ativo", *r.Ativo);
  if (s.Vazio()) throw sqlx::SemAlteracoes();
  int64_t n = 0;
  try {
    n = db_->Q(ctx)
            .Exec(
                ctx,
                "UPDATE cost_centers SET " + s.Clausula() + " WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL",
                s.Args())
            ->Afetadas();
  } catch (...) {
    TraduzirErro(std::current_exception());
  }
  if (n == 0) throw CentroNaoEncontrado();
}

// The centre is locked before the count so that no title can start to refer to it between the
// count and the UPDATE; this needs a transaction in ctx. The row itself stays in the table, so
// what is excluded here is only hidden from the queries above.
void Repository::ExcluirCentro(const Context& ctx, const Uuid& companyID, const Uuid& id) {
  BuscarCentro(ctx, companyID, id, true);
  NoBanco([&] {
    if (db_->Q(ctx).QueryRow(ctx, kUsoDoCentro, {id}).Get<int64_t>(0) > 0)
      throw apperr::Conflict("COST_CENTER_IN_USE", "Não é possível excluir um centro de custo vinculado a títulos");
    auto n = db_->Q(ctx)
                 .Exec(ctx,
                       "UPDATE cost_centers SET deleted_at = NOW(), ativo = FALSE "
                       "WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL",
                       {id, companyID})
                 ->Afetadas();
    if (n == 0) throw CentroNaoEncontrado();
  });
}

}  // namespace tivra::financeiro
