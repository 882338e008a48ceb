/*
 * Exercises the product API end to end: requests go through `Chamar` with a company's token, and
 * the replies are compared with fixed expectations or with rows read straight from the database.
 * `ProdutosApi` adds small helpers to the shared catalogue fixture, and `ListaDeProdutos` builds
 * on it to compare list pages with a plain SQL statement used as the reference. Tests that are
 * about stale figures depend on the order of their requests, because an earlier request may leave
 * something the next one uses. Company B's token serves to show that nothing crosses from one
 * company to the other.
 */
#include "produtos/handler.h"

#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "produtos/catalogo_test.h"

using namespace tivra;
using nlohmann::json;

namespace {

class ProdutosApi : public catalogo_teste::ComCatalogo {
 protected:
  // An empty `token` stands for company A's. The status is checked with EXPECT because
  // GoogleTest's ASSERT macros only work in functions that return void.
  json Produto(const std::string& id, const std::string& token = "") {
    auto r = Chamar("GET", "/api/v1/produtos/" + id, token.empty() ? tokenA : token);
    EXPECT_EQ(r.status, 200) << r.corpo;
    return r.corpo["data"];
  }
  // Counts the price rows that belong to no branch. The count comes back as text, so callers
  // compare it with "1" and not with 1.
  std::string Precos(const std::string& id) {
    return Banco().Valor("SELECT COUNT(*) FROM product_prices WHERE product_id = $1 AND branch_id IS NULL", {id});
  }
};

TEST_F(ProdutosApi, CodigoAutomaticoPulaOsUsadosENaoGastaNumeroNumaFalha) {
  auto primeiro = Chamar("POST", "/api/v1/produtos", tokenA, json{{"descricao", "Arroz 5kg"}});
  ASSERT_EQ(primeiro.status, 201) << primeiro.corpo;
  EXPECT_EQ(primeiro.corpo["message"], "Produto cadastrado com sucesso");
  EXPECT_EQ(primeiro.corpo["data"]["codigo"], "1");
  EXPECT_EQ(primeiro.corpo["data"]["tipo"], "SIMPLES");
  EXPECT_EQ(primeiro.corpo["data"]["unidade"], "UN");
  EXPECT_EQ(primeiro.corpo["data"]["fiscal"]["origem"], 0);

  // Code 2 is typed by hand and is also what the counter would give next. The creation after it
  // sends only blanks as its code, which counts as no code, so the counter has to step over 2 and
  // land on 3.
  Criar("/api/v1/produtos", {{"descricao", "Feijão"}, {"codigo", "2"}});
  auto terceiro = Chamar("POST", "/api/v1/produtos", tokenA, json{{"descricao", "Óleo"}, {"codigo", "   "}});
  EXPECT_EQ(terceiro.corpo["data"]["codigo"], "3");

  // A creation that fails after drawing a number gives it back.
  auto falha = Chamar("POST", "/api/v1/produtos", tokenA,
                      json{{"descricao", "Cesta"},
                           {"tipo", "KIT"},
                           {"itens_kit", {{{"component_id", Uuid::V4().String()}, {"quantidade", 1}}}}});
  EXPECT_EQ(falha.status, 422);
  EXPECT_EQ(falha.corpo["error"]["code"], "COMPONENT_NOT_FOUND");
  // The refused kit would have been number 4. Had its number been spent, this product would get 5.
  EXPECT_EQ(Chamar("POST", "/api/v1/produtos", tokenA, json{{"descricao", "Sal"}}).corpo["data"]["codigo"], "4");

  // Another company counts from 1.
  EXPECT_EQ(Chamar("POST", "/api/v1/produtos", tokenB, json{{"descricao", "Sal"}}).corpo["data"]["codigo"], "1");
}

TEST_F(ProdutosApi, BuscaPelaDescricaoSemAcentoEPeloCodigo) {
  Criar("/api/v1/produtos", {{"descricao", "Café Torrado 500g"}, {"codigo", "X1"}});
  Criar("/api/v1/produtos", {{"descricao", "Pó de Arroz"}, {"codigo", "CAFE01"}});
  Criar("/api/v1/produtos", {{"descricao", "Leite"}, {"codigo", "L1"}, {"codigo_barras", "7890001112223"}});
  Criar("/api/v1/produtos", {{"descricao", "Chá"}, {"codigo", "C1"}, {"ativo", false}});

  // One product matches by its description, "Café" without the accent, and the other only by its
  // code, CAFE01. Sorting by code puts CAFE01 before X1, so the row that matched by code comes
  // first.
  auto r = Chamar("GET", "/api/v1/produtos?search=cafe&sort=codigo", tokenA);
  ASSERT_EQ(r.status, 200) << r.corpo;
  ASSERT_EQ(r.corpo["data"].size(), 2u);
  EXPECT_EQ(r.corpo["data"][0]["codigo"], "CAFE01");
  EXPECT_EQ(r.corpo["data"][1]["descricao"], "Café Torrado 500g");
  EXPECT_FALSE(r.corpo["data"][0].contains("codigos_barras"));
  // The digits sit in the middle of 7890001112223, so a match on the beginning of the barcode
  // would not find it.
  EXPECT_EQ(Chamar("GET", "/api/v1/produtos?search=0001112", tokenA).corpo["pagination"]["total"], 1);
  EXPECT_EQ(Chamar("GET", "/api/v1/produtos?search=c%25e", tokenA).corpo["pagination"]["total"], 2);  // % is a wildcard

  struct Caso {
    std::string consulta;
    int total;
    std::string primeiro;
  };
  // Bad list parameters are ignored, not refused: an unknown sort column falls back to the
  // description, and an `ativo` that is no boolean leaves all 4 products in. The direction is
  // still honoured beside the unknown column, which is why "Pó de Arroz", the last description,
  // comes first.
  for (const auto& c : std::vector<Caso>{
           {"sort=nada&order=DESC", 4, "Pó de Arroz"},
           {"ativo=talvez", 4, "Café Torrado 500g"},
           {"ativo=0", 1, "Chá"},
           {"codigo_barras=7890001112223", 1, "Leite"},
           {"codigo_barras=L1", 0, ""},  // the product's own code is not a barcode
           {"tipo=KIT", 0, ""},
       }) {
    auto l = Chamar("GET", "/api/v1/produtos?" + c.consulta, tokenA);
    ASSERT_EQ(l.status, 200) << c.consulta;
    EXPECT_EQ(l.corpo["pagination"]["total"], c.total) << c.consulta;
    if (c.total > 0) {
      EXPECT_EQ(l.corpo["data"][0]["descricao"], c.primeiro) << c.consulta;
    }
  }
  // Page 9 with 2 rows each starts at row 16, past the 4 that exist. The data must be an empty
  // array, not null, and the total must still count every match.
  auto alem = Chamar("GET", "/api/v1/produtos?page=9&limit=2", tokenA);
  EXPECT_EQ(alem.corpo["data"], json::array());
  EXPECT_EQ(alem.corpo["pagination"]["total"], 4);
  EXPECT_EQ(Chamar("GET", "/api/v1/produtos?category_id=xyz", tokenA).corpo["error"]["fields"]["category_id"],
            "Identificador inválido");
}

// Every page and total of the list equal the straightforward statement's: the matches with
// texto_busca computed on the spot, ordered by the column and then the id. The catalogue has
// runs of equal descriptions, prices and dates, accents and letter case, inactive, deleted
// and other-company rows, and the walk goes one page past the end.
TEST_F(ProdutosApi, PaginasETotalIguaisAosDaConsultaSimples) {
  auto cat = Criar("/api/v1/categorias", {{"nome", "Mercearia"}});
  auto marca = Criar("/api/v1/marcas", {{"nome", "Serrana"}});
  // The different moduli make the columns tie in different groups: seven descriptions, three
  // prices, four creation dates, and one `updated_at` given to all 41 rows, so that order rests on
  // the id alone. Every fourth row is inactive, every fifth code starts with CAFE, and the even
  // rows have a barcode. Wrapping the insert in a CTE makes the statement return a single count.
  Banco().Valor(
      "WITH n AS (INSERT INTO products (company_id, codigo, codigo_barras, descricao, preco_venda, ativo, category_id, "
      "brand_id, created_at, updated_at) "
      "SELECT $1, CASE WHEN g % 5 = 0 THEN 'CAFE' ELSE 'K' END || g, "
      "CASE WHEN g % 2 = 0 THEN '78912345' || lpad(g::text, 5, '0') END, "
      "(ARRAY['Café Torrado', 'Cafe Torrado', 'CAFÉ Solúvel', 'café solúvel', 'Cafeteira Elétrica', "
      "'Açúcar Cristal', 'Pão de Açúcar'])[1 + g % 7], g % 3, g % 4 <> 0, "
      "CASE WHEN g % 3 = 0 THEN $2::uuid END, CASE WHEN g % 4 = 1 THEN $3::uuid END, "
      "'2025-03-01T12:00:00Z'::timestamptz - (g % 4) * interval '1 day', '2025-03-02T12:00:00Z' "
      "FROM generate_series(1, 41) g RETURNING 1) SELECT COUNT(*) FROM n",
      {empresaA.String(), cat, marca});
  // Both rows would match a search for "cafe", so a list that forgot the deletion mark or the
  // company would show an extra id.
  Banco().Valor(
      "INSERT INTO products (company_id, codigo, descricao, deleted_at) VALUES ($1, 'APAGADO', 'Café Torrado', NOW()), "
      "($2, 'OUTRA', 'Café Torrado', NULL) RETURNING 1",
      {empresaA.String(), empresaB.String()});

  // The reference statement. An empty `busca` or `ativo` switches its condition off, and the
  // search text goes into LIKE unescaped, so % and _ act as wildcards here as they must in the
  // API. Column and direction are joined into the text because SQL parameters cannot stand for
  // them. The id follows the same direction as the column, which fixes one exact order among ties.
  auto simples = [&](const std::string& busca, const std::string& coluna, const std::string& direcao,
                     const std::string& ativo) {
    return Banco().Consultar(
        "SELECT p.id FROM products p WHERE p.deleted_at IS NULL AND p.company_id = $1 AND ($3 = '' OR p.ativo = "
        "$3::boolean) AND ($2 = '' OR texto_busca(p.descricao) LIKE '%' || texto_busca($2) || '%' OR LOWER(p.codigo) "
        "LIKE '%' || texto_busca($2) || '%' OR LOWER(COALESCE(p.codigo_barras, '')) LIKE '%' || texto_busca($2) || "
        "'%') ORDER BY p." +
            coluna + " " + direcao + ", p.id " + direcao,
        {empresaA.String(), busca, ativo});
  };
  // Guards the test data. Rows 1 and 8, for instance, both get "Cafe Torrado"; without such ties
  // the comparison would pass even if the id were left out of the order.
  auto empates = Banco().Valor(
      "SELECT COUNT(*) - COUNT(DISTINCT descricao) FROM products WHERE company_id = $1 AND descricao_busca LIKE "
      "'%cafe%'",
      {empresaA.String()});
  ASSERT_NE(empates, "0");

  struct Caso {
    std::string busca, sort, order, ativo;
    std::string coluna;  // what the sort resolves to
  };
  // Some searches reach a row through one column only. "12345" is found in barcodes alone and,
  // limited to inactive rows, gives the 10 multiples of 4. "k_1" uses the single-character
  // wildcard and finds the codes K11, K21, K31 and K41.
  for (const auto& c : std::vector<Caso>{
           {"cafe", "", "", "", "descricao"},
           {"CAFÉ", "descricao", "desc", "", "descricao"},
           {"café solúvel", "codigo", "", "", "codigo"},
           {"acucar", "preco_venda", "DESC", "", "preco_venda"},
           {"cafe", "created_at", "asc", "true", "created_at"},
           {"caf", "updated_at", "desc", "", "updated_at"},
           {"c%e", "Descricao", "", "", "descricao"},  // an unknown column falls back
           {"12345", "preco_venda", "", "false", "preco_venda"},
           {"k_1", "codigo", "desc", "", "codigo"},
           {"", "preco_venda", "", "", "preco_venda"},
           {"", "descricao", "desc", "true", "descricao"},
           {"xyz", "", "", "", "descricao"},
       }) {
    auto esperado = simples(c.busca, c.coluna, c.order == "" || c.order == "asc" ? "ASC" : "DESC", c.ativo);
    std::string consulta = "/api/v1/produtos?limit=4&search=" + httplib::detail::encode_query_param(c.busca) +
                           "&sort=" + c.sort + "&order=" + c.order + (c.ativo.empty() ? "" : "&ativo=" + c.ativo);
    // Rounds up to whole pages of 4. All 41 rows make (41 + 3) / 4 = 11 pages, the last with one
    // row, and the loop also asks for page 12. A search without matches makes 0 pages and still
    // asks for page 1.
    size_t paginas = (esperado.size() + 3) / 4;
    for (size_t pagina = 1; pagina <= paginas + 1; ++pagina) {
      auto r = Chamar("GET", consulta + "&page=" + std::to_string(pagina), tokenA);
      ASSERT_EQ(r.status, 200) << consulta << r.corpo;
      EXPECT_EQ(r.corpo["pagination"]["total"], esperado.size()) << consulta;
      std::vector<std::optional<std::string>> ids;
      for (const auto& item : r.corpo["data"]) ids.emplace_back(item["id"].get<std::string>());
      // Both ends are clamped to the number of matches, which keeps the iterators inside the
      // vector. For page 12 of 41 rows the bounds 44 and 48 both become 41, so an empty page is
      // expected.
      size_t de = std::min(esperado.size(), (pagina - 1) * 4), ate = std::min(esperado.size(), pagina * 4);
      EXPECT_EQ(ids, decltype(ids)(esperado.begin() + static_cast<long>(de), esperado.begin() + static_cast<long>(ate)))
          << consulta << " página " << pagina;
    }
  }

  // A searched page carries each row whole, as the product's own read gives it.
  auto r = Chamar("GET", "/api/v1/produtos?search=cafe&sort=codigo&limit=12", tokenA);
  ASSERT_EQ(r.corpo["data"].size(), 12u);
  // Comparing whole objects catches any field that the list leaves out or formats differently from
  // the single read.
  for (const auto& item : r.corpo["data"]) EXPECT_EQ(item, Produto(item["id"].get<std::string>()));
}

TEST_F(ProdutosApi, CodigoSemDistinguirMaiusculasEGtinUnicos) {
  auto abc = Criar("/api/v1/produtos", {{"descricao", "Produto ABC"}, {"codigo", "ABC"}, {"gtin", "7891000100103"}});
  // "abc" collides with "ABC" because codes are unique without regard to case.
  auto dup = Chamar("POST", "/api/v1/produtos", tokenA, json{{"descricao", "Outro"}, {"codigo", "abc"}});
  EXPECT_EQ(dup.status, 409);
  EXPECT_EQ(dup.corpo["error"]["code"], "PRODUCT_CODE_ALREADY_EXISTS");
  EXPECT_EQ(dup.corpo["error"]["fields"]["codigo"], "Código já utilizado");
  // The hyphen is dropped before the comparison, so this is the GTIN already stored, written
  // another way. Its code Z is free, which leaves the GTIN as the only conflict.
  auto gtin = Chamar("POST", "/api/v1/produtos", tokenA,
                     json{{"descricao", "Outro"}, {"codigo", "Z"}, {"gtin", "7891000-100103"}});
  EXPECT_EQ(gtin.status, 409);
  EXPECT_EQ(gtin.corpo["error"]["code"], "GTIN_ALREADY_EXISTS");
  // Same main barcode twice is allowed; the other company may reuse the code.
  Criar("/api/v1/produtos", {{"descricao", "Um"}, {"codigo", "U1"}, {"codigo_barras", "123456"}});
  Criar("/api/v1/produtos", {{"descricao", "Dois"}, {"codigo", "U2"}, {"codigo_barras", "123456"}});
  Criar("/api/v1/produtos", {{"descricao", "Produto abc"}, {"codigo", "abc"}}, tokenB);

  auto excluido = Chamar("DELETE", "/api/v1/produtos/" + abc, tokenA);
  EXPECT_EQ(excluido.status, 200);
  EXPECT_EQ(excluido.corpo["message"], "Produto excluído com sucesso");
  EXPECT_FALSE(excluido.corpo.contains("data"));
  // A deleted product counts as not found, so deleting it twice answers 404 the second time.
  EXPECT_EQ(Chamar("DELETE", "/api/v1/produtos/" + abc, tokenA).status, 404);
  // Deletion frees both unique values: the code, here in the other letter case, and the GTIN can
  // be taken again at once.
  auto novo = Criar("/api/v1/produtos", {{"descricao", "Outro"}, {"codigo", "abc"}, {"gtin", "7891000100103"}});
  EXPECT_FALSE(novo.empty());
}

TEST_F(ProdutosApi, NovoPrecoDeVendaGravaUmaLinhaDeHistorico) {
  auto id = Criar("/api/v1/produtos", {{"descricao", "Refrigerante"}, {"preco_venda", 10}});
  // The creation itself writes the first history row.
  EXPECT_EQ(Precos(id), "1");
  // "10.00" as text equals the stored 10 as a decimal, so the update succeeds without a new
  // history row. Comparing the written forms instead would add one.
  auto igual = Chamar("PUT", "/api/v1/produtos/" + id, tokenA, json{{"preco_venda", "10.00"}});
  ASSERT_EQ(igual.status, 200) << igual.corpo;
  EXPECT_EQ(igual.corpo["message"], "Produto atualizado com sucesso");
  EXPECT_EQ(Precos(id), "1");
  auto novo = Chamar("PUT", "/api/v1/produtos/" + id, tokenA, json{{"preco_venda", 10.5}});
  EXPECT_EQ(novo.corpo["data"]["preco_venda"], "10.5");
  EXPECT_EQ(Precos(id), "2");
  // The price breaks a tie between rows with the same `created_at`, putting 10.5 ahead of 10. The
  // column gives its four decimals, "10.5000", while the API reply above drops the trailing zeros.
  EXPECT_EQ(Banco().Valor("SELECT preco_venda FROM product_prices WHERE product_id = $1 ORDER BY created_at DESC, "
                          "preco_venda DESC LIMIT 1",
                          {id}),
            "10.5000");
}

TEST_F(ProdutosApi, AtualizacaoLimpaOQueVemVazioEMantemOAusente) {
  auto cat = Criar("/api/v1/categorias", {{"nome", "Mercearia"}});
  auto id = Criar("/api/v1/produtos", {{"descricao", "Biscoito"},
                                       {"category_id", cat},
                                       {"codigo_barras", "998877"},
                                       {"estoque_maximo", 50},
                                       {"peso_liquido", "0.2"},
                                       {"fiscal", {{"ncm", "19053100"}, {"origem", 2}, {"aliquota_icms", 18}}}});
  auto p = Produto(id);
  EXPECT_EQ(p["categoria"], "Mercearia");
  EXPECT_EQ(p["fiscal"]["ncm"], "19053100");

  // Three ways of sending a field meet here. An empty string clears an optional field, null leaves
  // the field as it was, just like leaving it out, and the `fiscal` object is taken as a whole.
  auto r = Chamar("PUT", "/api/v1/produtos/" + id, tokenA,
                  json{{"category_id", ""},
                       {"codigo_barras", ""},
                       {"estoque_maximo", ""},
                       {"peso_liquido", nullptr},
                       {"descricao", nullptr},
                       {"fiscal", json::object()}});
  ASSERT_EQ(r.status, 200) << r.corpo;
  const auto& d = r.corpo["data"];
  EXPECT_EQ(d["category_id"], nullptr);
  EXPECT_FALSE(d.contains("categoria"));
  EXPECT_EQ(d["codigo_barras"], nullptr);
  EXPECT_EQ(d["estoque_maximo"], nullptr);
  // Null was sent for this field and for `descricao`, and both keep their values.
  EXPECT_EQ(d["peso_liquido"], "0.2");
  EXPECT_EQ(d["descricao"], "Biscoito");
  EXPECT_EQ(d["fiscal"]["ncm"], nullptr);
  // The empty `fiscal` object resets the whole group: `origem` goes from 2 back to its default 0,
  // and the NCM and the rate become null.
  EXPECT_EQ(d["fiscal"]["origem"], 0);
  EXPECT_EQ(d["fiscal"]["aliquota_icms"], nullptr);

  // Lengths are measured after trimming. Three blanks become an empty code, which is required, and
  // " a " becomes one character where two are the minimum. Both errors come back in the same
  // reply.
  auto branco = Chamar("PUT", "/api/v1/produtos/" + id, tokenA, json{{"codigo", "   "}, {"descricao", " a "}});
  EXPECT_EQ(branco.corpo["error"]["fields"], (json{{"codigo", "Campo obrigatório"}, {"descricao", "Valor mínimo: 2"}}));
  auto vazio = Chamar("PUT", "/api/v1/produtos/" + id, tokenA, json::object());
  EXPECT_EQ(vazio.corpo["error"]["code"], "NO_CHANGES");
  // The initial stock can only be given at creation. On an update the field is unknown and is
  // refused by name, not silently ignored.
  auto extra = Chamar("PUT", "/api/v1/produtos/" + id, tokenA, json{{"estoque_inicial", 1}});
  EXPECT_EQ(extra.status, 422);
  EXPECT_EQ(extra.corpo["error"]["fields"]["estoque_inicial"], "Campo não reconhecido");
}

TEST_F(ProdutosApi, RegrasDosCamposRespondem422SemGravar) {
  // The category exists but belongs to company B, so company A must get the same answer as for one
  // that does not exist.
  auto outraCat = Criar("/api/v1/categorias", {{"nome", "De B"}}, tokenB);
  struct Caso {
    json corpo;
    std::string campo, mensagem;
  };
  json base = {{"descricao", "Produto"}};
  // Copies the valid base and overlays the case's fields, so each request breaks a rule on purpose
  // while the description stays acceptable.
  auto com = [&](json extra) {
    json j = base;
    j.update(extra);
    return j;
  };
  // Each case sits just beyond a rule. For the GTIN 789100010010 the weighted sum is 17 + 3 × 10 =
  // 47, so the check digit is 3 and the ending 4 is refused. The promotion that ends at 23:59:59
  // stops one second before it starts, and " 1234567 " repeats "1234567" once trimmed.
  for (const auto& c : std::vector<Caso>{
           {com({{"tipo", "kit"}}), "tipo", "Tipo de produto inválido"},
           {com({{"gtin", "1111111111111"}}), "gtin", "GTIN inválido (dígito verificador não confere)"},
           {com({{"gtin", "7891000100104"}}), "gtin", "GTIN inválido (dígito verificador não confere)"},
           {com({{"preco_venda", -1}}), "preco_venda", "O preço de venda não pode ser negativo"},
           {com({{"preco_venda", "123456789012"}}), "preco_venda", "Valor acima do limite permitido"},
           {com({{"preco_venda", 5}, {"preco_promocional", 6}}), "preco_promocional",
            "O preço promocional não pode ser maior que o preço de venda"},
           {com({{"margem_lucro", -1}}), "margem_lucro", "A margem não pode ser negativa"},
           {com({{"promocao_inicio", "2026-01-31"}}), "promocao_inicio",
            "Data deve estar no formato RFC3339 (2026-01-31T00:00:00-03:00)"},
           {com({{"promocao_inicio", "2026-02-01T00:00:00-03:00"}, {"promocao_fim", "2026-01-31T23:59:59-03:00"}}),
            "promocao_fim", "O fim da promoção deve ser posterior ao início"},
           {com({{"fiscal", {{"aliquota_icms", "100.0001"}}}}), "fiscal.aliquota_icms",
            "A alíquota deve estar entre 0 e 100"},
           {com({{"fiscal", {{"aliquota_pis", "-0.01"}}}}), "fiscal.aliquota_pis",
            "A alíquota deve estar entre 0 e 100"},
           {com({{"fiscal", {{"ncm", "2202"}}}}), "fiscal.ncm", "NCM deve conter 8 dígitos"},
           {com({{"tipo", "KIT"}}), "itens_kit", "Um kit deve conter ao menos um componente"},
           {com({{"itens_kit", {{{"component_id", Uuid::V4().String()}, {"quantidade", 1}}}}}), "itens_kit",
            "Somente produtos do tipo KIT podem ter componentes"},
           {com({{"category_id", outraCat}}), "category_id", "Categoria não encontrada"},
           {com({{"codigos_barras", {{{"codigo", "1234567"}}, {{"codigo", " 1234567 "}}}}}), "codigos_barras",
            "Código repetido na lista: 1234567"},
           {com({{"codigos_barras", {{{"codigo", "1234567"}, {"fator", 0}}}}}), "codigos_barras",
            "O fator deve ser maior que zero"},
           {com({{"estoque_inicial", -1}, {"controla_estoque", false}}), "estoque_inicial",
            "O estoque inicial não pode ser negativo"},
           {com({{"estoque_inicial", 2}, {"controla_estoque", false}}), "estoque_inicial",
            "Este produto não controla estoque próprio"},
       }) {
    auto r = Chamar("POST", "/api/v1/produtos", tokenA, c.corpo);
    EXPECT_EQ(r.status, 422) << c.corpo << r.corpo;
    // A name such as "fiscal.aliquota_icms" is one flat key with a dot in it, not a path into
    // nested objects. If the key is missing, `operator[]` yields null and the comparison fails
    // with the reply printed.
    EXPECT_EQ(r.corpo["error"]["fields"][c.campo], c.mensagem) << c.corpo << r.corpo;
  }
  // None of the refused bodies may leave a product behind, nor a counter row for automatic codes.
  EXPECT_EQ(Contar("products"), "0");
  EXPECT_EQ(Contar("product_code_sequences"), "0");

  // Accepted edges: a rate of exactly 100, equal promotion ends, a zero initial stock.
  auto ok = Chamar("POST", "/api/v1/produtos", tokenA,
                   com({{"fiscal", {{"aliquota_icms", 100}}},
                        {"gtin", "7891000 100103"},
                        {"preco_venda", 5},
                        {"preco_promocional", 4},
                        {"promocao_inicio", "2026-01-31T00:00:00-03:00"},
                        {"promocao_fim", "2026-01-31T03:00:00Z"},
                        {"estoque_inicial", 0},
                        {"codigos_barras", {{{"codigo", "CX1234"}, {"descricao", "Caixa"}}}}}));
  // Midnight at -03:00 and 03:00Z are the same instant, so this promotion begins and ends at once
  // and is still accepted. The rule refuses only an end that comes before the start.
  ASSERT_EQ(ok.status, 201) << ok.corpo;
  EXPECT_EQ(ok.corpo["data"]["gtin"], "7891000100103");
  // The barcode was sent without a factor, and 1 is the default.
  EXPECT_EQ(ok.corpo["data"]["codigos_barras"][0]["fator"], "1");
}

// The server wires the stock module: a new product's initial stock is an entry in the caller's
// branch, in the same transaction as the product.
TEST_F(ProdutosApi, EstoqueInicialEntraNoEstoqueDaFilialDoUsuario) {
  // The third argument puts a branch in the token. The stock entry takes its branch from there,
  // since the product request names none.
  auto token = Token(empresaA, {"*"}, matrizA);
  auto r = Chamar("POST", "/api/v1/produtos", token,
                  json{{"descricao", "Arroz 5kg"}, {"preco_custo", "12.5"}, {"preco_venda", 20},
                       {"estoque_inicial", "4"}});
  ASSERT_EQ(r.status, 201) << r.corpo;
  std::string pid = r.corpo["data"]["id"];
  // Quantity and average cost in one value: the 4 units asked for, valued at the product's cost
  // price of 12.5. The decimals shown are those of the columns, four and six.
  EXPECT_EQ(Banco().Valor("SELECT quantidade::text || '/' || custo_medio::text FROM inventories "
                          "WHERE product_id = $1 AND branch_id = $2",
                          {pid, matrizA.String()}),
            "4.0000/12.500000");
  EXPECT_EQ(Banco().Valor("SELECT count(*) FROM inventory_movements WHERE product_id = $1", {pid}), "1");

  // Without a branch in the token the entry fails, and so does the product.
  auto semFilial = Chamar("POST", "/api/v1/produtos", tokenA,
                          json{{"descricao", "Feijão 1kg"}, {"preco_venda", 8}, {"estoque_inicial", "1"}});
  // The exact code is left open. What matters is that a missing branch is reported as the caller's
  // error and not as a server failure.
  EXPECT_GE(semFilial.status, 400) << semFilial.corpo;
  EXPECT_LT(semFilial.status, 500) << semFilial.corpo;
  // The product is written in the same transaction as the stock entry, so the failed entry has to
  // take it away too.
  EXPECT_EQ(Banco().Valor("SELECT count(*) FROM products WHERE descricao = 'Feijão 1kg'"), "0");
}

TEST_F(ProdutosApi, KitsEComponentes) {
  auto agua = Criar("/api/v1/produtos", {{"descricao", "Agua mineral"}, {"codigo", "A"}});
  auto copo = Criar("/api/v1/produtos", {{"descricao", "Copo"}, {"codigo", "B"}});
  auto deB = Criar("/api/v1/produtos", {{"descricao", "De B"}}, tokenB);
  auto kit =
      Chamar("POST", "/api/v1/produtos", tokenA,
             json{{"descricao", "Kit festa"},
                  {"tipo", "KIT"},
                  {"itens_kit",
                   {{{"component_id", copo}, {"quantidade", 2}}, {{"component_id", agua}, {"quantidade", "1.5"}}}}});
  ASSERT_EQ(kit.status, 201) << kit.corpo;
  auto kitID = kit.corpo["data"]["id"].get<std::string>();
  ASSERT_EQ(kit.corpo["data"]["itens_kit"].size(), 2u);
  // The glass was sent first and the water second, so this order can't come from the request.
  EXPECT_EQ(kit.corpo["data"]["itens_kit"][0]["descricao"], "Agua mineral");  // by the component's description
  EXPECT_EQ(kit.corpo["data"]["itens_kit"][0]["quantidade"], "1.5");

  struct Caso {
    std::string produto;
    json itens;
    int status;
    std::string codigo;
  };
  // In order: a kit inside itself, a component of another company, the same component twice, a
  // quantity of zero, a product that is no kit, and an unknown product. The last one sends an
  // empty list, which is valid in itself, so the 404 can come only from the product.
  for (const auto& c : std::vector<Caso>{
           {kitID, {{{"component_id", kitID}, {"quantidade", 1}}}, 422, "INVALID_KIT_ITEM"},
           {kitID, {{{"component_id", deB}, {"quantidade", 1}}}, 422, "COMPONENT_NOT_FOUND"},
           {kitID,
            {{{"component_id", agua}, {"quantidade", 1}}, {{"component_id", agua}, {"quantidade", 1}}},
            422,
            "VALIDATION_ERROR"},
           {kitID, {{{"component_id", agua}, {"quantidade", 0}}}, 422, "VALIDATION_ERROR"},
           {agua, {{{"component_id", copo}, {"quantidade", 1}}}, 422, "NOT_A_KIT"},
           {Uuid::V4().String(), json::array(), 404, "PRODUCT_NOT_FOUND"},
       }) {
    auto r = Chamar("PUT", "/api/v1/produtos/" + c.produto + "/itens-kit", tokenA, json{{"itens_kit", c.itens}});
    EXPECT_EQ(r.status, c.status) << c.itens << r.corpo;
    EXPECT_EQ(r.corpo["error"]["code"], c.codigo) << c.itens;
  }
  // The two components from the creation are still there: a refused list must not remove the old
  // one before it fails.
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM product_kit_items WHERE kit_id = $1", {kitID}), "2");

  // A component cannot go while a kit lists it, even a deleted kit.
  EXPECT_EQ(Chamar("DELETE", "/api/v1/produtos/" + kitID, tokenA).status, 200);
  // The kit has just been deleted, yet its component rows remain and still hold the glass in
  // place.
  auto emKit = Chamar("DELETE", "/api/v1/produtos/" + copo, tokenA);
  EXPECT_EQ(emKit.status, 409);
  EXPECT_EQ(emKit.corpo["error"]["code"], "PRODUCT_IN_KIT");

  // A deleted product cannot become a component; an empty list empties a kit.
  auto kit2 =
      Criar("/api/v1/produtos",
            {{"descricao", "Kit 2"}, {"tipo", "KIT"}, {"itens_kit", {{{"component_id", agua}, {"quantidade", 1}}}}});
  auto solto = Criar("/api/v1/produtos", {{"descricao", "Solto"}});
  EXPECT_EQ(Chamar("DELETE", "/api/v1/produtos/" + solto, tokenA).status, 200);
  auto r = Chamar("PUT", "/api/v1/produtos/" + kit2 + "/itens-kit", tokenA,
                  json{{"itens_kit", {{{"component_id", solto}, {"quantidade", 1}}}}});
  EXPECT_EQ(r.corpo["error"]["code"], "COMPONENT_NOT_FOUND");
  // An empty list is accepted here although a kit can't be created without components. The reply
  // then leaves `itens_kit` out instead of sending an empty array.
  auto vazio = Chamar("PUT", "/api/v1/produtos/" + kit2 + "/itens-kit", tokenA, json{{"itens_kit", json::array()}});
  ASSERT_EQ(vazio.status, 200) << vazio.corpo;
  EXPECT_EQ(vazio.corpo["message"], "Componentes do kit atualizados com sucesso");
  EXPECT_FALSE(vazio.corpo["data"].contains("itens_kit"));
}

TEST_F(ProdutosApi, LeitorAchaAsQuatroFontesENaoOInativo) {
  auto p = Criar("/api/v1/produtos", {{"descricao", "Cerveja lata"},
                                      {"codigo", "CERV1"},
                                      {"codigo_barras", "7896000000017"},
                                      {"gtin", "7891000100103"},
                                      {"codigos_barras", {{{"codigo", "17891000100100"}, {"fator", 12}}}}});
  Criar("/api/v1/produtos", {{"descricao", "Inativo"}, {"codigo", "INAT"}, {"ativo", false}});
  // The first four are the main barcode, the GTIN, the product's own code and an additional
  // barcode. The fifth is the own code between encoded blanks, which are trimmed before the
  // lookup.
  for (std::string codigo : {"7896000000017", "7891000100103", "CERV1", "17891000100100", "%20CERV1%20"}) {
    auto r = Chamar("GET", "/api/v1/produtos/codigo-barras/" + codigo, tokenA);
    ASSERT_EQ(r.status, 200) << codigo << r.corpo;
    EXPECT_EQ(r.corpo["data"]["id"], p);
    EXPECT_EQ(r.corpo["data"]["codigos_barras"][0]["fator"], "12");
  }
  // The lookup compares letter case even though uniqueness of codes ignores it, so "cerv1" finds
  // nothing while a new product could not take it either.
  auto caixa = Chamar("GET", "/api/v1/produtos/codigo-barras/cerv1", tokenA);  // case-sensitive
  EXPECT_EQ(caixa.status, 404);
  EXPECT_EQ(caixa.corpo["error"]["message"], "Produto não encontrado para o código informado");
  EXPECT_EQ(Chamar("GET", "/api/v1/produtos/codigo-barras/INAT", tokenA).status, 404);
  // Blanks alone reach the route but are empty after trimming, which is an error of its own and
  // not a product that was not found.
  EXPECT_EQ(Chamar("GET", "/api/v1/produtos/codigo-barras/%20%20", tokenA).corpo["error"]["code"], "BARCODE_REQUIRED");
  EXPECT_EQ(Chamar("GET", "/api/v1/produtos/codigo-barras/CERV1", tokenB).status, 404);

  // One code, two products: the product's own code beats another's additional barcode.
  auto dono = Criar("/api/v1/produtos", {{"descricao", "Dono do código"}, {"codigo", "55555555"}});
  Criar("/api/v1/produtos", {{"descricao", "Fardo"}, {"codigo", "F1"}, {"codigos_barras", {{{"codigo", "55555555"}}}}});
  EXPECT_EQ(Chamar("GET", "/api/v1/produtos/codigo-barras/55555555", tokenA).corpo["data"]["id"], dono);
}

TEST_F(ProdutosApi, OutraEmpresaNaoVeNemUsaNemAlteraOsProdutos) {
  auto cat = Criar("/api/v1/categorias", {{"nome", "Bebidas"}});
  auto marca = Criar("/api/v1/marcas", {{"nome", "Serrana"}});
  auto p = Criar("/api/v1/produtos", {{"descricao", "Suco"}, {"category_id", cat}, {"brand_id", marca}});
  // The kit and its component are company B's only products, which is where the counts of 2 at the
  // end come from.
  auto kitB =
      Criar("/api/v1/produtos",
            {{"descricao", "Kit B"},
             {"tipo", "KIT"},
             {"itens_kit",
              {{{"component_id", Criar("/api/v1/produtos", {{"descricao", "Item B"}}, tokenB)}, {"quantidade", 1}}}}},
            tokenB);
  // Kept as text to be compared after all attempts; an unchanged value shows that no request of
  // company B updated the row.
  auto antes = Banco().Valor("SELECT updated_at::text FROM products WHERE id = $1", {p});
  struct Caso {
    std::string metodo, caminho;
    json corpo;
    int status;
    std::string campo;
  };
  // A foreign product in the path answers 404, as if it did not exist. A foreign id inside the
  // body answers 422 instead, since the request's own target is fine and only the reference is
  // wrong. The component cases name no field, so only their status is checked.
  for (const auto& c : std::vector<Caso>{
           {"GET", "/api/v1/produtos/" + p, nullptr, 404, ""},
           {"PUT", "/api/v1/produtos/" + p, {{"descricao", "Tomado"}}, 404, ""},
           {"DELETE", "/api/v1/produtos/" + p, nullptr, 404, ""},
           {"PUT", "/api/v1/produtos/" + p + "/codigos-barras", {{"codigos_barras", json::array()}}, 404, ""},
           {"POST", "/api/v1/produtos", {{"descricao", "Xis"}, {"category_id", cat}}, 422, "category_id"},
           {"POST", "/api/v1/produtos", {{"descricao", "Xis"}, {"brand_id", marca}}, 422, "brand_id"},
           {"PUT", "/api/v1/produtos/" + kitB, {{"brand_id", marca}}, 422, "brand_id"},
           {"POST",
            "/api/v1/produtos",
            {{"descricao", "Xis"}, {"tipo", "KIT"}, {"itens_kit", {{{"component_id", p}, {"quantidade", 1}}}}},
            422,
            ""},
           {"PUT",
            "/api/v1/produtos/" + kitB + "/itens-kit",
            {{"itens_kit", {{{"component_id", p}, {"quantidade", 1}}}}},
            422,
            ""},
       }) {
    // A null body in the table means that the request is sent without one.
    auto r = Chamar(c.metodo, c.caminho, tokenB, c.corpo.is_null() ? std::nullopt : std::optional<json>(c.corpo));
    EXPECT_EQ(r.status, c.status) << c.metodo << " " << c.caminho << r.corpo;
    if (!c.campo.empty()) {
      EXPECT_TRUE(r.corpo["error"]["fields"].contains(c.campo)) << r.corpo;
    }
  }
  EXPECT_EQ(Chamar("GET", "/api/v1/produtos", tokenB).corpo["pagination"]["total"], 2);
  EXPECT_EQ(Chamar("GET", "/api/v1/produtos?search=suco", tokenB).corpo["pagination"]["total"], 0);
  EXPECT_EQ(Banco().Valor("SELECT updated_at::text FROM products WHERE id = $1", {p}), antes);
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM products WHERE company_id = $1", {empresaB.String()}), "2");
  // Neither the refused creation nor the refused component list may have linked the foreign
  // product to a kit.
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM product_kit_items WHERE component_id = $1", {p}), "0");
}

// The list's answers beside the plain statement's, asked twice over: the first reading of a
// filter counts its matches, the next ones use what it kept while the catalogue is unchanged.
class ListaDeProdutos : public ProdutosApi {
 protected:
  // Describes one filter twice: `parametros` is what the API receives, and the members after it
  // are the same conditions for the reference statement. They are kept in step by hand, and a case
  // that differs between the two compares different lists.
  struct Consulta {
    std::string rotulo, parametros;  // the query string without page and limit
    std::string busca, ativo, categoria;
    bool descendente = false;
  };

