/*
 * Runs the SQL behind stock balances, the movement ledger and reservations, and turns rows into
 * records and database failures into apperr errors. A posting first locks its balances
 * (TravarSaldo, TravarSaldos or PrepararBaixa), the caller works out the new figures, and Gravar
 * or AdiarGravacao writes ledger rows and balances together. Those writes store absolute figures,
 * so reading and writing must share one transaction, or the row locks end in between and a
 * concurrent change is overwritten. Balances are locked before reservations and in ascending
 * product order, which keeps concurrent postings from deadlocking. The listing queries at the end
 * take no locks.
 */
#include "estoque/repository.h"

#include "apperr/apperr.h"
#include "sqlx/sqlx.h"

namespace tivra::estoque {
namespace {

// ---- balances and the ledger

constexpr std::string_view kTravarSaldo =
    "SELECT id, product_id, quantidade, quantidade_reservada, custo_medio FROM inventories "
    "WHERE branch_id = $1 AND product_id = $2 FOR UPDATE";
// Only the key columns are given, so the quantities start at the table's defaults. DO NOTHING lets
// two transactions create the same balance without an error; the loser finds the winner's row when
// it locks.
constexpr std::string_view kCriarSaldo =
    "INSERT INTO inventories (company_id, branch_id, product_id) VALUES ($1, $2, $3) "
    "ON CONFLICT (branch_id, product_id) DO NOTHING";
// Inserted in ascending product order, so two postings creating the same balances wait on
// each other in one order.
constexpr std::string_view kCriarSaldos =
    "INSERT INTO inventories (company_id, branch_id, product_id) "
    "SELECT $1, $2, p FROM unnest($3::uuid[]) AS p ORDER BY p "
    "ON CONFLICT (branch_id, product_id) DO NOTHING";
// Locks are taken in product order, and the rows come back in that order, not in the order of the
// caller's list.
constexpr std::string_view kTravarSaldos =
    "SELECT id, product_id, quantidade, quantidade_reservada, custo_medio FROM inventories "
    "WHERE branch_id = $1 AND product_id = ANY($2::uuid[]) ORDER BY product_id FOR UPDATE";

// Row order follows the batch (ordinality), so `sequencia` numbers the rows in posting order.
constexpr std::string_view kInserirMovimentos =
    "INSERT INTO inventory_movements (company_id, branch_id, product_id, tipo, quantidade, saldo_anterior, "
    "saldo_posterior, custo_unitario, custo_total, custo_medio_posterior, motivo, documento_tipo, documento_id, "
    "user_id) "
    "SELECT $1, v.branch_id, v.product_id, v.tipo, v.quantidade, v.anterior, v.posterior, v.custo, v.total, v.medio, "
    "NULLIF(v.motivo, ''), NULLIF(v.doc_tipo, ''), v.doc_id, $2 "
    "FROM unnest($3::uuid[], $4::uuid[], $5::text[], $6::numeric[], $7::numeric[], $8::numeric[], $9::numeric[], "
    "$10::numeric[], $11::numeric[], $12::text[], $13::text[], $14::uuid[]) WITH ORDINALITY "
    "AS v(branch_id, product_id, tipo, quantidade, anterior, posterior, custo, total, medio, motivo, doc_tipo, "
    "doc_id, ord) ORDER BY v.ord "
    "RETURNING id, created_at, sequencia";
// Writes final figures, not differences, so the rows must have stayed locked since they were read.
// Each id may appear once in the arrays: with two source rows for one balance, PostgreSQL applies
// just one of them.
constexpr std::string_view kAtualizarSaldos =
    "UPDATE inventories i SET quantidade = v.q, custo_medio = v.c, quantidade_reservada = v.r, "
    "ultima_movimentacao_at = NOW() "
    "FROM unnest($1::uuid[], $2::numeric[], $3::numeric[], $4::numeric[]) AS v(id, q, c, r) WHERE i.id = v.id";

// A product of another company or a deleted one gives no row, so callers can't tell it from an id
// that does not exist.
constexpr std::string_view kBuscarProduto =
    "SELECT id, codigo, descricao, controla_estoque FROM products "
    "WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL";
constexpr std::string_view kBuscarProdutos =
    "SELECT id, codigo, descricao, controla_estoque FROM products "
    "WHERE id = ANY($1::uuid[]) AND company_id = $2 AND deleted_at IS NULL";
// Column order is what the three places that build a Filial read: id, name, then the permission
// for negative stock.
constexpr std::string_view kBuscarFilial =
    "SELECT id, nome, permite_estoque_negativo FROM branches "
    "WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL";

// ---- reservations

// Balances first (ascending product, then branch), the reservations after them: the one
// order every writer of reserved quantities follows.
constexpr std::string_view kTravarSaldosDasReservas =
    "SELECT i.id FROM inventories i "
    "WHERE i.company_id = $1 AND i.id IN (SELECT inventory_id FROM inventory_reservations "
    "WHERE documento_tipo = $2 AND documento_id = $3 AND status = 'ATIVA') "
    "ORDER BY i.product_id, i.branch_id FOR UPDATE";
// FOR UPDATE OF res locks the reservations alone. The joined balances are not locked here, so the
// caller must already hold them to keep the lock order. The status is tested again because a
// reservation may have been closed while the balances were awaited.
constexpr std::string_view kReservasDosSaldos =
    "SELECT res.id, res.inventory_id, i.branch_id, i.product_id, res.quantidade "
    "FROM inventory_reservations res JOIN inventories i ON i.id = res.inventory_id "
    "WHERE res.inventory_id = ANY($1::uuid[]) AND res.documento_tipo = $2 AND res.documento_id = $3 "
    "AND res.status = 'ATIVA' ORDER BY i.product_id, i.branch_id FOR UPDATE OF res";
// A posting's balances, asked in the round trip that looks its products and branch up: the
// products of `ids` (uuid[]) that keep stock are picked here, as the service picks them, and
// nothing is touched unless `filial` is a live branch of company $1.
std::string Controlados(std::string_view ids, std::string_view filial) {
  // Both arguments are SQL text, a placeholder or an expression, and go into the statement as they
  // are; values travel as bound parameters. Every statement using this fragment must bind the
  // company as $1.
  return "SELECT p.id FROM products p WHERE p.id = ANY(" + std::string(ids) +
         ") AND p.company_id = $1 AND p.deleted_at IS NULL "
         "AND p.controla_estoque AND EXISTS (SELECT 1 FROM branches b WHERE b.id = " +
         std::string(filial) + " AND b.company_id = $1 AND b.deleted_at IS NULL)";
}
std::string CriarSaldosControlados(std::string_view ids, std::string_view filial) {
  // The insert follows ascending product id, the same order in which the locking statement takes
  // the rows. An empty Controlados result inserts nothing.
  return "INSERT INTO inventories (company_id, branch_id, product_id) SELECT $1, " + std::string(filial) +
         ", c.id FROM (" + Controlados(ids, filial) +
         ") c ORDER BY c.id ON CONFLICT (branch_id, product_id) DO NOTHING";
}
std::string TravarSaldosControlados(std::string_view ids, std::string_view filial) {
  // Has to run as a separate statement after the insert, since a statement does not see rows
  // created by a later one. The column order is the one EscanearPosicao reads.
  return "SELECT id, product_id, quantidade, quantidade_reservada, custo_medio FROM inventories WHERE branch_id = " +
         std::string(filial) + " AND product_id IN (" + Controlados(ids, filial) + ") ORDER BY product_id FOR UPDATE";
}
// The same rows as kReservasDosSaldos, named by the balances' branch and products.
std::string ReservasDosControlados(std::string_view ids, std::string_view filial, std::string_view docTipo,
                                   std::string_view docID) {
  // Runs after the balances are locked and locks only the reservation rows. Column order must stay
  // equal to kReservasDosSaldos, as both are read by EscanearReserva.
  return "SELECT res.id, res.inventory_id, i.branch_id, i.product_id, res.quantidade "
         "FROM inventory_reservations res JOIN inventories i ON i.id = res.inventory_id WHERE i.branch_id = " +
         std::string(filial) + " AND i.product_id IN (" + Controlados(ids, filial) +
         ") AND res.documento_tipo = " + std::string(docTipo) + " AND res.documento_id = " + std::string(docID) +
         " AND res.status = 'ATIVA' ORDER BY i.product_id, i.branch_id FOR UPDATE OF res";
}
// Fixed-parameter forms used by PrepararBaixa: $1 company, $2 branch, $3 product ids, and $4 and
// $5 for the document type and id. They are built once, when the program starts.
const std::string kCriarSaldosControlados = CriarSaldosControlados("$3::uuid[]", "$2");
const std::string kTravarSaldosControlados = TravarSaldosControlados("$3::uuid[]", "$2");
const std::string kReservasDosControlados = ReservasDosControlados("$3::uuid[]", "$2", "$4", "$5");
// Gives one row at most: the ON CONFLICT target in kReservarSeCouber requires a unique index over
// balance and document for active reservations.
constexpr std::string_view kBuscarReservaAtiva =
    "SELECT res.id, res.inventory_id, i.branch_id, i.product_id, res.quantidade "
    "FROM inventory_reservations res JOIN inventories i ON i.id = res.inventory_id "
    "WHERE res.inventory_id = $1 AND res.documento_tipo = $2 AND res.documento_id = $3 AND res.status = 'ATIVA' "
    "FOR UPDATE OF res";
// Check and take in one statement: the conditional update locks the balance only when the
// free quantity covers the request (unless the branch allows negative stock), and the
// document's active reservation grows, or is created, on the same balance.
constexpr std::string_view kReservarSeCouber =
    "WITH s AS (UPDATE inventories SET quantidade_reservada = quantidade_reservada + $3 "
    "WHERE branch_id = $1 AND product_id = $2 AND ($4 OR quantidade - quantidade_reservada >= $3) RETURNING id) "
    "INSERT INTO inventory_reservations (inventory_id, documento_tipo, documento_id, quantidade, expires_at) "
    "SELECT id, $5, $6, $3, $7 FROM s "
    "ON CONFLICT (inventory_id, documento_tipo, documento_id) WHERE status = 'ATIVA' "
    "DO UPDATE SET quantidade = inventory_reservations.quantidade + EXCLUDED.quantidade "
    "RETURNING inventory_id";
// Has no ON CONFLICT clause, so a second active reservation of the document on the same balance
// fails, and CriarReserva reports it as a conflict.
constexpr std::string_view kCriarReserva =
    "INSERT INTO inventory_reservations (inventory_id, documento_tipo, documento_id, quantidade, expires_at) "
    "VALUES ($1, $2, $3, $4, $5)";
// $2 is a signed difference: a positive value enlarges the reservation, a negative one releases
// part of it.
constexpr std::string_view kSomarQuantidadeReserva =
    "UPDATE inventory_reservations SET quantidade = quantidade + $2 WHERE id = $1";
constexpr std::string_view kSomarReservada =
    "UPDATE inventories SET quantidade_reservada = quantidade_reservada + $2 WHERE id = $1";
// Sums per balance before updating, because UPDATE ... FROM applies only one source row to each
// target. Two reservations of 3 and 2 on the same balance must take off 5; without the GROUP BY
// only 3 or 2 would go.
constexpr std::string_view kDescontarReservadas =
    "UPDATE inventories i SET quantidade_reservada = i.quantidade_reservada - v.q "
    "FROM (SELECT id, SUM(q) AS q FROM unnest($1::uuid[], $2::numeric[]) AS u(id, q) GROUP BY id) v "
    "WHERE i.id = v.id";
// The status test makes a repeated close do nothing, and a reservation already closed keeps its
// first final status.
constexpr std::string_view kEncerrarReservas =
    "UPDATE inventory_reservations SET status = $2 WHERE id = ANY($1::uuid[]) AND status = 'ATIVA'";

// ---- queries

constexpr std::string_view kColunasSaldo =
    "SELECT i.id, i.company_id, i.branch_id, i.product_id, i.quantidade, i.quantidade_reservada, "
    "i.quantidade_disponivel, i.custo_medio, i.ultima_movimentacao_at, b.nome, p.codigo, p.descricao, p.unidade, "
    "p.estoque_minimo, p.estoque_maximo, i.created_at, i.updated_at "
    "FROM inventories i JOIN branches b ON b.id = i.branch_id JOIN products p ON p.id = i.product_id ";
// Repeats the joins of kColunasSaldo so that one WHERE clause, using the aliases i, b and p, fits
// both the count and the page.
constexpr std::string_view kContarSaldos =
    "SELECT COUNT(*) FROM inventories i JOIN branches b ON b.id = i.branch_id JOIN products p ON p.id = i.product_id ";
// true sorts above false, so DESC puts the head branch first and the others follow by code. Unlike
// Listar, this does not filter out deleted products.
constexpr std::string_view kListarPorProduto =
    "WHERE i.company_id = $1 AND i.product_id = $2 ORDER BY b.matriz DESC, b.codigo ASC";
constexpr std::string_view kBuscarSaldo = "WHERE i.company_id = $1 AND i.branch_id = $2 AND i.product_id = $3";

// Users are joined with LEFT JOIN because user_id may be null; an inner join would drop those
// movements from the history.
constexpr std::string_view kColunasMovimento =
    "SELECT m.id, m.company_id, m.branch_id, m.product_id, m.tipo, m.quantidade, m.saldo_anterior, "
    "m.saldo_posterior, m.custo_unitario, m.custo_total, m.custo_medio_posterior, m.motivo, m.documento_tipo, "
    "m.documento_id, m.user_id, u.nome, p.codigo, p.descricao, b.nome, m.created_at "
    "FROM inventory_movements m JOIN products p ON p.id = m.product_id JOIN branches b ON b.id = m.branch_id "
    "LEFT JOIN users u ON u.id = m.user_id ";
// Has no joins, so ListarMovimentos may filter only on columns of m. A condition on p, b or u
// would need the join added here as well.
constexpr std::string_view kContarMovimentos = "SELECT COUNT(*) FROM inventory_movements m ";

// ---- helpers

[[noreturn]] void Falha() {
  // Call it only inside a catch block, where std::current_exception() holds the failure to wrap.
  // Being noreturn, it lets functions that return a value end in their catch without a return.
  throw apperr::Database(std::current_exception());
}

// Builds a PostgreSQL array literal: "1.5" and an empty optional give {1.5,NULL}, and an empty
// vector gives {}. Elements are not quoted or escaped, so it suits numbers and UUIDs but not free
// text, which is bound as a vector of strings instead.
std::string Lista(const std::vector<std::optional<std::string>>& v) {
  std::string s = "{";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ',';
    s += v[i] ? *v[i] : "NULL";
  }
  return s + "}";
}
// Arrays with missing values, such as a movement without a unit cost, go through text so that the
// gap reaches the database as NULL.
std::string Decimais(const std::vector<std::optional<Decimal>>& v) {
  std::vector<std::optional<std::string>> t;
  t.reserve(v.size());
  for (const auto& d : v) t.push_back(d ? std::optional<std::string>(d->String()) : std::nullopt);
  return Lista(t);
}
std::string Uuids(const std::vector<std::optional<Uuid>>& v) {
  std::vector<std::optional<std::string>> t;
  t.reserve(v.size());
  for (const auto& u : v) t.push_back(u ? std::optional<std::string>(u->String()) : std::nullopt);
  return Lista(t);
}

// Columns are read by position: id, product, quantity, reserved, average cost. Every statement
// that locks balances must select them in this order.
Posicao EscanearPosicao(const database::Linha& l) {
  return {l.Get<Uuid>(0), l.Get<Uuid>(1), l.Get<Decimal>(2), l.Get<Decimal>(3), l.Get<Decimal>(4)};
}
Produto EscanearProduto(const database::Linha& l) {
  return {l.Get<Uuid>(0), l.Get<std::string>(1), l.Get<std::string>(2), l.Get<bool>(3)};
}
// Reads reservation id, balance id, branch, product and quantity, in the order shared by the three
// reservation queries.
Reserva EscanearReserva(const database::Linha& l) {
  return {l.Get<Uuid>(0), l.Get<Uuid>(1), l.Get<Uuid>(2), l.Get<Uuid>(3), l.Get<Decimal>(4)};
}

// The positions follow kColunasSaldo. A column inserted in the middle of that list shifts every
// index after it, so new ones are best put at the end.
Saldo EscanearSaldo(const database::Linha& l) {
  Saldo s;
  s.ID = l.Get<Uuid>(0);
  s.CompanyID = l.Get<Uuid>(1);
  s.BranchID = l.Get<Uuid>(2);
  s.ProductID = l.Get<Uuid>(3);
  s.Quantidade = l.Get<Decimal>(4);
  s.QuantidadeReservada = l.Get<Decimal>(5);
  s.QuantidadeDisponivel = l.Get<Decimal>(6);
  s.CustoMedio = l.Get<Decimal>(7);
  s.UltimaMovimentacaoAt = l.Get<std::optional<tempo::Instante>>(8);
  s.Filial = l.Get<std::string>(9);
  s.ProdutoCodigo = l.Get<std::string>(10);
  s.ProdutoDescricao = l.Get<std::string>(11);
  s.Unidade = l.Get<std::string>(12);
  s.EstoqueMinimo = l.Get<Decimal>(13);
  s.EstoqueMaximo = l.Get<std::optional<Decimal>>(14);
  s.CreatedAt = l.Get<tempo::Instante>(15);
  s.UpdatedAt = l.Get<tempo::Instante>(16);
  return s;
}

// The positions follow kColunasMovimento. Index 15, the user's name, must stay optional because
// the LEFT JOIN may leave it null, even when the other joined names are present.
Movimento EscanearMovimento(const database::Linha& l) {
  Movimento m;
  m.ID = l.Get<Uuid>(0);
  m.CompanyID = l.Get<Uuid>(1);
  m.BranchID = l.Get<Uuid>(2);
  m.ProductID = l.Get<Uuid>(3);
  m.Tipo = l.Get<std::string>(4);
  m.Quantidade = l.Get<Decimal>(5);
  m.SaldoAnterior = l.Get<Decimal>(6);
  m.SaldoPosterior = l.Get<Decimal>(7);
  m.CustoUnitario = l.Get<std::optional<Decimal>>(8);
  m.CustoTotal = l.Get<std::optional<Decimal>>(9);
  m.CustoMedioPosterior = l.Get<Decimal>(10);
  m.Motivo = l.Get<std::optional<std::string>>(11);
  m.DocumentoTipo = l.Get<std::optional<std::string>>(12);
  m.DocumentoID = l.Get<std::optional<Uuid>>(13);
  m.UserID = l.Get<std::optional<Uuid>>(14);
  m.Usuario = l.Get<std::optional<std::string>>(15);
  m.ProdutoCodigo = l.Get<std::string>(16);
  m.ProdutoDescricao = l.Get<std::string>(17);
  m.Filial = l.Get<std::string>(18);
  m.CreatedAt = l.Get<tempo::Instante>(19);
  return m;
}

// Shared by TravarSaldo and TravarSaldos for a balance that is still missing after the attempt to
// create it.
apperr::Error SemSaldo() {
  return apperr::NotFound("INVENTORY_NOT_FOUND", "Produto sem estoque registrado nesta filial");
}

}  // namespace

