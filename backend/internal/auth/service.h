#pragma once
// Login, sessions (refresh-token families) and the caller's own profile and password.
#include <memory>
#include <string>
#include <vector>

#include "auth/model.h"
#include "auth/repository.h"
#include "auth/tokens.h"
#include "authctx/authctx.h"
#include "core/contexto.h"
#include "core/uuid.h"
#include "database/database.h"

namespace tivra::auth {

// Records access events (entity users). Implemented by the audit service; must never
// fail its caller.
class Auditor {
 public:
  virtual ~Auditor() = default;
  virtual void RegistrarAcesso(const Context& ctx, const std::string& acao, const Uuid& userID, const Uuid& companyID,
                               const std::string& username, const std::string& descricao) = 0;
};

// Any object with a matching RegistrarAcesso (the audit service) as this module's Auditor.
template <class T>
std::shared_ptr<Auditor> ComoAuditor(std::shared_ptr<T> alvo) {
  struct Adaptador final : Auditor {
    explicit Adaptador(std::shared_ptr<T> a) : alvo(std::move(a)) {}
    void RegistrarAcesso(const Context& ctx, const std::string& acao, const Uuid& userID, const Uuid& companyID,
                         const std::string& username, const std::string& descricao) override {
      alvo->RegistrarAcesso(ctx, acao, userID, companyID, username, descricao);
    }
    std::shared_ptr<T> alvo;
  };
  return std::make_shared<Adaptador>(std::move(alvo));
}

class Service {
 public:
  Service(std::shared_ptr<Repository> repo, std::shared_ptr<const TokenManager> tokens,
          std::shared_ptr<database::DB> db);

  // Without an auditor no access event is recorded.
  Service& ComAuditoria(std::shared_ptr<Auditor> auditoria);

  // By e-mail or user name, in any company. When the text names users of several
  // companies the password picks among them (see the .cpp); failures are counted only
  // against a user the text names alone. `branchID` empty means the user's default branch.
  TokenResponse Login(const Context& ctx, const std::string& login, const std::string& password,
                      const std::string& branchID, const std::string& ip, const std::string& userAgent);
  // Rotates the presented token; a revoked one ends its whole family (REFRESH_TOKEN_REUSED).
  TokenResponse Refresh(const Context& ctx, const std::string& refreshToken, const std::string& ip,
                        const std::string& userAgent);

  // Caller operations: 401 UNAUTHENTICATED without an identity in the context.
  TokenResponse TrocarFilial(const Context& ctx, const std::string& branchID, const std::string& refreshToken,
                             const std::string& ip, const std::string& userAgent);
  // Empty token or `todasSessoes`: every session of the caller. A failed database write
  // is reported (500), never answered as success.
  void Logout(const Context& ctx, const std::string& refreshToken, bool todasSessoes);
  // Ends every session of the caller, the caller's own included.
  void AlterarSenha(const Context& ctx, const std::string& senhaAtual, const std::string& novaSenha);
  UsuarioSessao Perfil(const Context& ctx);
  std::vector<FilialSessao> Filiais(const Context& ctx);

  // The identity under which work is done for a user without a token (nothing issued).
  authctx::Identity Identidade(const Context& ctx, const Uuid& userID);

  const TokenManager& Tokens() const { return *tokens_; }

 private:
  struct Emitido;
  // One failed password against the user: the failure counter (and lock) and LOGIN_FAILED.
  void RegistrarFalha(const Context& ctx, const Usuario& u, const std::string& descricao);
  Emitido EmitirTokens(const Context& ctx, const Usuario& u, const Uuid& familia, const std::string& ip,
                       const std::string& userAgent);
  std::vector<std::string> PermissoesEfetivas(const Context& ctx, const Usuario& u);
  void RegistrarAcesso(const Context& ctx, const std::string& acao, const Uuid& userID, const Uuid& companyID,
                       const std::string& username, const std::string& descricao);

  std::shared_ptr<Repository> repo_;
  std::shared_ptr<const TokenManager> tokens_;
  std::shared_ptr<database::DB> db_;
  std::shared_ptr<Auditor> auditoria_;
};

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<const TokenManager> tokens,
                                     std::shared_ptr<database::DB> db);

}  // namespace tivra::auth
