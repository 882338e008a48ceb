#pragma once
// Product categories of the caller's company. Every operation requires the caller's identity
// (401 otherwise) and never reads, changes or deletes another company's category.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "categorias/model.h"
#include "categorias/repository.h"
#include "database/database.h"

namespace tivra::categorias {

class Service {
 public:
  Service(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db)
      : repo_(std::move(repo)), db_(std::move(db)) {}

  std::pair<std::vector<Categoria>, int64_t> Listar(const Context& ctx, Filtro f) const;
  std::vector<Categoria> Arvore(const Context& ctx, bool somenteAtivas) const;
  Categoria BuscarPorID(const Context& ctx, const Uuid& id) const;
  Categoria Criar(const Context& ctx, const CriarRequest& req) const;
  // A move re-checks the descendant test inside the transaction under a per-company lock,
  // so two concurrent moves cannot cut a loop out of the tree.
  Categoria Atualizar(const Context& ctx, const Uuid& id, const AtualizarRequest& req) const;
  // Refused while live subcategories or live products use the category.
  void Excluir(const Context& ctx, const Uuid& id) const;

 private:
  std::shared_ptr<Repository> repo_;
  std::shared_ptr<database::DB> db_;
};

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db);

}  // namespace tivra::categorias
