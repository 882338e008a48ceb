// Finalisation: number, stock, payments, cash and receivables in one transaction.
#include "apperr/apperr.h"
#include "brasil/texto.h"
#include "vendas/service.h"

namespace tivra::vendas {
namespace {

apperr::Error Campo(const std::string& campo, const std::string& msg) {
  return apperr::ValidationFields({{campo, msg}});
}

std::optional<std::string> Texto(const std::optional<std::string>& t) {
  if (!t) return std::nullopt;
  auto n = brasil::Normalizar(*t);
  if (n.empty()) return std::nullopt;
  return n;
}

// A sale's products and branch as its rows name them, for the stock's statements.
estoque::Repository::OrigemDaBaixa OrigemDaBaixa(const Uuid& sale) {
  return {"ARRAY(SELECT i.product_id FROM sale_items i WHERE i.sale_id = $2)",
          "(SELECT s.branch_id FROM sales s WHERE s.id = $2)", sale};
}

}  // namespace

Service::PagamentosValidados Service::validarPagamentos(const std::vector<PagamentoRequest>& reqs,
                                                        const Decimal& total) const {
  PagamentosValidados out;
  Decimal soma, troco;
  for (const auto& r : reqs) {
    if (!caixa::FormaValida(r.Forma)) throw Campo("forma", "Forma de pagamento inválida: " + r.Forma);
    Pagamento p;
    p.Forma = r.Forma;
    p.Valor = r.Valor.Round(2);
    if (p.Valor.Sign() <= 0) throw Campo("valor", "O valor do pagamento deve ser maior que zero");
    std::string vencimento;
    if (r.Vencimento && !r.Vencimento->empty()) {
      if (!aPrazo(r.Forma)) throw Campo("vencimento", "Só pagamento a prazo aceita vencimento");
      vencimento = financeiro::ParseData(*r.Vencimento, "vencimento");
    } else {
      vencimento = financeiro::Hoje();
    }
    p.Parcelas = r.Parcelas < 1 ? 1 : r.Parcelas;
    p.Autorizacao = Texto(r.Autorizacao);
    p.NSU = Texto(r.NSU);
    if (r.ValorRecebido) {
      auto recebido = r.ValorRecebido->Round(2);
      if (recebido < p.Valor)
        throw Campo("valor_recebido", "O valor recebido não pode ser menor que o valor do pagamento");
      p.Troco = recebido - p.Valor;
      if (p.Troco.Sign() > 0 && !caixa::EntraNoCaixa(r.Forma))
        throw Campo("valor_recebido", "Só pagamento em dinheiro admite troco");
      p.ValorRecebido = recebido;
    }
    // The note's payment group holds 13 integer digits per amount. What one line handed over
    // (value plus change: the received amount) is bounded by the decoder's rule on
    // `valor_recebido`; the change of several lines together is not, and a sale that could
    // never be issued is refused here, with nothing written.
    troco += p.Troco;
    if (!decimal::CabeNaColuna(troco, 15, 2)) throw apperr::AcimaDoLimite("valor_recebido", "Troco da venda");
    soma += p.Valor;
    out.pagamentos.push_back(std::move(p));
    out.vencimentos.push_back(std::move(vencimento));
  }
  if (soma != total)
    throw apperr::Validation("PAYMENT_MISMATCH", "A soma dos pagamentos (" + soma.Fixed(2) +
                                                     ") não confere com o total da venda (" + total.Fixed(2) + ")");
  return out;
}

void Service::baixarEstoque(const Context& ctx, const Venda& v, const std::vector<Item>& itens,
                            estoque::Repository::Baixa saldos) const {
  std::vector<estoque::ItemDocumento> docs;
  docs.reserve(itens.size());
  for (const auto& i : itens) docs.push_back({i.ProductID, i.Quantidade, std::nullopt});
  auto movimentos = estoque_->BaixarPreparadoAdiado(ctx, v.BranchID, "VENDA", "VENDA", v.ID, docs, std::move(saldos));
  // The stock's writes and one statement for every line (their costs and the state the
  // closing gives them) go with the next statement, ahead of the counter.
  std::vector<Uuid> produtos;
  std::vector<std::string> custos;
  for (const auto& m : movimentos) {
    if (std::find(produtos.begin(), produtos.end(), m.ProductID) != produtos.end()) continue;
    produtos.push_back(m.ProductID);
    custos.push_back(m.CustoMedioPosterior.String());
  }
  repo_->AdiarFechamentoDosItens(ctx, v.ID, produtos, custos);
}

Venda Service::Finalizar(const Context& ctx, const Uuid& sale, const FinalizarVendaRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  auto desconto = req.Desconto.Round(2), acrescimo = req.Acrescimo.Round(2), frete = req.Frete.Round(2);
  if (desconto.IsNegative() || acrescimo.IsNegative() || frete.IsNegative())
    throw Campo("desconto", "Desconto, acréscimo e frete não podem ser negativos");
  if (desconto.Sign() > 0 && !id->Has("sales.discount"))
    throw apperr::Forbidden("PERMISSION_DENIED", "Você não possui permissão para conceder desconto");
  static const std::vector<PagamentoRequest> kNenhum;
  const auto& pedidos = req.Pagamentos ? *req.Pagamentos : kNenhum;
  auto fechar = [&](const Context& c) {
    // The stock balances are looked up and locked in the round trip that locks the sale, right
    // behind it, by the products and branch its rows name.
    auto travada = repo_->travarComItens(c, id->CompanyID, sale,
                                         estoque_->InstrucoesDeBaixa(c, OrigemDaBaixa(sale), "VENDA", sale));
    auto& v = travada.venda;
    const auto& itens = travada.itens;
    if (v.Status != "ABERTA") throw apperr::Conflict("SALE_NOT_OPEN", "Esta venda não está aberta");
    if (!v.CashSessionID)
      throw apperr::Conflict("CASH_SESSION_NOT_OPEN", "A venda não está vinculada a uma sessão de caixa");
    if (itens.empty()) throw apperr::Validation("SALE_WITHOUT_ITEMS", "Não é possível finalizar uma venda sem itens");
    Decimal subtotal;
    for (const auto& i : itens) subtotal += i.Total;
    auto total = calcularTotalVenda(subtotal, desconto, acrescimo, frete);
    if (total.IsNegative())
      throw apperr::Validation("INVALID_SALE_TOTALS", "O desconto não pode superar o valor da venda");
    if (!decimal::CabeNaColuna(total, 15, 2))
      throw apperr::AcimaDoLimite(acrescimo.Sign() > 0 ? "acrescimo" : "frete", "Total da venda");
    auto validados = validarPagamentos(pedidos, total);
    if (!v.CustomerID) {
      for (const auto& p : validados.pagamentos)
        if (aPrazo(p.Forma))
          throw apperr::Validation("CUSTOMER_REQUIRED",
                                   "Venda com pagamento a prazo (" + p.Forma + ") exige cliente identificado");
    }
    baixarEstoque(c, v, itens, estoque::Repository::LerBaixa(travada.depois, 0));
    repo_->AdiarPagamentos(c, sale, validados.pagamentos, id->UserID);
    // A sale's change of status marks its cash session for the cloud, and so does a session's
    // closing movement: when cash enters the drawer the session is locked before that mark, the
    // order the closing takes too, or the two wait on each other.
    for (const auto& p : validados.pagamentos)
      if (caixa::EntraNoCaixa(p.Forma)) {
        caixa_->AdiarTravaDaSessaoAberta(c, *v.CashSessionID);
        break;
      }
    // The counter is the one row every finalisation of the branch and series waits for, held
    // until the commit: the number is taken as late as possible, in the statement that closes
    // the sale, and only the writes whose text carries it (cash lines, receivables) follow.
    // The writes queued above and the session's lock travel ahead of it in its round trip.
    // Lock order: sale, balances, cash session (cash sales), counter; nothing else takes the
    // counter.
    auto fechamento = Texto(req.Observacao);
    int deferidos = 0;
    for (const auto& p : validados.pagamentos)
      if (aPrazo(p.Forma)) ++deferidos;
    if (v.NumeroReservado) {
      v.Numero = *v.NumeroReservado;
      repo_->Finalizar(c, sale, *v.Numero, subtotal, desconto, acrescimo, frete, total, fechamento);
    } else if (deferidos == 0) {
      // Nothing written here needs the number in hand (the cash lines read it from the sale
      // row): the counter's statement goes with the COMMIT, and the counter is held for no
      // round trip at all.
      repo_->AdiarFinalizarComProximoNumero(c, sale, v.BranchID, v.Serie, subtotal, desconto, acrescimo, frete, total,
                                            fechamento);
    } else {
      v.Numero = repo_->FinalizarComProximoNumero(c, sale, v.BranchID, v.Serie, subtotal, desconto, acrescimo, frete,
                                                  total, fechamento);
    }
    std::vector<financeiro::NovoTitulo> titulos;
    for (size_t k = 0; k < validados.pagamentos.size(); ++k) {
      const auto& p = validados.pagamentos[k];
      if (caixa::EntraNoCaixa(p.Forma)) {
        // The session is locked since before the counter: the entry goes with the commit.
        caixa_->AdiarEntradaDaVenda(c, p.Valor, *v.CashSessionID, "Venda ", sale);
      } else if (aPrazo(p.Forma)) {
        auto ref = v.Referencia();
        financeiro::NovoTitulo t;
        t.BranchID = v.BranchID;
        t.ParceiroID = v.CustomerID;
        t.OrigemID = sale;
        t.Documento = ref;
        t.Descricao = "Venda " + ref + " - " + p.Forma;
        t.Parcela = static_cast<int>(titulos.size()) + 1;
        t.Total = deferidos;
        t.Vencimento = validados.vencimentos[k];
        t.Valor = p.Valor;
        titulos.push_back(std::move(t));
      }
    }
    if (!titulos.empty()) financeiro_->GerarTitulos(c, "RECEBER", titulos);
    return sale;
  };
  // The counter goes free at the COMMIT, before the disk is waited for, and the answer only
  // once the sale is on disk. Until then other sessions may see a sale that a crash of the
  // database server would take back, with its number: nothing of it has reached the cashier
  // yet, what they write after reading it is durable only behind it, and the cloud feed waits
  // for the disk before it sends.
  database::TxOptions opcoes;
  opcoes.liberarAntesDoDisco = true;
  return TransacaoECarregar(ctx, id->CompanyID, fechar, opcoes);
}

}  // namespace tivra::vendas
