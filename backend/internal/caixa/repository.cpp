/*
 * Reads and writes the registers, their sessions and the drawer's movements through fixed SQL,
 * turning rows into structs by column position and database failures into application errors.
 * Balances form a chain: a new movement takes the session's latest saldo_posterior, adds its own
 * signed valor and stores the sum, so writers of one session must hold its row lock first. Opening
 * and deleting a register are kept apart in the same way, by a lock on the register's row. Locks
 * last only as long as the transaction, so the locking methods need the caller to have one open in
 * the context. The two Adiar methods queue their SQL, so their errors surface when the queued
 * statement runs, not at the call.
 */
#include "caixa/repository.h"

#include "apperr/apperr.h"
#include "brasil/texto.h"
#include "sqlx/sqlx.h"

namespace tivra::caixa {
namespace {

// EscanearCaixa reads these eleven columns by index, 0 to 10, so a change of order here must be
// made there and in kBuscarCaixa, which spells out the same list. The subquery yields the open
// session's id, or NULL when the register has none.
constexpr std::string_view kColunasCaixa =
    "c.id, c.company_id, c.branch_id, c.codigo, c.nome, c.descricao, c.ativo, b.nome, "
    "(SELECT s.id FROM cash_sessions s WHERE s.cash_register_id = c.id AND s.status = 'ABERTA' LIMIT 1), "
    "c.created_at, c.updated_at";
// Glued between the column list and the conditions in ListarCaixas, hence the spaces at both ends.
constexpr std::string_view kDeCaixa = " FROM cash_registers c JOIN branches b ON b.id = c.branch_id ";

// The company is part of the condition, so another company's register looks the same as a missing
// one.
constexpr std::string_view kBuscarCaixa =
    "SELECT c.id, c.company_id, c.branch_id, c.codigo, c.nome, c.descricao, c.ativo, b.nome, "
    "(SELECT s.id FROM cash_sessions s WHERE s.cash_register_id = c.id AND s.status = 'ABERTA' LIMIT 1), "
    "c.created_at, c.updated_at FROM cash_registers c JOIN branches b ON b.id = c.branch_id "
    "WHERE c.id = $1 AND c.company_id = $2 AND c.deleted_at IS NULL";
// NO KEY UPDATE: excludes a delete or another opening, but not the foreign-key checks of
// sessions and sales that point at the register.
constexpr std::string_view kTravarCaixa =
    "SELECT id FROM cash_registers WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL FOR NO KEY UPDATE";
// The RETURNING order is what CriarCaixa reads back as 0, 1 and 2.
constexpr std::string_view kCriarCaixa =
    "INSERT INTO cash_registers (company_id, branch_id, codigo, nome, descricao, ativo) "
    "VALUES ($1, $2, $3, $4, $5, $6) RETURNING id, created_at, updated_at";
constexpr std::string_view kTemSessaoAberta =
    "SELECT EXISTS (SELECT 1 FROM cash_sessions WHERE cash_register_id = $1 AND company_id = $2 "
    "AND status = 'ABERTA')";
// The row stays in the table with deleted_at set and is switched off as well. Requiring deleted_at
// to be NULL makes a second delete change zero rows instead of moving the date.
constexpr std::string_view kExcluirCaixa =
    "UPDATE cash_registers SET deleted_at = NOW(), ativo = FALSE "
    "WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL";
constexpr std::string_view kFilialViva =
    "SELECT EXISTS (SELECT 1 FROM branches WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL)";

// Nineteen columns, read by EscanearSessao as indexes 0 to 18. kBuscarSessao and
// kBuscarSessaoAberta repeat the list, and the three have to stay in the same order.
constexpr std::string_view kColunasSessao =
    "s.id, s.company_id, s.branch_id, s.cash_register_id, s.user_id, s.status, s.valor_abertura, "
    "s.valor_fechamento_informado, s.valor_fechamento_calculado, s.diferenca, s.observacao_abertura, "
    "s.observacao_fechamento, s.aberta_em, s.fechada_em, s.fechada_por, c.nome, u.nome, s.created_at, s.updated_at";
// The LEFT JOIN keeps sessions whose user_id is NULL, leaving the operator's name empty. There is
// no deleted_at condition on the register, so the sessions of a soft-deleted one still appear.
constexpr std::string_view kDeSessao =
    " FROM cash_sessions s JOIN branches b ON b.id = s.branch_id "
    "JOIN cash_registers c ON c.id = s.cash_register_id LEFT JOIN users u ON u.id = s.user_id ";
constexpr std::string_view kBuscarSessao =
    "SELECT s.id, s.company_id, s.branch_id, s.cash_register_id, s.user_id, s.status, s.valor_abertura, "
    "s.valor_fechamento_informado, s.valor_fechamento_calculado, s.diferenca, s.observacao_abertura, "
    "s.observacao_fechamento, s.aberta_em, s.fechada_em, s.fechada_por, c.nome, u.nome, s.created_at, s.updated_at "
    "FROM cash_sessions s JOIN branches b ON b.id = s.branch_id "
    "JOIN cash_registers c ON c.id = s.cash_register_id LEFT JOIN users u ON u.id = s.user_id "
    "WHERE s.id = $1 AND s.company_id = $2";
// Newest first with LIMIT 1, so the method gets at most one row.
constexpr std::string_view kBuscarSessaoAberta =
    "SELECT s.id, s.company_id, s.branch_id, s.cash_register_id, s.user_id, s.status, s.valor_abertura, "
    "s.valor_fechamento_informado, s.valor_fechamento_calculado, s.diferenca, s.observacao_abertura, "
    "s.observacao_fechamento, s.aberta_em, s.fechada_em, s.fechada_por, c.nome, u.nome, s.created_at, s.updated_at "
    "FROM cash_sessions s JOIN branches b ON b.id = s.branch_id "
    "JOIN cash_registers c ON c.id = s.cash_register_id LEFT JOIN users u ON u.id = s.user_id "
    "WHERE s.user_id = $1 AND s.company_id = $2 AND s.status = 'ABERTA' ORDER BY s.aberta_em DESC LIMIT 1";
// Takes no joins, so only the session's own row is locked. A second transaction waits here until
// the first one ends, then reads the status that one left behind. EscanearTravada relies on this
// column order.
constexpr std::string_view kTravarSessao =
    "SELECT id, company_id, branch_id, cash_register_id, user_id, status, valor_abertura FROM cash_sessions "
    "WHERE id = $1 AND company_id = $2 FOR UPDATE";
constexpr std::string_view kTravarUsuario = "SELECT 1 FROM users WHERE id = $1 FOR NO KEY UPDATE";
// The status is not among the inserted columns, so it is returned along with the id and the dates,
// for the caller to see what the database stored.
constexpr std::string_view kCriarSessao =
    "INSERT INTO cash_sessions (company_id, branch_id, cash_register_id, user_id, valor_abertura, "
    "observacao_abertura) VALUES ($1, $2, $3, $4, $5, $6) RETURNING id, status, aberta_em, created_at, updated_at";
// The condition on status lets a session be closed once: a second attempt matches no row and
// leaves the first closing's figures alone. There is no company in the condition, so the caller
// must already have found the session within its company.
constexpr std::string_view kFecharSessao =
    "UPDATE cash_sessions SET status = 'FECHADA', valor_fechamento_informado = $2, valor_fechamento_calculado = $3, "
    "diferenca = $4, fechada_por = $5, fechada_em = NOW(), observacao_fechamento = $6 "
    "WHERE id = $1 AND status = 'ABERTA'";

// The latest row already carries the running balance, so nothing is summed. The order comes from
// sequencia, the same column the chained inserts use to find the row they build on.
constexpr std::string_view kSaldoAtual =
    "SELECT saldo_posterior FROM cash_movements WHERE session_id = $1 ORDER BY sequencia DESC LIMIT 1";
// A fresh statement after the lock: its snapshot sees every movement committed before.
constexpr std::string_view kInserirEncadeado =
    "INSERT INTO cash_movements (company_id, session_id, tipo, forma_pagamento, valor, saldo_posterior, motivo, "
    "documento_tipo, documento_id, user_id) "
    "SELECT $1, $2, $3, $4, $5, u.saldo + $5, $6, $7, $8, $9 FROM (SELECT COALESCE((SELECT saldo_posterior "
    "FROM cash_movements WHERE session_id = $2 ORDER BY sequencia DESC LIMIT 1), 0) AS saldo) u "
    "WHERE u.saldo + $5 >= 0 AND u.saldo + $5 < 10000000000000 RETURNING id, created_at, saldo_posterior";
// The same insert sent right behind kTravarSessao, in its round trip: it runs once the lock
// is held (its snapshot is taken then) and only into an open session of the company ($1).
constexpr std::string_view kInserirNaSessaoAberta =
    "INSERT INTO cash_movements (company_id, session_id, tipo, forma_pagamento, valor, saldo_posterior, motivo, "
    "documento_tipo, documento_id, user_id) "
    "SELECT $1, $2, $3, $4, $5, u.saldo + $5, $6, $7, $8, $9 FROM (SELECT COALESCE((SELECT saldo_posterior "
    "FROM cash_movements WHERE session_id = $2 ORDER BY sequencia DESC LIMIT 1), 0) AS saldo) u "
    "WHERE u.saldo + $5 >= 0 AND u.saldo + $5 < 10000000000000 "
    "AND EXISTS (SELECT 1 FROM cash_sessions s WHERE s.id = $2 AND s.company_id = $1 AND s.status = 'ABERTA') "
    "RETURNING id, created_at, saldo_posterior";
// Without the balance's guard: queued, nothing would see a silent refusal. A balance beyond
// NUMERIC(15, 2) makes the column itself refuse it (22003).
constexpr std::string_view kInserirEntradaDaVenda =
    "INSERT INTO cash_movements (company_id, session_id, tipo, forma_pagamento, valor, saldo_posterior, motivo, "
    "documento_tipo, documento_id, user_id) "
    "SELECT $1, $2, $3, $4, $5, COALESCE((SELECT saldo_posterior FROM cash_movements WHERE session_id = $2 "
    "ORDER BY sequencia DESC LIMIT 1), 0) + $5, $6 || v.serie || '/' || v.numero, $7, v.id, $9 "
    "FROM sales v WHERE v.id = $8";
// Listed in sequencia order, so each saldo_posterior can be checked against the one above it plus
// the row's own valor.
constexpr std::string_view kListarMovimentos =
    "SELECT m.id, m.company_id, m.session_id, m.tipo, m.forma_pagamento, m.valor, m.saldo_posterior, m.motivo, "
    "m.documento_tipo, m.documento_id, m.user_id, u.nome, m.created_at FROM cash_movements m "
    "LEFT JOIN users u ON u.id = m.user_id WHERE m.session_id = $1 ORDER BY m.sequencia";
constexpr std::string_view kResumo =
    "SELECT COALESCE(SUM(valor) FILTER (WHERE tipo = 'SUPRIMENTO'), 0), "
    "COALESCE(SUM(valor) FILTER (WHERE tipo = 'SANGRIA'), 0), "
    "COALESCE(SUM(valor) FILTER (WHERE tipo = 'VENDA'), 0), "
    "COALESCE(SUM(valor) FILTER (WHERE tipo = 'DEVOLUCAO'), 0), "
    "COALESCE(SUM(valor) FILTER (WHERE tipo = 'CANCELAMENTO'), 0), "
    "COALESCE(SUM(valor) FILTER (WHERE tipo <> 'FECHAMENTO'), 0), COUNT(*) "
    "FROM cash_movements WHERE session_id = $1";
// Counts payments, not sales: a sale paid with 20.00 in DINHEIRO and 30.00 in PIX adds one to both
// forms. It reads sale_payments rather than the movements, so forms that never touch the drawer
// are included, and sales in a status other than these two are left out.
constexpr std::string_view kTotaisPorForma =
    "SELECT p.forma, SUM(p.valor), COUNT(*) FROM sale_payments p JOIN sales v ON v.id = p.sale_id "
    "WHERE v.cash_session_id = $1 AND v.status IN ('FINALIZADA', 'DEVOLVIDA') GROUP BY p.forma ORDER BY p.forma";

// One answer for a register that does not exist, is deleted or belongs to another company, so the
// caller cannot tell these apart.
apperr::Error CaixaNaoEncontrado() {
  return apperr::NotFound("CASH_REGISTER_NOT_FOUND", "Caixa não encontrado");
}
apperr::Error SessaoNaoEncontrada() {
  return apperr::NotFound("CASH_SESSION_NOT_FOUND", "Sessão de caixa não encontrada");
}

// Call it only from inside a catch block, since it inspects the exception being handled. It always
// leaves by throwing: a unique or check violation becomes a conflict or validation error, and
// anything else goes on to RelancarComoBanco.
[[noreturn]] void TraduzirErro() {
  auto e = std::current_exception();
  if (auto c = database::IsUniqueViolation(e)) {
    // The constraint's name tells which rule was broken. The code's own index gets an error tied
    // to the codigo field; renaming that index in the database would send the case to the general
    // conflict below.
    if (*c == "cash_registers_codigo_unico")
      throw apperr::Conflict("CASH_REGISTER_CODE_ALREADY_EXISTS", "Já existe um caixa com este código nesta filial")
          .WithField("codigo", "Código já utilizado");
    throw apperr::Conflict("DUPLICATE_RECORD", "Registro duplicado");
  }
  if (database::IsCheckViolation(e)) throw apperr::Validation("INVALID_DATA", "Dados inválidos para o caixa");
  apperr::RelancarComoBanco();
}

// Expects a row laid out as kColunasCaixa.
Caixa EscanearCaixa(const database::Linha& l) {
  Caixa c;
  c.ID = l.Get<Uuid>(0);
  c.CompanyID = l.Get<Uuid>(1);
  c.BranchID = l.Get<Uuid>(2);
  c.Codigo = l.Get<std::string>(3);
  c.Nome = l.Get<std::string>(4);
  c.Descricao = l.Get<std::optional<std::string>>(5);
  c.Ativo = l.Get<bool>(6);
  // Read as a plain string because the inner join on branches supplies a row for every register
  // returned.
  c.Filial = l.Get<std::string>(7);
  // Empty when the register has no open session.
  c.SessaoAbertaID = l.Get<std::optional<Uuid>>(8);
  c.CreatedAt = l.Get<tempo::Instante>(9);
  c.UpdatedAt = l.Get<tempo::Instante>(10);
  return c;
}

// Expects a row laid out as kColunasSessao. Resumo is not a column and stays unset here.
Sessao EscanearSessao(const database::Linha& l) {
  Sessao s;
  s.ID = l.Get<Uuid>(0);
  s.CompanyID = l.Get<Uuid>(1);
  s.BranchID = l.Get<Uuid>(2);
  s.CashRegisterID = l.Get<Uuid>(3);
  s.UserID = l.Get<std::optional<Uuid>>(4);
  s.Status = l.Get<std::string>(5);
  s.ValorAbertura = l.Get<Decimal>(6);
  // The closing figures are optional because the insert of a new session does not set them;
  // FecharSessao writes them.
  s.ValorFechamentoInformado = l.Get<std::optional<Decimal>>(7);
  s.ValorFechamentoCalculado = l.Get<std::optional<Decimal>>(8);
  s.Diferenca = l.Get<std::optional<Decimal>>(9);
  s.ObservacaoAbertura = l.Get<std::optional<std::string>>(10);
  s.ObservacaoFechamento = l.Get<std::optional<std::string>>(11);
  s.AbertaEm = l.Get<tempo::Instante>(12);
  s.FechadaEm = l.Get<std::optional<tempo::Instante>>(13);
  s.FechadaPor = l.Get<std::optional<Uuid>>(14);
  s.Caixa = l.Get<std::optional<std::string>>(15);
  s.Operador = l.Get<std::optional<std::string>>(16);
  s.CreatedAt = l.Get<tempo::Instante>(17);
  s.UpdatedAt = l.Get<tempo::Instante>(18);
  return s;
}

// Stores one form of "no note": text that is absent and text that normalises to nothing both
// become NULL, so readers need not test for an empty string.
std::optional<std::string> Texto(const std::optional<std::string>& t) {
  if (!t) return std::nullopt;
  auto n = brasil::Normalizar(*t);
  if (n.empty()) return std::nullopt;
  return n;
}

}  // namespace

// Filters are added only when given, with the company always among them. The pair returned is the
// page of rows and the total count.
std::pair<std::vector<Caixa>, int64_t> Repository::ListarCaixas(const Context& ctx, const FiltroCaixas& f) {
  try {
    auto b = sqlx::NovoBuilder("c.deleted_at IS NULL");
    b.Add("c.company_id = $%d", f.CompanyID);
    if (f.BranchID) b.Add("c.branch_id = $%d", *f.BranchID);
    if (f.Ativo) b.Add("c.ativo = $%d", *f.Ativo);
    auto busca = brasil::Normalizar(f.Busca);
    if (!busca.empty()) {
      // A percent sign on each side finds the term anywhere in the name or the code. The one
      // pattern is passed once and serves both placeholders.
      std::string padrao = "%";
      padrao += brasil::NormalizarBusca(busca);
      padrao += '%';
      b.Add("(texto_busca(c.nome) LIKE $%d OR lower(c.codigo) LIKE $%d)", padrao);
    }
    // The same conditions serve the count and the page. The count reads cash_registers without the
    // join on branches, so a new filter may refer only to columns of c unless that join is added
    // there.
    return sqlx::Pagina(
        ctx, db_->Q(ctx), b, "SELECT COUNT(*) FROM cash_registers c ",
        "SELECT " + std::string(kColunasCaixa) + std::string(kDeCaixa),
        sqlx::Ordenacao(f.Sort, {"codigo", "nome", "created_at"}, "c.", "codigo") + " " + sqlx::Direcao(f.Order),
        f.Limit, f.Offset, EscanearCaixa);
  } catch (...) {
    apperr::RelancarComoBanco();
  }
}

// The row is kept outside the try so that the not-found error is thrown after it; thrown inside,
// it would land in the catch meant for database failures.
Caixa Repository::BuscarCaixa(const Context& ctx, const Uuid& company, const Uuid& id) {
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(ctx, kBuscarCaixa, {id, company});
  } catch (...) {
    apperr::RelancarComoBanco();
  }
  if (!l) throw CaixaNaoEncontrado();
  return EscanearCaixa(*l);
}

