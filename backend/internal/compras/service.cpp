/*
 * Runs a purchase from opening through editing, confirmation, reopening and cancellation. Methods
 * that change a purchase check the request first, then open a transaction, lock the purchase row
 * and test its status before writing, and afterwards reload the purchase for the reply. While it
 * is open, changes to the header amounts or to the lines end in a recalculation of the stored
 * totals. Confirmation spreads freight and the other header amounts over the lines, then feeds
 * stock, product costs and payables from the result; cancelling or reopening a confirmed purchase
 * undoes the stock entry and the payables.
 */
#include "compras/service.h"

#include <algorithm>

#include "brasil/texto.h"
#include "compras/interno.h"
#include "compras/xml.h"

namespace tivra::compras {

namespace interno {

// Rounds before testing the limit, because rounding can push a value over it: with casas = 2 the
// limit is 10^13, so 9999999999999.999 becomes 10000000000000.00 and gives nullopt.
std::optional<Decimal> NaColuna(const Decimal& v, int casas) {
  Decimal r = v.Round(casas);
  // NUMERIC(15, casas): at most 15 − casas digits before the point.
  Decimal limite = Decimal::FromParts(1, 0);
  for (int i = 0; i < 15 - casas; ++i) limite = limite * Decimal(10);
  if (r.Abs() >= limite) return std::nullopt;
  return r;
}

// Returns zero when the value does not fit, so a caller must look at campos before using the
// result. A message already recorded for the same field is kept.
Decimal NaColuna(const Decimal& v, int casas, const std::string& campo, apperr::Campos& campos) {
  auto r = NaColuna(v, casas);
  if (!r) {
    if (!campos.count(campo)) campos[campo] = "Valor acima do limite permitido";
    return Decimal();
  }
  return *r;
}

std::string DuasCasas(const Decimal& v) {
  return v.Round(2).Fixed(2);
}

apperr::Error ParcelasNaoConferem(const Decimal& soma, const Decimal& total) {
  return apperr::Validation(
      "INSTALLMENTS_MISMATCH",
      "A soma das parcelas (" + DuasCasas(soma) + ") não confere com o total da compra (" + DuasCasas(total) + ")");
}

}  // namespace interno

using interno::DuasCasas;
using interno::NaColuna;

namespace {

constexpr const char* kFormas[] = {"DINHEIRO",      "PIX",    "CARTAO_CREDITO", "CARTAO_DEBITO", "BOLETO",
                                   "TRANSFERENCIA", "CHEQUE", "VALE",           "OUTROS"};

bool FormaValida(const std::string& f) {
  for (const char* k : kFormas)
    if (f == k) return true;
  return false;
}

// Tests the shape only: 44 characters, digits everywhere except where letters are admitted.
bool ChaveNoFormato(std::string_view k) {
  if (k.size() != 44) return false;
  for (size_t i = 0; i < k.size(); ++i) {
    char c = k[i];
    if (c >= '0' && c <= '9') continue;
    // Zero-based positions 6 to 17 hold the first twelve characters of the issuer's CNPJ, which
    // may be capital letters in the alphanumeric CNPJ; its two check digits, at 18 and 19, stay
    // numeric.
    if (c >= 'A' && c <= 'Z' && i >= 6 && i < 18) continue;
    return false;
  }
  return true;
}

std::optional<std::string> Opcional(std::string_view s) {
  auto n = brasil::Normalizar(s);
  if (n.empty()) return std::nullopt;
  return n;
}

// nullopt means the request brought no document at all, which callers treat differently from a
// document whose fields are all blank. Problems are added to campos rather than thrown, so the
// caller has to test it afterwards.
std::optional<Documento> ConverterDocumento(const std::optional<DocumentoRequest>& r, apperr::Campos& campos) {
  if (!r) return std::nullopt;
  Documento d;
  d.Numero = Opcional(r->Numero);
  d.Serie = Opcional(r->Serie);
  d.Chave = Opcional(r->Chave);
  // The key is tested as received, not as normalised, so one with spaces around it is refused. A
  // blank key is accepted and stays unset.
  if (!r->Chave.empty() && !ChaveNoFormato(r->Chave)) campos["chave"] = "A chave de acesso deve ter 44 posições";
  if (!r->Emissao.empty()) {
    auto data = xml::DataISO(r->Emissao);
    if (!data)
      campos["emissao"] = "Data inválida: use AAAA-MM-DD";
    else
      d.Emissao = *data;
  }
  return d;
}

apperr::Error PurchaseNotOpen() {
  return apperr::Conflict("PURCHASE_NOT_OPEN", "Esta compra não está aberta");
}

}  // namespace

// Left unrounded: quantity has 4 places and unit cost 6, so the product can carry 10. Callers
// round the line or the sum when they store it.
Decimal ValorBruto(const Item& i) {
  return i.Quantidade * i.CustoUnitario - i.Desconto + i.Acrescimo;
}

Decimal CalcularTotal(const Decimal& subtotal, const Decimal& desconto, const Decimal& frete, const Decimal& seguro,
                      const Decimal& outras) {
  return (subtotal - desconto + frete + seguro + outras).Round(2);
}

// Spreads valor over the lines in proportion to their gross value and rewrites each line's share,
// total and final unit cost. Spreading 10.00 over three lines of 100.00 gives 3.33, 3.33 and 3.34.
// valor is negative when the discount exceeds the added charges, and then it lowers the costs.
// Each quantity must be non-zero, since the line total is divided by it; AdicionarItem refuses
// lines that would break this.
void Ratear(std::vector<Item>& itens, const Decimal& valor) {
  if (itens.empty()) return;
  Decimal soma, acumulado;
  for (const auto& i : itens) soma += ValorBruto(i);
  // Without a positive gross sum there is no proportion to follow and the division by soma could
  // meet zero, so the shares stay at zero and only the line costs are recomputed.
  bool reparte = !valor.IsZero() && soma > Decimal();
  for (size_t k = 0; k < itens.size(); ++k) {
    Item& i = itens[k];
    Decimal bruto = ValorBruto(i);
    i.Rateio = Decimal();
    if (reparte) {
      if (k + 1 == itens.size()) {
        // The last line takes what is left instead of its own rounded share, so the shares add up
        // to valor to the cent.
        i.Rateio = valor - acumulado;
      } else {
        i.Rateio = (valor * bruto).Div(soma, 16).Round(2);
        acumulado += i.Rateio;
      }
    }
    i.CustoTotal = (bruto + i.Rateio).Round(2);
    if (i.CustoTotal.IsNegative()) i.CustoTotal = Decimal();
    // Six places keep the unit cost close to the line total: 103.33 over 3 units gives 34.443333.
    i.CustoUnitarioFinal = i.CustoTotal.Div(i.Quantidade, 16).Round(6);
  }
}

// The margin is a percentage added on top of cost, not a share of the selling price: cost
// 12.345678 with margin 30 gives 16.0493814, rounded to 16.05.
Decimal CalcularPrecoSugerido(const Decimal& custo, const Decimal& margem) {
  return (custo * (Decimal(1) + margem.Div(Decimal(100), 16))).Round(2);
}

// Code inside fn must pass on the context it receives, not the outer one, because repository
// statements run on the transaction the context carries.
void Service::Transacao(const Context& ctx, const std::function<void(const Context&)>& fn) const {
  database::InTxDoServico(*db_, ctx, fn);
}

// The status is read after the row lock is taken. Of two requests on one purchase, the second
// waits and then sees the status left by the first, so a purchase cannot be confirmed twice or
// edited while it is being confirmed.
Compra Service::ExigirAberta(const Context& ctx, const Uuid& company, const Uuid& id) const {
  Compra c = repo_->Travar(ctx, company, id);
  if (c.Status != "ABERTA") throw PurchaseNotOpen();
  return c;
}

// The installment total is summed from the rows on each load, so it reflects the installments as
// they are now, even when they no longer match the purchase total.
Compra Service::Carregar(const Context& ctx, const Uuid& company, const Uuid& id) const {
  Compra c = repo_->Buscar(ctx, company, id);
  c.Itens = repo_->ListarItens(ctx, id);
  c.Parcelas = repo_->ListarParcelas(ctx, id);
  for (const auto& p : c.Parcelas) c.TotalParcelas += p.Valor;
  return c;
}

// Call it inside the transaction, after the lines or header amounts have been written: it reads
// the lines back from the database but takes discount, freight, insurance and other expenses from
// c. The sum uses unrounded line values and is rounded once at the end. campo is the request field
// that an over-limit error points to.
void Service::Recalcular(const Context& ctx, Compra& c, const std::string& campo) const {
  Decimal subtotal;
  for (const auto& i : repo_->ListarItens(ctx, c.ID)) subtotal += ValorBruto(i);
  Decimal total = CalcularTotal(subtotal, c.Desconto, c.Frete, c.Seguro, c.OutrasDespesas);
  // This also guards removals: taking out a line can leave the header discount larger than what
  // remains, and the removal is then refused.
  if (total.IsNegative())
    throw apperr::Validation("INVALID_PURCHASE_TOTALS", "O desconto não pode superar o valor da compra");
  auto sub = NaColuna(subtotal, 2);
  auto tot = NaColuna(total, 2);
  if (!sub || !tot) throw apperr::AcimaDoLimite(campo, "Total da compra");
  repo_->AtualizarTotais(ctx, c.ID, *sub, *tot);
  c.Subtotal = *sub;
  c.Total = *tot;
}

std::pair<std::vector<Compra>, int64_t> Service::Listar(const Context& ctx, Filtro f) const {
  auto id = authctx::ExigirIdentidade(ctx);
  if (!f.Status.empty() && f.Status != "ABERTA" && f.Status != "CONFIRMADA" && f.Status != "CANCELADA")
    throw apperr::Validation("INVALID_STATUS", "Situação de compra inválida");
  // The company comes from the caller's identity and overwrites whatever the filter held, which
  // keeps the listing inside that company.
  f.CompanyID = id->CompanyID;
  return repo_->Listar(ctx, f);
}

Compra Service::Buscar(const Context& ctx, const Uuid& compra) const {
  auto id = authctx::ExigirIdentidade(ctx);
  return Carregar(ctx, id->CompanyID, compra);
}

Compra Service::Abrir(const Context& ctx, const AbrirCompraRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  apperr::Campos campos;
  // A branch in the request wins over the one the user is linked to.
  std::optional<Uuid> filial = req.BranchID ? req.BranchID : id->BranchID;
  if (!filial) campos["branch_id"] = "Informe a filial: o usuário não está vinculado a uma";
  auto doc = ConverterDocumento(req.Documento, campos);
  if (!campos.empty()) throw apperr::ValidationFields(std::move(campos));

  Uuid resultado;
  Transacao(ctx, [&](const Context& c) {
    repo_->BuscarFilial(c, id->CompanyID, *filial);
    // A bare opening, with neither supplier nor document, returns the user's existing empty draft
    // in this branch instead of adding another. The advisory lock taken by the lookup lasts until
    // the transaction ends, so two simultaneous openings cannot both find nothing and each create
    // one.
    if (!req.SupplierID && !req.Documento) {
      if (auto r = repo_->RascunhoSemItens(c, id->CompanyID, *filial, id->UserID)) {
        resultado = *r;
        return;
      }
    }
    if (req.SupplierID) repo_->BuscarFornecedor(c, id->CompanyID, *req.SupplierID);
    Compra nova;
    nova.CompanyID = id->CompanyID;
    nova.BranchID = *filial;
    nova.SupplierID = req.SupplierID;
    nova.UserID = id->UserID;
    if (doc) nova.Documento = *doc;
    nova.Observacao = Opcional(req.Observacao);
    repo_->Criar(c, nova);
    resultado = nova.ID;
  });
  return Carregar(ctx, id->CompanyID, resultado);
}

Compra Service::Atualizar(const Context& ctx, const Uuid& compra, const AtualizarCompraRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  apperr::Campos campos;
  Repository::Cabecalho cab;
  // An absent amount stays unset, which later means "leave as it is", while an explicit 0 is a
  // real change. A negative amount is reported only if no other problem has been recorded yet.
  auto valor = [&](const std::optional<Decimal>& v, const char* campo) -> std::optional<Decimal> {
    if (!v) return std::nullopt;
    if (v->IsNegative()) {
      if (campos.empty()) campos[campo] = "O valor não pode ser negativo";
      return std::nullopt;
    }
    return NaColuna(*v, 2, campo, campos);
  };
  cab.Desconto = valor(req.Desconto, "desconto");
  cab.Frete = valor(req.Frete, "frete");
  cab.Seguro = valor(req.Seguro, "seguro");
  cab.OutrasDespesas = valor(req.OutrasDespesas, "outras_despesas");
  // Amount problems are thrown before the document is converted, so a reply never mixes the two
  // kinds.
  if (!campos.empty()) throw apperr::ValidationFields(std::move(campos));
  cab.Documento = ConverterDocumento(req.Documento, campos);
  if (!campos.empty()) throw apperr::ValidationFields(std::move(campos));
  cab.SupplierID = req.SupplierID;
  cab.Observacao = req.Observacao;

  Transacao(ctx, [&](const Context& c) {
    Compra atual = ExigirAberta(c, id->CompanyID, compra);
    if (req.SupplierID) repo_->BuscarFornecedor(c, id->CompanyID, *req.SupplierID);
    repo_->AtualizarCabecalho(c, id->CompanyID, compra, cab);
    // atual was read before the header update, so the new amounts are copied into it; otherwise
    // Recalcular would work out the total from the old ones.
    if (cab.Desconto) atual.Desconto = *cab.Desconto;
    if (cab.Frete) atual.Frete = *cab.Frete;
    if (cab.Seguro) atual.Seguro = *cab.Seguro;
    if (cab.OutrasDespesas) atual.OutrasDespesas = *cab.OutrasDespesas;
    Recalcular(c, atual,
               cab.Frete            ? "frete"
               : cab.Seguro         ? "seguro"
               : cab.OutrasDespesas ? "outras_despesas"
                                    : "desconto");
  });
  return Carregar(ctx, id->CompanyID, compra);
}

Compra Service::AdicionarItem(const Context& ctx, const Uuid& compra, const ItemRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  apperr::Campos campos;
  // Values are taken as their columns store them (4, 6, 2 and 2 places), so the line's
  // costs and the purchase's totals agree with what is read back.
  Decimal q = NaColuna(req.Quantidade.value_or(Decimal()), 4, "quantidade", campos);
  Decimal custo = NaColuna(req.CustoUnitario.value_or(Decimal()), 6, "custo_unitario", campos);
  Decimal desconto = NaColuna(req.Desconto.value_or(Decimal()), 2, "desconto", campos);
  Decimal acrescimo = NaColuna(req.Acrescimo.value_or(Decimal()), 2, "acrescimo", campos);
  if (!campos.empty()) throw apperr::ValidationFields(std::move(campos));
  // Tested after rounding to 4 places, so 0.00004 becomes 0 and is refused. A missing quantity is
  // also 0 and ends here, whereas a missing unit cost passes as zero.
  if (q <= Decimal()) throw apperr::ValidationFields({{"quantidade", "A quantidade deve ser maior que zero"}});
  if (custo.IsNegative()) throw apperr::ValidationFields({{"custo_unitario", "O custo não pode ser negativo"}});
  if (desconto.IsNegative() || acrescimo.IsNegative())
    throw apperr::ValidationFields({{"desconto", "Desconto e acréscimo não podem ser negativos"}});

  Transacao(ctx, [&](const Context& c) {
    Compra atual = ExigirAberta(c, id->CompanyID, compra);
    ProdutoCompra p = repo_->BuscarProduto(c, id->CompanyID, req.ProductID);
    if (!p.ControlaEstoque)
      throw apperr::Validation("STOCK_NOT_CONTROLLED", "O produto " + p.Codigo + " não controla estoque");
    Item i;
    i.PurchaseID = compra;
    i.ProductID = p.ID;
    i.Quantidade = q;
    i.CustoUnitario = custo;
    i.Desconto = desconto;
    i.Acrescimo = acrescimo;
    // Code, description, unit and NCM are copied from the product onto the line; the CFOP comes
    // from the product only when the request leaves it blank.
    i.Codigo = p.Codigo;
    i.Descricao = p.Descricao;
    i.Unidade = p.Unidade;
    i.NCM = p.NCM;
    i.CFOP = req.CFOP.empty() ? p.CFOP : std::optional<std::string>(req.CFOP);
    Decimal bruto = ValorBruto(i);
    if (bruto.IsNegative())
      throw apperr::Validation("INVALID_PURCHASE_ITEM", "O desconto não pode superar o valor do item");
    auto total = NaColuna(bruto, 2);
    if (!total) throw apperr::AcimaDoLimite("quantidade", "Total do item");
    i.CustoTotal = *total;
    // Cost before any apportionment: 3 units at 10.00 less 1.00 give 29.00, or 9.666667 each.
    // Ratear replaces both figures at confirmation.
    i.CustoUnitarioFinal = i.CustoTotal.Div(q, 16).Round(6);
    repo_->InserirItem(c, i);
    Recalcular(c, atual, "quantidade");
  });
  return Carregar(ctx, id->CompanyID, compra);
}

Compra Service::RemoverItem(const Context& ctx, const Uuid& compra, const Uuid& item) const {
  auto id = authctx::ExigirIdentidade(ctx);
  Transacao(ctx, [&](const Context& c) {
    Compra atual = ExigirAberta(c, id->CompanyID, compra);
    repo_->RemoverItem(c, compra, item);
    Recalcular(c, atual, "quantidade");
  });
  return Carregar(ctx, id->CompanyID, compra);
}

// Replaces the whole set of installments, numbering them from 1 in the order received. The first
// invalid entry stops the request. An empty list is accepted and skips the comparison with the
// total, leaving the purchase without installments.
Compra Service::DefinirParcelas(const Context& ctx, const Uuid& compra, const std::vector<ParcelaRequest>& l) const {
  auto id = authctx::ExigirIdentidade(ctx);
  std::vector<Parcela> parcelas;
  Decimal soma;
  int n = 0;
  for (const auto& r : l) {
    ++n;
    auto venc = xml::DataISO(r.Vencimento);
    if (!venc) throw apperr::ValidationFields({{"vencimento", "Data inválida: use AAAA-MM-DD"}});
    apperr::Campos campos;
    // The sum is taken over the values as stored (2 places), the ones that become payables.
    Decimal valor = NaColuna(r.Valor.value_or(Decimal()), 2, "valor", campos);
    if (!campos.empty()) throw apperr::ValidationFields(std::move(campos));
    if (valor <= Decimal()) throw apperr::ValidationFields({{"valor", "O valor da parcela deve ser maior que zero"}});
    std::string forma = r.Forma.empty() ? "BOLETO" : r.Forma;
    if (!FormaValida(forma)) throw apperr::ValidationFields({{"forma", "Forma de pagamento inválida: " + r.Forma}});
    Parcela p;
    p.Numero = n;
    p.Vencimento = *venc;
    p.Valor = valor;
    p.Forma = forma;
    p.Observacao = Opcional(r.Observacao);
    soma += valor;
    parcelas.push_back(std::move(p));
  }
  Transacao(ctx, [&](const Context& c) {
    Compra atual = ExigirAberta(c, id->CompanyID, compra);
    // Equality is exact to the cent: a total of 100.00 in three parts needs 33.33, 33.33 and
    // 33.34. Comparing under the row lock keeps another request from changing the total in
    // between.
    if (!parcelas.empty() && soma.Round(2) != atual.Total) throw interno::ParcelasNaoConferem(soma, atual.Total);
    repo_->SubstituirParcelas(c, compra, parcelas);
  });
  return Carregar(ctx, id->CompanyID, compra);
}

// ---- Confirmation, cancellation, reopening

std::vector<PrecoSugerido> Service::AtualizarCustos(const Context& ctx, const Uuid& company,
                                                    const std::vector<Item>& itens) const {
  // Product rows are written in ascending product id, as the stock service locks its
  // balances; for a product on several lines the order of its lines is kept, so the last
  // line's cost remains, as in line order.
  std::vector<const Item*> ordem;
  // Holds pointers into itens, so sorting leaves the caller's order alone.
  for (const auto& i : itens) ordem.push_back(&i);
  std::stable_sort(ordem.begin(), ordem.end(),
                   [](const Item* a, const Item* b) { return a->ProductID.String() < b->ProductID.String(); });
  std::vector<PrecoSugerido> out;
  for (const Item* i : ordem) {
    ProdutoCompra p = repo_->BuscarProduto(ctx, company, i->ProductID);
    // Read before the new cost is written, since it supplies the previous cost shown in the
    // suggestion. For a product on two lines, the second line therefore sees the first line's cost
    // as the previous one.
    auto [custo, venda] = repo_->PrecoDoProduto(ctx, i->ProductID);
    repo_->AtualizarPrecoCusto(ctx, company, i->ProductID, i->CustoUnitarioFinal);
    // Products without a positive margin still get their new cost, but no suggestion. The selling
    // price is only suggested here, not changed.
    if (p.MargemLucro && *p.MargemLucro > Decimal()) {
      PrecoSugerido s;
      s.ProductID = i->ProductID;
      s.Codigo = i->Codigo;
      s.Descricao = i->Descricao;
      s.CustoAnterior = custo;
      s.CustoNovo = i->CustoUnitarioFinal;
      s.MargemLucro = *p.MargemLucro;
      s.PrecoAtual = venda;
      s.PrecoSugerido = CalcularPrecoSugerido(i->CustoUnitarioFinal, *p.MargemLucro);
      s.Sequencia = i->Sequencia;
      out.push_back(std::move(s));
    }
  }
  // Puts the suggestions back in line order after the pass by product id.
  std::stable_sort(out.begin(), out.end(),
                   [](const PrecoSugerido& a, const PrecoSugerido& b) { return a.Sequencia < b.Sequencia; });
  return out;
}

// Creates one payable per installment, tied to the purchase by OrigemID, which is how Cancelar and
// Reabrir find them again. A purchase without installments creates none. The number is a parameter
// because the caller's copy of the purchase was read before the number was assigned.
void Service::GerarContasAPagar(const Context& ctx, const Compra& c, int64_t numero) const {
  auto parcelas = repo_->ListarParcelas(ctx, c.ID);
  if (parcelas.empty()) return;
  std::string documento;
  try {
    auto lida = repo_->Buscar(ctx, c.CompanyID, c.ID);
    documento = lida.Documento.Numero.value_or("");
  } catch (const apperr::Error&) {
  }
  std::vector<financeiro::NovoTitulo> titulos;
  int total = static_cast<int>(parcelas.size());
  for (const auto& p : parcelas) {
    financeiro::NovoTitulo t;
    t.BranchID = c.BranchID;
    t.ParceiroID = c.SupplierID;
    t.OrigemID = c.ID;
    t.Documento = documento;
    t.Descricao =
        "Compra " + std::to_string(numero) + " - parcela " + std::to_string(p.Numero) + "/" + std::to_string(total);
    t.Parcela = p.Numero;
    t.Total = total;
    t.Vencimento = p.Vencimento;
    t.Valor = p.Valor;
    titulos.push_back(std::move(t));
  }
  financeiro_->GerarTitulos(ctx, "PAGAR", titulos);
}

// All effects share one transaction, so the status, stock entry, product costs and payables stand
// or fall together. The steps depend on each other: shares are computed first, because stock and
// product costs use the final unit cost, and the number is needed before the payables are
// described.
Resultado Service::Confirmar(const Context& ctx, const Uuid& compra) const {
  auto id = authctx::ExigirIdentidade(ctx);
  std::vector<PrecoSugerido> sugestoes;
  Transacao(ctx, [&](const Context& c) {
    Compra atual = ExigirAberta(c, id->CompanyID, compra);
    if (!atual.SupplierID)
      throw apperr::Validation("SUPPLIER_REQUIRED", "Informe o fornecedor antes de confirmar a compra");
    auto itens = repo_->ListarItens(c, compra);
    if (itens.empty())
      throw apperr::Validation("PURCHASE_WITHOUT_ITEMS", "Não é possível confirmar uma compra sem itens");
    auto parcelas = repo_->ListarParcelas(c, compra);
    if (!parcelas.empty()) {
      Decimal soma;
      for (const auto& p : parcelas) soma += p.Valor;
      // Checked again although DefinirParcelas did so, because adding or removing lines or
      // changing the header afterwards moves the total without touching the installments.
      if (soma.Round(2) != atual.Total) throw interno::ParcelasNaoConferem(soma, atual.Total);
    }
    // Net amount to spread: freight 20.00, insurance 5.00 and discount 10.00 give 15.00. It is
    // below zero when the discount is the larger part.
    Decimal valor = atual.Frete + atual.Seguro + atual.OutrasDespesas - atual.Desconto;
    Ratear(itens, valor);
    // The apportioned costs go to NUMERIC(15, 6) columns: the line's and the stock entry's.
    for (const auto& i : itens)
      if (!decimal::CabeNaColuna(i.Rateio, 15, 6) || !decimal::CabeNaColuna(i.CustoUnitarioFinal, 15, 6) ||
          !decimal::CabeNaColuna(i.CustoUnitarioFinal * i.Quantidade, 15, 6))
        throw apperr::AcimaDoLimite("itens", "Custo total do item " + std::to_string(i.Sequencia));
    Decimal subtotal;
    for (const auto& i : itens) {
      subtotal += ValorBruto(i);
      repo_->AtualizarRateio(c, i);
    }
    auto reservado = repo_->NumeroReservado(c, compra);
    // A number already reserved for this purchase is used again; a new one is drawn from the
    // branch only when there is none.
    int64_t numero = reservado ? *reservado : repo_->ProximoNumero(c, atual.BranchID);

    std::vector<estoque::ItemDocumento> entrada;
    for (const auto& i : itens) entrada.push_back({i.ProductID, i.Quantidade, i.CustoUnitarioFinal});
    estoque_->BaixarPorDocumento(c, atual.BranchID, "COMPRA", "COMPRA", compra, entrada);

    sugestoes = AtualizarCustos(c, id->CompanyID, itens);
    Decimal total = CalcularTotal(subtotal, atual.Desconto, atual.Frete, atual.Seguro, atual.OutrasDespesas);
    repo_->Confirmar(c, compra, numero, subtotal.Round(2), total);
    GerarContasAPagar(c, atual, numero);
  });
  return {Carregar(ctx, id->CompanyID, compra), std::move(sugestoes)};
}

// Takes the purchase's quantities back out of stock, with no unit cost given. When the stock
// service reports too little balance, the error becomes a conflict in purchase terms; other errors
// pass through unchanged.
void Service::EstornarEntrada(const Context& ctx, const Compra& c) const {
  std::vector<estoque::ItemDocumento> saida;
  for (const auto& i : repo_->ListarItens(ctx, c.ID)) saida.push_back({i.ProductID, i.Quantidade, std::nullopt});
  if (saida.empty()) return;
  try {
    estoque_->EstornarEntrada(ctx, c.BranchID, "COMPRA_CANCELAMENTO", "COMPRA", c.ID, saida);
  } catch (const apperr::Error& e) {
    if (e.code() == "INSUFFICIENT_STOCK")
      throw apperr::Conflict("PURCHASE_STOCK_CONSUMED",
                             "Não é possível desfazer a entrada: parte da mercadoria desta compra já saiu do estoque");
    throw;
  }
}

Compra Service::Cancelar(const Context& ctx, const Uuid& compra, const std::string& motivo) const {
  auto id = authctx::ExigirIdentidade(ctx);
  Transacao(ctx, [&](const Context& c) {
    Compra atual = repo_->Travar(c, id->CompanyID, compra);
    // Only a confirmed purchase has payables and a stock entry to undo; an open one goes straight
    // to the status change, and any other status is refused. Travar is used instead of
    // ExigirAberta because both states are allowed here.
    if (atual.Status == "CONFIRMADA") {
      financeiro_->CancelarTitulosDaOrigem(c, "PAGAR", "compra cancelada", compra);
      EstornarEntrada(c, atual);
    } else if (atual.Status != "ABERTA") {
      throw apperr::Conflict("PURCHASE_NOT_CANCELABLE",
                             "Compra com situação " + atual.Status + " não pode ser cancelada");
    }
    repo_->Cancelar(c, compra, id->UserID, brasil::Normalizar(motivo));
  });
  return Carregar(ctx, id->CompanyID, compra);
}

// Undoes the same effects as cancelling a confirmed purchase, but leaves it open for editing.
// Confirming it again computes shares, stock entry, costs and payables afresh from the lines as
// they then stand.
Compra Service::Reabrir(const Context& ctx, const Uuid& compra) const {
  auto id = authctx::ExigirIdentidade(ctx);
  Transacao(ctx, [&](const Context& c) {
    Compra atual = repo_->Travar(c, id->CompanyID, compra);
    if (atual.Status != "CONFIRMADA")
      throw apperr::Conflict("PURCHASE_NOT_CONFIRMED", "Só compra confirmada pode ser reaberta");
    financeiro_->CancelarTitulosDaOrigem(c, "PAGAR", "compra reaberta para edição", compra);
    EstornarEntrada(c, atual);
    repo_->Reabrir(c, compra);
  });
  return Carregar(ctx, id->CompanyID, compra);
}

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db,
                                     std::shared_ptr<estoque::Service> estoque,
                                     std::shared_ptr<financeiro::Service> financeiro) {
  return std::make_shared<Service>(std::move(repo), std::move(db), std::move(estoque), std::move(financeiro));
}

}  // namespace tivra::compras
