/*
 * Reads and writes sales, their lines, payments and returns in PostgreSQL, and turns database
 * failures into the errors the API answers with. Changes to a sale are built around a row lock:
 * travar and its variants take it first, and the later statements count on it until the
 * transaction ends. Methods named Adiar hand a statement to the database layer with a callback for
 * its failure, so they return no generated ids or numbers. Rows are read by column position, which
 * ties each SELECT list to its Escanear function. Totals, prices and costs arrive already
 * computed; the SQL guards status and ownership, and check violations become validation or
 * conflict errors.
 */
#include "vendas/repository.h"

#include <date/date.h>

#include "apperr/apperr.h"

namespace tivra::vendas {
namespace {

// EscanearVenda reads these by position, 0 to 24, so a column added in the middle shifts every
// index after it. The three nome columns, at 20 to 22, come from the joins in kDeVenda.
constexpr std::string_view kColunasVenda =
    "v.id, v.company_id, v.branch_id, v.cash_register_id, v.cash_session_id, v.user_id, v.customer_id, v.numero, "
    "v.numero_reservado, v.serie, v.status, v.subtotal, v.desconto, v.acrescimo, v.frete, v.total, v.observacao, "
    "v.finalizada_em, v.cancelada_em, v.motivo_cancelamento, c.nome, u.nome, cr.nome, v.created_at, v.updated_at";
// Outer joins keep a sale that has no customer, user or cash register. The trailing space lets
// callers append WHERE directly.
constexpr std::string_view kDeVenda =
    " FROM sales v LEFT JOIN customers c ON c.id = v.customer_id LEFT JOIN users u ON u.id = v.user_id "
    "LEFT JOIN cash_registers cr ON cr.id = v.cash_register_id ";
// Reads sales alone, without the joins of kDeVenda: PostgreSQL refuses FOR UPDATE on the nullable
// side of an outer join. The lock lasts until the transaction ends, so this has to run inside one
// to protect the steps that follow.
constexpr std::string_view kTravar =
    "SELECT id, company_id, branch_id, cash_session_id, status, numero, numero_reservado, serie, subtotal, desconto, "
    "acrescimo, frete, total, customer_id FROM sales WHERE id = $1 AND company_id = $2 FOR UPDATE";
// Leaves out status and the dates, which the database sets and RETURNING hands back.
constexpr std::string_view kCriar =
    "INSERT INTO sales (company_id, branch_id, cash_register_id, cash_session_id, user_id, customer_id, serie, "
    "observacao) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING id, status, created_at, updated_at";
constexpr std::string_view kCliente =
    "SELECT 1 FROM customers WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL";
constexpr std::string_view kAtualizarItem =
    "UPDATE sale_items SET quantidade = $3, preco_unitario = $4, desconto = $5, acrescimo = $6, total = $7 "
    "WHERE id = $2 AND sale_id = $1";
// The counter row stays locked until the finalising transaction ends: numbers come in the
// order the transactions take it, without gaps (a rollback gives its number back). Taking
// the number and closing the sale are one statement, so the lock costs no extra round trip.
constexpr std::string_view kFinalizarComProximoNumero =
    "WITH n AS (INSERT INTO sale_sequences (branch_id, serie, ultimo_numero) VALUES ($8, $9, 1) "
    "ON CONFLICT (branch_id, serie) DO UPDATE SET ultimo_numero = sale_sequences.ultimo_numero + 1 "
    "RETURNING ultimo_numero) "
    "UPDATE sales SET status = 'FINALIZADA', numero = n.ultimo_numero, subtotal = $2, desconto = $3, acrescimo = $4, "
    "frete = $5, total = $6, finalizada_em = NOW(), numero_reservado = NULL, observacao = COALESCE($7, observacao) "
    "FROM n WHERE id = $1 AND status = 'ABERTA' "
    "RETURNING numero";
// Has no condition on status, so the caller must have locked the sale and checked that it is open.
constexpr std::string_view kAtualizarTotais =
    "UPDATE sales SET subtotal = $2, desconto = $3, acrescimo = $4, frete = $5, total = $6 WHERE id = $1";
// Closes under a number the caller gives, which lets a reopened sale use the one it had reserved.
// A NULL $8 keeps the stored note, while an empty text replaces it. The status condition makes a
// second closing touch no row.
constexpr std::string_view kFinalizar =
    "UPDATE sales SET status = 'FINALIZADA', numero = $2, subtotal = $3, desconto = $4, acrescimo = $5, frete = $6, "
    "total = $7, finalizada_em = NOW(), numero_reservado = NULL, observacao = COALESCE($8, observacao) "
    "WHERE id = $1 AND status = 'ABERTA'";
constexpr std::string_view kApagarPagamentos = "DELETE FROM sale_payments WHERE sale_id = $1";
// The right-hand sides read the row as it was before the update, so numero_reservado receives the
// old number although numero is cleared in the same statement. Number 42 ends as numero NULL and
// numero_reservado 42.
constexpr std::string_view kReabrir =
    "UPDATE sales SET status = 'ABERTA', numero_reservado = numero, numero = NULL, finalizada_em = NULL "
    "WHERE id = $1 AND status = 'FINALIZADA'";
// A sale already cancelled or returned matches no row. The number is left in place, so a cancelled
// sale still accounts for it in the series.
constexpr std::string_view kCancelar =
    "UPDATE sales SET status = 'CANCELADA', cancelada_em = NOW(), cancelada_por = $2, motivo_cancelamento = $3 "
    "WHERE id = $1 AND status IN ('ABERTA', 'FINALIZADA')";
constexpr std::string_view kMarcarDevolvida =
    "UPDATE sales SET status = 'DEVOLVIDA' WHERE id = $1 AND status = 'FINALIZADA'";

// Same columns and order as kListarItens, since EscanearItem reads both; change the two together.
constexpr std::string_view kColunasItem =
    "id, sale_id, product_id, sequencia, quantidade, quantidade_devolvida, preco_unitario, desconto, acrescimo, "
    "total, custo_unitario, codigo, descricao, unidade, ncm, cest, cfop, origem, cst_icms, csosn, aliquota_icms, "
    "cst_pis, aliquota_pis, cst_cofins, aliquota_cofins, created_at";
constexpr std::string_view kListarItens =
    "SELECT id, sale_id, product_id, sequencia, quantidade, quantidade_devolvida, preco_unitario, desconto, "
    "acrescimo, total, custo_unitario, codigo, descricao, unidade, ncm, cest, cfop, origem, cst_icms, csosn, "
    "aliquota_icms, cst_pis, aliquota_pis, cst_cofins, aliquota_cofins, created_at FROM sale_items "
    "WHERE sale_id = $1 ORDER BY sequencia";
// The line number is computed inside the insert, under the sale's row lock.
constexpr std::string_view kInserirItem =
    "INSERT INTO sale_items (sale_id, product_id, sequencia, quantidade, preco_unitario, desconto, acrescimo, total, "
    "custo_unitario, codigo, descricao, unidade, ncm, cest, cfop, origem, cst_icms, csosn, aliquota_icms, cst_pis, "
    "aliquota_pis, cst_cofins, aliquota_cofins) "
    "SELECT $1, $2, COALESCE((SELECT MAX(sequencia) FROM sale_items WHERE sale_id = $1), 0) + 1, $3, $4, $5, $6, "
    "$7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21, $22 "
    "RETURNING id, sequencia, created_at, quantidade_devolvida";
// The insert's $1..$22, in its column order.
database::Args ArgsDoItem(const Item& i) {
  // Neither Sequencia nor QuantidadeDevolvida is bound: the statement computes the first and the
  // database supplies the second.
  const auto& f = i.Fiscal;
  // Origem is widened to int for binding, and an absent one becomes an empty argument. The
  // position of each value is its placeholder number, so a new column has to be added at the same
  // place in both lists.
  return {i.SaleID,        i.ProductID,     i.Quantidade,
          i.PrecoUnitario, i.Desconto,      i.Acrescimo,
          i.Total,         i.CustoUnitario, i.Codigo,
          i.Descricao,     i.Unidade,       f.NCM,
          f.CEST,          f.CFOP,          f.Origem ? database::Arg(static_cast<int>(*f.Origem)) : database::Arg(),
          f.CSTICMS,       f.CSOSN,         f.AliquotaICMS,
          f.CSTPIS,        f.AliquotaPIS,   f.CSTCOFINS,
          f.AliquotaCOFINS};
}
// Copies codigo and descricao instead of pointing at the sale line, which may be deleted right
// after.
constexpr std::string_view kRegistrarRemocao =
    "INSERT INTO sale_item_removals (company_id, branch_id, sale_id, product_id, codigo, descricao, quantidade, "
    "valor, user_id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)";
constexpr std::string_view kRemoverItem = "DELETE FROM sale_items WHERE id = $2 AND sale_id = $1";
// SUM over no rows is NULL; COALESCE gives 0, so the value can be read as a plain Decimal.
constexpr std::string_view kSomarSubtotal = "SELECT COALESCE(SUM(total), 0) FROM sale_items WHERE sale_id = $1";
constexpr std::string_view kInserirPagamento =
    "INSERT INTO sale_payments (sale_id, forma, valor, valor_recebido, troco, parcelas, autorizacao, nsu, user_id) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) RETURNING id, created_at";
// ordem settles the order of payments that share a created_at, as those written in one transaction
// can.
constexpr std::string_view kListarPagamentos =
    "SELECT id, sale_id, forma, valor, valor_recebido, troco, parcelas, autorizacao, nsu, created_at "
    "FROM sale_payments WHERE sale_id = $1 ORDER BY created_at, ordem";
// Promotion, then the price list (the branch's row before a company-wide one, the latest
// start first), then the list price. `filial` is the SQL giving the branch.
std::string SqlDoProduto(std::string_view filial) {
  // Say the promotion is 8, the branch's price 9, the company-wide price 10 and the list price 12.
  // While the promotion runs the result is 8; after it ends, 9; without a branch row, 10; with no
  // price row in force, 12. A NULL start or end of the promotion leaves that side open, and both
  // ends are inclusive. In the ORDER BY, false sorts before true, which puts the branch's row
  // first.
  return "SELECT p.id, p.codigo, p.descricao, p.unidade, p.controla_estoque, "
         "CASE WHEN p.preco_promocional IS NOT NULL AND p.promocao_ativa "
         "AND (p.promocao_inicio IS NULL OR p.promocao_inicio <= NOW()) "
         "AND (p.promocao_fim IS NULL OR p.promocao_fim >= NOW()) THEN p.preco_promocional "
         "ELSE COALESCE((SELECT pp.preco_venda FROM product_prices pp WHERE pp.product_id = p.id "
         "AND (pp.branch_id = " +
         std::string(filial) +
         " OR pp.branch_id IS NULL) AND pp.vigencia_inicio <= NOW() "
         "AND (pp.vigencia_fim IS NULL OR pp.vigencia_fim >= NOW()) "
         "ORDER BY (pp.branch_id IS NULL), pp.vigencia_inicio DESC LIMIT 1), p.preco_venda) END, "
         "f.ncm, f.cest, f.cfop, f.origem, f.cst_icms, f.csosn, f.aliquota_icms, f.cst_pis, f.aliquota_pis, "
         "f.cst_cofins, f.aliquota_cofins "
         "FROM products p LEFT JOIN produtos_fiscal_efetivo f ON f.product_id = p.id "
         "WHERE p.id = $1 AND p.company_id = $2 AND p.deleted_at IS NULL AND p.ativo";
}
// $3 is the branch itself here, but the id of the sale in the next query; the argument lists
// differ accordingly.
const std::string kBuscarProduto = SqlDoProduto("$3");
// The same product as sold at the branch of sale $3, asked in the round trip that locks the sale.
const std::string kBuscarProdutoDaVenda = SqlDoProduto("(SELECT s.branch_id FROM sales s WHERE s.id = $3)");
// unnest pairs the two arrays by position, so they must have the same length. Lines whose product
// is not listed keep their cost.
constexpr std::string_view kAtualizarCusto =
    "UPDATE sale_items i SET custo_unitario = c.custo FROM unnest($2::uuid[], $3::numeric[]) AS c(produto, custo) "
    "WHERE i.sale_id = $1 AND i.product_id = c.produto";
// Every line of a sale about to close, in one write: the cost of its product (when one is
// given) and the state the closing gives the sale (NOW() is the transaction's time, the
// same the closing writes), so that the closing finds its lines up to date.
constexpr std::string_view kFecharItens =
    "UPDATE sale_items i SET custo_unitario = COALESCE((SELECT c.custo FROM unnest($2::uuid[], $3::numeric[]) "
    "AS c(produto, custo) WHERE c.produto = i.product_id), i.custo_unitario), venda_status = 'FINALIZADA', "
    "venda_finalizada_em = NOW() WHERE i.sale_id = $1";
// One row per array position. WITH ORDINALITY numbers the positions, and ordering by it inserts
// the payments in the order the caller listed them.
constexpr std::string_view kInserirPagamentos =
    "INSERT INTO sale_payments (sale_id, forma, valor, valor_recebido, troco, parcelas, autorizacao, nsu, user_id) "
    "SELECT $1, p.forma, p.valor, p.recebido, p.troco, p.parcelas, p.autorizacao, p.nsu, $2 "
    "FROM unnest($3::text[], $4::numeric[], $5::numeric[], $6::numeric[], $7::smallint[], $8::text[], $9::text[]) "
    "WITH ORDINALITY AS p(forma, valor, recebido, troco, parcelas, autorizacao, nsu, ord) ORDER BY p.ord";
// Adds to the stored quantity, so $2 is what is being returned now, not the new total.
constexpr std::string_view kAtualizarDevolvida =
    "UPDATE sale_items SET quantidade_devolvida = quantidade_devolvida + $2 WHERE id = $1";
constexpr std::string_view kCriarDevolucao =
    "INSERT INTO sale_returns (company_id, sale_id, session_id, user_id, valor_total, total, motivo) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING id";
constexpr std::string_view kInserirItemDevolucao =
    "INSERT INTO sale_return_items (return_id, sale_item_id, quantidade, valor) VALUES ($1, $2, $3, $4)";
constexpr std::string_view kSomarDevolucoes =
    "SELECT COALESCE(SUM(valor_total), 0) FROM sale_returns WHERE sale_id = $1";
// CONTINGENCIA counts as live: fiscal issuing transmits such a note later and treats it as
// valid, so cancelling the sale under it would leave an invoice without its sale.
constexpr std::string_view kNotaViva =
    "SELECT status FROM fiscal_documents WHERE sale_id = $1 "
    "AND status IN ('AUTORIZADO', 'PENDENTE', 'PROCESSANDO', 'CONTINGENCIA') "
    "ORDER BY (status = 'AUTORIZADO') DESC LIMIT 1";

// A sale of another company gives this same answer as one that does not exist, because the queries
// filter on both ids together.
apperr::Error VendaNaoEncontrada() {
  return apperr::NotFound("SALE_NOT_FOUND", "Venda não encontrada");
}
apperr::Error ItemNaoEncontrado() {
  return apperr::NotFound("SALE_ITEM_NOT_FOUND", "Item da venda não encontrado");
}

// Fills the header only. Itens, Pagamentos, TotalPago and Troco keep their initial values. Columns
// that may be NULL are read as optionals.
Venda EscanearVenda(const database::Linha& l) {
  Venda v;
  v.ID = l.Get<Uuid>(0);
  v.CompanyID = l.Get<Uuid>(1);
  v.BranchID = l.Get<Uuid>(2);
  v.CashRegisterID = l.Get<std::optional<Uuid>>(3);
  v.CashSessionID = l.Get<std::optional<Uuid>>(4);
  v.UserID = l.Get<std::optional<Uuid>>(5);
  v.CustomerID = l.Get<std::optional<Uuid>>(6);
  v.Numero = l.Get<std::optional<int64_t>>(7);
  v.NumeroReservado = l.Get<std::optional<int64_t>>(8);
  v.Serie = l.Get<std::string>(9);
  v.Status = l.Get<std::string>(10);
  v.Subtotal = l.Get<Decimal>(11);
  v.Desconto = l.Get<Decimal>(12);
  v.Acrescimo = l.Get<Decimal>(13);
  v.Frete = l.Get<Decimal>(14);
  v.Total = l.Get<Decimal>(15);
  v.Observacao = l.Get<std::optional<std::string>>(16);
  v.FinalizadaEm = l.Get<std::optional<tempo::Instante>>(17);
  v.CanceladaEm = l.Get<std::optional<tempo::Instante>>(18);
  v.MotivoCancelamento = l.Get<std::optional<std::string>>(19);
  v.Cliente = l.Get<std::optional<std::string>>(20);
  v.Operador = l.Get<std::optional<std::string>>(21);
  v.Caixa = l.Get<std::optional<std::string>>(22);
  v.CreatedAt = l.Get<tempo::Instante>(23);
  v.UpdatedAt = l.Get<tempo::Instante>(24);
  return v;
}

// c is the position of the first of eleven consecutive columns: a line passes 14 and resumes at 25
// for created_at, a product passes 6.
Fiscal EscanearFiscal(const database::Linha& l, int c) {
  Fiscal f;
  f.NCM = l.Get<std::optional<std::string>>(c);
  f.CEST = l.Get<std::optional<std::string>>(c + 1);
  f.CFOP = l.Get<std::optional<std::string>>(c + 2);
  f.Origem = l.Get<std::optional<int16_t>>(c + 3);
  f.CSTICMS = l.Get<std::optional<std::string>>(c + 4);
  f.CSOSN = l.Get<std::optional<std::string>>(c + 5);
  f.AliquotaICMS = l.Get<std::optional<Decimal>>(c + 6);
  f.CSTPIS = l.Get<std::optional<std::string>>(c + 7);
  f.AliquotaPIS = l.Get<std::optional<Decimal>>(c + 8);
  f.CSTCOFINS = l.Get<std::optional<std::string>>(c + 9);
  f.AliquotaCOFINS = l.Get<std::optional<Decimal>>(c + 10);
  return f;
}

Item EscanearItem(const database::Linha& l) {
  Item i;
  i.ID = l.Get<Uuid>(0);
  i.SaleID = l.Get<Uuid>(1);
  i.ProductID = l.Get<Uuid>(2);
  i.Sequencia = l.Get<int32_t>(3);
  i.Quantidade = l.Get<Decimal>(4);
  i.QuantidadeDevolvida = l.Get<Decimal>(5);
  i.PrecoUnitario = l.Get<Decimal>(6);
  i.Desconto = l.Get<Decimal>(7);
  i.Acrescimo = l.Get<Decimal>(8);
  i.Total = l.Get<Decimal>(9);
  i.CustoUnitario = l.Get<std::optional<Decimal>>(10);
  i.Codigo = l.Get<std::string>(11);
  i.Descricao = l.Get<std::string>(12);
  i.Unidade = l.Get<std::string>(13);
  i.Fiscal = EscanearFiscal(l, 14);
  i.CreatedAt = l.Get<tempo::Instante>(25);
  return i;
}

// The columns of kTravar.
Venda EscanearTravada(const database::Linha& l) {
  // Fields outside kTravar stay at their initial values, among them UserID, CashRegisterID,
  // Observacao and the dates. Such a Venda suits decisions under the lock, not an answer to the
  // client.
  Venda v;
  v.ID = l.Get<Uuid>(0);
  v.CompanyID = l.Get<Uuid>(1);
  v.BranchID = l.Get<Uuid>(2);
  v.CashSessionID = l.Get<std::optional<Uuid>>(3);
  v.Status = l.Get<std::string>(4);
  v.Numero = l.Get<std::optional<int64_t>>(5);
  v.NumeroReservado = l.Get<std::optional<int64_t>>(6);
  v.Serie = l.Get<std::string>(7);
  v.Subtotal = l.Get<Decimal>(8);
  v.Desconto = l.Get<Decimal>(9);
  v.Acrescimo = l.Get<Decimal>(10);
  v.Frete = l.Get<Decimal>(11);
  v.Total = l.Get<Decimal>(12);
  v.CustomerID = l.Get<std::optional<Uuid>>(13);
  return v;
}

Pagamento EscanearPagamento(const database::Linha& l) {
  Pagamento p;
  p.ID = l.Get<Uuid>(0);
  p.SaleID = l.Get<Uuid>(1);
  p.Forma = l.Get<std::string>(2);
  p.Valor = l.Get<Decimal>(3);
  p.ValorRecebido = l.Get<std::optional<Decimal>>(4);
  p.Troco = l.Get<Decimal>(5);
  // The column is a smallint, read as int16_t and widened.
  p.Parcelas = l.Get<int16_t>(6);
  p.Autorizacao = l.Get<std::optional<std::string>>(7);
  p.NSU = l.Get<std::optional<std::string>>(8);
  p.CreatedAt = l.Get<tempo::Instante>(9);
  return p;
}

// The columns of SqlDoProduto.
produtoVenda EscanearProduto(const database::Linha& l) {
  produtoVenda p;
  p.ID = l.Get<Uuid>(0);
  p.Codigo = l.Get<std::string>(1);
  p.Descricao = l.Get<std::string>(2);
  p.Unidade = l.Get<std::string>(3);
  p.ControlaEstoque = l.Get<bool>(4);
  p.Preco = l.Get<Decimal>(5);
  p.Fiscal = EscanearFiscal(l, 6);
  return p;
}

// Covers a product that is missing, belongs to another company, is deleted or is inactive; the
// query does not tell these apart.
apperr::Error ProdutoNaoEncontrado() {
  return apperr::NotFound("PRODUCT_NOT_FOUND", "Produto não encontrado ou inativo");
}

// The midnight that starts the day after an RFC 3339 instant's own calendar date, in the
// offset it carries ("2026-09-30T10:00:00-03:00" gives "2026-10-01T00:00:00-03:00").
std::string MeiaNoiteSeguinte(const std::string& instante) {
  // Works on fixed positions, so the text must already be a checked RFC 3339 instant: a malformed
  // one makes stoi or substr throw.
  int y = std::stoi(instante.substr(0, 4));
  unsigned m = static_cast<unsigned>(std::stoi(instante.substr(5, 2)));
  unsigned d = static_cast<unsigned>(std::stoi(instante.substr(8, 2)));
  // Going through sys_days makes the added day carry over months and years: 2026-12-31 gives
  // 2027-01-01.
  date::sys_days dia = date::year{y} / date::month{m} / date::day{d};
  auto seguinte = date::format("%F", dia + date::days{1});
  // Position 19 is just past the seconds, so the hyphens of the date are not mistaken for an
  // offset. From ".250-03:00" the search skips the fraction and keeps "-03:00". Without any offset
  // the result is taken as UTC.
  auto resto = instante.substr(19);
  auto p = resto.find_first_of("Zz+-");
  return seguinte + "T00:00:00" + (p == std::string::npos ? std::string("Z") : resto.substr(p));
}

// A text[] or numeric[] literal whose elements may be NULL.
std::string Lista(const std::vector<std::optional<std::string>>& v) {
  // Each present element is quoted, so a comma inside it does not split it and the text NULL stays
  // a text. An element a"b followed by an absent one gives {"a\"b",NULL}. No elements give {}, an
  // empty array.
  std::string s = "{";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ',';
    if (!v[i]) {
      s += "NULL";
      continue;
    }
    s += '"';
    for (char c : *v[i]) {
      // Quote and backslash are the two characters with a meaning inside a quoted array element.
      if (c == '"' || c == '\\') s += '\\';
      s += c;
    }
    s += '"';
  }
  return s + "}";
}

// Runs one write and returns how many rows it touched. Callers whose statement is guarded by
// status or by sale compare that with 0 to find out that the guard failed. It has no special case
// for check violations, so methods that need a specific error run their own try.
int64_t Executar(database::DB& db, const Context& ctx, std::string_view sql, const database::Args& args) {
  try {
    return db.Q(ctx).Exec(ctx, sql, args)->Afetadas();
  } catch (...) {
    apperr::RelancarComoBanco();
  }
}

// Must be called from inside a catch block, as it works on the exception being handled. Both ways
// of closing share it, so invalid totals give the same error code in each.
[[noreturn]] void FalhaAoFinalizar() {
  if (database::IsCheckViolation(std::current_exception()))
    throw apperr::Validation("INVALID_SALE_TOTALS", "Os valores da venda são inválidos");
  apperr::RelancarComoBanco();
}
apperr::Error VendaNaoAberta() {
  return apperr::Conflict("SALE_NOT_OPEN", "A venda não está aberta");
}

}  // namespace

