// Latency of GET /live and of a login (p50/p99) while the server is under each load an
// attacker or bad luck brings, against the real server, router and a real database:
//   - nothing (reference);
//   - 500 idle and 200 slow-header connections from the probes' own address (cap raised);
//   - the same from another loopback address (127.0.0.2), with the default per-address cap;
//   - 600 logins at once (bcrypt cost 12).
// Target: p99 of /live under 100 ms under every load; a login (one bcrypt at cost 12, about a
// quarter of a second by itself) at most 100 ms slower at p99 than without load under the
// connection attacks. A login sent into the storm waits its turn for a core by design.
//
//   TIVRA_BENCH_PGHOST/TIVRA_BENCH_PGPORT (default 127.0.0.1:55432); the database
//   tivra_bench_carga is created (or reused), migrated and given one user.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "auth/senha.h"
#include "comum.h"
#include "database/migrate.h"

using namespace tivra;
using namespace tivra::bench;
using namespace std::chrono_literals;

namespace {

const std::string kSenha = "Carga12345";

// One request on a fresh connection; the time to the whole answer, or -1.
double Pedir(int porta, const std::string& req) {
  auto t0 = Clock::now();
  int s = Conectar(porta);
  if (s < 0) return -1;
  ::send(s, req.data(), req.size(), MSG_NOSIGNAL);
  std::string r;
  char buf[4096];
  while (true) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 120000) <= 0) break;
    ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    r.append(buf, static_cast<size_t>(n));
  }
  ::close(s);
  if (r.rfind("HTTP/1.1 200", 0) != 0) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string Login() {
  std::string corpo = R"({"login":"carga","password":")" + kSenha + "\"}";
  return "POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nConnection: close\r\n"
         "Content-Length: " +
         std::to_string(corpo.size()) + "\r\n\r\n" + corpo;
}
const std::string kLive = "GET /live HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

struct Medida {
  double p50 = 0, p99 = 0;
  int falhas = 0;
};
Medida Percentis(std::vector<double> v) {
  Medida m;
  std::vector<double> ok;
  for (double x : v) (x < 0 ? m.falhas++ : (ok.push_back(x), 0));
  m.p50 = Percentil(ok, 0.5);
  m.p99 = Percentil(ok, 0.99);
  return m;
}

