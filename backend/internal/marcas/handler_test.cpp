/*
 * Drives the brand endpoints through the API and checks the statuses, codes and messages that come
 * back. Each test creates its brands with the fixture's helpers, using tokenA as the usual caller
 * and tokenB as one from another company. Together they cover name rules and search, deletion
 * while products use a brand, and the separation between companies.
 */
#include "marcas/handler.h"

#include <gtest/gtest.h>

#include "produtos/catalogo_test.h"

using namespace tivra;
using nlohmann::json;

namespace {

class MarcasApi : public catalogo_teste::ComCatalogo {};

// The steps build on each other: later searches, sorting and counts rely on the three brands made
// first, so another one added in between would change the totals.
TEST_F(MarcasApi, CicloDeVidaNomesEBusca) {
  auto r = Chamar("POST", "/api/v1/marcas", tokenA, json{{"nome", " Pérola "}, {"descricao", "Louças"}});
  ASSERT_EQ(r.status, 201) << r.corpo;
  EXPECT_EQ(r.corpo["message"], "Marca cadastrada com sucesso");
  EXPECT_EQ(r.corpo["data"]["nome"], "Pérola");
  auto perola = r.corpo["data"]["id"].get<std::string>();
  Criar("/api/v1/marcas", {{"nome", "Perola"}});  // accents count
  auto serrana = Criar("/api/v1/marcas", {{"nome", "SERRANA"}, {"ativo", false}});
  auto dup = Chamar("POST", "/api/v1/marcas", tokenA, json{{"nome", "Serrana"}});
  EXPECT_EQ(dup.status, 409);
  EXPECT_EQ(dup.corpo["error"]["code"], "BRAND_ALREADY_EXISTS");
  EXPECT_EQ(dup.corpo["error"]["fields"]["nome"], "Nome já utilizado");
  // An update normalises the name too, so it cannot slip past the unique index.
  EXPECT_EQ(Chamar("PUT", "/api/v1/marcas/" + perola, tokenA, json{{"nome", "serrana "}}).status, 409);

  // Search ignores accents, so perola finds both Pérola and Perola although they count as
  // different names for uniqueness. It looks at the name only, hence 0 for the description Louças.
  EXPECT_EQ(Chamar("GET", "/api/v1/marcas?search=perola", tokenA).corpo["pagination"]["total"], 2);
  EXPECT_EQ(Chamar("GET", "/api/v1/marcas?search=loucas", tokenA).corpo["pagination"]["total"], 0);
  // An unlisted sort column falls back to the name; in descending order SERRANA comes before the
  // other two.
  auto desc = Chamar("GET", "/api/v1/marcas?sort=qualquer&order=DESC", tokenA);
  EXPECT_EQ(desc.corpo["data"][0]["id"], serrana);
  EXPECT_EQ(Chamar("GET", "/api/v1/marcas?ativo=false", tokenA).corpo["pagination"]["total"], 1);

  auto at = Chamar("PUT", "/api/v1/marcas/" + perola, tokenA, json{{"descricao", ""}, {"ativo", false}});
  ASSERT_EQ(at.status, 200);
  EXPECT_EQ(at.corpo["message"], "Marca atualizada com sucesso");
  EXPECT_EQ(at.corpo["data"]["descricao"], nullptr);
  EXPECT_EQ(Chamar("PUT", "/api/v1/marcas/" + perola, tokenA, json::object()).corpo["error"]["code"], "NO_CHANGES");
  auto vazia = Chamar("GET", "/api/v1/marcas", tokenB);
  EXPECT_EQ(vazia.corpo["data"], json::array());
  EXPECT_EQ(vazia.corpo["pagination"]["total_pages"], 0);
}

TEST_F(MarcasApi, ExclusaoRecusadaEnquantoProdutosUsam) {
  auto marca = Criar("/api/v1/marcas", {{"nome", "Serrana"}});
  // An inactive product still counts as using the brand until it is deleted.
  auto produto = Criar("/api/v1/produtos", {{"descricao", "Café"}, {"brand_id", marca}, {"ativo", false}});
  auto uso = Chamar("DELETE", "/api/v1/marcas/" + marca, tokenA);
  EXPECT_EQ(uso.status, 409);
  EXPECT_EQ(uso.corpo["error"]["code"], "BRAND_IN_USE");
  EXPECT_EQ(uso.corpo["error"]["message"], "Não é possível excluir uma marca vinculada a produtos");
  // The other company gets 404 and not the 409 above, so the answer does not reveal that the brand
  // exists.
  EXPECT_EQ(Chamar("DELETE", "/api/v1/marcas/" + marca, tokenB).status, 404);
  EXPECT_EQ(Chamar("DELETE", "/api/v1/produtos/" + produto, tokenA).status, 200);
  auto ok = Chamar("DELETE", "/api/v1/marcas/" + marca, tokenA);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.corpo["message"], "Marca excluída com sucesso");
  EXPECT_EQ(Chamar("DELETE", "/api/v1/marcas/" + marca, tokenA).status, 404);
  // Deletion frees the name, so the same one can be registered again.
  Criar("/api/v1/marcas", {{"nome", "Serrana"}});
}

TEST_F(MarcasApi, OutraEmpresaNaoVeNemAltera) {
  auto marca = Criar("/api/v1/marcas", {{"nome", "Serrana"}});
  EXPECT_EQ(Chamar("GET", "/api/v1/marcas/" + marca, tokenB).status, 404);
  EXPECT_EQ(Chamar("PUT", "/api/v1/marcas/" + marca, tokenB, json{{"nome", "Tomada"}}).status, 404);
  EXPECT_EQ(Chamar("GET", "/api/v1/marcas", tokenB).corpo["pagination"]["total"], 0);
  Criar("/api/v1/marcas", {{"nome", "Serrana"}}, tokenB);  // names are per company
  // Read straight from the table to prove that the refused PUT left the name unchanged.
  EXPECT_EQ(Banco().Valor("SELECT nome FROM brands WHERE id = $1", {marca}), "Serrana");
  EXPECT_EQ(Chamar("GET", "/api/v1/marcas/abc", tokenA).corpo["error"]["fields"]["id"], "Identificador inválido");
  EXPECT_EQ(Chamar("DELETE", "/api/v1/marcas/" + marca, Token(empresaA, {"brands.read"})).status, 403);
}

}  // namespace
