// The integer copies of the sale items' amounts that the period reports sum: each copy times
// its unit is the numeric column (NULL for a line cost past the integer range), and the
// reports that sum them give the numbers the numeric columns give, also in a period where a
// line's cost has no copy.
#include <gtest/gtest.h>

#include <algorithm>

#include "auditoria/cenario_test.h"
#include "relatorios/repository.h"

using namespace tivra;

namespace {

struct Item {
  const char* produto;  // "1" or "2"
  const char* quantidade;
  const char* desconto;
  const char* total;
  std::optional<std::string> custo;
};

class ItensEmInteiros : public auditoria::teste::Cenario {
 protected:
  void SetUp() override {
    Cenario::SetUp();
    for (const char* n : {"1", "2"})
      produtos_.push_back(Banco().Valor(
          "INSERT INTO products (company_id, codigo, descricao, preco_custo, preco_venda) VALUES ($1, '00' || $2,"
          " 'Produto ' || $2, 1, 2) RETURNING id",
          {empresaA.String(), n}));
  }
  // One finalised sale in mid-September holding `itens`, in place of any earlier one.
  void Venda(const std::vector<Item>& itens) {
    Banco().Consultar("DELETE FROM sales");
    auto venda = Banco().Valor(
        "INSERT INTO sales (company_id, branch_id, status, subtotal, total) VALUES ($1, $2, 'ABERTA', 0, 0)"
        " RETURNING id",
        {empresaA.String(), matrizA.String()});
    int seq = 0;
    for (const auto& i : itens)
      Banco().Consultar(
          "INSERT INTO sale_items (sale_id, product_id, sequencia, quantidade, preco_unitario, desconto, total,"
          " custo_unitario, codigo, descricao, unidade)"
          " SELECT $1, p.id, $3, $4, 1, $5, $6, $7, p.codigo, p.descricao, 'UN' FROM products p WHERE p.id = $2",
          {venda, produtos_[std::string(i.produto) == "1" ? 0 : 1], std::to_string(++seq), i.quantidade, i.desconto,
           i.total, i.custo});
    Banco().Consultar(
        "UPDATE sales SET status = 'FINALIZADA', numero = 1, finalizada_em = '2026-09-15T15:00:00Z' WHERE id = $1",
        {venda});
  }
  // Items whose copies disagree with their numeric columns.
  std::string CopiasDivergentes() {
    return Banco().Valor(
        "SELECT COUNT(*) FROM sale_items WHERE quantidade_e4 * 0.0001 <> quantidade OR desconto_e2 * 0.01 <> desconto"
        " OR total_e2 * 0.01 <> total OR (custo_e10 IS NULL) <> (abs(COALESCE(custo_unitario, 0) * quantidade) >="
        " 900000000) OR custo_e10 * 0.0000000001 <> COALESCE(custo_unitario, 0) * quantidade");
  }
  // Per product code, "codigo " followed by `somas` taken afresh over the numeric columns.
  std::vector<std::string> PorProduto(const std::string& somas) {
    std::vector<std::string> v;
    for (const auto& linha :
         Banco().Consultar("SELECT codigo || ' ' || " + somas + " FROM sale_items GROUP BY codigo ORDER BY codigo"))
      v.push_back(linha.value_or("NULL"));
    return v;
  }
  relatorios::ParametrosDoRelatorio Setembro() {
    relatorios::ParametrosDoRelatorio p;
    p.CompanyID = empresaA;
    p.Inicio = relatorios::MeiaNoiteLocal("2026-09-01");
    p.Fim = relatorios::MeiaNoiteLocal("2026-10-01");
    return p;
  }
  std::vector<std::string> produtos_;
};

std::string Texto(const nlohmann::json& j) {
  return j.get<std::string>();
}

TEST_F(ItensEmInteiros, RelatoriosSomamComoAsColunasNumericas) {
  const std::string grande = "999999999.999999";  // times 1 already past the integer range of a line cost
  struct Caso {
    const char* nome;
    std::vector<Item> itens;
  } casos[] = {
      {"frações em todas as casas",
       {{"1", "1.2345", "0.05", "3.83", "3.141593"},
        {"1", "2.0001", "0", "10.01", std::nullopt},
        {"2", "0.0001", "0.01", "0.01", "0.000001"}}},
      {"sem custo registrado", {{"1", "3", "0", "6", std::nullopt}, {"2", "1", "1.5", "0.5", std::nullopt}}},
      {"maiores valores das colunas",
       {{"1", "99999999999.9999", "9999999999999.99", "9999999999999.99", "0.000009"},
        {"1", "99999999999.9999", "9999999999999.99", "9999999999999.99", "0.000009"}}},
      {"custo logo abaixo do limite do inteiro", {{"1", "1", "0", "1", "899999999.999999"}}},
      // The gate alone decides: no line of the period has an integer copy of its cost (a unit
      // cost below the range times 2, or the largest unit cost times 1).
      {"só um custo além do inteiro no mês", {{"1", "2", "0", "2", "500000000"}}},
      {"só um custo de quase um bilhão no mês", {{"1", "1", "0", "1", grande}}},
      {"custo além do inteiro ao lado de itens comuns",
       {{"1", "1", "0", "1", grande}, {"1", "2.5", "0.1", "4.9", "1.5"}, {"2", "7", "0", "14", "-2.000001"}}},
  };
  auto repo = relatorios::NovoRepository(db_);
  auto ctx = Context::Background();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Venda(c.itens);
    EXPECT_EQ(CopiasDivergentes(), "0");
    std::vector<std::string> produtos, curva;
    for (const auto& l : repo->VendasPorProduto(ctx, Setembro()).Linhas)
      produtos.push_back(Texto(l["codigo"]) + " " + Texto(l["quantidade"]) + " " + Texto(l["desconto"]) + " " +
                         Texto(l["total"]) + " " + Texto(l["custo"]));
    std::sort(produtos.begin(), produtos.end());
    // The cost rounded to cents, as the reports show it.
    EXPECT_EQ(produtos, PorProduto("trim_scale(SUM(quantidade)) || ' ' || trim_scale(SUM(desconto)) || ' ' ||"
                                   " trim_scale(SUM(total)) || ' ' ||"
                                   " trim_scale(round(SUM(COALESCE(custo_unitario, 0) * quantidade), 2))"));

    for (const auto& l : repo->CurvaABC(ctx, Setembro()).Linhas)
      curva.push_back(Texto(l["codigo"]) + " " + Texto(l["quantidade"]) + " " + Texto(l["total"]));
    std::sort(curva.begin(), curva.end());
    EXPECT_EQ(curva, PorProduto("trim_scale(SUM(quantidade)) || ' ' || trim_scale(SUM(total))"));

    // Both products are in no category: one row adding up every item.
    auto categorias = repo->VendasPorCategoria(ctx, Setembro());
    ASSERT_EQ(categorias.Linhas.size(), 1u);
    auto soma = Banco().Valor(
        "SELECT trim_scale(SUM(quantidade)) || ' ' || trim_scale(SUM(total)) || ' ' ||"
        " trim_scale(round(SUM(COALESCE(custo_unitario, 0) * quantidade), 2)) FROM sale_items");
    const auto& g = categorias.Linhas[0];
    EXPECT_EQ(Texto(g["quantidade"]) + " " + Texto(g["total"]) + " " + Texto(g["custo"]), soma);
  }
}

}  // namespace
