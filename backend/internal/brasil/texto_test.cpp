#include "brasil/texto.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include "testsupport/banco.h"

namespace br = tivra::brasil;

TEST(BrasilTexto, NormalizarBuscaTiraEspacosAcentosECedilha) {
  const std::pair<const char*, const char*> casos[] = {
      {"  Café com AÇÚCAR  ", "cafe com acucar"},
      {"\t\u00A0Pão de Queijo\u3000\n", "pao de queijo"},  // Unicode white space at both ends
      {"Cafe\u0301", "cafe"},                              // combining accent
      {"ÀÉÎÕÜ àéîõü Ññ Çç", "aeiou aeiou nn cc"},
      {"100% _algodão_", "100% _algodao_"},  // LIKE wildcards stay as typed
      {"  ", ""},
      {"", ""},
  };
  for (const auto& [entrada, esperado] : casos) EXPECT_EQ(br::NormalizarBusca(entrada), esperado) << entrada;
}

TEST(BrasilTexto, NormalizarComporESemAcento) {
  EXPECT_EQ(br::Normalizar("  Jose\u0301  "), "José");  // NFC: one precomposed letter
  EXPECT_EQ(br::Normalizar("Josu\u00E9"), "Josué");
  EXPECT_EQ(br::SemAcento("Ação Ñoño"), "Acao Nono");
  EXPECT_EQ(br::SemAcento("Ação  "), "Acao  ");  // no trimming
  const std::string invalido = "ab\xC3\x28";
  EXPECT_EQ(br::SemAcento(invalido), invalido);  // invalid UTF-8 comes back unchanged
  EXPECT_EQ(br::Normalizar(" " + invalido + " "), invalido);
}

TEST(BrasilTexto, MinusculoSoTrocaAsLetras) {
  const std::pair<std::string, std::string> casos[] = {
      {"Fin@Empresa.COM", "fin@empresa.com"},
      {"ÇÃO ÁÉÍ Ñ", "ção áéí ñ"},
      {"  Já  ", "  já  "},            // no trimming
      {"Cafe\u0301", "cafe\u0301"},    // no composing
      {"ab\xC3\x28Z", "ab\xC3\x28Z"},  // invalid UTF-8 comes back unchanged
      {"", ""},
  };
  for (const auto& [entrada, esperado] : casos) EXPECT_EQ(br::Minusculo(entrada), esperado) << entrada;
}

TEST(BrasilTexto, OpcionaisAusentesQuandoVazios) {
  EXPECT_EQ(br::Texto("  Loja  "), "Loja");
  EXPECT_EQ(br::Texto(" \t "), std::nullopt);
  EXPECT_EQ(br::Digitos("01310-100"), "01310100");
  EXPECT_EQ(br::Digitos("sem número"), std::nullopt);
  EXPECT_EQ(br::UF(" sp "), "SP");
  EXPECT_EQ(br::UF(""), std::nullopt);
  EXPECT_EQ(br::Documento("11.222.333/0001-81"), "11222333000181");
  EXPECT_EQ(br::Documento("./-"), std::nullopt);
}

namespace {

// texto_busca of each text, computed by the database in one round trip.
std::vector<std::string> TextoBusca(const tivra::testsupport::BancoDeTeste& banco, const std::vector<std::string>& v) {
  std::string junto;
  for (const auto& s : v) junto += s + "\x1f";
  junto.pop_back();
  auto linhas = banco.Consultar(
      "SELECT texto_busca(s) FROM unnest(string_to_array($1, E'\\x1f')) WITH ORDINALITY AS u(s, i) ORDER BY i",
      {junto});
  std::vector<std::string> r;
  for (const auto& l : linhas) r.push_back(l.value_or("<NULL>"));
  return r;
}

}  // namespace

class BrasilTextoNoBanco : public tivra::testsupport::ComBanco {};

// Stored names and typed searches must fold alike, or a search misses rows it should find.
TEST_F(BrasilTextoNoBanco, NormalizarBuscaIgualATextoBusca) {
  std::vector<std::string> textos = {
      "Café com Açúcar",
      "PÃO DE QUEIJO MINEIRO",
      "Cafe\u0301 expresso",
      "São João d'Oeste",
      "Ñandú",
      "Água Mineral 500ml",
      "Feijão Preto Tipo 1",
      "LINGÜIÇA TOSCANA",
      "Coração de Galinha",
      "Maçã Fuji",
      "Nº 8 - 1ª linha",  // ordinals are kept by both
      "ÁÀÂÃÄÅ áàâãäå ÉÈÊË éèêë ÍÌÎÏ íìîï ÓÒÔÕÖ óòôõö ÚÙÛÜ úùûü Çç Ññ Ýýÿ",
      "100% algodão_premium",
      "ΑΒΓ Ωμέγα",
      "Ünïcödé ÀÉÎ",
      "Tiếng Việt",
      "İstanbul",
  };
  // Every letter with a canonical accent in Latin-1 Supplement and Latin Extended-A: the
  // letters shop names and products are written with. (Ligatures and symbols such as æ, ß,
  // "–" are folded further by the database's dictionary and are left out on purpose.)
  auto acentuada = [](int32_t cp) {
    const utf8proc_property_t* p = utf8proc_get_property(cp);
    return (p->category == UTF8PROC_CATEGORY_LU || p->category == UTF8PROC_CATEGORY_LL) &&
           p->decomp_seqindex != UINT16_MAX && p->decomp_type == 0;
  };
  std::string letras;
  int n = 0;
  for (int32_t cp = 0xC0; cp <= 0x17F; ++cp) {
    if (!acentuada(cp)) continue;
    utf8proc_uint8_t buf[4];
    letras.append(reinterpret_cast<char*>(buf), static_cast<size_t>(utf8proc_encode_char(cp, buf)));
    ++n;
  }
  ASSERT_GT(n, 150);
  textos.push_back(letras);

  auto banco = TextoBusca(Banco(), textos);
  ASSERT_EQ(banco.size(), textos.size());
  for (size_t i = 0; i < textos.size(); ++i) EXPECT_EQ(br::NormalizarBusca(textos[i]), banco[i]) << textos[i];
}