std::pair<std::vector<Venda>, int64_t> Repository::Listar(const Context& ctx, const Filtro& f) {
  try {
    sqlx::Builder b;
    // Each Add joins one condition with its value, and the builder numbers the placeholder. The
    // company comes first and unconditionally; the others depend on what the filter holds.
    b.Add("v.company_id = $%d", f.CompanyID);
    if (f.BranchID) b.Add("v.branch_id = $%d", *f.BranchID);
    if (f.SessionID) b.Add("v.cash_session_id = $%d", *f.SessionID);
    if (f.CustomerID) b.Add("v.customer_id = $%d", *f.CustomerID);
    if (f.UserID) b.Add("v.user_id = $%d", *f.UserID);
    if (!f.Status.empty()) b.Add("v.status = $%d", f.Status);
    if (f.Numero) b.Add("v.numero = $%d", *f.Numero);
    // A date alone is cast in the session's zone, which is APP_TIMEZONE.
    if (f.Inicio) {
      // Ten characters means a date alone, such as 2026-09-30; an instant is longer.
      if (f.Inicio->size() == 10)
        b.Add("v.created_at >= $%d::date::timestamptz", *f.Inicio);
      else
        b.Add("v.created_at >= $%d::timestamptz", *f.Inicio);
    }
    if (f.Fim) {
      if (f.Fim->size() == 10) {
        // An exclusive bound at the next midnight takes in the whole last day, fractions of a
        // second included. For 2026-09-30 it is everything before 2026-10-01 00:00 in the
        // session's zone.
        b.Add("v.created_at < ($%d::date + 1)::timestamptz", *f.Fim);
      } else {
        b.Add("v.created_at < $%d::timestamptz", MeiaNoiteSeguinte(*f.Fim));
      }
    }
    // The count runs on sales alone, without the joins, so a condition added above may name
    // columns of v but not of c, u or cr.
    return sqlx::Pagina(ctx, db_->Q(ctx), b, "SELECT COUNT(*) FROM sales v ",
                        "SELECT " + std::string(kColunasVenda) + std::string(kDeVenda),
                        "v.created_at " + sqlx::Direcao(f.Order), f.Limit, f.Offset, EscanearVenda);
  } catch (...) {
    apperr::RelancarComoBanco();
  }
}

