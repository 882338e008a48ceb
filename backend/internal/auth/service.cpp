#include "auth/service.h"

#include <arpa/inet.h>

#include <algorithm>

#include "apperr/apperr.h"
#include "auth/senha.h"
#include "logger/logger.h"

namespace tivra::auth {
namespace {

// A valid cost-12 hash of no one's password: a login that finds no candidate still pays
// one bcrypt comparison, so the answer time does not tell whether the login exists.
constexpr std::string_view kHashFicticio = "$2b$12$GLiZbTMu.3UDav/KrQRVX.uu4AkgjChQGmTqS6AYlV3b.lctZERZK";

apperr::Error CredenciaisInvalidas() {
  return apperr::Unauthorized("INVALID_CREDENTIALS", "Credenciais inválidas");
}
apperr::Error UsuarioBloqueado() {
  return apperr::Forbidden("USER_LOCKED",
                           "Usuário temporariamente bloqueado por excesso de tentativas. Tente novamente mais tarde.");
}
apperr::Error UsuarioInativo() {
  return apperr::Forbidden("USER_INACTIVE", "Usuário inativo");
}
apperr::Error FilialNaoPermitida() {
  return apperr::Forbidden("BRANCH_NOT_ALLOWED", "Usuário não tem acesso a esta filial");
}
apperr::Error RefreshInvalido() {
  return apperr::Unauthorized("INVALID_REFRESH_TOKEN", "Refresh token inválido");
}
apperr::Error TokenDeOutroUsuario() {
  return apperr::Forbidden("TOKEN_NOT_OWNED", "Refresh token não pertence ao usuário autenticado");
}
apperr::Error UsuarioNaoEncontrado() {
  return apperr::NotFound("USER_NOT_FOUND", "Usuário não encontrado");
}

Uuid FilialInformada(const std::string& texto) {
  auto u = Uuid::Parse(texto);
  if (!u) throw apperr::ValidationFields({{"branch_id", "Identificador inválido"}});
  return *u;
}

std::optional<std::string> SoEndereco(const std::string& ip) {
  unsigned char buf[sizeof(struct in6_addr)];
  if (inet_pton(AF_INET, ip.c_str(), buf) == 1 || inet_pton(AF_INET6, ip.c_str(), buf) == 1) return ip;
  return std::nullopt;
}

}  // namespace

struct Service::Emitido {
  TokenResponse resposta;
  Uuid refreshID;
};

Service::Service(std::shared_ptr<Repository> repo, std::shared_ptr<const TokenManager> tokens,
                 std::shared_ptr<database::DB> db)
    : repo_(std::move(repo)), tokens_(std::move(tokens)), db_(std::move(db)) {}

Service& Service::ComAuditoria(std::shared_ptr<Auditor> auditoria) {
  auditoria_ = std::move(auditoria);
  return *this;
}

void Service::RegistrarAcesso(const Context& ctx, const std::string& acao, const Uuid& userID, const Uuid& companyID,
                              const std::string& username, const std::string& descricao) {
  if (!auditoria_) return;
  try {
    auditoria_->RegistrarAcesso(ctx, acao, userID, companyID, username, descricao);
  } catch (const std::exception& e) {
    // The auditor promises not to fail; should one do so anyway, the access it reports has
    // already happened and must not be answered as a failure.
    logger::FromContext(ctx).Error("falha ao registrar evento de acesso", {{"acao", acao}, {"error", e.what()}});
  }
}

std::vector<std::string> Service::PermissoesEfetivas(const Context& ctx, const Usuario& u) {
  if (u.Superusuario) return {"*"};
  return repo_->PermissoesDoUsuario(ctx, u.ID);
}

Service::Emitido Service::EmitirTokens(const Context& ctx, const Usuario& u, const Uuid& familia, const std::string& ip,
                                       const std::string& userAgent) {
  auto roles = repo_->RolesDoUsuario(ctx, u.ID);
  auto permissoes = PermissoesEfetivas(ctx, u);
  // The access token names its refresh family as its session: it stops working once the
  // family ends (logout, password change, reuse, profiles changed) or the user goes.
  auto acesso = tokens_->GerarAcesso(u.ID, u.CompanyID, u.BranchID, u.Username, roles, permissoes, familia);
  auto refresh = GerarRefreshToken();

  RefreshToken linha;
  linha.UserID = u.ID;
  linha.TokenHash = refresh.Hash;
  linha.FamiliaID = familia;
  linha.ExpiraEm = tokens_->Agora() + std::chrono::duration_cast<std::chrono::microseconds>(tokens_->DuracaoRefresh());
  linha.IP = SoEndereco(ip);
  linha.UserAgent = userAgent;
  repo_->CriarRefreshToken(ctx, linha);

  Emitido e;
  e.refreshID = linha.ID;
  auto& r = e.resposta;
  r.AccessToken = std::move(acesso.Token);
  r.RefreshToken = std::move(refresh.Token);
  r.TokenType = "Bearer";
  r.ExpiresIn = std::chrono::duration_cast<std::chrono::seconds>(tokens_->DuracaoAcesso()).count();
  r.ExpiresAt = acesso.ExpiraEm;
  r.Usuario = {u.ID,      u.Nome,     u.Email,          u.Username,           u.CompanyID,
               u.Empresa, u.BranchID, std::move(roles), std::move(permissoes)};
  return e;
}

void Service::RegistrarFalha(const Context& ctx, const Usuario& u, const std::string& descricao) {
  try {
    database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
      repo_->RegistrarFalhaLogin(tx, u.ID, kLimiteFalhasLogin,
                                 std::chrono::duration_cast<std::chrono::seconds>(kDuracaoBloqueio));
    });
  } catch (...) {
    logger::FromContext(ctx).Error("falha ao registrar tentativa inválida",
                                   {{"error", apperr::Texto(std::current_exception())}});
  }
  RegistrarAcesso(ctx, "LOGIN_FAILED", u.ID, u.CompanyID, u.Username, descricao);
}

