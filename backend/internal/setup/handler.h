#pragma once
// HTTP side of the first-use setup: GET and POST /setup, registered directly on the
// /api/v1 group, public (no token). POST is served only to a peer on the loopback
// interface of the server machine.
#include <memory>

#include "httpx/httpx.h"
#include "rotas/mux.h"
#include "setup/service.h"

namespace tivra::setup {

class Handler {
 public:
  explicit Handler(std::shared_ptr<Service> svc) : svc_(std::move(svc)) {}

  void Rotas(rotas::Grupo& g);

 private:
  void estado(httpx::Request& r, httpx::Response& w);
  void configurar(httpx::Request& r, httpx::Response& w);

  std::shared_ptr<Service> svc_;
};

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> svc);

// Whether the request came over the loopback interface: the connection's own peer address;
// forwarding headers are ignored.
bool Local(const httpx::Request& r);

}  // namespace tivra::setup
