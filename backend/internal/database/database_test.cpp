#include "database/database.h"
#include "database/conexao_pg.h"

#include <thread>

#include <gtest/gtest.h>

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "httpx/envelope.h"
#include "testsupport/servidor.h"
#include "testsupport/banco.h"

using namespace tivra;
using namespace std::chrono_literals;

namespace {

class Banco : public testsupport::ComBanco {
 protected:
  void SetUp() override {
    ComBanco::SetUp();
    db_ = database::DB::Connect(Context::Background(), logger::New("error", "json", [](std::string_view) {}),
                                ComBanco::Banco().Config());
  }
  void TearDown() override {
    db_.reset();
    ComBanco::TearDown();
  }
  database::DB& Db() { return *db_; }

  std::shared_ptr<database::DB> db_;
};

Context ComIdentidade() {
  auto id = std::make_shared<authctx::Identity>();
  id->UserID = *Uuid::Parse("11111111-1111-4111-8111-111111111111");
  id->CompanyID = *Uuid::Parse("22222222-2222-4222-8222-222222222222");
  id->Username = "ana";
  auto ctx = authctx::Into(Context::Background(), id);
  return authctx::IntoRequisicao(ctx, {"10.1.2.3", "teste/1.0", "/api/v1/filiais/x", "PUT", "req-123"});
}

}  // namespace