// Choosing the user. Users are unique per company, so one login text may name users of
// several companies. The text alone never picks among them:
//  - every candidate's hash is compared (locked ones against a dummy hash), so every
//    attempt costs the same whatever matched;
//  - a password that matches no candidate counts as a failure, with LOGIN_FAILED, for every
//    candidate not locked: otherwise a namesake would switch off the victim's lock and trail;
//  - the password picks the candidate it matches, active ones first; when it matches
//    several active users, a branch_id of one of their companies decides, otherwise the
//    login is refused as ambiguous instead of guessing.
TokenResponse Service::Login(const Context& ctx, const std::string& login, const std::string& password,
                             const std::string& branchID, const std::string& ip, const std::string& userAgent) {
  auto log = logger::FromContext(ctx);
  auto agora = tokens_->Agora();
  auto candidatos = repo_->BuscarUsuariosPorLogin(ctx, login);

  Usuario u;
  if (candidatos.empty()) {
    VerificarSenha(password, kHashFicticio);
    throw CredenciaisInvalidas();
  } else if (candidatos.size() == 1) {
    u = std::move(candidatos.front());
    if (u.Bloqueado(agora)) {
      VerificarSenha(password, kHashFicticio);
      throw UsuarioBloqueado();
    }
    if (!VerificarSenha(password, u.PasswordHash)) {
      RegistrarFalha(ctx, u, "Senha incorreta");
      throw CredenciaisInvalidas();
    }
  } else {
    std::vector<Usuario*> acertos, errados;
    bool todosBloqueados = true;
    for (auto& c : candidatos) {
      if (c.Bloqueado(agora)) {
        VerificarSenha(password, kHashFicticio);
        continue;
      }
      todosBloqueados = false;
      (VerificarSenha(password, c.PasswordHash) ? acertos : errados).push_back(&c);
    }
    if (acertos.empty()) {
      // A guess that matched no one is a guess against each of them: every one counts it,
      // so a namesake cannot switch off another account's lock and trail.
      for (auto* c : errados) RegistrarFalha(ctx, *c, "Senha incorreta");
      throw todosBloqueados ? UsuarioBloqueado() : CredenciaisInvalidas();
    }
    std::vector<Usuario*> ativos;
    std::copy_if(acertos.begin(), acertos.end(), std::back_inserter(ativos), [](Usuario* c) { return c->Ativo; });
    if (ativos.empty()) throw UsuarioInativo();
    if (ativos.size() > 1 && !branchID.empty()) {
      auto filial = FilialInformada(branchID);
      std::vector<Usuario*> daFilial;
      for (auto* c : ativos)
        if (repo_->UsuarioPertenceAFilial(ctx, c->ID, filial)) daFilial.push_back(c);
      if (daFilial.empty()) throw FilialNaoPermitida();
      ativos = std::move(daFilial);
    }
    if (ativos.size() > 1)
      throw apperr::Conflict("AMBIGUOUS_LOGIN",
                             "Este login e senha correspondem a mais de um usuário. Entre com o e-mail ou informe "
                             "a filial.");
    u = std::move(*ativos.front());
  }

  if (!u.Ativo) throw UsuarioInativo();

  if (!branchID.empty()) {
    auto filial = FilialInformada(branchID);
    if (!repo_->UsuarioPertenceAFilial(ctx, u.ID, filial)) throw FilialNaoPermitida();
    u.BranchID = filial;
  }

  if (PrecisaRehash(u.PasswordHash)) {
    std::optional<std::string> novo;
    try {
      novo = HashSenha(password);
    } catch (const apperr::Error& e) {
      // A password the current rule refuses keeps its old hash: the login still succeeds.
      if (e.kind() != apperr::kValidation) log.Warn("falha ao atualizar hash da senha", {{"error", e.what()}});
    }
    if (novo) {
      try {
        database::InTxDoServico(*db_, ctx, [&](const Context& tx) { repo_->AtualizarSenha(tx, u.ID, *novo); });
      } catch (...) {
        log.Warn("falha ao atualizar hash da senha", {{"error", apperr::Texto(std::current_exception())}});
      }
    }
  }

  Emitido emitido;
  db_->InTx(ctx, [&](const Context& tx) {
    repo_->RegistrarLoginBemSucedido(tx, u.ID);
    emitido = EmitirTokens(tx, u, Uuid::V4(), ip, userAgent);
  });

  log.Info("login realizado", {{"user_id", u.ID.String()}, {"company_id", u.CompanyID.String()}, {"ip", ip}});
  RegistrarAcesso(ctx, "LOGIN", u.ID, u.CompanyID, u.Username, "");
  return std::move(emitido.resposta);
}

