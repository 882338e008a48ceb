/*
 * Turns HTTP requests for purchases into service calls and their results into JSON envelopes.
 * Rotas binds each path to its permission and method; every method then works inside the lambda
 * given to httpx::Responder, which is where errors thrown while parsing or by the service arrive.
 * Path ids are parsed before the body is decoded, so a malformed id is reported first. The
 * business rules are left to the service.
 */
#include "compras/handler.h"

#include <charconv>

#include "apperr/apperr.h"
#include "httpx/consulta.h"
#include "httpx/decode.h"
#include "httpx/envelope.h"

namespace tivra::compras {
namespace {

std::optional<Uuid> OpcionalUUID(const httpx::Request& r, const std::string& chave) {
  std::string v = httpx::QueryString(r, chave);
  // An empty parameter counts as absent and gives no filter; any other text must parse, with the
  // parameter's name passed along for the error.
  if (v.empty()) return std::nullopt;
  return httpx::ParseUUID(v, chave);
}

// A bare AAAA-MM-DD is midnight in the shop's zone; RFC 3339 keeps its own offset.
std::optional<auditoria::Momento> OpcionalData(const httpx::Request& r, const std::string& chave) {
  std::string v = httpx::QueryString(r, chave);
  if (v.empty()) return std::nullopt;
  auto m = auditoria::LerMomento(v, tempo::ZonaLocal());
  // The error is filed under the parameter that failed, so inicio and fim can be told apart.
  if (!m) throw apperr::ValidationFields({{chave, "Data inválida: use AAAA-MM-DD ou RFC 3339"}});
  return m;
}

// The body of POST / is read only when the request declares a positive length.
template <class T>
void DecodeOpcional(httpx::Request& r, T& destino) {
  auto tamanho = r.Header.Get("Content-Length");
  // The target then keeps its default values, so a bare POST reaches the service as an empty
  // request.
  if (tamanho.empty() || tamanho == "0") return;
  httpx::Decode(r, destino);
}

}  // namespace

void Handler::Rotas(rotas::Grupo& g) {
  // Authentication is attached to the group before the routes that depend on it are registered.
  g.Use(autenticar_);
  auto t = g.Tabela(this);
  t.Get("/", {"purchases.read"}, &Handler::Listar);
  t.Post("/", {"purchases.create"}, &Handler::Abrir);
  t.Post("/xml/analisar", {"purchases.create"}, &Handler::AnalisarXML);
  // Routes with kIdempotenteComGuarda answer a repeated Idempotency-Key from the stored answer
  // instead of running again.
  t.Post("/xml", {"purchases.create"}, rotas::kIdempotenteComGuarda, &Handler::ImportarXML);
  t.Get("/{id}", {"purchases.read"}, &Handler::Buscar);
  t.Put("/{id}", {"purchases.create"}, &Handler::Atualizar);
  t.Post("/{id}/itens", {"purchases.create"}, &Handler::AdicionarItem);
  t.Delete("/{id}/itens/{item_id}", {"purchases.create"}, &Handler::RemoverItem);
  t.Put("/{id}/parcelas", {"purchases.create"}, &Handler::DefinirParcelas);
  t.Post("/{id}/confirmar", {"purchases.create"}, rotas::kIdempotenteComGuarda, &Handler::Confirmar);
  // Undoing a purchase needs purchases.cancel, so a user who may create and confirm cannot cancel
  // or reopen.
  t.Post("/{id}/cancelar", {"purchases.cancel"}, rotas::kIdempotenteComGuarda, &Handler::Cancelar);
  t.Post("/{id}/reabrir", {"purchases.cancel"}, rotas::kIdempotenteComGuarda, &Handler::Reabrir);
}

void Handler::Listar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto pagina = httpx::ParsePageRequest(r);
    Filtro f;
    f.BranchID = OpcionalUUID(r, "branch_id");
    f.SupplierID = OpcionalUUID(r, "supplier_id");
    // from_chars accepts no leading plus, so one is skipped: "+5" filters by 5. "abc", "5x", a
    // lone "+" and a number beyond int64 all give the field error, because the whole text must be
    // consumed.
    if (auto n = httpx::QueryString(r, "numero"); !n.empty()) {
      int64_t v = 0;
      const char* fim = n.data() + n.size();
      auto [p, ec] = std::from_chars(n.data() + (n[0] == '+' ? 1 : 0), fim, v);
      if (ec != std::errc() || p != fim) throw apperr::ValidationFields({{"numero", "Número inválido"}});
      f.Numero = v;
    }
    // Parsed after numero, so when both are wrong the answer names only numero.
    f.Inicio = OpcionalData(r, "inicio");
    f.Fim = OpcionalData(r, "fim");
    f.Status = httpx::QueryString(r, "status");
    f.Documento = httpx::QueryString(r, "documento");
    f.Order = "DESC";
    // The limit comes from the parsed page, not the raw query, and the same value goes into the
    // pagination answer, so both agree when a large limit was cut.
    f.Limit = pagina.Limit;
    f.Offset = pagina.Offset();
    auto [lista, total] = servico_->Listar(r.ctx, f);
    httpx::List(w, r, nlohmann::json(lista), httpx::NovaPaginacao(pagina.Page, pagina.Limit, total));
  });
}

