#pragma once
// The tax authorities' NF-e web services: SOAP 1.2 over HTTPS with the shop's A1 as client
// certificate. Authorisation, receipt and situation queries, events and number voiding.
// Every exchange is a single attempt; a Cliente keeps nothing between calls but its
// connections and may be used from several threads at once.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/contexto.h"
#include "nfe/certificado.h"
#include "nfe/erros.h"
#include "nfe/esquemas.h"
#include "nfe/model.h"
#include "nfe/servicos.h"
#include "nfe/xml.h"

typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace tivra::saida {
class Cliente;
}

namespace tivra::nfe {

struct Protocolo {
  int Ambiente = 0;
  std::string Chave, Recebimento, Numero;
  int Status = 0;
  std::string Motivo;
  bool Autorizada() const { return Status == 100 || Status == 150; }
  bool Denegada() const { return Status == 110 || Status == 301 || Status == 302 || Status == 303; }
};

struct Resultado {
  int Status = 0;
  std::string Motivo, Recibo;
  std::optional<nfe::Protocolo> Protocolo;
  std::string XML;       // the signed note, or the nfeProc when a protocol came
  std::string Resposta;  // the whole reply body, whenever one came
};

// An event of the note as a situation query lists it (one procEventoNFe).
struct EventoDaNota {
  std::string Tipo;  // tpEvento
  int Sequencia = 1;
  int Status = 0;                   // cStat of its retEvento
  std::string Protocolo, Registro;  // nProt, dhRegEvento as the authority wrote it
  // The signed evento and its retEvento as an event's own answer is kept (procEventoNFe with
  // the declaration); empty when the reply does not carry both.
  std::string XML;
  bool Registrado() const { return Status == 135 || Status == 136 || Status == 155; }
};

struct Situacao {
  int Status = 0;
  std::string Motivo;
  std::optional<nfe::Protocolo> Protocolo;
  bool Cancelada = false;
  std::string ProtocoloCancelamento, Resposta, XMLProtocolo;
  std::vector<EventoDaNota> Eventos;  // in the reply's order
};

// No usable answer from the authority: the note may or may not have arrived. The cause is
// the exchange's failure; the Resultado (signed note, and the body when one came) travels
// with it for the callers that keep the note and consult later.
class ErroDeTransmissao : public Erro {
 public:
  ErroDeTransmissao(std::string servico, std::exception_ptr causa, const std::string& textoDaCausa);
  std::string Servico;
  std::optional<nfe::Resultado> Resultado;
  std::string Resposta;  // the body when one came
};

struct PedidoDeCancelamento {
  std::string Chave, Protocolo, Justificativa, Documento;
  int Ambiente = 2;
};
struct PedidoDeSubstituicao : PedidoDeCancelamento {
  std::string ChaveSubstituta;
};
struct PedidoDeCorrecao {
  std::string Chave, Documento;
  int Ambiente = 2;
  int Sequencia = 1;
  std::string Correcao;
};
struct PedidoDeInutilizacao {
  std::string UF, CNPJ;
  int Ano = 0, Modelo = 55, Serie = 0;
  int64_t Inicial = 0, Final = 0;
  std::string Justificativa;
  int Ambiente = 2;
};

struct RetornoDeEvento {
  int StatusLote = 0, Status = 0;
  std::string Motivo, Protocolo, XML, Resposta;
  bool Registrado() const { return Status == 135 || Status == 136 || Status == 155; }
};
struct RetornoDeInutilizacao {
  int Status = 0;
  std::string Motivo, Protocolo, XML, Resposta;
  bool Homologada() const { return Status == 102; }
};
struct StatusDoServico {
  int Status = 0;
  std::string Motivo;
};

// A signed note ready to go: validated against nfe_v4.00.xsd, put in its enviNFe batch, the
// batch validated against enviNFe_v4.00.xsd and the authoriser's endpoint found. Nothing of
// it has left the process.
struct LoteDeNota {
  std::string Assinada;  // the signed note, as kept and sent
  std::string Lote;      // the batch that carries it
  EnderecoServico Endereco;
};

// What fiscal issuing uses of the client (a fake stands in for it in its tests).
class ClienteSefaz {
 public:
  virtual ~ClienteSefaz() = default;
  virtual Resultado Autorizar(const Context& ctx, const Nota& nota) = 0;
  // Autorizar and EnviarAssinada in two steps, so the caller can keep the signed note before
  // it leaves: every failure of building, signing, validating or finding the endpoint comes
  // from the first step, and only transmission failures from the second.
  virtual LoteDeNota PrepararNota(const Nota& nota) = 0;
  virtual LoteDeNota PrepararLote(int modelo, std::string_view uf, int tpAmb, std::string_view assinado) = 0;
  virtual Resultado EnviarLote(const Context& ctx, const LoteDeNota& lote) = 0;
  virtual RetornoDeEvento Cancelar(const Context& ctx, const PedidoDeCancelamento& p) = 0;
  virtual RetornoDeEvento CancelarPorSubstituicao(const Context& ctx, const PedidoDeSubstituicao& p) = 0;
  virtual RetornoDeEvento CartaDeCorrecao(const Context& ctx, const PedidoDeCorrecao& p) = 0;
  virtual Situacao Consultar(const Context& ctx, std::string_view chave, int tpAmb) = 0;
  virtual Resultado ConsultarRecibo(const Context& ctx, int modelo, std::string_view uf, int tpAmb,
                                    std::string_view recibo, std::string_view assinado) = 0;
  virtual Resultado EnviarAssinada(const Context& ctx, int modelo, std::string_view uf, int tpAmb,
                                   std::string_view assinado) = 0;
  virtual RetornoDeInutilizacao Inutilizar(const Context& ctx, const PedidoDeInutilizacao& p) = 0;
};

// The two trust pools the authorities' servers are checked against: ICP-Brasil's roots and
// its intermediate authorities. The embedded ones are built once per process.
struct PoolsDeConfianca {
  std::string RaizesPEM, IntermediariasPEM;
  struct Impl;
  std::shared_ptr<const Impl> impl;
  static std::shared_ptr<const PoolsDeConfianca> DePEM(std::string raizes, std::string intermediarias);
};
std::shared_ptr<const PoolsDeConfianca> PoolsICPBrasil();

using BuscaDeEndereco =
    std::function<EnderecoServico(int modelo, std::string_view uf, int tpAmb, std::string_view servico)>;

class Cliente : public ClienteSefaz {
 public:
  Cliente(std::shared_ptr<const Certificado> cert, std::shared_ptr<Esquemas> esquemas,
          std::shared_ptr<const PoolsDeConfianca> pools = nullptr);
  ~Cliente() override;