TEST_F(Banco, TiposIdaEVolta) {
  auto ctx = Context::Background();
  auto l = Db().Q(ctx).QueryRow(ctx,
                                "SELECT $1::numeric(15,2), $2::uuid, $3::timestamptz, $4::jsonb, $5::text[], $6::bool, "
                                "$7::bigint, NULL::text, $8::bytea, round($1::numeric, 1)",
                                {Decimal::Parse("10.50"), *Uuid::Parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8"),
                                 tempo::Instante(std::chrono::microseconds(1766000000123456LL)),
                                 nlohmann::json{{"a", 1}}, std::vector<std::string>{"x y", "z\"", "NULL"}, true,
                                 int64_t{1} << 40, database::Bytes{std::string("\x00\xff", 2)}});
  EXPECT_EQ(l.Get<Decimal>(0).String(), "10.5");
  EXPECT_EQ(l.Get<Uuid>(1).String(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(l.Get<tempo::Instante>(2).time_since_epoch().count(), 1766000000123456LL);
  EXPECT_EQ(l.Get<nlohmann::json>(3)["a"], 1);
  EXPECT_EQ(l.Get<std::vector<std::string>>(4), (std::vector<std::string>{"x y", "z\"", "NULL"}));
  EXPECT_TRUE(l.Get<bool>(5));
  EXPECT_EQ(l.Get<int64_t>(6), int64_t{1} << 40);
  EXPECT_EQ(l.Get<std::optional<std::string>>(7), std::nullopt);
  EXPECT_THROW(l.Get<std::string>(7), database::ErroLeitura);
  EXPECT_EQ(l.Get<database::Bytes>(8).dados, std::string("\x00\xff", 2));
  EXPECT_EQ(l.Get<Decimal>(9).String(), "10.5");
  EXPECT_THROW(Db().Q(ctx).QueryRow(ctx, "SELECT 1 WHERE false"), database::SemLinhas);
}

TEST_F(Banco, TransacaoAninhadaEUmaSoEFalhaDesfazTudo) {
  auto ctx = Context::Background();
  Db().Q(ctx).Exec(ctx, "CREATE TABLE t (x int)");
  std::string externa, interna;
  Db().InTx(ctx, [&](const Context& c1) {
    externa = Db().Q(c1).QueryRow(c1, "SELECT txid_current()::text").Get<std::string>(0);
    Db().Q(c1).Exec(c1, "INSERT INTO t VALUES (1)");
    Db().InTx(c1, [&](const Context& c2) {
      interna = Db().Q(c2).QueryRow(c2, "SELECT txid_current()::text").Get<std::string>(0);
    });
  });
  EXPECT_EQ(externa, interna);

  EXPECT_THROW(Db().InTx(ctx,
                         [&](const Context& c1) {
                           Db().Q(c1).Exec(c1, "INSERT INTO t VALUES (2)");
                           Db().InTx(c1, [&](const Context& c2) {
                             Db().Q(c2).Exec(c2, "INSERT INTO t VALUES (3)");
                             throw apperr::Conflict("X", "falhou dentro");
                           });
                         }),
               apperr::Error);
  EXPECT_EQ(Db().Q(ctx).QueryRow(ctx, "SELECT string_agg(x::text, ',') FROM t").Get<std::string>(0), "1");
  EXPECT_EQ(Db().Stats().AcquiredConns, 0);
}

TEST_F(Banco, ComandoQueFalhouDentroDaTransacaoNaoViraSucesso) {
  auto ctx = Context::Background();
  Db().Q(ctx).Exec(ctx, "CREATE TABLE t (x int)");
  // the function swallows the failure of one statement; the commit must still fail
  try {
    Db().InTx(ctx, [&](const Context& c) {
      Db().Q(c).Exec(c, "INSERT INTO t VALUES (1)");
      try {
        Db().Q(c).Exec(c, "SELECT 1 / 0");
      } catch (const database::ErroPg&) {
      }
    });
    FAIL() << "o commit de uma transação abortada foi aceito";
  } catch (const apperr::Wrapped& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("falha ao confirmar transação: ")) << e.what();
  }
  EXPECT_EQ(Db().Q(ctx).QueryRow(ctx, "SELECT count(*) FROM t").Get<int64_t>(0), 0);
  EXPECT_EQ(Db().Stats().AcquiredConns, 0);
}

TEST_F(Banco, AjustesDeAuditoriaSoComIdentidadeERequisicao) {
  auto ler = "SELECT coalesce(current_setting('app.user_id', true), '') || '|' || "
             "coalesce(current_setting('app.username', true), '') || '|' || coalesce(current_setting('app.ip', true), '') "
             "|| '|' || coalesce(current_setting('app.request_id', true), '')";
  std::string com, sem, depois;
  Db().InTx(ComIdentidade(), [&](const Context& c) { com = Db().Q(c).QueryRow(c, ler).Get<std::string>(0); });
  Db().InTx(Context::Background(), [&](const Context& c) { sem = Db().Q(c).QueryRow(c, ler).Get<std::string>(0); });
  auto ctx = Context::Background();
  depois = Db().Q(ctx).QueryRow(ctx, ler).Get<std::string>(0);
  EXPECT_EQ(com, "11111111-1111-4111-8111-111111111111|ana|10.1.2.3|req-123");
  EXPECT_EQ(sem, "|||");
  EXPECT_EQ(depois, "|||");  // transaction-local: nothing leaks to the next user of the connection
}

TEST_F(Banco, AtualizacaoAuditadaGravaAutorERequisicao) {
  auto ctx = ComIdentidade();
  Db().InTx(ctx, [&](const Context& c) {
    Db().Q(c).Exec(c,
                   "INSERT INTO companies (id, razao_social, cnpj) VALUES ('22222222-2222-4222-8222-222222222222', "
                   "'Loja Teste Ltda', '11222333000181')");
  });
  Db().InTx(ctx, [&](const Context& c) {
    Db().Q(c).Exec(c, "UPDATE companies SET nome_fantasia = 'Loja Nova' WHERE id = '22222222-2222-4222-8222-222222222222'");
  });
  auto l = Db().Q(ctx).QueryRow(
      ctx,
      "SELECT user_id::text, usuario, host(ip), request_id, rota, metodo, dados_anteriores->>'nome_fantasia', "
      "dados_novos->>'nome_fantasia', acao FROM audit_logs WHERE entidade = 'companies' AND acao = 'UPDATE'");
  EXPECT_EQ(l.Get<std::string>(0), "11111111-1111-4111-8111-111111111111");
  EXPECT_EQ(l.Get<std::string>(1), "ana");
  EXPECT_EQ(l.Get<std::string>(2), "10.1.2.3");
  EXPECT_EQ(l.Get<std::string>(3), "req-123");
  EXPECT_EQ(l.Get<std::string>(4), "/api/v1/filiais/x");
  EXPECT_EQ(l.Get<std::string>(5), "PUT");
  EXPECT_EQ(l.Get<std::optional<std::string>>(6), std::nullopt);
  EXPECT_EQ(l.Get<std::string>(7), "Loja Nova");
  // audit rows are immutable
  EXPECT_THROW(Db().Q(ctx).Exec(ctx, "UPDATE audit_logs SET usuario = 'x'"), database::ErroPg);
}

TEST_F(Banco, ViolacoesDeRestricaoPeloNome) {
  auto ctx = Context::Background();
  Db().Q(ctx).Exec(ctx, "CREATE TABLE p (id int CONSTRAINT p_pk PRIMARY KEY, v int CONSTRAINT p_v_check CHECK (v > 0))");
  Db().Q(ctx).Exec(ctx, "CREATE TABLE f (p int CONSTRAINT f_p_fk REFERENCES p(id))");
  Db().Q(ctx).Exec(ctx, "INSERT INTO p VALUES (1, 1)");
  auto falha = [&](const char* sql) -> std::exception_ptr {
    try {
      Db().InTx(ctx, [&](const Context& c) { Db().Q(c).Exec(c, sql); });
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  };
  auto dup = falha("INSERT INTO p VALUES (1, 2)");
  EXPECT_EQ(database::IsUniqueViolation(dup), "p_pk");
  EXPECT_EQ(database::IsForeignKeyViolation(dup), std::nullopt);
  EXPECT_EQ(database::IsForeignKeyViolation(falha("INSERT INTO f VALUES (9)")), "f_p_fk");
  EXPECT_EQ(database::IsCheckViolation(falha("INSERT INTO p VALUES (2, 0)")), "p_v_check");
  std::exception_ptr envolvido;
  try {
    throw apperr::Database(dup);
  } catch (...) {
    envolvido = std::current_exception();
  }
  EXPECT_EQ(database::IsUniqueViolation(envolvido), "p_pk");
  std::exception_ptr vazio;
  try {
    Db().Q(ctx).QueryRow(ctx, "SELECT 1 WHERE false");
  } catch (...) {
    vazio = std::current_exception();
  }
  EXPECT_TRUE(database::IsNoRows(vazio));
}

TEST_F(Banco, PrazoCancelaOComandoEORollbackAindaChega) {
  auto base = Context::Background();
  Db().Q(base).Exec(base, "CREATE TABLE t (x int)");
  auto ctx = base.WithTimeout(300ms);
  auto ini = Clock::now();
  EXPECT_THROW(Db().InTx(ctx,
                         [&](const Context& c) {
                           Db().Q(c).Exec(c, "INSERT INTO t VALUES (1)");
                           Db().Q(c).Exec(c, "SELECT pg_sleep(30)");
                         }),
               ContextoEncerrado);
  EXPECT_LT(Clock::now() - ini, 10s);
  EXPECT_EQ(Db().Q(base).QueryRow(base, "SELECT count(*) FROM t").Get<int64_t>(0), 0);
  EXPECT_EQ(Db().Q(base)
                .QueryRow(base, "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND state "
                                "LIKE 'idle in transaction%'")
                .Get<int64_t>(0),
            0);
  // no statement starts after the deadline
  EXPECT_THROW(Db().Q(ctx).Exec(ctx, "SELECT 1"), ContextoEncerrado);

  // a commit attempted after the deadline fails and the work is lost, not half-kept
  auto curto = base.WithTimeout(200ms);
  EXPECT_THROW(Db().InTx(curto,
                         [&](const Context& c) {
                           Db().Q(c).Exec(c, "INSERT INTO t VALUES (2)");
                           std::this_thread::sleep_for(300ms);
                         }),
               apperr::Wrapped);
  EXPECT_EQ(Db().Q(base).QueryRow(base, "SELECT count(*) FROM t").Get<int64_t>(0), 0);
}

TEST_F(Banco, ComandoPreparadoSobreviveAMudancaDaTabela) {
  database::Conexao c(ComBanco::Banco().Config());
  auto ctx = Context::Background();
  c.Exec(ctx, "CREATE TABLE m (a int)");
  c.Exec(ctx, "INSERT INTO m VALUES (1)");
  EXPECT_EQ(c.Exec(ctx, "SELECT * FROM m")->Colunas(), 1);
  c.Exec(ctx, "ALTER TABLE m ADD COLUMN b int");
  // the same text on the same connection: re-prepared, not an error
  EXPECT_EQ(c.Exec(ctx, "SELECT * FROM m")->Colunas(), 2);
  // many distinct texts stay correct past the connection's cache of prepared statements
  for (int i = 0; i < 600; ++i)
    ASSERT_EQ((*c.Exec(ctx, "SELECT " + std::to_string(i) + " + $1::int", {1}))[0].Get<int64_t>(0), i + 1);
}

TEST(BancoConexao, FalhasDeAbertura) {
  auto log = logger::New("error", "json", [](std::string_view) {});
  auto cfg = testsupport::Cluster("postgres");
  cfg.MaxConns = 0;
  try {
    database::DB::Connect(Context::Background(), log, cfg);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("falha ao criar pool de conexões: ")) << e.what();
  }
  cfg.MaxConns = 2;
  cfg.Port = 1;
  try {
    database::DB::Connect(Context::Background(), log, cfg);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("falha ao conectar no PostgreSQL: ")) << e.what();
  }
}

