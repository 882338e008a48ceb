#pragma once
// SQL of payables, receivables, their statement and reversals, financial categories and cost
// centres. Every statement runs through Q(ctx), so it joins the context's transaction.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/database.h"
#include "financeiro/model.h"

namespace tivra::financeiro {

// A title's id, status and principal paid, as the origin's cancellation reads them.
struct TituloDaOrigem {
  Uuid ID;
  std::string Status;
  Decimal ValorPago;
};

class Repository {
 public:
  explicit Repository(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}

  // ---- Titles
  // 404 FINANCIAL_TITLE_NOT_FOUND when the wallet's table has no such title of the company.
  Titulo BuscarTitulo(const Context& ctx, std::string_view carteira, const Uuid& companyID, const Uuid& id);
  // Locks the row until the transaction ends; fills the amounts, status, due date and
  // description only.
  Titulo TravarTitulo(const Context& ctx, std::string_view carteira, const Uuid& companyID, const Uuid& id);
  // Inserts t (its Carteira names the wallet) and fills ID, Status, timestamps and Saldo.
  // Branch, partner, category and cost centre must be rows of t's company: 422
  // INVALID_REFERENCE otherwise, nothing written.
  void CriarTitulo(const Context& ctx, Titulo& t);
  void AtualizarTitulo(const Context& ctx, std::string_view carteira, const Uuid& companyID, const Uuid& id,
                       const AtualizarTituloRequest& req);
  void AplicarBaixa(const Context& ctx, std::string_view carteira, const Uuid& id, const Decimal& valor,
                    const Decimal& juros, const Decimal& multa, const Decimal& desconto, const std::string& status);
  void DesfazerBaixa(const Context& ctx, std::string_view carteira, const Uuid& id, const Decimal& valor,
                     const Decimal& juros, const Decimal& multa, const Decimal& desconto, const std::string& status);
  void InserirTransacao(const Context& ctx, Transacao& t, const Uuid& userID);
  Transacao BuscarTransacao(const Context& ctx, std::string_view carteira, const Uuid& companyID, const Uuid& tituloID,
                            const Uuid& id);
  void RegistrarEstorno(const Context& ctx, const std::string& motivo, const Uuid& transacaoID, const Uuid& userID);
  void CancelarTitulo(const Context& ctx, std::string_view carteira, const std::string& motivo, const Uuid& companyID,
                      const Uuid& id);
  // Locked (FOR UPDATE) in the caller's transaction.
  std::vector<TituloDaOrigem> TitulosDaOrigem(const Context& ctx, std::string_view carteira, const Uuid& companyID,
                                              const Uuid& origemID);

  // ---- Reads
  std::pair<std::vector<Titulo>, int64_t> ListarTitulos(const Context& ctx, const FiltroTitulos& f);
  std::pair<std::vector<Transacao>, int64_t> ListarTransacoes(const Context& ctx, const FiltroTransacoes& f);
  financeiro::Resumo Resumo(const Context& ctx, const Uuid& companyID, const std::optional<Uuid>& branchID,
                            const Data& hoje);
  financeiro::TotaisDoExtrato TotaisDoExtrato(const Context& ctx, const Uuid& companyID,
                                              const std::optional<Data>& inicio, const std::optional<Data>& fim);

  // ---- Categories and cost centres
  std::pair<std::vector<Categoria>, int64_t> ListarCategorias(const Context& ctx, const FiltroCategorias& f);
  std::vector<Categoria> TodasCategorias(const Context& ctx, bool soAtivas, const Uuid& companyID);
  Categoria BuscarCategoria(const Context& ctx, const Uuid& companyID, const Uuid& id, bool travar = false);
  void CriarCategoria(const Context& ctx, Categoria& c);
  void AtualizarCategoria(const Context& ctx, const AtualizarCategoriaRequest& req, const Uuid& companyID,
                          const Uuid& id);
  void ExcluirCategoria(const Context& ctx, const Uuid& companyID, const Uuid& id);

  std::pair<std::vector<CentroCusto>, int64_t> ListarCentros(const Context& ctx, const FiltroCentros& f);
  CentroCusto BuscarCentro(const Context& ctx, const Uuid& companyID, const Uuid& id, bool travar = false);
  void CriarCentro(const Context& ctx, CentroCusto& c);
  void AtualizarCentro(const Context& ctx, const AtualizarCentroCustoRequest& req, const Uuid& companyID,
                       const Uuid& id);
  void ExcluirCentro(const Context& ctx, const Uuid& companyID, const Uuid& id);

 private:
  std::shared_ptr<database::DB> db_;
};

// Constraint errors of the category and cost-centre tables as application errors.
[[noreturn]] void TraduzirErro(std::exception_ptr e);

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db);

}  // namespace tivra::financeiro
