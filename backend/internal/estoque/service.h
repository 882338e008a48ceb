#pragma once
// Stock of every product in every branch of the caller's company. Every public operation
// requires the caller's identity (401 otherwise) and works inside its company; every
// writing operation runs in one read-committed transaction that joins the caller's one
// when the context carries it, so a sale, a purchase or a product creation commits or
// rolls back together with its stock.
//
// Lock order: balances of one branch in ascending product id (transfers: the two branches
// in ascending branch id), and a reservation only after its balance.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auditoria/service.h"
#include "authctx/authctx.h"
#include "database/database.h"
#include "estoque/model.h"
#include "estoque/repository.h"

namespace tivra::estoque {

// One posting on a locked balance.
struct Operacao {
  Uuid BranchID, ProductID;
  std::string Tipo;
  Decimal Quantidade;  // signed, never zero
  std::optional<Decimal> CustoUnitario;
  std::string Motivo, DocumentoTipo;
  std::optional<Uuid> DocumentoID;
  // The request field a value out of its column is reported on.
  std::string Campo = "quantidade";
};

// The new average cost after an entry of q units at unit cost c into Q units at average C:
// (Q×C + q×c)/(Q+q) with the quotient carried to 16 places and then rounded to 6 (half
// away from zero); c itself when Q <= 0; C when q <= 0.
Decimal CalcularCustoMedio(const Decimal& Q, const Decimal& C, const Decimal& q, const Decimal& c);
// 409 INSUFFICIENT_STOCK naming the product, the available and the requested quantities.
apperr::Error SemEstoque(const Produto& p, const Decimal& disponivel, const Decimal& solicitado);

class Service {
 public:
  Service(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db)
      : repo_(std::move(repo)), db_(std::move(db)) {}

  // Adjustments are then recorded in the audit trail ("STOCK_ADJUST").
  Service& ComAuditoria(std::shared_ptr<auditoria::Service> auditoria);

  // ---- Documents (called by sales, purchases and invoices inside their transaction)
  // Posts every line of a stock-controlled product (one movement per line, in ascending
  // product order) after consuming the document's open reservations on those balances.
  // Any failure posts nothing and consumes nothing.
  std::vector<Movimento> BaixarPorDocumento(const Context& ctx, const Uuid& branch, const std::string& tipo,
                                            const std::string& docTipo, const Uuid& docID,
                                            const std::vector<ItemDocumento>& itens) const;
  // The same, but every exit must fit in the available quantity even where the branch
  // allows negative stock (the reversal of a purchase entry).
  std::vector<Movimento> EstornarEntrada(const Context& ctx, const Uuid& branch, const std::string& tipo,
                                         const std::string& docTipo, const Uuid& docID,
                                         const std::vector<ItemDocumento>& itens) const;
  // BaixarPorDocumento for a document the caller locks in its own round trip. InstrucoesDeBaixa
  // gives the statements that look the posting up and lock its balances, to send behind that
  // lock (Repository::InstrucoesDeBaixa); BaixarPreparadoAdiado posts on what they answered
  // (Repository::LerBaixa), and a line whose product or balance they did not find fails as it
  // fails there. Its ledger and balance writes go to the database with the caller's next
  // statement or its commit, in that round trip (database Adiar): the movements come back
  // without ID and CreatedAt, and a failure of those writes fails that statement instead.
  std::vector<database::Instrucao> InstrucoesDeBaixa(const Context& ctx, const Repository::OrigemDaBaixa& origem,
                                                     const std::string& docTipo, const Uuid& docID) const;
  std::vector<Movimento> BaixarPreparadoAdiado(const Context& ctx, const Uuid& branch, const std::string& tipo,
                                               const std::string& docTipo, const Uuid& docID,
                                               const std::vector<ItemDocumento>& itens, Repository::Baixa baixa) const;
  void Reservar(const Context& ctx, const Uuid& branch, const Uuid& product, const Decimal& quantidade,
                const std::string& docTipo, const Uuid& docID,
                const std::optional<tempo::Instante>& expira = std::nullopt) const;
  void LiberarReserva(const Context& ctx, const Uuid& branch, const Uuid& product, const Decimal& quantidade,
                      const std::string& docTipo, const Uuid& docID) const;
  void LiberarReservas(const Context& ctx, const std::string& docTipo, const Uuid& docID) const;

  // ---- Manual operations
  // Also the products module's initial stock: it joins the product's creation transaction.
  Movimento RegistrarEntrada(const Context& ctx, const EntradaRequest& req) const;
  Movimento RegistrarSaida(const Context& ctx, const SaidaRequest& req) const;
  Movimento Ajustar(const Context& ctx, const AjusteRequest& req) const;
  Transferencia Transferir(const Context& ctx, const TransferenciaRequest& req) const;

  // ---- Queries (no locks)
  std::pair<std::vector<Saldo>, int64_t> Listar(const Context& ctx, Filtro f) const;
  std::vector<Saldo> ListarPorProduto(const Context& ctx, const Uuid& product) const;
  Saldo BuscarSaldo(const Context& ctx, const Uuid& branch, const Uuid& product) const;
  std::pair<std::vector<Movimento>, int64_t> ListarMovimentos(const Context& ctx, FiltroMovimento f) const;

  // ---- Stock counts
  std::pair<std::vector<Contagem>, int64_t> ListarContagens(const Context& ctx, FiltroContagem f) const;
  Contagem BuscarContagem(const Context& ctx, const Uuid& id) const;
  Contagem AbrirContagem(const Context& ctx, const AbrirContagemRequest& req) const;
  Contagem LancarItens(const Context& ctx, const Uuid& id, const LancarItensRequest& req) const;
  ResultadoContagem FinalizarContagem(const Context& ctx, const Uuid& id, const FinalizarContagemRequest& req) const;
  Contagem CancelarContagem(const Context& ctx, const Uuid& id, const FinalizarContagemRequest& req) const;

 private:
  std::pair<Produto, Filial> Contexto(const Context& ctx, const Uuid& company, const Uuid& branch,
                                      const Uuid& product) const;
  // Applies one posting to the locked balance in memory and queues its writes in the batch.
  void Aplicar(const authctx::Identity& id, const Produto& p, const Filial& f, Posicao& pos, const Operacao& op,
               Lote& lote) const;
  Movimento AplicarEmTransacao(const Context& ctx, const authctx::Identity& id, const Operacao& op) const;
  std::vector<Movimento> Baixar(const Context& ctx, const Uuid& branch, const std::string& tipo,
                                const std::string& docTipo, const Uuid& docID, const std::vector<ItemDocumento>& itens,
                                bool estrito, bool adiar, Repository::Baixa* pronta = nullptr) const;
  void Transacao(const Context& ctx, const std::function<void(const Context&)>& fn) const;
  Contagem ComItens(const Context& ctx, const Uuid& company, const Uuid& id) const;
  void EncerrarContagem(const Context& ctx, const authctx::Identity& id, const Uuid& count, std::string_view status,
                        const std::string& observacao) const;

  std::shared_ptr<Repository> repo_;
  std::shared_ptr<database::DB> db_;
  std::shared_ptr<auditoria::Service> auditoria_;
};

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db);

}  // namespace tivra::estoque
