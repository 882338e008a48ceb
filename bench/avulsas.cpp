// Standalone NF-e drafts through the whole HTTP pipeline: PUT of a draft of 990 lines (every
// product read in one round trip, the lines written in one statement) and the list of the
// 200 most recently changed notes out of 250, each summed in the same query.
//   bench/avulsas [vezes=40]
//   TIVRA_BENCH_PGHOST / TIVRA_BENCH_PGPORT (default 127.0.0.1:55432)
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "comum.h"
#include "core/tempo.h"

using namespace tivra;
using namespace tivra::bench;
using nlohmann::json;

// Seeds the data straight in SQL, then measures over HTTP with one client sending one request at a
// time, so the figures are latency without concurrency.
int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  int vezes = argc > 1 ? std::atoi(argv[1]) : 40;
  constexpr int kLinhas = 990, kNotas = 250;
  auto ctx0 = Context::Background();

  std::printf("preparando (%d produtos, %d notas)…\n", kLinhas, kNotas);
  auto dbcfg = BancoNovo("tivra_bench_avulsas", 8);
  tempo::DefinirZonaLocal("America/Sao_Paulo");
  auto [empresa, filial] = NovaLoja(dbcfg, "Bench Ltda", "SP");
  auto db = database::DB::Connect(ctx0, Silencio(), dbcfg);
  auto& q = db->Q(ctx0);
  // Codes run from P1 to P990, a count that must match kLinhas because the draft below takes one
  // product per line. Prices cycle from 1 to 50: P990 gets 1 + 40 = 41.
  q.Exec(ctx0,
         "INSERT INTO products (company_id, codigo, descricao, preco_venda, preco_custo, ncm) "
         "SELECT $1, 'P' || g, 'Produto ' || g, 1 + (g % 50), 1, '09012100' FROM generate_series(1, 990) g",
         {empresa});
  Uuid cliente =
      q.QueryRow(ctx0, "INSERT INTO customers (company_id, nome, uf) VALUES ($1, 'Cliente', 'RJ') RETURNING id",
                 {empresa})
          .Get<Uuid>(0);
  // 250 notes of 5 lines each, changed one minute apart.
  q.Exec(ctx0,
         "INSERT INTO nfe_avulsas (company_id, branch_id, tipo, natureza_operacao, customer_id, updated_at) "
         "SELECT $1, $2, 'VENDA', 'Venda de mercadoria', $3, now() - g * interval '1 minute' "
         "FROM generate_series(1, 250) g",
         {empresa, filial, cliente});
  q.Exec(ctx0,
         "INSERT INTO nfe_avulsa_itens (nota_id, sequencia, product_id, codigo, descricao, unidade, quantidade, "
         "valor_unitario) SELECT n.id, s, p.id, p.codigo, p.descricao, 'UN', 2, 3.335 FROM nfe_avulsas n "
         "CROSS JOIN generate_series(1, 5) s JOIN products p ON p.codigo = 'P' || s");
  std::vector<std::string> produtos;
  {
    // The order is that of text, not of numbers, which does no harm: the draft uses all 990
    // products, once each.
    auto r = q.Query(ctx0, "SELECT id FROM products ORDER BY codigo");
    for (int i = 0; i < r->Linhas(); ++i) produtos.push_back((*r)[i].Get<Uuid>(0).String());
  }
  Uuid usuario = q.QueryRow(ctx0,
                            "INSERT INTO users (company_id, branch_id, nome, email, username, password_hash) "
                            "VALUES ($1, $2, 'fiscal', 'fiscal@x.com', 'fiscal', 'x') RETURNING id",
                            {empresa, filial})
                     .Get<Uuid>(0);
  // Refreshes the planner's statistics after the bulk inserts, so the timings don't rest on stale
  // estimates. PostgreSQL refuses VACUUM inside a transaction block, so keep this call out of one.
  q.Exec(ctx0, "VACUUM ANALYZE");

  auto cfg = ConfigDoServidor(100000000);
  cfg.App.Timezone = "America/Sao_Paulo";
  auto token = TokenDeAcesso(q, cfg, usuario, empresa, filial, "fiscal", {"*"});

  Servidor srv(cfg, server::NewRouter(cfg, db, Silencio()), Silencio());

  httplib::Client cl("127.0.0.1", srv.Porta());
  // One connection is kept for all requests, which keeps TCP handshakes out of the samples;
  // no-delay stops small writes from waiting on earlier acknowledgements.
  cl.set_keep_alive(true);
  cl.set_tcp_nodelay(true);
  cl.set_read_timeout(60, 0);
  httplib::Headers h{{"Authorization", "Bearer " + token}};

  json itens = json::array();
  // Amounts travel as strings, so they never pass through a JSON floating-point number. Each line
  // comes to 3 x 0.335 = 1.005, a value with a third decimal.
  for (int i = 0; i < kLinhas; ++i)
    itens.push_back({{"product_id", produtos[i]}, {"quantidade", "3"}, {"valor_unitario", "0.335"}, {"desconto", "0"}});
  json corpo{{"tipo", "VENDA"}, {"customer_id", cliente.String()}, {"itens", itens}};
  // Creating the draft is not timed; it supplies the id that each PUT rewrites.
  auto criada = cl.Post("/api/v1/fiscal/avulsas", h, corpo.dump(), "application/json");
  if (!criada || criada->status != 201) {
    std::printf("falha ao criar o rascunho: %s\n", criada ? criada->body.c_str() : "sem resposta");
    srv.Parar();
    return 1;
  }
  auto id = json::parse(criada->body)["data"]["id"].get<std::string>();
  // Serialised once, ahead of the loop, so building the body costs the samples nothing.
  const auto texto = corpo.dump();

  Amostras put, lista;
  for (int i = 0; i < vezes; ++i) {
    auto t0 = Relogio::now();
    auto r = cl.Put("/api/v1/fiscal/avulsas/" + id, h, texto, "application/json");
    // The time is taken before the answer is parsed, so decoding 990 lines on the client is not
    // counted.
    double ms = MsDesde(t0);
    // An answer with the wrong status or line count goes into the failures and leaves no sample,
    // so a quick error can't improve the percentiles.
    if (!r || r->status != 200 || json::parse(r->body)["data"]["itens"].size() != kLinhas)
      ++put.falhas;
    else
      put.ms.push_back(ms);
  }
  // Reads are sampled ten times as often as writes: 400 for the default 40. With the draft there
  // are 251 notes, and an answer must hold exactly 200 to count.
  for (int i = 0; i < vezes * 10; ++i) {
    auto t0 = Relogio::now();
    auto r = cl.Get("/api/v1/fiscal/avulsas", h);
    double ms = MsDesde(t0);
    if (!r || r->status != 200 || json::parse(r->body)["data"].size() != 200)
      ++lista.falhas;
    else
      lista.ms.push_back(ms);
  }
  double p50p = put.Percentil(0.5), p99p = put.Percentil(0.99), p50l = lista.Percentil(0.5),
         p99l = lista.Percentil(0.99);
  int64_t falhas = put.falhas + lista.falhas;
  std::printf("\n== NF-e avulsa\n");
  std::printf("PUT de %d linhas  n=%-5zu p50 %7.2f ms  p99 %7.2f ms  (meta ≤ 300 ms)\n", kLinhas, put.ms.size(), p50p,
              p99p);
  std::printf("lista de 200     n=%-5zu p50 %7.2f ms  p99 %7.2f ms  (meta ≤ 30 ms)\n", lista.ms.size(), p50l, p99l);
  std::printf("falhas: %lld\n", static_cast<long long>(falhas));
  bool ok = falhas == 0 && p99p <= 300 && p99l <= 30;
  std::printf("%s\n", ok ? "metas OK" : "METAS NÃO ATINGIDAS");
  // Both results share the failure total, so a single failed list read also marks the PUT target
  // as missed, even with its p99 under 300 ms.
  Resultado("avulsas.put", "NF-e avulsa: PUT de " + std::to_string(kLinhas) + " linhas p99", Num(p99p, 1, "ms"),
            "≤ 300 ms, sem falhas", p99p <= 300 && falhas == 0);
  Resultado("avulsas.lista", "NF-e avulsa: lista de 200 p99", Num(p99l, 1, "ms"), "≤ 30 ms, sem falhas",
            p99l <= 30 && falhas == 0);
  // The server stops before the pool closes, since its router works on the same db.
  srv.Parar();
  db->Close();
  return ok ? 0 : 1;
}
