/*
 * Checks the envelope text, the constant answer, pagination, the error writer and Responder
 * against in-memory Response objects. Most error tests follow one path: Captura collects log
 * lines, ComContexto builds a request carrying that logger and the id "req-1", and the test then
 * compares status, body and log. Several tests run a table of cases and make a fresh Response for
 * each one, since a status stays fixed once written.
 */
#include "httpx/envelope.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "logger/logger.h"

namespace tivra::httpx {
namespace {

// Parses each log line as JSON and keeps it for inspection. The logger's callback holds `this`, so
// the object has to stay where it was built for as long as the logger is used.
struct Captura {
  std::vector<nlohmann::json> linhas;
  logger::Logger log =
      logger::New("debug", "json", [this](std::string_view l) { linhas.push_back(nlohmann::json::parse(l)); });
};

// The id goes in first and the logger is layered on top, so both can be read from the same
// context. `base` lets a test start from a context that is already cancelled.
Request ComContexto(const Captura& c, Context base = Context::Background()) {
  Request r;
  r.ctx = logger::IntoContext(IntoContextRequestID(base, "req-1"), c.log);
  return r;
}

TEST(Envelope, MembrosNaOrdemAusentesOmitidosEHTMLEscapado) {
  Envelope e{.Success = true,
             .Data = nlohmann::json{{"a", "<b>&"}},
             .Message = "ok",
             .Pagination = NovaPaginacao(2, 50, 101),
             .RequestID = "x"};
  // Compares the whole text, so member order and escaping are pinned as well as the values. The
  // 101 rows at 50 per page account for the 3 pages.
  EXPECT_EQ(Serializar(e), R"({"success":true,"data":{"a":"\u003cb\u003e\u0026"},"message":"ok",)"
                           R"("pagination":{"page":2,"limit":50,"total":101,"total_pages":3},"request_id":"x"})");
  EXPECT_EQ(Serializar(Envelope{}), R"({"success":false})");
  EXPECT_EQ(Serializar(Envelope{.Success = true, .Data = nlohmann::json::array()}), R"({"success":true,"data":[]})");
}

// Holds the prebuilt answer to the same bytes as JSON. The ids cover both branches of Escrever:
// "abc-1" is copied directly, while HTML characters, quotes, control bytes, non-ASCII text and
// invalid UTF-8 go through the serializer.
TEST(Envelope, RespostaConstanteIgualAoEscritorJSON) {
  httpx::Envelope e{.Success = true, .Data = nlohmann::json{{"status", "alive"}, {"x", "<&>"}}, .Message = "ok"};
  httpx::RespostaConstante pronta(e);
  for (std::string id : {"", "abc-1", "<r&>", "a\"b\\c", "ção", "x\x01y", "\xff", "a\x7f"}) {
    for (int status : {200, 503, 204}) {
      httpx::Request r;
      // With the empty id nothing is stored at all, which covers a context without the key.
      if (!id.empty()) r.ctx = httpx::IntoContextRequestID(r.ctx, id);
      httpx::Response a, b;
      pronta.Escrever(a, r, status);
      httpx::JSON(b, r, status, e);
      EXPECT_EQ(a.Status(), b.Status());
      EXPECT_EQ(a.Corpo(), b.Corpo()) << id << " " << status;
      EXPECT_EQ(a.Header().Get("Content-Type"), b.Header().Get("Content-Type"));
    }
  }
}

TEST(Envelope, NovaPaginacaoArredondaParaCima) {
  struct Caso {
    int limit;
    int64_t total;
    int paginas;
  };
  // Covers a partial last page, an exact fit, no rows, limits of zero and below, and a single row
  // on a page of 200.
  for (auto c : {Caso{50, 101, 3}, Caso{50, 100, 2}, Caso{50, 0, 0}, Caso{0, 10, 0}, Caso{-1, 10, 0}, Caso{200, 1, 1}})
    EXPECT_EQ(NovaPaginacao(1, c.limit, c.total).TotalPages, c.paginas) << c.limit << " " << c.total;
}

TEST(Envelope, ListaVaziaSaiComoArray) {
  Captura c;
  auto r = ComContexto(c);
  Response w;
  // nullptr becomes a JSON null, which List has to turn into [] before writing.
  List(w, r, nullptr, NovaPaginacao(1, 50, 0));
  auto j = nlohmann::json::parse(w.Corpo());
  EXPECT_TRUE(j["data"].is_array());
  EXPECT_EQ(j["request_id"], "req-1");
  EXPECT_EQ(w.Header().Get("Content-Type"), "application/json; charset=utf-8");
}

TEST(ErrorWriter, StatusEEnvelopePorTipoDeErro) {
  struct Caso {
    std::exception_ptr erro;
    int status;
    std::string code, message, nivelDoLog, msgDoLog;
  };
  // The text stands for a detail that must not leak; the check for "senha" below looks for it in
  // each body.
  auto causa = std::make_exception_ptr(std::runtime_error("senha do banco errada"));
  std::vector<Caso> casos = {
      {std::make_exception_ptr(apperr::NotFound("X_NAO_ENCONTRADO", "Não achei")), 404, "X_NAO_ENCONTRADO", "Não achei",
       "WARN", "requisição rejeitada"},
      {std::make_exception_ptr(apperr::Conflict("DUP", "Já existe")), 409, "DUP", "Já existe", "WARN",
       "requisição rejeitada"},
      {std::make_exception_ptr(apperr::Database(causa)), 500, "DATABASE_ERROR", "Erro ao acessar o banco de dados",
       "ERROR", "erro na requisição"},
      {causa, 500, "INTERNAL_ERROR", "Erro interno do servidor", "ERROR", "erro na requisição"},
      {std::make_exception_ptr(
           apperr::Wrapped("falha ao salvar", std::make_exception_ptr(apperr::Forbidden("NEGADO", "Não pode")))),
       403, "NEGADO", "Não pode", "WARN", "requisição rejeitada"},
      // A deadline is not the client leaving.
      {std::make_exception_ptr(ContextoEncerrado(ContextoEncerrado::Motivo::PrazoEsgotado)), 500, "INTERNAL_ERROR",
       "Erro interno do servidor", "ERROR", "erro na requisição"},
  };
  // Each case gets its own log capture and Response, so a single log line can be expected per
  // error.
  for (const auto& caso : casos) {
    Captura c;
    auto r = ComContexto(c);
    Response w;
    Error(w, r, caso.erro);
    EXPECT_EQ(w.Status(), caso.status);
    auto j = nlohmann::json::parse(w.Corpo());
    EXPECT_EQ(j["success"], false);
    EXPECT_FALSE(j.contains("data"));
    EXPECT_EQ(j["error"]["code"], caso.code);
    EXPECT_EQ(j["error"]["message"], caso.message);
    EXPECT_EQ(j["request_id"], "req-1");
    // The cause reaches the log, never the client.
    EXPECT_EQ(w.Corpo().find("senha"), std::string::npos);
    // ASSERT, not EXPECT, because the checks after it index the first line and would read past an
    // empty vector.
    ASSERT_EQ(c.linhas.size(), 1u);
    EXPECT_EQ(c.linhas[0]["level"], caso.nivelDoLog);
    EXPECT_EQ(c.linhas[0]["msg"], caso.msgDoLog);
    // operator[] on a non-const json inserts null for a missing key, so this holds when the line
    // has no request_id.
    EXPECT_EQ(c.linhas[0]["request_id"].is_null(), true);  // the access log adds it, not the writer
    if (caso.status >= 500) {
      EXPECT_EQ(c.linhas[0]["code"], caso.code);
      EXPECT_NE(c.linhas[0]["error"].get<std::string>().find(caso.code), std::string::npos);
    }
  }
}

TEST(ErrorWriter, CamposVaoNoEnvelope) {
  Captura c;
  auto r = ComContexto(c);
  Response w;
  // Goes through the overload that takes an apperr::Error directly, which wraps it and joins the
  // path of the other one.
  Error(w, r, apperr::ValidationFields({{"nome", "Campo obrigatório"}}));
  auto j = nlohmann::json::parse(w.Corpo());
  EXPECT_EQ(w.Status(), 422);
  EXPECT_EQ(j["error"]["fields"]["nome"], "Campo obrigatório");
}

TEST(ErrorWriter, ClienteQueSaiuRecebe499SemCorpo) {
  // Cancellation anywhere in the chain, even under a database error, or on the request's own
  // context.
  std::stop_source fonte;
  auto cancelado = Context::Background().WithStopToken(fonte.get_token());
  // Stopping after the context was made is enough, because the context observes the source through
  // its token.
  fonte.request_stop();
  struct Caso {
    std::exception_ptr erro;
    Context ctx;
  };
  auto cancelamento = std::make_exception_ptr(ContextoEncerrado(ContextoEncerrado::Motivo::Cancelado));
  // The first two cases hide the cancellation under another error. The last is a plain validation
  // error that ends as 499 solely because of its context.
  std::vector<Caso> casos = {
      {std::make_exception_ptr(apperr::Database(cancelamento)), Context::Background()},
      {std::make_exception_ptr(apperr::Wrapped("consulta", cancelamento)), Context::Background()},
      {std::make_exception_ptr(apperr::Validation("X", "y")), cancelado},
  };
  for (const auto& caso : casos) {
    Captura c;
    auto r = ComContexto(c, caso.ctx);
    Response w;
    // Set beforehand so that the check below proves the error writer removes it.
    w.Header().Set("Content-Type", "text/plain");
    Error(w, r, caso.erro);
    EXPECT_EQ(w.Status(), 499);
    EXPECT_TRUE(w.Corpo().empty());
    EXPECT_FALSE(w.Header().Has("Content-Type"));
    ASSERT_EQ(c.linhas.size(), 1u);
    EXPECT_EQ(c.linhas[0]["msg"], "requisição abandonada pelo cliente");
    EXPECT_EQ(c.linhas[0]["level"], "INFO");
  }
}

TEST(ErrorWriter, StatusEscritoUmaSoVez) {
  Captura c;
  auto r = ComContexto(c);
  Response w;
  JSON(w, r, 204, Envelope{.Success = true});
  // This error would answer 404 by itself, but the 204 already written has to stand.
  Error(w, r, apperr::NotFound("A", "b"));
  EXPECT_EQ(w.Status(), 204);
}

TEST(Responder, FalhaDoCorpoViraRespostaDoEscritorDeErros) {
  struct Caso {
    // Takes the request and response as arguments, so the table can be built before either exists.
    std::function<void(Request&, Response&)> corpo;
    int status;
    std::string code;
  };
  // One body that answers normally and three that throw. An empty code marks the success case, and
  // the checks below branch on it.
  std::vector<Caso> casos = {
      {[](Request& r, Response& w) {
         OK(w, r, nlohmann::json{{"id", 1}}, "pronto");
       },
       200, ""},
      {[](Request&, Response&) { throw apperr::Conflict("DUP", "Já existe"); }, 409, "DUP"},
      {[](Request&, Response&) {
         throw apperr::ValidationFields({{"nome", "Campo obrigatório"}});
       },
       422, "VALIDATION_ERROR"},
      {[](Request&, Response&) { throw std::runtime_error("bug"); }, 500, "INTERNAL_ERROR"},
  };
  for (const auto& caso : casos) {
    Captura c;
    auto r = ComContexto(c);
    Response w;
    Responder(r, w, [&] { caso.corpo(r, w); });
    EXPECT_EQ(w.Status(), caso.status) << caso.code;
    auto j = nlohmann::json::parse(w.Corpo());
    EXPECT_EQ(j["success"], caso.code.empty());
    if (caso.code.empty()) {
      // A successful answer leaves the member out altogether instead of writing null.
      EXPECT_FALSE(j.contains("error"));
    } else {
      EXPECT_EQ(j["error"]["code"], caso.code);
    }
    EXPECT_EQ(j["request_id"], "req-1");
  }
}

TEST(Responder, AbortarConexaoChegaAoTransporte) {
  Captura c;
  auto r = ComContexto(c);
  Response w;
  EXPECT_THROW(Responder(r, w, [] { throw AbortarConexao(); }), AbortarConexao);
  // No status means that Responder let the exception through without calling the error writer.
  EXPECT_FALSE(w.StatusEscrito());
}

}  // namespace
}  // namespace tivra::httpx