class Ataque {
 public:
  Ataque(int porta, const char* origem, int ociosas, int lentas) {
    for (int i = 0; i < ociosas + lentas; ++i) {
      int s = Conectar(porta, origem);
      if (s < 0) continue;
      if (i >= ociosas) {
        std::string_view inicio = "POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\n";
        ::send(s, inicio.data(), inicio.size(), MSG_NOSIGNAL);
        lentas_.push_back(s);
      } else {
        ociosas_.push_back(s);
      }
    }
    t_ = std::thread([this] {
      while (!parar_) {
        for (int s : lentas_) ::send(s, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        for (int i = 0; i < 10 && !parar_; ++i) std::this_thread::sleep_for(50ms);
      }
    });
  }
  ~Ataque() {
    parar_ = true;
    t_.join();
    for (int s : ociosas_) ::close(s);
    for (int s : lentas_) ::close(s);
  }

 private:
  std::vector<int> ociosas_, lentas_;
  std::atomic<bool> parar_{false};
  std::thread t_;
};

// `base` is what the p99 is held to (100 ms, or the unloaded p99 plus 100 ms); 0: no target.
void Linha(const char* carga, const char* oque, const Medida& m, double base) {
  std::printf("%-38s %-8s p50 %8.1f ms  p99 %8.1f ms  falhas %3d  %s\n", carga, oque, m.p50, m.p99, m.falhas,
              base == 0 ? "" : (m.p99 < base && m.falhas == 0 ? "OK" : "ACIMA DA META"));
  static int n = 0;
  if (base != 0)
    Resultado("carga." + std::to_string(++n), std::string(oque) + " p99 (" + carga + ")", Num(m.p99, 1, "ms"),
              "< " + Num(base, 0, "ms") + ", sem falhas", m.p99 < base && m.falhas == 0);
}

// /live every 20 ms and a login every 200 ms, for `duracao`.
std::pair<Medida, Medida> Sondar(int porta, Clock::duration duracao) {
  std::vector<double> lives, logins;
  std::thread t([&] {
    auto fim = Clock::now() + duracao;
    while (Clock::now() < fim) {
      logins.push_back(Pedir(porta, Login()));
      std::this_thread::sleep_for(200ms);
    }
  });
  auto fim = Clock::now() + duracao;
  while (Clock::now() < fim) {
    lives.push_back(Pedir(porta, kLive));
    std::this_thread::sleep_for(20ms);
  }
  t.join();
  return {Percentis(lives), Percentis(logins)};
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  auto log = LogEmDevNull();
  auto ctx = Context::Background();
  CriarSeFaltar("tivra_bench_carga");
  auto dbc = ConfigDoBanco("tivra_bench_carga", 40, 2);
  database::MigrateUp(ctx, log, dbc);
  auto db = database::DB::Connect(ctx, log, dbc);
  auto empresa = db->Q(ctx)
                     .QueryRow(ctx,
                               "INSERT INTO companies (razao_social, cnpj) VALUES ('Carga', '11222333000181') "
                               "ON CONFLICT (cnpj) DO UPDATE SET updated_at = NOW() RETURNING id")
                     .Get<Uuid>(0);
  db->Q(ctx).Exec(ctx,
                  "INSERT INTO users (company_id, nome, email, username, password_hash) "
                  "VALUES ($1, 'Carga', 'carga@loja.com', 'carga', $2) "
                  "ON CONFLICT (company_id, username) DO UPDATE SET password_hash = EXCLUDED.password_hash, "
                  "falhas_login = 0, bloqueado_ate = NULL",
                  {empresa, auth::HashSenha(kSenha)});

  auto cfg = ConfigDoServidor(1000000);
  cfg.App.Timezone = "America/Sao_Paulo";
  // Probes and attackers reach the server directly: no proxy to believe, no browser origin.
  cfg.App.TrustedProxies.clear();
  cfg.CORS.AllowedOrigins.clear();
  cfg.JWT.AccessExpiration = 15min;
  cfg.JWT.RefreshExpiration = 24h;

  auto rodar = [&](std::optional<size_t> porEndereco, auto&& medir) {
    server::OpcoesDoServidor op;
    op.maxPorEndereco = porEndereco;
    Servidor srv(cfg, server::NewRouter(cfg, db, log), log, op);
    std::this_thread::sleep_for(200ms);
    medir(srv.Porta());
    srv.Parar(30s);
  };

  std::printf("p99 de /live (meta < 100 ms) e de um login (meta < p99 sem carga + 100 ms)\n");
  double metaLogin = 0;
  rodar(std::nullopt, [&](int porta) {
    auto [live, login] = Sondar(porta, 5s);
    metaLogin = login.p99 + 100;
    Linha("sem carga", "/live", live, 100);
    Linha("sem carga", "login", login, 0);
  });
  rodar(2000, [&](int porta) {
    Ataque a(porta, "127.0.0.1", 500, 200);
    auto [live, login] = Sondar(porta, 8s);
    Linha("500 ociosas + 200 lentas (mesmo IP)", "/live", live, 100);
    Linha("500 ociosas + 200 lentas (mesmo IP)", "login", login, metaLogin);
  });
  rodar(std::nullopt, [&](int porta) {
    Ataque a(porta, "127.0.0.2", 500, 200);
    auto [live, login] = Sondar(porta, 8s);
    Linha("500 ociosas + 200 lentas (127.0.0.2)", "/live", live, 100);
    Linha("500 ociosas + 200 lentas (127.0.0.2)", "login", login, metaLogin);
  });
  rodar(2000, [&](int porta) {
    // 600 logins sent at once; the probes run while they are being answered.
    std::vector<std::thread> ts;
    std::vector<double> tempos(600);
    for (size_t i = 0; i < tempos.size(); ++i) ts.emplace_back([&, i] { tempos[i] = Pedir(porta, Login()); });
    std::this_thread::sleep_for(300ms);
    auto [live, login] = Sondar(porta, 5s);
    for (auto& t : ts) t.join();
    Linha("600 logins simultâneos", "/live", live, 100);
    Linha("600 logins simultâneos", "login", login, 0);
    Linha("600 logins simultâneos", "os 600", Percentis(tempos), 0);
  });
  db->Close();
  return 0;
}
