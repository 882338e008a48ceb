#pragma once
// HTTP side of customers, mounted at /api/v1/clientes. Every route passes authentication and
// its permission; none uses an Idempotency-Key.
#include <memory>

#include "clientes/service.h"
#include "httpx/httpx.h"
#include "rotas/mux.h"

namespace tivra::clientes {

class Handler {
 public:
  Handler(std::shared_ptr<Service> servico, httpx::Middleware autenticar)
      : servico_(std::move(servico)), autenticar_(std::move(autenticar)) {}

  // GET / and GET /documento/{documento} (customers.read), POST / (customers.create),
  // GET /{id} (customers.read), PUT /{id} (customers.update), DELETE /{id} (customers.delete).
  void Rotas(rotas::Grupo& g);

  // Query: page, limit, search, sort (nome, created_at, updated_at), order, tipo_pessoa, uf,
  // cpf_cnpj, ativo.
  void Listar(httpx::Request& r, httpx::Response& w);
  void PorDocumento(httpx::Request& r, httpx::Response& w);
  void Criar(httpx::Request& r, httpx::Response& w);
  void Buscar(httpx::Request& r, httpx::Response& w);
  void Atualizar(httpx::Request& r, httpx::Response& w);
  void Excluir(httpx::Request& r, httpx::Response& w);

 private:
  std::shared_ptr<Service> servico_;
  httpx::Middleware autenticar_;
};

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar);

}  // namespace tivra::clientes
