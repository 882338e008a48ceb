#pragma once
// SQL of the categories table; every statement but the descendant test is scoped to one company.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "categorias/model.h"
#include "database/database.h"

namespace tivra::categorias {

struct Contagens {
  int64_t Filhas = 0, Produtos = 0;
};

class Repository {
 public:
  explicit Repository(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}

  std::pair<std::vector<Categoria>, int64_t> Listar(const Context& ctx, const Filtro& f);
  // Live rows of the company in name order (active ones only unless asked), as a tree.
  std::vector<Categoria> Arvore(const Context& ctx, const Uuid& companyID, bool somenteAtivas);
  Categoria BuscarPorID(const Context& ctx, const Uuid& id, const Uuid& companyID);
  void Criar(const Context& ctx, Categoria& c);
  // Present keys only; 422 NO_CHANGES, 404 CATEGORY_NOT_FOUND.
  void Atualizar(const Context& ctx, const Uuid& id, const Uuid& companyID, const AtualizarRequest& req,
                 const std::optional<std::optional<Uuid>>& pai);
  // True when `proposto` is the category itself or lies anywhere below it.
  bool EhDescendente(const Context& ctx, const Uuid& id, const Uuid& proposto);
  // Serialises re-parenting within a company until the transaction ends.
  void TravarArvore(const Context& ctx, const Uuid& companyID);
  // Locks the live category of the company; false when there is none.
  bool Travar(const Context& ctx, const Uuid& id, const Uuid& companyID);
  Contagens Contar(const Context& ctx, const Uuid& id);
  bool Excluir(const Context& ctx, const Uuid& id, const Uuid& companyID);

 private:
  std::shared_ptr<database::DB> db_;
};

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db);

}  // namespace tivra::categorias
