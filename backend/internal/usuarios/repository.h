#pragma once
// SQL of the users module. Every statement runs through Q, so it joins the caller's
// transaction when the context carries one.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/contexto.h"
#include "core/decimal.h"
#include "core/uuid.h"
#include "database/database.h"
#include "usuarios/model.h"

namespace tivra::usuarios {

// The optional members of a partial update, already normalised by the service.
struct Alteracoes {
  std::optional<std::string> Nome, Email, Username, Telefone;
  std::optional<bool> Ativo;
  std::optional<Decimal> ComissaoPercentual;
  std::optional<std::optional<Uuid>> BranchID;  // present with nullopt clears the branch
  bool Vazio() const { return !Nome && !Email && !Username && !Telefone && !Ativo && !ComissaoPercentual && !BranchID; }
};

class Repository {
 public:
  explicit Repository(std::shared_ptr<database::DB> db);

  std::pair<std::vector<Usuario>, int64_t> Listar(const Context& ctx, const Filtro& filtro);
  // The live user of the company with its profiles.
  std::optional<Usuario> BuscarPorID(const Context& ctx, const Uuid& empresa, const Uuid& id);
  // Like BuscarPorID, without profiles, with the row locked until the transaction ends.
  std::optional<Usuario> Travar(const Context& ctx, const Uuid& empresa, const Uuid& id);
  // Fills ID, CreatedAt and UpdatedAt.
  void Criar(const Context& ctx, Usuario& u, const std::string& hash);
  // False when no live user of the company has that id.
  bool Atualizar(const Context& ctx, const Uuid& empresa, const Uuid& id, const Alteracoes& a);
  bool Excluir(const Context& ctx, const Uuid& empresa, const Uuid& id);
  bool FilialDaEmpresa(const Context& ctx, const Uuid& empresa, const Uuid& filial);
  // The current profile ids of the user.
  std::vector<Uuid> RolesDoUsuario(const Context& ctx, const Uuid& id);
  // Replaces the profiles; 422 ROLE_NOT_FOUND unless every id is a distinct profile of the
  // company or a system one.
  void DefinirRoles(const Context& ctx, const std::vector<Uuid>& roles, const Uuid& id, const Uuid& empresa);
  bool AtualizarSenha(const Context& ctx, const std::string& hash, const Uuid& empresa, const Uuid& id);
  void RevogarSessoes(const Context& ctx, const Uuid& id, const std::string& motivo);

 private:
  void carregarRoles(const Context& ctx, std::vector<Usuario>& usuarios);
  std::shared_ptr<database::DB> db_;
};

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db);

}  // namespace tivra::usuarios
