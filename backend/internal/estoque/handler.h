#pragma once
// HTTP side of the stock, mounted at /api/v1/estoque. Every route passes authentication and
// exactly one permission; none uses an Idempotency-Key (a repeated request runs again).
#include <memory>

#include "estoque/service.h"
#include "httpx/httpx.h"
#include "rotas/mux.h"

namespace tivra::estoque {

class Handler {
 public:
  Handler(std::shared_ptr<Service> servico, httpx::Middleware autenticar)
      : servico_(std::move(servico)), autenticar_(std::move(autenticar)) {}

  // GET / , GET /movimentacoes, GET /produtos/{product_id} (inventory.read);
  // POST /entradas, /saidas (inventory.move); POST /ajustes (inventory.adjust);
  // POST /transferencias (inventory.transfer); the counts under /inventarios.
  void Rotas(rotas::Grupo& g);

  void Listar(httpx::Request& r, httpx::Response& w);
  void Movimentacoes(httpx::Request& r, httpx::Response& w);
  void PorProduto(httpx::Request& r, httpx::Response& w);
  void Entrada(httpx::Request& r, httpx::Response& w);
  void Saida(httpx::Request& r, httpx::Response& w);
  void Ajuste(httpx::Request& r, httpx::Response& w);
  void Transferencia(httpx::Request& r, httpx::Response& w);
  void ListarContagens(httpx::Request& r, httpx::Response& w);
  void BuscarContagem(httpx::Request& r, httpx::Response& w);
  void AbrirContagem(httpx::Request& r, httpx::Response& w);
  void LancarItens(httpx::Request& r, httpx::Response& w);
  void FinalizarContagem(httpx::Request& r, httpx::Response& w);
  void CancelarContagem(httpx::Request& r, httpx::Response& w);

 private:
  void RotasInventarios(rotas::Grupo& g);

  std::shared_ptr<Service> servico_;
  httpx::Middleware autenticar_;
};

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar);

}  // namespace tivra::estoque
