#pragma once
// HTTP side of the profiles and the permission catalogue: a group without a prefix of its
// own under /api/v1 (/permissoes, /perfis). Every route passes the authentication
// middleware, then the permission gate with its one code.
#include <memory>

#include "httpx/httpx.h"
#include "perfis/service.h"
#include "rotas/mux.h"

namespace tivra::perfis {

class Handler {
 public:
  // `autenticar` is the shared authentication middleware (auth::Middleware::Autenticar).
  Handler(std::shared_ptr<Service> servico, httpx::Middleware autenticar)
      : servico_(std::move(servico)), mw_(std::move(autenticar)) {}

  // GET /permissoes and GET /perfis, GET /perfis/{id} (roles.read); POST /perfis
  // (roles.create); PUT /perfis/{id} and PUT /perfis/{id}/permissoes (roles.update);
  // DELETE /perfis/{id} (roles.delete).
  void Rotas(rotas::Grupo& g);

 private:
  void listarPermissoes(httpx::Request& r, httpx::Response& w);
  void listarPerfis(httpx::Request& r, httpx::Response& w);
  void criarPerfil(httpx::Request& r, httpx::Response& w);
  void buscarPerfil(httpx::Request& r, httpx::Response& w);
  void atualizarPerfil(httpx::Request& r, httpx::Response& w);
  void excluirPerfil(httpx::Request& r, httpx::Response& w);
  void definirPermissoes(httpx::Request& r, httpx::Response& w);

  std::shared_ptr<Service> servico_;
  httpx::Middleware mw_;
};

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar);

}  // namespace tivra::perfis
