#pragma once
// The listening side of the API server: plain HTTP on every interface at APP_PORT, with the
// router as the single handler, and an orderly shutdown that drains requests in flight.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/config.h"
#include "core/contexto.h"
#include "database/database.h"
#include "logger/logger.h"
#include "server/router.h"

namespace tivra::server {

// Connections are watched by one event loop; a worker takes a connection only once a whole
// request (header block and body, up to corpoEmMemoria) is in memory, so idle or slow
// clients hold a descriptor and a buffer, never a worker. The refusals below that carry a
// code pass the router's root chain (Router::PelaCadeia), as any answer does.
struct OpcoesDoServidor {
  std::string host = "0.0.0.0";
  std::optional<int> porta;                                     // APP_PORT by default; 0 picks a free port
  size_t threads = 0;                                           // workers kept; 0: max(64, 8 x cores)
  size_t maxTrabalhadores = 1024;                               // workers at most, when requests wait long
  Clock::duration primeiroByte = std::chrono::seconds(5);       // a new connection's first byte
  Clock::duration leituraCabecalho = std::chrono::seconds(10);  // request line and headers
  Clock::duration leituraTotal = std::chrono::seconds(30);      // the whole request
  Clock::duration escrita = std::chrono::seconds(60);           // the answer
  Clock::duration ocioso = std::chrono::seconds(120);           // a kept-alive connection
  Clock::duration esperaRapida = std::chrono::milliseconds(20);  // a worker waits this long for the next request
  size_t maxCabecalho = 1u << 20;                               // bytes of request line and headers
  size_t corpoEmMemoria = 8u << 20;                             // body bytes read before a worker takes over
  std::optional<size_t> maxPorEndereco;                         // open connections per peer; APP_MAX_CONNS_PER_IP
  // A body declared (or grown) past maxCorpo is refused before it is read: 422 BODY_TOO_LARGE,
  // the body decoder's answer (its 5 MiB by default); past its route's own smaller limit
  // (Grupo::CorpoAte), 413 with the same envelope. Bodies held at once share orcamentoCorpos
  // (APP_BODY_BUDGET_MB), charged for the bytes received, not the length declared: a quarter
  // at most per peer address, and an eighth kept for bodies of at most 64 KiB. A piece that
  // does not fit is answered 503 with Retry-After.
  std::optional<size_t> maxCorpo;
  std::optional<size_t> orcamentoCorpos;
  // A body above 64 KiB on its way must bring taxaMinimaCorpo bytes a second, judged over each
  // janelaDaTaxa, or all it still missed when the window began; otherwise it is cut (408) and
  // its budget returned. 0 turns the rule off. A smaller body (the size the budget keeps a
  // part for) has leituraTotal, as the rest of the request, and then gets the same 408.
  size_t taxaMinimaCorpo = 16u << 10;
  Clock::duration janelaDaTaxa = std::chrono::seconds(5);
};

class Server {
 public:
  using Opcoes = OpcoesDoServidor;

  // Builds the router (NewRouter) and the HTTP server.
  static std::shared_ptr<Server> New(const config::Config& cfg, std::shared_ptr<database::DB> db, logger::Logger log);
  Server(const config::Config& cfg, std::shared_ptr<Router> router, logger::Logger log, Opcoes opcoes = {});
  // A bare handler instead of a router (measurements).
  Server(const config::Config& cfg, httpx::Handler raiz, logger::Logger log, Opcoes opcoes = {});
  // Waits for a running Start to end; call Shutdown first.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the listening socket unless done; returns the port. Throws like Start.
  int Vincular();
  // Serves on the calling thread until Shutdown; then returns normally. Throws "falha ao
  // iniciar servidor HTTP: …" when the port cannot be bound or serving ends otherwise.
  void Start();
  // Closes the router (workers, limiters), stops accepting, closes idle connections and waits
  // for the requests in flight until ctx ends. Throws "falha ao encerrar servidor HTTP: …"
  // when ctx ends first; the requests still running then see their contexts cancelled.
  void Shutdown(const Context& ctx);

  int Porta() const { return porta_; }
  Router& Roteador() { return *router_; }
  // Body bytes the budget holds now, in all and for one peer address.
  size_t CorposEmUso() const;
  size_t CorposDoEndereco(const std::string& ip) const;

  class Transporte;

 private:
  config::Config cfg_;
  std::shared_ptr<Router> router_;
  logger::Logger log_;
  std::string host_;
  int portaPedida_;
  int porta_ = 0;
  std::unique_ptr<Transporte> t_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool vinculado_ = false, iniciado_ = false, terminou_ = false, parando_ = false;
};

}  // namespace tivra::server
