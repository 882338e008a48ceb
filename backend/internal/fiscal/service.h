#pragma once
// Fiscal issuing. Every operation takes the caller's identity first (401 without one) and
// never reads or changes another company's data.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "auditoria/service.h"
#include "authctx/authctx.h"
#include "cofre/cofre.h"
#include "database/database.h"
#include "fiscal/arquivo.h"
#include "fiscal/configuracao.h"
#include "fiscal/documento.h"
#include "fiscal/pacote.h"
#include "fiscal/provider.h"
#include "fiscal/repository.h"
#include "logger/logger.h"
#include "rotas/agendador.h"

namespace tivra::fiscal {

class Sefaz;

// The document state of a provider answer: CANCELADO when the answer says so, AUTORIZADO by
// the flag, else the answer's own status when it is one a document keeps, else REJEITADO.
std::string StatusDaResposta(const RespostaFiscal& r);

inline constexpr const char* kJustificativaContingencia = "SEFAZ sem resposta na autorizacao da NFC-e no caixa";
inline constexpr const char* kJustificativaInutilizacaoContingencia =
    "Numero substituido por NFC-e emitida em contingencia off-line";
inline constexpr const char* kJustificativaInutilizacaoNaoRecebida =
    "Numero nao utilizado: a SEFAZ nao recebeu a nota desta tentativa";
inline constexpr const char* kJustificativaInutilizacaoInterrompida =
    "Numero nao utilizado: emissao interrompida antes do envio a SEFAZ";

class Service : public std::enable_shared_from_this<Service> {
 public:
  Service(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db, cofre::Cofre cofre)
      : repo_(std::move(repo)), db_(std::move(db)), cofre_(std::move(cofre)) {}

  std::vector<Configuracao> ListarConfiguracoes(const Context& ctx) const;
  Configuracao BuscarConfiguracao(const Context& ctx, const Uuid& filial) const;
  // Absent members keep the stored values; the branch is the request's or the caller's own.
  Configuracao DefinirConfiguracao(const Context& ctx, const DefinirConfiguracaoRequest& req) const;

  // The branch's CSC token in clear, empty when none is stored. Never leaves the server.
  std::string CSCDaFilial(const Context& ctx, const Uuid& filial) const;
  // Sealed with the vault; 500 VAULT_UNAVAILABLE when no key is configured.
  std::string CifrarSegredo(const std::string& texto) const;

  void ComAuditoria(std::shared_ptr<auditoria::Service> a) { auditoria_ = std::move(a); }
  void ComLog(logger::Logger log) { log_ = std::move(log); }
  // Called after a consultation or the contingency worker has stored AUTORIZADO on a document,
  // outside that transaction (a standalone NF-e's effects run there); `usuario` is who asked,
  // or the attempt's own user for the worker.
  using AoAutorizar = std::function<void(const Context&, const Uuid& documento, const Uuid& usuario)>;
  void ComAoAutorizar(AoAutorizar f) { aoAutorizar_ = std::move(f); }

  SituacaoFiscalPadrao BuscarPadraoFiscal(const Context& ctx) const;
  // Values equal to the factory set delete the company's row.
  SituacaoFiscalPadrao DefinirPadraoFiscal(const Context& ctx, const PadraoFiscalRequest& req) const;

  IBSCBS BuscarIBSCBS(const Context& ctx) const;
  IBSCBS DefinirIBSCBS(const Context& ctx, const DefinirIBSCBSRequest& req) const;

  std::vector<Certificado> ListarCertificados(const Context& ctx) const;
  Certificado BuscarCertificado(const Context& ctx, const Uuid& id) const;
  Certificado EnviarCertificado(const Context& ctx, const EnviarCertificadoRequest& req) const;
  Certificado AtivarCertificado(const Context& ctx, const Uuid& id) const;
  void ExcluirCertificado(const Context& ctx, const Uuid& id) const;
  // The active certificate's PKCS#12 bytes and password, in clear. Needs no identity: the
  // company is given, so background workers use it too. Nothing is cached.
  std::pair<std::string, std::string> MaterialDoCertificado(const Context& ctx, const Uuid& empresa) const;
  // The same into the credentials, with the certificate's id and version.
  void ComCertificadoAtivo(const Context& ctx, const Uuid& empresa, Credenciais& cred) const;