// Locks first and reads second, so the register returned, including its open session, is read
// after any wait for another transaction. Outside a transaction the lock would end with its own
// statement and protect nothing afterwards.
Caixa Repository::TravarCaixa(const Context& ctx, const Uuid& company, const Uuid& id) {
  bool achou = false;
  try {
    achou = db_->Q(ctx).QueryRowOpt(ctx, kTravarCaixa, {id, company}).has_value();
  } catch (...) {
    apperr::RelancarComoBanco();
  }
  if (!achou) throw CaixaNaoEncontrado();
  return BuscarCaixa(ctx, company, id);
}

// Fills the id and the dates of `c` in place. Filial and SessaoAbertaID are not touched;
// BuscarCaixa gives those.
void Repository::CriarCaixa(const Context& ctx, Caixa& c) {
  try {
    auto l = db_->Q(ctx).QueryRow(ctx, kCriarCaixa, {c.CompanyID, c.BranchID, c.Codigo, c.Nome, c.Descricao, c.Ativo});
    c.ID = l.Get<Uuid>(0);
    c.CreatedAt = l.Get<tempo::Instante>(1);
    c.UpdatedAt = l.Get<tempo::Instante>(2);
  } catch (...) {
    TraduzirErro();
  }
}

// Changes only the columns present in the request.
void Repository::AtualizarCaixa(const Context& ctx, const Uuid& company, const Uuid& id,
                                const AtualizarCaixaRequest& req) {
  // Id and company are handed over first because the WHERE clause below names them as $1 and $2;
  // the values being set come after them.
  sqlx::Setter s({id, company});
  if (req.Codigo) s.Set("codigo", *req.Codigo);
  if (req.Nome) s.Set("nome", *req.Nome);
  if (req.Descricao) s.Set("descricao", *req.Descricao);
  if (req.Ativo) s.Set("ativo", *req.Ativo);
  // Refused before any SQL, as an empty SET list would not be a valid statement.
  if (s.Vazio()) throw apperr::Validation("NO_CHANGES", "Nenhum campo informado para atualização");
  int64_t n = 0;
  try {
    n = db_->Q(ctx)
            .Exec(ctx,
                  "UPDATE cash_registers SET " + s.Clausula() +
                      " WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL",
                  s.Args())
            ->Afetadas();
  } catch (...) {
    TraduzirErro();
  }
  // No row matched: missing, deleted or of another company.
  if (n == 0) throw CaixaNaoEncontrado();
}