Venda Repository::Buscar(const Context& ctx, const Uuid& company, const Uuid& id) {
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(
        ctx, "SELECT " + std::string(kColunasVenda) + std::string(kDeVenda) + "WHERE v.id = $1 AND v.company_id = $2",
        {id, company});
  } catch (...) {
    apperr::RelancarComoBanco();
  }
  // Thrown after the try block on purpose: inside it, the catch would hand this error to
  // RelancarComoBanco as if the database had failed.
  if (!l) throw VendaNaoEncontrada();
  return EscanearVenda(*l);
}

// Starts a change to a sale: returns its state as of the lock, which other transactions cannot
// alter until this one ends. Status and totals read before the lock may be stale.
Venda Repository::travar(const Context& ctx, const Uuid& company, const Uuid& id) {
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(ctx, kTravar, {id, company});
  } catch (...) {
    apperr::RelancarComoBanco();
  }
  if (!l) throw VendaNaoEncontrada();
  return EscanearTravada(*l);
}

// Locks the sale and reads its lines in one round trip, followed by any statements the caller
// adds. The lock goes first, so the lines are read after it is granted and include what a previous
// holder committed.
Repository::Travada Repository::travarComItens(const Context& ctx, const Uuid& company, const Uuid& id,
                                               std::vector<database::Instrucao> depois) {
  std::vector<database::Instrucao> lote{{std::string(kTravar), {id, company}}, {std::string(kListarItens), {id}}};
  for (auto& i : depois) lote.push_back(std::move(i));
  std::vector<database::ResultadoPtr> r;
  try {
    r = db_->Q(ctx).Lote(ctx, std::move(lote));
  } catch (...) {
    apperr::RelancarComoBanco();
  }
  // The lines are selected by sale id alone; this check on the header is what ties them to the
  // company.
  if (r[0]->Linhas() == 0) throw VendaNaoEncontrada();
  Travada t{EscanearTravada((*r[0])[0]), {}, {}};
  for (int i = 0; i < r[1]->Linhas(); ++i) t.itens.push_back(EscanearItem((*r[1])[i]));
  // The caller's own results start at index 0 of depois, in the order their statements were given,
  // with the two fixed ones taken off.
  t.depois.assign(std::make_move_iterator(r.begin() + 2), std::make_move_iterator(r.end()));
  return t;
}

