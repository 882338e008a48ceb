/*
 * Turns the HTTP requests about sales into calls on the sales service and wraps the results in the
 * common reply envelope. Rotas ties each path to its permissions, repeat protection and handler
 * method. Each method works inside httpx::Responder: it parses the path ids, then the query or
 * body, calls the service and writes the reply, so a malformed id stops the request before the
 * service is reached. Request data lives in local variables, and the business rules are left to
 * the service.
 */
#include "vendas/handler.h"

#include <charconv>
#include <regex>

#include <date/date.h>

#include "httpx/consulta.h"
#include "httpx/decode.h"
#include "httpx/envelope.h"

namespace tivra::vendas {
namespace {

using rotas::kIdempotente;
using rotas::kIdempotenteComGuarda;

// Routes whose body is optional read it only when the request declares one.
bool TemCorpo(const httpx::Request& r) {
  auto cl = r.Header.Get("Content-Length");
  // Stays 0 for a missing header, which therefore counts as no body. So does a request that sends
  // its body in chunks without a Content-Length.
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), n);
  // The whole header must be a positive number: "0", "12x", "-1" and a value too large for 64 bits
  // all give false.
  return ec == std::errc() && p == cl.data() + cl.size() && n > 0;
}

// Empty text means the filter was not given; anything else must parse, and campo is the field name
// handed to the parser.
std::optional<Uuid> OpcionalUUID(std::string_view texto, const std::string& campo) {
  if (texto.empty()) return std::nullopt;
  return httpx::ParseUUID(texto, campo);
}

// Judges only the first ten characters; OpcionalInstante checks whatever follows them.
bool DataValida(std::string_view t) {
  static const std::regex re(R"(\d{4}-\d{2}-\d{2})");
  // The size test must come first, since begin() + 10 would run past a shorter text. The pattern
  // then guarantees digits for the stoi calls below.
  if (t.size() < 10 || !std::regex_match(t.begin(), t.begin() + 10, re)) return false;
  int y = std::stoi(std::string(t.substr(0, 4)));
  unsigned m = static_cast<unsigned>(std::stoi(std::string(t.substr(5, 2))));
  unsigned d = static_cast<unsigned>(std::stoi(std::string(t.substr(8, 2))));
  // The pattern alone lets impossible days through: "2023-02-29" matches it but is refused here,
  // while "2024-02-29" passes.
  return date::year_month_day{date::year{y}, date::month{m}, date::day{d}}.ok();
}

// An RFC 3339 instant, or a calendar date AAAA-MM-DD, in that order.
std::optional<std::string> OpcionalInstante(const std::string& texto, const std::string& campo) {
  if (texto.empty()) return std::nullopt;
  // The zone is required: "2024-05-10T08:30:00Z" matches, the same text without the Z does not.
  static const std::regex rfc(R"(\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2}))");
  bool ok = DataValida(texto) && (texto.size() == 10 || std::regex_match(texto, rfc));
  if (ok && texto.size() > 10) {
    // The fixed positions hold because the pattern has already matched: in "2024-05-10T08:30:00Z",
    // 11 gives 08, 14 gives 30 and 17 gives 00.
    int h = std::stoi(texto.substr(11, 2)), mi = std::stoi(texto.substr(14, 2)), s = std::stoi(texto.substr(17, 2));
    // Second 60 is let through, as RFC 3339 allows for leap seconds; hour 24 is not.
    ok = h < 24 && mi < 60 && s < 61;
  }
  if (!ok) throw apperr::ValidationFields({{campo, "Data inválida: use AAAA-MM-DD ou RFC 3339"}});
  // The text goes on exactly as it came, with no conversion, so the service may receive either a
  // bare date or a full instant.
  return texto;
}

}  // namespace

// Two tables over the same handler: balcao adds the small body limit, t keeps the group's own. A
// new route belongs in balcao only if its body stays small however long the sale is.
void Handler::Rotas(rotas::Grupo& g) {
  g.Use(autenticar_);
  auto t = g.Tabela(this);
  // The counter's own bodies are small by nature; a return lists as many lines as the sale had.
  auto balcao = g.Subgrupo("").CorpoAte(rotas::kCorpoPequeno).Tabela(this);
  t.Get("/", {"sales.read"}, &Handler::Listar);
  balcao.Post("/", {"sales.create"}, kIdempotente, &Handler::Abrir);
  t.Get("/{id}", {"sales.read"}, &Handler::Buscar);
  balcao.Patch("/{id}", {"sales.create"}, &Handler::Atualizar);
  balcao.Post("/{id}/itens", {"sales.create"}, &Handler::AdicionarItem);
  balcao.Patch("/{id}/itens/{item_id}", {"sales.create"}, &Handler::AtualizarItem);
  t.Delete("/{id}/itens/{item_id}", {"sales.create"}, &Handler::RemoverItem);
  // Finalising, cancelling and reopening refuse a repeat by the sale's state; opening a sale
  // and a return are kept from running twice by their key alone.
  balcao.Post("/{id}/finalizar", {"sales.create"}, kIdempotenteComGuarda, &Handler::Finalizar);
  balcao.Post("/{id}/cancelar", {"sales.cancel"}, kIdempotenteComGuarda, &Handler::Cancelar);
  balcao.Post("/{id}/reabrir", {"sales.cancel"}, kIdempotenteComGuarda, &Handler::Reabrir);
  t.Post("/{id}/devolucoes", {"sales.return"}, kIdempotente, &Handler::Devolver);
}

