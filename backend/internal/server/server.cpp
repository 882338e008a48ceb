#include "server/server.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <netdb.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <deque>
#include <system_error>
#include <thread>
#include <unordered_map>


#include "apperr/apperr.h"
#include "httpx/decode.h"
#include "httpx/envelope.h"
#include "server/orcamento.h"
#include "server/quadro.h"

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

  // Gives a watched connection the stop source of its next request; a hang-up already seen
  // stops it at once.
  void Trocar(uint64_t marca, std::stop_source fonte) {
    if (!marca) return;
    int fd = static_cast<int>(marca & 0xffffffffu);
    Fatia& f = FatiaDe(fd);
    std::lock_guard lk(f.mu);
    auto it = f.ativos.find(fd);
    if (it == f.ativos.end() || it->second.marca != marca) return;
    it->second.fonte = std::move(fonte);
    if (it->second.disparado) it->second.fonte.request_stop();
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
    bool disparado = false;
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
        if (it != f.ativos.end() && it->second.marca == marca) {
          it->second.disparado = true;
          it->second.fonte.request_stop();
        }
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
  Clock::duration primeiroByte, cabecalho, total, escrita, ocioso, esperaRapida, janelaDaTaxa;
  size_t maxCabecalho, corpoNoLaco, maxPorEndereco, maxTrabalhadores, maxCorpo, orcamentoCorpos, taxaMinimaCorpo;
};

// A body refused unread is still drained up to this much, so that a client that sends it all
// before reading sees the answer instead of a reset; past it the connection just closes.
constexpr uint64_t kDrenarAte = 32u << 20;
// Body bytes read from a socket at a time; what a read brings is paid for before it is kept.
constexpr size_t kPedaco = 64u << 10;
// Bodies above this size may not use the part of the budget kept for small ones.
constexpr size_t kCorpoPequeno = rotas::kCorpoPequeno;

enum class Fase { Novo, Ocioso, Cabecalho, Corpo, Fechando };

// One client connection. The event loop owns it while it waits for bytes; a worker owns it
// (emTrabalho) from the moment a whole request is in memory until the answer is sent.
struct Conexao {
  int fd = -1;
  uint64_t marca = 0;  // generation and descriptor, as registered in epoll
  std::string ip;
  int porta = 0;
  std::atomic<bool> emTrabalho{false};
  uint64_t vigia = 0;  // the hang-up watch while a worker holds it

  std::string in;  // bytes received; the unread ones start at pos
  size_t pos = 0;
  size_t varrido = 0;  // how far the search for the end of the header block went
  Fase fase = Fase::Novo;
  Clock::time_point prazo{}, inicio{};

  bool temCabecalho = false;
  quadro::Cabecalho cab;
  std::string corpo;  // decoded body bytes read so far
  quadro::Chunked chunked;
  uint64_t resta = 0;  // body bytes still to come by Content-Length
  bool corpoCompleto = false;
  bool enviouContinue = false;
  bool peerFechou = false;
  size_t limiteCorpo = 0;     // the route's limit, or the decoder's
  bool limiteDaRota = false;  // limiteCorpo is the route's own
  bool corpoGrande = false;   // above kCorpoPequeno (declared, or grown to it)
  size_t reservado = 0;       // body bytes taken from the budget for the request in hand
  uint64_t descartar = 0;     // after a refusal: body bytes still to drop before closing
  // The minimum rate: body bytes that came in the window begun at `janela`, and how many
  // were still missing when it began.
  Clock::time_point janela{};
  uint64_t naJanela = 0, faltavaNaJanela = 0;

  size_t Pendentes() const { return in.size() - pos; }
  void NovaRequisicao() {
    if (pos > 0) {
      in.erase(0, pos);
      pos = 0;
    }
    varrido = 0;
    temCabecalho = false;
    cab = {};
    corpo.clear();
    chunked = {};
    resta = 0;
    corpoCompleto = false;
    enviouContinue = false;
    limiteDaRota = false;
    corpoGrande = false;
    naJanela = 0;
  }
};

using ConexaoPtr = std::shared_ptr<Conexao>;

enum class Passo { Espera, Pronta, Recusada };
enum class Leitura { Ok, Fechou, SemOrcamento };

