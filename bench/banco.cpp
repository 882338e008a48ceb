// Round trips through the pool: a typical keyed read and a small transaction.
//   TIVRA_BENCH_PGHOST/TIVRA_BENCH_PGPORT/TIVRA_BENCH_PGDB (default 127.0.0.1:55432/postgres)
#include <benchmark/benchmark.h>

#include "comum.h"

using namespace tivra;

namespace {

// The static local is initialised once even when 16 benchmark threads arrive together; the others
// wait for it and then share the pool. Table and rows are created only where missing, so the same
// database serves repeated runs.
std::shared_ptr<database::DB> Banco() {
  static std::shared_ptr<database::DB> db = [] {
    auto c = bench::ConfigDoBanco(bench::Env("TIVRA_BENCH_PGDB", "postgres"), 32, 2);
    auto db = database::DB::Connect(Context::Background(), bench::Silencio(), c);
    auto ctx = Context::Background();
    db->Q(ctx).Exec(ctx, "CREATE TABLE IF NOT EXISTS bench_itens (id int PRIMARY KEY, nome text, preco numeric(15,2))");
    db->Q(ctx).Exec(ctx,
                    "INSERT INTO bench_itens SELECT g, 'item ' || g, g * 1.5 FROM generate_series(1, 10000) g "
                    "ON CONFLICT DO NOTHING");
    return db;
  }();
  return db;
}

void LeituraPorChave(benchmark::State& st) {
  auto db = Banco();
  auto ctx = Context::Background();
  int i = 0;
  for (auto _ : st) {
    // Keys cycle through 1 to 10000: i = 9999 reads id 10000 and i = 10000 reads id 1 again. Each
    // thread has its own counter, so all start at id 1.
    auto l = db->Q(ctx).QueryRow(ctx, "SELECT nome, preco FROM bench_itens WHERE id = $1", {1 + (i++ % 10000)});
    benchmark::DoNotOptimize(l.Get<Decimal>(1));
  }
}
// Wall-clock time is used because a round trip is mostly waiting, which CPU time would miss.
BENCHMARK(LeituraPorChave)->Threads(1)->Threads(16)->UseRealTime();

void TransacaoCurta(benchmark::State& st) {
  auto db = Banco();
  auto ctx = Context::Background();
  int i = 0;
  for (auto _ : st) {
    db->InTx(ctx, [&](const Context& c) {
      // Both statements take c, the context InTx hands in, not the outer ctx. The price keeps its
      // value, yet PostgreSQL still writes a new row version.
      db->Q(c).Exec(c, "UPDATE bench_itens SET preco = preco WHERE id = $1", {1 + (i++ % 10000)});
      db->Q(c).QueryRow(c, "SELECT count(*) FROM bench_itens WHERE id < $1", {100});
    });
  }
}
BENCHMARK(TransacaoCurta)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