// ---------------------------------------------------------------- balances and the ledger

Posicao Repository::TravarSaldo(const Context& ctx, const Uuid& company, const Uuid& branch, const Uuid& product) {
  // Returns the locked balance of one product in one branch, creating it on first use. The lock
  // lasts until the transaction ends.
  std::optional<database::Linha> l;
  try {
    // The row usually exists: lock it at once, and create it only when missing.
    l = db_->Q(ctx).QueryRowOpt(ctx, kTravarSaldo, {branch, product});
    // The second select is needed even when the insert added nothing: another transaction may have
    // created the row in the meantime, and only this select reads and locks it.
    if (!l) {
      db_->Q(ctx).Exec(ctx, kCriarSaldo, {company, branch, product});
      l = db_->Q(ctx).QueryRowOpt(ctx, kTravarSaldo, {branch, product});
    }
  } catch (...) {
    Falha();
  }
  // Thrown outside the try so that the not-found error is not caught and wrapped as a database
  // failure.
  if (!l) throw SemSaldo();
  return EscanearPosicao(*l);
}

// Creates what is missing and locks the rest in one batch, returning the balances by ascending
// product id. The ids must be distinct.
std::vector<Posicao> Repository::TravarSaldos(const Context& ctx, const Uuid& company, const Uuid& branch,
                                              const std::vector<Uuid>& produtos) {
  std::vector<Posicao> out;
  if (produtos.empty()) return out;
  try {
    auto r = db_->Q(ctx).Lote(ctx, {{std::string(kCriarSaldos), {company, branch, produtos}},
                                    {std::string(kTravarSaldos), {branch, produtos}}});
    // Index 0 is the insert, which returns no rows; the locked balances are the second result.
    const auto& res = r[1];
    out.reserve(res->Linhas());
    for (int i = 0; i < res->Linhas(); ++i) out.push_back(EscanearPosicao((*res)[i]));
  } catch (...) {
    Falha();
  }
  // Catches products whose balance could not be locked. A repeated id fails here as well: a list
  // with the same product twice gives one row, and 1 differs from 2.
  if (out.size() != produtos.size()) throw SemSaldo();
  return out;
}

