// The access modules over real HTTP: the server on a loopback port, real tokens, the trail
// read back through the API.
#include <gtest/gtest.h>

#include "auditoria/cenario_test.h"
#include "auditoria/handler.h"
#include "auth/middleware.h"
#include "auth/tokens.h"
#include "empresas/handler.h"
#include "filiais/handler.h"
#include "testsupport/servidor.h"

using namespace tivra;
using nlohmann::json;

namespace {

// Runs the real router against the database that Cenario prepares, so each test covers the token
// check, the permission gate, the handlers and the rows left in audit_logs. A test makes its
// tokens with Token, sends requests with Chamar, and then checks the answers or reads the tables
// directly through Banco.
class TrilhaPorHttp : public auditoria::teste::Cenario {
 protected:
  void SetUp() override {
    Cenario::SetUp();
    // The token holders exist, so their sessions can be open.
    for (const auto& [id, empresa, nome] : {std::tuple{usuarioA, empresaA, "ana"}, std::tuple{usuarioB, empresaB, "bruno"}})
      Banco().Consultar("INSERT INTO users (id, company_id, nome, email, username, password_hash) "
                        "VALUES ($1, $2, $3, $3 || '@loja.com.br', $3, 'x')",
                        {id.String(), empresa.String(), std::string(nome)});
    // Must stay after the inserts above: the tests count and list trail rows, and rows left by the
    // preparation would spoil those numbers.
    LimparAuditoria();
    cfg_ = testsupport::ConfigDeTeste();
    cfg_.App.TrustedProxies = {"127.0.0.1"};  // the test stands in for a proxy
    cfg_.JWT.Secret = "segredo-http-de-teste-com-mais-de-32-bytes";
    cfg_.JWT.Issuer = "tivra";
    cfg_.JWT.AccessExpiration = std::chrono::minutes(15);
    cfg_.JWT.RefreshExpiration = std::chrono::hours(24);
    // Uses the same secret and issuer as the settings given to the server, so a token signed here
    // is accepted whichever wiring ends up serving the routes.
    tokens_ = std::make_shared<auth::TokenManager>(cfg_.JWT.Secret, cfg_.JWT.Issuer, cfg_.JWT.AccessExpiration,
                                                   cfg_.JWT.RefreshExpiration);
    // Mounts the three groups, with the gate and the read audit, unless the router already
    // does (then its own wiring, built from the same settings, serves them).
    auto extra = [this](rotas::Grupo& api, server::Router& rt) {
      // The rfind call with position 0 is a prefix test. One route under /api/v1/filiais is enough
      // to return before anything is mounted, which avoids registering the groups twice.
      for (const auto& r : rt.Rotas())
        if (r.Padrao.rfind("/api/v1/filiais", 0) == 0) return;
      auto mw = auth::NovoMiddleware(tokens_);
      rt.DefinirPortao([](const rotas::Permissoes& p) { return auth::Middleware::Requer(p); });
      auto aud = auditoria::NovoService(auditoria::NovoRepository(db_));
      api.Use(auditoria::RegistrarConsultas(aud, auditoria::RotasAuditadas(false)));
      // The handlers go into fixture members because they have to outlive this lambda and still
      // exist while the server answers requests.
      aud_ = auditoria::NovoHandler(aud, mw->Autenticar());
      emp_ = empresas::NovoHandler(empresas::NovoService(empresas::NovoRepository(db_), db_), mw->Autenticar());
      fil_ = filiais::NovoHandler(filiais::NovoService(filiais::NovoRepository(db_), db_), mw->Autenticar());
      aud_->Rotas(api.Subgrupo("/auditoria"));
      emp_->Rotas(api.Subgrupo("/empresas"));
      fil_->Rotas(api.Subgrupo("/filiais"));
    };
    srv_ = std::make_unique<testsupport::ServidorDeTeste>(cfg_, db_, extra, log_.Logger());
  }
  void TearDown() override {
    // The server goes first, so that no request can still be using the database when the base
    // class tears the scenario down.
    srv_.reset();
    Cenario::TearDown();
  }