// A session whose set-up fails is closed, not left open on the server.
TEST(BancoConexao, AjusteQueFalhaNaoDeixaSessaoAberta) {
  testsupport::BancoDeTeste banco;
  auto ctx = Context::Background();
  database::Conexao olho(banco.Config());
  auto sessoes = [&] {
    return olho
        .QueryRow(ctx,
                  "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                  "AND application_name = 'tivra' AND pid <> pg_backend_pid()")
        .Get<int64_t>(0);
  };
  for (int i = 0; i < 3; ++i)
    EXPECT_THROW(database::Conexao(banco.Config(), "Fuso/Inexistente"), std::exception);
  // The server sees the socket close at once; its row leaves the view a moment later.
  auto ate = Clock::now() + 5s;
  while (sessoes() > 0 && Clock::now() < ate) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(sessoes(), 0);
}

TEST(BancoSilencioso, ServidorQueNaoRespondeNaoPrendeOChamador) {
  testsupport::BancoDeTeste banco;
  testsupport::Rele rele(banco.Config().Port);
  auto cfg = banco.Config();
  cfg.Port = rele.Porta();
  cfg.MinConns = 1;  // no background connection attempts through the silent relay
  auto db = database::DB::Connect(Context::Background(), logger::New("error", "json", [](std::string_view) {}), cfg);
  rele.Silenciar();
  auto ctx = Context::Background().WithTimeout(300ms);
  auto ini = Clock::now();
  EXPECT_THROW(db->Q(ctx).Exec(ctx, "SELECT 1"), ContextoEncerrado);
  EXPECT_LT(Clock::now() - ini, 5s);
  EXPECT_EQ(db->Stats().AcquiredConns, 0);
}

// Requests that give up mid-statement, next to others that do not: a cancel sent for one
// must never land on a statement of another that takes the same connection next.
TEST_F(Banco, CancelamentoNuncaAtingeOComandoDeOutro) {
  auto cfg = ComBanco::Banco().Config();
  cfg.MaxConns = 3;
  cfg.MinConns = 0;
  auto db = database::DB::Connect(Context::Background(), logger::New("error", "json", [](std::string_view) {}), cfg);
  std::atomic<bool> parar{false};
  std::atomic<int> inocentes{0}, falhasInocentes{0}, desistencias{0};
  std::mutex mu;
  std::string primeiraFalha;
  std::vector<std::thread> ts;
  for (int t = 0; t < 3; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 400; ++i) {
        // Deadlines around the statement's own length, so that many cancels arrive just
        // as it ends.
        auto ctx = Context::Background().WithTimeout(std::chrono::microseconds(1000 + (i * 7 + t * 13) % 2500));
        try {
          db->Q(ctx).Exec(ctx, "SELECT pg_sleep(0.002)");
        } catch (...) {
          desistencias++;
        }
      }
    });
  for (int t = 0; t < 3; ++t)
    ts.emplace_back([&] {
      while (!parar) {
        auto ctx = Context::Background();
        try {
          db->Q(ctx).Exec(ctx, "SELECT pg_sleep(0.0005)");
          inocentes++;
        } catch (const std::exception& e) {
          falhasInocentes++;
          std::lock_guard lk(mu);
          if (primeiraFalha.empty()) primeiraFalha = e.what();
        }
      }
    });
  for (int i = 0; i < 3; ++i) ts[static_cast<size_t>(i)].join();
  parar = true;
  for (size_t i = 3; i < ts.size(); ++i) ts[i].join();
  EXPECT_GT(desistencias, 100);
  EXPECT_GT(inocentes, 1000);
  EXPECT_EQ(falhasInocentes, 0) << primeiraFalha;
  db->Close();
}

