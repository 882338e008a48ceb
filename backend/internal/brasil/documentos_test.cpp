/*
 * Pins the validators, normalisers and masks of the Brazilian documents with GoogleTest. Most
 * tests walk a table of inputs and expected answers with EXPECT, so a wrong row is reported with
 * its input and the remaining rows still run. Valid numbers stand beside near misses that differ
 * in a digit, a letter or the length. The tests share only the row type and can run in any order.
 */
#include "brasil/documentos.h"

#include <gtest/gtest.h>

namespace br = tivra::brasil;

namespace {
struct Caso {
  const char* entrada;
  bool valido;
};
}  // namespace

// In 529.982.237-25 the first sum falls from 295 to 292, which asks for a 5 where the text has a
// 2. The rows with an A have 11 characters, so they get past the length check.
TEST(BrasilDocumentos, ValidarCPF) {
  const Caso casos[] = {
      {"529.982.247-25", true},  {"52998224725", true},     {" 529 982 247 25 ", true},
      {"529.982.247-24", false},  // wrong second check digit
      {"529.982.237-25", false},  // wrong first check digit
      {"111.111.111-11", false},  // all equal, although the check digits fit
      {"000.000.000-00", false}, {"529.982.247-2A", false}, {"52998224A25", false},
      {"5299822472", false},     {"529982247250", false},   {"", false},
  };
  for (const auto& c : casos) EXPECT_EQ(br::ValidarCPF(c.entrada), c.valido) << c.entrada;
}

// 12.ABC.345/01DE-35 has sums 459 and 424, remainders 8 and 6, hence the digits 3 and 5. The row
// of fourteen A is refused for its letters in the check positions, before the all-equal test is
// reached.
TEST(BrasilDocumentos, ValidarCNPJNumericoEAlfanumerico) {
  const Caso casos[] = {
      {"11.222.333/0001-81", true},
      {"11222333000181", true},
      {"11.444.777/0001-61", true},
      {"12.ABC.345/01DE-35", true},  // alphanumeric form
      {"12abc34501de35", true},      // lower case is raised
      {"11.222.333/0001-82", false},
      {"11.222.333/0001-91", false},
      {"12.ABC.345/01DE-36", false},
      {"00.000.000/0000-00", false},  // all equal, although the check digits fit
      {"AAAAAAAAAAAAAA", false},
      {"12ABC34501DE3A", false},  // 14th is a letter
      {"12ABC34501DEA5", false},  // 13th is a letter
      {"1122233300018", false},
      {"112223330001811", false},
      {"12.ÁBC.345/01DE-35", false},  // the accented letter is dropped: 13 characters
      {"", false},
  };
  for (const auto& c : casos) EXPECT_EQ(br::ValidarCNPJ(c.entrada), c.valido) << c.entrada;
}

TEST(BrasilDocumentos, ValidarCPFouCNPJPeloTamanho) {
  const Caso casos[] = {
      {"529.982.247-25", true}, {"11.222.333/0001-81", true},  {"12ABC34501DE35", true},
      {"529982247250", false},  // 12 characters
      {"5299822472", false},    {"11.222.333/0001-82", false}, {"", false},
  };
  for (const auto& c : casos) EXPECT_EQ(br::ValidarCPFouCNPJ(c.entrada), c.valido) << c.entrada;
}

// The check digit of 00000000 fits, since its sum is 0, so it is the all-equal rule that refuses
// it. 03600029145 and 123456789012345 fail on their lengths, 11 and 15.
TEST(BrasilDocumentos, ValidarGTIN) {
  const Caso casos[] = {
      {"96385074", true},
      {"036000291452", true},
      {"4006381333931", true},
      {"7891000315507", true},
      {"10012345678902", true},
      {"4006381333932", false},
      {"03600029145", false},
      {"00000000", false},
      {"99999999999999", false},
      {"123456789012345", false},
      {"", false},
      {"4006-3813-3393-1", true},  // only the digits count
      {"٩٦٣٨٥٠٧٤", true},          // Arabic-Indic digits are decimal digits too
  };
  for (const auto& c : casos) EXPECT_EQ(br::ValidarGTIN(c.entrada), c.valido) << c.entrada;
}

