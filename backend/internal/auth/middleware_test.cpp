/*
 * Checks how the middleware reads the Authorization header, refuses bad claims and matches
 * permission codes, using real signed tokens but no database or HTTP request. In the first two
 * tests one TokenManager both signs the tokens and serves the Middleware, so a refusal comes from
 * the altered header or claim and not from a key mismatch. The last test calls the static check
 * directly on hand-built identities. Outcomes are compared as short strings, so a table row can
 * name the exact error.
 */
#include "auth/middleware.h"

#include <gtest/gtest.h>

#include "apperr/apperr.h"

using namespace tivra;
using namespace std::chrono_literals;

namespace {

const std::string kSegredo = "segredo-de-teste-com-mais-de-32-bytes!!";

// Gives "ok" when the call returns, else status and code, such as "401 MISSING_TOKEN". Only
// apperr::Error is caught: another exception escapes and fails the test.
std::string Codigo(const std::function<void()>& f) {
  try {
    f();
  } catch (const apperr::Error& e) {
    return std::to_string(e.status()) + " " + e.code();
  }
  return "ok";
}

}  // namespace

TEST(AuthMiddleware, CabecalhoAuthorization) {
  auto tm = std::make_shared<auth::TokenManager>(kSegredo, "tivra", 15min, 168h);
  auth::Middleware mw(tm);
  auto user = Uuid::V4(), empresa = Uuid::V4(), sessao = Uuid::V4();
  auto t = tm->GerarAcesso(user, empresa, std::nullopt, "ana", {"Caixa"}, {"sales.create", "cash.open"}, sessao).Token;

  // The scheme matches in any letter case and extra spaces are dropped, but a tab is no separator.
  // A scheme without a token is a header error; a damaged token gets as far as verification.
  const std::pair<std::string, std::string> casos[] = {
      {"", "401 MISSING_TOKEN"},
      {"Bearer " + t, "ok"},
      {"bearer " + t, "ok"},
      {"BEARER " + t, "ok"},
      {"Bearer    " + t + "  ", "ok"},
      {"Bearer\t" + t, "401 INVALID_AUTH_HEADER"},
      {t, "401 INVALID_AUTH_HEADER"},
      {"Bearer ", "401 INVALID_AUTH_HEADER"},
      {"Bearer     ", "401 INVALID_AUTH_HEADER"},
      {"Basic YWRtaW46c2VuaGE=", "401 INVALID_AUTH_HEADER"},
      {"Token " + t, "401 INVALID_AUTH_HEADER"},
      {"Bearer " + t + "x", "401 INVALID_TOKEN"},
      {"Bearer abc.def.ghi", "401 INVALID_TOKEN"},
  };
  for (const auto& [cab, esperado] : casos) EXPECT_EQ(Codigo([&] { mw.Identificar(cab); }), esperado) << cab;

  auto id = mw.Identificar("Bearer " + t);
  EXPECT_EQ(id->UserID, user);
  EXPECT_EQ(id->CompanyID, empresa);
  EXPECT_FALSE(id->BranchID.has_value());
  EXPECT_EQ(id->Username, "ana");
  EXPECT_EQ(id->Roles, std::vector<std::string>{"Caixa"});
  EXPECT_EQ(id->Permissions, (std::set<std::string>{"cash.open", "sales.create"}));
  EXPECT_EQ(id->SessionID, sessao);
}

TEST(AuthMiddleware, ClaimQueNaoEUUIDTornaOTokenInvalido) {
  auto tm = std::make_shared<auth::TokenManager>(kSegredo, "tivra", 15min, 168h);
  auth::Middleware mw(tm);
  // Fresh claims that pass on their own, as the first check below proves, so the one change made
  // by a row explains its refusal. BranchID stays unset, which is valid.
  auto base = [&] {
    auth::Claims c;
    c.Issuer = "tivra";
    c.Subject = Uuid::V4().String();
    c.CompanyID = Uuid::V4().String();
    c.SessionID = Uuid::V4().String();
    c.ExpiresAt = tempo::Agora() + 1min;
    return c;
  };
  EXPECT_EQ(Codigo([&] { mw.Identificar("Bearer " + tm->Assinar(base())); }), "ok");
  // Signing happens after the change, so the signature is good in these rows and only the id's
  // format can be at fault.
  const std::pair<std::string, std::function<void(auth::Claims&)>> casos[] = {
      {"sub", [](auth::Claims& c) { c.Subject = "ana"; }},
      {"company_id", [](auth::Claims& c) { c.CompanyID = ""; }},
      {"branch_id", [](auth::Claims& c) { c.BranchID = "matriz"; }},
      {"session_id", [](auth::Claims& c) { c.SessionID = "123"; }},
  };
  for (const auto& [nome, mudar] : casos) {
    auto c = base();
    mudar(c);
    EXPECT_EQ(Codigo([&] { mw.Identificar("Bearer " + tm->Assinar(c)); }), "401 INVALID_TOKEN") << nome;
  }
}

TEST(AuthMiddleware, RequerAlgumDosCodigos) {
  authctx::Identity caixa;
  caixa.Permissions = {"sales.create", "cash.open"};
  authctx::Identity admin;
  admin.Permissions = {"*"};
  authctx::Identity vazio;

  struct Caso {
    const authctx::Identity* id;
    std::vector<std::string> codigos;
    std::string esperado;
  };
  // No identity is 401, while an identity without permissions is 403. The codes are alternatives:
  // cash.open is enough although users.read is missing.
  const Caso casos[] = {
      {nullptr, {"sales.create"}, "401 UNAUTHENTICATED"},
      {&caixa, {"sales.create"}, "ok"},
      {&caixa, {"users.read", "cash.open"}, "ok"},
      {&caixa, {"users.read"}, "403 PERMISSION_DENIED"},
      {&caixa, {"sales"}, "403 PERMISSION_DENIED"},  // no prefix matching
      {&admin, {"users.delete"}, "ok"},
      {&vazio, {"users.read"}, "403 PERMISSION_DENIED"},
  };
  for (const auto& c : casos)
    EXPECT_EQ(Codigo([&] { auth::Middleware::Verificar(c.id, c.codigos); }), c.esperado) << c.codigos.front();
}