TokenResponse Service::Refresh(const Context& ctx, const std::string& refreshToken, const std::string& ip,
                               const std::string& userAgent) {
  auto hash = HashRefreshToken(refreshToken);
  std::optional<RefreshToken> reutilizado;
  TokenResponse resposta;
  db_->InTx(ctx, [&](const Context& tx) {
    auto rt = repo_->BuscarRefreshTokenParaAtualizacao(tx, hash);
    if (!rt) throw RefreshInvalido();
    if (rt->RevogadoEm) {
      // A replaced or ended token presented again: someone else may hold the newest one.
      // The whole family ends, and that must commit even though the answer is an error.
      repo_->RevogarFamilia(tx, rt->FamiliaID, motivo::kReutilizacaoDetectada);
      reutilizado = rt;
      return;
    }
    if (rt->ExpiraEm <= tokens_->Agora()) throw apperr::Unauthorized("REFRESH_TOKEN_EXPIRED", "Refresh token expirado");
    auto u = repo_->BuscarUsuarioPorID(tx, rt->UserID);
    if (!u.Ativo) throw UsuarioInativo();
    auto e = EmitirTokens(tx, u, rt->FamiliaID, ip, userAgent);
    repo_->RotacionarRefreshToken(tx, rt->ID, e.refreshID);
    resposta = std::move(e.resposta);
  });
  if (reutilizado) {
    logger::FromContext(ctx).Warn(
        "reutilização de refresh token detectada",
        {{"user_id", reutilizado->UserID.String()}, {"familia_id", reutilizado->FamiliaID.String()}, {"ip", ip}});
    throw apperr::Unauthorized("REFRESH_TOKEN_REUSED",
                               "Sessão encerrada por motivo de segurança. Faça login novamente.");
  }
  return resposta;
}

TokenResponse Service::TrocarFilial(const Context& ctx, const std::string& branchID, const std::string& refreshToken,
                                    const std::string& ip, const std::string& userAgent) {
  auto id = authctx::ExigirIdentidade(ctx);
  auto filial = FilialInformada(branchID);
  auto hash = HashRefreshToken(refreshToken);
  TokenResponse resposta;
  db_->InTx(ctx, [&](const Context& tx) {
    if (!repo_->UsuarioPertenceAFilial(tx, id->UserID, filial)) throw FilialNaoPermitida();
    auto rt = repo_->BuscarRefreshTokenParaAtualizacao(tx, hash);
    if (!rt) throw RefreshInvalido();
    if (rt->UserID != id->UserID) throw TokenDeOutroUsuario();
    if (!rt->Valido(tokens_->Agora()))
      throw apperr::Unauthorized("REFRESH_TOKEN_EXPIRED", "Sessão expirada. Faça login novamente.");
    auto u = repo_->BuscarUsuarioPorID(tx, id->UserID);
    if (u.CompanyID != id->CompanyID) throw UsuarioNaoEncontrado();
    if (!u.Ativo) throw UsuarioInativo();
    u.BranchID = filial;
    auto e = EmitirTokens(tx, u, rt->FamiliaID, ip, userAgent);
    repo_->RotacionarRefreshToken(tx, rt->ID, e.refreshID);
    resposta = std::move(e.resposta);
  });
  RegistrarAcesso(ctx, "BRANCH_SWITCHED", id->UserID, id->CompanyID, id->Username,
                  "Troca para a filial " + filial.String());
  return resposta;
}

