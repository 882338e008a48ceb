#include "idempotency/idempotency.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "httpx/consulta.h"
#include "httpx/decode.h"
#include "httpx/envelope.h"
#include "testsupport/banco.h"
#include "testsupport/servidor.h"

namespace tivra::idempotency {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class Idempotencia : public testsupport::ComBanco {
 protected:
  void SetUp() override {
    ComBanco::SetUp();
    for (auto [empresa, cnpj] : {std::pair{&empresaA_, "11222333000181"}, std::pair{&empresaB_, "44555666000172"}}) {
      *empresa = Banco().Valor("INSERT INTO companies (razao_social, cnpj) VALUES ('Loja', $1) RETURNING id", {cnpj});
    }
    usuarioA_ = Banco().Valor(
        "INSERT INTO users (company_id, nome, email, username, password_hash) VALUES ($1, 'Ana', 'ana@loja.com', "
        "'ana', "
        "'x') RETURNING id",
        {empresaA_});
    Banco().Consultar("CREATE TABLE teste_efeitos (caso TEXT NOT NULL)");
    db_ = database::DB::Connect(Context::Background(), log_.Logger(), Banco().Config());
    srv_ = std::make_unique<testsupport::ServidorDeTeste>(
        testsupport::ConfigDeTeste(), db_, [this](rotas::Grupo& api, server::Router& rt) { Montar(api, rt); },
        log_.Logger());
  }
  void TearDown() override {
    srv_.reset();
    db_->Close();
    ComBanco::TearDown();
  }

  // A stand-in for authentication: company A unless X-Empresa says B.
  httpx::Middleware Autenticar() {
    return [this](httpx::Handler next) {
      return [this, next](httpx::Request& r, httpx::Response& w) {
        auto id = std::make_shared<authctx::Identity>();
        bool b = r.Header.Get("X-Empresa") == "B";
        id->CompanyID = *Uuid::Parse(b ? empresaB_ : empresaA_);
        if (!b) id->UserID = *Uuid::Parse(usuarioA_);
        id->Permissions = {"teste.criar"};
        if (r.Header.Has("X-Sem-Permissao")) id->Permissions.clear();
        r.ctx = authctx::Into(r.ctx, id);
        next(r, w);
      };
    };
  }

  void Montar(rotas::Grupo& api, server::Router& rt) {
    rt.DefinirPortao([](const rotas::Permissoes& codigos) -> httpx::Middleware {
      return [codigos](httpx::Handler next) {
        return [codigos, next](httpx::Request& r, httpx::Response& w) {
          auto id = authctx::From(r.ctx);
          if (!id || !id->HasAny(codigos))
            return httpx::Error(w, r, apperr::Forbidden("PERMISSION_DENIED", "Sem permissão"));
          next(r, w);
        };
      };
    });
    auto& g = api.Subgrupo("/teste").Use(Autenticar());
    g.Handle("POST", "/idem/{caso}", {"teste.criar"}, rotas::kIdempotente,
             [this](httpx::Request& r, httpx::Response& w) { Operacao(r, w); });
    g.Handle("POST", "/guardada/{caso}", {"teste.criar"}, rotas::kIdempotenteComGuarda,
             [this](httpx::Request& r, httpx::Response& w) { Operacao(r, w); });
    g.Handle("POST", "/efeito/{caso}", {"teste.criar"}, rotas::kIdempotente,
             [this](httpx::Request& r, httpx::Response& w) { Efeito(r, w); });
    api.Subgrupo("/anonimo")
        .Handle("POST", "/idem", {}, rotas::kIdempotente,
                [](httpx::Request& r, httpx::Response& w) { httpx::OK(w, r, std::nullopt); });
  }

  // The operation that must not run twice; the query string steers how it ends.
  void Operacao(httpx::Request& r, httpx::Response& w) {
    std::string caso(r.Param("caso"));
    int n = ++execucoes_[caso];
    const std::string& corpo = r.LerCorpo(httpx::kLimiteCorpo);
    if (int ms = httpx::QueryInt(r, "dormir", 0)) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (httpx::QueryString(r, "ate-cancelar") == "1") {
      for (auto fim = Clock::now() + 10s; Clock::now() < fim && !r.ctx.Cancelled();) std::this_thread::sleep_for(5ms);
      r.ctx.ThrowIfDone();  // given up: 499
    }
    if (httpx::QueryString(r, "falhar") == "500") throw apperr::Internal(nullptr);
    if (httpx::QueryString(r, "falhar") == "422") throw apperr::Validation("REGRA", "Regra de negócio <violada>");
    if (httpx::QueryString(r, "falhar") == "bug") throw std::logic_error("defeito");
    httpx::Created(w, r, json{{"execucao", n}, {"corpo", corpo}}, "Criado & gravado");
  }

