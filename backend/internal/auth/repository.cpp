/*
 * Keeps the SQL of login, permissions and refresh tokens beside the functions that bind its
 * parameters and turn rows into records. Values travel as $n parameters, so the argument list must
 * follow the numbering. The record readers fetch columns by name, so renaming an alias in a query
 * means changing its reader too. Replacing a refresh token takes several calls: lock the old row,
 * insert the new one, then mark the old as replaced; they hold together only inside one
 * transaction.
 */
#include "auth/repository.h"

#include <string_view>

#include "apperr/apperr.h"

namespace tivra::auth {
namespace {

using database::Args;
using database::Linha;

// Stops after the JOIN so that each query adds its own WHERE. NULLIF turns an empty nome_fantasia
// into NULL, which lets COALESCE fall back: '' and 'Loja Sul LTDA' give 'Loja Sul LTDA'.
constexpr std::string_view kColunasUsuario = R"(
  SELECT u.id, u.company_id, u.branch_id,
         COALESCE(NULLIF(c.nome_fantasia, ''), c.razao_social) AS empresa,
         u.nome, u.email::text AS email, u.username::text AS username, u.password_hash,
         u.ativo, u.superusuario, u.falhas_login, u.bloqueado_ate, u.last_login_at
    FROM users u
    JOIN companies c ON c.id = u.company_id)";

// CITEXT makes both comparisons ignore letter case; every company is searched.
const std::string kBuscarUsuariosPorLogin = std::string(kColunasUsuario) + R"(
   WHERE u.deleted_at IS NULL AND (u.email = $1 OR u.username = $1)
   ORDER BY u.id)";

// Inactive and locked users are returned as well; judging Ativo and Bloqueado is left to the
// caller.
const std::string kBuscarUsuarioPorID = std::string(kColunasUsuario) + R"(
   WHERE u.id = $1 AND u.deleted_at IS NULL)";

constexpr std::string_view kRolesDoUsuario = R"(
  SELECT r.nome
    FROM user_roles ur
    JOIN roles r ON r.id = ur.role_id
   WHERE ur.user_id = $1
   ORDER BY r.nome)";

// DISTINCT because two roles of a user may grant the same code. The superusuario flag plays no
// part here.
constexpr std::string_view kPermissoesDoUsuario = R"(
  SELECT DISTINCT p.codigo
    FROM user_roles ur
    JOIN role_permissions rp ON rp.role_id = ur.role_id
    JOIN permissions p ON p.id = rp.permission_id
   WHERE ur.user_id = $1
   ORDER BY p.codigo)";

// A session is its refresh family: open while one of its tokens is neither revoked nor
// expired, and only for a user still active and not deleted.
constexpr std::string_view kSessaoViva = R"(
  SELECT EXISTS (
    SELECT 1
      FROM refresh_tokens rt
      JOIN users u ON u.id = rt.user_id
     WHERE rt.familia_id = $1 AND rt.user_id = $2
       AND rt.revogado_em IS NULL AND rt.expira_em > NOW()
       AND u.ativo AND u.deleted_at IS NULL))";

// The count must go back to zero along with the lock: if 5 were left behind, a single later
// mistake would reach a limit of 5 again.
constexpr std::string_view kRegistrarLoginBemSucedido = R"(
  UPDATE users SET falhas_login = 0, bloqueado_ate = NULL, last_login_at = NOW()
   WHERE id = $1)";

// One statement, so simultaneous wrong passwords are all counted. LEAST keeps the
// SMALLINT from overflowing on an account attacked for a very long time.
constexpr std::string_view kRegistrarFalhaLogin = R"(
  UPDATE users
     SET falhas_login = LEAST(falhas_login, 32766) + 1,
         bloqueado_ate = CASE WHEN falhas_login + 1 >= $2 THEN NOW() + $3::interval ELSE bloqueado_ate END
   WHERE id = $1)";

