#pragma once
// Purchases of the caller's company: drafts, confirmation into stock, product costs and
// payables, cancellation and reopening, and the supplier NF-e analysis and import.
//
// Every change runs in one read-committed transaction that first locks the purchase row;
// the stock, payables, products and suppliers services join that transaction, so either
// everything is written or nothing is.
//
// Lock order at confirmation: the purchase row, the branch's counter, the stock balances
// (ascending product id, inside the stock service), then the products' cost rows, also in
// ascending product id.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "authctx/authctx.h"
#include "compras/model.h"
#include "compras/repository.h"
#include "database/database.h"
#include "estoque/service.h"
#include "financeiro/service.h"
#include "fornecedores/service.h"
#include "produtos/service.h"

namespace tivra::compras {

// Gross value of a line: quantidade × custo_unitario − desconto + acrescimo (not rounded).
Decimal ValorBruto(const Item& i);
// subtotal − desconto + frete + seguro + outras, rounded to 2 places.
Decimal CalcularTotal(const Decimal& subtotal, const Decimal& desconto, const Decimal& frete, const Decimal& seguro,
                      const Decimal& outras);
// Shares `valor` over the lines by gross value (the last line takes the remainder) and sets
// each line's rateio, custo_total and custo_unitario_final.
void Ratear(std::vector<Item>& itens, const Decimal& valor);
// cost × (1 + margin ÷ 100), rounded to 2 places.
Decimal CalcularPrecoSugerido(const Decimal& custo, const Decimal& margem);
// The purchase line an NF-e line becomes with `fator` shop units per supplier unit.
Item LinhaDoXML(const Decimal& fator, const ItemXML& linha);

class Service {
 public:
  Service(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db, std::shared_ptr<estoque::Service> estoque,
          std::shared_ptr<financeiro::Service> financeiro)
      : repo_(std::move(repo)), db_(std::move(db)), estoque_(std::move(estoque)), financeiro_(std::move(financeiro)) {}

  // The registration services the NF-e import uses for new products and suppliers.
  Service& ComCadastros(std::shared_ptr<produtos::CadastroDeProdutos> produtos,
                        std::shared_ptr<fornecedores::CadastroDeFornecedores> fornecedores) {
    produtos_ = std::move(produtos);
    fornecedores_ = std::move(fornecedores);
    return *this;
  }

  std::pair<std::vector<Compra>, int64_t> Listar(const Context& ctx, Filtro f) const;
  Compra Buscar(const Context& ctx, const Uuid& id) const;
  // Reuses the caller's empty draft in the branch when the request names no supplier and
  // no document.
  Compra Abrir(const Context& ctx, const AbrirCompraRequest& req) const;
  Compra Atualizar(const Context& ctx, const Uuid& id, const AtualizarCompraRequest& req) const;
  Compra AdicionarItem(const Context& ctx, const Uuid& id, const ItemRequest& req) const;
  Compra RemoverItem(const Context& ctx, const Uuid& id, const Uuid& item) const;
  Compra DefinirParcelas(const Context& ctx, const Uuid& id, const std::vector<ParcelaRequest>& l) const;

  Resultado Confirmar(const Context& ctx, const Uuid& id) const;
  Compra Cancelar(const Context& ctx, const Uuid& id, const std::string& motivo) const;
  Compra Reabrir(const Context& ctx, const Uuid& id) const;

  // Writes nothing.
  PreviaXML AnalisarXML(const Context& ctx, const std::string& xml) const;
  Compra ImportarXML(const Context& ctx, const std::string& xml, const std::optional<Uuid>& branch,
                     const std::vector<ItemImportacaoRequest>& itens) const;

 private:
  void Transacao(const Context& ctx, const std::function<void(const Context&)>& fn) const;
  Compra ExigirAberta(const Context& ctx, const Uuid& company, const Uuid& id) const;
  Compra Carregar(const Context& ctx, const Uuid& company, const Uuid& id) const;
  // Writes the purchase's subtotal and total; a value its column cannot hold is refused on
  // `campo`, the request field that raised it.
  void Recalcular(const Context& ctx, Compra& c, const std::string& campo) const;
  void EstornarEntrada(const Context& ctx, const Compra& c) const;
  std::vector<PrecoSugerido> AtualizarCustos(const Context& ctx, const Uuid& company,
                                             const std::vector<Item>& itens) const;
  void GerarContasAPagar(const Context& ctx, const Compra& c, int64_t numero) const;
  Uuid FornecedorDaNota(const Context& ctx, const authctx::Identity& id, const EmitenteXML& e) const;
  void LancarItemDoXML(const Context& ctx, const authctx::Identity& id, const Compra& c,
                       const ItemImportacaoRequest& decisao, const ItemXML& linha) const;
  void LancarDuplicatas(const Context& ctx, const Compra& c, const std::vector<DuplicataXML>& dups) const;

  std::shared_ptr<Repository> repo_;
  std::shared_ptr<database::DB> db_;
  std::shared_ptr<estoque::Service> estoque_;
  std::shared_ptr<financeiro::Service> financeiro_;
  std::shared_ptr<produtos::CadastroDeProdutos> produtos_;
  std::shared_ptr<fornecedores::CadastroDeFornecedores> fornecedores_;
};

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db,
                                     std::shared_ptr<estoque::Service> estoque,
                                     std::shared_ptr<financeiro::Service> financeiro);

}  // namespace tivra::compras