// Sends everything, waiting for the socket up to `ate`.
bool EnviarTudo(int fd, std::string_view dados, Clock::time_point ate) {
  while (!dados.empty()) {
    ssize_t n = ::send(fd, dados.data(), dados.size(), MSG_NOSIGNAL);
    if (n > 0) {
      dados.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!Esperar(fd, POLLOUT, ate)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Reads what is there without waiting; false when the peer closed or the socket failed.
bool LerDisponivel(Conexao& c, size_t maximo) {
  char buf[64 * 1024];
  size_t lidos = 0;
  while (lidos < maximo) {
    ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n > 0) {
      c.in.append(buf, static_cast<size_t>(n));
      lidos += static_cast<size_t>(n);
      // A short read took all there was: asking again would only say EAGAIN.
      if (static_cast<size_t>(n) < sizeof buf) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    c.peerFechou = true;
    return false;
  }
  return true;
}

const char* Motivo(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 499: return "Client Closed Request";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
  }
}

std::string Resposta400(int status) {
  std::string motivo = Motivo(status);
  std::string corpo = std::to_string(status) + " " + motivo;
  return "HTTP/1.1 " + std::to_string(status) + " " + motivo +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
         std::to_string(corpo.size()) + "\r\n\r\n" + corpo;
}

// The status line and header block of an answer; Content-Length is the answer's own, and
// Connection says whether the connection goes on.
void EscreverCabecalho(std::string& saida, const httpx::Response& w, bool fechar, int versaoMenor) {
  int status = w.Status();
  saida += "HTTP/1.1 ";
  saida += std::to_string(status);
  saida += ' ';
  saida += Motivo(status);
  saida += "\r\n";
  for (const auto& [k, v] : w.Header().Todos()) {
    if (httpx::IguaisSemCaixa(k, "Content-Length") || httpx::IguaisSemCaixa(k, "Connection") ||
        httpx::IguaisSemCaixa(k, "Transfer-Encoding"))
      continue;
    // A value never ends the header block early, whatever a handler put in it.
    if (v.find_first_of("\r\n") != std::string::npos || k.find_first_of("\r\n:") != std::string::npos) continue;
    saida += k;
    saida += ": ";
    saida += v;
    saida += "\r\n";
  }
  bool semCorpo = status == 204 || status == 304 || (status >= 100 && status < 200);
  if (!semCorpo) {
    saida += "Content-Length: ";
    saida += std::to_string(w.Bytes());
    saida += "\r\n";
  }
  if (fechar) {
    saida += "Connection: close\r\n";
  } else if (versaoMenor == 0) {
    saida += "Connection: keep-alive\r\n";
  }
  saida += "\r\n";
}

// The request as handlers see it, from its header block: the body is not part of it.
void PreencherPedido(httpx::Request& r, const quadro::Cabecalho& cab, const std::string& ip, int porta) {
  r.DefinirDoTransporte(cab.metodo, cab.alvo, cab.campos);
  r.EnderecoRemoto = ip;
  r.PortaRemota = porta;
}

// Writes a refusal that has a code as the API's error envelope (the request id comes from the
// request's context).
void EscreverRecusa(const quadro::Recusa& recusa, httpx::Request& r, httpx::Response& w) {
  if (recusa.tenteEm > 0) w.Header().Set("Retry-After", std::to_string(recusa.tenteEm));
  httpx::Envelope e;
  e.Error = httpx::ErrorBody{recusa.codigo, recusa.mensagem, {}};
  httpx::JSON(w, r, recusa.status, std::move(e));
}

// A refusal the API's clients read like any other error: the JSON envelope. Without the root
// chain (a bare handler), with nothing but the envelope itself.
std::string RecusaCrua(const quadro::Recusa& recusa) {
  if (recusa.codigo.empty()) return Resposta400(recusa.status);
  httpx::Request r;
  httpx::Response w;
  EscreverRecusa(recusa, r, w);
  std::string s;
  EscreverCabecalho(s, w, true, 1);
  return s + w.Corpo();
}

// Past the route's own limit, 413; past the decoder's, the decoder's own 422.
quadro::Recusa CorpoGrandeDemais(uint64_t descartar, bool daRota) {
  quadro::Recusa r{daRota ? 413 : 422, "corpo acima do limite"};
  r.codigo = "BODY_TOO_LARGE";
  r.mensagem = "O corpo da requisição excede o tamanho máximo permitido";
  r.descartar = descartar <= kDrenarAte ? descartar : 0;
  return r;
}

// A body that did not come in time: below the minimum rate, or not whole within the request's time.
quadro::Recusa CorpoAtrasado(std::string motivo) {
  quadro::Recusa r{408, std::move(motivo)};
  r.codigo = "REQUEST_TIMEOUT";
  r.mensagem = "O corpo da requisição não chegou a tempo. Tente novamente";
  return r;
}

quadro::Recusa CabecalhoGrandeDemais() {
  quadro::Recusa r{431, "cabeçalhos acima do limite"};
  r.codigo = "HEADERS_TOO_LARGE";
  r.mensagem = "Os cabeçalhos da requisição excedem o tamanho máximo permitido";
  return r;
}

quadro::Recusa SemMemoriaParaOCorpo(uint64_t descartar) {
  quadro::Recusa r{503, "orçamento de corpos esgotado"};
  r.codigo = "SERVER_BUSY";
  r.mensagem = "Servidor ocupado. Tente novamente em instantes";
  r.tenteEm = 1;
  r.descartar = descartar;
  return r;
}

}  // namespace

class Server::Transporte {
 public:
  Transporte(const Limites& lim, size_t threads, httpx::Handler raiz, logger::Logger log)
      : lim_(lim),
        threads_(threads),
        raiz_(std::move(raiz)),
        log_(std::move(log)),
        orcamento_(
            lim.orcamentoCorpos, std::max(lim.orcamentoCorpos / 4, std::min(lim.maxCorpo, lim.orcamentoCorpos)),
            std::min(lim.orcamentoCorpos / 8, lim.orcamentoCorpos - std::min(lim.maxCorpo, lim.orcamentoCorpos))),
        porJanela_(static_cast<uint64_t>(static_cast<double>(lim.taxaMinimaCorpo) *
                                         std::chrono::duration<double>(lim.janelaDaTaxa).count())) {
    ep_ = ::epoll_create1(EPOLL_CLOEXEC);
    evfd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = kMarcaEvento;
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, evfd_, &e);
    base_ = Context::Background().WithStopToken(abortar_.get_token());
  }
  ~Transporte() {
    FecharEscuta();
    if (ep_ >= 0) ::close(ep_);
    if (evfd_ >= 0) ::close(evfd_);
  }

  // Binds and listens; returns the port, or -1 with errno set.
  int Vincular(const std::string& host, int porta) {
    addrinfo dica{}, *res = nullptr;
    dica.ai_family = AF_UNSPEC;
    dica.ai_socktype = SOCK_STREAM;
    dica.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), std::to_string(porta).c_str(), &dica, &res) != 0) {
      errno = EADDRNOTAVAIL;
      return -1;
    }
    int erro = EADDRINUSE;
    for (auto* a = res; a; a = a->ai_next) {
      int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
      if (s < 0) continue;
      // Only SO_REUSEADDR: a second server on the same port must fail, not share it.
      int um = 1;
      ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
      if (::bind(s, a->ai_addr, a->ai_addrlen) == 0 && ::listen(s, SOMAXCONN) == 0) {
        escuta_ = s;
        break;
      }
      erro = errno;
      ::close(s);
    }
    ::freeaddrinfo(res);
    if (escuta_ < 0) {
      errno = erro;
      return -1;
    }
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    ::getsockname(escuta_, reinterpret_cast<sockaddr*>(&a), &n);
    return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  }
  void FecharEscuta() {
    if (escuta_ >= 0) {
      ::epoll_ctl(ep_, EPOLL_CTL_DEL, escuta_, nullptr);
      ::close(escuta_);
      escuta_ = -1;
    }
  }

  // The event loop: runs on the caller's thread until Parar and the last answer in flight.
  void Executar();
  void Parar() {
    parando_ = true;
    Acordar();
  }
  void Abortar() { abortar_.request_stop(); }
  const OrcamentoDeCorpos& Orcamento() const { return orcamento_; }
  // The routes' own body limits (Router::LimiteDoCorpo); before Executar.
  void LimitesDasRotas(std::function<size_t(std::string_view, std::string_view)> limite, size_t menor) {
    limiteDaRota_ = std::move(limite);
    menorLimiteDaRota_ = menor;
  }
  // The root chain around a given last handler (Router::PelaCadeia); before Executar.
  using Cadeia = std::function<void(httpx::Request&, httpx::Response&, const httpx::Handler&)>;
  void CadeiaDasRecusas(Cadeia cadeia) { cadeia_ = std::move(cadeia); }

 private:
  static constexpr uint64_t kMarcaEvento = ~uint64_t{0}, kMarcaEscuta = ~uint64_t{0} - 1;

  void Acordar() {
    uint64_t um = 1;
    [[maybe_unused]] auto n = ::write(evfd_, &um, sizeof um);
  }

  // --- loop side ---
  void Aceitar();
  void Legivel(const ConexaoPtr& c);
  void Varrer();
  void Fechar(const ConexaoPtr& c);
  void RecusarNoLaco(const ConexaoPtr& c, const quadro::Recusa& r);
  // Takes from the budget what the body in hand needs, up to `n` bytes in all.
  bool ReservarCorpo(Conexao& c, size_t n);
  void LiberarCorpo(Conexao& c);
  // Appends body bytes by Content-Length; the room they need is paid for first.
  bool Acolher(Conexao& c, std::string_view dados);
  // Reads body bytes by Content-Length straight into the body, never past it.
  Leitura LerCorpo(Conexao& c);
  // After a wave of large bodies, once nothing is held, hands freed memory back to the system.
  void Aparar();
  void Despachar(const ConexaoPtr& c);
  void Armar(Conexao& c, int op);

  // --- shared: advances the request in the buffer ---
  Passo Avancar(Conexao& c, quadro::Recusa& recusa);

  // --- worker side ---
  // Each worker chains its requests to a stop state of its own, linked once to the
  // server-wide one: registering every request on the shared state made workers queue on it.
  // Made by the thread that starts the worker, so an idle worker allocates nothing.
  Context BaseDoTrabalhador() const { return base_.WithStopToken(std::stop_token()); }
  void Trabalhador(Context base);
  void Servir(const ConexaoPtr& c, const Context& base);
  // Serves the request in memory; false when the connection must close.
  bool Atender(Conexao& c, const Context& base);
  bool LerCorpoRestante(Conexao& c, const httpx::Receptor& receber);
  void Devolver(const ConexaoPtr& c, bool fechar);
  // The refusal as it goes on the wire, the connection closing after it.
  std::string RespostaDaRecusa(const Conexao& c, const quadro::Recusa& r);
  void LogRecusa(const Conexao& c, const quadro::Recusa& r) {
    log_.Error("requisição recusada pelo servidor HTTP", {{"status", r.status}, {"ip", c.ip}, {"error", r.motivo}});
  }

  Limites lim_;
  size_t threads_;
  httpx::Handler raiz_;
  logger::Logger log_;
  int ep_ = -1, evfd_ = -1, escuta_ = -1;
  std::atomic<bool> parando_{false};
  std::stop_source abortar_;
  Context base_;
  Vigia vigia_;
  OrcamentoDeCorpos orcamento_;
  const uint64_t porJanela_;  // body bytes each window must bring at least
  std::function<size_t(std::string_view, std::string_view)> limiteDaRota_;
  size_t menorLimiteDaRota_ = SIZE_MAX;
  Cadeia cadeia_;
  std::atomic<bool> aparar_{false};
  Clock::time_point ultimaAparacao_{};

  // Loop-only state.
  std::unordered_map<int, ConexaoPtr> conexoes_;
  std::unordered_map<std::string, size_t> porEndereco_;
  uint64_t geracao_ = 0;
  Clock::time_point retomarAceite_{};
  bool aceitePausado_ = false;

  // Connections handed back by workers to be closed or watched again.
  std::mutex devolvidasMu_;
  std::vector<std::pair<ConexaoPtr, bool>> devolvidas_;
  std::atomic<size_t> ocupadas_{0};

  // Workers: a base set, and more on demand up to maxTrabalhadores, so a request that waits
  // (a database, a password hash) never keeps another from being served.
  std::mutex filaMu_;
  std::condition_variable filaCv_;
  std::deque<ConexaoPtr> fila_;
  size_t ociosos_ = 0;
  bool fimDaFila_ = false;
  std::vector<std::thread> trabalhadores_;
};

