/*
 * Issues NFC-e offline while the authority does not answer, and later brings notes, events and
 * voidings without a final answer to one. Each branch has an in-memory window, guarded by
 * contingenciaMu_, that tells whether it is offline; it belongs to this process and is lost on
 * restart. Sincronizar is the worker's pass: it settles simulated notes, then events in flight,
 * interrupted notes, interrupted voidings, offline notes waiting to be sent and, last, unanswered
 * attempts. Other requests or servers may touch the same rows, so a row is locked or claimed and
 * its status read again before the worker changes it. What a pass cannot settle keeps a state that
 * a later pass picks up.
 */
#include <unordered_set>

#include <date/date.h>
#include <date/tz.h>

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "fiscal/chave.h"
#include "fiscal/sefaz_provider.h"
#include "fiscal/service.h"

namespace tivra::fiscal {
namespace {

// Counted from the latest call to AbrirContingencia: opened at 10:00:00, the branch is offline at
// 10:04:59 and online again at 10:05:00.
constexpr auto kJanela = std::chrono::minutes(5);
// Given to each listing query separately, so one kind of pending work does not use up the share of
// another.
constexpr int kPorPassada = 50;
// Used for unanswered attempts and events in flight, which are first asked about or claimed; rows
// left PENDENTE wait for the longer limit below.
constexpr std::chrono::seconds kIdadeMinimaDaTentativa{120};
// Longer than an issue's own limit for its provider call (3 minutes), so the row of a request
// still in flight is never taken for one a stopped process left behind.
constexpr std::chrono::seconds kIdadeDaInterrompida{300};
constexpr const char* kMotivoInterrompida =
    "Emissão interrompida antes da resposta da SEFAZ: a nota será consultada antes de qualquer outro passo.";

// Keeps capital letters as well as digits, so an alphanumeric CNPJ survives; punctuation and
// lowercase letters are dropped. "11.222.333/0001-81" gives "11222333000181".
std::string SoDigitos(const std::string& texto) {
  std::string s;
  for (char c : texto)
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) s.push_back(c);
  return s;
}

// 256: a number of the range is already voided. For one number, that number is.
bool JaInutilizado(const RespostaFiscal& r, int64_t inicial, int64_t final) {
  // For 8-8 the answer can only mean 8 itself, so it counts as done. For 7-9 it may mean just one
  // of the three, so this gives false and the caller has to look further.
  return r.Codigo == "256" && inicial == final;
}

// The year in the local zone, not in UTC: at UTC-3, 2026-01-01T01:00Z is still 2025. The floor to
// whole days is needed because a calendar date is built from days.
int AnoLocal(tempo::Instante t) {
  auto local = date::make_zoned(tempo::ZonaLocal(), t).get_local_time();
  return static_cast<int>(date::year_month_day{date::floor<date::days>(local)}.year());
}

// Signals from its destructor, so the notice goes out on a normal end, an early return or an
// exception alike. A null sinal is skipped.
struct AvisoNaSaida {
  std::shared_ptr<rotas::Sinal> sinal;
  ~AvisoNaSaida() {
    if (sinal) sinal->Avisar();
  }
};

}  // namespace

// An expired entry stays in the map and simply counts as closed, so no timer is needed. A branch
// without an entry is online.
bool Service::EmContingencia(const Uuid& filial) const {
  auto agora = agora_();
  std::lock_guard lk(contingenciaMu_);
  auto it = contingenciaAte_.find(filial);
  return it != contingenciaAte_.end() && agora < it->second;
}

// A call on an open window replaces its end, so repeated failures keep pushing it five minutes
// ahead.
void Service::AbrirContingencia(const Uuid& filial) const {
  auto ate = agora_() + kJanela;
  std::lock_guard lk(contingenciaMu_);
  contingenciaAte_[filial] = ate;
}

// Closing a window that is not open does nothing.
void Service::FecharContingencia(const Uuid& filial) const {
  std::lock_guard lk(contingenciaMu_);
  contingenciaAte_.erase(filial);
}

