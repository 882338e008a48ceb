// Standalone NF-e drafts through the whole HTTP pipeline: PUT of a draft of 990 lines (every
// product read in one round trip, the lines written in one statement) and the list of the
// 200 most recently changed notes out of 250, each summed in the same query.
//   bench/avulsas [vezes=40]
//   TIVRA_BENCH_PGHOST / TIVRA_BENCH_PGPORT (default 127.0.0.1:55432)
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/tokens.h"
#include "core/tempo.h"
#include "database/database.h"
#include "database/migrate.h"
#include "server/router.h"
#include "server/server.h"

using namespace tivra;
using nlohmann::json;
using Relogio = std::chrono::steady_clock;

namespace {

std::string Env(const char* k, const char* padrao) {
  const char* v = std::getenv(k);
  return v && *v ? v : padrao;
}

config::Database Cfg(const std::string& banco, int conexoes) {
  config::Database c;
  c.Host = Env("TIVRA_BENCH_PGHOST", "127.0.0.1");
  c.Port = std::stoi(Env("TIVRA_BENCH_PGPORT", "55432"));
  c.Name = banco;
  c.User = "postgres";
  c.SSLMode = "disable";
  c.MaxConns = conexoes;
  c.MinConns = 1;
  return c;
}

logger::Logger Silencio() {
  return logger::New("error", "json", [](std::string_view) {});
}

void Admin(const std::string& sql) {
  database::Conexao c(Cfg("postgres", 1));
  c.Exec(Context::Background(), sql);
}

double Pct(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  int vezes = argc > 1 ? std::atoi(argv[1]) : 40;
  constexpr int kLinhas = 990, kNotas = 250;
  auto ctx0 = Context::Background();

  std::printf("preparando (%d produtos, %d notas)…\n", kLinhas, kNotas);
  Admin("DROP DATABASE IF EXISTS tivra_bench_avulsas WITH (FORCE)");
  Admin("CREATE DATABASE tivra_bench_avulsas");
  auto dbcfg = Cfg("tivra_bench_avulsas", 8);
  database::MigrateUp(ctx0, Silencio(), dbcfg);
  tempo::DefinirZonaLocal("America/Sao_Paulo");
  auto db = database::DB::Connect(ctx0, Silencio(), dbcfg);
  auto& q = db->Q(ctx0);
  Uuid empresa = q.QueryRow(ctx0,
                            "INSERT INTO companies (razao_social, cnpj, uf) VALUES ('Bench Ltda', '11222333000181', "
                            "'SP') RETURNING id")
                     .Get<Uuid>(0);
  Uuid filial = q.QueryRow(ctx0,
                           "INSERT INTO branches (company_id, codigo, nome, matriz) VALUES ($1, '001', 'Matriz', true) "
                           "RETURNING id",
                           {empresa})
                    .Get<Uuid>(0);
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
    auto r = q.Query(ctx0, "SELECT id FROM products ORDER BY codigo");
    for (int i = 0; i < r->Linhas(); ++i) produtos.push_back((*r)[i].Get<Uuid>(0).String());
  }
  Uuid usuario = q.QueryRow(ctx0,
                            "INSERT INTO users (company_id, branch_id, nome, email, username, password_hash) "
                            "VALUES ($1, $2, 'fiscal', 'fiscal@x.com', 'fiscal', 'x') RETURNING id",
                            {empresa, filial})
                     .Get<Uuid>(0);
  q.Exec(ctx0, "VACUUM ANALYZE");

