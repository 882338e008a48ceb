#pragma once
// HTTP side of branches, mounted at /api/v1/filiais. Every route passes authentication and
// its permission; none uses an Idempotency-Key.
#include <memory>

#include "filiais/service.h"
#include "httpx/httpx.h"
#include "rotas/mux.h"

namespace tivra::filiais {

class Handler {
 public:
  Handler(std::shared_ptr<Service> servico, httpx::Middleware autenticar)
      : servico_(std::move(servico)), autenticar_(std::move(autenticar)) {}

  // GET / (branches.read), POST / (branches.create), GET /{id} (branches.read),
  // PUT /{id} (branches.update), DELETE /{id} (branches.delete).
  void Rotas(rotas::Grupo& g);

  // Query: page, limit, search, sort (codigo, nome, created_at), order, ativo.
  void Listar(httpx::Request& r, httpx::Response& w);
  void Criar(httpx::Request& r, httpx::Response& w);
  void BuscarPorID(httpx::Request& r, httpx::Response& w);
  void Atualizar(httpx::Request& r, httpx::Response& w);
  void Excluir(httpx::Request& r, httpx::Response& w);

 private:
  std::shared_ptr<Service> servico_;
  httpx::Middleware autenticar_;
};

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar);

}  // namespace tivra::filiais
