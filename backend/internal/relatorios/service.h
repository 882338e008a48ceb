#pragma once
// Reports: the common parameters (company, branch, period, row limit) and each report.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "relatorios/model.h"
#include "relatorios/repository.h"

namespace tivra::relatorios {

// The period [start, end) of inclusive dates AAAA-MM-DD, as local midnights. When both are
// empty and the period is optional: today. Errors: PERIOD_REQUIRED, INVALID_DATE,
// INVALID_PERIOD, PERIOD_TOO_LONG (422).
std::pair<tempo::Instante, tempo::Instante> Periodo(std::string_view inicio, std::string_view fim, bool obrigatorio);

class Service {
 public:
  explicit Service(std::shared_ptr<Repository> repo) : repo_(std::move(repo)) {}

  // The caller's company; branch_id (INVALID_BRANCH_ID when not a UUID) or the caller's
  // branch; the period; the limit clamped to 1..5000 (500 when absent or below 1).
  ParametrosDoRelatorio Parametros(const Context& ctx, bool periodoObrigatorio, const std::string& inicio,
                                   const std::string& fim, const std::string& branchID, int limite) const;

  // "dia" (or empty) or "mes"; INVALID_GROUPING otherwise.
  Relatorio VendasPorPeriodo(const Context& ctx, const ParametrosDoRelatorio& p, const std::string& agrupamento) const;
  // product_id empty or a UUID (INVALID_PRODUCT_ID), tipo empty or one of the stock
  // movement kinds (INVALID_MOVEMENT_TYPE), in that order.
  Relatorio MovimentacaoDeEstoque(const Context& ctx, const ParametrosDoRelatorio& p, const std::string& produto,
                                  const std::string& tipo) const;
  // "pagar" or "receber"; INVALID_WALLET otherwise.
  Relatorio PosicaoDeTitulos(const Context& ctx, const std::string& carteira, const ParametrosDoRelatorio& p) const;

  // The day panel over the parameters' window, company and branch.
  Dashboard Painel(const Context& ctx, const ParametrosDoRelatorio& p) const { return repo_->Painel(ctx, p); }

  Repository& Repo() const { return *repo_; }

 private:
  std::shared_ptr<Repository> repo_;
};

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo);

}  // namespace tivra::relatorios