// Gives the statements without running them, so that a caller can send them along with others and
// pass their three results to MontarCarregada in this order: header, lines, payments.
std::vector<database::Instrucao> Repository::InstrucoesDeCarregar(const Uuid& company, const Uuid& id) const {
  return {{"SELECT " + std::string(kColunasVenda) + std::string(kDeVenda) + "WHERE v.id = $1 AND v.company_id = $2",
           {id, company}},
          // Read whatever the sale's company: they are dropped unless the header was found.
          {std::string(kListarItens), {id}},
          {std::string(kListarPagamentos), {id}}};
}

Venda Repository::MontarCarregada(const std::vector<database::ResultadoPtr>& r) const {
  // Expects exactly the three results of InstrucoesDeCarregar. Any other count is reported as a
  // missing sale, so results of other statements have to be removed first.
  if (r.size() != 3 || r[0]->Linhas() == 0) throw VendaNaoEncontrada();
  auto v = EscanearVenda((*r[0])[0]);
  for (int i = 0; i < r[1]->Linhas(); ++i) v.Itens.push_back(EscanearItem((*r[1])[i]));
  for (int i = 0; i < r[2]->Linhas(); ++i) v.Pagamentos.push_back(EscanearPagamento((*r[2])[i]));
  return v;
}

// Takes no lock, so what it returns is for showing; a change should start from travar or one of
// its variants.
Venda Repository::Carregar(const Context& ctx, const Uuid& company, const Uuid& id) {
  std::vector<database::ResultadoPtr> r;
  try {
    r = db_->Q(ctx).Lote(ctx, InstrucoesDeCarregar(company, id));
  } catch (...) {
    apperr::RelancarComoBanco();
  }
  return MontarCarregada(r);
}

