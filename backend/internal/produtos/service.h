#pragma once
// The product catalogue of the caller's company. Every operation requires the caller's
// identity (401 otherwise) and never reads or changes another company's products.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "database/database.h"
#include "produtos/estoque.h"
#include "produtos/model.h"
#include "produtos/repository.h"

namespace tivra::produtos {

// What purchases needs to create a product for an unknown invoice item.
class CadastroDeProdutos {
 public:
  virtual ~CadastroDeProdutos() = default;
  virtual Produto Criar(const Context& ctx, const CriarRequest& req) const = 0;
};

class Service final : public CadastroDeProdutos {
 public:
  Service(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db)
      : repo_(std::move(repo)), db_(std::move(db)) {}

  // Wires the stock module; without it a creation asking for an initial stock answers
  // 422 INITIAL_STOCK_UNAVAILABLE.
  Service& ComEstoque(std::shared_ptr<EntradaDeEstoque> estoque) {
    estoque_ = std::move(estoque);
    return *this;
  }

  std::pair<std::vector<Produto>, int64_t> Listar(const Context& ctx, Filtro f) const;
  Produto BuscarPorID(const Context& ctx, const Uuid& id) const;
  // Trims the code; a blank one answers 422 BARCODE_REQUIRED.
  Produto BuscarPorCodigoBarras(const Context& ctx, std::string_view codigo) const;

  // Creates the product with its automatic code, barcodes, components, first price row and
  // optional initial stock in one transaction (joining the caller's), then reads it back.
  Produto Criar(const Context& ctx, const CriarRequest& req) const override;
  // Partial update; a changed sale price adds a company-wide price row in the same transaction.
  Produto Atualizar(const Context& ctx, const Uuid& id, const AtualizarRequest& req) const;
  // Soft delete; refused while any kit lists the product.
  void Excluir(const Context& ctx, const Uuid& id) const;
  Produto DefinirCodigosBarras(const Context& ctx, const Uuid& id, const std::vector<CodigoBarrasRequest>& l) const;
  Produto DefinirItensKit(const Context& ctx, const Uuid& id, const std::vector<ItemKitRequest>& l) const;

 private:
  std::shared_ptr<Repository> repo_;
  std::shared_ptr<database::DB> db_;
  std::shared_ptr<EntradaDeEstoque> estoque_;
};

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db);

}  // namespace tivra::produtos