std::string Server::Transporte::RespostaDaRecusa(const Conexao& c, const quadro::Recusa& recusa) {
  // A refusal the API's clients read passes the root chain as any request does: the same
  // request id, CORS and security headers and access line as every other answer, so that a
  // browser shows its message instead of a network failure. The framing errors, which no
  // client of the API makes, stay bare text.
  if (recusa.codigo.empty() || !cadeia_) return RecusaCrua(recusa);
  quadro::Cabecalho parcial;
  const quadro::Cabecalho* cab = &c.cab;
  if (!c.temCabecalho) {
    std::string_view v(c.in);
    v.remove_prefix(std::min(c.pos, v.size()));
    if (!quadro::LerInicioDoCabecalho(v, parcial)) return RecusaCrua(recusa);
    cab = &parcial;
  }
  httpx::Request r;
  PreencherPedido(r, *cab, c.ip, c.porta);
  r.ctx = base_;
  httpx::Response w;
  try {
    cadeia_(r, w, [&recusa](httpx::Request& q, httpx::Response& s) { EscreverRecusa(recusa, q, s); });
  } catch (...) {
    log_.Error("falha ao responder uma recusa pela cadeia", {{"error", apperr::Texto(std::current_exception())}});
    return RecusaCrua(recusa);
  }
  std::string saida;
  EscreverCabecalho(saida, w, true, cab->versaoMenor);
  saida += w.Corpo();
  return saida;
}

