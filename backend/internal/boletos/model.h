/*
 * Defines the data that passes between the API, the database and the bank client for slips.
 * Request types carry a Campos table that ties each JSON name to a member and its validation rule,
 * while the to_json functions cover the way out. The status predicates group the bank's statuses
 * into open and paid, and the repository repeats the same groups in SQL, so both must change
 * together.
 */
#pragma once
// Bank slips: the company's bank settings and the slips issued for receivables.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/decimal.h"
#include "core/tempo.h"
#include "core/uuid.h"
#include "httpx/decode.h"

namespace tivra::boletos {

// ---- Settings

struct Configuracao {
  // False describes a company with no stored row, whose other fields are the defaults below; the
  // repository sets it to true when it loads one.
  bool Configurada = false;
  std::string Banco = "INTER";
  std::string Ambiente = "SANDBOX";
  std::string ClientID;
  std::optional<std::string> ContaCorrente;
  Decimal MultaPercentual, JurosMensal;
  int DiasAgenda = 30;
  std::optional<std::string> Mensagem;
  std::optional<tempo::Instante> CertificadoValidade;
  bool Ativo = true;
  std::optional<tempo::Instante> UpdatedAt;
};
void to_json(nlohmann::json& j, const Configuracao& c);

// The stored row: never leaves the server.
struct ConfiguracaoGuardada : Configuracao {
  Uuid CompanyID;
  std::string ClientSecretCifrado, CertificadoCifrado, ChaveCifrada;
};

struct SalvarConfiguracaoRequest {
  std::string Ambiente, ClientID, ClientSecret, Certificado, Chave, ContaCorrente, Mensagem;
  Decimal MultaPercentual, JurosMensal;
  // Optional so that an omitted value can be told from an explicit 0, and likewise false for
  // Ativo. The plain strings above cannot make that distinction: absent and empty look the same.
  std::optional<int> DiasAgenda;
  std::optional<bool> Ativo;

  // The secret, certificate and key are "omitempty", so a request without them passes these rules;
  // only the environment and client id are required.
  static httpx::Campos<SalvarConfiguracaoRequest> Campos() {
    return {{"ambiente", &SalvarConfiguracaoRequest::Ambiente, "required,oneof=SANDBOX PRODUCAO"},
            {"client_id", &SalvarConfiguracaoRequest::ClientID, "required,max=100"},
            {"client_secret", &SalvarConfiguracaoRequest::ClientSecret, "omitempty,max=200"},
            {"certificado", &SalvarConfiguracaoRequest::Certificado, "omitempty,max=20000"},
            {"chave", &SalvarConfiguracaoRequest::Chave, "omitempty,max=20000"},
            {"conta_corrente", &SalvarConfiguracaoRequest::ContaCorrente, "omitempty,max=20"},
            {"multa_percentual", &SalvarConfiguracaoRequest::MultaPercentual, "omitempty,digitos=5.2"},
            {"juros_mensal", &SalvarConfiguracaoRequest::JurosMensal, "omitempty,digitos=5.2"},
            {"dias_agenda", &SalvarConfiguracaoRequest::DiasAgenda},
            {"mensagem", &SalvarConfiguracaoRequest::Mensagem, "omitempty,max=78"},
            {"ativo", &SalvarConfiguracaoRequest::Ativo}};
  }
};

// ---- Slips

inline bool Vivo(const std::string& s) {
  return s == "EM_PROCESSAMENTO" || s == "A_RECEBER" || s == "ATRASADO" || s == "PROTESTO";
}
// Paid, whether received by the bank or marked as received. It says nothing about Baixado, which
// is tracked separately.
inline bool Recebido(const std::string& s) {
  return s == "RECEBIDO" || s == "MARCADO_RECEBIDO";
}
bool SituacaoConhecida(const std::string& s);

struct Boleto {
  Uuid ID, TituloID;
  std::string Banco = "INTER", Ambiente, SeuNumero;
  std::optional<std::string> CodigoSolicitacao;
  // The starting status, before the bank has answered; with no CodigoSolicitacao it marks an issue
  // whose outcome is not yet known.
  std::string Situacao = "EM_PROCESSAMENTO";
  Decimal Valor;
  std::string Vencimento;  // YYYY-MM-DD
  std::optional<std::string> NossoNumero, LinhaDigitavel, CodigoBarras, PixCopiaECola;
  std::optional<Decimal> ValorRecebido;
  std::optional<std::string> RecebidoEm;  // YYYY-MM-DD
  std::optional<std::string> OrigemRecebimento;
  // Independent of Situacao: a paid slip with this still false stays in the repository's pending
  // list. Repository::Salvar does not store it; MarcarBaixado does.
  bool Baixado = false;
  std::optional<std::string> MotivoCancelamento, Erro;
  std::optional<tempo::Instante> ConsultadoEm;
  tempo::Instante CreatedAt{}, UpdatedAt{};
  // Inside the server only.
  Uuid CompanyID;
  std::optional<Uuid> UserID;
};
void to_json(nlohmann::json& j, const Boleto& b);

// The receivable as the slip module reads it, with its customer.
struct Titulo {
  Uuid ID;
  std::string Status, Vencimento;
  Decimal ValorOriginal, ValorPago, Desconto;
  std::string Descricao;
  std::optional<Uuid> ClienteID;
  std::string TipoPessoa, Documento, Nome, Logradouro, Numero, Complemento, Bairro, Cidade, UF, CEP, Email, Telefone;
  // Original less paid and discount, rounded to cents and never below zero.
  Decimal Saldo() const;
};

struct GerarRequest {
  Uuid TituloID;
  std::string Vencimento;
  static httpx::Campos<GerarRequest> Campos() {
    // The due date has no rule, so a missing one arrives as an empty string and its format is not
    // checked here.
    return {{"titulo_id", &GerarRequest::TituloID, "required"}, {"vencimento", &GerarRequest::Vencimento}};
  }
};

struct CancelarRequest {
  std::string Motivo;
  static httpx::Campos<CancelarRequest> Campos() {
    // The upper limit of 50 agrees with the cut in Inter::Cancelar.
    return {{"motivo", &CancelarRequest::Motivo, "required,min=3,max=50"}};
  }
};

struct SimularPagamentoRequest {
  std::string PagarCom;
  static httpx::Campos<SimularPagamentoRequest> Campos() {
    // An empty value passes, so whoever handles the request has to deal with it.
    return {{"pagar_com", &SimularPagamentoRequest::PagarCom, "omitempty,oneof=BOLETO PIX"}};
  }
};

struct PDFDoBoleto {
  std::string Nome, PDF;
};
void to_json(nlohmann::json& j, const PDFDoBoleto& p);

}  // namespace tivra::boletos
