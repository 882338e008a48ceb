/*
 * Runs requests in process, without a socket, through the same middleware, router and handlers
 * that serve the API. SetUp builds the chain once per test over the scenario's database; Token
 * signs with the manager that the authentication middleware checks against, and Chamar turns a
 * method, target and body into a request and gives back the parsed answer. SetUp must have run
 * before either is called.
 */
#pragma once
// The access modules' routes behind the real pipeline pieces: request id, audit context,
// read audit on /api/v1, bearer authentication with real tokens and the permission gate.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "auditoria/cenario_test.h"
#include "auditoria/handler.h"
#include "auth/middleware.h"
#include "auth/tokens.h"
#include "empresas/handler.h"
#include "filiais/handler.h"
#include "httpx/httpx.h"
#include "middleware/middleware.h"
#include "rotas/mux.h"

namespace tivra::auditoria::teste {

struct Resposta {
  int status = 0;
  nlohmann::json corpo;
  httpx::Cabecalhos cabecalhos;
};

class ComApi : public Cenario {
 protected:
  void SetUp() override {
    Cenario::SetUp();
    tokens_ = std::make_shared<auth::TokenManager>("segredo-de-teste-com-mais-de-32-bytes!!", "tivra",
                                                   std::chrono::minutes(15), std::chrono::hours(24));
    auto mw = auth::NovoMiddleware(tokens_);
    // The member has the namespace's name; before "::" the language looks up only namespaces,
    // types and templates, so both uses resolve.
    auditoria = auditoria::NovoService(auditoria::NovoRepository(db_));
    audHandler_ = auditoria::NovoHandler(auditoria, mw->Autenticar());
    empHandler_ = empresas::NovoHandler(empresas::NovoService(empresas::NovoRepository(db_), db_), mw->Autenticar());
    filHandler_ = filiais::NovoHandler(filiais::NovoService(filiais::NovoRepository(db_), db_), mw->Autenticar());

    mux_.DefinirPortao([](const rotas::Permissoes& p) { return auth::Middleware::Requer(p); });
    auto& v1 = mux_.Raiz().Subgrupo("/api/v1");
    // Put on the whole group, outside the authentication the handlers add. With false only the
    // listed prefixes are recorded: calls under /auditoria can leave READ rows, those under
    // /empresas and /filiais do not.
    v1.Use(auditoria::RegistrarConsultas(auditoria, auditoria::RotasAuditadas(false)));
    audHandler_->Rotas(v1.Subgrupo("/auditoria"));
    empHandler_->Rotas(v1.Subgrupo("/empresas"));
    filHandler_->Rotas(v1.Subgrupo("/filiais"));
    mux_.Compilar();
    httpx::Middleware silencio = [](httpx::Handler next) {
      return [next](httpx::Request& r, httpx::Response& w) {
        // Replaces the request's logger with one whose sink drops its lines, which keeps expected
        // refusals out of the test output.
        r.ctx = logger::IntoContext(r.ctx, logger::New("error", "json", [](std::string_view) {}));
        next(r, w);
      };
    };
    raiz_ = httpx::Encadear({middleware::RequestID(), silencio, middleware::ContextoDeAuditoria(middleware::Proxies())},
                            [this](httpx::Request& r, httpx::Response& w) { mux_.Servir(r, w); });
  }

  // An access token of a user of `empresa` holding these permissions.
  std::string Token(const Uuid& empresa, const std::vector<std::string>& permissoes) {
    // Any company other than empresaA gets bruno's identity. The user ids are constants of the
    // scenario, which inserts no users row for them.
    return tokens_
        ->GerarAcesso(empresa == empresaA ? usuarioA : usuarioB, empresa, std::nullopt,
                      empresa == empresaA ? "ana" : "bruno", {}, permissoes, Uuid::V4())
        .Token;
  }

  // `alvo` is path and query ("/api/v1/x?a=1"); the request comes from 10.9.8.7.
  Resposta Chamar(const std::string& metodo, const std::string& alvo, const std::string& token,
                  const std::optional<nlohmann::json>& corpo = std::nullopt, const std::string& requestID = "") {
    httpx::Request r;
    r.Metodo = metodo;
    auto q = alvo.find('?');
    // Without a '?' q is npos and substr takes the whole target; "/api/v1/x?a=1" gives "/api/v1/x"
    // here and "a=1" as the query.
    r.CaminhoBruto = alvo.substr(0, q);
    r.Caminho = httpx::DecodificarURL(r.CaminhoBruto, false);
    if (q != std::string::npos) r.Consulta = alvo.substr(q + 1);
    r.EnderecoRemoto = "10.9.8.7";
    r.PortaRemota = 40000;
    r.Header.Set("User-Agent", "teste-api/1.0");
    // An empty token sends no header at all, which is how the tests reach the 401.
    if (!token.empty()) r.Header.Set("Authorization", "Bearer " + token);
    if (!requestID.empty()) r.Header.Set("X-Request-ID", requestID);
    if (corpo) {
      r.Header.Set("Content-Type", "application/json");
      r.DefinirCorpo(corpo->dump());
    }
    httpx::Response w;
    raiz_(r, w);
    Resposta out{w.Status(), nlohmann::json(), w.Header()};
    // An empty answer leaves corpo as JSON null; one that is not JSON throws and fails the test.
    if (!w.Corpo().empty()) out.corpo = nlohmann::json::parse(w.Corpo());
    return out;
  }

  std::shared_ptr<auditoria::Service> auditoria;

 private:
  std::shared_ptr<auth::TokenManager> tokens_;
  std::shared_ptr<auditoria::Handler> audHandler_;
  std::shared_ptr<empresas::Handler> empHandler_;
  std::shared_ptr<filiais::Handler> filHandler_;
  rotas::Mux mux_;
  httpx::Handler raiz_;
};

}  // namespace tivra::auditoria::teste