// Secret columns never reach the audit trail, on any audited table and any kind of write;
// and every secret-looking column of an audited table is on the masking list.
TEST_F(Banco, SegredosNuncaChegamATrilhaDeAuditoria) {
  auto& b = ComBanco::Banco();
  auto empresa = b.Valor("INSERT INTO companies (razao_social, cnpj) VALUES ('Loja', '11222333000181') RETURNING id");
  auto filial =
      b.Valor("INSERT INTO branches (company_id, codigo, nome) VALUES ($1, '001', 'Matriz') RETURNING id", {empresa});
  auto usuario = b.Valor(
      "INSERT INTO users (company_id, nome, email, username, password_hash) "
      "VALUES ($1, 'Ana', 'ana@loja.com', 'ana', 'segredo-hash-1') RETURNING id",
      {empresa});
  b.Consultar("UPDATE users SET password_hash = 'segredo-hash-2', nome = 'Ana B' WHERE id = $1", {usuario});
  auto cert = b.Valor(
      "INSERT INTO certificates (company_id, nome, validade_fim, arquivo_cifrado, senha_cifrada) "
      "VALUES ($1, 'A1', NOW() + interval '1 year', '\\x5345475245444f31'::bytea, '\\x5345475245444f32'::bytea) "
      "RETURNING id",
      {empresa});
  b.Consultar(
      "UPDATE certificates SET arquivo_cifrado = '\\x5345475245444f33'::bytea, "
      "senha_cifrada = '\\x5345475245444f34'::bytea, nome = 'A1 novo' WHERE id = $1",
      {cert});
  b.Consultar("DELETE FROM certificates WHERE id = $1", {cert});
  auto fs = b.Valor(
      "INSERT INTO fiscal_settings (company_id, branch_id, csc_id, csc_token_cifrado) "
      "VALUES ($1, $2, '1', '\\x5345475245444f35'::bytea) RETURNING id",
      {empresa, filial});
  b.Consultar(
      "UPDATE fiscal_settings SET csc_token_cifrado = '\\x5345475245444f37'::bytea, csc_id = '2' WHERE id = $1", {fs});
  b.Consultar("DELETE FROM fiscal_settings WHERE id = $1", {fs});

  // The writes were audited (the trail is not simply empty)...
  EXPECT_EQ(b.Valor("SELECT count(DISTINCT entidade)::text FROM audit_logs "
                    "WHERE entidade IN ('users', 'certificates', 'fiscal_settings')"),
            "3");
  EXPECT_EQ(b.Valor("SELECT count(*)::text FROM audit_logs WHERE entidade = 'certificates'"), "3");
  // ...and nothing secret came with them: neither the keys nor the values.
  EXPECT_EQ(b.Valor("SELECT count(*)::text FROM audit_logs WHERE "
                    "COALESCE(dados_anteriores, '{}') ?| ARRAY['password_hash', 'arquivo_cifrado', 'senha_cifrada', "
                    "'csc_token_cifrado', 'provider_token_cifrado'] OR "
                    "COALESCE(dados_novos, '{}') ?| ARRAY['password_hash', 'arquivo_cifrado', 'senha_cifrada', "
                    "'csc_token_cifrado', 'provider_token_cifrado']"),
            "0");
  EXPECT_EQ(b.Valor("SELECT count(*)::text FROM audit_logs WHERE concat(dados_anteriores, dados_novos) ~ "
                    "'segredo-hash|5345475245444f'"),
            "0");
  // Every column that looks like a secret, on every audited table, is masked.
  auto soltas = b.Consultar(
      "SELECT c.table_name || '.' || c.column_name FROM information_schema.columns c "
      "WHERE c.table_schema = 'public' "
      "AND c.column_name ~ '(_cifrad[oa]|password_hash|token_hash|senha)$' "
      "AND EXISTS (SELECT 1 FROM pg_trigger t JOIN pg_class r ON r.oid = t.tgrelid "
      "            WHERE r.relname = c.table_name AND t.tgname LIKE '%\\_auditoria') "
      "AND audit_mascarar(jsonb_build_object(c.column_name, 1)) <> '{}'::jsonb");
  std::string lista;
  for (auto& s : soltas) lista += s.value_or("") + " ";
  EXPECT_TRUE(soltas.empty()) << lista;
}

