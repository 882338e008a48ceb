#pragma once
// The direct provider: a sale's note built for the invoice core, signed, kept on the row and
// sent to the state's authoriser over mutual TLS, with a few receipt queries when the
// authority answers asynchronously. Holds only values fixed at start; shared by every request.
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apperr/apperr.h"
#include "fiscal/configuracao.h"
#include "fiscal/provider.h"
#include "nfe/certificado.h"
#include "nfe/esquemas.h"
#include "nfe/model.h"
#include "nfe/sefaz.h"

namespace tivra::fiscal {

// The payment code (tPag) of a payment form; 99 for any form without its own.
std::string CodigoTPag(std::string_view forma);

// The note record of an envelope. Throws ErroQRCode when the NFC-e QR code cannot be made,
// apperr errors for malformed amounts; Autorizar turns either into NFE_INVALIDA.
nfe::Nota NotaDoEnvio(const EnvioDocumento& envio, const std::string& versao);

// The authority's answer as a provider answer (status by the protocol, else the batch).
RespostaFiscal TraduzirResultado(const nfe::Resultado& r, const std::string& chave, const std::string& qrCode,
                                 const std::string& urlConsulta);

// A failure of the invoice core as an application error: NFE_FORA_DO_SCHEMA, NFE_SEM_SCHEMAS
// or NFE_INVALIDA (application errors pass unchanged).
apperr::Error ErroDeEmissao(std::exception_ptr e);

// EXTERNAL_SERVICE SEFAZ_SEM_RESPOSTA for a transport failure of an event, query or voiding.
apperr::Error SemRespostaDaSefaz(const std::exception& causa, std::exception_ptr e);

// Tests only (TESTE_SEFAZ_URL): `url` with its scheme, host and port replaced by `origem`
// ("https://host:port"), path and query kept.
std::string ComOrigem(std::string_view url, std::string_view origem);
// The published endpoints, each moved to `origem`.
nfe::BuscaDeEndereco EnderecosEm(std::string origem);

inline constexpr const char* kJustificativaSubstituicao = "Substituida por NFC-e emitida em contingencia off-line";
inline constexpr const char* kMotivoNaoRecebida = "A SEFAZ não tem esta nota: ela não chegou a ser recebida.";
inline constexpr const char* kMotivoContingencia =
    "Emitida em contingência off-line; será transmitida quando a SEFAZ responder.";

inline constexpr const char* kMotivoSemResposta =
    "Sem resposta da SEFAZ; a nota pode ter sido autorizada. Use Consultar.";

class Sefaz : public Provider {
 public:
  // The signing key and a client of the authorities, both made for one operation.
  struct Conexao {
    std::shared_ptr<const nfe::Certificado> Certificado;
    std::unique_ptr<nfe::ClienteSefaz> Cliente;
  };
  using FabricaDeCertificado = std::function<std::shared_ptr<const nfe::Certificado>(const Credenciais&)>;
  using FabricaDeCliente = std::function<Conexao(const Credenciais&, Clock::duration limite)>;

  // Factories over the real client; `pools` and `enderecoDe` replace the ICP-Brasil roots and
  // the published endpoints (tests point them at a local authority).
  Sefaz(std::shared_ptr<nfe::Esquemas> esquemas, std::string versao,
        std::shared_ptr<const nfe::PoolsDeConfianca> pools = nullptr, nfe::BuscaDeEndereco enderecoDe = nullptr);

  RespostaFiscal Autorizar(const Context& ctx, const EnvioDocumento& envio) const override;
  std::string Nome() const override { return std::string(kSefaz); }

  // Events and voiding. A transport failure is SEFAZ_SEM_RESPOSTA (502); anything else goes
  // through ErroDeEmissao.
  RespostaFiscal Cancelar(const Context& ctx, const PedidoCancelamento& p) const override;
  RespostaFiscal CartaDeCorrecao(const Context& ctx, const PedidoCorrecao& p) const override;
  RespostaFiscal Consultar(const Context& ctx, const Credenciais& c, const DocumentoConsultado& d) const override;
  RespostaFiscal Inutilizar(const Context& ctx, const PedidoInutilizacao& p) const override;

  // The offline NFC-e (emission type 9): built, signed, given its offline QR code signed with
  // the certificate and validated. Contacts nobody.
  RespostaFiscal EmitirContingencia(const EnvioDocumento& envio) const;
  // Sends a stored signed note (an offline one) and polls its receipt like Autorizar; a
  // duplicate (204, 539) is answered by consulting the key.
  RespostaFiscal Transmitir(const Context& ctx, int modelo, const std::string& chave, const std::string& xml,
                            const Credenciais& cred) const;
  // Event 110112: the replaced attempt cancelled in favour of its offline note.
  RespostaFiscal CancelarPorSubstituicao(const Context& ctx, const std::string& cnpj, const std::string& chave,
                                         const std::string& protocolo, const Credenciais& cred,
                                         const std::string& chaveSubstituta) const;

  const std::shared_ptr<nfe::Esquemas>& Esquemas() const { return esquemas_; }

  // Fixed at start (tests shorten the wait or swap a factory before first use).
  Clock::duration esperaRecibo = std::chrono::seconds(2);
  Clock::duration limiteNFCe = kLimiteNFCe;
  FabricaDeCertificado certificadoDe;
  FabricaDeCliente clienteDe;

  static constexpr Clock::duration kLimiteNFCe = std::chrono::seconds(15);
  static constexpr int kConsultasDeRecibo = 3;

 private:
  std::shared_ptr<nfe::Esquemas> esquemas_;
  std::string versao_;
};

}  // namespace tivra::fiscal
