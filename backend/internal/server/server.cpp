#include "server/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <httplib.h>

#include "apperr/apperr.h"
#include "httpx/envelope.h"

namespace tivra::server {
namespace {

using std::chrono::milliseconds;

// Waits for `eventos` on the socket until `ate`; false on timeout or error.
bool Esperar(int sock, short eventos, Clock::time_point ate) {
  while (true) {
    auto resta = std::chrono::duration_cast<milliseconds>(ate - Clock::now()).count();
    if (resta < 0) resta = 0;
    pollfd p{sock, eventos, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(resta, 1000 * 3600)));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Cancels the context of a request whose client hangs up while its handler still runs: one
// thread watches every such connection for the peer's shutdown.
class Vigia {
 public:
  Vigia() {
    ep_ = ::epoll_create1(EPOLL_CLOEXEC);
    ev_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = 0;
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, ev_, &e);
    t_ = std::jthread([this](std::stop_token st) { Laco(st); });
  }
  ~Vigia() {
    t_.request_stop();
    uint64_t um = 1;
    [[maybe_unused]] auto n = ::write(ev_, &um, sizeof um);
    t_.join();
    ::close(ep_);
    ::close(ev_);
  }

  // A mark for Remover, or 0 when the socket could not be watched.
  uint64_t Registrar(int fd, std::stop_source fonte) {
    uint64_t marca = (geracao_.fetch_add(1, std::memory_order_relaxed) + 1) << 32 | static_cast<uint32_t>(fd);
    Fatia& f = FatiaDe(fd);
    {
      std::lock_guard lk(f.mu);
      f.ativos[fd] = Ativo{marca, std::move(fonte)};
    }
    epoll_event e{};
    e.events = EPOLLRDHUP | EPOLLONESHOT;
    e.data.u64 = marca;
    if (::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &e) == 0) return marca;
    std::lock_guard lk(f.mu);
    f.ativos.erase(fd);
    return 0;
  }

  void Remover(uint64_t marca) {
    if (!marca) return;
    int fd = static_cast<int>(marca & 0xffffffffu);
    ::epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
    Fatia& f = FatiaDe(fd);
    std::lock_guard lk(f.mu);
    auto it = f.ativos.find(fd);
    if (it != f.ativos.end() && it->second.marca == marca) f.ativos.erase(it);
  }

 private:
  struct Ativo {
    uint64_t marca;
    std::stop_source fonte;
  };
  // The table is split so that connections rarely wait for each other; no system call is
  // made under a lock.
  struct Fatia {
    std::mutex mu;
    std::unordered_map<int, Ativo> ativos;
  };
  Fatia& FatiaDe(int fd) { return fatias_[static_cast<size_t>(fd) % kFatias]; }

  void Laco(std::stop_token st) {
    epoll_event evs[64];
    while (!st.stop_requested()) {
      int n = ::epoll_wait(ep_, evs, 64, -1);
      for (int i = 0; i < n; ++i) {
        uint64_t marca = evs[i].data.u64;
        if (marca == 0) continue;
        int fd = static_cast<int>(marca & 0xffffffffu);
        Fatia& f = FatiaDe(fd);
        std::lock_guard lk(f.mu);
        // The generation in the mark tells a reused descriptor from the one registered.
        auto it = f.ativos.find(fd);
        if (it != f.ativos.end() && it->second.marca == marca) it->second.fonte.request_stop();
      }
    }
  }

  static constexpr size_t kFatias = 64;
  int ep_ = -1, ev_ = -1;
  std::atomic<uint64_t> geracao_{0};
  Fatia fatias_[kFatias];
  std::jthread t_;
};

struct Limites {
  Clock::duration cabecalho, total, escrita, ocioso;
  size_t maxCabecalho;
};

// One connection: buffered reads with the request's deadlines and the header-size limit,
// writes collected and sent in one go per answer.
class Conexao final : public httplib::Stream {
 public:
  Conexao(int sock, const Limites& l) : sock_(sock), lim_(l) {}