// Reads five consecutive results starting at desde, so the preparation can sit behind other
// statements of a batch. With desde = 2, products come from result 2, the branch from 3, balances
// from 5 and reservations from 6. The positions must match the statement order in PrepararBaixa
// and InstrucoesDeBaixa.
Repository::Baixa Repository::LerBaixa(const std::vector<database::ResultadoPtr>& r, size_t desde) {
  Baixa b;
  const auto& produtos = *r.at(desde);
  for (int i = 0; i < produtos.Linhas(); ++i) {
    auto p = EscanearProduto(produtos[i]);
    b.produtos.emplace(p.ID, std::move(p));
  }
  // No row means the branch does not exist, is deleted or belongs to another company. Then
  // b.filial is not assigned, and the statements after it found no balances either.
  if (r.at(desde + 1)->Linhas() > 0) {
    auto l = (*r[desde + 1])[0];
    b.filial = Filial{l.Get<Uuid>(0), l.Get<std::string>(1), l.Get<bool>(2)};
  }
  // Skips desde + 2, the insert that creates missing balances and returns no rows.
  const auto& saldos = *r.at(desde + 3);
  for (int i = 0; i < saldos.Linhas(); ++i) b.saldos.push_back(EscanearPosicao(saldos[i]));
  const auto& reservas = *r.at(desde + 4);
  for (int i = 0; i < reservas.Linhas(); ++i) b.reservas.push_back(EscanearReserva(reservas[i]));
  return b;
}