  // An operation whose work is a committed row; with ?esperar=1 it waits inside its
  // transaction until the test lets it go.
  void Efeito(httpx::Request& r, httpx::Response& w) {
    httpx::Responder(r, w, [&] {
      std::string caso(r.Param("caso"));
      db_->InTx(r.ctx, [&](const Context& tx) {
        db_->Q(tx).Exec(tx, "INSERT INTO teste_efeitos (caso) VALUES ($1)", {caso});
        if (httpx::QueryString(r, "esperar") == "1") {
          dentro_ = true;
          for (auto fim = Clock::now() + 10s; Clock::now() < fim && !soltar_;) std::this_thread::sleep_for(5ms);
        }
      });
      // Committed, and then the answer cannot be made (reading it back failed).
      if (httpx::QueryString(r, "falhar") == "500") throw apperr::Internal(nullptr);
      httpx::Created(w, r, json{{"caso", caso}}, "Feito");
    });
  }
  std::string Efeitos() {
    return Banco().Valor("SELECT COALESCE(string_agg(caso, ',' ORDER BY caso), '') FROM teste_efeitos");
  }

  struct Resposta {
    int status = 0;
    std::string corpo, replay, requestId;
    json j;
  };
  Resposta Post(const std::string& caminho, const std::string& chave, const std::string& corpo,
                httpx::Pares extras = {}) {
    httplib::Headers h;
    if (!chave.empty()) h.emplace("Idempotency-Key", chave);
    for (auto& [k, v] : extras) h.emplace(k, v);
    auto res = srv_->Cliente().Post(caminho, h, corpo, "application/json");
    if (!res) return {};
    return {res->status, res->body, res->get_header_value("Idempotent-Replay"), res->get_header_value("X-Request-ID"),
            json::parse(res->body, nullptr, false)};
  }
  int Linhas() { return std::stoi(Banco().Valor("SELECT count(*) FROM idempotency_keys")); }
  int Execucoes(const std::string& caso) {
    std::lock_guard lk(mu_);
    return execucoes_[caso];
  }