constexpr std::string_view kAtualizarSenha = R"(
  UPDATE users SET password_hash = $2 WHERE id = $1 AND deleted_at IS NULL)";

// Membership goes by company: an active branch of the user's company counts, and the user's own
// branch_id is not compared.
constexpr std::string_view kUsuarioPertenceAFilial = R"(
  SELECT EXISTS (
    SELECT 1
      FROM branches b
      JOIN users u ON u.company_id = b.company_id
     WHERE u.id = $1 AND b.id = $2 AND b.ativo AND b.deleted_at IS NULL))";

// Uses the same conditions as kUsuarioPertenceAFilial, so a listed branch also passes that check.
// DESC puts TRUE first, which places the head office at the top.
constexpr std::string_view kFiliaisDoUsuario = R"(
  SELECT b.id, b.codigo, b.nome, b.matriz
    FROM branches b
    JOIN users u ON u.company_id = b.company_id
   WHERE u.id = $1 AND b.ativo AND b.deleted_at IS NULL
   ORDER BY b.matriz DESC, b.codigo)";

// The cast makes PostgreSQL reject a malformed address, while a null IP is stored as null.
constexpr std::string_view kCriarRefreshToken = R"(
  INSERT INTO refresh_tokens (user_id, token_hash, familia_id, expira_em, ip, user_agent)
  VALUES ($1, $2, $3, $4, $5::inet, $6)
  RETURNING id, created_at)";

// Revoked and expired rows are returned too, so the caller can tell a reused token from an unknown
// one. host() leaves out the netmask, and COALESCE lets user_agent be read as a plain string.
constexpr std::string_view kColunasRefresh = R"(
  SELECT id, user_id, token_hash, familia_id, expira_em, revogado_em, host(ip) AS ip,
         COALESCE(user_agent, '') AS user_agent, created_at
    FROM refresh_tokens
   WHERE token_hash = $1)";

const std::string kBuscarRefreshToken = std::string(kColunasRefresh);
// The row stays locked until the transaction ends, so a second renewal with the same token waits
// for the first. Outside a transaction the lock ends with the statement and protects nothing
// afterwards.
const std::string kBuscarRefreshTokenParaAtualizacao = std::string(kColunasRefresh) + " FOR UPDATE";

// The revogado_em test preserves the date and reason of an earlier revocation.
constexpr std::string_view kRotacionarRefreshToken = R"(
  UPDATE refresh_tokens
     SET revogado_em = NOW(), motivo_revogacao = 'ROTACIONADO', substituido_por = $2
   WHERE id = $1 AND revogado_em IS NULL)";

// Tokens already revoked keep their reason: closing a family at logout does not relabel the
// rotated ones.
constexpr std::string_view kRevogarFamilia = R"(
  UPDATE refresh_tokens SET revogado_em = NOW(), motivo_revogacao = $2
   WHERE familia_id = $1 AND revogado_em IS NULL)";

// Goes by user, so it reaches the tokens of all the user's families.
constexpr std::string_view kRevogarTodasSessoes = R"(
  UPDATE refresh_tokens SET revogado_em = NOW(), motivo_revogacao = $2
   WHERE user_id = $1 AND revogado_em IS NULL)";

apperr::Error UsuarioNaoEncontrado() {
  return apperr::NotFound("USER_NOT_FOUND", "Usuário não encontrado");
}

using apperr::NoBanco;

