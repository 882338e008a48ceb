// The API description must describe exactly the routes the router serves, with their
// permissions and idempotency: a route added without documentation fails here.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "server/docs.h"
#include "server/router.h"
#include "testsupport/servidor.h"

namespace tivra::server {
namespace {

struct Operacao {
  std::string texto;  // the operation's lines
};

// The operations under `paths:`, keyed "METHOD /path". The document keeps one path per line
// at two spaces of indentation and one method per line at four.
std::map<std::string, Operacao> Operacoes(std::string_view yaml) {
  std::map<std::string, Operacao> ops;
  std::istringstream in{std::string(yaml)};
  std::string linha, caminho, atual;
  bool emPaths = false;
  auto indent = [](const std::string& l) { return l.find_first_not_of(' '); };
  while (std::getline(in, linha)) {
    if (linha.empty() || linha.find_first_not_of(' ') == std::string::npos) continue;
    size_t n = indent(linha);
    if (n == 0) {
      emPaths = linha == "paths:";
      atual.clear();
      continue;
    }
    if (!emPaths) continue;
    std::string chave = linha.substr(n, linha.find(':', n) - n);
    if (n == 2) {
      caminho = chave;
      if (caminho.size() > 1 && (caminho.front() == '\'' || caminho.front() == '"'))
        caminho = caminho.substr(1, caminho.size() - 2);
      atual.clear();
    } else if (n == 4) {
      static const std::set<std::string> metodos = {"get", "post", "put", "patch", "delete", "options", "head"};
      if (metodos.count(chave)) {
        std::string m = chave;
        for (auto& c : m) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        atual = m + " " + caminho;
        ops[atual];
      } else {
        atual.clear();
      }
    } else if (!atual.empty()) {
      ops[atual].texto += linha + "\n";
    }
  }
  return ops;
}

TEST(OpenAPI, DescreveExatamenteAsRotasDoRoteador) {
  auto doc = DescricaoDaAPI();
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->rfind("openapi: 3.0.3\n", 0), 0u);
  EXPECT_NE(doc->find("  title: Brevan API\n"), std::string_view::npos);
  EXPECT_NE(doc->find("  version: 0.1.0\n"), std::string_view::npos);
  EXPECT_NE(doc->find("    bearerAuth:\n"), std::string_view::npos);
  EXPECT_NE(doc->find("    IdempotencyKey:\n"), std::string_view::npos);

  testsupport::LogDeTeste log;
  auto router = NewRouter(testsupport::ConfigDeTeste(), nullptr, log.Logger());
  auto ops = Operacoes(*doc);
  std::set<std::string> servidas;
  for (const auto& r : router->Rotas()) {
    std::string chave = r.Metodo + " " + r.Padrao;
    servidas.insert(chave);
    auto it = ops.find(chave);
    if (it == ops.end()) {
      ADD_FAILURE() << "rota sem descrição em docs/openapi/openapi.yaml: " << chave;
      continue;
    }
    const std::string& op = it->second.texto;
    EXPECT_NE(op.find("summary:"), std::string::npos) << chave;
    if (r.Idempotente) {
      EXPECT_NE(op.find("#/components/parameters/IdempotencyKey"), std::string::npos)
          << chave << " aceita Idempotency-Key";
    }
    if (!r.Permissoes.empty()) {
      EXPECT_NE(op.find("bearerAuth"), std::string::npos) << chave << " exige autenticação";
      for (const auto& p : r.Permissoes) EXPECT_NE(op.find(p), std::string::npos) << chave << " permissão " << p;
    }
  }
  for (const auto& [chave, _] : ops) EXPECT_TRUE(servidas.count(chave)) << "descrita mas não servida: " << chave;
}

}  // namespace
}  // namespace tivra::server