void Service::Logout(const Context& ctx, const std::string& refreshToken, bool todasSessoes) {
  auto id = authctx::ExigirIdentidade(ctx);
  if (todasSessoes || refreshToken.empty()) {
    RegistrarAcesso(ctx, "LOGOUT", id->UserID, id->CompanyID, id->Username, "Encerramento de todas as sessões");
    database::InTxDoServico(*db_, ctx,
                            [&](const Context& tx) { repo_->RevogarTodasSessoes(tx, id->UserID, motivo::kLogout); });
    return;
  }
  // A failed lookup propagates: answering success would let the client believe a session
  // ended that may still be alive.
  auto rt = repo_->BuscarRefreshToken(ctx, HashRefreshToken(refreshToken));
  if (!rt) return;
  if (rt->UserID != id->UserID) throw TokenDeOutroUsuario();
  RegistrarAcesso(ctx, "LOGOUT", id->UserID, id->CompanyID, id->Username, "");
  database::InTxDoServico(*db_, ctx,
                          [&](const Context& tx) { repo_->RevogarFamilia(tx, rt->FamiliaID, motivo::kLogout); });
}

void Service::AlterarSenha(const Context& ctx, const std::string& senhaAtual, const std::string& novaSenha) {
  auto id = authctx::ExigirIdentidade(ctx);
  auto u = repo_->BuscarUsuarioPorID(ctx, id->UserID);
  if (u.CompanyID != id->CompanyID) throw UsuarioNaoEncontrado();
  // Guessing the current password with a session in hand is guessing a login password: it
  // counts towards the same lock, and a locked account changes nothing.
  if (u.Bloqueado(tokens_->Agora())) {
    VerificarSenha(senhaAtual, kHashFicticio);
    throw UsuarioBloqueado();
  }
  if (!VerificarSenha(senhaAtual, u.PasswordHash)) {
    RegistrarFalha(ctx, u, "Senha atual incorreta na troca de senha");
    throw apperr::ValidationFields({{"senha_atual", "Senha atual incorreta"}});
  }
  if (novaSenha == senhaAtual)
    throw apperr::ValidationFields({{"nova_senha", "A nova senha deve ser diferente da atual"}});
  auto hash = HashSenha(novaSenha);
  db_->InTx(ctx, [&](const Context& tx) {
    repo_->AtualizarSenha(tx, u.ID, hash);
    repo_->RevogarTodasSessoes(tx, u.ID, motivo::kSenhaAlterada);
  });
  RegistrarAcesso(ctx, "PASSWORD_CHANGED", id->UserID, id->CompanyID, id->Username,
                  "Senha alterada pelo próprio usuário");
}

UsuarioSessao Service::Perfil(const Context& ctx) {
  auto id = authctx::ExigirIdentidade(ctx);
  auto u = repo_->BuscarUsuarioPorID(ctx, id->UserID);
  if (u.CompanyID != id->CompanyID) throw UsuarioNaoEncontrado();
  return {u.ID,
          u.Nome,
          u.Email,
          u.Username,
          u.CompanyID,
          u.Empresa,
          id->BranchID,
          repo_->RolesDoUsuario(ctx, u.ID),
          PermissoesEfetivas(ctx, u)};
}

std::vector<FilialSessao> Service::Filiais(const Context& ctx) {
  auto id = authctx::ExigirIdentidade(ctx);
  return repo_->FiliaisDoUsuario(ctx, id->UserID);
}

authctx::Identity Service::Identidade(const Context& ctx, const Uuid& userID) {
  auto u = repo_->BuscarUsuarioPorID(ctx, userID);
  if (!u.Ativo || u.Bloqueado(tokens_->Agora()))
    throw apperr::Forbidden("USER_INACTIVE", "O usuário " + u.Username + " está inativo ou bloqueado no PDV");
  authctx::Identity id;
  id.UserID = u.ID;
  id.CompanyID = u.CompanyID;
  id.BranchID = u.BranchID;
  id.Username = u.Username;
  id.Roles = repo_->RolesDoUsuario(ctx, u.ID);
  auto permissoes = PermissoesEfetivas(ctx, u);
  id.Permissions = std::set<std::string>(permissoes.begin(), permissoes.end());
  id.SessionID = Uuid::V4();
  return id;
}

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<const TokenManager> tokens,
                                     std::shared_ptr<database::DB> db) {
  return std::make_shared<Service>(std::move(repo), std::move(tokens), std::move(db));
}

}  // namespace tivra::auth