Usuario LerUsuario(const Linha& l) {
  Usuario u;
  u.ID = l.Get<Uuid>("id");
  u.CompanyID = l.Get<Uuid>("company_id");
  u.BranchID = l.Get<std::optional<Uuid>>("branch_id");
  // NULL is still possible when nome_fantasia is empty and razao_social is null; it is read as an
  // empty string.
  u.Empresa = l.Get<std::optional<std::string>>("empresa").value_or("");
  u.Nome = l.Get<std::string>("nome");
  u.Email = l.Get<std::string>("email");
  u.Username = l.Get<std::string>("username");
  u.PasswordHash = l.Get<std::string>("password_hash");
  u.Ativo = l.Get<bool>("ativo");
  u.Superusuario = l.Get<bool>("superusuario");
  // The column is a SMALLINT, hence the 16-bit read before widening to int.
  u.FalhasLogin = l.Get<int16_t>("falhas_login");
  u.BloqueadoAte = l.Get<std::optional<tempo::Instante>>("bloqueado_ate");
  u.LastLoginAt = l.Get<std::optional<tempo::Instante>>("last_login_at");
  return u;
}

RefreshToken LerRefresh(const Linha& l) {
  RefreshToken r;
  r.ID = l.Get<Uuid>("id");
  r.UserID = l.Get<Uuid>("user_id");
  r.TokenHash = l.Get<std::string>("token_hash");
  r.FamiliaID = l.Get<Uuid>("familia_id");
  r.ExpiraEm = l.Get<tempo::Instante>("expira_em");
  r.RevogadoEm = l.Get<std::optional<tempo::Instante>>("revogado_em");
  r.IP = l.Get<std::optional<std::string>>("ip");
  r.UserAgent = l.Get<std::string>("user_agent");
  r.CreatedAt = l.Get<tempo::Instante>("created_at");
  return r;
}

// Takes the first column and keeps the row order, so the ORDER BY of the query decides the order
// of the list. No rows give an empty vector.
std::vector<std::string> Textos(const database::ResultadoPtr& r) {
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(r->Linhas()));
  for (int i = 0; i < r->Linhas(); ++i) out.emplace_back(r->Texto(i, 0));
  return out;
}

}  // namespace

std::vector<Usuario> Repository::BuscarUsuariosPorLogin(const Context& ctx, const std::string& login) {
  return NoBanco([&] {
    auto r = db_->Q(ctx).Query(ctx, kBuscarUsuariosPorLogin, {login});
    std::vector<Usuario> out;
    for (int i = 0; i < r->Linhas(); ++i) out.push_back(LerUsuario((*r)[i]));
    return out;
  });
}

Usuario Repository::BuscarUsuarioPorID(const Context& ctx, const Uuid& id) {
  return NoBanco([&] {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, kBuscarUsuarioPorID, {id});
    if (!l) throw UsuarioNaoEncontrado();
    return LerUsuario(*l);
  });
}

std::vector<std::string> Repository::RolesDoUsuario(const Context& ctx, const Uuid& userID) {
  return NoBanco([&] { return Textos(db_->Q(ctx).Query(ctx, kRolesDoUsuario, {userID})); });
}

std::vector<std::string> Repository::PermissoesDoUsuario(const Context& ctx, const Uuid& userID) {
  return NoBanco([&] { return Textos(db_->Q(ctx).Query(ctx, kPermissoesDoUsuario, {userID})); });
}

void Repository::RegistrarLoginBemSucedido(const Context& ctx, const Uuid& userID) {
  NoBanco([&] { db_->Q(ctx).Exec(ctx, kRegistrarLoginBemSucedido, {userID}); });
}

// Both expressions in the UPDATE see the old count: with 4 stored and a limit of 5, it writes 5
// and sets the lock. The count survives the end of the lock, so the next failure locks again at
// once. At 32767 it stays there, since 32766 + 1 is written.
void Repository::RegistrarFalhaLogin(const Context& ctx, const Uuid& userID, int limite,
                                     std::chrono::seconds bloqueio) {
  NoBanco([&] {
    // The duration is sent as text for the interval cast: 15 minutes arrive as "900 seconds".
    db_->Q(ctx).Exec(ctx, kRegistrarFalhaLogin, {userID, limite, std::to_string(bloqueio.count()) + " seconds"});
  });
}

