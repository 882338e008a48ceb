// The API description must describe exactly the routes the router serves, with their
// permissions and idempotency: a route added without documentation fails here.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <map>
#include <set>

#include "nfe/notas_de_teste.h"
#include "server/docs.h"
#include "server/router.h"
#include "testsupport/servidor.h"

namespace tivra::server {
namespace {

// The operations under `paths:`, keyed "METHOD /path", read by a real YAML parser: a
// document that the interface's viewer cannot load fails here, not in the browser.
std::map<std::string, YAML::Node> Operacoes(const YAML::Node& doc) {
  static const std::set<std::string> metodos = {"get", "post", "put", "patch", "delete", "options", "head"};
  std::map<std::string, YAML::Node> ops;
  for (const auto& caminho : doc["paths"]) {
    for (const auto& op : caminho.second) {
      auto m = op.first.as<std::string>();
      if (!metodos.count(m)) continue;
      for (auto& c : m) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      ops[m + " " + caminho.first.as<std::string>()] = op.second;
    }
  }
  return ops;
}

bool TemReferencia(const YAML::Node& params, std::string_view ref) {
  if (!params || !params.IsSequence()) return false;
  for (const auto& p : params)
    if (p["$ref"] && p["$ref"].as<std::string>() == ref) return true;
  return false;
}

bool ExigeBearer(const YAML::Node& op, const YAML::Node& doc) {
  auto sec = op["security"] ? op["security"] : doc["security"];
  if (!sec || !sec.IsSequence()) return false;
  for (const auto& s : sec)
    if (s["bearerAuth"]) return true;
  return false;
}

TEST(OpenAPI, DescreveExatamenteAsRotasDoRoteador) {
  auto doc = DescricaoDaAPI();
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->rfind("openapi: 3.0.3\n", 0), 0u);
  EXPECT_NE(doc->find("  title: Brevan API\n"), std::string_view::npos);
  EXPECT_NE(doc->find("  version: 0.1.0\n"), std::string_view::npos);
  EXPECT_NE(doc->find("    bearerAuth:\n"), std::string_view::npos);
  EXPECT_NE(doc->find("    IdempotencyKey:\n"), std::string_view::npos);

  YAML::Node yaml;
  try {
    yaml = YAML::Load(std::string(*doc));
  } catch (const YAML::Exception& e) {
    FAIL() << "docs/openapi/openapi.yaml não é YAML válido: " << e.what();
  }
  EXPECT_EQ(yaml["openapi"].as<std::string>(), "3.0.3");
  EXPECT_TRUE(yaml["components"]["securitySchemes"]["bearerAuth"]);
  EXPECT_TRUE(yaml["components"]["parameters"]["IdempotencyKey"]);

  testsupport::LogDeTeste log;
  auto router = NewRouter(testsupport::ConfigDeTeste(), nullptr, log.Logger());
  auto ops = Operacoes(yaml);
  std::set<std::string> servidas;
  for (const auto& r : router->Rotas()) {
    std::string chave = r.Metodo + " " + r.Padrao;
    servidas.insert(chave);
    auto it = ops.find(chave);
    if (it == ops.end()) {
      ADD_FAILURE() << "rota sem descrição em docs/openapi/openapi.yaml: " << chave;
      continue;
    }
    const YAML::Node& op = it->second;
    EXPECT_TRUE(op["summary"] && !op["summary"].as<std::string>().empty()) << chave;
    if (r.Idempotente) {
      EXPECT_TRUE(TemReferencia(op["parameters"], "#/components/parameters/IdempotencyKey"))
          << chave << " aceita Idempotency-Key";
    }
    if (!r.Permissoes.empty()) {
      EXPECT_TRUE(ExigeBearer(op, yaml)) << chave << " exige autenticação";
      YAML::Emitter texto;
      texto << op;
      for (const auto& p : r.Permissoes)
        EXPECT_NE(std::string(texto.c_str()).find(p), std::string::npos) << chave << " permissão " << p;
    }
  }
  for (const auto& [chave, _] : ops) EXPECT_TRUE(servidas.count(chave)) << "descrita mas não servida: " << chave;

  // Every operation sits under a declared tag: the viewer groups the page by them.
  std::set<std::string> declaradas;
  for (const auto& t : yaml["tags"]) declaradas.insert(t["name"].as<std::string>());
  for (const auto& [chave, op] : ops) {
    ASSERT_TRUE(op["tags"] && op["tags"].IsSequence() && op["tags"].size() > 0) << chave << " sem tag";
    for (const auto& t : op["tags"])
      EXPECT_TRUE(declaradas.count(t.as<std::string>())) << chave << ": tag não declarada " << t.as<std::string>();
  }
}

// A real OpenAPI linter, pinned in docs/lint with the rules of its redocly.yaml, finds no error
// in the description. It runs from the installed package alone: nothing is fetched or reported.
TEST(OpenAPI, OLinterNaoAchaErros) {
  const auto pasta = std::filesystem::path(TIVRA_FONTES) / "docs" / "lint";
  const auto cli = pasta / "node_modules" / "@redocly" / "cli" / "bin" / "cli.js";
  if (!std::filesystem::exists(cli)) GTEST_SKIP() << "pré-requisito ausente: " << cli << " (rode scripts/deps)";
  std::string saida;
  int rc = nfe::teste::Executar(
      "cd '" + pasta.string() + "' && REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_NOTIFICATIONS=true node '" + cli.string() +
          "' lint --config redocly.yaml --format=stylish ../openapi/openapi.yaml",
      &saida);
  EXPECT_EQ(rc, 0) << saida;
  EXPECT_NE(saida.find("Your API description is valid"), std::string::npos) << saida;
}

}  // namespace
}  // namespace tivra::server
