#pragma once
// Records of the staff accounts of a company.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/decimal.h"
#include "core/tempo.h"
#include "core/uuid.h"
#include "httpx/decode.h"

namespace tivra::usuarios {

// The text without Unicode white space at either end, otherwise unchanged.
std::string Aparar(std::string_view texto);
// The stored form of an e-mail or user name: Aparar, then lower case.
std::string NormalizarAcesso(std::string_view texto);

// A profile summary inside a user.
struct Role {
  Uuid ID;
  std::string Nome;
};
void to_json(nlohmann::json& j, const Role& r);

// The user as every answer shows it; the password hash never leaves the repository.
struct Usuario {
  Uuid ID;
  Uuid CompanyID;
  std::optional<Uuid> BranchID;
  std::string Nome;
  std::string Email;
  std::string Username;
  std::optional<std::string> Telefone;
  bool Ativo = true;
  bool Superusuario = false;
  Decimal ComissaoPercentual;
  std::vector<Role> Roles;  // by name; left out of the JSON when empty
  std::optional<tempo::Instante> LastLoginAt;
  tempo::Instante CreatedAt{};
  tempo::Instante UpdatedAt{};
};
void to_json(nlohmann::json& j, const Usuario& u);

struct CriarRequest {
  std::string Nome;
  std::string Email;
  std::string Username;
  std::string Password;
  std::string BranchID;
  std::string Telefone;
  std::optional<bool> Ativo;  // absent means active
  std::vector<std::string> RoleIDs;
  std::optional<Decimal> ComissaoPercentual;  // a number or a decimal string

  static httpx::Campos<CriarRequest> Campos() {
    return {{"nome", &CriarRequest::Nome, "required,min=3,max=255"},
            {"email", &CriarRequest::Email, "required,email,max=255"},
            {"username", &CriarRequest::Username, "required,min=3,max=64"},
            {"password", &CriarRequest::Password, "required,min=8,max=72"},
            {"branch_id", &CriarRequest::BranchID, "omitempty,uuid"},
            {"telefone", &CriarRequest::Telefone, "omitempty,max=20"},
            {"ativo", &CriarRequest::Ativo},
            {"role_ids", &CriarRequest::RoleIDs, "omitempty,dive,uuid"},
            {"comissao_percentual", &CriarRequest::ComissaoPercentual, "omitempty,digitos=5.2"}};
  }
};

// Partial update: an absent (or null) member is left as it is; a present one, even empty,
// is applied and checked by its rules.
struct AtualizarRequest {
  std::optional<std::string> Nome;
  std::optional<std::string> Email;
  std::optional<std::string> Username;
  std::optional<std::string> BranchID;  // a UUID, or empty text to clear the default branch
  std::optional<std::string> Telefone;  // empty text is stored empty
  std::optional<bool> Ativo;
  std::optional<Decimal> ComissaoPercentual;

  static httpx::Campos<AtualizarRequest> Campos() {
    return {{"nome", &AtualizarRequest::Nome, "omitempty,min=3,max=255"},
            {"email", &AtualizarRequest::Email, "omitempty,email,max=255"},
            {"username", &AtualizarRequest::Username, "omitempty,min=3,max=64"},
            {"branch_id", &AtualizarRequest::BranchID},
            {"telefone", &AtualizarRequest::Telefone, "omitempty,max=20"},
            {"ativo", &AtualizarRequest::Ativo},
            {"comissao_percentual", &AtualizarRequest::ComissaoPercentual, "omitempty,digitos=5.2"}};
  }
};

struct DefinirRolesRequest {
  std::optional<std::vector<std::string>> RoleIDs;  // required; an empty list is allowed

  static httpx::Campos<DefinirRolesRequest> Campos() {
    return {{"role_ids", &DefinirRolesRequest::RoleIDs, "required,dive,uuid"}};
  }
};

struct RedefinirSenhaRequest {
  std::string NovaSenha;

  static httpx::Campos<RedefinirSenhaRequest> Campos() {
    return {{"nova_senha", &RedefinirSenhaRequest::NovaSenha, "required,min=8,max=72"}};
  }
};

// List filter; CompanyID is always the caller's, set by the service.
struct Filtro {
  Uuid CompanyID;
  std::optional<Uuid> BranchID;
  std::string Search;
  std::optional<bool> Ativo;
  std::optional<Uuid> RoleID;
  std::string Sort;
  std::string Order = "ASC";
  int64_t Limit = 50;
  int64_t Offset = 0;
};

}  // namespace tivra::usuarios
