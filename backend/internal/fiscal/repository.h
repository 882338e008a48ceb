#pragma once
// Fiscal tables. Every statement runs on the context's transaction when there is one.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/database.h"
#include "fiscal/certificados.h"
#include "fiscal/configuracao.h"
#include "fiscal/documento.h"
#include "fiscal/ibscbs.h"
#include "fiscal/padrao.h"

namespace tivra::fiscal {

class Repository {
 public:
  explicit Repository(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}

  std::vector<Configuracao> ListarConfiguracoes(const Context& ctx, const Uuid& empresa);
  // FISCAL_SETTINGS_NOT_FOUND when the branch has no row.
  Configuracao BuscarConfiguracao(const Context& ctx, const Uuid& empresa, const Uuid& filial);
  // Upsert: null members take the defaults on a new row and keep the stored values otherwise.
  void SalvarConfiguracao(const Context& ctx, const Uuid& empresa, const Uuid& filial,
                          const DefinirConfiguracaoRequest& req, const std::optional<std::string>& tokenSelado);
  // True when the branch is a live branch of the company.
  bool FilialDaEmpresa(const Context& ctx, const Uuid& empresa, const Uuid& filial);
  // The sealed CSC token; none when the column is null, FISCAL_SETTINGS_NOT_FOUND without a row.
  std::optional<std::string> Credenciais(const Context& ctx, const Uuid& filial);
  // Next number of the sequence; run it in the transaction that creates the document, so a
  // rollback hands the number back.
  int64_t ProximoNumero(const Context& ctx, const Uuid& filial, int modelo, int serie);
  Emitente BuscarEmitente(const Context& ctx, const Uuid& empresa, const Uuid& filial);

  // Tax defaults: the values in force, the regime and the catalogue counts.
  SituacaoFiscalPadrao SituacaoDoPadrao(const Context& ctx, const Uuid& empresa);
  void GravarPadrao(const Context& ctx, const Uuid& empresa, const PadraoFiscal& p);
  void ApagarPadrao(const Context& ctx, const Uuid& empresa);

  // IBS/CBS settings in force (factory values without a row); no identity check, issuing
  // calls it with the note's company.
  IBSCBS BuscarIBSCBS(const Context& ctx, const Uuid& empresa);
  void GravarIBSCBS(const Context& ctx, const Uuid& empresa, const IBSCBS& s);

  // Certificates; every read fills the days to expiry from the current time.
  std::vector<Certificado> ListarCertificados(const Context& ctx, const Uuid& empresa);
  Certificado BuscarCertificado(const Context& ctx, const Uuid& empresa, const Uuid& id);
  Certificado BuscarCertificadoAtivo(const Context& ctx, const Uuid& empresa);
  // The sealed file and password.
  std::pair<std::string, std::string> Material(const Context& ctx, const Uuid& empresa, const Uuid& id);
  void CriarCertificado(const Context& ctx, Certificado& c, const std::string& arquivoSelado,
                        const std::string& senhaSelada);
  void DesativarCertificados(const Context& ctx, const Uuid& empresa);
  void AtivarCertificado(const Context& ctx, const Uuid& id, const Uuid& empresa);
  void ExcluirCertificado(const Context& ctx, const Uuid& id, const Uuid& empresa);

