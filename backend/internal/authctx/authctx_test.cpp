/*
 * Checks permission matching and how an identity travels between nested contexts. The context
 * tests build an outer context with a holder and an inner one derived from it, then compare what
 * each lookup sees from either side.
 */
#include "authctx/authctx.h"

#include <gtest/gtest.h>

#include "apperr/apperr.h"

using namespace tivra;

TEST(Authctx, PermissoesExatasECuringa) {
  authctx::Identity tudo;
  tudo.Permissions = {"*"};
  EXPECT_TRUE(tudo.Has("sales.create"));
  EXPECT_TRUE(tudo.HasAny({"x.y"}));
  // Even the wildcard grants nothing for an empty list, because there is no code to test.
  EXPECT_FALSE(tudo.HasAny({}));

  authctx::Identity caixa;
  caixa.Permissions = {"sales.create"};
  EXPECT_TRUE(caixa.Has("sales.create"));
  // Codes have no hierarchy: neither a prefix nor a longer code matches, and case counts.
  EXPECT_FALSE(caixa.Has("sales"));
  EXPECT_FALSE(caixa.Has("sales.create.extra"));
  EXPECT_FALSE(caixa.Has("SALES.CREATE"));
  EXPECT_TRUE(caixa.HasAny({"cash.open", "sales.create"}));
}

TEST(Authctx, PortadorLevaAIdentidadeAoContextoExterno) {
  auto portador = std::make_shared<authctx::Portador>();
  auto externo = authctx::IntoPortador(Context::Background(), portador);
  // The holder exists but is still empty, which reads as no identity.
  EXPECT_EQ(authctx::Autenticado(externo), nullptr);

  auto id = std::make_shared<authctx::Identity>();
  id->Username = "ana";
  auto interno = authctx::Into(externo, id);
  EXPECT_EQ(authctx::From(interno)->Username, "ana");
  EXPECT_EQ(authctx::From(externo), nullptr);  // From ignores the holder
  // The outer context was never replaced; it sees the identity through the holder it shares with
  // the inner one.
  EXPECT_EQ(authctx::Autenticado(externo)->Username, "ana");

  auto semPortador = authctx::Into(Context::Background(), id);
  EXPECT_EQ(authctx::From(semPortador)->Username, "ana");

  auto comReq = authctx::IntoRequisicao(Context::Background(), {"10.0.0.1", "ua", "/api/v1/x", "GET", "rid"});
  EXPECT_EQ(authctx::RequisicaoFrom(comReq)->Rota, "/api/v1/x");
  EXPECT_FALSE(authctx::RequisicaoFrom(Context::Background()).has_value());
}

TEST(Authctx, ExigirIdentidadeSoDoProprioContextoSenao401) {
  auto id = std::make_shared<authctx::Identity>();
  id->Username = "ana";
  EXPECT_EQ(authctx::ExigirIdentidade(authctx::Into(Context::Background(), id))->Username, "ana");

  // A filled holder is not the identity a service may act for.
  auto portador = std::make_shared<authctx::Portador>();
  portador->Identidade = id;
  // Both the bare context and the one with a filled holder must be refused alike.
  for (const auto& ctx : {Context::Background(), authctx::IntoPortador(Context::Background(), portador)}) {
    try {
      authctx::ExigirIdentidade(ctx);
      ADD_FAILURE() << "sem erro";
    } catch (const apperr::Error& e) {
      EXPECT_EQ(e.status(), 401);
      EXPECT_EQ(e.code(), "UNAUTHENTICATED");
      EXPECT_EQ(e.message(), "Autenticação obrigatória");
    }
  }
}
