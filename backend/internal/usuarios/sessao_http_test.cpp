// Access ends when the session ends: a token issued by the login stops working within a few
// seconds of its session being revoked or its user removed, whatever its own expiry says.
#include <gtest/gtest.h>

#include "auth/senha.h"
#include "usuarios/cenario_test.h"
#include "usuarios/servidor_test.h"

using namespace tivra;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Password of the users ComSenha creates and the default Entrar logs in with; the password-change
// case also sends it as senha_atual.
const std::string kSenha = "Segura123";

// Runs the real server on the base scenario's database, so logins, session endings and token
// checks all pass through HTTP. super_ is a superuser's token, used where someone else ends the
// user's access.
class SessaoPorHttp : public acesso_teste::Cenario {
 protected:
  void SetUp() override {
    Cenario::SetUp();
    srv_ = std::make_unique<acesso_teste::ServidorDeAcesso>(db_);
    super_ = srv_->Token(Banco(), superA);
    // The function-local static is hashed at the first SetUp and reused for the rest of the
    // process.
    static const std::string hash = auth::HashSenha(kSenha);
    hash_ = hash;
  }
  void TearDown() override {
    // The server goes first: its destructor shuts it down and joins its thread, so no request is
    // still using the database when the base scenario is torn down.
    srv_.reset();
    Cenario::TearDown();
  }

  Uuid ComSenha(const std::string& username) {
    auto id =
        *Uuid::Parse(Banco().Valor("INSERT INTO users (company_id, nome, email, username, password_hash) "
                                   "VALUES ($1, $2, $2 || '@loja.com', $2, $3) RETURNING id",
                                   {empresaA.String(), username, hash_}));
    // The user starts with one profile, so that the empty role_ids list sent by the profile case
    // really changes something.
    Vincular(id, PerfilDoSistema("Caixa"));
    return id;
  }
  std::pair<std::string, std::string> Entrar(const std::string& login, const std::string& senha = kSenha) {
    auto r = srv_->ChamarJson("POST", "/api/v1/auth/login", "", json{{"login", login}, {"password", senha}});
    EXPECT_EQ(r.status, 200) << r.corpo;
    return {r.corpo["data"].value("access_token", ""), r.corpo["data"].value("refresh_token", "")};
  }
  int Me(const std::string& access) { return srv_->Chamar("GET", "/api/v1/auth/me", access).status; }
  // Waits up to 5 s for the token to be refused.
  bool Recusado(const std::string& access) {
    // Polls because the refusal may take a moment to show: one request, then a 100 ms pause, until
    // 5 s have passed. Only 401 counts; another status keeps it waiting.
    auto ate = Clock::now() + 5s;
    while (Clock::now() < ate) {
      if (Me(access) == 401) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  std::unique_ptr<acesso_teste::ServidorDeAcesso> srv_;
  std::string super_, hash_;
};

TEST_F(SessaoPorHttp, TokenDeAcessoParaDeValerQuandoASessaoAcaba) {
  struct Caso {
    std::string nome;
    std::function<void(const Uuid& id, const std::string& access, const std::string& refresh)> encerrar;
  };
  std::vector<Caso> casos = {
      {"logout",
       [&](const Uuid&, const std::string& a, const std::string& r) {
         EXPECT_EQ(srv_->ChamarJson("POST", "/api/v1/auth/logout", a, json{{"refresh_token", r}}).status, 200);
       }},
      {"troca de senha",
       [&](const Uuid&, const std::string& a, const std::string&) {
         EXPECT_EQ(srv_->ChamarJson("POST", "/api/v1/auth/alterar-senha", a,
                                    json{{"senha_atual", kSenha}, {"nova_senha", "Outra12345"}})
                       .status,
                   200);
       }},
      {"reuso do refresh",
       [&](const Uuid&, const std::string&, const std::string& r) {
         // The first exchange spends r and succeeds; presenting the same r again must give 401,
         // and that reuse is what ends the session.
         EXPECT_EQ(srv_->ChamarJson("POST", "/api/v1/auth/refresh", "", json{{"refresh_token", r}}).status, 200);
         EXPECT_EQ(srv_->ChamarJson("POST", "/api/v1/auth/refresh", "", json{{"refresh_token", r}}).status, 401);
       }},
      {"desativação",
       [&](const Uuid& id, const std::string&, const std::string&) {
         EXPECT_EQ(srv_->ChamarJson("PUT", "/api/v1/usuarios/" + id.String(), super_, json{{"ativo", false}}).status,
                   200);
       }},
      {"exclusão",
       [&](const Uuid& id, const std::string&, const std::string&) {
         EXPECT_EQ(srv_->Chamar("DELETE", "/api/v1/usuarios/" + id.String(), super_).status, 200);
       }},
      {"perfis alterados",
       [&](const Uuid& id, const std::string&, const std::string&) {
         EXPECT_EQ(srv_->ChamarJson("PUT", "/api/v1/usuarios/" + id.String() + "/perfis", super_,
                                    json{{"role_ids", json::array()}})
                       .status,
                   200);
       }},
  };
  int n = 0;
  for (const auto& c : casos) {
    // One user per case, sessao0 to sessao5, because a case may leave its user with another
    // password, inactive or removed.
    std::string nome = "sessao" + std::to_string(n++);
    auto id = ComSenha(nome);
    auto [access, refresh] = Entrar(nome);
    auto [outroAccess, outroRefresh] = Entrar(nome);  // a second session of the same user
    // Proves the token worked beforehand, so that a later 401 can be put down to encerrar.
    ASSERT_EQ(Me(access), 200) << c.nome;
    c.encerrar(id, access, refresh);
    EXPECT_TRUE(Recusado(access)) << c.nome;
    // Recusado looks at the status alone; this further request checks the error code.
    auto r = srv_->Chamar("GET", "/api/v1/auth/me", access);
    EXPECT_EQ(r.corpo["error"]["code"], "INVALID_TOKEN") << c.nome;
    // Logging out ends that session only.
    if (c.nome == "logout") {
      EXPECT_EQ(Me(outroAccess), 200);
    }
  }
}

}  // namespace
