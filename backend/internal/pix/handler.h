#pragma once
// HTTP side of the Pix settings and QR code, mounted at /api/v1/pix.
#include <memory>

#include "httpx/httpx.h"
#include "pix/service.h"
#include "rotas/mux.h"

namespace tivra::pix {

class Handler {
 public:
  Handler(std::shared_ptr<Service> servico, httpx::Middleware autenticar)
      : servico_(std::move(servico)), autenticar_(std::move(autenticar)) {}
  void Rotas(rotas::Grupo& g);

 private:
  void BuscarConfiguracao(httpx::Request& r, httpx::Response& w);
  void SalvarConfiguracao(httpx::Request& r, httpx::Response& w);
  void QR(httpx::Request& r, httpx::Response& w);

  std::shared_ptr<Service> servico_;
  httpx::Middleware autenticar_;
};

// The query's amount as sent: optional sign, digits with at most one dot, optional
// exponent ("1e2" is 100); nullopt when it is not one.
std::optional<Decimal> LerValor(std::string_view texto);

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar);

}  // namespace tivra::pix
