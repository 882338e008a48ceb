/*
 * Drives the health routes over HTTP against a test server whose database connections pass through
 * a local relay, so a test can cut or silence the link while the server keeps running. Fixture
 * tests call Iniciar before any Get, since it creates the relay, the pool and the server. The last
 * test needs no fixture, as its server has no pool.
 */
#include "health/health.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testsupport/servidor.h"
#include "testsupport/banco.h"

namespace tivra::health {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class Saude : public testsupport::ComBanco {
 protected:
  // `ambiente` decides whether /health shows pool figures. Only the copied settings point at the
  // relay, so the fixture's own database configuration stays unchanged.
  void Iniciar(const std::string& ambiente) {
    rele_ = std::make_unique<testsupport::Rele>(Banco().Config().Port);
    auto cfgBanco = Banco().Config();
    cfgBanco.Host = "127.0.0.1";
    cfgBanco.Port = rele_->Porta();
    cfgBanco.MaxConns = 4;
    cfgBanco.MinConns = 1;
    db_ = database::DB::Connect(Context::Background(), log_.Logger(), cfgBanco);
    auto cfg = testsupport::ConfigDeTeste();
    cfg.App.Env = ambiente;
    cfg.App.Version = "9.9.9";
    srv_ = std::make_unique<testsupport::ServidorDeTeste>(cfg, db_, nullptr, log_.Logger());
  }
  void TearDown() override {
    // The server goes before the pool its handlers use.
    srv_.reset();
    rele_.reset();  // first, so that a connection stuck on the silent relay ends
    if (db_) db_->Close();
    ComBanco::TearDown();
  }
  std::pair<int, json> Get(const std::string& caminho) {
    auto res = srv_->Cliente().Get(caminho);
    // Status 0 stands for no HTTP answer at all, so the caller's status check fails instead of an
    // empty result being dereferenced.
    if (!res) return {0, nullptr};
    return {res->status, json::parse(res->body)};
  }

  testsupport::LogDeTeste log_;
  std::unique_ptr<testsupport::Rele> rele_;
  std::shared_ptr<database::DB> db_;
  std::unique_ptr<testsupport::ServidorDeTeste> srv_;
};

TEST_F(Saude, ComBancoNoArMostraOPoolForaDeProducao) {
  Iniciar("development");
  auto [status, j] = Get("/health");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(j["success"], true);
  EXPECT_EQ(j["data"]["status"], "ok");
  EXPECT_EQ(j["data"]["database"], "connected");
  EXPECT_EQ(j["data"]["version"], "9.9.9");
  EXPECT_EQ(j["data"]["env"], "development");
  EXPECT_TRUE(j["data"]["uptime_seconds"].is_number_integer());
  ASSERT_TRUE(j["data"].contains("pool"));
  // Pins the exact number of figures: adding one to the pool statistics fails here. The 4 below is
  // the MaxConns set in Iniciar.
  EXPECT_EQ(j["data"]["pool"].size(), 4u);
  EXPECT_EQ(j["data"]["pool"]["max_conns"], 4);
  auto [st, pronto] = Get("/ready");
  EXPECT_EQ(st, 200);
  EXPECT_EQ(pronto["data"], (json{{"status", "ready"}, {"database", "connected"}}));
}

TEST_F(Saude, EmProducaoSemNumerosDoPool) {
  Iniciar("production");
  auto [status, j] = Get("/health");
  EXPECT_EQ(status, 200);
  EXPECT_FALSE(j["data"].contains("pool"));
}

TEST_F(Saude, BancoParadoDegradaELiveContinua) {
  Iniciar("development");
  // Shows the path through the relay works first, so the later 503 comes from cutting it.
  ASSERT_EQ(Get("/health").first, 200);
  rele_->Derrubar();
  auto t0 = Clock::now();
  auto [status, j] = Get("/health");
  // The 3 s ping limit plus 1 s of slack.
  EXPECT_LT(Clock::now() - t0, 4s);
  EXPECT_EQ(status, 503);
  EXPECT_EQ(j["success"], false);
  EXPECT_FALSE(j.contains("error"));
  EXPECT_EQ(j["data"]["status"], "degraded");
  EXPECT_EQ(j["data"]["database"], "disconnected");
  auto [st, pronto] = Get("/ready");
  EXPECT_EQ(st, 503);
  EXPECT_EQ(pronto["data"], (json{{"status", "not_ready"}, {"database", "disconnected"}}));
  EXPECT_EQ(Get("/live").first, 200);
}

TEST_F(Saude, BancoTravadoDegradaEmCercaDe3Segundos) {
  Iniciar("development");
  ASSERT_EQ(Get("/health").first, 200);
  rele_->Silenciar();
  // The second round may find the first ping still stuck. It then waits on that one, for up to 3 s
  // of its own, and must also answer within the bound.
  for (int i = 0; i < 2; ++i) {
    auto t0 = Clock::now();
    auto [status, j] = Get("/health");
    auto passou = Clock::now() - t0;
    EXPECT_EQ(status, 503);
    EXPECT_EQ(j["data"]["status"], "degraded");
    EXPECT_LT(passou, 4500ms);
  }
  // /live does not wait for the database, so it stays quick while the relay is silent.
  auto t0 = Clock::now();
  EXPECT_EQ(Get("/live").first, 200);
  EXPECT_LT(Clock::now() - t0, 1s);
}

TEST(SaudeSemBanco, RoteadorSemPoolRespondeDegradado) {
  testsupport::LogDeTeste log;
  // The first nullptr is the pool; Pingar then returns false at once, without starting a thread.
  testsupport::ServidorDeTeste srv(testsupport::ConfigDeTeste(), nullptr, nullptr, log.Logger());
  auto res = srv.Cliente().Get("/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(json::parse(res->body)["data"]["database"], "disconnected");
  EXPECT_EQ(srv.Cliente().Get("/ready")->status, 503);
}

}  // namespace
}  // namespace tivra::health
