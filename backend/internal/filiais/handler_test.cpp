/*
 * Exercises the branch routes end to end: requests go in with a bearer of chosen permissions, and
 * the tests check status, JSON envelope and, where a write must be refused, the table itself. The
 * fixture builds on ComApi and adds one token holding all four branch permissions. One test walks
 * a single branch from creation to deletion, so its steps depend on their order. The other two
 * cover rejected input and missing permissions.
 */
#include "filiais/handler.h"

#include <gtest/gtest.h>

#include "auditoria/api_test.h"

using namespace tivra;
using nlohmann::json;

namespace {

class FiliaisApi : public auditoria::teste::ComApi {
 protected:
  // This override hides the base version, so ComApi::SetUp must be called explicitly, before Token
  // relies on the fixture.
  void SetUp() override {
    ComApi::SetUp();
    gerente = Token(empresaA, {"branches.read", "branches.create", "branches.update", "branches.delete"});
  }
  std::string gerente;
};

}  // namespace

TEST_F(FiliaisApi, CicloDeVidaComAsMensagensEPaginacao) {
  auto criada = Chamar("POST", "/api/v1/filiais", gerente,
                       json{{"codigo", "002"}, {"nome", "Loja Centro"}, {"cep", "01310-100"}, {"uf", "sp"}});
  ASSERT_EQ(criada.status, 201) << criada.corpo;
  EXPECT_EQ(criada.corpo["message"], "Filial cadastrada com sucesso");
  const auto& f = criada.corpo["data"];
  EXPECT_EQ(f["company_id"], empresaA.String());
  // Input is normalised: "sp" comes back as "SP" and "01310-100" as "01310100". Address parts that
  // were not sent still appear, as null.
  EXPECT_EQ(f["endereco"], (json{{"logradouro", nullptr},
                                 {"numero", nullptr},
                                 {"complemento", nullptr},
                                 {"bairro", nullptr},
                                 {"cidade", nullptr},
                                 {"uf", "SP"},
                                 {"cep", "01310100"},
                                 {"codigo_ibge", nullptr}}));
  EXPECT_EQ(f["cnpj"], nullptr);
  EXPECT_EQ(f["matriz"], false);
  EXPECT_EQ(f["permite_estoque_negativo"], false);
  EXPECT_EQ(f["ativo"], true);
  std::string id = f["id"];

  // The company already has "Matriz", so there are two rows. Descending by name puts "Matriz"
  // first and "Loja Centro" second; with one row per page, page 2 must hold code 002.
  auto lista = Chamar("GET", "/api/v1/filiais?limit=1&page=2&sort=nome&order=desc", gerente);
  ASSERT_EQ(lista.status, 200);
  EXPECT_EQ(lista.corpo["pagination"], (json{{"page", 2}, {"limit", 1}, {"total", 2}, {"total_pages", 2}}));
  ASSERT_EQ(lista.corpo["data"].size(), 1u);
  EXPECT_EQ(lista.corpo["data"][0]["codigo"], "002");

  // No match yields an empty array, not null, and zero pages rather than one.
  auto inativas = Chamar("GET", "/api/v1/filiais?ativo=false", gerente);
  EXPECT_EQ(inativas.corpo["data"], json::array());
  EXPECT_EQ(inativas.corpo["pagination"]["total_pages"], 0);
  // An unrecognised ativo value is ignored instead of rejected, so both branches are counted.
  EXPECT_EQ(Chamar("GET", "/api/v1/filiais?ativo=talvez", gerente).corpo["pagination"]["total"], 2);

  auto vazia = Chamar("PUT", "/api/v1/filiais/" + id, gerente, json::object());
  EXPECT_EQ(vazia.status, 422);
  EXPECT_EQ(vazia.corpo["error"]["code"], "NO_CHANGES");

  auto atualizada = Chamar("PUT", "/api/v1/filiais/" + id, gerente, json{{"ativo", false}, {"nome", nullptr}});
  ASSERT_EQ(atualizada.status, 200);
  EXPECT_EQ(atualizada.corpo["data"]["ativo"], false);
  EXPECT_EQ(atualizada.corpo["data"]["nome"], "Loja Centro");  // null leaves it as it was

  auto excluida = Chamar("DELETE", "/api/v1/filiais/" + id, gerente);
  ASSERT_EQ(excluida.status, 200);
  EXPECT_EQ(excluida.corpo["message"], "Filial excluída com sucesso");
  EXPECT_FALSE(excluida.corpo.contains("data"));
  EXPECT_EQ(Chamar("GET", "/api/v1/filiais/" + id, gerente).status, 404);
}