// Takes a number and a row through PrepararDocumento, has the provider produce the offline note,
// stores it as CONTINGENCIA and leaves its transmission to Sincronizar. `substitui` is the online
// attempt this note replaces; it is empty when the window was already open and no attempt was
// made.
Documento Service::EmitirEmContingencia(const Context& ctx, const authctx::Identity& id, const VendaParaEmissao& venda,
                                        const Configuracao& cfg, const Emitente& emitente, const IBSCBS& ibscbs,
                                        const fiscal::Sefaz& sefaz, const std::optional<Uuid>& substitui) const {
  ContingenciaDaNota c{venda.Emissao, kJustificativaContingencia, substitui};
  auto [doc, envio] = PrepararDocumento(ctx, id.CompanyID, venda, cfg, emitente, 65, c);
  // Without active IBS/CBS data, envio keeps what PrepararDocumento put there.
  if (ibscbs.Ativo) envio.IBSCBS = ibscbs;

  // The number is committed: what follows is stored whatever the client does.
  const Context solto = ctx.WithoutCancel();
  RespostaFiscal r;
  try {
    r = sefaz.EmitirContingencia(envio);
  } catch (...) {
    // GuardarRetorno below must only see an answer the provider gave, so this call has to leave by
    // throwing; r is still empty here.
    RegistrarFalha(solto, std::current_exception(), doc.ID);
  }
  GuardarRetorno(solto, doc.ID, kEventoContingencia, kContingencia, r, kJustificativaContingencia);

  if (auditoria_) {
    auditoria::Evento ev;
    ev.Acao = "FISCAL_EMISSION";
    ev.Entidade = "fiscal_documents";
    ev.EntityID = doc.ID;
    ev.Descricao = "NFC-e " + std::to_string(doc.Numero) + " emitida em contingência off-line";
    ev.UserID = id.UserID;
    ev.Usuario = id.Username;
    ev.CompanyID = id.CompanyID;
    auditoria_->Registrar(solto, ev);
  }
  // Read back so that the caller gets the row as stored; the detached context lets this succeed
  // after the client has gone.
  return BuscarDocumento(solto, doc.ID);
}

// A zero or negative interval, or no database, starts no worker. A missing direct provider does
// not prevent it, because simulated notes need the pass too. The task holds a shared_ptr to the
// service, which keeps it alive while scheduled and requires that the service be owned by one.
void Service::Iniciar(rotas::Agendador& agendador, Clock::duration intervalo, Clock::duration primeira) const {
  if (intervalo <= Clock::duration::zero() || !db_) return;
  agendador.Iniciar("contingência", primeira, intervalo, [self = shared_from_this()](const Context& ctx) {
    self->Sincronizar(logger::IntoContext(ctx, self->log_));
  });
}

