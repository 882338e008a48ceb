/*
 * Stores payables and receivables, the payments made on them and the reversals of those payments,
 * and builds the listings and totals over them. The wallet code selects a table and its column
 * names through Metadados, so one set of methods serves both tables; those names are joined into
 * the SQL text, while values are bound as parameters. Locking a title, changing its amounts and
 * recording the payment or its reversal are separate methods, so they hold together only inside
 * one transaction of the caller. The caller also works out the amounts and the new status;
 * constraint violations come back as application errors.
 */
#include "apperr/apperr.h"
#include "financeiro/repository.h"
#include "sqlx/sqlx.h"

namespace tivra::financeiro {
namespace {

// The statement projection: 18 columns, shared by the listing and the single-line lookup.
constexpr std::string_view kProjecaoTransacao =
    "SELECT t.id, t.company_id, t.tipo, COALESCE(t.payable_id, t.receivable_id), t.data::text, t.valor, t.juros, "
    "t.multa, t.desconto, t.valor_efetivo, t.forma, t.observacao, u.nome, t.created_at, "
    "COALESCE(ap.descricao, ar.descricao), fc.nome, est.created_at, est.motivo "
    "FROM financial_transactions t "
    "LEFT JOIN users u ON u.id = t.user_id "
    "LEFT JOIN accounts_payable ap ON ap.id = t.payable_id "
    "LEFT JOIN accounts_receivable ar ON ar.id = t.receivable_id "
    "LEFT JOIN financial_categories fc ON fc.id = COALESCE(ap.category_id, ar.category_id) "
    "LEFT JOIN financial_transaction_reversals est ON est.transaction_id = t.id ";

// session_id is written as NULL on this path. One of payable_id and receivable_id is NULL as well,
// since InserirTransacao fills only the one of the title's wallet.
constexpr std::string_view kInserirTransacao =
    "INSERT INTO financial_transactions (company_id, tipo, payable_id, receivable_id, session_id, data, valor, juros, "
    "multa, desconto, valor_efetivo, forma, observacao, user_id) "
    "VALUES ($1, $2, $3, $4, NULL, $5, $6, $7, $8, $9, $10, $11, $12, $13) RETURNING id, created_at";

// A reversal is a row of its own; the transaction it refers to is neither changed nor deleted.
constexpr std::string_view kRegistrarEstorno =
    "INSERT INTO financial_transaction_reversals (transaction_id, motivo, user_id) VALUES ($1, $2, $3)";

// The left join with IS NULL keeps only payments that have no reversal. A null date leaves that
// side of the period open, and both ends are inclusive: 2026-06-01 to 2026-06-30 takes in payments
// made on either day. COALESCE gives 0 instead of NULL when nothing matches.
constexpr std::string_view kTotais =
    "SELECT COALESCE(SUM(t.valor_efetivo) FILTER (WHERE t.tipo = 'RECEBIMENTO'), 0), "
    "COALESCE(SUM(t.valor_efetivo) FILTER (WHERE t.tipo = 'PAGAMENTO'), 0) "
    "FROM financial_transactions t "
    "LEFT JOIN financial_transaction_reversals est ON est.transaction_id = t.id "
    "WHERE t.company_id = $1 AND est.transaction_id IS NULL "
    "AND ($2::date IS NULL OR t.data >= $2::date) AND ($3::date IS NULL OR t.data <= $3::date)";

apperr::Error TituloNaoEncontrado() {
  return apperr::NotFound("FINANCIAL_TITLE_NOT_FOUND", "Título não encontrado");
}

using apperr::NoBanco;

// Reads 25 columns by position, so Campos() has to produce them in this order, with the due date
// as text. The wallet, the balance and the overdue flag are not read from the row but set at the
// end. hoje is a parameter so that a listing can judge all its rows by one date.
Titulo EscanearTitulo(const database::Linha& l, std::string_view carteira, const Data& hoje) {
  Titulo t;
  t.ID = l.Get<Uuid>(0);
  t.CompanyID = l.Get<Uuid>(1);
  t.BranchID = l.Get<std::optional<Uuid>>(2);
  t.ParceiroID = l.Get<std::optional<Uuid>>(3);
  t.OrigemID = l.Get<std::optional<Uuid>>(4);
  t.CategoryID = l.Get<std::optional<Uuid>>(5);
  t.CostCenterID = l.Get<std::optional<Uuid>>(6);
  t.Documento = l.Get<std::optional<std::string>>(7);
  t.Descricao = l.Get<std::string>(8);
  t.Parcela = l.Get<int32_t>(9);
  t.TotalParcelas = l.Get<int32_t>(10);
  t.Vencimento = l.Get<std::string>(11);
  t.ValorOriginal = l.Get<Decimal>(12);
  t.ValorPago = l.Get<Decimal>(13);
  t.Juros = l.Get<Decimal>(14);
  t.Multa = l.Get<Decimal>(15);
  t.Desconto = l.Get<Decimal>(16);
  t.Status = l.Get<std::string>(17);
  t.QuitadoEm = l.Get<std::optional<tempo::Instante>>(18);
  t.Observacao = l.Get<std::optional<std::string>>(19);
  t.Parceiro = l.Get<std::optional<std::string>>(20);
  t.Categoria = l.Get<std::optional<std::string>>(21);
  t.CentroCusto = l.Get<std::optional<std::string>>(22);
  t.CreatedAt = l.Get<tempo::Instante>(23);
  t.UpdatedAt = l.Get<tempo::Instante>(24);
  t.Carteira = std::string(carteira);
  // Interest and fine are not passed in: they take no part in the balance.
  t.Saldo = SaldoDe(t.ValorOriginal, t.ValorPago, t.Desconto);
  t.Vencido = Vencido(t.Status, t.Vencimento, hoje);
  return t;
}

// The column order is that of kProjecaoTransacao. Columns 16 and 17 come from the left join on
// reversals, so they are empty for a payment that still stands.
Transacao EscanearTransacao(const database::Linha& l) {
  Transacao t;
  t.ID = l.Get<Uuid>(0);
  t.CompanyID = l.Get<Uuid>(1);
  t.Tipo = l.Get<std::string>(2);
  t.TituloID = l.Get<Uuid>(3);
  t.DataPagamento = l.Get<std::string>(4);
  t.Valor = l.Get<Decimal>(5);
  t.Juros = l.Get<Decimal>(6);
  t.Multa = l.Get<Decimal>(7);
  t.Desconto = l.Get<Decimal>(8);
  t.ValorEfetivo = l.Get<Decimal>(9);
  t.Forma = l.Get<std::string>(10);
  t.Observacao = l.Get<std::optional<std::string>>(11);
  t.Usuario = l.Get<std::optional<std::string>>(12);
  t.CreatedAt = l.Get<tempo::Instante>(13);
  t.Descricao = l.Get<std::optional<std::string>>(14);
  t.Categoria = l.Get<std::optional<std::string>>(15);
  t.EstornadaEm = l.Get<std::optional<tempo::Instante>>(16);
  t.MotivoEstorno = l.Get<std::optional<std::string>>(17);
  // The projection has no wallet column, so the wallet follows from tipo: PAGAMENTO gives PAGAR,
  // anything else RECEBER.
  t.Carteira = t.Tipo == "PAGAMENTO" ? "PAGAR" : "RECEBER";
  return t;
}

std::string Direcao(const std::string& order) {
  return sqlx::Direcao(order);
}

}  // namespace

// The company is part of the filter, so another company's title gives the same error as a missing
// one. The overdue flag is worked out against today at each read, not stored.
Titulo Repository::BuscarTitulo(const Context& ctx, std::string_view carteira, const Uuid& companyID, const Uuid& id) {
  const auto& c = Metadados(carteira);
  std::string sql = "SELECT " + c.Campos() + c.Origem() + " WHERE t.id = $1 AND t.company_id = $2";
  return NoBanco([&] {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, sql, {id, companyID});
    if (!l) throw TituloNaoEncontrado();
    return EscanearTitulo(*l, carteira, Hoje());
  });
}