  // The company decides the user: empresaA gives usuarioA as "ana", and any other value gives
  // usuarioB as "bruno". A session is opened for that user on each call and its id goes into the
  // token. The permissions are exactly those passed in, so a test can grant or withhold one
  // without touching the tables.
  std::string Token(const Uuid& empresa, const std::vector<std::string>& perms) {
    const Uuid& usuario = empresa == empresaA ? usuarioA : usuarioB;
    auto sessao = *Uuid::Parse(testsupport::AbrirSessao(Banco(), usuario.String()));
    return tokens_->GerarAcesso(usuario, empresa, std::nullopt, empresa == empresaA ? "ana" : "bruno", {}, perms, sessao)
        .Token;
  }

  // Returns the status and the parsed body, with an empty body as JSON null. Any method other than
  // GET, PUT or POST is sent as DELETE, and corpo is used only by PUT and POST. Without a response
  // the test is marked as failed and the status is 0, so that a caller's own status check fails
  // too.
  std::pair<int, json> Chamar(const std::string& metodo, const std::string& caminho, const std::string& token,
                              const std::string& corpo = "", const std::string& requestID = "") {
    auto c = srv_->Cliente();
    httplib::Headers h{{"Authorization", "Bearer " + token}, {"X-Forwarded-For", "203.0.113.7"}};
    if (!requestID.empty()) h.emplace("X-Request-ID", requestID);
    auto res = metodo == "GET"    ? c.Get(caminho, h)
               : metodo == "PUT"  ? c.Put(caminho, h, corpo, "application/json")
               : metodo == "POST" ? c.Post(caminho, h, corpo, "application/json")
                                  : c.Delete(caminho, h);
    if (!res) {
      ADD_FAILURE() << metodo << " " << caminho << ": sem resposta";
      return {0, json()};
    }
    return {res->status, res->body.empty() ? json() : json::parse(res->body)};
  }

  config::Config cfg_;
  testsupport::LogDeTeste log_;
  std::shared_ptr<auth::TokenManager> tokens_;
  std::shared_ptr<auditoria::Handler> aud_;
  std::shared_ptr<empresas::Handler> emp_;
  std::shared_ptr<filiais::Handler> fil_;
  // Declared last, so it is destroyed before the handlers, tokens and log that it works with.
  std::unique_ptr<testsupport::ServidorDeTeste> srv_;
};

}  // namespace

