/*
 * Builds the errors that reach API clients and finds them again inside other exceptions. The
 * factories pair a kind with a code and a message, HTTPStatus maps the kind to a status, and Wrap
 * and WithField return changed copies. Wrapped and Joined keep their causes as exception_ptr, and
 * From digs through those for an Error. A cause is read by rethrowing it, so exception types need
 * no common interface.
 */
#include "apperr/apperr.h"

#include <vector>

namespace tivra::apperr {

int HTTPStatus(std::string_view k) {
  if (k == kValidation) return 422;
  if (k == kUnauthorized) return 401;
  if (k == kForbidden) return 403;
  if (k == kNotFound) return 404;
  if (k == kConflict) return 409;
  if (k == kFiscal || k == kExternalService) return 502;
  // INTERNAL and DATABASE land here with any kind not listed above, so a new kind answers 500
  // until it gets its own line.
  return 500;
}

Error::Error(Kind kind, std::string code, std::string message)
    : kind_(std::move(kind)), code_(std::move(code)), message_(std::move(message)) {
  Recompor();
}

// Stores the text because what() is noexcept and returns a pointer into it. It has to run again
// after cause_ changes; "EXT" and "Falhou" with no cause give "EXT: Falhou".
void Error::Recompor() {
  texto_ = code_ + ": " + message_;
  if (cause_) texto_ += ": " + Texto(cause_);
}

Error Error::Wrap(std::exception_ptr cause) const {
  Error e = *this;
  e.cause_ = std::move(cause);
  e.Recompor();
  return e;
}

Error Error::WithField(const std::string& campo, const std::string& mensagem) const {
  Error e = *this;
  // Copies of an Error share one field table through the pointer, so the new field goes into a
  // fresh map. An entry already there for campo is replaced.
  auto novo = std::make_shared<Campos>(fields_ ? *fields_ : Campos{});
  (*novo)[campo] = mensagem;
  e.fields_ = std::move(novo);
  return e;
}

Error New(Kind kind, std::string code, std::string message) {
  return Error(std::move(kind), std::move(code), std::move(message));
}
Error Validation(std::string c, std::string m) { return New(Kind(kValidation), std::move(c), std::move(m)); }
Error ValidationFields(Campos campos) {
  Error e = New(Kind(kValidation), "VALIDATION_ERROR", "Existem campos inválidos");
  // The field table is not part of what(), so the text needs no rebuilding.
  e.fields_ = std::make_shared<const Campos>(std::move(campos));
  return e;
}
Error NotFound(std::string c, std::string m) { return New(Kind(kNotFound), std::move(c), std::move(m)); }
Error Unauthorized(std::string c, std::string m) { return New(Kind(kUnauthorized), std::move(c), std::move(m)); }
Error Forbidden(std::string c, std::string m) { return New(Kind(kForbidden), std::move(c), std::move(m)); }
Error Conflict(std::string c, std::string m) { return New(Kind(kConflict), std::move(c), std::move(m)); }
Error Fiscal(std::string c, std::string m) { return New(Kind(kFiscal), std::move(c), std::move(m)); }
Error AcimaDoLimite(const std::string& campo, const std::string& oque) {
  return ValidationFields({{campo, oque + " acima do limite permitido"}});
}
Error Database(std::exception_ptr cause) {
  return New(Kind(kDatabase), "DATABASE_ERROR", "Erro ao acessar o banco de dados").Wrap(std::move(cause));
}
// The bare throw revives the exception being handled so that its type can be sorted; with none
// being handled it ends in std::terminate.
void RelancarComoBanco() {
  try {
    throw;
  } catch (const Error&) {
    throw;
  } catch (...) {
    throw Database(std::current_exception());
  }
}
Error Internal(std::exception_ptr cause) {
  return New(Kind(kInternal), "INTERNAL_ERROR", "Erro interno do servidor").Wrap(std::move(cause));
}
Error ExternalService(std::string c, std::string m, std::exception_ptr cause) {
  return New(Kind(kExternalService), std::move(c), std::move(m)).Wrap(std::move(cause));
}

// The base is built before cause_, so Texto reads the pointer before it is moved from.
Wrapped::Wrapped(const std::string& contexto, std::exception_ptr cause)
    : std::runtime_error(contexto + ": " + Texto(cause)), cause_(std::move(cause)) {}

Joined::Joined(std::exception_ptr a, std::exception_ptr b)
    : std::runtime_error(Texto(a) + "\n" + Texto(b)), a_(std::move(a)), b_(std::move(b)) {}

void RethrowWrapped(const std::string& contexto) { throw Wrapped(contexto, std::current_exception()); }

std::string Texto(std::exception_ptr e) {
  if (!e) return "";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "erro desconhecido";
  }
}

namespace {

// Depth-first search along causes, as the Go-style chain walk does.
std::shared_ptr<const Error> Procurar(std::exception_ptr e, int profundidade) {
  // The depth cap ends a very long chain; From then reports it as Internal.
  if (!e || profundidade > 64) return nullptr;
  try {
    std::rethrow_exception(e);
  } catch (const Error& x) {
    return std::make_shared<const Error>(x);
  } catch (const Wrapped& x) {
    return Procurar(x.cause(), profundidade + 1);
  } catch (const Joined& x) {
    // The first branch wins: the second is searched when the first holds no Error.
    if (auto r = Procurar(x.first(), profundidade + 1)) return r;
    return Procurar(x.second(), profundidade + 1);
  } catch (const std::nested_exception& x) {
    return Procurar(x.nested_ptr(), profundidade + 1);
  } catch (...) {
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<const Error> From(std::exception_ptr e) {
  if (!e) return nullptr;
  if (auto r = Procurar(e, 0)) return r;
  return std::make_shared<const Error>(Internal(e));
}

}  // namespace tivra::apperr
