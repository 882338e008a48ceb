/*
 * Builds the JSON of the login answers; the key names are the contract with the client. The
 * library finds these overloads by argument type, so assigning the user inside the token response
 * runs the user's own conversion.
 */
#include "auth/model.h"

#include <nlohmann/json.hpp>

#include "httpx/envelope.h"

namespace tivra::auth {

void to_json(nlohmann::json& j, const UsuarioSessao& u) {
  j = nlohmann::json::object();
  j["id"] = u.ID;
  j["nome"] = u.Nome;
  j["email"] = u.Email;
  j["username"] = u.Username;
  j["company_id"] = u.CompanyID;
  j["empresa"] = u.Empresa;
  // The key is written even without a branch, as null, so clients need not test for its presence.
  j["branch_id"] = httpx::OuNulo(u.BranchID);
  // Lists are always arrays, never null.
  j["roles"] = nlohmann::json::array();
  for (const auto& r : u.Roles) j["roles"].push_back(r);
  j["permissions"] = nlohmann::json::array();
  for (const auto& p : u.Permissions) j["permissions"].push_back(p);
}

void to_json(nlohmann::json& j, const TokenResponse& t) {
  j = nlohmann::json::object();
  j["access_token"] = t.AccessToken;
  j["refresh_token"] = t.RefreshToken;
  j["token_type"] = t.TokenType;
  j["expires_in"] = t.ExpiresIn;
  j["expires_at"] = tempo::FormatarRFC3339Milli(t.ExpiresAt);
  j["usuario"] = t.Usuario;
}

void to_json(nlohmann::json& j, const FilialSessao& f) {
  j = nlohmann::json::object();
  j["id"] = f.ID;
  j["codigo"] = f.Codigo;
  j["nome"] = f.Nome;
  j["matriz"] = f.Matriz;
}

}  // namespace tivra::auth