// The order matters: the lock comes before the look for an open session, so an opening that takes
// the same lock either finishes first and is seen here, or waits for the delete. The inner context
// `c` must be used for the queries, since it carries the transaction.
void Repository::ExcluirCaixa(const Context& ctx, const Uuid& company, const Uuid& id) {
  db_->InTx(ctx, [&](const Context& c) {
    // Results are noted in these flags and judged after the try, so the refusals below are not
    // caught as database errors.
    bool achou = false, aberta = false;
    int64_t n = 0;
    try {
      achou = db_->Q(c).QueryRowOpt(c, kTravarCaixa, {id, company}).has_value();
      if (achou) aberta = db_->Q(c).QueryRow(c, kTemSessaoAberta, {id, company}).Get<bool>(0);
      // Runs only when the register was found and is free, so n stays 0 in the other cases.
      if (achou && !aberta) n = db_->Q(c).Exec(c, kExcluirCaixa, {id, company})->Afetadas();
    } catch (...) {
      apperr::RelancarComoBanco();
    }
    // Tested before the n == 0 check, because a register with an open session also leaves n at 0
    // and would otherwise be reported as not found.
    if (aberta) throw apperr::Conflict("CASH_SESSION_OPEN", "Não é possível excluir um caixa com sessão aberta");
    if (!achou || n == 0) throw CaixaNaoEncontrado();
  });
}

