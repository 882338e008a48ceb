#pragma once
// HTTP side of the cloud settings and mobile access, mounted at /api/v1/nuvem. Every route
// needs mobile.manage; none uses an Idempotency-Key.
#include <memory>

#include "httpx/httpx.h"
#include "nuvem/service.h"
#include "rotas/mux.h"

namespace tivra::nuvem {

class Handler {
 public:
  Handler(std::shared_ptr<Service> servico, httpx::Middleware autenticar)
      : servico_(std::move(servico)), autenticar_(std::move(autenticar)) {}

  // GET /status, GET|PUT|DELETE /config, POST /conectar, GET /usuarios,
  // PUT|DELETE /usuarios/{user_id}.
  void Rotas(rotas::Grupo& g);

  void Status(httpx::Request& r, httpx::Response& w);
  void Config(httpx::Request& r, httpx::Response& w);
  void SalvarConfig(httpx::Request& r, httpx::Response& w);
  void RemoverConfig(httpx::Request& r, httpx::Response& w);
  void Conectar(httpx::Request& r, httpx::Response& w);
  void Listar(httpx::Request& r, httpx::Response& w);
  void Habilitar(httpx::Request& r, httpx::Response& w);
  void Remover(httpx::Request& r, httpx::Response& w);

 private:
  std::shared_ptr<Service> servico_;
  httpx::Middleware autenticar_;
};

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar);

}  // namespace tivra::nuvem