// A failed listing ends the pass, and the remaining steps wait for the next one; a failure on one
// item is logged and the loop goes on. `pular` is carried through the steps, so a branch that met
// silence early is not tried again later in the pass.
void Service::Sincronizar(const Context& ctx) const {
  // Declared first, so it is destroyed last and the archive is signalled after whatever the pass
  // stored, also on the early returns below.
  AvisoNaSaida aviso{avisoArquivo_};
  recuperarSimuladas(ctx);
  // Null when there is no provider or it is not the direct one; only simulated notes and their
  // events are handled then.
  const auto* sefaz = dynamic_cast<const fiscal::Sefaz*>(sefaz_.get());
  // First what a stopped process left behind: its events and notes may already be at the
  // authority. Simulated notes' events are settled without the direct provider too.
  std::unordered_set<Uuid> pular;
  if (!retomarEventosEmVoo(ctx, sefaz != nullptr, pular) || !sefaz) return;
  completarXMLsDeEventos(ctx, *sefaz, pular);
  std::vector<PendenteFiscal> interrompidas;
  try {
    interrompidas = repo_->NotasInterrompidas(ctx, kSefaz, kIdadeDaInterrompida, kPorPassada);
  } catch (...) {
    log_.Error("contingência: não deu para listar as emissões interrompidas",
               {{"error", apperr::Texto(std::current_exception())}});
    return;
  }
  for (const auto& n : interrompidas) {
    if (pular.contains(n.BranchID)) continue;
    try {
      recuperarInterrompida(ctx, *sefaz, n);
    } catch (...) {
      auto e = std::current_exception();
      log_.Warn("contingência: emissão interrompida ainda não resolvida",
                {{"documento", n.ID.String()}, {"error", apperr::Texto(e)}});
      // Only silence skips the branch. Another error, such as a note the schema refuses, concerns
      // that one item, and the branch's other items still get their turn.
      if (auto ap = apperr::From(e); ap && ap->code() == "SEFAZ_SEM_RESPOSTA") pular.insert(n.BranchID);
    }
  }

  std::vector<Inutilizacao> inutilizacoes;
  try {
    inutilizacoes = repo_->InutilizacoesInterrompidas(ctx, kIdadeDaInterrompida, kPorPassada);
  } catch (...) {
    log_.Error("contingência: não deu para listar as inutilizações interrompidas",
               {{"error", apperr::Texto(std::current_exception())}});
    return;
  }
  // These ranges were sent, or about to be sent, by a process that stopped; retomarInutilizacao
  // repeats the same request rather than making a new one.
  for (const auto& i : inutilizacoes) {
    if (pular.contains(i.BranchID)) continue;
    try {
      retomarInutilizacao(ctx, *sefaz, i);
    } catch (...) {
      auto e = std::current_exception();
      log_.Warn("contingência: inutilização interrompida ainda sem resposta",
                {{"inutilizacao", i.ID.String()}, {"error", apperr::Texto(e)}});
      if (auto ap = apperr::From(e); ap && ap->code() == "SEFAZ_SEM_RESPOSTA") pular.insert(i.BranchID);
    }
  }

  std::vector<PendenteFiscal> notas;
  try {
    notas = repo_->PendentesDeTransmissao(ctx, kPorPassada);
  } catch (...) {
    log_.Error("contingência: não deu para listar as notas", {{"error", apperr::Texto(std::current_exception())}});
    return;
  }
  // One silent answer per branch and pass: each can take the client's whole limit.
  for (const auto& n : notas) {
    if (pular.contains(n.BranchID)) continue;
    try {
      transmitirContingencia(ctx, *sefaz, n);
    } catch (...) {
      auto e = std::current_exception();
      log_.Warn("contingência: NFC-e ainda não transmitida",
                {{"documento", n.ID.String()}, {"error", apperr::Texto(e)}});
      if (auto ap = apperr::From(e); ap && ap->code() == "SEFAZ_SEM_RESPOSTA") {
        pular.insert(n.BranchID);
        // Opening the window makes the branch's next NFC-e go offline at once instead of each sale
        // waiting for the same silence.
        AbrirContingencia(n.BranchID);
      }
    }
  }

  // Listed only after the offline notes were transmitted: resolverTentativa decides by the status
  // of the replacement, which the loop above may just have settled.
  std::vector<PendenteFiscal> tentativas;
  try {
    tentativas = repo_->TentativasSemResposta(ctx, kIdadeMinimaDaTentativa, kPorPassada);
  } catch (...) {
    log_.Error("contingência: não deu para listar as tentativas", {{"error", apperr::Texto(std::current_exception())}});
    return;
  }
  for (const auto& t : tentativas) {
    if (pular.contains(t.BranchID)) continue;
    try {
      resolverTentativa(ctx, *sefaz, t);
    } catch (...) {
      log_.Warn("contingência: tentativa sem resposta ainda não resolvida",
                {{"documento", t.ID.String()}, {"error", apperr::Texto(std::current_exception())}});
    }
  }
}

