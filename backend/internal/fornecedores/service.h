#pragma once
// Suppliers of the caller's company. Every operation requires the caller's identity (401
// otherwise) and never reads, changes or deletes a supplier of another company.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "database/database.h"
#include "fornecedores/model.h"
#include "fornecedores/repository.h"

namespace tivra::fornecedores {

// What purchases hold of this module: creating the supplier of an imported NF-e inside the
// import's own transaction (joined through the context), so a failed import leaves none.
class CadastroDeFornecedores {
 public:
  virtual ~CadastroDeFornecedores() = default;
  // The new supplier with its id; a refusal is this module's own error.
  virtual Fornecedor Criar(const Context& ctx, const CriarRequest& req) const = 0;
};

class Service : public CadastroDeFornecedores {
 public:
  Service(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db)
      : repo_(std::move(repo)), db_(std::move(db)) {}

  // The filter's CompanyID is overwritten with the caller's; Documento is normalised.
  std::pair<std::vector<Fornecedor>, int64_t> Listar(const Context& ctx, Filtro f) const;
  Fornecedor BuscarPorID(const Context& ctx, const Uuid& id) const;
  // Joins the context's transaction when there is one.
  Fornecedor Criar(const Context& ctx, const CriarRequest& req) const override;
  // Answers the supplier read again after the change.
  Fornecedor Atualizar(const Context& ctx, const Uuid& id, const AtualizarRequest& req) const;
  void Excluir(const Context& ctx, const Uuid& id) const;

 private:
  std::shared_ptr<Repository> repo_;
  std::shared_ptr<database::DB> db_;
};

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db);

}  // namespace tivra::fornecedores
