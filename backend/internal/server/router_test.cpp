/*
 * Exercises zone resolution, router shutdown and proxy-list parsing without serving a request; the
 * routers are built with a null database.
 */
#include "server/router.h"

#include <gtest/gtest.h>

#include "testsupport/servidor.h"

namespace tivra::server {
namespace {

TEST(Router, FusoDaConfiguracaoOuBRTFixo) {
  auto cfg = testsupport::ConfigDeTeste();
  cfg.App.Timezone = "America/Manaus";
  auto f = fusoDa(cfg);
  ASSERT_NE(f.zona, nullptr);
  EXPECT_EQ(f.nome, "America/Manaus");
  // No such zone exists, so the fixed fallback applies: -3 h × 3600 s = -10800 s.
  cfg.App.Timezone = "Terra/Media";
  f = fusoDa(cfg);
  EXPECT_EQ(f.zona, nullptr);
  EXPECT_EQ(f.nome, "BRT");
  EXPECT_EQ(f.deslocamento, std::chrono::seconds(-10800));
}

TEST(Router, CloseParaOQueORoteadorIniciouUmaVezSo) {
  testsupport::LogDeTeste log;
  int fechados = 0;
  // The hook runs inside NewRouter; `fechados` is declared before `rt`, so it outlives the
  // callback that refers to it.
  auto rt = NewRouter(testsupport::ConfigDeTeste(), nullptr, log.Logger(),
                      [&](rotas::Grupo&, Router& r) { r.AoFechar([&] { ++fechados; }); });
  // Without a database there is nothing to run in the background.
  EXPECT_EQ(rt->Workers().Workers(), 0u);
  rt->Close();
  // Running the callbacks again here would leave the count at 2.
  rt->Close();
  EXPECT_EQ(fechados, 1);
  EXPECT_TRUE(rt->Workers().Contexto().Cancelled());
}

TEST(Router, ProxiesInvalidosSaoAvisadosNoLog) {
  testsupport::LogDeTeste log;
  auto cfg = testsupport::ConfigDeTeste();
  cfg.App.TrustedProxies = {"127.0.0.1", "rede-da-loja"};
  NewRouter(cfg, nullptr, log.Logger());
  auto avisos = log.ComMensagem("endereço ignorado em TRUSTED_PROXIES");
  // Two entries but one warning: the valid address must not be reported.
  ASSERT_EQ(avisos.size(), 1u);
  EXPECT_EQ(avisos[0]["valor"], "rede-da-loja");
}

}  // namespace
}  // namespace tivra::server
