/*
 * Issues and checks HS256 access tokens and creates refresh tokens together with the hash kept for
 * them. GerarAcesso fills the claims and Assinar turns them into signed text. ValidarAcesso takes
 * the opposite path and reads the claims only after the signature matches. The helpers report bad
 * content with Recusado, which ValidarAcesso answers, like a JSON error, with a single
 * INVALID_TOKEN. The manager's methods are const and work only from the key, issuer, lifetimes and
 * clock given at construction.
 */
#include "auth/tokens.h"

#include <array>
#include <cmath>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <nlohmann/json.hpp>

#include "apperr/apperr.h"

namespace tivra::auth {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Indexed by a six-bit value. The last two characters differ from plain base64 and need no
// escaping in a URL.
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string Base64URL(std::string_view in) {
  std::string out;
  // The exact length without padding: 32 bytes give (128 + 2) / 3 = 43.
  out.reserve((in.size() * 4 + 2) / 3);
  size_t i = 0;
  // Going through unsigned char matters: a negative char would be sign-extended and its high bits
  // would spill over the neighbouring bytes in v.
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(in[k])); };
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    out += kB64[v >> 18 & 63];
    out += kB64[v >> 12 & 63];
    out += kB64[v >> 6 & 63];
    out += kB64[v & 63];
  }
  // One leftover byte needs two characters and two need three; the unused low bits are zero, which
  // the decoder insists on.
  if (in.size() - i == 1) {
    uint32_t v = b(i) << 16;
    out += kB64[v >> 18 & 63];
    out += kB64[v >> 12 & 63];
  } else if (in.size() - i == 2) {
    uint32_t v = b(i) << 16 | b(i + 1) << 8;
    out += kB64[v >> 18 & 63];
    out += kB64[v >> 12 & 63];
    out += kB64[v >> 6 & 63];
  }
  return out;
}

// Strict base64url without padding: one canonical text per byte string.
std::optional<std::string> DeBase64URL(std::string_view in) {
  // A single leftover character holds six bits, too few for a byte, so no encoder produces this
  // length.
  if (in.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(in.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    uint32_t v;
    if (c >= 'A' && c <= 'Z')
      v = static_cast<uint32_t>(c - 'A');
    else if (c >= 'a' && c <= 'z')
      v = static_cast<uint32_t>(c - 'a' + 26);
    else if (c >= '0' && c <= '9')
      v = static_cast<uint32_t>(c - '0' + 52);
    else if (c == '-')
      v = 62;
    else if (c == '_')
      v = 63;
    else
      return std::nullopt;
    // Old bits are shifted out at the top of the unsigned value; only the lowest `bits` bits still
    // count, and those never exceed 12.
    acc = acc << 6 | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xFF);
    }
  }
  // Leftover bits must be zero, or several texts would decode to the same bytes. "QQ" gives the
  // byte 0x41, while "QR" would give it too and is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// Returns the 32 raw bytes, not hex. A failure here is not a Recusado, so ValidarAcesso lets it
// through instead of blaming the token.
std::string HmacSHA256(const std::string& chave, std::string_view dados) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int n = 0;
  if (!HMAC(EVP_sha256(), chave.data(), static_cast<int>(chave.size()),
            reinterpret_cast<const unsigned char*>(dados.data()), dados.size(), md.data(), &n))
    throw std::runtime_error("HMAC-SHA256 falhou");
  return std::string(reinterpret_cast<const char*>(md.data()), n);
}

apperr::Error TokenInvalido() {
  return apperr::Unauthorized("INVALID_TOKEN", "Token inválido ou expirado");
}

// The parse failures below never leave this file: every one becomes INVALID_TOKEN.
struct Recusado : std::runtime_error {
  using std::runtime_error::runtime_error;
};