  // Limit of one exchange (default 45 s); call before first use.
  Cliente& ComTempoLimite(Clock::duration limite);

  Resultado Autorizar(const Context& ctx, const Nota& nota) override;
  LoteDeNota PrepararNota(const Nota& nota) override;
  LoteDeNota PrepararLote(int modelo, std::string_view uf, int tpAmb, std::string_view assinado) override;
  Resultado EnviarLote(const Context& ctx, const LoteDeNota& lote) override;
  Resultado EnviarAssinada(const Context& ctx, int modelo, std::string_view uf, int tpAmb,
                           std::string_view assinado) override;
  Resultado ConsultarRecibo(const Context& ctx, int modelo, std::string_view uf, int tpAmb, std::string_view recibo,
                            std::string_view assinado) override;
  Situacao Consultar(const Context& ctx, std::string_view chave, int tpAmb) override;
  RetornoDeEvento Cancelar(const Context& ctx, const PedidoDeCancelamento& p) override;
  RetornoDeEvento CancelarPorSubstituicao(const Context& ctx, const PedidoDeSubstituicao& p) override;
  RetornoDeEvento CartaDeCorrecao(const Context& ctx, const PedidoDeCorrecao& p) override;
  RetornoDeInutilizacao Inutilizar(const Context& ctx, const PedidoDeInutilizacao& p) override;
  StatusDoServico Status(const Context& ctx, int modelo, std::string_view uf, int tpAmb);

  // The clock of batch identifiers and event times (system clock in the process zone).
  std::function<DataHora()> Agora;
  // The endpoint lookup (EnderecoDoServico).
  BuscaDeEndereco EnderecoDe;

 private:
  std::string chamar(const Context& ctx, const EnderecoServico& e, std::string_view mensagem);
  // `arvore`: the signed note's tree when the caller read it already (it is consumed).
  LoteDeNota lote(int modelo, std::string_view uf, int tpAmb, std::string assinado, xmlDoc* arvore);
  std::string idLote() const;
  no evento(const std::string& chave, const std::string& documento, int tpAmb, const std::string& tipo, int seq) const;
  RetornoDeEvento transmitirEvento(const Context& ctx, const std::string& chave, int tpAmb, const no& evento,
                                   const char* esquemaEvento, const char* esquemaDetalhe);
  void montarTransporte();

  std::shared_ptr<const Certificado> cert_;
  std::shared_ptr<Esquemas> esquemas_;
  std::shared_ptr<const PoolsDeConfianca> pools_;
  Clock::duration limite_ = std::chrono::seconds(45);
  std::shared_ptr<saida::Cliente> http_;  // the certificate's, shared
};

// The nfeProc of a signed note and its protNFe; the note unchanged when it already holds an
// nfeProc or the protocol is empty.
std::string Processada(std::string_view assinado, std::string_view protNFe);

namespace interno {
// The element of that local name cut verbatim from the reply (any prefix), with the in-scope
// declaration of each prefix it uses copied onto its start tag; empty when absent.
std::string trecho(std::string_view resposta, std::string_view nome);
// Every element of that local name, each cut as trecho cuts the first, in order.
std::vector<std::string> trechos(std::string_view resposta, std::string_view nome);
// Whitespace collapsed, ends trimmed, at most 300 bytes followed by "…".
std::string resumir(std::string_view texto);
// The judge of a server inside the handshake (system roots with the intermediates, then the
// root pool; host name checked): "" accepts.
std::string verificarServidor(const PoolsDeConfianca& pools, X509_STORE_CTX* ctx, const std::string& host);
}  // namespace interno

}  // namespace tivra::nfe