// Gathers what a stock-lowering posting needs in one batch. Missing products or a missing branch
// raise no error here; the caller must look for them in the returned Baixa. The order matters:
// create the balances, lock them, then lock the reservations.
Repository::Baixa Repository::PrepararBaixa(const Context& ctx, const Uuid& company, const Uuid& branch,
                                            const std::vector<Uuid>& ids, const std::string& docTipo,
                                            const Uuid& docID) {
  try {
    return LerBaixa(db_->Q(ctx).Lote(ctx, {{std::string(kBuscarProdutos), {ids, company}},
                                           {std::string(kBuscarFilial), {branch, company}},
                                           {kCriarSaldosControlados, {company, branch, ids}},
                                           {kTravarSaldosControlados, {company, branch, ids}},
                                           {kReservasDosControlados, {company, branch, ids, docTipo, docID}}}),
                    0);
  } catch (...) {
    Falha();
  }
}

// The same five steps as PrepararBaixa, but the product list and the branch are SQL expressions
// computed from $2 (o.origem), so they need not be known beforehand. The results are read with
// LerBaixa, so a statement added, removed or moved here must be matched there and in
// PrepararBaixa.
std::vector<database::Instrucao> Repository::InstrucoesDeBaixa(const Uuid& company, const OrigemDaBaixa& o,
                                                               const std::string& docTipo, const Uuid& docID) {
  return {{"SELECT id, codigo, descricao, controla_estoque FROM products WHERE id = ANY(" + o.produtos +
               ") AND company_id = $1 AND deleted_at IS NULL",
           {company, o.origem}},
          {"SELECT id, nome, permite_estoque_negativo FROM branches WHERE id = " + o.filial +
               " AND company_id = $1 AND deleted_at IS NULL",
           {company, o.origem}},
          {CriarSaldosControlados(o.produtos, o.filial), {company, o.origem}},
          {TravarSaldosControlados(o.produtos, o.filial), {company, o.origem}},
          {ReservasDosControlados(o.produtos, o.filial, "$3", "$4"), {company, o.origem, docTipo, docID}}};
}

