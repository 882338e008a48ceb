/*
 * Plays the authorization server and the mail API for one test, every request going through
 * Atender, which SefazFalsa calls with what it received. A code from the consent page is traded at
 * /token for an access token and a refresh token, and the send call accepts access tokens issued
 * that way or by a refresh. The maps of codes and tokens, the knobs and the stored messages share
 * one mutex, held for the whole request except while a send is held back.
 */
#include "testsupport/google_falso.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "email/google.h"
#include "email/mime.h"

namespace tivra::testsupport {

namespace {

// A `%` without two hex digits after it is copied as it stands, so stoi never sees bad input:
// "a%20b+c" gives "a b c" and "100%" stays "100%".
std::string Decodificar(std::string_view s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      r += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      r += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      r += s[i];
    }
  }
  return r;
}

// Splits on `&` and then on the first `=`, and decodes only after that, so an encoded `%26` or
// `%3D` stays inside its value. Pieces without `=` are dropped, and a repeated name keeps its last
// value.
std::map<std::string, std::string> Formulario(std::string_view s) {
  std::map<std::string, std::string> r;
  size_t i = 0;
  while (!s.empty() && i <= s.size()) {
    size_t e = s.find('&', i);
    if (e == std::string_view::npos) e = s.size();
    auto par = s.substr(i, e - i);
    auto ig = par.find('=');
    if (ig != std::string_view::npos) r[Decodificar(par.substr(0, ig))] = Decodificar(par.substr(ig + 1));
    i = e + 1;
  }
  return r;
}

RespostaFalsa Json(int status, const nlohmann::json& j) {
  return {status, j.dump(), false, "application/json", {}};
}

}  // namespace

// The third part is a constant, not computed from the payload, so only a client that does not
// verify the signature accepts this token.
std::string GoogleFalso::IDTokenCom(const std::string& payloadJSON) {
  return email::Base64URL(R"({"alg":"RS256","typ":"JWT"})") + "." + email::Base64URL(payloadJSON) + ".YXNzaW5hdHVyYQ";
}

GoogleFalso::GoogleFalso() {
  ac_ = EmitirCertificado("AC Google Falso", nullptr, true);
  // Signed by `ac_`, which must therefore exist first and is the root that AutoridadePem() hands
  // to the client.
  auto servidor = EmitirCertificado("127.0.0.1", &ac_, false, "127.0.0.1");
  srv_ = std::make_unique<SefazFalsa>(servidor, std::vector<ParDeTeste>{}, ParDeTeste{});
  srv_->Responder([this](const PedidoRecebido& p) { return Atender(p); });
}

GoogleFalso::~GoogleFalso() {
  {
    std::lock_guard lk(mu_);
    parando_ = true;
  }
  cv_.notify_all();
  // The server goes here, while `mu_` and `cv_` still exist: they are declared after `srv_`, so
  // they would be destroyed before it and a handler could still be using them. The flag and the
  // notify come first to wake a held send.
  srv_.reset();
}

std::string GoogleFalso::Base() const {
  auto u = srv_->URL("");
  return u;
}

// `f` runs with `mu_` held, so it must not call Mensagens, Revogado, Soltar or Ajustar, which lock
// it again. Changes last until another call undoes them.
void GoogleFalso::Ajustar(const std::function<void(Ajustes&)>& f) {
  std::lock_guard lk(mu_);
  f(aj_);
}

void GoogleFalso::Soltar() {
  {
    std::lock_guard lk(mu_);
    // Stays set: after one call, later sends are stored and answered at once even with
    // SegurarEnvio on.
    solto_ = true;
  }
  cv_.notify_all();
}

std::vector<std::string> GoogleFalso::Mensagens() const {
  std::lock_guard lk(mu_);
  return mensagens_;
}

int GoogleFalso::Chamadas(const std::string& prefixo) const {
  int n = 0;
  // Caminho still carries the query string, so a prefix such as "/token" matches with or without
  // one.
  for (const auto& p : srv_->Pedidos())
    if (p.Caminho.rfind(prefixo, 0) == 0) ++n;
  return n;
}

bool GoogleFalso::Revogado(const std::string& refreshToken) const {
  std::lock_guard lk(mu_);
  auto it = refresh_.find(refreshToken);
  // A token that was never issued also gives false.
  return it != refresh_.end() && it->second;
}

