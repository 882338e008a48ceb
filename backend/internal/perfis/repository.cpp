/*
 * Runs the SQL for the permission catalogue, the profiles and their permission sets, and turns the
 * rows into model objects. Public methods run their statements inside executar, which lets
 * application errors pass and hands other failures to traduzirErro. Rows are read by column
 * position, so each query and its reader must keep the same order. Replacing a permission set
 * takes several calls (lock, clear and insert, revoke sessions), and it is the service that puts
 * them in one transaction.
 */
#include "perfis/repository.h"

#include <string_view>

#include "apperr/apperr.h"
#include "sqlx/sqlx.h"

namespace tivra::perfis {
namespace {

// ListarPermissoes joins these three fragments; the leading space of the second and third keeps
// the words apart.
constexpr std::string_view kListarPermissoes = "SELECT id, codigo, modulo, descricao FROM permissions";
constexpr std::string_view kFiltroModulo = " WHERE modulo = $1";
constexpr std::string_view kOrdemPermissoes = " ORDER BY modulo, codigo";

// An empty array matches no row, so either list may be empty. A permission matched by both
// conditions still comes back as one row.
constexpr std::string_view kResolverPermissoes = "SELECT id FROM permissions WHERE id = ANY($1) OR codigo = ANY($2)";

// escanearPerfil reads these columns by position, 0 to 7, and kBuscarPerfil repeats the list, so a
// new column has to be added in all three places. The subquery counts holders without regard to
// their company.
constexpr std::string_view kColunasPerfil =
    "r.id, r.company_id, r.nome, r.descricao, r.sistema, r.created_at, r.updated_at, "
    "(SELECT COUNT(*) FROM user_roles ur WHERE ur.role_id = r.id) AS total_usuarios";

// The alias r is required: the conditions added in ListarPerfis name their columns through it.
constexpr std::string_view kContarPerfis = "SELECT COUNT(*) FROM roles r ";

// A NULL company_id marks a profile shared by all companies. Another company's profile gives no
// row, just like an unknown id.
constexpr std::string_view kBuscarPerfil =
    "SELECT r.id, r.company_id, r.nome, r.descricao, r.sistema, r.created_at, r.updated_at, "
    "(SELECT COUNT(*) FROM user_roles ur WHERE ur.role_id = r.id) AS total_usuarios "
    "FROM roles r WHERE r.id = $1 AND (r.company_id = $2 OR r.company_id IS NULL)";

constexpr std::string_view kPermissoesDoPerfil =
    "SELECT p.id, p.codigo, p.modulo, p.descricao FROM permissions p "
    "JOIN role_permissions rp ON rp.permission_id = p.id WHERE rp.role_id = $1 ORDER BY p.modulo, p.codigo";

// sistema is a literal FALSE, so a system profile cannot be created this way. CriarPerfil reads
// the RETURNING columns in this order.
constexpr std::string_view kCriarPerfil =
    "INSERT INTO roles (company_id, nome, descricao, sistema) VALUES ($1, $2, $3, FALSE) "
    "RETURNING id, created_at, updated_at";

// %s gives way to the SET list. $1 and $2 are taken by the id and the company, so the new values
// are numbered after them. A system profile or one of another company matches no row.
constexpr std::string_view kAtualizarPerfil = "UPDATE roles SET %s WHERE id = $1 AND company_id = $2 AND NOT sistema";

constexpr std::string_view kContarUsuarios = "SELECT COUNT(*) FROM user_roles WHERE role_id = $1";

constexpr std::string_view kExcluirPerfil = "DELETE FROM roles WHERE id = $1 AND company_id = $2 AND NOT sistema";

// The second column is true only for the system profile called Administrador; a company's own
// profile of that name gives false, because sistema is part of the test.
constexpr std::string_view kTravarPerfil =
    "SELECT sistema, sistema AND nome = 'Administrador' FROM roles "
    "WHERE id = $1 AND (company_id = $2 OR company_id IS NULL) FOR UPDATE";

constexpr std::string_view kLimparPermissoes = "DELETE FROM role_permissions WHERE role_id = $1";
// Selecting from permissions drops ids that are not in the catalogue without an error and inserts
// a repeated id once, so the ids have to be resolved beforehand.
constexpr std::string_view kInserirPermissoes =
    "INSERT INTO role_permissions (role_id, permission_id) SELECT $1, id FROM permissions WHERE id = ANY($2)";

// The revogado_em IS NULL test keeps the time and reason of earlier revocations. Holders in every
// company are reached, which matters when a shared system profile changes.
constexpr std::string_view kRevogarSessoesDoPerfil =
    "UPDATE refresh_tokens SET revogado_em = NOW(), motivo_revogacao = 'PERMISSOES_ALTERADAS' "
    "WHERE revogado_em IS NULL AND user_id IN (SELECT user_id FROM user_roles WHERE role_id = $1)";

// Only a live, active user of the company holds anything; profiles of another company
// never count even if a link to one existed.
constexpr std::string_view kPrivilegios =
    "SELECT u.superusuario, "
    "COALESCE(array_agg(DISTINCT p.codigo) FILTER (WHERE p.codigo IS NOT NULL), '{}') "
    "FROM users u "
    "LEFT JOIN user_roles ur ON ur.user_id = u.id "
    "LEFT JOIN roles r ON r.id = ur.role_id AND (r.company_id = u.company_id OR r.company_id IS NULL) "
    "LEFT JOIN role_permissions rp ON rp.role_id = r.id "
    "LEFT JOIN permissions p ON p.id = rp.permission_id "
    "WHERE u.id = $1 AND u.company_id = $2 AND u.deleted_at IS NULL AND (u.ativo OR NOT $3::boolean) "
    "GROUP BY u.superusuario";

constexpr std::string_view kCodigosDosPerfis =
    "SELECT DISTINCT p.codigo FROM role_permissions rp JOIN permissions p ON p.id = rp.permission_id "
    "WHERE rp.role_id = ANY($1)";

constexpr std::string_view kCodigosDasPermissoes = "SELECT codigo FROM permissions WHERE id = ANY($1)";

// These names must equal the unique constraints in the schema; if they differ, a duplicate name is
// reported as a plain database error instead of a conflict on the field.
constexpr std::string_view kNomeUnicoEmpresa = "roles_nome_empresa_unico";
constexpr std::string_view kNomeUnicoSistema = "roles_nome_sistema_unico";

// The one place where database failures of this module become application errors.
apperr::Error traduzirErro(std::exception_ptr e) {
  // A violation of some other unique constraint falls through to the general database error.
  if (auto c = database::IsUniqueViolation(e); c && (*c == kNomeUnicoEmpresa || *c == kNomeUnicoSistema)) {
    return apperr::Conflict("ROLE_ALREADY_EXISTS", "Já existe um perfil com este nome")
        .WithField("nome", "Nome já utilizado")
        .Wrap(e);
  }
  return apperr::Database(e);
}

// The return type follows the callback, so the same wrapper serves callbacks that return a value
// and those that return nothing.
template <class F>
auto executar(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const apperr::Error&) {
    // Errors raised on purpose inside a callback, such as PERMISSION_NOT_FOUND, must leave
    // unchanged; without this clause the catch-all below would turn them into database errors.
    throw;
  } catch (...) {
    throw traduzirErro(std::current_exception());
  }
}

// Expects id, codigo, modulo, descricao in that order, as both the catalogue query and
// kPermissoesDoPerfil select them.
Permissao escanearPermissao(const database::Linha& l) {
  return Permissao{l.Get<Uuid>(0), l.Get<std::string>(1), l.Get<std::string>(2), l.Get<std::string>(3)};
}

// Leaves Permissoes empty; only BuscarPerfil fills it. CompanyID and Descricao are optional
// because their columns may be NULL.
Perfil escanearPerfil(const database::Linha& l) {
  Perfil p;
  p.ID = l.Get<Uuid>(0);
  p.CompanyID = l.Get<std::optional<Uuid>>(1);
  p.Nome = l.Get<std::string>(2);
  p.Descricao = l.Get<std::optional<std::string>>(3);
  p.Sistema = l.Get<bool>(4);
  p.CreatedAt = l.Get<tempo::Instante>(5);
  p.UpdatedAt = l.Get<tempo::Instante>(6);
  p.TotalUsuarios = l.Get<int64_t>(7);
  return p;
}

std::set<std::string> codigos(const database::ResultadoPtr& r) {
  std::set<std::string> s;
  for (int i = 0; i < r->Linhas(); ++i) s.insert((*r)[i].Get<std::string>(0));
  return s;
}

}  // namespace

