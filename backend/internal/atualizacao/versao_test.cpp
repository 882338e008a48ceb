/*
 * Pins down the update rules on fixed inputs: how version strings compare, how text becomes a file
 * name, which signatures the build's key accepts, and how base64 and SHA-256 text is read. The
 * signature test signs one release, then changes one input at a time, so a refusal points to that
 * input.
 */
#include "atualizacao/versao.h"

#include <gtest/gtest.h>

#include "testsupport/atualizacao_falsa.h"

namespace tivra::atualizacao {
namespace {

TEST(Versoes, ComparaComoTresNumeros) {
  // Text that is not three plain numbers counts as 0.0.0, so "1.4" equals "0.0.0" and is below
  // "0.0.1".
  struct Caso {
    const char *a, *b;
    int esperado;
  } casos[] = {
      {"1.1.0", "1.0.14", 1},  {"1.0.14", "1.1.0", -1}, {"v1.4.0-rc1", "1.4.0", 0}, {" 1.4.0+abc ", "1.4.0", 0},
      {"1.10.0", "1.9.9", 1},  {"1.4", "0.0.0", 0},     {"1.4.0.1", "0.0.0", 0},    {"1.4", "0.0.1", -1},
      {"a.b.c", "0.0.0", 0},   {"1..0", "0.0.0", 0},    {"1.-1.0", "0.0.0", 0},     {"vv1.0.0", "0.0.0", 0},
      {"2.0.0", "10.0.0", -1}, {"", "0.0.0", 0},        {"1.0.0-", "1.0.0", 0},
  };
  for (const auto& c : casos) EXPECT_EQ(CompararVersoes(c.a, c.b), c.esperado) << c.a << " x " << c.b;
}

TEST(Versoes, NomeSeguroTrocaTudoQueNaoEDigitoMinusculaPontoOuHifen) {
  EXPECT_EQ(NomeSeguro("1.5.0-RC"), "1.5.0-__");
  EXPECT_EQ(NomeSeguro("../../etc/x"), ".._.._etc_x");
  // Replacement goes byte by byte: the space, the plus and the two UTF-8 bytes of é give four
  // underscores.
  EXPECT_EQ(NomeSeguro("1.0 beta+é"), "1.0_beta___");
}

TEST(Assinatura, SoAceitaOQueAChaveDaCompilacaoAssinou) {
  ASSERT_FALSE(ChaveDaCompilacao().empty()) << "a compilação de teste cria o próprio par";
  std::string sha(64, 'a');
  std::string sig = testsupport::AssinarAtualizacao("1.1.0", sha, 1234);
  const std::string& k = ChaveDaCompilacao();
  EXPECT_TRUE(AssinaturaValida(k, "1.1.0", sha, 1234, sig));
  // Each signed field matters.
  EXPECT_FALSE(AssinaturaValida(k, "1.1.1", sha, 1234, sig));
  EXPECT_FALSE(AssinaturaValida(k, "1.1.0", std::string(64, 'b'), 1234, sig));
  EXPECT_FALSE(AssinaturaValida(k, "1.1.0", sha, 1235, sig));
  // Malformed keys and signatures are simply invalid.
  EXPECT_FALSE(AssinaturaValida("", "1.1.0", sha, 1234, sig));
  EXPECT_FALSE(AssinaturaValida(k, "1.1.0", sha, 1234, ""));
  EXPECT_FALSE(AssinaturaValida(k, "1.1.0", sha, 1234, sig.substr(0, sig.size() - 4)));
  EXPECT_FALSE(AssinaturaValida(k, "1.1.0", sha, 1234, " " + sig));
  std::string outraChave = k;
  // Swaps the first character for one that surely differs; the ASSERT above guarantees there is
  // one.
  outraChave[0] = outraChave[0] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(AssinaturaValida(outraChave, "1.1.0", sha, 1234, sig));
  // Each field ends in a newline, the last included; signer and verifier must build identical
  // bytes.
  EXPECT_EQ(MensagemAssinada("1.1.0", sha, 1234), "tivra-atualizacao-v1\n1.1.0\n" + sha + "\n1234\n");
}

TEST(Assinatura, Base64EstritoESha256) {
  EXPECT_EQ(Base64Estrito("YWJj"), "abc");
  EXPECT_EQ(Base64Estrito("YWI="), "ab");
  EXPECT_EQ(Base64Estrito("YQ=="), "a");
  // In turn: missing padding, padding inside, too much padding, a space, a trailing newline, and
  // the URL alphabet's hyphen.
  for (const char* ruim : {"YWJ", "YW=j", "Y===", "YW J", "YWJj\n", "YWI-"}) EXPECT_FALSE(Base64Estrito(ruim)) << ruim;
  EXPECT_EQ(Sha256Normalizado(" " + std::string(64, 'A') + " "), std::string(64, 'a'));
  EXPECT_EQ(Sha256Normalizado(std::string(63, 'a')), "");
  EXPECT_EQ(Sha256Normalizado(std::string(63, 'a') + "g"), "");
}

}  // namespace
}  // namespace tivra::atualizacao
