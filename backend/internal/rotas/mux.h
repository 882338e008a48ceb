#pragma once
// The route tree: groups mounted at prefixes with their own middleware, routes whose
// patterns may hold {name} segments, and the answers for unknown paths (404 ROUTE_NOT_FOUND)
// and known paths with another method (422 METHOD_NOT_ALLOWED).
//
// A module registers its routes the way its route table reads:
//
//   void Handler::Rotas(rotas::Grupo& g) {
//     g.Use(autenticar);
//     auto t = g.Tabela(this);
//     t.Get("/", {"sales.view"}, &Handler::Listar);
//     t.Post("/{id}/finalizar", {"sales.finalize"}, rotas::kIdempotente, &Handler::Finalizar);
//   }
//
// Per route the chain is: the groups' middleware (outer groups first), the permission gate
// for the route's codes, the idempotency middleware when marked, then the handler.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "httpx/httpx.h"

namespace tivra::rotas {

// How a route takes an Idempotency-Key. Both replay a finished key; they differ only for a
// key whose server died while the operation ran and after the operation had committed work:
// - Sim: the key alone keeps the operation from running twice, so such a key is never run
//   again (the retry is told the work was done and its answer lost);
// - ComGuarda: the operation refuses a repeat by the state it leaves (a sale already
//   finalised, a note already issued), so the retry runs it and that refusal answers.
enum class Idempotencia { Nao, Sim, ComGuarda };
inline constexpr Idempotencia kIdempotente = Idempotencia::Sim;
inline constexpr Idempotencia kIdempotenteComGuarda = Idempotencia::ComGuarda;

// Permission codes of a route; any one of them suffices. Empty: public within its group.
using Permissoes = std::vector<std::string>;

// The body limit of routes whose bodies are small by nature (a login, a sale's item, a cash
// movement): the transport refuses a larger one before reading it.
inline constexpr size_t kCorpoPequeno = 64 * 1024;

// A route as registered, for the route table.
struct InfoRota {
  std::string Metodo;
  std::string Padrao;  // the full pattern; a group's "/" route is listed as "<prefix>/"
  std::vector<std::string> Permissoes;
  bool Idempotente = false;
};

class Mux;

template <class H>
class TabelaDeRotas;

class Grupo {
 public:
  // Middleware for every route of this group and of the groups inside it.
  Grupo& Use(httpx::Middleware m);
  // A group inside this one at prefix + `prefixo` ("" for a group of its own middleware).
  Grupo& Subgrupo(std::string_view prefixo);
  // Bodies of at most `bytes` on every route of this group and of the groups inside it (unless
  // one of them sets its own), below the decoder's limit.
  Grupo& CorpoAte(size_t bytes);

  void Handle(std::string metodo, std::string padrao, Permissoes permissoes, Idempotencia idem, httpx::Handler h);
  void Get(std::string padrao, httpx::Handler h) {
    Handle("GET", std::move(padrao), {}, Idempotencia::Nao, std::move(h));
  }
  void Post(std::string padrao, httpx::Handler h) {
    Handle("POST", std::move(padrao), {}, Idempotencia::Nao, std::move(h));
  }

  // Routes bound to a handler object's member functions.
  template <class H>
  TabelaDeRotas<H> Tabela(H* dono) {
    return TabelaDeRotas<H>(*this, dono);
  }

  const std::string& Prefixo() const { return prefixo_; }

 private:
  friend class Mux;
  Grupo(Mux* mux, Grupo* pai, std::string prefixo) : mux_(mux), pai_(pai), prefixo_(std::move(prefixo)) {}
  Mux* mux_;
  Grupo* pai_;
  std::string prefixo_;
  std::vector<httpx::Middleware> mws_;
  size_t limiteCorpo_ = 0;
};

template <class H>
class TabelaDeRotas {
 public:
  using Metodo = void (H::*)(httpx::Request&, httpx::Response&);
  TabelaDeRotas(Grupo& g, H* dono) : g_(g), dono_(dono) {}

