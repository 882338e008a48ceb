#pragma once
// What crosses between issuing and a provider (the tax authority's web services, or the
// local simulation), and the provider interface itself. None of these records is stored
// or serialised as such.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <date/tz.h>

#include "core/contexto.h"
#include "core/decimal.h"
#include "core/tempo.h"
#include "core/uuid.h"
#include "fiscal/ibscbs.h"
#include "nfe/model.h"

namespace tivra::fiscal {

// What a provider needs to speak for a branch; never stored. The certificate stays empty
// for the simulated provider.
struct Credenciais {
  std::string Ambiente;  // PRODUCAO or HOMOLOGACAO
  std::string CSCID;
  std::string CSCToken;
  std::string Certificado;  // PKCS#12 bytes
  std::string SenhaCertificado;
  // The stored certificate's id and version (its update time): together they name the
  // opened certificate the process keeps. Empty: the bytes are opened for this use alone.
  std::string CertificadoID, CertificadoVersao;
};

// Issuer or recipient of a note.
struct Parte {
  std::string Documento;  // CNPJ or CPF
  std::string Nome, NomeFantasia;
  int CRT = 0;
  std::string InscricaoEstadual, Email, Telefone;
  std::string Logradouro, Numero, Complemento, Bairro, Municipio, CodigoIBGE, UF, CEP;
};

// One line of a note (not the stock module's record of the same name).
struct ItemDocumento {
  int Sequencia = 0;
  std::string Codigo, GTIN, Descricao, Unidade;
  Decimal Quantidade, ValorUnitario;        // 4 places
  Decimal ValorTotal, Desconto, Acrescimo;  // 2 places
  std::string NCM, CEST, CFOP;
  int Origem = 0;
  std::string CSTICMS, CSOSN;
  Decimal AliquotaICMS;
  std::string CSTPIS;
  Decimal AliquotaPIS;
  std::string CSTCOFINS;
  Decimal AliquotaCOFINS;
};

struct PagamentoDocumento {
  std::string Forma;  // DINHEIRO, PIX, CARTAO_CREDITO, …
  Decimal Valor;      // the part of the sale it settles
  Decimal Troco;      // change handed back out of it
  // What the customer handed over: the note's vPag and the paid value every receipt prints,
  // so that the payments less the change make the total.
  Decimal Entregue() const { return Valor + Troco; }
};

// The offline-contingency data of a note.
struct ContingenciaDoEnvio {
  tempo::Instante Entrada{};
  std::string Justificativa;
};

// NF-e-only details; only standalone invoices fill them.
struct DetalhesNFe {
  std::string Natureza;
  int64_t Finalidade = 1;
  std::optional<bool> ConsumidorFinal;
  std::string Presenca;
  std::optional<tempo::Instante> DataSaida;
  std::vector<std::string> Referencias;
  std::shared_ptr<const nfe::Transporte> Transporte;
  std::shared_ptr<const nfe::Cobranca> Cobranca;
  std::vector<nfe::Pagamento> Pagamentos;
};

// One note to authorise.
struct EnvioDocumento {
  fiscal::Credenciais Credenciais;
  std::string Chave;
  int Modelo = 65;
  int Serie = 0;
  int64_t Numero = 0;
  tempo::Instante Emissao{};
  Parte Emitente;
  std::optional<Parte> Destinatario;
  std::vector<ItemDocumento> Itens;
  std::vector<PagamentoDocumento> Pagamentos;
  Decimal Total, Desconto, Acrescimo, Frete;
  std::string Observacao;
  std::string Referencia;  // echoed back; issuing puts the document's id here
  std::optional<fiscal::IBSCBS> IBSCBS;
  int TipoEmissao = 1;  // 1 normal, 9 offline contingency
  std::optional<ContingenciaDoEnvio> Contingencia;
  std::optional<DetalhesNFe> NFe;
  // Set by issuing: a provider calls it with the signed note (the very bytes it sends) just
  // before the note leaves; it stores them on the document. When it throws, nothing may be
  // sent. Once it has been called, issuing treats any exception from the provider as "may
  // have left": the document stays PROCESSANDO, never REJEITADO.
  std::function<void(const std::string& xmlAssinado)> GuardarAssinada;
};

struct PedidoCancelamento {
  fiscal::Credenciais Credenciais;
  std::string DocumentoEmitente;
  int Modelo = 65;
  std::string Chave, Protocolo, Justificativa, Referencia;
};

struct PedidoCorrecao {
  fiscal::Credenciais Credenciais;
  std::string DocumentoEmitente;
  std::string Chave;
  int Sequencia = 1;
  std::string Correcao;
};

struct PedidoInutilizacao {
  fiscal::Credenciais Credenciais;
  std::string CNPJ;
  int CodigoUF = 0;
  int Ano = 0;
  int Modelo = 65;
  int Serie = 0;
  int64_t NumeroInicial = 0, NumeroFinal = 0;
  std::string Justificativa;
};

struct DocumentoConsultado {
  std::string Chave, Referencia;
  int Modelo = 65;
  std::string XMLEnviado;  // the signed note as sent, when known
};

// An event of the note that the authority listed in a consultation.
struct EventoDaAutoridade {
  std::string Tipo;  // tpEvento: 110111 cancellation, 110112 by substitution, 110110 letter
  int Sequencia = 1;
  std::string Protocolo;
  std::string XML;  // its procEventoNFe; empty when the answer did not carry it
};

// Every provider answer. An empty text field counts as absent when stored.
struct RespostaFiscal {
  bool Autorizado = false;
  std::string Status;  // AUTORIZADO, REJEITADO, DENEGADO, PROCESSANDO, CONTINGENCIA, CANCELADO, REGISTRADO, HOMOLOGADA
  std::string Codigo;  // cStat, or SEM_RESPOSTA / CONTINGENCIA / an application code
  std::string Motivo;
  std::string Protocolo;
  std::string Recibo;
  std::string Chave;
  std::string DanfeURL;
  std::string QRCodeURL, URLConsulta;
  std::string XML;
  std::string XMLCancelamento;
  std::string ProtocoloCancelamento;  // a consultation's: the registered cancellation's, when listed
  // A consultation's: when the authority registered the cancellation, as its event says.
  std::optional<tempo::Instante> CanceladoEm;
  std::vector<EventoDaAutoridade> Eventos;  // a consultation's: the note's registered events
  std::string Referencia;
  tempo::Instante ProcessadoEm{};
};

// A way to reach the tax authority. An exception means no verdict was reached; an answer
// with Status PROCESSANDO means the outcome is still open. Implementations hold no mutable
// state, so any number of requests may call one at once.
class Provider {
 public:
  virtual ~Provider() = default;
  virtual RespostaFiscal Autorizar(const Context& ctx, const EnvioDocumento& envio) const = 0;
  virtual RespostaFiscal Cancelar(const Context& ctx, const PedidoCancelamento& pedido) const = 0;
  virtual RespostaFiscal CartaDeCorrecao(const Context& ctx, const PedidoCorrecao& pedido) const = 0;
  virtual RespostaFiscal Consultar(const Context& ctx, const Credenciais& cred,
                                   const DocumentoConsultado& doc) const = 0;
  virtual RespostaFiscal Inutilizar(const Context& ctx, const PedidoInutilizacao& pedido) const = 0;
  virtual std::string Nome() const = 0;  // SEFAZ or SIMULADO
};

// Answers locally with a placeholder XML; refuses the production environment.
class Simulado final : public Provider {
 public:
  RespostaFiscal Autorizar(const Context& ctx, const EnvioDocumento& envio) const override;
  RespostaFiscal Cancelar(const Context& ctx, const PedidoCancelamento& pedido) const override;
  RespostaFiscal CartaDeCorrecao(const Context& ctx, const PedidoCorrecao& pedido) const override;
  RespostaFiscal Consultar(const Context& ctx, const Credenciais& cred, const DocumentoConsultado& doc) const override;
  RespostaFiscal Inutilizar(const Context& ctx, const PedidoInutilizacao& pedido) const override;
  std::string Nome() const override { return "SIMULADO"; }
};

std::shared_ptr<const Provider> NovoSimulado();

// YYMMDDhhmm of the instant (in `zona`, the process zone when null) followed by the last
// five digits of the text.
std::string ProtocoloSimulado(tempo::Instante quando, std::string_view texto, const date::time_zone* zona = nullptr);
std::string XMLSimulado(std::string_view chave, int modelo, int serie, int64_t numero, const Decimal& total);

}  // namespace tivra::fiscal
