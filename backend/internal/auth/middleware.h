#pragma once
// The authentication gate: bearer access token -> caller identity, and per-route
// permission codes. The token's signature and claims carry the identity; whether its session
// is still open is asked of the database through a short cache.
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "auth/tokens.h"
#include "authctx/authctx.h"
#include "httpx/httpx.h"

namespace tivra::auth {

// Whether a session (refresh family) is still open for its user. Answers are kept for a
// couple of seconds, so a revoked session or a removed user stops working within that time
// without a query on every request.
class Sessoes {
 public:
  using Consulta = std::function<bool(const Context& ctx, const Uuid& sessao, const Uuid& usuario)>;
  explicit Sessoes(Consulta consulta, Clock::duration validade = std::chrono::seconds(2))
      : consulta_(std::move(consulta)), validade_(validade) {}
  // Throws what the query throws (a database failure is not a closed session).
  bool Viva(const Context& ctx, const Uuid& sessao, const Uuid& usuario);

 private:
  struct Entrada {
    bool viva;
    Clock::time_point ate;
  };
  Consulta consulta_;
  Clock::duration validade_;
  std::mutex mu_;
  std::unordered_map<std::string, Entrada> cache_;
};

class Middleware {
 public:
  explicit Middleware(std::shared_ptr<const TokenManager> tokens, std::shared_ptr<Sessoes> sessoes = nullptr)
      : tokens_(std::move(tokens)), sessoes_(std::move(sessoes)) {}

  // The identity carried by an Authorization header value ("" when the header is absent).
  // Throws 401 MISSING_TOKEN, INVALID_AUTH_HEADER or INVALID_TOKEN.
  std::shared_ptr<const authctx::Identity> Identificar(std::string_view authorization) const;

  // Puts the caller's identity into the request context (authctx::Into, which also fills
  // the request's identity holder) and calls the next handler; otherwise answers the error.
  // With a session check, a token whose session ended answers 401 INVALID_TOKEN.
  httpx::Middleware Autenticar() const;

  // Lets the request through when the identity Autenticar stored holds "*" or one of the
  // codes, fixed when the route table is built.
  static httpx::Middleware Requer(std::vector<std::string> codigos);

  // Passes when the identity holds "*" or one of the codes. Throws 401 UNAUTHENTICATED
  // without an identity, 403 PERMISSION_DENIED otherwise.
  static void Verificar(const authctx::Identity* id, const std::vector<std::string>& codigos);

 private:
  std::shared_ptr<const TokenManager> tokens_;
  std::shared_ptr<Sessoes> sessoes_;
};

std::shared_ptr<Middleware> NovoMiddleware(std::shared_ptr<const TokenManager> tokens,
                                           std::shared_ptr<Sessoes> sessoes = nullptr);

}  // namespace tivra::auth
