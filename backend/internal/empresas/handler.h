#pragma once
// HTTP side of companies, mounted at /api/v1/empresas. Every route passes authentication
// and its permission; none uses an Idempotency-Key and none deletes a company.
#include <memory>

#include "empresas/service.h"
#include "httpx/httpx.h"
#include "rotas/mux.h"

namespace tivra::empresas {

class Handler {
 public:
  Handler(std::shared_ptr<Service> servico, httpx::Middleware autenticar)
      : servico_(std::move(servico)), autenticar_(std::move(autenticar)) {}

  // GET / (companies.read), POST / (companies.create, and "*" in the service),
  // GET /{id} (companies.read), PUT /{id} (companies.update).
  void Rotas(rotas::Grupo& g);

  void Minha(httpx::Request& r, httpx::Response& w);
  void Criar(httpx::Request& r, httpx::Response& w);
  void BuscarPorID(httpx::Request& r, httpx::Response& w);
  void Atualizar(httpx::Request& r, httpx::Response& w);

 private:
  std::shared_ptr<Service> servico_;
  httpx::Middleware autenticar_;
};

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar);

}  // namespace tivra::empresas
