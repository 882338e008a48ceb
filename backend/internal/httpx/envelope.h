#pragma once
// The envelope every JSON answer has, the writers that produce it, and the error writer
// that turns any failure into a status and an envelope.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "apperr/apperr.h"
#include "core/contexto.h"
#include "httpx/httpx.h"

namespace tivra::httpx {

struct ErrorBody {
  std::string Code;
  std::string Message;
  apperr::Campos Fields;  // omitted when empty
};

struct Pagination {
  int Page = 0;
  int Limit = 0;
  int64_t Total = 0;
  int TotalPages = 0;
};
void to_json(nlohmann::json& j, const Pagination& p);

struct Envelope {
  bool Success = false;
  std::optional<nlohmann::json> Data;  // omitted when absent
  std::string Message;                 // omitted when empty
  std::optional<ErrorBody> Error;
  std::optional<httpx::Pagination> Pagination;
  std::string RequestID;  // filled by JSON from the request context
};

// The envelope as JSON text (members in their fixed order, absent ones omitted) with <, >
// and & escaped, without the trailing newline.
std::string Serializar(const Envelope& e);

// Writes the envelope with `status`: Content-Type "application/json; charset=utf-8", the
// request id from r's context, and (unless 204) the JSON and a newline.
void JSON(Response& w, const Request& r, int status, Envelope e);
// An optional member of an answer: its value, or null when absent.
template <class T>
nlohmann::json OuNulo(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

// 200 / 201 with success true, `data` (absent with std::nullopt) and an optional message.
void OK(Response& w, const Request& r, std::optional<nlohmann::json> data, std::string message = "");
void Created(Response& w, const Request& r, std::optional<nlohmann::json> data, std::string message = "");
// 200 with success true, the list as data and the pagination.
void List(Response& w, const Request& r, nlohmann::json data, const httpx::Pagination& p);
// total_pages = ceil(total / limit); 0 when limit <= 0.
httpx::Pagination NovaPaginacao(int page, int limit, int64_t total);

// The error writer. An application error answers its status and envelope; anything else is
// 500 INTERNAL_ERROR with the cause only in the log. A cancelled request (the client went
// away) answers a bare 499. Never throws; writes the status exactly once.
void Error(Response& w, const Request& r, std::exception_ptr err);
void Error(Response& w, const Request& r, const apperr::Error& err);

// Runs a handler's body and answers whatever it throws through the error writer, so the
// handler itself never lets a failure escape. AbortarConexao still passes: dropping the
// connection is the transport's job.
template <class F>
void Responder(Request& r, Response& w, F&& corpo) {
  try {
    std::forward<F>(corpo)();
  } catch (const AbortarConexao&) {
    throw;
  } catch (...) {
    Error(w, r, std::current_exception());
  }
}

// True when the chain of causes holds a context cancellation (not a deadline).
bool ContemCancelamento(std::exception_ptr err);
// True when the chain of causes holds an application error or an ended context: what the
// error writer answers as a matter of course. Anything else escaping a handler is a bug.
bool ErroTratavel(std::exception_ptr err);

// An answer whose envelope never changes, serialised once; only the request id is added per
// request. Writes the same bytes as JSON with that envelope.
class RespostaConstante {
 public:
  explicit RespostaConstante(Envelope e);
  void Escrever(Response& w, const Request& r, int status) const;

 private:
  std::string inicio_;  // the serialised envelope without its closing brace
};

// The request id kept in the context by the request-id middleware.
Context IntoContextRequestID(const Context& ctx, std::string id);
std::string RequestIDFromContext(const Context& ctx);
// The same id without a copy: valid while a context holding it lives ("" when absent).
std::string_view RequestIDNoContexto(const Context& ctx);

}  // namespace tivra::httpx
