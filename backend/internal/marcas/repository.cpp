/*
 * Runs the SQL behind the brand operations and turns database failures into application errors.
 * Reads share one column list and one row reader, while inserts and updates pass their failures
 * through a translator that recognises a duplicate name. Deletion only stamps deleted_at, so the
 * statements that look for existing brands filter on it. To delete, a caller locks the brand,
 * counts its products and then marks it, all in one transaction.
 */
#include "marcas/repository.h"

#include "apperr/apperr.h"
#include "brasil/texto.h"
#include "sqlx/sqlx.h"

namespace tivra::marcas {
namespace {

// Escanear reads these columns by position, so a change in their order or number must be made
// there too.
constexpr std::string_view kColunas =
    "SELECT id, company_id, nome, descricao, ativo, created_at, updated_at FROM brands ";
constexpr std::string_view kContar = "SELECT COUNT(*) FROM brands ";
constexpr std::string_view kBuscarPorID = "WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL";
constexpr std::string_view kCriar =
    "INSERT INTO brands (company_id, nome, descricao, ativo) VALUES ($1, $2, $3, $4) "
    "RETURNING id, created_at, updated_at";
// The leading space separates this from the SET clause before it. $1 and $2 are the id and company
// given to NovoSetter, so s.Args() has to start with those two.
constexpr std::string_view kOndeAtualizar = " WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL";
// The row lock lasts until the transaction ends, so this has to run inside one for the lock to
// outlast the statement.
constexpr std::string_view kTravar =
    "SELECT 1 FROM brands WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL FOR UPDATE";
// There is no ativo condition, so inactive products count as well. It takes no company either: the
// caller establishes ownership first, as Service::Excluir does with Travar.
constexpr std::string_view kProdutos = "SELECT COUNT(*) FROM products WHERE brand_id = $1 AND deleted_at IS NULL";
constexpr std::string_view kExcluir =
    "UPDATE brands SET deleted_at = NOW(), ativo = FALSE WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL";

// Only a violation of this one index becomes a 409; any other failure, another unique constraint
// included, is reported as a database error. The text must match the index's name in the schema.
[[noreturn]] void TraduzirErro(std::exception_ptr e) {
  if (auto c = database::IsUniqueViolation(e); c && *c == "brands_nome_unico")
    throw apperr::Conflict("BRAND_ALREADY_EXISTS", "Já existe uma marca com este nome")
        .WithField("nome", "Nome já utilizado");
  throw apperr::Database(e);
}

Marca Escanear(const database::Linha& l) {
  Marca m;
  m.ID = l.Get<Uuid>(0);
  m.CompanyID = l.Get<Uuid>(1);
  m.Nome = l.Get<std::string>(2);
  m.Descricao = l.Get<std::optional<std::string>>(3);
  m.Ativo = l.Get<bool>(4);
  m.CreatedAt = l.Get<tempo::Instante>(5);
  m.UpdatedAt = l.Get<tempo::Instante>(6);
  return m;
}

}  // namespace

std::pair<std::vector<Marca>, int64_t> Repository::Listar(const Context& ctx, const Filtro& f) {
  auto b = sqlx::NovoBuilder("deleted_at IS NULL");
  b.Add("company_id = $%d", f.CompanyID);
  if (f.Ativo) b.Add("ativo = $%d", *f.Ativo);
  b.AddBusca("texto_busca(nome) LIKE $%d", f.Search);
  try {
    // A column name cannot be a bound parameter, so the sort goes through Ordenacao with the
    // accepted names and the fallback nome.
    return sqlx::Pagina(ctx, db_->Q(ctx), b, kContar, kColunas,
                        sqlx::Ordenacao(f.Sort, {"nome", "created_at"}, "", "nome") + " " + sqlx::Direcao(f.Order),
                        f.Limit, f.Offset, Escanear);
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

Marca Repository::BuscarPorID(const Context& ctx, const Uuid& id, const Uuid& companyID) {
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(ctx, std::string(kColunas) + std::string(kBuscarPorID), {id, companyID});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  // Thrown outside the try, since the catch-all there would turn this 404 into a database error.
  if (!l) throw apperr::NotFound("BRAND_NOT_FOUND", "Marca não encontrada");
  return Escanear(*l);
}

void Repository::Criar(const Context& ctx, Marca& m) {
  try {
    auto l = db_->Q(ctx).QueryRow(ctx, kCriar, {m.CompanyID, m.Nome, m.Descricao, m.Ativo});
    m.ID = l.Get<Uuid>(0);
    m.CreatedAt = l.Get<tempo::Instante>(1);
    m.UpdatedAt = l.Get<tempo::Instante>(2);
  } catch (...) {
    TraduzirErro(std::current_exception());
  }
}

void Repository::Atualizar(const Context& ctx, const Uuid& id, const Uuid& companyID, const AtualizarRequest& r) {
  auto s = sqlx::NovoSetter(id, companyID);
  if (r.Nome) s.Set("nome", brasil::Normalizar(*r.Nome));
  if (r.Descricao) s.Set("descricao", brasil::Texto(*r.Descricao));
  if (r.Ativo) s.Set("ativo", *r.Ativo);
  // Checked before the SQL is put together, because an UPDATE with an empty SET list is not valid.
  if (s.Vazio()) throw sqlx::SemAlteracoes();
  int64_t afetadas = 0;
  try {
    afetadas =
        db_->Q(ctx).Exec(ctx, "UPDATE brands SET " + s.Clausula() + std::string(kOndeAtualizar), s.Args())->Afetadas();
  } catch (...) {
    TraduzirErro(std::current_exception());
  }
  // Zero rows means an unknown, deleted or other company's brand; the three are not told apart.
  if (afetadas == 0) throw apperr::NotFound("BRAND_NOT_FOUND", "Marca não encontrada");
}

bool Repository::Travar(const Context& ctx, const Uuid& id, const Uuid& companyID) {
  try {
    return db_->Q(ctx).QueryRowOpt(ctx, kTravar, {id, companyID}).has_value();
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

int64_t Repository::ProdutosVinculados(const Context& ctx, const Uuid& id) {
  try {
    return db_->Q(ctx).QueryRow(ctx, kProdutos, {id}).Get<int64_t>(0);
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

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

}  // namespace tivra::marcas
