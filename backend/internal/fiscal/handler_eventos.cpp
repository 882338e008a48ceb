/*
 * Handles what happens to a document after it is issued: cancelling, consulting, correction
 * letters and their PDF, and voiding number ranges. Handler::Rotas calls RotasDeEventos, which
 * adds these routes to its table. The methods parse the ids and body, call the shared service and
 * answer in the JSON envelope, except for the letter's PDF, which is written as raw bytes.
 */
#include "fiscal/handler.h"
#include "fiscal/impressao.h"
#include "httpx/consulta.h"
#include "httpx/envelope.h"

namespace tivra::fiscal {

// The four operations that change something at the fiscal side carry an idempotency mode, except
// Consultar; letters use kIdempotente, cancelling and voiding kIdempotenteComGuarda.
void Handler::RotasDeEventos(rotas::TabelaDeRotas<Handler>& t) {
  t.Post("/documentos/{id}/cancelar", {"fiscal.nfce.cancel"}, rotas::kIdempotenteComGuarda, &Handler::Cancelar);
  t.Post("/documentos/{id}/consultar", {"fiscal.documents.read"}, &Handler::Consultar);
  t.Post("/documentos/{id}/cartas", {"fiscal.nfe.cce"}, rotas::kIdempotente, &Handler::CartaDeCorrecao);
  t.Get("/documentos/{id}/cartas/{evento_id}/pdf", {"fiscal.documents.read"}, &Handler::PDFDaCarta);
  t.Get("/inutilizacoes", {"fiscal.documents.read"}, &Handler::ListarInutilizacoes);
  t.Post("/inutilizacoes", {"fiscal.inutilize"}, rotas::kIdempotenteComGuarda, &Handler::Inutilizar);
}

void Handler::Cancelar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    CancelarDocumentoRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->Cancelar(r.ctx, req.Justificativa, id)), "Documento fiscal cancelado");
  });
}

// A POST behind a read permission: it updates the stored situation, as its message says.
void Handler::Consultar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    httpx::OK(w, r, nlohmann::json(servico_->Consultar(r.ctx, id)), "Situação atualizada junto ao provider");
  });
}

void Handler::CartaDeCorrecao(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    CartaDeCorrecaoRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, nlohmann::json(servico_->CartaDeCorrecao(r.ctx, req.Correcao, id)), "Carta de correção registrada");
  });
}

void Handler::PDFDaCarta(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    Uuid evento = httpx::ParseUUID(r.Param("evento_id"), "evento_id");
    // The fiscal:: prefix reaches the free function; the bare name would find this method. The PDF
    // is built before the response is touched, so a failure can still be answered as an error.
    auto a = fiscal::PDFDaCarta(r.ctx, *servico_, id, evento);
    // Headers must be set before WriteHeader, and the body comes last.
    w.Header().Set("Content-Type", "application/pdf");
    w.Header().Set("Content-Disposition", "inline; filename=\"" + a.Nome + "\"");
    w.WriteHeader(200);
    w.Write(a.Conteudo);
  });
}

void Handler::ListarInutilizacoes(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] { httpx::OK(w, r, nlohmann::json(servico_->ListarInutilizacoes(r.ctx))); });
}

void Handler::Inutilizar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    InutilizarRequest req;
    httpx::Decode(r, req);
    // An omitted branch or series stays nullopt, so the service can tell it from a given value.
    auto i = servico_->Inutilizar(r.ctx, req.BranchID, req.Modelo, req.Serie, req.NumeroInicial, req.NumeroFinal,
                                  req.Justificativa);
    httpx::Created(w, r, nlohmann::json(i), "Faixa de numeração inutilizada");
  });
}

}  // namespace tivra::fiscal
