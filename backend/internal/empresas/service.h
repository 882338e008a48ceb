#pragma once
// Companies: the caller's own company, and the creation of further companies by a
// superuser. Every operation requires the caller's identity (401 otherwise); another
// company is answered as a missing one unless the caller holds "*".
#include <memory>
#include <utility>

#include "database/database.h"
#include "empresas/model.h"
#include "empresas/repository.h"

namespace tivra::empresas {

class Service {
 public:
  Service(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db)
      : repo_(std::move(repo)), db_(std::move(db)) {}

  // The caller's own company.
  Empresa Minha(const Context& ctx) const;
  Empresa BuscarPorID(const Context& ctx, const Uuid& id) const;
  // Only for callers holding "*" (403 SUPERUSER_REQUIRED, tested before any field).
  Empresa Criar(const Context& ctx, const CriarRequest& req) const;
  // Answers the company read again after the commit.
  Empresa Atualizar(const Context& ctx, const Uuid& id, const AtualizarRequest& req) const;

 private:
  std::shared_ptr<Repository> repo_;
  std::shared_ptr<database::DB> db_;
};

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db);

// The shop's display name: the trade name trimmed when not blank, else the legal name.
std::string NomeDeExibicao(const Empresa& e);

}  // namespace tivra::empresas