void Server::Transporte::Executar() {
  {
    std::lock_guard lk(filaMu_);
    for (size_t i = 0; i < threads_; ++i)
      trabalhadores_.emplace_back([this, b = BaseDoTrabalhador()] { Trabalhador(b); });
  }
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u64 = kMarcaEscuta;
  ::epoll_ctl(ep_, EPOLL_CTL_ADD, escuta_, &e);

  epoll_event evs[256];
  auto proximaVarredura = Clock::now();
  bool fechouTudo = false;
  while (true) {
    int n = ::epoll_wait(ep_, evs, 256, 50);
    for (int i = 0; i < n; ++i) {
      uint64_t m = evs[i].data.u64;
      if (m == kMarcaEvento) {
        uint64_t v;
        [[maybe_unused]] auto r = ::read(evfd_, &v, sizeof v);
      } else if (m == kMarcaEscuta) {
        Aceitar();
      } else {
        auto it = conexoes_.find(static_cast<int>(m & 0xffffffffu));
        if (it == conexoes_.end() || it->second->marca != m || it->second->emTrabalho.load(std::memory_order_acquire))
          continue;
        ConexaoPtr c = it->second;  // Legivel may drop the map's own reference
        Legivel(c);
      }
    }
    std::vector<std::pair<ConexaoPtr, bool>> devolvidas;
    {
      std::lock_guard lk(devolvidasMu_);
      devolvidas.swap(devolvidas_);
    }
    for (auto& [c, fechar] : devolvidas) {
      if (fechar || parando_) {
        Fechar(c);
      } else if (auto it = conexoes_.find(c->fd); it != conexoes_.end() && it->second == c) {
        // A worker read part of the next request, or none yet; the rest is the loop's to wait for.
        Armar(*c, EPOLL_CTL_MOD);
      }
    }
    if (aceitePausado_ && Clock::now() >= retomarAceite_ && escuta_ >= 0) {
      aceitePausado_ = false;
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = kMarcaEscuta;
      ::epoll_ctl(ep_, EPOLL_CTL_MOD, escuta_, &ev);
    }
    if (parando_) {
      if (!fechouTudo) {
        FecharEscuta();
        fechouTudo = true;
      }
      // Idle and half-read connections go; those with a worker end after their answer.
      std::vector<ConexaoPtr> livres;
      for (auto& [fd, c] : conexoes_)
        if (!c->emTrabalho.load(std::memory_order_acquire)) livres.push_back(c);
      for (auto& c : livres) Fechar(c);
      if (conexoes_.empty() && ocupadas_.load() == 0) break;
    }
    if (Clock::now() >= proximaVarredura) {
      Varrer();
      proximaVarredura = Clock::now() + milliseconds(50);
    }
  }
  {
    std::lock_guard lk(filaMu_);
    fimDaFila_ = true;
  }
  filaCv_.notify_all();
  for (auto& t : trabalhadores_) t.join();
  trabalhadores_.clear();
}

void Server::Transporte::Aceitar() {
  while (true) {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    int fd = ::accept4(escuta_, reinterpret_cast<sockaddr*>(&a), &n, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: stop accepting for a moment instead of spinning on the queue.
        epoll_event ev{};
        ev.events = 0;
        ev.data.u64 = kMarcaEscuta;
        ::epoll_ctl(ep_, EPOLL_CTL_MOD, escuta_, &ev);
        aceitePausado_ = true;
        retomarAceite_ = Clock::now() + milliseconds(100);
      }
      return;
    }
    char txt[INET6_ADDRSTRLEN] = {};
    int porta = 0;
    if (a.ss_family == AF_INET) {
      auto* s = reinterpret_cast<sockaddr_in*>(&a);
      ::inet_ntop(AF_INET, &s->sin_addr, txt, sizeof txt);
      porta = ntohs(s->sin_port);
    } else if (a.ss_family == AF_INET6) {
      auto* s = reinterpret_cast<sockaddr_in6*>(&a);
      ::inet_ntop(AF_INET6, &s->sin6_addr, txt, sizeof txt);
      porta = ntohs(s->sin6_port);
    }
    std::string ip = txt;
    size_t& abertas = porEndereco_[ip];
    if (abertas >= lim_.maxPorEndereco) {
      ::close(fd);
      continue;
    }
    abertas++;
    int um = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
    auto c = std::make_shared<Conexao>();
    c->fd = fd;
    c->ip = std::move(ip);
    c->porta = porta;
    c->marca = (++geracao_ << 32) | static_cast<uint32_t>(fd);
    c->fase = Fase::Novo;
    c->prazo = Clock::now() + lim_.primeiroByte;
    conexoes_[fd] = c;
    Armar(*c, EPOLL_CTL_ADD);
  }
}

void Server::Transporte::Armar(Conexao& c, int op) {
  epoll_event e{};
  e.events = EPOLLIN | EPOLLONESHOT;
  e.data.u64 = c.marca;
  ::epoll_ctl(ep_, op, c.fd, &e);
}

void Server::Transporte::Fechar(const ConexaoPtr& ref) {
  ConexaoPtr c = ref;  // ref may be the map's entry, erased below
  // Closed already (by the sweep while a worker handed it back): its number may be reused.
  auto atual = conexoes_.find(c->fd);
  if (atual == conexoes_.end() || atual->second != c) return;
  ::epoll_ctl(ep_, EPOLL_CTL_DEL, c->fd, nullptr);
  ::close(c->fd);
  LiberarCorpo(*c);
  conexoes_.erase(c->fd);
  auto it = porEndereco_.find(c->ip);
  if (it != porEndereco_.end() && --it->second == 0) porEndereco_.erase(it);
}

