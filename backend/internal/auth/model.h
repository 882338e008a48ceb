/*
 * Holds the data that passes between the login queries and the JSON answers: user and refresh
 * token rows as read, and the shapes sent to the client. The row types carry the hashes and have
 * no to_json declared here. Their time checks take the current instant from the caller, so one
 * decision can rest on a single clock reading.
 */
#pragma once
// Records of login and sessions.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/tempo.h"
#include "core/uuid.h"

namespace tivra::auth {

// Reasons written into refresh_tokens.motivo_revogacao.
namespace motivo {
// The rotation statement in repository.cpp repeats this text as a literal; change both together.
inline constexpr const char* kRotacionado = "ROTACIONADO";
inline constexpr const char* kReutilizacaoDetectada = "REUTILIZACAO_DETECTADA";
inline constexpr const char* kLogout = "LOGOUT";
inline constexpr const char* kSenhaAlterada = "SENHA_ALTERADA";
inline constexpr const char* kUsuarioDesativado = "USUARIO_DESATIVADO";
inline constexpr const char* kUsuarioExcluido = "USUARIO_EXCLUIDO";
inline constexpr const char* kSenhaRedefinida = "SENHA_REDEFINIDA";
inline constexpr const char* kPermissoesAlteradas = "PERMISSOES_ALTERADAS";
}  // namespace motivo

// Account lock: fixed, not settings.
inline constexpr int kLimiteFalhasLogin = 5;
inline constexpr std::chrono::minutes kDuracaoBloqueio{15};

// The login view of a user.
struct Usuario {
  Uuid ID;
  Uuid CompanyID;
  std::optional<Uuid> BranchID;
  std::string Empresa;  // nome_fantasia when not empty, else razao_social
  std::string Nome;
  std::string Email;
  std::string Username;
  std::string PasswordHash;
  bool Ativo = false;
  bool Superusuario = false;
  int FalhasLogin = 0;
  std::optional<tempo::Instante> BloqueadoAte;
  std::optional<tempo::Instante> LastLoginAt;

  // The lock lapses without a write: with BloqueadoAte at 10:15:00 this is true at 10:14:59 and
  // false at 10:15:00. Null means not locked.
  bool Bloqueado(tempo::Instante agora) const { return BloqueadoAte && *BloqueadoAte > agora; }
};

// One refresh_tokens row.
struct RefreshToken {
  Uuid ID;
  Uuid UserID;
  std::string TokenHash;
  // Shared by the tokens that replace one another in a session; revoking a session goes by this
  // value.
  Uuid FamiliaID;
  tempo::Instante ExpiraEm;
  std::optional<tempo::Instante> RevogadoEm;
  std::optional<std::string> IP;
  std::string UserAgent;
  tempo::Instante CreatedAt;

  // Revocation wins over any time left, and the expiry instant itself is already too late, as in
  // the SQL test expira_em > NOW().
  bool Valido(tempo::Instante agora) const { return !RevogadoEm && ExpiraEm > agora; }
};

struct UsuarioSessao {
  Uuid ID;
  std::string Nome;
  std::string Email;
  std::string Username;
  Uuid CompanyID;
  std::string Empresa;
  std::optional<Uuid> BranchID;          // null when none
  std::vector<std::string> Roles;        // ascending
  std::vector<std::string> Permissions;  // ascending; ["*"] for a superuser
};

struct TokenResponse {
  std::string AccessToken;
  std::string RefreshToken;
  std::string TokenType = "Bearer";
  int64_t ExpiresIn = 0;  // whole seconds
  tempo::Instante ExpiresAt;
  UsuarioSessao Usuario;
};

struct FilialSessao {
  Uuid ID;
  std::string Codigo;
  std::string Nome;
  bool Matriz = false;
};

void to_json(nlohmann::json& j, const UsuarioSessao& u);
void to_json(nlohmann::json& j, const TokenResponse& t);
void to_json(nlohmann::json& j, const FilialSessao& f);

}  // namespace tivra::auth
