#pragma once
// HTTP side of reports, mounted at /api/v1/relatorios behind authentication and reports.read.
// Each report reads the common parameters (inicio, fim, branch_id, limite) and answers the
// record in the envelope.
#include <functional>
#include <memory>

#include "httpx/httpx.h"
#include "relatorios/service.h"
#include "rotas/mux.h"

namespace tivra::relatorios {

class Handler {
 public:
  Handler(std::shared_ptr<Service> servico, httpx::Middleware autenticar)
      : servico_(std::move(servico)), autenticar_(std::move(autenticar)) {}

  void Rotas(rotas::Grupo& g);

  void Fluxo(httpx::Request& r, httpx::Response& w);

 private:
  // Parameters, then the report, then the answer; nothing runs after a parameter error.
  void Gerar(httpx::Request& r, httpx::Response& w, bool periodoObrigatorio,
             const std::function<Relatorio(const ParametrosDoRelatorio&)>& relatorio);

  std::shared_ptr<Service> servico_;
  httpx::Middleware autenticar_;
};

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar);

}  // namespace tivra::relatorios
