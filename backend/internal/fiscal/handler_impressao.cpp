#include "fiscal/handler.h"
#include "fiscal/impressao.h"
#include "httpx/consulta.h"
#include "httpx/envelope.h"

namespace tivra::fiscal {

void Handler::RotasDeImpressao(rotas::TabelaDeRotas<Handler>& t) {
  // The receipt is printed at the counter right after issuing, so issuers may read it too.
  t.Get("/documentos/{id}/danfe", {"fiscal.documents.read", "fiscal.nfce.emit"}, &Handler::Danfe);
  t.Get("/documentos/{id}/pdf", {"fiscal.documents.read"}, &Handler::PDF);
}

void Handler::Danfe(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    httpx::OK(w, r, nlohmann::json(DanfeDoDocumento(r.ctx, *servico_, id)));
  });
}

void Handler::PDF(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    auto a = PDFDoDocumento(r.ctx, *servico_, id);
    w.Header().Set("Content-Type", "application/pdf");
    w.Header().Set("Content-Disposition", "inline; filename=\"" + a.Nome + "\"");
    w.WriteHeader(200);
    w.Write(a.Conteudo);
  });
}

}  // namespace tivra::fiscal
