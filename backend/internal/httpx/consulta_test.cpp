/*
 * Checks the query readers and the identifier parsers through requests that carry nothing but a
 * query string, or through plain texts. The cases centre on the edges: defaults and clamping,
 * repeated and empty parameters, signs, overflow, and the exact field and message of a refusal.
 */
#include "httpx/consulta.h"

#include <gtest/gtest.h>

#include "apperr/apperr.h"

namespace tivra::httpx {
namespace {

Request Com(std::string consulta) {
  Request r;
  r.Consulta = std::move(consulta);
  return r;
}

TEST(PageRequest, LimitesEPadroes) {
  struct Caso {
    std::string consulta;
    int page, limit;
    std::string order;
  };
  // Each case gives the query, then the expected page, limit and order. They show that an
  // unreadable page does not disturb the limit beside it, that the first of two "order" values
  // wins, and that only the whole word "desc" selects DESC.
  std::vector<Caso> casos = {
      {"", 1, 50, "ASC"},
      {"limit=0", 1, 50, "ASC"},
      {"limit=1000", 1, 200, "ASC"},
      {"limit=-5", 1, 50, "ASC"},
      {"page=-3", 1, 50, "ASC"},
      {"page=abc&limit=7", 1, 7, "ASC"},
      {"page=+4&limit=%2010%20", 4, 10, "ASC"},
      {"order=DeSc", 1, 50, "DESC"},
      {"order=desc&order=asc", 1, 50, "DESC"},
      {"order=descending", 1, 50, "ASC"},
  };
  for (const auto& c : casos) {
    auto p = ParsePageRequest(Com(c.consulta));
    EXPECT_EQ(p.Page, c.page) << c.consulta;
    EXPECT_EQ(p.Limit, c.limit) << c.consulta;
    EXPECT_EQ(p.Order, c.order) << c.consulta;
  }
  EXPECT_EQ(ParsePageRequest(Com("page=3&limit=20")).Offset(), 40);
  // The product is 429496729200, far beyond 32 bits, so this fails if the offset is ever computed
  // in int.
  EXPECT_EQ(ParsePageRequest(Com("page=2147483647&limit=200")).Offset(), int64_t{2147483646} * 200);
}

TEST(PageRequest, SortSearchEFiltrosPermitidos) {
  // The plus signs around the search text decode to white space and are trimmed. "tipo" is allowed
  // but empty and "segredo" is not allowed, so neither reaches the filters.
  auto p = ParsePageRequest(Com("sort=nome&search=+caf%C3%A9+&ativo=true&tipo=&segredo=x"), {"ativo", "tipo"});
  EXPECT_EQ(p.Sort, "nome");
  EXPECT_EQ(p.Search, "café");
  EXPECT_EQ(p.Filters, (std::map<std::string, std::string>{{"ativo", "true"}}));
}

TEST(Query, BoolEInt) {
  for (std::string v : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(QueryBool(Com("x=" + v), "x"), true) << v;
  for (std::string v : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(QueryBool(Com("x=" + v), "x"), false) << v;
  for (std::string v : {"", "yes", "tRUE", "2"}) EXPECT_EQ(QueryBool(Com("x=" + v), "x"), std::nullopt) << v;
  EXPECT_EQ(QueryInt(Com("n=-12"), "n", 9), -12);
  EXPECT_EQ(QueryInt(Com("n=1.5"), "n", 9), 9);
  // %2B is an escaped plus, so the reader sees "+-1" here and "+7" in the next check.
  EXPECT_EQ(QueryInt(Com("n=%2B-1"), "n", 9), 9);
  EXPECT_EQ(QueryInt(Com("n=%2B7"), "n", 9), 7);
  EXPECT_EQ(QueryInt(Com("n=99999999999"), "n", 9), 9);
  EXPECT_EQ(QueryString(Com("a=1&a=2"), "a"), "1");
  EXPECT_EQ(QueryString(Com("b=1"), "a"), "");
}

TEST(ParseUUID, FormasAceitasEMensagemSobOCampo) {
  // Braced, URN and unhyphenated spellings, in either letter case, must all come out in the one
  // lower-case hyphenated form.
  for (std::string s : {"3f2b8a50-52f3-4c1e-9d7e-2a1b1c0d9e8f", "{3F2B8A50-52F3-4C1E-9D7E-2A1B1C0D9E8F}",
                        "urn:uuid:3f2b8a50-52f3-4c1e-9d7e-2a1b1c0d9e8f", "3f2b8a5052f34c1e9d7e2a1b1c0d9e8f"})
    EXPECT_EQ(ParseUUID(s, "id").String(), "3f2b8a50-52f3-4c1e-9d7e-2a1b1c0d9e8f") << s;
  try {
    ParseUUID("abc", "id");
    FAIL();
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.status(), 422);
    EXPECT_EQ(e.code(), "VALIDATION_ERROR");
    EXPECT_EQ(*e.fields(), (apperr::Campos{{"id", "Identificador inválido"}}));
  }
}

TEST(ParseUUIDs, TodosNaOrdemOuErroSobAChaveDaLista) {
  // The first identifier is sent twice to show that duplicates are kept in place.
  const std::string a = "3f2b8a50-52f3-4c1e-9d7e-2a1b1c0d9e8f", b = "00000000-0000-0000-0000-000000000001";
  auto ids = ParseUUIDs({a, b, a}, "role_ids");
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0].String(), a);
  EXPECT_EQ(ids[1].String(), b);
  EXPECT_EQ(ids[2].String(), a);
  EXPECT_TRUE(ParseUUIDs({}, "role_ids").empty());

  // The last list holds a valid identifier with a space after it: the texts are not trimmed. The
  // error key is the list's name, without the position of the bad element.
  for (const std::vector<std::string>& textos : {std::vector<std::string>{a, "x"}, {""}, {a + " "}}) {
    try {
      ParseUUIDs(textos, "permission_ids");
      ADD_FAILURE() << "sem erro";
    } catch (const apperr::Error& e) {
      EXPECT_EQ(e.code(), "VALIDATION_ERROR");
      ASSERT_NE(e.fields(), nullptr);
      EXPECT_EQ(*e.fields(), (apperr::Campos{{"permission_ids", "Contém identificador inválido"}}));
    }
  }
}

}  // namespace
}  // namespace tivra::httpx
