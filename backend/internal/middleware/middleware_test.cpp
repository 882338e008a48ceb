/*
 * Runs the HTTP middlewares in memory, with no socket: the peer address is just a field of the
 * request. Requests come from Requisicao, and many tests pass them through Rodar, which puts a
 * handler answering 200 behind the middleware and hands back the response. Tests that must look at
 * the derived context, the log lines or an exception build their own handler and capture what it
 * saw. ClientIP gets most of the attention, because its answer depends on which peers are trusted
 * and is kept on the request between calls.
 */
#include "middleware/middleware.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "core/uuid.h"
#include "httpx/envelope.h"

namespace tivra::middleware {
namespace {

// `par` is the bare peer address, without a port. Headers go in through Add, so a name listed
// twice stays as two values; the case with two X-Forwarded-For headers depends on that.
httpx::Request Requisicao(std::string par, std::vector<std::pair<std::string, std::string>> cab = {}) {
  httpx::Request r;
  r.Metodo = "GET";
  r.Caminho = r.CaminhoBruto = "/x";
  r.EnderecoRemoto = std::move(par);
  for (auto& [k, v] : cab) r.Header.Add(k, v);
  return r;
}

TEST(ClientIP, SoConfiaNosCabecalhosVindosDeProxyConfiavel) {
  // Two entries are bad: "lixo" is no address, and /40 is longer than the 32 bits of an IPv4
  // address. Bad entries are reported in the order given and must not spoil the valid ones, which
  // the cases below rely on.
  Proxies confiaveis({"127.0.0.1", "10.0.0.0/8", "::1", "fd00::/8", "lixo", "10.0.0.0/40"});
  EXPECT_EQ(confiaveis.Invalidas(), (std::vector<std::string>{"lixo", "10.0.0.0/40"}));
  struct Caso {
    std::string par;
    std::vector<std::pair<std::string, std::string>> cab;
    std::string esperado;
  };
  std::vector<Caso> casos = {
      {"127.0.0.1", {}, "127.0.0.1"},
      {"127.0.0.1", {{"X-Forwarded-For", " 203.0.113.7 , 10.1.1.1"}}, "203.0.113.7"},
      {"10.20.30.40", {{"X-Forwarded-For", "2001:db8::1"}}, "2001:db8::1"},
      {"fd12::5", {{"X-Real-IP", " 198.51.100.2 "}}, "198.51.100.2"},
      // Read from the right: what the client wrote on the left proves nothing.
      {"127.0.0.1", {{"X-Forwarded-For", "desconhecido, 1.2.3.4"}, {"X-Real-IP", "198.51.100.9"}}, "1.2.3.4"},
      {"127.0.0.1", {{"X-Forwarded-For", "6.6.6.6, 203.0.113.7"}}, "203.0.113.7"},
      {"127.0.0.1", {{"X-Forwarded-For", "6.6.6.6, 203.0.113.7, 10.1.1.1, 127.0.0.1"}}, "203.0.113.7"},
      {"127.0.0.1", {{"X-Forwarded-For", "6.6.6.6"}, {"X-Forwarded-For", "203.0.113.9"}}, "203.0.113.9"},
      // Only trusted hops: the furthest of them.
      {"127.0.0.1", {{"X-Forwarded-For", "10.0.0.5, 10.0.0.6"}}, "10.0.0.5"},
      // Garbage stops the walk; the last address a trusted hop vouched for stands.
      {"127.0.0.1", {{"X-Forwarded-For", "203.0.113.7, lixo, 10.1.1.1"}}, "10.1.1.1"},
      {"127.0.0.1", {{"X-Forwarded-For", "1.2.3.4:5678"}}, "127.0.0.1"},
      {"127.0.0.1", {{"X-Real-IP", "'; DROP TABLE x; --"}}, "127.0.0.1"},
      // From anyone else the headers are not believed.
      {"192.0.2.50", {{"X-Forwarded-For", "203.0.113.7"}, {"X-Real-IP", "203.0.113.8"}}, "192.0.2.50"},
      {"11.0.0.1", {{"X-Forwarded-For", "203.0.113.7"}}, "11.0.0.1"},
      // IPv4 seen through an IPv6 socket is the same client.
      {"::ffff:127.0.0.1", {{"X-Forwarded-For", "203.0.113.7"}}, "203.0.113.7"},
      {"::ffff:192.0.2.50", {}, "192.0.2.50"},
  };
  for (const auto& c : casos) EXPECT_EQ(ClientIP(Requisicao(c.par, c.cab), confiaveis), c.esperado) << c.par;
  // A default Proxies trusts nobody, so even a loopback peer has its header ignored.
  EXPECT_EQ(ClientIP(Requisicao("127.0.0.1", {{"X-Forwarded-For", "203.0.113.7"}}), Proxies()), "127.0.0.1");
}

// `chamou`, when given, becomes true only if the middleware called the next handler. That tells a
// 200 that came through the chain from an answer the middleware gave by itself, such as a
// preflight.
httpx::Response Rodar(const httpx::Middleware& mw, httpx::Request& r, bool* chamou = nullptr) {
  httpx::Response w;
  mw([&](httpx::Request&, httpx::Response& w2) {
    if (chamou) *chamou = true;
    w2.WriteHeader(200);
  })(r, w);
  return w;
}

TEST(ClientIP, CalculadoUmaVezPorConjuntoDeRegras) {
  auto r = Requisicao("10.1.2.3", {{"X-Forwarded-For", "203.0.113.9"}});
  // `copia` is copied from `confiaveis`, while `outra` is built anew from the same text. Both must
  // give the same address, but only the copy is required below to share the kept result.
  Proxies confiaveis({"10.0.0.0/8"}), copia = confiaveis, outra({"10.0.0.0/8"});
  EXPECT_EQ(ClientIP(r, confiaveis), "203.0.113.9");
  // Other rules over the same request get their own answer, not the one kept.
  EXPECT_EQ(ClientIP(r, Proxies()), "10.1.2.3");
  // An explicit empty list must act like the default Proxies: no peer is trusted, so the peer
  // itself is the client.
  EXPECT_EQ(ClientIP(r, Proxies(std::vector<std::string>{})), "10.1.2.3");
  EXPECT_EQ(ClientIP(r, outra), "203.0.113.9");
  EXPECT_EQ(ClientIP(r, copia), "203.0.113.9");
  // Compares addresses, not text: ClientIP returns a reference, and equal addresses show that both
  // calls handed out the same stored string.
  EXPECT_EQ(&ClientIP(r, copia), &ClientIP(r, confiaveis));  // copies share the rules: kept
}

TEST(RequestID, GeradosSaoUUIDv4DistintosEmCadaThread) {
  std::mutex mu;
  std::set<std::string> vistos;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      // Each thread collects its ids locally and takes the lock once to merge them, so the
      // generator runs concurrently without the test's mutex serialising it.
      std::vector<std::string> meus;
      for (int i = 0; i < 2000; ++i) meus.push_back(NovoRequestID());
      std::lock_guard lk(mu);
      vistos.insert(meus.begin(), meus.end());
    });
  for (auto& t : ts) t.join();
  // 4 threads of 2000 ids each; the set drops repeats, so any collision would leave fewer than
  // 8000.
  EXPECT_EQ(vistos.size(), 8000u);
  for (const auto& id : vistos) {
    auto u = Uuid::Parse(id);
    ASSERT_TRUE(u) << id;
    // Parse also accepts upper case, so the round trip is what proves the id was already in
    // canonical lower-case form.
    ASSERT_EQ(u->String(), id);
    // In the 8-4-4-4-12 layout, index 14 is the version digit and index 19 carries the variant,
    // whose leading bits 10 allow only 8, 9, a or b.
    ASSERT_EQ(id[14], '4') << id;
    ASSERT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
  }
}

