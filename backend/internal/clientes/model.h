#pragma once
// Records of the customer register.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "brasil/endereco.h"
#include "core/decimal.h"
#include "core/tempo.h"
#include "core/uuid.h"
#include "httpx/decode.h"

namespace tivra::clientes {

struct Cliente {
  Uuid ID;
  Uuid CompanyID;
  std::string TipoPessoa;
  std::optional<std::string> CPFCNPJ;
  std::string Nome;
  std::optional<std::string> NomeFantasia, RG, InscricaoEstadual;
  int16_t IndicadorIE = 9;
  std::optional<std::string> InscricaoMunicipal, Email, Telefone, Celular;
  std::optional<std::string> DataNascimento;  // AAAA-MM-DD
  brasil::Endereco Endereco;
  Decimal LimiteCredito;
  std::optional<std::string> Observacoes;
  bool Ativo = true;
  tempo::Instante CreatedAt{}, UpdatedAt{};
};
// data_nascimento is answered as the date at midnight UTC in RFC 3339.
void to_json(nlohmann::json& j, const Cliente& c);

// Body of a create; the address keys sit at its top level.
struct CriarRequest {
  std::string TipoPessoa;
  std::string CPFCNPJ;
  std::string Nome;
  std::string NomeFantasia, RG, InscricaoEstadual;
  std::optional<int16_t> IndicadorIE;
  std::string InscricaoMunicipal, Email, Telefone, Celular;
  std::string DataNascimento;
  std::optional<Decimal> LimiteCredito;
  std::string Observacoes;
  std::optional<bool> Ativo;
  brasil::EnderecoRequest Endereco;

  static httpx::Campos<CriarRequest> Campos() {
    return {{"tipo_pessoa", &CriarRequest::TipoPessoa},
            {"cpf_cnpj", &CriarRequest::CPFCNPJ, "omitempty,max=20"},
            {"nome", &CriarRequest::Nome, "required,min=2,max=255"},
            {"nome_fantasia", &CriarRequest::NomeFantasia, "omitempty,max=255"},
            {"rg", &CriarRequest::RG, "omitempty,max=20"},
            {"inscricao_estadual", &CriarRequest::InscricaoEstadual, "omitempty,max=20"},
            {"indicador_ie", &CriarRequest::IndicadorIE},
            {"inscricao_municipal", &CriarRequest::InscricaoMunicipal, "omitempty,max=20"},
            {"email", &CriarRequest::Email, "omitempty,email,max=255"},
            {"telefone", &CriarRequest::Telefone, "omitempty,max=20"},
            {"celular", &CriarRequest::Celular, "omitempty,max=20"},
            {"data_nascimento", &CriarRequest::DataNascimento},
            // one digit over the column: the service's own "Valor máximo" keeps its bound
            {"limite_credito", &CriarRequest::LimiteCredito, "omitempty,digitos=16.2"},
            {"observacoes", &CriarRequest::Observacoes, "omitempty,max=1000"},
            {"ativo", &CriarRequest::Ativo},
            httpx::Embutido(&CriarRequest::Endereco)};
  }
};

// Body of a partial update: an absent or null key leaves its column unchanged; a key
// present with empty text is held to its rule, and clears an optional column.
struct AtualizarRequest {
  httpx::Opcional<std::string> TipoPessoa, CPFCNPJ, Nome, NomeFantasia, RG, InscricaoEstadual;
  httpx::Opcional<int16_t> IndicadorIE;
  httpx::Opcional<std::string> InscricaoMunicipal, Email, Telefone, Celular, DataNascimento;
  httpx::Opcional<Decimal> LimiteCredito;
  httpx::Opcional<std::string> Observacoes;
  httpx::Opcional<bool> Ativo;
  brasil::EnderecoParcial Endereco;

  static httpx::Campos<AtualizarRequest> Campos() {
    return {{"tipo_pessoa", &AtualizarRequest::TipoPessoa},
            {"cpf_cnpj", &AtualizarRequest::CPFCNPJ, "omitempty,max=20"},
            {"nome", &AtualizarRequest::Nome, "omitempty,min=2,max=255"},
            {"nome_fantasia", &AtualizarRequest::NomeFantasia, "omitempty,max=255"},
            {"rg", &AtualizarRequest::RG, "omitempty,max=20"},
            {"inscricao_estadual", &AtualizarRequest::InscricaoEstadual, "omitempty,max=20"},
            {"indicador_ie", &AtualizarRequest::IndicadorIE},
            {"inscricao_municipal", &AtualizarRequest::InscricaoMunicipal, "omitempty,max=20"},
            {"email", &AtualizarRequest::Email, "omitempty,email,max=255"},
            {"telefone", &AtualizarRequest::Telefone, "omitempty,max=20"},
            {"celular", &AtualizarRequest::Celular, "omitempty,max=20"},
            {"data_nascimento", &AtualizarRequest::DataNascimento},
            // one digit over the column: the service's own "Valor máximo" keeps its bound
            {"limite_credito", &AtualizarRequest::LimiteCredito, "omitempty,digitos=16.2"},
            {"observacoes", &AtualizarRequest::Observacoes, "omitempty,max=1000"},
            {"ativo", &AtualizarRequest::Ativo},
            httpx::Embutido(&AtualizarRequest::Endereco)};
  }
};

// The list filter; CompanyID is always the caller's company (set by the service).
struct Filtro {
  Uuid CompanyID;
  std::string Busca, Documento, TipoPessoa, UF;
  std::optional<bool> Ativo;
  std::string Sort;   // nome, created_at or updated_at; anything else sorts by nome
  std::string Order;  // "desc" in any case for descending
  int Limit = 50;
  int64_t Offset = 0;
};

}  // namespace tivra::clientes
