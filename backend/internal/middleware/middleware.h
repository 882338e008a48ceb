#pragma once
// The request pipeline that wraps every HTTP request before any route is matched, outermost
// first: RequestID, Logger, Recoverer, ContextoDeAuditoria, SecurityHeaders, CORS, Timeout,
// and the global RateLimiter (ratelimit.h).
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/contexto.h"
#include "httpx/httpx.h"
#include "logger/logger.h"

namespace tivra::middleware {

// The peers whose forwarding headers (X-Forwarded-For, X-Real-IP) are believed: addresses or
// networks in CIDR notation. Anyone else could write any address into those headers.
class Proxies {
 public:
  Proxies() = default;  // trusts no one
  // Entries that parse neither as an address nor as a network are left out and listed in
  // Invalidas().
  explicit Proxies(const std::vector<std::string>& lista);
  bool Confiavel(std::string_view ip) const;
  const std::vector<std::string>& Invalidas() const { return invalidas_; }
  // Copies share it: equal identities give equal answers (nullptr: trusts no one).
  const void* Identidade() const { return redes_.get(); }
  // The rules themselves, for a holder that must keep that identity from being reused.
  std::shared_ptr<const void> Compartilhada() const { return redes_; }

 private:
  struct Rede {
    std::array<uint8_t, 16> bytes{};
    int bits = 0;
  };
  std::shared_ptr<const std::vector<Rede>> redes_;
  std::vector<std::string> invalidas_;
};

// The address as canonical text (IPv4-mapped IPv6 becomes plain IPv4), or "" when the text is
// not an IP address.
std::string NormalizarIP(std::string_view texto);

// The client's address. When the connection comes from a trusted proxy, X-Forwarded-For is
// read from the right, skipping trusted addresses: the first untrusted one is the client
// (X-Real-IP only when there is no X-Forwarded-For); otherwise the connection's peer. Always
// an IP address, since the audit trail stores it in inet columns. Worked out once per request
// and set of rules.
const std::string& ClientIP(const httpx::Request& r, const Proxies& proxies);

// The caller's user id (lower-case hyphenated) when the context carries an identity, else "".
std::string UsuarioIDDoContexto(const Context& ctx);

// X-Request-ID of 1 to 128 characters of [A-Za-z0-9._:-] is kept, anything else replaced by a
// new UUID; echoed in the answer and kept in the context.
bool RequestIDValido(std::string_view id);
// A random version-4 UUID as text from a per-thread generator seeded once from the operating
// system: request ids are labels, not secrets, and a system call each was a measurable cost.
std::string NovoRequestID();
// scheme://host[:port], any scheme (the terminal window's own is tivra://app).
bool OrigemValida(std::string_view origem);
httpx::Middleware RequestID();
// Puts a logger tagged with request_id in the context and writes "requisição concluída" for
// every request (error level from 500, warn from 400).
httpx::Middleware Logger(logger::Logger base, Proxies proxies);
// An exception that escapes the inner layers answers 500 INTERNAL_ERROR and is logged as
// "panic recuperado" with its text, a stack trace and the path.
httpx::Middleware Recoverer();
// The request facts for the audit trail and an empty identity holder.
httpx::Middleware ContextoDeAuditoria(Proxies proxies);
httpx::Middleware SecurityHeaders(bool producao);
// Cross-origin rules; answers preflights itself (204).
httpx::Middleware CORS(const std::vector<std::string>& origens);
// A deadline on the request's context; writes nothing itself.
httpx::Middleware Timeout(Clock::duration limite);

}  // namespace tivra::middleware