Repository::Repository(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db) {
  return std::make_shared<Repository>(std::move(db));
}

std::vector<Permissao> Repository::ListarPermissoes(const Context& ctx, const std::string& modulo) {
  return executar([&] {
    std::string sql(kListarPermissoes);
    database::Args args;
    // The filter and its argument are added together, so $1 is in the text only when a value is
    // bound to it. An empty modulo lists the whole catalogue.
    if (!modulo.empty()) {
      sql += kFiltroModulo;
      args.emplace_back(modulo);
    }
    sql += kOrdemPermissoes;
    auto r = db_->Q(ctx).Query(ctx, sql, args);
    std::vector<Permissao> lista;
    lista.reserve(r->Linhas());
    for (int i = 0; i < r->Linhas(); ++i) lista.push_back(escanearPermissao((*r)[i]));
    return lista;
  });
}

// The ids come back in whatever order the database yields, not in the order asked. Inside this
// method codigos is the parameter, which hides the helper function of that name.
std::vector<Uuid> Repository::ResolverPermissoes(const Context& ctx, const std::vector<Uuid>& ids,
                                                 const std::vector<std::string>& codigos) {
  if (ids.empty() && codigos.empty()) return {};
  return executar([&] {
    auto r = db_->Q(ctx).Query(ctx, kResolverPermissoes, {ids, codigos});
    // A repeated entry, or one permission named by id and by code, finds fewer rows.
    if (static_cast<size_t>(r->Linhas()) != ids.size() + codigos.size())
      throw apperr::Validation("PERMISSION_NOT_FOUND", "Uma ou mais permissões informadas não existem");
    std::vector<Uuid> achadas;
    for (int i = 0; i < r->Linhas(); ++i) achadas.push_back((*r)[i].Get<Uuid>(0));
    return achadas;
  });
}