// Selects from the wallet's table without joins, so only the title's row is locked. A second
// caller for the same title waits here until the first transaction ends and, at read committed,
// then reads the amounts it left: after a committed payment of 40 on a title of 100 it sees
// valor_pago 40, not 0. Without a transaction in ctx the lock would end with the statement.
Titulo Repository::TravarTitulo(const Context& ctx, std::string_view carteira, const Uuid& companyID, const Uuid& id) {
  const auto& c = Metadados(carteira);
  std::string sql =
      "SELECT id, company_id, branch_id, status, valor_original, valor_pago, juros, multa, desconto, "
      "vencimento::text, descricao FROM " +
      std::string(c.Tabela) + " WHERE id = $1 AND company_id = $2 FOR UPDATE";
  return NoBanco([&] {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, sql, {id, companyID});
    if (!l) throw TituloNaoEncontrado();
    Titulo t;
    t.ID = l->Get<Uuid>(0);
    t.CompanyID = l->Get<Uuid>(1);
    t.BranchID = l->Get<std::optional<Uuid>>(2);
    t.Status = l->Get<std::string>(3);
    t.ValorOriginal = l->Get<Decimal>(4);
    t.ValorPago = l->Get<Decimal>(5);
    t.Juros = l->Get<Decimal>(6);
    t.Multa = l->Get<Decimal>(7);
    t.Desconto = l->Get<Decimal>(8);
    t.Vencimento = l->Get<std::string>(9);
    t.Descricao = l->Get<std::string>(10);
    t.Carteira = std::string(carteira);
    t.Saldo = SaldoDe(t.ValorOriginal, t.ValorPago, t.Desconto);
    return t;
  });
}