  // Documents, events and voidings. The store enforces no state transition: it writes the
  // status its caller gives.
  // The page (without events) and the count of all matching rows.
  std::pair<std::vector<Documento>, int64_t> ListarDocumentos(const Context& ctx, const FiltroDocumentos& f);
  // FISCAL_DOCUMENT_NOT_FOUND also for another company's document.
  Documento BuscarDocumento(const Context& ctx, const Uuid& empresa, const Uuid& id);
  // Locks the row until the transaction ends; only the identifying columns, status,
  // protocol, provider and total are filled.
  Documento TravarDocumento(const Context& ctx, const Uuid& empresa, const Uuid& id);
  // The sale's live document (PENDENTE, PROCESSANDO, AUTORIZADO, CONTINGENCIA) of the model,
  // not counting `exceto` (the attempt a contingency note replaces).
  std::optional<Documento> DocumentoAutorizadoDaVenda(const Context& ctx, const Uuid& empresa, const Uuid& venda,
                                                      int modelo, const std::optional<Uuid>& exceto = std::nullopt);
  // Fills ID, CreatedAt and UpdatedAt. FISCAL_DOCUMENT_DUPLICATE on a taken number or key.
  void CriarDocumento(const Context& ctx, Documento& d);
  // Stores an answer on the row, whatever its company; an unknown id changes nothing.
  void AtualizarRetorno(const Context& ctx, const Uuid& id, std::string_view status, const RespostaFiscal& r);
  // The signed note, stored before it is sent.
  void GuardarXMLAssinado(const Context& ctx, const Uuid& id, const std::string& xml);
  // The row's xml_retorno; empty when null or when there is no such row.
  std::string XMLDoDocumento(const Context& ctx, const Uuid& id);
  // Keeps the cancellation XML when the answer has one, else the note's.
  void RegistrarEvento(const Context& ctx, const Uuid& documento, std::string_view tipo, std::string_view status,
                       const RespostaFiscal& r, std::string_view justificativa);
  std::vector<Evento> ListarEventos(const Context& ctx, const Uuid& documento);
  // The sale with recipient, lines (snapshot values, else the product's effective taxation)
  // and payments. SALE_NOT_FOUND when the company has no such sale.
  VendaParaEmissao BuscarVendaParaEmissao(const Context& ctx, const Uuid& empresa, const Uuid& venda);
  // Locks the sale row until the transaction ends and answers its status; none when the
  // company has no such sale.
  std::optional<std::string> TravarVenda(const Context& ctx, const Uuid& empresa, const Uuid& venda);
  // Rows of the range that are not REJEITADO.
  int64_t ContarDocumentosNaFaixa(const Context& ctx, const Uuid& filial, int modelo, int serie, int64_t de,
                                  int64_t ate);
  // Fills ID and CreatedAt. INVALID_INUTILIZATION when a check fails.
  void CriarInutilizacao(const Context& ctx, Inutilizacao& i);
  void AtualizarInutilizacao(const Context& ctx, const Uuid& id, std::string_view status, const RespostaFiscal& r);
  Inutilizacao BuscarInutilizacao(const Context& ctx, const Uuid& empresa, const Uuid& id);
  // The 200 newest.
  std::vector<Inutilizacao> ListarInutilizacoes(const Context& ctx, const Uuid& empresa);
  // Direct-provider voidings still PENDENTE older than `idadeMinima`: their process stopped
  // before the answer was stored.
  // Whether another homologated voiding of the branch covers a number of the range.
  bool OutraInutilizacaoNaFaixa(const Context& ctx, const Inutilizacao& i);
  std::vector<Inutilizacao> InutilizacoesInterrompidas(const Context& ctx, std::chrono::seconds idadeMinima,
                                                       int limite);

