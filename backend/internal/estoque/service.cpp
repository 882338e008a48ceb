/*
 * Turns stock requests into ledger movements and new balances, and keeps reservations in step with
 * them. A posting finds the product and branch, locks the balance, lets Aplicar check and change
 * it in memory while it fills a Lote, and then hands that Lote to the repository in one call.
 * Document lines go through Baixar, manual entries and exits through AplicarEmTransacao, while
 * adjustments and transfers call Aplicar themselves. Aplicar neither locks nor writes, so its
 * caller must hold the balance's lock and write the Lote in the same transaction.
 */
#include "estoque/service.h"

#include <algorithm>
#include <map>

#include "apperr/apperr.h"
#include "brasil/texto.h"

namespace tivra::estoque {
namespace {

// The match is exact, so "entrada" in lower case is refused. RegistrarEntrada spells this list out
// again in its error text; the two must change together.
constexpr std::array<std::string_view, 3> kTiposDeEntrada = {"ENTRADA", "DEVOLUCAO", "COMPRA"};
// VENDA is not here: a sale's exit comes in through Baixar, which checks the type with
// TipoDeMovimentoValido instead. RegistrarSaida repeats these names in its error text.
constexpr std::array<std::string_view, 2> kTiposDeSaida = {"SAIDA", "PERDA"};

template <size_t N>
bool Contem(const std::array<std::string_view, N>& lista, std::string_view v) {
  return std::find(lista.begin(), lista.end(), v) != lista.end();
}

// Judged as the column keeps it (4 places): 0.00001 is stored as zero, which the ledger refuses.
void ValidarQuantidadePositiva(const std::optional<Decimal>& q) {
  // A missing quantity fails like a zero one, so callers may dereference the optional after this
  // check. 0.00005 rounds to 0.0001 and passes; 0.00004 rounds to zero and fails.
  if (!q || q->Round(4).Sign() <= 0)
    throw apperr::ValidationFields({{"quantidade", "A quantidade deve ser maior que zero"}});
}

// The manual operations below throw this, while Baixar, Reservar and LiberarReserva skip a product
// without stock control and report no error.
apperr::Error NaoControla(const Produto& p) {
  return apperr::Validation("STOCK_NOT_CONTROLLED", "O produto " + p.Codigo + " não controla estoque");
}

apperr::Error TipoInvalido() {
  return apperr::Validation("INVALID_MOVEMENT_TYPE", "Tipo de movimentação inválido");
}

// The request's branch, else the caller's.
Uuid FilialDoPedido(const std::optional<Uuid>& pedida, const authctx::Identity& id) {
  // A nil id counts as no branch given. Whether the branch belongs to the company is not decided
  // here but by the later lookup.
  if (pedida && !pedida->IsNil()) return *pedida;
  if (id.BranchID) return *id.BranchID;
  throw apperr::ValidationFields({{"branch_id", "Informe a filial: o usuário não está vinculado a uma"}});
}

}  // namespace

Decimal CalcularCustoMedio(const Decimal& Q, const Decimal& C, const Decimal& q, const Decimal& c) {
  // Tested before Q, so when both are zero or less the old average stays.
  if (q.Sign() <= 0) return C;
  // Weighting against a negative balance would give an average outside both costs: -2 units at 5
  // plus 5 units at 8 would make 30/3 = 10.
  if (Q.Sign() <= 0) return c;
  // The two guards leave Q and q positive, so the divisor cannot be zero. 3 units at 1 plus 4 at 2
  // give 11/7 = 1.5714285714285714, kept as 1.571429.
  return (Q * C + q * c).Div(Q + q, 16).Round(6);
}

// The available quantity is printed as it is, and can be negative when reservations exceed the
// balance.
apperr::Error SemEstoque(const Produto& p, const Decimal& disponivel, const Decimal& solicitado) {
  return apperr::Conflict("INSUFFICIENT_STOCK", "Estoque insuficiente para o produto " + p.Codigo + " — disponível: " +
                                                    disponivel.String() + ", solicitado: " + solicitado.String());
}

// Until this is called auditoria_ is empty and Ajustar records no event. Returns the service
// itself so that calls can be chained.
Service& Service::ComAuditoria(std::shared_ptr<auditoria::Service> auditoria) {
  auditoria_ = std::move(auditoria);
  return *this;
}

// Each fn must pass the Context it receives, not the outer one, to the repository, so that its
// statements belong to this transaction.
void Service::Transacao(const Context& ctx, const std::function<void(const Context&)>& fn) const {
  database::InTxDoServico(*db_, ctx, fn);
}

// Both rows are looked up within the company, so a product or branch of another company reads as
// not found. When both are absent, the product is the one reported.
std::pair<Produto, Filial> Service::Contexto(const Context& ctx, const Uuid& company, const Uuid& branch,
                                             const Uuid& product) const {
  // One statement per row (not the list form): its plan is made once per connection.
  auto [p, f] = repo_->BuscarProdutoEFilial(ctx, company, product, branch);
  if (!p) throw apperr::NotFound("PRODUCT_NOT_FOUND", "Produto não encontrado");
  if (!f) throw apperr::NotFound("BRANCH_NOT_FOUND", "Filial não encontrada");
  return {std::move(*p), std::move(*f)};
}

// The checks all come before pos or lote is changed, so a refused posting leaves both as they
// were. A later posting on the same pos starts from the balance and average this one left, which
// is how several lines of one product add up.
void Service::Aplicar(const authctx::Identity& id, const Produto& p, const Filial& f, Posicao& pos, const Operacao& op,
                      Lote& lote) const {
  // The columns keep 4 places for quantities and 6 for costs; rounding here first keeps the
  // balance equal to the sum of its ledger when several lines meet in one transaction.
  Decimal q = op.Quantidade.Round(4);
  // No cost and a cost of zero differ: without one the average stays, while zero takes part in it.
  // 15 units at 3.5 plus 5 at 0 give 52.5/20 = 2.625.
  std::optional<Decimal> custo;
  if (op.CustoUnitario) custo = op.CustoUnitario->Round(6);
  Decimal novo = pos.Quantidade + q;
  // Entries are not held to the available quantity. With 8 on hand and 8 reserved, an exit of 3
  // finds 0 available and fails unless the branch allows negative stock.
  if (q.Sign() < 0 && !f.PermiteNegativo) {
    Decimal disponivel = pos.Quantidade - pos.Reservada;
    if (disponivel < q.Abs()) throw SemEstoque(p, disponivel, q.Abs());
  }
  // What the posting works out to must fit its columns: NUMERIC(15, 4) for the quantity, the
  // balance and what is left of it beyond the reservations, NUMERIC(15, 6) for the cost.
  if (!decimal::CabeNaColuna(q, 15, 4)) throw apperr::AcimaDoLimite(op.Campo, "Quantidade movimentada");
  // The second test matters on the negative side, where a balance may still fit while the same
  // balance less its reservations does not.
  if (!decimal::CabeNaColuna(novo, 15, 4) || !decimal::CabeNaColuna(novo - pos.Reservada, 15, 4))
    throw apperr::AcimaDoLimite(op.Campo, "Saldo em estoque");
  // A unit cost that fits can outgrow the column once multiplied: 1,000,000 units at 1,000 need
  // ten integer digits, and NUMERIC(15, 6) keeps nine.
  if (custo && !decimal::CabeNaColuna(*custo * q.Abs(), 15, 6)) throw apperr::AcimaDoLimite(op.Campo, "Custo total");
  Decimal medio = pos.CustoMedio;
  // An exit that carries a cost gets its total recorded below but leaves the average alone.
  if (q.Sign() > 0 && custo) medio = CalcularCustoMedio(pos.Quantidade, pos.CustoMedio, q, *custo);

  Movimento m;
  m.CompanyID = id.CompanyID;
  m.BranchID = op.BranchID;
  m.ProductID = op.ProductID;
  m.Tipo = op.Tipo;
  m.Quantidade = q;
  // Read before pos is overwritten at the end, so in each movement the later balance less the
  // earlier one equals the quantity.
  m.SaldoAnterior = pos.Quantidade;
  m.SaldoPosterior = novo;
  m.CustoUnitario = custo;
  // The absolute quantity keeps an exit's total positive: -4 units at 2.5 are recorded as 10.
  if (custo) m.CustoTotal = (*custo * q.Abs()).Round(6);
  m.CustoMedioPosterior = medio;
  // A reason made only of blanks ends up as no value.
  m.Motivo = brasil::Texto(op.Motivo);
  m.DocumentoTipo = brasil::Texto(op.DocumentoTipo);
  m.DocumentoID = op.DocumentoID;
  m.UserID = id.UserID;
  lote.Movimentos.push_back(std::move(m));
  // Compared by address: lines of one product share a Posicao, which is queued once. The Lote
  // keeps only the pointer, so the Posicao must stay where it is until the write, and the write
  // sees the changes made below and by later lines.
  if (std::find(lote.Saldos.begin(), lote.Saldos.end(), &pos) == lote.Saldos.end()) lote.Saldos.push_back(&pos);

  pos.Quantidade = novo;
  pos.CustoMedio = medio;
}

Movimento Service::AplicarEmTransacao(const Context& ctx, const authctx::Identity& id, const Operacao& op) const {
  Movimento out;
  Transacao(ctx, [&](const Context& c) {
    auto [p, f] = Contexto(c, id.CompanyID, op.BranchID, op.ProductID);
    // Refused before TravarSaldo, so no balance is locked for a product that keeps no stock.
    if (!p.ControlaEstoque) throw NaoControla(p);
    auto pos = repo_->TravarSaldo(c, id.CompanyID, op.BranchID, op.ProductID);
    Lote lote;
    Aplicar(id, p, f, pos, op, lote);
    repo_->Gravar(c, lote);
    // Moved out only after Gravar, which still needs the movement in the Lote.
    out = std::move(lote.Movimentos.front());
  });
  return out;
}

// ---------------------------------------------------------------- documents

std::vector<Movimento> Service::Baixar(const Context& ctx, const Uuid& branch, const std::string& tipo,
                                       const std::string& docTipo, const Uuid& docID,
                                       const std::vector<ItemDocumento>& itens, bool estrito, bool adiar,
                                       Repository::Baixa* pronta) const {
  // Common path of BaixarPorDocumento, EstornarEntrada and BaixarPreparadoAdiado. estrito
  // overrides the branch's leave to go negative, adiar puts the writes off, and pronta brings rows
  // looked up beforehand, so no lookup is made here.
  auto id = authctx::ExigirIdentidade(ctx);
  // Comes before the return for an empty list, so a wrong type fails even when there is nothing to
  // post.
  if (!TipoDeMovimentoValido(tipo)) throw TipoInvalido();
  // One global order: every posting locks its balances in ascending product id.
  auto linhas = itens;
  // Stable, so lines of one product keep the document's order in the ledger: 2 then 3 are posted
  // as -2 then -3. Sorting also puts equal ids side by side, which the duplicate checks below rely
  // on, since they compare only with the last id.
  std::stable_sort(linhas.begin(), linhas.end(),
                   [](const ItemDocumento& a, const ItemDocumento& b) { return a.ProductID < b.ProductID; });

  std::vector<Movimento> out;
  if (linhas.empty()) return out;
  Transacao(ctx, [&](const Context& c) {
    // The balances are locked in the round trip that looks the products up; a line refused
    // below rolls that back with everything else.
    Repository::Baixa lida;
    if (!pronta) {
      std::vector<Uuid> ids;
      for (const auto& l : linhas)
        if (ids.empty() || ids.back() != l.ProductID) ids.push_back(l.ProductID);
      lida = repo_->PrepararBaixa(c, id->CompanyID, branch, ids, docTipo, docID);
    }
    auto& baixa = pronta ? *pronta : lida;
    const auto& produtos = baixa.produtos;
    const auto& filial = baixa.filial;
    std::vector<Uuid> controlados;
    for (size_t k = 0; k < linhas.size(); ++k) {
      const auto& l = linhas[k];
      // This pass settles quantity, product and branch for every line before any balance is
      // changed; the first bad line in product order decides the error.
      ValidarQuantidadePositiva(l.Quantidade);
      auto it = produtos.find(l.ProductID);
      if (it == produtos.end()) throw apperr::NotFound("PRODUCT_NOT_FOUND", "Produto não encontrado");
      // Asked once, after the first line's product was found, so a missing product is reported
      // ahead of a missing branch, as in Contexto.
      if (k == 0 && !filial) throw apperr::NotFound("BRANCH_NOT_FOUND", "Filial não encontrada");
      if (it->second.ControlaEstoque && (controlados.empty() || controlados.back() != l.ProductID))
        controlados.push_back(l.ProductID);
    }
    // With no stock-controlled line the document succeeds with no movements and consumes no
    // reservation.
    if (controlados.empty()) return;
    // A copy, so that strict mode changes the flag for this posting only.
    Filial f = *filial;
    if (estrito) f.PermiteNegativo = false;

    auto& posicoes = baixa.saldos;
    // One balance is expected for each controlled product; a different count stops the document
    // before any line is applied.
    if (posicoes.size() != controlados.size())
      throw apperr::NotFound("INVENTORY_NOT_FOUND", "Produto sem estoque registrado nesta filial");
    std::map<Uuid, Posicao*> porProduto;
    // These point into baixa.saldos, which must not grow or be reordered until the Lote is
    // written.
    for (auto& p : posicoes) porProduto[p.ProductID] = &p;
    // The document's own reservations on these balances are consumed before the first line
    // of their product is checked, so only other documents' reservations limit it.
    std::map<Uuid, Reserva> reservas;
    for (auto& r : baixa.reservas) reservas.emplace(r.InventoryID, r);
    std::vector<Uuid> consumidas;

    Lote lote;
    bool entrada = TipoDeEntrada(tipo);
    for (const auto& l : linhas) {
      const auto& produto = produtos.at(l.ProductID);
      if (!produto.ControlaEstoque) continue;
      Posicao& pos = *porProduto.at(l.ProductID);
      // Erasing the entry makes the reservation count once, and it is consumed whole. With 10 on
      // hand and 10 reserved, 5 of them by this document, its first line drops the reserved total
      // to 5; after a line of 2, a line of 3 still finds 8 - 5 = 3 available.
      if (auto r = reservas.find(pos.ID); r != reservas.end()) {
        pos.Reservada -= r->second.Quantidade;
        consumidas.push_back(r->second.ID);
        reservas.erase(r);
      }
      // Document quantities are positive; the type alone gives the sign, so COMPRA adds and VENDA
      // subtracts.
      Operacao op{branch,          l.ProductID, tipo,    entrada ? l.Quantidade : -l.Quantidade,
                  l.CustoUnitario, "",          docTipo, docID};
      Aplicar(*id, produto, f, pos, op, lote);
    }
    // Reached only when every line has been accepted, so a refusal leaves nothing half written.
    if (adiar)
      repo_->AdiarGravacao(c, lote, consumidas, "CONSUMIDA");
    else
      repo_->Gravar(c, lote, consumidas, "CONSUMIDA");
    out = std::move(lote.Movimentos);
  });
  return out;
}

std::vector<Movimento> Service::BaixarPorDocumento(const Context& ctx, const Uuid& branch, const std::string& tipo,
                                                   const std::string& docTipo, const Uuid& docID,
                                                   const std::vector<ItemDocumento>& itens) const {
  return Baixar(ctx, branch, tipo, docTipo, docID, itens, false, false);
}

std::vector<database::Instrucao> Service::InstrucoesDeBaixa(const Context& ctx, const Repository::OrigemDaBaixa& origem,
                                                            const std::string& docTipo, const Uuid& docID) const {
  return Repository::InstrucoesDeBaixa(authctx::ExigirIdentidade(ctx)->CompanyID, origem, docTipo, docID);
}

std::vector<Movimento> Service::BaixarPreparadoAdiado(const Context& ctx, const Uuid& branch, const std::string& tipo,
                                                      const std::string& docTipo, const Uuid& docID,
                                                      const std::vector<ItemDocumento>& itens,
                                                      Repository::Baixa baixa) const {
  // baixa is this call's own value, so Baixar may change its balances and reserved totals in
  // place.
  return Baixar(ctx, branch, tipo, docTipo, docID, itens, false, true, &baixa);
}

std::vector<Movimento> Service::EstornarEntrada(const Context& ctx, const Uuid& branch, const std::string& tipo,
                                                const std::string& docTipo, const Uuid& docID,
                                                const std::vector<ItemDocumento>& itens) const {
  return Baixar(ctx, branch, tipo, docTipo, docID, itens, true, false);
}

// Holds stock for a document without changing the quantity on hand or writing a movement. A
// product without stock control is accepted and nothing is reserved.
void Service::Reservar(const Context& ctx, const Uuid& branch, const Uuid& product, const Decimal& quantidade,
                       const std::string& docTipo, const Uuid& docID,
                       const std::optional<tempo::Instante>& expira) const {
  auto id = authctx::ExigirIdentidade(ctx);
  ValidarQuantidadePositiva(quantidade);
  Transacao(ctx, [&](const Context& c) {
    auto [p, f] = Contexto(c, id->CompanyID, branch, product);
    if (!p.ControlaEstoque) return;
    // The common case in one statement: no lock is held across a round trip of ours.
    if (repo_->ReservarSeCouber(c, branch, product, quantidade, f.PermiteNegativo, docTipo, docID, expira)) return;
    // No balance yet, or short of stock: decided again under the balance's lock.
    auto pos = repo_->TravarSaldo(c, id->CompanyID, branch, product);
    // The available quantity is worked out from the locked row, as it may have changed since the
    // single statement ran. The throw undoes the transaction, so a product with no balance still
    // has none afterwards.
    if (!f.PermiteNegativo) {
      Decimal disponivel = pos.Quantidade - pos.Reservada;
      if (disponivel < quantidade) throw SemEstoque(p, disponivel, quantidade);
    }
    // A document has its reservations on a balance added up: 2 and then 3 give one row of 5.
    if (auto r = repo_->BuscarReservaAtiva(c, pos.ID, docTipo, docID))
      repo_->SomarQuantidadeReserva(c, r->ID, quantidade);
    else
      repo_->CriarReserva(c, pos.ID, docTipo, docID, quantidade, expira);
    // The reserved total on the balance must move by the same amount as the reservation row,
    // because availability is computed from that total.
    repo_->SomarReservada(c, pos.ID, quantidade);
  });
}

void Service::LiberarReserva(const Context& ctx, const Uuid& branch, const Uuid& product, const Decimal& quantidade,
                             const std::string& docTipo, const Uuid& docID) const {
  auto id = authctx::ExigirIdentidade(ctx);
  ValidarQuantidadePositiva(quantidade);
  Transacao(ctx, [&](const Context& c) {
    auto p = repo_->BuscarProduto(c, id->CompanyID, product);
    if (!p.ControlaEstoque) return;
    auto pos = repo_->TravarSaldo(c, id->CompanyID, branch, product);
    auto r = repo_->BuscarReservaAtiva(c, pos.ID, docTipo, docID);
    // Nothing active for this document, so releasing again is no error and changes nothing.
    if (!r) return;
    // Releasing 2 of 5 leaves an active reservation of 3. Releasing exactly what is held goes to
    // the other branch, so no active row of zero remains.
    if (quantidade < r->Quantidade) {
      repo_->SomarQuantidadeReserva(c, r->ID, -quantidade);
      repo_->SomarReservada(c, pos.ID, -quantidade);
    } else {
      // Takes off what the reservation held, not what was asked: releasing 7 of 3 lowers the total
      // by 3 and leaves other documents' shares alone.
      repo_->SomarReservada(c, pos.ID, -r->Quantidade);
      repo_->EncerrarReservas(c, {r->ID}, "LIBERADA");
    }
  });
}

void Service::LiberarReservas(const Context& ctx, const std::string& docTipo, const Uuid& docID) const {
  auto id = authctx::ExigirIdentidade(ctx);
  Transacao(ctx, [&](const Context& c) {
    auto reservas = repo_->TravarReservasAtivas(c, id->CompanyID, docTipo, docID);
    // Also the outcome when a posting has already consumed the reservations, so they are not
    // deducted twice.
    if (reservas.empty()) return;
    repo_->DescontarReservadas(c, reservas);
    std::vector<Uuid> ids;
    for (const auto& r : reservas) ids.push_back(r.ID);
    repo_->EncerrarReservas(c, ids, "LIBERADA");
  });
}

// ---------------------------------------------------------------- manual operations

Movimento Service::RegistrarEntrada(const Context& ctx, const EntradaRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  Uuid branch = FilialDoPedido(req.BranchID, *id);
  ValidarQuantidadePositiva(req.Quantidade);
  if (req.CustoUnitario && req.CustoUnitario->IsNegative())
    throw apperr::ValidationFields({{"custo_unitario", "O custo unitário não pode ser negativo"}});
  std::string tipo = req.Tipo.empty() ? "ENTRADA" : req.Tipo;
  if (!Contem(kTiposDeEntrada, tipo))
    throw apperr::ValidationFields({{"tipo", "Tipo inválido para entrada: use ENTRADA, DEVOLUCAO, COMPRA"}});
  // A manual movement carries no document type or id, hence the empty string and the null at the
  // end.
  return AplicarEmTransacao(
      ctx, *id, {branch, req.ProductID, tipo, *req.Quantidade, req.CustoUnitario, req.Motivo, "", std::nullopt});
}

Movimento Service::RegistrarSaida(const Context& ctx, const SaidaRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  Uuid branch = FilialDoPedido(req.BranchID, *id);
  ValidarQuantidadePositiva(req.Quantidade);
  std::string tipo = req.Tipo.empty() ? "SAIDA" : req.Tipo;
  if (!Contem(kTiposDeSaida, tipo))
    throw apperr::ValidationFields({{"tipo", "Tipo inválido para saída: use SAIDA, PERDA"}});
  // The request gives a positive quantity and the ledger a negative one. No cost is passed, so the
  // movement has neither unit nor total cost.
  return AplicarEmTransacao(
      ctx, *id, {branch, req.ProductID, tipo, -*req.Quantidade, std::nullopt, req.Motivo, "", std::nullopt});
}

Movimento Service::Ajustar(const Context& ctx, const AjusteRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  Uuid branch = FilialDoPedido(req.BranchID, *id);
  // As the column keeps it, so a count that rounds to the balance has nothing to adjust.
  Decimal contada = req.QuantidadeContada.value_or(Decimal(0)).Round(4);
  if (contada.IsNegative())
    throw apperr::ValidationFields({{"quantidade_contada", "A quantidade contada não pode ser negativa"}});
  Movimento out;
  Transacao(ctx, [&](const Context& c) {
    auto [p, f] = Contexto(c, id->CompanyID, branch, req.ProductID);
    if (!p.ControlaEstoque) throw NaoControla(p);
    auto pos = repo_->TravarSaldo(c, id->CompanyID, branch, req.ProductID);
    // Measured against the locked balance, so no sale can slip in between the comparison and the
    // write. Counting 3 against 7 gives -4.
    Decimal d = contada - pos.Quantidade;
    if (d.IsZero())
      throw apperr::Validation("INVENTORY_NO_DIFFERENCE",
                               "A quantidade contada é igual ao saldo atual — nada a ajustar");
    // What physically exists is recorded whatever the negative-stock rule or reservations say.
    f.PermiteNegativo = true;
    Lote lote;
    // Without a cost the average stays as it was, even when the count raises the balance. The last
    // value names the request field on which a figure too large for its column is reported.
    Aplicar(*id, p, f, pos,
            {branch, req.ProductID, "AJUSTE", d, std::nullopt, req.Motivo, "", std::nullopt, "quantidade_contada"},
            lote);
    repo_->Gravar(c, lote);
    out = std::move(lote.Movimentos.front());
  });
  // A refused or needless adjustment has already thrown by this point, so it leaves no audit
  // event.
  if (auditoria_) {
    auditoria::Evento ev;
    ev.Acao = "STOCK_ADJUST";
    ev.Entidade = "inventories";
    ev.EntityID = req.ProductID;
    ev.Descricao = "Ajuste para " + contada.String() + ": " + req.Motivo;
    auditoria_->Registrar(ctx, ev);
  }
  return out;
}

Transferencia Service::Transferir(const Context& ctx, const TransferenciaRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  if (req.OrigemBranchID == req.DestinoBranchID)
    throw apperr::Validation("SAME_BRANCH_TRANSFER", "A filial de origem e a de destino devem ser diferentes");
  ValidarQuantidadePositiva(req.Quantidade);
  const Decimal& q = *req.Quantidade;
  Transferencia out;
  Transacao(ctx, [&](const Context& c) {
    auto [p, origem] = Contexto(c, id->CompanyID, req.OrigemBranchID, req.ProductID);
    if (!p.ControlaEstoque) throw NaoControla(p);
    // Looked up before either balance is locked; a missing destination ends the transfer with
    // nothing posted.
    auto destino = repo_->BuscarFilial(c, id->CompanyID, req.DestinoBranchID);
    // Ascending branch id, so opposite transfers of one product never wait on each other.
    Posicao po, pd;
    if (req.OrigemBranchID < req.DestinoBranchID) {
      po = repo_->TravarSaldo(c, id->CompanyID, req.OrigemBranchID, req.ProductID);
      pd = repo_->TravarSaldo(c, id->CompanyID, req.DestinoBranchID, req.ProductID);
    } else {
      pd = repo_->TravarSaldo(c, id->CompanyID, req.DestinoBranchID, req.ProductID);
      po = repo_->TravarSaldo(c, id->CompanyID, req.OrigemBranchID, req.ProductID);
    }
    // Both sides use the source's average, so 4 units at 2.5 leave as 10 and enter the
    // destination's own average at 2.5 each.
    Decimal custo = po.CustoMedio;
    Lote lote;
    // The exit goes first because the results are picked by position below: 0 is the exit, 1 the
    // entry. If the entry is refused, the exit has not been written yet.
    Aplicar(*id, p, origem, po,
            {req.OrigemBranchID, req.ProductID, "TRANSFERENCIA_SAIDA", -q, custo, req.Motivo, "TRANSFERENCIA",
             std::nullopt},
            lote);
    Aplicar(*id, p, destino, pd,
            {req.DestinoBranchID, req.ProductID, "TRANSFERENCIA_ENTRADA", q, custo, req.Motivo, "TRANSFERENCIA",
             std::nullopt},
            lote);
    repo_->Gravar(c, lote);
    out.Saida = std::move(lote.Movimentos[0]);
    out.Entrada = std::move(lote.Movimentos[1]);
  });
  return out;
}

// ---------------------------------------------------------------- queries

std::pair<std::vector<Saldo>, int64_t> Service::Listar(const Context& ctx, Filtro f) const {
  auto id = authctx::ExigirIdentidade(ctx);
  // Overwrites whatever company the filter came with, so a caller lists only its own.
  f.CompanyID = id->CompanyID;
  return repo_->Listar(ctx, f);
}

std::vector<Saldo> Service::ListarPorProduto(const Context& ctx, const Uuid& product) const {
  auto id = authctx::ExigirIdentidade(ctx);
  // Called only for its error: a product of another company is reported as not found, while one
  // that never moved gives an empty list.
  repo_->BuscarProduto(ctx, id->CompanyID, product);
  return repo_->ListarPorProduto(ctx, id->CompanyID, product);
}

Saldo Service::BuscarSaldo(const Context& ctx, const Uuid& branch, const Uuid& product) const {
  auto id = authctx::ExigirIdentidade(ctx);
  auto s = repo_->BuscarSaldo(ctx, id->CompanyID, branch, product);
  if (!s) throw apperr::NotFound("INVENTORY_NOT_FOUND", "Produto sem estoque registrado nesta filial");
  return *s;
}

std::pair<std::vector<Movimento>, int64_t> Service::ListarMovimentos(const Context& ctx, FiltroMovimento f) const {
  auto id = authctx::ExigirIdentidade(ctx);
  // An empty type means no filter; any other value must be a known type, in exact case.
  if (!f.Tipo.empty() && !TipoDeMovimentoValido(f.Tipo)) throw TipoInvalido();
  f.CompanyID = id->CompanyID;
  return repo_->ListarMovimentos(ctx, f);
}

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db) {
  return std::make_shared<Service>(std::move(repo), std::move(db));
}

}  // namespace tivra::estoque
