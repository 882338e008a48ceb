// The sales counter under load through the whole HTTP pipeline, with pgbench's TPC-B running
// on the same cluster at the same time as the yardstick: both share the machine and the WAL.
// One branch, 1,000 stock-controlled products, 32 cashiers on distinct registers, each with an
// open cash session; every sale is 7 requests: open, add 5 products, finalise with 2 payments
// (cash and Pix). The measured run follows 3 s of warm-up, an ANALYZE and a CHECKPOINT.
// Afterwards the numbers, the cash balances, the stock and its reservations are checked.
//   bench/vendas [segundos=30] [caixas=32]
//   TIVRA_BENCH_PGHOST / TIVRA_BENCH_PGPORT (default 127.0.0.1:55432), TIVRA_BENCH_ESCALA (32)
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "comum.h"
#include "core/tempo.h"

using namespace tivra;
using namespace tivra::bench;
using nlohmann::json;

namespace {

// Finalise latency ÷ TPC-B transaction latency, same window: the goals at 8 and at 32 cashiers.
// A finalisation is several statements and a commit where a TPC-B transaction is five and a
// commit, so it is a few times slower, most of all on a quiet machine, where TPC-B's commit is
// quick (measured in three runs: 6.4 to 7.8 and 4.0 to 5.6 at 8 cashiers, 3.4 to 5.3 and 1.4 to
// 2.1 at 32; under load the ratios fall). The goals sit about a quarter above the highest of
// those and miss a finalisation twice as slow.
struct MetaDeLatencia {
  double p50, p99;
};
constexpr MetaDeLatencia kMetas8{10.0, 7.5}, kMetas32{6.5, 3.0};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  int segundos = argc > 1 ? std::atoi(argv[1]) : 30;
  int caixas = argc > 2 ? std::atoi(argv[2]) : 32;
  int escala = std::stoi(Env("TIVRA_BENCH_ESCALA", "32"));
  constexpr int kProdutos = 1000, kItens = 5, kAquecimento = 3;
  auto ctx0 = Context::Background();

  PrepararPgbench(escala);

  std::printf("preparando vendas (%d produtos, %d caixas)…\n", kProdutos, caixas);
  auto dbcfg = BancoNovo("tivra_bench_vendas", caixas + 8);
  tempo::DefinirZonaLocal("America/Sao_Paulo");
  auto [empresa, filial] = NovaLoja(dbcfg, "Bench Ltda");
  auto db = database::DB::Connect(ctx0, Silencio(), dbcfg);
  auto& q = db->Q(ctx0);
  q.Exec(ctx0,
         "INSERT INTO products (company_id, codigo, descricao, preco_venda) "
         "SELECT $1, 'P' || g, 'Produto ' || g, 1 + (g % 50) FROM generate_series(1, 1000) g",
         {empresa});
  // Opening stock written the way the stock module keeps it: a balance and its ledger line.
  q.Exec(ctx0,
         "WITH i AS (INSERT INTO inventories (company_id, branch_id, product_id, quantidade, custo_medio) "
         "SELECT $1, $2, id, 1000000, 2 FROM products RETURNING product_id) "
         "INSERT INTO inventory_movements (company_id, branch_id, product_id, tipo, quantidade, saldo_anterior, "
         "saldo_posterior, custo_unitario, custo_total, custo_medio_posterior) "
         "SELECT $1, $2, product_id, 'ENTRADA', 1000000, 0, 1000000, 2, 2000000, 2 FROM i",
         {empresa, filial});
  std::vector<std::string> produtos;
  std::map<std::string, int> preco;
  {
    auto r = q.Query(ctx0, "SELECT id, preco_venda::int FROM products ORDER BY codigo");
    for (int i = 0; i < r->Linhas(); ++i) {
      produtos.push_back((*r)[i].Get<Uuid>(0).String());
      preco[produtos.back()] = (*r)[i].Get<int32_t>(1);
    }
  }
  auto cfg = ConfigDoServidor(100000000);
  cfg.App.Timezone = "America/Sao_Paulo";
  std::vector<std::string> tk;
  for (int c = 0; c < caixas; ++c) {
    auto u = q.QueryRow(ctx0,
                        "INSERT INTO users (company_id, branch_id, nome, email, username, password_hash) "
                        "VALUES ($1, $2, $3, $3 || '@x.com', $3, 'x') RETURNING id",
                        {empresa, filial, "caixa" + std::to_string(c)})
                 .Get<Uuid>(0);
    tk.push_back(TokenDeAcesso(q, cfg, u, empresa, filial, "caixa" + std::to_string(c), {"*"}));
  }
  q.Exec(ctx0, "VACUUM ANALYZE");

