#pragma once
// What the benchmarks share: settings from the environment, the bench cluster, the server run in
// this process, and latency samples.
//   TIVRA_BENCH_PGHOST / TIVRA_BENCH_PGPORT (default 127.0.0.1:55432), PGPASSWORD when the cluster wants one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "auth/tokens.h"
#include "config/config.h"
#include "database/database.h"
#include "database/migrate.h"
#include "logger/logger.h"
#include "resultado.h"
#include "server/router.h"
#include "server/server.h"

namespace tivra::bench {

using Relogio = std::chrono::steady_clock;

// A connection to the loopback server on `porta` from the local address `origem` (one of
// 127.0.0.0/8, so per-address limits can be spread); -1 when it fails.
inline int Conectar(int porta, const char* origem = "127.0.0.1") {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in o{};
  o.sin_family = AF_INET;
  ::inet_pton(AF_INET, origem, &o.sin_addr);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(porta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&o), sizeof o) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// A setting from the environment; `padrao` when unset or empty.
inline std::string Env(const char* chave, const char* padrao) {
  const char* v = std::getenv(chave);
  return v && *v ? v : padrao;
}

// The database `nome` on the bench cluster, as user postgres without TLS.
inline config::Database ConfigDoBanco(const std::string& nome, int maxConns, int minConns = 1) {
  config::Database c;
  c.Host = Env("TIVRA_BENCH_PGHOST", "127.0.0.1");
  c.Port = std::stoi(Env("TIVRA_BENCH_PGPORT", "55432"));
  c.Name = nome;
  c.User = "postgres";
  c.Password = Env("PGPASSWORD", "");
  c.SSLMode = "disable";
  c.MaxConns = maxConns;
  c.MinConns = minConns;
  return c;
}

// The cluster's address as psql-family tools take it, spaces on both sides.
inline std::string ArgumentosPg() {
  return " -h " + Env("TIVRA_BENCH_PGHOST", "127.0.0.1") + " -p " + Env("TIVRA_BENCH_PGPORT", "55432") +
         " -U postgres ";
}

// A logger that drops everything below errors and writes nothing.
inline logger::Logger Silencio() {
  return logger::New("error", "json", [](std::string_view) {});
}

// The log as production writes it (info, JSON), into /dev/null: its cost is measured, no disk is.
inline logger::Logger LogEmDevNull() {
  static const int nulo = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return logger::New("info", "json",
                     [](std::string_view l) { [[maybe_unused]] auto n = ::write(nulo, l.data(), l.size()); });
}

// Runs a shell command and returns what it wrote to standard output.
inline std::string Executar(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// One statement on the cluster's `postgres` database (CREATE/DROP DATABASE, ALTER DATABASE).
inline void Admin(const std::string& sql) {
  database::Conexao c(ConfigDoBanco("postgres", 1));
  c.Exec(Context::Background(), sql);
}

// The database `nome` dropped (connections and all) and created empty.
inline void Recriar(const std::string& nome) {
  database::Conexao c(ConfigDoBanco("postgres", 1));
  c.Exec(Context::Background(), "DROP DATABASE IF EXISTS " + nome + " WITH (FORCE)");
  c.Exec(Context::Background(), "CREATE DATABASE " + nome);
}

// The database `nome` created afresh with the whole schema; its settings.
inline config::Database BancoNovo(const std::string& nome, int maxConns) {
  Recriar(nome);
  auto cfg = ConfigDoBanco(nome, maxConns);
  database::MigrateUp(Context::Background(), Silencio(), cfg);
  return cfg;
}

// The database `nome` created unless it exists (benchmarks that reuse what they loaded).
inline void CriarSeFaltar(const std::string& nome) {
  auto ctx = Context::Background();
  database::Conexao c(ConfigDoBanco("postgres", 1));
  if (c.Query(ctx, "SELECT 1 FROM pg_database WHERE datname = $1", {nome})->Linhas() == 0)
    c.Exec(ctx, "CREATE DATABASE " + nome);
}

// pgbench's database, initialised before the workload so both meet the same cluster.
inline void PrepararPgbench(int escala) {
  std::printf("preparando pgbench (escala %d)…\n", escala);
  Recriar("tivra_bench_pgbench");
  Executar("pgbench -q -i -s " + std::to_string(escala) + ArgumentosPg() + "tivra_bench_pgbench 2>&1");
}

// pgbench's TPC-B on the same cluster (`extra`: more options); what it printed.
inline std::string RodarTpcB(int clientes, int segundos, const std::string& extra = "") {
  std::printf("pgbench TPC-B: %d clientes por %d s…\n", clientes, segundos);
  return Executar("pgbench -M prepared -c " + std::to_string(clientes) + " -j 8 -T " + std::to_string(segundos) +
                  extra + ArgumentosPg() + "tivra_bench_pgbench 2>&1");
}

// Transactions per second without the connection time in pgbench's report, 0 when absent.
inline double TpsDoPgbench(const std::string& saida) {
  std::smatch m;
  if (std::regex_search(saida, m, std::regex(R"(tps = ([0-9.]+) \(without initial connection time\))")))
    return std::stod(m[1]);
  return 0;
}

// pgbench's TPC-B on the same cluster: transactions per second without the connection time, 0
// when pgbench did not report them.
inline double TpcB(int clientes, int segundos) {
  return TpsDoPgbench(RodarTpcB(clientes, segundos));
}

struct Loja {
  Uuid empresa, filial;
};

// A company (CNPJ 11.222.333/0001-81) and its head-office branch 001 in the database `banco`.
inline Loja NovaLoja(const config::Database& banco, const std::string& razaoSocial, const std::string& uf = "") {
  auto ctx = Context::Background();
  database::Conexao q(banco);
  Loja l;
  l.empresa = uf.empty() ? q.QueryRow(ctx,
                                      "INSERT INTO companies (razao_social, cnpj) VALUES ($1, '11222333000181') "
                                      "RETURNING id",
                                      {razaoSocial})
                               .Get<Uuid>(0)
                         : q.QueryRow(ctx,
                                      "INSERT INTO companies (razao_social, cnpj, uf) VALUES ($1, '11222333000181', "
                                      "$2) RETURNING id",
                                      {razaoSocial, uf})
                               .Get<Uuid>(0);
  l.filial = q.QueryRow(ctx,
                        "INSERT INTO branches (company_id, codigo, nome, matriz) VALUES ($1, '001', 'Matriz', true) "
                        "RETURNING id",
                        {l.empresa})
                 .Get<Uuid>(0);
  return l;
}

// The server's settings as in production, with a rate limit no single client address reaches.
inline config::Config ConfigDoServidor(int limitePorEndereco) {
  config::Config cfg;
  cfg.App.Env = "production";
  cfg.App.Name = "Tivra";
  cfg.App.Version = "bench";
  cfg.App.RateLimit = limitePorEndereco;
  cfg.App.TrustedProxies = {"127.0.0.1"};
  cfg.CORS.AllowedOrigins = {"*"};
  cfg.JWT.Secret = "segredo-do-benchmark-com-mais-de-32-bytes";
  cfg.JWT.Issuer = "tivra";
  cfg.JWT.AccessExpiration = std::chrono::hours(2);
  cfg.JWT.RefreshExpiration = std::chrono::hours(2);
  return cfg;
}

// An access token of `usuario`, naming a live session (a refresh-token family) made here: the
// gate turns away tokens whose session or user it cannot find.
inline std::string TokenDeAcesso(database::Querier& q, const config::Config& cfg, const Uuid& usuario,
                                 const Uuid& empresa, const std::optional<Uuid>& filial, const std::string& username,
                                 const std::vector<std::string>& permissoes) {
  Uuid sessao = q.QueryRow(Context::Background(),
                           "INSERT INTO refresh_tokens (user_id, token_hash, familia_id, expira_em) VALUES ($1, "
                           "md5(random()::text), gen_random_uuid(), NOW() + interval '1 day') RETURNING familia_id",
                           {usuario})
                    .Get<Uuid>(0);
  auth::TokenManager tokens(cfg.JWT.Secret, cfg.JWT.Issuer, cfg.JWT.AccessExpiration, cfg.JWT.RefreshExpiration);
  return tokens.GerarAcesso(usuario, empresa, filial, username, {}, permissoes, sessao).Token;
}

// The real server on a free loopback port, serving on a thread of its own until Parar.
class Servidor {
 public:
  // `raiz`: the router (server::NewRouter) or a bare httpx::Handler.
  template <class Raiz>
  Servidor(const config::Config& cfg, Raiz raiz, const logger::Logger& log, server::OpcoesDoServidor op = {}) {
    op.host = "127.0.0.1";
    op.porta = 0;
    srv_ = std::make_shared<server::Server>(cfg, std::move(raiz), log, op);
    porta_ = srv_->Vincular();
    t_ = std::thread([s = srv_] { s->Start(); });
  }
  ~Servidor() {
    try {
      Parar();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
  }
  Servidor(const Servidor&) = delete;
  Servidor& operator=(const Servidor&) = delete;

  int Porta() const { return porta_; }

  // Waits up to `prazo` for the requests in flight.
  void Parar(std::chrono::seconds prazo = std::chrono::seconds(20)) {
    if (!t_.joinable()) return;
    srv_->Shutdown(Context::Background().WithTimeout(prazo));
    t_.join();
  }

 private:
  std::shared_ptr<server::Server> srv_;
  int porta_ = 0;
  std::thread t_;
};

inline double Ms(Relogio::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}
inline double MsDesde(Relogio::time_point t0) {
  return Ms(Relogio::now() - t0);
}
inline double SegundosDesde(Relogio::time_point t0) {
  return std::chrono::duration<double>(Relogio::now() - t0).count();
}

// The sample of rank ⌊p·n⌋ among the sorted ones; 0 when there are none.
inline double Percentil(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The sample of rank p·(n−1), rounded, among the sorted ones; 0 when there are none.
inline double PercentilArredondado(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// What pgbench's TPC-B gave: its throughput, and each transaction's latency in milliseconds
// from its per-transaction log (zeros when it gave nothing).
struct MedidaTpcB {
  double tps = 0, p50 = 0, p99 = 0;
  size_t transacoes = 0;
};

// TPC-B as TpcB runs it, with its transaction log in a folder of its own, removed afterwards.
inline MedidaTpcB TpcBComLatencias(int clientes, int segundos) {
  MedidaTpcB m;
  char modelo[] = "/tmp/tivra-bench-tpcb.XXXXXX";
  const char* pasta = ::mkdtemp(modelo);
  if (!pasta) return m;
  m.tps = TpsDoPgbench(RodarTpcB(clientes, segundos, std::string(" --log --log-prefix=") + pasta + "/tpcb"));
  // One line per transaction: client, transaction number, latency in µs (or a word for one
  // that failed, which has no latency), then the script and the moment it ended. One file per
  // pgbench thread.
  std::vector<double> ms;
  for (const auto& f : std::filesystem::directory_iterator(pasta)) {
    std::ifstream in(f.path());
    std::string linha;
    long long cliente, numero, micros;
    while (std::getline(in, linha))
      if (std::sscanf(linha.c_str(), "%lld %lld %lld", &cliente, &numero, &micros) == 3)
        ms.push_back(static_cast<double>(micros) / 1000);
  }
  std::filesystem::remove_all(pasta);
  m.transacoes = ms.size();
  m.p50 = Percentil(ms, 0.5);
  m.p99 = Percentil(ms, 0.99);
  return m;
}

inline double Maximo(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// Latencies in milliseconds of the calls that succeeded, and how many failed.
struct Amostras {
  std::vector<double> ms;
  int64_t falhas = 0;

  void Juntar(const Amostras& o) {
    ms.insert(ms.end(), o.ms.begin(), o.ms.end());
    falhas += o.falhas;
  }
  double Percentil(double p) const { return bench::Percentil(ms, p); }
  double Maximo() const { return bench::Maximo(ms); }
};

// `cliente(i, parar)` on `n` threads for `segundos`; then `parar` is raised and they are waited
// for. Returns the seconds from the first start to the last end.
template <class F>
double RodarPor(int n, int segundos, F&& cliente) {
  std::atomic<bool> parar{false};
  std::vector<std::thread> ts;
  auto inicio = Relogio::now();
  for (int i = 0; i < n; ++i) ts.emplace_back([&, i] { cliente(i, static_cast<const std::atomic<bool>&>(parar)); });
  std::this_thread::sleep_for(std::chrono::seconds(segundos));
  parar = true;
  for (auto& t : ts) t.join();
  return SegundosDesde(inicio);
}

// This process on core 0 alone: single-core figures.
inline void NoNucleoZero() {
  cpu_set_t um;
  CPU_ZERO(&um);
  CPU_SET(0, &um);
  sched_setaffinity(0, sizeof um, &um);
}

}  // namespace tivra::bench
