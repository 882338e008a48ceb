#pragma once
// SQL of the stock tables. Every statement runs through Q, so inside the caller's
// transaction when the context carries one; locks are held until that transaction ends.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "database/database.h"
#include "estoque/model.h"

namespace tivra::estoque {

// A balance locked in the current transaction; its holder keeps it current.
struct Posicao {
  Uuid ID, ProductID;
  Decimal Quantidade, Reservada, CustoMedio;
};

struct Produto {
  Uuid ID;
  std::string Codigo, Descricao;
  bool ControlaEstoque = true;
};

struct Filial {
  Uuid ID;
  std::string Nome;
  bool PermiteNegativo = false;
};

// An ATIVA reservation with the branch and product of its balance.
struct Reserva {
  Uuid ID, InventoryID, BranchID, ProductID;
  Decimal Quantidade;
};

// Writes waiting to be sent together: ledger rows in posting order and the final state of
// every balance they touched. Postings of one transaction are applied in memory on locked
// balances and sent in two statements, whatever the number of lines.
struct Lote {
  std::vector<Movimento> Movimentos;
  std::vector<const Posicao*> Saldos;  // distinct, each with its final state
};

class Repository {
 public:
  explicit Repository(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}

  // ---- Balances and the ledger
  // The balance of (branch, product), created empty when missing, locked FOR UPDATE.
  Posicao TravarSaldo(const Context& ctx, const Uuid& company, const Uuid& branch, const Uuid& product);
  // The balances of several products of one branch, created when missing and locked in
  // ascending product order; `produtos` must be sorted and distinct.
  std::vector<Posicao> TravarSaldos(const Context& ctx, const Uuid& company, const Uuid& branch,
                                    const std::vector<Uuid>& produtos);
  // What a document's posting needs, in one round trip: the live products of the company among
  // `ids`, the branch, and, for the products among them that keep stock, their balances at
  // the branch (created when missing, locked in ascending product order) and the document's
  // ATIVA reservations on them, locked after them. No balance is touched when the branch is
  // not a live one of the company.
  struct Baixa {
    std::map<Uuid, Produto> produtos;
    std::optional<Filial> filial;
    std::vector<Posicao> saldos;
    std::vector<Reserva> reservas;
  };
  Baixa PrepararBaixa(const Context& ctx, const Uuid& company, const Uuid& branch, const std::vector<Uuid>& ids,
                      const std::string& docTipo, const Uuid& docID);
  // PrepararBaixa's statements for a caller that sends them in its own round trip, behind the
  // statement that locks its document, when the database names the posting's products and
  // branch: `produtos` is an SQL expression of uuid[] and `filial` one of uuid, each over $2
  // alone, which is `origem`. LerBaixa reads their answers, the first at `desde`.
  struct OrigemDaBaixa {
    std::string produtos;
    std::string filial;
    Uuid origem;
  };
  static std::vector<database::Instrucao> InstrucoesDeBaixa(const Uuid& company, const OrigemDaBaixa& o,
                                                            const std::string& docTipo, const Uuid& docID);
  static Baixa LerBaixa(const std::vector<database::ResultadoPtr>& r, size_t desde);
  // Inserts the batch's movements (filling ID and CreatedAt) and writes its balances; with
  // `encerrar`, first sets those reservations, when still ATIVA, to `status`. One round trip.
  void Gravar(const Context& ctx, Lote& lote, const std::vector<Uuid>& encerrar = {}, std::string_view status = {});
  // The same statements queued for the transaction's next statement or its commit (database
  // Adiar): the movements get no ID or CreatedAt.
  void AdiarGravacao(const Context& ctx, const Lote& lote, const std::vector<Uuid>& encerrar, std::string_view status);

  // A live product of the company (404 PRODUCT_NOT_FOUND otherwise).
  Produto BuscarProduto(const Context& ctx, const Uuid& company, const Uuid& product);
  // The live products of the company among `ids`.
  std::map<Uuid, Produto> BuscarProdutos(const Context& ctx, const Uuid& company, const std::vector<Uuid>& ids);
  // A live branch of the company (404 BRANCH_NOT_FOUND otherwise).
  Filial BuscarFilial(const Context& ctx, const Uuid& company, const Uuid& branch);
  std::optional<Filial> BuscarFilialOpt(const Context& ctx, const Uuid& company, const Uuid& branch);
  // BuscarProduto (nullopt when missing) and BuscarFilialOpt in one round trip.
  std::pair<std::optional<Produto>, std::optional<Filial>> BuscarProdutoEFilial(const Context& ctx, const Uuid& company,
                                                                                const Uuid& product,
                                                                                const Uuid& branch);

