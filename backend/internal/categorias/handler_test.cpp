/*
 * Exercises the category endpoints through requests, checking the answers and, where a refusal
 * must leave no trace, the table itself. The fixture's Criar returns the new id for use in later
 * calls, Chamar returns status and body, and Banco queries the database. tokenA and tokenB act for
 * two different companies, which is how the tests show that neither reaches the other's
 * categories.
 */
#include "categorias/handler.h"

#include <gtest/gtest.h>

#include "produtos/catalogo_test.h"

using namespace tivra;
using nlohmann::json;

namespace {

class CategoriasApi : public catalogo_teste::ComCatalogo {};

TEST_F(CategoriasApi, ArvoreComCaminhoENiveis) {
  // The spaces around the name are deliberate: the tree below must show it trimmed.
  auto bebidas = Criar("/api/v1/categorias", {{"nome", " Bebidas "}, {"substituicao_tributaria", true}});
  auto cervejas = Criar("/api/v1/categorias", {{"nome", "Cervejas"}, {"parent_id", bebidas}});
  auto importadas = Criar("/api/v1/categorias", {{"nome", "Importadas"}, {"parent_id", cervejas}});
  // The inactive child serves three checks: absent from the default tree, present with
  // ativo=false, and found by the flat list.
  auto sucos = Criar("/api/v1/categorias", {{"nome", "Águas"}, {"parent_id", bebidas}, {"ativo", false}});
  Criar("/api/v1/categorias", {{"nome", "Limpeza"}});

  auto r = Chamar("GET", "/api/v1/categorias/arvore", tokenA);
  ASSERT_EQ(r.status, 200) << r.corpo;
  const auto& raiz = r.corpo["data"];
  ASSERT_EQ(raiz.size(), 2u);
  EXPECT_EQ(raiz[0]["nome"], "Bebidas");
  EXPECT_EQ(raiz[0]["caminho"], "Bebidas");
  EXPECT_EQ(raiz[0]["nivel"], 0);
  EXPECT_EQ(raiz[0]["substituicao_tributaria"], true);
  ASSERT_EQ(raiz[0]["filhas"].size(), 1u);  // the inactive one is left out
  // With the inactive child left out, index 0 leads from Bebidas through Cervejas to Importadas.
  // Levels count from 0 at the top, so the third one is 2.
  const auto& imp = raiz[0]["filhas"][0]["filhas"][0];
  EXPECT_EQ(imp["id"], importadas);
  EXPECT_EQ(imp["caminho"], "Bebidas > Cervejas > Importadas");
  EXPECT_EQ(imp["nivel"], 2);
  // A category without children has no "filhas" key at all, rather than an empty array.
  EXPECT_FALSE(imp.contains("filhas"));
  EXPECT_FALSE(raiz[1].contains("filhas"));
  EXPECT_EQ(Chamar("GET", "/api/v1/categorias/arvore?ativo=false", tokenA).corpo["data"][0]["filhas"].size(), 2u);

  // The flat list has no path; raiz and parent_id filter.
  auto lista = Chamar("GET", "/api/v1/categorias?raiz=true", tokenA);
  // Of the five categories only Bebidas and Limpeza have no parent.
  EXPECT_EQ(lista.corpo["pagination"]["total"], 2);
  EXPECT_FALSE(lista.corpo["data"][0].contains("caminho"));
  EXPECT_EQ(lista.corpo["data"][0]["nivel"], 0);
  // Unlike the tree, the flat list includes inactive categories unless asked otherwise, so
  // Cervejas and Águas both count.
  EXPECT_EQ(Chamar("GET", "/api/v1/categorias?parent_id=" + bebidas, tokenA).corpo["pagination"]["total"], 2);
  // The search ignores case and accents: "aguas" finds "Águas".
  EXPECT_EQ(Chamar("GET", "/api/v1/categorias?search=aguas", tokenA).corpo["data"][0]["id"], sucos);
  EXPECT_EQ(Chamar("GET", "/api/v1/categorias?parent_id=x", tokenA).corpo["error"]["fields"]["parent_id"],
            "Identificador inválido");
}

TEST_F(CategoriasApi, MoverParaBaixoDeSiMesmaERecusado) {
  auto bebidas = Criar("/api/v1/categorias", {{"nome", "Bebidas"}});
  auto cervejas = Criar("/api/v1/categorias", {{"nome", "Cervejas"}, {"parent_id", bebidas}});
  auto importadas = Criar("/api/v1/categorias", {{"nome", "Importadas"}, {"parent_id", cervejas}});
  // Belongs to the other company, for the last case of the table.
  auto outra = Criar("/api/v1/categorias", {{"nome", "Outra"}}, tokenB);
  struct Caso {
    std::string pai, mensagem;
  };
  // Each case tries to move Bebidas, the top of Bebidas > Cervejas > Importadas. The grandchild
  // comes first, as it shows that the cycle check looks beyond direct children. Another company's
  // category gets a plain "not found", and every refusal lands on the field parent_id.
  for (const auto& c : std::vector<Caso>{
           {importadas, "A categoria pai informada é uma subcategoria desta categoria"},
           {cervejas, "A categoria pai informada é uma subcategoria desta categoria"},
           {bebidas, "Uma categoria não pode ser pai de si mesma"},
           {"abc", "Identificador inválido"},
           {outra, "Categoria pai não encontrada"},
       }) {
    auto r = Chamar("PUT", "/api/v1/categorias/" + bebidas, tokenA, json{{"parent_id", c.pai}});
    EXPECT_EQ(r.status, 422) << r.corpo;
    EXPECT_EQ(r.corpo["error"]["fields"]["parent_id"], c.mensagem);
  }
  // Bebidas must still be the only top-level category of company A. Had one of the moves gone
  // through, the count would be 0.
  EXPECT_EQ(
      Banco().Valor("SELECT COUNT(*) FROM categories WHERE parent_id IS NULL AND company_id = $1", {empresaA.String()}),
      "1");

  // Moving a subtree elsewhere and back to the top level works.
  auto r = Chamar("PUT", "/api/v1/categorias/" + importadas, tokenA, json{{"parent_id", bebidas}});
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(r.corpo["message"], "Categoria atualizada com sucesso");
  EXPECT_EQ(r.corpo["data"]["parent_id"], bebidas);
  // An empty parent_id clears the parent, which comes back as null.
  EXPECT_EQ(
      Chamar("PUT", "/api/v1/categorias/" + importadas, tokenA, json{{"parent_id", ""}}).corpo["data"]["parent_id"],
      nullptr);
}

TEST_F(CategoriasApi, NomesUnicosPorNivelENormalizadosNaAtualizacao) {
  auto bebidas = Criar("/api/v1/categorias", {{"nome", "Bebidas"}});
  auto outra = Criar("/api/v1/categorias", {{"nome", "Frios"}});
  // Names are compared without regard to case, so "BEBIDAS" collides with "Bebidas" at the top
  // level.
  auto dup = Chamar("POST", "/api/v1/categorias", tokenA, json{{"nome", "BEBIDAS"}});
  EXPECT_EQ(dup.status, 409);
  EXPECT_EQ(dup.corpo["error"]["code"], "CATEGORY_ALREADY_EXISTS");
  EXPECT_EQ(dup.corpo["error"]["fields"]["nome"], "Nome já utilizado neste nível");
  Criar("/api/v1/categorias", {{"nome", "Bebidas"}, {"parent_id", outra}});  // another level
  // "Bebidas " must not sit beside "Bebidas" past the unique index.
  auto renome = Chamar("PUT", "/api/v1/categorias/" + outra, tokenA, json{{"nome", "Bebidas "}});
  EXPECT_EQ(renome.status, 409) << renome.corpo;
  auto ok =
      Chamar("PUT", "/api/v1/categorias/" + outra, tokenA, json{{"nome", " Frios e Laticínios "}, {"descricao", ""}});
  EXPECT_EQ(ok.corpo["data"]["nome"], "Frios e Laticínios");
  // An empty description is stored as no value.
  EXPECT_EQ(ok.corpo["data"]["descricao"], nullptr);
  // An update without any field is refused rather than accepted as doing nothing.
  EXPECT_EQ(Chamar("PUT", "/api/v1/categorias/" + bebidas, tokenA, json::object()).corpo["error"]["code"],
            "NO_CHANGES");
}

TEST_F(CategoriasApi, ExclusaoRecusadaComFilhasOuProdutos) {
  auto bebidas = Criar("/api/v1/categorias", {{"nome", "Bebidas"}});
  auto cervejas = Criar("/api/v1/categorias", {{"nome", "Cervejas"}, {"parent_id", bebidas}});
  // The product is inactive on purpose: it must still block the deletion of its category.
  auto produto = Criar("/api/v1/produtos", {{"descricao", "Cerveja"}, {"category_id", cervejas}, {"ativo", false}});

  // Bebidas has a child and no product, Cervejas a product and no child, so each refusal shows its
  // own code.
  auto filhas = Chamar("DELETE", "/api/v1/categorias/" + bebidas, tokenA);
  EXPECT_EQ(filhas.status, 409);
  EXPECT_EQ(filhas.corpo["error"]["code"], "CATEGORY_HAS_CHILDREN");
  EXPECT_EQ(filhas.corpo["error"]["message"], "Não é possível excluir uma categoria que possui subcategorias");
  auto uso = Chamar("DELETE", "/api/v1/categorias/" + cervejas, tokenA);
  EXPECT_EQ(uso.status, 409);
  EXPECT_EQ(uso.corpo["error"]["code"], "CATEGORY_IN_USE");
  // Another company's user learns nothing: not found, not "in use".
  EXPECT_EQ(Chamar("DELETE", "/api/v1/categorias/" + cervejas, tokenB).status, 404);

  // Deletion works from the bottom up: removing the product frees Cervejas, and removing Cervejas
  // frees Bebidas.
  EXPECT_EQ(Chamar("DELETE", "/api/v1/produtos/" + produto, tokenA).status, 200);
  auto ok = Chamar("DELETE", "/api/v1/categorias/" + cervejas, tokenA);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.corpo["message"], "Categoria excluída com sucesso");
  EXPECT_EQ(Chamar("DELETE", "/api/v1/categorias/" + bebidas, tokenA).status, 200);
  // A category already deleted is not found the second time.
  EXPECT_EQ(Chamar("DELETE", "/api/v1/categorias/" + bebidas, tokenA).status, 404);
  Criar("/api/v1/categorias", {{"nome", "Bebidas"}});  // the name is free again
}

