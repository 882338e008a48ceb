/*
 * Reads and writes user accounts in PostgreSQL and links them to profiles. Lookups and updates of
 * users are bound to one company and skip rows with deleted_at set, so another company's user and
 * a deleted one both look absent. Public methods run their statements inside executar, which turns
 * database failures into application errors. Methods that take only a user id rely on the caller
 * having found that user first.
 */
#include "usuarios/repository.h"

#include <string_view>
#include <unordered_map>

#include "apperr/apperr.h"
#include "sqlx/sqlx.h"

namespace tivra::usuarios {
namespace {

// The order here is the contract with escanear, which reads these thirteen columns by position, 0
// to 12. Adding one in the middle shifts the later indexes, and queries using the list must alias
// users as u.
constexpr std::string_view kColunas =
    "u.id, u.company_id, u.branch_id, u.nome, u.email, u.username, u.telefone, u.ativo, u.superusuario, "
    "u.comissao_percentual, u.last_login_at, u.created_at, u.updated_at";

constexpr std::string_view kContar = "SELECT COUNT(*) FROM users u ";

constexpr std::string_view kBuscarPorID =
    "SELECT %s FROM users u WHERE u.id = $1 AND u.company_id = $2 AND u.deleted_at IS NULL";

// The row lock lasts until the transaction ends, so it protects a read followed by a write only
// when both run in one transaction.
constexpr std::string_view kTravar =
    "SELECT %s FROM users u WHERE u.id = $1 AND u.company_id = $2 AND u.deleted_at IS NULL FOR UPDATE";

constexpr std::string_view kRolesDaPagina =
    "SELECT ur.user_id, r.id, r.nome FROM user_roles ur JOIN roles r ON r.id = ur.role_id "
    "WHERE ur.user_id = ANY($1) ORDER BY r.nome";

// superusuario is not in the column list, so a new row takes the column's default.
constexpr std::string_view kCriar =
    "INSERT INTO users (company_id, branch_id, nome, email, username, password_hash, telefone, ativo, "
    "comissao_percentual) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) RETURNING id, created_at, updated_at";

constexpr std::string_view kAtualizar = "UPDATE users SET %s WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL";

// Soft delete: the row stays and is also made inactive. A second call matches nothing, as
// deleted_at is then set.
constexpr std::string_view kExcluir =
    "UPDATE users SET deleted_at = NOW(), ativo = FALSE WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL";

constexpr std::string_view kFilialDaEmpresa =
    "SELECT EXISTS (SELECT 1 FROM branches WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL)";

constexpr std::string_view kRolesDoUsuario = "SELECT role_id FROM user_roles WHERE user_id = $1";

constexpr std::string_view kLimparRoles = "DELETE FROM user_roles WHERE user_id = $1";

// Only the company's own profiles and the shared system ones can be linked.
constexpr std::string_view kInserirRoles =
    "INSERT INTO user_roles (user_id, role_id) SELECT $1, r.id FROM roles r "
    "WHERE r.id = ANY($2) AND (r.company_id = $3 OR r.company_id IS NULL)";

constexpr std::string_view kAtualizarSenha =
    "UPDATE users SET password_hash = $1 WHERE id = $2 AND company_id = $3 AND deleted_at IS NULL";

// Sessions already revoked keep their first time and reason.
constexpr std::string_view kRevogarSessoes =
    "UPDATE refresh_tokens SET revogado_em = NOW(), motivo_revogacao = $2 WHERE user_id = $1 AND revogado_em IS NULL";

// These must equal the constraint names in the database; a mismatch falls through to the general
// DUPLICATE_RECORD answer, which names no field.
constexpr std::string_view kEmailUnico = "users_email_unico";
constexpr std::string_view kUsernameUnico = "users_username_unico";

// Replaces the first %s only. A template without one makes replace throw std::out_of_range, since
// find then returns npos.
std::string comColunas(std::string_view modelo) {
  std::string sql(modelo);
  sql.replace(sql.find("%s"), 2, kColunas);
  return sql;
}

// The one place where database failures of this module become application errors.
apperr::Error traduzirErro(std::exception_ptr e) {
  if (auto c = database::IsUniqueViolation(e)) {
    if (*c == kEmailUnico)
      return apperr::Conflict("EMAIL_ALREADY_EXISTS", "Já existe um usuário com este e-mail")
          .WithField("email", "E-mail já cadastrado")
          .Wrap(e);
    if (*c == kUsernameUnico)
      return apperr::Conflict("USERNAME_ALREADY_EXISTS", "Já existe um usuário com este nome de acesso")
          .WithField("username", "Nome de acesso já cadastrado")
          .Wrap(e);
    return apperr::Conflict("DUPLICATE_RECORD", "Registro duplicado").Wrap(e);
  }
  if (database::IsForeignKeyViolation(e))
    return apperr::Validation("INVALID_REFERENCE", "Empresa, filial ou perfil informado não existe").Wrap(e);
  return apperr::Database(e);
}

template <class F>
auto executar(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const apperr::Error&) {
    // Errors such as ROLE_NOT_FOUND are already meant for the caller; without this branch the next
    // one would translate them as database failures.
    throw;
  } catch (...) {
    throw traduzirErro(std::current_exception());
  }
}

Usuario escanear(const database::Linha& l) {
  Usuario u;
  u.ID = l.Get<Uuid>(0);
  u.CompanyID = l.Get<Uuid>(1);
  u.BranchID = l.Get<std::optional<Uuid>>(2);
  u.Nome = l.Get<std::string>(3);
  u.Email = l.Get<std::string>(4);
  u.Username = l.Get<std::string>(5);
  u.Telefone = l.Get<std::optional<std::string>>(6);
  u.Ativo = l.Get<bool>(7);
  u.Superusuario = l.Get<bool>(8);
  u.ComissaoPercentual = l.Get<Decimal>(9);
  u.LastLoginAt = l.Get<std::optional<tempo::Instante>>(10);
  u.CreatedAt = l.Get<tempo::Instante>(11);
  u.UpdatedAt = l.Get<tempo::Instante>(12);
  return u;
}

}  // namespace

