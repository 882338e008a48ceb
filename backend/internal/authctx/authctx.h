#pragma once
// Who is calling and from where, carried in the request's Context.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/contexto.h"
#include "core/uuid.h"

namespace tivra::authctx {

struct Identity {
  Uuid UserID;
  Uuid CompanyID;
  std::optional<Uuid> BranchID;
  std::string Username;
  std::vector<std::string> Roles;
  std::set<std::string> Permissions;  // "*" grants every permission
  Uuid SessionID;

  // Exact code match, or "*".
  bool Has(const std::string& codigo) const;
  // True when Has holds for at least one code; false for an empty list.
  bool HasAny(const std::vector<std::string>& codigos) const;
};

// Facts about the HTTP request, for the audit trail. IP is always an IP address.
struct Requisicao {
  std::string IP;
  std::string UserAgent;
  std::string Rota;  // the concrete URL path, not the route pattern
  std::string Metodo;
  std::string RequestID;
};

// Created empty per request before authentication, filled by Into, so that code which
// only sees the outer context (read audit, audit writer) learns the identity too.
struct Portador {
  std::shared_ptr<const Identity> Identidade;
};

// Stores the identity; also fills the context's holder when it has one.
Context Into(const Context& ctx, std::shared_ptr<const Identity> id);
// The identity stored by Into in this context (the holder is not consulted).
std::shared_ptr<const Identity> From(const Context& ctx);
// The identity of From, else the holder's once filled, else nullptr.
std::shared_ptr<const Identity> Autenticado(const Context& ctx);
// The identity of From, never null: a service's first step. Without one it throws 401
// UNAUTHENTICATED "Autenticação obrigatória", even behind the authentication middleware.
std::shared_ptr<const Identity> ExigirIdentidade(const Context& ctx);

Context IntoRequisicao(const Context& ctx, Requisicao r);
std::optional<Requisicao> RequisicaoFrom(const Context& ctx);

Context IntoPortador(const Context& ctx, std::shared_ptr<Portador> p);
std::shared_ptr<Portador> PortadorFrom(const Context& ctx);

}  // namespace tivra::authctx
