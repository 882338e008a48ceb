#pragma once
// HTTP side of categories, mounted at /api/v1/categorias. Every route passes authentication
// and its permission; none uses an Idempotency-Key.
#include <memory>

#include "categorias/service.h"
#include "httpx/httpx.h"
#include "rotas/mux.h"

namespace tivra::categorias {

class Handler {
 public:
  Handler(std::shared_ptr<Service> servico, httpx::Middleware autenticar)
      : servico_(std::move(servico)), autenticar_(std::move(autenticar)) {}

  void Rotas(rotas::Grupo& g);

  // Query: page, limit, search, sort (nome, created_at), order, parent_id, raiz, ativo.
  void Listar(httpx::Request& r, httpx::Response& w);
  // Query: ativo ("false" includes inactive categories).
  void Arvore(httpx::Request& r, httpx::Response& w);
  void Criar(httpx::Request& r, httpx::Response& w);
  void Buscar(httpx::Request& r, httpx::Response& w);
  void Atualizar(httpx::Request& r, httpx::Response& w);
  void Excluir(httpx::Request& r, httpx::Response& w);

 private:
  std::shared_ptr<Service> servico_;
  httpx::Middleware autenticar_;
};

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar);

}  // namespace tivra::categorias
