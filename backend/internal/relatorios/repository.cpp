#include "relatorios/repository.h"

#include "apperr/apperr.h"

namespace tivra::relatorios {
namespace {

// A title's balance here is valor_original − valor_pago (discounts, interest and fines do not
// enter it). Due dates are calendar days: the period's instants are turned into the local
// dates they start.
constexpr std::string_view kFluxo =
    "SELECT to_char(vencimento, 'DD/MM/YYYY'), SUM(receber), SUM(pagar) FROM ("
    "  SELECT vencimento, valor_original - valor_pago AS receber, 0::numeric AS pagar FROM accounts_receivable"
    "   WHERE company_id = $1 AND status IN ('ABERTO', 'PARCIAL') AND vencimento >= $2::date"
    "     AND vencimento < $3::date AND ($4::uuid IS NULL OR branch_id = $4::uuid)"
    "  UNION ALL"
    "  SELECT vencimento, 0::numeric, valor_original - valor_pago FROM accounts_payable"
    "   WHERE company_id = $1 AND status IN ('ABERTO', 'PARCIAL') AND vencimento >= $2::date"
    "     AND vencimento < $3::date AND ($4::uuid IS NULL OR branch_id = $4::uuid)"
    ") x GROUP BY vencimento ORDER BY vencimento";

}  // namespace

Relatorio Repository::FluxoPrevisto(const Context& ctx, const ParametrosDoRelatorio& p) {
  auto r = NovoRelatorio("Fluxo de caixa previsto",
                         {{"vencimento", "Vencimento", "data"},
                          {"a_receber", "A receber", "dinheiro"},
                          {"a_pagar", "A pagar", "dinheiro"},
                          {"saldo_do_dia", "Saldo do dia", "dinheiro"},
                          {"acumulado", "Acumulado", "dinheiro"}},
                         p);
  Decimal totalReceber, totalPagar, acumulado;
  try {
    auto res =
        db_->Q(ctx).Query(ctx, kFluxo, {p.CompanyID, tempo::DataLocal(p.Inicio), tempo::DataLocal(p.Fim), p.BranchID});
    for (int i = 0; i < res->Linhas(); ++i) {
      auto l = (*res)[i];
      Decimal receber = l.Get<Decimal>(1), pagar = l.Get<Decimal>(2);
      Decimal saldo = receber - pagar;
      acumulado += saldo;
      totalReceber += receber;
      totalPagar += pagar;
      r.Linhas.push_back({{"vencimento", l.Get<std::string>(0)},
                          {"a_receber", receber},
                          {"a_pagar", pagar},
                          {"saldo_do_dia", saldo},
                          {"acumulado", acumulado}});
    }
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  r.Totais = {{"a_receber", totalReceber}, {"a_pagar", totalPagar}, {"saldo", totalReceber - totalPagar}};
  return r;
}

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db) {
  return std::make_shared<Repository>(std::move(db));
}

}  // namespace tivra::relatorios
