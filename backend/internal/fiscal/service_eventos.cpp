// Cancellation, consultation, correction letters and number voiding.
#include <date/date.h>

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "brasil/texto.h"
#include "danfe/danfe.h"
#include "fiscal/chave.h"
#include "fiscal/impressao.h"
#include "fiscal/qrcode.h"
#include "fiscal/sefaz_provider.h"
#include "fiscal/service.h"
#include "nfe/servicos.h"

namespace tivra::fiscal {
namespace {

// Upper bound for one provider call; the providers' own limits are far below it.
constexpr auto kLimiteDaChamada = std::chrono::minutes(3);
constexpr int kMaximoDeCartas = 20;
// The authority's answer to an event whose type and sequence it already holds for the note.
constexpr std::string_view kDuplicidadeDeEvento = "573";
constexpr const char* kCartaSemResposta =
    "Carta já registrada na SEFAZ, cuja resposta não chegou ao sistema: o texto dela não foi guardado";
constexpr const char* kCartaRecuperada = "Carta registrada na SEFAZ, cuja resposta não chegou ao sistema";
constexpr const char* kCancelamentoRecuperado =
    "Cancelamento registrado na SEFAZ, cuja resposta não chegou ao sistema: confirmado por consulta";
constexpr const char* kCancelamentoNaoRecebido = "A SEFAZ não registrou o cancelamento: a nota continua autorizada.";
// A note whose event was settled without the authority's XML of it is consulted again by the
// worker, this far apart, up to Repository::kConsultasSemXML times.
constexpr std::chrono::seconds kIntervaloDoXML{600};
constexpr int kSemXMLPorPassada = 50;
// Settling the event in flight, then finding the note free, takes two rounds at most unless
// requests keep dying on it meanwhile; more means the settled event did not leave flight.
constexpr int kRodadasDaTrava = 4;

apperr::Error LimiteDeCartas() {
  return apperr::Conflict("CCE_LIMIT_REACHED", "A nota já tem " + std::to_string(kMaximoDeCartas) +
                                                   " cartas de correção, o máximo que a SEFAZ aceita");
}

// A refusal before anything left for the authority. Without an answer (or after a failure of
// unknown cause) the authority may hold the event, so it stays in flight.
bool NadaSaiu(std::exception_ptr e) {
  auto ap = apperr::From(e);
  return ap && ap->code() != "SEFAZ_SEM_RESPOSTA" && ap->code() != "INTERNAL_ERROR";
}

struct AvisoNaSaida {
  std::shared_ptr<rotas::Sinal> sinal;
  ~AvisoNaSaida() {
    if (sinal) sinal->Avisar();
  }
};

// Counts characters, not bytes.
size_t Caracteres(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

int AnoCorrente() {
  auto local = date::make_zoned(tempo::ZonaLocal(), tempo::Agora()).get_local_time();
  return static_cast<int>(date::year_month_day{date::floor<date::days>(local)}.year());
}

}  // namespace

Credenciais Service::CredenciaisDoDocumento(const Context& ctx, const Configuracao& cfg, const Documento& doc) const {
  Credenciais c;
  c.Ambiente = doc.Ambiente;
  c.CSCID = cfg.CSCID.value_or("");
  c.CSCToken = CSCDaFilial(ctx, cfg.BranchID);
  if (doc.Provider != kSimulado) {
    ComCertificadoAtivo(ctx, doc.CompanyID, c);
  }
  return c;
}

void Service::sobTravaDeEventos(const Context& solto, const Uuid& empresa, const Uuid& documento,
                                const std::function<bool(const EventoEmVoo&, std::string_view)>& jaFeito,
                                const std::function<void(const Context&, const Documento&)>& operar) const {
  // Settling what a stopped process left is no work of this request's idempotency key: a
  // retry with the key runs again and finds it settled.
  const Context semMarca = database::ComAntesDoCommit(solto, {});
  std::optional<EventoEmVoo> visto;
  for (int rodada = 0; rodada < kRodadasDaTrava; ++rodada) {
    bool feito = false;
    database::InTxDoServico(*db_, semMarca, [&](const Context& tx) {
      repo_->TravarEvento(tx, documento);
      auto doc = repo_->BuscarDocumento(tx, empresa, documento);
      if (auto ev = repo_->EventoEmVooDoDocumento(tx, doc.ID)) {
        visto = *ev;
        feito = jaFeito(*ev, resolverEventoEmVoo(tx, doc, *ev));
      }
    });
    if (feito) return;
    bool livre = false;
    database::InTxDoServico(*db_, solto, [&](const Context& tx) {
      repo_->TravarEvento(tx, documento);
      auto doc = repo_->BuscarDocumento(tx, empresa, documento);
      if (auto ev = repo_->EventoEmVooDoDocumento(tx, doc.ID)) {  // left by a request that died meanwhile
        visto = *ev;
        return;
      }
      livre = true;
      operar(tx, doc);
    });
    if (livre) return;
  }
  throw apperr::New(std::string(apperr::kInternal), "FISCAL_EVENT_STILL_IN_FLIGHT",
                    "O evento " + (visto ? visto->Tipo + " " + visto->ID.String() : std::string("?")) + " da nota " +
                        documento.String() + " continua em voo depois de " + std::to_string(kRodadasDaTrava) +
                        " tentativas de resolvê-lo");
}

RespostaFiscal Service::enviarEmVoo(const Context& solto, const EventoEmVoo& ev,
                                    const std::function<RespostaFiscal()>& enviar) const {
  try {
    return enviar();
  } catch (...) {
    auto e = std::current_exception();
    if (NadaSaiu(e)) {
      try {
        repo_->DescartarEventoEmVoo(solto, ev.ID);
      } catch (...) {
        // Left in flight, it is only asked about once more.
        log_.Warn("evento fiscal recusado antes do envio continua pendente",
                  {{"documento", ev.DocumentID.String()}, {"error", apperr::Texto(std::current_exception())}});
      }
    }
    std::rethrow_exception(e);
  }
}

RespostaFiscal Service::consultarDocumento(const Context& ctx, const Provider& provider, const Credenciais& cred,
                                           const Documento& doc) const {
  auto xml = repo_->XMLDoDocumento(ctx, doc.ID);
  return provider.Consultar(ctx.WithoutCancel().WithTimeout(kLimiteDaChamada), cred,
                            DocumentoConsultado{doc.Chave.value_or(""), doc.ID.String(), doc.Modelo, xml});
}

std::string Service::concluirCancelamento(const Context& tx, const EventoEmVoo& ev, const RespostaFiscal& c) const {
  RespostaFiscal e;
  e.Codigo = c.Codigo;
  if (StatusDaResposta(c) == kCancelado) {
    // The authority's own event when its answer carries it; else the note waits for it.
    e.Autorizado = true;
    e.Protocolo = c.ProtocoloCancelamento;
    e.XMLCancelamento = c.XMLCancelamento;
    e.Motivo = kCancelamentoRecuperado;
    repo_->ConcluirEventoEmVoo(tx, ev, kCancelado, e);
    return std::string(kCancelado);
  }
  e.Motivo = kCancelamentoNaoRecebido;
  repo_->ConcluirEventoEmVoo(tx, ev, kRejeitado, e);
  return std::string(kRejeitado);
}

std::string Service::resolverEventoEmVoo(const Context& tx, const Documento& doc, const EventoEmVoo& ev) const {
  auto cfg = repo_->BuscarConfiguracao(tx, doc.CompanyID, doc.BranchID);
  auto provider = ProviderDe(doc.Provider);
  auto cred = CredenciaisDoDocumento(tx, cfg, doc);
  if (ev.Tipo == kEventoCancelamento) {
    // The note's situation at the authority tells whether it holds the cancellation.
    auto c = consultarDocumento(tx, *provider, cred, doc);
    auto fim = concluirCancelamento(tx, ev, c);
    if (fim == kCancelado) repo_->AtualizarRetorno(tx, doc.ID, kCancelado, c);
    repo_->CompletarEventos(tx, doc.ID, c);
    return fim;
  }
  // A letter is sent again as it was: the authority registers it now, or answers its duplicate
  // when it already holds that sequence.
  auto emitente = repo_->BuscarEmitente(tx, doc.CompanyID, doc.BranchID);
  PedidoCorrecao p;
  p.Credenciais = std::move(cred);
  p.DocumentoEmitente = emitente.CNPJ;
  p.Chave = doc.Chave.value_or("");
  p.Sequencia = ev.Sequencia;
  p.Correcao = ev.Texto;
  auto r = provider->CartaDeCorrecao(tx.WithoutCancel().WithTimeout(kLimiteDaChamada), p);
  std::optional<RespostaFiscal> consulta;
  if (!r.Autorizado && r.Codigo == kDuplicidadeDeEvento) {
    r.Autorizado = true;
    r.Motivo = kCartaRecuperada;
    // The duplicate carries no event: the authority's copy of the letter comes from a
    // consultation of its note. Without one the letter waits for its XML.
    try {
      consulta = consultarDocumento(tx, *provider, p.Credenciais, doc);
      for (const auto& e : consulta->Eventos)
        if (e.Tipo == "110110" && e.Sequencia == ev.Sequencia && !e.XML.empty()) {
          r.XML = e.XML;
          r.Protocolo = e.Protocolo;
        }
    } catch (...) {
      log_.Warn("carta registrada na SEFAZ ainda sem o XML dela",
                {{"documento", doc.ID.String()}, {"error", apperr::Texto(std::current_exception())}});
    }
  }
  std::string fim = r.Autorizado ? "REGISTRADO" : "REJEITADO";
  repo_->ConcluirEventoEmVoo(tx, ev, fim, r);
  if (consulta) repo_->CompletarEventos(tx, doc.ID, *consulta);
  return fim;
}

void Service::completarXMLsDeEventos(const Context& ctx, const fiscal::Sefaz& sefaz,
                                     std::unordered_set<Uuid>& pular) const {
  std::vector<PendenteFiscal> notas;
  try {
    notas = repo_->NotasSemXMLDeEvento(ctx, Repository::kConsultasSemXML, kIntervaloDoXML, kSemXMLPorPassada);
  } catch (...) {
    log_.Error("contingência: não deu para listar as notas sem o XML de um evento",
               {{"error", apperr::Texto(std::current_exception())}});
    return;
  }
  for (const auto& n : notas) {
    if (pular.contains(n.BranchID)) continue;
    try {
      auto cred = CredenciaisDaEmpresa(ctx, n.CompanyID, n.BranchID, n.Ambiente);
      auto r = sefaz.Consultar(ctx, cred, DocumentoConsultado{n.Chave, n.ID.String(), n.Modelo, ""});
      database::InTxDoServico(*db_, ctx, [&](const Context& tx) { repo_->CompletarEventos(tx, n.ID, r); });
    } catch (...) {
      auto e = std::current_exception();
      log_.Warn("contingência: XML de evento ainda não obtido",
                {{"documento", n.ID.String()}, {"error", apperr::Texto(e)}});
      if (auto ap = apperr::From(e); ap && ap->code() == "SEFAZ_SEM_RESPOSTA") pular.insert(n.BranchID);
    }
  }
}

Documento Service::Cancelar(const Context& ctx, const std::string& justificativa, const Uuid& documento) const {
  AvisoNaSaida aviso{avisoArquivo_};
  auto id = authctx::ExigirIdentidade(ctx);
  // The answer is stored whatever becomes of the request: the exchange runs apart from its
  // cancellation and deadline.
  const Context solto = ctx.WithoutCancel();
  const auto texto = brasil::Normalizar(justificativa);
  std::optional<RespostaFiscal> recusa;
  // A cancellation a stopped process left in flight that the authority holds is this one.
  auto jaFeito = [](const EventoEmVoo& ev, std::string_view fim) {
    return ev.Tipo == kEventoCancelamento && fim == kCancelado;
  };
  sobTravaDeEventos(solto, id->CompanyID, documento, jaFeito, [&](const Context& tx, const Documento& doc) {
    if (doc.Status != kAutorizado)
      throw apperr::Conflict("FISCAL_DOCUMENT_NOT_CANCELABLE",
                             "Só é possível cancelar documento autorizado; este está " + doc.Status);
    auto cfg = repo_->BuscarConfiguracao(tx, id->CompanyID, doc.BranchID);
    auto provider = ProviderDe(doc.Provider);
    auto cred = CredenciaisDoDocumento(tx, cfg, doc);
    auto emitente = repo_->BuscarEmitente(tx, id->CompanyID, doc.BranchID);

    PedidoCancelamento p;
    p.Credenciais = cred;
    p.DocumentoEmitente = emitente.CNPJ;
    p.Modelo = doc.Modelo;
    p.Chave = doc.Chave.value_or("");
    p.Protocolo = doc.Protocolo.value_or("");
    p.Justificativa = texto;
    p.Referencia = doc.ID.String();

    EventoEmVoo ev;
    ev.DocumentID = doc.ID;
    ev.Tipo = std::string(kEventoCancelamento);
    ev.Texto = texto;
    ev.UsuarioID = id->UserID;
    repo_->RegistrarEventoEmVoo(solto, ev);
    auto r = enviarEmVoo(solto, ev, [&] { return provider->Cancelar(tx.WithTimeout(kLimiteDaChamada), p); });

    if (!r.Autorizado && r.Codigo == kDuplicidadeDeEvento) {
      // The authority already holds a cancellation of this note, sent by a request that left no
      // record here: the note's situation says so, and that is what is stored.
      auto c = consultarDocumento(tx, *provider, cred, doc);
      if (StatusDaResposta(c) == kCancelado) {
        concluirCancelamento(tx, ev, c);
        repo_->AtualizarRetorno(tx, doc.ID, kCancelado, c);
        repo_->CompletarEventos(tx, doc.ID, c);
        return;
      }
    }
    if (r.Autorizado) {
      repo_->AtualizarRetorno(tx, doc.ID, kCancelado, r);
    } else {
      // Refused: the authorisation stays whole; only the code and the attempt count move.
      repo_->AtualizarRetorno(tx, doc.ID, kAutorizado, r);
      recusa = r;
    }
    auto status = r.Status.empty() ? (r.Autorizado ? std::string(kCancelado) : std::string(kRejeitado)) : r.Status;
    repo_->ConcluirEventoEmVoo(tx, ev, status, r);
  });
  if (recusa) throw apperr::Fiscal("FISCAL_CANCEL_REJECTED", "A SEFAZ recusou o cancelamento: " + recusa->Motivo);
  return BuscarDocumento(solto, documento);
}

Documento Service::Consultar(const Context& ctx, const Uuid& documento) const {
  AvisoNaSaida aviso{avisoArquivo_};
  auto id = authctx::ExigirIdentidade(ctx);
  auto doc = repo_->BuscarDocumento(ctx, id->CompanyID, documento);
  if (!doc.Chave || doc.Chave->empty())
    throw apperr::Conflict("FISCAL_DOCUMENT_WITHOUT_KEY", "Este documento não possui chave de acesso para consulta");
  auto cfg = repo_->BuscarConfiguracao(ctx, id->CompanyID, doc.BranchID);
  auto provider = ProviderDe(doc.Provider);
  auto cred = CredenciaisDoDocumento(ctx, cfg, doc);
  auto xml = repo_->XMLDoDocumento(ctx, doc.ID);

  const Context solto = ctx.WithoutCancel();
  auto r = provider->Consultar(solto.WithTimeout(kLimiteDaChamada), cred,
                               DocumentoConsultado{*doc.Chave, doc.ID.String(), doc.Modelo, xml});
  auto status = StatusDaResposta(r);

  if (doc.Modelo == 65 && status == kAutorizado && r.QRCodeURL.empty()) {
    std::optional<Emitente> emitente;
    try {
      emitente = repo_->BuscarEmitente(ctx, id->CompanyID, doc.BranchID);
    } catch (...) {
    }
    if (emitente) {
      try {
        const auto& chave = *doc.Chave;
        std::string uf = chave.size() >= 2 ? nfe::UFDoCodigo(std::stoi(chave.substr(0, 2))) : "";
        if (uf.empty()) uf = emitente->UF;
        auto qr = MontarQRCodeNFCe(uf, cred.Ambiente, chave, cred.CSCID, cred.CSCToken);
        r.QRCodeURL = qr.URL;
        if (r.URLConsulta.empty()) r.URLConsulta = qr.URLConsulta;
      } catch (...) {
        log_.Warn("NFC-e autorizada sem QR Code",
                  {{"documento", doc.ID.String()}, {"error", apperr::Texto(std::current_exception())}});
      }
    }
  }

  std::string fica;
  database::InTxDoServico(*db_, solto, [&](const Context& tx) {
    // Stored against the row as it is now: a cancellation registered meanwhile is final, and
    // an authorised note only ever moves on to cancelled.
    auto atual = repo_->TravarDocumento(tx, id->CompanyID, documento);
    auto gravar = status;
    if (atual.Status == kCancelado || (atual.Status == kAutorizado && status != kCancelado)) gravar = atual.Status;
    // An offline note not yet at the authority is still to be transmitted, an attempt
    // replaced by one is settled by the contingency worker, and so is a note whose issuing was
    // interrupted (its request may still be on its way, and its number must be voided before
    // the sale takes another), so the sale never ends with two live notes or a skipped number:
    // without a verdict on them, only the event is kept.
    const bool semVeredito = status == kRejeitado || status == kProcessando;
    bool manter = ((atual.Status == kContingencia || atual.Status == kPendente) && semVeredito) ||
                  (atual.Status == kProcessando && repo_->TemSubstituta(tx, doc.ID));
    if (!manter) repo_->AtualizarRetorno(tx, doc.ID, gravar, r);
    repo_->RegistrarEvento(tx, doc.ID, kEventoConsulta, r.Status.empty() ? status : r.Status, r, "");
    fica = manter ? atual.Status : gravar;
    // The answer also settles a cancellation a stopped process left in flight (one still being
    // sent holds its lock and stores its own answer).
    if (auto ev = repo_->EventoEmVooDoDocumento(tx, doc.ID);
        ev && ev->Tipo == kEventoCancelamento && repo_->TentarTravarEvento(tx, doc.ID))
      concluirCancelamento(tx, *ev, r);
    // And it brings the XML of the note's events that were settled without it.
    repo_->CompletarEventos(tx, doc.ID, r);
  });
  if (fica == kAutorizado) avisarAutorizado(solto, doc.ID, id->UserID);
  return BuscarDocumento(solto, documento);
}

Inutilizacao Service::Inutilizar(const Context& ctx, const std::optional<Uuid>& filial, int modelo,
                                 const std::optional<int>& serie, int64_t inicial, int64_t final,
                                 const std::string& justificativa) const {
  AvisoNaSaida aviso{avisoArquivo_};
  auto id = authctx::ExigirIdentidade(ctx);
  auto branch = filial ? filial : id->BranchID;
  if (!branch) throw apperr::ValidationFields({{"branch_id", "Informe a filial: o usuário não está vinculado a uma"}});
  if (modelo != 55 && modelo != 65)
    throw apperr::ValidationFields({{"modelo", "O modelo deve ser 55 (NF-e) ou 65 (NFC-e)"}});
  if (final < inicial)
    throw apperr::ValidationFields({{"numero_final", "O número final não pode ser menor que o inicial"}});

  auto cfg = repo_->BuscarConfiguracao(ctx, id->CompanyID, *branch);
  const int s = serie ? *serie : cfg.SerieDoModelo(modelo);
  if (repo_->ContarDocumentosNaFaixa(ctx, *branch, modelo, s, inicial, final) > 0)
    throw apperr::Conflict("FISCAL_RANGE_IN_USE", "Há documentos emitidos nesta faixa de numeração");
  auto emitente = repo_->BuscarEmitente(ctx, id->CompanyID, *branch);
  const int uf = CodigoUFDoIBGE(emitente.CodigoIBGE);
  auto cred = CredenciaisDoProvider(ctx, cfg, id->CompanyID);
  auto provider = ProviderDe(cfg.Provider);
  auto texto = brasil::Normalizar(justificativa);

  Inutilizacao i;
  i.CompanyID = id->CompanyID;
  i.BranchID = *branch;
  i.Modelo = modelo;
  i.Serie = s;
  i.NumeroInicial = inicial;
  i.NumeroFinal = final;
  i.Ambiente = cfg.Ambiente;
  i.Justificativa = texto;
  i.Status = "PENDENTE";
  i.Provider = cfg.Provider;
  repo_->CriarInutilizacao(ctx, i);

  PedidoInutilizacao p;
  p.Credenciais = std::move(cred);
  p.CNPJ = emitente.CNPJ;
  p.CodigoUF = uf;
  p.Ano = AnoCorrente();
  p.Modelo = modelo;
  p.Serie = s;
  p.NumeroInicial = inicial;
  p.NumeroFinal = final;
  p.Justificativa = texto;
  const Context solto = ctx.WithoutCancel();
  RespostaFiscal r;
  database::InTxDoServico(*db_, solto, [&](const Context& tx) {
    // Held until the answer is stored, so the worker never sends this voiding again meanwhile.
    repo_->TravarEvento(tx, i.ID);
    r = provider->Inutilizar(tx.WithTimeout(kLimiteDaChamada), p);
    repo_->AtualizarInutilizacao(tx, i.ID, r.Autorizado ? "HOMOLOGADA" : "REJEITADA", r);
    // A voided number can never be issued: the counter moves past the range.
    if (r.Autorizado) repo_->AvancarNumeracao(tx, *branch, modelo, s, final);
  });
  if (!r.Autorizado)
    throw apperr::Fiscal("FISCAL_INUTILIZATION_REJECTED", "A SEFAZ recusou a inutilização: " + r.Motivo);
  return repo_->BuscarInutilizacao(solto, id->CompanyID, i.ID);
}

std::vector<Inutilizacao> Service::ListarInutilizacoes(const Context& ctx) const {
  auto id = authctx::ExigirIdentidade(ctx);
  return repo_->ListarInutilizacoes(ctx, id->CompanyID);
}

Documento Service::CartaDeCorrecao(const Context& ctx, const std::string& correcao, const Uuid& documento) const {
  AvisoNaSaida aviso{avisoArquivo_};
  auto id = authctx::ExigirIdentidade(ctx);
  const Context solto = ctx.WithoutCancel();
  const auto texto = brasil::Normalizar(correcao);
  std::optional<RespostaFiscal> recusa;
  // This very letter, left in flight by a stopped process and registered: nothing to send.
  auto jaFeito = [&](const EventoEmVoo& ev, std::string_view fim) {
    return ev.Tipo == kEventoCartaCorrecao && fim == "REGISTRADO" && ev.Texto == texto;
  };
  // Letters of one note go one at a time under its event lock, so the next one counts this one.
  sobTravaDeEventos(solto, id->CompanyID, documento, jaFeito, [&](const Context& tx, const Documento& doc) {
    if (doc.Modelo != 55) throw apperr::Validation("CCE_ONLY_NFE", "Só a NF-e tem carta de correção; a NFC-e não");
    if (doc.Status != kAutorizado)
      throw apperr::Conflict("FISCAL_DOCUMENT_NOT_AUTHORIZED",
                             "Só nota autorizada recebe carta de correção; esta está " + doc.Status);
    auto n = Caracteres(texto);
    if (n < 15 || n > 1000)
      throw apperr::ValidationFields({{"correcao", "A correção precisa ter de 15 a 1000 caracteres"}});
    auto registradas = repo_->CartasRegistradas(tx, doc.ID);
    if (registradas >= kMaximoDeCartas) throw LimiteDeCartas();
    auto cfg = repo_->BuscarConfiguracao(tx, id->CompanyID, doc.BranchID);
    auto provider = ProviderDe(doc.Provider);
    auto cred = CredenciaisDoDocumento(tx, cfg, doc);
    auto emitente = repo_->BuscarEmitente(tx, id->CompanyID, doc.BranchID);

    EventoEmVoo ev;
    ev.DocumentID = doc.ID;
    ev.Tipo = std::string(kEventoCartaCorrecao);
    ev.Sequencia = static_cast<int>(registradas) + 1;
    ev.Texto = texto;
    ev.UsuarioID = id->UserID;
    PedidoCorrecao p;
    p.Credenciais = std::move(cred);
    p.DocumentoEmitente = emitente.CNPJ;
    p.Chave = doc.Chave.value_or("");
    p.Correcao = texto;
    auto enviar = [&] {
      p.Sequencia = ev.Sequencia;
      return provider->CartaDeCorrecao(tx.WithTimeout(kLimiteDaChamada), p);
    };
    repo_->RegistrarEventoEmVoo(solto, ev);
    auto r = enviarEmVoo(solto, ev, enviar);
    // A duplicate here means the authority registered a letter under this sequence whose send
    // left no record (a server of an earlier version stopped while it was on its way). It
    // counts from now on, text unknown, and this letter, which replaces it as each letter
    // replaces the one before, goes under the next sequence. What was learnt is committed at
    // once, with the letter in flight moved along.
    bool perdidas = false;
    while (!r.Autorizado && r.Codigo == kDuplicidadeDeEvento) {
      repo_->AvancarCartaEmVoo(solto, ev.ID, kCartaSemResposta);
      perdidas = true;
      if (ev.Sequencia >= kMaximoDeCartas) throw LimiteDeCartas();
      ++ev.Sequencia;
      r = enviarEmVoo(solto, ev, enviar);
    }
    repo_->ConcluirEventoEmVoo(tx, ev, r.Autorizado ? "REGISTRADO" : "REJEITADO", r);
    if (!r.Autorizado) recusa = r;
    // The letters learnt from the duplicates are the authority's: their XML comes from a
    // consultation of the note, now or, failing that, from the worker's.
    if (perdidas) {
      std::optional<RespostaFiscal> c;
      try {
        c = consultarDocumento(tx, *provider, p.Credenciais, doc);
      } catch (...) {
        log_.Warn("cartas registradas na SEFAZ ainda sem o XML delas",
                  {{"documento", doc.ID.String()}, {"error", apperr::Texto(std::current_exception())}});
      }
      if (c) repo_->CompletarEventos(tx, doc.ID, *c);
    }
  });
  if (recusa) throw apperr::Fiscal("FISCAL_CCE_REJECTED", "A SEFAZ recusou a carta de correção: " + recusa->Motivo);
  return BuscarDocumento(solto, documento);
}

ArquivoPDF PDFDaCarta(const Context& ctx, const Service& s, const Uuid& documento, const Uuid& evento) {
  auto id = authctx::ExigirIdentidade(ctx);
  auto doc = s.Repo()->BuscarDocumento(ctx, id->CompanyID, documento);
  auto carta = s.Repo()->CartaDoDocumento(ctx, doc.ID, evento);
  if (!carta) throw apperr::NotFound("CCE_NOT_FOUND", "Carta de correção não encontrada");
  if (doc.Provider == kSimulado)
    throw apperr::Conflict("FISCAL_DOCUMENT_SIMULATED",
                           "Carta de nota emitida em simulação não tem PDF: ela não existe para a SEFAZ");
  auto xml = s.Repo()->XMLDoDocumento(ctx, doc.ID);
  ArquivoPDF a;
  try {
    a.Conteudo = danfe::CCe(xml, carta->XML);
  } catch (const danfe::ErrSemNota&) {
    throw apperr::Conflict("FISCAL_DOCUMENT_WITHOUT_XML", "O XML da nota ou da carta não está guardado");
  } catch (const danfe::ErrSemCarta&) {
    throw apperr::Conflict("FISCAL_DOCUMENT_WITHOUT_XML", "O XML da nota ou da carta não está guardado");
  } catch (...) {
    throw apperr::Internal(std::current_exception());
  }
  char nome[64];
  std::snprintf(nome, sizeof nome, "cce-nfe-%lld-serie%d-%02d.pdf", static_cast<long long>(doc.Numero), doc.Serie,
                carta->Sequencia);
  a.Nome = nome;
  return a;
}

}  // namespace tivra::fiscal
