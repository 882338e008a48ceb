// Logins and the liveness probe while the server is under load from idle, slow or greedy
// clients: neither an attack on connections nor a storm of password hashes may take the
// server from everyone else.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "auth/cenario_test.h"
#include "testsupport/servidor.h"

using namespace tivra;
using namespace tivra::auth::teste;
using namespace std::chrono_literals;

namespace {

const std::string kSenha = "Segura123";

int Conectar(int porta, const char* origem) {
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

// Connections that never finish a request: silent ones, and ones that send a header byte now
// and then.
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
  size_t Abertas() const { return ociosas_.size() + lentas_.size(); }

 private:
  std::vector<int> ociosas_, lentas_;
  std::atomic<bool> parar_{false};
  std::thread t_;
};

class LoginSobCarga : public Cenario {
 protected:
  void SetUp() override {
    Cenario::SetUp();
    auto empresa = NovaEmpresa("11111111000111", "Loja");
    NovoUsuario(empresa, "ana", kSenha, {.filial = NovaFilial(empresa, "001", true)});
  }
  void TearDown() override {
    srv_.reset();
    Cenario::TearDown();
  }
  void Iniciar(server::OpcoesDoServidor op = {}) {
    auto cfg = testsupport::ConfigDeTeste();
    cfg.App.RateLimit = 1000000;
    srv_ = std::make_unique<testsupport::ServidorDeTeste>(cfg, db_, nullptr, log_, op);
  }
  static std::string PedidoDeLogin(bool fechar) {
    std::string corpo = R"({"login":"ana","password":")" + kSenha + "\"}";
    return "POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(corpo.size()) + (fechar ? "\r\nConnection: close" : "") + "\r\n\r\n" + corpo;
  }
  // Status of a fresh request, or 0 when no answer came within 8 s (the transport's header
  // limit is 10 s, so an answer after it would prove nothing).
  int Pedir(const std::string& metodo, const std::string& caminho, const std::string& corpo = "") {
    httplib::Client c("127.0.0.1", srv_->Porta());
    c.set_connection_timeout(8, 0);
    c.set_read_timeout(8, 0);
    auto r = metodo == "GET" ? c.Get(caminho) : c.Post(caminho, corpo, "application/json");
    return r ? r->status : 0;
  }
  int Live() { return Pedir("GET", "/live"); }
  int Login() { return Pedir("POST", "/api/v1/auth/login", R"({"login":"ana","password":")" + kSenha + "\"}"); }

  std::unique_ptr<testsupport::ServidorDeTeste> srv_;
};

TEST_F(LoginSobCarga, ConexoesOciosasELentasNaoCalamLiveNemLogin) {
  server::OpcoesDoServidor op;
  op.maxPorEndereco = 2000;  // the attack and the probes share 127.0.0.1 here
  Iniciar(op);
  Ataque ataque(srv_->Porta(), "127.0.0.1", 500, 200);
  ASSERT_EQ(ataque.Abertas(), 700u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Live(), 200);
    EXPECT_EQ(Login(), 200);
  }
}

TEST_F(LoginSobCarga, AtaqueDeOutroEnderecoNaoCalaLiveNemLogin) {
  Iniciar();  // the default cap per address
  Ataque ataque(srv_->Porta(), "127.0.0.2", 500, 200);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Live(), 200);
    EXPECT_EQ(Login(), 200);
  }
}

// 600 logins at once: the hashes queue for the cores, the probe does not queue behind them.
TEST_F(LoginSobCarga, TempestadeDeLoginsNaoCalaLive) {
  server::OpcoesDoServidor op;
  op.maxPorEndereco = 2000;
  Iniciar(op);
  const std::string pedido = PedidoDeLogin(true);
  auto inicio = Clock::now();
  std::vector<int> socks;
  for (int i = 0; i < 600; ++i) {
    int s = Conectar(srv_->Porta(), "127.0.0.1");
    ASSERT_GE(s, 0);
    ASSERT_EQ(::send(s, pedido.data(), pedido.size(), MSG_NOSIGNAL), static_cast<ssize_t>(pedido.size()));
    socks.push_back(s);
  }
  // Probes while the storm lasts.
  std::atomic<bool> fim{false};
  std::atomic<int> sondas{0}, falhas{0};
  std::thread sonda([&] {
    while (!fim) {
      if (Live() != 200) falhas++;
      sondas++;
      std::this_thread::sleep_for(100ms);
    }
  });
  // Every login is answered in the end.
  std::vector<std::string> respostas(socks.size());
  size_t abertos = socks.size();
  auto limite = Clock::now() + 300s;
  while (abertos > 0 && Clock::now() < limite) {
    std::vector<pollfd> fds;
    std::vector<size_t> idx;
    for (size_t i = 0; i < socks.size(); ++i)
      if (socks[i] >= 0) {
        fds.push_back({socks[i], POLLIN, 0});
        idx.push_back(i);
      }
    if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
    for (size_t k = 0; k < fds.size(); ++k) {
      if (!fds[k].revents) continue;
      char buf[4096];
      ssize_t n = ::recv(fds[k].fd, buf, sizeof buf, 0);
      if (n > 0) {
        respostas[idx[k]].append(buf, static_cast<size_t>(n));
        continue;
      }
      ::close(fds[k].fd);
      socks[idx[k]] = -1;
      abertos--;
    }
  }
  fim = true;
  sonda.join();
  for (int s : socks)
    if (s >= 0) ::close(s);
  int ok = 0, respondidas = 0;
  for (const auto& r : respostas) {
    ok += r.rfind("HTTP/1.1 200", 0) == 0 ? 1 : 0;
    respondidas += r.rfind("HTTP/1.1 ", 0) == 0 ? 1 : 0;
  }
  // Every login is answered; all succeed unless the machine is so busy that the storm
  // outlasts the 45 s request limit (the late ones then end with that limit's error).
  EXPECT_EQ(respondidas, 600);
  if (Clock::now() - inicio < 40s) {
    EXPECT_EQ(ok, 600);
  } else {
    EXPECT_GT(ok, 0);
  }
  EXPECT_GT(sondas, 0);
  EXPECT_EQ(falhas, 0) << "de " << sondas << " sondas";
}

}  // namespace