// The same over HTTP: clients that hang up mid-statement, in a loop, next to clients that
// wait for their answers. Not one of the patient ones gets a 5xx.
TEST_F(Banco, ClientesQueDesistemNaoDerrubamOsOutrosPorHttp) {
  auto cfg = ComBanco::Banco().Config();
  cfg.MaxConns = 4;
  cfg.MinConns = 0;
  testsupport::LogDeTeste log;
  auto db = database::DB::Connect(Context::Background(), log.Logger(), cfg);
  auto tcfg = testsupport::ConfigDeTeste();
  tcfg.App.RateLimit = 1000000;
  testsupport::ServidorDeTeste srv(
      tcfg, db,
      [db](rotas::Grupo& api, server::Router&) {
        api.Get("/teste/consulta", [db](httpx::Request& r, httpx::Response& w) {
          db->Q(r.ctx).Exec(r.ctx, "SELECT pg_sleep($1::float8 / 1000)", {std::string(r.Query().at(0).second)});
          httpx::OK(w, r, std::nullopt);
        });
      },
      log.Logger());
  // A dropped request is noticed at the statement's next look at its context (every 50 ms),
  // which for a 50 ms statement is about when it ends: the cancel races with its end.
  const std::string req = "GET /api/v1/teste/consulta?ms=50 HTTP/1.1\r\nHost: x\r\n\r\n";
  std::atomic<bool> parar{false};
  std::atomic<int> pacientes{0}, erros{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 3; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 120; ++i)
        testsupport::Bruto(srv.Porta(), req, std::chrono::milliseconds(15 + (i * 7 + t * 3) % 30));
    });
  for (int t = 0; t < 3; ++t)
    ts.emplace_back([&] {
      auto cli = srv.Cliente();
      while (!parar) {
        auto r = cli.Get("/api/v1/teste/consulta?ms=1");
        if (!r || r->status >= 500) erros++;
        pacientes++;
      }
    });
  for (int i = 0; i < 3; ++i) ts[static_cast<size_t>(i)].join();
  parar = true;
  for (size_t i = 3; i < ts.size(); ++i) ts[i].join();
  EXPECT_GT(pacientes, 100);
  EXPECT_EQ(erros, 0) << "de " << pacientes;
  EXPECT_FALSE(log.ComMensagem("requisição abandonada pelo cliente").empty());
  db->Close();
}

// A batch goes in one round trip and answers in order; its first failure is thrown once
// every answer is in, and nothing after it runs. On the pool it is all or nothing; inside a
// transaction it is part of it.
TEST_F(Banco, LoteRespondeEmOrdemEParaNaPrimeiraFalha) {
  auto ctx = Context::Background();
  Db().Q(ctx).Exec(ctx, "CREATE TABLE t (x int CONSTRAINT t_x_check CHECK (x > 0))");
  auto contar = [&] { return Db().Q(ctx).QueryRow(ctx, "SELECT count(*) FROM t").Get<int64_t>(0); };
  const std::string inserir = "INSERT INTO t VALUES ($1) RETURNING x * 10";
  // The same text twice, prepared once on the way.
  auto r = Db().Q(ctx).Lote(ctx, {{inserir, {1}}, {"SELECT count(*) FROM t", {}}, {inserir, {2}}});
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ((*r[0])[0].Get<int64_t>(0), 10);
  EXPECT_EQ((*r[1])[0].Get<int64_t>(0), 1);
  EXPECT_EQ((*r[2])[0].Get<int64_t>(0), 20);

  std::exception_ptr falha;
  try {
    Db().Q(ctx).Lote(ctx, {{inserir, {3}}, {inserir, {0}}, {inserir, {4}}});
  } catch (...) {
    falha = std::current_exception();
  }
  EXPECT_EQ(database::IsCheckViolation(falha), "t_x_check");
  EXPECT_EQ(contar(), 2);  // 3 went with the failure, 4 never ran

  std::string externa;
  std::vector<database::ResultadoPtr> dentro;
  Db().InTx(ctx, [&](const Context& c) {
    externa = Db().Q(c).QueryRow(c, "SELECT txid_current()::text").Get<std::string>(0);
    dentro = Db().Q(c).Lote(c, {{inserir, {5}}, {"SELECT txid_current()::text", {}}});
  });
  EXPECT_EQ((*dentro[1])[0].Get<std::string>(0), externa);
  EXPECT_EQ(contar(), 3);
  EXPECT_THROW(Db().InTx(ctx,
                         [&](const Context& c) {
                           Db().Q(c).Exec(c, "INSERT INTO t VALUES (6)");
                           Db().Q(c).Lote(c, {{inserir, {7}}, {inserir, {-1}}});
                         }),
               database::ErroPg);
  EXPECT_EQ(contar(), 3);
  EXPECT_EQ(Db().Stats().AcquiredConns, 0);
}

TEST_F(Banco, LoteComPrazoCanceladoDeixaAConexaoBoa) {
  auto base = Context::Background();
  auto ctx = base.WithTimeout(300ms);
  auto ini = Clock::now();
  EXPECT_THROW(Db().Q(ctx).Lote(ctx, {{"SELECT 1", {}}, {"SELECT pg_sleep(30)", {}}, {"SELECT 2", {}}}),
               ContextoEncerrado);
  EXPECT_LT(Clock::now() - ini, 10s);
  EXPECT_EQ(Db().Stats().AcquiredConns, 0);
  for (int i = 0; i < 5; ++i) {
    auto r = Db().Q(base).Lote(base, {{"SELECT $1::int", {i}}, {"SELECT $1::int + 1", {i}}});
    EXPECT_EQ((*r[1])[0].Get<int64_t>(0), i + 1);
  }
}

