#pragma once
// Records of the permission catalogue and of the profiles (roles) that bundle permissions.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/tempo.h"
#include "core/uuid.h"
#include "httpx/decode.h"

namespace tivra::perfis {

struct Permissao {
  Uuid ID;
  std::string Codigo;
  std::string Modulo;
  std::string Descricao;
};
void to_json(nlohmann::json& j, const Permissao& p);

// A system profile has no company and is shared by every company of the database.
struct Perfil {
  Uuid ID;
  std::optional<Uuid> CompanyID;
  std::string Nome;
  std::optional<std::string> Descricao;
  bool Sistema = false;
  std::vector<Permissao> Permissoes;  // left out of the JSON when empty
  int64_t TotalUsuarios = 0;          // user_roles rows of the profile, every company
  tempo::Instante CreatedAt{};
  tempo::Instante UpdatedAt{};
};
void to_json(nlohmann::json& j, const Perfil& p);

struct CriarPerfilRequest {
  std::string Nome;
  std::string Descricao;
  std::vector<std::string> PermissionIDs;
  std::vector<std::string> PermissionCodes;

  static httpx::Campos<CriarPerfilRequest> Campos() {
    return {{"nome", &CriarPerfilRequest::Nome, "required,min=3,max=64"},
            {"descricao", &CriarPerfilRequest::Descricao, "omitempty,max=255"},
            {"permission_ids", &CriarPerfilRequest::PermissionIDs, "omitempty,dive,uuid"},
            {"permission_codes", &CriarPerfilRequest::PermissionCodes, "omitempty,dive,min=3"}};
  }
};

// An absent (or null) member leaves the column as it was.
struct AtualizarPerfilRequest {
  std::optional<std::string> Nome;
  std::optional<std::string> Descricao;

  static httpx::Campos<AtualizarPerfilRequest> Campos() {
    return {{"nome", &AtualizarPerfilRequest::Nome, "omitempty,min=3,max=64"},
            {"descricao", &AtualizarPerfilRequest::Descricao, "omitempty,max=255"}};
  }
};

// The whole new set; an empty body empties it.
struct DefinirPermissoesRequest {
  std::vector<std::string> PermissionIDs;
  std::vector<std::string> PermissionCodes;

  static httpx::Campos<DefinirPermissoesRequest> Campos() {
    return {{"permission_ids", &DefinirPermissoesRequest::PermissionIDs, "omitempty,dive,uuid"},
            {"permission_codes", &DefinirPermissoesRequest::PermissionCodes, "omitempty,dive,min=3"}};
  }
};

// List filter; CompanyID is always the caller's, set by the service.
struct Filtro {
  Uuid CompanyID;
  std::string Search;
  std::optional<bool> Sistema;
  int64_t Limit = 50;
  int64_t Offset = 0;
};

}  // namespace tivra::perfis
