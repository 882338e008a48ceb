/*
 * Reads and writes product categories in PostgreSQL and maps database failures to API errors.
 * Reads go through Escanear, which relies on the column order of the shared SELECT; writes pass
 * their exceptions to TraduzirErro, which picks the error by the constraint that was broken.
 * Deletion only marks a row, so the other statements filter on `deleted_at`, apart from the
 * descendant walk. The two locking methods are of use only inside a transaction that the caller
 * has opened and passed in the context.
 */
#include "categorias/repository.h"

#include "apperr/apperr.h"
#include "brasil/texto.h"
#include "sqlx/sqlx.h"

namespace tivra::categorias {
namespace {

// Escanear reads these columns by position, so a change of order here must be made there too.
constexpr std::string_view kColunas =
    "SELECT id, company_id, parent_id, nome, descricao, ativo, substituicao_tributaria, created_at, updated_at "
    "FROM categories ";
constexpr std::string_view kContar = "SELECT COUNT(*) FROM categories ";
constexpr std::string_view kBuscarPorID = "WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL";
constexpr std::string_view kArvore = "WHERE deleted_at IS NULL AND company_id = $1";
constexpr std::string_view kCriar =
    "INSERT INTO categories (company_id, parent_id, nome, descricao, ativo, substituicao_tributaria) "
    "VALUES ($1, $2, $3, $4, $5, $6) RETURNING id, created_at, updated_at";
// $1 and $2 are the id and the company, the same order in which Atualizar hands them to
// NovoSetter.
constexpr std::string_view kOndeAtualizar = " WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL";
// UNION, unlike UNION ALL, drops rows already found, so the recursion ends even on a loop of
// parents. The set starts with $1 itself, so an existing category counts as its own descendant.
// Deleted rows are walked as well.
constexpr std::string_view kEhDescendente =
    "WITH RECURSIVE descendentes(id) AS (SELECT id FROM categories WHERE id = $1 "
    "UNION SELECT c.id FROM categories c JOIN descendentes d ON c.parent_id = d.id) "
    "SELECT EXISTS (SELECT 1 FROM descendentes WHERE id = $2)";
// Two-key advisory lock: a fixed class for the category tree, then the company.
constexpr std::string_view kTravarArvore = "SELECT pg_advisory_xact_lock(7301, hashtext($1::text))";
constexpr std::string_view kTravar =
    "SELECT 1 FROM categories WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL FOR UPDATE";
// Both counts skip soft-deleted rows, and neither filters by company: the caller confirms the
// owner first, as Service::Excluir does through Travar.
constexpr std::string_view kContagens =
    "SELECT (SELECT COUNT(*) FROM categories WHERE parent_id = $1 AND deleted_at IS NULL), "
    "(SELECT COUNT(*) FROM products WHERE category_id = $1 AND deleted_at IS NULL)";
constexpr std::string_view kExcluir =
    "UPDATE categories SET deleted_at = NOW(), ativo = FALSE WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL";

apperr::Error NaoEncontrada() {
  return apperr::NotFound("CATEGORY_NOT_FOUND", "Categoria não encontrada");
}

// Must be given the current exception and leaves only by throwing. A unique violation on any other
// constraint than the sibling-name one falls through to the generic database error.
[[noreturn]] void TraduzirErro(std::exception_ptr e) {
  if (auto c = database::IsUniqueViolation(e); c && *c == "categories_nome_unico")
    throw apperr::Conflict("CATEGORY_ALREADY_EXISTS", "Já existe uma categoria com este nome no mesmo nível")
        .WithField("nome", "Nome já utilizado neste nível");
  if (database::IsForeignKeyViolation(e))
    throw apperr::Validation("PARENT_NOT_FOUND", "Categoria pai informada não existe");
  if (database::IsCheckViolation(e)) throw apperr::Validation("INVALID_DATA", "Dados inválidos para a categoria");
  throw apperr::Database(e);
}

Categoria Escanear(const database::Linha& l) {
  Categoria c;
  c.ID = l.Get<Uuid>(0);
  c.CompanyID = l.Get<Uuid>(1);
  c.ParentID = l.Get<std::optional<Uuid>>(2);
  c.Nome = l.Get<std::string>(3);
  c.Descricao = l.Get<std::optional<std::string>>(4);
  c.Ativo = l.Get<bool>(5);
  c.SubstituicaoTributaria = l.Get<bool>(6);
  c.CreatedAt = l.Get<tempo::Instante>(7);
  c.UpdatedAt = l.Get<tempo::Instante>(8);
  return c;
}

}  // namespace

// The same conditions feed both the count and the page, so the total covers the whole filter and
// not just the rows returned.
std::pair<std::vector<Categoria>, int64_t> Repository::Listar(const Context& ctx, const Filtro& f) {
  auto b = sqlx::NovoBuilder("deleted_at IS NULL");
  b.Add("company_id = $%d", f.CompanyID);
  if (f.Ativo) b.Add("ativo = $%d", *f.Ativo);
  // `Raiz` wins over `ParentID`: when both are set, the parent filter is ignored.
  if (f.Raiz)
    b.AddRaw("parent_id IS NULL");
  else if (f.ParentID)
    b.Add("parent_id = $%d", *f.ParentID);
  b.AddBusca("texto_busca(nome) LIKE $%d", f.Search);
  try {
    return sqlx::Pagina(ctx, db_->Q(ctx), b, kContar, kColunas,
                        sqlx::Ordenacao(f.Sort, {"nome", "created_at"}, "", "nome") + " " + sqlx::Direcao(f.Order),
                        f.Limit, f.Offset, Escanear);
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// With `somenteAtivas`, an inactive parent is missing from the rows, so MontarArvore drops its
// whole subtree, active children included. ORDER BY gives the order of siblings at each level.
std::vector<Categoria> Repository::Arvore(const Context& ctx, const Uuid& companyID, bool somenteAtivas) {
  std::string sql =
      std::string(kColunas) + std::string(kArvore) + (somenteAtivas ? " AND ativo" : "") + " ORDER BY nome";
  std::vector<Categoria> linhas;
  try {
    auto res = db_->Q(ctx).Query(ctx, sql, {companyID});
    linhas.reserve(static_cast<size_t>(res->Linhas()));
    for (int i = 0; i < res->Linhas(); ++i) linhas.push_back(Escanear((*res)[i]));
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  return MontarArvore(std::move(linhas));
}

Categoria Repository::BuscarPorID(const Context& ctx, const Uuid& id, const Uuid& companyID) {
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(ctx, std::string(kColunas) + std::string(kBuscarPorID), {id, companyID});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  // Thrown outside the try block, otherwise the catch-all would turn this 404 into a database
  // error.
  if (!l) throw NaoEncontrada();
  return Escanear(*l);
}

// Fills the id and both timestamps of the caller's object from the RETURNING row; on failure an
// exception leaves instead.
void Repository::Criar(const Context& ctx, Categoria& c) {
  try {
    auto l = db_->Q(ctx).QueryRow(ctx, kCriar,
                                  {c.CompanyID, c.ParentID, c.Nome, c.Descricao, c.Ativo, c.SubstituicaoTributaria});
    c.ID = l.Get<Uuid>(0);
    c.CreatedAt = l.Get<tempo::Instante>(1);
    c.UpdatedAt = l.Get<tempo::Instante>(2);
  } catch (...) {
    TraduzirErro(std::current_exception());
  }
}

// `pai` has three states: no outer value leaves the parent alone, an outer value holding nothing
// writes NULL (top level), and a full one writes that id. The parent comes from here and not from
// `r.ParentID`, which is still unparsed text.
void Repository::Atualizar(const Context& ctx, const Uuid& id, const Uuid& companyID, const AtualizarRequest& r,
                           const std::optional<std::optional<Uuid>>& pai) {
  auto s = sqlx::NovoSetter(id, companyID);
  if (r.Nome) s.Set("nome", brasil::Normalizar(*r.Nome));
  if (r.Descricao) s.Set("descricao", brasil::Texto(*r.Descricao));
  if (r.Ativo) s.Set("ativo", *r.Ativo);
  if (r.SubstituicaoTributaria) s.Set("substituicao_tributaria", *r.SubstituicaoTributaria);
  if (pai) s.Set("parent_id", *pai);
  // An empty SET list would be invalid SQL, so a request without changes stops before the database
  // is reached.
  if (s.Vazio()) throw sqlx::SemAlteracoes();
  int64_t afetadas = 0;
  try {
    afetadas = db_->Q(ctx)
                   .Exec(ctx, "UPDATE categories SET " + s.Clausula() + std::string(kOndeAtualizar), s.Args())
                   ->Afetadas();
  } catch (...) {
    TraduzirErro(std::current_exception());
  }
  // Zero rows means that the id is unknown, deleted or owned by another company; the three cases
  // look the same to the client.
  if (afetadas == 0) throw NaoEncontrada();
}

bool Repository::EhDescendente(const Context& ctx, const Uuid& id, const Uuid& proposto) {
  try {
    return db_->Q(ctx).QueryRow(ctx, kEhDescendente, {id, proposto}).Get<bool>(0);
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// The lock belongs to the transaction and goes at commit or rollback. Two companies whose ids hash
// alike merely wait for each other.
void Repository::TravarArvore(const Context& ctx, const Uuid& companyID) {
  try {
    db_->Q(ctx).Exec(ctx, kTravarArvore, {companyID});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// The row lock makes a concurrent update or delete of this category wait until the transaction
// ends.
bool Repository::Travar(const Context& ctx, const Uuid& id, const Uuid& companyID) {
  try {
    return db_->Q(ctx).QueryRowOpt(ctx, kTravar, {id, companyID}).has_value();
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

Contagens Repository::Contar(const Context& ctx, const Uuid& id) {
  try {
    auto l = db_->Q(ctx).QueryRow(ctx, kContagens, {id});
    return {l.Get<int64_t>(0), l.Get<int64_t>(1)};
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// Returns false when no live row matched, so a second deletion of the same category reports false.
bool Repository::Excluir(const Context& ctx, const Uuid& id, const Uuid& companyID) {
  try {
    return db_->Q(ctx).Exec(ctx, kExcluir, {id, companyID})->Afetadas() > 0;
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db) {
  return std::make_shared<Repository>(std::move(db));
}

}  // namespace tivra::categorias
