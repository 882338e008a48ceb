// The per-sale sums of sale items behind the comparison report and the income statement:
// after every change of an item or of its sale they equal the sums taken afresh over the
// items, a sale that does not count has no row, and the migration fills existing sales.
#include <gtest/gtest.h>

#include "auditoria/cenario_test.h"
#include "database/migrate.h"

using namespace tivra;

namespace {

constexpr const char* kVenda = "00000000-0000-4000-8000-00000000e101";
constexpr const char* kOutra = "00000000-0000-4000-8000-00000000e102";

class TotaisDosItens : public auditoria::teste::Cenario {
 protected:
  void NovaVenda(const char* id, const std::string& status, const char* finalizada, int numero) {
    Banco().Consultar(
        "INSERT INTO sales (id, company_id, branch_id, numero, status, subtotal, total, finalizada_em) VALUES"
        " ($1, $2, $3, CASE WHEN $4 = 'ABERTA' THEN NULL ELSE $6::bigint END, $4, 4, 4, $5::timestamptz)",
        {id, empresaA.String(), matrizA.String(), status,
         finalizada ? std::optional<std::string>(finalizada) : std::nullopt, std::to_string(numero)});
  }
  void NovoItem(const char* venda, const std::string& sequencia, const char* quantidade, const char* desconto,
                const char* acrescimo = "0") {
    Banco().Consultar(
        "INSERT INTO sale_items (sale_id, product_id, sequencia, quantidade, preco_unitario, desconto, acrescimo,"
        " total, codigo, descricao, unidade) VALUES ($1, $2, $3, $4, 2, $5, $6, 2, '001', 'Café', 'UN')",
        {venda, produto_, sequencia, quantidade, desconto, acrescimo});
  }
  // The row of `venda` as "status items quantity discount surcharge cost", "-" when none.
  std::string Linha(const char* venda) {
    return Banco().Valor(
        "SELECT COALESCE((SELECT venda_status || ' ' || itens || ' ' || trim_scale(quantidade) || ' ' ||"
        " trim_scale(desconto) || ' ' || trim_scale(acrescimo) || ' ' || trim_scale(custo)"
        " FROM sale_item_totals WHERE sale_id = $1), '-')",
        {venda});
  }
  // Sales whose row differs from the sums over their counted items (or exists without them).
  std::string Divergentes() {
    return Banco().Valor(
        "SELECT COUNT(*) FROM (SELECT sale_id, venda_company_id, venda_branch_id, venda_status, venda_finalizada_em,"
        "  COUNT(*)::int AS itens, SUM(quantidade) AS q, SUM(desconto) AS d, SUM(acrescimo) AS a,"
        "  SUM(COALESCE(custo_unitario, 0) * quantidade) AS c FROM sale_items"
        "  WHERE venda_status IN ('FINALIZADA', 'DEVOLVIDA') GROUP BY 1, 2, 3, 4, 5) e"
        " FULL JOIN sale_item_totals t USING (sale_id)"
        " WHERE (e.venda_company_id, e.venda_branch_id, e.venda_status, e.venda_finalizada_em, e.itens, e.q, e.d,"
        "  e.a, e.c) IS DISTINCT FROM (t.venda_company_id, t.venda_branch_id, t.venda_status, t.venda_finalizada_em,"
        "  t.itens, t.quantidade, t.desconto, t.acrescimo, t.custo)");
  }
  void SetUp() override {
    Cenario::SetUp();
    produto_ = Banco().Valor(
        "INSERT INTO products (company_id, codigo, descricao, preco_custo, preco_venda) VALUES ($1, '001', 'Café',"
        " 1, 2) RETURNING id",
        {empresaA.String()});
  }
  std::string produto_;
};

// Each change as the counter, the cost posting, a return, a reopening or a cancellation
// writes it; the row of the sale after it.
TEST_F(TotaisDosItens, AcompanhamCadaMudancaDosItensEDaVenda) {
  NovaVenda(kVenda, "ABERTA", nullptr, 0);
  NovoItem(kVenda, "1", "1", "0");
  NovoItem(kVenda, "2", "2.5", "0.5");
  NovaVenda(kOutra, "FINALIZADA", "2026-09-04T10:00:00Z", 2);
  NovoItem(kOutra, "1", "1", "0");
  struct Passo {
    const char* sql;
    const char* venda;
    const char* outra;
  } passos[] = {
      {"INSERT INTO sale_items (sale_id, product_id, sequencia, quantidade, preco_unitario, total, codigo, descricao,"
       " unidade) SELECT $1, product_id, 3, 1, 2, 2, '001', 'Café', 'UN' FROM sale_items WHERE sale_id = $1 LIMIT 1",
       "-", "FINALIZADA 1 1 0 0 0"},
      {"UPDATE sales SET status = 'FINALIZADA', numero = 7, finalizada_em = '2026-09-01T12:00:00Z' WHERE id = $1",
       "FINALIZADA 3 4.5 0.5 0 0", "FINALIZADA 1 1 0 0 0"},
      {"UPDATE sale_items SET custo_unitario = 1.25 WHERE sale_id = $1", "FINALIZADA 3 4.5 0.5 0 5.625",
       "FINALIZADA 1 1 0 0 0"},
      {"UPDATE sale_items SET quantidade = 2, desconto = 1, acrescimo = 0.3 WHERE sale_id = $1 AND sequencia = 1",
       "FINALIZADA 3 5.5 1.5 0.3 6.875", "FINALIZADA 1 1 0 0 0"},
      {"UPDATE sale_items SET quantidade_devolvida = 1 WHERE sale_id = $1 AND sequencia = 1",
       "FINALIZADA 3 5.5 1.5 0.3 6.875", "FINALIZADA 1 1 0 0 0"},
      {"UPDATE sale_items SET sale_id = '00000000-0000-4000-8000-00000000e102', sequencia = 9"
       " WHERE sale_id = $1 AND sequencia = 3",
       "FINALIZADA 2 4.5 1.5 0.3 5.625", "FINALIZADA 2 2 0 0 1.25"},
      {"DELETE FROM sale_items WHERE sale_id = $1 AND sequencia = 2", "FINALIZADA 1 2 1 0.3 2.5",
       "FINALIZADA 2 2 0 0 1.25"},
      {"UPDATE sales SET status = 'DEVOLVIDA' WHERE id = $1", "DEVOLVIDA 1 2 1 0.3 2.5", "FINALIZADA 2 2 0 0 1.25"},
      {"UPDATE sales SET status = 'ABERTA', numero_reservado = numero, numero = NULL, finalizada_em = NULL"
       " WHERE id = $1",
       "-", "FINALIZADA 2 2 0 0 1.25"},
      {"UPDATE sales SET status = 'FINALIZADA', numero = numero_reservado, numero_reservado = NULL,"
       " finalizada_em = '2026-09-02T08:30:00Z' WHERE id = $1",
       "FINALIZADA 1 2 1 0.3 2.5", "FINALIZADA 2 2 0 0 1.25"},
      {"UPDATE sales SET status = 'CANCELADA', cancelada_em = '2026-09-03T10:00:00Z' WHERE id = $1", "-",
       "FINALIZADA 2 2 0 0 1.25"},
      {"DELETE FROM sale_items WHERE sale_id = '00000000-0000-4000-8000-00000000e102' AND sequencia = 9 AND $1 <> ''",
       "-", "FINALIZADA 1 1 0 0 0"},
      {"DELETE FROM sale_items WHERE sale_id = '00000000-0000-4000-8000-00000000e102' AND $1 <> ''", "-", "-"},
  };
  for (const auto& p : passos) {
    SCOPED_TRACE(p.sql);
    Banco().Consultar(p.sql, {kVenda});
    EXPECT_EQ(Linha(kVenda), p.venda);
    EXPECT_EQ(Linha(kOutra), p.outra);
    EXPECT_EQ(Divergentes(), "0");
  }
  // The sale's own facts follow it too: a finalised sale moved to another branch.
  auto loja = NovaFilial(empresaA, "002", "Loja");
  Banco().Consultar(
      "UPDATE sales SET status = 'FINALIZADA', branch_id = $2, cancelada_em = NULL, finalizada_em ="
      " '2026-09-05T09:00:00Z' WHERE id = $1",
      {kVenda, loja.String()});
  EXPECT_EQ(Banco().Valor("SELECT venda_branch_id::text FROM sale_item_totals WHERE sale_id = $1", {kVenda}),
            loja.String());
  EXPECT_EQ(Divergentes(), "0");
}

// A sale of two lines, one with a surcharge, as the counter finalises it and a return then
// marks it: each change takes every line's old share out before its new one goes in, so the
// surcharge is counted once however many lines stay in the row.
TEST_F(TotaisDosItens, AcrescimoDaLinhaContaUmaVezDepoisDaDevolucao) {
  NovaVenda(kVenda, "ABERTA", nullptr, 0);
  NovoItem(kVenda, "1", "1", "0", "1.50");
  NovoItem(kVenda, "2", "3", "0.25");
  const struct {
    const char* sql;
    const char* linha;
  } passos[] = {
      {"UPDATE sales SET status = 'FINALIZADA', numero = 1, finalizada_em = '2026-09-10T14:00:00Z' WHERE id = $1",
       "FINALIZADA 2 4 0.25 1.5 0"},
      {"UPDATE sale_items SET custo_unitario = 1 WHERE sale_id = $1", "FINALIZADA 2 4 0.25 1.5 4"},
      {"UPDATE sale_items SET quantidade_devolvida = quantidade WHERE sale_id = $1", "FINALIZADA 2 4 0.25 1.5 4"},
      {"UPDATE sales SET status = 'DEVOLVIDA' WHERE id = $1", "DEVOLVIDA 2 4 0.25 1.5 4"},
  };
  for (const auto& p : passos) {
    SCOPED_TRACE(p.sql);
    Banco().Consultar(p.sql, {kVenda});
    EXPECT_EQ(Linha(kVenda), p.linha);
    EXPECT_EQ(Divergentes(), "0");
  }
}

// Sales that existed before the sums did get their row from the migration, the open ones none.
TEST_F(TotaisDosItens, MigracaoPreencheVendasExistentes) {
  auto ctx = Context::Background();
  auto silencio = logger::New("error", "json", [](std::string_view) {});
  while (database::MigrateVersion(ctx, Banco().Config()) >= 201) database::MigrateDown(ctx, silencio, Banco().Config());
  NovaVenda(kVenda, "FINALIZADA", "2026-09-05T15:00:00Z", 1);
  NovoItem(kVenda, "1", "1.5", "0.25");
  NovoItem(kVenda, "2", "2", "0");
  NovaVenda(kOutra, "ABERTA", nullptr, 0);
  NovoItem(kOutra, "1", "1", "0");
  database::MigrateUp(ctx, silencio, Banco().Config());
  EXPECT_EQ(Linha(kVenda), "FINALIZADA 2 3.5 0.25 0 0");
  EXPECT_EQ(Linha(kOutra), "-");
  EXPECT_EQ(Divergentes(), "0");
}

}  // namespace