// A note passes its own `ambiente`, so one issued in HOMOLOGACAO is still handled there after the
// branch moves to PRODUCAO. An empty value means the branch's current setting. A missing CSC id
// becomes an empty string.
Credenciais Service::CredenciaisDaEmpresa(const Context& ctx, const Uuid& empresa, const Uuid& filial,
                                          const std::string& ambiente) const {
  auto cfg = repo_->BuscarConfiguracao(ctx, empresa, filial);
  Credenciais c;
  c.Ambiente = ambiente.empty() ? cfg.Ambiente : ambiente;
  c.CSCID = cfg.CSCID.value_or("");
  c.CSCToken = CSCDaFilial(ctx, filial);
  ComCertificadoAtivo(ctx, empresa, c);
  return c;
}

// Stores an answer under the row's lock and returns the status the row is left with, which can
// differ from the one asked for. Without `evento` the row changes but no event is recorded.
std::string Service::guardarSobTrava(const Context& ctx, const PendenteFiscal& p, std::string_view status,
                                     const RespostaFiscal& r, std::optional<std::string_view> evento,
                                     std::string_view justificativa) const {
  std::string fica;
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    auto atual = repo_->TravarDocumento(tx, p.CompanyID, p.ID);
    // CANCELADO never changes, and AUTORIZADO gives way only to CANCELADO. So a late REJEITADO for
    // a row another request has authorised leaves it AUTORIZADO, and that is what is returned.
    bool final = atual.Status == kCancelado || (atual.Status == kAutorizado && status != kCancelado);
    if (!final) repo_->AtualizarRetorno(tx, p.ID, status, r);
    // Recorded even when the row was final, with the status that was answered rather than the one
    // the row kept.
    if (evento) repo_->RegistrarEvento(tx, p.ID, *evento, status, r, justificativa);
    fica = final ? atual.Status : std::string(status);
  });
  // Called outside the transaction, so the effects do not run under the row's lock. It also runs
  // when the row was already AUTORIZADO, so aoAutorizar_ must bear being called again for the same
  // document.
  if (fica == kAutorizado) avisarAutorizado(ctx, p.ID, p.UsuarioID);
  return fica;
}

// Errors stop here: the authorisation is already stored, and a failing effect must not make the
// caller treat the note as unsettled. Without a user the effects are skipped and a warning is
// logged.
void Service::avisarAutorizado(const Context& ctx, const Uuid& documento, const std::optional<Uuid>& usuario) const {
  if (!aoAutorizar_) return;
  if (!usuario) {
    log_.Warn("documento autorizado sem usuário: efeitos não aplicados", {{"documento", documento.String()}});
    return;
  }
  try {
    aoAutorizar_(ctx, documento, *usuario);
  } catch (...) {
    log_.Error("efeitos do documento autorizado não aplicados",
               {{"documento", documento.String()}, {"error", apperr::Texto(std::current_exception())}});
  }
}

// Sends the XML stored when the note was issued, not a rebuilt one, so the authority gets the same
// note the customer holds. Silence arrives as an exception, which Sincronizar handles.
void Service::transmitirContingencia(const Context& ctx, const fiscal::Sefaz& sefaz, const PendenteFiscal& p) const {
  auto cred = CredenciaisDaEmpresa(ctx, p.CompanyID, p.BranchID, p.Ambiente);
  auto r = sefaz.Transmitir(ctx, p.Modelo, p.Chave, p.XML, cred);
  auto status = StatusDaResposta(r);
  if (status == kProcessando) return;  // a later pass tries again; the window stays as it is
  // Any settled answer, a rejection included, shows that the authority is responding, so the
  // branch can issue online again.
  FecharContingencia(p.BranchID);
  guardarSobTrava(ctx, p, status, r, kEventoAutorizacao, "");
}

