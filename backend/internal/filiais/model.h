#pragma once
// Records of the branch (a shop of a company).
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "brasil/endereco.h"
#include "core/tempo.h"
#include "core/uuid.h"
#include "httpx/decode.h"

namespace tivra::filiais {

struct Filial {
  Uuid ID;
  Uuid CompanyID;
  std::string Codigo;
  std::string Nome;
  std::optional<std::string> CNPJ, InscricaoEstadual, InscricaoMunicipal;
  bool Matriz = false;
  brasil::Endereco Endereco;
  std::optional<std::string> Telefone, Email;
  bool PermiteEstoqueNegativo = false;
  bool Ativo = true;
  tempo::Instante CreatedAt{}, UpdatedAt{};
};
void to_json(nlohmann::json& j, const Filial& f);

// Body of a create; the address keys sit at its top level.
struct CriarRequest {
  std::string Codigo;                                 // required, 1..20
  std::string Nome;                                   // required, 2..255
  std::string CNPJ;                                   // optional; a CNPJ (alphanumeric allowed), never a CPF
  std::string InscricaoEstadual, InscricaoMunicipal;  // max 20
  std::optional<bool> Matriz;
  std::string Telefone;  // max 20
  std::string Email;     // e-mail, max 255
  std::optional<bool> PermiteEstoqueNegativo;
  std::optional<bool> Ativo;
  brasil::EnderecoRequest Endereco;

  static httpx::Campos<CriarRequest> Campos() {
    return {{"codigo", &CriarRequest::Codigo, "required,min=1,max=20"},
            {"nome", &CriarRequest::Nome, "required,min=2,max=255"},
            {"cnpj", &CriarRequest::CNPJ},
            {"inscricao_estadual", &CriarRequest::InscricaoEstadual, "omitempty,max=20"},
            {"inscricao_municipal", &CriarRequest::InscricaoMunicipal, "omitempty,max=20"},
            {"matriz", &CriarRequest::Matriz},
            {"telefone", &CriarRequest::Telefone, "omitempty,max=20"},
            {"email", &CriarRequest::Email, "omitempty,email,max=255"},
            {"permite_estoque_negativo", &CriarRequest::PermiteEstoqueNegativo},
            {"ativo", &CriarRequest::Ativo},
            httpx::Embutido(&CriarRequest::Endereco)};
  }
};

// Body of a partial update: an absent (or null) key leaves its column unchanged; a key
// present with empty text is applied, and its rules apply to that text.
struct AtualizarRequest {
  httpx::Opcional<std::string> Codigo, Nome, CNPJ, InscricaoEstadual, InscricaoMunicipal;
  httpx::Opcional<bool> Matriz;
  httpx::Opcional<std::string> Telefone, Email;
  brasil::EnderecoParcial Endereco;
  httpx::Opcional<bool> PermiteEstoqueNegativo, Ativo;

  static httpx::Campos<AtualizarRequest> Campos() {
    return {{"codigo", &AtualizarRequest::Codigo, "omitempty,min=1,max=20"},
            {"nome", &AtualizarRequest::Nome, "omitempty,min=2,max=255"},
            {"cnpj", &AtualizarRequest::CNPJ},
            {"inscricao_estadual", &AtualizarRequest::InscricaoEstadual, "omitempty,max=20"},
            {"inscricao_municipal", &AtualizarRequest::InscricaoMunicipal, "omitempty,max=20"},
            {"matriz", &AtualizarRequest::Matriz},
            {"telefone", &AtualizarRequest::Telefone, "omitempty,max=20"},
            {"email", &AtualizarRequest::Email, "omitempty,email,max=255"},
            httpx::Embutido(&AtualizarRequest::Endereco),
            {"permite_estoque_negativo", &AtualizarRequest::PermiteEstoqueNegativo},
            {"ativo", &AtualizarRequest::Ativo}};
  }
};

// The list filter; CompanyID is always the caller's company (set by the service).
struct Filtro {
  Uuid CompanyID;
  std::string Search;
  std::optional<bool> Ativo;
  std::string Sort;   // codigo, nome or created_at; anything else sorts by codigo
  std::string Order;  // "desc" in any case for descending
  int Limit = 50;
  int64_t Offset = 0;
};

}  // namespace tivra::filiais
