// Reports over a year of one shop: 250,000 sales of 4 items (1 million sale items) with returns
// and cancellations, payments, stock moves, fiscal notes, purchases, titles and cash closings.
// Each report over one month and over twelve: p50/p99 of the record with its JSON, and of its
// PDF; a 50-page PDF's rendering time; and the plan of each one-month statement (auto_explain
// into this process's stderr), flagging sequential scans of the big tables. The reports that
// read the whole history ("Clientes sumidos", "Produtos parados", "Variação de custo") are
// measured only. The day panel is measured over one day and its six statements' plans checked
// the same way.
//   bench/relatorios [repeticoes_mes=10] [repeticoes_ano=3]
//   TIVRA_BENCH_PGHOST / TIVRA_BENCH_PGPORT (default 127.0.0.1:55432), TIVRA_BENCH_SAIDA (the
//   folder of the files it writes; /tmp by default)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "comum.h"
#include "core/tempo.h"
#include "relatorios/pdf.h"
#include "relatorios/repository.h"

using namespace tivra;
using namespace tivra::bench;
using namespace tivra::relatorios;

namespace {

// The statements run in array order on one connection, and later ones need what earlier ones left:
// the temporary tables u, c and p number users, customers and products from 0, so that a remainder
// picks a row without sorting. Sale 1 takes the products numbered 138, 269, 400 and 531 from
// (numero * 7 + k * 131) % 5000; the four are distinct in every sale. A number divisible by both
// 50 and 97, such as 4850, counts as returned and not as cancelled, which is why cancelada_em
// repeats both tests. $1 is the company and $2 the branch.
constexpr const char* kCarga[] = {
    "INSERT INTO users (id, company_id, branch_id, nome, email, username, password_hash, comissao_percentual)"
    " SELECT gen_random_uuid(), $1, $2, 'Operador ' || g, 'op' || g || '@x.test', 'op' || g, 'x', g"
    " FROM generate_series(1, 5) g",
    "INSERT INTO customers (company_id, tipo_pessoa, nome, celular)"
    " SELECT $1, 'PF', 'Cliente ' || g, '1199' || lpad(g::text, 7, '0') FROM generate_series(1, 2000) g",
    "INSERT INTO categories (company_id, nome) SELECT $1, 'Categoria ' || g FROM generate_series(1, 20) g",
    "INSERT INTO products (company_id, category_id, codigo, descricao, preco_custo, preco_venda, estoque_minimo)"
    " SELECT $1, (SELECT id FROM categories ORDER BY nome OFFSET g % 20 LIMIT 1), lpad(g::text, 6, '0'),"
    "  'Produto ' || g, 15, 25, 10 FROM generate_series(1, 5000) g",
    "INSERT INTO suppliers (company_id, tipo_pessoa, nome, cpf_cnpj)"
    " SELECT $1, 'PJ', 'Fornecedor ' || g, lpad(g::text, 14, '0') FROM generate_series(1, 50) g",
    // One sale every 126 s over 365 days from 1 October 2025; 1 in 50 returned, 1 in 97 cancelled.
    "CREATE TEMP TABLE u AS SELECT row_number() OVER (ORDER BY id) - 1 AS i, id FROM users WHERE company_id = $1",
    "CREATE TEMP TABLE c AS SELECT row_number() OVER (ORDER BY id) - 1 AS i, id FROM customers",
    "CREATE TEMP TABLE p AS SELECT row_number() OVER (ORDER BY id) - 1 AS i, id, codigo, descricao FROM products",
    "INSERT INTO sales (company_id, branch_id, user_id, customer_id, numero, status, subtotal, desconto, total,"
    " finalizada_em, cancelada_em)"
    " SELECT $1, $2, (SELECT id FROM u WHERE i = g % 5), CASE WHEN g % 3 = 0 THEN NULL ELSE"
    "  (SELECT id FROM c WHERE i = g % 2000) END, g,"
    "  CASE WHEN g % 50 = 0 THEN 'DEVOLVIDA' WHEN g % 97 = 0 THEN 'CANCELADA' ELSE 'FINALIZADA' END,"
    "  100, CASE WHEN g % 7 = 0 THEN 5 ELSE 0 END, CASE WHEN g % 7 = 0 THEN 95 ELSE 100 END,"
    "  timestamptz '2025-10-01 08:00:00-03' + g * interval '126 seconds',"
    "  CASE WHEN g % 97 = 0 AND g % 50 <> 0 THEN timestamptz '2025-10-01 09:00:00-03' + g * interval '126 seconds' END"
    " FROM generate_series(1, 250000) g",
    "INSERT INTO sale_items (sale_id, product_id, sequencia, quantidade, preco_unitario, total, custo_unitario,"
    " codigo, descricao, unidade)"
    " SELECT s.id, p.id, k, 1, 25, 25, 15, p.codigo, p.descricao, 'UN'"
    " FROM sales s CROSS JOIN generate_series(1, 4) k JOIN p ON p.i = (s.numero * 7 + k * 131) % 5000",
    "INSERT INTO sale_payments (sale_id, forma, valor) SELECT id, CASE numero % 3 WHEN 0 THEN 'PIX' WHEN 1 THEN"
    " 'DINHEIRO' ELSE 'CARTAO_CREDITO' END, total FROM sales",
    "INSERT INTO sale_returns (company_id, sale_id, user_id, valor_total, total, created_at)"
    " SELECT company_id, id, user_id, total, true, finalizada_em + interval '1 day' FROM sales"
    " WHERE status = 'DEVOLVIDA'",
    "INSERT INTO sale_return_items (return_id, sale_item_id, quantidade, valor)"
    " SELECT r.id, i.id, i.quantidade, i.total FROM sale_returns r JOIN sale_items i ON i.sale_id = r.sale_id",
    "INSERT INTO sale_item_removals (company_id, branch_id, sale_id, codigo, descricao, quantidade, valor,"
    " created_at) SELECT company_id, branch_id, id, '000001', 'Produto 1', 1, 25, finalizada_em - interval '1 minute'"
    " FROM sales WHERE numero % 12 = 0",
    "INSERT INTO inventories (company_id, branch_id, product_id, quantidade, custo_medio)"
    " SELECT $1, $2, id, (i % 40) - 2, 15 FROM p",
    "INSERT INTO inventory_movements (company_id, branch_id, product_id, tipo, quantidade, saldo_anterior,"
    " saldo_posterior, custo_medio_posterior, created_at)"
    " SELECT $1, $2, i.product_id, 'VENDA', -1, 10, 9, 15, s.finalizada_em FROM sale_items i"
    " JOIN sales s ON s.id = i.sale_id WHERE i.sequencia <= 2",
    "INSERT INTO fiscal_documents (company_id, branch_id, sale_id, modelo, serie, numero, ambiente, status,"
    " autorizado_em, provider, valor_total, created_at)"
    " SELECT company_id, branch_id, id, 65, 1, numero, 'PRODUCAO', CASE WHEN status = 'CANCELADA' THEN 'CANCELADO'"
    "  ELSE 'AUTORIZADO' END, finalizada_em, 'SEFAZ', total, finalizada_em FROM sales",
    "INSERT INTO purchases (company_id, branch_id, supplier_id, numero, status, subtotal, total, confirmada_em)"
    " SELECT $1, $2, (SELECT id FROM suppliers ORDER BY nome OFFSET g % 50 LIMIT 1), g, 'CONFIRMADA', 1500, 1500,"
    "  timestamptz '2025-10-01 10:00:00-03' + g * interval '3 hours' FROM generate_series(1, 2900) g",
    "INSERT INTO purchase_items (purchase_id, product_id, sequencia, quantidade, custo_unitario, custo_unitario_final,"
    " codigo, descricao, unidade)"
    " SELECT c.id, p.id, k, 10, 15, 14 + (c.numero % 5), p.codigo, p.descricao, 'UN'"
    " FROM purchases c CROSS JOIN generate_series(1, 10) k JOIN p ON p.i = (c.numero * 13 + k * 17) % 5000",
    "INSERT INTO cash_registers (company_id, branch_id, codigo, nome) VALUES ($1, $2, '01', 'Caixa 1')",
    "INSERT INTO cash_sessions (company_id, branch_id, cash_register_id, status, valor_abertura,"
    " valor_fechamento_informado, valor_fechamento_calculado, diferenca, aberta_em, fechada_em)"
    " SELECT $1, $2, (SELECT id FROM cash_registers LIMIT 1), 'FECHADA', 100, 1000 + g % 7, 1003, g % 7 - 3,"
    "  timestamptz '2025-10-01 08:00:00-03' + g * interval '1 day',"
    "  timestamptz '2025-10-01 20:00:00-03' + g * interval '1 day' FROM generate_series(0, 364) g",
    "INSERT INTO accounts_payable (company_id, branch_id, descricao, parcela, total_parcelas, vencimento,"
    " valor_original, valor_pago, status)"
    " SELECT $1, $2, 'Despesa ' || g, 1, 1, date '2025-10-01' + g % 365, 100, CASE WHEN g % 2 = 0 THEN 100 ELSE 0 END,"
    "  CASE WHEN g % 2 = 0 THEN 'QUITADO' ELSE 'ABERTO' END FROM generate_series(1, 20000) g",
    "INSERT INTO accounts_receivable (company_id, branch_id, customer_id, descricao, parcela, total_parcelas,"
    " vencimento, valor_original, valor_pago, status)"
    " SELECT $1, $2, (SELECT id FROM c WHERE i = g % 2000), 'Receita ' || g, 1, 1, date '2025-10-01' + g % 365, 50,"
    "  CASE WHEN g % 2 = 0 THEN 50 ELSE 0 END, CASE WHEN g % 2 = 0 THEN 'QUITADO' ELSE 'ABERTO' END"
    " FROM generate_series(1, 20000) g",
    "INSERT INTO financial_transactions (company_id, tipo, payable_id, data, valor, valor_efetivo, forma)"
    " SELECT company_id, 'PAGAMENTO', id, vencimento, 100, 100, 'PIX' FROM accounts_payable WHERE status = 'QUITADO'",
    "INSERT INTO financial_transactions (company_id, tipo, receivable_id, data, valor, valor_efetivo, forma)"
    " SELECT company_id, 'RECEBIMENTO', id, vencimento, 50, 50, 'PIX' FROM accounts_receivable"
    " WHERE status = 'QUITADO'",
    "INSERT INTO inventory_counts (id, company_id, branch_id, codigo, status, finalizado_em)"
    " SELECT gen_random_uuid(), $1, $2, 'INV-' || g, 'FINALIZADO', timestamptz '2025-10-15 18:00:00-03' +"
    "  g * interval '1 month' FROM generate_series(0, 11) g",
    "INSERT INTO inventory_count_items (count_id, product_id, quantidade_sistema, quantidade_contada)"
    " SELECT k.id, p.id, 10, 10 + (p.i % 3) - 1 FROM inventory_counts k JOIN p ON p.i < 100",
};

}  // namespace

