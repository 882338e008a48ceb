#pragma once
// Records of the company (the tenant).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "brasil/endereco.h"
#include "core/tempo.h"
#include "core/uuid.h"
#include "httpx/decode.h"

namespace tivra::empresas {

// The tax regimes the companies table accepts, in this order.
inline constexpr std::string_view kRegimes[] = {"SIMPLES_NACIONAL", "SIMPLES_NACIONAL_EXCESSO", "LUCRO_PRESUMIDO",
                                                "LUCRO_REAL", "MEI"};
inline constexpr std::string_view kRegimePadrao = "SIMPLES_NACIONAL";

// Exact, case-sensitive.
bool RegimeValido(std::string_view regime);
// The NF-e regime code a new company gets when the request names none.
int16_t CRTDoRegime(std::string_view regime);

// The stored company as answered.
struct Empresa {
  Uuid ID;
  std::string RazaoSocial;
  std::optional<std::string> NomeFantasia;
  std::string CNPJ;  // 14 characters (CNPJ, possibly alphanumeric) or 11 digits (CPF)
  std::optional<std::string> InscricaoEstadual, InscricaoMunicipal;
  std::string RegimeTributario{kRegimePadrao};
  int16_t CRT = 1;
  brasil::Endereco Endereco;
  std::optional<std::string> Telefone, Email;
  bool Ativo = true;
  tempo::Instante CreatedAt{}, UpdatedAt{};
};
void to_json(nlohmann::json& j, const Empresa& e);

// Body of a create; the address keys sit at its top level.
struct CriarRequest {
  std::string RazaoSocial;                            // required, 3..255
  std::string NomeFantasia;                           // max 255
  std::string CNPJ;                                   // required: CPF or CNPJ
  std::string InscricaoEstadual, InscricaoMunicipal;  // max 20
  std::string RegimeTributario;                       // empty: SIMPLES_NACIONAL
  std::optional<int16_t> CRT;                         // 1..4
  std::string Telefone;                               // max 20
  std::string Email;                                  // e-mail, max 255
  std::optional<bool> Ativo;
  brasil::EnderecoRequest Endereco;

  static httpx::Campos<CriarRequest> Campos() {
    return {{"razao_social", &CriarRequest::RazaoSocial, "required,min=3,max=255"},
            {"nome_fantasia", &CriarRequest::NomeFantasia, "omitempty,max=255"},
            {"cnpj", &CriarRequest::CNPJ, "required"},
            {"inscricao_estadual", &CriarRequest::InscricaoEstadual, "omitempty,max=20"},
            {"inscricao_municipal", &CriarRequest::InscricaoMunicipal, "omitempty,max=20"},
            {"regime_tributario", &CriarRequest::RegimeTributario},
            {"crt", &CriarRequest::CRT, "omitempty,min=1,max=4"},
            {"telefone", &CriarRequest::Telefone, "omitempty,max=20"},
            {"email", &CriarRequest::Email, "omitempty,email,max=255"},
            {"ativo", &CriarRequest::Ativo},
            httpx::Embutido(&CriarRequest::Endereco)};
  }
};

// Body of a partial update: an absent (or null) key leaves its column unchanged; a key
// present with empty text is applied, and its rules apply to that text. The document is
// never changed, so there is no cnpj key (the decoder refuses it as unknown).
struct AtualizarRequest {
  httpx::Opcional<std::string> RazaoSocial, NomeFantasia, InscricaoEstadual, InscricaoMunicipal, RegimeTributario,
      Telefone, Email;
  httpx::Opcional<bool> Ativo;
  brasil::EnderecoParcial Endereco;
  httpx::Opcional<int16_t> CRT;

  static httpx::Campos<AtualizarRequest> Campos() {
    return {{"razao_social", &AtualizarRequest::RazaoSocial, "omitempty,min=3,max=255"},
            {"nome_fantasia", &AtualizarRequest::NomeFantasia, "omitempty,max=255"},
            {"inscricao_estadual", &AtualizarRequest::InscricaoEstadual, "omitempty,max=20"},
            {"inscricao_municipal", &AtualizarRequest::InscricaoMunicipal, "omitempty,max=20"},
            {"regime_tributario", &AtualizarRequest::RegimeTributario},
            {"crt", &AtualizarRequest::CRT, "omitempty,min=1,max=4"},
            {"telefone", &AtualizarRequest::Telefone, "omitempty,max=20"},
            {"email", &AtualizarRequest::Email, "omitempty,email,max=255"},
            {"ativo", &AtualizarRequest::Ativo},
            httpx::Embutido(&AtualizarRequest::Endereco)};
  }
};

}  // namespace tivra::empresas
