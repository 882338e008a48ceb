/*
 * Runs a real HTTP server for each test and checks what comes back (status, headers, JSON
 * envelope) together with what the log recorded. The fixture mounts a few extra routes under the
 * API group and starts the server before the test body; a test that needs other settings drops
 * that server and starts another. Ordinary requests go through an httplib client, while raw bytes
 * are sent where framing, header size or an abandoned connection is the point. Handlers run on the
 * server's threads, so the shutdown tests wait for a flag set by the slow handler before they act.
 */
#include "server/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "apperr/apperr.h"
#include "httpx/decode.h"
#include "httpx/envelope.h"
#include "testsupport/servidor.h"

namespace tivra::server {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::LogDeTeste;
using testsupport::ServidorDeTeste;

// Element of Cadastro::Linhas, there to exercise nested decoding. A wrong type inside it is
// reported with its path (linhas.quantidade), a broken rule under the bare name (quantidade); the
// error table below pins both.
struct Linha {
  std::string Descricao;
  int Quantidade = 0;
  static httpx::Campos<Linha> Campos() {
    // With gte=1 a quantity of 0 is refused with "Deve ser maior ou igual a 1". The string "2"
    // never reaches that rule, as it already fails on its type.
    return {{"descricao", &Linha::Descricao, "required"}, {"quantidade", &Linha::Quantidade, "gte=1"}};
  }
};

// Body accepted by /eco. Campos ties each JSON member to a field and its rules, and a member not
// listed there, such as "senha", is refused as unrecognised.
struct Cadastro {
  std::string Nome;
  std::vector<Linha> Linhas;
  static httpx::Campos<Cadastro> Campos() {
    // linhas has no rule, so {"nome":"a"} alone is a valid body and decodes to zero lines.
    return {{"nome", &Cadastro::Nome, "required,max=50"}, {"linhas", &Cadastro::Linhas}};
  }
};

// Routes that exist only in these tests.
struct RotasDeTeste {
  // Atomic because a server thread sets it while the test thread polls it.
  std::atomic<bool> entrouNoLento{false};
  std::atomic<int> chamadasGrandes{0};
  // Plain, not atomic: a test that changes it must do so before sending the request that reads it.
  Clock::duration lento = 500ms;

  // The handlers keep a pointer to this object, so it has to outlive the server that runs them.
  void Montar(rotas::Grupo& api) {
    auto& t = api.Subgrupo("/teste");
    t.Post("/eco", [](httpx::Request& r, httpx::Response& w) {
      Cadastro c;
      // The result is not checked: a refused body leaves Decode as an exception, so the answer
      // below is written only for a body that passed.
      httpx::Decode(r, c);
      httpx::OK(w, r, json{{"nome", c.Nome}, {"linhas", c.Linhas.size()}});
    });
    t.Get("/lento", [this](httpx::Request& r, httpx::Response& w) {
      // Set before the wait, so a test that sees it knows the request is in flight and can start
      // the shutdown.
      entrouNoLento = true;
      // Checks for cancellation every 5 ms and ends early on it. Either way it answers, and
      // "cancelado" tells the test which of the two ended the wait.
      auto fim = Clock::now() + lento;
      while (Clock::now() < fim && !r.ctx.Cancelled()) std::this_thread::sleep_for(5ms);
      httpx::OK(w, r, json{{"cancelado", r.ctx.Cancelled()}});
    });
    t.Get("/ate-cancelar", [](httpx::Request& r, httpx::Response&) {
      // The 10 s bound ends the handler even if the cancellation never arrives.
      auto fim = Clock::now() + 10s;
      while (Clock::now() < fim && !r.ctx.Cancelled()) std::this_thread::sleep_for(5ms);
      // Turns the cancellation into an exception, so the handler itself writes no answer.
      r.ctx.ThrowIfDone();
    });
    // A standard exception rather than one of the application's errors, to take the path for
    // unexpected failures.
    t.Get("/panico", [](httpx::Request&, httpx::Response&) { throw std::out_of_range("indice fora"); });
    // Leaves the body untouched on purpose; the server must then skip it to find the next request
    // on the connection.
    t.Post("/ignora-corpo", [this](httpx::Request& r, httpx::Response& w) {
      chamadasGrandes++;
      httpx::OK(w, r, json{{"ok", true}});
    });
  }
};

// Fixture with one server per test. The log and the routes belong to the fixture, not to the
// server, so they carry over when a test replaces the server.
class Servidor : public ::testing::Test {
 protected:
  // A test that calls this again resets srv_ first; otherwise the new server would be built while
  // the old one still runs, since the assignment destroys the old one last.
  void Iniciar(config::Config cfg = testsupport::ConfigDeTeste(), OpcoesDoServidor opcoes = {}) {
    srv_ = std::make_unique<ServidorDeTeste>(
        cfg, nullptr, [this](rotas::Grupo& api, Router&) { rotas_.Montar(api); }, log_.Logger(), opcoes);
  }
  void SetUp() override { Iniciar(); }
  httplib::Client Cliente() { return srv_->Cliente(); }