// Writes the generated id, status and dates back into v, so the caller can go on with the same
// object. The customer and the cash register reach the database as plain references, and a broken
// one becomes a validation error.
void Repository::Criar(const Context& ctx, Venda& v) {
  try {
    auto l = db_->Q(ctx).QueryRow(
        ctx, kCriar,
        {v.CompanyID, v.BranchID, v.CashRegisterID, v.CashSessionID, v.UserID, v.CustomerID, v.Serie, v.Observacao});
    v.ID = l.Get<Uuid>(0);
    v.Status = l.Get<std::string>(1);
    v.CreatedAt = l.Get<tempo::Instante>(2);
    v.UpdatedAt = l.Get<tempo::Instante>(3);
  } catch (...) {
    if (database::IsForeignKeyViolation(std::current_exception()))
      throw apperr::Validation("INVALID_REFERENCE", "Cliente ou caixa informado não existe");
    apperr::RelancarComoBanco();
  }
}

// Returns normally when the customer is usable and throws otherwise. It looks at the company and
// the deletion mark, which the existence of the row alone would not settle.
void Repository::ClientePertenceAEmpresa(const Context& ctx, const Uuid& company, const Uuid& customer) {
  bool achou = false;
  try {
    achou = db_->Q(ctx).QueryRowOpt(ctx, kCliente, {customer, company}).has_value();
  } catch (...) {
    apperr::RelancarComoBanco();
  }
  if (!achou) throw apperr::NotFound("CUSTOMER_NOT_FOUND", "Cliente não encontrado");
}

