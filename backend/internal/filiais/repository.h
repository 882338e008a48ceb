#pragma once
// SQL of the branches table; every statement is scoped to one company.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "database/database.h"
#include "filiais/model.h"

namespace tivra::filiais {

class Repository {
 public:
  explicit Repository(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}

  // Head office first, then the chosen order; a total of 0 skips the page query.
  std::pair<std::vector<Filial>, int64_t> Listar(const Context& ctx, const Filtro& f);
  // A live branch of the company; 404 BRANCH_NOT_FOUND otherwise.
  Filial BuscarPorID(const Context& ctx, const Uuid& id, const Uuid& companyID);
  // Inserts the (normalised) record and fills ID, CreatedAt, UpdatedAt.
  void Criar(const Context& ctx, Filial& f);
  // Partial update of the present keys; 422 NO_CHANGES, 404 BRANCH_NOT_FOUND.
  void Atualizar(const Context& ctx, const Uuid& id, const Uuid& companyID, const AtualizarRequest& req);
  // Live users of the company pointing at the branch.
  int64_t UsuariosVinculados(const Context& ctx, const Uuid& id, const Uuid& companyID);
  // Soft delete of a live branch that is not the head office; false when no row matched.
  bool Excluir(const Context& ctx, const Uuid& id, const Uuid& companyID);

 private:
  std::shared_ptr<database::DB> db_;
};

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db);

}  // namespace tivra::filiais
