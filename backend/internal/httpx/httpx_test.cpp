#include "httpx/httpx.h"

#include <gtest/gtest.h>

namespace tivra::httpx {
namespace {

const std::string kT = "\xEF\xBF\xBD";  // U+FFFD

// Every class of ill-formed input PostgreSQL refuses as UTF-8 comes out valid, one U+FFFD per
// maximal ill-formed subpart; well-formed text, up to the last code point, is kept as it is.
TEST(TextoDoTransporte, SequenciasMalFormadasViramUmaTrocaCadaUma) {
  struct Caso {
    std::string nome, entrada, saida;
  };
  const std::vector<Caso> casos = {
      {"ASCII", "Mozilla/5.0 (X11)", "Mozilla/5.0 (X11)"},
      {"UTF-8 de 2, 3 e 4 bytes", "a\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"limites válidos", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"},
      {"Latin-1", "Integra\xE7\xE3o", "Integra" + kT + kT + "o"},
      {"0xFF e 0xFE", "x\xFF\xFEy", "x" + kT + kT + "y"},
      {"continuação solta",
       "\x80"
       "a\xBF",
       kT + "a" + kT},
      {"forma longa de 2 bytes", "\xC0\xAF\xC1\xBF", kT + kT + kT + kT},
      {"forma longa de 3 bytes", "\xE0\x80\xAF", kT + kT + kT},
      {"surrogate", "\xED\xA0\x80", kT + kT + kT},
      {"acima de U+10FFFF", "\xF4\x90\x80\x80\xF5\x80", kT + kT + kT + kT + kT + kT},
      {"sequência truncada no fim", "ab\xE2\x82", "ab" + kT},
      {"sequência truncada antes de ASCII", "\xF0\x9F\x98z", kT + "z"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(TornarUTF8(c.entrada), c.saida) << c.nome;
    EXPECT_TRUE(UTF8Valido(TornarUTF8(c.entrada))) << c.nome;
    EXPECT_EQ(UTF8Valido(c.entrada), c.entrada == c.saida) << c.nome;
  }
}

TEST(TextoDoTransporte, CorteNuncaParteUmCaractere) {
  const std::string s = "ab\xC3\xA9\xE2\x82\xAC";  // a b é €
  const std::vector<std::pair<size_t, std::string>> casos = {{0, ""},           {2, "ab"}, {3, "ab"}, {4, "ab\xC3\xA9"},
                                                             {6, "ab\xC3\xA9"}, {7, s},    {50, s}};
  for (const auto& [limite, esperado] : casos) EXPECT_EQ(CortarUTF8(s, limite), esperado) << limite;
}

// What the transport hands up is valid already: the path after its escapes too; the query
// keeps its escapes, which each reader judges when it decodes them.
TEST(TextoDoTransporte, RequisicaoChegaValida) {
  Request r;
  r.DefinirDoTransporte("GET", "/a\xFF/b%E9?q=\xE7&s=%FF",
                        {{"User-Agent",
                          "Balan\xE7"
                          "a/1"},
                         {"X", "ok"}});
  EXPECT_EQ(r.Metodo, "GET");
  EXPECT_EQ(r.CaminhoBruto, "/a" + kT + "/b%E9");
  EXPECT_EQ(r.Caminho, "/a" + kT + "/b" + kT);
  EXPECT_EQ(r.Consulta, "q=" + kT + "&s=%FF");
  EXPECT_EQ(r.Header.Get("User-Agent"), "Balan" + kT + "a/1");
  EXPECT_EQ(r.Header.Get("X"), "ok");
}

}  // namespace
}  // namespace tivra::httpx
