// The slow-body attack (bench/lentos): 4 loopback addresses (127.0.0.2 … 127.0.0.5) × 4
// connections, no token, each declaring Content-Length 4194304 and sending one byte a second,
// and opening a new connection as soon as the server closes one (at most ten a second each),
// for the whole round. Meanwhile a cashier on 127.0.0.1 logs in (bcrypt), opens a sale, adds 3
// items and finalises it, again and again. After a few seconds of unmeasured sales, four rounds
// against the real server, router and database: without attack (the reference); the attack on POST /api/v1/auth/login; the attack
// on POST /api/v1/produtos, a route whose bodies may be large (read before anyone is
// authenticated, as every body is); and the same on /produtos by attackers that first send all
// but the last 30 bytes of their 4 MiB at once, so that what they hold is what they sent.
// Goal: every request of the cashier succeeds under each attack; the p99 of the login and of
// the finalisation are listed beside the reference.
//   bench/lentos [segundos=20]
//   TIVRA_BENCH_PGHOST/TIVRA_BENCH_PGPORT (default 127.0.0.1:55432); the database
//   tivra_bench_lentos is made afresh and dropped at the end.
#include <httplib.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "auth/senha.h"
#include "comum.h"
#include "core/tempo.h"

using namespace tivra;
using namespace tivra::bench;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

const std::string kSenha = "Lentos12345";
constexpr int kPorEndereco = 4, kItens = 3;
constexpr size_t kDeclarado = 4194304;
const char* const kEnderecos[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};

// What the attackers saw in a round.
struct Ataque {
  std::atomic<int64_t> conexoes{0}, bytes{0}, falhasAoConectar{0};
  std::mutex mu;
  std::map<int, int64_t> respostas;  // status of the answer (0: closed without one) → count
  double vidaMaxima = 0;             // seconds the longest connection lasted
};

// One attacking connection after another from `origem` until `parar`; each sends `deUmaVez`
// bytes of its body at once, then one a second.
void Atacar(int porta, const char* origem, const std::string& caminho, size_t deUmaVez,
            const std::atomic<bool>& parar, Ataque& a) {
  const std::string cabecalho = "POST " + caminho +
                                " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                "Content-Length: " +
                                std::to_string(kDeclarado) + "\r\n\r\n";
  const std::string carga(deUmaVez, ' ');
  auto ultima = Relogio::now() - 1s;
  while (!parar) {
    // Reconnects at once, but not more than ten times a second: the run stays bounded.
    auto cedo = ultima + 100ms;
    while (!parar && Relogio::now() < cedo) std::this_thread::sleep_for(5ms);
    if (parar) break;
    ultima = Relogio::now();
    int s = Conectar(porta, origem);
    if (s < 0) {
      a.falhasAoConectar++;
      continue;
    }
    a.conexoes++;
    ::send(s, cabecalho.data(), cabecalho.size(), MSG_NOSIGNAL);
    auto inicio = Relogio::now(), proximo = inicio + 1s;
    size_t enviado = 0;
    int status = -1;
    std::string r;
    while (!parar && status < 0) {
      // The answer may come at any moment, also while the first part is on its way.
      pollfd p{s, static_cast<short>(POLLIN | (enviado < carga.size() ? POLLOUT : 0)), 0};
      if (::poll(&p, 1, 100) > 0) {
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
          char buf[4096];
          ssize_t n = ::recv(s, buf, sizeof buf, MSG_DONTWAIT);
          if (n > 0) r.append(buf, static_cast<size_t>(n));
          if (r.size() >= 12)
            status = std::atoi(r.substr(9, 3).c_str());
          else if (n == 0 || (n < 0 && errno != EAGAIN))
            status = 0;
        } else if (p.revents & POLLOUT) {
          ssize_t n = ::send(s, carga.data() + enviado, carga.size() - enviado, MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n > 0) {
            enviado += static_cast<size_t>(n);
            a.bytes += n;
          }
        }
      }
      if (status < 0 && enviado == carga.size() && Relogio::now() >= proximo) {
        if (::send(s, "a", 1, MSG_NOSIGNAL) == 1) a.bytes++;
        proximo += 1s;
      }
    }
    ::close(s);
    std::lock_guard lk(a.mu);
    if (status >= 0) a.respostas[status]++;
    a.vidaMaxima = std::max(a.vidaMaxima, SegundosDesde(inicio));
  }
}