TEST(CORS, OrigensPermitidasCuringaEPreflight) {
  // An empty `pedidoPreflight` means the request header is not sent, and an empty expected header
  // means the response must not carry a value for it.
  struct Caso {
    std::vector<std::string> origens;
    std::string metodo, origem, pedidoPreflight;
    int status;
    std::string allowOrigin, credenciais, maxAge;
    bool seguiu;
  };
  std::vector<Caso> casos = {
      {{"*"}, "GET", "http://qualquer.lan", "", 200, "http://qualquer.lan", "", "", true},
      {{" HTTP://Caixa.Local ", "http://outro"},
       "GET",
       "http://caixa.local",
       "",
       200,
       "http://caixa.local",
       "true",
       "",
       true},
      {{"http://outro"}, "GET", "http://caixa.local", "", 200, "", "", "", true},
      {{"http://outro"}, "OPTIONS", "http://caixa.local", "POST", 204, "", "", "43200", false},
      {{"*"}, "OPTIONS", "http://a", "DELETE", 204, "http://a", "", "43200", false},
      {{"*"}, "OPTIONS", "http://a", "", 200, "http://a", "", "", true},
      // Only what parses as an origin is ever echoed.
      {{"tivra://app"}, "GET", "tivra://app", "", 200, "tivra://app", "true", "", true},
      {{"*"}, "GET", "http://[::1]:5173", "", 200, "http://[::1]:5173", "", "", true},
      {{"*"}, "GET", "null", "", 200, "", "", "", true},
      {{"*"}, "GET", "http://a/caminho", "", 200, "", "", "", true},
      {{"*"}, "GET", "http://a:99999", "", 200, "", "", "", true},
      {{"*"}, "GET", "http://a b", "", 200, "", "", "", true},
      {{"*"}, "GET", "http://user@a", "", 200, "", "", "", true},
      {{"*"}, "GET", "<script>://a", "", 200, "", "", "", true},
  };
  for (const auto& c : casos) {
    auto r = Requisicao("127.0.0.1", {{"Origin", c.origem}});
    r.Metodo = c.metodo;
    // This header is what makes an OPTIONS request a preflight. Without it, the OPTIONS case in
    // the table expects 200 and the handler to be called.
    if (!c.pedidoPreflight.empty()) r.Header.Add("Access-Control-Request-Method", c.pedidoPreflight);
    bool seguiu = false;
    auto w = Rodar(CORS(c.origens), r, &seguiu);
    EXPECT_EQ(w.Status(), c.status) << c.metodo << " " << c.origem;
    EXPECT_EQ(w.Header().Get("Access-Control-Allow-Origin"), c.allowOrigin) << c.origem;
    EXPECT_EQ(w.Header().Get("Access-Control-Allow-Credentials"), c.credenciais) << c.origem;
    EXPECT_EQ(w.Header().Get("Access-Control-Max-Age"), c.maxAge);
    EXPECT_EQ(seguiu, c.seguiu);
  }
}