  bool is_readable() const override { return pos_ < fim_ || Esperar(sock_, POLLIN, LeituraAte()); }
  bool is_writable() const override { return !erro && Esperar(sock_, POLLOUT, escritaAte_); }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == fim_ && !Encher()) return -1;
    size_t n = std::min(size, fim_ - pos_);
    if (emCabecalho_) {
      lidosCabecalho_ += n;
      if (lidosCabecalho_ > lim_.maxCabecalho) {
        excedeuCabecalho = true;
        return -1;
      }
    }
    std::memcpy(ptr, buf_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (erro) return -1;
    if (abortar) return static_cast<ssize_t>(size);  // the answer is dropped with the connection
    saida_.append(ptr, size);
    if (saida_.size() >= 64 * 1024 && !Descarregar()) return -1;
    return static_cast<ssize_t>(size);
  }

  // Asked for on every request; the connection's addresses do not change.
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    if (portaRemota_ < 0) Endereco(true, ipRemoto_, portaRemota_);
    ip = ipRemoto_;
    port = portaRemota_;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    if (portaLocal_ < 0) Endereco(false, ipLocal_, portaLocal_);
    ip = ipLocal_;
    port = portaLocal_;
  }
  socket_t socket() const override { return sock_; }

  bool Descarregar() {
    size_t enviado = 0;
    while (enviado < saida_.size() && !erro) {
      ssize_t n = ::send(sock_, saida_.data() + enviado, saida_.size() - enviado, MSG_NOSIGNAL);
      if (n > 0) {
        enviado += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (!Esperar(sock_, POLLOUT, escritaAte_)) erro = true;
      } else {
        erro = true;
      }
    }
    saida_.clear();
    return !erro;
  }

  void IniciarRequisicao() {
    auto agora = Clock::now();
    cabecalhoAte_ = agora + lim_.cabecalho;
    leituraAte_ = agora + lim_.total;
    escritaAte_ = agora + lim_.escrita;
    emCabecalho_ = true;
    lidosCabecalho_ = 0;
    excedeuCabecalho = false;
    noPipeline = false;
  }
  void FimDoCabecalho() {
    emCabecalho_ = false;
    escritaAte_ = Clock::now() + lim_.escrita;
  }
  bool TemDados() const { return pos_ < fim_; }

  // The body by its declared length.
  bool LerExato(uint64_t n, const httpx::Receptor& receber) {
    while (n > 0) {
      if (pos_ == fim_ && !Encher()) return false;
      size_t k = static_cast<size_t>(std::min<uint64_t>(n, fim_ - pos_));
      std::string_view pedaco(buf_ + pos_, k);
      pos_ += k;
      n -= k;
      if (!receber(pedaco)) return false;
    }
    return true;
  }

  // The body in chunked transfer coding.
  bool LerChunked(const httpx::Receptor& receber) {
    std::string linha;
    while (true) {
      if (!LerLinha(linha)) return false;
      size_t fim = linha.find(';');
      std::string_view hex = std::string_view(linha).substr(0, fim);
      while (!hex.empty() && (hex.back() == ' ' || hex.back() == '\t')) hex.remove_suffix(1);
      uint64_t tamanho = 0;
      auto [p, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), tamanho, 16);
      if (hex.empty() || ec != std::errc() || p != hex.data() + hex.size()) return false;
      if (tamanho == 0) break;
      if (!LerExato(tamanho, receber)) return false;
      if (!LerLinha(linha) || !linha.empty()) return false;
    }
    // Trailer fields are read and ignored.
    for (int i = 0; i < 100; ++i) {
      if (!LerLinha(linha)) return false;
      if (linha.empty()) return true;
    }
    return false;
  }

  bool fechar = false;            // close the connection after this answer
  bool abortar = false;           // drop it without an answer
  bool excedeuCabecalho = false;  // the request line and headers passed the limit
  bool noPipeline = false;        // the request reached our handler
  bool erro = false;              // sending failed

 private:
  Clock::time_point LeituraAte() const { return emCabecalho_ ? std::min(cabecalhoAte_, leituraAte_) : leituraAte_; }

  bool Encher() {
    // Anything pending goes out before waiting for the client (a 100 Continue, above all).
    if (!saida_.empty() && !Descarregar()) return false;
    if (!Esperar(sock_, POLLIN, LeituraAte())) return false;
    ssize_t n;
    do {
      n = ::recv(sock_, buf_, sizeof buf_, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    pos_ = 0;
    fim_ = static_cast<size_t>(n);
    return true;
  }

  bool LerLinha(std::string& linha) {
    linha.clear();
    while (linha.size() < 8192) {
      if (pos_ == fim_ && !Encher()) return false;
      char c = buf_[pos_++];
      if (c == '\n') {
        if (!linha.empty() && linha.back() == '\r') linha.pop_back();
        return true;
      }
      linha += c;
    }
    return false;
  }

  void Endereco(bool remoto, std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    int r = remoto ? ::getpeername(sock_, reinterpret_cast<sockaddr*>(&a), &n)
                   : ::getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &n);
    if (r != 0) return;
    char buf[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
      auto* s = reinterpret_cast<sockaddr_in*>(&a);
      ::inet_ntop(AF_INET, &s->sin_addr, buf, sizeof buf);
      port = ntohs(s->sin_port);
    } else if (a.ss_family == AF_INET6) {
      auto* s = reinterpret_cast<sockaddr_in6*>(&a);
      ::inet_ntop(AF_INET6, &s->sin6_addr, buf, sizeof buf);
      port = ntohs(s->sin6_port);
    }
    ip = buf;
  }

  int sock_;
  Limites lim_;
  char buf_[16 * 1024];
  size_t pos_ = 0, fim_ = 0;
  std::string saida_;
  Clock::time_point cabecalhoAte_{}, leituraAte_{}, escritaAte_{Clock::now() + std::chrono::seconds(60)};
  bool emCabecalho_ = true;
  size_t lidosCabecalho_ = 0;
  mutable std::string ipRemoto_, ipLocal_;
  mutable int portaRemota_ = -1, portaLocal_ = -1;
};

