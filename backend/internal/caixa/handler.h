/*
 * Declares the handler that joins the cash service to the router. Rotas is the one public
 * operation after construction; the private methods are reached through the routes it registers.
 */
#pragma once
// HTTP side of the cash module, mounted at /api/v1/caixas (registers) with the sessions
// under /api/v1/caixas/sessoes.
#include <memory>

#include "caixa/service.h"
#include "httpx/httpx.h"
#include "rotas/mux.h"

namespace tivra::caixa {

class Handler {
 public:
  Handler(std::shared_ptr<Service> servico, httpx::Middleware autenticar)
      : servico_(std::move(servico)), autenticar_(std::move(autenticar)) {}

  // The routes are bound to this object, so it has to outlive the router that serves them.
  void Rotas(rotas::Grupo& g);

 private:
  void Listar(httpx::Request& r, httpx::Response& w);
  void Criar(httpx::Request& r, httpx::Response& w);
  void Buscar(httpx::Request& r, httpx::Response& w);
  void Atualizar(httpx::Request& r, httpx::Response& w);
  void Excluir(httpx::Request& r, httpx::Response& w);
  void ListarSessoes(httpx::Request& r, httpx::Response& w);
  void SessaoAtual(httpx::Request& r, httpx::Response& w);
  void AbrirSessao(httpx::Request& r, httpx::Response& w);
  void BuscarSessao(httpx::Request& r, httpx::Response& w);
  void Movimentos(httpx::Request& r, httpx::Response& w);
  void FecharSessao(httpx::Request& r, httpx::Response& w);
  void Suprimento(httpx::Request& r, httpx::Response& w);
  void Sangria(httpx::Request& r, httpx::Response& w);
  void Gaveta(httpx::Request& r, httpx::Response& w);

  using OperacaoManual = Movimento (Service::*)(const Context&, const Decimal&, const std::string&, const Uuid&) const;
  // op selects the service method to run, and its signature must match OperacaoManual exactly,
  // const included. mensagem is the text sent on success.
  void MovimentoManual(httpx::Request& r, httpx::Response& w, OperacaoManual op, const char* mensagem);

  // Shared ownership keeps the service alive for as long as the handler is.
  std::shared_ptr<Service> servico_;
  httpx::Middleware autenticar_;
};

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar);

}  // namespace tivra::caixa