// Asks the authority what it holds under the attempt's key and acts on that and on the offline
// note that replaced it, if there is one. The aim is one valid note per sale and no number left
// open: a surplus authorised note is cancelled, and a number that never became a note is voided.
void Service::resolverTentativa(const Context& ctx, const fiscal::Sefaz& sefaz, const PendenteFiscal& p) const {
  auto cred = CredenciaisDaEmpresa(ctx, p.CompanyID, p.BranchID, p.Ambiente);
  auto r = sefaz.Consultar(ctx, cred, DocumentoConsultado{p.Chave, p.ID.String(), p.Modelo, p.XML});
  auto status = StatusDaResposta(r);
  if (status == kProcessando) return;
  if (!p.Substituta) {
    // Not at the authority: the number is voided before the sale may take another one.
    if (status == kRejeitado && r.Codigo == "217") {
      auto protocolo = inutilizarOuFalhar(ctx, p, cred, kJustificativaInutilizacaoNaoRecebida);
      // Reached only once the number is voided. A refused voiding throws, so the row stays
      // PROCESSANDO and the sale cannot yet take another number.
      r.Motivo = "A SEFAZ não recebeu a nota; número inutilizado (protocolo " + protocolo + ").";
    }
    guardarSobTrava(ctx, p, status, r, kEventoConsulta, "");
    return;
  }
  // The authority has already closed this note, so there is nothing to cancel or void.
  if (status == kDenegado || status == kCancelado) {
    guardarSobTrava(ctx, p, status, r, std::nullopt, "");
    return;
  }
  // The replacement decides. If it is authorised, this attempt is cancelled; if it was rejected or
  // denied, this attempt stands. While it is still CONTINGENCIA nothing is stored, and a later
  // pass asks again.
  if (status == kAutorizado) {
    if (p.SubstitutaStatus == kAutorizado) {
      // Two authorised notes for one sale: the attempt is cancelled in favour of the offline one.
      auto emitente = repo_->BuscarEmitente(ctx, p.CompanyID, p.BranchID);
      // Keeps the authority's answer before the cancellation is sent, in case that call fails. The
      // status is PROCESSANDO on purpose: AUTORIZADO would trigger the authorisation effects for a
      // note about to be cancelled.
      guardarSobTrava(ctx, p, kProcessando, r, std::nullopt, "");
      auto c =
          sefaz.CancelarPorSubstituicao(ctx, SoDigitos(emitente.CNPJ), p.Chave, r.Protocolo, cred, p.SubstitutaChave);
      // After a refusal the attempt stays PROCESSANDO, so it remains unsettled instead of passing
      // for a second valid note.
      auto st = c.Autorizado ? std::string(kCancelado) : std::string(kProcessando);
      // A refused event must not wipe the authorisation the consultation just stored.
      if (!c.Autorizado && c.Protocolo.empty()) c.Protocolo = r.Protocolo;
      guardarSobTrava(ctx, p, st, c, kEventoCancelamento, kJustificativaSubstituicao);
    } else if (p.SubstitutaStatus == kRejeitado || p.SubstitutaStatus == kDenegado) {
      // The offline note failed: the authorised attempt is the sale's one valid note.
      guardarSobTrava(ctx, p, kAutorizado, r, kEventoConsulta, "");
    }
    return;
  }
  // The authority does not hold the attempt: its number is voided so it never becomes a note.
  auto protocolo = inutilizarOuFalhar(ctx, p, cred, kJustificativaInutilizacaoContingencia);
  // SUBSTITUIDO, unlike REJEITADO, tells that the sale already has its offline note.
  r.Motivo = "Substituída pela NFC-e de contingência; número inutilizado (protocolo " + protocolo + ").";
  guardarSobTrava(ctx, p, kSubstituido, r, kEventoConsulta, "");
}