namespace {

// Gravar's statements: the reservations to close, the ledger rows, the balances.
std::vector<database::Instrucao> InstrucoesDeGravacao(const Lote& lote, const std::vector<Uuid>& encerrar,
                                                      std::string_view status) {
  // When there are movements, the ledger insert is always second to last and the balance update
  // last. Gravar finds the insert by that position.
  std::vector<database::Instrucao> lotes;
  if (!encerrar.empty()) lotes.push_back({std::string(kEncerrarReservas), {encerrar, status}});
  // Without movements the balances are not written, even if lote.Saldos has entries; only the
  // closing of reservations remains.
  if (lote.Movimentos.empty()) return lotes;
  const auto& ms = lote.Movimentos;
  // One array per column, joined again by position in unnest. Every loop pass must push exactly
  // one element into each, or values would slide onto the wrong movement.
  std::vector<std::optional<Uuid>> filiais, produtos, docs;
  std::vector<std::string> tipos, motivos, docTipos;
  std::vector<std::optional<Decimal>> qtds, anteriores, posteriores, custos, totais, medios;
  for (const auto& m : ms) {
    filiais.emplace_back(m.BranchID);
    produtos.emplace_back(m.ProductID);
    tipos.push_back(m.Tipo);
    qtds.emplace_back(m.Quantidade);
    anteriores.emplace_back(m.SaldoAnterior);
    posteriores.emplace_back(m.SaldoPosterior);
    custos.push_back(m.CustoUnitario);
    totais.push_back(m.CustoTotal);
    medios.emplace_back(m.CustoMedioPosterior);
    // Missing texts travel as empty strings and NULLIF turns them back into NULL. A reason given
    // as an empty string is therefore stored as NULL too.
    motivos.push_back(m.Motivo.value_or(""));
    docTipos.push_back(m.DocumentoTipo.value_or(""));
    docs.push_back(m.DocumentoID);
  }
  std::vector<std::optional<Uuid>> ids;
  std::vector<std::optional<Decimal>> q, c, r;
  // Reads the balances through their pointers now, so the caller must have finished changing
  // quantity, cost and reserved amount before this point.
  for (const auto* p : lote.Saldos) {
    ids.emplace_back(p->ID);
    q.emplace_back(p->Quantidade);
    c.emplace_back(p->CustoMedio);
    r.emplace_back(p->Reservada);
  }
  // Company and user are taken from the first movement and apply to all rows, so a batch must not
  // mix them. The branch goes per row, which lets one batch cover both sides of a transfer.
  lotes.push_back({std::string(kInserirMovimentos),
                   {ms.front().CompanyID, ms.front().UserID, Uuids(filiais), Uuids(produtos), tipos, Decimais(qtds),
                    Decimais(anteriores), Decimais(posteriores), Decimais(custos), Decimais(totais), Decimais(medios),
                    motivos, docTipos, Uuids(docs)}});
  lotes.push_back({std::string(kAtualizarSaldos), {Uuids(ids), Decimais(q), Decimais(c), Decimais(r)}});
  return lotes;
}

}  // namespace

