#pragma once
// Test helper (include from *_test.cpp only): the real HTTP server on an ephemeral loopback
// port, a log that can be searched, and a raw client for what an HTTP library would not send.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "auth/tokens.h"
#include "config/config.h"
#include "core/tempo.h"
#include "logger/logger.h"
#include "server/router.h"
#include "server/server.h"
#include "testsupport/banco.h"

namespace tivra::testsupport {

using rotas::Grupo;
using server::NewRouter;
using server::OpcoesDoServidor;
using server::Router;
using server::Server;

// Log lines kept in memory.
class LogDeTeste {
 public:
  LogDeTeste()
      : log_(logger::New("debug", "json", [this](std::string_view linha) {
          std::lock_guard lk(mu_);
          linhas_.emplace_back(linha);
        })) {}
  const logger::Logger& Logger() const { return log_; }
  // Every line, joined.
  std::string Tudo() const {
    std::lock_guard lk(mu_);
    std::string r;
    for (const auto& l : linhas_) r += l + "\n";
    return r;
  }
  std::vector<nlohmann::json> ComMensagem(const std::string& msg) const {
    std::lock_guard lk(mu_);
    std::vector<nlohmann::json> r;
    for (const auto& l : linhas_) {
      auto j = nlohmann::json::parse(l, nullptr, false);
      if (j.is_object() && j.value("msg", "") == msg) r.push_back(j);
    }
    return r;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> linhas_;
  logger::Logger log_;
};

inline config::Config ConfigDeTeste() {
  config::Config c;
  c.App.Env = "development";
  c.App.Name = "Tivra";
  c.App.Version = "0.1.0";
  c.App.Timezone = "America/Sao_Paulo";
  c.App.Port = 0;
  c.App.RateLimit = 300;
  c.App.TrustedProxies = {};  // as installed: no proxy; tests that simulate one set it
  c.CORS.AllowedOrigins = {"*"};
  c.JWT.Secret = "segredo-de-teste-com-mais-de-32-bytes!!";
  c.JWT.Issuer = "tivra";
  c.JWT.AccessExpiration = std::chrono::minutes(15);
  c.JWT.RefreshExpiration = std::chrono::hours(168);
  return c;
}

// The server running on 127.0.0.1 at a free port until destroyed.
class ServidorDeTeste {
 public:
  using Extra = std::function<void(Grupo&, Router&)>;
  ServidorDeTeste(config::Config cfg, std::shared_ptr<database::DB> db, Extra extra, const logger::Logger& log,
                  OpcoesDoServidor opcoes = {}) {
    std::signal(SIGPIPE, SIG_IGN);
    // As the serve command does: dates without a time, "today" and file names follow the
    // shop's zone, not the machine's.
    if (!cfg.App.Timezone.empty()) tempo::DefinirZonaLocal(cfg.App.Timezone);
    opcoes.host = "127.0.0.1";
    opcoes.porta = 0;
    auto router = NewRouter(cfg, std::move(db), log, std::move(extra));
    srv_ = std::make_shared<Server>(cfg, std::move(router), log, opcoes);
    porta_ = srv_->Vincular();
    auto srv = srv_;
    t_ = std::thread([srv, this] {
      try {
        srv->Start();
      } catch (...) {
        erroStart_ = std::current_exception();
      }
    });
  }
  ~ServidorDeTeste() {
    if (!encerrado_) {
      try {
        srv_->Shutdown(Context::Background().WithTimeout(std::chrono::seconds(30)));
      } catch (...) {
      }
    }
    if (t_.joinable()) t_.join();
  }

  int Porta() const { return porta_; }
  Server& Servidor() { return *srv_; }
  httplib::Client Cliente() const {
    httplib::Client c("127.0.0.1", porta_);
    c.set_read_timeout(30, 0);
    c.set_keep_alive(true);
    return c;
  }
  // Shuts down with the given limit; rethrows Shutdown's error.
  void Encerrar(Clock::duration limite) {
    encerrado_ = true;
    srv_->Shutdown(Context::Background().WithTimeout(limite));
  }
  void AguardarFim() {
    if (t_.joinable()) t_.join();
  }

