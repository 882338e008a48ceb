#pragma once
// SQL side of purchases. Every statement runs on the transaction the context carries, so
// inside a service transaction it joins it; database refusals become the module's codes.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compras/model.h"
#include "database/database.h"

namespace tivra::compras {

class Repository {
 public:
  explicit Repository(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}

  std::pair<std::vector<Compra>, int64_t> Listar(const Context& ctx, const Filtro& f);
  Compra Buscar(const Context& ctx, const Uuid& company, const Uuid& id);
  // Reads and locks the purchase row until the transaction ends (PURCHASE_NOT_FOUND).
  Compra Travar(const Context& ctx, const Uuid& company, const Uuid& id);
  void Criar(const Context& ctx, Compra& c);
  // The user's most recently touched open purchase without lines in the branch, under a
  // transaction-scoped advisory lock that serialises concurrent openings.
  std::optional<Uuid> RascunhoSemItens(const Context& ctx, const Uuid& company, const Uuid& branch, const Uuid& user);
  struct Cabecalho {
    std::optional<compras::Documento> Documento;
    std::optional<Uuid> SupplierID;
    std::optional<Decimal> Desconto, Frete, Seguro, OutrasDespesas;
    std::optional<std::string> Observacao;
  };
  void AtualizarCabecalho(const Context& ctx, const Uuid& company, const Uuid& id, const Cabecalho& c);
  void AtualizarTotais(const Context& ctx, const Uuid& id, const Decimal& subtotal, const Decimal& total);
  int64_t ProximoNumero(const Context& ctx, const Uuid& branch);
  void Confirmar(const Context& ctx, const Uuid& id, int64_t numero, const Decimal& subtotal, const Decimal& total);
  void Reabrir(const Context& ctx, const Uuid& id);
  std::optional<int64_t> NumeroReservado(const Context& ctx, const Uuid& id);
  void Cancelar(const Context& ctx, const Uuid& id, const Uuid& user, const std::string& motivo);

  std::vector<Item> ListarItens(const Context& ctx, const Uuid& purchase);
  void InserirItem(const Context& ctx, Item& i);
  void RemoverItem(const Context& ctx, const Uuid& purchase, const Uuid& item);
  void AtualizarRateio(const Context& ctx, const Item& i);
  std::vector<Parcela> ListarParcelas(const Context& ctx, const Uuid& purchase);
  void SubstituirParcelas(const Context& ctx, const Uuid& purchase, const std::vector<Parcela>& l);

  ProdutoCompra BuscarProduto(const Context& ctx, const Uuid& company, const Uuid& product);
  std::pair<Decimal, Decimal> PrecoDoProduto(const Context& ctx, const Uuid& product);  // custo, venda
  void AtualizarPrecoCusto(const Context& ctx, const Uuid& company, const Uuid& product, const Decimal& custo);
  void BuscarFornecedor(const Context& ctx, const Uuid& company, const Uuid& supplier);
  void BuscarFilial(const Context& ctx, const Uuid& company, const Uuid& branch);

  // ---- NF-e analysis and import
  bool ChaveJaLancada(const Context& ctx, const Uuid& company, const std::string& chave);
  std::optional<FornecedorAchado> FornecedorPorDocumento(const Context& ctx, const Uuid& company,
                                                         const std::string& documento);
  std::optional<ProdutoAchado> BuscarVinculo(const Context& ctx, const Uuid& supplier, const std::string& codigo);
  std::optional<ProdutoAchado> ProdutoPorCodigoBarras(const Context& ctx, const Uuid& company,
                                                      const std::string& codigo);
  // The company's document and its live branches' (a note to any of them is the shop's).
  std::vector<std::string> DocumentosDaEmpresa(const Context& ctx, const Uuid& company);
  void SalvarVinculo(const Context& ctx, const Uuid& company, const Uuid& supplier, const std::string& codigo,
                     const Uuid& product, const Decimal& fator);

 private:
  std::shared_ptr<database::DB> db_;
};

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db);

}  // namespace tivra::compras