// Checks and inserts in one statement. If a given branch, partner, category or cost centre fails
// its EXISTS test, the SELECT yields no row, so nothing is inserted and RETURNING comes back
// empty. A null reference passes its test. t is changed only after the insert has succeeded.
void Repository::CriarTitulo(const Context& ctx, Titulo& t) {
  const auto& c = Metadados(t.Carteira);
  // Foreign keys alone would accept another company's branch, partner, category or cost
  // centre: the insert happens only when each given reference is a row of this company.
  std::string sql = "INSERT INTO " + std::string(c.Tabela) + " (company_id, branch_id, " +
                    std::string(c.ColunaParceiro) + ", " + std::string(c.ColunaOrigem) +
                    ", category_id, cost_center_id, documento, descricao, parcela, total_parcelas, vencimento, "
                    "valor_original, observacao) "
                    "SELECT $1::uuid, $2::uuid, $3::uuid, $4::uuid, $5::uuid, $6::uuid, $7::text, $8::text, "
                    "$9::smallint, $10::smallint, $11::date, $12::numeric, $13::text "
                    "WHERE ($2::uuid IS NULL OR EXISTS (SELECT 1 FROM branches WHERE id = $2::uuid AND company_id = "
                    "$1::uuid)) AND ($3::uuid IS NULL OR EXISTS (SELECT 1 FROM " +
                    std::string(c.TabelaParceiro) +
                    " WHERE id = $3::uuid AND company_id = $1::uuid)) "
                    "AND ($5::uuid IS NULL OR EXISTS (SELECT 1 FROM financial_categories WHERE id = $5::uuid AND "
                    "company_id = $1::uuid)) "
                    "AND ($6::uuid IS NULL OR EXISTS (SELECT 1 FROM cost_centers WHERE id = $6::uuid AND company_id "
                    "= $1::uuid)) "
                    "RETURNING id, status, created_at, updated_at";
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(
        ctx, sql,
        {t.CompanyID, t.BranchID, t.ParceiroID, t.OrigemID, t.CategoryID, t.CostCenterID, t.Documento, t.Descricao,
         t.Parcela, t.TotalParcelas, t.Vencimento, t.ValorOriginal, t.Observacao});
  } catch (...) {
    auto e = std::current_exception();
    if (database::IsCheckViolation(e))
      throw apperr::Validation("INVALID_TITLE", "Valores inválidos para o título").Wrap(e);
    // Same code as for the empty result below, so the client gets one answer whichever check
    // caught the reference.
    if (database::IsForeignKeyViolation(e))
      throw apperr::Validation("INVALID_REFERENCE", "Parceiro, categoria ou centro de custo informado não existe")
          .Wrap(e);
    throw apperr::Database(e);
  }
  // No row and no exception means one of the EXISTS tests failed. This is thrown after the try
  // block because the catch would turn it into a database error.
  if (!l) throw apperr::Validation("INVALID_REFERENCE", "Parceiro, categoria ou centro de custo informado não existe");
  NoBanco([&] {
    t.ID = l->Get<Uuid>(0);
    t.Status = l->Get<std::string>(1);
    t.CreatedAt = l->Get<tempo::Instante>(2);
    t.UpdatedAt = l->Get<tempo::Instante>(3);
  });
  // Nothing has been paid or discounted on a new title yet, so the whole original amount is owed.
  t.Saldo = t.ValorOriginal;
}

