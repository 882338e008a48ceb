/*
 * Turns registered routes into a tree of path segments and sends requests through it. Groups and
 * Handle only record what they are given; Compilar then joins each route's middleware, gate and
 * handler into one chain and hangs it on the tree, after which adding routes or groups throws.
 * Servir asks Casar for the route and runs its chain, while LimiteDoCorpo makes the same search
 * without keeping parameters. After compilation the const methods read the tree without a lock,
 * and their scratch space belongs to the thread.
 */
#include "rotas/mux.h"

#include <algorithm>
#include <stdexcept>

#include "apperr/apperr.h"
#include "httpx/consulta.h"
#include "httpx/envelope.h"

namespace tivra::rotas {

// A node stands for one position in a path. It has a single parameter child whatever the name in
// the braces, so "/a/{id}" and "/a/{x}/b" share a node and the names are kept with each route
// instead.
struct Mux::No {
  std::map<std::string, std::unique_ptr<No>, std::less<>> estaticos;
  std::unique_ptr<No> parametro;
  std::vector<std::pair<std::string, std::shared_ptr<const Compilada>>> metodos;
};

namespace {

// "/a/b/" → {"a", "b", ""}; "/" → {""}.
std::vector<std::string_view> Segmentos(std::string_view caminho) {
  std::vector<std::string_view> s;
  // Drops the leading slash, so the path must not be empty.
  caminho.remove_prefix(1);
  while (true) {
    size_t barra = caminho.find('/');
    s.push_back(caminho.substr(0, barra));
    if (barra == std::string_view::npos) break;
    caminho.remove_prefix(barra + 1);
  }
  return s;
}

// "{}" fails the size test, and Inserir then rejects it because it holds a brace.
bool EhParametro(std::string_view seg) {
  return seg.size() > 2 && seg.front() == '{' && seg.back() == '}';
}

// Errors inside a handler become answers right here, so that the layers around the handler
// (idempotency above all) see the status that will be sent. A bug is left to the recovery
// layer, which logs it with its stack.
httpx::Handler Capturar(httpx::Handler h) {
  return [h = std::move(h)](httpx::Request& r, httpx::Response& w) {
    try {
      h(r, w);
    } catch (const httpx::AbortarConexao&) {
      // Passed on before the general catch can turn it into an answer.
      throw;
    } catch (...) {
      auto e = std::current_exception();
      if (!httpx::ErroTratavel(e)) throw;
      // The handler may have written part of an answer before it threw; that part must not precede
      // the error body.
      w.Descartar();
      httpx::Error(w, r, e);
    }
  };
}

std::string Juntar(const std::string& prefixo, std::string_view padrao) {
  if (padrao == "/") return prefixo + "/";
  return prefixo + std::string(padrao);
}

}  // namespace

Grupo& Grupo::Use(httpx::Middleware m) {
  if (mux_->compilado_) throw std::logic_error("rotas já compiladas");
  // The list is read when Compilar runs, so a middleware added after a route still wraps that
  // route.
  mws_.push_back(std::move(m));
  return *this;
}

Grupo& Grupo::Subgrupo(std::string_view prefixo) {
  if (mux_->compilado_) throw std::logic_error("rotas já compiladas");
  // Patterns bring their own leading slash, so a prefix ending in one would give "/api//x". This
  // refuses "/" as a prefix too; the empty one is allowed.
  if (!prefixo.empty() && (prefixo.front() != '/' || prefixo.back() == '/'))
    throw std::logic_error("prefixo de grupo inválido: " + std::string(prefixo));
  // Held by pointer so that the references handed out stay valid when the vector grows. The
  // constructor is private, which rules out make_unique.
  mux_->grupos_.push_back(std::unique_ptr<Grupo>(new Grupo(mux_, this, prefixo_ + std::string(prefixo))));
  return *mux_->grupos_.back();
}

Grupo& Grupo::CorpoAte(size_t bytes) {
  if (mux_->compilado_) throw std::logic_error("rotas já compiladas");
  // Zero means unset: Compilar then goes on to the parent's limit.
  limiteCorpo_ = bytes;
  return *this;
}

void Grupo::Handle(std::string metodo, std::string padrao, Permissoes permissoes, Idempotencia idem, httpx::Handler h) {
  if (mux_->compilado_) throw std::logic_error("rotas já compiladas");
  if (padrao.empty() || padrao.front() != '/') throw std::logic_error("padrão de rota inválido: " + padrao);
  mux_->registros_.push_back(
      Mux::Registro{std::move(metodo), Juntar(prefixo_, padrao), std::move(permissoes), idem, std::move(h), this});
}

Mux::Mux() : raiz_(std::make_unique<No>()) {
  // The root group has no parent, which ends the walks up the groups in Compilar.
  grupos_.push_back(std::unique_ptr<Grupo>(new Grupo(this, nullptr, "")));
}

// Defined here because destroying the tree needs the complete No, which the header only declares.
Mux::~Mux() = default;

void Mux::DefinirPortao(std::function<httpx::Middleware(const Permissoes&)> portao) {
  // Compilar applies the gate to each route, so it has to be set before that call.
  portao_ = std::move(portao);
}

void Mux::DefinirIdempotencia(httpx::Middleware idem, httpx::Middleware comGuarda) {
  idem_ = std::move(idem);
  // Falls back to the member, since the argument has been moved from by now.
  idemComGuarda_ = comGuarda ? std::move(comGuarda) : idem_;
}

void Mux::Inserir(const std::string& padrao, const std::string& metodo, std::shared_ptr<const Compilada> c) {
  No* n = raiz_.get();
  for (auto seg : Segmentos(padrao)) {
    // A brace anywhere makes the segment a parameter or an error: "{id}" passes, "x{id}" throws.
    if (seg.find('{') != std::string_view::npos || seg.find('}') != std::string_view::npos) {
      if (!EhParametro(seg)) throw std::logic_error("segmento de rota inválido em " + padrao);
      if (!n->parametro) n->parametro = std::make_unique<No>();
      n = n->parametro.get();
    } else {
      auto it = n->estaticos.find(seg);
      if (it == n->estaticos.end()) it = n->estaticos.emplace(std::string(seg), std::make_unique<No>()).first;
      n = it->second.get();
    }
  }
  // Duplicates are judged by node, so GET "/a/{id}" and GET "/a/{x}" clash although their texts
  // differ.
  for (const auto& [m, _] : n->metodos)
    if (m == metodo) throw std::logic_error("rota registrada duas vezes: " + metodo + " " + padrao);
  n->metodos.emplace_back(metodo, std::move(c));
}

void Mux::Compilar() {
  if (compilado_) return;
  for (const auto& reg : registros_) {
    std::vector<httpx::Middleware> mws;
    std::vector<const Grupo*> linhagem;
    // Walks from the route's group up to the root, inserting at the front so that the outermost
    // group comes first.
    for (const Grupo* g = reg.grupo; g; g = g->pai_) linhagem.insert(linhagem.begin(), g);
    for (const Grupo* g : linhagem) mws.insert(mws.end(), g->mws_.begin(), g->mws_.end());
    // The gate comes before idempotency: a refused caller must not reserve a key.
    if (!reg.permissoes.empty()) {
      if (!portao_) throw std::logic_error("rota com permissões sem portão configurado: " + reg.padrao);
      mws.push_back(portao_(reg.permissoes));
    }
    if (reg.idem == Idempotencia::Sim && idem_) mws.push_back(idem_);
    if (reg.idem == Idempotencia::ComGuarda && idemComGuarda_) mws.push_back(idemComGuarda_);

    auto c = std::make_shared<Compilada>();
    c->padrao = reg.padrao;
    // The nearest group with a limit wins: 64 KiB inside a group of 1 MiB gives 64 KiB.
    for (const Grupo* g = reg.grupo; g && c->limiteCorpo == 0; g = g->pai_) c->limiteCorpo = g->limiteCorpo_;
    if (c->limiteCorpo > 0) menorLimite_ = std::min(menorLimite_, c->limiteCorpo);
    for (auto seg : Segmentos(reg.padrao))
      if (EhParametro(seg)) c->nomes.emplace_back(seg.substr(1, seg.size() - 2));
    c->cadeia = httpx::Encadear(mws, Capturar(reg.handler));

    // A group's "/" route answers the bare prefix too.
    const std::string& p = reg.padrao;
    // Both paths share one compiled route, so "/api/v1" reports the pattern "/api/v1/". The size
    // test leaves out the root's "/", whose bare prefix is empty and has no slash for Segmentos to
    // drop.
    if (p.size() > 1 && p.back() == '/' && reg.grupo->prefixo_ + "/" == p) Inserir(reg.grupo->prefixo_, reg.metodo, c);
    Inserir(p, reg.metodo, c);
  }
  compilado_ = true;
}

const Mux::Compilada* Mux::Casar(std::string_view metodo, std::string_view caminho, bool& conhecido,
                                 httpx::Pares* params) const {
  conhecido = false;
  if (caminho.empty() || caminho.front() != '/') return nullptr;
  // The routing record of this thread, reset and reused from one request to the next. It is
  // done with before the route's chain runs, so a chain that routes again may reuse it.
  struct Registro {
    std::vector<std::string_view> segs, decod, valores;
    std::vector<std::string> decodificados;
  };
  thread_local Registro reg;
  reg.segs.clear();
  reg.decod.clear();
  reg.valores.clear();
  std::string_view resto(caminho);
  resto.remove_prefix(1);
  // The raw path is split first and each segment decoded afterwards, so "a%2Fb" stays one segment
  // with the value "a/b".
  while (true) {
    size_t barra = resto.find('/');
    reg.segs.push_back(resto.substr(0, barra));
    if (barra == std::string_view::npos) break;
    resto.remove_prefix(barra + 1);
  }
  // Grown before the loop, because growing inside it could move strings that decod already points
  // to.
  if (reg.decodificados.size() < reg.segs.size()) reg.decodificados.resize(reg.segs.size());
  for (size_t i = 0; i < reg.segs.size(); ++i) {
    std::string_view s = reg.segs[i];
    if (s.find('%') == std::string_view::npos) {
      reg.decod.push_back(s);
    } else {
      reg.decodificados[i] = httpx::DecodificarURL(s, false);
      reg.decod.push_back(reg.decodificados[i]);
    }
  }

  // Static segments win over parameters; the search backs up when a branch leads nowhere.
  struct Buscador {
    const std::vector<std::string_view>& decod;
    std::string_view metodo;
    std::vector<std::string_view>& valores;
    bool& conhecido;
    const Compilada* operator()(const No& n, size_t i) {
      if (i == decod.size()) {
        if (n.metodos.empty()) return nullptr;
        // Marks the path as known even when the method is missing here. The search still returns
        // null and goes on, so a parameter branch may yet hold the method.
        conhecido = true;
        for (const auto& [m, c] : n.metodos)
          if (m == metodo) return c.get();
        return nullptr;
      }
      if (auto it = n.estaticos.find(decod[i]); it != n.estaticos.end())
        if (auto* c = (*this)(*it->second, i + 1)) return c;
      // An empty segment does not fill a parameter, so "/vendas//finalizar" does not reach
      // "/vendas/{id}/finalizar".
      if (n.parametro && !decod[i].empty()) {
        valores.push_back(decod[i]);
        if (auto* c = (*this)(*n.parametro, i + 1)) return c;
        // Undone when the branch fails, so that the values left at the end line up with the names
        // of the route found.
        valores.pop_back();
      }
      return nullptr;
    }
  };
  Buscador buscar{reg.decod, metodo, reg.valores, conhecido};
  const Compilada* achada = buscar(*raiz_, 0);
  if (achada && params) {
    // Copied into strings before the clean-up below, which may free the text the views point to.
    params->clear();
    for (size_t i = 0; i < achada->nomes.size() && i < reg.valores.size(); ++i)
      params->emplace_back(achada->nomes[i], std::string(reg.valores[i]));
  }
  // What an unusually long path made the record grow to is not kept for the next request.
  if (reg.segs.capacity() > 64) reg = Registro{};
  for (auto& d : reg.decodificados)
    if (d.capacity() > 256) std::string().swap(d);
  return achada;
}

void Mux::Servir(httpx::Request& r, httpx::Response& w) const {
  // Prefers the undecoded path, in which an escaped slash can still be told from a separator.
  const std::string& caminho = r.CaminhoBruto.empty() ? r.Caminho : r.CaminhoBruto;
  bool conhecido = false;
  if (const Compilada* achada = Casar(r.Metodo, caminho, conhecido, &r.Params)) {
    r.Padrao = achada->padrao;
    // A segment's escapes may spell bytes no text column takes: refused before any handler.
    try {
      for (const auto& [nome, valor] : r.Params) httpx::ExigirTextoValido(valor, nome);
    } catch (const apperr::Error& e) {
      return httpx::Error(w, r, e);
    }
    return achada->cadeia(r, w);
  }
  if (conhecido)
    httpx::Error(w, r, apperr::Validation("METHOD_NOT_ALLOWED", "Método não permitido para esta rota"));
  else
    httpx::Error(w, r, apperr::NotFound("ROUTE_NOT_FOUND", "Rota não encontrada"));
}

size_t Mux::LimiteDoCorpo(std::string_view metodo, std::string_view caminho) const {
  // No route has a limit, so the search is skipped.
  if (menorLimite_ == SIZE_MAX) return 0;
  bool conhecido = false;
  const Compilada* c = Casar(metodo, caminho, conhecido, nullptr);
  return c ? c->limiteCorpo : 0;
}

std::vector<InfoRota> Mux::Rotas() const {
  std::vector<InfoRota> v;
  // Reads the registrations, not the tree, so a group's "/" route appears once though it answers
  // two paths.
  for (const auto& reg : registros_)
    v.push_back(InfoRota{reg.metodo, reg.padrao, reg.permissoes, reg.idem != Idempotencia::Nao});
  return v;
}

}  // namespace tivra::rotas