  void Get(std::string p, Permissoes perms, Metodo m) {
    Add("GET", std::move(p), std::move(perms), Idempotencia::Nao, m);
  }
  void Get(std::string p, Permissoes perms, Idempotencia i, Metodo m) {
    Add("GET", std::move(p), std::move(perms), i, m);
  }
  void Post(std::string p, Permissoes perms, Metodo m) {
    Add("POST", std::move(p), std::move(perms), Idempotencia::Nao, m);
  }
  void Post(std::string p, Permissoes perms, Idempotencia i, Metodo m) {
    Add("POST", std::move(p), std::move(perms), i, m);
  }
  void Put(std::string p, Permissoes perms, Metodo m) {
    Add("PUT", std::move(p), std::move(perms), Idempotencia::Nao, m);
  }
  void Put(std::string p, Permissoes perms, Idempotencia i, Metodo m) {
    Add("PUT", std::move(p), std::move(perms), i, m);
  }
  void Patch(std::string p, Permissoes perms, Metodo m) {
    Add("PATCH", std::move(p), std::move(perms), Idempotencia::Nao, m);
  }
  void Patch(std::string p, Permissoes perms, Idempotencia i, Metodo m) {
    Add("PATCH", std::move(p), std::move(perms), i, m);
  }
  void Delete(std::string p, Permissoes perms, Metodo m) {
    Add("DELETE", std::move(p), std::move(perms), Idempotencia::Nao, m);
  }
  void Delete(std::string p, Permissoes perms, Idempotencia i, Metodo m) {
    Add("DELETE", std::move(p), std::move(perms), i, m);
  }

 private:
  void Add(std::string metodo, std::string p, Permissoes perms, Idempotencia i, Metodo m) {
    H* dono = dono_;
    g_.Handle(std::move(metodo), std::move(p), std::move(perms), i,
              [dono, m](httpx::Request& r, httpx::Response& w) { (dono->*m)(r, w); });
  }
  Grupo& g_;
  H* dono_;
};

class Mux {
 public:
  Mux();
  ~Mux();
  Mux(const Mux&) = delete;
  Mux& operator=(const Mux&) = delete;

  Grupo& Raiz() { return *grupos_.front(); }

  // The permission gate: given a route's codes, the middleware that refuses callers without
  // any of them. A route that names permissions cannot be compiled without a gate.
  void DefinirPortao(std::function<httpx::Middleware(const Permissoes&)> portao);
  // The middlewares placed on routes marked idempotent (none: such routes run without it);
  // `comGuarda` on the routes marked ComGuarda, `idem` when it is not given.
  void DefinirIdempotencia(httpx::Middleware idem, httpx::Middleware comGuarda = nullptr);

  // Builds the tree; nothing can be added afterwards. Throws std::logic_error for a malformed
  // pattern, a route registered twice, or permissions without a gate.
  void Compilar();

  // Routes the request: the matched route's chain, or the 404 / 422 answers.
  void Servir(httpx::Request& r, httpx::Response& w) const;

  // The body limit of the route that `metodo` and the raw path `caminho` reach (CorpoAte), or 0
  // when that route has none or there is no such route. For the transport, which reads bodies
  // before routing.
  size_t LimiteDoCorpo(std::string_view metodo, std::string_view caminho) const;
  // The smallest limit any route has (SIZE_MAX when none has one): a body declared no larger
  // needs no look-up.
  size_t MenorLimiteDeCorpo() const { return menorLimite_; }

  std::vector<InfoRota> Rotas() const;

 private:
  friend class Grupo;
  struct Registro {
    std::string metodo;
    std::string padrao;
    Permissoes permissoes;
    Idempotencia idem;
    httpx::Handler handler;
    Grupo* grupo;
  };
  struct Compilada {
    std::string padrao;
    std::vector<std::string> nomes;  // names of the {…} segments, in order
    httpx::Handler cadeia;
    size_t limiteCorpo = 0;
  };
  struct No;

  void Inserir(const std::string& padrao, const std::string& metodo, std::shared_ptr<const Compilada> c);
  // The route for the method and raw path; `conhecido` tells whether the path has routes for
  // other methods. With `params`, the path parameters of the route found.
  const Compilada* Casar(std::string_view metodo, std::string_view caminho, bool& conhecido,
                         httpx::Pares* params) const;

  std::vector<std::unique_ptr<Grupo>> grupos_;
  std::vector<Registro> registros_;
  std::function<httpx::Middleware(const Permissoes&)> portao_;
  httpx::Middleware idem_, idemComGuarda_;
  std::unique_ptr<No> raiz_;
  size_t menorLimite_ = SIZE_MAX;
  bool compilado_ = false;
};

}  // namespace tivra::rotas
