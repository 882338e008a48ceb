#pragma once
// SQL of the brands table; every statement is scoped to one company.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "database/database.h"
#include "marcas/model.h"

namespace tivra::marcas {

class Repository {
 public:
  explicit Repository(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}

  std::pair<std::vector<Marca>, int64_t> Listar(const Context& ctx, const Filtro& f);
  Marca BuscarPorID(const Context& ctx, const Uuid& id, const Uuid& companyID);
  void Criar(const Context& ctx, Marca& m);
  // Present keys only; 422 NO_CHANGES, 404 BRAND_NOT_FOUND.
  void Atualizar(const Context& ctx, const Uuid& id, const Uuid& companyID, const AtualizarRequest& req);
  // Locks the live brand of the company; false when there is none.
  bool Travar(const Context& ctx, const Uuid& id, const Uuid& companyID);
  int64_t ProdutosVinculados(const Context& ctx, const Uuid& id);
  bool Excluir(const Context& ctx, const Uuid& id, const Uuid& companyID);

 private:
  std::shared_ptr<database::DB> db_;
};

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db);

}  // namespace tivra::marcas
