#pragma once
// Brands of the caller's company. Every operation requires the caller's identity (401
// otherwise) and never reads, changes or deletes another company's brand.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "database/database.h"
#include "marcas/model.h"
#include "marcas/repository.h"

namespace tivra::marcas {

class Service {
 public:
  Service(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db)
      : repo_(std::move(repo)), db_(std::move(db)) {}

  std::pair<std::vector<Marca>, int64_t> Listar(const Context& ctx, Filtro f) const;
  Marca BuscarPorID(const Context& ctx, const Uuid& id) const;
  Marca Criar(const Context& ctx, const CriarRequest& req) const;
  Marca Atualizar(const Context& ctx, const Uuid& id, const AtualizarRequest& req) const;
  // Refused while live products (active or not) use the brand.
  void Excluir(const Context& ctx, const Uuid& id) const;

 private:
  std::shared_ptr<Repository> repo_;
  std::shared_ptr<database::DB> db_;
};

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db);

}  // namespace tivra::marcas