  std::shared_ptr<Repository> Repo() const { return repo_; }
  std::shared_ptr<database::DB> DB() const { return db_; }

  // Issuing a finalised sale's NFC-e (65, also for 0) or NF-e (55). A refusal by the
  // authority is an answer (a REJEITADO document), not an error.
  Documento Emitir(const Context& ctx, const Uuid& venda, int modelo) const;
  // Numbers the note and commits its PENDENTE row (joining the caller's transaction when
  // there is one); any failure inside hands the number back.
  std::pair<Documento, EnvioDocumento> PrepararDocumento(const Context& ctx, const Uuid& empresa,
                                                         const VendaParaEmissao& venda, const Configuracao& cfg,
                                                         const Emitente& emitente, int modelo,
                                                         const std::optional<ContingenciaDaNota>& contingencia) const;
  // Stores the failure of a provider call on the row (REJEITADO) with its event, then
  // rethrows `erro` (or the storage failure).
  [[noreturn]] void RegistrarFalha(const Context& ctx, std::exception_ptr erro, const Uuid& documento) const;
  // Sends a prepared note to its provider under `solto`, a context already apart from the
  // request's cancellation. A failure before the signed note is stored is the row's REJEITADO
  // and is rethrown; after it the note may have reached the authority, so the answer is
  // PROCESSANDO "SEM_RESPOSTA", open for a consultation.
  RespostaFiscal EnviarParaAutorizacao(const Context& solto, const Provider& provider, EnvioDocumento& envio,
                                       const Uuid& documento) const;
  // The provider's answer on the row and its event, in one transaction.
  void GuardarRetorno(const Context& ctx, const Uuid& documento, std::string_view tipoDoEvento, std::string_view status,
                      const RespostaFiscal& r, const std::string& justificativa = "") const;
  // The audit line of an issuing attempt.
  void AuditarEmissao(const Context& ctx, const authctx::Identity& quem, const Uuid& documento,
                      std::string descricao) const;
  Credenciais CredenciaisDoProvider(const Context& ctx, const Configuracao& cfg, const Uuid& empresa) const;
  // The provider of the settings' value: SEFAZ (PROVIDER_UNAVAILABLE without one), SIMULADO,
  // otherwise INVALID_PROVIDER.
  std::shared_ptr<const Provider> ProviderDe(std::string_view nome) const;
  std::pair<std::vector<Documento>, int64_t> ListarDocumentos(const Context& ctx, FiltroDocumentos filtro) const;
  // With its events.
  Documento BuscarDocumento(const Context& ctx, const Uuid& id) const;

  // Events on issued documents and number voiding (service_eventos.cpp). A cancellation or a
  // letter is recorded in flight before it leaves and holds the note's event lock until its
  // answer is stored, so one note sees one such operation at a time; one that a stopped
  // process left in flight is settled first by asking the authority.
  Documento Cancelar(const Context& ctx, const std::string& justificativa, const Uuid& documento) const;
  Documento Consultar(const Context& ctx, const Uuid& documento) const;
  Inutilizacao Inutilizar(const Context& ctx, const std::optional<Uuid>& filial, int modelo,
                          const std::optional<int>& serie, int64_t inicial, int64_t final,
                          const std::string& justificativa) const;
  std::vector<Inutilizacao> ListarInutilizacoes(const Context& ctx) const;
  // Registers a correction letter on an authorised NF-e; answers it with all its events.
  Documento CartaDeCorrecao(const Context& ctx, const std::string& correcao, const Uuid& documento) const;
  // The credentials a document is spoken for with: its own environment, the branch's CSC and,
  // unless it was simulated, the company's active certificate.
  Credenciais CredenciaisDoDocumento(const Context& ctx, const Configuracao& cfg, const Documento& doc) const;

