// Stock under load against a real cluster, with pgbench's TPC-B on the same cluster in the same
// run as the yardstick. One branch, 10,000 stock-controlled products; each client loops over a
// sale-like document: 20 random products reserved one per transaction, then the document posted
// (VENDA); one document in ten is instead a purchase (COMPRA) of 20 products at unit costs.
// Afterwards every balance is checked against its ledger.
//   bench/estoque [segundos=30] [clientes=32]
//   TIVRA_BENCH_PGHOST / TIVRA_BENCH_PGPORT (default 127.0.0.1:55432), TIVRA_BENCH_ESCALA (32)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "comum.h"
#include "estoque/service.h"

using namespace tivra;
using namespace tivra::bench;

// Runs its phases strictly one after another: prepare both databases, load opening stock through
// the service, run the stock clients, run TPC-B, then rebuild the balances from the ledger and
// compare. The client threads share the service, the identity in ctx and atomic counters, while
// their latencies and errors meet under one mutex. The audit relies on RodarPor having joined the
// clients, so nothing moves stock while it reads. The exit code reflects the audit alone; the
// throughput ratio is only reported through Resultado.
int main(int argc, char** argv) {
  int segundos = argc > 1 ? std::atoi(argv[1]) : 30;
  int clientes = argc > 2 ? std::atoi(argv[2]) : 32;
  int escala = std::stoi(Env("TIVRA_BENCH_ESCALA", "32"));
  constexpr int kProdutos = 10000, kLinhas = 20;
  auto ctx0 = Context::Background();

  // ---- pgbench's database, initialised first so both workloads meet the same cluster.
  PrepararPgbench(escala);

  // ---- the stock database
  std::printf("preparando estoque (%d produtos)…\n", kProdutos);
  // One pooled connection per client, plus four to spare.
  auto cfg = BancoNovo("tivra_bench_estoque", clientes + 4);
  auto [empresa, filial] = NovaLoja(cfg, "Bench Ltda");
  auto db = database::DB::Connect(ctx0, Silencio(), cfg);
  auto& q = db->Q(ctx0);
  Uuid usuario = q.QueryRow(ctx0,
                            "INSERT INTO users (company_id, branch_id, nome, email, username, password_hash) "
                            "VALUES ($1, $2, 'Bench', 'bench@x.com', 'bench', 'x') RETURNING id",
                            {empresa, filial})
                     .Get<Uuid>(0);
  // The series must produce kProdutos rows, because clients draw indexes 0 to kProdutos − 1 into
  // produtos.
  q.Exec(ctx0,
         "INSERT INTO products (company_id, codigo, descricao) "
         "SELECT $1, 'P' || g, 'Produto ' || g FROM generate_series(1, 10000) g",
         {empresa});
  std::vector<Uuid> produtos;
  {
    auto r = q.Query(ctx0, "SELECT id FROM products ORDER BY codigo");
    for (int i = 0; i < r->Linhas(); ++i) produtos.push_back((*r)[i].Get<Uuid>(0));
  }
  auto id = std::make_shared<authctx::Identity>();
  id->CompanyID = empresa;
  id->UserID = usuario;
  id->BranchID = filial;
  id->Username = "bench";
  id->Permissions = {"*"};
  auto ctx = authctx::Into(ctx0, id);
  auto svc = estoque::NovoService(estoque::NovoRepository(db), db);
  // Opening stock enters as purchases, not as direct inserts into inventories, because the audit
  // expects ledger movements to explain the balances. 10,000 products in slices of 500 make 20
  // documents. A sale takes at most 3 units of a product, so 1,000,000 units keep the run from
  // ending in shortages.
  for (size_t i = 0; i < produtos.size(); i += 500) {
    std::vector<estoque::ItemDocumento> linhas;
    for (size_t j = i; j < std::min(produtos.size(), i + 500); ++j)
      linhas.push_back({produtos[j], Decimal(1000000), Decimal::Parse("10")});
    svc->BaixarPorDocumento(ctx, filial, "COMPRA", "COMPRA", Uuid::V4(), linhas);
  }
  // Refreshes the planner's statistics after the bulk load. PostgreSQL refuses VACUUM inside a
  // transaction block, so this must stay a statement on its own.
  q.Exec(ctx0, "VACUUM ANALYZE");

  // ---- the stock workload
  std::printf("estoque: %d clientes por %d s…\n", clientes, segundos);
  std::atomic<int64_t> documentos{0}, compras{0}, transacoes{0};
  std::mutex mu;
  std::vector<double> latencias;
  std::map<std::string, int64_t> erros;
  double decorrido = RodarPor(clientes, segundos, [&](int c, const std::atomic<bool>& parar) {
    // Each client has its own generator with a fixed seed (client 0 gets 1234, client 31 gets
    // 1265), so its draws need no lock and differ from the other clients'.
    std::mt19937_64 rng(1234 + c);
    std::uniform_int_distribution<int> qual(0, kProdutos - 1), qtd(1, 3), centavos(500, 1500);
    std::vector<double> minhas;
    // Relaxed order is enough: the flag only ends the loop and publishes no other data. A document
    // already begun is finished first, which is why rates divide by decorrido and not by segundos.
    while (!parar.load(std::memory_order_relaxed)) {
      std::vector<int> escolhidos;
      // Repeated draws are thrown away, so a document has 20 distinct products.
      while (escolhidos.size() < kLinhas) {
        int k = qual(rng);
        if (std::find(escolhidos.begin(), escolhidos.end(), k) == escolhidos.end()) escolhidos.push_back(k);
      }
      Uuid doc = Uuid::V4();
      std::vector<estoque::ItemDocumento> linhas;
      try {
        // About one document in ten is a purchase. It counts as a single transaction, and the
        // continue keeps it out of documentos and the latency samples.
        if (rng() % 10 == 0) {
          for (int k : escolhidos)
            linhas.push_back({produtos[k], Decimal(qtd(rng)), Decimal::FromParts(centavos(rng), 2)});
          svc->BaixarPorDocumento(ctx, filial, "COMPRA", "COMPRA", doc, linhas);
          ++compras;
          ++transacoes;
          continue;
        }
        for (int k : escolhidos) {
          Decimal n(qtd(rng));
          // The reservation carries the id of the document posted below, and linhas repeats the
          // same quantity, so the posting matches what was reserved. If a later step throws, the
          // reservations made so far stay counted in transacoes while documentos does not grow.
          svc->Reservar(ctx, filial, produtos[k], n, "VENDA", doc);
          ++transacoes;
          linhas.push_back({produtos[k], n, std::nullopt});
        }
        // Only the posting is timed; the 20 reservations before it are left out.
        auto t0 = Relogio::now();
        svc->BaixarPorDocumento(ctx, filial, "VENDA", "VENDA", doc, linhas);
        minhas.push_back(MsDesde(t0));
        ++transacoes;
        ++documentos;
      } catch (const apperr::Error& e) {
        std::lock_guard g(mu);
        ++erros[e.code() + ": " + apperr::Texto(e.cause())];
      } catch (const std::exception& e) {
        std::lock_guard g(mu);
        ++erros[e.what()];
      }
    }
    // Samples stay local during the run and are merged once here, so clients don't queue on the
    // mutex after each sale.
    std::lock_guard g(mu);
    latencias.insert(latencias.end(), minhas.begin(), minhas.end());
  });
  double docs = documentos / decorrido, tps = transacoes / decorrido;

  // ---- TPC-B on the same cluster
  double tpcb = TpcB(clientes, segundos);

  std::printf("\n== estoque (%d clientes, %.1f s)\n", clientes, decorrido);
  std::printf("documentos de venda/s:       %.1f\n", docs);
  std::printf("compras/s:                   %.1f\n", compras / decorrido);
  std::printf("transações/s (21 por venda): %.1f  (%.1f contando as compras)\n", docs * 21, tps);
  std::printf("baixa do documento: p50 %.2f ms, p99 %.2f ms, máx %.2f ms\n", Percentil(latencias, 0.50),
              Percentil(latencias, 0.99), Maximo(latencias));
  std::printf("pgbench TPC-B (escala %d):   %.1f tps\n", escala, tpcb);
  std::printf("razão (transações/s ÷ TPC-B): %.2f  (meta ≥ 0.4)\n", tpcb > 0 ? docs * 21 / tpcb : 0.0);
  for (auto& [k, n] : erros) std::printf("erro %s × %lld\n", k.c_str(), static_cast<long long>(n));
  // Completed sales alone feed the ratio, at 20 reservations plus 1 posting each: 100 sales/s make
  // 2100 tx/s, and against 4000 tps that gives 0.525. Without a TPC-B figure the ratio is 0 and
  // misses the target.
  double razao = tpcb > 0 ? docs * 21 / tpcb : 0.0;
  Resultado("estoque.razao", "baixas de estoque ÷ TPC-B (" + std::to_string(clientes) + " clientes)",
            Num(docs * 21, 1, "tx/s"), Num(tpcb, 1, "tps"), Num(razao, 2), "≥ 0.4", razao >= 0.4);

  // ---- every balance against its ledger
  auto Contar = [&](const char* sql) { return q.QueryRow(ctx0, sql).Get<int64_t>(0); };
  // SUM over no rows is NULL, and a comparison with NULL would drop the row from the count.
  // COALESCE turns it into 0, so a balance without movements still shows up as wrong.
  int64_t qtdErrada = Contar(
      "SELECT COUNT(*) FROM inventories i WHERE i.quantidade <> COALESCE((SELECT SUM(m.quantidade) FROM "
      "inventory_movements m WHERE m.branch_id = i.branch_id AND m.product_id = i.product_id), 0)");
  int64_t reservaErrada = Contar(
      "SELECT COUNT(*) FROM inventories i WHERE i.quantidade_reservada <> COALESCE((SELECT SUM(r.quantidade) FROM "
      "inventory_reservations r WHERE r.inventory_id = i.id AND r.status = 'ATIVA'), 0)");
  int64_t abertas = Contar("SELECT COUNT(*) FROM inventory_reservations WHERE status = 'ATIVA'");
  std::map<std::pair<Uuid, Uuid>, std::pair<Decimal, Decimal>> refeito;  // (Q, C) from the ledger
  {
    // Replayed in sequencia order because the average cost depends on the quantity and cost held
    // when each entry arrived.
    auto r = q.Query(ctx0,
                     "SELECT branch_id, product_id, quantidade, custo_unitario FROM inventory_movements "
                     "ORDER BY sequencia");
    for (int i = 0; i < r->Linhas(); ++i) {
      auto l = (*r)[i];
      auto& [Q, C] = refeito[{l.Get<Uuid>(0), l.Get<Uuid>(1)}];
      Decimal mov = l.Get<Decimal>(2);
      auto custo = l.Get<std::optional<Decimal>>(3);
      // Only entries that carry a cost change the average; other movements change just the
      // quantity. C must be computed before Q takes in mov, since the formula needs the quantity
      // held before the entry.
      if (mov.Sign() > 0 && custo) C = estoque::CalcularCustoMedio(Q, C, mov, *custo);
      Q += mov;
    }
  }
  int64_t custoErrado = 0, saldos = 0;
  {
    auto r = q.Query(ctx0, "SELECT branch_id, product_id, quantidade, custo_medio FROM inventories");
    for (int i = 0; i < r->Linhas(); ++i, ++saldos) {
      auto l = (*r)[i];
      auto& [Q, C] = refeito[{l.Get<Uuid>(0), l.Get<Uuid>(1)}];
      // Compared exactly, without tolerance: the replay uses the service module's own
      // CalcularCustoMedio on decimals. A balance wrong in both quantity and cost counts once.
      if (!(Q == l.Get<Decimal>(2)) || !(C == l.Get<Decimal>(3))) ++custoErrado;
    }
  }
  std::printf("\n== conferência de %lld saldos contra o razão\n", static_cast<long long>(saldos));
  std::printf("quantidade ≠ Σ razão:                 %lld\n", static_cast<long long>(qtdErrada));
  std::printf("reservada ≠ Σ ATIVA:                  %lld (reservas ainda ativas: %lld)\n",
              static_cast<long long>(reservaErrada), static_cast<long long>(abertas));
  std::printf("custo_medio ≠ média refeita do razão: %lld\n", static_cast<long long>(custoErrado));
  // Reservations still active don't fail the audit as long as quantidade_reservada agrees with
  // them; abertas is only printed.
  bool ok = qtdErrada == 0 && reservaErrada == 0 && custoErrado == 0;
  std::printf("%s\n", ok ? "conferência OK" : "CONFERÊNCIA FALHOU");
  Resultado("estoque.conferencia", "estoque: saldos, reservas e custo médio contra o razão", ok ? "OK" : "FALHOU",
            "tudo confere", ok);
  db->Close();
  return ok ? 0 : 1;
}
