#pragma once
// Report queries: read-only single statements on the context's connection or transaction.
#include <memory>
#include <utility>

#include "database/database.h"
#include "relatorios/model.h"

namespace tivra::relatorios {

class Repository {
 public:
  explicit Repository(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}

  // "Fluxo de caixa previsto": open payables and receivables due in the period, one row per
  // due date with the balances to receive and to pay, the day's result and the running sum.
  Relatorio FluxoPrevisto(const Context& ctx, const ParametrosDoRelatorio& p);

 private:
  std::shared_ptr<database::DB> db_;
};

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db);

}  // namespace tivra::relatorios
