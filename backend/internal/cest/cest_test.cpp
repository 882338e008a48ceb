// The CEST table decoded from the real embedded resource, its ranking, and its routes.
#include "cest/cest.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "apperr/apperr.h"
#include "recursos_cest.h"
#include "testsupport/api.h"

using namespace tivra;
using nlohmann::json;

namespace {

// Reduces items to their codes so that a whole ranking can be compared in one assertion.
std::vector<std::string> Codigos(const std::vector<cest::Item>& itens) {
  std::vector<std::string> out;
  for (const auto& i : itens) out.push_back(i.CEST);
  return out;
}

// A gzip stream of `texto`.
std::string Gzip(const std::string& texto) {
  // Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer in place of the zlib ones.
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the largest size the output can take, so one deflate call with Z_FINISH is
  // enough; the string is cut to the real length afterwards.
  std::string out(deflateBound(&z, texto.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(texto.data()));
  z.avail_in = static_cast<uInt>(texto.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

// Checks the real resource both through a table decoded here and through the package functions,
// which use their own copy.
TEST(CEST, TabelaEmbutidaDecodificaSemOSegmento28) {
  auto bytes = recursos::Buscar(recursos::cest(), "cest.json.gz");
  ASSERT_TRUE(bytes);
  auto t = cest::Tabela::Decodificar(*bytes);
  EXPECT_GT(t.Tamanho(), 900u);
  EXPECT_EQ(t.Consultado(), "01/07/2026");
  EXPECT_EQ(cest::Consultado(), "01/07/2026");
  // The code has seven digits, so the miss comes from the left-out segment and not from its form.
  EXPECT_FALSE(t.Buscar("2800100"));  // door-to-door items are left out
  auto cerveja = t.Buscar("03.021.03");
  ASSERT_TRUE(cerveja);
  EXPECT_EQ(cerveja->Descricao, "Cerveja em lata");
  EXPECT_EQ(cerveja->Segmento, "Cervejas, chopes, refrigerantes, águas e outras bebidas");
  // A lookup by code matches no prefix, so the NCM stays empty.
  EXPECT_EQ(cerveja->NCM, "");
  // T-shirts (6109.10.00) and toys (9503.00.10) would "require" a CEST only through
  // segment 28's whole chapters.
  EXPECT_FALSE(cest::Exige("61091000"));
  EXPECT_FALSE(cest::Exige("95030010"));
}

TEST(CEST, SugestoesOrdenadasPelaDescricaoEPeloPrefixo) {
  // The description yields "cerveja" and "lata"; "Cerveja em lata" shares both and moves ahead of
  // lower codes such as 03.021.00. Every hit matched on all eight digits, so prefix length decides
  // nothing here and equal scores fall back to code order.
  auto cerveja = cest::Sugerir("2203.00.00", "Cerveja lata 350ml");
  EXPECT_EQ(Codigos(cerveja), (std::vector<std::string>{"03.021.03", "03.021.00", "03.021.01", "03.021.02", "03.021.04",
                                                        "03.021.05", "03.021.06", "03.023.00"}));
  for (const auto& i : cerveja) EXPECT_EQ(i.NCM, "22030000");
  // Plural, accents and letter case rank alike; stopwords never count.
  EXPECT_EQ(Codigos(cest::Sugerir("22030000", "CERVEJA LATAS")), Codigos(cerveja));
  // "Outros", "tipo" and "com" are stopwords, "de" and "ml" are too short, and "Latas" loses its
  // plural.
  EXPECT_EQ(cest::TermosDoCEST("Outros tipo de Latas  com 350ml, Gás"), (std::vector<std::string>{"lata", "gas"}));

  // With no description the score is 0. The reported prefix has seven digits and still covers the
  // eight-digit NCM.
  auto compressor = cest::Sugerir("84149039", "");
  ASSERT_EQ(Codigos(compressor), (std::vector<std::string>{"01.035.00"}));
  EXPECT_EQ(compressor[0].NCM, "8414903");  // the first prefix that covers it

  auto leite = Codigos(cest::Sugerir("04011010", ""));
  // Stops the test here if the list is short, because the iterator range below needs at least two
  // elements.
  ASSERT_GE(leite.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(leite.begin(), leite.begin() + 2),
            (std::vector<std::string>{"17.016.00", "17.016.01"}));  // eight-digit prefix before six

  // Four digits are refused by length, while 99999999 is well formed and simply has no matching
  // prefix.
  EXPECT_TRUE(cest::Sugerir("2203", "").empty());
  EXPECT_TRUE(cest::Sugerir("99999999", "").empty());
  EXPECT_TRUE(cest::Exige("22030000"));
  EXPECT_FALSE(cest::Exige("99999999"));
  EXPECT_TRUE(cest::Serve("03.021.03", "22030000"));
  // The code exists but does not cover this NCM; on the next line the code itself has only six
  // digits.
  EXPECT_FALSE(cest::Serve("03.021.03", "22021000"));
  EXPECT_FALSE(cest::Serve("030210", "22030000"));
  EXPECT_EQ(cest::Formatado("0302103"), "03.021.03");
  EXPECT_EQ(cest::Formatado("03-021"), "03021");
  // Separators are dropped before the lookup, so a dash works as well as a dot.
  EXPECT_EQ(cest::Buscar("03-021-03")->CEST, "03.021.03");
  EXPECT_FALSE(cest::Buscar("030210"));
}

TEST(CEST, TabelaIlegivelFalhaEmVezDeFicarVazia) {
  // Each input fails at another step: not gzip, truncated JSON, missing "segmentos", no items, a
  // three-digit code, only a segment 28 item (skipped, so the table ends up empty), and a gzip
  // stream cut to its first 10 bytes.
  for (const auto& bytes : {std::string("não é gzip"), Gzip("{\"itens\": ["), Gzip(R"({"consultado":"x"})"),
                            Gzip(R"({"consultado":"01/07/2026","segmentos":{},"itens":[]})"),
                            Gzip(R"({"consultado":"01/07/2026","segmentos":{},"itens":[["123","22030000","x"]]})"),
                            Gzip(R"({"consultado":"01/07/2026","segmentos":{},"itens":[["2800100","84","x"]]})"),
                            Gzip("{}").substr(0, 10)}) {
    EXPECT_ANY_THROW(cest::Tabela::Decodificar(bytes)) << bytes.size();
  }
  // The counterpart of the cases above: a valid table built with the same helper decodes, which
  // shows that they fail because of their content.
  auto t = cest::Tabela::Decodificar(Gzip(
      R"({"consultado":"30/09/2026","segmentos":{"03":"Bebidas"},"itens":[["0302103","22030000","Cerveja em lata"]]})"));
  EXPECT_EQ(Codigos(t.Sugerir("22030000", "")), (std::vector<std::string>{"03.021.03"}));
}

namespace {

class CestApi : public testsupport::ComApiReal {};

}  // namespace

// Runs the routes end to end: suggestions by NCM, lookup by code, validation errors and access
// control.
TEST_F(CestApi, RotasComPermissaoDeProdutos) {
  auto t = Token(empresaA, {"products.read"});
  auto r = Chamar("GET", "/api/v1/cest?ncm=2203.00.00&descricao=Cerveja%20lata%20350ml", t);
  ASSERT_EQ(r.status, 200) << r.corpo;
  // A reference into `r`, which has to stay alive while `d` is used.
  const auto& d = r.corpo["data"];
  EXPECT_EQ(d["exige"], true);
  EXPECT_EQ(d["consultado"], "01/07/2026");
  // Asserted, not merely expected, because the checks below index up to element 7.
  ASSERT_EQ(d["sugestoes"].size(), 8u);
  // Compares the whole object, so an added or renamed key in the JSON of an item fails here.
  EXPECT_EQ(d["sugestoes"][0], (json{{"cest", "03.021.03"},
                                     {"descricao", "Cerveja em lata"},
                                     {"segmento", "Cervejas, chopes, refrigerantes, águas e outras bebidas"},
                                     {"ncm", "22030000"}}));
  EXPECT_EQ(d["sugestoes"][7]["cest"], "03.023.00");

  auto compressor = Chamar("GET", "/api/v1/cest?ncm=84149039", t).corpo["data"];
  ASSERT_EQ(compressor["sugestoes"].size(), 1u);
  EXPECT_EQ(compressor["sugestoes"][0]["cest"], "01.035.00");
  EXPECT_EQ(compressor["sugestoes"][0]["ncm"], "8414903");

  // No match is a normal answer: the list is an empty array rather than null, and the consultation
  // date is still sent.
  auto nenhum = Chamar("GET", "/api/v1/cest?ncm=9999.99.99", t).corpo["data"];
  EXPECT_EQ(nenhum, (json{{"exige", false}, {"sugestoes", json::array()}, {"consultado", "01/07/2026"}}));

  // Too few digits, no parameter at all and no digits give the same field error; the route does
  // not answer "exige": false for them.
  for (const auto& q : {"?ncm=2203", "", "?ncm=abc"}) {
    auto e = Chamar("GET", std::string("/api/v1/cest") + q, t);
    EXPECT_EQ(e.status, 422) << q;
    EXPECT_EQ(e.Campo("ncm"), "Informe o NCM com 8 dígitos") << q;
  }

  auto item = Chamar("GET", "/api/v1/cest/0302103", t);
  ASSERT_EQ(item.status, 200);
  EXPECT_EQ(item.corpo["data"]["cest"], "03.021.03");
  EXPECT_EQ(item.corpo["data"]["ncm"], "");
  // Six digits can never equal a seven-digit key, so the route answers 404 and not a validation
  // error.
  auto revogado = Chamar("GET", "/api/v1/cest/030210", t);
  EXPECT_EQ(revogado.status, 404);
  EXPECT_EQ(revogado.Codigo(), "CEST_INEXISTENTE");
  EXPECT_EQ(revogado.corpo["error"]["message"], "Este CEST não existe ou foi revogado no Convênio ICMS 142/2018");

  // A valid token without the products permission gets 403, whereas an empty token gets 401.
  EXPECT_EQ(Chamar("GET", "/api/v1/cest?ncm=22030000", Token(empresaA, {"customers.read"})).status, 403);
  EXPECT_EQ(Chamar("GET", "/api/v1/cest/0302103", "").status, 401);
}
