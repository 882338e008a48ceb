// Drafts, issuing and effects of standalone notes.

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "fiscal/avulsa.h"
#include "fiscal/destinatario.h"
#include "fiscal/handler.h"
#include "fiscal/padrao.h"

namespace tivra::fiscal {
namespace {

// Stores a request as a priced draft, sends it for authorisation and, once authorised, posts its
// effects: a stock exit, plus a sale and receivables for VENDA. EmitirAvulsa, ReaplicarEfeitos and
// AplicarEfeitosSeAvulsa meet in aplicarEfeitos, which locks the note so that the effects are
// posted once. A local failure cannot take back an authorisation, so it leaves the note issued
// with a pending text that a later call can clear. User calls take the company from the identity
// in the context; the document path takes it from the note's row.
constexpr int kLimiteDaLista = 200;

// Finds the authorisation to finish when numbering reports that the note already has one.
constexpr std::string_view kDocumentoAutorizado =
    "SELECT id FROM fiscal_documents WHERE nfe_avulsa_id = $1 AND status = 'AUTORIZADO' "
    "ORDER BY created_at DESC LIMIT 1";
constexpr std::string_view kNumeroDoDocumento = "SELECT numero FROM fiscal_documents WHERE id = $1";
// Gives no row when the document did not come from a standalone note or is not authorised. The
// columns are read by position in AplicarEfeitosSeAvulsa, so their order matters.
constexpr std::string_view kNotaDoDocumento =
    "SELECT n.id, n.company_id, n.status, n.pendencia FROM fiscal_documents d "
    "JOIN nfe_avulsas n ON n.id = d.nfe_avulsa_id WHERE d.id = $1 AND d.status = 'AUTORIZADO'";

// Ties a message to one request field; it reaches the client under error.fields with that name.
apperr::Error Campo(const std::string& campo, const std::string& msg) {
  return apperr::ValidationFields({{campo, msg}});
}

// The cast to unsigned char is needed because isspace is undefined for negative values, which the
// bytes of accented UTF-8 letters can be. Text made of blanks alone gives an empty string.
std::string Aparar(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

// Changes ASCII letters only, so "sp" becomes "SP" and the bytes of multi-byte characters stay
// intact whatever the locale.
std::string Maiusculas(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Refuses a new attempt while the outcome of the last one is unknown, since it may yet be
// authorised.
apperr::Error EmAndamento() {
  return apperr::Conflict("NFE_AVULSA_EM_ANDAMENTO",
                          "A última tentativa ainda não teve resposta da SEFAZ: consulte a nota antes de emitir de "
                          "novo");
}

// Signals from the destructor, so the notice goes out on a normal return and on an exception
// alike. A null signal means there is nobody to notify.
struct AvisoNaSaida {
  std::shared_ptr<rotas::Sinal> sinal;
  ~AvisoNaSaida() {
    if (sinal) sinal->Avisar();
  }
};

}  // namespace

// Creates a draft, or rewrites one when an id is given. Checks that need only the request come
// before the database reads, and the write comes last in its own transaction. Lines keep copies of
// the product's code, description, price and tax data, and issuing works from those copies.
NotaAvulsa Avulsas::SalvarAvulsa(const Context& ctx, const std::optional<Uuid>& id,
                                 const SalvarAvulsaRequest& req) const {
  auto quem = authctx::ExigirIdentidade(ctx);
  const Uuid empresa = quem->CompanyID;

  // 1-3
  const OperacaoAvulsa* op = nullptr;
  // A shipment takes its operation from the subtype, the other kinds from the type itself. Past
  // this block op is never null.
  if (req.Tipo == "REMESSA") {
    auto it = subtiposDeRemessa().find(req.Subtipo);
    if (it == subtiposDeRemessa().end()) throw Campo("subtipo", "Escolha o tipo da remessa");
    op = &it->second;
  } else {
    op = operacaoAvulsa(req.Tipo);
    if (!op) throw Campo("tipo", "Valor deve ser um de: VENDA REMESSA DEVOLUCAO_COMPRA");
  }
  // Having neither is accepted: a draft may wait for its recipient, which EmitirAvulsa then
  // demands.
  if (req.CustomerID && req.SupplierID) throw Campo("participante", "Escolha um cliente ou um fornecedor, não os dois");
  const Decimal frete = req.ValorFrete.value_or(Decimal()), desconto = req.Desconto.value_or(Decimal()),
                acrescimo = req.Acrescimo.value_or(Decimal());
  if (frete.IsNegative() || desconto.IsNegative() || acrescimo.IsNegative())
    throw Campo("desconto", "Frete, desconto e acréscimo não podem ser negativos");

  // 4. Header
  NotaAvulsa n;
  if (id) n.ID = *id;
  n.Tipo = req.Tipo;
  n.NaturezaOperacao = Aparar(req.NaturezaOperacao);
  if (n.NaturezaOperacao.empty()) n.NaturezaOperacao = op->Natureza;
  // Amounts are rounded to cents before the totals are computed, so the totals add up the same
  // figures that are stored.
  n.ValorFrete = frete.Round(2);
  n.Desconto = desconto.Round(2);
  n.Acrescimo = acrescimo.Round(2);
  if (auto o = Aparar(req.Observacao); !o.empty()) n.Observacao = o;
  n.Presenca = req.Presenca.empty() ? (req.Tipo == "VENDA" ? "1" : "0") : req.Presenca;
  n.ModalidadeFrete = req.ModalidadeFrete.value_or(9);
  // Accepts 0 to 4 and 9, so 7 is refused. A missing value has already become 9 and passes.
  if (n.ModalidadeFrete < 0 || (n.ModalidadeFrete > 4 && n.ModalidadeFrete != 9))
    throw Campo("modalidade_frete", "Valor deve ser um de: 0 1 2 3 4 9");
  // A subtype sent with another kind of note is dropped.
  if (req.Tipo == "REMESSA") n.Subtipo = req.Subtipo;
  n.CustomerID = req.CustomerID;
  n.SupplierID = req.SupplierID;
  if (auto d = OpcionalData(req.DataSaida, "data_saida")) n.DataSaida = d->Instante;
  n.ConsumidorFinal = req.ConsumidorFinal;
  n.Volumes = req.Volumes;
  if (req.Transportadora) {
    auto t = *req.Transportadora;
    t.Documento = digitos(t.Documento);
    t.UF = Maiusculas(t.UF);
    // A carrier block with neither name nor document counts as not filled in and is left out.
    if (!Aparar(t.Nome).empty() || !t.Documento.empty()) n.Transportadora = t;
  }
  // Keys may arrive with spaces or punctuation; an entry without a single digit is skipped.
  for (const auto& k : req.Referencias)
    if (auto d = digitos(k); !d.empty()) n.Referencias.push_back(d);

  // 5. Payments
  for (const auto& p : req.Pagamentos) {
    if (!formaDaAvulsa(p.Forma)) throw Campo("pagamentos", "Forma de pagamento inválida: " + p.Forma);
    auto x = p;
    x.Valor = p.Valor.Round(2);
    n.Pagamentos.push_back(std::move(x));
  }

  // 6-7. Branch and issuer
  auto filial = req.BranchID ? req.BranchID : quem->BranchID;
  if (!filial) throw apperr::NotFound("BRANCH_NOT_FOUND", "Filial não encontrada");
  n.BranchID = *filial;
  auto emitente = fiscal_->Repo()->BuscarEmitente(ctx, empresa, n.BranchID);

  // 8-9. Recipient and state
  auto parte = participanteAvulsa(ctx, n.CustomerID, n.SupplierID, empresa);
  // Interstate needs both states known and different, such as SP and RJ. With no recipient, or a
  // state missing on either side, the note counts as in-state.
  const bool inter = parte && !parte->UF.empty() && !emitente.UF.empty() && parte->UF != emitente.UF;
  // CRT 3 is the normal tax regime; any other value follows the Simples rules.
  const bool simples = emitente.CRT != 3;

  // 10. Lines: every product in one round trip.
  std::vector<Uuid> ids;
  ids.reserve(req.Itens.size());
  for (const auto& r : req.Itens) ids.push_back(r.ProductID);
  auto produtos = produtosParaAvulsa(ctx, empresa, ids);
  n.Itens.reserve(req.Itens.size());
  for (size_t i = 0; i < req.Itens.size(); ++i) {
    const auto& r = req.Itens[i];
    const std::string num = std::to_string(i + 1);
    if (r.Quantidade.Sign() <= 0) throw Campo("itens", "Item " + num + ": quantidade deve ser maior que zero");
    auto pit = produtos.find(r.ProductID);
    // An id the lookup did not return is simply absent from the map, so it is noticed here, line
    // by line.
    if (pit == produtos.end()) throw apperr::NotFound("PRODUCT_NOT_FOUND", "Produto não encontrado");
    const auto& p = pit->second;
    ItemAvulsa l;
    l.Sequencia = static_cast<int>(i + 1);
    l.ProductID = p.ID;
    l.Codigo = p.Codigo;
    l.Descricao = p.Descricao;
    l.Unidade = p.Unidade;
    l.Quantidade = r.Quantidade;
    // Rounded before the comparison below, so a line of 50.00 accepts a discount of 50.00 and
    // refuses 50.01.
    l.Desconto = r.Desconto.value_or(Decimal()).Round(2);
    // A typed price wins even when it is zero, because the test is for presence. Otherwise a sale
    // takes the selling price and the other kinds take the cost.
    l.ValorUnitario = r.ValorUnitario ? *r.ValorUnitario : (req.Tipo == "VENDA" ? p.PrecoVenda : p.PrecoCusto);
    // Also stays set when the request marks its own price as automatic, though the price sent is
    // still the one used.
    l.PrecoAutomatico = !r.ValorUnitario || r.PrecoAutomatico;
    if (l.ValorUnitario.IsNegative() || l.Desconto.IsNegative())
      throw Campo("itens", "Item " + num + ": valor ou desconto negativo");
    // A line below zero would be authorised and then never become a sale line.
    if (l.Desconto > (l.Quantidade * l.ValorUnitario).Round(2))
      throw Campo("itens", "Item " + num + ": desconto maior que o valor do item");
    // inter and simples were decided once for the whole note, so its lines cannot disagree on
    // them.
    preencherFiscal(l, p, inter, simples, r, req.Tipo, *op);
    n.Itens.push_back(std::move(l));
  }

  // 11. Totals
  calcularTotais(n);
  // The line checks cannot see a header discount larger than the whole note. A total of exactly
  // zero passes.
  if (n.Totais.Nota.IsNegative())
    throw apperr::Validation("NFE_AVULSA_TOTAL_NEGATIVO", "O desconto não pode passar do valor da nota");

  // 12-13
  Uuid gravada;
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) { gravada = gravarAvulsa(tx, n, empresa, quem->UserID); });
  // Read back after the commit, so the reply shows what was stored.
  return buscarAvulsa(ctx, empresa, gravada);
}

NotaAvulsa Avulsas::BuscarAvulsa(const Context& ctx, const Uuid& id) const {
  auto quem = authctx::ExigirIdentidade(ctx);
  return buscarAvulsa(ctx, quem->CompanyID, id);
}

// An empty status skips the check and is passed on as it came.
std::vector<NotaAvulsa> Avulsas::ListarAvulsas(const Context& ctx, const std::string& status) const {
  auto quem = authctx::ExigirIdentidade(ctx);
  if (!status.empty() && status != kRascunho && status != kEmitida)
    throw apperr::Validation("INVALID_STATUS", "Situação deve ser RASCUNHO ou EMITIDA");
  return listarAvulsas(ctx, quem->CompanyID, status, kLimiteDaLista);
}

void Avulsas::ExcluirAvulsa(const Context& ctx, const Uuid& id) const {
  auto quem = authctx::ExigirIdentidade(ctx);
  excluirAvulsa(ctx, quem->CompanyID, id);
}

// Checks the draft, builds a sale-shaped request from it, takes a number, sends it and stores the
// answer. The refusals before PrepararDocumento use up no number. A rejection by the authority is
// not an exception: the note is returned with whatever status it has after the answer is stored.
NotaAvulsa Avulsas::EmitirAvulsa(const Context& ctx, const Uuid& id) const {
  // Declared first so that it is destroyed last: the signal follows the work below, and also goes
  // out when a check throws.
  AvisoNaSaida aviso{fiscal_->AvisoArquivo()};
  auto quem = authctx::ExigirIdentidade(ctx);
  const Uuid empresa = quem->CompanyID;
  auto repo = fiscal_->Repo();

  auto n = buscarAvulsa(ctx, empresa, id);
  if (n.Status != kRascunho) throw apperr::Conflict("NFE_AVULSA_JA_EMITIDA", "Esta nota já foi emitida");
  // These three states have no final answer yet. A document in another state, such as a rejected
  // one, does not block a new attempt.
  if (n.Documento &&
      (n.Documento->Status == kPendente || n.Documento->Status == kProcessando || n.Documento->Status == kContingencia))
    throw EmAndamento();
  conferirAvulsa(n);

  // The sale to issue: the recipient read again, the lines as they are.
  VendaParaEmissao v;
  // The note's own id stands in here, and the status below is fixed, because a sale row is created
  // only after authorisation.
  v.ID = n.ID;
  v.BranchID = n.BranchID;
  v.Status = "FINALIZADA";
  v.Total = n.Totais.Nota;
  v.Desconto = n.Desconto;
  v.Acrescimo = n.Acrescimo;
  v.Frete = n.ValorFrete;
  v.Observacao = n.Observacao.value_or("");
  v.Emissao = tempo::Agora();
  // Read now rather than copied from the draft, so an address corrected in the register since then
  // takes effect.
  v.Destinatario = participanteAvulsa(ctx, n.CustomerID, n.SupplierID, empresa);
  v.NotaAvulsaID = n.ID;
  // Uses the same instant as the emission date, so dates worked out from it agree with the note.
  v.NFe = detalhesDaAvulsa(n, v.Emissao);
  std::vector<LinhaParaConferir> linhas;
  for (const auto& i : n.Itens) {
    ItemDocumento d;
    d.Sequencia = i.Sequencia;
    d.Codigo = i.Codigo;
    d.Descricao = i.Descricao;
    d.Unidade = i.Unidade;
    d.Quantidade = i.Quantidade;
    d.ValorUnitario = i.ValorUnitario;
    d.Desconto = i.Desconto;
    d.ValorTotal = i.Total;
    d.NCM = i.NCM;
    d.CEST = i.CEST;
    d.CFOP = i.CFOP;
    d.Origem = i.Origem;
    d.CSTICMS = i.CSTICMS;
    d.CSOSN = i.CSOSN;
    d.AliquotaICMS = i.AliquotaICMS;
    d.CSTPIS = i.CSTPIS;
    d.AliquotaPIS = i.AliquotaPIS;
    d.CSTCOFINS = i.CSTCOFINS;
    d.AliquotaCOFINS = i.AliquotaCOFINS;
    v.Itens.push_back(std::move(d));
    linhas.push_back({i.Descricao, i.NCM, i.CFOP, i.CSOSN, i.CSTICMS});
  }
  // Runs before numbering, so a line with incomplete tax data stops the note without using a
  // number.
  ConferirItens(linhas);

  auto cfg = repo->BuscarConfiguracao(ctx, empresa, n.BranchID);
  auto emitente = repo->BuscarEmitente(ctx, empresa, n.BranchID);
  // Goes first because its message names the exact problem, such as a city the table lacks, and
  // which register to correct.
  if (v.Destinatario)
    if (auto falta = FaltaNoEndereco(*v.Destinatario, n.SupplierID ? "fornecedor" : "cliente"); !falta.empty())
      throw Campo("participante", falta);
  // Catches a note with no recipient at all; that test comes first, so the address is not read
  // through an empty optional.
  if (!v.Destinatario || v.Destinatario->Logradouro.empty() || v.Destinatario->CodigoIBGE.empty())
    throw Campo("participante",
                "Complete o endereço do destinatário (com o município do IBGE) no cadastro antes de emitir");
  auto ibscbs = repo->BuscarIBSCBS(ctx, empresa);
  auto provider = fiscal_->ProviderDe(cfg.Provider);

  // The numbering locks the note and re-checks every attempt: one at a time, and an
  // authorisation that arrived late issues the note instead of a second number.
  std::pair<Documento, EnvioDocumento> preparado;
  try {
    preparado = fiscal_->PrepararDocumento(ctx, empresa, v, cfg, emitente, 55, std::nullopt);
  } catch (const apperr::Error& e) {
    // This code means an earlier attempt was authorised after all. The note is completed with that
    // document instead of failing; other errors go to the caller unchanged.
    if (e.code() != "NFE_AVULSA_JA_AUTORIZADA") throw;
    auto l = db_->Q(ctx).QueryRowOpt(ctx, kDocumentoAutorizado, {n.ID});
    if (!l) throw;
    // The authorisation already exists, so a client that disconnects must not interrupt the
    // posting of its effects.
    const Context solto = ctx.WithoutCancel();
    try {
      aplicarEfeitos(solto, *quem, empresa, n.ID, l->Get<Uuid>(0));
    } catch (const apperr::Error& x) {
      // Another request issued it meanwhile.
      if (x.code() == "NFE_AVULSA_SEM_PENDENCIA")
        throw apperr::Conflict("NFE_AVULSA_JA_EMITIDA", "Esta nota já foi emitida");
      throw;
    }
    return buscarAvulsa(solto, empresa, n.ID);
  }
  auto& [doc, envio] = preparado;
  // envio is a reference into preparado, so this changes the very request that is sent below.
  if (ibscbs.Ativo) envio.IBSCBS = ibscbs;

  // From here the authority may authorise the note whatever the client does. If the connection
  // drops after 1 second and the answer comes after 5, the answer must still be stored and the
  // effects posted.
  const Context solto = ctx.WithoutCancel();
  auto r = fiscal_->EnviarParaAutorizacao(solto, *provider, envio, doc.ID);
  auto status = StatusDaResposta(r);
  // Stored before the effects, so that if those throw, the authorisation is on record and can be
  // picked up later.
  fiscal_->GuardarRetorno(solto, doc.ID, kEventoAutorizacao, status, r);
  fiscal_->AuditarEmissao(solto, *quem, doc.ID, "NF-e avulsa (" + n.Tipo + "): " + status);
  if (status == kAutorizado) aplicarEfeitos(solto, *quem, empresa, n.ID, doc.ID);
  return buscarAvulsa(solto, empresa, n.ID);
}

// Tries again the effects that failed after authorisation. The check here reads without a lock;
// aplicarEfeitos repeats it under one, so of two simultaneous calls that succeed in turn, the
// second gets the conflict. Another failure does not throw but returns the note with a fresh
// pending text.
NotaAvulsa Avulsas::ReaplicarEfeitos(const Context& ctx, const Uuid& id) const {
  auto quem = authctx::ExigirIdentidade(ctx);
  auto n = buscarAvulsa(ctx, quem->CompanyID, id);
  if (n.Status != kEmitida || !n.Pendencia || !n.Documento)
    throw apperr::Conflict("NFE_AVULSA_SEM_PENDENCIA", "Esta nota não tem efeito pendente");
  aplicarEfeitos(ctx, *quem, quem->CompanyID, n.ID, n.Documento->ID);
  return buscarAvulsa(ctx, quem->CompanyID, n.ID);
}

bool Avulsas::AplicarEfeitosSeAvulsa(const Context& ctx, const Uuid& documento,
                                     const authctx::Identity& identidade) const {
  return AplicarEfeitosSeAvulsa(ctx, documento, [&] { return identidade; });
}

// Returns whether the document is an authorised one of a standalone note, not whether this call
// did the work: true also covers effects posted earlier. The identity comes as a function so that
// it is built only when there is something to apply.
bool Avulsas::AplicarEfeitosSeAvulsa(const Context& ctx, const Uuid& documento,
                                     const std::function<authctx::Identity()>& identidade) const {
  auto l = db_->Q(ctx).QueryRowOpt(ctx, kNotaDoDocumento, {documento});
  if (!l) return false;
  // Issued with no pending text means done. A draft, or an issued note with a pending text, goes
  // on to be applied.
  if (l->Get<std::string>(2) == kEmitida && l->IsNull(3)) return true;
  try {
    aplicarEfeitos(ctx, identidade(), l->Get<Uuid>(1), l->Get<Uuid>(0), documento);
  } catch (const apperr::Error& e) {
    if (e.code() != "NFE_AVULSA_SEM_PENDENCIA") throw;  // another path applied them first
  }
  return true;
}

// Posts the effects in one transaction with a savepoint inside. Either everything is posted and
// the note is marked issued, or the effects are undone and the note is marked issued with a text
// saying what is missing.
void Avulsas::aplicarEfeitos(const Context& ctx, const authctx::Identity& quem, const Uuid& empresa, const Uuid& notaID,
                             const Uuid& documento) const {
  // Calls made inside the transaction then find this identity in the context, even when the
  // caller's context carried another or none.
  const Context comQuem = authctx::Into(ctx, std::make_shared<const authctx::Identity>(quem));
  database::InTxDoServico(*db_, comQuem, [&](const Context& tx) {
    // The note's row lock is held throughout: a second application waits, then finds the
    // note issued without a pending text and gets nothing.
    auto n = buscarAvulsa(tx, empresa, notaID, true);
    if (n.Status == kEmitida && !n.Pendencia)
      throw apperr::Conflict("NFE_AVULSA_SEM_PENDENCIA", "Esta nota não tem efeito pendente");
    const int64_t numero = db_->Q(tx).QueryRow(tx, kNumeroDoDocumento, {documento}).Get<int64_t>(0);
    std::vector<estoque::ItemDocumento> itens;
    itens.reserve(n.Itens.size());
    for (const auto& i : n.Itens) itens.push_back({i.ProductID, i.Quantidade, std::nullopt});

    // PostgreSQL refuses further statements after an error until a rollback. Going back to this
    // point drops half-posted effects yet keeps the transaction and the row lock usable for
    // marking the note.
    db_->Q(tx).Exec(tx, "SAVEPOINT efeitos_avulsa");
    try {
      // Thrown inside the try, so a missing stock service becomes a pending text rather than a
      // failed request.
      if (!estoque_) throw apperr::Internal(nullptr);
      if (n.Tipo == "VENDA") {
        // A sale already linked to the note is reused instead of creating a second one.
        Uuid venda = n.SaleID ? *n.SaleID : criarVendaDaAvulsa(tx, n, empresa, quem.UserID);
        auto movs = estoque_->BaixarPorDocumento(tx, n.BranchID, "VENDA", "VENDA", venda, itens);
        // The cost comes from the movements, so the sold lines can be filled in only after the
        // stock exit.
        for (const auto& m : movs) custoDoItemVendido(tx, venda, m.ProductID, m.CustoMedioPosterior);
        gerarTitulosDaAvulsa(tx, n, numero, venda);
        ligarVendaAoDocumento(tx, documento, venda);
        // Comes last in the branch: the empty pending text declares that the steps above
        // succeeded.
        marcarEmitida(tx, n.ID, venda, std::nullopt);
      } else {
        // There is no sale here, so the movement refers to the note itself.
        estoque_->BaixarPorDocumento(tx, n.BranchID, "SAIDA", "NFE_AVULSA", n.ID, itens);
        marcarEmitida(tx, n.ID, std::nullopt, std::nullopt);
      }
      db_->Q(tx).Exec(tx, "RELEASE SAVEPOINT efeitos_avulsa");
    } catch (...) {
      // Not rethrown: the transaction must commit with the note marked. The exception is kept
      // before more SQL runs, since the text and the log are both built from it.
      auto erro = std::current_exception();
      db_->Q(tx).Exec(tx, "ROLLBACK TO SAVEPOINT efeitos_avulsa");
      auto ap = apperr::From(erro);
      std::string oque = n.Tipo == "VENDA" ? "o registro da venda (estoque e contas a receber)" : "a baixa do estoque";
      auto texto = "A nota foi autorizada, mas " + oque + " não foi feito: " + ap->message();
      log_.Warn("efeitos da nota avulsa pendentes", {{"nota", n.ID.String()}, {"error", apperr::Texto(erro)}});
      // Marked issued despite the failure, which stops EmitirAvulsa from sending it again and lets
      // ReaplicarEfeitos accept it.
      marcarEmitida(tx, n.ID, std::nullopt, texto);
    }
  });
}

// Builds one receivable per instalment of the deferred payments. Numbering runs across payments:
// two payments of two instalments each give 1 to 4, each with a total of 4.
void Avulsas::gerarTitulosDaAvulsa(const Context& ctx, const NotaAvulsa& n, int64_t numero, const Uuid& venda) const {
  const std::string doc = "NF-e " + std::to_string(numero);
  std::vector<financeiro::NovoTitulo> titulos;
  // Taken once, so the payments count their due dates from the same instant.
  const auto agora = tempo::Agora();
  for (const auto& p : n.Pagamentos) {
    if (!p.APrazo || p.Forma == kSemPagamento) continue;
    for (const auto& x : parcelasDe(p, agora)) {
      financeiro::NovoTitulo t;
      t.BranchID = n.BranchID;
      t.ParceiroID = n.CustomerID;
      t.OrigemID = venda;
      t.Documento = doc;
      t.Descricao = doc + " - " + p.Forma;
      t.Parcela = static_cast<int>(titulos.size()) + 1;
      t.Vencimento = tempo::DataLocal(x.Vencimento);
      t.Valor = x.Valor;
      titulos.push_back(std::move(t));
    }
  }
  // A note paid entirely on the spot ends here, before the finance service is needed.
  if (titulos.empty()) return;
  // The total is known only once the instalments of all payments have been gathered, hence the
  // second pass.
  for (auto& t : titulos) t.Total = static_cast<int>(titulos.size());
  // The caller's savepoint turns this into a pending text and also undoes the sale and stock exit
  // made just before.
  if (!financeiro_) throw apperr::Internal(nullptr);
  financeiro_->GerarTitulos(ctx, "RECEBER", titulos);
}

}  // namespace tivra::fiscal
