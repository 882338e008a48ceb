/*
 * Checks key composition, the check digit, the refusal of bad parts and the issuer rules against
 * fixed values. Base supplies parts that Montar accepts, and the tests change a copy of it. Codigo
 * turns a thrown application error into its code, so accepted and refused input can be compared in
 * the same way.
 */
#include "fiscal/chave.h"

#include <gtest/gtest.h>

#include <date/tz.h>

#include "apperr/apperr.h"

using namespace tivra;

namespace {

// An empty string means nothing was thrown. Other exception types pass through and fail the test.
std::string Codigo(const std::function<void()>& f) {
  try {
    f();
    return "";
  } catch (const apperr::Error& e) {
    return e.code();
  }
}

fiscal::ChaveDeAcesso Base() {
  fiscal::ChaveDeAcesso c;
  c.CodigoUF = 35;
  // 15:00 UTC is noon in São Paulo, so the key's year and month are 2601 in both zones.
  c.Emissao = tempo::Instante(date::sys_days{date::year{2026} / 1 / 15} + std::chrono::hours(15));
  c.ZonaEmissao = date::locate_zone("America/Sao_Paulo");
  c.CNPJ = "12345678000199";
  c.Modelo = 65;
  c.Serie = 1;
  c.Numero = 123;
  c.TipoEmissao = 1;
  c.CodigoNumerico = 1;
  return c;
}

}  // namespace

TEST(FiscalChave, VetoresDeMontagemEDigito) {
  EXPECT_EQ(fiscal::DigitoVerificador("3526011234567800019965001000000123100000001"), 5);
  EXPECT_EQ(fiscal::DigitoVerificador("35260112ABC34501DE3565001000000123100000001"), 8);
  // The trailing lower-case letter is outside the accepted set, so the result is 0 whatever the
  // other characters are.
  EXPECT_EQ(fiscal::DigitoVerificador("3526011234567800019965001000000123100000001a"), 0);
  EXPECT_EQ(fiscal::DigitoVerificador("1"), 9);  // 1*2 = 2: remainder 2 gives 9
  EXPECT_EQ(fiscal::DigitoVerificador("0"), 0);  // remainder 0
  EXPECT_EQ(fiscal::DigitoVerificador("6"), 0);  // 12: remainder 1
  EXPECT_EQ(fiscal::DigitoVerificador("5"), 1);  // remainder 10
  auto c = Base();
  // Reads as 35, 2601, the CNPJ, 65, 001, 000000123, 1, 00000001 and the check digit 5.
  EXPECT_EQ(c.Montar(), "35260112345678000199650010000001231000000015");
  c.CNPJ = "12ABC34501DE35";
  auto alfa = c.Montar();
  EXPECT_EQ(alfa, "35260112ABC34501DE35650010000001231000000018");
  EXPECT_TRUE(fiscal::ChaveValida(alfa));
  auto letra19 = alfa;
  // Index 18 is just past the letter range and index 5 just before it; index 8 lies inside, where
  // a capital is allowed but a small letter is not.
  letra19[18] = 'A';
  EXPECT_FALSE(fiscal::ChaveValida(letra19));
  auto letra6 = alfa;
  letra6[5] = 'A';
  EXPECT_FALSE(fiscal::ChaveValida(letra6));
  auto minuscula = alfa;
  minuscula[8] = 'b';
  EXPECT_FALSE(fiscal::ChaveValida(minuscula));
  // A CPF issuer goes in as "000" and the 11 digits.
  c.CNPJ = "00052998224725";
  EXPECT_EQ(c.Montar().substr(6, 14), "00052998224725");
}

TEST(FiscalChave, PartesRecusadas) {
  struct Caso {
    std::function<void(fiscal::ChaveDeAcesso&)> mudar;
    std::string codigo;
  };
  // An empty code means the part is accepted. The last two rows pass the named range checks and
  // are caught by length: a nine-digit numeric code or a two-digit emission type makes 44
  // characters instead of 43.
  for (const auto& [mudar, codigo] : std::vector<Caso>{
           {[](auto& c) { c.CodigoUF = 10; }, "INVALID_STATE_CODE"},
           {[](auto& c) { c.CodigoUF = 54; }, "INVALID_STATE_CODE"},
           {[](auto& c) { c.CodigoUF = 18; }, ""},
           {[](auto& c) { c.CNPJ = "12.345.678/0001"; }, "INVALID_ISSUER_DOCUMENT"},
           {[](auto& c) { c.CNPJ = "12abc34501de35"; }, "INVALID_ISSUER_DOCUMENT"},
           {[](auto& c) { c.Modelo = 59; }, "INVALID_MODEL"},
           {[](auto& c) { c.Serie = 0; }, ""},
           {[](auto& c) { c.Serie = 1000; }, "INVALID_SERIES"},
           {[](auto& c) { c.Numero = 0; }, "INVALID_NUMBER"},
           {[](auto& c) { c.Numero = 1000000000; }, "INVALID_NUMBER"},
           {[](auto& c) { c.CodigoNumerico = 100000000; }, "INTERNAL_ERROR"},
           {[](auto& c) { c.TipoEmissao = 10; }, "INTERNAL_ERROR"},
       }) {
    // Each row starts from fresh parts, so only its own change can cause the error.
    auto c = Base();
    mudar(c);
    EXPECT_EQ(Codigo([&] { c.Montar(); }), codigo);
  }
}

TEST(FiscalChave, UFDoMunicipioEmitenteECodigoNumerico) {
  EXPECT_EQ(fiscal::CodigoUFDoIBGE(" 3550308 "), 35);
  // Both failures carry the same code, so the message is what tells them apart.
  try {
    fiscal::CodigoUFDoIBGE("3");
    ADD_FAILURE();
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.message(), "Código IBGE do município inválido ou não informado na filial");
  }
  try {
    // 99 passes the digit test and fails the 11 to 53 range.
    fiscal::CodigoUFDoIBGE("9912345");
    ADD_FAILURE();
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.message(), "Código IBGE do município inválido na filial");
  }
  // The punctuated CPF is still recognised, and a state registration doesn't help for model 65.
  // For model 55 a registration of blanks counts as missing.
  EXPECT_EQ(Codigo([] { fiscal::ValidarEmitente(65, "529.982.247-25", "123"); }), "ISSUER_REQUIRES_CNPJ");
  EXPECT_EQ(Codigo([] { fiscal::ValidarEmitente(55, "52998224725", "  "); }), "RURAL_PRODUCER_IE_REQUIRED");
  EXPECT_EQ(Codigo([] { fiscal::ValidarEmitente(55, "52998224725", "123"); }), "");
  EXPECT_EQ(Codigo([] { fiscal::ValidarEmitente(65, "12345678000199", ""); }), "");
  // The bounds are those of the eight-digit field; a larger value would make Montar fail.
  for (int i = 0; i < 200; ++i) {
    auto v = fiscal::CodigoNumericoAleatorio(5);
    EXPECT_NE(v, 5);
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 99999999);
  }
}