// Whether signed XML was stored decides the path: with it the note may have been sent and must be
// consulted; without it the number can be voided directly.
void Service::recuperarInterrompida(const Context& ctx, const fiscal::Sefaz& sefaz, const PendenteFiscal& p) const {
  if (!p.XML.empty()) {
    // Signed bytes are stored before they leave, so this note may be at the authority: it
    // becomes an unanswered attempt, and its number is touched only after a consultation.
    RespostaFiscal r;
    r.Status = std::string(kProcessando);
    r.Codigo = "SEM_RESPOSTA";
    r.Motivo = kMotivoInterrompida;
    // Set only if the row was still PENDENTE under the lock. If another worker or request settled
    // it meanwhile, nothing is written and no consultation follows.
    bool tomada = false;
    database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
      if (repo_->TravarDocumento(tx, p.CompanyID, p.ID).Status != kPendente) return;
      repo_->AtualizarRetorno(tx, p.ID, kProcessando, r);
      repo_->RegistrarEvento(tx, p.ID, kEventoAutorizacao, kProcessando, r, "");
      tomada = true;
    });
    // Done after the transaction, so the row is not locked during the network call. If it throws,
    // the row is already PROCESSANDO and is found later among the unanswered attempts.
    if (tomada) resolverTentativa(ctx, sefaz, p);
    return;
  }
  // Never signed, so never sent: voiding the number keeps the series whole at the authority,
  // and the rejected row lets the sale be issued again with the next number.
  auto cred = CredenciaisDaEmpresa(ctx, p.CompanyID, p.BranchID, p.Ambiente);
  // Voiding comes before the rejection is stored. In the opposite order the sale could be issued
  // again while this number was still open; here a refusal throws and the row stays PENDENTE for
  // another pass.
  auto protocolo = inutilizarOuFalhar(ctx, p, cred, kJustificativaInutilizacaoInterrompida);
  RespostaFiscal r;
  r.Status = std::string(kRejeitado);
  r.Codigo = "INTERROMPIDA";
  r.Motivo = "Emissão interrompida antes do envio à SEFAZ; número inutilizado (protocolo " + protocolo + ").";
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    // The voiding took a network call, so the status is checked again before it is overwritten.
    if (repo_->TravarDocumento(tx, p.CompanyID, p.ID).Status != kPendente) return;
    repo_->AtualizarRetorno(tx, p.ID, kRejeitado, r);
    repo_->RegistrarEvento(tx, p.ID, kEventoAutorizacao, kRejeitado, r, "");
  });
}

// Needs no provider: it closes rows still PENDENTE after five minutes, without voiding their
// numbers. A note that fails is logged and does not hold up the others.
void Service::recuperarSimuladas(const Context& ctx) const {
  std::vector<PendenteFiscal> notas;
  try {
    notas = repo_->NotasInterrompidas(ctx, kSimulado, kIdadeDaInterrompida, kPorPassada);
  } catch (...) {
    log_.Error("contingência: não deu para listar as emissões simuladas interrompidas",
               {{"error", apperr::Texto(std::current_exception())}});
    return;
  }
  for (const auto& p : notas) {
    try {
      // The simulation answers in-process and stores nothing before its answer, so such a
      // note never reached anyone: it is closed and the sale can be issued again (its number
      // stays unused, which no authority will ever ask about).
      RespostaFiscal r;
      r.Status = std::string(kRejeitado);
      r.Codigo = "INTERROMPIDA";
      r.Motivo = "Emissão simulada interrompida antes de terminar; a venda pode ser emitida de novo.";
      database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
        // The listing took no lock, so a note settled since then is left as it is.
        if (repo_->TravarDocumento(tx, p.CompanyID, p.ID).Status != kPendente) return;
        repo_->AtualizarRetorno(tx, p.ID, kRejeitado, r);
        repo_->RegistrarEvento(tx, p.ID, kEventoAutorizacao, kRejeitado, r, "");
      });
    } catch (...) {
      log_.Warn("contingência: emissão simulada interrompida ainda não resolvida",
                {{"documento", p.ID.String()}, {"error", apperr::Texto(std::current_exception())}});
    }
  }
}

