#pragma once
// The authentication gate: bearer access token -> caller identity, and per-route
// permission codes. Stateless; never reads the database.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auth/tokens.h"
#include "authctx/authctx.h"
#include "httpx/httpx.h"

namespace tivra::auth {

class Middleware {
 public:
  explicit Middleware(std::shared_ptr<const TokenManager> tokens) : tokens_(std::move(tokens)) {}

  // The identity carried by an Authorization header value ("" when the header is absent).
  // Throws 401 MISSING_TOKEN, INVALID_AUTH_HEADER or INVALID_TOKEN.
  std::shared_ptr<const authctx::Identity> Identificar(std::string_view authorization) const;

  // Puts the caller's identity into the request context (authctx::Into, which also fills
  // the request's identity holder) and calls the next handler; otherwise answers the error.
  httpx::Middleware Autenticar() const;

  // Lets the request through when the identity Autenticar stored holds "*" or one of the
  // codes, fixed when the route table is built.
  static httpx::Middleware Requer(std::vector<std::string> codigos);

  // Passes when the identity holds "*" or one of the codes. Throws 401 UNAUTHENTICATED
  // without an identity, 403 PERMISSION_DENIED otherwise.
  static void Verificar(const authctx::Identity* id, const std::vector<std::string>& codigos);

 private:
  std::shared_ptr<const TokenManager> tokens_;
};

std::shared_ptr<Middleware> NovoMiddleware(std::shared_ptr<const TokenManager> tokens);

}  // namespace tivra::auth
