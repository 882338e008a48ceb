/*
 * Exposes only a constructor and Rotas; the request methods are private and are reached through
 * the member pointers that the registration methods hand to the router. Methods with a carteira
 * parameter serve both wallets, and the rest have the plain request and response form used by the
 * route table. Nothing is kept between requests apart from the service and the authentication
 * middleware.
 */
#pragma once
// HTTP side of payables and receivables, mounted at /api/v1/financeiro. The wallet is bound
// by the route group (/contas-pagar is "PAGAR", /contas-receber is "RECEBER"), never read
// from the request. Launching, settling and reversing carry the idempotency middleware,
// after the permission gate.
#include <memory>
#include <string>

#include "financeiro/service.h"
#include "httpx/httpx.h"
#include "rotas/mux.h"

namespace tivra::financeiro {

// Registered routes keep a raw pointer to this object, so it must outlive the router.
class Handler {
 public:
  Handler(std::shared_ptr<Service> servico, httpx::Middleware autenticar)
      : servico_(std::move(servico)), autenticar_(std::move(autenticar)) {}

  // Expects the group already mounted at its prefix, since the paths it registers are relative.
  void Rotas(rotas::Grupo& g);

 private:
  void RotasTitulos(rotas::Grupo& g);
  // Runs once per wallet, each time with that wallet's own subgroup.
  void Carteira(rotas::Grupo& g, const std::string& carteira);

  void ListarTitulos(const std::string& carteira, httpx::Request& r, httpx::Response& w);
  void CriarTitulo(const std::string& carteira, httpx::Request& r, httpx::Response& w);
  void LancarContas(const std::string& carteira, httpx::Request& r, httpx::Response& w);
  void BuscarTitulo(const std::string& carteira, httpx::Request& r, httpx::Response& w);
  void AtualizarTitulo(const std::string& carteira, httpx::Request& r, httpx::Response& w);
  void BaixarTitulo(const std::string& carteira, httpx::Request& r, httpx::Response& w);
  void CancelarTitulo(const std::string& carteira, httpx::Request& r, httpx::Response& w);
  void EstornarPagamento(const std::string& carteira, httpx::Request& r, httpx::Response& w);

  // These three look across both wallets and so take no carteira.
  void ListarTransacoes(httpx::Request& r, httpx::Response& w);
  void Resumo(httpx::Request& r, httpx::Response& w);
  void TotaisDoExtrato(httpx::Request& r, httpx::Response& w);

  void ListarCategorias(httpx::Request& r, httpx::Response& w);
  void ArvoreCategorias(httpx::Request& r, httpx::Response& w);
  void BuscarCategoria(httpx::Request& r, httpx::Response& w);
  void CriarCategoria(httpx::Request& r, httpx::Response& w);
  void AtualizarCategoria(httpx::Request& r, httpx::Response& w);
  void ExcluirCategoria(httpx::Request& r, httpx::Response& w);
  void ListarCentros(httpx::Request& r, httpx::Response& w);
  void BuscarCentro(httpx::Request& r, httpx::Response& w);
  void CriarCentro(httpx::Request& r, httpx::Response& w);
  void AtualizarCentro(httpx::Request& r, httpx::Response& w);
  void ExcluirCentro(httpx::Request& r, httpx::Response& w);

  std::shared_ptr<Service> servico_;
  // Has no effect until Rotas puts it on the group.
  httpx::Middleware autenticar_;
};

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar);

}  // namespace tivra::financeiro
