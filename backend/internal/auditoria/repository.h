#pragma once
// SQL of the audit trail. Every statement runs through Q, so it joins the caller's
// transaction when the context carries one.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auditoria/model.h"
#include "database/database.h"

namespace tivra::auditoria {

// Rows the history of one record answers at most.
inline constexpr int kLimiteHistorico = 500;

// The column values of one application event, already filled from identity and request.
struct NovaLinha {
  std::optional<Uuid> CompanyID, BranchID, UserID;
  std::optional<std::string> Usuario;
  std::string Acao, Entidade;
  std::optional<Uuid> EntityID;
  std::optional<std::string> Descricao, Rota, Metodo, IP, UserAgent, RequestID;
};

class Repository {
 public:
  explicit Repository(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}

  // Throws the driver's error unchanged (the service logs it and goes on).
  void Registrar(const Context& ctx, const NovaLinha& l);
  // Newest first; a total of 0 skips the page query. Failures: apperr DATABASE_ERROR.
  std::pair<std::vector<Registro>, int64_t> Listar(const Context& ctx, const Filtro& f);
  // Oldest first, at most 500 rows.
  std::vector<Registro> HistoricoDaEntidade(const Context& ctx, const Uuid& companyID, const Uuid& entityID);
  // Deletes the company's rows older than `antes` in one transaction that alone may
  // delete audit rows; gives the count removed.
  int64_t Expurgar(const Context& ctx, const Uuid& companyID, tempo::Instante antes);

 private:
  std::shared_ptr<database::DB> db_;
};

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db);

}  // namespace tivra::auditoria
