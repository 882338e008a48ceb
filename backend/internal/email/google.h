#pragma once
// The small client of Google's OAuth 2.0 server (authorisation code with PKCE, refresh,
// revocation) and of the Gmail send call. It keeps no state beyond its settings: the mail
// account owns pending logins, the stored grant and the access tokens.
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/contexto.h"
#include "core/tempo.h"
#include "saida/cliente.h"

namespace tivra::email {

// Google's send-only Gmail scope.
inline constexpr std::string_view kEscopoGmailEnvio = "https://www.googleapis.com/auth/gmail.send";

// Every failure of this client. The two distinguished cases are told apart by `tipo`, never
// by the text; a failure with a cause (no answer) keeps it reachable.
class ErroGoogle : public std::runtime_error {
 public:
  enum class Tipo {
    AcessoRecusado,       // "o Google recusou o acesso guardado"
    SemPermissaoDeEnvio,  // the user left the send permission unticked
    SemResposta,          // no answer at all (transport, time limit, cancellation)
    Outro,
  };
  ErroGoogle(Tipo t, const std::string& mensagem, std::exception_ptr causa = nullptr)
      : std::runtime_error(mensagem), tipo(t), causa(std::move(causa)) {}
  Tipo tipo;
  std::exception_ptr causa;
};

struct Autorizacao {
  std::string Email;  // lower case
  std::string RefreshToken;
  std::string AccessToken;
  tempo::Instante ExpiraEm{};
};

struct OpcoesGoogle {
  std::string ClientID;
  std::string ClientSecret;
  // Empty: Google's real addresses. Tests point every endpoint at a fake under this base
  // ("/o/oauth2/v2/auth", "/token", "/revoke", Gmail at the base itself).
  std::string BaseTeste;
  // PEM roots trusted beside the system's (a test CA); verification itself is never off.
  std::string AutoridadesExtras;
  // Limit of each call (the caller's context also bounds it).
  Clock::duration Timeout = std::chrono::seconds(30);
  std::function<tempo::Instante()> Relogio;  // default: tempo::Agora
};

class Google {
 public:
  explicit Google(OpcoesGoogle o);

  const std::string ClientID, ClientSecret;
  const std::string URLAutorizar, URLToken, URLRevogar, URLGmail;

  bool Configurado() const { return !ClientID.empty() && !ClientSecret.empty(); }

  // Google's consent page for this login; `conta` (already trimmed) becomes login_hint.
  std::string URLDeAutorizacao(std::string_view redirect, std::string_view state, std::string_view verifier,
                               std::string_view conta) const;
  // Exchanges the code; throws ErroGoogle.
  Autorizacao Trocar(const Context& ctx, std::string_view code, std::string_view verifier,
                     std::string_view redirect) const;
  // A new access token and its expiry; throws ErroGoogle.
  std::pair<std::string, tempo::Instante> Renovar(const Context& ctx, std::string_view refreshToken) const;
  // Best effort; never throws.
  void Revogar(const Context& ctx, std::string_view refreshToken) const noexcept;
  // Sends the complete MIME message; throws ErroGoogle.
  void Enviar(const Context& ctx, std::string_view accessToken, std::string_view mime) const;

 private:
  struct RespostaToken {
    std::string AccessToken, RefreshToken, Scope, IDToken, Error, ErrorDescription;
    long long ExpiresIn = 0;
  };
  RespostaToken token(const Context& ctx, std::vector<std::pair<std::string, std::string>> form) const;
  tempo::Instante Agora() const;

  std::function<tempo::Instante()> relogio_;
  std::shared_ptr<saida::Cliente> http_;
};

// Internals, exposed for tests.
std::string desafioPKCE(std::string_view verifier);
// Throws ErroGoogle "o Google não informou a conta".
std::string emailDoIDToken(std::string_view idToken);
// Names in ascending order, values percent-escaped, blank as "+".
std::string CodificarFormulario(std::vector<std::pair<std::string, std::string>> campos);
// "400 Bad Request": the code and its standard reason phrase, whatever the wire said.
std::string LinhaDeStatus(int status);

}  // namespace tivra::email