// False for a branch that is missing, deleted or of another company; the caller decides which
// error to raise.
bool Repository::FilialViva(const Context& ctx, const Uuid& company, const Uuid& branch) {
  try {
    return db_->Q(ctx).QueryRow(ctx, kFilialViva, {branch, company}).Get<bool>(0);
  } catch (...) {
    apperr::RelancarComoBanco();
  }
}

// Works as ListarCaixas does, ordered by opening time.
std::pair<std::vector<Sessao>, int64_t> Repository::ListarSessoes(const Context& ctx, const FiltroSessoes& f) {
  try {
    sqlx::Builder b;
    b.Add("s.company_id = $%d", f.CompanyID);
    if (f.BranchID) b.Add("s.branch_id = $%d", *f.BranchID);
    if (f.CashRegisterID) b.Add("s.cash_register_id = $%d", *f.CashRegisterID);
    if (f.UserID) b.Add("s.user_id = $%d", *f.UserID);
    // An empty status means no filter, so open and closed sessions both come back.
    if (!f.Status.empty()) b.Add("s.status = $%d", f.Status);
    // The count has only cash_sessions as s, so filters must keep to that table's columns.
    return sqlx::Pagina(ctx, db_->Q(ctx), b, "SELECT COUNT(*) FROM cash_sessions s ",
                        "SELECT " + std::string(kColunasSessao) + std::string(kDeSessao),
                        "s.aberta_em " + sqlx::Direcao(f.Order), f.Limit, f.Offset, EscanearSessao);
  } catch (...) {
    apperr::RelancarComoBanco();
  }
}