// Returns false only when the listing fails, which makes Sincronizar end its pass; events that
// fail one by one still give true. Branches that do not answer are added to `pular` for the later
// steps.
bool Service::retomarEventosEmVoo(const Context& ctx, bool comSefaz, std::unordered_set<Uuid>& pular) const {
  std::vector<EventoEmVoo> eventos;
  try {
    eventos = repo_->EventosEmVoo(ctx, kIdadeMinimaDaTentativa, kPorPassada);
  } catch (...) {
    log_.Error("contingência: não deu para listar os eventos sem resposta",
               {{"error", apperr::Texto(std::current_exception())}});
    return false;
  }
  for (const auto& ev : eventos) {
    // Without the direct provider an event of a SEFAZ note stays in flight, while a simulated
    // note's event can still be settled.
    if (pular.contains(ev.BranchID) || (ev.Provider == kSefaz && !comSefaz)) continue;
    try {
      database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
        // Held by the request still sending it, or by another server's worker: not ours.
        if (!repo_->TentarTravarEvento(tx, ev.DocumentID)) return;
        auto atual = repo_->EventoEmVooDoDocumento(tx, ev.DocumentID);
        // Read again after the claim: the listed event may have been settled, or another may now
        // be in flight for the same document. Acting on the old copy could send it twice.
        if (!atual || atual->ID != ev.ID) return;
        resolverEventoEmVoo(tx, repo_->BuscarDocumento(tx, ev.CompanyID, ev.DocumentID), *atual);
      });
    } catch (...) {
      auto e = std::current_exception();
      log_.Warn("contingência: evento sem resposta ainda não resolvido",
                {{"documento", ev.DocumentID.String()}, {"error", apperr::Texto(e)}});
      if (auto ap = apperr::From(e); ap && ap->code() == "SEFAZ_SEM_RESPOSTA") pular.insert(ev.BranchID);
    }
  }
  return true;
}

// Rebuilds the request from the stored row, so the authority sees the range, environment and
// justification of the first sending and can recognise the repeat.
void Service::retomarInutilizacao(const Context& ctx, const fiscal::Sefaz& sefaz, const Inutilizacao& i) const {
  auto emitente = repo_->BuscarEmitente(ctx, i.CompanyID, i.BranchID);
  PedidoInutilizacao pedido;
  pedido.Credenciais = CredenciaisDaEmpresa(ctx, i.CompanyID, i.BranchID, i.Ambiente);
  pedido.CNPJ = SoDigitos(emitente.CNPJ);
  pedido.CodigoUF = CodigoUFDoIBGE(emitente.CodigoIBGE);
  // The year the row was created, not the current one: a voiding begun on 31 December and resumed
  // on 1 January must keep its first year.
  pedido.Ano = AnoLocal(i.CreatedAt);
  pedido.Modelo = i.Modelo;
  pedido.Serie = i.Serie;
  pedido.NumeroInicial = i.NumeroInicial;
  pedido.NumeroFinal = i.NumeroFinal;
  pedido.Justificativa = i.Justificativa;
  // Runs between the listing and the claim, a gap in which another worker can finish the same row.
  if (antesDeTravarInutilizacao_) antesDeTravarInutilizacao_(i);
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    // The same claim as the notes' events: another worker on it holds the lock, and one that
    // finished has left the row settled.
    if (!repo_->TentarTravarEvento(tx, i.ID) || repo_->BuscarInutilizacao(tx, i.CompanyID, i.ID).Status != "PENDENTE")
      return;
    // Sent while the claim is held, so two workers cannot both send it. If the call throws, the
    // row stays PENDENTE and a later pass repeats it.
    auto r = sefaz.Inutilizar(tx, pedido);
    // 256 for the very range sent before means that request went through, unless another
    // voiding of ours explains it.
    const bool feita = r.Autorizado || JaInutilizado(r, i.NumeroInicial, i.NumeroFinal) ||
                       (r.Codigo == "256" && !repo_->OutraInutilizacaoNaFaixa(tx, i));
    // Example: 7-9 answered 256 becomes HOMOLOGADA when no other voiding of ours overlaps it. If 8
    // had been voided separately, that explains the 256, so 7-9 is REJEITADA and the numbering
    // does not move.
    repo_->AtualizarInutilizacao(tx, i.ID, feita ? "HOMOLOGADA" : "REJEITADA", r);
    // As the voiding route does: a voided number is never issued.
    if (feita) repo_->AvancarNumeracao(tx, i.BranchID, i.Modelo, i.Serie, i.NumeroFinal);
  });
}

