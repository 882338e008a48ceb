#pragma once
// Customers of the caller's company. Every operation requires the caller's identity (401
// otherwise) and never reads, changes or deletes a customer of another company.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "clientes/model.h"
#include "clientes/repository.h"
#include "database/database.h"

namespace tivra::clientes {

class Service {
 public:
  Service(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db)
      : repo_(std::move(repo)), db_(std::move(db)) {}

  // The filter's CompanyID is overwritten with the caller's; Documento is normalised.
  std::pair<std::vector<Cliente>, int64_t> Listar(const Context& ctx, Filtro f) const;
  Cliente BuscarPorID(const Context& ctx, const Uuid& id) const;
  // 422 with cpf_cnpj "CPF/CNPJ inválido" unless the text is a valid CPF or CNPJ.
  Cliente BuscarPorDocumento(const Context& ctx, std::string_view documento) const;
  // Answers the record as stored (limite_credito rounded to two places).
  Cliente Criar(const Context& ctx, const CriarRequest& req) const;
  // Answers the customer read again after the change.
  Cliente Atualizar(const Context& ctx, const Uuid& id, const AtualizarRequest& req) const;
  void Excluir(const Context& ctx, const Uuid& id) const;

 private:
  std::shared_ptr<Repository> repo_;
  std::shared_ptr<database::DB> db_;
};

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db);

}  // namespace tivra::clientes