Sessao Repository::BuscarSessao(const Context& ctx, const Uuid& company, const Uuid& id) {
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(ctx, kBuscarSessao, {id, company});
  } catch (...) {
    apperr::RelancarComoBanco();
  }
  if (!l) throw SessaoNaoEncontrada();
  return EscanearSessao(*l);
}

// Having no open session is reported as an error with its own code, not as an empty result.
Sessao Repository::BuscarSessaoAberta(const Context& ctx, const Uuid& company, const Uuid& user) {
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(ctx, kBuscarSessaoAberta, {user, company});
  } catch (...) {
    apperr::RelancarComoBanco();
  }
  if (!l) throw apperr::NotFound("CASH_SESSION_NOT_OPEN", "Nenhuma sessão de caixa aberta para este usuário");
  return EscanearSessao(*l);
}

namespace {
// Dereferences the row without a test, so callers must have ruled out an empty result. Only the
// seven columns of kTravarSessao are filled; names, notes and closing figures keep their defaults,
// so the result does not replace BuscarSessao.
Sessao EscanearTravada(const std::optional<database::Linha>& l) {
  Sessao s;
  s.ID = l->Get<Uuid>(0);
  s.CompanyID = l->Get<Uuid>(1);
  s.BranchID = l->Get<Uuid>(2);
  s.CashRegisterID = l->Get<Uuid>(3);
  s.UserID = l->Get<std::optional<Uuid>>(4);
  s.Status = l->Get<std::string>(5);
  s.ValorAbertura = l->Get<Decimal>(6);
  return s;
}
}  // namespace

