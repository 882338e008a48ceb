// The copy of the sale's facts each sale item carries for the period reports: equal to its
// sale's through every change the counter makes, and filled for items that existed before.
#include <gtest/gtest.h>

#include "auditoria/cenario_test.h"
#include "database/migrate.h"

using namespace tivra;

namespace {

constexpr const char* kVenda = "00000000-0000-4000-8000-00000000e001";

class ItensDaVenda : public auditoria::teste::Cenario {
 protected:
  // A sale of company A with two items; `status` and the finalisation as given.
  void NovaVenda(const std::string& status, const char* finalizada) {
    auto produto = Banco().Valor(
        "INSERT INTO products (company_id, codigo, descricao, preco_custo, preco_venda) VALUES ($1, '001', 'Café',"
        " 1, 2) RETURNING id",
        {empresaA.String()});
    Banco().Valor(
        "INSERT INTO sales (id, company_id, branch_id, numero, status, subtotal, total, finalizada_em) VALUES"
        " ($1, $2, $3, CASE WHEN $4 = 'ABERTA' THEN NULL ELSE 1 END, $4, 4, 4, $5::timestamptz) RETURNING id",
        {kVenda, empresaA.String(), matrizA.String(), status,
         finalizada ? std::optional<std::string>(finalizada) : std::nullopt});
    for (const char* seq : {"1", "2"})
      Banco().Valor(
          "INSERT INTO sale_items (sale_id, product_id, sequencia, quantidade, preco_unitario, total, codigo,"
          " descricao, unidade) VALUES ($1, $2, $3, 1, 2, 2, '001', 'Café', 'UN') RETURNING id",
          {kVenda, produto, seq});
  }
  // Items whose copy differs from their sale, and the copied state of the first one.
  std::string Divergentes() {
    return Banco().Valor(
        "SELECT COUNT(*) FROM sale_items i JOIN sales s ON s.id = i.sale_id WHERE (i.venda_company_id,"
        " i.venda_branch_id, i.venda_status, i.venda_finalizada_em) IS DISTINCT FROM (s.company_id, s.branch_id,"
        " s.status, s.finalizada_em)");
  }
  std::string Copia() {
    return Banco().Valor(
        "SELECT venda_status || ' ' || COALESCE(to_char(venda_finalizada_em AT TIME ZONE 'UTC',"
        " 'YYYY-MM-DD HH24:MI'), '-') FROM sale_items WHERE sale_id = $1 ORDER BY sequencia LIMIT 1",
        {kVenda});
  }
};

// Each step as the counter writes it (finalise, reopen, finalise again, return, cancel).
TEST_F(ItensDaVenda, CopiaAcompanhaCadaMudancaDaVenda) {
  NovaVenda("ABERTA", nullptr);
  EXPECT_EQ(Copia(), "ABERTA -");
  struct Passo {
    const char* sql;
    const char* copia;
  } passos[] = {
      {"UPDATE sales SET status = 'FINALIZADA', numero = 7, finalizada_em = '2026-09-01T12:00:00Z' WHERE id = $1",
       "FINALIZADA 2026-09-01 12:00"},
      {"UPDATE sales SET status = 'ABERTA', numero_reservado = numero, numero = NULL, finalizada_em = NULL"
       " WHERE id = $1",
       "ABERTA -"},
      {"UPDATE sales SET status = 'FINALIZADA', numero = numero_reservado, numero_reservado = NULL,"
       " finalizada_em = '2026-09-02T08:30:00Z' WHERE id = $1",
       "FINALIZADA 2026-09-02 08:30"},
      {"UPDATE sales SET status = 'DEVOLVIDA' WHERE id = $1", "DEVOLVIDA 2026-09-02 08:30"},
      {"UPDATE sales SET status = 'CANCELADA', cancelada_em = '2026-09-03T10:00:00Z' WHERE id = $1",
       "CANCELADA 2026-09-02 08:30"},
  };
  for (const auto& p : passos) {
    SCOPED_TRACE(p.sql);
    Banco().Consultar(p.sql, {kVenda});
    EXPECT_EQ(Copia(), p.copia);
    EXPECT_EQ(Divergentes(), "0");
  }
}

// An item written into a sale that is already finalised (a note issued outside the counter)
// takes the sale's state at once; a change that leaves the four facts alone rewrites nothing.
TEST_F(ItensDaVenda, ItemDeVendaJaFinalizadaEMudancaAlheia) {
  NovaVenda("FINALIZADA", "2026-09-05T15:00:00Z");
  EXPECT_EQ(Copia(), "FINALIZADA 2026-09-05 15:00");
  auto antes = Banco().Valor("SELECT string_agg(xmin::text, ',' ORDER BY sequencia) FROM sale_items");
  Banco().Consultar("UPDATE sales SET observacao = 'troca de embalagem' WHERE id = $1", {kVenda});
  EXPECT_EQ(Banco().Valor("SELECT string_agg(xmin::text, ',' ORDER BY sequencia) FROM sale_items"), antes);
  EXPECT_EQ(Divergentes(), "0");
}

// Items written before the copy existed are filled by the migration, without touching their
// update time or queueing the sale for the cloud again.
TEST_F(ItensDaVenda, MigracaoPreencheItensExistentes) {
  auto ctx = Context::Background();
  auto silencio = logger::New("error", "json", [](std::string_view) {});
  while (database::MigrateVersion(ctx, Banco().Config()) >= 160) database::MigrateDown(ctx, silencio, Banco().Config());
  NovaVenda("FINALIZADA", "2026-09-05T15:00:00Z");
  Banco().Consultar("DELETE FROM nuvem_pendencias");
  const std::string horas = "SELECT string_agg(updated_at::text, ',' ORDER BY sequencia) FROM sale_items";
  auto antes = Banco().Valor(horas);
  database::MigrateUp(ctx, silencio, Banco().Config());
  EXPECT_EQ(Copia(), "FINALIZADA 2026-09-05 15:00");
  EXPECT_EQ(Divergentes(), "0");
  EXPECT_EQ(Banco().Valor(horas), antes);
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM nuvem_pendencias"), "0");
}

}  // namespace