TEST_F(CategoriasApi, OutraEmpresaNaoVeNemAltera) {
  auto bebidas = Criar("/api/v1/categorias", {{"nome", "Bebidas"}});
  auto deB = Criar("/api/v1/categorias", {{"nome", "Própria"}}, tokenB);
  EXPECT_EQ(Chamar("GET", "/api/v1/categorias/" + bebidas, tokenB).status, 404);
  EXPECT_EQ(Chamar("PUT", "/api/v1/categorias/" + bebidas, tokenB, json{{"nome", "Tomada"}}).status, 404);
  // A foreign parent is an error in a field of the body, so the answer is 422 and not the 404
  // given for a foreign id in the path.
  auto filha = Chamar("POST", "/api/v1/categorias", tokenB, json{{"nome", "Filha"}, {"parent_id", bebidas}});
  EXPECT_EQ(filha.status, 422);
  EXPECT_EQ(filha.corpo["error"]["fields"]["parent_id"], "Categoria pai não encontrada");
  auto mover = Chamar("PUT", "/api/v1/categorias/" + deB, tokenB, json{{"parent_id", bebidas}});
  EXPECT_EQ(mover.corpo["error"]["fields"]["parent_id"], "Categoria pai não encontrada");
  // Only the category created with tokenB is visible to it, in the flat list and in the tree
  // alike.
  EXPECT_EQ(Chamar("GET", "/api/v1/categorias", tokenB).corpo["pagination"]["total"], 1);
  EXPECT_EQ(Chamar("GET", "/api/v1/categorias/arvore", tokenB).corpo["data"].size(), 1u);
  // Name and parent are joined into one value, with "-" standing for no parent, so "Bebidas-"
  // proves that neither was changed.
  EXPECT_EQ(Banco().Valor("SELECT nome || coalesce(parent_id::text, '-') FROM categories WHERE id = $1", {bebidas}),
            "Bebidas-");
  // The refused "Filha" was not stored, leaving company B with its single category.
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM categories WHERE company_id = $1", {empresaB.String()}), "1");
  // The token is of the right company but carries only the read permission, so creating is
  // forbidden.
  EXPECT_EQ(Chamar("POST", "/api/v1/categorias", Token(empresaA, {"categories.read"}), json{{"nome", "Nova"}}).status,
            403);
}

}  // namespace
