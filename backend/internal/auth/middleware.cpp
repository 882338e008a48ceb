#include "auth/middleware.h"

#include <cctype>

#include "apperr/apperr.h"
#include "httpx/envelope.h"

namespace tivra::auth {
namespace {

bool IgualSemCaixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string_view Aparar(std::string_view s) {
  auto branco = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && branco(s.front())) s.remove_prefix(1);
  while (!s.empty() && branco(s.back())) s.remove_suffix(1);
  return s;
}

Uuid UuidDoToken(const std::string& texto) {
  auto u = Uuid::Parse(texto);
  if (!u) throw apperr::Unauthorized("INVALID_TOKEN", "Token inválido ou expirado");
  return *u;
}

}  // namespace

bool Sessoes::Viva(const Context& ctx, const Uuid& sessao, const Uuid& usuario) {
  std::string chave = sessao.String() + usuario.String();
  auto agora = Clock::now();
  {
    std::lock_guard lk(mu_);
    auto it = cache_.find(chave);
    if (it != cache_.end() && it->second.ate > agora) return it->second.viva;
  }
  bool viva = consulta_(ctx, sessao, usuario);
  std::lock_guard lk(mu_);
  if (cache_.size() >= 100000) std::erase_if(cache_, [&](const auto& e) { return e.second.ate <= agora; });
  if (cache_.size() >= 100000) cache_.clear();
  cache_[chave] = {viva, agora + validade_};
  return viva;
}

std::shared_ptr<const authctx::Identity> Middleware::Identificar(std::string_view authorization) const {
  if (authorization.empty()) throw apperr::Unauthorized("MISSING_TOKEN", "Token de acesso não informado");
  auto espaco = authorization.find(' ');
  std::string_view token =
      espaco == std::string_view::npos ? std::string_view() : Aparar(authorization.substr(espaco + 1));
  if (espaco == std::string_view::npos || !IgualSemCaixa(authorization.substr(0, espaco), "Bearer") || token.empty())
    throw apperr::Unauthorized("INVALID_AUTH_HEADER", "Cabeçalho Authorization deve seguir o formato 'Bearer <token>'");

  Claims c = tokens_->ValidarAcesso(token);
  auto id = std::make_shared<authctx::Identity>();
  id->UserID = UuidDoToken(c.Subject);
  id->CompanyID = UuidDoToken(c.CompanyID);
  if (!c.BranchID.empty()) id->BranchID = UuidDoToken(c.BranchID);
  id->Username = c.Username;
  id->Roles = c.Roles;
  id->Permissions = std::set<std::string>(c.Permissions.begin(), c.Permissions.end());
  id->SessionID = UuidDoToken(c.SessionID);
  return id;
}

void Middleware::Verificar(const authctx::Identity* id, const std::vector<std::string>& codigos) {
  if (!id) throw apperr::Unauthorized("UNAUTHENTICATED", "Autenticação obrigatória");
  for (const auto& c : codigos)
    if (id->Has(c)) return;
  throw apperr::Forbidden("PERMISSION_DENIED", "Você não possui permissão para executar esta operação");
}

httpx::Middleware Middleware::Autenticar() const {
  auto tokens = tokens_;
  auto sessoes = sessoes_;
  return [tokens, sessoes](httpx::Handler next) -> httpx::Handler {
    return [tokens, sessoes, next = std::move(next)](httpx::Request& r, httpx::Response& w) {
      std::shared_ptr<const authctx::Identity> id;
      try {
        id = Middleware(tokens).Identificar(r.Header.Get("Authorization"));
        if (sessoes && !sessoes->Viva(r.ctx, id->SessionID, id->UserID))
          throw apperr::Unauthorized("INVALID_TOKEN", "Token inválido ou expirado");
      } catch (...) {
        return httpx::Error(w, r, std::current_exception());
      }
      // The identity belongs to this request's inner layers; the outer ones see it through
      // the holder, as they would with a derived request.
      Context fora = r.ctx;
      r.ctx = authctx::Into(r.ctx, std::move(id));
      try {
        next(r, w);
      } catch (...) {
        r.ctx = fora;
        throw;
      }
      r.ctx = fora;
    };
  };
}

httpx::Middleware Middleware::Requer(std::vector<std::string> codigos) {
  return [codigos = std::move(codigos)](httpx::Handler next) -> httpx::Handler {
    return [codigos, next = std::move(next)](httpx::Request& r, httpx::Response& w) {
      try {
        Verificar(authctx::From(r.ctx).get(), codigos);
      } catch (const apperr::Error& e) {
        return httpx::Error(w, r, e);
      }
      next(r, w);
    };
  };
}

std::shared_ptr<Middleware> NovoMiddleware(std::shared_ptr<const TokenManager> tokens,
                                           std::shared_ptr<Sessoes> sessoes) {
  return std::make_shared<Middleware>(std::move(tokens), std::move(sessoes));
}

}  // namespace tivra::auth
