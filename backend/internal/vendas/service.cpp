/*
 * Carries out the operations on a sale that is still open: opening it, adding, changing and
 * removing lines, and changing its customer, note and amounts, with listing and reading beside
 * them. Each writing operation rounds and checks its input first, then runs a function inside
 * TransacaoECarregar that ends by returning the sale's id, from which the stored sale is read back
 * as the answer. Changes to an existing sale lock its header and require the status ABERTA before
 * they write. Stock reservations move in that same transaction, and recalcular comes after the
 * line writes because it sums the lines from the database.
 */
#include "vendas/service.h"

#include "apperr/apperr.h"
#include "brasil/texto.h"

namespace tivra::vendas {
namespace {

// Sent with the sale's id on both Reservar and LiberarReserva, so a reservation and its release
// name the same origin.
const std::string kVenda = "VENDA";

apperr::Error Campo(const std::string& campo, const std::string& msg) {
  return apperr::ValidationFields({{campo, msg}});
}

// Absent text and text that normalizes to nothing both come out as nullopt, so callers never
// handle an empty note.
std::optional<std::string> Texto(const std::optional<std::string>& t) {
  if (!t) return std::nullopt;
  auto n = brasil::Normalizar(*t);
  if (n.empty()) return std::nullopt;
  return n;
}

// A discount above 0, or a price below the one the shop set, needs "sales.discount".
void exigirPermissaoDeDesconto(const authctx::Identity& id) {
  if (!id.Has("sales.discount"))
    throw apperr::Forbidden("PERMISSION_DENIED", "Você não possui permissão para conceder desconto");
}

// Inputs are brought to their columns' places before any rule or sum uses them, so what is
// checked, computed and stored is one value.
Decimal Quantidade(const Decimal& q) {
  // Rounding happens before the check for a positive quantity: 0.00004 becomes 0 here and is then
  // refused instead of being stored as a zero line.
  return q.Round(4);
}
Decimal Preco(const Decimal& p) {
  return p.Round(4);
}
Decimal Dinheiro(const Decimal& v) {
  return v.Round(2);
}

// What a line or the sale adds up to must fit NUMERIC(15, 2), the money columns'.
void ExigirNaColuna(const Decimal& v, const std::string& campo, const std::string& oque) {
  // The column leaves 13 digits before the point, so 9999999999999.99 is the largest amount that
  // passes. `campo` is the request field the error is attached to.
  if (!decimal::CabeNaColuna(v, 15, 2)) throw apperr::AcimaDoLimite(campo, oque);
}

// A line's quantity times its price is what a later reduction of the line records as
// removed, so it is held to the column as well as the line's total.
void ExigirLinhaNaColuna(const Decimal& q, const Decimal& preco, const Decimal& total, const std::string& campo) {
  ExigirNaColuna(q * preco, campo, "Total do item");
  ExigirNaColuna(total, campo, "Total do item");
}

}  // namespace

// Discount and surcharge are amounts for the whole line, not per unit, and rounding happens once,
// at the end: 3 x 2.3333 - 0.50 + 0 = 6.4999 gives 6.50. The result can be negative; callers
// refuse that themselves.
Decimal calcularTotalItem(const Decimal& q, const Decimal& preco, const Decimal& desconto, const Decimal& acrescimo) {
  return (q * preco - desconto + acrescimo).Round(2);
}

Decimal calcularTotalVenda(const Decimal& subtotal, const Decimal& desconto, const Decimal& acrescimo,
                           const Decimal& frete) {
  return (subtotal - desconto + acrescimo + frete).Round(2);
}

// `fn` must use the context it is handed, not the outer one: the repository finds the transaction
// through the context, and with the outer one its statements would run outside it.
void Service::Transacao(const Context& ctx, const std::function<void(const Context&)>& fn) const {
  database::InTxDoServico(*db_, ctx, fn);
}

// Adds onto the totals already in `v`, so it must run once per loaded sale; a second call would
// double both amounts.
void Service::somarPagamentos(Venda& v) {
  for (const auto& p : v.Pagamentos) {
    v.TotalPago += p.Valor;
    v.Troco += p.Troco;
  }
}

Venda Service::carregar(const Context& ctx, const Uuid& company, const Uuid& id) const {
  auto v = repo_->Carregar(ctx, company, id);
  somarPagamentos(v);
  return v;
}

// `fn` does the writes and returns the sale's id. The id is a result and not a parameter because a
// sale being opened has none until it is inserted.
Venda Service::TransacaoECarregar(const Context& ctx, const Uuid& company,
                                  const std::function<Uuid(const Context&)>& fn,
                                  const database::TxOptions& opcoes) const {
  auto lidas = database::InTxDoServicoELer(
      *db_, ctx, [&](const Context& c) { return repo_->InstrucoesDeCarregar(company, fn(c)); }, opcoes);
  auto v = repo_->MontarCarregada(lidas);
  somarPagamentos(v);
  return v;
}

// Must run inside a transaction: the row lock lasts until it ends, which keeps the status from
// changing between this check and the caller's writes. The sale returned is the header only,
// without lines or payments.
Venda Service::exigirAberta(const Context& ctx, const Uuid& company, const Uuid& id) const {
  auto v = repo_->travar(ctx, company, id);
  if (v.Status != "ABERTA") throw apperr::Conflict("SALE_NOT_OPEN", "Esta venda não está aberta");
  return v;
}

// Only the id, discount, surcharge and freight are taken from `v`, so a caller can put new amounts
// in it before calling. The subtotal is summed anew from the stored lines.
void Service::recalcular(const Context& ctx, const Venda& v, const std::string& campo) const {
  auto subtotal = repo_->SomarSubtotal(ctx, v.ID);
  // A sale discount of 30.00 on lines that have dropped to 20.00 becomes 20.00. The lowered value
  // is what gets stored, so adding lines later does not bring the 30.00 back.
  auto desconto = std::min(v.Desconto, subtotal);
  auto total = calcularTotalVenda(subtotal, desconto, v.Acrescimo, v.Frete);
  ExigirNaColuna(subtotal, campo, "Total da venda");
  ExigirNaColuna(total, campo, "Total da venda");
  // The capped discount cannot take the lines below zero, so this floor acts only if surcharge and
  // freight add up to less than zero.
  if (total.IsNegative()) total = Decimal();
  repo_->AdiarTotais(ctx, v.ID, subtotal, desconto, v.Acrescimo, v.Frete, total);
}

std::pair<std::vector<Venda>, int64_t> Service::Listar(const Context& ctx, Filtro f) const {
  auto id = authctx::ExigirIdentidade(ctx);
  // An empty status passes and reaches the repository as it is.
  if (!f.Status.empty() && f.Status != "ABERTA" && f.Status != "FINALIZADA" && f.Status != "CANCELADA" &&
      f.Status != "DEVOLVIDA")
    throw apperr::Validation("INVALID_STATUS", "Situação de venda inválida");
  // Overwrites whatever company the filter carried, which keeps the listing to the caller's own.
  f.CompanyID = id->CompanyID;
  return repo_->Listar(ctx, f);
}

Venda Service::Buscar(const Context& ctx, const Uuid& sale) const {
  auto id = authctx::ExigirIdentidade(ctx);
  return carregar(ctx, id->CompanyID, sale);
}

Venda Service::AbrirVenda(const Context& ctx, const AbrirVendaRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  // Branch, register and session come from the open cash session, not from the request.
  auto sessao = caixa_->SessaoAberta(ctx);
  if (req.CustomerID) repo_->ClientePertenceAEmpresa(ctx, id->CompanyID, *req.CustomerID);
  Venda v;
  v.CompanyID = id->CompanyID;
  v.BranchID = sessao.BranchID;
  v.CashRegisterID = sessao.CashRegisterID;
  v.CashSessionID = sessao.ID;
  v.UserID = id->UserID;
  v.CustomerID = req.CustomerID;
  auto serie = req.Serie ? brasil::Normalizar(*req.Serie) : std::string();
  v.Serie = serie.empty() ? "1" : serie;
  v.Observacao = Texto(req.Observacao);
  // In a transaction of its own, so that an idempotency key knows the sale was created.
  return TransacaoECarregar(ctx, id->CompanyID, [&](const Context& c) {
    repo_->Criar(c, v);
    return v.ID;
  });
}

// Request checks that need no data run before the transaction, so a malformed request takes no
// lock on the sale.
Venda Service::AdicionarItem(const Context& ctx, const Uuid& sale, const ItemRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  auto q = Quantidade(req.Quantidade);
  auto desconto = Dinheiro(req.Desconto);
  auto acrescimo = Dinheiro(req.Acrescimo);
  std::optional<Decimal> preco;
  if (req.PrecoUnitario) preco = Preco(*req.PrecoUnitario);
  if (q.Sign() <= 0) throw Campo("quantidade", "A quantidade deve ser maior que zero");
  if (desconto.IsNegative() || acrescimo.IsNegative())
    throw Campo("desconto", "Desconto e acréscimo não podem ser negativos");
  if (preco && preco->IsNegative()) throw Campo("preco_unitario", "O preço não pode ser negativo");
  if (desconto.Sign() > 0) exigirPermissaoDeDesconto(*id);
  return TransacaoECarregar(ctx, id->CompanyID, [&](const Context& c) {
    auto [v, achado] = repo_->travarComProduto(c, id->CompanyID, sale, req.ProductID);
    // Sale and product arrive together; testing the status first means a closed sale is reported
    // as such even when the product is also missing.
    if (v.Status != "ABERTA") throw apperr::Conflict("SALE_NOT_OPEN", "Esta venda não está aberta");
    if (!achado) throw apperr::NotFound("PRODUCT_NOT_FOUND", "Produto não encontrado ou inativo");
    const auto& p = *achado;
    // This waits for the product because the shop's price is unknown until then. With a shop price
    // of 10.00, asking 9.99 needs the permission, while 10.00 or more does not.
    if (preco && *preco < p.Preco) exigirPermissaoDeDesconto(*id);
    Item i;
    i.SaleID = sale;
    i.ProductID = p.ID;
    i.Quantidade = q;
    i.PrecoUnitario = preco ? *preco : p.Preco;
    i.Desconto = desconto;
    i.Acrescimo = acrescimo;
    i.Total = calcularTotalItem(q, i.PrecoUnitario, desconto, acrescimo);
    // A discount equal to the line's value is accepted and gives a total of 0; 2 x 5.00 with a
    // discount of 10.01 gives -0.01 and is refused.
    if (i.Total.IsNegative())
      throw apperr::Validation("INVALID_SALE_ITEM", "O desconto não pode superar o valor do item");
    ExigirLinhaNaColuna(q, i.PrecoUnitario, i.Total, "quantidade");
    // The stock check comes before the line is written, so a quantity the shop cannot supply
    // is refused as such; the reservation itself is one statement.
    if (p.ControlaEstoque) estoque_->Reservar(c, v.BranchID, p.ID, q, kVenda, sale);
    i.Codigo = p.Codigo;
    i.Descricao = p.Descricao;
    i.Unidade = p.Unidade;
    i.Fiscal = p.Fiscal;
    // Written with the subtotal's sum, which counts it.
    repo_->AdiarItem(c, i);
    recalcular(c, v, "quantidade");
    return sale;
  });
}

// `i` must still hold the old quantity. Going from 5 to 3 gives -2 and releases 2; going from 3 to
// 5 reserves 2 more.
void Service::ajustarReserva(const Context& ctx, const Venda& v, const Item& i, const Decimal& nova) const {
  auto diferenca = nova - i.Quantidade;
  // A change of price or discount alone ends here, without reading the product.
  if (diferenca.IsZero()) return;
  auto p = repo_->BuscarProduto(ctx, v.CompanyID, v.BranchID, i.ProductID);
  if (!p.ControlaEstoque) return;
  // Only the difference moves: releasing the whole line and reserving again would let
  // another register take the goods in between.
  if (diferenca.Sign() > 0)
    estoque_->Reservar(ctx, v.BranchID, i.ProductID, diferenca, kVenda, v.ID);
  else
    estoque_->LiberarReserva(ctx, v.BranchID, i.ProductID, diferenca.Abs(), kVenda, v.ID);
}

Venda Service::AtualizarItem(const Context& ctx, const Uuid& sale, const Uuid& item,
                             const AtualizarItemRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  std::optional<Decimal> q, preco, desconto, acrescimo;
  if (req.Quantidade) q = Quantidade(*req.Quantidade);
  if (req.PrecoUnitario) preco = Preco(*req.PrecoUnitario);
  if (req.Desconto) desconto = Dinheiro(*req.Desconto);
  if (req.Acrescimo) acrescimo = Dinheiro(*req.Acrescimo);
  if (desconto && desconto->Sign() > 0) exigirPermissaoDeDesconto(*id);
  apperr::Campos campos;
  if (q && q->Sign() <= 0) campos["quantidade"] = "A quantidade deve ser maior que zero";
  if (preco && preco->IsNegative()) campos["preco_unitario"] = "O preço não pode ser negativo";
  if (desconto && desconto->IsNegative()) campos["desconto"] = "O desconto não pode ser negativo";
  if (acrescimo && acrescimo->IsNegative()) campos["acrescimo"] = "O acréscimo não pode ser negativo";
  if (!campos.empty()) throw apperr::ValidationFields(campos);
  // Names the field a limit error will point at, by precedence: a request with both price and
  // surcharge blames preco_unitario.
  const std::string campo = q ? "quantidade" : preco ? "preco_unitario" : acrescimo ? "acrescimo" : "desconto";
  return TransacaoECarregar(ctx, id->CompanyID, [&](const Context& c) {
    auto v = exigirAberta(c, id->CompanyID, sale);
    auto atual = repo_->BuscarItem(c, sale, item);
    // Fields missing from the request keep the line's stored values, so the total is computed from
    // a full set.
    auto nq = q.value_or(atual.Quantidade);
    auto np = preco.value_or(atual.PrecoUnitario);
    auto nd = desconto.value_or(atual.Desconto);
    auto na = acrescimo.value_or(atual.Acrescimo);
    // Lowering the price a line was rung at is a discount in all but name.
    if (np < atual.PrecoUnitario) exigirPermissaoDeDesconto(*id);
    auto total = calcularTotalItem(nq, np, nd, na);
    if (total.IsNegative())
      throw apperr::Validation("INVALID_SALE_ITEM", "O desconto não pode superar o valor do item");
    ExigirLinhaNaColuna(nq, np, total, campo);
    ajustarReserva(c, v, atual, nq);
    if (nq < atual.Quantidade) {
      auto removida = atual.Quantidade - nq;
      // The part taken away is valued at the old price, without the line's discount or surcharge:
      // 5 reduced to 3 at 10.00 records 2 units worth 20.00.
      repo_->RegistrarRemocao(c, v, atual, removida, Dinheiro(removida * atual.PrecoUnitario), id->UserID);
    }
    repo_->AtualizarItem(c, sale, item, nq, np, nd, na, total);
    recalcular(c, v, campo);
    return sale;
  });
}

Venda Service::RemoverItem(const Context& ctx, const Uuid& sale, const Uuid& item) const {
  auto id = authctx::ExigirIdentidade(ctx);
  return TransacaoECarregar(ctx, id->CompanyID, [&](const Context& c) {
    auto v = exigirAberta(c, id->CompanyID, sale);
    // Read before the delete, since the removal record and the stock release both need the line's
    // old values.
    auto atual = repo_->BuscarItem(c, sale, item);
    repo_->RemoverItem(c, sale, item);
    // A whole line is recorded at its total, discount and surcharge included, unlike the partial
    // reduction in AtualizarItem.
    repo_->RegistrarRemocao(c, v, atual, atual.Quantidade, atual.Total, id->UserID);
    recalcular(c, v, "quantidade");
    // Last: nothing here can fail after it, and the shared balance stays locked only to the commit.
    estoque_->LiberarReserva(c, v.BranchID, atual.ProductID, atual.Quantidade, kVenda, sale);
    return sale;
  });
}

Venda Service::AtualizarVenda(const Context& ctx, const Uuid& sale, const AtualizarVendaRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  std::optional<Decimal> desconto, acrescimo, frete;
  if (req.Desconto) desconto = Dinheiro(*req.Desconto);
  if (req.Acrescimo) acrescimo = Dinheiro(*req.Acrescimo);
  if (req.Frete) frete = Dinheiro(*req.Frete);
  apperr::Campos campos;
  if (desconto && desconto->IsNegative()) campos["desconto"] = "O valor não pode ser negativo";
  if (acrescimo && acrescimo->IsNegative()) campos["acrescimo"] = "O valor não pode ser negativo";
  if (frete && frete->IsNegative()) campos["frete"] = "O valor não pode ser negativo";
  if (req.CustomerID && req.RemoverCliente)
    campos["remover_cliente"] = "Informe o cliente ou peça a remoção, não os dois";
  if (!campos.empty()) throw apperr::ValidationFields(campos);
  if (desconto && desconto->Sign() > 0) exigirPermissaoDeDesconto(*id);
  return TransacaoECarregar(ctx, id->CompanyID, [&](const Context& c) {
    auto v = exigirAberta(c, id->CompanyID, sale);
    sqlx::Setter s({sale});
    if (req.RemoverCliente) {
      s.SetRaw("customer_id = NULL");
    } else if (req.CustomerID) {
      repo_->ClientePertenceAEmpresa(c, id->CompanyID, *req.CustomerID);
      s.Set("customer_id", *req.CustomerID);
    }
    // An absent note leaves the column alone, while a blank one is set to nullopt.
    if (req.Observacao) s.Set("observacao", Texto(req.Observacao));
    repo_->AtualizarCabecalho(c, s);
    // A discount asked for above the subtotal is refused, such as 90.00 on lines worth 80.00.
    // Without this check recalcular would quietly lower it to 80.00.
    if (desconto && *desconto > repo_->SomarSubtotal(c, sale))
      throw apperr::Validation("INVALID_SALE_TOTALS", "O desconto não pode superar o valor da venda");
    // The amounts do not go through the setter: they are placed in the locked copy, and recalcular
    // writes them together with the total.
    if (desconto) v.Desconto = *desconto;
    if (acrescimo) v.Acrescimo = *acrescimo;
    if (frete) v.Frete = *frete;
    recalcular(c, v, acrescimo ? "acrescimo" : frete ? "frete" : "desconto");
    return sale;
  });
}

void Service::Auditar(const Context& ctx, const std::string& acao, const Uuid& sale,
                      const std::string& descricao) const {
  // Auditing is optional: with no audit service set, the call does nothing and the operation goes
  // on.
  if (!auditoria_) return;
  auditoria::Evento ev;
  ev.Acao = acao;
  ev.Entidade = "sales";
  ev.EntityID = sale;
  ev.Descricao = descricao;
  auditoria_->Registrar(ctx, ev);
}

// `repo` and `db` must reach the same database, because transactions are opened on `db` while
// plain reads such as Buscar go through `repo` alone.
std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db,
                                     std::shared_ptr<estoque::Service> estoque, std::shared_ptr<caixa::Service> caixa,
                                     std::shared_ptr<financeiro::Service> financeiro) {
  return std::make_shared<Service>(std::move(repo), std::move(db), std::move(estoque), std::move(caixa),
                                   std::move(financeiro));
}

}  // namespace tivra::vendas
