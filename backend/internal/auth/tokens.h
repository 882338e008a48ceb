#pragma once
// Access tokens (compact JWS, HS256 only) and opaque refresh tokens. The manager is
// immutable after construction and shared by every request without locks.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/tempo.h"
#include "core/uuid.h"

namespace tivra::auth {

// Payload of an access token. Numeric dates are whole seconds on issue; a token made
// elsewhere may carry fractions, which are kept to the microsecond.
struct Claims {
  std::string Issuer;                        // iss
  std::string Subject;                       // sub: user id
  std::vector<std::string> Audience;         // aud, omitted when empty
  std::optional<tempo::Instante> ExpiresAt;  // exp
  std::optional<tempo::Instante> NotBefore;  // nbf
  std::optional<tempo::Instante> IssuedAt;   // iat
  std::string ID;                            // jti
  std::string CompanyID;                     // company_id
  std::string BranchID;                      // branch_id, omitted when empty
  std::string Username;                      // username
  std::vector<std::string> Roles;            // roles, omitted when empty
  std::vector<std::string> Permissions;      // permissions, omitted when empty
  std::string SessionID;                     // session_id
};

// Members in the order they are signed (registered claims first).
std::string ClaimsJSON(const Claims& c);

struct AcessoEmitido {
  std::string Token;
  tempo::Instante ExpiraEm;  // issue instant plus the access lifetime, untruncated
};

struct RefreshEmitido {
  std::string Token;  // 43 characters of base64url
  std::string Hash;   // HashRefreshToken(Token)
};

class TokenManager {
 public:
  using Relogio = std::function<tempo::Instante()>;

  // `relogio` defaults to the system clock; tests pass their own.
  TokenManager(std::string segredo, std::string issuer, std::chrono::nanoseconds acesso,
               std::chrono::nanoseconds refresh, Relogio relogio = nullptr);

  // Throws apperr::Error INTERNAL_ERROR ("falha ao assinar token: …") when signing fails.
  AcessoEmitido GerarAcesso(const Uuid& userID, const Uuid& companyID, const std::optional<Uuid>& branchID,
                            const std::string& username, const std::vector<std::string>& roles,
                            const std::vector<std::string>& permissions, const Uuid& sessionID) const;

  // The claims of a valid token; anything else throws 401 INVALID_TOKEN "Token inválido ou
  // expirado" (no cause passed on). Only HS256 is accepted.
  Claims ValidarAcesso(std::string_view token) const;

  // Signs arbitrary claims with HS256 under the manager's secret (GerarAcesso's last step).
  std::string Assinar(const Claims& c) const;

  std::chrono::nanoseconds DuracaoAcesso() const { return acesso_; }
  std::chrono::nanoseconds DuracaoRefresh() const { return refresh_; }
  const std::string& Issuer() const { return issuer_; }
  tempo::Instante Agora() const;

 private:
  std::string segredo_;
  std::string issuer_;
  std::chrono::nanoseconds acesso_;
  std::chrono::nanoseconds refresh_;
  Relogio relogio_;
};

// From the JWT section of the configuration.
std::shared_ptr<TokenManager> NovoTokenManager(const config::JWT& cfg);

// 32 bytes of OS randomness as base64url without padding, and its stored form. Throws
// apperr::Error INTERNAL_ERROR ("falha ao gerar refresh token: …") when randomness fails.
RefreshEmitido GerarRefreshToken();

// SHA-256 of the token text's bytes, 64 lower-case hex digits. Every lookup of a
// presented refresh token goes through it.
std::string HashRefreshToken(std::string_view token);

}  // namespace tivra::auth
