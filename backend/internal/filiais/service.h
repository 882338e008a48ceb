#pragma once
// Branches of the caller's company. Every operation requires the caller's identity (401
// otherwise) and never reads, changes or deletes a branch of another company.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "database/database.h"
#include "filiais/model.h"
#include "filiais/repository.h"

namespace tivra::filiais {

class Service {
 public:
  Service(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db)
      : repo_(std::move(repo)), db_(std::move(db)) {}

  // The filter's CompanyID is overwritten with the caller's.
  std::pair<std::vector<Filial>, int64_t> Listar(const Context& ctx, Filtro f) const;
  Filial BuscarPorID(const Context& ctx, const Uuid& id) const;
  Filial Criar(const Context& ctx, const CriarRequest& req) const;
  // Answers the branch read again after the commit.
  Filial Atualizar(const Context& ctx, const Uuid& id, const AtualizarRequest& req) const;
  // Soft delete; refused for the head office and while live users point at the branch.
  void Excluir(const Context& ctx, const Uuid& id) const;

 private:
  std::shared_ptr<Repository> repo_;
  std::shared_ptr<database::DB> db_;
};

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db);

}  // namespace tivra::filiais