thread_local Conexao* tl_conexao = nullptr;

const char* Motivo(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Bad Request";
  }
}

bool Pseudocabecalho(const std::string& k) {
  return k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT";
}

// Marks the request so that the answer says "Connection: close".
void PedirFechamento(const httplib::Request& req) {
  auto& h = const_cast<httplib::Request&>(req).headers;  // the library owns a non-const request
  h.erase("Connection");
  h.emplace("Connection", "close");
}

}  // namespace

class Server::Transporte : public httplib::Server {
 public:
  Transporte(const Limites& lim, size_t threads, httpx::Handler raiz, logger::Logger log)
      : lim_(lim), threads_(threads), raiz_(std::move(raiz)), log_(std::move(log)) {
    evfd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    base_ = Context::Background().WithStopToken(abortar_.get_token());
    new_task_queue = [n = threads_] { return new httplib::ThreadPool(n); };
    // Only SO_REUSEADDR: a second server on the same port must fail, not share it.
    set_socket_options([](socket_t s) {
      int um = 1;
      ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
    });
    set_tcp_nodelay(true);
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(lim.ocioso).count());
    set_keep_alive_max_count(100000);
    set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) { return Atender(req, res); });
    set_error_handler(
        HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) { return Recusar(req, res); }));
  }
  ~Transporte() override {
    if (evfd_ >= 0) ::close(evfd_);
  }

  // A deeper accept queue than the library's default, so a burst of connections is not
  // dropped and retried a second later.
  void AmpliarFila() { ::listen(svr_sock_, SOMAXCONN); }
  void FecharSocket() {
    socket_t s = svr_sock_.exchange(INVALID_SOCKET);
    if (s != INVALID_SOCKET) ::close(s);
  }

  void Parar() {
    parando_ = true;
    uint64_t um = 1;
    [[maybe_unused]] auto n = ::write(evfd_, &um, sizeof um);
  }
  void Abortar() { abortar_.request_stop(); }

 private:
  bool process_and_close_socket(socket_t sock) override {
    abertas_++;
    int um = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
    bool ret = true;
    {
      Conexao c(sock, lim_);
      tl_conexao = &c;
      while (AguardarRequisicao(c)) {
        c.IniciarRequisicao();
        bool fechada = false;
        bool fechar = parando_.load();
        ret = process_request(c, fechar, fechada, nullptr);
        bool enviado = c.Descarregar();
        if (!ret || !enviado || fechada || fechar || c.fechar) break;
      }
      tl_conexao = nullptr;
      if (c.fechar && !c.abortar && !c.erro) FecharComCalma(sock);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    abertas_--;
    return ret;
  }

  // Waits for the first byte of the next request while the connection is idle.
  bool AguardarRequisicao(Conexao& c) {
    if (c.TemDados()) return true;
    auto inicio = Clock::now();
    while (true) {
      if (parando_) {
        // A request already on the wire is still served; an idle connection is closed.
        pollfd p{c.socket(), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
      }
      auto limite = inicio + lim_.ocioso;
      // When every thread is taken, idle connections give theirs up quickly.
      if (abertas_.load() > threads_) limite = std::min(limite, inicio + std::chrono::seconds(1));
      auto resta = std::chrono::duration_cast<milliseconds>(limite - Clock::now()).count();
      if (resta <= 0) return false;
      pollfd fds[2] = {{c.socket(), POLLIN, 0}, {evfd_, POLLIN, 0}};
      int r = ::poll(fds, 2, static_cast<int>(std::min<long long>(resta, 1000)));
      if (r < 0 && errno != EINTR) return false;
      if (r > 0 && fds[0].revents) return true;
    }
  }

  // Sends FIN and reads what the client still sends for a moment, so that closing with
  // unread bytes does not reset the connection before the client has read the answer.
  static void FecharComCalma(int sock) {
    ::shutdown(sock, SHUT_WR);
    auto ate = Clock::now() + milliseconds(500);
    char lixo[16 * 1024];
    size_t total = 0;
    while (total < (4u << 20) && Esperar(sock, POLLIN, ate)) {
      ssize_t n = ::recv(sock, lixo, sizeof lixo, 0);
      if (n <= 0) break;
      total += static_cast<size_t>(n);
    }
  }

  // Where the body comes from; false when its framing is invalid.
  static bool PrepararCorpo(const httplib::Request& req, httpx::Request& r, Conexao* c) {
    std::string te = req.get_header_value("Transfer-Encoding");
    if (!te.empty()) {
      std::transform(te.begin(), te.end(), te.begin(),
                     [](unsigned char x) { return static_cast<char>(std::tolower(x)); });
      while (!te.empty() && (te.back() == ' ' || te.back() == '\t')) te.pop_back();
      if (!te.ends_with("chunked")) return false;
      r.DefinirFonteCorpo([c](const httpx::Receptor& receber) { return c->LerChunked(receber); }, std::nullopt);
      return true;
    }
    size_t quantos = req.get_header_value_count("Content-Length");
    if (quantos == 0) return true;
    std::string cl = req.get_header_value("Content-Length");
    for (size_t i = 1; i < quantos; ++i)
      if (req.get_header_value("Content-Length", i) != cl) return false;
    uint64_t n = 0;
    auto [p, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), n);
    if (cl.empty() || ec != std::errc() || p != cl.data() + cl.size()) return false;
    if (n > 0) r.DefinirFonteCorpo([c, n](const httpx::Receptor& receber) { return c->LerExato(n, receber); }, n);
    return true;
  }

  HandlerResponse Atender(const httplib::Request& req, httplib::Response& res) {
    Conexao* c = tl_conexao;
    c->FimDoCabecalho();
    c->noPipeline = true;

    httpx::Request r;
    r.Metodo = req.method;
    size_t q = req.target.find('?');
    r.CaminhoBruto = req.target.substr(0, q);
    if (q != std::string::npos) r.Consulta = req.target.substr(q + 1);
    r.Caminho = httpx::DecodificarURL(r.CaminhoBruto, false);
    for (const auto& [k, v] : req.headers)
      if (!Pseudocabecalho(k)) r.Header.Add(k, v);
    r.EnderecoRemoto = req.remote_addr;
    r.PortaRemota = req.remote_port;
    if (!PrepararCorpo(req, r, c)) {
      res.status = 400;
      res.set_content("400 Bad Request", "text/plain; charset=utf-8");
      log_.Error("requisição recusada pelo servidor HTTP",
                 {{"status", 400}, {"ip", req.remote_addr}, {"error", "corpo com enquadramento inválido"}});
      c->fechar = true;
      PedirFechamento(req);
      return HandlerResponse::Handled;
    }

    std::stop_source cliente;
    r.ctx = base_.WithStopToken(cliente.get_token());
    uint64_t marca = vigia_.Registrar(c->socket(), cliente);
    httpx::Response w;
    try {
      raiz_(r, w);
    } catch (const httpx::AbortarConexao&) {
      c->abortar = c->fechar = true;
    } catch (...) {
      log_.Error("erro não tratado no servidor HTTP", {{"error", apperr::Texto(std::current_exception())}});
      w.Descartar();
      w.WriteHeader(500);
    }
    vigia_.Remover(marca);
    // Whatever body no one read is drained (up to a bound) to keep the connection usable.
    if (!r.DescartarRestante() || w.FecharConexao) c->fechar = true;
    if (c->fechar) PedirFechamento(req);

    res.status = w.Status();
    std::string tipo;
    for (const auto& [k, v] : w.Header().Todos()) {
      if (w.Fluxo() && httpx::IguaisSemCaixa(k, "Content-Type")) {
        tipo = v;
        continue;
      }
      res.headers.emplace(k, v);
    }
    if (w.Fluxo()) {
      auto produzir = w.Fluxo();
      res.set_content_provider(static_cast<size_t>(w.Bytes()), tipo.empty() ? "application/octet-stream" : tipo,
                               [produzir](size_t desde, size_t, httplib::DataSink& sink) {
                                 size_t escrito = 0;
                                 bool ok = produzir(desde, [&](std::string_view s) {
                                   escrito += s.size();
                                   return sink.write(s.data(), s.size());
                                 });
                                 return ok && escrito > 0;
                               });
    } else {
      res.body = w.TomarCorpo();
    }
    return HandlerResponse::Handled;
  }

  // Requests the library refused before they reached the pipeline (malformed, header block
  // or URI too long). The pipeline's own error answers pass untouched.
  HandlerResponse Recusar(const httplib::Request& req, httplib::Response& res) {
    Conexao* c = tl_conexao;
    if (!c || c->noPipeline) return HandlerResponse::Unhandled;
    int status = c->excedeuCabecalho ? 431 : res.status;
    res.status = status;
    res.set_content(std::to_string(status) + " " + Motivo(status), "text/plain; charset=utf-8");
    c->fechar = true;
    PedirFechamento(req);
    std::string ip;
    int porta = 0;
    c->get_remote_ip_and_port(ip, porta);
    log_.Error("requisição recusada pelo servidor HTTP",
               {{"status", status},
                {"ip", ip},
                {"error", c->excedeuCabecalho ? "cabeçalhos acima do limite" : "requisição malformada"}});
    return HandlerResponse::Handled;
  }

  Limites lim_;
  size_t threads_;
  httpx::Handler raiz_;
  logger::Logger log_;
  std::atomic<bool> parando_{false};
  std::atomic<size_t> abertas_{0};
  int evfd_ = -1;
  std::stop_source abortar_;
  Context base_;
  Vigia vigia_;
};

