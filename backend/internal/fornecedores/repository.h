#pragma once
// SQL of the suppliers table; every statement is scoped to one company and to live rows.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "database/database.h"
#include "fornecedores/model.h"
#include "sqlx/sqlx.h"

namespace tivra::fornecedores {

class Repository {
 public:
  explicit Repository(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}

  // A total of 0 skips the page query.
  std::pair<std::vector<Fornecedor>, int64_t> Listar(const Context& ctx, const Filtro& f);
  // 404 SUPPLIER_NOT_FOUND when missing, deleted or of another company.
  Fornecedor BuscarPorID(const Context& ctx, const Uuid& companyID, const Uuid& id);
  // Inserts the record and fills ID, CreatedAt and UpdatedAt.
  void Criar(const Context& ctx, Fornecedor& f);
  // Runs the assignments; 422 NO_CHANGES without any, 404 when no live row matched.
  void Atualizar(const Context& ctx, const sqlx::Setter& s);
  // Soft delete; false when no live row matched.
  bool Excluir(const Context& ctx, const Uuid& companyID, const Uuid& id);

 private:
  std::shared_ptr<database::DB> db_;
};

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db);

}  // namespace tivra::fornecedores
