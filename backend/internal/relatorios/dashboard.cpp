/*
 * Fills the day panel from seven queries over one company and, when given, one branch. The sales
 * figures, payment forms and best sellers follow the requested window, while low stock, open
 * titles and open cash sessions are read as they stand now. Each query's columns are picked up by
 * position in the lambda that reads its rows, so a change in a SELECT list has to be matched
 * there. An error in any query leaves as an exception, so the caller gets the whole record or
 * none.
 */
#include "apperr/apperr.h"
#include "relatorios/repository.h"

namespace tivra::relatorios {
namespace {

// Finalised sales of the company in [$2, $3), in the branch $4 when given.
#define TIVRA_VENDAS_DA_JANELA                                                                        \
  " s.company_id = $1 AND s.status = 'FINALIZADA' AND s.finalizada_em >= $2 AND s.finalizada_em < $3" \
  " AND ($4::uuid IS NULL OR s.branch_id = $4::uuid) "

// An aggregate without GROUP BY yields one row even when no sale matches; the sums would then be
// null, hence the COALESCE.
constexpr std::string_view kResumo =
    "SELECT COUNT(*), COALESCE(SUM(s.total), 0), COALESCE(SUM(s.desconto), 0) FROM sales s"
    " WHERE" TIVRA_VENDAS_DA_JANELA;

// COUNT(*) counts payment rows, not sales: one sale paid in two PIX entries adds 2. Equal sums
// fall back to the name of the form, which keeps the order stable.
constexpr std::string_view kFormas =
    "SELECT p.forma, COALESCE(SUM(p.valor), 0), COUNT(*) FROM sale_payments p JOIN sales s ON s.id = p.sale_id"
    " WHERE" TIVRA_VENDAS_DA_JANELA "GROUP BY p.forma ORDER BY 2 DESC, p.forma";

// By the copy of the sale's facts each item carries, so the window's items come from the
// period index alone instead of a join that may walk every sale.
constexpr std::string_view kMaisVendidos =
    "SELECT i.product_id, i.codigo, i.descricao, SUM(i.quantidade_e4) * 0.0001, SUM(i.total_e2) * 0.01"
    " FROM sale_items i"
    " WHERE i.venda_company_id = $1 AND i.venda_status = 'FINALIZADA' AND i.venda_finalizada_em >= $2"
    " AND i.venda_finalizada_em < $3 AND ($4::uuid IS NULL OR i.venda_branch_id = $4::uuid)"
    " GROUP BY i.product_id, i.codigo, i.descricao ORDER BY 4 DESC LIMIT 10";

// The count beside each row is every low balance under the same filter, not just the 20 listed.
constexpr std::string_view kEstoqueBaixo =
    "SELECT p.id, p.codigo, p.descricao, b.nome, i.quantidade, p.estoque_minimo, COUNT(*) OVER ()"
    " FROM inventories i JOIN products p ON p.id = i.product_id JOIN branches b ON b.id = i.branch_id"
    " WHERE i.company_id = $1 AND p.company_id = $1 AND ($2::uuid IS NULL OR i.branch_id = $2::uuid)"
    " AND p.deleted_at IS NULL AND p.estoque_minimo > 0 AND i.quantidade <= p.estoque_minimo"
    " ORDER BY i.quantidade - p.estoque_minimo, p.descricao, b.nome LIMIT 20";

// TABELA is joined to the text as an adjacent literal, so it must be a string literal. A title
// weighs what is still owed: 100 with 40 paid counts 60. "Today" is the date in the database
// session's time zone, and a title due today is not yet overdue.
#define TIVRA_CARTEIRA(TABELA)                                                                        \
  "SELECT COALESCE(SUM(valor_original - valor_pago), 0),"                                             \
  " COALESCE(SUM(valor_original - valor_pago) FILTER (WHERE vencimento = CURRENT_DATE), 0),"          \
  " COALESCE(SUM(valor_original - valor_pago) FILTER (WHERE vencimento < CURRENT_DATE), 0), COUNT(*)" \
  " FROM " TABELA                                                                                     \
  " WHERE company_id = $1 AND status IN ('ABERTO', 'PARCIAL')"                                        \
  " AND ($2::uuid IS NULL OR branch_id = $2::uuid)"

constexpr std::string_view kPagar = TIVRA_CARTEIRA("accounts_payable");
constexpr std::string_view kReceber = TIVRA_CARTEIRA("accounts_receivable");

// Withdrawals and cash refunds are stored negative, so the plain sum is the drawer's cash.
constexpr std::string_view kCaixasAbertos =
    "SELECT cs.id, cr.nome, u.nome, cs.aberta_em, cs.valor_abertura + COALESCE((SELECT SUM(m.valor)"
    " FROM cash_movements m WHERE m.session_id = cs.id AND m.tipo <> 'ABERTURA'"
    " AND (m.forma_pagamento IS NULL OR m.forma_pagamento = 'DINHEIRO')), 0)"
    " FROM cash_sessions cs JOIN cash_registers cr ON cr.id = cs.cash_register_id"
    " LEFT JOIN users u ON u.id = cs.user_id"
    " WHERE cs.company_id = $1 AND cs.status = 'ABERTA' AND ($2::uuid IS NULL OR cs.branch_id = $2::uuid)"
    " ORDER BY cs.aberta_em, cs.id";

// Reads a null column as zero.
Decimal Dec(const database::Linha& l, int i) {
  return l.IsNull(i) ? Decimal{} : l.Get<Decimal>(i);
}

}  // namespace

// Data takes the first day of the window, so a period of several days is labelled with its start
// alone.
Dashboard Repository::Painel(const Context& ctx, const ParametrosDoRelatorio& p) {
  Dashboard d;
  d.Data = tempo::DataLocal(p.Inicio);
  d.GeradoEm = tempo::Agora();
  // The order of the values is the order of $1, $2 and so on in the SQL: the branch is $4 beside a
  // window but $2 in the present-state queries, so the two lists are not interchangeable.
  const database::Args janela{p.CompanyID, p.Inicio, p.Fim, p.BranchID};
  const database::Args agora{p.CompanyID, p.BranchID};
  auto rodar = [&](std::string_view sql, const database::Args& args, const auto& ler) {
    try {
      auto res = db_->Q(ctx).Query(ctx, sql, args);
      for (int i = 0; i < res->Linhas(); ++i) ler((*res)[i]);
    } catch (const apperr::Error&) {
      // Must come before the catch-all, which would otherwise replace the error's own code with
      // the general database one.
      throw;
    } catch (...) {
      throw apperr::Database(std::current_exception());
    }
  };

  rodar(kResumo, janela, [&](const database::Linha& l) {
    d.QuantidadeVendas = l.Get<int64_t>(0);
    d.VendasDoDia = Dec(l, 1);
    d.DescontoConcedido = Dec(l, 2);
  });
  // Needs the total and the count that the query above has just stored.
  d.TicketMedio = TicketMedio(d.VendasDoDia, d.QuantidadeVendas);
  rodar(kFormas, janela, [&](const database::Linha& l) {
    d.VendasPorForma.push_back({l.Get<std::string>(0), Dec(l, 1), l.Get<int64_t>(2)});
  });
  rodar(kMaisVendidos, janela, [&](const database::Linha& l) {
    d.ProdutosMaisVendidos.push_back(
        {l.Get<Uuid>(0), l.Get<std::string>(1), l.Get<std::string>(2), Dec(l, 3), Dec(l, 4)});
  });
  rodar(kEstoqueBaixo, agora, [&](const database::Linha& l) {
    d.EstoqueBaixo.push_back(
        {l.Get<Uuid>(0), l.Get<std::string>(1), l.Get<std::string>(2), l.Get<std::string>(3), Dec(l, 4), Dec(l, 5)});
    // Every row repeats the same total. With no low balance the lambda never runs and the field
    // keeps its initial value.
    d.EstoqueBaixoTotal = l.Get<int64_t>(6);
  });
  auto carteira = [&](std::string_view sql, ResumoTitulos& t) {
    rodar(sql, agora, [&](const database::Linha& l) {
      t.EmAberto = Dec(l, 0);
      t.VenceHoje = Dec(l, 1);
      t.Vencido = Dec(l, 2);
      t.QuantidadeEmAberto = l.Get<int64_t>(3);
    });
  };
  carteira(kPagar, d.ContasAPagar);
  carteira(kReceber, d.ContasAReceber);
  rodar(kCaixasAbertos, agora, [&](const database::Linha& l) {
    CaixaAberto c;
    c.SessionID = l.Get<Uuid>(0);
    c.Caixa = l.Get<std::string>(1);
    // The user comes from a LEFT JOIN, so a session without one still appears, with the operator
    // left unset.
    if (!l.IsNull(2)) c.Operador = l.Get<std::string>(2);
    c.AbertaEm = l.Get<tempo::Instante>(3);
    c.SaldoEsperado = Dec(l, 4);
    d.CaixasAbertos.push_back(std::move(c));
  });
  return d;
}

}  // namespace tivra::relatorios
