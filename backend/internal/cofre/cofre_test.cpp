/*
 * Tests the vault through its public operations: round trips, a fixed stored form, fresh nonces,
 * tampering, a missing key and two vaults sharing a key. Failures are compared by their internal
 * cause, since the public message is the same for all of them.
 */
#include "cofre/cofre.h"

#include <gtest/gtest.h>

#include "apperr/apperr.h"

namespace cf = tivra::cofre;

namespace {

const std::string kChave = "chave de teste do cofre com 32+ caracteres";

// The cause text of the Internal error an operation throws ("" when it does not throw).
std::string CausaDaFalha(const std::function<void()>& f) {
  // Also checks that the outside sees only the generic 500 error. An exception of another type is
  // not caught and fails the test.
  try {
    f();
  } catch (const tivra::apperr::Error& e) {
    EXPECT_EQ(e.code(), "INTERNAL_ERROR");
    EXPECT_EQ(e.message(), "Erro interno do servidor");
    EXPECT_EQ(e.status(), 500);
    return tivra::apperr::Texto(e.cause());
  }
  return "";
}

// Turns each pair of hex digits into one byte; a final odd digit would be ignored.
std::string Hex(std::string_view h) {
  std::string s;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    s.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return s;
}

const char* const kAdulterado = "falha ao decifrar: conteúdo adulterado ou chave de criptografia trocada";
const char* const kIndisponivel = "cofre indisponível: FISCAL_ENCRYPTION_KEY não configurada";

}  // namespace

TEST(Cofre, DecifraOQueCifrou) {
  auto c = cf::NovoCofre(kChave);
  ASSERT_TRUE(c.Disponivel());
  // The explicit length of 12 keeps the embedded zero bytes, which a plain C string constructor
  // would cut at the first one.
  std::string binario("\0\x01\xff\x00segredo\0", 12);
  const std::string casos[] = {"", "senha do certificado", binario, std::string(1 << 20, 'x')};
  for (const auto& plano : casos) {
    std::string guardado = c.Cifrar(plano);
    // Even the empty text takes 28 bytes, the nonce plus the tag.
    EXPECT_EQ(guardado.size(), 12 + plano.size() + 16);
    EXPECT_EQ(c.Decifrar(guardado), plano);
  }
  EXPECT_EQ(c.DecifrarTexto(c.CifrarTexto("token do e-mail")), "token do e-mail");
}

// A stored form made by an independent AES-GCM implementation: SHA-256 of the key text,
// nonce first, tag last.
TEST(Cofre, AbreFormaGuardadaPorOutraImplementacao) {
  auto c = cf::NovoCofre(kChave);
  auto guardado =
      Hex("0102030405060708090a0b0c3e2174062422543e787df568275938acac1fae4b8208bd7c82591c5d560f0ef6943f89871fbaaef61fa2"
          "99");
  EXPECT_EQ(c.DecifrarTexto(guardado), "certificado A1: senha ção");
}

TEST(Cofre, CadaCifragemTemSeuNonce) {
  auto c = cf::NovoCofre(kChave);
  auto a = c.Cifrar("mesmo texto"), b = c.Cifrar("mesmo texto");
  EXPECT_NE(a, b);
  EXPECT_NE(a.substr(0, 12), b.substr(0, 12));
}

TEST(Cofre, ConteudoAlteradoOuChaveTrocadaFalham) {
  auto c = cf::NovoCofre(kChave);
  const std::string guardado = c.Cifrar("código de segurança do NFC-e");
  // One changed byte in the nonce, in the ciphertext and in the tag.
  for (size_t pos :
       {size_t{0}, size_t{11}, size_t{12}, guardado.size() / 2, guardado.size() - 17, guardado.size() - 1}) {
    std::string alterado = guardado;
    alterado[pos] = static_cast<char>(alterado[pos] ^ 0x01);
    EXPECT_EQ(CausaDaFalha([&] { c.Decifrar(alterado); }), kAdulterado) << pos;
  }
  EXPECT_EQ(CausaDaFalha([&] { c.Decifrar(guardado.substr(0, guardado.size() - 1)); }), kAdulterado);
  EXPECT_EQ(CausaDaFalha([&] { c.Decifrar(guardado + "x"); }), kAdulterado);
  EXPECT_EQ(CausaDaFalha([&] { c.Decifrar(guardado.substr(0, 20)); }), kAdulterado);  // shorter than nonce + tag
  // One byte short of a nonce gives a different cause from the 20-byte case above.
  EXPECT_EQ(CausaDaFalha([&] { c.Decifrar(guardado.substr(0, 11)); }), "conteúdo cifrado inválido");
  EXPECT_EQ(CausaDaFalha([&] { c.Decifrar(""); }), "conteúdo cifrado inválido");

  auto outra = cf::NovoCofre(kChave + "!");
  EXPECT_EQ(CausaDaFalha([&] { outra.Decifrar(guardado); }), kAdulterado);
}

TEST(Cofre, ChaveVaziaDeixaOCofreIndisponivel) {
  for (const auto& c : {cf::NovoCofre(""), cf::Cofre()}) {
    EXPECT_FALSE(c.Disponivel());
    EXPECT_EQ(CausaDaFalha([&] { c.Cifrar("x"); }), kIndisponivel);
    // Forty bytes would pass both length checks, so the missing cipher is the only reason to fail.
    EXPECT_EQ(CausaDaFalha([&] { c.Decifrar(std::string(40, 'x')); }), kIndisponivel);
  }
}

TEST(Cofre, CofresDaMesmaChaveAbremUmODoOutro) {
  auto fiscal = cf::NovoCofre(kChave), boletos = cf::NovoCofre(kChave);
  // Opened in both directions, because the key depends only on the text and not on the vault
  // object.
  EXPECT_EQ(boletos.Decifrar(fiscal.Cifrar("client secret do banco")), "client secret do banco");
  EXPECT_EQ(fiscal.Decifrar(boletos.Cifrar("chave da nuvem")), "chave da nuvem");
}