TEST_F(TrilhaPorHttp, AlteracaoDeFilialEntraNaTrilhaQueSoAPropriaEmpresaLe) {
  auto a = Token(empresaA, {"branches.read", "branches.update", "audit.read", "audit.purge"});
  // Company B holds the read, update and delete permissions for branches, so the 404 answers below
  // come from the company boundary and not from the permission gate.
  auto b = Token(empresaB, {"branches.read", "branches.update", "branches.delete", "audit.read"});
  std::string filial = "/api/v1/filiais/" + matrizA.String();

  auto [st, put] = Chamar("PUT", filial, a, R"({"nome":"Matriz Centro","cidade":"Recife"})", "req-http-1");
  ASSERT_EQ(st, 200) << put;

  // This read carries its own request id, which lets the last check find the READ row it leaves
  // behind.
  auto [stl, lista] = Chamar("GET", "/api/v1/auditoria?entidade=branches&acao=UPDATE", a, "", "req-http-2");
  ASSERT_EQ(stl, 200) << lista;
  ASSERT_EQ(lista["data"].size(), 1u) << lista;
  const auto& l = lista["data"][0];
  EXPECT_EQ(l["usuario"], "ana");
  EXPECT_EQ(l["user_id"], usuarioA.String());
  EXPECT_EQ(l["ip"], "203.0.113.7");
  EXPECT_EQ(l["request_id"], "req-http-1");
  EXPECT_EQ(l["metodo"], "PUT");
  EXPECT_EQ(l["rota"], filial);
  // Folding the list into an object makes its order irrelevant, while a column reported without
  // having been sent would show up as an extra key and fail the comparison.
  json campos = json::object();
  for (const auto& c : l["alteracoes"]) campos[c["campo"].get<std::string>()] = c["para"];
  EXPECT_EQ(campos, (json{{"nome", "Matriz Centro"}, {"cidade", "Recife"}}));

  // Another company: the branch and its trail are missing, not forbidden.
  EXPECT_EQ(Chamar("GET", filial, b).first, 404);
  EXPECT_EQ(Chamar("PUT", filial, b, R"({"nome":"Invadida"})").first, 404);
  EXPECT_EQ(Chamar("DELETE", filial, b).first, 404);
  EXPECT_EQ(Chamar("GET", "/api/v1/auditoria?entidade=branches", b).second["data"], json::array());
  EXPECT_EQ(Chamar("GET", "/api/v1/auditoria/entidades/" + matrizA.String(), b).second["data"], json::array());
  // Reads the table itself, to prove that the refused PUT changed nothing as well as answering
  // 404.
  EXPECT_EQ(Banco().Valor("SELECT nome FROM branches WHERE id = $1", {matrizA.String()}), "Matriz Centro");

  // The purge keeps at least 30 days.
  auto [stp, purga] =
      Chamar("POST", "/api/v1/auditoria/expurgar", a, json{{"anteriores_a", tempo::DataLocal(tempo::Agora())}}.dump());
  EXPECT_EQ(stp, 422);
  EXPECT_EQ(purga["error"]["code"], "AUDIT_RETENTION_TOO_SHORT");
  // The UPDATE row is still there, so the refused purge removed nothing.
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM audit_logs WHERE acao = 'UPDATE'"), "1");

  // Reading the trail is itself recorded, with the reader taken from its token.
  EXPECT_EQ(Banco().Valor("SELECT concat_ws('|', usuario, entidade, descricao, host(ip)) FROM audit_logs "
                          "WHERE acao = 'READ' AND request_id = 'req-http-2'"),
            "ana|auditoria|Consulta com filtros: entidade=branches&acao=UPDATE|203.0.113.7");
}

// A date without a time is a day of the shop's zone: from its local midnight to the next.
TEST_F(TrilhaPorHttp, FiltroPorDataSemHoraUsaAMeiaNoiteLocal) {
  auto a = Token(empresaA, {"audit.read"});
  // America/Sao_Paulo is UTC-3 all year: local midnight of 2026-03-10 is 03:00 UTC.
  for (const char* quando : {"2026-03-10 02:30:00+00", "2026-03-10 03:30:00+00", "2026-03-11 02:30:00+00",
                             "2026-03-11 03:30:00+00"})
    Banco().Consultar(
        "INSERT INTO audit_logs (company_id, acao, entidade, descricao, created_at) "
        "VALUES ($1, 'UPDATE', 'teste_fuso', $2, $3::timestamptz)",
        {empresaA.String(), std::string(quando), std::string(quando)});
  // The window runs from 2026-03-10 03:00 UTC up to, but not including, 2026-03-11 03:00 UTC. The
  // first row falls half an hour before it and the last half an hour after its end, so only the
  // two middle rows may come back.
  auto [st, lista] = Chamar("GET", "/api/v1/auditoria?entidade=teste_fuso&inicio=2026-03-10&fim=2026-03-10", a);
  ASSERT_EQ(st, 200) << lista;
  std::vector<std::string> vistos;
  for (const auto& l : lista["data"]) vistos.push_back(l["descricao"]);
  // The list is served newest first; sorting puts these texts in time order to match the expected
  // vector.
  std::sort(vistos.begin(), vistos.end());
  EXPECT_EQ(vistos, (std::vector<std::string>{"2026-03-10 03:30:00+00", "2026-03-11 02:30:00+00"})) << lista;
}
