/*
 * Builds the JSON answers and puts them into a Response. The success helpers and the error writer
 * fill an Envelope and pass it to JSON, which adds the request id from the context, sets the
 * status and stores the text made by Serializar. RespostaConstante serialises its envelope once
 * and adds just the id on each call. Error walks the chain of causes to tell a departed client
 * from a real failure before it logs and answers. Response keeps the first status it is given, so
 * a failure after that point cannot change it.
 */
#include "httpx/envelope.h"

#include "logger/logger.h"

namespace tivra::httpx {
namespace {

const ContextKey<std::string> kRequestID;

// Compact text with non-ASCII characters kept as they are. The replace handler turns invalid UTF-8
// into U+FFFD; the library's default would throw and cost the caller its body.
std::string Dump(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// JSON text may hold <, > and & only inside strings, so replacing them everywhere keeps the
// document equivalent while making it safe to embed in HTML.
std::string EscaparHTML(std::string s) {
  // Each escaped byte becomes six characters, five more than before: "a<b" grows from 3 to 8.
  // Counting first gives an exact reserve and lets text with nothing to escape return unchanged.
  size_t extra = 0;
  for (char c : s)
    if (c == '<' || c == '>' || c == '&') extra += 5;
  if (extra == 0) return s;
  std::string r;
  r.reserve(s.size() + extra);
  for (char c : s) {
    switch (c) {
      case '<':
        r += "\\u003c";
        break;
      case '>':
        r += "\\u003e";
        break;
      case '&':
        r += "\\u0026";
        break;
      default:
        r += c;
    }
  }
  return r;
}

}  // namespace

// Found by nlohmann through argument-dependent lookup when a Pagination is converted to json.
// Serializar does not use it; it writes these members itself.
void to_json(nlohmann::json& j, const Pagination& p) {
  j = nlohmann::json{{"page", p.Page}, {"limit", p.Limit}, {"total", p.Total}, {"total_pages", p.TotalPages}};
}

// Put together by hand because an nlohmann object sorts its keys by default, which would lose the
// member order. "success" is written unconditionally, so each later member can start with a comma.
std::string Serializar(const Envelope& e) {
  std::string s = "{\"success\":";
  s += e.Success ? "true" : "false";
  // Tests presence, not content: a Data that holds JSON null is still written as "data":null.
  if (e.Data) {
    s += ",\"data\":";
    s += Dump(*e.Data);
  }
  if (!e.Message.empty()) {
    s += ",\"message\":";
    s += Dump(e.Message);
  }
  if (e.Error) {
    s += ",\"error\":{\"code\":";
    s += Dump(e.Error->Code);
    s += ",\"message\":";
    s += Dump(e.Error->Message);
    if (!e.Error->Fields.empty()) {
      s += ",\"fields\":";
      s += Dump(e.Error->Fields);
    }
    s += '}';
  }
  if (e.Pagination) {
    const auto& p = *e.Pagination;
    s += ",\"pagination\":{\"page\":" + std::to_string(p.Page) + ",\"limit\":" + std::to_string(p.Limit) +
         ",\"total\":" + std::to_string(p.Total) + ",\"total_pages\":" + std::to_string(p.TotalPages) + "}";
  }
  if (!e.RequestID.empty()) {
    s += ",\"request_id\":";
    s += Dump(e.RequestID);
  }
  s += '}';
  return EscaparHTML(std::move(s));
}

void JSON(Response& w, const Request& r, int status, Envelope e) {
  // Replaces any id the caller left in the envelope.
  e.RequestID = RequestIDFromContext(r.ctx);
  w.Header().Set("Content-Type", "application/json; charset=utf-8");
  // The status goes first, so a body that fails to encode cannot change it.
  w.WriteHeader(status);
  // A 204 has no body, so the envelope is dropped once the header and status are set.
  if (status == 204) return;
  std::string corpo;
  try {
    corpo = Serializar(e);
  } catch (const std::exception& x) {
    logger::FromContext(r.ctx).Error("falha ao escrever resposta", {{"error", x.what()}});
    return;
  }
  corpo += '\n';
  w.Write(corpo);
}

RespostaConstante::RespostaConstante(Envelope e) {
  // The id belongs to a single request. One left here would be repeated in each answer, ahead of
  // the id Escrever adds.
  e.RequestID.clear();
  inicio_ = Serializar(e);
  // Without its last brace the text can still take one more member: {"success":true} is kept as
  // {"success":true and closed by Escrever.
  inicio_.pop_back();
}

void RespostaConstante::Escrever(Response& w, const Request& r, int status) const {
  w.Header().Set("Content-Type", "application/json; charset=utf-8");
  w.WriteHeader(status);
  if (status == 204) return;
  const std::string* id = r.ctx.Value(kRequestID);
  // Built where the thread's last answer was, so the only allocation is the body's own.
  thread_local std::string corpo;
  corpo.clear();
  corpo += inicio_;
  if (id && !id->empty()) {
    corpo += ",\"request_id\":";
    // Ids the pipeline keeps are plain ASCII without quotes, escapes or HTML characters and
    // are written as they are; anything else goes through the serializer.
    bool simples = true;
    for (unsigned char c : *id)
      if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') simples = false;
    if (simples) {
      corpo += '"';
      corpo += *id;
      corpo += '"';
    } else {
      corpo += EscaparHTML(Dump(*id));
    }
  }
  corpo += "}\n";
  w.Write(corpo);
  // A large answer gives its memory back instead of holding it for the life of the thread. This
  // comes after Write, which has already copied the bytes.
  if (corpo.capacity() > 4096) std::string().swap(corpo);
}

void OK(Response& w, const Request& r, std::optional<nlohmann::json> data, std::string message) {
  JSON(w, r, 200, Envelope{.Success = true, .Data = std::move(data), .Message = std::move(message)});
}

void Created(Response& w, const Request& r, std::optional<nlohmann::json> data, std::string message) {
  JSON(w, r, 201, Envelope{.Success = true, .Data = std::move(data), .Message = std::move(message)});
}

void List(Response& w, const Request& r, nlohmann::json data, const httpx::Pagination& p) {
  // Clients get an empty array instead of null when there is no list.
  if (data.is_null()) data = nlohmann::json::array();
  JSON(w, r, 200, Envelope{.Success = true, .Data = std::move(data), .Pagination = p});
}

httpx::Pagination NovaPaginacao(int page, int limit, int64_t total) {
  httpx::Pagination p{.Page = page, .Limit = limit, .Total = total};
  // Adding limit - 1 rounds the integer division up: 101 rows at 50 give 150 / 50 = 3 pages, 100
  // rows give 149 / 50 = 2. The guard also avoids dividing by zero.
  if (limit > 0) p.TotalPages = static_cast<int>((total + limit - 1) / limit);
  return p;
}

namespace {

// Visits the exception and every cause behind it until `fn` returns true.
template <class F>
bool NaCadeia(std::exception_ptr err, const F& fn, int profundidade = 0) {
  // Each turn replaces err with its direct cause, and a null cause ends the walk. The bound of 64
  // stops a very deep or circular chain. Assigning err inside a handler does not invalidate e,
  // because an exception stays alive while it is being handled.
  for (; err && profundidade < 64; ++profundidade) {
    if (fn(err)) return true;
    try {
      std::rethrow_exception(err);
    } catch (const apperr::Error& e) {
      err = e.cause();
    } catch (const apperr::Wrapped& e) {
      err = e.cause();
    } catch (const apperr::Joined& e) {
      // The first branch is searched by recursion, which inherits the depth reached so far; the
      // second is followed by the loop itself.
      if (NaCadeia(e.first(), fn, profundidade + 1)) return true;
      err = e.second();
    } catch (const std::nested_exception& e) {
      err = e.nested_ptr();
    } catch (...) {
      return false;
    }
  }
  return false;
}

}  // namespace

bool ContemCancelamento(std::exception_ptr err) {
  return NaCadeia(err, [](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const ContextoEncerrado& c) {
      // A deadline gives false here, so Error treats it as a failure and not as a departed client.
      return c.motivo == ContextoEncerrado::Motivo::Cancelado;
    } catch (...) {
    }
    return false;
  });
}

bool ErroTratavel(std::exception_ptr err) {
  return NaCadeia(err, [](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const ContextoEncerrado&) {
      return true;
    } catch (const apperr::Error&) {
      return true;
    } catch (...) {
    }
    return false;
  });
}

