/*
 * Declares the HTTP handler that exposes the purchase service as routes. Build it with
 * NovoHandler, then call Rotas once on the group to be served; from then on the router calls the
 * other public methods, one for each route.
 */
#pragma once
// HTTP side of purchases, mounted at /api/v1/compras. Every route passes authentication and
// its permission; importing, confirming, cancelling and reopening accept an Idempotency-Key.
#include <memory>

#include "compras/service.h"
#include "httpx/httpx.h"
#include "rotas/mux.h"

namespace tivra::compras {

// Holds no state of a single request: what a method needs comes in through the request and leaves
// through the response.
class Handler {
 public:
  Handler(std::shared_ptr<Service> servico, httpx::Middleware autenticar)
      : servico_(std::move(servico)), autenticar_(std::move(autenticar)) {}

  // Registers a pointer to this object, which must therefore outlive the routes.
  void Rotas(rotas::Grupo& g);

  void Listar(httpx::Request& r, httpx::Response& w);
  void Abrir(httpx::Request& r, httpx::Response& w);
  void AnalisarXML(httpx::Request& r, httpx::Response& w);
  void ImportarXML(httpx::Request& r, httpx::Response& w);
  void Buscar(httpx::Request& r, httpx::Response& w);
  void Atualizar(httpx::Request& r, httpx::Response& w);
  void AdicionarItem(httpx::Request& r, httpx::Response& w);
  void RemoverItem(httpx::Request& r, httpx::Response& w);
  void DefinirParcelas(httpx::Request& r, httpx::Response& w);
  void Confirmar(httpx::Request& r, httpx::Response& w);
  void Cancelar(httpx::Request& r, httpx::Response& w);
  void Reabrir(httpx::Request& r, httpx::Response& w);

 private:
  std::shared_ptr<Service> servico_;
  // Applied to the whole group by Rotas, not by the single methods.
  httpx::Middleware autenticar_;
};

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar);

}  // namespace tivra::compras