void Repository::AtualizarCabecalho(const Context& ctx, const sqlx::Setter& s) {
  // With nothing to set, the text would be an UPDATE with an empty SET, which is a syntax error.
  if (s.Vazio()) return;
  // $1 is taken from the setter's own arguments, so the caller has to put the sale's id there
  // first and let the assigned columns start at $2.
  Executar(*db_, ctx, "UPDATE sales SET " + s.Clausula() + " WHERE id = $1", s.Args());
}

// Stores the values as given, total included; the caller recomputes the total whenever quantity,
// price, discount or surcharge changes, and then the totals of the sale.
void Repository::AtualizarItem(const Context& ctx, const Uuid& sale, const Uuid& item, const Decimal& q,
                               const Decimal& preco, const Decimal& desconto, const Decimal& acrescimo,
                               const Decimal& total) {
  int64_t n = 0;
  try {
    n = db_->Q(ctx).Exec(ctx, kAtualizarItem, {sale, item, q, preco, desconto, acrescimo, total})->Afetadas();
  } catch (...) {
    if (database::IsCheckViolation(std::current_exception()))
      throw apperr::Validation("INVALID_SALE_ITEM", "Valores inválidos para o item da venda");
    apperr::RelancarComoBanco();
  }
  // No row means that the line is gone or belongs to another sale.
  if (n == 0) throw ItemNaoEncontrado();
}

void Repository::AtualizarTotais(const Context& ctx, const Uuid& sale, const Decimal& subtotal, const Decimal& desconto,
                                 const Decimal& acrescimo, const Decimal& frete, const Decimal& total) {
  try {
    db_->Q(ctx).Exec(ctx, kAtualizarTotais, {sale, subtotal, desconto, acrescimo, frete, total});
  } catch (...) {
    if (database::IsCheckViolation(std::current_exception()))
      throw apperr::Validation("INVALID_SALE_TOTALS", "Os valores da venda resultariam em total negativo");
    apperr::RelancarComoBanco();
  }
}

// The deferred form of AtualizarTotais. A failure does not surface at this call: it reaches the
// callback as an exception_ptr, which maps it to the same errors.
void Repository::AdiarTotais(const Context& ctx, const Uuid& sale, const Decimal& subtotal, const Decimal& desconto,
                             const Decimal& acrescimo, const Decimal& frete, const Decimal& total) {
  db_->Adiar(ctx, {std::string(kAtualizarTotais), {sale, subtotal, desconto, acrescimo, frete, total}},
             [](std::exception_ptr e) {
               if (database::IsCheckViolation(e))
                 throw apperr::Validation("INVALID_SALE_TOTALS", "Os valores da venda resultariam em total negativo");
               throw apperr::Database(e);
             });
}

void Repository::Finalizar(const Context& ctx, const Uuid& sale, int64_t numero, const Decimal& subtotal,
                           const Decimal& desconto, const Decimal& acrescimo, const Decimal& frete,
                           const Decimal& total, const std::optional<std::string>& observacao) {
  int64_t n = 0;
  try {
    n = db_->Q(ctx)
            .Exec(ctx, kFinalizar, {sale, numero, subtotal, desconto, acrescimo, frete, total, observacao})
            ->Afetadas();
  } catch (...) {
    FalhaAoFinalizar();
  }
  // The update matched nothing: under an earlier lock and status check this does not happen, but
  // without them it stops a second closing.
  if (n == 0) throw VendaNaoAberta();
}

// Takes the next number of the branch and series and closes the sale with it. A series with no
// counter row starts at 1; one whose last number is 41 gives 42. Other closings in the same branch
// and series wait for this transaction.
int64_t Repository::FinalizarComProximoNumero(const Context& ctx, const Uuid& sale, const Uuid& branch,
                                              const std::string& serie, const Decimal& subtotal,
                                              const Decimal& desconto, const Decimal& acrescimo, const Decimal& frete,
                                              const Decimal& total, const std::optional<std::string>& observacao) {
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(ctx, kFinalizarComProximoNumero,
                                {sale, subtotal, desconto, acrescimo, frete, total, observacao, branch, serie});
  } catch (...) {
    FalhaAoFinalizar();
  }
  // PostgreSQL runs the counter's insert even when the update finds no open sale, so the counter
  // has already moved here. The error must roll the transaction back, or that number would be
  // skipped.
  if (!l) throw VendaNaoAberta();
  return l->Get<int64_t>(0);
}

