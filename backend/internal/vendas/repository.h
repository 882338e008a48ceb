#pragma once
// Every statement of the sales tables. Runs on the context's transaction, or the pool when
// there is none; holds no rules beyond what its statements guard (status conditions, row
// locks, constraints) and the translation of database errors.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/database.h"
#include "sqlx/sqlx.h"
#include "vendas/model.h"

namespace tivra::vendas {

class Repository {
 public:
  explicit Repository(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}

  std::pair<std::vector<Venda>, int64_t> Listar(const Context& ctx, const Filtro& f);
  Venda Buscar(const Context& ctx, const Uuid& company, const Uuid& id);
  // The header (with customer_id) locked until the transaction ends.
  Venda travar(const Context& ctx, const Uuid& company, const Uuid& id);
  // travar and ListarItens in one round trip, with `depois` sent behind them; their answers
  // come back in order.
  struct Travada {
    Venda venda;
    std::vector<Item> itens;
    std::vector<database::ResultadoPtr> depois;
  };
  Travada travarComItens(const Context& ctx, const Uuid& company, const Uuid& id,
                         std::vector<database::Instrucao> depois = {});
  // travar and BuscarProduto (nullopt when not found) at the sale's branch, in one round trip.
  std::pair<Venda, std::optional<produtoVenda>> travarComProduto(const Context& ctx, const Uuid& company,
                                                                 const Uuid& id, const Uuid& product);
  // The sale as Buscar reads it with its lines and payments, in one round trip.
  Venda Carregar(const Context& ctx, const Uuid& company, const Uuid& id);
  // Carregar's statements, for a caller that sends them itself (after a commit), and the
  // sale read from their results (SALE_NOT_FOUND when the header is not among them).
  std::vector<database::Instrucao> InstrucoesDeCarregar(const Uuid& company, const Uuid& id) const;
  Venda MontarCarregada(const std::vector<database::ResultadoPtr>& r) const;
  void Criar(const Context& ctx, Venda& v);
  void ClientePertenceAEmpresa(const Context& ctx, const Uuid& company, const Uuid& customer);
  void AtualizarCabecalho(const Context& ctx, const sqlx::Setter& s);
  void AtualizarItem(const Context& ctx, const Uuid& sale, const Uuid& item, const Decimal& q, const Decimal& preco,
                     const Decimal& desconto, const Decimal& acrescimo, const Decimal& total);
  void AtualizarTotais(const Context& ctx, const Uuid& sale, const Decimal& subtotal, const Decimal& desconto,
                       const Decimal& acrescimo, const Decimal& frete, const Decimal& total);
  // AtualizarTotais queued for the transaction's next statement or its commit (database Adiar).
  void AdiarTotais(const Context& ctx, const Uuid& sale, const Decimal& subtotal, const Decimal& desconto,
                   const Decimal& acrescimo, const Decimal& frete, const Decimal& total);
  void Finalizar(const Context& ctx, const Uuid& sale, int64_t numero, const Decimal& subtotal, const Decimal& desconto,
                 const Decimal& acrescimo, const Decimal& frete, const Decimal& total,
                 const std::optional<std::string>& observacao);
  // Finalizar with the next number of the branch and series (inserting the counter row, or
  // adding 1 to it, in the same statement); returns the number. The counter row stays locked
  // until the transaction ends, so a rollback gives the number back.
  int64_t FinalizarComProximoNumero(const Context& ctx, const Uuid& sale, const Uuid& branch, const std::string& serie,
                                    const Decimal& subtotal, const Decimal& desconto, const Decimal& acrescimo,
                                    const Decimal& frete, const Decimal& total,
                                    const std::optional<std::string>& observacao);
  // FinalizarComProximoNumero queued for the transaction's next statement or its commit
  // (database Adiar): the number is read back with the sale, after the commit.
  void AdiarFinalizarComProximoNumero(const Context& ctx, const Uuid& sale, const Uuid& branch,
                                      const std::string& serie, const Decimal& subtotal, const Decimal& desconto,
                                      const Decimal& acrescimo, const Decimal& frete, const Decimal& total,
                                      const std::optional<std::string>& observacao);
  void Reabrir(const Context& ctx, const Uuid& sale);
  void Cancelar(const Context& ctx, const Uuid& sale, const Uuid& user, const std::string& motivo);
  void MarcarDevolvida(const Context& ctx, const Uuid& sale);

  std::vector<Item> ListarItens(const Context& ctx, const Uuid& sale);
  Item BuscarItem(const Context& ctx, const Uuid& sale, const Uuid& item);
  void InserirItem(const Context& ctx, Item& i);
  // InserirItem queued the same way, for a caller that needs none of what it fills.
  void AdiarItem(const Context& ctx, const Item& i);
  void RegistrarRemocao(const Context& ctx, const Venda& v, const Item& i, const Decimal& q, const Decimal& valor,
                        const Uuid& user);
  void RemoverItem(const Context& ctx, const Uuid& sale, const Uuid& item);
  Decimal SomarSubtotal(const Context& ctx, const Uuid& sale);
  void InserirPagamento(const Context& ctx, Pagamento& p, const Uuid& user);
  std::vector<Pagamento> ListarPagamentos(const Context& ctx, const Uuid& sale);
  produtoVenda BuscarProduto(const Context& ctx, const Uuid& company, const Uuid& branch, const Uuid& product);
  // Each product's lines of the sale get its cost (custos[k] is the decimal text for produtos[k]).
  void AtualizarCustoItens(const Context& ctx, const Uuid& sale, const std::vector<Uuid>& produtos,
                           const std::vector<std::string>& custos);
  // Queued for the transaction's next statement (database Adiar), the writes of a closing that
  // nothing waits on: every line of the sale gets its product's cost (custos[k] is the
  // decimal text for produtos[k]; lines of other products keep theirs) and the status and
  // time the closing gives the sale, so the closing's copy to its lines finds nothing to do.
  void AdiarFechamentoDosItens(const Context& ctx, const Uuid& sale, const std::vector<Uuid>& produtos,
                               const std::vector<std::string>& custos);
  // The payments inserted in their order, the same way (INVALID_PAYMENT on a check violation).
  void AdiarPagamentos(const Context& ctx, const Uuid& sale, const std::vector<Pagamento>& pagamentos,
                       const Uuid& user);
  void AtualizarQuantidadeDevolvida(const Context& ctx, const Uuid& item, const Decimal& q);
  void CriarDevolucao(const Context& ctx, const Uuid& company, Devolucao& d, const std::optional<Uuid>& session,
                      const Uuid& user);
  void InserirItemDevolucao(const Context& ctx, const Uuid& devolucao, const Uuid& item, const Decimal& q,
                            const Decimal& valor);
  // Σ valor_total of the sale's returns.
  Decimal SomarDevolucoes(const Context& ctx, const Uuid& sale);
  // The status of a live fiscal document of the sale ("AUTORIZADO" first), or "".
  std::string situacaoDaNotaViva(const Context& ctx, const Uuid& sale);

 private:
  std::shared_ptr<database::DB> db_;
};

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db);

}  // namespace tivra::vendas