// Changes only descriptive fields, the due date and the classification; amounts and status move
// through the settlement and cancellation methods. The order is: refuse an empty request, check
// the references, then update.
void Repository::AtualizarTitulo(const Context& ctx, std::string_view carteira, const Uuid& companyID, const Uuid& id,
                                 const AtualizarTituloRequest& r) {
  const auto& c = Metadados(carteira);
  auto s = sqlx::NovoSetter(id, companyID);
  if (r.CategoryID) s.Set("category_id", *r.CategoryID);
  if (r.CostCenterID) s.Set("cost_center_id", *r.CostCenterID);
  if (r.Documento) s.Set("documento", *r.Documento);
  if (r.Descricao) s.Set("descricao", *r.Descricao);
  if (r.Vencimento) s.Set("vencimento", *r.Vencimento);
  if (r.Observacao) s.Set("observacao", *r.Observacao);
  if (s.Vazio()) throw sqlx::SemAlteracoes();

  NoBanco([&] {
    // The UPDATE does not test which company these two references belong to, so they are checked
    // first. A null $1 or $2 passes its half of the test, which lets one be sent without the
    // other.
    if (r.CategoryID || r.CostCenterID) {
      auto ok = db_->Q(ctx)
                    .QueryRow(ctx,
                              "SELECT ($1::uuid IS NULL OR EXISTS (SELECT 1 FROM financial_categories WHERE id = "
                              "$1::uuid AND company_id = $3::uuid)) AND ($2::uuid IS NULL OR EXISTS (SELECT 1 FROM "
                              "cost_centers WHERE id = $2::uuid AND company_id = $3::uuid))",
                              {r.CategoryID.Opt(), r.CostCenterID.Opt(), companyID})
                    .Get<bool>(0);
      if (!ok) throw apperr::Validation("INVALID_REFERENCE", "Categoria ou centro de custo informado não existe");
    }
  });
  int64_t afetadas = 0;
  try {
    afetadas = db_->Q(ctx)
                   .Exec(ctx,
                         "UPDATE " + std::string(c.Tabela) + " SET " + s.Clausula() +
                             " WHERE id = $1 AND company_id = $2 AND status IN ('ABERTO', 'PARCIAL')",
                         s.Args())
                   ->Afetadas();
  } catch (...) {
    auto e = std::current_exception();
    if (database::IsCheckViolation(e))
      throw apperr::Validation("INVALID_TITLE", "Valores inválidos para o título").Wrap(e);
    throw apperr::Database(e);
  }
  // The status is tested inside the UPDATE, so a title settled or cancelled in the meantime is not
  // altered. Zero rows also covers an id unknown to the company: both give this conflict.
  if (afetadas == 0) throw apperr::Conflict("FINANCIAL_TITLE_NOT_OPEN", "Só é possível alterar um título em aberto");
}

