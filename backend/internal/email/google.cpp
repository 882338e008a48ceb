/*
 * Talks to Google's OAuth 2.0 endpoints and to the Gmail send call over one shared HTTP client. A
 * login starts with URLDeAutorizacao, whose redirect and verifier must be given again to Trocar
 * along with the returned code; Trocar yields the refresh token that Renovar later turns into new
 * access tokens, and Enviar spends those. Trocar and Renovar both go through token, which adds the
 * client credentials and sorts every outcome into a parsed reply or an ErroGoogle. Enviar does its
 * own sorting, because Gmail reports errors in a different JSON shape. Nothing is retried or
 * cached here, so reacting to an expired or refused token is up to the caller.
 */
#include "email/google.h"

#include <openssl/sha.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "email/mime.h"

namespace tivra::email {

namespace {

// The cap, 1,048,576, set on every request here. A reply flagged Truncado is rejected by token,
// while Enviar merely ignores its body.
constexpr size_t kLimiteResposta = 1 << 20;

// Returns "" for a code outside the table, never null, so LinhaDeStatus can dereference the result
// unchecked.
const char* Frase(int s) {
  switch (s) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

// Space and the codes 9 to 13 (tab to carriage return) count as blank. An empty text is blank too,
// since all_of holds on an empty range; that is how PrimeiroNaoBranco skips absent fields.
bool Branco(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// The first text that is not blank, untrimmed; "" when all are.
std::string PrimeiroNaoBranco(std::initializer_list<std::string_view> textos) {
  for (auto t : textos)
    if (!Branco(t)) return std::string(t);
  return "";
}

// A non-empty test base replaces every real host. The paths appended by the constructor start with
// "/", so the base is expected without a trailing slash.
std::string Base(const std::string& teste, const char* real) {
  return teste.empty() ? real : teste;
}

}  // namespace

std::string LinhaDeStatus(int status) {
  std::string r = std::to_string(status);
  // With no known phrase the separating space is dropped as well: 299 gives "299".
  if (const char* f = Frase(status); *f) r += std::string(" ") + f;
  return r;
}

std::string CodificarFormulario(std::vector<std::pair<std::string, std::string>> campos) {
  // The sort is stable, so repeated names keep their given order. For example {b: "x y"}, {a: "é"}
  // in UTF-8 becomes "a=%C3%A9&b=x+y".
  std::stable_sort(campos.begin(), campos.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto escapar = [](std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string r;
    // The byte must be unsigned: 0xC3 then gives the indexes 12 and 3, "C3", whereas a negative
    // char would index outside hex.
    for (unsigned char c : s) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '.' || c == '~') {
        r += static_cast<char>(c);
      } else if (c == ' ') {
        r += '+';
      } else {
        r += '%';
        r += hex[c >> 4];
        r += hex[c & 15];
      }
    }
    return r;
  };
  std::string r;
  for (const auto& [k, v] : campos) {
    // An empty r reliably means the first pair, because each pair adds at least "=".
    if (!r.empty()) r += '&';
    r += escapar(k) + "=" + escapar(v);
  }
  return r;
}

std::string desafioPKCE(std::string_view verifier) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), d);
  // The raw digest bytes are encoded, not their hex form. The explicit length matters because a
  // digest may contain zero bytes.
  return Base64URL(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

// Takes the payload, the middle of three dot-separated parts, and reads its "email" claim. Every
// way of failing throws the same error, built once up front.
std::string emailDoIDToken(std::string_view idToken) {
  const ErroGoogle falha(ErroGoogle::Tipo::Outro, "o Google não informou a conta");
  auto p1 = idToken.find('.');
  if (p1 == std::string_view::npos) throw falha;
  auto p2 = idToken.find('.', p1 + 1);
  // Exactly two dots are required: "a.b" and "a.b.c.d" both fail.
  if (p2 == std::string_view::npos || idToken.find('.', p2 + 1) != std::string_view::npos) throw falha;
  std::string payload;
  if (!DecodificarBase64URL(idToken.substr(p1 + 1, p2 - p1 - 1), payload)) throw falha;
  // With exceptions turned off, bad JSON yields a discarded value, which is_object then rejects.
  auto j = nlohmann::json::parse(payload, nullptr, false);
  if (!j.is_object()) throw falha;
  auto it = j.find("email");
  if (it == j.end() || !it->is_string()) throw falha;
  std::string email = it->get<std::string>();
  if (email.empty()) throw falha;
  // Lowers ASCII letters only, independent of locale, and leaves the bytes of UTF-8 characters
  // untouched.
  for (auto& c : email)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return email;
}

Google::Google(OpcoesGoogle o)
    : ClientID(o.ClientID),
      ClientSecret(o.ClientSecret),
      URLAutorizar(Base(o.BaseTeste, "https://accounts.google.com") + "/o/oauth2/v2/auth"),
      URLToken(Base(o.BaseTeste, "https://oauth2.googleapis.com") + "/token"),
      URLRevogar(Base(o.BaseTeste, "https://oauth2.googleapis.com") + "/revoke"),
      URLGmail(Base(o.BaseTeste, "https://gmail.googleapis.com")),
      relogio_(o.Relogio) {
  saida::Opcoes op;
  op.Timeout = o.Timeout;
  op.AutoridadesExtras = o.AutoridadesExtras;
  http_ = saida::NovoCliente(std::move(op));
}

tempo::Instante Google::Agora() const {
  // An empty std::function tests false, which selects the real clock.
  return relogio_ ? relogio_() : tempo::Agora();
}

// Only the hash of the verifier enters the URL; the verifier itself is first sent by Trocar. The
// scopes "openid email" bring the id_token that names the account, and offline access with a
// forced consent screen makes Google issue a refresh token even to a user who agreed before.
std::string Google::URLDeAutorizacao(std::string_view redirect, std::string_view state, std::string_view verifier,
                                     std::string_view conta) const {
  std::vector<std::pair<std::string, std::string>> q = {
      {"client_id", ClientID},           {"redirect_uri", std::string(redirect)},
      {"response_type", "code"},         {"scope", "openid email " + std::string(kEscopoGmailEnvio)},
      {"access_type", "offline"},        {"prompt", "consent select_account"},
      {"state", std::string(state)},     {"code_challenge", desafioPKCE(verifier)},
      {"code_challenge_method", "S256"},
  };
  if (!conta.empty()) q.emplace_back("login_hint", std::string(conta));
  return URLAutorizar + "?" + CodificarFormulario(std::move(q));
}

// Posts the form and judges the reply in a fixed order: readable, then not invalid_grant, then
// status 200 with an access token. Callers therefore always receive a non-empty AccessToken, but
// must check the other fields themselves.
Google::RespostaToken Google::token(const Context& ctx, std::vector<std::pair<std::string, std::string>> form) const {
  form.emplace_back("client_id", ClientID);
  form.emplace_back("client_secret", ClientSecret);
  saida::Requisicao req;
  req.Metodo = "POST";
  req.URL = URLToken;
  req.Cabecalhos = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.Corpo = CodificarFormulario(std::move(form));
  req.LimiteCorpo = kLimiteResposta;
  saida::Resposta resp;
  try {
    resp = http_->Enviar(ctx, req);
  } catch (const saida::Falha& e) {
    // The original exception is captured inside the handler, where current_exception still refers
    // to it, and travels on as causa.
    throw ErroGoogle(ErroGoogle::Tipo::SemResposta, std::string("sem resposta do Google: ") + e.what(),
                     std::current_exception());
  } catch (const ContextoEncerrado& e) {
    throw ErroGoogle(ErroGoogle::Tipo::SemResposta, std::string("sem resposta do Google: ") + e.what(),
                     std::current_exception());
  }
  // The body is parsed before the status is looked at, since error replies carry their reason in
  // the same JSON.
  auto j = nlohmann::json::parse(resp.Corpo, nullptr, false);
  RespostaToken r;
  bool legivel = j.is_object() && !resp.Truncado;
  // An absent or null field leaves the destination empty, but a wrong type, such as "error": 5,
  // makes the whole reply unreadable.
  auto texto = [&](const char* k, std::string& destino) {
    auto it = j.find(k);
    if (it == j.end() || it->is_null()) return;
    if (!it->is_string())
      legivel = false;
    else
      destino = it->get<std::string>();
  };
  if (legivel) {
    texto("access_token", r.AccessToken);
    texto("refresh_token", r.RefreshToken);
    texto("scope", r.Scope);
    texto("id_token", r.IDToken);
    texto("error", r.Error);
    texto("error_description", r.ErrorDescription);
    // 3599 is accepted, while "3599" or 3599.0 makes the reply unreadable. If the field is
    // missing, ExpiresIn stays 0 and the token counts as expiring at once.
    if (auto it = j.find("expires_in"); it != j.end() && !it->is_null()) {
      if (it->is_number_integer())
        r.ExpiresIn = it->get<long long>();
      else
        legivel = false;
    }
  }
  if (!legivel)
    throw ErroGoogle(ErroGoogle::Tipo::Outro, "resposta do Google ilegível (HTTP " + std::to_string(resp.Status) + ")");
  // Tested ahead of the status and apart from other errors, so callers can recognise a refused
  // grant by its Tipo.
  if (r.Error == "invalid_grant")
    throw ErroGoogle(ErroGoogle::Tipo::AcessoRecusado, "o Google recusou o acesso guardado");
  // A 200 without an access token is a failure too; with no error text its message ends in "200
  // OK".
  if (resp.Status == 200 && !r.AccessToken.empty()) return r;
  throw ErroGoogle(ErroGoogle::Tipo::Outro,
                   "o Google recusou: " + PrimeiroNaoBranco({r.ErrorDescription, r.Error, LinhaDeStatus(resp.Status)}));
}

Autorizacao Google::Trocar(const Context& ctx, std::string_view code, std::string_view verifier,
                           std::string_view redirect) const {
  auto r = token(ctx, {{"grant_type", "authorization_code"},
                       {"code", std::string(code)},
                       {"code_verifier", std::string(verifier)},
                       {"redirect_uri", std::string(redirect)}});
  // The send scope must be granted as a whole item, not as the prefix of a longer one.
  if ((" " + r.Scope + " ").find(" " + std::string(kEscopoGmailEnvio) + " ") == std::string::npos)
    throw ErroGoogle(ErroGoogle::Tipo::SemPermissaoDeEnvio,
                     "a permissão \"Enviar e-mail em seu nome\" não foi marcada na tela do Google");
  // Demanded only here: Renovar accepts a reply without a refresh token, as it already holds one.
  if (r.RefreshToken.empty())
    throw ErroGoogle(ErroGoogle::Tipo::Outro, "o Google não devolveu o acesso permanente; tente ligar a conta de novo");
  Autorizacao a;
  a.Email = emailDoIDToken(r.IDToken);
  a.RefreshToken = std::move(r.RefreshToken);
  a.AccessToken = std::move(r.AccessToken);
  // Counted from the clock as read after the reply arrived, with no margin subtracted.
  a.ExpiraEm = Agora() + std::chrono::seconds(r.ExpiresIn);
  return a;
}

std::pair<std::string, tempo::Instante> Google::Renovar(const Context& ctx, std::string_view refreshToken) const {
  auto r = token(ctx, {{"grant_type", "refresh_token"}, {"refresh_token", std::string(refreshToken)}});
  return {std::move(r.AccessToken), Agora() + std::chrono::seconds(r.ExpiresIn)};
}

void Google::Revogar(const Context& ctx, std::string_view refreshToken) const noexcept {
  // The try also covers building the request, because an exception leaving a noexcept function
  // would terminate the program. The reply is ignored, so a refused revocation looks the same as a
  // successful one.
  try {
    saida::Requisicao req;
    req.Metodo = "POST";
    req.URL = URLRevogar;
    req.Cabecalhos = {{"Content-Type", "application/x-www-form-urlencoded"}};
    req.Corpo = CodificarFormulario({{"token", std::string(refreshToken)}});
    req.LimiteCorpo = kLimiteResposta;
    http_->Enviar(ctx, req);
  } catch (...) {
    // Revocation is a courtesy to Google: the local grant is gone either way.
  }
}

void Google::Enviar(const Context& ctx, std::string_view accessToken, std::string_view mime) const {
  saida::Requisicao req;
  req.Metodo = "POST";
  req.URL = URLGmail + "/gmail/v1/users/me/messages/send";
  req.Cabecalhos = {{"Authorization", "Bearer " + std::string(accessToken)}, {"Content-Type", "application/json"}};
  // Gmail expects the whole message as base64url in "raw". Encoding also keeps arbitrary message
  // bytes away from dump, which throws on invalid UTF-8.
  req.Corpo = nlohmann::json{{"raw", Base64URL(mime)}}.dump();
  req.LimiteCorpo = kLimiteResposta;
  saida::Resposta resp;
  try {
    resp = http_->Enviar(ctx, req);
  } catch (const saida::Falha& e) {
    throw ErroGoogle(ErroGoogle::Tipo::SemResposta, std::string("sem resposta do Gmail: ") + e.what(),
                     std::current_exception());
  } catch (const ContextoEncerrado& e) {
    throw ErroGoogle(ErroGoogle::Tipo::SemResposta, std::string("sem resposta do Gmail: ") + e.what(),
                     std::current_exception());
  }
  // Any 2xx means accepted; the body is not read.
  if (resp.Status >= 200 && resp.Status < 300) return;
  std::string mensagem;
  if (!resp.Truncado) {
    auto j = nlohmann::json::parse(resp.Corpo, nullptr, false);
    // Each level is checked before indexing, since operator[] with a key throws on JSON that is
    // neither an object nor null. A body of another shape just leaves mensagem empty, so a 403
    // with an HTML page ends in "403 Forbidden".
    if (j.is_object() && j.contains("error") && j["error"].is_object() && j["error"].contains("message") &&
        j["error"]["message"].is_string())
      mensagem = j["error"]["message"].get<std::string>();
  }
  // Same Tipo as invalid_grant in token, so a caller sees one kind of refusal whether the access
  // token or the grant was rejected.
  if (resp.Status == 401) throw ErroGoogle(ErroGoogle::Tipo::AcessoRecusado, "o Google recusou o acesso guardado");
  throw ErroGoogle(ErroGoogle::Tipo::Outro,
                   "o Gmail recusou o envio: " + PrimeiroNaoBranco({mensagem, LinhaDeStatus(resp.Status)}));
}

}  // namespace tivra::email