Repository::Repository(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db) {
  return std::make_shared<Repository>(std::move(db));
}

std::pair<std::vector<Usuario>, int64_t> Repository::Listar(const Context& ctx, const Filtro& filtro) {
  return executar([&] {
    auto b = sqlx::NovoBuilder("u.deleted_at IS NULL");
    b.Add("u.company_id = $%d", filtro.CompanyID);
    if (filtro.BranchID) b.Add("u.branch_id = $%d", *filtro.BranchID);
    if (filtro.Ativo) b.Add("u.ativo = $%d", *filtro.Ativo);
    // The name is compared folded (no case, no accents) on both sides; e-mail and user name
    // in lower case as typed. % and _ keep their LIKE meaning.
    if (!filtro.Search.empty())
      b.Add(
          "(texto_busca(u.nome) LIKE texto_busca($%d) OR LOWER(u.email::text) LIKE LOWER($%d) OR "
          "LOWER(u.username::text) LIKE LOWER($%d))",
          "%" + filtro.Search + "%");
    // EXISTS tests the link without joining it, so a user still counts once in the total and on
    // the page.
    if (filtro.RoleID)
      b.Add("EXISTS (SELECT 1 FROM user_roles ur WHERE ur.user_id = u.id AND ur.role_id = $%d)", *filtro.RoleID);
    // A column name cannot be a bound parameter, so the requested sort goes through this fixed
    // list before it becomes SQL text.
    std::string ordem =
        sqlx::Ordenacao(filtro.Sort, {"nome", "email", "username", "created_at", "last_login_at"}, "u.", "created_at");
    auto pagina = sqlx::Pagina(ctx, db_->Q(ctx), b, kContar, "SELECT " + std::string(kColunas) + " FROM users u ",
                               ordem + " " + sqlx::Direcao(filtro.Order), filtro.Limit, filtro.Offset, escanear);
    // Profiles are loaded after paging; joined into the page query, a user with three of them
    // would use up three rows of the limit.
    carregarRoles(ctx, pagina.first);
    return pagina;
  });
}

// Fills Roles for the whole list with one query instead of one per user. Rows come ordered by
// profile name, so those of different users are mixed: with A at 0 and B at 1, rows B-Caixa,
// A-Gerente, B-Gerente go to 1, 0, 1. The map finds the place, and appending keeps each list in
// name order.
void Repository::carregarRoles(const Context& ctx, std::vector<Usuario>& usuarios) {
  if (usuarios.empty()) return;
  std::vector<Uuid> ids;
  std::unordered_map<Uuid, size_t> posicao;
  for (size_t i = 0; i < usuarios.size(); ++i) {
    ids.push_back(usuarios[i].ID);
    posicao[usuarios[i].ID] = i;
  }
  auto r = db_->Q(ctx).Query(ctx, kRolesDaPagina, {ids});
  for (int i = 0; i < r->Linhas(); ++i) {
    auto l = (*r)[i];
    if (auto it = posicao.find(l.Get<Uuid>(0)); it != posicao.end())
      usuarios[it->second].Roles.push_back(Role{l.Get<Uuid>(1), l.Get<std::string>(2)});
  }
}

std::optional<Usuario> Repository::BuscarPorID(const Context& ctx, const Uuid& empresa, const Uuid& id) {
  return executar([&]() -> std::optional<Usuario> {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, comColunas(kBuscarPorID), {id, empresa});
    if (!l) return std::nullopt;
    std::vector<Usuario> um{escanear(*l)};
    carregarRoles(ctx, um);
    return std::move(um.front());
  });
}

