#pragma once
// HTTP side of the CEST table, mounted at /api/v1/cest; both routes need products.read.
#include <memory>

#include "httpx/httpx.h"
#include "rotas/mux.h"

namespace tivra::cest {

class Handler {
 public:
  explicit Handler(httpx::Middleware autenticar) : autenticar_(std::move(autenticar)) {}

  // GET / (query ncm, descricao), GET /{codigo}.
  void Rotas(rotas::Grupo& g);

  void Sugerir(httpx::Request& r, httpx::Response& w);
  void Buscar(httpx::Request& r, httpx::Response& w);

 private:
  httpx::Middleware autenticar_;
};

std::shared_ptr<Handler> NovoHandler(httpx::Middleware autenticar);

}  // namespace tivra::cest
