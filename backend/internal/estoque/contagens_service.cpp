// Stock counts: open, post counted quantities (a recount replaces), close (each difference
// becomes one INVENTARIO movement measured against the balance locked at closing) or cancel.
#include <cstdio>

#include "apperr/apperr.h"
#include "brasil/texto.h"
#include "estoque/service.h"

namespace tivra::estoque {
namespace {

// ABERTO and CONTANDO both pass. The callers hand in the status read under the row lock, so it
// cannot change between this check and their writes.
void ExigirAberta(const std::string& status) {
  if (status == "FINALIZADO")
    throw apperr::Conflict("INVENTORY_COUNT_ALREADY_CLOSED", "Este inventário já foi finalizado");
  if (status == "CANCELADO") throw apperr::Conflict("INVENTORY_COUNT_NOT_OPEN", "Este inventário foi cancelado");
}

// "INV-" + today's date in the shop's zone + "-"; the number follows, at least three digits.
std::string PrefixoDoDia() {
  std::string data = tempo::DataLocal(tempo::Agora());  // YYYY-MM-DD
  std::string digitos;
  // 2026-09-01 becomes 20260901, which gives the prefix INV-20260901-.
  for (char c : data)
    if (c != '-') digitos += c;
  return "INV-" + digitos + "-";
}

}  // namespace

// The count is loaded first because that query checks the company; the item query does not, and
// would otherwise list another company's lines.
Contagem Service::ComItens(const Context& ctx, const Uuid& company, const Uuid& id) const {
  auto c = repo_->BuscarContagem(ctx, company, id);
  c.Itens = repo_->ListarItens(ctx, id);
  return c;
}

// The filter comes by value so that the company can be set on it. The status must match an entry
// of kSituacoesDeContagem exactly, so "aberto" is refused.
std::pair<std::vector<Contagem>, int64_t> Service::ListarContagens(const Context& ctx, FiltroContagem f) const {
  auto id = authctx::ExigirIdentidade(ctx);
  if (!f.Status.empty() &&
      std::find(kSituacoesDeContagem.begin(), kSituacoesDeContagem.end(), f.Status) == kSituacoesDeContagem.end())
    throw apperr::Validation("INVALID_STATUS", "Situação de inventário inválida");
  // Overwrites whatever the caller had put there: the company comes from the identity alone.
  f.CompanyID = id->CompanyID;
  return repo_->ListarContagens(ctx, f);
}

Contagem Service::BuscarContagem(const Context& ctx, const Uuid& contagem) const {
  auto id = authctx::ExigirIdentidade(ctx);
  return ComItens(ctx, id->CompanyID, contagem);
}

Contagem Service::AbrirContagem(const Context& ctx, const AbrirContagemRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  Uuid branch;
  // A nil UUID counts as no branch sent, and the user's own branch is used; with neither, the
  // request is refused before a transaction starts.
  if (req.BranchID && !req.BranchID->IsNil())
    branch = *req.BranchID;
  else if (id->BranchID)
    branch = *id->BranchID;
  else
    throw apperr::ValidationFields({{"branch_id", "Informe a filial: o usuário não está vinculado a uma"}});

  Contagem c;
  Transacao(ctx, [&](const Context& tx) {
    // Looked up with the company, so another company's branch is refused; the name is needed again
    // after the insert.
    auto f = repo_->BuscarFilial(tx, id->CompanyID, branch);
    c.CompanyID = id->CompanyID;
    c.BranchID = branch;
    c.Codigo = brasil::Normalizar(req.Codigo);
    if (c.Codigo.empty()) {
      // No lock: two counts opened at once may compute the same code; the unique index
      // refuses the second.
      std::string prefixo = PrefixoDoDia();
      // Pads to three digits without cutting: 7 gives 007 and 1000 stays 1000. A 64-bit number
      // needs at most 20 characters, so 24 bytes also hold the terminator.
      char numero[24];
      std::snprintf(numero, sizeof numero, "%03lld",
                    static_cast<long long>(repo_->ProximoCodigoContagem(tx, id->CompanyID, prefixo)));
      c.Codigo = prefixo + numero;
    }
    c.Descricao = brasil::Texto(req.Descricao);
    c.Observacao = brasil::Texto(req.Observacao);
    c.IniciadoPor = id->UserID;
    repo_->CriarContagem(tx, c);
    // The insert does not return the branch name, so it is taken from the branch read above.
    c.Filial = f.Nome;
  });
  return c;
}

Contagem Service::LancarItens(const Context& ctx, const Uuid& contagem, const LancarItensRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  // Checked over the whole request before a lock is taken. A missing quantity passes and is taken
  // as zero below.
  for (const auto& it : req.Itens)
    if (it.QuantidadeContada && it.QuantidadeContada->IsNegative())
      throw apperr::ValidationFields({{"quantidade_contada", "A quantidade contada não pode ser negativa"}});
  Transacao(ctx, [&](const Context& tx) {
    // Lock first, then judge the status: a closing that runs at the same time either ends before
    // this read or waits for this transaction.
    auto ct = repo_->TravarContagem(tx, id->CompanyID, contagem);
    ExigirAberta(ct.Status);
    for (const auto& it : req.Itens) {
      auto p = repo_->BuscarProduto(tx, id->CompanyID, it.ProductID);
      if (!p.ControlaEstoque)
        throw apperr::Validation("STOCK_NOT_CONTROLLED", "O produto " + p.Codigo + " não controla estoque");
      // Informative only, read without a lock: the closing measures again.
      auto saldo = repo_->BuscarSaldo(tx, id->CompanyID, ct.BranchID, it.ProductID);
      // A product with no balance row in the branch is compared with zero.
      Decimal referencia = saldo ? saldo->Quantidade : Decimal(0);
      // The row keeps the difference too, in the quantity's column.
      if (!decimal::CabeNaColuna(it.QuantidadeContada.value_or(Decimal(0)) - referencia, 15, 4))
        throw apperr::AcimaDoLimite("quantidade_contada", "Quantidade movimentada");
      repo_->LancarItem(tx, ct.ID, it.ProductID, referencia, it.QuantidadeContada.value_or(Decimal(0)),
                        brasil::Texto(it.Observacao), id->UserID);
    }
    repo_->MarcarContando(tx, ct.ID);
  });
  // Read again after the transaction, so the answer holds all lines of the count, not just those
  // posted now.
  return ComItens(ctx, id->CompanyID, contagem);
}

// Shared last step of closing and cancelling. It checks nothing itself; the caller must already
// hold the count's lock and have passed ExigirAberta.
void Service::EncerrarContagem(const Context& ctx, const authctx::Identity& id, const Uuid& count,
                               std::string_view status, const std::string& observacao) const {
  repo_->EncerrarContagem(ctx, count, status, brasil::Texto(observacao), id.UserID);
}

// Locks the count, then its lines, then the balances, and measures against those balances.
// Example: 12 in stock and 10 counted showed -2 when posted; after 3 units leave, the balance is
// 9, so closing records 10 - 9 = +1 and the stock ends at 10.
ResultadoContagem Service::FinalizarContagem(const Context& ctx, const Uuid& contagem,
                                             const FinalizarContagemRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  ResultadoContagem r;
  Transacao(ctx, [&](const Context& tx) {
    auto ct = repo_->TravarContagem(tx, id->CompanyID, contagem);
    ExigirAberta(ct.Status);
    auto filial = repo_->BuscarFilial(tx, id->CompanyID, ct.BranchID);
    auto itens = repo_->TravarItens(tx, ct.ID);
    // Such a count can still be cancelled, which does not look at the items.
    if (itens.empty())
      throw apperr::Validation("INVENTORY_COUNT_EMPTY", "Não é possível finalizar um inventário sem itens contados");
    r.ItensAtivos = static_cast<int64_t>(itens.size());

    std::vector<Uuid> ids;
    for (const auto& it : itens) ids.push_back(it.ProductID);
    auto produtos = repo_->BuscarProdutos(tx, id->CompanyID, ids);
    // Checked for all items beforehand, since produtos.at() below would throw out_of_range for a
    // missing product.
    for (const auto& it : itens)
      if (!produtos.count(it.ProductID)) throw apperr::NotFound("PRODUCT_NOT_FOUND", "Produto não encontrado");

    // A count records what physically exists: neither the negative-stock rule nor the
    // reservations may refuse it.
    filial.PermiteNegativo = true;
    // The ids keep the order of itens, and the loop pairs posicoes[i] with itens[i] by index;
    // sorting or filtering one of them alone would adjust the wrong product.
    auto posicoes = repo_->TravarSaldos(tx, id->CompanyID, ct.BranchID, ids);
    std::vector<std::pair<Uuid, Decimal>> referencias;
    Lote lote;
    for (size_t i = 0; i < itens.size(); ++i) {
      Posicao& pos = posicoes[i];
      const auto& it = itens[i];
      // Noted before Aplicar is handed pos, and also for items without a difference, so each line
      // ends up showing the balance it was measured against.
      referencias.emplace_back(it.ID, pos.Quantidade);
      Decimal d = it.Contada - pos.Quantidade;
      // No movement for a match. Each item raises either SemDiferenca or ItensAjuste, so together
      // they equal ItensAtivos.
      if (d.IsZero()) {
        ++r.SemDiferenca;
        continue;
      }
      // At the current average, so the average does not move.
      Aplicar(*id, produtos.at(it.ProductID), filial, pos,
              {ct.BranchID, it.ProductID, "INVENTARIO", d, pos.CustoMedio, "Inventário " + ct.Codigo, "INVENTARIO",
               ct.ID, "quantidade_contada"},
              lote);
      ++r.ItensAjuste;
    }
    repo_->RegistrarSaldosDoFechamento(tx, referencias);
    repo_->Gravar(tx, lote);
    EncerrarContagem(tx, *id, ct.ID, "FINALIZADO", req.Observacao);
    // Moved out only after Gravar has used the batch.
    r.Movimentos = std::move(lote.Movimentos);
  });
  r.Contagem = ComItens(ctx, id->CompanyID, contagem);
  return r;
}

// Leaves balances and movements alone; the lines keep the reference quantity of their posting.
Contagem Service::CancelarContagem(const Context& ctx, const Uuid& contagem,
                                   const FinalizarContagemRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  Transacao(ctx, [&](const Context& tx) {
    auto ct = repo_->TravarContagem(tx, id->CompanyID, contagem);
    ExigirAberta(ct.Status);
    EncerrarContagem(tx, *id, ct.ID, "CANCELADO", req.Observacao);
  });
  return ComItens(ctx, id->CompanyID, contagem);
}

}  // namespace tivra::estoque