// Reads and locks the user without loading profiles: Roles is empty here whatever the user holds,
// and RolesDoUsuario gives the real links.
std::optional<Usuario> Repository::Travar(const Context& ctx, const Uuid& empresa, const Uuid& id) {
  return executar([&]() -> std::optional<Usuario> {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, comColunas(kTravar), {id, empresa});
    if (!l) return std::nullopt;
    return escanear(*l);
  });
}

// Writes the generated id and times back into u. The hash is a separate argument because Usuario
// has no member for it, and u.Roles is not saved; DefinirRoles writes the links.
void Repository::Criar(const Context& ctx, Usuario& u, const std::string& hash) {
  executar([&] {
    auto l = db_->Q(ctx).QueryRow(
        ctx, kCriar,
        {u.CompanyID, u.BranchID, u.Nome, u.Email, u.Username, hash, u.Telefone, u.Ativo, u.ComissaoPercentual});
    u.ID = l.Get<Uuid>(0);
    u.CreatedAt = l.Get<tempo::Instante>(1);
    u.UpdatedAt = l.Get<tempo::Instante>(2);
  });
}

bool Repository::Atualizar(const Context& ctx, const Uuid& empresa, const Uuid& id, const Alteracoes& a) {
  return executar([&] {
    auto s = sqlx::NovoSetter(id, empresa);
    if (a.Nome) s.Set("nome", *a.Nome);
    if (a.Email) s.Set("email", *a.Email);
    if (a.Username) s.Set("username", *a.Username);
    if (a.Telefone) s.Set("telefone", *a.Telefone);
    if (a.Ativo) s.Set("ativo", *a.Ativo);
    if (a.ComissaoPercentual) s.Set("comissao_percentual", *a.ComissaoPercentual);
    // Two levels of optional: the outer empty leaves the branch alone, the inner empty clears it
    // to NULL, and a value replaces it.
    if (a.BranchID) {
      if (*a.BranchID)
        s.Set("branch_id", **a.BranchID);
      else
        s.SetRaw("branch_id = NULL");
    }
    // An UPDATE with an empty SET list is not valid SQL, so this stops before the statement is
    // built.
    if (s.Vazio()) throw sqlx::SemAlteracoes();
    std::string sql(kAtualizar);
    sql.replace(sql.find("%s"), 2, s.Clausula());
    return db_->Q(ctx).Exec(ctx, sql, s.Args())->Afetadas() > 0;
  });
}

bool Repository::Excluir(const Context& ctx, const Uuid& empresa, const Uuid& id) {
  return executar([&] { return db_->Q(ctx).Exec(ctx, kExcluir, {id, empresa})->Afetadas() > 0; });
}

bool Repository::FilialDaEmpresa(const Context& ctx, const Uuid& empresa, const Uuid& filial) {
  return executar([&] { return db_->Q(ctx).QueryRow(ctx, kFilialDaEmpresa, {filial, empresa}).Get<bool>(0); });
}

std::vector<Uuid> Repository::RolesDoUsuario(const Context& ctx, const Uuid& id) {
  return executar([&] {
    auto r = db_->Q(ctx).Query(ctx, kRolesDoUsuario, {id});
    std::vector<Uuid> ids;
    for (int i = 0; i < r->Linhas(); ++i) ids.push_back((*r)[i].Get<Uuid>(0));
    return ids;
  });
}

// Replaces the whole set of links. The delete goes by user id alone, so the caller must have
// established that the user belongs to empresa. It has already run when ROLE_NOT_FOUND is thrown,
// and only a surrounding transaction brings the old links back. With ids A, A, B the insert adds
// at most two rows against a size of three, which is refused.
void Repository::DefinirRoles(const Context& ctx, const std::vector<Uuid>& roles, const Uuid& id, const Uuid& empresa) {
  executar([&] {
    auto& q = db_->Q(ctx);
    q.Exec(ctx, kLimparRoles, {id});
    if (roles.empty()) return;
    // An unknown id, another company's profile or a repeated id inserts fewer rows.
    if (q.Exec(ctx, kInserirRoles, {id, roles, empresa})->Afetadas() != static_cast<int64_t>(roles.size()))
      throw apperr::Validation("ROLE_NOT_FOUND", "Um ou mais perfis informados não existem");
  });
}

// Changes the hash only; ending the open sessions takes a separate call to RevogarSessoes.
bool Repository::AtualizarSenha(const Context& ctx, const std::string& hash, const Uuid& empresa, const Uuid& id) {
  return executar([&] { return db_->Q(ctx).Exec(ctx, kAtualizarSenha, {hash, id, empresa})->Afetadas() > 0; });
}

void Repository::RevogarSessoes(const Context& ctx, const Uuid& id, const std::string& motivo) {
  executar([&] { db_->Q(ctx).Exec(ctx, kRevogarSessoes, {id, motivo}); });
}

}  // namespace tivra::usuarios