// A queued statement goes to the server with the transaction's next statement, or with its
// COMMIT; its failure, as translated, fails that statement or the commit and undoes the
// transaction. Without a transaction it runs at once.
TEST_F(Banco, AdiadoVaiComOProximoComandoOuComOCommit) {
  auto ctx = Context::Background();
  Db().Q(ctx).Exec(ctx, "CREATE TABLE t (x int CONSTRAINT t_x_check CHECK (x > 0))");
  auto contar = [&] { return Db().Q(ctx).QueryRow(ctx, "SELECT count(*) FROM t").Get<int64_t>(0); };
  auto recusa = [](std::exception_ptr e) {
    if (database::IsCheckViolation(e)) throw apperr::Conflict("RECUSADO", "Recusado");
  };
  int64_t vistos = -1;
  Db().InTx(ctx, [&](const Context& c) {
    Db().Adiar(c, {"INSERT INTO t VALUES ($1)", {1}});
    vistos = Db().Q(c).QueryRow(c, "SELECT count(*) FROM t").Get<int64_t>(0);
    Db().Adiar(c, {"INSERT INTO t VALUES ($1)", {2}});
  });
  EXPECT_EQ(vistos, 1);
  EXPECT_EQ(contar(), 2);

  struct Caso {
    const char* nome;
    bool comandoDepois;  // the failure surfaces at a statement instead of the commit
  };
  for (const auto& caso : {Caso{"no commit", false}, Caso{"no comando seguinte", true}}) {
    SCOPED_TRACE(caso.nome);
    bool depois = false;
    try {
      Db().InTx(ctx, [&](const Context& c) {
        Db().Q(c).Exec(c, "INSERT INTO t VALUES (3)");
        Db().Adiar(c, {"INSERT INTO t VALUES ($1)", {0}}, recusa);
        if (caso.comandoDepois) {
          Db().Q(c).Exec(c, "SELECT 1");
          depois = true;
        }
      });
      ADD_FAILURE() << "a falha do comando adiado não chegou";
    } catch (const apperr::Error& e) {
      EXPECT_EQ(e.code(), "RECUSADO");
    }
    EXPECT_FALSE(depois);
    EXPECT_EQ(contar(), 2);
  }

  // A rollback to a savepoint undoes what was queued after it: dropped, never sent.
  Db().InTx(ctx, [&](const Context& c) {
    Db().Q(c).Exec(c, "SAVEPOINT antes");
    Db().Adiar(c, {"INSERT INTO t VALUES ($1)", {0}}, recusa);
    Db().Q(c).Exec(c, "ROLLBACK TO SAVEPOINT antes");
    Db().Adiar(c, {"INSERT INTO t VALUES ($1)", {3}});
  });
  EXPECT_EQ(contar(), 3);

  Db().Adiar(ctx, {"INSERT INTO t VALUES ($1)", {4}});
  EXPECT_EQ(contar(), 4);
  try {
    Db().Adiar(ctx, {"INSERT INTO t VALUES ($1)", {-4}}, recusa);
    ADD_FAILURE() << "sem transação, a falha devia vir na hora";
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.code(), "RECUSADO");
  }
  EXPECT_EQ(contar(), 4);
  EXPECT_EQ(Db().Stats().AcquiredConns, 0);
}

// A transaction whose commit does not wait for the disk still returns only once its work is
// there: the log has been flushed past the point the transaction reached, whatever the
// database's own setting (the test clusters' commits do not wait). So does the wait a reader
// asks for before sending what it read, after writes that did not wait.
TEST_F(Banco, LiberarAntesDoDiscoEEsperarODiscoSoVoltamComOTrabalhoNoDisco) {
  auto ctx = Context::Background();
  auto& db = Db();
  db.Q(ctx).Exec(ctx, "CREATE TABLE t (x int)");
  const auto padrao = db.Q(ctx).QueryRow(ctx, "SELECT current_setting('synchronous_commit')").Get<std::string>(0);
  auto noDisco = [&](const std::string& ate) {
    return db.Q(ctx).QueryRow(ctx, "SELECT (pg_current_wal_flush_lsn() >= $1::pg_lsn)::text", {ate}).Get<std::string>(0);
  };
  database::TxOptions opcoes;
  opcoes.liberarAntesDoDisco = true;
  for (int i = 0; i < 20; ++i) {
    std::string ate;
    db.InTxOptions(ctx, opcoes, [&](const Context& c) {
      db.Q(c).Exec(c, "INSERT INTO t VALUES ($1)", {i});
      ate = db.Q(c).QueryRow(c, "SELECT pg_current_wal_insert_lsn()::text").Get<std::string>(0);
    });
    ASSERT_EQ(noDisco(ate), "true") << "transação, rodada " << i;

    db.ExecSemEsperarODisco(ctx, "INSERT INTO t VALUES ($1)", {100 + i});
    ate = db.Q(ctx).QueryRow(ctx, "SELECT pg_current_wal_insert_lsn()::text").Get<std::string>(0);
    db.EsperarODisco(ctx);
    ASSERT_EQ(noDisco(ate), "true") << "espera, rodada " << i;
  }
  EXPECT_EQ(db.Q(ctx).QueryRow(ctx, "SELECT count(*) FROM t").Get<int64_t>(0), 40);
  // The settings of those transactions do not outlive them.
  EXPECT_EQ(db.Q(ctx).QueryRow(ctx, "SELECT current_setting('synchronous_commit')").Get<std::string>(0), padrao);
}