// For callers that do not need the number during the transaction: it is not returned, and has to
// be read from the sale afterwards.
void Repository::AdiarFinalizarComProximoNumero(const Context& ctx, const Uuid& sale, const Uuid& branch,
                                                const std::string& serie, const Decimal& subtotal,
                                                const Decimal& desconto, const Decimal& acrescimo, const Decimal& frete,
                                                const Decimal& total, const std::optional<std::string>& observacao) {
  // The sale is locked and open since the start of the transaction, so the guarded update
  // finds it.
  db_->Adiar(ctx,
             {std::string(kFinalizarComProximoNumero),
              {sale, subtotal, desconto, acrescimo, frete, total, observacao, branch, serie}},
             [](std::exception_ptr e) {
               // Rethrown so that the failure becomes the current exception, which
               // FalhaAoFinalizar depends on.
               try {
                 std::rethrow_exception(e);
               } catch (...) {
                 FalhaAoFinalizar();
               }
             });
}

// Needs a transaction: the payments are deleted before the status is checked, and only a rollback
// brings them back when the sale turns out not to be finalised. The payments have to go because
// closing again inserts a new set.
void Repository::Reabrir(const Context& ctx, const Uuid& sale) {
  Executar(*db_, ctx, kApagarPagamentos, {sale});
  if (Executar(*db_, ctx, kReabrir, {sale}) == 0)
    throw apperr::Conflict("SALE_NOT_FINALIZED", "Só venda finalizada pode ser reaberta");
}

void Repository::Cancelar(const Context& ctx, const Uuid& sale, const Uuid& user, const std::string& motivo) {
  if (Executar(*db_, ctx, kCancelar, {sale, user, motivo}) == 0)
    throw apperr::Conflict("SALE_NOT_CANCELABLE", "Esta venda não pode ser cancelada");
}

// A sale that is not finalised is left as it is, without an error, since the row count is not
// looked at.
void Repository::MarcarDevolvida(const Context& ctx, const Uuid& sale) {
  Executar(*db_, ctx, kMarcarDevolvida, {sale});
}

std::vector<Item> Repository::ListarItens(const Context& ctx, const Uuid& sale) {
  std::vector<Item> out;
  try {
    auto r = db_->Q(ctx).Query(ctx, kListarItens, {sale});
    for (int i = 0; i < r->Linhas(); ++i) out.push_back(EscanearItem((*r)[i]));
  } catch (...) {
    apperr::RelancarComoBanco();
  }
  return out;
}

Item Repository::BuscarItem(const Context& ctx, const Uuid& sale, const Uuid& item) {
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(
        ctx, "SELECT " + std::string(kColunasItem) + " FROM sale_items WHERE id = $2 AND sale_id = $1", {sale, item});
  } catch (...) {
    apperr::RelancarComoBanco();
  }
  if (!l) throw ItemNaoEncontrado();
  return EscanearItem(*l);
}

// Used when the caller does not need the new line's id or number, as neither comes back;
// InserirItem returns both in its argument.
void Repository::AdiarItem(const Context& ctx, const Item& i) {
  db_->Adiar(ctx, {std::string(kInserirItem), ArgsDoItem(i)}, [](std::exception_ptr e) {
    if (database::IsCheckViolation(e))
      throw apperr::Validation("INVALID_SALE_ITEM", "Valores inválidos para o item da venda");
    throw apperr::Database(e);
  });
}

void Repository::InserirItem(const Context& ctx, Item& i) {
  try {
    auto l = db_->Q(ctx).QueryRow(ctx, kInserirItem, ArgsDoItem(i));
    i.ID = l.Get<Uuid>(0);
    i.Sequencia = l.Get<int32_t>(1);
    i.CreatedAt = l.Get<tempo::Instante>(2);
    i.QuantidadeDevolvida = l.Get<Decimal>(3);
  } catch (...) {
    if (database::IsCheckViolation(std::current_exception()))
      throw apperr::Validation("INVALID_SALE_ITEM", "Valores inválidos para o item da venda");
    apperr::RelancarComoBanco();
  }
}

// q and valor are passed apart from the line, so a reduced quantity can be recorded as well as a
// whole line. The rest comes from v and i, which must be loaded before the line is deleted.
void Repository::RegistrarRemocao(const Context& ctx, const Venda& v, const Item& i, const Decimal& q,
                                  const Decimal& valor, const Uuid& user) {
  Executar(*db_, ctx, kRegistrarRemocao,
           {v.CompanyID, v.BranchID, v.ID, i.ProductID, i.Codigo, i.Descricao, q, valor, user});
}

void Repository::RemoverItem(const Context& ctx, const Uuid& sale, const Uuid& item) {
  if (Executar(*db_, ctx, kRemoverItem, {sale, item}) == 0) throw ItemNaoEncontrado();
}

// Sums the lines as stored at this moment, so statements that change them must have run before it.
Decimal Repository::SomarSubtotal(const Context& ctx, const Uuid& sale) {
  try {
    return db_->Q(ctx).QueryRow(ctx, kSomarSubtotal, {sale}).Get<Decimal>(0);
  } catch (...) {
    apperr::RelancarComoBanco();
  }
}

void Repository::InserirPagamento(const Context& ctx, Pagamento& p, const Uuid& user) {
  try {
    auto l = db_->Q(ctx).QueryRow(
        ctx, kInserirPagamento,
        {p.SaleID, p.Forma, p.Valor, p.ValorRecebido, p.Troco, p.Parcelas, p.Autorizacao, p.NSU, user});
    p.ID = l.Get<Uuid>(0);
    p.CreatedAt = l.Get<tempo::Instante>(1);
  } catch (...) {
    if (database::IsCheckViolation(std::current_exception()))
      throw apperr::Validation("INVALID_PAYMENT", "Valores inválidos para o pagamento");
    apperr::RelancarComoBanco();
  }
}

std::vector<Pagamento> Repository::ListarPagamentos(const Context& ctx, const Uuid& sale) {
  std::vector<Pagamento> out;
  try {
    auto r = db_->Q(ctx).Query(ctx, kListarPagamentos, {sale});
    for (int i = 0; i < r->Linhas(); ++i) out.push_back(EscanearPagamento((*r)[i]));
  } catch (...) {
    apperr::RelancarComoBanco();
  }
  return out;
}

// Prices the product for the given branch as of now. A line keeps its own copy of these values, so
// a later change in price or tax does not reach it.
produtoVenda Repository::BuscarProduto(const Context& ctx, const Uuid& company, const Uuid& branch,
                                       const Uuid& product) {
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(ctx, kBuscarProduto, {product, company, branch});
  } catch (...) {
    apperr::RelancarComoBanco();
  }
  if (!l) throw ProdutoNaoEncontrado();
  return EscanearProduto(*l);
}

