#pragma once
// SQL of the companies table. Reads are not scoped to a company here: the service guards
// which company a caller may see. Statements run through Q, so Criar joins the caller's
// transaction (the first-use setup creates its company that way).
#include <memory>
#include <utility>

#include "database/database.h"
#include "empresas/model.h"

namespace tivra::empresas {

class Repository {
 public:
  explicit Repository(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}

  // A live company; 404 COMPANY_NOT_FOUND "Empresa não encontrada" when there is none.
  Empresa BuscarPorID(const Context& ctx, const Uuid& id);
  // Inserts the record as given (already normalised) and fills its ID, CreatedAt and
  // UpdatedAt. Duplicate document: 409 CNPJ_ALREADY_EXISTS; a check constraint: 422
  // INVALID_DATA; anything else: 500 DATABASE_ERROR.
  void Criar(const Context& ctx, Empresa& e);
  // Partial update of the present keys; 422 NO_CHANGES when none, 404 when no live row.
  void Atualizar(const Context& ctx, const Uuid& id, const AtualizarRequest& req);

 private:
  std::shared_ptr<database::DB> db_;
};

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db);

}  // namespace tivra::empresas
