// Cancelling, reopening and returning a sale: counter-entries in stock, cash and
// receivables, never deletions (except the payment lines of a reopened sale).
#include "apperr/apperr.h"
#include "brasil/texto.h"
#include "core/rateio.h"
#include "vendas/service.h"

namespace tivra::vendas {
namespace {

// One line picked for return: the sale line as it was read, the quantity coming back now and the
// amount refunded for that quantity.
struct itemDevolvido {
  Item linha;
  Decimal quantidade, valor;
};

// What a line is worth to the customer: its total less its share of the header discount
// (capped at the subtotal). Surcharge and freight are not refunded.
std::vector<Decimal> ValoresLiquidos(const Venda& v, const std::vector<Item>& itens) {
  std::vector<Decimal> totais;
  for (const auto& i : itens) totais.push_back(i.Total);
  // The shares come back in the order of the lines, so `partes[k]` belongs to `itens[k]`. With
  // lines of 60.00 and 40.00 and shares of 6.00 and 4.00, the net values are 54.00 and 36.00.
  auto partes = ratear(std::min(v.Desconto, v.Subtotal), totais);
  std::vector<Decimal> out;
  for (size_t k = 0; k < itens.size(); ++k) out.push_back(itens[k].Total - partes[k]);
  return out;
}

// Callers pass a quantity above zero and no larger than what is left on the line, so `Quantidade`
// is never zero in the division. A line returned whole in one go gets its net value untouched; a
// part is priced by unit at 16 places and rounded only at the end. For 3 units worth 10.00,
// returning 1 gives 3.33 and returning all 3 gives 10.00.
Decimal valorProporcional(const Decimal& q, const Item& i, const Decimal& liquido) {
  if (q == i.Quantidade - i.QuantidadeDevolvida && i.QuantidadeDevolvida.IsZero()) return liquido;
  return (liquido.Div(i.Quantidade, 16) * q).Round(2);
}

// `liquidos` must run parallel to `itens`. The result is never empty: an empty request takes what
// remains of each line or throws when nothing does, and a request with entries yields one
// selection per entry or throws at the first bad one.
std::vector<itemDevolvido> selecionarDevolucao(const std::vector<Item>& itens, const std::vector<Decimal>& liquidos,
                                               const std::vector<ItemDevolucaoRequest>& pedidos) {
  std::vector<itemDevolvido> out;
  if (pedidos.empty()) {
    for (size_t k = 0; k < itens.size(); ++k) {
      auto resta = itens[k].Quantidade - itens[k].QuantidadeDevolvida;
      if (resta.Sign() > 0) out.push_back({itens[k], resta, valorProporcional(resta, itens[k], liquidos[k])});
    }
    if (out.empty()) throw apperr::Conflict("SALE_ALREADY_RETURNED", "Todos os itens desta venda já foram devolvidos");
    return out;
  }
  std::vector<Uuid> vistos;
  for (const auto& p : pedidos) {
    size_t k = 0;
    while (k < itens.size() && itens[k].ID != p.SaleItemID) ++k;
    if (k == itens.size()) throw apperr::NotFound("SALE_ITEM_NOT_FOUND", "Item da venda não encontrado");
    const auto& i = itens[k];
    // A repeated line is refused because the remainder below comes from the stored returned
    // quantity, which this loop doesn't update: with 3 left, two entries of 2 would each pass.
    if (std::find(vistos.begin(), vistos.end(), i.ID) != vistos.end())
      throw apperr::Validation("DUPLICATE_RETURN_ITEM", "O item " + i.Codigo + " foi informado mais de uma vez");
    vistos.push_back(i.ID);
    // Rounded before the sign check, so 0.00004 becomes zero and is refused.
    auto q = p.Quantidade.Round(4);
    if (q.Sign() <= 0)
      throw apperr::ValidationFields({{"quantidade", "A quantidade devolvida deve ser maior que zero"}});
    auto resta = i.Quantidade - i.QuantidadeDevolvida;
    if (q > resta)
      throw apperr::Conflict("RETURN_EXCEEDS_SOLD",
                             "O item " + i.Codigo + " tem apenas " + resta.Normalized().String() + " a devolver");
    out.push_back({i, q, valorProporcional(q, i, liquidos[k])});
  }
  return out;
}

// Adds the selection to the returned quantities already stored, so `itens` must hold the values
// from before this return is written. With 5 sold and 2 returned earlier, selecting 3 completes
// the line; one line still short makes the answer false.
bool totalmenteDevolvida(const std::vector<Item>& itens, const std::vector<itemDevolvido>& sel) {
  for (const auto& i : itens) {
    auto devolvida = i.QuantidadeDevolvida;
    for (const auto& s : sel)
      if (s.linha.ID == i.ID) devolvida += s.quantidade;
    if (devolvida < i.Quantidade) return false;
  }
  return true;
}

}  // namespace

// An empty status means no live note. `AUTORIZADO` and any other status block with the same error
// code; only the instruction to the operator differs.
void Service::exigirSemNotaViva(const Context& ctx, const Uuid& sale) const {
  auto s = repo_->situacaoDaNotaViva(ctx, sale);
  if (s.empty()) return;
  if (s == "AUTORIZADO")
    throw apperr::Conflict("SALE_HAS_FISCAL_DOCUMENT",
                           "Esta venda tem nota fiscal autorizada: cancele a nota antes de cancelar a venda");
  throw apperr::Conflict(
      "SALE_HAS_FISCAL_DOCUMENT",
      "Esta venda tem nota fiscal sem resposta da SEFAZ: consulte a situação da nota antes de cancelar a venda");
}

// Prefers the sale's own session while it is open. A closed or not found session falls through to
// the one `SessaoAberta` gives; other errors propagate.
Uuid Service::sessaoParaEstorno(const Context& ctx, const Venda& v) const {
  if (v.CashSessionID) {
    try {
      auto s = caixa_->BuscarSessao(ctx, *v.CashSessionID);
      if (s.Status == "ABERTA") return s.ID;
    } catch (const apperr::Error& e) {
      if (e.kind() != apperr::kNotFound) throw;
    }
  }
  return caixa_->SessaoAberta(ctx).ID;
}

// Puts back only what earlier returns have not, at the cost kept on each line. It reads the
// payment lines, so it must run before a reopening removes them.
void Service::estornarVenda(const Context& ctx, const Venda& v, const std::vector<Item>& itens) const {
  std::vector<estoque::ItemDocumento> docs;
  for (const auto& i : itens) {
    auto resta = i.Quantidade - i.QuantidadeDevolvida;
    if (resta.Sign() > 0) docs.push_back({i.ProductID, resta, i.CustoUnitario});
  }
  if (!docs.empty()) estoque_->BaixarPorDocumento(ctx, v.BranchID, "VENDA_CANCELAMENTO", "VENDA", v.ID, docs);
  Decimal dinheiro;
  for (const auto& p : repo_->ListarPagamentos(ctx, v.ID))
    if (caixa::EntraNoCaixa(p.Forma)) dinheiro += p.Valor;
  // Returns already paid their value out of the drawer; taking the whole cash again would
  // refund the returned part twice.
  dinheiro -= repo_->SomarDevolucoes(ctx, v.ID);
  // Cash of 100.00 with 30.00 already returned leaves a movement of -70.00. A sale without cash
  // payments stops here, before an open session is looked for.
  if (dinheiro.Sign() <= 0) return;
  auto sessao = sessaoParaEstorno(ctx, v);
  caixa_->RegistrarMovimento(ctx, "CANCELAMENTO", "DINHEIRO", dinheiro.Neg(), sessao,
                             "Cancelamento da venda " + v.Referencia(), "VENDA", v.ID);
}

Venda Service::Cancelar(const Context& ctx, const std::string& motivo, const Uuid& sale) const {
  auto id = authctx::ExigirIdentidade(ctx);
  // The sale is locked before its status is read, so concurrent operations on it can't both act on
  // the same state. An open sale has only reservations to release.
  Transacao(ctx, [&](const Context& c) {
    auto v = repo_->travar(c, id->CompanyID, sale);
    if (v.Status == "ABERTA") {
      estoque_->LiberarReservas(c, "VENDA", sale);
    } else if (v.Status == "FINALIZADA") {
      exigirSemNotaViva(c, sale);
      financeiro_->CancelarTitulosDaOrigem(c, "RECEBER", "venda cancelada", sale);
      estornarVenda(c, v, repo_->ListarItens(c, sale));
    } else {
      throw apperr::Conflict("SALE_NOT_CANCELABLE", "Venda com situação " + v.Status + " não pode ser cancelada");
    }
    repo_->Cancelar(c, sale, id->UserID, brasil::Normalizar(motivo));
  });
  Auditar(ctx, "CANCEL", sale, "Venda cancelada: " + motivo);
  return carregar(ctx, id->CompanyID, sale);
}

Venda Service::Reabrir(const Context& ctx, const Uuid& sale) const {
  auto id = authctx::ExigirIdentidade(ctx);
  Transacao(ctx, [&](const Context& c) {
    auto v = repo_->travar(c, id->CompanyID, sale);
    if (v.Status != "FINALIZADA") throw apperr::Conflict("SALE_NOT_FINALIZED", "Só venda finalizada pode ser reaberta");
    exigirSemNotaViva(c, sale);
    if (!v.CashSessionID)
      throw apperr::Conflict("CASH_SESSION_CLOSED", "A venda não tem turno de caixa para ser reaberta");
    // Unlike `sessaoParaEstorno`, no other session will do here, so the reversal below lands in
    // the sale's own one.
    if (caixa_->BuscarSessao(c, *v.CashSessionID).Status != "ABERTA")
      throw apperr::Conflict("CASH_SESSION_CLOSED",
                             "O turno de caixa desta venda já foi fechado: ela não pode mais ser reaberta");
    auto itens = repo_->ListarItens(c, sale);
    for (const auto& i : itens)
      if (i.QuantidadeDevolvida.Sign() > 0)
        throw apperr::Conflict("SALE_HAS_RETURNS", "Esta venda tem item devolvido e não pode ser reaberta");
    financeiro_->CancelarTitulosDaOrigem(c, "RECEBER", "venda reaberta para edição", sale);
    estornarVenda(c, v, itens);
    // Reserved after `estornarVenda` has put the goods back, so the balance already includes them.
    for (const auto& i : itens) {
      auto p = repo_->BuscarProduto(c, id->CompanyID, v.BranchID, i.ProductID);
      if (p.ControlaEstoque) estoque_->Reservar(c, v.BranchID, i.ProductID, i.Quantidade, "VENDA", sale);
    }
    repo_->Reabrir(c, sale);
  });
  Auditar(ctx, "UPDATE", sale, "Venda reaberta para edição");
  return carregar(ctx, id->CompanyID, sale);
}

Devolucao Service::Devolver(const Context& ctx, const std::vector<ItemDevolucaoRequest>& pedidos,
                            const std::string& motivo, const Uuid& sale) const {
  auto id = authctx::ExigirIdentidade(ctx);
  Devolucao d;
  d.SaleID = sale;
  auto m = brasil::Normalizar(motivo);
  if (!m.empty()) d.Motivo = m;
  Transacao(ctx, [&](const Context& c) {
    auto v = repo_->travar(c, id->CompanyID, sale);
    // A fully returned sale is let through so that `selecionarDevolucao` gives the more precise
    // error.
    if (v.Status != "FINALIZADA" && v.Status != "DEVOLVIDA")
      throw apperr::Conflict("SALE_NOT_RETURNABLE", "Só é possível devolver itens de uma venda finalizada");
    auto itens = repo_->ListarItens(c, sale);
    auto sel = selecionarDevolucao(itens, ValoresLiquidos(v, itens), pedidos);
    // The refund leaves as cash whatever the payment form, and the session is also recorded on the
    // return, so one is needed even when the value is zero.
    auto sessao = sessaoParaEstorno(c, v);
    std::vector<estoque::ItemDocumento> docs;
    for (const auto& s : sel) docs.push_back({s.linha.ProductID, s.quantidade, s.linha.CustoUnitario});
    estoque_->BaixarPorDocumento(c, v.BranchID, "DEVOLUCAO", "VENDA", sale, docs);
    for (const auto& s : sel) d.ValorTotal += s.valor;
    d.Total = totalmenteDevolvida(itens, sel);
    // Written before its items, which carry `d.ID`.
    repo_->CriarDevolucao(c, id->CompanyID, d, sessao, id->UserID);
    for (const auto& s : sel) {
      repo_->AtualizarQuantidadeDevolvida(c, s.linha.ID, s.quantidade);
      repo_->InserirItemDevolucao(c, d.ID, s.linha.ID, s.quantidade, s.valor);
    }
    if (d.ValorTotal.Sign() > 0)
      caixa_->RegistrarMovimento(c, "DEVOLUCAO", "DINHEIRO", d.ValorTotal.Neg(), sessao,
                                 "Devolução da venda " + v.Referencia(), "VENDA", sale);
    // A partial return leaves the status alone, so the rest can still be returned or cancelled.
    if (d.Total) repo_->MarcarDevolvida(c, sale);
  });
  Auditar(ctx, "RETURN", sale, "Devolução de " + d.ValorTotal.Fixed(2));
  d.Venda = carregar(ctx, id->CompanyID, sale);
  return d;
}

}  // namespace tivra::vendas
