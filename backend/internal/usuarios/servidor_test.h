#pragma once
// The users, profiles and first-use setup routes over real HTTP: the real server and
// pipeline on a free port of every interface (so a test can also arrive from a non-loopback
// address of this machine), real access tokens, a real database.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "auditoria/repository.h"
#include "auditoria/service.h"
#include "auth/middleware.h"
#include "auth/tokens.h"
#include "empresas/repository.h"
#include "perfis/handler.h"
#include "perfis/repository.h"
#include "server/router.h"
#include "server/server.h"
#include "testsupport/banco.h"
#include "testsupport/servidor.h"
#include "setup/handler.h"
#include "usuarios/handler.h"
#include "usuarios/repository.h"

namespace tivra::acesso_teste {

struct Resposta {
  int status = 0;
  nlohmann::json corpo;
};

// A non-loopback IPv4 address of this machine, if it has one.
inline std::optional<std::string> EnderecoDaRede() {
  ifaddrs* lista = nullptr;
  if (getifaddrs(&lista) != 0) return std::nullopt;
  std::optional<std::string> achado;
  for (auto* i = lista; i && !achado; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_UP))
      continue;
    char buf[INET_ADDRSTRLEN];
    auto* a = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
    if (inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf)) achado = buf;
  }
  freeifaddrs(lista);
  return achado;
}

class ServidorDeAcesso {
 public:
  explicit ServidorDeAcesso(std::shared_ptr<database::DB> db) : db_(std::move(db)) {
    std::signal(SIGPIPE, SIG_IGN);
    cfg_ = testsupport::ConfigDeTeste();
    cfg_.App.RateLimit = 100000;
    cfg_.JWT.Secret = "segredo-de-teste-dos-usuarios-com-mais-de-32-bytes";
    cfg_.JWT.Issuer = "tivra";
    cfg_.JWT.AccessExpiration = std::chrono::minutes(15);
    cfg_.JWT.RefreshExpiration = std::chrono::hours(24);
    tokens_ = std::make_shared<auth::TokenManager>(cfg_.JWT.Secret, cfg_.JWT.Issuer, cfg_.JWT.AccessExpiration,
                                                   cfg_.JWT.RefreshExpiration);
    auto router = server::NewRouter(cfg_, db_, log_.Logger(),
                                    [this](rotas::Grupo& api, server::Router& rt) { Montar(api, rt); });
    server::OpcoesDoServidor op;
    op.host = "0.0.0.0";
    op.porta = 0;
    srv_ = std::make_shared<server::Server>(cfg_, std::move(router), log_.Logger(), op);
    porta_ = srv_->Vincular();
    auto srv = srv_;
    t_ = std::thread([srv] {
      try {
        srv->Start();
      } catch (...) {
      }
    });
  }
  ~ServidorDeAcesso() {
    try {
      srv_->Shutdown(Context::Background().WithTimeout(std::chrono::seconds(30)));
    } catch (...) {
    }
    if (t_.joinable()) t_.join();
  }

  // A token as the login would issue it to that user: a superuser holds "*", anyone else
  // the codes of his profiles.
  std::string Token(const testsupport::BancoDeTeste& banco, const Uuid& usuario) {
    auto l = banco.Consultar(
        "SELECT CASE WHEN u.superusuario THEN '*' ELSE p.codigo END FROM users u "
        "LEFT JOIN user_roles ur ON ur.user_id = u.id LEFT JOIN role_permissions rp ON rp.role_id = ur.role_id "
        "LEFT JOIN permissions p ON p.id = rp.permission_id WHERE u.id = $1",
        {usuario.String()});
    std::vector<std::string> perms;
    for (auto& c : l)
      if (c) perms.push_back(*c);
    auto empresa = *Uuid::Parse(banco.Valor("SELECT company_id FROM users WHERE id = $1", {usuario.String()}));
    auto nome = banco.Valor("SELECT username FROM users WHERE id = $1", {usuario.String()});
    auto sessao = *Uuid::Parse(testsupport::AbrirSessao(banco, usuario.String()));
    return tokens_->GerarAcesso(usuario, empresa, std::nullopt, nome, {}, perms, sessao).Token;
  }

