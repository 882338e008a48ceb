#pragma once
// HTTP side of fiscal issuing, mounted at /api/v1/fiscal behind authentication; each route
// behind its permission.
#include <memory>

#include "fiscal/service.h"
#include "httpx/httpx.h"
#include "rotas/mux.h"

namespace tivra::fiscal {

class Handler {
 public:
  Handler(std::shared_ptr<Service> servico, httpx::Middleware autenticar)
      : servico_(std::move(servico)), mw_(std::move(autenticar)) {}

  void Rotas(rotas::Grupo& g);

  void ListarConfiguracoes(httpx::Request& r, httpx::Response& w);
  void DefinirConfiguracao(httpx::Request& r, httpx::Response& w);
  void BuscarConfiguracao(httpx::Request& r, httpx::Response& w);
  void BuscarPadrao(httpx::Request& r, httpx::Response& w);
  void DefinirPadrao(httpx::Request& r, httpx::Response& w);
  void BuscarIBSCBS(httpx::Request& r, httpx::Response& w);
  void DefinirIBSCBS(httpx::Request& r, httpx::Response& w);
  void ListarCertificados(httpx::Request& r, httpx::Response& w);
  void EnviarCertificado(httpx::Request& r, httpx::Response& w);
  void BuscarCertificado(httpx::Request& r, httpx::Response& w);
  void AtivarCertificado(httpx::Request& r, httpx::Response& w);
  void ExcluirCertificado(httpx::Request& r, httpx::Response& w);

  void ListarDocumentos(httpx::Request& r, httpx::Response& w);
  void BuscarDocumento(httpx::Request& r, httpx::Response& w);
  void Emitir(httpx::Request& r, httpx::Response& w);

  // Receipt data and PDF routes of a document (handler_impressao.cpp).
  void RotasDeImpressao(rotas::TabelaDeRotas<Handler>& t);
  void Danfe(httpx::Request& r, httpx::Response& w);
  void PDF(httpx::Request& r, httpx::Response& w);

 private:
  std::shared_ptr<Service> servico_;
  httpx::Middleware mw_;
};

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar);

}  // namespace tivra::fiscal
