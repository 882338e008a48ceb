/*
 * Writes, lists and purges the rows of audit_logs. Reads turn each row into a Registro through
 * Escanear, which also derives the change list from the two stored images. Listar,
 * HistoricoDaEntidade and Expurgar tie their SQL to one company, so another company's rows are
 * neither returned nor deleted, and they report failures as database errors. A purge has to switch
 * on a transaction-local setting before its DELETE.
 */
#include "auditoria/repository.h"

#include "apperr/apperr.h"
#include "sqlx/sqlx.h"

namespace tivra::auditoria {
namespace {

// The two images and created_at are not in the column list, so a row written through here gets the
// table's defaults for them. The address is sent as a parameter and cast to inet by the database.
constexpr std::string_view kInserir =
    "INSERT INTO audit_logs (company_id, branch_id, user_id, usuario, acao, entidade, entity_id, descricao, "
    "rota, metodo, ip, user_agent, request_id) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11::inet, $12, $13)";

// Escanear reads these columns by position, 0 to 16, so a change of order here has to be made
// there and in kHistorico too. host(ip) gives the address without a netmask.
constexpr std::string_view kColunas =
    "id, company_id, branch_id, user_id, usuario, acao, entidade, entity_id, descricao, rota, metodo, "
    "host(ip) AS ip, user_agent, request_id, dados_anteriores, dados_novos, created_at";

constexpr std::string_view kContar = "SELECT COUNT(*) FROM audit_logs ";

constexpr std::string_view kHistorico =
    "SELECT id, company_id, branch_id, user_id, usuario, acao, entidade, entity_id, descricao, rota, metodo, "
    "host(ip) AS ip, user_agent, request_id, dados_anteriores, dados_novos, created_at "
    "FROM audit_logs WHERE company_id = $1 AND entity_id = $2 ORDER BY id LIMIT $3";

// The immutability trigger lets a DELETE through only while this transaction-local
// setting is on; it ends with the transaction.
constexpr std::string_view kLiberarExpurgo = "SELECT set_config('app.expurgo_auditoria', 'on', true)";
// The cut-off itself is excluded: a row created exactly at $2 stays.
constexpr std::string_view kExpurgar = "DELETE FROM audit_logs WHERE company_id = $1 AND created_at < $2";

// A row image as an object; anything that does not decode as one is served empty.
std::optional<nlohmann::json> Imagem(const database::Linha& l, int col) {
  // SQL NULL gives nullopt, which is not the same as an empty object: Escanear compares images
  // only when both columns hold something.
  if (l.IsNull(col)) return std::nullopt;
  try {
    auto j = l.Get<nlohmann::json>(col);
    if (j.is_object()) return j;
  } catch (const database::ErroLeitura&) {
  }
  return nlohmann::json::object();
}

Registro Escanear(const database::Linha& l) {
  Registro r;
  r.ID = l.Get<int64_t>(0);
  r.CompanyID = l.Get<std::optional<Uuid>>(1);
  r.BranchID = l.Get<std::optional<Uuid>>(2);
  r.UserID = l.Get<std::optional<Uuid>>(3);
  r.Usuario = l.Get<std::optional<std::string>>(4);
  r.Acao = l.Get<std::string>(5);
  r.Entidade = l.Get<std::string>(6);
  r.EntityID = l.Get<std::optional<Uuid>>(7);
  r.Descricao = l.Get<std::optional<std::string>>(8);
  r.Rota = l.Get<std::optional<std::string>>(9);
  r.Metodo = l.Get<std::optional<std::string>>(10);
  r.IP = l.Get<std::optional<std::string>>(11);
  r.UserAgent = l.Get<std::optional<std::string>>(12);
  r.RequestID = l.Get<std::optional<std::string>>(13);
  auto antes = Imagem(l, 14);
  auto depois = Imagem(l, 15);
  if (antes) r.DadosAnteriores = *antes;
  if (depois) r.DadosNovos = *depois;
  // With a single image, as when a row was created, there is nothing to compare and the list stays
  // empty.
  if (antes && depois) r.Alteracoes = Diferenca(*antes, *depois);
  r.CreatedAt = l.Get<tempo::Instante>(16);
  return r;
}

std::vector<Registro> Escanear(const database::ResultadoPtr& res) {
  std::vector<Registro> out;
  out.reserve(res->Linhas());
  for (int i = 0; i < res->Linhas(); ++i) out.push_back(Escanear((*res)[i]));
  return out;
}

}  // namespace

// Database exceptions pass through unchanged here, while the other methods wrap them.
void Repository::Registrar(const Context& ctx, const NovaLinha& l) {
  db_->Q(ctx).Exec(ctx, kInserir,
                   {l.CompanyID, l.BranchID, l.UserID, l.Usuario, l.Acao, l.Entidade, l.EntityID, l.Descricao, l.Rota,
                    l.Metodo, l.IP, l.UserAgent, l.RequestID});
}

std::pair<std::vector<Registro>, int64_t> Repository::Listar(const Context& ctx, const Filtro& f) {
  try {
    sqlx::Builder b;
    // The company condition is added unconditionally, and the others only when their filter is
    // set, so an empty filter lists the company's whole trail.
    b.Add("company_id = $%d", f.CompanyID);
    if (f.UserID) b.Add("user_id = $%d", *f.UserID);
    if (f.EntityID) b.Add("entity_id = $%d", *f.EntityID);
    if (!f.Entidade.empty()) b.Add("entidade = $%d", f.Entidade);
    if (!f.Acao.empty()) b.Add("acao = $%d", f.Acao);
    if (f.Inicio) b.Add("created_at >= $%d", f.Inicio->Instante);
    // Makes the end date inclusive: for 2026-03-10 in São Paulo the condition is created_at <
    // 2026-03-11 03:00 UTC.
    if (f.Fim) b.Add("created_at < $%d", FimDoDia(*f.Fim));

    // The id breaks ties between rows with the same created_at; without it, such rows could repeat
    // or go missing from one page to the next.
    return sqlx::Pagina(ctx, db_->Q(ctx), b, kContar, "SELECT " + std::string(kColunas) + " FROM audit_logs ",
                        "created_at DESC, id DESC", f.Limit, f.Offset,
                        [](const database::Linha& l) { return Escanear(l); });
  } catch (const apperr::Error&) {
    // Errors that already carry an application meaning keep it; wrapping them below would turn
    // them into database errors.
    throw;
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// Returns the oldest rows first, up to kLimiteHistorico. An entity of another company gives an
// empty list, not an error.
std::vector<Registro> Repository::HistoricoDaEntidade(const Context& ctx, const Uuid& companyID, const Uuid& entityID) {
  try {
    return Escanear(db_->Q(ctx).Query(ctx, kHistorico, {companyID, entityID, kLimiteHistorico}));
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

int64_t Repository::Expurgar(const Context& ctx, const Uuid& companyID, tempo::Instante antes) {
  int64_t removidos = 0;
  try {
    // The setting and the DELETE must both go through c, the transaction's context. Run outside
    // it, the setting would end with its own statement and the trigger would refuse the DELETE.
    db_->InTx(ctx, [&](const Context& c) {
      db_->Q(c).Exec(c, kLiberarExpurgo);
      removidos = db_->Q(c).Exec(c, kExpurgar, {companyID, antes})->Afetadas();
    });
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  // Reached only when the transaction has succeeded, so the count never describes a purge that
  // failed; it is 0 when no row was old enough.
  return removidos;
}

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db) {
  return std::make_shared<Repository>(std::move(db));
}

}  // namespace tivra::auditoria