  // Orders by description and then id, both in the same direction, so it is a reference only for
  // lists sorted by description. Empty strings switch off the search, situation and category
  // conditions.
  std::vector<std::optional<std::string>> Esperado(const Consulta& c) {
    std::string dir = c.descendente ? "DESC" : "ASC";
    return Banco().Consultar(
        "SELECT p.id FROM products p WHERE p.deleted_at IS NULL AND p.company_id = $1 AND ($2 = '' OR "
        "texto_busca(p.descricao) LIKE '%' || texto_busca($2) || '%' OR LOWER(p.codigo) LIKE '%' || texto_busca($2) "
        "|| '%' OR LOWER(COALESCE(p.codigo_barras, '')) LIKE '%' || texto_busca($2) || '%') AND ($3 = '' OR p.ativo "
        "= $3::boolean) AND ($4 = '' OR p.category_id = $4::uuid) ORDER BY p.descricao " +
            dir + ", p.id " + dir,
        {empresaA.String(), c.busca, c.ativo, c.categoria});
  }

  // A page far past the end (where no row is read, only the total), then every page and the
  // one past the end, twice; each with the reference's rows and total.
  void Conferir(const Consulta& c, size_t limite, const std::string& quando) {
    // Read once and used for every request below, so the catalogue must not change while this
    // method runs.
    auto esperado = Esperado(c);
    size_t paginas = (esperado.size() + limite - 1) / limite;
    // The braces make a vector with this single element; parentheses would make that many zeros.
    // With 5 matches and a limit of 4 there are 2 pages, and the requests are for pages 1002, 1, 2
    // and 3. The far page comes first so that a total read without any row is what the others may
    // build on.
    std::vector<size_t> lista{paginas + 1000};
    for (size_t pagina = 1; pagina <= paginas + 1; ++pagina) lista.push_back(pagina);
    // The second round repeats the same requests on an unchanged catalogue, so answers drawn from
    // kept figures are compared with the same reference as the fresh ones.
    for (int vez = 1; vez <= 2; ++vez) {
      for (size_t pagina : lista) {
        std::string caminho =
            "/api/v1/produtos?" + c.parametros + "&limit=" + std::to_string(limite) + "&page=" + std::to_string(pagina);
        auto r = Chamar("GET", caminho, tokenA);
        // An ASSERT that fails here leaves only this method; the calling test goes on with its
        // next filter.
        ASSERT_EQ(r.status, 200) << caminho << r.corpo;
        EXPECT_EQ(r.corpo["pagination"]["total"], esperado.size()) << quando << ": " << c.rotulo << " " << caminho;
        std::vector<std::optional<std::string>> ids;
        for (const auto& item : r.corpo["data"]) ids.emplace_back(item["id"].get<std::string>());
        size_t de = std::min(esperado.size(), (pagina - 1) * limite), ate = std::min(esperado.size(), pagina * limite);
        EXPECT_EQ(ids,
                  decltype(ids)(esperado.begin() + static_cast<long>(de), esperado.begin() + static_cast<long>(ate)))
            << quando << ": " << c.rotulo << " " << caminho << " (vez " << vez << ")";
      }
    }
  }