void Handler::Abrir(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    AbrirCompraRequest req;
    // Unlike the other routes with a request type, this one accepts a missing body.
    DecodeOpcional(r, req);
    httpx::Created(w, r, nlohmann::json(servico_->Abrir(r.ctx, req)), "Compra aberta com sucesso");
  });
}

void Handler::AnalisarXML(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    AnalisarXMLRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->AnalisarXML(r.ctx, req.XML)));
  });
}

void Handler::ImportarXML(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    ImportarXMLRequest req;
    httpx::Decode(r, req);
    // The decisions about each line of the note travel with the XML, so the service receives both
    // in one call.
    httpx::Created(w, r, nlohmann::json(servico_->ImportarXML(r.ctx, req.XML, req.BranchID, req.Itens)),
                   "Compra criada a partir do XML");
  });
}

void Handler::Buscar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    httpx::OK(w, r, nlohmann::json(servico_->Buscar(r.ctx, id)));
  });
}

void Handler::Atualizar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    AtualizarCompraRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->Atualizar(r.ctx, id, req)), "Compra atualizada com sucesso");
  });
}

void Handler::AdicionarItem(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    ItemRequest req;
    httpx::Decode(r, req);
    httpx::Created(w, r, nlohmann::json(servico_->AdicionarItem(r.ctx, id, req)), "Item adicionado à compra");
  });
}

void Handler::RemoverItem(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    // Both ids must parse before the service is called; the purchase id is checked first.
    Uuid item = httpx::ParseUUID(r.Param("item_id"), "item_id");
    httpx::OK(w, r, nlohmann::json(servico_->RemoverItem(r.ctx, id, item)), "Item removido da compra");
  });
}

void Handler::DefinirParcelas(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    ParcelasRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->DefinirParcelas(r.ctx, id, req.Parcelas)),
              "Parcelas definidas com sucesso");
  });
}

void Handler::Confirmar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    httpx::OK(w, r, nlohmann::json(servico_->Confirmar(r.ctx, id)), "Compra confirmada e estoque atualizado");
  });
}

void Handler::Cancelar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    CancelarCompraRequest req;
    // A body is required here because it carries the reason; confirming and reopening read none.
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->Cancelar(r.ctx, id, req.Motivo)), "Compra cancelada com sucesso");
  });
}

void Handler::Reabrir(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    httpx::OK(w, r, nlohmann::json(servico_->Reabrir(r.ctx, id)), "Compra reaberta para edição");
  });
}

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar) {
  return std::make_shared<Handler>(std::move(servico), std::move(autenticar));
}

}  // namespace tivra::compras