  Servidor srv(cfg, server::NewRouter(cfg, db, Silencio()), Silencio());
  int porta = srv.Porta();

  // Each cashier opens a register of his own.
  for (int c = 0; c < caixas; ++c) {
    httplib::Client cl("127.0.0.1", porta);
    httplib::Headers h{{"Authorization", "Bearer " + tk[c]}};
    auto r = cl.Post("/api/v1/caixas", h, json{{"codigo", std::to_string(c + 1)}, {"nome", "Caixa"}}.dump(),
                     "application/json");
    auto caixa = json::parse(r->body)["data"]["id"].get<std::string>();
    cl.Post("/api/v1/caixas/sessoes", h, json{{"cash_register_id", caixa}, {"valor_abertura", "100"}}.dump(),
            "application/json");
  }

  std::atomic<int64_t> vendas{0};
  std::mutex mu;
  std::map<std::string, Amostras> tipos;
  bool medindo = false;
  int rodada = 0;  // keeps the warm-up's idempotency keys apart from the run's
  auto caixa = [&](int c, const std::atomic<bool>& parar) {
    httplib::Client cl("127.0.0.1", porta);
    cl.set_keep_alive(true);
    cl.set_tcp_nodelay(true);  // headers and body go in two writes: no 40 ms Nagle wait
    cl.set_read_timeout(30, 0);
    httplib::Headers h{{"Authorization", "Bearer " + tk[c]}};
    std::mt19937_64 rng(99 + c);
    std::uniform_int_distribution<int> qual(0, kProdutos - 1);
    std::map<std::string, Amostras> meus;
    int64_t n = 0;
    auto medir = [&](const std::string& tipo, int esperado, auto&& chamada) -> std::string {
      auto t0 = Relogio::now();
      auto r = chamada();
      double ms = MsDesde(t0);
      auto& t = meus[tipo];
      if (!r || r->status != esperado) {
        ++t.falhas;
        return {};
      }
      t.ms.push_back(ms);
      return r->body;
    };
    while (!parar.load(std::memory_order_relaxed)) {
      auto corpo = medir("abrir", 201, [&] {
        auto hh = h;
        hh.emplace("Idempotency-Key",
                   "v-" + std::to_string(rodada) + "-" + std::to_string(c) + "-" + std::to_string(n) + "-abrir");
        return cl.Post("/api/v1/vendas", hh);
      });
      if (corpo.empty()) continue;
      auto id = json::parse(corpo)["data"]["id"].get<std::string>();
      int total = 0;
      for (int i = 0; i < kItens; ++i) {
        auto& p = produtos[qual(rng)];
        total += preco[p];
        medir("item", 201, [&] {
          return cl.Post("/api/v1/vendas/" + id + "/itens", h, json{{"product_id", p}, {"quantidade", 1}}.dump(),
                         "application/json");
        });
      }
      int dinheiro = total / 2;
      json fin{{"pagamentos",
                {{{"forma", "DINHEIRO"}, {"valor", dinheiro}, {"valor_recebido", dinheiro + 5}},
                 {{"forma", "PIX"}, {"valor", total - dinheiro}}}}};
      auto ok = medir("finalizar", 200, [&] {
        auto hh = h;
        hh.emplace("Idempotency-Key",
                   "v-" + std::to_string(rodada) + "-" + std::to_string(c) + "-" + std::to_string(n) + "-fin");
        return cl.Post("/api/v1/vendas/" + id + "/finalizar", hh, fin.dump(), "application/json");
      });
      if (!ok.empty() && medindo) ++vendas;
      ++n;
    }
    if (!medindo) return;
    std::lock_guard g(mu);
    for (auto& [k, t] : meus) tipos[k].Juntar(t);
  };
  // A shop's tables have statistics: autovacuum analyses them within a minute of its first
  // sales, and the plans the pool's connections keep are made again. Plans made against the
  // empty tables of a new database read every row of them; the run measures the shop the
  // way it sells, after a short warm-up and that same ANALYZE.
  std::printf("aquecimento: %d caixas por %d s…\n", caixas, kAquecimento);
  RodarPor(caixas, kAquecimento, caixa);
  q.Exec(ctx0, "ANALYZE");
  // A running cluster recycles its log segments at each checkpoint. A cluster made a minute ago
  // has never had one, so each new segment is created and zero-filled while commits wait for
  // it. One checkpoint here gives the run a cluster's usual recycled segments.
  q.Exec(ctx0, "CHECKPOINT");
  medindo = true;
  rodada = 1;

