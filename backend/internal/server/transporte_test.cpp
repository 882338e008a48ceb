// The transport against hostile and careless clients: idle and slow connections, a flood from
// one address, and the framings on which two HTTP parsers could disagree.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/uuid.h"
#include "httpx/decode.h"
#include "httpx/envelope.h"
#include "server/server.h"
#include "testsupport/servidor.h"

namespace {
std::atomic<int> aparacoes{0};
}  // namespace

// The system's malloc_trim as the server calls it, seen by the test: each call is counted and
// passed on to the C library's own.
extern "C" int malloc_trim(size_t margem) noexcept {
  aparacoes.fetch_add(1);
  using Real = int (*)(size_t);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "malloc_trim"));
  return real ? real(margem) : 0;
}

namespace tivra::server {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testsupport::LogDeTeste;
using testsupport::ServidorDeTeste;

// A connection to the server from `origem` (any loopback address); -1 when refused.
int Conectar(int porta, const char* origem = "127.0.0.1") {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in o{};
  o.sin_family = AF_INET;
  ::inet_pton(AF_INET, origem, &o.sin_addr);
  if (::bind(s, reinterpret_cast<sockaddr*>(&o), sizeof o) != 0) {
    ::close(s);
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(porta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// True when the server closed the connection (reads EOF or a reset within `limite`).
bool Fechada(int s, std::chrono::milliseconds limite) {
  pollfd p{s, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limite.count())) <= 0) return false;
  char c;
  return ::recv(s, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// One answer read from `s`: up to the end of its body by Content-Length, or what came within
// `limite` (empty when nothing did).
std::string LerResposta(int s, std::chrono::milliseconds limite = 5000ms) {
  std::string r;
  auto ate = Clock::now() + limite;
  while (Clock::now() < ate) {
    size_t fim = r.find("\r\n\r\n");
    if (fim != std::string::npos) {
      size_t cl = r.find("Content-Length: ");
      size_t n = cl == std::string::npos ? 0 : std::stoul(r.substr(cl + 16));
      if (r.size() >= fim + 4 + n) return r;
    }
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t k = ::recv(s, buf, sizeof buf, 0);
    if (k <= 0) break;
    r.append(buf, static_cast<size_t>(k));
  }
  return r;
}

// One socket's queues in /proc/net/tcp: bytes sent and not yet acknowledged, bytes received and
// not yet read.
struct Filas {
  uint64_t envio = 0, recepcao = 0;
};
std::optional<Filas> FilasDoSocket(uint32_t local, uint16_t portaLocal, uint32_t remoto, uint16_t portaRemota) {
  std::ifstream f("/proc/net/tcp");
  std::string linha;
  std::getline(f, linha);
  char l[64], r[64];
  unsigned st;
  unsigned long long tx, rx;
  while (std::getline(f, linha)) {
    if (std::sscanf(linha.c_str(), "%*s %63s %63s %x %llx:%llx", l, r, &st, &tx, &rx) != 5) continue;
    char alvoL[32], alvoR[32];
    // The kernel writes the address as the 32-bit value in host order, then the port.
    std::snprintf(alvoL, sizeof alvoL, "%08X:%04X", local, portaLocal);
    std::snprintf(alvoR, sizeof alvoR, "%08X:%04X", remoto, portaRemota);
    if (std::string_view(l) == alvoL && std::string_view(r) == alvoR) return Filas{tx, rx};
  }
  return std::nullopt;
}

// Waits until the server has read every byte sent on `s`: the client's side has nothing
// unacknowledged and the server's side nothing unread. False after `limite`.
bool LidoPeloServidor(int s, std::chrono::milliseconds limite = 5000ms) {
  sockaddr_in eu{}, ele{};
  socklen_t n = sizeof eu;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&eu), &n);
  n = sizeof ele;
  ::getpeername(s, reinterpret_cast<sockaddr*>(&ele), &n);
  for (auto fim = Clock::now() + limite; Clock::now() < fim; std::this_thread::sleep_for(2ms)) {
    auto cliente = FilasDoSocket(eu.sin_addr.s_addr, ntohs(eu.sin_port), ele.sin_addr.s_addr, ntohs(ele.sin_port));
    auto servidor = FilasDoSocket(ele.sin_addr.s_addr, ntohs(ele.sin_port), eu.sin_addr.s_addr, ntohs(eu.sin_port));
    if (cliente && servidor && cliente->envio == 0 && servidor->recepcao == 0) return true;
  }
  return false;
}

void Enviar(int s, std::string_view dados) {
  while (!dados.empty()) {
    ssize_t n = ::send(s, dados.data(), dados.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    dados.remove_prefix(static_cast<size_t>(n));
  }
}

std::string Cabecalho(size_t tamanho) {
  return "POST /api/v1/teste/ignora-corpo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(tamanho) + "\r\n\r\n";
}

struct Ataque {
  std::vector<int> ociosas, lentas;
  std::atomic<bool> parar{false};
  std::thread gotejar;

  Ataque(int porta, const char* origem, int nOciosas, int nLentas) {
    for (int i = 0; i < nOciosas; ++i)
      if (int s = Conectar(porta, origem); s >= 0) ociosas.push_back(s);
    for (int i = 0; i < nLentas; ++i) {
      int s = Conectar(porta, origem);
      if (s < 0) continue;
      std::string_view inicio = "GET /live HTTP/1.1\r\nHost: x\r\n";
      ::send(s, inicio.data(), inicio.size(), MSG_NOSIGNAL);
      lentas.push_back(s);
    }
    // One more header byte now and then, so the slow ones never finish their headers.
    gotejar = std::thread([this] {
      while (!parar) {
        for (int s : lentas) ::send(s, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        for (int i = 0; i < 10 && !parar; ++i) std::this_thread::sleep_for(50ms);
      }
    });
  }
  ~Ataque() {
    parar = true;
    gotejar.join();
    for (int s : ociosas) ::close(s);
    for (int s : lentas) ::close(s);
  }
};

class Transporte : public ::testing::Test {
 protected:
  void Iniciar(OpcoesDoServidor op = {}, config::Config cfg = testsupport::ConfigDeTeste()) {
    cfg.App.RateLimit = 1000000;
    srv_ = std::make_unique<ServidorDeTeste>(
        cfg, nullptr,
        [this](rotas::Grupo& api, Router&) {
          auto& t = api.Subgrupo("/teste");
          t.Post("/ignora-corpo", [this](httpx::Request& r, httpx::Response& w) {
            servidas++;
            httpx::OK(w, r, nlohmann::json{{"ok", true}});
          });
          // A route whose bodies are small by nature; it answers how much it was given.
          t.Subgrupo("").CorpoAte(1024).Post("/pequena", [this](httpx::Request& r, httpx::Response& w) {
            servidas++;
            httpx::OK(w, r, nlohmann::json{{"bytes", r.LerCorpo(httpx::kLimiteCorpo).size()}});
          });
          t.Get("/espera", [](httpx::Request& r, httpx::Response& w) {
            std::this_thread::sleep_for(300ms);
            httpx::OK(w, r, nlohmann::json{{"ok", true}});
          });
        },
        log_.Logger(), op);
  }

  // Time for a fresh GET /live from 127.0.0.1, or nullopt when it got no 200 within 8 s
  // (the transport's header limit is 10 s, so an answer after it proves nothing).
  std::optional<Clock::duration> Live() {
    httplib::Client c("127.0.0.1", srv_->Porta());
    c.set_connection_timeout(8, 0);
    c.set_read_timeout(8, 0);
    auto t0 = Clock::now();
    auto r = c.Get("/live");
    if (!r || r->status != 200) return std::nullopt;
    return Clock::now() - t0;
  }

  // One request on a connection of its own from `origem`; the whole answer ("" when the
  // connection could not be made).
  std::string Pedir(const std::string& requisicao, const char* origem = "127.0.0.1") {
    int s = Conectar(srv_->Porta(), origem);
    if (s < 0) return {};
    Enviar(s, requisicao);
    std::string r = LerResposta(s);
    ::close(s);
    return r;
  }
  // A POST with a whole body of `tamanho` bytes.
  std::string ComCorpo(size_t tamanho, const char* origem = "127.0.0.1") {
    return Pedir(Cabecalho(tamanho) + std::string(tamanho, ' '), origem);
  }

  LogDeTeste log_;
  std::unique_ptr<ServidorDeTeste> srv_;
  std::atomic<int> servidas{0};
};

TEST_F(Transporte, ConexoesOciosasELentasNaoPrendemOsTrabalhadores) {
  OpcoesDoServidor op;
  op.threads = 8;  // few workers, so that a worker held per connection would show at once
  op.maxTrabalhadores = 8;
  op.maxPorEndereco = 2000;
  Iniciar(op);
  Ataque ataque(srv_->Porta(), "127.0.0.1", 500, 200);
  ASSERT_EQ(ataque.ociosas.size(), 500u);
  ASSERT_EQ(ataque.lentas.size(), 200u);
  std::this_thread::sleep_for(200ms);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(Live()) << "requisição " << i;
  // A handler that waits does not keep the others from being served either.
  std::vector<std::thread> lentos;
  std::atomic<int> ok{0};
  for (int i = 0; i < 24; ++i)
    lentos.emplace_back([&] {
      httplib::Client c("127.0.0.1", srv_->Porta());
      c.set_read_timeout(8, 0);
      if (auto r = c.Get("/api/v1/teste/espera"); r && r->status == 200) ok++;
    });
  for (auto& t : lentos) t.join();
  EXPECT_EQ(ok, 24);
}

TEST_F(Transporte, UmEnderecoNaoAbreMaisQueOLimiteDeConexoes) {
  OpcoesDoServidor op;
  op.threads = 8;
  op.maxTrabalhadores = 8;
  Iniciar(op);  // the default cap, 256 per address
  Ataque ataque(srv_->Porta(), "127.0.0.2", 400, 200);
  // Every connection past the cap is closed by the server at once (the wait only covers a
  // busy machine's accept queue).
  size_t fechadas = 0;
  for (auto ate = Clock::now() + 5s; Clock::now() < ate && fechadas < 600u - 256u;) {
    std::this_thread::sleep_for(100ms);
    fechadas = 0;
    for (int s : ataque.ociosas) fechadas += Fechada(s, 0ms) ? 1 : 0;
    for (int s : ataque.lentas) fechadas += Fechada(s, 0ms) ? 1 : 0;
  }
  EXPECT_EQ(fechadas, 600u - 256u);
  // Another address is served as usual.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(Live()) << "requisição " << i;
}

TEST_F(Transporte, ConexaoNovaSemNenhumByteEhFechadaLogo) {
  OpcoesDoServidor op;
  op.primeiroByte = 200ms;
  Iniciar(op);
  int s = Conectar(srv_->Porta());
  ASSERT_GE(s, 0);
  EXPECT_TRUE(Fechada(s, 3000ms));
  ::close(s);
  EXPECT_TRUE(log_.ComMensagem("requisição recusada pelo servidor HTTP").empty());
}

// Each framing, what the server answers, and whether the same connection then serves the
// GET /live sent right after it.
TEST_F(Transporte, EnquadramentoDaRequisicao) {
  Iniciar();
  struct Caso {
    std::string nome, requisicao;
    int status;
    bool segue;  // the connection stays open for the next request
  };
  const std::string post = "POST /api/v1/teste/ignora-corpo HTTP/1.1\r\nHost: x\r\n";
  const std::string oculta = "GET /api/v1/teste/oculta HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<Caso> casos = {
      {"GET comum", "GET /live HTTP/1.1\r\nHost: x\r\n\r\n", 200, true},
      {"corpo por Content-Length", post + "Content-Length: 5\r\n\r\nabcde", 200, true},
      {"Content-Length repetido e igual", post + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nabcde", 200, true},
      {"Content-Length divergente", post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef", 400, false},
      {"Content-Length com sinal", post + "Content-Length: +5\r\n\r\nabcde", 400, false},
      {"chunked", post + "Transfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n", 200, true},
      {"Chunked em outra caixa", post + "Transfer-Encoding: ChUnKeD\r\n\r\n5\r\nabcde\r\n0\r\n\r\n", 200, true},
      {"Content-Length e Transfer-Encoding", post + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       400, false},
      {"xchunked", post + "Transfer-Encoding: xchunked\r\n\r\n0\r\n\r\n" + oculta, 501, false},
      {"gzip, chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + oculta, 501, false},
      {"dois Transfer-Encoding", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       501, false},
      {"chunked malformado", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", 400, false},
      {"linha sem dois-pontos", "GET /live HTTP/1.1\r\nHost: x\r\nSemDoisPontos\r\n\r\n", 400, false},
      {"espaço antes dos dois-pontos", "GET /live HTTP/1.1\r\nHost : x\r\n\r\n", 400, false},
      {"obs-fold", "GET /live HTTP/1.1\r\nHost: x\r\nX-A: um\r\n  dois\r\n\r\n", 400, false},
      {"sem Host", "GET /live HTTP/1.1\r\n\r\n", 400, false},
      {"dois Host", "GET /live HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", 400, false},
      {"CR no valor", "GET /live HTTP/1.1\r\nHost: x\r\nX-A: a\rb\r\n\r\n", 400, false},
      {"NUL no valor", "GET /live HTTP/1.1\r\nHost: x\r\nX-A: a\0b\r\n\r\n"s, 400, false},
      {"versão desconhecida", "GET /live HTTP/2.0\r\nHost: x\r\n\r\n", 505, false},
      {"HTTP/1.0 sem Host fecha depois", "GET /live HTTP/1.0\r\n\r\n", 200, false},
  };
  const std::string depois = "GET /live HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  for (const auto& c : casos) {
    servidas = 0;
    std::string resp = testsupport::Bruto(srv_->Porta(), c.requisicao + depois, 3s);
    EXPECT_EQ(resp.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << c.nome << "\n" << resp.substr(0, 300);
    size_t respostas = 0;
    for (size_t p = resp.find("HTTP/1.1 "); p != std::string::npos; p = resp.find("HTTP/1.1 ", p + 1)) respostas++;
    EXPECT_EQ(respostas, c.segue ? 2u : 1u) << c.nome << "\n" << resp;
    EXPECT_EQ(resp.find("/oculta"), std::string::npos) << c.nome;
    if (c.status != 200) {
      EXPECT_EQ(servidas, 0) << c.nome;
    }
  }
  // Nothing hidden in a refused body reached the router.
  for (const auto& l : log_.ComMensagem("requisição concluída")) EXPECT_NE(l.value("path", ""), "/api/v1/teste/oculta");
}

// A declared length past the body limit is answered at once, before a byte of the body is
// sent or kept, with the decoder's own error, and the handler never runs.
TEST_F(Transporte, CorpoDeclaradoAcimaDoLimiteEhRecusadoSemSerLido) {
  Iniciar();
  for (size_t tamanho : {size_t{httpx::kLimiteCorpo + 1}, size_t{8388620}, size_t{1} << 30}) {
    servidas = 0;
    int s = Conectar(srv_->Porta());
    ASSERT_GE(s, 0);
    Enviar(s, Cabecalho(tamanho));  // and no body at all
    std::string r = LerResposta(s);
    ::close(s);
    EXPECT_EQ(r.substr(0, 12), "HTTP/1.1 422") << tamanho << "\n" << r;
    EXPECT_NE(r.find("Connection: close\r\n"), std::string::npos) << r;
    auto corpo = nlohmann::json::parse(r.substr(r.find("\r\n\r\n") + 4), nullptr, false);
    EXPECT_EQ(corpo["error"]["code"], "BODY_TOO_LARGE") << r;
    EXPECT_EQ(corpo["error"]["message"], "O corpo da requisição excede o tamanho máximo permitido") << r;
    EXPECT_EQ(servidas, 0) << tamanho;
  }
  // A body of the limit itself is taken.
  EXPECT_EQ(ComCorpo(httpx::kLimiteCorpo).substr(0, 12), "HTTP/1.1 200");
}

// Bodies held at once share a budget, a quarter of it per address: past either bound a request
// gets 503 with Retry-After (and nothing else happens), until the bodies held are done.
TEST_F(Transporte, OrcamentoDeCorposPorEnderecoENoTodo) {
  OpcoesDoServidor op;
  op.maxCorpo = 256 * 1024;
  op.orcamentoCorpos = 1024 * 1024;  // 256 KiB per address
  op.taxaMinimaCorpo = 0;            // the held bodies wait as long as the test needs
  Iniciar(op);
  const size_t k = 1024;
  // Repeats until the answer starts with `status` (the held bodies are read by the server's
  // loop at its own pace), and gives the last answer.
  auto ate = [&](const char* origem, size_t tamanho, const std::string& status) {
    std::string r;
    for (auto fim = Clock::now() + 5s; Clock::now() < fim;) {
      r = ComCorpo(tamanho, origem);
      if (r.starts_with("HTTP/1.1 " + status)) break;
    }
    return r;
  };
  // Bodies sent but for their last byte: the server holds what came while it waits for the rest
  // (once it has read it, so that no probe is let in first).
  auto segurar = [&](const char* origem, size_t tamanho) {
    int s = Conectar(srv_->Porta(), origem);
    Enviar(s, Cabecalho(tamanho) + std::string(tamanho - 1, 'x'));
    EXPECT_TRUE(LidoPeloServidor(s)) << origem;
    return s;
  };

  int a = segurar("127.0.0.2", 200 * k);
  auto recusada = ate("127.0.0.2", 100 * k, "503");
  EXPECT_TRUE(recusada.starts_with("HTTP/1.1 503")) << recusada;
  EXPECT_NE(recusada.find("Retry-After: 1\r\n"), std::string::npos) << recusada;
  EXPECT_NE(recusada.find(R"("code":"SERVER_BUSY")"), std::string::npos) << recusada;
  // Another address still has its share.
  EXPECT_TRUE(ComCorpo(100 * k, "127.0.0.3").starts_with("HTTP/1.1 200"));

  std::vector<int> seguradas{segurar("127.0.0.4", 200 * k), segurar("127.0.0.5", 200 * k),
                             segurar("127.0.0.6", 200 * k)};
  // 800 KiB held of 1 MiB: 250 KiB more does not fit, whoever asks.
  EXPECT_TRUE(ate("127.0.0.7", 250 * k, "503").starts_with("HTTP/1.1 503"));
  // The first body ends and is answered; its share goes back.
  Enviar(a, " ");
  EXPECT_TRUE(LerResposta(a).starts_with("HTTP/1.1 200"));
  ::close(a);
  EXPECT_TRUE(ate("127.0.0.7", 250 * k, "200").starts_with("HTTP/1.1 200"));
  for (int s : seguradas) ::close(s);
  // Closed half-sent bodies give their share back too.
  EXPECT_TRUE(ate("127.0.0.8", 256 * k, "200").starts_with("HTTP/1.1 200"));
  EXPECT_TRUE(Live());
}

// A body that must be small by its route is refused on its declared length, before a byte of
// it is sent: 413 with the decoder's envelope, no 100 Continue, the handler never runs. Within
// the limit, or on a route without one, the body is read as usual.
TEST_F(Transporte, RotaDeCorpoPequenoRecusaNaHoraOCorpoAcimaDoLimite) {
  Iniciar();
  struct Caso {
    std::string nome, requisicao;
    int status;
  };
  auto post = [](const std::string& caminho, size_t tamanho, const std::string& extra = "") {
    return "POST " + caminho + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + extra +
           "Content-Length: " + std::to_string(tamanho) + "\r\n\r\n";
  };
  const std::string sale = "/api/v1/vendas/00000000-0000-4000-8000-000000000001";
  std::vector<Caso> casos = {
      {"um byte acima", post("/api/v1/teste/pequena", 1025), 413},
      {"com Expect: 100-continue", post("/api/v1/teste/pequena", 1025, "Expect: 100-continue\r\n"), 413},
      {"4 MiB", post("/api/v1/teste/pequena", 4u << 20), 413},
      {"acima do limite do decodificador", post("/api/v1/teste/pequena", 8u << 20), 413},
      {"login", post("/api/v1/auth/login", 65537), 413},
      {"login de 4 MiB", post("/api/v1/auth/login", 4194304), 413},
      {"renovação", post("/api/v1/auth/refresh", 65537), 413},
      {"primeiro uso", post("/api/v1/setup", 65537), 413},
      {"item de venda", post(sale + "/itens", 65537), 413},
      {"finalização", post(sale + "/finalizar", 65537), 413},
      {"suprimento", post("/api/v1/caixas/sessoes/00000000-0000-4000-8000-000000000001/suprimento", 65537), 413},
      {"com consulta no alvo", post("/api/v1/auth/login?x=1", 65537), 413},
  };
  for (const auto& c : casos) {
    servidas = 0;
    std::string r = Pedir(c.requisicao);  // and no body
    EXPECT_EQ(r.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << c.nome << "\n" << r;
    EXPECT_NE(r.find("Connection: close\r\n"), std::string::npos) << c.nome;
    auto corpo = nlohmann::json::parse(r.substr(std::min(r.size(), r.find("\r\n\r\n") + 4)), nullptr, false);
    EXPECT_EQ(corpo["success"], false) << c.nome << "\n" << r;
    EXPECT_EQ(corpo["error"]["code"], "BODY_TOO_LARGE") << c.nome;
    EXPECT_EQ(corpo["error"]["message"], "O corpo da requisição excede o tamanho máximo permitido") << c.nome;
    EXPECT_EQ(servidas, 0) << c.nome;
  }
  // A chunked body is held to the route's limit as it grows.
  std::string pedaco(600, 'a');
  std::string chunked = "POST /api/v1/teste/pequena HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n258\r\n" +
                        pedaco + "\r\n258\r\n" + pedaco + "\r\n0\r\n\r\n";
  servidas = 0;
  EXPECT_EQ(testsupport::Bruto(srv_->Porta(), chunked, 3s).substr(0, 12), "HTTP/1.1 413");
  EXPECT_EQ(servidas, 0);
  // The limit itself is taken, chunked or not, and the connection goes on.
  std::string cheio(1024, ' ');
  std::string r =
      testsupport::Bruto(srv_->Porta(),
                         post("/api/v1/teste/pequena", 1024) + cheio +
                             "POST /api/v1/teste/pequena HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                             "Connection: close\r\n\r\n400\r\n" +
                             cheio + "\r\n0\r\n\r\n",
                         3s);
  EXPECT_EQ(r.substr(0, 12), "HTTP/1.1 200") << r.substr(0, 300);
  size_t segunda = r.find("HTTP/1.1 ", 1);
  ASSERT_NE(segunda, std::string::npos) << r;
  EXPECT_EQ(r.substr(segunda, 12), "HTTP/1.1 200") << r;
  EXPECT_EQ(servidas, 2);
  // A sale's return lists as many lines as the sale had: no small limit there (the body is read,
  // then the missing token answers).
  EXPECT_EQ(Pedir(post(sale + "/devolucoes", 100 * 1024) + std::string(100 * 1024, ' ')).substr(0, 12),
            "HTTP/1.1 401");
}

// A body that trickles, or stops, is cut once a window passes without the minimum rate's worth
// (408), and what it held of the budget goes back; a body that keeps the rate is served.
TEST_F(Transporte, CorpoAbaixoDaTaxaMinimaEhCortadoEDevolveOOrcamento) {
  OpcoesDoServidor op;
  op.maxCorpo = 256 * 1024;
  op.orcamentoCorpos = 1024 * 1024;  // 256 KiB per address
  op.taxaMinimaCorpo = 64 * 1024;
  op.janelaDaTaxa = 300ms;
  Iniciar(op);
  const size_t k = 1024;

  // Stops after most of its body: it holds about 240 KiB of its address's 256 until cut.
  auto t0 = Clock::now();
  int parado = Conectar(srv_->Porta(), "127.0.0.2");
  Enviar(parado, Cabecalho(250 * k) + std::string(240 * k, ' '));
  // One byte every 20 ms: far below the rate.
  int gotejando = Conectar(srv_->Porta(), "127.0.0.3");
  Enviar(gotejando, Cabecalho(200 * k));
  std::atomic<bool> parar{false};
  std::thread gotas([&] {
    for (int i = 0; i < 500 && !parar; ++i) {
      ::send(gotejando, " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(20ms);
    }
  });
  // 250 KiB in 10 pieces of 25 KiB every 10 ms: far above it, even on a busy machine.
  std::string constante;
  std::thread bom([&] {
    int s = Conectar(srv_->Porta(), "127.0.0.4");
    Enviar(s, Cabecalho(250 * k));
    for (int i = 0; i < 10; ++i) {
      Enviar(s, std::string(25 * k, ' '));
      std::this_thread::sleep_for(10ms);
    }
    constante = LerResposta(s);
    ::close(s);
  });

  std::string r = LerResposta(parado, 10000ms);
  EXPECT_EQ(r.substr(0, 12), "HTTP/1.1 408") << r;
  EXPECT_TRUE(Fechada(parado, 3000ms));
  // Cut by the rate, long before the 30 s a whole request may take.
  EXPECT_LT(Clock::now() - t0, 10s);
  std::string g = LerResposta(gotejando, 10000ms);
  parar = true;
  gotas.join();
  EXPECT_EQ(g.substr(0, 12), "HTTP/1.1 408") << g;
  bom.join();
  EXPECT_EQ(constante.substr(0, 12), "HTTP/1.1 200") << constante;
  EXPECT_EQ(servidas, 1);
  ::close(parado);
  ::close(gotejando);
  // The stopped body's share is back: its address may send a whole share's worth at once.
  EXPECT_EQ(ComCorpo(256 * k, "127.0.0.2").substr(0, 12), "HTTP/1.1 200");
}

// A body within the small bodies' size is not held to the minimum rate: one that stops for many
// windows (a login whose client stalls) is still read once it comes, whole or in parts, and
// whatever its framing.
TEST_F(Transporte, CorpoPequenoQueParaPorVariasJanelasAindaEhLido) {
  OpcoesDoServidor op;
  op.janelaDaTaxa = 200ms;  // the default rate: a window asks for 3.2 KB
  Iniciar(op);
  const std::string corpo(60, 'a');
  const std::string post = "POST /api/v1/teste/pequena HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  struct Caso {
    std::string nome, antes, depois;
  };
  const std::vector<Caso> casos = {
      {"nada do corpo antes da pausa", post + "Content-Length: 60\r\n\r\n", corpo},
      {"metade do corpo antes da pausa", post + "Content-Length: 60\r\n\r\n" + corpo.substr(0, 30), corpo.substr(30)},
      {"chunked", post + "Transfer-Encoding: chunked\r\n\r\n1e\r\n" + corpo.substr(0, 30) + "\r\n",
       "1e\r\n" + corpo.substr(30) + "\r\n0\r\n\r\n"},
  };
  std::vector<int> conexoes;
  for (const auto& c : casos) {
    int s = Conectar(srv_->Porta());
    ASSERT_GE(s, 0);
    Enviar(s, c.antes);
    conexoes.push_back(s);
  }
  // Seven windows and more without a byte.
  std::this_thread::sleep_for(1500ms);
  for (size_t i = 0; i < casos.size(); ++i) {
    Enviar(conexoes[i], casos[i].depois);
    std::string r = LerResposta(conexoes[i]);
    ::close(conexoes[i]);
    EXPECT_EQ(r.substr(0, 12), "HTTP/1.1 200") << casos[i].nome << "\n" << r;
    EXPECT_NE(r.find(R"("bytes":60)"), std::string::npos) << casos[i].nome << "\n" << r;
  }
}

// With the options a server gets by default, a large body that trickles at 1 KiB/s is cut with
// 408 at the end of its first window, long before the request's own 30 s would end it.
TEST_F(Transporte, TaxaMinimaDePadraoCortaUmCorpoGrandeQueGoteja) {
  Iniciar();
  int s = Conectar(srv_->Porta());
  ASSERT_GE(s, 0);
  Enviar(s, Cabecalho(size_t{1} << 20));
  std::atomic<bool> parar{false};
  std::thread gotas([&] {
    while (!parar) {
      ::send(s, std::string(256, ' ').data(), 256, MSG_NOSIGNAL | MSG_DONTWAIT);
      for (int i = 0; i < 5 && !parar; ++i) std::this_thread::sleep_for(50ms);
    }
  });
  // The bound is well past the 5-s window (a loaded machine) and short of the 30 s after which
  // the whole request's limit, not the rate, would answer.
  std::string r = LerResposta(s, 20000ms);
  parar = true;
  gotas.join();
  ::close(s);
  EXPECT_EQ(r.substr(0, 12), "HTTP/1.1 408") << r;
  EXPECT_NE(r.find(R"("code":"REQUEST_TIMEOUT")"), std::string::npos) << r;
  EXPECT_EQ(servidas, 0);
}

// The transport's own refusals pass the root chain: for an allowed origin they carry the CORS
// headers a browser needs to read them, the request id (echoed, or a new one) in the header and
// in the envelope, the security headers, and an access line, as any other answer.
TEST_F(Transporte, RecusasDoTransportePassamPelaCadeiaDaRaiz) {
  OpcoesDoServidor op;
  op.maxCorpo = 256 * 1024;
  op.orcamentoCorpos = 64 * 1024;  // a 100 KiB body can never fit
  op.maxCabecalho = 16 * 1024;
  op.janelaDaTaxa = 300ms;
  op.leituraTotal = 2s;
  auto cfg = testsupport::ConfigDeTeste();
  const std::string web = "http://127.0.0.1:5173";
  cfg.CORS.AllowedOrigins = {web};
  Iniciar(op, cfg);
  const size_t k = 1024;
  auto pedido = [](const std::string& linha, const std::string& origem, const std::string& id,
                   const std::string& resto) {
    return linha + " HTTP/1.1\r\nHost: x\r\nOrigin: " + origem + "\r\n" +
           (id.empty() ? "" : "X-Request-ID: " + id + "\r\n") + resto;
  };
  struct Caso {
    std::string nome, origem, id;
    std::string linha, resto;  // resto: the header block's end and what follows it
    int status;
    std::string codigo;
    std::string antes = "";  // a request served first on the same connection
  };
  const std::string json = "Content-Type: application/json\r\n";
  const std::vector<Caso> casos = {
      {"acima do limite da rota", web, "recusa-413", "POST /api/v1/teste/pequena",
       json + "Content-Length: 1025\r\n\r\n", 413, "BODY_TOO_LARGE"},
      {"acima do limite do decodificador", web, "recusa-422", "POST /api/v1/teste/ignora-corpo",
       json + "Content-Length: 262145\r\n\r\n", 422, "BODY_TOO_LARGE"},
      {"sem orçamento para o corpo", web, "recusa-503", "POST /api/v1/teste/ignora-corpo",
       json + "Content-Length: 102400\r\n\r\n" + std::string(100 * k, ' '), 503, "SERVER_BUSY"},
      {"corpo grande abaixo da taxa mínima", web, "recusa-408-taxa", "POST /api/v1/teste/ignora-corpo",
       json + "Content-Length: 102400\r\n\r\n", 408, "REQUEST_TIMEOUT"},
      {"corpo pequeno que não chega no tempo da requisição", web, "recusa-408-total", "POST /api/v1/teste/pequena",
       json + "Content-Length: 60\r\n\r\n" + std::string(30, ' '), 408, "REQUEST_TIMEOUT"},
      {"cabeçalhos acima do limite", web, "recusa-431", "GET /live", "X-Enorme: " + std::string(20 * k, 'a'), 431,
       "HEADERS_TOO_LARGE"},
      {"sem X-Request-ID", web, "", "POST /api/v1/teste/pequena", json + "Content-Length: 1025\r\n\r\n", 413,
       "BODY_TOO_LARGE"},
      {"origem não permitida", "http://outra.exemplo:5173", "recusa-outra", "POST /api/v1/teste/pequena",
       json + "Content-Length: 1025\r\n\r\n", 413, "BODY_TOO_LARGE"},
      {"depois de outra requisição na mesma conexão", web, "recusa-seguinte", "POST /api/v1/teste/pequena",
       json + "Content-Length: 1025\r\n\r\n", 413, "BODY_TOO_LARGE", "GET /live HTTP/1.1\r\nHost: x\r\n\r\n"},
  };
  // The value of a header of the answer, or nullopt.
  auto campo = [](const std::string& resp, const std::string& nome) -> std::optional<std::string> {
    size_t fim = resp.find("\r\n\r\n");
    size_t p = resp.find("\r\n" + nome + ": ");
    if (p == std::string::npos || p >= fim) return std::nullopt;
    p += nome.size() + 4;
    return resp.substr(p, resp.find("\r\n", p) - p);
  };
  for (const auto& c : casos) {
    servidas = 0;
    std::string r;
    if (c.antes.empty()) {
      r = Pedir(pedido(c.linha, c.origem, c.id, c.resto));
    } else {
      // Both at once: the worker that served the first finds the second in its buffer.
      r = testsupport::Bruto(srv_->Porta(), c.antes + pedido(c.linha, c.origem, c.id, c.resto), 5s);
      ASSERT_TRUE(r.starts_with("HTTP/1.1 200")) << c.nome << "\n" << r.substr(0, 400);
      r = r.substr(std::min(r.size(), r.find("HTTP/1.1 ", 1)));
    }
    ASSERT_EQ(r.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << c.nome << "\n" << r.substr(0, 400);
    EXPECT_EQ(servidas, 0) << c.nome;
    EXPECT_EQ(campo(r, "Connection"), "close") << c.nome;
    if (c.origem == web) {
      EXPECT_EQ(campo(r, "Access-Control-Allow-Origin"), web) << c.nome << "\n" << r.substr(0, 400);
      EXPECT_EQ(campo(r, "Access-Control-Allow-Credentials"), "true") << c.nome;
      EXPECT_EQ(campo(r, "Access-Control-Expose-Headers"), "X-Request-ID") << c.nome;
    } else {
      EXPECT_EQ(campo(r, "Access-Control-Allow-Origin"), std::nullopt) << c.nome;
    }
    EXPECT_EQ(campo(r, "X-Content-Type-Options"), "nosniff") << c.nome;
    if (c.status == 503) EXPECT_EQ(campo(r, "Retry-After"), "1") << c.nome;
    auto id = campo(r, "X-Request-ID");
    ASSERT_TRUE(id) << c.nome << "\n" << r.substr(0, 400);
    if (c.id.empty()) {
      EXPECT_TRUE(Uuid::Parse(*id).has_value()) << c.nome << ": " << *id;
    } else {
      EXPECT_EQ(*id, c.id) << c.nome;
    }
    auto corpo = nlohmann::json::parse(r.substr(r.find("\r\n\r\n") + 4), nullptr, false);
    EXPECT_EQ(corpo.value("success", true), false) << c.nome << "\n" << r;
    EXPECT_EQ(corpo["error"].value("code", ""), c.codigo) << c.nome;
    EXPECT_EQ(corpo.value("request_id", ""), *id) << c.nome;
    // The access log has the refusal, under its id.
    size_t linhas = 0;
    for (const auto& l : log_.ComMensagem("requisição concluída"))
      if (l.value("request_id", "") == *id && l.value("status", 0) == c.status) linhas++;
    EXPECT_EQ(linhas, 1u) << c.nome;
  }
}

// Sixteen connections from four addresses declare 4 MiB each, the whole default budget, and
// trickle: the budget holds what they sent (at most twice that, as room grows by doubling), not
// what they declared, so every other client is still served, small bodies and large, while the
// sixteen hold their connections; once they go, their share is back. The minimum rate is off
// here, to show this holds without it.
TEST_F(Transporte, ClientesLentosNaoTomamOOrcamentoDosOutros) {
  OpcoesDoServidor op;
  op.taxaMinimaCorpo = 0;
  Iniciar(op);
  Server& srv = srv_->Servidor();
  const std::vector<std::string> origens = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  std::vector<int> lentos;
  for (const auto& origem : origens)
    for (int i = 0; i < 4; ++i) {
      int s = Conectar(srv_->Porta(), origem.c_str());
      ASSERT_GE(s, 0);
      Enviar(s,
             "POST /api/v1/teste/ignora-corpo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
             "Expect: 100-continue\r\nContent-Length: 4194304\r\n\r\n");
      lentos.push_back(s);
    }
  // The interim answer shows the server has read each header block, and let its body in.
  for (int s : lentos) {
    std::string r = LerResposta(s);
    ASSERT_EQ(r.substr(0, 12), "HTTP/1.1 100") << r;
  }
  EXPECT_EQ(srv.CorposEmUso(), 0u) << "nothing has come yet";

  // Each sends a first byte, then the trickle of a long while: what the budget holds follows
  // what was read, per address and in all.
  size_t porConexao = 0;
  for (size_t parte : {size_t{1}, size_t{999}, size_t{3000}}) {
    for (int s : lentos) Enviar(s, std::string(parte, ' '));
    for (int s : lentos) ASSERT_TRUE(LidoPeloServidor(s));
    porConexao += parte;
    for (const auto& origem : origens)
      EXPECT_LE(srv.CorposDoEndereco(origem), 2 * 4 * porConexao) << origem << " após " << porConexao;
    EXPECT_LE(srv.CorposEmUso(), 2 * 16 * porConexao) << porConexao;
  }
  // Past the string's own inline room, every byte kept is paid for.
  EXPECT_GE(srv.CorposEmUso(), 16 * porConexao);

  for (int i = 0; i < 10; ++i) {
    for (size_t tamanho : {size_t{200}, size_t{1} << 20}) {
      std::string r = ComCorpo(tamanho);
      EXPECT_EQ(r.substr(0, 12), "HTTP/1.1 200") << tamanho << "\n" << r.substr(0, 300);
    }
  }
  for (int s : lentos) {
    EXPECT_FALSE(Fechada(s, 0ms));
    ::close(s);
  }
  // The loop sees each hang-up in its own time (and a worker gives back an answered body's share
  // just after the answer); the bound is for a loaded machine.
  for (auto ate = Clock::now() + 10s; srv.CorposEmUso() != 0 && Clock::now() < ate;)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(srv.CorposEmUso(), 0u);
}

// Part of the budget is kept for small bodies: once large ones hold all they may, another large
// body is refused while a small one still gets in.
TEST_F(Transporte, CorposPequenosTemUmaReservaQueOsGrandesNaoTomam) {
  OpcoesDoServidor op;
  op.maxCorpo = 256 * 1024;
  op.orcamentoCorpos = 1024 * 1024;  // 256 KiB per address, 128 KiB kept for small bodies
  op.taxaMinimaCorpo = 0;
  Iniciar(op);
  const size_t k = 1024;
  // 250 + 250 + 250 + 140 KiB of large bodies, all but their last byte, read by the server: 890
  // of the 896 KiB large bodies may take.
  std::vector<int> grandes;
  for (auto [origem, tamanho] : {std::pair{"127.0.0.2", 250 * k}, std::pair{"127.0.0.3", 250 * k},
                                 std::pair{"127.0.0.4", 250 * k}, std::pair{"127.0.0.5", 140 * k}}) {
    int s = Conectar(srv_->Porta(), origem);
    Enviar(s, Cabecalho(tamanho) + std::string(tamanho - 1, ' '));
    ASSERT_TRUE(LidoPeloServidor(s)) << origem;
    grandes.push_back(s);
  }
  std::string recusada = ComCorpo(100 * k, "127.0.0.6");
  EXPECT_TRUE(recusada.starts_with("HTTP/1.1 503")) << recusada.substr(0, 300);
  EXPECT_TRUE(ComCorpo(60 * k, "127.0.0.6").starts_with("HTTP/1.1 200"));
  EXPECT_TRUE(ComCorpo(200, "127.0.0.7").starts_with("HTTP/1.1 200"));
  // Once they are done, large bodies fit again.
  for (int s : grandes) {
    Enviar(s, " ");
    EXPECT_EQ(LerResposta(s).substr(0, 12), "HTTP/1.1 200");
    ::close(s);
  }
  EXPECT_TRUE(ComCorpo(200 * k, "127.0.0.6").starts_with("HTTP/1.1 200"));
}

// Workers free large bodies into arenas that glibc keeps: once a 2 MiB body is answered and
// nothing is held or running, the loop hands that memory back to the system, once.
TEST_F(Transporte, MemoriaDeUmCorpoGrandeVoltaAoSistemaDepoisDaResposta) {
  Iniciar();
  ASSERT_TRUE(Live());
  const int antes = aparacoes.load();
  EXPECT_TRUE(Live());
  EXPECT_EQ(aparacoes.load(), antes) << "nothing large has come yet";
  const size_t tamanho = size_t{2} << 20;
  int s = Conectar(srv_->Porta());
  ASSERT_GE(s, 0);
  Enviar(s, Cabecalho(tamanho) + std::string(tamanho, ' '));
  EXPECT_TRUE(LerResposta(s).starts_with("HTTP/1.1 200"));
  ::close(s);
  // The loop sweeps every 50 ms; the bound is for a loaded machine.
  for (auto ate = Clock::now() + 30s; aparacoes.load() == antes && Clock::now() < ate;)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(aparacoes.load(), antes + 1);
  // Idle past the one-second spacing, with small requests only: nothing more to hand back.
  std::this_thread::sleep_for(1200ms);
  EXPECT_TRUE(Live());
  EXPECT_EQ(aparacoes.load(), antes + 1);
}

}  // namespace
}  // namespace tivra::server
