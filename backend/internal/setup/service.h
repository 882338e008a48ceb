#pragma once
// First-use setup: while no user exists, the person at the server machine creates the
// company, its head office and the first administrator (a superuser) in one transaction.
// An advisory lock serialises concurrent setups, so at most one ever succeeds.
#include <functional>
#include <memory>
#include <string_view>

#include "core/contexto.h"
#include "database/database.h"
#include "setup/model.h"

namespace tivra::empresas {
class Repository;
}
namespace tivra::auditoria {
class Service;
}

namespace tivra::setup {

// Whether a connection's peer ("host:port", "[v6]:port" or a bare address) is the machine
// itself: 127.0.0.0/8, its IPv6-mapped form, or ::1. Headers never count.
bool EnderecoLocal(std::string_view enderecoRemoto);

class Service {
 public:
  Service(std::shared_ptr<database::DB> db, std::shared_ptr<empresas::Repository> empresas,
          std::shared_ptr<auditoria::Service> auditoria);

  // True once any row exists in users (inactive and deleted ones count).
  bool Configurado(const Context& ctx);
  // The whole setup; the request must have passed Validar. 409 SISTEMA_JA_CONFIGURADO
  // when a user exists once the lock is held.
  Resultado Configurar(const Context& ctx, Pedido pedido);

 private:
  std::shared_ptr<database::DB> db_;
  std::shared_ptr<empresas::Repository> empresas_;
  std::shared_ptr<auditoria::Service> auditoria_;
};

std::shared_ptr<Service> NovoService(std::shared_ptr<database::DB> db, std::shared_ptr<empresas::Repository> empresas,
                                     std::shared_ptr<auditoria::Service> auditoria);

}  // namespace tivra::setup