void Server::Transporte::RecusarNoLaco(const ConexaoPtr& c, const quadro::Recusa& r) {
  LogRecusa(*c, r);
  std::string resp = RespostaDaRecusa(*c, r);
  [[maybe_unused]] auto n = ::send(c->fd, resp.data(), resp.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // FIN first, then whatever the client still sends is read and dropped for a moment (the
  // whole refused body, when it said how long), so that the answer is not lost to a reset.
  ::shutdown(c->fd, SHUT_WR);
  LiberarCorpo(*c);
  c->fase = Fase::Fechando;
  c->descartar = r.descartar > c->Pendentes() ? r.descartar - c->Pendentes() : 0;
  c->prazo = Clock::now() + (c->descartar > 0 ? lim_.total : milliseconds(500));
  c->in.clear();
  c->in.shrink_to_fit();
  c->pos = 0;
  c->corpo.clear();
  c->corpo.shrink_to_fit();
  if (r.descartar >= (1u << 20)) aparar_ = true;
  Armar(*c, EPOLL_CTL_MOD);
}

void Server::Transporte::Legivel(const ConexaoPtr& c) {
  if (c->fase == Fase::Fechando) {
    char lixo[16 * 1024];
    ssize_t n;
    size_t total = 0;
    while ((n = ::recv(c->fd, lixo, sizeof lixo, 0)) > 0 && total < (4u << 20)) {
      total += static_cast<size_t>(n);
      if (c->descartar > 0) {
        c->descartar -= std::min<uint64_t>(c->descartar, static_cast<uint64_t>(n));
        // The refused body is all in: a short moment more for the client to read and go.
        if (c->descartar == 0) c->prazo = Clock::now() + milliseconds(500);
        total = 0;
      }
    }
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR) || total >= (4u << 20)) {
      Fechar(c);
    } else {
      Armar(*c, EPOLL_CTL_MOD);
    }
    return;
  }
  bool vivo;
  if (c->temCabecalho && !c->cab.chunked && !c->corpoCompleto && c->Pendentes() == 0) {
    Leitura l = LerCorpo(*c);
    if (l == Leitura::SemOrcamento) return RecusarNoLaco(c, SemMemoriaParaOCorpo(c->resta));
    vivo = l == Leitura::Ok;
  } else {
    // A chunked body comes a piece at a time, so that what is read but not yet paid for stays small.
    vivo = LerDisponivel(*c, c->temCabecalho ? kPedaco : size_t{1} << 20);
  }
  quadro::Recusa recusa;
  Passo p = Avancar(*c, recusa);
  if (p == Passo::Recusada) {
    RecusarNoLaco(c, recusa);
  } else if (p == Passo::Pronta) {
    Despachar(c);
  } else if (!vivo) {
    Fechar(c);  // the peer went away before a whole request
  } else {
    Armar(*c, EPOLL_CTL_MOD);
  }
}

