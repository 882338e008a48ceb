#pragma once
// Shared by the auth tests: a fresh database with the login service built on it, and
// helpers that write companies, branches and users straight into the tables.
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "apperr/apperr.h"
#include "auth/middleware.h"
#include "auth/senha.h"
#include "auth/service.h"
#include "testsupport/banco.h"

namespace tivra::auth::teste {

inline const std::string kSegredo = "segredo-de-teste-com-mais-de-32-bytes!!";

// bcrypt at cost 12 is slow on purpose; each password is hashed once per process.
inline std::string HashDe(const std::string& senha) {
  static std::mutex m;
  static std::map<std::string, std::string> cache;
  std::lock_guard l(m);
  auto& h = cache[senha];
  if (h.empty()) h = HashSenha(senha);
  return h;
}

struct Evento {
  std::string acao;
  Uuid user, empresa;
  std::string username, descricao;
};

// Keeps what the service reports; the audit trail itself belongs to another module.
class AuditorDeTeste : public Auditor {
 public:
  void RegistrarAcesso(const Context&, const std::string& acao, const Uuid& userID, const Uuid& companyID,
                       const std::string& username, const std::string& descricao) override {
    std::lock_guard l(m_);
    eventos_.push_back({acao, userID, companyID, username, descricao});
  }
  std::vector<Evento> Eventos() {
    std::lock_guard l(m_);
    return eventos_;
  }
  std::vector<std::string> Acoes() {
    std::vector<std::string> out;
    for (auto& e : Eventos()) out.push_back(e.acao);
    return out;
  }

 private:
  std::mutex m_;
  std::vector<Evento> eventos_;
};

inline std::optional<std::string> Opt(const std::string& s) {
  return s;
}

struct NovoUsuarioOpts {
  std::optional<Uuid> filial;
  bool superusuario = false;
  bool ativo = true;
  std::vector<std::string> perfis;  // system profile names
  std::string hash;                 // overrides the cost-12 hash of the password
};

class Cenario : public testsupport::ComBanco {
 protected:
  void SetUp() override {
    ComBanco::SetUp();
    log_ = logger::New("error", "json", [](std::string_view) {});
    ctx_ = logger::IntoContext(Context::Background(), log_);
    db_ = database::DB::Connect(ctx_, log_, Banco().Config());
    tokens_ = std::make_shared<TokenManager>(kSegredo, "tivra", std::chrono::minutes(15), std::chrono::hours(168));
    repo_ = NovoRepository(db_);
    auditor_ = std::make_shared<AuditorDeTeste>();
    service_ = NovoService(repo_, tokens_, db_);
    service_->ComAuditoria(auditor_);
  }
  void TearDown() override {
    service_.reset();
    repo_.reset();
    if (db_) db_->Close();
    db_.reset();
    ComBanco::TearDown();
  }

  std::string Sql(const std::string& sql, const std::vector<std::optional<std::string>>& p = {}) {
    auto r = Banco().Consultar(sql, p);
    return r.empty() || !r.front() ? "" : *r.front();
  }

  Uuid NovaEmpresa(const std::string& cnpj, const std::string& fantasia = "",
                   const std::string& razao = "Empresa LTDA") {
    return *Uuid::Parse(
        Sql("INSERT INTO companies (razao_social, nome_fantasia, cnpj) VALUES ($1, NULLIF($2, ''), $3) "
            "RETURNING id",
            {razao, fantasia, cnpj}));
  }

  Uuid NovaFilial(const Uuid& empresa, const std::string& codigo, bool matriz = false, bool ativa = true) {
    return *Uuid::Parse(
        Sql("INSERT INTO branches (company_id, codigo, nome, matriz, ativo) "
            "VALUES ($1, $2, 'Filial ' || $2, $3, $4) RETURNING id",
            {empresa.String(), codigo, matriz ? "true" : "false", ativa ? "true" : "false"}));
  }

  Uuid NovoUsuario(const Uuid& empresa, const std::string& username, const std::string& senha,
                   const NovoUsuarioOpts& o = {}) {
    auto id = *Uuid::Parse(
        Sql("INSERT INTO users (company_id, branch_id, nome, email, username, password_hash, superusuario, ativo) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING id",
            {empresa.String(), o.filial ? Opt(o.filial->String()) : std::nullopt, "Nome de " + username,
             username + "@" + empresa.String().substr(0, 8) + ".com.br", username,
             o.hash.empty() ? HashDe(senha) : o.hash, o.superusuario ? "true" : "false", o.ativo ? "true" : "false"}));
    for (const auto& p : o.perfis)
      Sql("INSERT INTO user_roles (user_id, role_id) SELECT $1, id FROM roles WHERE nome = $2 AND company_id IS NULL",
          {id.String(), p});
    return id;
  }

  // The context of a request authenticated with this access token.
  Context ComToken(const std::string& access) {
    Middleware mw(tokens_);
    return authctx::Into(ctx_, mw.Identificar("Bearer " + access));
  }

  TokenResponse Entrar(const std::string& login, const std::string& senha, const std::string& filial = "") {
    return service_->Login(ctx_, login, senha, filial, "192.0.2.10", "teste/1.0");
  }

  // "STATUS CODE" of the apperr::Error f throws, or "ok".
  static std::string Erro(const std::function<void()>& f) {
    try {
      f();
    } catch (const apperr::Error& e) {
      return std::to_string(e.status()) + " " + e.code();
    }
    return "ok";
  }

  logger::Logger log_;
  Context ctx_ = Context::Background();
  std::shared_ptr<database::DB> db_;
  std::shared_ptr<TokenManager> tokens_;
  std::shared_ptr<Repository> repo_;
  std::shared_ptr<AuditorDeTeste> auditor_;
  std::shared_ptr<Service> service_;
};

}  // namespace tivra::auth::teste