TEST(RequestID, SoIdentificadoresSegurosSaoEcoados) {
  struct Caso {
    std::string recebido;
    bool mantido;
  };
  // The length limit is inclusive: 128 characters are kept, 129 are not. Spaces, quotes, angle
  // brackets, semicolons and non-ASCII letters each cause the whole id to be replaced, not
  // trimmed.
  std::vector<Caso> casos = {
      {"abc", true},
      {"req-1.2_3:4", true},
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"", false},
      {"com espaço", false},
      {"<script>", false},
      {"a\"b", false},
      {"ção", false},
      {"a;b=c", false},
  };
  for (const auto& c : casos) {
    auto r = Requisicao("127.0.0.1", {{"X-Request-ID", c.recebido}});
    auto w = Rodar(RequestID(), r);
    std::string eco(w.Header().Get("X-Request-ID"));
    if (c.mantido) {
      EXPECT_EQ(eco, c.recebido);
    } else {
      // A rejected id must not come back in any form; a fresh UUID takes its place, also when the
      // header arrived empty.
      EXPECT_NE(eco, c.recebido);
      EXPECT_TRUE(Uuid::Parse(eco).has_value()) << eco;
    }
  }
}

TEST(SecurityHeaders, HSTSSoEmProducao) {
  // The second member is the expected header, where "" stands for absent. The other headers must
  // be the same in both modes.
  for (auto [producao, hsts] : {std::pair{true, "max-age=31536000; includeSubDomains"}, std::pair{false, ""}}) {
    auto r = Requisicao("127.0.0.1");
    auto w = Rodar(SecurityHeaders(producao), r);
    EXPECT_EQ(w.Header().Get("Strict-Transport-Security"), hsts);
    EXPECT_EQ(w.Header().Get("X-Frame-Options"), "DENY");
    EXPECT_EQ(w.Header().Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(w.Header().Get("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(w.Header().Get("Cross-Origin-Opener-Policy"), "same-origin");
    EXPECT_EQ(w.Header().Get("Permissions-Policy"), "geolocation=(), microphone=(), camera=()");
  }
}

TEST(ContextoDeAuditoria, RequisicaoComIPRotaConcretaEPortadorVazio) {
  // The concrete path and the route pattern are deliberately different, so the check on Rota shows
  // which of the two is recorded: /api/v1/vendas/123, not the template.
  auto r = Requisicao("127.0.0.1", {{"X-Forwarded-For", "203.0.113.7"}, {"User-Agent", "PDV/1"}});
  r.Caminho = "/api/v1/vendas/123";
  r.Padrao = "/api/v1/vendas/{id}";
  r.Metodo = "POST";
  // Puts the id in the context by hand, because the RequestID middleware is not part of this
  // chain.
  r.ctx = httpx::IntoContextRequestID(r.ctx, "rid");
  std::optional<authctx::Requisicao> vista;
  std::shared_ptr<authctx::Portador> portador;
  httpx::Response w;
  // The handler copies out what it finds, since the values are looked up in the context the
  // middleware passes on.
  ContextoDeAuditoria(Proxies({"127.0.0.1"}))([&](httpx::Request& r2, httpx::Response&) {
    vista = authctx::RequisicaoFrom(r2.ctx);
    portador = authctx::PortadorFrom(r2.ctx);
  })(r, w);
  ASSERT_TRUE(vista);
  EXPECT_EQ(vista->IP, "203.0.113.7");
  EXPECT_EQ(vista->UserAgent, "PDV/1");
  EXPECT_EQ(vista->Rota, "/api/v1/vendas/123");
  EXPECT_EQ(vista->Metodo, "POST");
  EXPECT_EQ(vista->RequestID, "rid");
  ASSERT_TRUE(portador);
  // The holder must already exist when the handler runs, but with no identity in it.
  EXPECT_EQ(portador->Identidade, nullptr);
}

TEST(Recoverer, ExcecaoInesperadaVira500ComPilhaNoLog) {
  // The sink parses each line as it is logged, so a line that is not valid JSON fails the test as
  // well.
  std::vector<nlohmann::json> linhas;
  auto log = logger::New("debug", "json", [&](std::string_view l) { linhas.push_back(nlohmann::json::parse(l)); });
  auto r = Requisicao("127.0.0.1");
  r.ctx = logger::IntoContext(r.ctx, log);
  httpx::Response w;
  // The handler has already set 200 and written part of a body when it throws. Recoverer must
  // replace both: leftover text before the error envelope would make the parse of the body below
  // fail.
  Recoverer()([](httpx::Request&, httpx::Response& w2) {
    w2.WriteHeader(200);
    w2.Write("meia resposta");
    throw std::out_of_range("vector::at");
  })(r, w);
  EXPECT_EQ(w.Status(), 500);
  auto j = nlohmann::json::parse(w.Corpo());
  EXPECT_EQ(j["error"]["code"], "INTERNAL_ERROR");
  EXPECT_EQ(j["error"]["message"], "Erro interno do servidor");
  // One exception yields at least two lines: first the panic record with path and stack, then one
  // whose error text carries the "panic: " prefix.
  ASSERT_GE(linhas.size(), 2u);
  EXPECT_EQ(linhas[0]["msg"], "panic recuperado");
  EXPECT_EQ(linhas[0]["panic"], "vector::at");
  EXPECT_EQ(linhas[0]["path"], "/x");
  EXPECT_FALSE(linhas[0]["stack"].get<std::string>().empty());
  EXPECT_NE(linhas[1]["error"].get<std::string>().find("panic: vector::at"), std::string::npos);

  // Dropping the connection is not recovered.
  httpx::Response w2;
  // AbortarConexao is a control signal, not a failure, so it must leave Recoverer unchanged
  // instead of turning into a 500.
  EXPECT_THROW(Recoverer()([](httpx::Request&, httpx::Response&) { throw httpx::AbortarConexao(); })(r, w2),
               httpx::AbortarConexao);
}

TEST(Timeout, PrazoNoContextoSemEscreverNada) {
  auto r = Requisicao("127.0.0.1");
  std::optional<Clock::duration> resta;
  httpx::Response w;
  // The handler writes nothing on purpose: the status must still be unset afterwards, so Timeout
  // only sets the deadline. The bounds allow up to a second between setting it and reading it.
  Timeout(std::chrono::seconds(45))([&](httpx::Request& r2, httpx::Response&) { resta = r2.ctx.Remaining(); })(r, w);
  ASSERT_TRUE(resta);
  EXPECT_GT(*resta, std::chrono::seconds(44));
  EXPECT_LE(*resta, std::chrono::seconds(45));
  EXPECT_FALSE(w.StatusEscrito());
}

TEST(UsuarioIDDoContexto, SoComIdentidadeNoContexto) {
  auto id = std::make_shared<authctx::Identity>();
  // Given in upper case and expected back in lower case, because the id is formatted anew from the
  // parsed value.
  id->UserID = *Uuid::Parse("3F2B8A50-52F3-4C1E-9D7E-2A1B1C0D9E8F");
  // The empty string means "not authenticated"; the rate limiter relies on it to fall back to the
  // client address.
  EXPECT_EQ(UsuarioIDDoContexto(Context::Background()), "");
  EXPECT_EQ(UsuarioIDDoContexto(authctx::Into(Context::Background(), id)), "3f2b8a50-52f3-4c1e-9d7e-2a1b1c0d9e8f");
  // The holder alone does not count.
  auto portador = std::make_shared<authctx::Portador>();
  portador->Identidade = id;
  EXPECT_EQ(UsuarioIDDoContexto(authctx::IntoPortador(Context::Background(), portador)), "");
}

TEST(Logger, LinhaDeAcessoComOsCamposDoLoggerDaRequisicao) {
  struct Caso {
    logger::Attrs base;
    int status;
    std::string nivel;
  };
  // The status picks the level of the access line: 200 gives INFO, 404 WARN, 503 ERROR. The middle
  // case also adds a base attribute, to check where it lands.
  const std::vector<Caso> casos = {
      {{}, 200, "INFO"},
      {{{"servico", "api"}}, 404, "WARN"},
      {{}, 503, "ERROR"},
  };
  for (const auto& c : casos) {
    std::vector<std::string> linhas;
    auto base = logger::New("info", "json", [&](std::string_view l) { linhas.emplace_back(l); }).With(c.base);
    // RequestID comes before Logger so that the id already exists when the request's logger is
    // made. The handler's own line is written first and the access line after it returns, hence
    // linhas[0] and linhas[1].
    auto cadeia = httpx::Encadear({RequestID(), Logger(base, Proxies())}, [&](httpx::Request& r, httpx::Response& w) {
      logger::FromContext(r.ctx).Info("dentro", {{"n", 1}});
      w.WriteHeader(c.status);
      w.Write("abc");
    });
    auto r = Requisicao("192.0.2.4", {{"X-Request-ID", "id-" + std::to_string(c.status)}});
    r.Caminho = "/a b";
    httpx::Response w;
    cadeia(r, w);
    ASSERT_EQ(linhas.size(), 2u) << c.status;
    // Inside the request its logger names the id after the base's own attributes.
    auto dentro = nlohmann::ordered_json::parse(linhas[0]);
    // The lines are parsed as ordered_json because plain json sorts its keys, which would hide the
    // order being checked here.
    std::vector<std::string> chaves;
    for (auto it = dentro.begin(); it != dentro.end(); ++it) chaves.push_back(it.key());
    std::vector<std::string> esperadas = {"time", "level", "msg"};
    for (const auto& a : c.base) esperadas.push_back(a.key);
    esperadas.insert(esperadas.end(), {"request_id", "n"});
    EXPECT_EQ(chaves, esperadas);
    EXPECT_EQ(dentro["request_id"], "id-" + std::to_string(c.status));
    // The access line: the same attributes, then its fields in their order.
    auto acesso = nlohmann::ordered_json::parse(linhas[1]);
    chaves.clear();
    for (auto it = acesso.begin(); it != acesso.end(); ++it) chaves.push_back(it.key());
    // Removes "n", which belonged only to the handler's own line, leaving time, level, msg, the
    // base attributes and request_id as the common prefix.
    esperadas.pop_back();
    esperadas.insert(esperadas.end(), {"method", "path", "status", "duration_ms", "bytes", "ip"});
    EXPECT_EQ(chaves, esperadas);
    EXPECT_EQ(acesso["level"], c.nivel);
    EXPECT_EQ(acesso["msg"], "requisição concluída");
    EXPECT_EQ(acesso["request_id"], "id-" + std::to_string(c.status));
    EXPECT_EQ(acesso["path"], "/a b");
    EXPECT_EQ(acesso["status"], c.status);
    // The three bytes of "abc".
    EXPECT_EQ(acesso["bytes"], 3);
    EXPECT_EQ(acesso["ip"], "192.0.2.4");
    for (const auto& a : c.base) EXPECT_EQ(acesso[a.key], a.value);
  }
}

TEST(ClientIP, RegrasQueSeSucedemNaMesmaThreadDaoCadaUmaSuaResposta) {
  // The same peer over and over, under rules made and dropped in turn: a new set of rules
  // may land where the last one was, and must still be judged as itself.
  for (int i = 0; i < 200; ++i) {
    auto r = Requisicao("10.1.2.3", {{"X-Forwarded-For", "203.0.113.9"}});
    bool confia = i % 2 == 0;
    auto regras = std::make_unique<Proxies>(confia ? std::vector<std::string>{"10.0.0.0/8"}
                                                   : std::vector<std::string>{"192.168.0.0/16"});
    ASSERT_EQ(ClientIP(r, *regras), confia ? "203.0.113.9" : "10.1.2.3") << i;
    // A second request under the same rules, without headers. In even rounds its peer is an
    // IPv4-mapped address, which must come back as plain 10.9.9.9.
    auto outro = Requisicao(confia ? "::ffff:10.9.9.9" : "10.1.2.3");
    ASSERT_EQ(ClientIP(outro, *regras), confia ? "10.9.9.9" : "10.1.2.3") << i;
  }
}

}  // namespace
}  // namespace tivra::middleware