// The reads a transaction asks for go after its COMMIT, in its round trip: they see what it
// committed, also when its locks go before the disk; a failed commit answers its failure and
// reads nothing. Inside another transaction they run in it, after the work.
TEST_F(Banco, LeiturasDepoisDoCommitVeemOQueEleGravou) {
  auto ctx = Context::Background();
  Db().Q(ctx).Exec(ctx, "CREATE TABLE t (x int CONSTRAINT t_x_check CHECK (x > 0))");
  const std::vector<database::Instrucao> ler{{"SELECT count(*) FROM t", {}}, {"SELECT COALESCE(max(x), 0) FROM t", {}}};
  for (bool liberar : {false, true}) {
    SCOPED_TRACE(liberar ? "liberando antes do disco" : "commit comum");
    database::TxOptions opcoes;
    opcoes.liberarAntesDoDisco = liberar;
    auto antes = Db().Q(ctx).QueryRow(ctx, "SELECT count(*) FROM t").Get<int64_t>(0);
    auto lidas = Db().InTxELer(ctx, opcoes, [&](const Context& c) {
      Db().Q(c).Exec(c, "INSERT INTO t VALUES ($1)", {static_cast<int>(antes + 1)});
      Db().Adiar(c, {"INSERT INTO t VALUES ($1)", {static_cast<int>(antes + 2)}});
      return ler;
    });
    ASSERT_EQ(lidas.size(), 2u);
    EXPECT_EQ((*lidas[0])[0].Get<int64_t>(0), antes + 2);
    EXPECT_EQ((*lidas[1])[0].Get<int64_t>(0), antes + 2);

    bool leu = false;
    try {
      Db().InTxELer(ctx, opcoes, [&](const Context& c) {
        Db().Q(c).Exec(c, "INSERT INTO t VALUES (100)");
        Db().Adiar(c, {"INSERT INTO t VALUES (0)", {}},
                   [](std::exception_ptr) { throw apperr::Conflict("RECUSADO", "Recusado"); });
        return std::vector<database::Instrucao>{{"SELECT 1", {}}};
      });
      leu = true;
    } catch (const apperr::Error& e) {
      EXPECT_EQ(e.code(), "RECUSADO");
    }
    EXPECT_FALSE(leu);
    EXPECT_EQ(Db().Q(ctx).QueryRow(ctx, "SELECT count(*) FROM t").Get<int64_t>(0), antes + 2);
  }

  std::string externa;
  std::vector<database::ResultadoPtr> dentro;
  Db().InTx(ctx, [&](const Context& c) {
    externa = Db().Q(c).QueryRow(c, "SELECT txid_current()::text").Get<std::string>(0);
    dentro = Db().InTxELer(c, {}, [&](const Context& c2) {
      Db().Q(c2).Exec(c2, "INSERT INTO t VALUES (50)");
      return std::vector<database::Instrucao>{{"SELECT txid_current()::text", {}}, {"SELECT max(x) FROM t", {}}};
    });
  });
  EXPECT_EQ((*dentro[0])[0].Get<std::string>(0), externa);
  EXPECT_EQ((*dentro[1])[0].Get<int64_t>(0), 50);
  EXPECT_EQ(Db().Stats().AcquiredConns, 0);
}

// Once the COMMIT has left, the server's answer decides: a context cancelled or past its
// deadline while the answer is on its way neither loses the answer nor the reads after it,
// for a plain commit and for one that releases its locks before the disk. Ended before the
// COMMIT leaves, the work is rolled back.
TEST_F(Banco, CommitACaminhoValeOQueOBancoResponder) {
  auto base = Context::Background();
  Db().Q(base).Exec(base, "CREATE TABLE t (x int)");
  auto contar = [&] { return Db().Q(base).QueryRow(base, "SELECT count(*) FROM t").Get<int64_t>(0); };
  struct Caso {
    const char* nome;
    bool liberar;  // locks released before the disk
    bool prazo;    // the deadline passes instead of a cancellation
  };
  int64_t esperadas = 0;
  for (const auto& c : {Caso{"cancelado", false, false}, Caso{"cancelado, liberando antes do disco", true, false},
                        Caso{"prazo", false, true}, Caso{"prazo, liberando antes do disco", true, true}}) {
    SCOPED_TRACE(c.nome);
    std::stop_source fonte;
    auto ctx = base.WithStopToken(fonte.get_token());
    if (c.prazo) ctx = ctx.WithTimeout(300ms);
    int enviados = 0;
    ctx = database::ComAposEnviarOCommit(ctx, [&](const Context& tx) {
      ++enviados;
      if (c.prazo) {
        while (!tx.DeadlineExceeded()) std::this_thread::sleep_for(5ms);
      } else {
        fonte.request_stop();
      }
    });
    database::TxOptions opcoes;
    opcoes.liberarAntesDoDisco = c.liberar;
    std::vector<database::ResultadoPtr> lidas;
    EXPECT_NO_THROW(lidas = Db().InTxELer(ctx, opcoes, [&](const Context& tx) {
      Db().Q(tx).Exec(tx, "INSERT INTO t VALUES (1)");
      Db().Adiar(tx, {"INSERT INTO t VALUES (2)", {}});
      return std::vector<database::Instrucao>{{"SELECT count(*) FROM t", {}}};
    }));
    esperadas += 2;
    EXPECT_EQ(enviados, 1);
    EXPECT_TRUE(ctx.Done());
    ASSERT_EQ(lidas.size(), 1u);
    EXPECT_EQ((*lidas[0])[0].Get<int64_t>(0), esperadas);
    EXPECT_EQ(contar(), esperadas);
  }

  std::stop_source fonte;
  auto ctx = base.WithStopToken(fonte.get_token());
  int enviados = 0;
  ctx = database::ComAposEnviarOCommit(ctx, [&](const Context&) { ++enviados; });
  EXPECT_THROW(Db().InTx(ctx,
                         [&](const Context& tx) {
                           Db().Q(tx).Exec(tx, "INSERT INTO t VALUES (3)");
                           fonte.request_stop();
                         }),
               apperr::Wrapped);
  EXPECT_EQ(enviados, 0);
  EXPECT_EQ(contar(), esperadas);
  EXPECT_EQ(Db().Stats().AcquiredConns, 0);
}