  config::Config cfg;
  cfg.App.Env = "production";
  cfg.App.Name = "Tivra";
  cfg.App.Version = "bench";
  cfg.App.Timezone = "America/Sao_Paulo";
  cfg.App.RateLimit = 100000000;
  cfg.App.TrustedProxies = {"127.0.0.1"};
  cfg.CORS.AllowedOrigins = {"*"};
  cfg.JWT.Secret = "segredo-do-benchmark-com-mais-de-32-bytes";
  cfg.JWT.Issuer = "tivra";
  cfg.JWT.AccessExpiration = std::chrono::hours(2);
  cfg.JWT.RefreshExpiration = std::chrono::hours(2);
  auth::TokenManager tokens(cfg.JWT.Secret, cfg.JWT.Issuer, cfg.JWT.AccessExpiration, cfg.JWT.RefreshExpiration);
  // Tokens name a live session (a refresh-token family).
  Uuid sessao = q.QueryRow(ctx0,
                           "INSERT INTO refresh_tokens (user_id, token_hash, familia_id, expira_em) VALUES ($1, "
                           "md5(random()::text), gen_random_uuid(), NOW() + interval '1 day') RETURNING familia_id",
                           {usuario})
                    .Get<Uuid>(0);
  auto token = tokens.GerarAcesso(usuario, empresa, filial, "fiscal", {}, {"*"}, sessao).Token;

  server::OpcoesDoServidor op;
  op.host = "127.0.0.1";
  op.porta = 0;
  auto srv = std::make_shared<server::Server>(cfg, server::NewRouter(cfg, db, Silencio()), Silencio(), op);
  int porta = srv->Vincular();
  std::thread servidor([srv] { srv->Start(); });

  httplib::Client cl("127.0.0.1", porta);
  cl.set_keep_alive(true);
  cl.set_tcp_nodelay(true);
  cl.set_read_timeout(60, 0);
  httplib::Headers h{{"Authorization", "Bearer " + token}};

  json itens = json::array();
  for (int i = 0; i < kLinhas; ++i)
    itens.push_back({{"product_id", produtos[i]}, {"quantidade", "3"}, {"valor_unitario", "0.335"}, {"desconto", "0"}});
  json corpo{{"tipo", "VENDA"}, {"customer_id", cliente.String()}, {"itens", itens}};
  auto criada = cl.Post("/api/v1/fiscal/avulsas", h, corpo.dump(), "application/json");
  if (!criada || criada->status != 201) {
    std::printf("falha ao criar o rascunho: %s\n", criada ? criada->body.c_str() : "sem resposta");
    srv->Shutdown(Context::Background().WithTimeout(std::chrono::seconds(20)));
    servidor.join();
    return 1;
  }
  auto id = json::parse(criada->body)["data"]["id"].get<std::string>();
  const auto texto = corpo.dump();

  std::vector<double> put, lista;
  int falhas = 0;
  for (int i = 0; i < vezes; ++i) {
    auto t0 = Relogio::now();
    auto r = cl.Put("/api/v1/fiscal/avulsas/" + id, h, texto, "application/json");
    double ms = std::chrono::duration<double, std::milli>(Relogio::now() - t0).count();
    if (!r || r->status != 200 || json::parse(r->body)["data"]["itens"].size() != kLinhas)
      ++falhas;
    else
      put.push_back(ms);
  }
  for (int i = 0; i < vezes * 10; ++i) {
    auto t0 = Relogio::now();
    auto r = cl.Get("/api/v1/fiscal/avulsas", h);
    double ms = std::chrono::duration<double, std::milli>(Relogio::now() - t0).count();
    if (!r || r->status != 200 || json::parse(r->body)["data"].size() != 200)
      ++falhas;
    else
      lista.push_back(ms);
  }
  double p50p = Pct(put, 0.5), p99p = Pct(put, 0.99), p50l = Pct(lista, 0.5), p99l = Pct(lista, 0.99);
  std::printf("\n== NF-e avulsa\n");
  std::printf("PUT de %d linhas  n=%-5zu p50 %7.2f ms  p99 %7.2f ms  (meta ≤ 300 ms)\n", kLinhas, put.size(), p50p,
              p99p);
  std::printf("lista de 200     n=%-5zu p50 %7.2f ms  p99 %7.2f ms  (meta ≤ 30 ms)\n", lista.size(), p50l, p99l);
  std::printf("falhas: %d\n", falhas);
  bool ok = falhas == 0 && p99p <= 300 && p99l <= 30;
  std::printf("%s\n", ok ? "metas OK" : "METAS NÃO ATINGIDAS");
  srv->Shutdown(Context::Background().WithTimeout(std::chrono::seconds(20)));
  servidor.join();
  db->Close();
  return ok ? 0 : 1;
}