// The phases depend on their order: load and analyse the shop, time the reports, the panel and the
// long PDF, and only then turn plan logging on. Logging sooner would add its own cost to the
// measured times.
int main(int argc, char** argv) {
  // The first count also sets the panel's repetitions, three times as many. std::atoi turns text
  // that is not a number into 0, and a count of 0 leaves the samples of that period empty.
  int repMes = argc > 1 ? std::atoi(argv[1]) : 10, repAno = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string saida = Env("TIVRA_BENCH_SAIDA", "/tmp");  // the 50-page PDF and the plans
  // Set before any window is built from a date, and equal to the zone given to the loading
  // connection. The load writes its times with the offset -03, which is this zone's offset
  // throughout the loaded year, so days and months line up with the data.
  tempo::DefinirZonaLocal("America/Sao_Paulo");
  auto ctx = Context::Background();
  const std::string banco = "tivra_bench_relatorios";
  std::printf("preparando a loja (1 milhão de itens de venda)…\n");
  auto t0 = Relogio::now();
  auto cfg = BancoNovo(banco, 4);
  auto [empresa, filial] = NovaLoja(cfg, "Bench");
  {
    // One connection carries the whole load because temporary tables belong to the session that
    // created them: from a second connection u, c and p would not exist. The block drops them with
    // the connection, before the measured pool opens.
    database::Conexao c(cfg, "America/Sao_Paulo");
    for (const char* sql : kCarga) {
      std::string s = sql;
      database::Args a;
      // Only the parameters a statement mentions are bound, since PostgreSQL refuses a count that
      // differs from the statement's own. Arguments go by position, so a statement that uses $2
      // must use $1 too; with $2 alone the branch would land in the first place.
      if (s.find("$1") != std::string::npos) a.emplace_back(empresa);
      if (s.find("$2") != std::string::npos) a.emplace_back(filial);
      c.Exec(ctx, s, a);
    }
    // Gives the planner statistics and marks pages as all-visible, which index-only scans rely on.
    // Without it both the times and the plans checked at the end would be those of a freshly
    // filled database. VACUUM cannot run inside a transaction block, so it has to stay a statement
    // of its own.
    c.Exec(ctx, "VACUUM ANALYZE");
  }
  std::printf("carga: %.1f s\n", MsDesde(t0) / 1000);

  // Opened only after the load and its ANALYZE, so no statement of this pool is planned against
  // empty tables.
  auto db = database::DB::Connect(ctx, Silencio(), cfg);
  auto repo = NovoRepository(db);
  // The end is given as the day after the last one wanted: September is 2026-09-01 to 2026-10-01,
  // and a single day is the 15th to the 16th. Every window carries the same limit of 500, so the
  // month and the year are compared on equal terms.
  auto parametros = [&](const char* inicio, const char* fim) {
    ParametrosDoRelatorio p;
    p.CompanyID = empresa;
    p.Inicio = MeiaNoiteLocal(inicio);
    p.Fim = MeiaNoiteLocal(fim);
    p.Limite = 500;
    return p;
  };
  // Both windows end where the data ends: sale 250,000 falls 31,500,000 s after the start, at
  // 22:00 on 30 September 2026. The month holds about 20,500 of the sales and the year all of
  // them.
  auto mes = parametros("2026-09-01", "2026-10-01"), ano = parametros("2025-10-01", "2026-10-01");
  // The repository is an argument of f, not a capture, so that the same entry runs first on the
  // measured pool and later on the one that logs plans. historia marks a report whose sequential
  // scans are listed but not flagged.
  struct Item {
    const char* nome;
    bool historia;
    std::function<Relatorio(Repository&, const ParametrosDoRelatorio&)> f;
  };
  // Each name is also the marker that finds the report's plans in the log, so names must be
  // unique, and "painel" is taken by the day panel. The functions hold ctx by reference and must
  // not outlive it.
  std::vector<Item> itens{
      {"vendas/periodo", false,
       [&](Repository& r, const ParametrosDoRelatorio& p) { return r.VendasPorPeriodo(ctx, p, "day"); }},
      {"vendas/produtos", false,
       [&](Repository& r, const ParametrosDoRelatorio& p) { return r.VendasPorProduto(ctx, p); }},
      {"vendas/clientes", false,
       [&](Repository& r, const ParametrosDoRelatorio& p) { return r.VendasPorCliente(ctx, p); }},
      {"clientes/sumidos", true,
       [&](Repository& r, const ParametrosDoRelatorio& p) { return r.ClientesSumidos(ctx, p); }},
      {"vendas/operadores", false,
       [&](Repository& r, const ParametrosDoRelatorio& p) { return r.VendasPorOperador(ctx, p); }},
      {"vendas/categorias", false,
       [&](Repository& r, const ParametrosDoRelatorio& p) { return r.VendasPorCategoria(ctx, p); }},
      {"vendas/cancelamentos", false,
       [&](Repository& r, const ParametrosDoRelatorio& p) { return r.CancelamentosEDevolucoes(ctx, p); }},
      {"vendas/itens-removidos", false,
       [&](Repository& r, const ParametrosDoRelatorio& p) { return r.ItensRemovidos(ctx, p); }},
      {"vendas/descontos", false,
       [&](Repository& r, const ParametrosDoRelatorio& p) { return r.DescontosConcedidos(ctx, p); }},
      {"vendas/comparativo", false,
       [&](Repository& r, const ParametrosDoRelatorio& p) { return r.ComparativoDePeriodos(ctx, "anterior", p); }},
      {"vendas/horarios", false,
       [&](Repository& r, const ParametrosDoRelatorio& p) { return r.VendasPorHorario(ctx, "hora", p); }},
      {"vendas/comissao", false, [&](Repository& r, const ParametrosDoRelatorio& p) { return r.Comissao(ctx, p); }},
      {"estoque/posicao", false,
       [&](Repository& r, const ParametrosDoRelatorio& p) { return r.PosicaoDeEstoque(ctx, false, p); }},
      {"estoque/movimentacao", false,
       [&](Repository& r, const ParametrosDoRelatorio& p) {
         return r.MovimentacaoDeEstoque(ctx, std::nullopt, "", p);
       }},
      {"estoque/curva-abc", false, [&](Repository& r, const ParametrosDoRelatorio& p) { return r.CurvaABC(ctx, p); }},
      {"estoque/parados", true,
       [&](Repository& r, const ParametrosDoRelatorio& p) { return r.ProdutosParados(ctx, p); }},
      {"estoque/inventario", false,
       [&](Repository& r, const ParametrosDoRelatorio& p) { return r.Inventario(ctx, false, p); }},
      {"compras/fornecedores", false,
       [&](Repository& r, const ParametrosDoRelatorio& p) { return r.ComprasPorFornecedor(ctx, p); }},
      {"compras/custos", true,
       [&](Repository& r, const ParametrosDoRelatorio& p) { return r.VariacaoDeCusto(ctx, p); }},
      {"fiscal/notas", false,
       [&](Repository& r, const ParametrosDoRelatorio& p) { return r.NotasEmitidas(ctx, 0, p); }},
      {"caixa/fechamentos", false,
       [&](Repository& r, const ParametrosDoRelatorio& p) { return r.FechamentosDeCaixa(ctx, p); }},
      {"financeiro/recebimentos", false,
       [&](Repository& r, const ParametrosDoRelatorio& p) { return r.RecebimentosPorForma(ctx, p); }},
      {"financeiro/contas-pagar", false,
       [&](Repository& r, const ParametrosDoRelatorio& p) { return r.PosicaoDeTitulos(ctx, "pagar", p); }},
      {"financeiro/contas-receber", false,
       [&](Repository& r, const ParametrosDoRelatorio& p) { return r.PosicaoDeTitulos(ctx, "receber", p); }},
      {"financeiro/fluxo", false,
       [&](Repository& r, const ParametrosDoRelatorio& p) { return r.FluxoPrevisto(ctx, p); }},
      {"financeiro/resultado", false,
       [&](Repository& r, const ParametrosDoRelatorio& p) { return r.Resultado(ctx, p); }},
      {"financeiro/inadimplencia", false,
       [&](Repository& r, const ParametrosDoRelatorio& p) { return r.Inadimplencia(ctx, p); }},
  };

  // The time comes first in the pair so that the default ordering sorts by it.
  std::vector<std::pair<double, std::string>> p50Mes;  // one-month JSON p50 of every report
  std::printf("\n%-27s %8s | %9s %9s %9s %9s | %9s %9s %9s %9s\n", "relatório", "linhas", "json p50", "json p99",
              "pdf p50", "pdf p99", "ano json", "ano p99", "ano pdf", "pdf p99");
  for (const auto& it : itens) {
    // Indexed by periodo * 2, plus 1 for the PDF: 0 is the month's JSON, 1 its PDF, 2 the year's
    // JSON and 3 its PDF.
    std::vector<double> medidas[4];
    size_t linhas = 0;
    for (int periodo = 0; periodo < 2; ++periodo) {
      const auto& p = periodo == 0 ? mes : ano;
      // No run is thrown away as warm-up, so a report's first and coldest call is among its
      // samples.
      for (int k = 0; k < (periodo == 0 ? repMes : repAno); ++k) {
        auto a = Relogio::now();
        // The first figure covers the queries, the building of the record and its JSON text. The
        // clock is restarted before the PDF, which is made from the record already in memory, so
        // its figure holds no database time.
        auto rel = it.f(*repo, p);
        auto texto = nlohmann::json(rel).dump();
        medidas[periodo * 2].push_back(MsDesde(a));
        a = Relogio::now();
        auto pdf = EmPDF(rel);
        medidas[periodo * 2 + 1].push_back(MsDesde(a));
        // The row count shown is the month's; the year's is not kept.
        if (periodo == 0) linhas = rel.Linhas.size();
      }
    }
    std::printf("%-27s %8zu | %9.1f %9.1f %9.1f %9.1f | %9.1f %9.1f %9.1f %9.1f\n", it.nome, linhas,
                Percentil(medidas[0], 0.5), Percentil(medidas[0], 0.99), Percentil(medidas[1], 0.5),
                Percentil(medidas[1], 0.99), Percentil(medidas[2], 0.5), Percentil(medidas[2], 0.99),
                Percentil(medidas[3], 0.5), Percentil(medidas[3], 0.99));
    p50Mes.emplace_back(Percentil(medidas[0], 0.5), it.nome);
  }
  {
    // Sorting through reverse iterators leaves the slowest report in front, where the result line
    // takes its name and time.
    std::sort(p50Mes.rbegin(), p50Mes.rend());
    // Strictly above 100, so that a report at exactly 100 ms meets the stated goal of at most 100.
    // Only the month's JSON has a goal; the year and the PDFs of the reports are just printed.
    auto acima = std::count_if(p50Mes.begin(), p50Mes.end(), [](const auto& r) { return r.first > 100; });
    Resultado("relatorios.mes",
              "relatórios de um mês, JSON p50: o pior dos " + std::to_string(p50Mes.size()) + " (" +
                  p50Mes.front().second + ")",
              Num(p50Mes.front().first, 1, "ms") + "; " + std::to_string(acima) + " acima de 100 ms",
              "cada um ≤ 100 ms", acima == 0);
  }

  // The day panel over the month's busiest kind of day: one day's window, JSON included.
  auto dia = parametros("2026-09-15", "2026-09-16");
  {
    std::vector<double> t;
    // With the default of 10 this makes 30 runs over a day of about 686 sales. The figure has no
    // goal, so it gets no @resultado line.
    for (int k = 0; k < repMes * 3; ++k) {
      auto a = Relogio::now();
      auto texto = nlohmann::json(repo->Painel(ctx, dia)).dump();
      t.push_back(MsDesde(a));
    }
    std::printf("\npainel do dia: p50 %.1f ms, p99 %.1f ms\n", Percentil(t, 0.5), Percentil(t, 0.99));
  }

  // A 50-page PDF: 33 lines fit a page.
  {
    // Built by hand, without the database, so that the figure is rendering alone and the page
    // count does not depend on the data. The keys in the rows below have to match the column keys
    // given here; mes only fills in the period.
    auto rel = NovoRelatorio("Relatório longo",
                             {{"codigo", "Código", "texto"},
                              {"descricao", "Produto", "texto"},
                              {"quantidade", "Qtd", "quantidade"},
                              {"total", "Total", "dinheiro"},
                              {"margem", "Margem", "percentual"}},
                             mes);
    // 33 rows on each of 50 pages make 1,650 rows.
    for (int i = 0; i < 33 * 50; ++i)
      rel.Linhas.push_back({{"codigo", std::to_string(i)},
                            {"descricao", "Produto de número " + std::to_string(i)},
                            {"quantidade", Decimal::Parse("12.345")},
                            {"total", Decimal::Parse("1234.56")},
                            {"margem", Decimal::Parse("12.5")}});
    std::vector<double> t;
    std::string pdf;
    for (int k = 0; k < 10; ++k) {
      auto a = Relogio::now();
      pdf = EmPDF(rel);
      t.push_back(MsDesde(a));
    }
    // Written after the timing loop, so that the disk has no part in the figure; the file is the
    // last of the ten renderings.
    std::ofstream(saida + "/tivra-bench-relatorio-50.pdf", std::ios::binary) << pdf;
    double p50 = Percentil(t, 0.5);
    std::printf("\nPDF de 50 páginas (%zu bytes): p50 %.1f ms, p99 %.1f ms — limite 25 ms: %s\n", pdf.size(), p50,
                Percentil(t, 0.99), p50 <= 25 ? "ok" : "ACIMA");
    Resultado("relatorios.pdf50", "PDF de relatório de 50 páginas, p50", Num(p50, 1, "ms"), "≤ 25 ms", p50 <= 25);
  }

  // Plans: auto_explain logs each statement's plan to the client, which libpq prints on stderr.
  Admin("ALTER DATABASE " + banco + " SET session_preload_libraries = 'auto_explain'");
  // Zero logs every statement whatever it took. Settings made with ALTER DATABASE reach only
  // sessions opened afterwards, so the connections of db keep running without them and the plans
  // need a new pool.
  Admin("ALTER DATABASE " + banco + " SET auto_explain.log_min_duration = 0");
  // The default level, notice, leaves out LOG messages, and the plans would then stay in the
  // server's own log.
  Admin("ALTER DATABASE " + banco + " SET client_min_messages = 'log'");
  std::string arquivo = saida + "/tivra-bench-relatorios-planos.txt";
  std::fflush(stderr);
  // freopen closes the stream's descriptor, so a duplicate is kept to bring the real stderr back
  // later. The flush before it sends pending text to the old destination, not into the plans file.
  int antigo = dup(2);
  FILE* f = std::freopen(arquivo.c_str(), "w", stderr);
  if (!f) return 1;
  {
    // This pool has to open after the three settings and after the redirection. The block releases
    // it before stderr is restored, so that what its connections print still goes to the file.
    auto dbPlanos = database::DB::Connect(ctx, Silencio(), cfg);
    auto rp = NovoRepository(dbPlanos);
    for (const auto& it : itens) {
      // The reading loop further down searches for this exact marker, so the two must change
      // together. Reports run one after another, so the text between two markers belongs to one
      // report; the returned records are dropped, as only the plans matter here.
      std::fprintf(stderr, "\n==== %s\n", it.nome);
      std::fflush(stderr);
      it.f(*rp, mes);
      std::fflush(stderr);
    }
    std::fprintf(stderr, "\n==== painel\n");
    std::fflush(stderr);
    rp->Painel(ctx, dia);
    std::fflush(stderr);
  }
  // Flushed before dup2, since text still in the buffer would otherwise come out on the restored
  // stderr and be lost to the file.
  std::fflush(stderr);
  dup2(antigo, 2);
  close(antigo);
  // Clears every setting stored for this database, not just the three made above, so later
  // sessions start without plan logging.
  Admin("ALTER DATABASE " + banco + " RESET ALL");
  std::ifstream in(arquivo);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string planos = ss.str();
  // Matches the text form of a plan, "Parallel Seq Scan on sales" included. The word boundary
  // keeps a longer name that merely starts with a listed one from matching. Small tables such as
  // products, with 5,000 rows, are left out because reading them whole is a reasonable plan.
  std::regex grande(
      "Seq Scan on (sales|sale_items|sale_payments|sale_returns|sale_return_items|inventory_movements"
      "|fiscal_documents|financial_transactions|purchase_items|purchases|accounts_payable"
      "|accounts_receivable)\\b");
  std::printf("\nplanos de um mês (%s):\n", arquivo.c_str());
  std::vector<std::pair<std::string, bool>> nomes;
  for (const auto& it : itens) nomes.emplace_back(it.nome, it.historia);
  // The panel is no entry of itens, so it is added by hand; false means its scans are flagged.
  nomes.emplace_back("painel", false);
  for (const auto& [nome, historia] : nomes) {
    // The newline in the search keeps a name from matching a longer one that starts with it. Every
    // name here must have had its marker written above, since substr throws when the start was not
    // found.
    auto i = planos.find("==== " + nome + "\n");
    // Starting at i + 1 passes over the report's own marker. The last section, the panel's, has no
    // marker after it and runs to the end of the text.
    auto j = planos.find("\n==== ", i + 1);
    std::string trecho = planos.substr(i, j == std::string::npos ? std::string::npos : j - i);
    std::smatch m;
    std::string achados;
    // Each search resumes where the last match ended. A table is added once however often it is
    // scanned: two scans of sales and one of sale_items give "sales, sale_items". The substring
    // test is exact because none of the listed names contains another.
    for (auto b = trecho.cbegin(); std::regex_search(b, trecho.cend(), m, grande); b = m.suffix().first)
      if (achados.find(m[1].str()) == std::string::npos) achados += (achados.empty() ? "" : ", ") + m[1].str();
    // The strings joined inside the call live until printf returns, so their c_str() pointers stay
    // valid for it.
    std::printf("  %-27s %s\n", nome.c_str(),
                historia ? (achados.empty() ? "sem varredura (só medido)" : ("só medido: " + achados).c_str())
                : achados.empty() ? "sem varredura sequencial das tabelas grandes"
                                  : ("VARREDURA SEQUENCIAL: " + achados).c_str());
  }
  // A missed goal or a flagged scan does not change the exit status; goals are reported through
  // the @resultado lines and scans only in the text above.
  return 0;
}