 private:
  std::shared_ptr<Server> srv_;
  int porta_ = 0;
  std::thread t_;
  std::exception_ptr erroStart_;
  bool encerrado_ = false;
};

// Sends raw bytes on a fresh connection and reads until the server closes it or `limite`.
inline std::string Bruto(int porta, const std::string& dados,
                         std::chrono::milliseconds limite = std::chrono::seconds(10)) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(porta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return {};
  }
  timeval tv{static_cast<time_t>(limite.count() / 1000), static_cast<suseconds_t>((limite.count() % 1000) * 1000)};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  size_t enviado = 0;
  while (enviado < dados.size()) {
    ssize_t n = ::send(s, dados.data() + enviado, dados.size() - enviado, MSG_NOSIGNAL);
    if (n <= 0) break;
    enviado += static_cast<size_t>(n);
  }
  std::string resposta;
  char buf[8192];
  while (true) {
    ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    resposta.append(buf, static_cast<size_t>(n));
  }
  ::close(s);
  return resposta;
}

// A TCP relay between the pool and the test cluster that can make the database vanish:
// refused (stopped) or silent (hung).
class Rele {
 public:
  explicit Rele(int destino) : destino_(destino) {
    escuta_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(escuta_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(escuta_, reinterpret_cast<sockaddr*>(&a), &n);
    porta_ = ntohs(a.sin_port);
    ::listen(escuta_, 64);
    t_ = std::thread([this] { Laco(); });
  }
  ~Rele() {
    parar_ = true;
    t_.join();
    for (auto [a, b] : pares_) {
      ::close(a);
      ::close(b);
    }
    for (int s : presos_) ::close(s);
    if (escuta_ >= 0) ::close(escuta_);
  }
  int Porta() const { return porta_; }
  void Silenciar() { silencio_ = true; }
  void Derrubar() { derrubar_ = true; }
  // While interrupted the database looks dead: the connections through the relay are cut and
  // new ones closed as they come; afterwards it answers again.
  void Interromper(bool sim) { interrompido_ = sim; }

 private:
  static int Conectar(int porta) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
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
  void Laco() {
    while (!parar_) {
      if (derrubar_ || interrompido_) {
        for (auto [a, b] : pares_) {
          ::close(a);
          ::close(b);
        }
        pares_.clear();
      }
      if (derrubar_ && escuta_ >= 0) {
        ::close(escuta_);
        escuta_ = -1;
      }
      std::vector<pollfd> fds;
      if (escuta_ >= 0) fds.push_back({escuta_, POLLIN, 0});
      if (!silencio_)
        for (auto [a, b] : pares_) {
          fds.push_back({a, POLLIN, 0});
          fds.push_back({b, POLLIN, 0});
        }
      ::poll(fds.data(), fds.size(), 20);
      for (const auto& f : fds) {
        if (!(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (f.fd == escuta_) {
          int c = ::accept(escuta_, nullptr, nullptr);
          if (c < 0) continue;
          if (interrompido_) {
            ::close(c);
            continue;
          }
          if (silencio_) {
            presos_.push_back(c);
            continue;
          }
          int d = Conectar(destino_);
          if (d < 0) {
            ::close(c);
            continue;
          }
          pares_.emplace_back(c, d);
          continue;
        }
        for (size_t i = 0; i < pares_.size(); ++i) {
          auto [a, b] = pares_[i];
          if (f.fd != a && f.fd != b) continue;
          char buf[16384];
          ssize_t n = ::recv(f.fd, buf, sizeof buf, 0);
          int outro = f.fd == a ? b : a;
          if (n <= 0 || ::send(outro, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
            ::close(a);
            ::close(b);
            pares_.erase(pares_.begin() + static_cast<long>(i));
          }
          break;
        }
      }
    }
  }

  int destino_, porta_ = 0, escuta_ = -1;
  std::atomic<bool> parar_{false}, silencio_{false}, derrubar_{false}, interrompido_{false};
  std::vector<std::pair<int, int>> pares_;
  std::vector<int> presos_;
  std::thread t_;
};

// A free loopback port for a process that binds it later (a server given its port on the
// command line). It is drawn below the kernel's ephemeral range, from which bind(0) and every
// outgoing connection take theirs, so between this call and the bind only another explicit
// choice could take it. With suites running side by side, a port the kernel handed out and took
// back could be some connection's by then.
inline int PortaLivre() {
  int efemeras = 32768;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d", &efemeras) != 1) efemeras = 32768;
    std::fclose(f);
  }
  const int base = 10000, topo = efemeras > base + 1000 ? efemeras - 1 : 30000;
  static thread_local std::mt19937 gerador{std::random_device{}()};
  std::uniform_int_distribution<int> sorteio(base, topo);
  for (int tentativa = 0; tentativa < 200; ++tentativa) {
    int porta = sorteio(gerador);
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(porta));
    bool livre = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (livre) return porta;
  }
  throw std::runtime_error("nenhuma porta livre abaixo da faixa efêmera");
}

// The Authorization header of a signed-in user ("ana") of a new company, with `permissoes`.
inline httplib::Headers AutorizacaoDeLojaNova(const BancoDeTeste& banco, const config::Config& cfg,
                                              const std::vector<std::string>& permissoes) {
  auto empresa = banco.Valor("INSERT INTO companies (razao_social, cnpj) VALUES ('Loja', '11222333000181') RETURNING id");
  auto usuario = banco.Valor(
      "INSERT INTO users (company_id, nome, email, username, password_hash) "
      "VALUES ($1, 'Ana', 'ana@loja.com', 'ana', 'x') RETURNING id",
      {empresa});
  auth::TokenManager tokens(cfg.JWT.Secret, cfg.JWT.Issuer, cfg.JWT.AccessExpiration, cfg.JWT.RefreshExpiration);
  auto token = tokens.GerarAcesso(*Uuid::Parse(usuario), *Uuid::Parse(empresa), std::nullopt, "ana", {}, permissoes,
                                  *Uuid::Parse(AbrirSessao(banco, usuario)));
  return {{"Authorization", "Bearer " + token.Token}};
}

}  // namespace tivra::testsupport
