/*
 * Checks the kind-to-status table, the search for an Error through wrapped causes, and that
 * derived copies leave their source alone. It works on exceptions directly, without a server.
 */
#include "apperr/apperr.h"

#include <gtest/gtest.h>

namespace ae = tivra::apperr;

TEST(Apperr, StatusPorKind) {
  // Lower-case "validation" and the unknown "OUTRO" expect the 500 fallback, since kinds match
  // exactly.
  const std::pair<std::string, int> casos[] = {
      {"VALIDATION", 422}, {"UNAUTHORIZED", 401}, {"FORBIDDEN", 403}, {"NOT_FOUND", 404},       {"CONFLICT", 409},
      {"FISCAL", 502},     {"EXTERNAL_SERVICE", 502}, {"INTERNAL", 500}, {"DATABASE", 500}, {"validation", 500},
      {"OUTRO", 500}};
  for (const auto& [k, s] : casos) EXPECT_EQ(ae::HTTPStatus(k), s) << k;
}

TEST(Apperr, FromEncontraOErroNaCadeiaOuViraInterno) {
  EXPECT_EQ(ae::From(nullptr), nullptr);

  auto interno = ae::From(std::make_exception_ptr(std::runtime_error("disco cheio")));
  EXPECT_EQ(interno->status(), 500);
  EXPECT_EQ(interno->code(), "INTERNAL_ERROR");
  EXPECT_EQ(interno->message(), "Erro interno do servidor");
  // The cause's text ends what(), while message() above stays generic.
  EXPECT_TRUE(std::string(interno->what()).ends_with("disco cheio"));

  auto campo = ae::Validation("X", "y").WithField("nome", "Campo obrigatório");
  std::exception_ptr envolvido;
  // RethrowWrapped needs the inner handler to be active to pick up campo; the outer handler then
  // captures the resulting Wrapped.
  try {
    try {
      throw campo;
    } catch (...) {
      ae::RethrowWrapped("falha ao salvar");
    }
  } catch (...) {
    envolvido = std::current_exception();
  }
  auto achado = ae::From(envolvido);
  EXPECT_EQ(achado->code(), "X");
  EXPECT_EQ(achado->status(), 422);
  ASSERT_NE(achado->fields(), nullptr);
  EXPECT_EQ(achado->fields()->at("nome"), "Campo obrigatório");
}

TEST(Apperr, DerivacoesNaoAlteramOOriginal) {
  auto base = ae::Conflict("C", "m");
  auto a = base.WithField("a", "1");
  // Both copies derive from the same base, so a shared field table would show "a" inside b.
  auto b = base.WithField("b", "2");
  EXPECT_EQ(base.fields(), nullptr);
  EXPECT_EQ(a.fields()->size(), 1u);
  EXPECT_EQ(b.fields()->size(), 1u);
  EXPECT_EQ(b.fields()->count("a"), 0u);

  auto c1 = ae::Database(std::make_exception_ptr(std::runtime_error("primeira")));
  auto c2 = c1.Wrap(std::make_exception_ptr(std::runtime_error("segunda")));
  EXPECT_STREQ(c1.what(), "DATABASE_ERROR: Erro ao acessar o banco de dados: primeira");
  // Wrap replaces the cause, so "primeira" is gone instead of being chained.
  EXPECT_STREQ(c2.what(), "DATABASE_ERROR: Erro ao acessar o banco de dados: segunda");
  EXPECT_STREQ(ae::ExternalService("EXT", "Falhou").what(), "EXT: Falhou");
  auto vf = ae::ValidationFields({{"x", "y"}});
  EXPECT_EQ(vf.code(), "VALIDATION_ERROR");
  EXPECT_EQ(vf.message(), "Existem campos inválidos");
}