// Adds one payment to the running totals; the arguments are increments, not new totals. On a title
// of 100 with 40 paid, a valor of 60 with status QUITADO leaves valor_pago at 100 and stamps
// quitado_em; with PARCIAL the stamp is left as it was. The WHERE clause has only the id, so
// company and current status must be settled beforehand, as TravarTitulo allows.
void Repository::AplicarBaixa(const Context& ctx, std::string_view carteira, const Uuid& id, const Decimal& valor,
                              const Decimal& juros, const Decimal& multa, const Decimal& desconto,
                              const std::string& status) {
  const auto& c = Metadados(carteira);
  std::string sql = "UPDATE " + std::string(c.Tabela) +
                    " SET valor_pago = valor_pago + $2, juros = juros + $3, multa = multa + $4, "
                    "desconto = desconto + $5, status = $6::text, "
                    "quitado_em = CASE WHEN $6::text = 'QUITADO' THEN NOW() ELSE quitado_em END WHERE id = $1";
  try {
    db_->Q(ctx).Exec(ctx, sql, {id, valor, juros, multa, desconto, status});
  } catch (...) {
    auto e = std::current_exception();
    if (database::IsCheckViolation(e))
      throw apperr::Validation("INVALID_SETTLEMENT", "Valores inválidos para a baixa").Wrap(e);
    throw apperr::Database(e);
  }
}

// Mirror of AplicarBaixa: it subtracts, so it must be given the very amounts of the payment being
// undone. Undoing 60 on a title with 100 paid leaves 40. quitado_em is cleared unless the new
// status is still QUITADO, so that an open title carries no settlement time.
void Repository::DesfazerBaixa(const Context& ctx, std::string_view carteira, const Uuid& id, const Decimal& valor,
                               const Decimal& juros, const Decimal& multa, const Decimal& desconto,
                               const std::string& status) {
  const auto& c = Metadados(carteira);
  std::string sql = "UPDATE " + std::string(c.Tabela) +
                    " SET valor_pago = valor_pago - $2, juros = juros - $3, multa = multa - $4, "
                    "desconto = desconto - $5, status = $6::text, "
                    "quitado_em = CASE WHEN $6::text = 'QUITADO' THEN quitado_em ELSE NULL END WHERE id = $1";
  try {
    db_->Q(ctx).Exec(ctx, sql, {id, valor, juros, multa, desconto, status});
  } catch (...) {
    auto e = std::current_exception();
    if (database::IsCheckViolation(e))
      throw apperr::Validation("INVALID_SETTLEMENT", "Valores inválidos ao desfazer a baixa").Wrap(e);
    throw apperr::Database(e);
  }
}

// Sets t.Tipo from the wallet, replacing whatever the caller had there, and fills the id and
// creation time from the insert. ValorEfetivo is stored as given, not computed here.
void Repository::InserirTransacao(const Context& ctx, Transacao& t, const Uuid& userID) {
  const auto& c = Metadados(t.Carteira);
  t.Tipo = std::string(c.TipoTransacao);
  // The conditional below picks which of the two receives the title's id; the other stays empty
  // and is bound as NULL.
  std::optional<Uuid> pagar, receber;
  (t.Carteira == "PAGAR" ? pagar : receber) = t.TituloID;
  try {
    auto l = db_->Q(ctx).QueryRow(ctx, kInserirTransacao,
                                  {t.CompanyID, t.Tipo, pagar, receber, t.DataPagamento, t.Valor, t.Juros, t.Multa,
                                   t.Desconto, t.ValorEfetivo, t.Forma, t.Observacao, userID});
    t.ID = l.Get<Uuid>(0);
    t.CreatedAt = l.Get<tempo::Instante>(1);
  } catch (...) {
    auto e = std::current_exception();
    if (database::IsCheckViolation(e))
      throw apperr::Validation("INVALID_TRANSACTION", "Valores inválidos para a transação").Wrap(e);
    throw apperr::Database(e);
  }
}

