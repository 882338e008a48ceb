#pragma once
// Profiles (roles) and the permission catalogue. Every operation but ListarPermissoes
// takes the caller's identity from the context (401 UNAUTHENTICATED without one) and sees
// only the caller's company's profiles plus the shared system profiles.
//
// Nobody grants more than he holds: a permission set may gain only codes the caller holds
// (a superuser holds them all), and only a superuser changes a system profile's set, since
// that set is shared by every company.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/contexto.h"
#include "core/uuid.h"
#include "database/database.h"
#include "perfis/model.h"

namespace tivra::perfis {

class Repository;

// What a user may hand on to others: every code when superuser, else the union of the
// codes of his profiles as they stand in the database now (not as his token says).
struct Privilegios {
  bool Superusuario = false;
  std::set<std::string> Codigos;

  bool Tem(const std::string& codigo) const { return Superusuario || Codigos.count(codigo) > 0; }
  // The codes of `pedidos` this holder lacks, in order.
  std::vector<std::string> Faltantes(const std::set<std::string>& pedidos) const;
  // Throws 403 `codigo` with `mensagem` followed by the lacking codes ("a, b") when this
  // holder lacks any of `pedidos`.
  void Exigir(const std::set<std::string>& pedidos, const std::string& codigo, const std::string& mensagem) const;
};

class Service {
 public:
  Service(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db);

  // The catalogue, optionally of one module, ordered by module and code.
  std::vector<Permissao> ListarPermissoes(const Context& ctx, const std::string& modulo);
  // A page of the caller's company's profiles and the system ones (system first, then by
  // name), without permissions, and the total.
  std::pair<std::vector<Perfil>, int64_t> ListarPerfis(const Context& ctx, Filtro filtro);
  // The profile with its permissions; 404 ROLE_NOT_FOUND when the caller cannot see it.
  Perfil BuscarPerfil(const Context& ctx, const Uuid& id);
  Perfil CriarPerfil(const Context& ctx, const std::string& nome, const std::string& descricao,
                     const std::vector<std::string>& permissionIDs, const std::vector<std::string>& permissionCodes);
  // Renames or redescribes one of the company's own profiles (never a system one).
  Perfil AtualizarPerfil(const Context& ctx, const std::optional<std::string>& nome,
                         const std::optional<std::string>& descricao, const Uuid& id);
  // Deletes one of the company's own profiles that no user holds.
  void ExcluirPerfil(const Context& ctx, const Uuid& id);
  // Replaces the profile's whole permission set and ends the sessions of its holders.
  Perfil DefinirPermissoes(const Context& ctx, const std::vector<std::string>& permissionIDs,
                           const std::vector<std::string>& permissionCodes, const Uuid& id);

  // The privileges of the calling user (401 without identity); none when the caller's
  // account is inactive or gone. Runs on the context's transaction when there is one.
  Privilegios PrivilegiosDoChamador(const Context& ctx);
  // The privileges a live user of the caller's company holds, active or not.
  Privilegios PrivilegiosDoUsuario(const Context& ctx, const Uuid& usuario);
  // The union of the permission codes of the given profiles.
  std::set<std::string> CodigosDosPerfis(const Context& ctx, const std::vector<Uuid>& perfis);

 private:
  std::shared_ptr<Repository> repo_;
  std::shared_ptr<database::DB> db_;
};

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db);

}  // namespace tivra::perfis
