/*
 * Exercises the company routes over the API, from token to JSON answer. One test walks through
 * reading, creating and updating with tokens of different permissions, and its steps build on each
 * other, since they share the same companies.
 */
#include "empresas/handler.h"

#include <gtest/gtest.h>

#include "auditoria/api_test.h"

using namespace tivra;
using nlohmann::json;

namespace {
class EmpresasApi : public auditoria::teste::ComApi {};
}  // namespace

TEST_F(EmpresasApi, RotasDeEmpresaComPermissaoTenanciaEDocumentoFixo) {
  // Holds the three company permissions but not "*", which separates a missing permission from a
  // missing superuser right.
  auto comum = Token(empresaA, {"companies.read", "companies.update", "companies.create"});

  auto minha = Chamar("GET", "/api/v1/empresas", comum);
  ASSERT_EQ(minha.status, 200) << minha.corpo;
  EXPECT_EQ(minha.corpo["data"]["id"], empresaA.String());
  EXPECT_EQ(minha.corpo["data"]["regime_tributario"], "SIMPLES_NACIONAL");
  EXPECT_EQ(minha.corpo["data"]["crt"], 1);
  EXPECT_TRUE(minha.corpo["data"]["endereco"].is_object());

  // Another company is missing for an ordinary caller, found for "*".
  EXPECT_EQ(Chamar("GET", "/api/v1/empresas/" + empresaB.String(), comum).corpo["error"]["code"], "COMPANY_NOT_FOUND");
  EXPECT_EQ(Chamar("GET", "/api/v1/empresas/" + empresaB.String(), Token(empresaA, {"*"})).status, 200);
  // A malformed id is a field error, not a missing company.
  EXPECT_EQ(Chamar("GET", "/api/v1/empresas/abc", comum).corpo["error"]["fields"],
            (json{{"id", "Identificador inválido"}}));

  // Creating needs "*", tested before the document and the regime.
  auto semAsterisco = Chamar("POST", "/api/v1/empresas", comum,
                             json{{"razao_social", "Outra"}, {"cnpj", "1"}, {"regime_tributario", "x"}});
  EXPECT_EQ(semAsterisco.status, 403);
  EXPECT_EQ(semAsterisco.corpo["error"]["code"], "SUPERUSER_REQUIRED");
  // An 11-digit document is accepted under cnpj and stored without punctuation: 529.982.247-25
  // becomes 52998224725.
  auto criada = Chamar("POST", "/api/v1/empresas", Token(empresaA, {"*"}),
                       json{{"razao_social", "Outra Ltda"}, {"cnpj", "529.982.247-25"}, {"crt", 4}});
  ASSERT_EQ(criada.status, 201) << criada.corpo;
  EXPECT_EQ(criada.corpo["message"], "Empresa cadastrada com sucesso");
  EXPECT_EQ(criada.corpo["data"]["cnpj"], "52998224725");
  EXPECT_EQ(criada.corpo["data"]["crt"], 4);
  // The highest crt accepted is 4, as used above; 5 is the first value refused.
  auto crtForaDaFaixa = Chamar("POST", "/api/v1/empresas", Token(empresaA, {"*"}),
                               json{{"razao_social", "Outra Ltda"}, {"cnpj", "52998224725"}, {"crt", 5}});
  EXPECT_EQ(crtForaDaFaixa.corpo["error"]["fields"], (json{{"crt", "Valor máximo: 4"}}));

  // The document is never changed: the key is unknown to an update.
  auto comCNPJ = Chamar("PUT", "/api/v1/empresas/" + empresaA.String(), comum, json{{"cnpj", "52998224725"}});
  EXPECT_EQ(comCNPJ.status, 422);
  EXPECT_EQ(comCNPJ.corpo["error"]["fields"], (json{{"cnpj", "Campo não reconhecido"}}));

  auto atualizada = Chamar("PUT", "/api/v1/empresas/" + empresaA.String(), comum,
                           json{{"nome_fantasia", "Mercado A"}, {"regime_tributario", "LUCRO_REAL"}});
  ASSERT_EQ(atualizada.status, 200);
  EXPECT_EQ(atualizada.corpo["message"], "Empresa atualizada com sucesso");
  EXPECT_EQ(atualizada.corpo["data"]["nome_fantasia"], "Mercado A");
  // Changing the regime alone leaves crt as it was: it is still 1 with LUCRO_REAL.
  EXPECT_EQ(atualizada.corpo["data"]["crt"], 1);
  // Another company answers 404 even with the update permission, whereas the caller's own company
  // without that permission answers 403.
  EXPECT_EQ(Chamar("PUT", "/api/v1/empresas/" + empresaB.String(), comum, json{{"nome_fantasia", "X"}}).status, 404);
  EXPECT_EQ(Chamar("PUT", "/api/v1/empresas/" + empresaA.String(), Token(empresaA, {"companies.read"}),
                   json{{"nome_fantasia", "X"}})
                .status,
            403);
}
