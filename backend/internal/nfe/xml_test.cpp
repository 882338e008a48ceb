/*
 * Pins the exact output of the XML writer and of the text, number, date and quoting helpers. Most
 * cases are tables of input and expected result, walked by a loop that prints the input when a row
 * fails, so a new case is one more row. The helpers are called directly, with no shared state
 * between tests; decimals and zoned instants come from the `teste` helpers.
 */
#include <gtest/gtest.h>

#include "nfe/notas_de_teste.h"
#include "nfe/xml.h"

namespace tivra::nfe {
namespace {

using teste::D;

// Attributes keep insertion order, z before b, with no sorting. atributo returns the element
// itself and so can be chained, while filho returns the new child, which is why both children are
// added through raiz.
TEST(NFeXML, EscreveSemDeclaracaoSemEspacosENuncaAutoFechado) {
  no raiz("a");
  raiz.atributo("z", "1").atributo("b", "x&y");
  raiz.filho("vazio");
  raiz.filho("c", "R&D <ltda>");
  EXPECT_EQ(raiz.Bytes(), "<a z=\"1\" b=\"x&amp;y\"><vazio></vazio><c>R&amp;D &lt;ltda&gt;</c></a>");
}

// Inputs holding control bytes are built with an explicit length of 5, since a plain literal would
// end at the NUL in "nul\0!". Malformed UTF-8 gives one U+FFFD for each bad byte, so the
// three-byte surrogate gives three, while the well-formed U+FFFE gives one.
TEST(NFeXML, TabelaDeEscapes) {
  struct Caso {
    std::string entrada, saida;
  } casos[] = {
      {"a\"b'c", "a&#34;b&#39;c"},
      {"t\tl\nr\r", "t&#x9;l&#xA;r&#xD;"},
      {std::string("x\x01y\x1fz", 5), "x\xEF\xBF\xBDy\xEF\xBF\xBDz"},
      {std::string("nul\0!", 5), "nul\xEF\xBF\xBD!"},
      {"inv\xC3(\xFF", "inv\xEF\xBF\xBD(\xEF\xBF\xBD"},          // broken sequence and stray byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},                          // U+FFFE
      {"São Paulo – ’ 😀", "São Paulo – ’ 😀"},
  };
  // Each entry is checked alone, as an attribute value and as element text: all three must use the
  // same escapes, even for quotes and line breaks inside text.
  for (const auto& c : casos) {
    std::string s;
    escapar(c.entrada, s);
    EXPECT_EQ(s, c.saida) << c.entrada;
    no n("x", c.entrada);
    n.atributo("v", c.entrada);
    EXPECT_EQ(n.Bytes(), "<x v=\"" + c.saida + "\">" + c.saida + "</x>");
  }
}

TEST(NFeXML, TextoLimpaDobraECorta) {
  std::string sessenta(59, 'a');
  struct Caso {
    std::string entrada;
    size_t maximo;
    std::string saida;
  } casos[] = {
      {"  Rua  das\tFlores\n", 60, "Rua das Flores"},
      {sessenta + " bc", 60, sessenta},  // 61 characters, the 60th a blank: 59 remain
      {std::string(70, 'x'), 60, std::string(60, 'x')},
      {"Açúcar cristal ÇÃÕ ÿ", 60, "Açúcar cristal ÇÃÕ ÿ"},
      {"ação", 3, "açã"},  // code points, not bytes
      {"linha\x01\x7f\xc2\x85"
       "fim",
       60, "linha fim"},
      {"a\xc2\xa0\xe2\x80\x83"
       "b\xe3\x80\x80"
       "c",
       60, "a b c"},  // NBSP, em space, ideographic space
      {"Café D’Ávila – “extra” — ok…", 60, "Café D'Ávila - \"extra\" - ok..."},
      {"Őrség ﬁno ½ ² ™ ⅓ fim", 60, "Orség fino ½ ² TM fim"},  // ⅓ has U+2044 inside
      {"caf\x65\xcc\x81", 60, "café"},                         // decomposed é composes and keeps its accent
      {"x\xe2\x82\xac y \xe4\xb8\xad z", 60, "x y z"},         // € and CJK have no Latin-1 form
      {"ok\xff\xfe!", 60, "ok !"},
      {"", 60, ""},
  };
  for (const auto& c : casos) EXPECT_EQ(texto(c.entrada, c.maximo), c.saida) << c.entrada;
  EXPECT_EQ(digitos("(11) 3333-4444 r. 2"), "11333344442");
}

// Columns follow the order of the assertions below. unitario pads to 2 places but drops further
// trailing zeros: 0.1234567890123 rounds to 0.1234567890 and is written 0.123456789. opcional
// differs from dinheiro only where the rounded amount is zero, as with 0.004.
TEST(NFeXML, FormatosDeNumero) {
  struct Caso {
    const char* valor;
    std::string unit, dinheiro, opc, quatro, tres;
  } casos[] = {
      {"12.5", "12.50", "12.50", "12.50", "12.5000", "12.500"},
      {"3", "3.00", "3.00", "3.00", "3.0000", "3.000"},
      {"1.5", "1.50", "1.50", "1.50", "1.5000", "1.500"},
      {"2", "2.00", "2.00", "2.00", "2.0000", "2.000"},
      {"0.1234567890123", "0.123456789", "0.12", "0.12", "0.1235", "0.123"},
      {"0.12345678905", "0.1234567891", "0.12", "0.12", "0.1235", "0.123"},
      {"0.004", "0.004", "0.00", "", "0.0040", "0.004"},
      {"0.005", "0.005", "0.01", "0.01", "0.0050", "0.005"},
      {"-1.005", "-1.005", "-1.01", "-1.01", "-1.0050", "-1.005"},
      {"1234567.891", "1234567.891", "1234567.89", "1234567.89", "1234567.8910", "1234567.891"},
  };
  for (const auto& c : casos) {
    auto d = D(c.valor);
    EXPECT_EQ(unitario(d), c.unit) << c.valor;
    EXPECT_EQ(dinheiro(d), c.dinheiro) << c.valor;
    EXPECT_EQ(opcional(d), c.opc) << c.valor;
    EXPECT_EQ(quatroCasas(d), c.quatro) << c.valor;
    EXPECT_EQ(tresCasas(d), c.tres) << c.valor;
  }
  // Tax value: to 16 places, then 2, half away from zero.
  EXPECT_EQ(dinheiro(valorDoImposto(D("0.05"), D("17"))), "0.01");
  EXPECT_EQ(dinheiro(valorDoImposto(D("100.00"), D("18"))), "18.00");
  // Below half a cent the tax rounds down to zero, yet dinheiro still writes 0.00 where opcional
  // would give empty text.
  EXPECT_EQ(dinheiro(valorDoImposto(D("0.03"), D("16.6666"))), "0.00");  // 0.004999998
  EXPECT_EQ(dinheiro(valorDoImposto(D("144.85"), D("7.6"))), "11.01");   // 11.0086
}

TEST(NFeXML, DataHoraNaZonaDoValorSemConverter) {
  EXPECT_EQ(dataHora(teste::Em("America/Sao_Paulo", 2026, 3, 5, 14, 7, 9)), "2026-03-05T14:07:09-03:00");
  EXPECT_EQ(dataHora(teste::Em("UTC", 2026, 3, 5, 14, 7, 9)), "2026-03-05T14:07:09+00:00");
  EXPECT_EQ(dataHora(teste::Em("Asia/Kolkata", 2026, 12, 31, 23, 59, 59)), "2026-12-31T23:59:59+05:30");
  // The extra 999 ms must be cut off, not rounded up to second 06, and a null zone must print the
  // UTC offset.
  DataHora semZona{teste::Em("UTC", 2026, 1, 2, 3, 4, 5).instante + std::chrono::milliseconds(999), nullptr};
  EXPECT_EQ(dataHora(semZona), "2026-01-02T03:04:05+00:00");
  // 23:30 in São Paulo is already the next day in UTC: the date is the zone's own.
  EXPECT_EQ(data(teste::Em("America/Sao_Paulo", 2026, 6, 3, 23, 30, 0)), "2026-06-03");
}

// Quotes and backslashes gain a backslash, newline has its short form, and other control or
// invalid bytes become \x plus two digits. Valid UTF-8 stays readable.
TEST(NFeXML, CitarComoOVerboQDoGo) {
  EXPECT_EQ(citar("10"), "\"10\"");
  EXPECT_EQ(citar("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(citar("x\ny\x01"), "\"x\\ny\\x01\"");
  EXPECT_EQ(citar("ção"), "\"ção\"");
  EXPECT_EQ(citar("\xff"), "\"\\xff\"");
}

}  // namespace
}  // namespace tivra::nfe