std::shared_ptr<Server> Server::New(const config::Config& cfg, std::shared_ptr<database::DB> db, logger::Logger log) {
  auto router = NewRouter(cfg, std::move(db), log);
  return std::make_shared<Server>(cfg, std::move(router), std::move(log));
}

Server::Server(const config::Config& cfg, std::shared_ptr<Router> router, logger::Logger log, Opcoes opcoes)
    : cfg_(cfg),
      router_(std::move(router)),
      log_(std::move(log)),
      host_(opcoes.host),
      portaPedida_(opcoes.porta.value_or(cfg.App.Port)) {
  size_t threads = opcoes.threads;
  if (threads == 0) threads = std::max<size_t>(64, 8 * std::max(1u, std::thread::hardware_concurrency()));
  Limites lim{opcoes.leituraCabecalho, opcoes.leituraTotal, opcoes.escrita, opcoes.ocioso, opcoes.maxCabecalho};
  t_ = std::make_unique<Transporte>(lim, threads, router_->Mux(), log_);
}

Server::~Server() {
  std::unique_lock lk(mu_);
  if (iniciado_ && !terminou_) {
    t_->Parar();
    while (!terminou_) {
      if (t_->is_running()) t_->stop();
      cv_.wait_for(lk, milliseconds(10));
    }
  } else if (vinculado_ && !iniciado_) {
    t_->FecharSocket();
  }
}

