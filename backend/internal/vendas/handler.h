/*
 * Binds the sales service and an authentication middleware to a route group. Rotas is the only
 * public step after construction, and the per-request methods are private, so requests reach them
 * only through what the class itself registers. They all take the request to read and the response
 * to fill, and return nothing.
 */
#pragma once
// HTTP side of the sales module, mounted at /api/v1/vendas.
#include <memory>

#include "httpx/httpx.h"
#include "rotas/mux.h"
#include "vendas/service.h"

namespace tivra::vendas {

class Handler {
 public:
  // Both arguments arrive by value and are moved into the fields, which avoids a second copy.
  Handler(std::shared_ptr<Service> servico, httpx::Middleware autenticar)
      : servico_(std::move(servico)), autenticar_(std::move(autenticar)) {}

  void Rotas(rotas::Grupo& g);

 private:
  void Listar(httpx::Request& r, httpx::Response& w);
  void Abrir(httpx::Request& r, httpx::Response& w);
  void Buscar(httpx::Request& r, httpx::Response& w);
  void Atualizar(httpx::Request& r, httpx::Response& w);
  void AdicionarItem(httpx::Request& r, httpx::Response& w);
  void AtualizarItem(httpx::Request& r, httpx::Response& w);
  void RemoverItem(httpx::Request& r, httpx::Response& w);
  void Finalizar(httpx::Request& r, httpx::Response& w);
  void Cancelar(httpx::Request& r, httpx::Response& w);
  void Reabrir(httpx::Request& r, httpx::Response& w);
  void Devolver(httpx::Request& r, httpx::Response& w);

  std::shared_ptr<Service> servico_;
  httpx::Middleware autenticar_;
};

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar);

}  // namespace tivra::vendas