// Only the number of digits counts here, with no list of real codes behind it. 1310-100 shows that
// a lost leading zero is not put back: 7 digits fail.
TEST(BrasilDocumentos, CodigosContamSoOsDigitos) {
  EXPECT_TRUE(br::ValidarCEP("01310-100"));
  EXPECT_TRUE(br::ValidarCEP("01310100"));
  EXPECT_FALSE(br::ValidarCEP("1310-100"));
  EXPECT_FALSE(br::ValidarCEP("013101000"));
  EXPECT_TRUE(br::ValidarCodigoIBGE("3550308"));
  EXPECT_FALSE(br::ValidarCodigoIBGE("355030"));
  EXPECT_TRUE(br::ValidarNCM("2201.10.00"));
  EXPECT_FALSE(br::ValidarNCM("2201.10.0"));
}

TEST(BrasilDocumentos, ChaveNoFormato) {
  const std::string numerica = "35240111222333000181650010000000011000000015";
  const std::string alfanumerica =
      "352401"
      "12ABC34501DE35"
      "650010000000011000000015";
  // ASSERT stops the test here: with a base key of the wrong length, the refusals below could come
  // from the length and prove nothing about the letters.
  ASSERT_EQ(numerica.size(), 44u);
  ASSERT_EQ(alfanumerica.size(), 44u);
  // The key is taken as it is, so lower case and a trailing space are refused, unlike in the
  // validators above.
  const std::pair<std::string, bool> casos[] = {
      {numerica, true},
      {alfanumerica, true},
      {"3524011122233300018165001000000001100000001", false},   // 43
      {"A5240111222333000181650010000000011000000015", false},  // letter before the CNPJ
      {"352401"
       "12ABC34501DEA5"
       "650010000000011000000015",
       false},  // letter in the CNPJ check digits
      {"352401"
       "12abc34501de35"
       "650010000000011000000015",
       false},  // not normalised
      {"35240111222333000181650010000000011000000015 ", false},
  };
  for (const auto& [chave, ok] : casos) EXPECT_EQ(br::ChaveNoFormato(chave), ok) << chave;
}

TEST(BrasilDocumentos, NormalizacaoEMascaras) {
  EXPECT_EQ(br::NormalizarDocumento(" 12.abc.345/01de-35 "), "12ABC34501DE35");
  EXPECT_EQ(br::NormalizarDocumento("Ção-1"), "O1");
  // The Arabic-Indic digit stays, although NormalizarDocumento would drop it.
  EXPECT_EQ(br::SomenteDigitos("(11) 9 8765-4321 ٣"), "11987654321٣");
  EXPECT_EQ(br::FormatarCPF("52998224725"), "529.982.247-25");
  EXPECT_EQ(br::FormatarCPF("529.982.247-25"), "529.982.247-25");
  EXPECT_EQ(br::FormatarCPF("5299822472"), "5299822472");
  EXPECT_EQ(br::FormatarCNPJ("11222333000181"), "11.222.333/0001-81");
  EXPECT_EQ(br::FormatarCNPJ("12abc34501de35"), "12.ABC.345/01DE-35");
  EXPECT_EQ(br::FormatarCNPJ("1122233300018"), "1122233300018");  // 13 characters: unchanged
}

// A check digit of 0 comes from a remainder of 0, 1 (CNPJ) or 10 (CPF): the branch most
// easily written wrong.
TEST(BrasilDocumentos, DigitoVerificadorZero) {
  const Caso cpfs[] = {
      {"526.018.159-06", true},  {"821.993.518-90", true},  {"52601815906", true},
      {"526.018.159-16", false}, {"526.018.159-00", false}, {"821.993.518-91", false},
      {"821.993.518-00", false},
  };
  // 526.018.159 sums to 199, remainder 1, and 821.993.518-9 to 341, remainder 0: both ways to a 0,
  // one in each check digit.
  for (const auto& c : cpfs) EXPECT_EQ(br::ValidarCPF(c.entrada), c.valido) << c.entrada;
  const Caso cnpjs[] = {
      {"28.084.148/5253-03", true},  {"26.330.434/8395-50", true},  {"28084148525303", true},
      {"28.084.148/5253-13", false}, {"28.084.148/5253-00", false}, {"26.330.434/8395-51", false},
      {"26.330.434/8395-00", false},
  };
  // The same pair for CNPJ: 28.084.148/5253 sums to 232, remainder 1, and 26.330.434/8395-5 to
  // 275, remainder 0.
  for (const auto& c : cnpjs) EXPECT_EQ(br::ValidarCNPJ(c.entrada), c.valido) << c.entrada;
  EXPECT_TRUE(br::ValidarCPFouCNPJ("52601815906"));
  EXPECT_TRUE(br::ValidarCPFouCNPJ("26330434839550"));
}
