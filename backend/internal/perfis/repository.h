#pragma once
// SQL of the permission catalogue and the profiles. Every statement runs through Q, so it
// joins the caller's transaction when the context carries one.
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
#include "perfis/service.h"

namespace tivra::perfis {

class Repository {
 public:
  explicit Repository(std::shared_ptr<database::DB> db);

  std::vector<Permissao> ListarPermissoes(const Context& ctx, const std::string& modulo);
  // Ids of the named permissions; 422 PERMISSION_NOT_FOUND unless every entry names a
  // distinct permission of the catalogue.
  std::vector<Uuid> ResolverPermissoes(const Context& ctx, const std::vector<Uuid>& ids,
                                       const std::vector<std::string>& codigos);
  std::pair<std::vector<Perfil>, int64_t> ListarPerfis(const Context& ctx, const Filtro& filtro);
  // The profile, with its permissions, when the company sees it.
  std::optional<Perfil> BuscarPerfil(const Context& ctx, const Uuid& id, const Uuid& empresa);
  // Fills ID, CreatedAt and UpdatedAt.
  void CriarPerfil(const Context& ctx, Perfil& perfil);
  // False when no own, non-system profile of the company has that id.
  bool AtualizarPerfil(const Context& ctx, const Uuid& id, const Uuid& empresa, const std::optional<std::string>& nome,
                       const std::optional<std::string>& descricao);
  bool ExcluirPerfil(const Context& ctx, const Uuid& id, const Uuid& empresa);
  int64_t ContarUsuarios(const Context& ctx, const Uuid& id);
  // Replaces the set (the ids must exist).
  void DefinirPermissoes(const Context& ctx, const Uuid& id, const std::vector<Uuid>& permissoes);

  // A visible profile, its row locked until the transaction ends, so two changes of one
  // profile (set replacements, a delete, a user being linked to it) run one after the other.
  struct Travado {
    bool Sistema = false;
    bool AdministradorDoSistema = false;
  };
  std::optional<Travado> TravarPerfil(const Context& ctx, const Uuid& id, const Uuid& empresa);
  void RevogarSessoesDoPerfil(const Context& ctx, const Uuid& id);

  // Of a live user of the company; `somenteAtivo` gives nothing to an inactive one.
  Privilegios PrivilegiosDe(const Context& ctx, const Uuid& usuario, const Uuid& empresa, bool somenteAtivo = true);
  std::set<std::string> CodigosDosPerfis(const Context& ctx, const std::vector<Uuid>& perfis);
  std::set<std::string> CodigosDasPermissoes(const Context& ctx, const std::vector<Uuid>& permissoes);

 private:
  std::vector<Permissao> permissoesDoPerfil(const Context& ctx, const Uuid& id);
  std::shared_ptr<database::DB> db_;
};

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db);

}  // namespace tivra::perfis