  // ---- Reservations (always locked after their balance)
  // The document's ATIVA reservations in the company: their balances locked first in
  // ascending product order, then the reservations themselves.
  std::vector<Reserva> TravarReservasAtivas(const Context& ctx, const Uuid& company, const std::string& docTipo,
                                            const Uuid& docID);
  // The document's ATIVA reservations on these (already locked) balances, locked.
  std::vector<Reserva> ReservasDosSaldos(const Context& ctx, const std::vector<Uuid>& saldos,
                                         const std::string& docTipo, const Uuid& docID);
  // Adds `quantidade` to the reserved quantity of the balance of (branch, product) and to the
  // document's active reservation on it (created when missing), in one statement. False,
  // with nothing written, when the balance does not exist or, unless `semLimite`, its free
  // quantity is below `quantidade`. The balance is locked only when it is written.
  bool ReservarSeCouber(const Context& ctx, const Uuid& branch, const Uuid& product, const Decimal& quantidade,
                        bool semLimite, const std::string& docTipo, const Uuid& docID,
                        const std::optional<tempo::Instante>& expira);
  std::optional<Reserva> BuscarReservaAtiva(const Context& ctx, const Uuid& saldo, const std::string& docTipo,
                                            const Uuid& docID);
  void CriarReserva(const Context& ctx, const Uuid& saldo, const std::string& docTipo, const Uuid& docID,
                    const Decimal& quantidade, const std::optional<tempo::Instante>& expira);
  void SomarQuantidadeReserva(const Context& ctx, const Uuid& reserva, const Decimal& valor);
  void SomarReservada(const Context& ctx, const Uuid& saldo, const Decimal& valor);
  // Subtracts each reservation's quantity from its balance's reserved quantity.
  void DescontarReservadas(const Context& ctx, const std::vector<Reserva>& reservas);
  // Sets the status of the reservations that are still ATIVA.
  void EncerrarReservas(const Context& ctx, const std::vector<Uuid>& reservas, std::string_view status);

  // ---- Queries
  std::pair<std::vector<Saldo>, int64_t> Listar(const Context& ctx, const Filtro& f);
  std::vector<Saldo> ListarPorProduto(const Context& ctx, const Uuid& company, const Uuid& product);
  std::optional<Saldo> BuscarSaldo(const Context& ctx, const Uuid& company, const Uuid& branch, const Uuid& product);
  std::pair<std::vector<Movimento>, int64_t> ListarMovimentos(const Context& ctx, const FiltroMovimento& f);

  // ---- Stock counts
  std::pair<std::vector<Contagem>, int64_t> ListarContagens(const Context& ctx, const FiltroContagem& f);
  Contagem BuscarContagem(const Context& ctx, const Uuid& company, const Uuid& id);
  std::vector<ItemContagem> ListarItens(const Context& ctx, const Uuid& count);
  struct ContagemTravada {
    Uuid ID, BranchID;
    std::string Codigo, Status;
  };
  ContagemTravada TravarContagem(const Context& ctx, const Uuid& company, const Uuid& id);
  void CriarContagem(const Context& ctx, Contagem& c);
  int64_t ProximoCodigoContagem(const Context& ctx, const Uuid& company, const std::string& prefixo);
  void LancarItem(const Context& ctx, const Uuid& count, const Uuid& product, const Decimal& sistema,
                  const Decimal& contada, const std::optional<std::string>& observacao, const Uuid& usuario);
  void MarcarContando(const Context& ctx, const Uuid& count);
  struct ItemTravado {
    Uuid ID, ProductID;
    Decimal Sistema, Contada;
  };
  std::vector<ItemTravado> TravarItens(const Context& ctx, const Uuid& count);
  void RegistrarSaldosDoFechamento(const Context& ctx, const std::vector<std::pair<Uuid, Decimal>>& itens);
  void EncerrarContagem(const Context& ctx, const Uuid& count, std::string_view status,
                        const std::optional<std::string>& observacao, const Uuid& usuario);

 private:
  std::shared_ptr<database::DB> db_;
};

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db);

}  // namespace tivra::estoque
