/*
 * Declares the handler that joins the slip service to the router, and the factory that builds it.
 * The request methods share one signature because Rotas registers them as member-function
 * pointers.
 */
#pragma once
// HTTP side of bank slips, mounted at /api/v1/boletos. Every route passes authentication
// and its permission; none uses an Idempotency-Key.
#include <memory>

#include "boletos/service.h"
#include "httpx/httpx.h"
#include "rotas/mux.h"

namespace tivra::boletos {

// Rotas passes a plain this to the route table, so the object must live as long as the routes that
// call into it.
class Handler {
 public:
  Handler(std::shared_ptr<Service> servico, httpx::Middleware autenticar)
      : servico_(std::move(servico)), autenticar_(std::move(autenticar)) {}

  void Rotas(rotas::Grupo& g);

  void BuscarConfiguracao(httpx::Request& r, httpx::Response& w);
  void SalvarConfiguracao(httpx::Request& r, httpx::Response& w);
  void TestarConexao(httpx::Request& r, httpx::Response& w);
  void Listar(httpx::Request& r, httpx::Response& w);
  void Gerar(httpx::Request& r, httpx::Response& w);
  void Buscar(httpx::Request& r, httpx::Response& w);
  void Atualizar(httpx::Request& r, httpx::Response& w);
  void PDF(httpx::Request& r, httpx::Response& w);
  void Cancelar(httpx::Request& r, httpx::Response& w);
  void SimularPagamento(httpx::Request& r, httpx::Response& w);

 private:
  std::shared_ptr<Service> servico_;
  httpx::Middleware autenticar_;
};

// Takes both arguments by value and moves them in, so the handler becomes one more owner of the
// service.
std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar);

}  // namespace tivra::boletos