struct Caixa {
  Amostras login, abrir, item, finalizar;
  int64_t vendas = 0;
  bool Falhou() const { return login.falhas + abrir.falhas + item.falhas + finalizar.falhas > 0; }
};

// The cashier's day, from login to a finalised sale, over and over until `parar`.
Caixa Vender(int porta, const std::vector<std::string>& produtos, int rodada, const std::atomic<bool>& parar) {
  Caixa c;
  httplib::Client cl("127.0.0.1", porta);
  cl.set_keep_alive(true);
  cl.set_tcp_nodelay(true);
  cl.set_connection_timeout(10, 0);
  cl.set_read_timeout(30, 0);
  auto medir = [](Amostras& a, int esperado, auto&& chamada) -> std::string {
    auto t0 = Relogio::now();
    auto r = chamada();
    double ms = MsDesde(t0);
    if (!r || r->status != esperado) {
      ++a.falhas;
      return {};
    }
    a.ms.push_back(ms);
    if (std::getenv("LENTOS_DEBUG")) std::fprintf(stderr, "%d %.1f\n", esperado, ms);
    return r->body;
  };
  const std::string credenciais = json{{"login", "caixa"}, {"password", kSenha}}.dump();
  for (int n = 0; !parar; ++n) {
    std::string corpo =
        medir(c.login, 200, [&] { return cl.Post("/api/v1/auth/login", credenciais, "application/json"); });
    if (corpo.empty()) continue;
    httplib::Headers h{{"Authorization", "Bearer " + json::parse(corpo)["data"]["access_token"].get<std::string>()}};
    const std::string chave = "lentos-" + std::to_string(rodada) + "-" + std::to_string(n);
    corpo = medir(c.abrir, 201, [&] {
      auto hh = h;
      hh.emplace("Idempotency-Key", chave + "-abrir");
      return cl.Post("/api/v1/vendas", hh);
    });
    if (corpo.empty()) continue;
    auto id = json::parse(corpo)["data"]["id"].get<std::string>();
    for (int i = 0; i < kItens; ++i)
      medir(c.item, 201, [&] {
        return cl.Post(
            "/api/v1/vendas/" + id + "/itens", h,
            json{{"product_id", produtos[static_cast<size_t>(n * kItens + i) % produtos.size()]}, {"quantidade", 1}}
                .dump(),
            "application/json");
      });
    // Each product costs 10: the sale is paid in cash, with change.
    json fin{{"pagamentos", {{{"forma", "DINHEIRO"}, {"valor", 10 * kItens}, {"valor_recebido", 10 * kItens + 20}}}}};
    if (!medir(c.finalizar, 200, [&] {
           auto hh = h;
           hh.emplace("Idempotency-Key", chave + "-fin");
           return cl.Post("/api/v1/vendas/" + id + "/finalizar", hh, fin.dump(), "application/json");
         }).empty())
      ++c.vendas;
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  int segundos = argc > 1 ? std::atoi(argv[1]) : 20;
  auto ctx = Context::Background();
  auto banco = BancoNovo("tivra_bench_lentos", 20);
  tempo::DefinirZonaLocal("America/Sao_Paulo");
  auto loja = NovaLoja(banco, "Loja Lenta");
  std::vector<std::string> produtos;
  {
    database::Conexao q(banco);
    Uuid usuario = q.QueryRow(ctx,
                              "INSERT INTO users (company_id, branch_id, nome, email, username, password_hash) "
                              "VALUES ($1, $2, 'Caixa', 'caixa@loja.com.br', 'caixa', $3) RETURNING id",
                              {loja.empresa, loja.filial, auth::HashSenha(kSenha)})
                       .Get<Uuid>(0);
    q.Exec(ctx,
           "INSERT INTO user_roles (user_id, role_id) SELECT $1, id FROM roles WHERE nome = 'Caixa' AND company_id IS "
           "NULL",
           {usuario});
    q.Exec(ctx, "INSERT INTO cash_registers (company_id, branch_id, codigo, nome) VALUES ($1, $2, '1', 'Caixa 1')",
           {loja.empresa, loja.filial});
    q.Exec(ctx,
           "INSERT INTO products (company_id, codigo, descricao, preco_venda) "
           "SELECT $1, 'P' || g, 'Produto ' || g, 10 FROM generate_series(1, 100) g",
           {loja.empresa});
    // Opening stock as the stock module keeps it: a balance and its ledger line.
    q.Exec(ctx,
           "WITH i AS (INSERT INTO inventories (company_id, branch_id, product_id, quantidade, custo_medio) "
           "SELECT $1, $2, id, 1000000, 2 FROM products RETURNING product_id) "
           "INSERT INTO inventory_movements (company_id, branch_id, product_id, tipo, quantidade, saldo_anterior, "
           "saldo_posterior, custo_unitario, custo_total, custo_medio_posterior) "
           "SELECT $1, $2, product_id, 'ENTRADA', 1000000, 0, 1000000, 2, 2000000, 2 FROM i",
           {loja.empresa, loja.filial});
    q.Exec(ctx, "ANALYZE");
    auto r = q.Query(ctx, "SELECT id FROM products ORDER BY codigo");
    for (int i = 0; i < r->Linhas(); ++i) produtos.push_back((*r)[i].Get<Uuid>(0).String());
  }
  auto cfg = ConfigDoServidor(1000000);
  cfg.App.Timezone = "America/Sao_Paulo";
  // Everyone reaches the server directly: no proxy to believe.
  cfg.App.TrustedProxies.clear();
  auto log = LogEmDevNull();
  auto db = database::DB::Connect(ctx, Silencio(), banco);
  Servidor srv(cfg, server::NewRouter(cfg, db, log), log);
  const int porta = srv.Porta();
  {
    // The cashier's shift, open for the whole run.
    httplib::Client cl("127.0.0.1", porta);
    auto r = cl.Post("/api/v1/auth/login", json{{"login", "caixa"}, {"password", kSenha}}.dump(), "application/json");
    auto token = json::parse(r->body)["data"]["access_token"].get<std::string>();
    auto caixa = database::Conexao(banco).QueryRow(ctx, "SELECT id FROM cash_registers").Get<Uuid>(0).String();
    auto s = cl.Post("/api/v1/caixas/sessoes", {{"Authorization", "Bearer " + token}},
                     json{{"cash_register_id", caixa}, {"valor_abertura", "100"}}.dump(), "application/json");
    if (!s || s->status != 201) {
      std::printf("não foi possível abrir o caixa: %s\n", s ? s->body.c_str() : "sem resposta");
      return 1;
    }
  }

  struct Rodada {
    const char* nome;
    const char* chave;    // of its figures
    std::string caminho;  // empty: no attack
    size_t deUmaVez = 0;  // body bytes each attacker sends at once
    Caixa caixa;
    Ataque ataque;
  };
  Rodada rodadas[] = {{"sem ataque", "", ""},
                      {"ataque em /auth/login", "login", "/api/v1/auth/login"},
                      {"ataque em /produtos", "produtos", "/api/v1/produtos"},
                      {"/produtos, quase cheios", "cheios", "/api/v1/produtos", kDeclarado - 30}};
  int n = 0;
  {
    // Unmeasured sales first, so that the reference round starts as warm (pool, plans, caches)
    // as the attacked ones after it.
    std::printf("aquecimento: 3 s…\n");
    std::atomic<bool> parar{false};
    std::thread aquecer([&] { Vender(porta, produtos, ++n, parar); });
    std::this_thread::sleep_for(3s);
    parar = true;
    aquecer.join();
  }
  for (auto& r : rodadas) {
    std::printf("== %s: %d s…\n", r.nome, segundos);
    std::atomic<bool> parar{false};
    std::vector<std::thread> atacantes;
    const bool atacada = !r.caminho.empty();
    if (atacada)
      for (const char* origem : kEnderecos)
        for (int i = 0; i < kPorEndereco; ++i)
          atacantes.emplace_back([&, origem] {
            Atacar(porta, origem, r.caminho, r.deUmaVez, static_cast<const std::atomic<bool>&>(parar), r.ataque);
          });
    // The attack is under way before the cashier starts.
    if (atacada) std::this_thread::sleep_for(2s);
    std::thread caixa([&] { r.caixa = Vender(porta, produtos, ++n, parar); });
    std::this_thread::sleep_for(std::chrono::seconds(segundos));
    parar = true;
    caixa.join();
    for (auto& t : atacantes) t.join();
  }

  std::printf("\n%-24s %9s %9s %9s %9s %7s %7s\n", "rodada", "login p50", "login p99", "final p50", "final p99",
              "vendas", "falhas");
  for (auto& r : rodadas) {
    const Caixa& c = r.caixa;
    std::printf("%-24s %6.1f ms %6.1f ms %6.1f ms %6.1f ms %7lld %7lld\n", r.nome, c.login.Percentil(0.5),
                c.login.Percentil(0.99), c.finalizar.Percentil(0.5), c.finalizar.Percentil(0.99),
                static_cast<long long>(c.vendas),
                static_cast<long long>(c.login.falhas + c.abrir.falhas + c.item.falhas + c.finalizar.falhas));
    if (r.caminho.empty()) continue;
    std::printf(
        "   atacantes: %lld conexões (%lld recusadas ao conectar), %lld bytes enviados, a mais longa %.1f s; "
        "respostas:",
        static_cast<long long>(r.ataque.conexoes.load()), static_cast<long long>(r.ataque.falhasAoConectar.load()),
        static_cast<long long>(r.ataque.bytes.load()), r.ataque.vidaMaxima);
    for (auto [st, k] : r.ataque.respostas) std::printf(" %lld×%d", static_cast<long long>(k), st);
    std::printf("\n");
  }
  const Caixa& base = rodadas[0].caixa;
  for (size_t i = 1; i < std::size(rodadas); ++i) {
    const Rodada& r = rodadas[i];
    const std::string carga = "16 conexões lentas em " + r.caminho.substr(7) + (r.deUmaVez ? ", quase cheias" : "");
    auto linha = [&](const std::string& oque, const Amostras& a, const Amostras& b) {
      double p99 = a.Percentil(0.99), ref = b.Percentil(0.99);
      Resultado(std::string("lentos.") + r.chave + "." + oque, oque + " do caixa p99 (" + carga + "; base: sem ataque)",
                Num(p99, 1, "ms"), Num(ref, 1, "ms"), ref > 0 ? Num(p99 / ref, 2) : kSemValor,
                "todas as requisições do caixa atendidas", !r.caixa.Falhou() && r.caixa.vendas > 0);
    };
    linha("login", r.caixa.login, base.login);
    linha("finalizar", r.caixa.finalizar, base.finalizar);
  }
  srv.Parar();
  db->Close();
  db.reset();
  Admin("DROP DATABASE IF EXISTS tivra_bench_lentos WITH (FORCE)");
  bool ok = std::none_of(std::begin(rodadas), std::end(rodadas), [](const Rodada& r) { return r.caixa.Falhou(); });
  return ok ? 0 : 1;
}
