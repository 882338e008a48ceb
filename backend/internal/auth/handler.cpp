#include "auth/handler.h"

#include <charconv>

#include "httpx/envelope.h"
#include "middleware/middleware.h"

namespace tivra::auth {
namespace {

struct Meta {
  std::string ip;
  std::string userAgent;
};

// The client address as the audit-context layer determined it (trusted proxies applied),
// else the connection's peer.
Meta MetaDaRequisicao(const httpx::Request& r) {
  Meta m;
  if (auto req = authctx::RequisicaoFrom(r.ctx)) m.ip = req->IP;
  if (m.ip.empty()) m.ip = middleware::ClientIP(r, middleware::Proxies());
  m.userAgent = std::string(r.Header.Get("User-Agent"));
  return m;
}

bool CorpoDeclarado(const httpx::Request& r) {
  auto v = r.Header.Get("Content-Length");
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  return ec == std::errc() && p == v.data() + v.size() && n > 0;
}

}  // namespace

void Handler::Rotas(rotas::Grupo& g) {
  auto self = shared_from_this();
  auto rota = [self](void (Handler::*m)(httpx::Request&, httpx::Response&)) -> httpx::Handler {
    return [self, m](httpx::Request& r, httpx::Response& w) { ((*self).*m)(r, w); };
  };
  // method, path, handler; no route names a permission or needs an Idempotency-Key
  g.Post("/login", rota(&Handler::Login));
  g.Post("/refresh", rota(&Handler::Refresh));

  auto& autenticado = g.Subgrupo("");
  autenticado.Use(mw_->Autenticar());
  autenticado.Post("/logout", rota(&Handler::Logout));
  autenticado.Get("/me", rota(&Handler::Perfil));
  autenticado.Get("/filiais", rota(&Handler::Filiais));
  autenticado.Post("/filial", rota(&Handler::TrocarFilial));
  autenticado.Post("/alterar-senha", rota(&Handler::AlterarSenha));
}

void Handler::Login(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    LoginRequest req;
    httpx::Decode(r, req);
    auto m = MetaDaRequisicao(r);
    auto t = service_->Login(r.ctx, req.Login, req.Password, req.BranchID, m.ip, m.userAgent);
    httpx::OK(w, r, nlohmann::json(t), "Login realizado com sucesso");
  });
}

void Handler::Refresh(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    RefreshRequest req;
    httpx::Decode(r, req);
    auto m = MetaDaRequisicao(r);
    auto t = service_->Refresh(r.ctx, req.RefreshToken, m.ip, m.userAgent);
    httpx::OK(w, r, nlohmann::json(t), "Token renovado com sucesso");
  });
}

void Handler::Logout(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    LogoutRequest req;
    if (CorpoDeclarado(r)) httpx::Decode(r, req);
    service_->Logout(r.ctx, req.RefreshToken, req.TodasSessoes);
    httpx::OK(w, r, std::nullopt, "Logout realizado com sucesso");
  });
}

void Handler::Perfil(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] { httpx::OK(w, r, nlohmann::json(service_->Perfil(r.ctx))); });
}

void Handler::Filiais(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    nlohmann::json lista = nlohmann::json::array();
    for (const auto& f : service_->Filiais(r.ctx)) lista.push_back(f);
    httpx::OK(w, r, std::move(lista));
  });
}

void Handler::TrocarFilial(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    TrocarFilialRequest req;
    httpx::Decode(r, req);
    auto m = MetaDaRequisicao(r);
    auto t = service_->TrocarFilial(r.ctx, req.BranchID, req.RefreshToken, m.ip, m.userAgent);
    httpx::OK(w, r, nlohmann::json(t), "Filial alterada");
  });
}

void Handler::AlterarSenha(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    AlterarSenhaRequest req;
    httpx::Decode(r, req);
    service_->AlterarSenha(r.ctx, req.SenhaAtual, req.NovaSenha);
    httpx::OK(w, r, std::nullopt, "Senha alterada com sucesso. Faça login novamente.");
  });
}

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> service, std::shared_ptr<const Middleware> mw) {
  return std::make_shared<Handler>(std::move(service), std::move(mw));
}

}  // namespace tivra::auth