std::pair<std::vector<Perfil>, int64_t> Repository::ListarPerfis(const Context& ctx, const Filtro& filtro) {
  return executar([&] {
    sqlx::Builder b;
    b.Add("(r.company_id = $%d OR r.company_id IS NULL)", filtro.CompanyID);
    // This tests whether a value was given, not the value itself: false is a real filter that
    // leaves only the company's own profiles.
    if (filtro.Sistema) b.Add("r.sistema = $%d", *filtro.Sistema);
    // The term is folded by the same function as the stored name, so accents typed or not
    // find the same profiles; % and _ keep their LIKE meaning.
    if (!filtro.Search.empty()) b.Add("texto_busca(r.nome) LIKE texto_busca($%d)", "%" + filtro.Search + "%");
    // false sorts before true, so DESC puts the system profiles first.
    return sqlx::Pagina(ctx, db_->Q(ctx), b, kContarPerfis, "SELECT " + std::string(kColunasPerfil) + " FROM roles r ",
                        "r.sistema DESC, r.nome", filtro.Limit, filtro.Offset, escanearPerfil);
  });
}

// Has no executar of its own; BuscarPerfil calls it from inside one, which translates its
// failures.
std::vector<Permissao> Repository::permissoesDoPerfil(const Context& ctx, const Uuid& id) {
  auto r = db_->Q(ctx).Query(ctx, kPermissoesDoPerfil, {id});
  std::vector<Permissao> lista;
  lista.reserve(r->Linhas());
  for (int i = 0; i < r->Linhas(); ++i) lista.push_back(escanearPermissao((*r)[i]));
  return lista;
}

std::optional<Perfil> Repository::BuscarPerfil(const Context& ctx, const Uuid& id, const Uuid& empresa) {
  // The return type is spelled out because the two returns, nullopt and a Perfil, would not deduce
  // to one type.
  return executar([&]() -> std::optional<Perfil> {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, kBuscarPerfil, {id, empresa});
    if (!l) return std::nullopt;
    Perfil p = escanearPerfil(*l);
    p.Permissoes = permissoesDoPerfil(ctx, p.ID);
    return p;
  });
}

// Stores the profile row only; its permissions are written by DefinirPermissoes, which needs the
// ID filled here. If the insert fails, perfil keeps its old values.
void Repository::CriarPerfil(const Context& ctx, Perfil& perfil) {
  executar([&] {
    auto l = db_->Q(ctx).QueryRow(ctx, kCriarPerfil, {perfil.CompanyID, perfil.Nome, perfil.Descricao});
    perfil.ID = l.Get<Uuid>(0);
    perfil.CreatedAt = l.Get<tempo::Instante>(1);
    perfil.UpdatedAt = l.Get<tempo::Instante>(2);
  });
}