// Closes reservations, writes the ledger and updates the balances, then fills in the ID and
// CreatedAt of each movement in lote.
void Repository::Gravar(const Context& ctx, Lote& lote, const std::vector<Uuid>& encerrar, std::string_view status) {
  auto lotes = InstrucoesDeGravacao(lote, encerrar, status);
  if (lotes.empty()) return;
  try {
    auto resultados = db_->Q(ctx).Lote(ctx, lotes);
    // Must come before the index below: with only the reservation update there is one result, and
    // size() - 2 would wrap around.
    if (lote.Movimentos.empty()) return;
    // With reservations to close there are three results and this is index 1; without them there
    // are two and it is index 0.
    const auto& res = resultados[resultados.size() - 2];
    // Identity values follow the insertion order: the n-th smallest sequencia is line n.
    std::vector<std::tuple<int64_t, Uuid, tempo::Instante>> linhas;
    for (int i = 0; i < res->Linhas(); ++i) {
      auto l = (*res)[i];
      // sequencia goes first in the tuple because the sort compares elements from left to right.
      linhas.emplace_back(l.Get<int64_t>(2), l.Get<Uuid>(0), l.Get<tempo::Instante>(1));
    }
    // RETURNING promises no row order, so it is restored here. Rows returned with sequencia 42,
    // 40, 41 become 40, 41, 42 and belong to movements 0, 1 and 2.
    std::sort(linhas.begin(), linhas.end());
    for (size_t i = 0; i < linhas.size() && i < lote.Movimentos.size(); ++i) {
      lote.Movimentos[i].ID = std::get<1>(linhas[i]);
      lote.Movimentos[i].CreatedAt = std::get<2>(linhas[i]);
    }
  } catch (...) {
    Falha();
  }
}

// Builds the statements at once and hands them to the database layer through Adiar, in the order
// Gravar uses. The batch is const here: its movements get no ID or CreatedAt, so use Gravar when
// the caller needs them. A failure reaches the callback, which raises it as a database error.
void Repository::AdiarGravacao(const Context& ctx, const Lote& lote, const std::vector<Uuid>& encerrar,
                               std::string_view status) {
  for (auto& i : InstrucoesDeGravacao(lote, encerrar, status))
    db_->Adiar(ctx, std::move(i), [](std::exception_ptr e) { throw apperr::Database(e); });
}

// Throws when the product is missing, deleted or of another company, while BuscarProdutos merely
// leaves it out.
Produto Repository::BuscarProduto(const Context& ctx, const Uuid& company, const Uuid& product) {
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(ctx, kBuscarProduto, {product, company});
  } catch (...) {
    Falha();
  }
  if (!l) throw apperr::NotFound("PRODUCT_NOT_FOUND", "Produto não encontrado");
  return EscanearProduto(*l);
}

// Ids not found are absent from the map, so the caller must check each one it asked for. Repeated
// ids do no harm, since the result is keyed by product.
std::map<Uuid, Produto> Repository::BuscarProdutos(const Context& ctx, const Uuid& company,
                                                   const std::vector<Uuid>& ids) {
  std::map<Uuid, Produto> out;
  try {
    auto res = db_->Q(ctx).Query(ctx, kBuscarProdutos, {ids, company});
    for (int i = 0; i < res->Linhas(); ++i) {
      auto p = EscanearProduto((*res)[i]);
      out.emplace(p.ID, std::move(p));
    }
  } catch (...) {
    Falha();
  }
  return out;
}

// The branch id is bound first and the company second, the reverse of the argument order.
std::optional<Filial> Repository::BuscarFilialOpt(const Context& ctx, const Uuid& company, const Uuid& branch) {
  try {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, kBuscarFilial, {branch, company});
    if (!l) return std::nullopt;
    return Filial{l->Get<Uuid>(0), l->Get<std::string>(1), l->Get<bool>(2)};
  } catch (...) {
    Falha();
  }
}

// Looks both up in one batch and leaves the missing one empty, so the caller decides which error
// to report first.
std::pair<std::optional<Produto>, std::optional<Filial>> Repository::BuscarProdutoEFilial(const Context& ctx,
                                                                                          const Uuid& company,
                                                                                          const Uuid& product,
                                                                                          const Uuid& branch) {
  std::optional<Produto> produto;
  std::optional<Filial> filial;
  try {
    auto r = db_->Q(ctx).Lote(
        ctx, {{std::string(kBuscarProduto), {product, company}}, {std::string(kBuscarFilial), {branch, company}}});
    if (r[0]->Linhas() > 0) produto = EscanearProduto((*r[0])[0]);
    if (r[1]->Linhas() > 0) {
      auto l = (*r[1])[0];
      filial = Filial{l.Get<Uuid>(0), l.Get<std::string>(1), l.Get<bool>(2)};
    }
  } catch (...) {
    Falha();
  }
  return {std::move(produto), std::move(filial)};
}

// The throwing form of BuscarFilialOpt, for callers that cannot go on without the branch.
Filial Repository::BuscarFilial(const Context& ctx, const Uuid& company, const Uuid& branch) {
  auto f = BuscarFilialOpt(ctx, company, branch);
  if (!f) throw apperr::NotFound("BRANCH_NOT_FOUND", "Filial não encontrada");
  return *f;
}