  // Correction letters (fiscal_events rows of type CARTA_CORRECAO) and the numbering a
  // voiding moves (repository_eventos.cpp).
  struct CartaGuardada {
    Uuid ID;
    int Sequencia = 0;
    std::string XML;  // empty when none was stored
  };
  int64_t CartasRegistradas(const Context& ctx, const Uuid& documento);
  // A registered letter of the document; none otherwise.
  std::optional<CartaGuardada> CartaDoDocumento(const Context& ctx, const Uuid& documento, const Uuid& evento);
  // Events in flight (fiscal_eventos_em_voo). The exchange of one note's events, or of one
  // voiding, is claimed by a transaction-scoped lock on its id: who sends holds it until the
  // outcome is stored, so a lock that can be taken means nobody is on it any more.
  void TravarEvento(const Context& ctx, const Uuid& id);
  bool TentarTravarEvento(const Context& ctx, const Uuid& id);
  // Fills ID. The sender records it on a context outside its own transaction, so it is
  // committed before the request leaves.
  void RegistrarEventoEmVoo(const Context& ctx, EventoEmVoo& e);
  std::optional<EventoEmVoo> EventoEmVooDoDocumento(const Context& ctx, const Uuid& documento);
  // Every company's, older than `idadeMinima`, oldest first.
  std::vector<EventoEmVoo> EventosEmVoo(const Context& ctx, std::chrono::seconds idadeMinima, int limite);
  // Turns the event in flight into its fiscal_events row (the text, sequence and user it was
  // sent with; a cancellation takes the next sequence of its type). False when it was no
  // longer in flight, and then nothing is written.
  bool ConcluirEventoEmVoo(const Context& ctx, const EventoEmVoo& e, std::string_view status, const RespostaFiscal& r);
  // Nothing of it left for the authority.
  void DescartarEventoEmVoo(const Context& ctx, const Uuid& id);
  // A letter whose sequence the authority already held, from a send that left no record here:
  // it is recorded REGISTRADO with no text, protocol, XML or user and `motivo` saying so, and
  // the letter in flight moves to the next sequence (none after the 20th), in one statement.
  void AvancarCartaEmVoo(const Context& ctx, const Uuid& id, const std::string& motivo);
  // Events settled before the authority's XML of them came: a cancelled note without its
  // cancellation's XML, a registered letter without its own. A consultation's answer fills what
  // it carries (the note's xml_cancelamento and its CANCELAMENTO event, each letter by its
  // sequence), never replacing what is stored; when something is still missing afterwards the
  // consultation is counted for the note, and the count is dropped once nothing is.
  void CompletarEventos(const Context& ctx, const Uuid& documento, const RespostaFiscal& consulta);
  // Direct-provider notes still lacking an event's XML, with no event in flight, consulted fewer
  // than `maximo` times so far and not within `intervalo`; every company's, oldest first.
  std::vector<PendenteFiscal> NotasSemXMLDeEvento(const Context& ctx, int maximo, std::chrono::seconds intervalo,
                                                  int limite);
  // Those notes of the company (of the branch, when given) the worker still consults.
  int64_t ContarSemXMLDeEvento(const Context& ctx, const Uuid& empresa, const std::optional<Uuid>& filial);
  // Consultations the worker makes for a note's missing event XML before it leaves the note
  // to a manual consultation; until then the note counts as pending.
  static constexpr int kConsultasSemXML = 10;
  // True when a contingency note replaces the document.
  bool TemSubstituta(const Context& ctx, const Uuid& documento);
  // The series' last number becomes at least `ultimo`, under the counter row's lock.
  void AvancarNumeracao(const Context& ctx, const Uuid& filial, int modelo, int serie, int64_t ultimo);

  // Offline contingency. Both worker queries read every company's direct-provider rows,
  // oldest first; attempts come with the offline note that replaces them, if any.
  std::vector<PendenteFiscal> PendentesDeTransmissao(const Context& ctx, int limite);
  std::vector<PendenteFiscal> TentativasSemResposta(const Context& ctx, std::chrono::seconds idadeMinima, int limite);
  // Rows of `provider` still PENDENTE older than `idadeMinima`: issues whose process stopped
  // between numbering and storing the answer. XML holds the signed note when it was stored.
  std::vector<PendenteFiscal> NotasInterrompidas(const Context& ctx, std::string_view provider,
                                                 std::chrono::seconds idadeMinima, int limite);
  Pendencias BuscarPendencias(const Context& ctx, const Uuid& empresa, const std::optional<Uuid>& filial);

 private:
  // A worker listing's row: id, company_id, branch_id, modelo, serie, numero, chave, ambiente,
  // the XML, created_at, user_id.
  static PendenteFiscal PendenteDaLinha(const database::Linha& l);

  std::shared_ptr<database::DB> db_;
};

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db);

}  // namespace tivra::fiscal
