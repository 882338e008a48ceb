// Request memory under a wave of large bodies (bench/memoria): 200 clients at once over 40
// loopback addresses (127.0.0.10 … 127.0.0.49, 5 each), each declaring Content-Length 8388620 and
// sending an 8 MiB JSON string, half to an authenticated route whose bodies may be large (POST
// /api/v1/produtos) and half to POST /auth/login (no token), which refuses anything above its
// small limit at once; then the same wave with bodies under the 5 MiB limit, which the server
// must take in and decode on the products route.
// Four waves of each; the process's resident memory is sampled all along.
// Goals: peak RSS ≤ 400 MB; RSS after the waves within 64 MB of the idle figure; every answer 413,
// 422 or 503.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <fstream>
#include <map>
#include <mutex>

#include "comum.h"

using namespace tivra;
using namespace tivra::bench;

namespace {

constexpr int kClientes = 200, kEnderecos = 40, kOndas = 4;

// VmRSS of this process, in MB.
double RssMb() {
  std::ifstream f("/proc/self/status");
  std::string linha;
  while (std::getline(f, linha))
    if (linha.rfind("VmRSS:", 0) == 0) return std::stod(linha.substr(6)) / 1024.0;
  return 0;
}

// A body of exactly `tamanho` bytes: one JSON member holding a long string.
std::string Corpo(size_t tamanho) {
  const std::string inicio = R"({"senha":")", fim = R"("})";
  return inicio + std::string(tamanho - inicio.size() - fim.size(), 'a') + fim;
}

// Sends the request from `origem` and reads the status of the answer; 0 when none came.
int Enviar(int porta, const std::string& origem, const std::string& cabecalho, const std::string& corpo) {
  int s = Conectar(porta, origem.c_str());
  if (s < 0) return 0;
  auto enviar = [&](std::string_view d) {
    while (!d.empty()) {
      ssize_t n = ::send(s, d.data(), d.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      d.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  };
  // The whole body goes out before the answer is read, as simple clients do; a server that
  // answered early and closed shows as a failed send, and its answer is still read.
  if (enviar(cabecalho)) enviar(corpo);
  std::string r;
  char buf[4096];
  while (r.find("\r\n") == std::string::npos) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) break;
    ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    r.append(buf, static_cast<size_t>(n));
  }
  ::close(s);
  return r.size() >= 12 && r.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(r.substr(9, 3)) : 0;
}

struct Onda {
  std::string nome;
  size_t tamanho;
};

}  // namespace

int main() {
  auto banco = BancoNovo("tivra_bench_memoria", 20);
  auto loja = NovaLoja(banco, "Loja da Onda");
  auto cfg = ConfigDoServidor(1000000);
  cfg.Database = banco;
  std::string token;
  {
    database::Conexao q(banco);
    Uuid usuario = q.QueryRow(Context::Background(),
                              "INSERT INTO users (company_id, branch_id, nome, email, username, password_hash) "
                              "VALUES ($1, $2, 'Onda', 'onda@loja.com.br', 'onda', 'x') RETURNING id",
                              {loja.empresa, loja.filial})
                       .Get<Uuid>(0);
    token = TokenDeAcesso(q, cfg, usuario, loja.empresa, loja.filial, "onda", {"*"});
  }
  auto log = Silencio();
  auto db = database::DB::Connect(Context::Background(), log, banco);
  Servidor srv(cfg, server::NewRouter(cfg, db, log), log);

  // Idle: after a few ordinary requests, so pools and workers exist.
  for (int i = 0; i < 20; ++i)
    Enviar(srv.Porta(), "127.0.0.1", "GET /live HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double ocioso = RssMb();

  std::atomic<bool> medir{true};
  std::atomic<double> pico{ocioso};
  std::thread amostrador([&] {
    while (medir) {
      double r = RssMb();
      if (r > pico) pico = r;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  std::map<int, int> status;
  std::mutex mu;
  const Onda ondas[] = {{"acima do limite (8388620 bytes)", 8388620}, {"abaixo do limite (5 MiB)", 5u << 20}};
  for (const auto& onda : ondas) {
    const std::string corpo = Corpo(onda.tamanho);
    for (int n = 0; n < kOndas; ++n) {
      auto t0 = Relogio::now();
      std::vector<std::thread> ts;
      for (int i = 0; i < kClientes; ++i)
        ts.emplace_back([&, i] {
          // Half with a token on the products route, half on the login, which takes no token.
          bool login = i % 2 == 0;
          std::string cab = std::string(login ? "POST /api/v1/auth/login" : "POST /api/v1/produtos") +
                            " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(corpo.size()) + "\r\n" +
                            (login ? "" : "Authorization: Bearer " + token + "\r\n") + "Connection: close\r\n\r\n";
          std::string origem = "127.0.0." + std::to_string(10 + i % kEnderecos);
          int st = Enviar(srv.Porta(), origem, cab, corpo);
          std::lock_guard lk(mu);
          status[st]++;
        });
      for (auto& t : ts) t.join();
      std::printf("onda %s %d: %.0f ms, pico até aqui %.0f MB\n", onda.nome.c_str(), n + 1, MsDesde(t0), pico.load());
    }
  }
  // The server gives memory back once the wave is over (its sweep runs every 50 ms, at most one
  // release a second).
  std::this_thread::sleep_for(std::chrono::seconds(3));
  medir = false;
  amostrador.join();
  const double depois = RssMb();

  int fora = 0;
  std::printf("\nrespostas:");
  for (auto [st, n] : status) {
    std::printf(" %d×%d", n, st);
    if (st != 413 && st != 422 && st != 503) fora += n;
  }
  std::printf("\n\n%-44s %10s %10s\n", "medida", "valor", "meta");
  std::printf("%-44s %7.0f MB %10s\n", "RSS ocioso", ocioso, "");
  std::printf("%-44s %7.0f MB %10s %s\n", "pico de RSS", pico.load(), "≤ 400 MB", pico <= 400 ? "ok" : "FALHOU");
  std::printf("%-44s %7.0f MB %10s %s\n", "RSS depois das ondas", depois, "≤ ocioso+64",
              depois <= ocioso + 64 ? "ok" : "FALHOU");
  std::printf("%-44s %10d %10s %s\n", "respostas fora de 413/422/503", fora, "0", fora == 0 ? "ok" : "FALHOU");
  Resultado("memoria.pico", "onda de corpos grandes: pico de RSS", Num(pico.load(), 0, "MB"), "≤ 400 MB", pico <= 400);
  Resultado("memoria.depois", "onda de corpos grandes: RSS depois (base: ocioso)", Num(depois, 0, "MB"),
            Num(ocioso, 0, "MB"), kSemValor, "≤ ocioso + 64 MB", depois <= ocioso + 64);
  Resultado("memoria.respostas", "onda de corpos grandes: respostas fora de 413/422/503", std::to_string(fora), "0",
            fora == 0);
  srv.Parar();
  db.reset();
  Admin("DROP DATABASE IF EXISTS tivra_bench_memoria WITH (FORCE)");
  return 0;
}
