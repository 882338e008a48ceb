#pragma once
// The sale's life at the counter: opening in the operator's cash session, its lines with
// the stock reservations that follow them, the header, finalisation with payments, and the
// reversals (cancel, reopen, return). Every change is one read-committed transaction that
// joins the caller's one when the context carries it; the stock, cash and receivables
// operations it calls join it too, so each operation is atomic across all of them.
//
// Lock order inside one operation: the sale row, the stock balances and reservations in
// product order, the number counter of the branch and series (finalisation only), the cash
// session row.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auditoria/service.h"
#include "authctx/authctx.h"
#include "caixa/service.h"
#include "database/database.h"
#include "estoque/service.h"
#include "financeiro/service.h"
#include "vendas/model.h"
#include "vendas/repository.h"

namespace tivra::vendas {

// The line total: quantity × unit price − discount + surcharge, at 2 places.
Decimal calcularTotalItem(const Decimal& q, const Decimal& preco, const Decimal& desconto, const Decimal& acrescimo);
// The sale total: subtotal − discount + surcharge + freight, at 2 places.
Decimal calcularTotalVenda(const Decimal& subtotal, const Decimal& desconto, const Decimal& acrescimo,
                           const Decimal& frete);

class Service {
 public:
  Service(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db, std::shared_ptr<estoque::Service> estoque,
          std::shared_ptr<caixa::Service> caixa, std::shared_ptr<financeiro::Service> financeiro)
      : repo_(std::move(repo)),
        db_(std::move(db)),
        estoque_(std::move(estoque)),
        caixa_(std::move(caixa)),
        financeiro_(std::move(financeiro)) {}
  void ComAuditoria(std::shared_ptr<auditoria::Service> a) { auditoria_ = std::move(a); }

  std::pair<std::vector<Venda>, int64_t> Listar(const Context& ctx, Filtro f) const;
  Venda Buscar(const Context& ctx, const Uuid& id) const;
  Venda AbrirVenda(const Context& ctx, const AbrirVendaRequest& req) const;
  Venda AdicionarItem(const Context& ctx, const Uuid& sale, const ItemRequest& req) const;
  Venda AtualizarItem(const Context& ctx, const Uuid& sale, const Uuid& item, const AtualizarItemRequest& req) const;
  Venda RemoverItem(const Context& ctx, const Uuid& sale, const Uuid& item) const;
  Venda AtualizarVenda(const Context& ctx, const Uuid& sale, const AtualizarVendaRequest& req) const;

  Venda Finalizar(const Context& ctx, const Uuid& sale, const FinalizarVendaRequest& req) const;

  // Also the operation behind the cloud command: the identity in the context is the actor.
  Venda Cancelar(const Context& ctx, const std::string& motivo, const Uuid& sale) const;
  Venda Reabrir(const Context& ctx, const Uuid& sale) const;
  // An empty list returns everything still returnable.
  Devolucao Devolver(const Context& ctx, const std::vector<ItemDevolucaoRequest>& itens, const std::string& motivo,
                     const Uuid& sale) const;

 private:
  struct PagamentosValidados {
    std::vector<Pagamento> pagamentos;
    std::vector<std::string> vencimentos;
  };
  PagamentosValidados validarPagamentos(const std::vector<PagamentoRequest>& reqs, const Decimal& total) const;

  Venda carregar(const Context& ctx, const Uuid& company, const Uuid& id) const;
  Venda exigirAberta(const Context& ctx, const Uuid& company, const Uuid& id) const;
  // Writes the sale's subtotal and total; a total its column cannot hold is refused on
  // `campo`, the request field that raised it.
  void recalcular(const Context& ctx, const Venda& v, const std::string& campo) const;
  void ajustarReserva(const Context& ctx, const Venda& v, const Item& i, const Decimal& nova) const;
  void baixarEstoque(const Context& ctx, const Venda& v, const std::vector<Item>& itens,
                     estoque::Repository::Baixa saldos) const;
  void exigirSemNotaViva(const Context& ctx, const Uuid& sale) const;
  void estornarVenda(const Context& ctx, const Venda& v, const std::vector<Item>& itens) const;
  Uuid sessaoParaEstorno(const Context& ctx, const Venda& v) const;
  void Auditar(const Context& ctx, const std::string& acao, const Uuid& sale, const std::string& descricao) const;
  void Transacao(const Context& ctx, const std::function<void(const Context&)>& fn) const;
  // Transacao for a fn that returns the sale it wrote, answered whole as carregar reads it:
  // read right after the commit, in the commit's round trip.
  Venda TransacaoECarregar(const Context& ctx, const Uuid& company, const std::function<Uuid(const Context&)>& fn,
                           const database::TxOptions& opcoes = {}) const;
  static void somarPagamentos(Venda& v);

  std::shared_ptr<Repository> repo_;
  std::shared_ptr<database::DB> db_;
  std::shared_ptr<estoque::Service> estoque_;
  std::shared_ptr<caixa::Service> caixa_;
  std::shared_ptr<financeiro::Service> financeiro_;
  std::shared_ptr<auditoria::Service> auditoria_;
};

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db,
                                     std::shared_ptr<estoque::Service> estoque, std::shared_ptr<caixa::Service> caixa,
                                     std::shared_ptr<financeiro::Service> financeiro);

}  // namespace tivra::vendas