// Returns the session whatever its status: whoever needs it open must check Status, which stays
// true while the lock is held.
Sessao Repository::TravarSessao(const Context& ctx, const Uuid& company, const Uuid& id) {
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(ctx, kTravarSessao, {id, company});
  } catch (...) {
    apperr::RelancarComoBanco();
  }
  if (!l) throw SessaoNaoEncontrada();
  return EscanearTravada(l);
}

// On success `m` receives its id, date and resulting balance; when nothing is written it is left
// as it came.
std::pair<Sessao, bool> Repository::TravarSessaoEInserir(const Context& ctx, const Uuid& company, Movimento& m) {
  std::vector<database::ResultadoPtr> r;
  try {
    // The lock must be the first statement of the batch, because the insert reads the latest
    // balance and two unlocked writers could build on the same one. The results come back in the
    // same order, r[0] for the session and r[1] for the movement.
    r = db_->Q(ctx).Lote(ctx, {{std::string(kTravarSessao), {m.SessionID, company}},
                               {std::string(kInserirNaSessaoAberta),
                                {company, m.SessionID, m.Tipo, m.FormaPagamento, m.Valor, m.Motivo, m.DocumentoTipo,
                                 m.DocumentoID, m.UserID}}});
  } catch (...) {
    apperr::RelancarComoBanco();
  }
  // The insert cannot have written anything in this case, since it demands the same session and
  // company.
  if (r[0]->Linhas() == 0) throw SessaoNaoEncontrada();
  auto s = EscanearTravada((*r[0])[0]);
  // False has two causes: the session is not open, or the balance would leave its range. The
  // returned Status tells the caller which.
  if (r[1]->Linhas() == 0) return {std::move(s), false};
  auto l = (*r[1])[0];
  m.ID = l.Get<Uuid>(0);
  m.CreatedAt = l.Get<tempo::Instante>(1);
  m.SaldoPosterior = l.Get<Decimal>(2);
  return {std::move(s), true};
}