void Handler::Listar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto p = httpx::ParsePageRequest(r);
    Filtro f;
    f.BranchID = OpcionalUUID(httpx::QueryString(r, "branch_id"), "branch_id");
    f.SessionID = OpcionalUUID(httpx::QueryString(r, "session_id"), "session_id");
    f.CustomerID = OpcionalUUID(httpx::QueryString(r, "customer_id"), "customer_id");
    f.UserID = OpcionalUUID(httpx::QueryString(r, "user_id"), "user_id");
    auto numero = httpx::QueryString(r, "numero");
    if (!numero.empty()) {
      int64_t n = 0;
      // The end pointer is compared as well as the error, because from_chars stops quietly at the
      // first foreign character: "12a" would otherwise search for 12. A number too large for
      // int64_t is refused through ec.
      auto [fim, ec] = std::from_chars(numero.data(), numero.data() + numero.size(), n);
      if (ec != std::errc() || fim != numero.data() + numero.size())
        throw apperr::ValidationFields({{"numero", "Número inválido"}});
      f.Numero = n;
    }
    f.Inicio = OpcionalInstante(httpx::QueryString(r, "inicio"), "inicio");
    f.Fim = OpcionalInstante(httpx::QueryString(r, "fim"), "fim");
    f.Status = httpx::QueryString(r, "status");
    // The direction is fixed here; the client cannot choose it.
    f.Order = "DESC";
    f.Limit = p.Limit;
    f.Offset = p.Offset();
    // total goes into the pagination data along with the page and limit, while lista holds the
    // rows the service returned for this request.
    auto [lista, total] = servico_->Listar(r.ctx, f);
    httpx::List(w, r, nlohmann::json(lista), httpx::NovaPaginacao(p.Page, p.Limit, total));
  });
}

void Handler::Abrir(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    AbrirVendaRequest req;
    // With no declared body the request keeps its defaults, so a sale can be opened by a bare
    // POST.
    if (TemCorpo(r)) httpx::Decode(r, req);
    httpx::Created(w, r, nlohmann::json(servico_->AbrirVenda(r.ctx, req)), "Venda aberta com sucesso");
  });
}

void Handler::Buscar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto id = httpx::ParseUUID(r.Param("id"), "id");
    httpx::OK(w, r, nlohmann::json(servico_->Buscar(r.ctx, id)));
  });
}

void Handler::Atualizar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    // The id is parsed before the body, so a request wrong in both is refused for its id.
    auto id = httpx::ParseUUID(r.Param("id"), "id");
    AtualizarVendaRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->AtualizarVenda(r.ctx, id, req)));
  });
}

void Handler::AdicionarItem(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto id = httpx::ParseUUID(r.Param("id"), "id");
    ItemRequest req;
    httpx::Decode(r, req);
    httpx::Created(w, r, nlohmann::json(servico_->AdicionarItem(r.ctx, id, req)), "Item adicionado à venda");
  });
}

void Handler::AtualizarItem(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto id = httpx::ParseUUID(r.Param("id"), "id");
    auto item = httpx::ParseUUID(r.Param("item_id"), "item_id");
    AtualizarItemRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->AtualizarItem(r.ctx, id, item, req)));
  });
}

void Handler::RemoverItem(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto id = httpx::ParseUUID(r.Param("id"), "id");
    auto item = httpx::ParseUUID(r.Param("item_id"), "item_id");
    httpx::OK(w, r, nlohmann::json(servico_->RemoverItem(r.ctx, id, item)), "Item removido da venda");
  });
}

void Handler::Finalizar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto id = httpx::ParseUUID(r.Param("id"), "id");
    FinalizarVendaRequest req;
    // Decoded without asking TemCorpo, unlike in Abrir and Devolver: the body is not treated as
    // optional here.
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->Finalizar(r.ctx, id, req)), "Venda finalizada com sucesso");
  });
}

void Handler::Cancelar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto id = httpx::ParseUUID(r.Param("id"), "id");
    CancelarVendaRequest req;
    httpx::Decode(r, req);
    // Mind the order: the reason comes before the sale's id, unlike in Finalizar and Reabrir.
    // Devolver also passes the id last.
    httpx::OK(w, r, nlohmann::json(servico_->Cancelar(r.ctx, req.Motivo, id)), "Venda cancelada com sucesso");
  });
}

void Handler::Reabrir(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto id = httpx::ParseUUID(r.Param("id"), "id");
    // Nothing is read from the body; the sale's id is all the service needs.
    httpx::OK(w, r, nlohmann::json(servico_->Reabrir(r.ctx, id)), "Venda reaberta para edição");
  });
}

void Handler::Devolver(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto id = httpx::ParseUUID(r.Param("id"), "id");
    DevolverVendaRequest req;
    if (TemCorpo(r)) httpx::Decode(r, req);
    // An absent reason becomes an empty string. Without a body, Itens reaches the service with its
    // default value, and what that means is decided there.
    httpx::Created(w, r, nlohmann::json(servico_->Devolver(r.ctx, req.Itens, req.Motivo.value_or(""), id)),
                   "Devolução registrada com sucesso");
  });
}

// The handler shares ownership of the service; autenticar is the middleware that Rotas installs on
// the group.
std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar) {
  return std::make_shared<Handler>(std::move(servico), std::move(autenticar));
}

}  // namespace tivra::vendas
