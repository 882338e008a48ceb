#include "auth/senha.h"

#include <crypt.h>

#include <gtest/gtest.h>

#include "apperr/apperr.h"

using namespace tivra;

namespace {

// The field message of the refusal, or "" when the password is accepted.
std::string Recusa(std::string_view senha) {
  try {
    auth::ValidarForcaSenha(senha);
    return "";
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.status(), 422);
    EXPECT_EQ(e.code(), "VALIDATION_ERROR");
    EXPECT_EQ(e.message(), "Existem campos inválidos");
    EXPECT_NE(e.fields(), nullptr);
    if (!e.fields()) return "?";
    EXPECT_EQ(e.fields()->size(), 1u);
    return e.fields()->count("password") ? e.fields()->at("password") : "?";
  }
}

std::string HashComCusto(const std::string& senha, int custo) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  EXPECT_NE(crypt_gensalt_rn("$2b$", static_cast<unsigned long>(custo), nullptr, 0, setting, sizeof setting), nullptr);
  crypt_data d{};
  return crypt_r(senha.c_str(), setting, &d);
}

const std::string kCurta = "A senha deve ter no mínimo 8 caracteres";
const std::string kLonga = "A senha deve ter no máximo 72 caracteres";
const std::string kMista = "A senha deve conter letras e números";
const std::string kComum = "A senha é muito comum, escolha outra";

}  // namespace

TEST(Senha, RegraDeForcaEmOrdem) {
  const std::pair<std::string, std::string> casos[] = {
      {"", kCurta},
      {"abc1234", kCurta},                   // 7 bytes
      {"abcd1234", ""},                      // exactly 8 bytes
      {"çãé12", ""},                         // 5 characters, 8 bytes
      {"ção1", kCurta},                      // 6 bytes
      {std::string(71, 'a') + "1", ""},      // exactly 72 bytes
      {std::string(72, 'a') + "1", kLonga},  // 73 bytes
      {std::string(35, 'a') + "ç1", ""},     // 38 bytes with a 2-byte letter
      {"12345678", kMista},                  // digits only: before the common check
      {"123456789", kMista},
      {"abcdefgh", kMista},
      {"!@#$%^&*()", kMista},
      {"senha 12 !", ""},    // spaces and punctuation are allowed
      {"пароль123", ""},     // Cyrillic letters
      {"密码密码١٢", ""},    // CJK letters and Arabic-Indic digits
      {"abcdefg٣", ""},      // a non-ASCII decimal digit counts
      {"abcdefg²", kMista},  // superscript two is not a decimal digit
      {"senha123", kComum},
      {"SENHA123", kComum},
      {"Admin123", kComum},
      {"1Q2W3E4R", kComum},
      {"PassWord1", kComum},
      {"ADMİN123", kComum},  // dotted capital I lowers to i
      {"senha1234", ""},
  };
  for (const auto& [senha, esperado] : casos) EXPECT_EQ(Recusa(senha), esperado) << senha;
}

TEST(Senha, HashSenhaUsaBcrypt2bCusto12EVerifica) {
  auto h = auth::HashSenha("Correta123");
  ASSERT_EQ(h.size(), 60u);
  EXPECT_EQ(h.substr(0, 7), "$2b$12$");
  EXPECT_FALSE(auth::PrecisaRehash(h));
  EXPECT_TRUE(auth::VerificarSenha("Correta123", h));
  EXPECT_FALSE(auth::VerificarSenha("correta123", h));
  EXPECT_FALSE(auth::VerificarSenha("", h));
  // Fresh salt every time.
  EXPECT_NE(auth::HashSenha("Correta123"), h);
}

TEST(Senha, HashSenhaRecusaComAMesmaRegra) {
  try {
    auth::HashSenha("12345678");
    FAIL() << "aceitou senha sem letras";
  } catch (const apperr::Error& e) {
    ASSERT_NE(e.fields(), nullptr);
    EXPECT_EQ(e.fields()->at("password"), kMista);
  }
}

TEST(Senha, NuloNaSenhaNuncaViraUmPrefixo) {
  // bcrypt's C interface stops at NUL: "abcd1234" would be what gets hashed.
  std::string comNulo("abcd1234\0xyz", 12);
  EXPECT_THROW(auth::HashSenha(comNulo), apperr::Error);
  auto h = auth::HashSenha("abcd1234");
  EXPECT_FALSE(auth::VerificarSenha(comNulo, h));
}

TEST(Senha, PrecisaRehash) {
  auto h12 = auth::HashSenha("Correta123");
  auto h13 = h12;
  h13[5] = '3';
  auto h10 = HashComCusto("Correta123", 10);
  auto h2a = h12;
  h2a[2] = 'a';
  const std::pair<std::string, bool> casos[] = {
      {"", true},   {"texto-qualquer", true},  {"$1$abc$def", true}, {h10, true}, {h12, false}, {h13, false},
      {h2a, false}, {h12.substr(0, 59), true}, {h12 + "x", true},
  };
  for (const auto& [hash, esperado] : casos) EXPECT_EQ(auth::PrecisaRehash(hash), esperado) << hash;
  EXPECT_TRUE(auth::VerificarSenha("Correta123", h10));
  EXPECT_FALSE(auth::VerificarSenha("Correta123", "texto-qualquer"));
}
