#pragma once
// HTTP side of the users module, mounted at /api/v1/usuarios. Every route passes the
// authentication middleware, then the permission gate with its one code.
#include <memory>

#include "httpx/httpx.h"
#include "rotas/mux.h"
#include "usuarios/service.h"

namespace tivra::usuarios {

class Handler {
 public:
  // `autenticar` is the shared authentication middleware (auth::Middleware::Autenticar).
  Handler(std::shared_ptr<Service> servico, httpx::Middleware autenticar)
      : servico_(std::move(servico)), mw_(std::move(autenticar)) {}

  // GET / (users.read), POST / (users.create), GET /{id} (users.read), PUT /{id}
  // (users.update), DELETE /{id} (users.delete), PUT /{id}/perfis (roles.update),
  // POST /{id}/redefinir-senha (users.update).
  void Rotas(rotas::Grupo& g);

 private:
  void listar(httpx::Request& r, httpx::Response& w);
  void criar(httpx::Request& r, httpx::Response& w);
  void buscar(httpx::Request& r, httpx::Response& w);
  void atualizar(httpx::Request& r, httpx::Response& w);
  void excluir(httpx::Request& r, httpx::Response& w);
  void definirRoles(httpx::Request& r, httpx::Response& w);
  void redefinirSenha(httpx::Request& r, httpx::Response& w);

  std::shared_ptr<Service> servico_;
  httpx::Middleware mw_;
};

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar);

}  // namespace tivra::usuarios