  std::printf("vendas: %d caixas por %d s, ao lado do TPC-B…\n", caixas, segundos);
  MedidaTpcB tpcb;
  std::thread pgbench([&] { tpcb = TpcBComLatencias(caixas, segundos); });
  double decorrido = RodarPor(caixas, segundos, caixa);
  pgbench.join();

  double porSegundo = vendas / decorrido, requisicoes = porSegundo * (2 + kItens);
  std::printf("\n== vendas (%d caixas, %.1f s)\n", caixas, decorrido);
  std::printf("vendas/s:                       %.1f\n", porSegundo);
  std::printf("requisições de venda/s (7 por venda): %.1f\n", requisicoes);
  double pior = 0;
  for (auto& [k, t] : tipos) {
    pior = std::max(pior, t.Percentil(0.99));
    std::printf("%-10s n=%-7zu p50 %6.2f ms  p99 %6.2f ms  máx %7.2f ms  falhas %lld\n", k.c_str(), t.ms.size(),
                t.Percentil(0.5), t.Percentil(0.99), t.Maximo(), static_cast<long long>(t.falhas));
  }
  std::printf("pgbench TPC-B (escala %d):      %.1f tps, transação p50 %.2f ms, p99 %.2f ms (%zu no registro)\n",
              escala, tpcb.tps, tpcb.p50, tpcb.p99, tpcb.transacoes);
  double razao = tpcb.tps > 0 ? requisicoes / tpcb.tps : 0;
  std::printf("razão (requisições/s ÷ TPC-B):  %.2f  (meta ≥ 0.25)\n", razao);
  std::printf("pior p99:                       %.2f ms\n", pior);
  // The goals are stated at 8 and at 32 cashiers; other counts are measured only.
  const std::string nCaixas = std::to_string(caixas);
  const bool comMetas = caixas == 8 || caixas == 32;
  const std::string figuraRazao = "requisições de venda ÷ TPC-B lado a lado (" + nCaixas + " caixas)";
  if (caixas == 32)
    Resultado("vendas.razao.c" + nCaixas, figuraRazao, Num(requisicoes, 1, "req/s"), Num(tpcb.tps, 1, "tps"),
              Num(razao, 2), "≥ 0.25", razao >= 0.25);
  else
    Medido("vendas.razao.c" + nCaixas, figuraRazao, Num(requisicoes, 1, "req/s"), Num(tpcb.tps, 1, "tps"),
           Num(razao, 2));
  // Latency is judged against TPC-B's own transaction latency in the same window: both wait on
  // the same cores, the same disk and the same log, so a busy machine moves both. The times
  // themselves are listed for information.
  const auto& fin = tipos["finalizar"];
  const MetaDeLatencia& meta = caixas <= 8 ? kMetas8 : kMetas32;
  struct Latencia {
    const char* nome;
    double dele, base, teto;
  };
  for (const Latencia& l : {Latencia{"p50", fin.Percentil(0.5), tpcb.p50, meta.p50},
                            Latencia{"p99", fin.Percentil(0.99), tpcb.p99, meta.p99}}) {
    double r = l.base > 0 ? l.dele / l.base : 0;
    std::printf("finalizar %s ÷ TPC-B %s:       %.2f ms ÷ %.2f ms = %.2f (meta ≤ %.1f)\n", l.nome, l.nome, l.dele,
                l.base, r, l.teto);
    const std::string chave = "vendas.finalizar." + std::string(l.nome) + ".c" + nCaixas;
    const std::string figura = "finalizar " + std::string(l.nome) + " ÷ TPC-B " + l.nome + " (" + nCaixas + " caixas)";
    if (comMetas)
      Resultado(chave, figura, Num(l.dele, 1, "ms"), Num(l.base, 2, "ms"), Num(r, 2),
                "≤ " + Num(l.teto, 1) + ", sem falhas", l.base > 0 && r <= l.teto && fin.falhas == 0);
    else
      Medido(chave, figura, Num(l.dele, 1, "ms"), Num(l.base, 2, "ms"), Num(r, 2));
  }

