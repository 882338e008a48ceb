// Routes of the standalone notes: /fiscal/avulsas inside the fiscal group, which already
// authenticates; each route behind its own permission.
#include "fiscal/handler_avulsa.h"

#include "httpx/consulta.h"
#include "httpx/envelope.h"

namespace tivra::fiscal {

// Reads ask for fiscal.documents.read and writes for fiscal.nfe.emit. Of these routes only emitir
// carries an idempotency mode.
void HandlerAvulsas::Rotas(rotas::Grupo& g) {
  auto t = g.Tabela(this);
  t.Get("/avulsas", {"fiscal.documents.read"}, &HandlerAvulsas::Listar);
  t.Post("/avulsas", {"fiscal.nfe.emit"}, &HandlerAvulsas::Criar);
  t.Get("/avulsas/{id}", {"fiscal.documents.read"}, &HandlerAvulsas::Buscar);
  t.Put("/avulsas/{id}", {"fiscal.nfe.emit"}, &HandlerAvulsas::Substituir);
  t.Delete("/avulsas/{id}", {"fiscal.nfe.emit"}, &HandlerAvulsas::Excluir);
  t.Post("/avulsas/{id}/emitir", {"fiscal.nfe.emit"}, rotas::kIdempotenteComGuarda, &HandlerAvulsas::Emitir);
  t.Post("/avulsas/{id}/efeitos", {"fiscal.nfe.emit"}, &HandlerAvulsas::Efeitos);
}

// Fits const operations that take a context and an id and return the note. Excluir, which has no
// note to return, and the calls with a body go their own way.
void HandlerAvulsas::comAvulsa(httpx::Request& r, httpx::Response& w,
                               NotaAvulsa (Avulsas::*op)(const Context&, const Uuid&) const) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    // The parentheses are needed because .* binds more loosely than the call, and the pointer is
    // dereferenced because shared_ptr has no ->* operator.
    httpx::OK(w, r, nlohmann::json(((*servico_).*op)(r.ctx, id)));
  });
}

void HandlerAvulsas::Listar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto lista = servico_->ListarAvulsas(r.ctx, httpx::QueryString(r, "status"));
    // Starts as an array, so an empty list is sent as [] and not null.
    nlohmann::json data = nlohmann::json::array();
    for (const auto& n : lista) data.push_back(n);
    httpx::OK(w, r, data);
  });
}

void HandlerAvulsas::Criar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    SalvarAvulsaRequest req;
    httpx::Decode(r, req);
    // No id means a new draft; Substituir passes one to the same service method.
    httpx::Created(w, r, nlohmann::json(servico_->SalvarAvulsa(r.ctx, std::nullopt, req)), "Rascunho salvo");
  });
}

void HandlerAvulsas::Buscar(httpx::Request& r, httpx::Response& w) {
  comAvulsa(r, w, &Avulsas::BuscarAvulsa);
}

// The id is parsed before the body, so when both are bad the id is the one reported.
void HandlerAvulsas::Substituir(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    SalvarAvulsaRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->SalvarAvulsa(r.ctx, id, req)), "Rascunho salvo");
  });
}

// Answers 204 with no body, unlike the deletion of a certificate, which sends a message.
void HandlerAvulsas::Excluir(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    servico_->ExcluirAvulsa(r.ctx, id);
    w.WriteHeader(204);
  });
}

// Through comAvulsa the reply is 200 with the note and no message, not the 201 of Handler::Emitir.
void HandlerAvulsas::Emitir(httpx::Request& r, httpx::Response& w) {
  comAvulsa(r, w, &Avulsas::EmitirAvulsa);
}

void HandlerAvulsas::Efeitos(httpx::Request& r, httpx::Response& w) {
  comAvulsa(r, w, &Avulsas::ReaplicarEfeitos);
}

}  // namespace tivra::fiscal
