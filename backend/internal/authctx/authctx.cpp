/*
 * Keeps the caller's identity, the request facts and a shared holder in the Context, each under
 * its own key. Storing a value returns a new Context and leaves the given one as it was; only the
 * holder, shared by pointer, carries an identity back to outer contexts.
 */
#include "authctx/authctx.h"

#include "apperr/apperr.h"

namespace tivra::authctx {
namespace {
const ContextKey<std::shared_ptr<const Identity>> kIdentidade;
const ContextKey<std::shared_ptr<Portador>> kPortador;
const ContextKey<Requisicao> kRequisicao;
}  // namespace

bool Identity::Has(const std::string& codigo) const {
  return Permissions.count("*") > 0 || Permissions.count(codigo) > 0;
}

bool Identity::HasAny(const std::vector<std::string>& codigos) const {
  for (const auto& c : codigos)
    if (Has(c)) return true;
  return false;
}

Context Into(const Context& ctx, std::shared_ptr<const Identity> id) {
  // The holder takes a copy of the pointer first, since the next line moves it away.
  if (auto p = PortadorFrom(ctx)) p->Identidade = id;
  return ctx.WithValue(kIdentidade, std::move(id));
}

std::shared_ptr<const Identity> From(const Context& ctx) {
  auto* v = ctx.Value(kIdentidade);
  return v ? *v : nullptr;
}

std::shared_ptr<const Identity> Autenticado(const Context& ctx) {
  if (auto id = From(ctx)) return id;
  // Still null if Into has not yet run on a context derived from the one with this holder.
  if (auto p = PortadorFrom(ctx)) return p->Identidade;
  return nullptr;
}

std::shared_ptr<const Identity> ExigirIdentidade(const Context& ctx) {
  auto id = From(ctx);
  if (!id) throw apperr::Unauthorized("UNAUTHENTICATED", "Autenticação obrigatória");
  return id;
}

Context IntoRequisicao(const Context& ctx, Requisicao r) { return ctx.WithValue(kRequisicao, std::move(r)); }

std::optional<Requisicao> RequisicaoFrom(const Context& ctx) {
  auto* v = ctx.Value(kRequisicao);
  if (!v) return std::nullopt;
  // A copy, so the result does not depend on the context's lifetime.
  return *v;
}

Context IntoPortador(const Context& ctx, std::shared_ptr<Portador> p) { return ctx.WithValue(kPortador, std::move(p)); }

std::shared_ptr<Portador> PortadorFrom(const Context& ctx) {
  auto* v = ctx.Value(kPortador);
  return v ? *v : nullptr;
}

}  // namespace tivra::authctx