Passo Server::Transporte::Avancar(Conexao& c, quadro::Recusa& recusa) {
  auto agora = Clock::now();
  if (!c.temCabecalho) {
    if (c.Pendentes() == 0) return Passo::Espera;
    if (c.fase == Fase::Novo || c.fase == Fase::Ocioso) {
      c.fase = Fase::Cabecalho;
      c.inicio = agora;
      c.prazo = agora + std::min(lim_.cabecalho, lim_.total);
    }
    // The block is judged once its end is there (or it is already too long).
    std::string_view v(c.in);
    v.remove_prefix(c.pos);
    size_t desde = c.varrido > 3 ? c.varrido - 3 : 0;
    bool fim = v.find("\n\r\n", desde) != std::string_view::npos || v.find("\n\n", desde) != std::string_view::npos;
    c.varrido = v.size();
    if (!fim && v.size() <= lim_.maxCabecalho &&
        (v.size() <= 8192 + 2 || v.substr(0, 8192 + 2).find('\n') != std::string_view::npos))
      return Passo::Espera;
    size_t consumidos = 0;
    auto e = quadro::LerCabecalho(v, lim_.maxCabecalho, consumidos, c.cab, recusa);
    if (e == quadro::Estado::Invalido) {
      if (recusa.status == 431) recusa = CabecalhoGrandeDemais();
      return Passo::Recusada;
    }
    if (e == quadro::Estado::Incompleto) return Passo::Espera;
    c.pos += consumidos;
    c.temCabecalho = true;
    c.fase = Fase::Corpo;
    c.prazo = c.inicio + lim_.total;
    c.resta = c.cab.chunked ? 0 : c.cab.tamanho.value_or(0);
    c.corpoCompleto = !c.cab.chunked && c.resta == 0;
    // The declared length is judged before a byte of the body is read or kept. Only a body
    // that could pass a route's own limit needs the route looked up.
    c.limiteCorpo = lim_.maxCorpo;
    if (limiteDaRota_ && (c.cab.chunked || c.resta > menorLimiteDaRota_)) {
      std::string_view caminho(c.cab.alvo);
      caminho = caminho.substr(0, caminho.find('?'));
      size_t l = limiteDaRota_(c.cab.metodo, caminho);
      if (l > 0 && l < c.limiteCorpo) {
        c.limiteCorpo = l;
        c.limiteDaRota = true;
      }
    }
    if (c.resta > c.limiteCorpo) {
      recusa = CorpoGrandeDemais(c.resta, c.limiteDaRota);
      return Passo::Recusada;
    }
    // Nothing is taken from the budget yet: each piece of the body pays for itself as it
    // comes, so a client that declares much and sends little holds little.
    c.corpoGrande = c.resta > kCorpoPequeno;
    c.janela = agora;
    c.naJanela = 0;
    c.faltavaNaJanela = c.cab.chunked ? UINT64_MAX : c.resta;
  }
  if (!c.corpoCompleto) {
    std::string_view v(c.in);
    v.remove_prefix(c.pos);
    if (c.cab.chunked) {
      size_t usados = c.chunked.Alimentar(v, c.corpo);
      c.pos += usados;
      c.naJanela += usados;
      if (c.chunked.Invalido()) {
        recusa = {400, "corpo chunked malformado"};
        return Passo::Recusada;
      }
      if (c.corpo.size() > c.limiteCorpo) {
        recusa = CorpoGrandeDemais(0, c.limiteDaRota);
        return Passo::Recusada;
      }
      if (c.corpo.size() > kCorpoPequeno) c.corpoGrande = true;
      // What the decoded body took is paid for right after this piece (at most one read).
      if (!ReservarCorpo(c, c.corpo.capacity())) {
        recusa = SemMemoriaParaOCorpo(0);
        return Passo::Recusada;
      }
      c.corpoCompleto = c.chunked.Completo();
    } else {
      size_t k = static_cast<size_t>(std::min<uint64_t>(c.resta, v.size()));
      if (k > 0 && !Acolher(c, v.substr(0, k))) {
        recusa = SemMemoriaParaOCorpo(c.resta);
        return Passo::Recusada;
      }
      c.pos += k;
      c.corpoCompleto = c.resta == 0;
    }
    if (c.pos == c.in.size()) {
      c.in.clear();
      c.pos = 0;
      // The header block's buffer, which may have brought a large first piece, is not kept
      // unpaid for while the body waits.
      if (c.in.capacity() > kPedaco) std::string().swap(c.in);
    }
  }
  // A body larger than what is kept in memory here goes on in the worker, which reads the
  // rest under the same limit; the handler refuses it long before that matters.
  if (c.corpoCompleto || c.corpo.size() >= lim_.corpoNoLaco) return Passo::Pronta;
  if (c.cab.continuar && !c.enviouContinue) {
    c.enviouContinue = true;
    static constexpr std::string_view k100 = "HTTP/1.1 100 Continue\r\n\r\n";
    [[maybe_unused]] auto n = ::send(c.fd, k100.data(), k100.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  return Passo::Espera;
}

void Server::Transporte::Varrer() {
  auto agora = Clock::now();
  std::vector<ConexaoPtr> vencidas, lentas;
  for (auto& [fd, c] : conexoes_) {
    if (c->emTrabalho.load(std::memory_order_acquire)) continue;
    if (agora >= c->prazo) {
      vencidas.push_back(c);
    } else if (porJanela_ > 0 && c->fase == Fase::Corpo && agora - c->janela >= lim_.janelaDaTaxa) {
      // Each window must bring the minimum rate's worth, or all that was missing: a large body
      // that trickles is cut, and what it held goes back to the budget. A body within the small
      // bodies' size holds little and has its own part of the budget: it keeps the request's
      // whole time (a login or a supply sent by a client that stalls a moment).
      if (c->corpoGrande && c->naJanela < std::min(porJanela_, c->faltavaNaJanela)) {
        lentas.push_back(c);
      } else {
        c->janela = agora;
        c->naJanela = 0;
        c->faltavaNaJanela = c->cab.chunked ? UINT64_MAX : c->resta;
      }
    }
  }
  for (auto& c : vencidas) {
    if (c->fase == Fase::Corpo) {
      RecusarNoLaco(c, CorpoAtrasado("tempo esgotado lendo o corpo"));
    } else if (c->fase == Fase::Cabecalho) {
      RecusarNoLaco(c, {400, "tempo esgotado lendo a requisição"});
    } else {
      Fechar(c);
    }
  }
  for (auto& c : lentas) RecusarNoLaco(c, CorpoAtrasado("corpo abaixo da taxa mínima"));
  Aparar();
}

bool Server::Transporte::ReservarCorpo(Conexao& c, size_t n) {
  if (n <= c.reservado) return true;
  if (!orcamento_.Reservar(c.ip, n - c.reservado, c.corpoGrande)) return false;
  c.reservado = n;
  return true;
}

void Server::Transporte::LiberarCorpo(Conexao& c) {
  // What the budget stops counting is not kept either.
  if (c.corpo.capacity() > kPedaco) std::string().swap(c.corpo);
  if (c.reservado == 0) return;
  if (c.reservado >= (1u << 20)) aparar_ = true;
  orcamento_.Liberar(c.ip, c.reservado);
  c.reservado = 0;
}

bool Server::Transporte::Acolher(Conexao& c, std::string_view dados) {
  size_t precisa = c.corpo.size() + dados.size();
  if (precisa > c.corpo.capacity()) {
    // Room grows by doubling up to the declared length, so the budget is charged at most
    // twice what came, and a trickle holds next to nothing.
    size_t nova =
        std::max(precisa, std::min(static_cast<size_t>(c.cab.tamanho.value_or(precisa)), 2 * c.corpo.capacity()));
    if (!ReservarCorpo(c, nova)) return false;
    // A new string of exactly that room: reserve() on the old one may round it up past the budget.
    std::string maior;
    maior.reserve(nova);
    maior.append(c.corpo);
    c.corpo.swap(maior);
  }
  c.corpo.append(dados);
  c.resta -= dados.size();
  c.naJanela += dados.size();
  return true;
}

Leitura Server::Transporte::LerCorpo(Conexao& c) {
  char buf[kPedaco];
  size_t lidos = 0;
  while (c.resta > 0 && lidos < (1u << 20)) {
    size_t quer = static_cast<size_t>(std::min<uint64_t>(c.resta, sizeof buf));
    ssize_t n = ::recv(c.fd, buf, quer, 0);
    if (n > 0) {
      if (!Acolher(c, std::string_view(buf, static_cast<size_t>(n)))) {
        c.resta -= static_cast<size_t>(n);  // read, and dropped with the rest
        return Leitura::SemOrcamento;
      }
      lidos += static_cast<size_t>(n);
      if (static_cast<size_t>(n) < quer) return Leitura::Ok;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return Leitura::Ok;
    c.peerFechou = true;
    return Leitura::Fechou;
  }
  return Leitura::Ok;
}

void Server::Transporte::Aparar() {
  // Workers free large buffers in their own arenas, which glibc keeps; once the wave is over
  // (no body held, no request running) they are returned, at most once a second.
  auto agora = Clock::now();
  if (!aparar_ || ocupadas_.load() != 0 || orcamento_.EmUso() != 0 || agora - ultimaAparacao_ < std::chrono::seconds(1))
    return;
  aparar_ = false;
  ultimaAparacao_ = agora;
  ::malloc_trim(0);
}

void Server::Transporte::Despachar(const ConexaoPtr& c) {
  c->emTrabalho.store(true, std::memory_order_release);
  ocupadas_++;
  bool criar = false;
  {
    std::lock_guard lk(filaMu_);
    fila_.push_back(c);
    if (ociosos_ < fila_.size() && trabalhadores_.size() < lim_.maxTrabalhadores) {
      criar = true;
      trabalhadores_.emplace_back([this, b = BaseDoTrabalhador()] { Trabalhador(b); });
    }
  }
  if (!criar) filaCv_.notify_one();
}

void Server::Transporte::Trabalhador(Context base) {
  while (true) {
    ConexaoPtr c;
    {
      std::unique_lock lk(filaMu_);
      ociosos_++;
      filaCv_.wait(lk, [&] { return !fila_.empty() || fimDaFila_; });
      ociosos_--;
      if (fila_.empty()) return;
      c = std::move(fila_.front());
      fila_.pop_front();
    }
    Servir(c, base);
  }
}

void Server::Transporte::Devolver(const ConexaoPtr& c, bool fechar) {
  vigia_.Remover(c->vigia);
  c->vigia = 0;
  if (fechar) ::shutdown(c->fd, SHUT_RDWR);
  c->emTrabalho.store(false, std::memory_order_release);
  {
    std::lock_guard lk(devolvidasMu_);
    devolvidas_.emplace_back(c, fechar);
  }
  ocupadas_--;
  Acordar();
}

void Server::Transporte::Servir(const ConexaoPtr& c, const Context& base) {
  // One hang-up watch for the whole stint, not one per request.
  c->vigia = vigia_.Registrar(c->fd, std::stop_source());
  while (true) {
    bool seguir = Atender(*c, base);
    LiberarCorpo(*c);
    if (!seguir || parando_) return Devolver(c, true);
    c->NovaRequisicao();
    c->fase = Fase::Ocioso;
    c->prazo = Clock::now() + lim_.ocioso;
    // The next request is often already on its way: waiting a moment for it here saves
    // the trip through the loop. A connection that stays quiet goes back to the loop.
    if (c->Pendentes() == 0) {
      if (c->peerFechou) return Devolver(c, true);
      if (Esperar(c->fd, POLLIN, Clock::now() + lim_.esperaRapida) && !LerDisponivel(*c, 1u << 20) &&
          c->Pendentes() == 0)
        return Devolver(c, true);
    }
    quadro::Recusa recusa;
    Passo p = Avancar(*c, recusa);
    if (p == Passo::Recusada) {
      LogRecusa(*c, recusa);
      EnviarTudo(c->fd, RespostaDaRecusa(*c, recusa), Clock::now() + lim_.escrita);
      LiberarCorpo(*c);
      if (recusa.descartar == 0) return Devolver(c, true);
      // The loop drops the refused body, then closes.
      ::shutdown(c->fd, SHUT_WR);
      c->fase = Fase::Fechando;
      c->descartar = recusa.descartar > c->Pendentes() ? recusa.descartar - c->Pendentes() : 0;
      c->prazo = Clock::now() + lim_.total;
      c->in.clear();
      c->pos = 0;
      return Devolver(c, false);
    }
    if (p == Passo::Espera) {
      if (c->peerFechou) return Devolver(c, true);
      // Back to the loop; it re-arms the descriptor.
      return Devolver(c, false);
    }
  }
}

bool Server::Transporte::LerCorpoRestante(Conexao& c, const httpx::Receptor& receber) {
  std::string pedaco;
  while (!c.corpoCompleto) {
    if (c.Pendentes() == 0) {
      c.in.clear();
      c.pos = 0;
      if (!Esperar(c.fd, POLLIN, c.inicio + lim_.total)) return false;
      if (!LerDisponivel(c, 256 * 1024) && c.Pendentes() == 0) return false;
    }
    std::string_view v(c.in);
    v.remove_prefix(c.pos);
    pedaco.clear();
    if (c.cab.chunked) {
      c.pos += c.chunked.Alimentar(v, pedaco);
      if (c.chunked.Invalido()) return false;
      c.corpoCompleto = c.chunked.Completo();
    } else {
      size_t k = static_cast<size_t>(std::min<uint64_t>(c.resta, v.size()));
      pedaco.assign(v.substr(0, k));
      c.pos += k;
      c.resta -= k;
      c.corpoCompleto = c.resta == 0;
    }
    if (pedaco.empty()) continue;
    // The receiver keeps what it is given: paid for first, like what the loop reads.
    c.corpoGrande = true;
    if (!ReservarCorpo(c, c.reservado + pedaco.size()) || !receber(pedaco)) return false;
  }
  return true;
}

bool Server::Transporte::Atender(Conexao& c, const Context& base) {
  const auto& cab = c.cab;
  httpx::Request r;
  PreencherPedido(r, cab, c.ip, c.porta);
  if (c.corpoCompleto && (cab.chunked || cab.tamanho.value_or(0) > 0)) {
    // All of it is in memory already (and paid for in the budget): moved, not copied.
    r.DefinirCorpo(std::move(c.corpo));
    c.corpo.clear();
  } else if (cab.chunked || cab.tamanho.value_or(0) > 0) {
    std::optional<uint64_t> declarado;
    if (!cab.chunked) declarado = cab.tamanho;
    r.DefinirFonteCorpo(
        [this, &c](const httpx::Receptor& receber) {
          if (!c.corpo.empty()) {
            std::string ja = std::move(c.corpo);
            c.corpo.clear();
            if (!receber(ja)) return false;
          }
          if (!c.corpoCompleto && c.cab.continuar && !c.enviouContinue) {
            c.enviouContinue = true;
            EnviarTudo(c.fd, "HTTP/1.1 100 Continue\r\n\r\n", Clock::now() + lim_.escrita);
          }
          return LerCorpoRestante(c, receber);
        },
        declarado);
  }

  std::stop_source cliente;
  r.ctx = base.WithStopToken(cliente.get_token());
  vigia_.Trocar(c.vigia, cliente);
  httpx::Response w;
  bool abortar = false;
  try {
    raiz_(r, w);
  } catch (const httpx::AbortarConexao&) {
    abortar = true;
  } catch (...) {
    log_.Error("erro não tratado no servidor HTTP", {{"error", apperr::Texto(std::current_exception())}});
    w.Descartar();
    w.WriteHeader(500);
  }
  if (abortar) return false;
  // Whatever body no one read is drained (up to a bound) to keep the connection usable.
  bool fechar = !r.DescartarRestante() || w.FecharConexao || !cab.manter || parando_;

  int status = w.Status();
  std::string saida;
  saida.reserve(512 + (w.Fluxo() ? 0 : w.Corpo().size()));
  EscreverCabecalho(saida, w, fechar, cab.versaoMenor);
  bool semCorpo = status == 204 || status == 304 || (status >= 100 && status < 200);
  bool cabeca = cab.metodo == "HEAD";
  auto ate = Clock::now() + lim_.escrita;
  if (!w.Fluxo()) {
    if (!semCorpo && !cabeca) saida += w.Corpo();
    if (!EnviarTudo(c.fd, saida, ate)) return false;
  } else {
    if (!EnviarTudo(c.fd, saida, ate)) return false;
    if (!semCorpo && !cabeca) {
      uint64_t escrito = 0;
      bool ok = w.Fluxo()(0, [&](std::string_view s) {
        escrito += s.size();
        return EnviarTudo(c.fd, s, Clock::now() + lim_.escrita);
      });
      if (!ok || escrito != w.Bytes()) return false;
    }
  }
  if (fechar) {
    // FIN, then a moment to read what the client still sends, so the answer is not lost to
    // a reset when unread bytes remain.
    ::shutdown(c.fd, SHUT_WR);
    auto fim = Clock::now() + milliseconds(500);
    char lixo[16 * 1024];
    size_t total = 0;
    while (total < (4u << 20) && Esperar(c.fd, POLLIN, fim)) {
      ssize_t n = ::recv(c.fd, lixo, sizeof lixo, 0);
      if (n <= 0) break;
      total += static_cast<size_t>(n);
    }
    return false;
  }
  return true;
}

std::shared_ptr<Server> Server::New(const config::Config& cfg, std::shared_ptr<database::DB> db, logger::Logger log) {
  auto router = NewRouter(cfg, std::move(db), log);
  return std::make_shared<Server>(cfg, std::move(router), std::move(log));
}

Server::Server(const config::Config& cfg, std::shared_ptr<Router> router, logger::Logger log, Opcoes opcoes)
    : Server(cfg, router->Mux(), std::move(log), opcoes) {
  router_ = std::move(router);
  const Router* r = router_.get();
  t_->CadeiaDasRecusas(
      [r](httpx::Request& q, httpx::Response& w, const httpx::Handler& fim) { r->PelaCadeia(q, w, fim); });
  t_->LimitesDasRotas(
      [r](std::string_view metodo, std::string_view caminho) { return r->LimiteDoCorpo(metodo, caminho); },
      r->MenorLimiteDeCorpo());
}

Server::Server(const config::Config& cfg, httpx::Handler raiz, logger::Logger log, Opcoes opcoes)
    : cfg_(cfg), log_(std::move(log)), host_(opcoes.host), portaPedida_(opcoes.porta.value_or(cfg.App.Port)) {
  size_t threads = opcoes.threads;
  if (threads == 0) threads = std::max<size_t>(64, 8 * std::max(1u, std::thread::hardware_concurrency()));
  size_t porEndereco = opcoes.maxPorEndereco.value_or(
      cfg.App.MaxConnsPerIP > 0 ? static_cast<size_t>(cfg.App.MaxConnsPerIP) : size_t{256});
  Limites lim{opcoes.primeiroByte,
              opcoes.leituraCabecalho,
              opcoes.leituraTotal,
              opcoes.escrita,
              opcoes.ocioso,
              opcoes.esperaRapida,
              opcoes.janelaDaTaxa,
              opcoes.maxCabecalho,
              opcoes.corpoEmMemoria,
              porEndereco,
              std::max(threads, opcoes.maxTrabalhadores),
              opcoes.maxCorpo.value_or(httpx::kLimiteCorpo),
              opcoes.orcamentoCorpos.value_or(static_cast<size_t>(std::max(cfg.App.BodyBudgetMB, 1)) << 20),
              opcoes.taxaMinimaCorpo};
  // A fixed threshold: large buffers are mapped and unmapped on their own instead of glibc
  // raising the threshold after the first free and keeping them in its arenas for good.
  static std::once_flag limiar;
  std::call_once(limiar, [] { ::mallopt(M_MMAP_THRESHOLD, 256 * 1024); });
  t_ = std::make_unique<Transporte>(lim, threads, std::move(raiz), log_);
}

Server::~Server() {
  std::unique_lock lk(mu_);
  if (iniciado_ && !terminou_) {
    t_->Parar();
    while (!terminou_) cv_.wait_for(lk, milliseconds(10));
  }
}

size_t Server::CorposEmUso() const { return t_->Orcamento().EmUso(); }
size_t Server::CorposDoEndereco(const std::string& ip) const { return t_->Orcamento().DoEndereco(ip); }

int Server::Vincular() {
  std::lock_guard lk(mu_);
  if (vinculado_) return porta_;
  errno = 0;
  int p = t_->Vincular(host_, portaPedida_);
  if (p < 0) {
    int e = errno ? errno : EADDRINUSE;
    throw apperr::Wrapped("falha ao iniciar servidor HTTP",
                          std::make_exception_ptr(std::system_error(
                              e, std::generic_category(), "listen tcp " + host_ + ":" + std::to_string(portaPedida_))));
  }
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
  // Every open connection is a descriptor: use all the process may have.
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
  log_.Info("servidor HTTP iniciado", {{"port", porta_}, {"env", cfg_.App.Env}, {"version", cfg_.App.Version}});
  std::exception_ptr erro;
  try {
    t_->Executar();
  } catch (...) {
    erro = std::current_exception();
  }
  {
    std::lock_guard lk(mu_);
    terminou_ = true;
  }
  cv_.notify_all();
  if (erro)
    throw apperr::Wrapped("falha ao iniciar servidor HTTP",
                          std::make_exception_ptr(std::runtime_error("o servidor deixou de aceitar conexões")));
}

void Server::Shutdown(const Context& ctx) {
  log_.Info("encerrando servidor HTTP");
  if (router_) router_->Close();
  std::unique_lock lk(mu_);
  parando_ = true;
  t_->Parar();
  while (iniciado_ && !terminou_ && !ctx.Done()) {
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
  if (vinculado_ && !iniciado_) t_->FecharEscuta();
  lk.unlock();
  log_.Info("servidor HTTP encerrado");
}

}  // namespace tivra::server