  // A token of the user holding exactly these codes, with an open session.
  std::string TokenCom(const testsupport::BancoDeTeste& banco, const Uuid& usuario, std::vector<std::string> perms) {
    auto empresa = *Uuid::Parse(banco.Valor("SELECT company_id FROM users WHERE id = $1", {usuario.String()}));
    auto nome = banco.Valor("SELECT username FROM users WHERE id = $1", {usuario.String()});
    auto sessao = *Uuid::Parse(testsupport::AbrirSessao(banco, usuario.String()));
    return tokens_->GerarAcesso(usuario, empresa, std::nullopt, nome, {}, std::move(perms), sessao).Token;
  }

  // `host` is the address the client connects to (the peer the server sees is this machine's
  // address on that interface).
  Resposta Chamar(const std::string& metodo, const std::string& caminho, const std::string& token = "",
                  const std::optional<std::string>& corpo = std::nullopt, const std::string& host = "127.0.0.1",
                  httplib::Headers h = {}) {
    httplib::Client c(host, porta_);
    c.set_read_timeout(60, 0);
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    std::string tipo = "application/json";
    httplib::Result res = metodo == "GET"      ? c.Get(caminho, h)
                          : metodo == "DELETE" ? c.Delete(caminho, h)
                          : metodo == "PUT"    ? c.Put(caminho, h, corpo.value_or(""), tipo)
                                               : c.Post(caminho, h, corpo.value_or(""), tipo);
    if (!res) {
      ADD_FAILURE() << metodo << " " << caminho << ": sem resposta (" << httplib::to_string(res.error()) << ")";
      return {};
    }
    Resposta r{res->status, nlohmann::json()};
    if (!res->body.empty()) r.corpo = nlohmann::json::parse(res->body, nullptr, false);
    return r;
  }
  Resposta ChamarJson(const std::string& metodo, const std::string& caminho, const std::string& token,
                      const nlohmann::json& corpo) {
    return Chamar(metodo, caminho, token, corpo.dump());
  }

 private:
  // The modules' routes unless the router mounts them itself (then its wiring, built from the
  // same settings and database, serves them). Routes that name permissions live in a mux of
  // our own that has the real permission gate, reached through plain routes of the router.
  void Montar(rotas::Grupo& api, server::Router& rt) {
    auto existe = [&](const std::string& metodo, const std::string& padrao) {
      for (const auto& r : rt.Rotas())
        if (r.Metodo == metodo && r.Padrao == padrao) return true;
      return false;
    };
    auto mw = auth::NovoMiddleware(tokens_);
    if (!existe("POST", "/api/v1/setup")) {
      setup_ = setup::NovoHandler(setup::NovoService(
          db_, empresas::NovoRepository(db_), auditoria::NovoService(std::make_shared<auditoria::Repository>(db_))));
      setup_->Rotas(api);
    }
    auto perfisSvc = perfis::NovoService(perfis::NovoRepository(db_), db_);
    perfis_ = perfis::NovoHandler(perfisSvc, mw->Autenticar());
    usuarios_ =
        usuarios::NovoHandler(usuarios::NovoService(usuarios::NovoRepository(db_), db_, perfisSvc), mw->Autenticar());
    interno_ = std::make_shared<rotas::Mux>();
    interno_->DefinirPortao([](const rotas::Permissoes& p) { return auth::Middleware::Requer(p); });
    auto& v1 = interno_->Raiz().Subgrupo("/api/v1");
    usuarios_->Rotas(v1.Subgrupo("/usuarios"));
    perfis_->Rotas(v1.Subgrupo(""));
    interno_->Compilar();
    auto mux = interno_;
    for (const auto& r : interno_->Rotas()) {
      if (existe(r.Metodo, r.Padrao)) continue;
      std::string p = r.Padrao.substr(std::string("/api/v1").size());
      auto repassar = [mux](httpx::Request& req, httpx::Response& w) { mux->Servir(req, w); };
      if (p.size() > 1 && p.back() == '/')
        api.Subgrupo(p.substr(0, p.size() - 1)).Handle(r.Metodo, "/", {}, rotas::Idempotencia::Nao, repassar);
      else
        api.Handle(r.Metodo, p, {}, rotas::Idempotencia::Nao, repassar);
    }
  }

  std::shared_ptr<database::DB> db_;
  config::Config cfg_;
  testsupport::LogDeTeste log_;
  std::shared_ptr<auth::TokenManager> tokens_;
  std::shared_ptr<setup::Handler> setup_;
  std::shared_ptr<perfis::Handler> perfis_;
  std::shared_ptr<usuarios::Handler> usuarios_;
  std::shared_ptr<rotas::Mux> interno_;
  std::shared_ptr<server::Server> srv_;
  int porta_ = 0;
  std::thread t_;
};

}  // namespace tivra::acesso_teste