// The result is ignored, so an unknown user locks nothing and raises no error.
void Repository::TravarUsuario(const Context& ctx, const Uuid& user) {
  try {
    db_->Q(ctx).Exec(ctx, kTravarUsuario, {user});
  } catch (...) {
    apperr::RelancarComoBanco();
  }
}

// Fills the id, status and dates of `s`. The note is stored normalised, but the field in `s` keeps
// the text as given.
void Repository::CriarSessao(const Context& ctx, Sessao& s) {
  try {
    auto l = db_->Q(ctx).QueryRow(
        ctx, kCriarSessao,
        {s.CompanyID, s.BranchID, s.CashRegisterID, s.UserID, s.ValorAbertura, Texto(s.ObservacaoAbertura)});
    s.ID = l.Get<Uuid>(0);
    s.Status = l.Get<std::string>(1);
    s.AbertaEm = l.Get<tempo::Instante>(2);
    s.CreatedAt = l.Get<tempo::Instante>(3);
    s.UpdatedAt = l.Get<tempo::Instante>(4);
  } catch (...) {
    // Two rules can fail here, one open session per user and one per register. The index name
    // separates them; both use the same code with a different message, and any other unique
    // violation is reported as the register's.
    if (auto c = database::IsUniqueViolation(std::current_exception())) {
      // The user's own open session is found (and named) before the insert, under his row
      // lock; the index is the guarantee behind that check.
      if (*c == "cash_sessions_usuario_aberta_unica")
        throw apperr::Conflict("CASH_SESSION_ALREADY_OPEN", "Este usuário já possui uma sessão de caixa aberta");
      throw apperr::Conflict("CASH_SESSION_ALREADY_OPEN", "Este caixa já possui uma sessão aberta");
    }
    apperr::RelancarComoBanco();
  }
}

// Stores the three figures as given and does no arithmetic, so the caller must work out the
// expected balance and the difference while holding the session's lock, or a movement could slip
// in between.
void Repository::FecharSessao(const Context& ctx, const Uuid& id, const Decimal& contado, const Decimal& esperado,
                              const Decimal& diferenca, const Uuid& por, const std::optional<std::string>& observacao) {
  int64_t n = 0;
  try {
    n = db_->Q(ctx).Exec(ctx, kFecharSessao, {id, contado, esperado, diferenca, por, Texto(observacao)})->Afetadas();
  } catch (...) {
    apperr::RelancarComoBanco();
  }
  if (n == 0) throw apperr::Conflict("CASH_SESSION_ALREADY_CLOSED", "Esta sessão de caixa já foi fechada");
}

Decimal Repository::SaldoAtual(const Context& ctx, const Uuid& session) {
  try {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, kSaldoAtual, {session});
    // A session without movements has a balance of zero.
    return l ? l->Get<Decimal>(0) : Decimal();
  } catch (...) {
    apperr::RelancarComoBanco();
  }
}

bool Repository::InserirMovimentoEncadeado(const Context& ctx, Movimento& m) {
  try {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, kInserirEncadeado,
                                     {m.CompanyID, m.SessionID, m.Tipo, m.FormaPagamento, m.Valor, m.Motivo,
                                      m.DocumentoTipo, m.DocumentoID, m.UserID});
    if (!l) return false;
    m.ID = l->Get<Uuid>(0);
    m.CreatedAt = l->Get<tempo::Instante>(1);
    m.SaldoPosterior = l->Get<Decimal>(2);
    return true;
  } catch (...) {
    apperr::RelancarComoBanco();
  }
}

void Repository::AdiarTravaDaSessaoAberta(const Context& ctx, const Uuid& company, const Uuid& session) {
  // The handler runs after this method has returned, so it captures nothing and works from the
  // exception alone.
  db_->Adiar(ctx, {"SELECT caixa_travar_sessao_aberta($1, $2)", {session, company}}, [](std::exception_ptr e) {
    database::ErroPg copia("");
    auto* pg = database::ComoErroPg(e, copia);
    // The SQL function signals its refusals through its own SQLSTATE codes: TV002 becomes the
    // not-found error and TV003 the not-open one. Any other failure is passed on as a database
    // error.
    if (pg && pg->SQLState() == "TV002") throw SessaoNaoEncontrada();
    if (pg && pg->SQLState() == "TV003")
      throw apperr::Conflict("CASH_SESSION_NOT_OPEN", "A sessão de caixa não está aberta");
    throw apperr::Database(e);
  });
}