  // Numbers 1..N without gaps, drawers that add up, stock equal to its ledger.
  auto Contar = [&](const char* sql) { return q.QueryRow(ctx0, sql).Get<int64_t>(0); };
  int64_t finalizadas = Contar("SELECT COUNT(*) FROM sales WHERE status = 'FINALIZADA'");
  int64_t buracos = Contar("SELECT COALESCE(MAX(numero), 0) - COUNT(*) FROM sales WHERE numero IS NOT NULL");
  int64_t gavetas = Contar(
      "SELECT COUNT(*) FROM cash_sessions s WHERE (SELECT saldo_posterior FROM cash_movements m WHERE m.session_id = "
      "s.id ORDER BY sequencia DESC LIMIT 1) <> s.valor_abertura + COALESCE((SELECT SUM(p.valor) FROM sale_payments p "
      "JOIN sales v ON v.id = p.sale_id WHERE v.cash_session_id = s.id AND p.forma = 'DINHEIRO' AND v.status = "
      "'FINALIZADA'), 0)");
  int64_t estoque = Contar(
      "SELECT COUNT(*) FROM inventories i WHERE i.quantidade <> (SELECT SUM(m.quantidade) FROM inventory_movements m "
      "WHERE m.branch_id = i.branch_id AND m.product_id = i.product_id)");
  int64_t reservas = Contar(
      "SELECT COUNT(*) FROM inventories i WHERE i.quantidade_reservada <> COALESCE((SELECT SUM(r.quantidade) FROM "
      "inventory_reservations r WHERE r.inventory_id = i.id AND r.status = 'ATIVA'), 0)");
  std::printf(
      "\n== conferência: %lld vendas finalizadas, buracos na numeração %lld, gavetas erradas %lld, saldos "
      "de estoque errados %lld, reservados errados %lld\n",
      static_cast<long long>(finalizadas), static_cast<long long>(buracos), static_cast<long long>(gavetas),
      static_cast<long long>(estoque), static_cast<long long>(reservas));
  bool ok = buracos == 0 && gavetas == 0 && estoque == 0 && reservas == 0;
  std::printf("%s\n", ok ? "conferência OK" : "CONFERÊNCIA FALHOU");
  Resultado("vendas.conferencia.c" + nCaixas,
            "vendas: numeração sem buracos, gavetas, saldos e reservas (" + nCaixas + " caixas)", ok ? "OK" : "FALHOU",
            "tudo confere", ok);
  srv.Parar();
  db->Close();
  return ok ? 0 : 1;
}