TEST_F(FiliaisApi, CorposEIdentificadoresInvalidosRespondem422) {
  // campo is the key expected under error.fields, and mensagem its exact text.
  struct Caso {
    std::string metodo, caminho;
    json corpo;
    std::string campo, mensagem;
  };
  // The PUT cases aim at an existing branch, so a bad body cannot be masked by a 404.
  std::string caminho = "/api/v1/filiais/" + matrizA.String();
  for (const auto& c : std::vector<Caso>{
           {"POST", "/api/v1/filiais", {{"nome", "Loja"}}, "codigo", "Campo obrigatório"},
           {"POST",
            "/api/v1/filiais",
            {{"codigo", std::string(21, '9')}, {"nome", "Loja"}},
            "codigo",
            "Valor máximo: 20"},
           {"POST", "/api/v1/filiais", {{"codigo", "9"}, {"nome", "L"}}, "nome", "Valor mínimo: 2"},
           {"POST", "/api/v1/filiais", {{"codigo", "9"}, {"nome", "Loja"}, {"email", "x"}}, "email", "E-mail inválido"},
           {"POST",
            "/api/v1/filiais",
            {{"codigo", "9"}, {"nome", "Loja"}, {"cnpj", "52998224725"}},
            "cnpj",
            "CNPJ inválido"},
           {"POST",
            "/api/v1/filiais",
            {{"codigo", "9"}, {"nome", "Loja"}, {"apelido", "x"}},
            "apelido",
            "Campo não reconhecido"},
           {"PUT", caminho, {{"codigo", ""}}, "codigo", "Valor mínimo: 1"},
           {"PUT", caminho, {{"uf", "S"}}, "uf", "Tamanho deve ser 2"},
           {"PUT", "/api/v1/filiais/123", {{"nome", "Loja"}}, "id", "Identificador inválido"},
       }) {
    // EXPECT lets the remaining cases run after a failure, and the streamed body tells which one
    // failed.
    auto r = Chamar(c.metodo, c.caminho, gerente, c.corpo);
    EXPECT_EQ(r.status, 422) << c.corpo;
    EXPECT_EQ(r.corpo["error"]["fields"][c.campo], c.mensagem) << c.corpo << r.corpo;
  }
  // Only the initial branch remains, so no rejected POST inserted a row.
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM branches WHERE company_id = $1", {empresaA.String()}), "1");
}

TEST_F(FiliaisApi, CadaRotaExigeSuaPermissao) {
  auto leitor = Token(empresaA, {"branches.read"});
  std::string caminho = "/api/v1/filiais/" + matrizA.String();
  EXPECT_EQ(Chamar("GET", "/api/v1/filiais", leitor).status, 200);
  EXPECT_EQ(Chamar("GET", caminho, leitor).status, 200);
  // The bodies meet the field rules ("X1" has just the minimum two characters), leaving the
  // missing permission as the reason for 403.
  EXPECT_EQ(Chamar("POST", "/api/v1/filiais", leitor, json{{"codigo", "9"}, {"nome", "Loja"}}).status, 403);
  EXPECT_EQ(Chamar("PUT", caminho, leitor, json{{"nome", "X1"}}).status, 403);
  EXPECT_EQ(Chamar("DELETE", caminho, leitor).status, 403);
  // Without a token the answer is 401, distinct from the 403 of a known user lacking permission.
  EXPECT_EQ(Chamar("GET", "/api/v1/filiais", "").status, 401);
  // Reads the table directly to confirm the refused PUT left the name unchanged.
  EXPECT_EQ(Banco().Valor("SELECT nome FROM branches WHERE id = $1", {matrizA.String()}), "Matriz");
}