// ColunaTransacao names the wallet's own reference column, so a payment is found only through the
// title it was made on. The right payment id with another title, wallet or company gives the
// not-found error. A reversed payment is still returned, with EstornadaEm filled.
Transacao Repository::BuscarTransacao(const Context& ctx, std::string_view carteira, const Uuid& companyID,
                                      const Uuid& tituloID, const Uuid& id) {
  const auto& c = Metadados(carteira);
  std::string sql = std::string(kProjecaoTransacao) + "WHERE t.id = $1 AND t.company_id = $2 AND t." +
                    std::string(c.ColunaTransacao) + " = $3";
  return NoBanco([&] {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, sql, {id, companyID, tituloID});
    if (!l) throw apperr::NotFound("FINANCIAL_TRANSACTION_NOT_FOUND", "Pagamento não encontrado neste título");
    return EscanearTransacao(*l);
  });
}

// A second reversal is caught by the unique violation on insert, not by a read beforehand, so two
// simultaneous requests cannot both succeed. PostgreSQL aborts the transaction on such an error,
// so the caller cannot carry on in it without a savepoint. The title's totals are not touched
// here; that is up to DesfazerBaixa.
void Repository::RegistrarEstorno(const Context& ctx, const std::string& motivo, const Uuid& transacaoID,
                                  const Uuid& userID) {
  try {
    db_->Q(ctx).Exec(ctx, kRegistrarEstorno, {transacaoID, motivo, userID});
  } catch (...) {
    auto e = std::current_exception();
    if (database::IsUniqueViolation(e))
      throw apperr::Conflict("FINANCIAL_TRANSACTION_ALREADY_REVERSED", "Este pagamento já foi estornado").Wrap(e);
    throw apperr::Database(e);
  }
}

// Keeps the existing note and appends the reason: with motivo 'erro', an empty observacao becomes
// 'Cancelado: erro' and 'lote 2' becomes 'lote 2 | Cancelado: erro'. A partly paid title can be
// cancelled too, and its paid amounts stay as they are.
void Repository::CancelarTitulo(const Context& ctx, std::string_view carteira, const std::string& motivo,
                                const Uuid& companyID, const Uuid& id) {
  const auto& c = Metadados(carteira);
  std::string sql = "UPDATE " + std::string(c.Tabela) +
                    " SET status = 'CANCELADO', observacao = btrim(CASE WHEN COALESCE(observacao, '') = '' "
                    "THEN 'Cancelado: ' || $3::text ELSE observacao || ' | Cancelado: ' || $3::text END) "
                    "WHERE id = $1 AND company_id = $2 AND status IN ('ABERTO', 'PARCIAL')";
  int64_t n = NoBanco([&] { return db_->Q(ctx).Exec(ctx, sql, {id, companyID, motivo})->Afetadas(); });
  // The status test sits in the UPDATE, so a second cancellation finds no row and ends here, as
  // does an unknown id.
  if (n == 0) throw apperr::Conflict("FINANCIAL_TITLE_NOT_CANCELABLE", "Só é possível cancelar um título em aberto");
}