  // Order matters here: members are destroyed in reverse, so srv_ goes first, while the log and
  // the routes its handlers use still exist.
  LogDeTeste log_;
  RotasDeTeste rotas_;
  std::unique_ptr<ServidorDeTeste> srv_;
};

// Successes and routing errors share one envelope and one set of headers. A known path with the
// wrong method answers 422, not 405.
TEST_F(Servidor, RotasDaRaizInformacaoDaAPIEErrosDeRota) {
  struct Caso {
    std::string metodo, caminho;
    int status;
    // Empty marks a case expected to succeed.
    std::string code;
  };
  std::vector<Caso> casos = {
      {"GET", "/api/v1", 200, ""},
      {"GET", "/api/v1/", 200, ""},
      {"GET", "/live", 200, ""},
      {"GET", "/nao/existe", 404, "ROUTE_NOT_FOUND"},
      {"GET", "/api/v1/inexistente/qualquer", 404, "ROUTE_NOT_FOUND"},
      {"GET", "/api/v2/", 404, "ROUTE_NOT_FOUND"},
      {"DELETE", "/health", 422, "METHOD_NOT_ALLOWED"},
      {"POST", "/api/v1/teste/lento", 422, "METHOD_NOT_ALLOWED"},
  };
  auto cli = Cliente();
  for (const auto& c : casos) {
    httplib::Request req;
    req.method = c.metodo;
    req.path = c.caminho;
    auto res = cli.send(req);
    ASSERT_TRUE(res) << c.caminho;
    EXPECT_EQ(res->status, c.status) << c.metodo << " " << c.caminho;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    auto j = json::parse(res->body);
    // The id in the body and the one in the header must match, so that either can be looked up in
    // the log.
    EXPECT_EQ(j["request_id"], res->get_header_value("X-Request-ID"));
    EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY");
    // Expected on the 404 answers too, so the limiter has to run even when no route matches.
    EXPECT_EQ(res->get_header_value("X-RateLimit-Limit"), "300");
    if (c.code.empty()) {
      EXPECT_EQ(j["success"], true);
    } else {
      EXPECT_EQ(j["success"], false);
      EXPECT_EQ(j["error"]["code"], c.code);
      EXPECT_FALSE(j.contains("data"));
    }
  }
  auto info = json::parse(cli.Get("/api/v1/")->body);
  EXPECT_EQ(info["data"], (json{{"api", "v1"}, {"name", "Tivra"}, {"version", "0.1.0"}}));
  EXPECT_EQ(info["message"], "API do PDV disponível");
  EXPECT_EQ(json::parse(cli.Get("/live")->body)["data"], (json{{"status", "alive"}}));
  EXPECT_EQ(json::parse(cli.Get("/nao/existe")->body)["error"]["message"], "Rota não encontrada");
}

// The path has no route, so a 204 can only come from a step that runs before routing.
TEST_F(Servidor, PreflightRespondidoAntesDoRoteamento) {
  auto cli = Cliente();
  auto res = cli.Options("/nao/existe", {{"Origin", "http://caixa.lan"}, {"Access-Control-Request-Method", "POST"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  // 43200 seconds are 12 hours.
  EXPECT_EQ(res->get_header_value("Access-Control-Max-Age"), "43200");
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "http://caixa.lan");
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Headers"),
            "Authorization, Content-Type, X-Request-ID, Idempotency-Key");
  EXPECT_TRUE(res->body.empty());
  // Without Access-Control-Request-Method it is an ordinary request that reaches routing.
  EXPECT_EQ(cli.Options("/nao/existe", {{"Origin", "http://caixa.lan"}})->status, 404);
}

// The allowance is 300 requests, so request 301 is the first that can be refused.
TEST_F(Servidor, Requisicao301NoMesmoMinutoRecebe429) {
  auto cli = Cliente();
  auto t0 = Clock::now();
  EXPECT_EQ(cli.Get("/live")->get_header_value("X-RateLimit-Remaining"), "299");
  // The request above already took one token, leaving 299, so counting starts at 1.
  int n = 1;
  int status = 200;
  std::string retry, restante, corpo;
  // The cap of 400 ends the loop should the limiter never refuse.
  while (status == 200 && n < 400) {
    auto res = cli.Get("/live");
    ASSERT_TRUE(res);
    ++n;
    status = res->status;
    retry = res->get_header_value("Retry-After");
    restante = res->get_header_value("X-RateLimit-Remaining");
    corpo = res->body;
  }
  // Five tokens come back every second, so a slow run earns a few extra requests.
  double segundos = std::chrono::duration<double>(Clock::now() - t0).count();
  EXPECT_GE(n, 301);
  // For a run of 2.5 s the bound is 301 + 12 + 1 = 314: the cast drops the half token, and the
  // last 1 makes up for the rounding.
  EXPECT_LE(n, 301 + static_cast<int>(segundos * 5) + 1);
  EXPECT_EQ(status, 429);
  EXPECT_EQ(retry, "60");
  EXPECT_EQ(restante, "0");
  auto j = json::parse(corpo);
  EXPECT_EQ(j["error"]["code"], "RATE_LIMIT_EXCEEDED");
  EXPECT_FALSE(j["request_id"].get<std::string>().empty());
  // The refusal goes through the access log, not the error writer.
  EXPECT_TRUE(log_.ComMensagem("requisição rejeitada").empty());
}

// Checks both sides of the limit: 128 bytes are echoed in header and body, 129 are replaced.
TEST_F(Servidor, XRequestIDAte128BytesEhEcoadoAcimaDissoSubstituido) {
  auto cli = Cliente();
  std::string id128(128, 'a'), id129(129, 'b');
  auto r1 = cli.Get("/live", {{"X-Request-ID", id128}});
  EXPECT_EQ(r1->get_header_value("X-Request-ID"), id128);
  EXPECT_EQ(json::parse(r1->body)["request_id"], id128);
  auto r2 = cli.Get("/live", {{"X-Request-ID", id129}});
  std::string novo = r2->get_header_value("X-Request-ID");
  // The pattern is a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or
  // b.
  EXPECT_TRUE(std::regex_match(novo, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << novo;
  EXPECT_NE(cli.Get("/live")->get_header_value("X-Request-ID"), novo);
}

// Each row sends one body to /eco and gives the exact status, code, message and fields expected.
TEST_F(Servidor, DecodeTabelaDeErrosPeloHTTP) {
  struct Caso {
    std::string descricao, corpo, contentType;
    int status;
    std::string code, message;
    // Field name to message; empty when the error concerns the body as a whole.
    apperr::Campos campos;
  };
  const std::string json_ = "application/json";
  // The size rows sit on either side of the limit. {"nome":"a"} takes 12 bytes, so kLimiteCorpo -
  // 12 spaces bring that body to exactly the limit, which passes. The row one byte over is all
  // spaces, which would otherwise count as an empty body, so it also shows that size is judged
  // first.
  std::vector<Caso> casos = {
      {"corpo vazio", "", json_, 422, "EMPTY_BODY", "O corpo da requisição é obrigatório", {}},
      {"só espaços", " \n\t ", json_, 422, "EMPTY_BODY", "O corpo da requisição é obrigatório", {}},
      {"dois objetos",
       "{} {}",
       json_,
       422,
       "INVALID_JSON",
       "O corpo da requisição deve conter um único objeto JSON",
       {}},
      {"lixo depois",
       R"({"nome":"a"}x)",
       json_,
       422,
       "INVALID_JSON",
       "O corpo da requisição deve conter um único objeto JSON",
       {}},
      {"lista no topo", "[]", json_, 422, "INVALID_JSON", "O corpo da requisição deve conter um único objeto JSON", {}},
      {"malformado", R"({"nome":]})", json_, 422, "INVALID_JSON", "JSON malformado no corpo da requisição", {}},
      {"cortado",
       R"({"nome":"a)",
       json_,
       422,
       "INVALID_JSON",
       "Não foi possível interpretar o corpo da requisição",
       {}},
      {"membro desconhecido",
       R"({"nome":"a","senha":"x"})",
       json_,
       422,
       "VALIDATION_ERROR",
       "Existem campos inválidos",
       {{"senha", "Campo não reconhecido"}}},
      {"tipo errado com caminho",
       R"({"nome":"a","linhas":[{"descricao":"x","quantidade":"2"}]})",
       json_,
       422,
       "VALIDATION_ERROR",
       "Existem campos inválidos",
       {{"linhas.quantidade", "Tipo inválido, esperado int"}}},
      {"regras",
       R"({"nome":"","linhas":[{"descricao":"x","quantidade":0}]})",
       json_,
       422,
       "VALIDATION_ERROR",
       "Existem campos inválidos",
       {{"nome", "Campo obrigatório"}, {"quantidade", "Deve ser maior ou igual a 1"}}},
      {"5 MiB + 1",
       std::string(httpx::kLimiteCorpo + 1, ' '),
       json_,
       422,
       "BODY_TOO_LARGE",
       "O corpo da requisição excede o tamanho máximo permitido",
       {}},
      {"text/plain",
       R"({"nome":"a"})",
       "text/plain",
       422,
       "INVALID_CONTENT_TYPE",
       "Content-Type deve ser application/json",
       {}},
      {"com charset", R"({"nome":"a"})", "application/json; charset=utf-8", 200, "", "", {}},
      {"exatamente 5 MiB", R"({"nome":"a"})" + std::string(httpx::kLimiteCorpo - 12, ' '), json_, 200, "", "", {}},
  };
  auto cli = Cliente();
  for (const auto& c : casos) {
    httplib::Request req;
    req.method = "POST";
    req.path = "/api/v1/teste/eco";
    req.body = c.corpo;
    if (!c.contentType.empty()) req.set_header("Content-Type", c.contentType);
    auto res = cli.send(req);
    ASSERT_TRUE(res) << c.descricao;
    EXPECT_EQ(res->status, c.status) << c.descricao << ": " << res->body;
    auto j = json::parse(res->body);
    if (c.status == 200) {
      EXPECT_EQ(j["data"]["nome"], "a") << c.descricao;
      // A success has no error member, so the checks below do not apply.
      continue;
    }
    EXPECT_EQ(j["error"]["code"], c.code) << c.descricao;
    EXPECT_EQ(j["error"]["message"], c.message) << c.descricao;
    // A missing "fields" is read as an empty object, so rows without field errors compare equal to
    // their empty map.
    EXPECT_EQ(j["error"].value("fields", json::object()), json(c.campos)) << c.descricao;
  }
}

// Four requests are written at once on one connection. If the server misjudged where one body
// ends, the next request would be parsed from the wrong byte and its answer would be absent.
TEST_F(Servidor, CorpoSemContentTypeChunkedOuNaoLidoMantemAConexao) {
  // The first body is 15 bytes, counting the space after the brace, and has no Content-Type, which
  // is accepted. The second comes in chunks of 5, 7 and 1 bytes that join to {"nome":"ab"}; the
  // chunk extension ext=1 has to be ignored.
  std::string chunked =
      "POST /api/v1/teste/eco HTTP/1.1\r\nHost: x\r\nContent-Length: 15\r\n\r\n{\"nome\":\"sem\"} "
      "POST /api/v1/teste/eco HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n"
      "5\r\n{\"nom\r\n7;ext=1\r\ne\":\"ab\"\r\n1\r\n}\r\n0\r\n\r\n"
      // a second request on the same connection, after a body that no one reads
      "POST /api/v1/teste/ignora-corpo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789"
      "GET /live HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  std::string resp = testsupport::Bruto(srv_->Porta(), chunked);
  EXPECT_NE(resp.find(R"("nome":"sem")"), std::string::npos) << resp;
  EXPECT_NE(resp.find(R"("nome":"ab")"), std::string::npos) << resp;
  EXPECT_NE(resp.find(R"("ok":true)"), std::string::npos) << resp;
  EXPECT_NE(resp.find(R"("status":"alive")"), std::string::npos) << resp;
  EXPECT_EQ(rotas_.chamadasGrandes, 1);
}

// The client must receive the refusal even though its 20 MiB body is far past the 5 MiB limit.
TEST_F(Servidor, CorpoMuitoGrandeFechaAConexaoDepoisDaResposta) {
  auto cli = Cliente();
  httplib::Request req;
  req.method = "POST";
  req.path = "/api/v1/teste/eco";
  req.body = std::string(20u << 20, 'x');
  req.set_header("Content-Type", "application/json");
  auto res = cli.send(req);
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 422);
  EXPECT_EQ(json::parse(res->body)["error"]["code"], "BODY_TOO_LARGE");
  // The rest of the body may still be on its way, and on a reused connection those bytes would be
  // taken for the next request.
  EXPECT_EQ(res->get_header_value("Connection"), "close");
  // The server is still fine for the next client.
  EXPECT_EQ(Cliente().Get("/live")->status, 200);
}

TEST_F(Servidor, BlocoDeCabecalhosAcimaDe1MiBEhRecusadoAntesDoRoteador) {
  std::string req = "GET /live HTTP/1.1\r\nHost: x\r\n";
  // Adds lines of roughly 1 KB, numbered to keep the names distinct, until the block is past 1
  // MiB.
  for (int i = 0; req.size() <= (1u << 20); ++i)
    req += "X-Enchimento-" + std::to_string(i) + ": " + std::string(1000, 'y') + "\r\n";
  req += "\r\n";
  std::string resp = testsupport::Bruto(srv_->Porta(), req);
  // rfind with position 0 matches only at the start, so this tests the status line as a prefix.
  EXPECT_EQ(resp.rfind("HTTP/1.1 431", 0), 0u) << resp.substr(0, 200);
  // No route ran: the only access line is the refusal's own, written by the root chain.
  auto concluidas = log_.ComMensagem("requisição concluída");
  ASSERT_EQ(concluidas.size(), 1u);
  EXPECT_EQ(concluidas[0]["status"], 431);
  auto recusas = log_.ComMensagem("requisição recusada pelo servidor HTTP");
  ASSERT_EQ(recusas.size(), 1u);
  EXPECT_EQ(recusas[0]["level"], "ERROR");
  EXPECT_EQ(recusas[0]["status"], 431);
  // Just under the limit passes.
  std::string menor = "GET /live HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  // The loop stops at the first size of at least 1 MiB - 2000. One more line adds about 1012
  // bytes, so the block ends just below the limit.
  for (int i = 0; menor.size() < (1u << 20) - 2000; ++i)
    menor += "X-E-" + std::to_string(i) + ": " + std::string(1000, 'y') + "\r\n";
  menor += "\r\n";
  EXPECT_EQ(testsupport::Bruto(srv_->Porta(), menor).rfind("HTTP/1.1 200", 0), 0u);
}

// Covers refusals made before any route is known, and the silent close of an idle connection.
TEST_F(Servidor, RequisicaoMalformadaOuLentaDemaisEhRecusadaPeloTransporte) {
  OpcoesDoServidor op;
  op.leituraCabecalho = 300ms;
  op.ocioso = 300ms;
  // The default server goes first; the short limits apply only to a server built with them.
  srv_.reset();
  Iniciar(testsupport::ConfigDeTeste(), op);
  std::string lixo = testsupport::Bruto(srv_->Porta(), "ISTO NAO E HTTP\r\n\r\n");
  EXPECT_EQ(lixo.rfind("HTTP/1.1 400", 0), 0u) << lixo;
  // Headers that never end: cut after the header limit, not after the client's patience.
  auto t0 = Clock::now();
  // The blank line that ends the headers is never sent. The 5 s given to the client exceed the 2 s
  // checked below, so an early end must come from the server.
  std::string lento = testsupport::Bruto(srv_->Porta(), "GET /live HTTP/1.1\r\nHost: x\r\n", 5s);
  EXPECT_LT(Clock::now() - t0, 2s);
  EXPECT_EQ(lento.rfind("HTTP/1.1 400", 0), 0u) << lento;
  // A kept-alive connection that stays idle is closed.
  t0 = Clock::now();
  // Without Connection: close the server keeps the connection open after answering, and the call
  // comes back early only once the 300 ms idle limit closes it.
  std::string ocioso = testsupport::Bruto(srv_->Porta(), "GET /live HTTP/1.1\r\nHost: x\r\n\r\n", 5s);
  EXPECT_LT(Clock::now() - t0, 2s);
  EXPECT_NE(ocioso.find(R"("status":"alive")"), std::string::npos);
  // Two refusals, the garbage and the unfinished headers; closing an idle connection is not logged
  // as one.
  EXPECT_EQ(log_.ComMensagem("requisição recusada pelo servidor HTTP").size(), 2u);
}

// One access line per request, in request order, with the level following the status: INFO for
// 200, WARN for 404.
TEST_F(Servidor, LogDeAcessoUmRegistroPorRequisicao) {
  auto cfg = testsupport::ConfigDeTeste();
  cfg.App.TrustedProxies = {"127.0.0.1"};
  srv_.reset();
  Iniciar(cfg);
  auto cli = Cliente();
  cli.Get("/live", {{"X-Forwarded-For", "203.0.113.5"}, {"X-Request-ID", "abc"}});
  cli.Get("/nao/existe");
  auto linhas = log_.ComMensagem("requisição concluída");
  ASSERT_EQ(linhas.size(), 2u);
  EXPECT_EQ(linhas[0]["level"], "INFO");
  EXPECT_EQ(linhas[0]["method"], "GET");
  EXPECT_EQ(linhas[0]["path"], "/live");
  EXPECT_EQ(linhas[0]["status"], 200);
  EXPECT_EQ(linhas[0]["request_id"], "abc");
  EXPECT_EQ(linhas[0]["ip"], "203.0.113.5");  // the peer is loopback, made a trusted proxy
  EXPECT_GT(linhas[0]["bytes"].get<int>(), 0);
  EXPECT_TRUE(linhas[0].contains("duration_ms"));
  EXPECT_EQ(linhas[1]["level"], "WARN");
  EXPECT_EQ(linhas[1]["status"], 404);
}

// The client gets a generic 500, while the exception's text goes to the log alone.
TEST_F(Servidor, ExcecaoInesperadaVira500EPanicRecuperado) {
  auto res = Cliente().Get("/api/v1/teste/panico");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(json::parse(res->body)["error"]["code"], "INTERNAL_ERROR");
  // "indice fora" is the text thrown by the handler and must not reach the body.
  EXPECT_EQ(res->body.find("indice"), std::string::npos);
  auto panicos = log_.ComMensagem("panic recuperado");
  ASSERT_EQ(panicos.size(), 1u);
  EXPECT_EQ(panicos[0]["panic"], "indice fora");
  EXPECT_EQ(panicos[0]["path"], "/api/v1/teste/panico");
  EXPECT_EQ(log_.ComMensagem("requisição concluída").at(0)["level"], "ERROR");
}

// The client leaves after 200 ms while the handler would run for 10 s, so the request can end
// early only if the disconnect cancels its context.
TEST_F(Servidor, ClienteQueDesisteCancelaOContextoDoHandler) {
  std::thread cliente(
      [&] { testsupport::Bruto(srv_->Porta(), "GET /api/v1/teste/ate-cancelar HTTP/1.1\r\nHost: x\r\n\r\n", 200ms); });
  cliente.join();
  std::vector<json> abandonadas;
  // The server notices the disconnect on its own time, so the log is polled, for about 5 s at
  // least.
  for (int i = 0; i < 500 && abandonadas.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    abandonadas = log_.ComMensagem("requisição abandonada pelo cliente");
  }
  ASSERT_EQ(abandonadas.size(), 1u);
  auto acesso = log_.ComMensagem("requisição concluída");
  // The access line may come after the abandonment line, hence a second wait.
  for (int i = 0; i < 100 && acesso.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    acesso = log_.ComMensagem("requisição concluída");
  }
  ASSERT_EQ(acesso.size(), 1u);
  // 499 exists only in the log, as nobody is left to receive an answer.
  EXPECT_EQ(acesso[0]["status"], 499);
}

// A shutdown with time to spare lets the running request finish and its answer arrive.
TEST_F(Servidor, EncerramentoEsperaARequisicaoEmAndamento) {
  // Filled in by the client thread and read only after the join, so it needs no lock.
  std::optional<httplib::Result> res;
  std::thread t([&] { res = Cliente().Get("/api/v1/teste/lento"); });
  while (!rotas_.entrouNoLento) std::this_thread::sleep_for(1ms);
  auto t0 = Clock::now();
  EXPECT_NO_THROW(srv_->Encerrar(10s));
  // The handler takes 500 ms; asking for 300 leaves room for the time between its start and t0.
  EXPECT_GE(Clock::now() - t0, 300ms);
  t.join();
  ASSERT_TRUE(*res);
  EXPECT_EQ((*res)->status, 200);
  // False shows that the request ran to its end and was not cut short.
  EXPECT_EQ(json::parse((*res)->body)["data"]["cancelado"], false);
  srv_->AguardarFim();
  // No longer listening.
  EXPECT_FALSE(Cliente().Get("/live"));
  EXPECT_EQ(log_.ComMensagem("servidor HTTP encerrado").size(), 1u);
}

// Here the handler would take 20 s against a limit of 200 ms, so the shutdown must give up and
// cancel it.
TEST_F(Servidor, EncerramentoQueNaoTerminaNoPrazoFalhaECancelaORestante) {
  rotas_.lento = 20s;
  std::optional<httplib::Result> res;
  std::thread t([&] { res = Cliente().Get("/api/v1/teste/lento"); });
  while (!rotas_.entrouNoLento) std::this_thread::sleep_for(1ms);
  try {
    srv_->Encerrar(200ms);
    // ADD_FAILURE and not FAIL: FAIL would return with the thread still joinable, and destroying
    // it then ends the whole test program.
    ADD_FAILURE() << "o encerramento deveria falhar";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "falha ao encerrar servidor HTTP: context deadline exceeded");
  }
  // Returns soon although lento is 20 s, because the handler sees the cancellation at its next 5
  // ms check and answers.
  t.join();
  ASSERT_TRUE(*res);
  // The request still running saw its context cancelled instead of holding the process.
  EXPECT_EQ(json::parse((*res)->body)["data"]["cancelado"], true);
}

// The fixture's own server holds the port, so a second one on it must fail at once.
TEST_F(Servidor, PortaOcupadaFalhaNaHora) {
  auto cfg = testsupport::ConfigDeTeste();
  auto router = NewRouter(cfg, nullptr, log_.Logger());
  OpcoesDoServidor op;
  op.host = "127.0.0.1";
  op.porta = srv_->Porta();
  Server outro(cfg, router, log_.Logger(), op);
  auto t0 = Clock::now();
  try {
    outro.Start();
    FAIL();
  } catch (const std::exception& e) {
    // Just the prefix is compared; the text after it depends on the system.
    EXPECT_EQ(std::string(e.what()).rfind("falha ao iniciar servidor HTTP: ", 0), 0u) << e.what();
  }
  EXPECT_LT(Clock::now() - t0, 1s);
}

TEST_F(Servidor, VisualizadorDaDocumentacaoSemRedePublica) {
  auto cli = Cliente();
  auto pagina = cli.Get("/docs");
  ASSERT_EQ(pagina->status, 200);
  EXPECT_EQ(pagina->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(pagina->body.find("<title>Brevan - API</title>"), std::string::npos);
  EXPECT_NE(pagina->body.find("lang=\"pt-BR\""), std::string::npos);
  EXPECT_NE(pagina->body.find("/docs/openapi.yaml"), std::string::npos);
  // The page must load its scripts and styles from this server, so that it works on a network
  // without internet access.
  EXPECT_EQ(pagina->body.find("https://"), std::string::npos);
  struct Caso {
    std::string caminho, tipo;
  };
  for (const auto& c :
       {Caso{"/docs/openapi.yaml", "application/yaml; charset=utf-8"},
        Caso{"/docs/swagger-ui-bundle.js", "text/javascript; charset=utf-8"},
        Caso{"/docs/swagger-ui.css", "text/css; charset=utf-8"}, Caso{"/docs/favicon-32x32.png", "image/png"}}) {
    auto res = cli.Get(c.caminho);
    ASSERT_EQ(res->status, 200) << c.caminho;
    EXPECT_EQ(res->get_header_value("Content-Type"), c.tipo);
    // Guards against an asset that is served with the right type but is empty or cut short.
    EXPECT_GT(res->body.size(), 100u);
  }
  EXPECT_NE(cli.Get("/docs/swagger-ui-bundle.js")->body.find("SwaggerUIBundle"), std::string::npos);
  EXPECT_NE(cli.Get("/docs/openapi.yaml")->body.find("openapi: 3.0.3"), std::string::npos);
  // Names that must not be served, among them a path that tries to climb out of the folder with
  // encoded slashes.
  for (std::string nada : {"/docs/package.json", "/docs/..%2F..%2Fopenapi%2Fopenapi.yaml", "/docs/index.html"})
    EXPECT_EQ(cli.Get(nada)->status, 404) << nada;
}

}  // namespace
}  // namespace tivra::server
