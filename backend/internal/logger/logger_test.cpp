#include "logger/logger.h"

#include <gtest/gtest.h>

using namespace tivra;

namespace {
struct Captura {
  std::vector<std::string> linhas;
  logger::Saida saida() {
    return [this](std::string_view l) { linhas.emplace_back(l); };
  }
};
}  // namespace

TEST(Logger, NiveisEFormatos) {
  Captura c;
  auto l = logger::New("WARNING", "json", c.saida());
  l.Info("ignorado");
  l.Warn("aviso", {{"n", 3}});
  l.Error("falha");
  ASSERT_EQ(c.linhas.size(), 2u);
  auto j = nlohmann::ordered_json::parse(c.linhas[0]);
  EXPECT_EQ(j["level"], "WARN");
  EXPECT_EQ(j["msg"], "aviso");
  EXPECT_EQ(j["n"], 3);
  auto it = j.begin();
  EXPECT_EQ(it.key(), "time");
  EXPECT_EQ((++it).key(), "level");
  EXPECT_EQ((++it).key(), "msg");

  Captura t;
  auto lt = logger::New("palavra", "Text", t.saida()).With({{"service", "brevan"}});
  lt.Debug("some");
  lt.Info("requisição concluída", {{"status", 200}, {"path", "/a b"}});
  ASSERT_EQ(t.linhas.size(), 1u);
  EXPECT_NE(t.linhas[0].find(" level=INFO msg=\"requisição concluída\" service=brevan status=200 path=\"/a b\"\n"),
            std::string::npos)
      << t.linhas[0];

  Captura outro;
  logger::New("debug", "xml", outro.saida()).Debug("d");
  ASSERT_EQ(outro.linhas.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(outro.linhas[0])["level"], "DEBUG");
}

TEST(Logger, MascaraChavesSensiveisEmQualquerNivel) {
  Captura c;
  auto l = logger::New("info", "json", c.saida()).With({{"Senha", 1234}});
  l.Info("x", {{"senha_atual", "fica"},
               logger::Group("token", {{"token", "segredo"}, {"usuario", "ana"}}),
               logger::Group("req", {{"Authorization", "Bearer abc"}, {"extra", logger::Value::object({{"csc", 9}})}}),
               {"lista", nlohmann::ordered_json::array({{{"password", "p"}}})},
               {"certificado", logger::Value::object({{"titular", "x"}})}});
  auto j = nlohmann::json::parse(c.linhas.at(0));
  EXPECT_EQ(j["Senha"], "[REDACTED]");
  EXPECT_EQ(j["senha_atual"], "fica");
  EXPECT_EQ(j["token"]["token"], "[REDACTED]");
  EXPECT_EQ(j["token"]["usuario"], "ana");
  EXPECT_EQ(j["req"]["Authorization"], "[REDACTED]");
  EXPECT_EQ(j["req"]["extra"]["csc"], "[REDACTED]");
  EXPECT_EQ(j["lista"][0]["password"], "[REDACTED]");
  EXPECT_EQ(j["certificado"], "[REDACTED]");  // a plain record under a sensitive key goes whole
  EXPECT_EQ(c.linhas[0].find("segredo"), std::string::npos);

  Captura t;
  logger::New("info", "text", t.saida()).Info("x", {logger::Group("g", {{"xml", "<a/>"}, {"ok", 1}})});
  EXPECT_NE(t.linhas.at(0).find("g.xml=[REDACTED] g.ok=1"), std::string::npos) << t.linhas[0];
}

TEST(Logger, LoggerDoContexto) {
  Captura c;
  auto l = logger::New("info", "json", c.saida()).With({{"request_id", "r1"}});
  auto ctx = logger::IntoContext(Context::Background(), l);
  logger::FromContext(ctx).Info("m");
  EXPECT_EQ(nlohmann::json::parse(c.linhas.at(0))["request_id"], "r1");
}