  testsupport::LogDeTeste log_;
  std::string empresaA_, empresaB_, usuarioA_;
  std::shared_ptr<database::DB> db_;
  std::unique_ptr<testsupport::ServidorDeTeste> srv_;
  std::mutex mu_;
  std::map<std::string, std::atomic<int>> execucoes_;
  std::atomic<bool> dentro_{false}, soltar_{false};
};

TEST_F(Idempotencia, SemChaveOuSoEspacosRodaSempreESemLinha) {
  EXPECT_EQ(Post("/api/v1/teste/idem/a", "", "{}").status, 201);
  EXPECT_EQ(Post("/api/v1/teste/idem/a", "   ", "{}").status, 201);
  EXPECT_EQ(Execucoes("a"), 2);
  EXPECT_EQ(Linhas(), 0);
}

TEST_F(Idempotencia, TamanhoDaChave) {
  struct Caso {
    std::string chave;
    int status;
  };
  for (const auto& c :
       {Caso{std::string(7, 'k'), 422}, Caso{std::string(8, 'k'), 201}, Caso{std::string(200, 'm'), 201},
        Caso{std::string(201, 'n'), 422}, Caso{"çççççççç", 201}, Caso{" chave-com-espacos  ", 201}}) {
    auto r = Post("/api/v1/teste/idem/t", c.chave, "{}");
    EXPECT_EQ(r.status, c.status) << c.chave;
    if (c.status == 422) {
      EXPECT_EQ(r.j["error"]["code"], "INVALID_IDEMPOTENCY_KEY");
      EXPECT_EQ(r.j["error"]["message"], "A chave de idempotência deve ter entre 8 e 200 caracteres");
    }
  }
  EXPECT_EQ(Execucoes("t"), 4);
}

TEST_F(Idempotencia, MesmaChaveEMesmoCorpoRepeteARespostaSemRodarDeNovo) {
  const std::string corpo = R"({"valor":"10.50"})";
  auto primeira = Post("/api/v1/teste/idem/v", "chave-0001", corpo);
  auto segunda = Post("/api/v1/teste/idem/v", "chave-0001", corpo);
  EXPECT_EQ(primeira.status, 201);
  EXPECT_EQ(primeira.replay, "");
  EXPECT_EQ(segunda.status, 201);
  EXPECT_EQ(segunda.replay, "true");
  // The stored document: equivalent JSON, the first request's id inside, a new one outside.
  EXPECT_EQ(segunda.j, primeira.j);
  EXPECT_EQ(segunda.j["message"], "Criado & gravado");
  EXPECT_EQ(segunda.j["request_id"], primeira.requestId);
  EXPECT_NE(segunda.requestId, primeira.requestId);
  EXPECT_EQ(Execucoes("v"), 1);
  EXPECT_EQ(
      Banco().Valor("SELECT rota || ' ' || status_code || ' ' || (concluido_em IS NOT NULL) FROM idempotency_keys"),
      "POST /api/v1/teste/idem/v 201 true");
  EXPECT_EQ(Banco().Valor("SELECT user_id::text FROM idempotency_keys"), usuarioA_);

  // Another body with the same key is refused, whatever the row's state.
  auto outra = Post("/api/v1/teste/idem/v", "chave-0001", R"({"valor":"10.5"})");
  EXPECT_EQ(outra.status, 409);
  EXPECT_EQ(outra.j["error"]["code"], "IDEMPOTENCY_KEY_REUSED");
  EXPECT_EQ(outra.j["error"]["message"], "Esta chave de idempotência já foi usada com outro conteúdo");
  EXPECT_EQ(Execucoes("v"), 1);
}

TEST_F(Idempotencia, Resposta5xxLiberaAChaveE4xxFicaGravada) {
  auto falha = Post("/api/v1/teste/idem/f?falhar=500", "chave-falha", "{}");
  EXPECT_EQ(falha.status, 500);
  EXPECT_EQ(Linhas(), 0);
  auto bug = Post("/api/v1/teste/idem/f?falhar=bug", "chave-falha", "{}");
  EXPECT_EQ(bug.status, 500);
  EXPECT_EQ(Linhas(), 0);
  // The key scope is the path, not the query: the retry is the same operation and runs.
  EXPECT_EQ(Post("/api/v1/teste/idem/f", "chave-falha", "{}").status, 201);
  EXPECT_EQ(Execucoes("f"), 3);

  auto recusada = Post("/api/v1/teste/idem/r?falhar=422", "chave-regra", "{}");
  auto repetida = Post("/api/v1/teste/idem/r?falhar=422", "chave-regra", "{}");
  EXPECT_EQ(recusada.status, 422);
  EXPECT_EQ(repetida.status, 422);
  EXPECT_EQ(repetida.replay, "true");
  EXPECT_EQ(repetida.j["error"]["message"], "Regra de negócio <violada>");
  EXPECT_EQ(Execucoes("r"), 1);
}

TEST_F(Idempotencia, CemRequisicoesIguaisAoMesmoTempoRodamUmaVez) {
  std::vector<std::thread> ts;
  std::vector<int> status(100);
  std::vector<std::string> codigos(100);
  for (int i = 0; i < 100; ++i)
    ts.emplace_back([&, i] {
      auto r = Post("/api/v1/teste/idem/c?dormir=50", "chave-concorrente", R"({"x":1})");
      status[i] = r.status;
      if (r.status == 409) codigos[i] = r.j["error"]["code"];
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(Execucoes("c"), 1);
  int criadas = 0;
  for (int i = 0; i < 100; ++i) {
    if (status[i] == 201)
      ++criadas;
    else {
      EXPECT_EQ(status[i], 409) << i;
      EXPECT_EQ(codigos[i], "IDEMPOTENCY_IN_PROGRESS");
    }
  }
  EXPECT_GE(criadas, 1);
  EXPECT_EQ(Linhas(), 1);
}

TEST_F(Idempotencia, EscopoPorEmpresaECaminhoConcreto) {
  EXPECT_EQ(Post("/api/v1/teste/idem/x", "chave-escopo", "{}").status, 201);
  EXPECT_EQ(Post("/api/v1/teste/idem/y", "chave-escopo", "{}").status, 201);
  EXPECT_EQ(Post("/api/v1/teste/idem/x", "chave-escopo", "{}", {{"X-Empresa", "B"}}).status, 201);
  EXPECT_EQ(Post("/api/v1/teste/idem/x", "chave-escopo", "{}").replay, "true");
  EXPECT_EQ(Execucoes("x"), 2);
  EXPECT_EQ(Execucoes("y"), 1);
  EXPECT_EQ(Linhas(), 3);
}

TEST_F(Idempotencia, ChaveExpiradaValeComoNovaEEhPurgada) {
  EXPECT_EQ(Post("/api/v1/teste/idem/e", "chave-velha", "{}").status, 201);
  Banco().Consultar("UPDATE idempotency_keys SET expires_at = NOW() - INTERVAL '1 second'");
  // Even another body: an expired key is unused.
  auto de_novo = Post("/api/v1/teste/idem/e", "chave-velha", R"({"outro":true})");
  EXPECT_EQ(de_novo.status, 201);
  EXPECT_EQ(de_novo.replay, "");
  EXPECT_EQ(Execucoes("e"), 2);
  EXPECT_EQ(Linhas(), 1);
  EXPECT_EQ(Banco().Valor("SELECT (expires_at > NOW() + INTERVAL '23 hours')::text FROM idempotency_keys"), "true");

  Post("/api/v1/teste/idem/e", "chave-outra", "{}");
  Banco().Consultar("UPDATE idempotency_keys SET expires_at = NOW() - INTERVAL '1 second' WHERE chave = 'chave-velha'");
  Store store(db_);
  EXPECT_EQ(store.Purgar(Context::Background()), 1);
  EXPECT_EQ(Linhas(), 1);
}

TEST_F(Idempotencia, RespostaGravadaMesmoQuandoOClienteDesiste) {
  // The client gives up while the operation still runs; the operation finishes and its
  // answer must be recorded, or the key would stay "in progress".
  std::string req =
      "POST /api/v1/teste/idem/d?dormir=1500 HTTP/1.1\r\nHost: x\r\nIdempotency-Key: chave-desistente\r\n"
      "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  // leaves well after the key is reserved (even on a loaded machine) and before the end
  testsupport::Bruto(srv_->Porta(), req, 1000ms);
  ASSERT_EQ(Execucoes("d"), 1);
  for (int i = 0;
       i < 300 && Banco().Valor("SELECT count(*) FROM idempotency_keys WHERE concluido_em IS NOT NULL") == "0"; ++i)
    std::this_thread::sleep_for(10ms);
  auto r = Post("/api/v1/teste/idem/d?dormir=400", "chave-desistente", "{}");
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.replay, "true");
  EXPECT_EQ(Execucoes("d"), 1);
}

// One key in two companies is two keys: the lookup never crosses into another company's
// answer, whatever the bodies.
TEST_F(Idempotencia, MesmaChaveEmDuasEmpresasComCorposDiferentes) {
  auto a = Post("/api/v1/teste/idem/z", "chave-comum", R"({"de":"A"})");
  auto b = Post("/api/v1/teste/idem/z", "chave-comum", R"({"de":"B"})", {{"X-Empresa", "B"}});
  EXPECT_EQ(a.status, 201);
  EXPECT_EQ(b.status, 201) << b.corpo;
  EXPECT_EQ(b.replay, "");
  EXPECT_EQ(b.j["data"]["corpo"], R"({"de":"B"})");
  auto a2 = Post("/api/v1/teste/idem/z", "chave-comum", R"({"de":"A"})");
  auto b2 = Post("/api/v1/teste/idem/z", "chave-comum", R"({"de":"B"})", {{"X-Empresa", "B"}});
  EXPECT_EQ(a2.replay, "true");
  EXPECT_EQ(a2.j["data"]["corpo"], R"({"de":"A"})");
  EXPECT_EQ(b2.replay, "true");
  EXPECT_EQ(b2.j["data"]["corpo"], R"({"de":"B"})");
  EXPECT_EQ(Execucoes("z"), 2);
}

// An operation given up because its client left (499) did nothing: the key is freed and
// the retry runs.
TEST_F(Idempotencia, OperacaoAbandonadaPeloClienteLiberaAChave) {
  std::string req =
      "POST /api/v1/teste/idem/c?ate-cancelar=1 HTTP/1.1\r\nHost: x\r\nIdempotency-Key: chave-abandonada\r\n"
      "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  testsupport::Bruto(srv_->Porta(), req, 500ms);
  ASSERT_EQ(Execucoes("c"), 1);
  for (int i = 0; i < 300 && Linhas() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Linhas(), 0);
  auto r = Post("/api/v1/teste/idem/c", "chave-abandonada", "{}");
  EXPECT_EQ(r.status, 201) << r.corpo;
  EXPECT_EQ(r.replay, "");
  EXPECT_EQ(Execucoes("c"), 2);
}

TEST_F(Idempotencia, PortaoDePermissaoVemAntesDaReserva) {
  auto negada = Post("/api/v1/teste/idem/p", "chave-portao", "{}", {{"X-Sem-Permissao", "1"}});
  EXPECT_EQ(negada.status, 403);
  EXPECT_EQ(Linhas(), 0);
  EXPECT_EQ(Post("/api/v1/teste/idem/p", "chave-portao", "{}").status, 201);
  EXPECT_EQ(Execucoes("p"), 1);
}

TEST_F(Idempotencia, SemIdentidadeRecebe401) {
  auto r = Post("/api/v1/anonimo/idem", "chave-anonima", "{}");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.j["error"]["code"], "UNAUTHENTICATED");
  EXPECT_EQ(Linhas(), 0);
}

// What a server killed with -9 leaves behind is an unfinished row whose process no longer
// holds its lock; a retry with the same key and body does not wait for the day to pass. A
// row of a process still alive (another server on the same database) is still in progress.
TEST_F(Idempotencia, ChaveDeUmServidorMorto) {
  // A second server process, alive, as far as the database can tell.
  database::Conexao outroServidor(Banco().Config());
  outroServidor.Exec(Context::Background(), "SELECT pg_advisory_lock($1, 2)", {Instancia::kClasseDoBloqueio});
  struct Caso {
    const char* nome;
    const char* rota;
    std::optional<int> instancia;  // of the process that reserved the key; 1 died
    bool efeito;                   // its transaction committed before it died
    const char* corpo;             // of the retry; the key was reserved for {"v":1}
    int status;
    const char* codigo;
    int execucoes;
  };
  const Caso casos[] = {
      {"morto antes de gravar qualquer coisa", "idem", 1, false, R"({"v":1})", 201, "", 1},
      {"morto depois do commit, rota só pela chave", "idem", 1, true, R"({"v":1})", 409, "IDEMPOTENCY_ANSWER_LOST", 0},
      {"morto depois do commit, rota com guarda própria", "guardada", 1, true, R"({"v":1})", 201, "", 1},
      {"morto, repetição com outro corpo", "idem", 1, false, R"({"v":2})", 409, "IDEMPOTENCY_KEY_REUSED", 0},
      {"outro servidor vivo", "idem", 2, false, R"({"v":1})", 409, "IDEMPOTENCY_IN_PROGRESS", 0},
      {"reserva sem instância", "idem", std::nullopt, false, R"({"v":1})", 409, "IDEMPOTENCY_IN_PROGRESS", 0},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string caso = "o" + std::to_string(++n), chave = "chave-orfa-" + caso;
    const std::string caminho = std::string("/api/v1/teste/") + c.rota + "/" + caso;
    Banco().Consultar(
        "INSERT INTO idempotency_keys (company_id, rota, chave, request_hash, expires_at, instancia, efeito_em) "
        "VALUES ($1, $2, $3, $4, NOW() + INTERVAL '24 hours', $5, CASE WHEN $6 THEN NOW() END)",
        {empresaA_, "POST " + caminho, chave, Sha256Hex(R"({"v":1})"),
         c.instancia ? std::optional<std::string>(std::to_string(*c.instancia)) : std::nullopt,
         c.efeito ? "true" : "false"});
    auto r = Post(caminho, chave, c.corpo);
    EXPECT_EQ(r.status, c.status) << r.corpo;
    EXPECT_EQ(r.replay, "");
    if (*c.codigo) {
      EXPECT_EQ(r.j["error"]["code"], c.codigo);
    }
    if (std::string(c.codigo) == "IDEMPOTENCY_ANSWER_LOST") {
      EXPECT_EQ(r.j["error"]["message"],
                "Esta operação já foi registrada, mas a resposta se perdeu; confira o resultado antes de repetir");
    }
    EXPECT_EQ(Execucoes(caso), c.execucoes);
    // The next retry hears the same; a recorded answer is replayed.
    auto de_novo = Post(caminho, chave, c.corpo);
    EXPECT_EQ(de_novo.status, c.status);
    bool gravada = c.status == 201 || std::string(c.codigo) == "IDEMPOTENCY_ANSWER_LOST";
    EXPECT_EQ(de_novo.replay, gravada ? "true" : "");
    if (gravada) {
      EXPECT_EQ(de_novo.j, r.j);
    }
    EXPECT_EQ(Execucoes(caso), c.execucoes);
  }
  EXPECT_EQ(Linhas(), 6);
}

// Each transaction of the operation marks its key as it commits, and only then: work that
// never committed leaves no mark, so the key of a server that died then can run again. A key
// taken over by a retry meanwhile makes the late transaction roll back instead.
TEST_F(Idempotencia, OTrabalhoConfirmadoMarcaAChaveEUmaChaveTomadaDesfazOTrabalho) {
  auto efeito = [&](const std::string& chave) {
    return Banco().Valor("SELECT (efeito_em IS NOT NULL)::text FROM idempotency_keys WHERE chave = $1", {chave});
  };
  EXPECT_EQ(Post("/api/v1/teste/efeito/a", "chave-efeito-a", "{}").status, 201);
  EXPECT_EQ(efeito("chave-efeito-a"), "true");
  EXPECT_EQ(Post("/api/v1/teste/idem/b", "chave-efeito-b", "{}").status, 201);
  EXPECT_EQ(efeito("chave-efeito-b"), "false");
  EXPECT_EQ(Efeitos(), "a");

  Resposta tardia;
  std::thread pedido([&] { tardia = Post("/api/v1/teste/efeito/c?esperar=1", "chave-efeito-c", "{}"); });
  for (int i = 0; i < 1000 && !dentro_; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(dentro_);
  EXPECT_EQ(efeito("chave-efeito-c"), "false");
  // What a retry's takeover does to the row.
  Banco().Consultar("UPDATE idempotency_keys SET id = gen_random_uuid() WHERE chave = 'chave-efeito-c'");
  soltar_ = true;
  pedido.join();
  EXPECT_EQ(tardia.status, 409) << tardia.corpo;
  EXPECT_EQ(tardia.j["error"]["code"], "IDEMPOTENCY_IN_PROGRESS");
  EXPECT_EQ(Efeitos(), "a");
  EXPECT_EQ(efeito("chave-efeito-c"), "false");
}

// An operation that committed its work and then failed to make its answer keeps its key: a
// retry never runs the work again, and hears that it was done and its answer lost.
TEST_F(Idempotencia, FalhaDepoisDoTrabalhoConfirmadoNaoLiberaAChave) {
  auto primeira = Post("/api/v1/teste/efeito/f?falhar=500", "chave-efeito-falho", "{}");
  EXPECT_EQ(primeira.status, 500);
  EXPECT_EQ(Banco().Valor("SELECT (concluido_em IS NULL AND efeito_em IS NOT NULL)::text FROM idempotency_keys"),
            "true");
  for (int i = 0; i < 2; ++i) {
    auto r = Post("/api/v1/teste/efeito/f", "chave-efeito-falho", "{}");
    EXPECT_EQ(r.status, 409) << r.corpo;
    EXPECT_EQ(r.j["error"]["code"], "IDEMPOTENCY_ANSWER_LOST");
    EXPECT_EQ(r.replay, i == 0 ? "" : "true");
  }
  EXPECT_EQ(Efeitos(), "f");
}

// The instance's connection dies with the database session (a restart of PostgreSQL, an
// administrator): the worker connects again and takes back the same lock.
TEST_F(Idempotencia, AInstanciaRetomaSuaMarcaDepoisDePerderAConexao) {
  ASSERT_EQ(Post("/api/v1/teste/idem/m", "chave-marca", "{}").status, 201);
  auto numero = Banco().Valor("SELECT instancia::text FROM idempotency_keys WHERE chave = 'chave-marca'");
  auto viva = [&] { return Banco().Valor("SELECT idempotency_instancia_viva($1::integer)::text", {numero}); };
  ASSERT_EQ(viva(), "true");
  EXPECT_EQ(Banco().Valor("SELECT pg_terminate_backend(pid)::text FROM pg_locks WHERE locktype = 'advisory' AND "
                          "classid = 7302 AND objid = $1::integer::oid AND objsubid = 2 AND database = (SELECT oid "
                          "FROM pg_database WHERE datname = current_database())",
                          {numero}),
            "true");
  for (int i = 0; i < 100 && viva() == "true"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(viva(), "false");
  for (int i = 0; i < 1500 && viva() == "false"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(viva(), "true");
  EXPECT_EQ(Post("/api/v1/teste/idem/m2", "chave-marca-2", "{}").status, 201);
  EXPECT_EQ(Banco().Valor("SELECT instancia::text FROM idempotency_keys WHERE chave = 'chave-marca-2'"), numero);
}

TEST(Sha256Hex, VetorConhecido) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tivra::idempotency
