/*
 * Maps the mail routes to calls on the service. Rotas installs the middleware and ties each path
 * to a permission and a method; each method then decodes its input, calls the service and writes
 * the envelope inside httpx::Responder. The methods catch nothing, so a failed decode or service
 * call leaves the lambda and Responder turns it into the answer. The Handler holds no state per
 * request.
 */
#include "email/handler.h"

#include "httpx/consulta.h"
#include "httpx/envelope.h"

namespace tivra::email {

namespace {
// Starts from an explicit array so that no rows give [] and not null, which clients may iterate
// without a check.
nlohmann::json Lista(const std::vector<Envio>& envios) {
  auto a = nlohmann::json::array();
  for (const auto& e : envios) a.push_back(ParaJSON(e));
  return a;
}
}  // namespace

void Handler::Rotas(rotas::Grupo& g) {
  g.Use(mw_);
  // The table takes a bare this, which does not add to the shared_ptr count, so the Handler's
  // owner must keep it alive for as long as the routes can be called.
  auto t = g.Tabela(this);
  t.Get("/conta", {"email.manage"}, &Handler::Conta);
  t.Patch("/conta", {"email.manage"}, &Handler::Alterar);
  t.Delete("/conta", {"email.manage"}, &Handler::Desligar);
  t.Post("/google/inicio", {"email.manage"}, &Handler::Iniciar);
  t.Post("/google/conectar", {"email.manage"}, &Handler::Conectar);
  t.Post("/teste", {"email.manage"}, &Handler::Teste);
  t.Get("/envios", {"email.manage"}, &Handler::Envios);
  t.Get("/notas/{id}", {"fiscal.documents.read"}, &Handler::EnviosDaNota);
  t.Post("/notas/{id}", {"fiscal.documents.read"}, &Handler::EnviarNota);
}

void Handler::Conta(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] { httpx::OK(w, r, ParaJSON(servico_->Situacao(r.ctx))); });
}

void Handler::Alterar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    AlterarRequest req;
    httpx::Decode(r, req);
    // The field is optional: with the body {} it reaches the service unset, which leaves the
    // preference as it was. The service runs while the arguments are evaluated, so nothing has
    // been written if it throws.
    httpx::OK(w, r, ParaJSON(servico_->Alterar(r.ctx, req.EnviarNFeCliente)), "Preferência salva");
  });
}

void Handler::Desligar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    servico_->Desconectar(r.ctx);
    // Gives the same answer when no account was connected, so a repeated DELETE is harmless.
    httpx::OK(w, r, std::nullopt, "Conta de e-mail desligada");
  });
}

void Handler::Iniciar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    InicioRequest req;
    httpx::Decode(r, req);
    auto i = servico_->IniciarConexao(r.ctx, req.RedirectURI, req.Sugestao);
    // The caller opens url and later sends estado back to /google/conectar together with the code.
    httpx::OK(w, r, nlohmann::json{{"url", i.URL}, {"estado", i.Estado}});
  });
}

void Handler::Conectar(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    ConectarRequest req;
    httpx::Decode(r, req);
    httpx::OK(w, r, ParaJSON(servico_->Conectar(r.ctx, req.Estado, req.Codigo)), "Conta de e-mail ligada");
  });
}

void Handler::Teste(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    TesteRequest req;
    httpx::Decode(r, req);
    servico_->EnviarTeste(r.ctx, req.Para);
    httpx::OK(w, r, std::nullopt, "E-mail de teste enviado");
  });
}

void Handler::Envios(httpx::Request& r, httpx::Response& w) {
  // 50 is used when limite is missing or is not a number.
  httpx::Responder(r, w, [&] { httpx::OK(w, r, Lista(servico_->Envios(r.ctx, httpx::QueryInt(r, "limite", 50)))); });
}

void Handler::EnviosDaNota(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    httpx::OK(w, r, Lista(servico_->EnviosDaNota(r.ctx, id)));
  });
}

void Handler::EnviarNota(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    // The id is parsed before the body, so a malformed one is refused without looking at the rest.
    Uuid id = httpx::ParseUUID(r.Param("id"), "id");
    EnviarNotaRequest req;
    // A body is required even though its only field is not: {} is accepted, an empty request is
    // refused.
    httpx::Decode(r, req);
    // Answers with the note's sends, including the one just made.
    httpx::OK(w, r, Lista(servico_->EnviarNota(r.ctx, id, req.Para)), "Nota enviada por e-mail");
  });
}

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar) {
  return std::make_shared<Handler>(std::move(servico), std::move(autenticar));
}

}  // namespace tivra::email
