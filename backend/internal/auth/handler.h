#pragma once
// HTTP side of login and sessions, under /api/v1/auth. Login and refresh are public; the
// other routes pass Autenticar. No route asks for a permission or an Idempotency-Key.
#include <memory>
#include <string>

#include "auth/middleware.h"
#include "auth/service.h"
#include "httpx/decode.h"
#include "httpx/httpx.h"
#include "rotas/mux.h"

namespace tivra::auth {

struct LoginRequest {
  std::string Login;
  std::string Password;
  std::string BranchID;
  static httpx::Campos<LoginRequest> Campos() {
    return {{"login", &LoginRequest::Login, "required,min=3,max=255"},
            {"password", &LoginRequest::Password, "required,min=1,max=72"},
            {"branch_id", &LoginRequest::BranchID, "omitempty,uuid"}};
  }
};

struct RefreshRequest {
  std::string RefreshToken;
  static httpx::Campos<RefreshRequest> Campos() {
    return {{"refresh_token", &RefreshRequest::RefreshToken, "required"}};
  }
};

struct LogoutRequest {
  std::string RefreshToken;
  bool TodasSessoes = false;
  static httpx::Campos<LogoutRequest> Campos() {
    return {{"refresh_token", &LogoutRequest::RefreshToken}, {"todas_sessoes", &LogoutRequest::TodasSessoes}};
  }
};

struct TrocarFilialRequest {
  std::string BranchID;
  std::string RefreshToken;
  static httpx::Campos<TrocarFilialRequest> Campos() {
    return {{"branch_id", &TrocarFilialRequest::BranchID, "required,uuid"},
            {"refresh_token", &TrocarFilialRequest::RefreshToken, "required"}};
  }
};

struct AlterarSenhaRequest {
  std::string SenhaAtual;
  std::string NovaSenha;
  static httpx::Campos<AlterarSenhaRequest> Campos() {
    return {{"senha_atual", &AlterarSenhaRequest::SenhaAtual, "required"},
            {"nova_senha", &AlterarSenhaRequest::NovaSenha, "required,min=8,max=72"}};
  }
};

class Handler : public std::enable_shared_from_this<Handler> {
 public:
  Handler(std::shared_ptr<Service> service, std::shared_ptr<const Middleware> mw)
      : service_(std::move(service)), mw_(std::move(mw)) {}

  // Mounts the routes on the group of /api/v1/auth. The routes keep the handler alive, so it
  // must be owned by a shared_ptr (NovoHandler).
  void Rotas(rotas::Grupo& g);

  // POST /login, POST /refresh (public); POST /logout, GET /me, GET /filiais, POST /filial,
  // POST /alterar-senha (authenticated).
  void Login(httpx::Request& r, httpx::Response& w);
  void Refresh(httpx::Request& r, httpx::Response& w);
  void Logout(httpx::Request& r, httpx::Response& w);
  void Perfil(httpx::Request& r, httpx::Response& w);
  void Filiais(httpx::Request& r, httpx::Response& w);
  void TrocarFilial(httpx::Request& r, httpx::Response& w);
  void AlterarSenha(httpx::Request& r, httpx::Response& w);

  const Middleware& Mw() const { return *mw_; }

 private:
  std::shared_ptr<Service> service_;
  std::shared_ptr<const Middleware> mw_;
};

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> service, std::shared_ptr<const Middleware> mw);

}  // namespace tivra::auth