  // Products of company A straight into the table (the triggers run as for any writer).
  void Inserir(const std::vector<std::string>& descricoes) {
    // The code joins the position with part of a random UUID, so calling this twice in a test does
    // not repeat a code.
    for (size_t i = 0; i < descricoes.size(); ++i)
      Banco().Valor(
          "INSERT INTO products (company_id, codigo, descricao) VALUES ($1, $2, $3) RETURNING 1",
          {empresaA.String(), "Q" + std::to_string(i) + "-" + Uuid::V4().String().substr(0, 8), descricoes[i]});
  }

  std::string Id(const std::string& codigo) {
    return Banco().Valor("SELECT id FROM products WHERE company_id = $1 AND codigo = $2", {empresaA.String(), codigo});
  }
};

// Each kind of change to the catalogue, one after the other, through the API, through SQL of
// another writer, rolled back, in another company and by emptying the table: every answer
// after it is the plain statement's, for searches and plain lists in either order and with
// the situation and category filters.
TEST_F(ListaDeProdutos, AcompanhaCadaMudancaDoCatalogo) {
  auto cat = Criar("/api/v1/categorias", {{"nome", "Mercearia"}});
  // Description, category, situation and code follow different remainders of the row number. CAFE7
  // is "Açúcar Cristal" and matches "cafe" by its code alone, while K2 is "CAFÉ Solúvel" and
  // matches by its description alone. The changes below pick their rows by these codes.
  Banco().Valor(
      "WITH n AS (INSERT INTO products (company_id, codigo, descricao, ativo, category_id, preco_venda) "
      "SELECT $1, CASE WHEN g % 7 = 0 THEN 'CAFE' ELSE 'K' END || g, "
      "(ARRAY['Café Torrado', 'Açúcar Cristal', 'CAFÉ Solúvel', 'Cafeteira', 'Chá Mate', 'Pão'])[1 + g % 6], "
      "g % 5 <> 0, CASE WHEN g % 3 = 0 THEN $2::uuid END, g FROM generate_series(1, 20) g RETURNING 1) "
      "SELECT COUNT(*) FROM n",
      {empresaA.String(), cat});

  // The six filters cover searches and plain lists in both directions. One search is sent as
  // encoded capitals with the accent and compared with "café" in small letters, since both reduce
  // to the same search text.
  const std::vector<Consulta> consultas = {
      {"busca", "search=cafe", "cafe", "", ""},
      {"busca descendente", "search=CAF%C3%89&order=desc", "café", "", "", true},
      {"busca de ativos", "search=caf&ativo=true", "caf", "true", ""},
      {"busca na categoria", "search=cafe&category_id=" + cat, "cafe", "", cat},
      {"lista", "sort=descricao", "", "", ""},
      {"lista de inativos descendente", "order=DESC&ativo=false", "", "false", "", true},
  };
  struct Mudanca {
    std::string nome;
    std::function<void()> fazer;
  };
  // The changes pile up: each one starts from the catalogue the previous one left. The first does
  // nothing, so the lists are read, and may be kept, before anything has changed.
  const std::vector<Mudanca> mudancas = {
      {"nada", [] {}},
      {"produto novo que casa",
       [&] {
         Criar("/api/v1/produtos", {{"descricao", "Café com Leite"}, {"codigo", "N1"}, {"category_id", cat}});
       }},
      {"descrição que deixa de casar",
       [&] {
         // K2 was "CAFÉ Solúvel". As "Mate" it leaves the searches but stays in the plain list, so
         // the totals of the two must part.
         EXPECT_EQ(Chamar("PUT", "/api/v1/produtos/" + Id("K2"), tokenA, json{{"descricao", "Mate"}}).status, 200);
       }},
      {"desativado",
       [&] {
         // K3 is one of the active rows, so it leaves the search for active products and enters
         // the list of inactive ones.
         EXPECT_EQ(Chamar("PUT", "/api/v1/produtos/" + Id("K3"), tokenA, json{{"ativo", false}}).status, 200);
       }},
      {"excluído", [&] { EXPECT_EQ(Chamar("DELETE", "/api/v1/produtos/" + Id("K6"), tokenA).status, 200); }},
      {"código que passa a casar",
       [&] { Banco().Valor("UPDATE products SET codigo = 'XCAFE' WHERE codigo = 'K5' RETURNING 1"); }},
      {"categoria trocada",
       [&] {
         // K8 matched "cafe" but had no category. It now joins the search within the category
         // while the plain search keeps its total.
         EXPECT_EQ(Chamar("PUT", "/api/v1/produtos/" + Id("K8"), tokenA, json{{"category_id", cat}}).status, 200);
       }},
      {"só o preço", [&] { Banco().Valor("UPDATE products SET preco_venda = 12.34 WHERE codigo = 'K9' RETURNING 1"); }},
      {"desfeita",
       [&] {
         // The exception leaves the transaction's function, so the new description of K12 is
         // rolled back. The lists must go on showing it as a match, with nothing learnt from the
         // undone state.
         EXPECT_THROW(Db().InTx(Como(empresaA),
                                [&](const Context& tx) {
                                  Db().Q(tx).Exec(tx, "UPDATE products SET descricao = 'Mate' WHERE codigo = 'K12'");
                                  throw std::runtime_error("desistiu");
                                }),
                      std::runtime_error);
       }},
      {"na outra empresa",
       [&] {
         // The row would match the search, but it belongs to company B, so company A's answers
         // stay as they were.
         Banco().Valor("INSERT INTO products (company_id, codigo, descricao) VALUES ($1, 'B1', 'Café') RETURNING 1",
                       {empresaB.String()});
       }},
      {"tabela esvaziada", [&] { Banco().Consultar("TRUNCATE products CASCADE"); }},
  };
  for (const auto& m : mudancas) {
    m.fazer();
    // Runs all six filters after each change. Whatever these requests leave behind is what the
    // next change has to make obsolete.
    for (const auto& c : consultas) Conferir(c, 4, m.nome);
  }
}

// What the list keeps of a filter comes from its first page only: a later page asked first
// must not become where the first one starts. And a barcode filter keeps nothing, since an
// additional barcode changes no catalogue version.
TEST_F(ListaDeProdutos, PaginaDoMeioPrimeiroECodigoDeBarrasAdicional) {
  std::vector<std::string> descricoes;
  // The leading zero makes text order equal to number order: "Produto 02" comes before "Produto
  // 10", which would not hold for "Produto 2".
  for (int i = 1; i <= 25; ++i) descricoes.push_back("Produto " + std::string(i < 10 ? "0" : "") + std::to_string(i));
  Inserir(descricoes);
  auto esperado = Esperado({"lista", "sort=descricao", "", "", ""});
  ASSERT_EQ(esperado.size(), 25u);
  auto pagina = [&](int n) {
    auto r = Chamar("GET", "/api/v1/produtos?sort=descricao&limit=10&page=" + std::to_string(n), tokenA);
    EXPECT_EQ(r.status, 200) << r.corpo;
    EXPECT_EQ(r.corpo["pagination"]["total"], 25) << "página " << n;
    std::vector<std::optional<std::string>> ids;
    for (const auto& item : r.corpo["data"]) ids.emplace_back(item["id"].get<std::string>());
    return ids;
  };
  auto trecho = [&](long de, long ate) { return decltype(esperado)(esperado.begin() + de, esperado.begin() + ate); };
  // Page 2 is the very first request for this filter. If its first row, number 11, were kept as
  // the start of the list, page 1 would begin there.
  EXPECT_EQ(pagina(2), trecho(10, 20));
  auto primeira = pagina(1);
  ASSERT_FALSE(primeira.empty());
  // Checked apart from the whole page, so that a wrong start shows up as such in the failure.
  EXPECT_EQ(primeira.front(), esperado.front());
  EXPECT_EQ(primeira, trecho(0, 10));
  EXPECT_EQ(pagina(3), trecho(20, 25));

  const std::string codigo = "7891000315507";
  auto filtrar = [&] { return Chamar("GET", "/api/v1/produtos?codigo_barras=" + codigo + "&limit=10", tokenA); };
  // This request has to find nothing before the barcode exists. If its zero were kept, the same
  // request after the update would still say 0, because no version changed in between.
  EXPECT_EQ(filtrar().corpo["pagination"]["total"], 0);
  // Index 7 is "Produto 08", an ordinary row with no barcode so far.
  const auto id = *esperado[7];
  auto r = Chamar("PUT", "/api/v1/produtos/" + id + "/codigos-barras", tokenA,
                  json{{"codigos_barras", {{{"codigo", codigo}, {"fator", "6"}, {"descricao", "Caixa com 6"}}}}});
  ASSERT_EQ(r.status, 200) << r.corpo;
  auto achado = filtrar();
  EXPECT_EQ(achado.corpo["pagination"]["total"], 1) << achado.corpo;
  ASSERT_EQ(achado.corpo["data"].size(), 1u) << achado.corpo;
  EXPECT_EQ(achado.corpo["data"][0]["id"], id);
}

TEST_F(ListaDeProdutos, ListaTrazOsDadosDeAgoraDeCadaLinha) {
  Inserir({"Café A", "Café B", "Café C"});
  auto pagina = [&] { return Chamar("GET", "/api/v1/produtos?search=cafe&limit=2&page=2", tokenA).corpo["data"]; };
  // Three matches in pages of 2 leave only "Café C" on page 2. This first request also lets the
  // list learn the filter before the row changes.
  ASSERT_EQ(pagina().size(), 1u);
  // Neither column takes part in the search or the order, so the row keeps its place and only its
  // contents differ. The page must show the new values and not those of the first reading.
  Banco().Valor("UPDATE products SET preco_venda = 7.5, descricao_curta = 'CC' WHERE descricao = 'Café C' RETURNING 1");
  auto linha = pagina();
  ASSERT_EQ(linha.size(), 1u);
  EXPECT_EQ(linha[0]["preco_venda"], "7.5");
  EXPECT_EQ(linha[0], Produto(linha[0]["id"].get<std::string>()));
}

// The edges of a page, and one search typed with accents, without them, in capitals and in
// decomposed form, over descriptions stored either way: the same matches, in the same order.
TEST_F(ListaDeProdutos, BordasDaPaginaEAcentos) {
  // The last four are one word stored in four ways: with accents, without them, with combining
  // marks after the plain letters, and in capitals. Each spelling of the search must find all
  // four.
  Inserir({"Goiabada 1", "Goiabada 2", "Goiabada 3", "Goiabada 4", "Melado 1", "Melado 2", "Melado 3", "Melado 4",
           "Melado 5", "Rapadura", "Açúcar Mascavo", "Acucar Demerara", "Ac\u0327u\u0301car Refinado", "AÇÚCAR União"});
  struct Caso {
    std::string rotulo, busca;
    size_t limite, total;
  };
  // The limits sit around the page edge. Four matches with a limit of 4 fill one page and page 2
  // must be empty, five spill a single row onto page 2, and none gives 0 pages, so pages 1000 and
  // 1 are asked.
  for (const auto& c : std::vector<Caso>{
           {"exatamente uma página", "goiabada", 4, 4},
           {"uma a mais que a página", "melado", 4, 5},
           {"uma só", "rapadura", 4, 1},
           {"nenhuma", "pamonha", 4, 0},
           {"página de um", "melado", 1, 5},
           {"com acentos", "açúcar", 2, 4},
           {"sem acentos", "acucar", 2, 4},
           {"em maiúsculas", "AÇÚCAR", 2, 4},
           {"decomposta", "ac\u0327u\u0301car", 2, 4},
       }) {
    for (bool desc : {false, true}) {
      Consulta q{c.rotulo, "search=" + httplib::detail::encode_query_param(c.busca) + (desc ? "&order=desc" : ""),
                 c.busca,  "",
                 "",       desc};
      // Checks the reference itself against a number written by hand. Otherwise a statement that
      // found nothing could agree with an API that found nothing.
      EXPECT_EQ(Esperado(q).size(), c.total) << c.rotulo;
      Conferir(q, c.limite, c.rotulo);
    }
  }
}

// Matches spread thinly through the description order: a walk from the first one meets too
// few of them and the list reads them all again, with the same answers.
TEST_F(ListaDeProdutos, OcorrenciasEspalhadasDaoAsMesmasPaginas) {
  std::vector<std::string> descricoes;
  // Every thirteenth item is marked, so the matches are 0, 13, 26 and 39, with twelve other rows
  // between one and the next.
  for (int i = 0; i < 40; ++i)
    descricoes.push_back("Item " + std::string(i < 10 ? "0" : "") + std::to_string(i) + (i % 13 == 0 ? " xz" : ""));
  Inserir(descricoes);
  for (bool desc : {false, true}) {
    Consulta q{"espalhadas", std::string("search=xz") + (desc ? "&order=desc" : ""), "xz", "", "", desc};
    ASSERT_EQ(Esperado(q).size(), 4u);
    // Four matches with a limit of 3 give a full page and then one row, so the second page has to
    // be right after a thin stretch of the order as well.
    Conferir(q, 3, desc ? "descendente" : "ascendente");
  }
}

// Products keep arriving while the same search is asked again and again: each answer counts
// at least what had committed before it was asked and at most what had committed by its
// end, and its page holds as many rows as that total allows.
TEST_F(ListaDeProdutos, TotalAcompanhaEscritasConcorrentes) {
  Inserir({"Cocada 0", "Cocada 1", "Cocada 2"});
  // Counts from the stored search column on a request of its own, outside the API. The value
  // arrives as text and is converted for the comparisons below.
  auto contar = [&] {
    return std::stoll(
        Banco().Valor("SELECT COUNT(*) FROM products WHERE company_id = $1 AND descricao_busca LIKE '%cocada%'",
                      {empresaA.String()}));
  };
  // Written by the writer thread and read by the loop at the same time, hence atomic.
  std::atomic<bool> fim{false};
  std::thread escritor([&] {
    for (int i = 3; i < 60; ++i)
      Banco().Valor("INSERT INTO products (company_id, codigo, descricao) VALUES ($1, $2, $3) RETURNING 1",
                    {empresaA.String(), "C" + std::to_string(i), "Cocada " + std::to_string(i)});
    fim = true;
  });
  int perguntas = 0;
  // Goes on until the writer has finished and at least five questions were asked, so a writer that
  // ends early still leaves something to check.
  while (!fim || perguntas < 5) {
    // The two counts must enclose the request. Rows are only added here, so the number never
    // falls: with 10 before and 12 after, totals of 10, 11 and 12 are all right, and 9 would be a
    // stale figure.
    auto antes = contar();
    auto r = Chamar("GET", "/api/v1/produtos?search=cocada&limit=4", tokenA);
    auto depois = contar();
    ASSERT_EQ(r.status, 200) << r.corpo;
    int64_t total = r.corpo["pagination"]["total"];
    EXPECT_GE(total, antes);
    EXPECT_LE(total, depois);
    // The page must agree with the total in the same reply. While only the 3 initial rows exist it
    // holds 3, and from 4 on it is full.
    EXPECT_EQ(r.corpo["data"].size(), static_cast<size_t>(std::min<int64_t>(total, 4)));
    ++perguntas;
  }
  escritor.join();
}

TEST_F(ProdutosApi, CadaRotaExigeSuaPermissao) {
  auto id = Criar("/api/v1/produtos", {{"descricao", "Produto"}});
  // This token is valid but has the read permission alone, so its writes are refused with 403. The
  // request without a token further down gets 401, because it fails at authentication.
  auto leitor = Token(empresaA, {"products.read"});
  EXPECT_EQ(Chamar("GET", "/api/v1/produtos", leitor).status, 200);
  EXPECT_EQ(Chamar("GET", "/api/v1/produtos/" + id, leitor).status, 200);
  EXPECT_EQ(Chamar("POST", "/api/v1/produtos", leitor, json{{"descricao", "X1"}}).status, 403);
  EXPECT_EQ(Chamar("PUT", "/api/v1/produtos/" + id, leitor, json{{"descricao", "X1"}}).status, 403);
  EXPECT_EQ(Chamar("DELETE", "/api/v1/produtos/" + id, leitor).status, 403);
  EXPECT_EQ(Chamar("GET", "/api/v1/produtos", "").status, 401);
  // "123" is taken by the route as an id and refused when parsed, with the error on the `id`
  // field.
  EXPECT_EQ(Chamar("GET", "/api/v1/produtos/123", tokenA).corpo["error"]["fields"]["id"], "Identificador inválido");
}

}  // namespace
