#pragma once
// The one error type that carries meaning to API clients. It travels as a C++ exception;
// the error writer at the edge turns it into a status and an envelope. Its cause (any
// exception) reaches the logs but never the client.
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tivra::apperr {

// Error classes; the text decides the HTTP status.
using Kind = std::string;
inline constexpr std::string_view kValidation = "VALIDATION";
inline constexpr std::string_view kUnauthorized = "UNAUTHORIZED";
inline constexpr std::string_view kForbidden = "FORBIDDEN";
inline constexpr std::string_view kNotFound = "NOT_FOUND";
inline constexpr std::string_view kConflict = "CONFLICT";
inline constexpr std::string_view kFiscal = "FISCAL";
inline constexpr std::string_view kExternalService = "EXTERNAL_SERVICE";
inline constexpr std::string_view kInternal = "INTERNAL";
inline constexpr std::string_view kDatabase = "DATABASE";

// Exact, case-sensitive: 422, 401, 403, 404, 409, 502 for FISCAL and EXTERNAL_SERVICE, else 500.
int HTTPStatus(std::string_view kind);

using Campos = std::map<std::string, std::string>;

class Error : public std::exception {
 public:
  Error(Kind kind, std::string code, std::string message);

  const Kind& kind() const { return kind_; }
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  // Per-field messages, or nullptr when the error is not about fields.
  const Campos* fields() const { return fields_.get(); }
  std::exception_ptr cause() const { return cause_; }
  int status() const { return HTTPStatus(kind_); }

  // "CODE: message" or "CODE: message: cause text".
  const char* what() const noexcept override { return texto_.c_str(); }

  // A copy with another cause; the receiver is unchanged.
  Error Wrap(std::exception_ptr cause) const;
  // A copy whose field table holds the receiver's fields plus this one.
  Error WithField(const std::string& campo, const std::string& mensagem) const;

 private:
  friend Error ValidationFields(Campos);
  void Recompor();

  Kind kind_;
  std::string code_;
  std::string message_;
  std::shared_ptr<const Campos> fields_;
  std::exception_ptr cause_;
  std::string texto_;
};

Error New(Kind kind, std::string code, std::string message);
Error Validation(std::string code, std::string message);
// VALIDATION_ERROR "Existem campos inválidos" with the given field messages.
Error ValidationFields(Campos campos);
// A value worked out from the request (a line's total, a balance) that its column cannot
// hold: VALIDATION_ERROR on `campo`, the field that led to it, "<oque> acima do limite
// permitido".
Error AcimaDoLimite(const std::string& campo, const std::string& oque);
Error NotFound(std::string code, std::string message);
Error Unauthorized(std::string code, std::string message);
Error Forbidden(std::string code, std::string message);
Error Conflict(std::string code, std::string message);
Error Fiscal(std::string code, std::string message);
Error Database(std::exception_ptr cause);
// Inside a catch block of a repository: an Error goes on unchanged, anything else becomes a
// DATABASE_ERROR with the original as its cause.
[[noreturn]] void RelancarComoBanco();
// Runs a repository's work: its failures leave as RelancarComoBanco turns them.
template <class F>
auto NoBanco(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    RelancarComoBanco();
  }
}
Error Internal(std::exception_ptr cause);
Error ExternalService(std::string code, std::string message, std::exception_ptr cause = nullptr);

// An error with a short context before its cause's text ("falha ao conectar: <cause>"),
// the way failures inside the server core are reported upwards. The cause stays reachable.
class Wrapped : public std::runtime_error {
 public:
  Wrapped(const std::string& contexto, std::exception_ptr cause);
  std::exception_ptr cause() const { return cause_; }

 private:
  std::exception_ptr cause_;
};

// Two errors reported as one: text is the first's, a line break, the second's.
class Joined : public std::runtime_error {
 public:
  Joined(std::exception_ptr a, std::exception_ptr b);
  std::exception_ptr first() const { return a_; }
  std::exception_ptr second() const { return b_; }

 private:
  std::exception_ptr a_, b_;
};

// Throws Wrapped(contexto, current exception); call inside a catch block.
[[noreturn]] void RethrowWrapped(const std::string& contexto);

// The text of any exception ("" for null).
std::string Texto(std::exception_ptr e);

// The first Error along the chain of causes (Wrapped, Joined, nested exceptions), or
// Internal(e) when there is none. A null pointer gives nullptr.
std::shared_ptr<const Error> From(std::exception_ptr e);

}  // namespace tivra::apperr
