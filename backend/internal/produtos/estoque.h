#pragma once
// The one thing product creation needs from the stock module: posting the initial stock of
// a new product inside the creation's transaction.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/contexto.h"
#include "core/decimal.h"
#include "core/uuid.h"

namespace tivra::produtos {

// The entry as the creation asks for it; the members are those of the stock module's own
// entry request, so an adapter copies them one by one.
struct EntradaRequest {
  std::optional<Uuid> BranchID;  // none: the stock module takes the caller's branch
  Uuid ProductID;
  Decimal Quantidade;
  std::optional<Decimal> CustoUnitario;
  std::string Tipo;  // empty: the default entry type
  std::string Motivo;
};

// Implemented by the stock module. The entry must join the transaction the context carries
// (a failed entry undoes the whole product creation); its errors pass unchanged.
class EntradaDeEstoque {
 public:
  virtual ~EntradaDeEstoque() = default;
  virtual void RegistrarEntrada(const Context& ctx, const EntradaRequest& req) = 0;
};

// Wraps any service with RegistrarEntrada(ctx, Req) -> movement, where Req has the members
// above (BranchID, ProductID, Quantidade, CustoUnitario, Tipo, Motivo):
//   produtos->ComEstoque(produtos::ComoEntradaDeEstoque<estoque::EntradaRequest>(estoqueSvc));
template <class Req, class S>
std::shared_ptr<EntradaDeEstoque> ComoEntradaDeEstoque(std::shared_ptr<S> servico) {
  class Adaptador final : public EntradaDeEstoque {
   public:
    explicit Adaptador(std::shared_ptr<S> s) : s_(std::move(s)) {}
    void RegistrarEntrada(const Context& ctx, const EntradaRequest& e) override {
      Req r{};
      r.BranchID = e.BranchID;
      r.ProductID = e.ProductID;
      r.Quantidade = e.Quantidade;
      r.CustoUnitario = e.CustoUnitario;
      r.Tipo = e.Tipo;
      r.Motivo = e.Motivo;
      (void)s_->RegistrarEntrada(ctx, r);
    }

   private:
    std::shared_ptr<S> s_;
  };
  return std::make_shared<Adaptador>(std::move(servico));
}

}  // namespace tivra::produtos
