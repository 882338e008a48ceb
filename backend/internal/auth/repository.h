#pragma once
// SQL of login and sessions. Every operation runs on the context's transaction, else on
// the pool; database failures surface as apperr::Database.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/model.h"
#include "core/contexto.h"
#include "core/uuid.h"
#include "database/database.h"

namespace tivra::auth {

class Repository {
 public:
  explicit Repository(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}

  // Every live (not deleted) user whose e-mail or user name equals the text, ignoring
  // letter case, in every company; ordered by id so the answer is stable.
  std::vector<Usuario> BuscarUsuariosPorLogin(const Context& ctx, const std::string& login);
  // Throws 404 USER_NOT_FOUND when there is no live user with the id.
  Usuario BuscarUsuarioPorID(const Context& ctx, const Uuid& id);
  std::vector<std::string> RolesDoUsuario(const Context& ctx, const Uuid& userID);
  std::vector<std::string> PermissoesDoUsuario(const Context& ctx, const Uuid& userID);
  void RegistrarLoginBemSucedido(const Context& ctx, const Uuid& userID);
  void RegistrarFalhaLogin(const Context& ctx, const Uuid& userID, int limite, std::chrono::seconds bloqueio);
  // Throws 404 USER_NOT_FOUND when no live row changed.
  void AtualizarSenha(const Context& ctx, const Uuid& userID, const std::string& hash);
  bool UsuarioPertenceAFilial(const Context& ctx, const Uuid& userID, const Uuid& branchID);
  std::vector<FilialSessao> FiliaisDoUsuario(const Context& ctx, const Uuid& userID);
  // Inserts the row and fills its id and created_at.
  void CriarRefreshToken(const Context& ctx, RefreshToken& rt);
  std::optional<RefreshToken> BuscarRefreshToken(const Context& ctx, const std::string& hash);
  std::optional<RefreshToken> BuscarRefreshTokenParaAtualizacao(const Context& ctx, const std::string& hash);
  void RotacionarRefreshToken(const Context& ctx, const Uuid& antigo, const Uuid& novo);
  void RevogarFamilia(const Context& ctx, const Uuid& familiaID, const std::string& motivo);
  // The refresh family `sessao` of the user still has a live token and the user is active.
  bool SessaoViva(const Context& ctx, const Uuid& sessao, const Uuid& usuario);
  void RevogarTodasSessoes(const Context& ctx, const Uuid& userID, const std::string& motivo);

 private:
  std::shared_ptr<database::DB> db_;
};

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db);

}  // namespace tivra::auth