RespostaFalsa GoogleFalso::Atender(const PedidoRecebido& p) {
  // A unique_lock because the held send waits on `cv_` with it.
  std::unique_lock lk(mu_);
  auto q = p.Caminho.find('?');
  std::string caminho = p.Caminho.substr(0, q);

  if (p.Metodo == "GET" && caminho == "/o/oauth2/v2/auth") {
    auto f = Formulario(q == std::string::npos ? "" : std::string_view(p.Caminho).substr(q + 1));
    auto erro = [](const std::string& campo) {
      return RespostaFalsa{400, "parâmetro errado: " + campo, false, "text/plain", {}};
    };
    // operator[] gives an empty string for a missing parameter, so absent and wrong values fail
    // the same way, and the first failure is the one named.
    if (f["client_id"] != kClientID) return erro("client_id");
    if (f["response_type"] != "code") return erro("response_type");
    if (f["scope"] != "openid email " + std::string(email::kEscopoGmailEnvio)) return erro("scope");
    if (f["access_type"] != "offline") return erro("access_type");
    if (f["prompt"] != "consent select_account") return erro("prompt");
    if (f["state"].empty()) return erro("state");
    if (f["code_challenge_method"] != "S256") return erro("code_challenge_method");
    // A SHA-256 digest is 32 bytes, which base64url without padding writes in 43 characters.
    if (f["code_challenge"].size() != 43) return erro("code_challenge");
    if (f["redirect_uri"].empty()) return erro("redirect_uri");
    // `seq_` is shared by codes and tokens: a first login gives codigo-1, then acesso-2 and
    // renovacao-3.
    std::string code = "codigo-" + std::to_string(++seq_) + "-" + email::aleatorioHex(8);
    codigos_[code] = {f["code_challenge"], f["redirect_uri"], false};
    std::string local = f["redirect_uri"] + (f["redirect_uri"].find('?') == std::string::npos ? "?" : "&") +
                        email::CodificarFormulario({{"code", code}, {"state", f["state"]}});
    return {302, "", false, "text/html", {{"Location", local}}};
  }

  if (p.Metodo == "POST" && caminho == "/token") {
    // These three knobs act before the client is checked, in this order of precedence;
    // InvalidGrant acts only after the credentials match.
    if (aj_.Travar) return {200, "", true, "", {}};
    if (aj_.TokenStatus != 0) return {aj_.TokenStatus, aj_.TokenCorpo, false, "application/json", {}};
    if (aj_.NaoJSON) return {502, "<html><body>Bad Gateway</body></html>", false, "text/html", {}};
    auto f = Formulario(p.Corpo);
    if (f["client_id"] != kClientID || f["client_secret"] != kClientSecret)
      return Json(401, {{"error", "invalid_client"}, {"error_description", "The OAuth client was not found."}});
    if (aj_.InvalidGrant) return Json(400, {{"error", "invalid_grant"}, {"error_description", "Bad Request"}});
    std::string access = "acesso-" + std::to_string(++seq_) + "-" + email::aleatorioHex(8);
    if (f["grant_type"] == "authorization_code") {
      auto it = codigos_.find(f["code"]);
      // The redirect must equal the one given to the consent page, and the verifier must hash to
      // the stored challenge. A failed try does not use up the code.
      if (it == codigos_.end() || it->second.usado || it->second.redirect != f["redirect_uri"] ||
          email::desafioPKCE(f["code_verifier"]) != it->second.desafio)
        return Json(400, {{"error", "invalid_grant"}, {"error_description", "Malformed auth code."}});
      it->second.usado = true;
      std::string refresh = "renovacao-" + std::to_string(++seq_) + "-" + email::aleatorioHex(8);
      // Registered even when SemRefreshToken leaves it out of the answer.
      refresh_[refresh] = false;
      access_[access] = true;
      nlohmann::json j = {
          {"access_token", access},
          {"expires_in", aj_.ExpiresIn},
          {"token_type", "Bearer"},
          {"scope", aj_.SemEscopoEnvio ? "openid https://www.googleapis.com/auth/userinfo.email"
                                       : "https://www.googleapis.com/auth/userinfo.email " +
                                             std::string(email::kEscopoGmailEnvio) + " openid"},
          {"id_token", aj_.IDToken.empty() ? IDTokenCom(nlohmann::json{{"email", Conta}}.dump()) : aj_.IDToken}};
      if (!aj_.SemRefreshToken) j["refresh_token"] = refresh;
      return Json(200, j);
    }
    if (f["grant_type"] == "refresh_token") {
      auto it = refresh_.find(f["refresh_token"]);
      if (it == refresh_.end() || it->second)
        return Json(400, {{"error", "invalid_grant"}, {"error_description", "Token has been expired or revoked."}});
      access_[access] = true;
      // No new refresh token is returned; the old one goes on working until revoked.
      return Json(200, {{"access_token", access}, {"expires_in", aj_.ExpiresIn}, {"token_type", "Bearer"}});
    }
    return Json(400, {{"error", "unsupported_grant_type"}});
  }

  if (p.Metodo == "POST" && caminho == "/revoke") {
    auto f = Formulario(p.Corpo);
    auto it = refresh_.find(f["token"]);
    if (it == refresh_.end()) return Json(400, {{"error", "invalid_token"}});
    // The entry is kept and marked, so Revogado can tell and a repeated revoke still answers 200.
    // Access tokens already issued are untouched.
    it->second = true;
    return Json(200, nlohmann::json::object());
  }

  if (p.Metodo == "POST" && caminho == "/gmail/v1/users/me/messages/send") {
    if (aj_.Travar) return {200, "", true, "", {}};
    if (aj_.GmailStatus != 0) return {aj_.GmailStatus, aj_.GmailCorpo, false, aj_.GmailTipo, {}};
    auto auth = p.Cabecalho("Authorization");
    if (auth.rfind("Bearer ", 0) != 0 || !access_.count(auth.substr(7)))
      return Json(401, {{"error", {{"code", 401}, {"message", "Request had invalid authentication credentials."}}}});
    // With exceptions off, a broken body becomes a discarded value, which fails is_object() and
    // gets the 400.
    auto j = nlohmann::json::parse(p.Corpo, nullptr, false);
    std::string mime;
    if (!j.is_object() || !j.contains("raw") || !j["raw"].is_string() ||
        !email::DecodificarBase64URL(j["raw"].get<std::string>(), mime))
      return Json(400, {{"error", {{"code", 400}, {"message", "Invalid value for raw"}}}});
    // Stored before the wait, so a test can see the message while its sender has no answer yet.
    mensagens_.push_back(mime);
    if (aj_.SegurarEnvio) {
      // The wait releases `mu_`, which lets the test and other requests in meanwhile.
      cv_.wait(lk, [this] { return solto_ || parando_; });
      if (parando_) return {200, "", true, "", {}};
    }
    return Json(200, {{"id", "msg-" + std::to_string(mensagens_.size())}, {"labelIds", {"SENT"}}});
  }
  return {404, "not found", false, "text/plain", {}};
}

}  // namespace tivra::testsupport
