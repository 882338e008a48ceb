#pragma once
// Client of the bank's collection API: an OAuth token over mutual TLS and the calls the slip
// module makes (issue, query, look-up by own number, PDF, cancel, sandbox payment). Every
// refusal becomes an apperr::Error with a message for the user; causes stay inside the error
// for the log. One client per company, shared by requests and the worker; safe for
// concurrent use.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "apperr/apperr.h"
#include "core/contexto.h"
#include "core/decimal.h"
#include "core/tempo.h"
#include "saida/cliente.h"

namespace tivra::boletos {

struct CredenciaisInter {
  std::string Ambiente;  // "SANDBOX" or "PRODUCAO"
  std::string ClientID;
  std::string ClientSecret;
  std::string Certificado;  // PEM
  std::string Chave;        // PEM
  std::string ContaCorrente;
};

struct Pagador {
  std::string cpfCnpj, tipoPessoa, nome, endereco, numero, complemento, bairro, cidade, uf, cep, email, ddd, telefone;
};

struct Taxa {
  std::string codigo;  // "PERCENTUAL" (fine) or "TAXAMENSAL" (monthly interest)
  Decimal taxa;
};

struct MensagemBoleto {
  std::string linha1, linha2;
};

struct Emissao {
  std::string seuNumero;
  Decimal valorNominal;
  std::string dataVencimento;  // YYYY-MM-DD
  int numDiasAgenda = 0;
  Pagador pagador;
  std::optional<Taxa> multa, mora;
  std::optional<MensagemBoleto> mensagem;
};
// The wire JSON: amounts and rates go out as JSON numbers written from the decimal's text.
std::string JSONDaEmissao(const Emissao& e);

struct Cobranca {
  std::string codigoSolicitacao, seuNumero, dataVencimento, situacao, dataSituacao, origemRecebimento,
      motivoCancelamento;
  std::optional<Decimal> valorNominal, valorTotalRecebido;
  std::string nossoNumero, codigoBarras, linhaDigitavel;
  std::string txid, pixCopiaECola;
};

// The end of validity of the first certificate of the PEM, after checking that the key is
// its pair. Throws std::runtime_error naming what is wrong.
tempo::Instante ValidadeDoCertificado(const std::string& certificadoPEM, const std::string& chavePEM);

// The error of a refused call (status outside 2xx).
apperr::Error Recusa(int status, const std::string& corpo);

// The first `n` Unicode characters of UTF-8 text.
std::string CortarCaracteres(const std::string& s, size_t n);
// The text as one URL path segment.
std::string EscaparSegmento(const std::string& s);

struct OpcoesInter {
  std::string base;          // empty: the environment's address
  std::string raizesExtras;  // PEM roots trusted beside the system's (tests)
  Clock::duration limite = std::chrono::seconds(30);
  std::function<tempo::Instante()> agora = tempo::Agora;
};

class Inter {
 public:
  // Throws VALIDATION BOLETO_CERTIFICADO_INVALIDO when certificate and key are not a pair.
  Inter(CredenciaisInter cred, const OpcoesInter& op);

  const std::string& Base() const { return base_; }
  const std::string& Ambiente() const { return cred_.Ambiente; }

  // Asks the bank for a new token, whatever is cached.
  void Testar(const Context& ctx);
  // On failure, `talvezRegistrado` (when given) says whether the issue may still have been
  // registered: it went out and no refusal (4xx) of the bank came back.
  std::string Emitir(const Context& ctx, const Emissao& e, bool* talvezRegistrado = nullptr);
  Cobranca Consultar(const Context& ctx, const std::string& codigo);
  // The charge issued with this own number and due date (YYYY-MM-DD), from the bank's list;
  // none when the bank's complete answer holds no such charge. An answer that cannot be read,
  // or is not complete, is INTER_RESPOSTA_INVALIDA, never "none".
  std::optional<Cobranca> BuscarPorSeuNumero(const Context& ctx, const std::string& seuNumero,
                                             const std::string& vencimento);
  std::string PDF(const Context& ctx, const std::string& codigo);
  void Cancelar(const Context& ctx, const std::string& codigo, const std::string& motivo);
  void PagarNoSandbox(const Context& ctx, const std::string& codigo, const std::string& pagarCom);

 private:
  std::string ObterToken(const Context& ctx);
  // One authenticated JSON call; the 2xx body (possibly empty) is returned.
  // `incerto` (when given) is true from the moment the call is sent until a 4xx refusal.
  std::string Chamar(const Context& ctx, const std::string& metodo, const std::string& caminho,
                     const std::optional<std::string>& corpo, bool* incerto = nullptr);
  saida::Resposta Enviar(const Context& ctx, const saida::Requisicao& req);
  void EsquecerToken();

  CredenciaisInter cred_;
  std::string base_;
  std::function<tempo::Instante()> agora_;
  std::shared_ptr<saida::Cliente> http_;
  std::mutex mu_;  // guards token_ and expira_, held across the token request
  std::string token_;
  tempo::Instante expira_{};
};

// The bank's addresses.
inline constexpr const char* kBaseProducao = "https://cdpj.partners.bancointer.com.br";
inline constexpr const char* kBaseSandbox = "https://cdpj-sandbox.partners.uatinter.co";

std::shared_ptr<Inter> NovoInter(const std::string& baseOverride, const std::string& ambiente,
                                 const std::string& clientID, const std::string& clientSecret,
                                 const std::string& certificado, const std::string& chave,
                                 const std::string& contaCorrente, OpcoesInter op = {});

}  // namespace tivra::boletos