bool Repository::AtualizarPerfil(const Context& ctx, const Uuid& id, const Uuid& empresa,
                                 const std::optional<std::string>& nome, const std::optional<std::string>& descricao) {
  return executar([&] {
    // id and empresa go in first so that they become $1 and $2, as kAtualizarPerfil expects.
    auto s = sqlx::NovoSetter(id, empresa);
    if (nome) s.Set("nome", *nome);
    // An empty string is a value like any other and overwrites the description; only an absent one
    // leaves the column alone.
    if (descricao) s.Set("descricao", *descricao);
    std::string sql(kAtualizarPerfil);
    // The two characters of the mark are replaced once. Without a mark in the template, replace
    // would throw out_of_range.
    sql.replace(sql.find("%s"), 2, s.Clausula());
    return db_->Q(ctx).Exec(ctx, sql, s.Args())->Afetadas() > 0;
  });
}

// Does not look for holders; the service counts them first, under the row lock.
bool Repository::ExcluirPerfil(const Context& ctx, const Uuid& id, const Uuid& empresa) {
  return executar([&] { return db_->Q(ctx).Exec(ctx, kExcluirPerfil, {id, empresa})->Afetadas() > 0; });
}

int64_t Repository::ContarUsuarios(const Context& ctx, const Uuid& id) {
  return executar([&] { return db_->Q(ctx).QueryRow(ctx, kContarUsuarios, {id}).Get<int64_t>(0); });
}

void Repository::DefinirPermissoes(const Context& ctx, const Uuid& id, const std::vector<Uuid>& permissoes) {
  executar([&] {
    auto& q = db_->Q(ctx);
    // Clearing and inserting are two statements, so they need a shared transaction: a failure
    // between them would otherwise leave the profile with no permissions. An empty list stops
    // after the clearing.
    q.Exec(ctx, kLimparPermissoes, {id});
    if (!permissoes.empty()) q.Exec(ctx, kInserirPermissoes, {id, permissoes});
  });
}

std::optional<Repository::Travado> Repository::TravarPerfil(const Context& ctx, const Uuid& id, const Uuid& empresa) {
  return executar([&]() -> std::optional<Travado> {
    // Outside a transaction the row lock would end with the statement and protect nothing that
    // follows.
    auto l = db_->Q(ctx).QueryRowOpt(ctx, kTravarPerfil, {id, empresa});
    if (!l) return std::nullopt;
    return Travado{l->Get<bool>(0), l->Get<bool>(1)};
  });
}

void Repository::RevogarSessoesDoPerfil(const Context& ctx, const Uuid& id) {
  executar([&] { db_->Q(ctx).Exec(ctx, kRevogarSessoesDoPerfil, {id}); });
}

Privilegios Repository::PrivilegiosDe(const Context& ctx, const Uuid& usuario, const Uuid& empresa, bool somenteAtivo) {
  return executar([&] {
    Privilegios p;
    // The left joins keep the row of a user without profiles, who then gets an empty array. With
    // somenteAtivo false the test on ativo is met by everyone.
    auto l = db_->Q(ctx).QueryRowOpt(ctx, kPrivilegios, {usuario, empresa, somenteAtivo});
    // No matching user gives the default value: not a superuser, and no codes.
    if (!l) return p;
    p.Superusuario = l->Get<bool>(0);
    for (auto& c : l->Get<std::vector<std::string>>(1)) p.Codigos.insert(std::move(c));
    return p;
  });
}

std::set<std::string> Repository::CodigosDosPerfis(const Context& ctx, const std::vector<Uuid>& perfis) {
  if (perfis.empty()) return {};
  return executar([&] { return codigos(db_->Q(ctx).Query(ctx, kCodigosDosPerfis, {perfis})); });
}

std::set<std::string> Repository::CodigosDasPermissoes(const Context& ctx, const std::vector<Uuid>& permissoes) {
  if (permissoes.empty()) return {};
  return executar([&] { return codigos(db_->Q(ctx).Query(ctx, kCodigosDasPermissoes, {permissoes})); });
}

}  // namespace tivra::perfis