// ---------------------------------------------------------------- reservations

std::vector<Reserva> Repository::TravarReservasAtivas(const Context& ctx, const Uuid& company,
                                                      const std::string& docTipo, const Uuid& docID) {
  // Two steps in a fixed order: lock the balances that have active reservations of the document,
  // then the reservations themselves. Doing it in one query would leave the order between the two
  // tables open.
  try {
    auto saldos = db_->Q(ctx).Query(ctx, kTravarSaldosDasReservas, {company, docTipo, docID});
    std::vector<Uuid> ids;
    for (int i = 0; i < saldos->Linhas(); ++i) ids.push_back((*saldos)[i].Get<Uuid>(0));
    // No active reservation is a normal outcome and gives an empty list, not an error.
    if (ids.empty()) return {};
    return ReservasDosSaldos(ctx, ids, docTipo, docID);
  } catch (const apperr::Error&) {
    // ReservasDosSaldos has already translated its own failures, so these pass unchanged and are
    // not wrapped twice.
    throw;
  } catch (...) {
    Falha();
  }
}

// For balances the caller has already locked; it locks only the document's active reservations on
// them. Balances without such a reservation add nothing to the result.
std::vector<Reserva> Repository::ReservasDosSaldos(const Context& ctx, const std::vector<Uuid>& saldos,
                                                   const std::string& docTipo, const Uuid& docID) {
  std::vector<Reserva> out;
  if (saldos.empty()) return out;
  try {
    auto res = db_->Q(ctx).Query(ctx, kReservasDosSaldos, {saldos, docTipo, docID});
    for (int i = 0; i < res->Linhas(); ++i) out.push_back(EscanearReserva((*res)[i]));
  } catch (...) {
    Falha();
  }
  return out;
}

// Locks the reservation it returns, so the balance should be locked first to keep the order used
// elsewhere.
std::optional<Reserva> Repository::BuscarReservaAtiva(const Context& ctx, const Uuid& saldo, const std::string& docTipo,
                                                      const Uuid& docID) {
  try {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, kBuscarReservaAtiva, {saldo, docTipo, docID});
    if (!l) return std::nullopt;
    return EscanearReserva(*l);
  } catch (...) {
    Falha();
  }
}

// Returns true when the quantity was reserved. With 10 in stock and 7 reserved, a request for 3
// fits (10 - 7 >= 3) and raises the reserved amount to 10, while a request for 4 changes nothing
// and gives false. A missing balance also gives false, even with semLimite. When an active
// reservation grows, its existing expiry stays and expira is not used.
bool Repository::ReservarSeCouber(const Context& ctx, const Uuid& branch, const Uuid& product,
                                  const Decimal& quantidade, bool semLimite, const std::string& docTipo,
                                  const Uuid& docID, const std::optional<tempo::Instante>& expira) {
  try {
    return db_->Q(ctx)
        .QueryRowOpt(ctx, kReservarSeCouber, {branch, product, quantidade, semLimite, docTipo, docID, expira})
        .has_value();
  } catch (...) {
    Falha();
  }
}

// Inserts the reservation row only; the balance's reserved total must be raised separately with
// SomarReservada.
void Repository::CriarReserva(const Context& ctx, const Uuid& saldo, const std::string& docTipo, const Uuid& docID,
                              const Decimal& quantidade, const std::optional<tempo::Instante>& expira) {
  try {
    db_->Q(ctx).Exec(ctx, kCriarReserva, {saldo, docTipo, docID, quantidade, expira});
  } catch (...) {
    // After this error PostgreSQL refuses further statements in the transaction until a rollback,
    // so the caller can't simply go on and enlarge the existing reservation.
    if (database::IsUniqueViolation(std::current_exception()))
      throw apperr::Conflict("RESERVATION_ALREADY_EXISTS",
                             "Já existe uma reserva ativa deste produto para o documento informado");
    Falha();
  }
}

// Changes the reservation but not the total kept on its balance. Pass the same signed value to
// SomarReservada, or the two stop agreeing.
void Repository::SomarQuantidadeReserva(const Context& ctx, const Uuid& reserva, const Decimal& valor) {
  try {
    db_->Q(ctx).Exec(ctx, kSomarQuantidadeReserva, {reserva, valor});
  } catch (...) {
    // The limit is left to the table's check constraint: releasing 6 from a reservation of 5 is
    // refused by the database and reported as a conflict.
    if (database::IsCheckViolation(std::current_exception()))
      throw apperr::Conflict("RESERVATION_INVALID", "A liberação deixaria a reserva negativa");
    Falha();
  }
}

// The addition happens inside the UPDATE, on the current value, so a concurrent change is not lost
// as it could be with a figure read earlier.
void Repository::SomarReservada(const Context& ctx, const Uuid& saldo, const Decimal& valor) {
  try {
    db_->Q(ctx).Exec(ctx, kSomarReservada, {saldo, valor});
  } catch (...) {
    if (database::IsCheckViolation(std::current_exception()))
      throw apperr::Conflict("RESERVATION_INVALID", "A reserva deixaria o estoque reservado negativo");
    Falha();
  }
}

