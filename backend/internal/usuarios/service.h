#pragma once
// Staff accounts of the caller's company. Every operation takes the caller's identity from
// the context first (401 UNAUTHENTICATED without one) and sees only the caller's company;
// another company's user is answered as a missing one (404 USER_NOT_FOUND).
//
// Nobody grants more than he holds: a caller may add to a user only profiles whose
// permissions he holds himself; and he may reset the password of, change the profiles or
// the active flag of, or delete only a user whose permissions he all holds himself (so only
// a superuser does that to a superuser). Refusals are 403.
//
// Deactivation, deletion, a profile change and a password reset revoke the user's refresh
// tokens in the same transaction as the change.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/contexto.h"
#include "core/uuid.h"
#include "database/database.h"
#include "usuarios/model.h"

namespace tivra::perfis {
class Service;
struct Privilegios;
}  // namespace tivra::perfis

namespace tivra::usuarios {

class Repository;

class Service {
 public:
  // `perfis` answers what the caller may grant.
  Service(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db, std::shared_ptr<perfis::Service> perfis);

  // A page of the company's live users with their profiles, and the total.
  std::pair<std::vector<Usuario>, int64_t> Listar(const Context& ctx, Filtro filtro);
  Usuario BuscarPorID(const Context& ctx, const Uuid& id);
  Usuario Criar(const Context& ctx, const CriarRequest& req);
  Usuario Atualizar(const Context& ctx, const Uuid& id, const AtualizarRequest& req);
  // Soft delete: the row and its profile links stay.
  void Excluir(const Context& ctx, const Uuid& id);
  // Replaces the user's whole profile list.
  Usuario DefinirRoles(const Context& ctx, const std::vector<std::string>& roleIDs, const Uuid& id);
  // Only the hash changes: a login lock and the failure counter stay.
  void RedefinirSenha(const Context& ctx, const std::string& novaSenha, const Uuid& id);

 private:
  void exigirControle(const Context& tx, const perfis::Privilegios& chamador, const Usuario& alvo);
  void exigirPodeConceder(const Context& tx, const perfis::Privilegios& chamador, const std::vector<Uuid>& adicionados);

  std::shared_ptr<Repository> repo_;
  std::shared_ptr<database::DB> db_;
  std::shared_ptr<perfis::Service> perfis_;
};

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db,
                                     std::shared_ptr<perfis::Service> perfis);

}  // namespace tivra::usuarios