// Rows are locked in the sorted order, so two callers working on the same origin take the locks in
// the same sequence instead of blocking each other crosswise. An origin without titles gives an
// empty vector, not an error.
std::vector<TituloDaOrigem> Repository::TitulosDaOrigem(const Context& ctx, std::string_view carteira,
                                                        const Uuid& companyID, const Uuid& origemID) {
  const auto& c = Metadados(carteira);
  std::string sql = "SELECT id, status, valor_pago FROM " + std::string(c.Tabela) + " WHERE company_id = $1 AND " +
                    std::string(c.ColunaOrigem) + " = $2 ORDER BY parcela, created_at, id FOR UPDATE";
  return NoBanco([&] {
    auto res = db_->Q(ctx).Query(ctx, sql, {companyID, origemID});
    std::vector<TituloDaOrigem> out;
    out.reserve(res->Linhas());
    for (int i = 0; i < res->Linhas(); ++i) {
      auto l = (*res)[i];
      out.push_back({l.Get<Uuid>(0), l.Get<std::string>(1), l.Get<Decimal>(2)});
    }
    return out;
  });
}

// The filters add up with AND. The count runs on the wallet's table alone, under the alias t,
// while the page query uses the source given by Origem(); a filter may therefore refer only to
// columns of t, or the count would fail.
std::pair<std::vector<Titulo>, int64_t> Repository::ListarTitulos(const Context& ctx, const FiltroTitulos& f) {
  const auto& c = Metadados(f.Carteira);
  auto b = sqlx::NovoBuilder();
  b.Add("t.company_id = $%d", f.CompanyID);
  if (f.BranchID) b.Add("t.branch_id = $%d", *f.BranchID);
  if (f.ParceiroID) b.Add("t." + std::string(c.ColunaParceiro) + " = $%d", *f.ParceiroID);
  if (f.OrigemID) b.Add("t." + std::string(c.ColunaOrigem) + " = $%d", *f.OrigemID);
  if (f.CategoryID) b.Add("t.category_id = $%d", *f.CategoryID);
  if (f.CostCenterID) b.Add("t.cost_center_id = $%d", *f.CostCenterID);
  if (!f.Status.empty()) b.Add("t.status = $%d", f.Status);
  if (f.EmAberto) b.AddRaw("t.status IN ('ABERTO', 'PARCIAL')");
  // The same clock as the flag: today in the shop's zone.
  if (f.Vencidos) b.Add("t.status IN ('ABERTO', 'PARCIAL') AND t.vencimento < $%d::date", Hoje());
  if (f.Inicio) b.Add("t.vencimento >= $%d::date", *f.Inicio);
  if (f.Fim) b.Add("t.vencimento <= $%d::date", *f.Fim);
  // Read once, so the overdue flag cannot change between two rows of a page at midnight.
  const auto hoje = Hoje();
  return NoBanco([&] {
    // Titles due on the same day keep their creation order, whichever direction the due date is
    // sorted in.
    return sqlx::Pagina(ctx, db_->Q(ctx), b, "SELECT COUNT(*) FROM " + std::string(c.Tabela) + " t ",
                        "SELECT " + c.Campos() + c.Origem() + " ",
                        "t.vencimento " + Direcao(f.Order) + ", t.created_at ASC", f.Limit, f.Offset,
                        [&](const database::Linha& l) { return EscanearTitulo(l, f.Carteira, hoje); });
  });
}

// Reversed payments are listed too, marked by EstornadaEm and MotivoEstorno. As in ListarTitulos,
// the count has no joins, so filters may use only columns of t.
std::pair<std::vector<Transacao>, int64_t> Repository::ListarTransacoes(const Context& ctx, const FiltroTransacoes& f) {
  auto b = sqlx::NovoBuilder();
  b.Add("t.company_id = $%d", f.CompanyID);
  if (!f.Tipo.empty()) b.Add("t.tipo = $%d", f.Tipo);
  // The filter has no wallet at hand, so the title's id is looked for in both reference columns.
  if (f.TituloID) b.Add("(t.payable_id = $%d OR t.receivable_id = $%d)", *f.TituloID);
  if (f.Inicio) b.Add("t.data >= $%d::date", *f.Inicio);
  if (f.Fim) b.Add("t.data <= $%d::date", *f.Fim);
  return NoBanco([&] {
    return sqlx::Pagina(ctx, db_->Q(ctx), b, "SELECT COUNT(*) FROM financial_transactions t ", kProjecaoTransacao,
                        "t.data " + Direcao(f.Order) + ", t.created_at ASC", f.Limit, f.Offset, EscanearTransacao);
  });
}