void Repository::AtualizarSenha(const Context& ctx, const Uuid& userID, const std::string& hash) {
  NoBanco([&] {
    auto r = db_->Q(ctx).Exec(ctx, kAtualizarSenha, {userID, hash});
    // No affected row means that the id is unknown or the user is deleted.
    if (r->Afetadas() == 0) throw UsuarioNaoEncontrado();
  });
}

bool Repository::UsuarioPertenceAFilial(const Context& ctx, const Uuid& userID, const Uuid& branchID) {
  // EXISTS yields exactly one row, true or false, so QueryRow fits even when nothing matches.
  return NoBanco([&] { return db_->Q(ctx).QueryRow(ctx, kUsuarioPertenceAFilial, {userID, branchID}).Get<bool>(0); });
}

std::vector<FilialSessao> Repository::FiliaisDoUsuario(const Context& ctx, const Uuid& userID) {
  return NoBanco([&] {
    auto r = db_->Q(ctx).Query(ctx, kFiliaisDoUsuario, {userID});
    std::vector<FilialSessao> out;
    for (int i = 0; i < r->Linhas(); ++i) {
      auto l = (*r)[i];
      out.push_back(
          {l.Get<Uuid>("id"), l.Get<std::string>("codigo"), l.Get<std::string>("nome"), l.Get<bool>("matriz")});
    }
    return out;
  });
}

// An ID or CreatedAt set beforehand is not sent and gets overwritten. The new ID is what
// RotacionarRefreshToken takes as novo, so the insert comes first.
void Repository::CriarRefreshToken(const Context& ctx, RefreshToken& rt) {
  NoBanco([&] {
    auto l = db_->Q(ctx).QueryRow(ctx, kCriarRefreshToken,
                                  {rt.UserID, rt.TokenHash, rt.FamiliaID, rt.ExpiraEm, rt.IP, rt.UserAgent});
    rt.ID = l.Get<Uuid>("id");
    rt.CreatedAt = l.Get<tempo::Instante>("created_at");
  });
}

std::optional<RefreshToken> Repository::BuscarRefreshToken(const Context& ctx, const std::string& hash) {
  // The return type is spelled out because the two returns, nullopt and a RefreshToken, would not
  // deduce to one type.
  return NoBanco([&]() -> std::optional<RefreshToken> {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, kBuscarRefreshToken, {hash});
    if (!l) return std::nullopt;
    return LerRefresh(*l);
  });
}

std::optional<RefreshToken> Repository::BuscarRefreshTokenParaAtualizacao(const Context& ctx, const std::string& hash) {
  return NoBanco([&]() -> std::optional<RefreshToken> {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, kBuscarRefreshTokenParaAtualizacao, {hash});
    if (!l) return std::nullopt;
    return LerRefresh(*l);
  });
}

void Repository::RotacionarRefreshToken(const Context& ctx, const Uuid& antigo, const Uuid& novo) {
  // If the old token was already revoked, no row changes and no error is raised.
  NoBanco([&] { db_->Q(ctx).Exec(ctx, kRotacionarRefreshToken, {antigo, novo}); });
}

bool Repository::SessaoViva(const Context& ctx, const Uuid& sessao, const Uuid& usuario) {
  // Both ids must match the same token row, so a family belonging to another user gives false.
  return NoBanco([&] { return db_->Q(ctx).QueryRow(ctx, kSessaoViva, {sessao, usuario}).Get<bool>(0); });
}

void Repository::RevogarFamilia(const Context& ctx, const Uuid& familiaID, const std::string& motivo) {
  NoBanco([&] { db_->Q(ctx).Exec(ctx, kRevogarFamilia, {familiaID, motivo}); });
}

void Repository::RevogarTodasSessoes(const Context& ctx, const Uuid& userID, const std::string& motivo) {
  NoBanco([&] { db_->Q(ctx).Exec(ctx, kRevogarTodasSessoes, {userID, motivo}); });
}

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db) {
  return std::make_shared<Repository>(std::move(db));
}

}  // namespace tivra::auth