// A COMMIT that takes its time on the server (a deferred trigger sleeps in it): cancelled once
// it has left, or only slower than a request's patience, it still commits and InTx returns.
TEST_F(Banco, CommitDemoradoNoServidorValeOQueOBancoResponder) {
  auto base = Context::Background();
  Db().Q(base).Exec(base, "CREATE TABLE t (x int, espera float8)");
  Db().Q(base).Exec(base,
                    "CREATE FUNCTION dormir() RETURNS trigger LANGUAGE plpgsql AS "
                    "$$ BEGIN PERFORM pg_sleep(NEW.espera); RETURN NULL; END $$");
  Db().Q(base).Exec(base,
                    "CREATE CONSTRAINT TRIGGER t_dorme AFTER INSERT ON t DEFERRABLE INITIALLY DEFERRED "
                    "FOR EACH ROW EXECUTE FUNCTION dormir()");
  struct Caso {
    const char* nome;
    double espera;  // seconds the COMMIT spends on the server
    bool cancelar;  // the request is cancelled once the COMMIT has left
  };
  int x = 0;
  for (const auto& c : {Caso{"cancelado com o COMMIT no servidor", 0.3, true}, Caso{"só demorado", 0.1, false}}) {
    SCOPED_TRACE(c.nome);
    std::stop_source fonte;
    int enviados = 0;
    auto ctx = database::ComAposEnviarOCommit(base.WithStopToken(fonte.get_token()), [&](const Context&) {
      ++enviados;
      if (c.cancelar) fonte.request_stop();
    });
    ++x;
    EXPECT_NO_THROW(Db().InTx(ctx, [&](const Context& tx) {
      Db().Q(tx).Exec(tx, "INSERT INTO t VALUES ($1, $2)", {x, c.espera});
    }));
    EXPECT_EQ(enviados, 1);
    EXPECT_EQ(ctx.Done(), c.cancelar);
    EXPECT_EQ(Db().Q(base).QueryRow(base, "SELECT count(*) FROM t WHERE x = $1", {x}).Get<int64_t>(0), 1);
  }
  EXPECT_EQ(Db().Stats().AcquiredConns, 0);
}

// At the connection: a statement, and a batch, whose context is cancelled once the server has
// already answered it (the session shows idle after them) return their rows; the cancel sent
// then lands on nothing.
TEST_F(Banco, RespostaJaDadaValeMesmoComOContextoEncerradoDepoisDoEnvio) {
  const auto cfg = ComBanco::Banco().Config();
  database::detalhe::ConexaoPg c(cfg.ConnInfo(), "UTC");
  database::Conexao olho(cfg);
  const auto base = Context::Background();
  const auto pid = (*c.Executar(base, "SELECT pg_backend_pid()", {}))[0].Get<int64_t>(0);
  auto inicio = [&] {
    return olho.QueryRow(base, "SELECT query_start::text FROM pg_stat_activity WHERE pid = $1", {pid})
        .Get<std::string>(0);
  };
  // Once the session is idle after a statement that started after `antes`.
  auto respondido = [&](const std::string& antes) {
    for (auto fim = Clock::now() + 10s; Clock::now() < fim; std::this_thread::sleep_for(2ms))
      if (olho.QueryRow(base,
                        "SELECT state = 'idle' AND query_start > $2::timestamptz FROM pg_stat_activity WHERE pid = $1",
                        {pid, antes})
              .Get<bool>(0))
        return true;
    return false;
  };
  struct Caso {
    const char* nome;
    bool lote;
  };
  for (const auto& caso : {Caso{"um comando", false}, Caso{"lote de dois", true}}) {
    SCOPED_TRACE(caso.nome);
    std::stop_source fonte;
    const auto ctx = base.WithStopToken(fonte.get_token());
    const auto antes = inicio();
    bool chegou = false;
    auto enviado = [&] {
      chegou = respondido(antes);
      fonte.request_stop();
    };
    std::vector<database::ResultadoPtr> rs;
    try {
      if (caso.lote)
        rs = c.ExecutarLote(ctx, {{"SELECT 1", {}}, {"SELECT 2", {}}}, nullptr, enviado);
      else
        rs.push_back(c.Executar(ctx, "SELECT 1", {}, enviado));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_TRUE(chegou);
    EXPECT_TRUE(ctx.Done());
    ASSERT_EQ(rs.size(), caso.lote ? 2u : 1u);
    for (size_t i = 0; i < rs.size(); ++i) EXPECT_EQ((*rs[i])[0].Get<int64_t>(0), static_cast<int64_t>(i + 1));
  }
  // The cancels sent too late are spent before the next statement.
  EXPECT_EQ((*c.Executar(base, "SELECT 3", {}))[0].Get<int64_t>(0), 3);
}