// The return type is qualified because inside the class the plain name Resumo means this method.
financeiro::Resumo Repository::Resumo(const Context& ctx, const Uuid& companyID, const std::optional<Uuid>& branchID,
                                      const Data& hoje) {
  auto ler = [&](std::string_view carteira) {
    const auto& c = Metadados(carteira);
    // With hoje 2026-06-10 and balances of 50 due on 06-08, 20 on 06-10, 30 on 06-15 and 100 on
    // 07-20, the result is 50 overdue, 20 today, 30 in the next 7 days, 200 open and 100 within 30
    // days. The 7-day sum leaves out today, but the 30-day sum has no lower bound and so includes
    // today and the overdue. GREATEST keeps a balance below zero from reducing the sums.
    std::string sql =
        "SELECT COALESCE(SUM(s) FILTER (WHERE vencimento < $3::date), 0), "
        "COUNT(*) FILTER (WHERE vencimento < $3::date), "
        "COALESCE(SUM(s) FILTER (WHERE vencimento = $3::date), 0), "
        "COUNT(*) FILTER (WHERE vencimento = $3::date), "
        "COALESCE(SUM(s) FILTER (WHERE vencimento > $3::date AND vencimento <= $3::date + 7), 0), "
        "COALESCE(SUM(s), 0), "
        "COALESCE(SUM(s) FILTER (WHERE vencimento <= $3::date + 30), 0) "
        "FROM (SELECT vencimento, GREATEST(valor_original - valor_pago - desconto, 0) AS s FROM " +
        std::string(c.Tabela) +
        " WHERE company_id = $1 AND status IN ('ABERTO', 'PARCIAL') AND ($2::uuid IS NULL OR branch_id = $2::uuid)) x";
    auto l = db_->Q(ctx).QueryRow(ctx, sql, {companyID, branchID, hoje});
    ResumoCarteira r;
    r.Vencido = l.Get<Decimal>(0);
    r.QtdVencido = l.Get<int64_t>(1);
    r.Hoje = l.Get<Decimal>(2);
    r.QtdHoje = l.Get<int64_t>(3);
    r.Proximos7Dias = l.Get<Decimal>(4);
    r.EmAberto = l.Get<Decimal>(5);
    r.Proximos30Dias = l.Get<Decimal>(6);
    return r;
  };
  return NoBanco([&] {
    financeiro::Resumo r;
    r.Pagar = ler("PAGAR");
    r.Receber = ler("RECEBER");
    // Negative when more is to be paid than received. Overdue titles are in both terms, so they
    // count as if settled within the period.
    r.Previsto30Dias = r.Receber.Proximos30Dias - r.Pagar.Proximos30Dias;
    return r;
  });
}

// Reversed payments are left out, so these totals can differ from the sum of the lines
// ListarTransacoes returns for the same period. Resultado is negative when more went out than came
// in.
financeiro::TotaisDoExtrato Repository::TotaisDoExtrato(const Context& ctx, const Uuid& companyID,
                                                        const std::optional<Data>& inicio,
                                                        const std::optional<Data>& fim) {
  return NoBanco([&] {
    auto l = db_->Q(ctx).QueryRow(ctx, kTotais, {companyID, inicio, fim});
    financeiro::TotaisDoExtrato t;
    t.Entrou = l.Get<Decimal>(0);
    t.Saiu = l.Get<Decimal>(1);
    t.Resultado = t.Entrou - t.Saiu;
    return t;
  });
}

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db) {
  return std::make_shared<Repository>(std::move(db));
}

}  // namespace tivra::financeiro