// Locks the sale and fetches the product priced for the sale's branch in one round trip, without
// the caller knowing the branch beforehand.
std::pair<Venda, std::optional<produtoVenda>> Repository::travarComProduto(const Context& ctx, const Uuid& company,
                                                                           const Uuid& id, const Uuid& product) {
  std::vector<database::ResultadoPtr> r;
  try {
    r = db_->Q(ctx).Lote(ctx, {{std::string(kTravar), {id, company}}, {kBuscarProdutoDaVenda, {product, company, id}}});
  } catch (...) {
    apperr::RelancarComoBanco();
  }
  // Checked before the product: the product query finds the branch by sale id alone, so its answer
  // counts only once the sale is known to be the company's.
  if (r[0]->Linhas() == 0) throw VendaNaoEncontrada();
  std::optional<produtoVenda> p;
  // A missing product is returned as empty instead of thrown, which lets the caller check the
  // state of the sale first.
  if (r[1]->Linhas() > 0) p = EscanearProduto((*r[1])[0]);
  return {EscanearTravada((*r[0])[0]), std::move(p)};
}

// produtos[k] goes with custos[k]. The costs travel as text and are cast to numeric in the
// statement.
void Repository::AtualizarCustoItens(const Context& ctx, const Uuid& sale, const std::vector<Uuid>& produtos,
                                     const std::vector<std::string>& custos) {
  if (produtos.empty()) return;
  Executar(*db_, ctx, kAtualizarCusto, {sale, produtos, custos});
}

// Unlike AtualizarCustoItens, this does not stop at an empty list, because the lines still need
// their closing status and time. A product may appear once in produtos: a repeated one makes the
// subquery return two rows, which PostgreSQL refuses.
void Repository::AdiarFechamentoDosItens(const Context& ctx, const Uuid& sale, const std::vector<Uuid>& produtos,
                                         const std::vector<std::string>& custos) {
  db_->Adiar(ctx, {std::string(kFecharItens), {sale, produtos, custos}},
             [](std::exception_ptr e) { throw apperr::Database(e); });
}

void Repository::AdiarPagamentos(const Context& ctx, const Uuid& sale, const std::vector<Pagamento>& pagamentos,
                                 const Uuid& user) {
  // A sale whose total is 0 can close without payments, and there is nothing to insert then.
  if (pagamentos.empty()) return;
  std::vector<std::string> formas;
  // Parallel columns: each pass of the loop adds one element to every list, so position k is the
  // same payment in all of them. Leaving out an absent value instead of adding an empty one would
  // shift the later payments.
  std::vector<std::optional<std::string>> valores, recebidos, trocos, parcelas, autorizacoes, nsus;
  for (const auto& p : pagamentos) {
    formas.push_back(p.Forma);
    valores.emplace_back(p.Valor.String());
    recebidos.push_back(p.ValorRecebido ? std::optional<std::string>(p.ValorRecebido->String()) : std::nullopt);
    trocos.emplace_back(p.Troco.String());
    parcelas.emplace_back(std::to_string(p.Parcelas));
    autorizacoes.push_back(p.Autorizacao);
    nsus.push_back(p.NSU);
  }
  // formas cannot hold an absent value and is bound as it is; the others go through Lista, which
  // can write NULL. The numbers are sent as text and cast by the statement.
  db_->Adiar(ctx,
             {std::string(kInserirPagamentos),
              {sale, user, formas, Lista(valores), Lista(recebidos), Lista(trocos), Lista(parcelas),
               Lista(autorizacoes), Lista(nsus)}},
             [](std::exception_ptr e) {
               if (database::IsCheckViolation(e))
                 throw apperr::Validation("INVALID_PAYMENT", "Valores inválidos para o pagamento");
               throw apperr::Database(e);
             });
}

// With 5 sold and 2 already returned, q = 2 stores 4. The line is found by its id alone, so the
// caller must have taken it from the sale being returned. A check violation is read as returning
// more than was sold.
void Repository::AtualizarQuantidadeDevolvida(const Context& ctx, const Uuid& item, const Decimal& q) {
  try {
    db_->Q(ctx).Exec(ctx, kAtualizarDevolvida, {item, q});
  } catch (...) {
    if (database::IsCheckViolation(std::current_exception()))
      throw apperr::Conflict("RETURN_EXCEEDS_SOLD", "A quantidade devolvida ultrapassa a quantidade vendida");
    apperr::RelancarComoBanco();
  }
}

// Comes before InserirItemDevolucao, which needs the id stored here in d. The session is optional,
// so a return can be recorded without one.
void Repository::CriarDevolucao(const Context& ctx, const Uuid& company, Devolucao& d,
                                const std::optional<Uuid>& session, const Uuid& user) {
  try {
    d.ID = db_->Q(ctx)
               .QueryRow(ctx, kCriarDevolucao, {company, d.SaleID, session, user, d.ValorTotal, d.Total, d.Motivo})
               .Get<Uuid>(0);
  } catch (...) {
    apperr::RelancarComoBanco();
  }
}

void Repository::InserirItemDevolucao(const Context& ctx, const Uuid& devolucao, const Uuid& item, const Decimal& q,
                                      const Decimal& valor) {
  Executar(*db_, ctx, kInserirItemDevolucao, {devolucao, item, q, valor});
}

// Includes a return already inserted in this transaction; to know what was returned before, call
// it ahead of CriarDevolucao.
Decimal Repository::SomarDevolucoes(const Context& ctx, const Uuid& sale) {
  try {
    return db_->Q(ctx).QueryRow(ctx, kSomarDevolucoes, {sale}).Get<Decimal>(0);
  } catch (...) {
    apperr::RelancarComoBanco();
  }
}

// Returns the status of one fiscal document that still counts, putting an authorised one before
// those in progress, or an empty text when there is none. The caller can thus tell a note to be
// cancelled from one still being processed.
std::string Repository::situacaoDaNotaViva(const Context& ctx, const Uuid& sale) {
  try {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, kNotaViva, {sale});
    return l ? l->Get<std::string>(0) : std::string();
  } catch (...) {
    apperr::RelancarComoBanco();
  }
}

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db) {
  return std::make_shared<Repository>(std::move(db));
}

}  // namespace tivra::vendas
