#pragma once
// HTTP side of the lookup, mounted at /api/v1/consultas. After authentication, a caller
// needs one of the permissions of the forms the lookup fills, and then a token from the
// module's own per-user rate limiter (a refused caller spends none).
#include <memory>

#include "consultas/service.h"
#include "httpx/httpx.h"
#include "middleware/ratelimit.h"
#include "rotas/mux.h"

namespace tivra::consultas {

class Handler {
 public:
  Handler(std::shared_ptr<Service> servico, httpx::Middleware autenticar,
          std::shared_ptr<middleware::RateLimiter> limite)
      : servico_(std::move(servico)), autenticar_(std::move(autenticar)), limite_(std::move(limite)) {}

  // GET /cnpj/{cnpj}, GET /cep/{cep}.
  void Rotas(rotas::Grupo& g);

  void ConsultarCNPJ(httpx::Request& r, httpx::Response& w);
  void ConsultarCEP(httpx::Request& r, httpx::Response& w);

  // Stops the limiter's sweep.
  void Close();

 private:
  std::shared_ptr<Service> servico_;
  httpx::Middleware autenticar_;
  std::shared_ptr<middleware::RateLimiter> limite_;
};

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar,
                                     std::shared_ptr<middleware::RateLimiter> limite);

}  // namespace tivra::consultas