int64_t Segundos(tempo::Instante t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

// A missing or null member reads as empty, matching the claims that ClaimsJSON leaves out; another
// type is refused.
std::string Texto(const json& o, const char* nome) {
  auto it = o.find(nome);
  if (it == o.end() || it->is_null()) return {};
  if (!it->is_string()) throw Recusado(std::string("tipo inválido em ") + nome);
  return it->get<std::string>();
}

// aceitaTexto is set for "aud", which the JWT standard allows as one string or as an array.
std::vector<std::string> Lista(const json& o, const char* nome, bool aceitaTexto) {
  auto it = o.find(nome);
  if (it == o.end() || it->is_null()) return {};
  if (aceitaTexto && it->is_string()) return {it->get<std::string>()};
  if (!it->is_array()) throw Recusado(std::string("tipo inválido em ") + nome);
  std::vector<std::string> out;
  for (const auto& e : *it) {
    if (!e.is_string()) throw Recusado(std::string("tipo inválido em ") + nome);
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::optional<tempo::Instante> Data(const json& o, const char* nome) {
  auto it = o.find(nome);
  if (it == o.end() || it->is_null()) return std::nullopt;
  int64_t s;
  if (it->is_number_integer()) {
    s = it->get<int64_t>();
  } else if (it->is_number_float()) {
    double d = it->get<double>();
    // The range is checked before the cast, because converting a double that does not fit into
    // int64_t is undefined behaviour.
    if (!std::isfinite(d) || std::fabs(d) > 1e13) throw Recusado(std::string("data inválida em ") + nome);
    s = static_cast<int64_t>(std::floor(d));
  } else {
    throw Recusado(std::string("tipo inválido em ") + nome);
  }
  // 2^40 seconds is about 34,800 years; counted in microseconds it still fits in 64 bits.
  if (s > int64_t{1} << 40 || s < -(int64_t{1} << 40)) throw Recusado(std::string("data fora da faixa em ") + nome);
  return tempo::Instante(std::chrono::seconds(s));
}

}  // namespace

std::string ClaimsJSON(const Claims& c) {
  // The ordered type keeps the members in the order they are added here.
  ojson j;
  j["iss"] = c.Issuer;
  j["sub"] = c.Subject;
  if (!c.Audience.empty()) j["aud"] = c.Audience;
  if (c.ExpiresAt) j["exp"] = Segundos(*c.ExpiresAt);
  if (c.NotBefore) j["nbf"] = Segundos(*c.NotBefore);
  if (c.IssuedAt) j["iat"] = Segundos(*c.IssuedAt);
  j["jti"] = c.ID;
  j["company_id"] = c.CompanyID;
  if (!c.BranchID.empty()) j["branch_id"] = c.BranchID;
  j["username"] = c.Username;
  if (!c.Roles.empty()) j["roles"] = c.Roles;
  if (!c.Permissions.empty()) j["permissions"] = c.Permissions;
  j["session_id"] = c.SessionID;
  // dump throws on text that is not valid UTF-8, such as a broken user name; Assinar turns that
  // into an internal error.
  return j.dump();
}

TokenManager::TokenManager(std::string segredo, std::string issuer, std::chrono::nanoseconds acesso,
                           std::chrono::nanoseconds refresh, Relogio relogio)
    : segredo_(std::move(segredo)),
      issuer_(std::move(issuer)),
      acesso_(acesso),
      refresh_(refresh),
      relogio_(relogio ? std::move(relogio) : Relogio(tempo::Agora)) {}

tempo::Instante TokenManager::Agora() const {
  return relogio_();
}

std::string TokenManager::Assinar(const Claims& c) const {
  try {
    // The signature covers the encoded header, the dot and the encoded claims exactly as they are
    // sent.
    std::string entrada = Base64URL(R"({"alg":"HS256","typ":"JWT"})") + "." + Base64URL(ClaimsJSON(c));
    return entrada + "." + Base64URL(HmacSHA256(segredo_, entrada));
  } catch (const std::exception&) {
    throw apperr::Internal(
        std::make_exception_ptr(apperr::Wrapped("falha ao assinar token", std::current_exception())));
  }
}

AcessoEmitido TokenManager::GerarAcesso(const Uuid& userID, const Uuid& companyID, const std::optional<Uuid>& branchID,
                                        const std::string& username, const std::vector<std::string>& roles,
                                        const std::vector<std::string>& permissions, const Uuid& sessionID) const {
  auto agora = Agora();
  // The returned expiry keeps its fraction while the claim is cut to whole seconds. Issued at 10.7
  // s with 900 s of life, the caller gets 910.7 and the token says 910.
  auto expira = agora + std::chrono::duration_cast<std::chrono::microseconds>(acesso_);
  // Rounding down keeps nbf at or before the present, so a new token is valid at once.
  auto emitido = std::chrono::floor<std::chrono::seconds>(agora);
  Claims c;
  c.Issuer = issuer_;
  c.Subject = userID.String();
  c.ExpiresAt = std::chrono::floor<std::chrono::seconds>(expira);
  c.NotBefore = emitido;
  c.IssuedAt = emitido;
  c.ID = Uuid::V4().String();
  c.CompanyID = companyID.String();
  if (branchID) c.BranchID = branchID->String();
  c.Username = username;
  c.Roles = roles;
  c.Permissions = permissions;
  c.SessionID = sessionID.String();
  return {Assinar(c), expira};
}

Claims TokenManager::ValidarAcesso(std::string_view token) const {
  try {
    auto p1 = token.find('.');
    if (p1 == std::string_view::npos) throw Recusado("formato");
    auto p2 = token.find('.', p1 + 1);
    // Exactly two dots are accepted.
    if (p2 == std::string_view::npos || token.find('.', p2 + 1) != std::string_view::npos) throw Recusado("formato");

    auto cab = DeBase64URL(token.substr(0, p1));
    auto carga = DeBase64URL(token.substr(p1 + 1, p2 - p1 - 1));
    auto assinatura = DeBase64URL(token.substr(p2 + 1));
    if (!cab || !carga || !assinatura) throw Recusado("base64");

    auto h = json::parse(*cab);
    if (!h.is_object()) throw Recusado("cabeçalho");
    auto alg = h.find("alg");
    if (alg == h.end() || !alg->is_string()) throw Recusado("alg");
    // Only HS256: "none", the other HMAC sizes and every asymmetric method are refused
    // before the key is even looked at.
    if (alg->get<std::string>() != "HS256")
      throw Recusado("método de assinatura inesperado: " + alg->get<std::string>());

    // Computed over the received text, so nothing depends on encoding the JSON again in the same
    // way.
    auto esperado = HmacSHA256(segredo_, token.substr(0, p2));
    // Sizes are compared first because CRYPTO_memcmp reads the same length from both sides; its
    // running time does not depend on where they differ.
    if (assinatura->size() != esperado.size() ||
        CRYPTO_memcmp(assinatura->data(), esperado.data(), esperado.size()) != 0)
      throw Recusado("assinatura");

    auto j = json::parse(*carga);
    if (!j.is_object()) throw Recusado("carga");
    Claims c;
    c.Issuer = Texto(j, "iss");
    c.Subject = Texto(j, "sub");
    c.Audience = Lista(j, "aud", true);
    c.ExpiresAt = Data(j, "exp");
    c.NotBefore = Data(j, "nbf");
    c.IssuedAt = Data(j, "iat");
    c.ID = Texto(j, "jti");
    c.CompanyID = Texto(j, "company_id");
    c.BranchID = Texto(j, "branch_id");
    c.Username = Texto(j, "username");
    c.Roles = Lista(j, "roles", false);
    c.Permissions = Lista(j, "permissions", false);
    c.SessionID = Texto(j, "session_id");

    auto agora = Agora();
    // A token without exp is refused, and one is already expired at the very second exp names.
    // There is no tolerance for clock differences.
    if (!c.ExpiresAt || !(agora < *c.ExpiresAt)) throw Recusado("expirado");
    if (c.NotBefore && *c.NotBefore > agora) throw Recusado("ainda não válido");
    if (c.Issuer != issuer_) throw Recusado("emissor");
    return c;
  } catch (const Recusado&) {
    throw TokenInvalido();
  } catch (const json::exception&) {
    throw TokenInvalido();
  }
}

std::shared_ptr<TokenManager> NovoTokenManager(const config::JWT& cfg) {
  return std::make_shared<TokenManager>(cfg.Secret, cfg.Issuer, cfg.AccessExpiration, cfg.RefreshExpiration);
}

RefreshEmitido GerarRefreshToken() {
  std::array<unsigned char, 32> bytes{};
  try {
    // RAND_bytes reports success only with 1.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("RAND_bytes falhou");
  } catch (const std::exception&) {
    throw apperr::Internal(
        std::make_exception_ptr(apperr::Wrapped("falha ao gerar refresh token", std::current_exception())));
  }
  RefreshEmitido r;
  r.Token = Base64URL(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // The hash is taken over the 43-character text, not the raw bytes, so hashing the token a client
  // presents gives the same value.
  r.Hash = HashRefreshToken(r.Token);
  // Clears the raw bytes from the stack; the call is one the compiler does not remove.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return r;
}

std::string HashRefreshToken(std::string_view token) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> md{};
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), md.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(md.size() * 2);
  for (auto b : md) {
    // High half first: 0xA7 becomes "a7", and the 32-byte digest 64 characters.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace tivra::auth