  // The direct provider, set by the composition root when the NF-e schemas were found.
  void ComSefaz(std::shared_ptr<const Provider> sefaz) { sefaz_ = std::move(sefaz); }
  std::shared_ptr<const Provider> Sefaz() const { return sefaz_; }
  // The fiscal archive's nudge; always present, so issuing nudges whether or not it runs.
  std::shared_ptr<rotas::Sinal> AvisoArquivo() const { return avisoArquivo_; }
  // The archive folder (XML_DIR); empty leaves the archive off.
  void ComArquivo(const std::string& pasta);
  // Starts the archive worker when there is a folder: 5 s, then every 60 s or at a nudge.
  void IniciarArquivo(rotas::Agendador& agendador) const;
  std::shared_ptr<ArquivoFiscal> Arquivo() const { return arquivo_; }

  // Offline contingency of NFC-e issued through the direct provider. The window lives in
  // memory only (a restart forgets it); its lock is never held across a call.
  bool EmContingencia(const Uuid& filial) const;
  void AbrirContingencia(const Uuid& filial) const;
  void FecharContingencia(const Uuid& filial) const;
  // The window's clock (tests move it).
  void ComRelogio(std::function<tempo::Instante()> agora) { agora_ = std::move(agora); }
  // Tests only: runs between the worker's listing of an interrupted voiding and its claim of
  // it, where another pass may settle it first. Set before the passes run.
  void AntesDeTravarInutilizacao(std::function<void(const Inutilizacao&)> f) {
    antesDeTravarInutilizacao_ = std::move(f);
  }
  // Issues the sale's NFC-e offline (emission type 9) without contacting the authority;
  // `substitui` is the unanswered attempt it replaces.
  Documento EmitirEmContingencia(const Context& ctx, const authctx::Identity& id, const VendaParaEmissao& venda,
                                 const Configuracao& cfg, const Emitente& emitente, const IBSCBS& ibscbs,
                                 const fiscal::Sefaz& sefaz, const std::optional<Uuid>& substitui) const;
  // The synchronisation worker: the first pass after `primeira`, then one `intervalo` after
  // the end of each pass. Nothing starts with an interval <= 0; without a direct provider a
  // pass only settles simulated issues a stopped process left behind.
  void Iniciar(rotas::Agendador& agendador, Clock::duration intervalo,
               Clock::duration primeira = std::chrono::seconds(30)) const;
  // One pass: settles issues a stopped process left PENDENTE, transmits offline notes, then
  // settles attempts left without an answer.
  void Sincronizar(const Context& ctx) const;
  // Credentials of a document's branch for its own environment; the certificate is always
  // read, since only direct-provider documents get here.
  Credenciais CredenciaisDaEmpresa(const Context& ctx, const Uuid& empresa, const Uuid& filial,
                                   const std::string& ambiente) const;
  // Voids the number of a replaced attempt (with the year of its creation).
  RespostaFiscal InutilizarNumero(const Context& ctx, const PendenteFiscal& p, const Credenciais& cred,
                                  const char* justificativa = kJustificativaInutilizacaoContingencia) const;
  // Counts for the point of sale; the branch given, else the caller's, else the company.
  Pendencias BuscarPendencias(const Context& ctx, const std::optional<Uuid>& filial) const;

  // The accountant's package of the caller's company.
  PacoteXMLs PacoteDoContador(const Context& ctx, const std::optional<Uuid>& filial, const Momento& inicio,
                              const Momento& fim, const std::string& ambiente) const;