void Error(Response& w, const Request& r, const apperr::Error& err) {
  Error(w, r, std::make_exception_ptr(err));
}

void Error(Response& w, const Request& r, std::exception_ptr err) {
  try {
    auto e = apperr::From(err);
    // From may find no application error in the chain; a generic internal one takes its place, so
    // e can be dereferenced below.
    if (!e) e = std::make_shared<const apperr::Error>(apperr::Internal(nullptr));
    auto log = logger::FromContext(r.ctx);
    // Either sign is enough: a cancellation among the causes, or a cancelled request context
    // whatever the error is. It is tested first so that such a request is not logged as a
    // rejection or a failure.
    if (ContemCancelamento(err) || r.ctx.Cancelled()) {
      // The client is gone: the status is for the log and any proxy only.
      log.Info("requisição abandonada pelo cliente", {{"code", e->code()}});
      // A handler may already have set a type, and this answer has no body for it to describe.
      w.Header().Del("Content-Type");
      w.WriteHeader(499);
      return;
    }
    int status = e->status();
    if (status < 500)
      log.Warn("requisição rejeitada", {{"code", e->code()}, {"kind", e->kind()}, {"message", e->message()}});
    else
      log.Error("erro na requisição", {{"code", e->code()}, {"kind", e->kind()}, {"error", e->what()}});
    ErrorBody corpo{.Code = e->code(), .Message = e->message()};
    if (e->fields()) corpo.Fields = *e->fields();
    JSON(w, r, status, Envelope{.Success = false, .Error = std::move(corpo)});
  } catch (...) {
    // Last resort when logging or building the answer throws. It has an effect only if no status
    // was set yet.
    w.WriteHeader(500);
  }
}

Context IntoContextRequestID(const Context& ctx, std::string id) {
  return ctx.WithValue(kRequestID, std::move(id));
}

std::string RequestIDFromContext(const Context& ctx) {
  const std::string* v = ctx.Value(kRequestID);
  return v ? *v : std::string();
}

std::string_view RequestIDNoContexto(const Context& ctx) {
  const std::string* v = ctx.Value(kRequestID);
  return v ? std::string_view(*v) : std::string_view();
}

}  // namespace tivra::httpx
