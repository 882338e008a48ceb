/*
 * Declares the JSON bodies of the mail routes and the handler that serves them. Each request type
 * pairs its JSON names with members and validation rules in Campos, and the handler methods decode
 * into it before calling the shared Service.
 */
#pragma once
// HTTP side of the shop's mail, mounted at /api/v1/email behind authentication. The account
// routes need email.manage; the two note routes need fiscal.documents.read.
#include <memory>
#include <optional>
#include <string>

#include "email/service.h"
#include "httpx/decode.h"
#include "httpx/httpx.h"
#include "rotas/mux.h"

namespace tivra::email {

struct AlterarRequest {
  // An optional keeps "not sent" apart from false; a plain bool would turn the preference off on
  // an empty body.
  std::optional<bool> EnviarNFeCliente;
  static httpx::Campos<AlterarRequest> Campos() { return {{"enviar_nfe_cliente", &AlterarRequest::EnviarNFeCliente}}; }
};
// Only the redirect address is required; the suggestion may be left out.
struct InicioRequest {
  std::string RedirectURI, Sugestao;
  static httpx::Campos<InicioRequest> Campos() {
    return {{"redirect_uri", &InicioRequest::RedirectURI, "required,max=200"},
            {"sugestao", &InicioRequest::Sugestao, "max=200"}};
  }
};
// Estado is the value handed out by /google/inicio. The code gets a larger limit, 2000 against
// 200, because its length is set by Google.
struct ConectarRequest {
  std::string Estado, Codigo;
  static httpx::Campos<ConectarRequest> Campos() {
    return {{"estado", &ConectarRequest::Estado, "required,max=200"},
            {"codigo", &ConectarRequest::Codigo, "required,max=2000"}};
  }
};
struct TesteRequest {
  std::string Para;
  static httpx::Campos<TesteRequest> Campos() { return {{"para", &TesteRequest::Para, "required,max=200"}}; }
};
// Para is not required, unlike in TesteRequest: without it the note goes to the buyer's own
// address.
struct EnviarNotaRequest {
  std::string Para;
  static httpx::Campos<EnviarNotaRequest> Campos() { return {{"para", &EnviarNotaRequest::Para, "max=200"}}; }
};

class Handler {
 public:
  Handler(std::shared_ptr<Service> servico, httpx::Middleware mw) : servico_(std::move(servico)), mw_(std::move(mw)) {}

  void Rotas(rotas::Grupo& g);

  void Conta(httpx::Request& r, httpx::Response& w);
  void Alterar(httpx::Request& r, httpx::Response& w);
  void Desligar(httpx::Request& r, httpx::Response& w);
  void Iniciar(httpx::Request& r, httpx::Response& w);
  void Conectar(httpx::Request& r, httpx::Response& w);
  void Teste(httpx::Request& r, httpx::Response& w);
  void Envios(httpx::Request& r, httpx::Response& w);
  void EnviosDaNota(httpx::Request& r, httpx::Response& w);
  void EnviarNota(httpx::Request& r, httpx::Response& w);

 private:
  // Shared, so the service lives at least as long as this handler.
  std::shared_ptr<Service> servico_;
  // Takes effect only once Rotas has put it on the group.
  httpx::Middleware mw_;
};

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar);

}  // namespace tivra::email