 private:
  void transmitirContingencia(const Context& ctx, const fiscal::Sefaz& sefaz, const PendenteFiscal& p) const;
  void resolverTentativa(const Context& ctx, const fiscal::Sefaz& sefaz, const PendenteFiscal& p) const;
  // An issue left PENDENTE by a stopped process: with its signed note stored it becomes an
  // unanswered attempt and is consulted; never signed, its number is voided.
  void recuperarInterrompida(const Context& ctx, const fiscal::Sefaz& sefaz, const PendenteFiscal& p) const;
  // Simulated issues left PENDENTE by a stopped process: nothing reached an authority.
  void recuperarSimuladas(const Context& ctx) const;
  // Sends again a voiding whose process stopped before its answer was stored: voiding is
  // idempotent at the authority, which answers 256 for a number already voided.
  void retomarInutilizacao(const Context& ctx, const fiscal::Sefaz& sefaz, const Inutilizacao& i) const;
  // Runs `operar` on the caller's company's note in a transaction holding the note's event
  // lock, once no event of the note is in flight: one a stopped process left is settled first
  // (resolverEventoEmVoo), and when `jaFeito` says the settled one was this very request (a
  // retry after a crash), `operar` does not run.
  void sobTravaDeEventos(const Context& solto, const Uuid& empresa, const Uuid& documento,
                         const std::function<bool(const EventoEmVoo&, std::string_view)>& jaFeito,
                         const std::function<void(const Context&, const Documento&)>& operar) const;
  // Sends an event recorded in flight; a send refused before anything left drops the record.
  RespostaFiscal enviarEmVoo(const Context& solto, const EventoEmVoo& ev,
                             const std::function<RespostaFiscal()>& enviar) const;
  // The note's situation at the authority, joined to its stored XML.
  RespostaFiscal consultarDocumento(const Context& ctx, const Provider& provider, const Credenciais& cred,
                                    const Documento& doc) const;
  // Stores the outcome of an event in flight from what the authority holds, under the lock
  // `tx` took: a cancellation by a consultation of the note, a letter by sending it again
  // (its duplicate means registered). Answers the outcome (CANCELADO, REGISTRADO, REJEITADO);
  // without an answer it throws and the event stays in flight.
  std::string resolverEventoEmVoo(const Context& tx, const Documento& doc, const EventoEmVoo& ev) const;
  // The cancellation's event from a consultation of its note: CANCELADO when the note is
  // cancelled there, else REJEITADO (never registered). The note's row is the caller's.
  std::string concluirCancelamento(const Context& tx, const EventoEmVoo& ev, const RespostaFiscal& c) const;
  // The worker's share: every event in flight older than the attempts' age that nobody holds.
  // False when the listing failed.
  bool retomarEventosEmVoo(const Context& ctx, bool comSefaz, std::unordered_set<Uuid>& pular) const;
  // The worker's consultations of notes whose event was settled without the authority's XML of
  // it, which store what the answer carries. A branch without an answer joins `pular`.
  void completarXMLsDeEventos(const Context& ctx, const fiscal::Sefaz& sefaz, std::unordered_set<Uuid>& pular) const;
  // Voids the attempt's number at the authority; throws when the authority refuses.
  std::string inutilizarOuFalhar(const Context& ctx, const PendenteFiscal& p, const Credenciais& cred,
                                 const char* justificativa) const;
  // Stores a worker's answer under the row lock against the row as it is then: CANCELADO
  // is final and AUTORIZADO moves only to CANCELADO; the event (when given) is appended
  // either way. Answers the status the row has afterwards.
  std::string guardarSobTrava(const Context& ctx, const PendenteFiscal& p, std::string_view status,
                              const RespostaFiscal& r, std::optional<std::string_view> evento,
                              std::string_view justificativa) const;
  // Runs the AUTORIZADO hook; its failure is logged, never the caller's.
  void avisarAutorizado(const Context& ctx, const Uuid& documento, const std::optional<Uuid>& usuario) const;

  std::shared_ptr<Repository> repo_;
  std::shared_ptr<database::DB> db_;
  cofre::Cofre cofre_;
  std::shared_ptr<auditoria::Service> auditoria_;
  logger::Logger log_;
  AoAutorizar aoAutorizar_;
  std::shared_ptr<const Provider> sefaz_;
  std::shared_ptr<const Provider> simulado_ = NovoSimulado();
  std::shared_ptr<rotas::Sinal> avisoArquivo_ = std::make_shared<rotas::Sinal>();
  std::shared_ptr<ArquivoFiscal> arquivo_;
  std::function<tempo::Instante()> agora_ = [] { return tempo::Agora(); };
  std::function<void(const Inutilizacao&)> antesDeTravarInutilizacao_;
  mutable std::mutex contingenciaMu_;
  mutable std::unordered_map<Uuid, tempo::Instante> contingenciaAte_;
};

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db,
                                     cofre::Cofre cofre);

}  // namespace tivra::fiscal
