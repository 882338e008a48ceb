/*
 * Keeps the money side of titles: it creates them singly, in instalments or for another operation,
 * takes payments, reverses them, cancels and lists. The company comes from the identity in the
 * context and is passed to the repository, so a request can't choose it. Payment, reversal and
 * cancellation follow one path: open a transaction, lock the title, decide on the locked values,
 * then write. The single-title operations finish by rereading through BuscarTitulo, so callers get
 * what was stored. Amounts are rounded to two places before they are compared or written.
 */
#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "brasil/texto.h"
#include "financeiro/service.h"

namespace tivra::financeiro {
namespace {

// Keeps "not given" apart from "given": an absent value stays absent, and a present one goes
// through brasil::Texto.
std::optional<std::string> TextoOuNada(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return brasil::Texto(*s);
}

// The statuses ListarTitulos accepts as a filter. A new status has to be added here too, or
// filtering by it is refused.
const std::vector<std::string> kStatus = {"ABERTO", "PARCIAL", "QUITADO", "CANCELADO"};

}  // namespace

// Returns the title with its first 100 transactions at most; the count that comes with the list is
// dropped.
Titulo Service::BuscarTitulo(const Context& ctx, std::string_view carteira, const Uuid& id) const {
  auto ident = authctx::ExigirIdentidade(ctx);
  Metadados(carteira);
  auto t = repo_->BuscarTitulo(ctx, carteira, ident->CompanyID, id);
  FiltroTransacoes f;
  f.CompanyID = ident->CompanyID;
  f.TituloID = id;
  f.Limit = 100;
  f.Offset = 0;
  t.Transacoes = repo_->ListarTransacoes(ctx, f).first;
  return t;
}

// Fills a title in memory and writes nothing. CriarTitulo and LancarContas share it, and each
// reads t.ID only after the repository call, because no ID is set here.
Titulo Service::Montar(const authctx::Identity& id, std::string_view carteira, const CriarTituloRequest& req,
                       const std::string& mensagemValor) const {
  if (req.Valor.Sign() <= 0) throw apperr::ValidationFields({{"valor", mensagemValor}});
  Titulo t;
  t.Carteira = std::string(carteira);
  t.Vencimento = ParseData(req.Vencimento, "vencimento");
  t.CompanyID = id.CompanyID;
  // A branch in the request wins; otherwise the title gets the branch of the signed-in identity,
  // which may be absent too.
  t.BranchID = req.BranchID ? req.BranchID : id.BranchID;
  t.ParceiroID = req.ParceiroID;
  t.CategoryID = req.CategoryID;
  t.CostCenterID = req.CostCenterID;
  t.Documento = TextoOuNada(req.Documento);
  t.Descricao = brasil::Normalizar(req.Descricao);
  t.Parcela = req.Parcela <= 0 ? 1 : req.Parcela;
  // The total never falls below the instalment's own number: instalment 3 with total 0 becomes 3
  // of 3, and 0 of 0 becomes 1 of 1.
  t.TotalParcelas = std::max(req.TotalParcelas, t.Parcela);
  t.ValorOriginal = req.Valor.Round(2);
  t.Observacao = TextoOuNada(req.Observacao);
  return t;
}

Titulo Service::CriarTitulo(const Context& ctx, std::string_view carteira, const CriarTituloRequest& req) const {
  auto ident = authctx::ExigirIdentidade(ctx);
  Metadados(carteira);
  auto t = Montar(*ident, carteira, req, "O valor do título deve ser maior que zero");
  // t is captured by reference so that its ID is still there for the reread below.
  database::InTxDoServico(*db_, ctx, [&](const Context& c) { repo_->CriarTitulo(c, t); });
  return BuscarTitulo(ctx, carteira, t.ID);
}

Titulo Service::AtualizarTitulo(const Context& ctx, std::string_view carteira, const Uuid& id,
                                const AtualizarTituloRequest& req) const {
  auto ident = authctx::ExigirIdentidade(ctx);
  Metadados(carteira);
  // Parsed just to reject a bad date before the transaction opens. The result is dropped and the
  // repository gets the request as it came.
  if (req.Vencimento) ParseData(*req.Vencimento, "vencimento");
  database::InTxDoServico(*db_, ctx,
                          [&](const Context& c) { repo_->AtualizarTitulo(c, carteira, ident->CompanyID, id, req); });
  return BuscarTitulo(ctx, carteira, id);
}

// Posts one title or a monthly series. Splitting divides the amount over the instalments, while
// repeating posts the full amount each month; asking for both is an error.
std::vector<Titulo> Service::LancarContas(const Context& ctx, std::string_view carteira,
                                          const LancarContasRequest& req) const {
  auto ident = authctx::ExigirIdentidade(ctx);
  Metadados(carteira);
  // A count of 1, 0 or less means "not asked for", so a request with neither gives n = 1 and a
  // single title.
  bool parcelar = req.Parcelas > 1, repetir = req.Repetir > 1;
  if (parcelar && repetir) throw apperr::ValidationFields({{"parcelas", "Escolha parcelar ou repetir, não os dois"}});
  if (req.Titulo.Valor.Sign() <= 0) throw apperr::ValidationFields({{"valor", "O valor deve ser maior que zero"}});
  Data primeira = ParseData(req.Titulo.Vencimento, "vencimento");

  int n = parcelar ? req.Parcelas : repetir ? req.Repetir : 1;
  Decimal total = req.Titulo.Valor.Round(2);
  std::vector<Decimal> valores(n, total);
  if (parcelar) {
    // Truncating keeps the instalments from adding up to more than the total, so the remainder is
    // never negative. 100.00 in 3 gives a base of 33.33 and a first instalment of 33.34. 0.02 in 3
    // gives a base of 0.00, and Montar then rejects the second instalment.
    Decimal base = req.Titulo.Valor.Div(Decimal(n), 16).Truncate(2);
    for (auto& v : valores) v = base;
    valores[0] = base + (total - base * Decimal(n));  // the first carries the remainder
  }

  std::vector<Uuid> ids;
  // One transaction for the whole series: if instalment 5 fails, the first four are not kept.
  database::InTxDoServico(*db_, ctx, [&](const Context& c) {
    for (int i = 0; i < n; ++i) {
      CriarTituloRequest copia = req.Titulo;
      copia.Valor = valores[i];
      // Counted from the first due date and not from the previous one, so an adjustment made for a
      // short month doesn't carry into the months after it.
      copia.Vencimento = SomarMeses(primeira, i);
      if (parcelar) {
        copia.Parcela = i + 1;
        copia.TotalParcelas = n;
      }
      // Repeated titles are told apart by their due month: "Aluguel" due 2025-03-10 becomes
      // "Aluguel (03/2025)". The offsets rely on dates written as YYYY-MM-DD.
      if (repetir)
        copia.Descricao =
            req.Titulo.Descricao + " (" + copia.Vencimento.substr(5, 2) + "/" + copia.Vencimento.substr(0, 4) + ")";
      auto t = Montar(*ident, carteira, copia, "O valor do título deve ser maior que zero");
      repo_->CriarTitulo(c, t);
      ids.push_back(t.ID);
    }
  });
  std::vector<Titulo> out;
  out.reserve(ids.size());
  // Reread after the transaction, in due-date order, since ids was filled in that order.
  for (const auto& id : ids) out.push_back(BuscarTitulo(ctx, carteira, id));
  return out;
}

// Creates the titles of another operation from its lines. No transaction is opened here, so the
// titles are all-or-nothing only if ctx already carries the caller's.
std::vector<Titulo> Service::GerarTitulos(const Context& ctx, std::string_view carteira,
                                          const std::vector<NovoTitulo>& linhas) const {
  auto ident = authctx::ExigirIdentidade(ctx);
  Metadados(carteira);
  std::vector<Titulo> out;
  for (const auto& l : linhas) {
    // Lines without a positive amount produce no title, so the result can be shorter than linhas
    // and must not be matched to it by index.
    if (l.Valor.Sign() <= 0) continue;
    Titulo t;
    t.Carteira = std::string(carteira);
    t.CompanyID = ident->CompanyID;
    t.BranchID = l.BranchID;
    t.ParceiroID = l.ParceiroID;
    t.OrigemID = l.OrigemID;
    t.Documento = brasil::Texto(l.Documento);
    t.Descricao = l.Descricao;
    t.Parcela = l.Parcela <= 0 ? 1 : l.Parcela;
    t.TotalParcelas = std::max(l.Total, t.Parcela);
    t.Vencimento = ParseData(l.Vencimento, "vencimento");
    t.ValorOriginal = l.Valor.Round(2);
    repo_->CriarTitulo(ctx, t);
    // These titles are returned from memory and not reread, so the running totals of a new title
    // are set to zero by hand.
    t.ValorPago = t.Juros = t.Multa = t.Desconto = Decimal(0);
    out.push_back(std::move(t));
  }
  return out;
}

// Takes a full or partial payment. Checks on the request alone come first; those that depend on
// the title wait for the lock.
Titulo Service::Baixar(const Context& ctx, std::string_view carteira, const Uuid& id, const BaixarRequest& req) const {
  auto ident = authctx::ExigirIdentidade(ctx);
  Metadados(carteira);
  if (req.Valor.Sign() <= 0) throw apperr::ValidationFields({{"valor", "O valor da baixa deve ser maior que zero"}});
  if (req.Juros.IsNegative() || req.Multa.IsNegative() || req.Desconto.IsNegative())
    throw apperr::ValidationFields({{"juros", "Juros, multa e desconto não podem ser negativos"}});
  if (!FormaValida(req.Forma)) throw apperr::ValidationFields({{"forma", "Forma de pagamento inválida: " + req.Forma}});
  Data data = req.DataPagamento.empty() ? Hoje() : ParseData(req.DataPagamento, "data");

  // Rounded first: the balance test, the status and the line all use the amounts written.
  Decimal valor = req.Valor.Round(2), juros = req.Juros.Round(2), multa = req.Multa.Round(2),
          desconto = req.Desconto.Round(2);
  database::InTxDoServico(*db_, ctx, [&](const Context& c) {
    // The lock comes before the balance test, so two payments made at once can't both be measured
    // against the same balance.
    auto t = repo_->TravarTitulo(c, carteira, ident->CompanyID, id);
    if (t.Status == "QUITADO") throw apperr::Conflict("FINANCIAL_TITLE_ALREADY_SETTLED", "Este título já está quitado");
    if (t.Status == "CANCELADO") throw apperr::Conflict("FINANCIAL_TITLE_CANCELED", "Este título foi cancelado");
    // A discount uses up the balance just as money does: with a balance of 100.00, a payment of
    // 95.00 and a discount of 5.00 pass, and 95.00 with 5.01 is refused.
    Decimal reducao = valor + desconto;
    if (reducao > t.Saldo)
      throw apperr::Validation(
          "SETTLEMENT_EXCEEDS_BALANCE",
          "A baixa (" + reducao.Fixed(2) + ") supera o saldo do título (" + t.Saldo.Fixed(2) + ")");
    // The payment is bounded by the balance; interest and fines are not, and they add up on the
    // title and in the line's effective value, all NUMERIC(15, 2).
    if (!decimal::CabeNaColuna(ValorEfetivo(valor, juros, multa, desconto), 15, 2))
      throw apperr::AcimaDoLimite(juros.Sign() > 0 ? "juros" : "multa", "Valor efetivo da baixa");
    // The title's totals grow with each payment, so they can outgrow the column even when this
    // payment's own amounts fit.
    if (!decimal::CabeNaColuna(t.Juros + juros, 15, 2)) throw apperr::AcimaDoLimite("juros", "Juros do título");
    if (!decimal::CabeNaColuna(t.Multa + multa, 15, 2)) throw apperr::AcimaDoLimite("multa", "Multa do título");
    Decimal novoPago = t.ValorPago + valor;
    // t still holds the totals from before this payment, so the status is worked out from the new
    // ones: with 40.00 paid and 60.00 coming in, StatusPor gets 100.00.
    auto status = StatusPor(SaldoDe(t.ValorOriginal, novoPago, t.Desconto + desconto), novoPago);
    // Receives this payment's amounts, not the new totals. EstornarPagamento hands the same
    // amounts to DesfazerBaixa to take them back.
    repo_->AplicarBaixa(c, carteira, id, valor, juros, multa, desconto, status);

    Transacao tr;
    tr.CompanyID = ident->CompanyID;
    tr.Carteira = std::string(carteira);
    tr.TituloID = id;
    tr.DataPagamento = data;
    tr.Valor = valor;
    tr.Juros = juros;
    tr.Multa = multa;
    tr.Desconto = desconto;
    tr.ValorEfetivo = ValorEfetivo(valor, juros, multa, desconto);
    tr.Forma = req.Forma;
    tr.Observacao = brasil::Texto(req.Observacao);
    repo_->InserirTransacao(c, tr, ident->UserID);
  });
  // Placed after the transaction block, so a refused payment throws past it and leaves no audit
  // entry.
  Auditar(ctx, "FINANCIAL_SETTLE", carteira, id, "Baixa de " + valor.Fixed(2) + " em " + req.Forma);
  return BuscarTitulo(ctx, carteira, id);
}

// Takes back one payment and marks its line as reversed. A settled title is accepted here, unlike
// in Baixar, and its status is worked out again.
Titulo Service::EstornarPagamento(const Context& ctx, std::string_view carteira, const std::string& motivoBruto,
                                  const Uuid& tituloID, const Uuid& transacaoID) const {
  auto ident = authctx::ExigirIdentidade(ctx);
  Metadados(carteira);
  std::string motivo = brasil::Normalizar(motivoBruto);
  // Declared outside the block because the audit text needs its amount and form afterwards.
  Transacao linha;
  database::InTxDoServico(*db_, ctx, [&](const Context& c) {
    auto t = repo_->TravarTitulo(c, carteira, ident->CompanyID, tituloID);
    if (t.Status == "CANCELADO") throw apperr::Conflict("FINANCIAL_TITLE_CANCELED", "Este título foi cancelado");
    linha = repo_->BuscarTransacao(c, carteira, ident->CompanyID, tituloID, transacaoID);
    // Read under the title's lock, so of two reversals of the same payment the second finds the
    // mark and stops instead of subtracting twice.
    if (linha.EstornadaEm)
      throw apperr::Conflict("FINANCIAL_TRANSACTION_ALREADY_REVERSED", "Este pagamento já foi estornado");
    // With 100.00 paid and a line of 60.00, the title goes back to 40.00 paid; the line's discount
    // is taken off in the same way.
    Decimal novoPago = t.ValorPago - linha.Valor;
    auto status = StatusPor(SaldoDe(t.ValorOriginal, novoPago, t.Desconto - linha.Desconto), novoPago);
    repo_->DesfazerBaixa(c, carteira, tituloID, linha.Valor, linha.Juros, linha.Multa, linha.Desconto, status);
    repo_->RegistrarEstorno(c, motivo, transacaoID, ident->UserID);
  });
  Auditar(ctx, "FINANCIAL_SETTLE_REVERSAL", carteira, tituloID,
          "Estorno de " + linha.Valor.Fixed(2) + " em " + linha.Forma + ": " + motivo);
  return BuscarTitulo(ctx, carteira, tituloID);
}

Titulo Service::CancelarTitulo(const Context& ctx, std::string_view carteira, const std::string& motivo,
                               const Uuid& id) const {
  auto ident = authctx::ExigirIdentidade(ctx);
  Metadados(carteira);
  database::InTxDoServico(*db_, ctx, [&](const Context& c) {
    auto t = repo_->TravarTitulo(c, carteira, ident->CompanyID, id);
    // What counts is the amount paid as it stands now, read under the lock so that a payment can't
    // slip in before the cancellation.
    if (t.ValorPago.Sign() > 0)
      throw apperr::Conflict("FINANCIAL_TITLE_HAS_SETTLEMENTS",
                             "Este título já recebeu baixa e não pode ser cancelado");
    repo_->CancelarTitulo(c, carteira, brasil::Normalizar(motivo), ident->CompanyID, id);
  });
  return BuscarTitulo(ctx, carteira, id);
}

// Cancels the titles an operation gave rise to, all or none: one title with money paid throws, and
// the cancellations already made in the loop are undone with it.
void Service::CancelarTitulosDaOrigem(const Context& ctx, std::string_view carteira, const std::string& motivo,
                                      const Uuid& origemID) const {
  auto ident = authctx::ExigirIdentidade(ctx);
  Metadados(carteira);
  // Joins the caller's transaction; alone, the lock and the cancellations still commit together.
  database::InTxDoServico(*db_, ctx, [&](const Context& c) {
    for (const auto& t : repo_->TitulosDaOrigem(c, carteira, ident->CompanyID, origemID)) {
      bool pago = t.ValorPago.Sign() > 0;
      // Closed titles with nothing paid are passed over, so a second call after a complete
      // cancellation changes nothing.
      if (t.Status == "CANCELADO" || t.Status == "QUITADO") {
        if (pago)
          throw apperr::Conflict("FINANCIAL_TITLE_HAS_SETTLEMENTS",
                                 "Há títulos desta operação já liquidados; acerte o financeiro antes de desfazê-la");
        continue;
      }
      if (pago)
        throw apperr::Conflict(
            "FINANCIAL_TITLE_HAS_SETTLEMENTS",
            "Há títulos desta operação com baixa registrada; acerte o financeiro antes de desfazê-la");
      repo_->CancelarTitulo(c, carteira, motivo, ident->CompanyID, t.ID);
    }
  });
}

std::pair<std::vector<Titulo>, int64_t> Service::ListarTitulos(const Context& ctx, FiltroTitulos f) const {
  auto ident = authctx::ExigirIdentidade(ctx);
  if (!f.Status.empty() && std::find(kStatus.begin(), kStatus.end(), f.Status) == kStatus.end())
    throw apperr::Validation("INVALID_STATUS", "Situação de título inválida");
  // Overwrites whatever company the caller put in the filter; f is taken by value for this.
  f.CompanyID = ident->CompanyID;
  Metadados(f.Carteira);
  return repo_->ListarTitulos(ctx, f);
}

std::pair<std::vector<Transacao>, int64_t> Service::ListarTransacoes(const Context& ctx, FiltroTransacoes f) const {
  auto ident = authctx::ExigirIdentidade(ctx);
  // An empty type means no filter by type; other values must match exactly, capitals included.
  if (!f.Tipo.empty() && f.Tipo != "PAGAMENTO" && f.Tipo != "RECEBIMENTO")
    throw apperr::Validation("INVALID_TRANSACTION_TYPE", "Tipo de transação inválido");
  f.CompanyID = ident->CompanyID;
  return repo_->ListarTransacoes(ctx, f);
}

financeiro::Resumo Service::Resumo(const Context& ctx) const {
  auto ident = authctx::ExigirIdentidade(ctx);
  return repo_->Resumo(ctx, ident->CompanyID, ident->BranchID, Hoje());
}

financeiro::TotaisDoExtrato Service::TotaisDoExtrato(const Context& ctx, const std::optional<Data>& inicio,
                                                     const std::optional<Data>& fim) const {
  auto ident = authctx::ExigirIdentidade(ctx);
  return repo_->TotaisDoExtrato(ctx, ident->CompanyID, inicio, fim);
}

// Does nothing when no auditoria_ is set. NovoService passes only the repository and the database,
// so auditing has to be wired up separately.
void Service::Auditar(const Context& ctx, const std::string& acao, std::string_view carteira, const Uuid& titulo,
                      const std::string& descricao) const {
  if (!auditoria_) return;
  auditoria::Evento ev;
  ev.Acao = acao;
  ev.Entidade = "accounts_" + std::string(carteira);
  ev.EntityID = titulo;
  ev.Descricao = descricao;
  auditoria_->Registrar(ctx, ev);
}

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db) {
  return std::make_shared<Service>(std::move(repo), std::move(db));
}

}  // namespace tivra::financeiro