// Takes the reservations' quantities off their balances but leaves the reservations active;
// EncerrarReservas closes them. A Posicao read before this call holds the old reserved amount, and
// passing it to Gravar afterwards would write that amount back.
void Repository::DescontarReservadas(const Context& ctx, const std::vector<Reserva>& reservas) {
  if (reservas.empty()) return;
  std::vector<std::optional<Uuid>> ids;
  std::vector<std::optional<Decimal>> qs;
  // Several reservations may name the same balance; the statement adds them up.
  for (const auto& r : reservas) {
    ids.emplace_back(r.InventoryID);
    qs.emplace_back(r.Quantidade);
  }
  try {
    db_->Q(ctx).Exec(ctx, kDescontarReservadas, {Uuids(ids), Decimais(qs)});
  } catch (...) {
    if (database::IsCheckViolation(std::current_exception()))
      throw apperr::Conflict("RESERVATION_INVALID", "A reserva deixaria o estoque reservado negativo");
    Falha();
  }
}

// Changes the status only. The reserved totals must be lowered by DescontarReservadas or by the
// figures given to Gravar.
void Repository::EncerrarReservas(const Context& ctx, const std::vector<Uuid>& reservas, std::string_view status) {
  if (reservas.empty()) return;
  try {
    db_->Q(ctx).Exec(ctx, kEncerrarReservas, {reservas, status});
  } catch (...) {
    Falha();
  }
}

// ---------------------------------------------------------------- queries

std::pair<std::vector<Saldo>, int64_t> Repository::Listar(const Context& ctx, const Filtro& f) {
  // The count and the page share this builder, so every filter applies to both. The company
  // condition is added unconditionally; the others only when the filter asks for them.
  auto b = sqlx::NovoBuilder("p.deleted_at IS NULL");
  b.Add("i.company_id = $%d", f.CompanyID);
  if (f.BranchID) b.Add("i.branch_id = $%d", *f.BranchID);
  if (f.ProductID) b.Add("i.product_id = $%d", *f.ProductID);
  if (f.CategoryID) b.Add("p.category_id = $%d", *f.CategoryID);
  // A balance exactly at its minimum is included: with a minimum of 5, a quantity of 5 is listed.
  if (f.AbaixoMinimo) b.AddRaw("i.quantidade <= p.estoque_minimo");
  // Zero and negative balances both count as out of stock. Setting SemEstoque and ComEstoque
  // together matches nothing.
  if (f.SemEstoque) b.AddRaw("i.quantidade <= 0");
  if (f.ComEstoque) b.AddRaw("i.quantidade > 0");
  b.AddBusca("(texto_busca(p.descricao) LIKE $%d OR LOWER(p.codigo) LIKE $%d)", f.Busca);
  try {
    // A column name can't be a bound parameter, so the requested sort is mapped to fixed names and
    // its own text does not enter the SQL.
    std::string coluna = f.Sort == "quantidade"   ? "i.quantidade"
                         : f.Sort == "updated_at" ? "i.updated_at"
                                                  : "p.descricao";
    // The description follows as second key, so balances with equal quantities or update times
    // come out alphabetically.
    return sqlx::Pagina(ctx, db_->Q(ctx), b, kContarSaldos, kColunasSaldo,
                        coluna + " " + sqlx::Direcao(f.Order) + ", p.descricao ASC", f.Limit, f.Offset, EscanearSaldo);
  } catch (...) {
    Falha();
  }
}

// Gives one entry per branch that has a balance row; branches where the product has no row do not
// appear as zero.
std::vector<Saldo> Repository::ListarPorProduto(const Context& ctx, const Uuid& company, const Uuid& product) {
  try {
    auto res = db_->Q(ctx).Query(ctx, std::string(kColunasSaldo) + std::string(kListarPorProduto), {company, product});
    std::vector<Saldo> out;
    for (int i = 0; i < res->Linhas(); ++i) out.push_back(EscanearSaldo((*res)[i]));
    return out;
  } catch (...) {
    Falha();
  }
}

// Only reads: unlike TravarSaldo it creates and locks nothing, and a missing balance gives an
// empty optional. Don't base a later write on its figures.
std::optional<Saldo> Repository::BuscarSaldo(const Context& ctx, const Uuid& company, const Uuid& branch,
                                             const Uuid& product) {
  try {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, std::string(kColunasSaldo) + std::string(kBuscarSaldo),
                                     {company, branch, product});
    if (!l) return std::nullopt;
    return EscanearSaldo(*l);
  } catch (...) {
    Falha();
  }
}

std::pair<std::vector<Movimento>, int64_t> Repository::ListarMovimentos(const Context& ctx, const FiltroMovimento& f) {
  sqlx::Builder b;
  b.Add("m.company_id = $%d", f.CompanyID);
  if (f.BranchID) b.Add("m.branch_id = $%d", *f.BranchID);
  if (f.ProductID) b.Add("m.product_id = $%d", *f.ProductID);
  if (!f.Tipo.empty()) b.Add("m.tipo = $%d", f.Tipo);
  // The start is inclusive and the end exclusive, with auditoria::FimDoDia turning the end moment
  // into the limit of its calendar day.
  if (f.Inicio) b.Add("m.created_at >= $%d", f.Inicio->Instante);
  if (f.Fim) b.Add("m.created_at < $%d", auditoria::FimDoDia(*f.Fim));
  try {
    // Sorted by sequencia, not by created_at, so movements written in one batch keep their posting
    // order even when their times are equal.
    return sqlx::Pagina(ctx, db_->Q(ctx), b, kContarMovimentos, kColunasMovimento,
                        "m.sequencia " + sqlx::Direcao(f.Order), f.Limit, f.Offset, EscanearMovimento);
  } catch (...) {
    Falha();
  }
}

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db) {
  return std::make_shared<Repository>(std::move(db));
}

}  // namespace tivra::estoque