// Since the insert runs later, `m` is constant and gets back no id, date or balance. The sale's
// row must exist by then, because the entry is selected from it. A Motivo of "Venda " with series
// 1 and number 42 is stored as "Venda 1/42"; a null Motivo would make the whole description NULL,
// as joining text with NULL does in SQL.
void Repository::AdiarEntradaDaVenda(const Context& ctx, const Movimento& m) {
  db_->Adiar(ctx,
             {std::string(kInserirEntradaDaVenda),
              {m.CompanyID, m.SessionID, m.Tipo, m.FormaPagamento, m.Valor, m.Motivo, m.DocumentoTipo, m.DocumentoID,
               m.UserID}},
             [](std::exception_ptr e) {
               database::ErroPg copia("");
               // 22003 is PostgreSQL's numeric value out of range, raised when the new balance
               // does not fit its column; it is reported against the valor field.
               if (auto* pg = database::ComoErroPg(e, copia); pg && pg->SQLState() == "22003")
                 throw apperr::AcimaDoLimite("valor", "Saldo do caixa");
               throw apperr::Database(e);
             });
}

// Takes no company, so the caller must first have found the session within its own. A session
// without movements gives an empty list.
std::vector<Movimento> Repository::ListarMovimentos(const Context& ctx, const Uuid& session) {
  std::vector<Movimento> out;
  try {
    auto r = db_->Q(ctx).Query(ctx, kListarMovimentos, {session});
    for (int i = 0; i < r->Linhas(); ++i) {
      auto l = (*r)[i];
      Movimento m;
      m.ID = l.Get<Uuid>(0);
      m.CompanyID = l.Get<Uuid>(1);
      m.SessionID = l.Get<Uuid>(2);
      m.Tipo = l.Get<std::string>(3);
      m.FormaPagamento = l.Get<std::optional<std::string>>(4);
      m.Valor = l.Get<Decimal>(5);
      m.SaldoPosterior = l.Get<Decimal>(6);
      m.Motivo = l.Get<std::optional<std::string>>(7);
      m.DocumentoTipo = l.Get<std::optional<std::string>>(8);
      m.DocumentoID = l.Get<std::optional<Uuid>>(9);
      m.UserID = l.Get<std::optional<Uuid>>(10);
      // Null when the movement has no user, as the join on users is a LEFT JOIN.
      m.Usuario = l.Get<std::optional<std::string>>(11);
      m.CreatedAt = l.Get<tempo::Instante>(12);
      out.push_back(std::move(m));
    }
  } catch (...) {
    apperr::RelancarComoBanco();
  }
  return out;
}

// Joins two sources: the drawer's figures from the movements and the totals per form from the
// sales' payments. They are two separate statements, so they are sure to describe the same moment
// only while the session is kept from changing.
caixa::Resumo Repository::ResumoSessao(const Context& ctx, const Uuid& session) {
  caixa::Resumo r;
  try {
    auto l = db_->Q(ctx).QueryRow(ctx, kResumo, {session});
    r.Suprimentos = l.Get<Decimal>(0);
    r.Sangrias = l.Get<Decimal>(1);
    r.VendasDinheiro = l.Get<Decimal>(2);
    r.Devolucoes = l.Get<Decimal>(3);
    r.Cancelamentos = l.Get<Decimal>(4);
    // Matches the last saldo_posterior as long as closing entries carry no amount, since both add
    // up the same signed values.
    r.SaldoEsperado = l.Get<Decimal>(5);
    r.TotalMovimentos = l.Get<int64_t>(6);
    auto f = db_->Q(ctx).Query(ctx, kTotaisPorForma, {session});
    for (int i = 0; i < f->Linhas(); ++i) {
      auto x = (*f)[i];
      r.PorForma.push_back({x.Get<std::string>(0), x.Get<Decimal>(1), x.Get<int64_t>(2)});
    }
  } catch (...) {
    apperr::RelancarComoBanco();
  }
  return r;
}

// The repository shares ownership of the database handle, which therefore lives at least as long
// as it does.
std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db) {
  return std::make_shared<Repository>(std::move(db));
}

}  // namespace tivra::caixa