int Server::Vincular() {
  std::lock_guard lk(mu_);
  if (vinculado_) return porta_;
  errno = 0;
  int p = portaPedida_ == 0 ? t_->bind_to_any_port(host_) : (t_->bind_to_port(host_, portaPedida_) ? portaPedida_ : -1);
  if (p < 0) {
    int e = errno ? errno : EADDRINUSE;
    throw apperr::Wrapped("falha ao iniciar servidor HTTP",
                          std::make_exception_ptr(std::system_error(
                              e, std::generic_category(), "listen tcp " + host_ + ":" + std::to_string(portaPedida_))));
  }
  t_->AmpliarFila();
  porta_ = p;
  vinculado_ = true;
  return p;
}

void Server::Start() {
  Vincular();
  {
    std::lock_guard lk(mu_);
    if (parando_) return;
    iniciado_ = true;
  }
  log_.Info("servidor HTTP iniciado", {{"port", porta_}, {"env", cfg_.App.Env}, {"version", cfg_.App.Version}});
  bool ok = t_->listen_after_bind();
  bool parado;
  {
    std::lock_guard lk(mu_);
    terminou_ = true;
    parado = parando_;
  }
  cv_.notify_all();
  if (!ok && !parado)
    throw apperr::Wrapped("falha ao iniciar servidor HTTP",
                          std::make_exception_ptr(std::runtime_error("o servidor deixou de aceitar conexões")));
}

void Server::Shutdown(const Context& ctx) {
  log_.Info("encerrando servidor HTTP");
  router_->Close();
  std::unique_lock lk(mu_);
  parando_ = true;
  t_->Parar();
  // stop() only takes once the listen loop runs, so it is repeated until Start returns.
  while (iniciado_ && !terminou_ && !ctx.Done()) {
    if (t_->is_running()) t_->stop();
    auto passo = Clock::now() + milliseconds(10);
    if (auto prazo = ctx.Deadline()) passo = std::min(passo, *prazo);
    cv_.wait_until(lk, passo);
  }
  if (iniciado_ && !terminou_) {
    // Out of time: the requests still running see their contexts cancelled.
    t_->Abortar();
    auto motivo = ctx.Cancelled() ? ContextoEncerrado::Motivo::Cancelado : ContextoEncerrado::Motivo::PrazoEsgotado;
    throw apperr::Wrapped("falha ao encerrar servidor HTTP", std::make_exception_ptr(ContextoEncerrado(motivo)));
  }
  if (vinculado_ && !iniciado_) t_->FecharSocket();
  lk.unlock();
  log_.Info("servidor HTTP encerrado");
}

}  // namespace tivra::server
