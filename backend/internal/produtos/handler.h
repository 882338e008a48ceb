#pragma once
// HTTP side of products, mounted at /api/v1/produtos. Every route passes authentication and
// its permission; none uses an Idempotency-Key.
#include <memory>

#include "httpx/httpx.h"
#include "produtos/service.h"
#include "rotas/mux.h"

namespace tivra::produtos {

class Handler {
 public:
  Handler(std::shared_ptr<Service> servico, httpx::Middleware autenticar)
      : servico_(std::move(servico)), autenticar_(std::move(autenticar)) {}

  void Rotas(rotas::Grupo& g);

  // Query: page, limit, search, sort (descricao, codigo, preco_venda, created_at,
  // updated_at), order, category_id, brand_id, tipo, codigo_barras, ativo.
  void Listar(httpx::Request& r, httpx::Response& w);
  void PorCodigoBarras(httpx::Request& r, httpx::Response& w);
  void Criar(httpx::Request& r, httpx::Response& w);
  void Buscar(httpx::Request& r, httpx::Response& w);
  void Atualizar(httpx::Request& r, httpx::Response& w);
  void Excluir(httpx::Request& r, httpx::Response& w);
  void DefinirCodigosBarras(httpx::Request& r, httpx::Response& w);
  void DefinirItensKit(httpx::Request& r, httpx::Response& w);

 private:
  std::shared_ptr<Service> servico_;
  httpx::Middleware autenticar_;
};

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar);

}  // namespace tivra::produtos