// Returning means the number is voided, now or earlier; any other answer throws. Callers rely on
// this to write the note's final status only afterwards.
std::string Service::inutilizarOuFalhar(const Context& ctx, const PendenteFiscal& p, const Credenciais& cred,
                                        const char* justificativa) const {
  auto inut = InutilizarNumero(ctx, p, cred, justificativa);
  if (!inut.Autorizado && !JaInutilizado(inut, p.Numero, p.Numero))
    throw apperr::Fiscal("FISCAL_INUTILIZATION_REJECTED", "A SEFAZ recusou a inutilização: " + inut.Motivo);
  return inut.Protocolo;
}

// Voids the single number of a note and returns the authority's answer even when it is a refusal,
// leaving the judgement to the caller. The sequence is not advanced, since this number had already
// been given to the note.
RespostaFiscal Service::InutilizarNumero(const Context& ctx, const PendenteFiscal& p, const Credenciais& cred,
                                         const char* justificativa) const {
  auto emitente = repo_->BuscarEmitente(ctx, p.CompanyID, p.BranchID);
  int uf = CodigoUFDoIBGE(emitente.CodigoIBGE);
  Inutilizacao i;
  i.CompanyID = p.CompanyID;
  i.BranchID = p.BranchID;
  i.Modelo = p.Modelo;
  i.Serie = p.Serie;
  i.NumeroInicial = p.Numero;
  i.NumeroFinal = p.Numero;
  i.Ambiente = cred.Ambiente;
  i.Justificativa = justificativa;
  i.Status = "PENDENTE";
  i.Provider = std::string(kSefaz);
  // Committed as PENDENTE before anything is sent. If the process stops or the call throws, the
  // row remains and Sincronizar can resume it through retomarInutilizacao.
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) { repo_->CriarInutilizacao(tx, i); });

  PedidoInutilizacao pedido;
  pedido.Credenciais = cred;
  pedido.CNPJ = SoDigitos(emitente.CNPJ);
  pedido.CodigoUF = uf;
  // Taken from the note's creation, so a note from December voided in January is voided in its own
  // year.
  pedido.Ano = AnoLocal(p.CriadoEm);
  pedido.Modelo = p.Modelo;
  pedido.Serie = p.Serie;
  pedido.NumeroInicial = p.Numero;
  pedido.NumeroFinal = p.Numero;
  pedido.Justificativa = justificativa;
  auto r = ProviderDe(kSefaz)->Inutilizar(ctx, pedido);
  // A 256 counts as success here, because the range is the single number p.Numero.
  const char* situacao = r.Autorizado || JaInutilizado(r, p.Numero, p.Numero) ? "HOMOLOGADA" : "REJEITADA";
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) { repo_->AtualizarInutilizacao(tx, i.ID, situacao, r); });
  return r;
}

// The branch asked for comes first, then the caller's own; with neither, the count covers the
// whole company. The company is taken from the identity, so a caller cannot ask about another one.
Pendencias Service::BuscarPendencias(const Context& ctx, const std::optional<Uuid>& filial) const {
  auto id = authctx::ExigirIdentidade(ctx);
  return repo_->BuscarPendencias(ctx, id->CompanyID, filial ? filial : id->BranchID);
}

}  // namespace tivra::fiscal
