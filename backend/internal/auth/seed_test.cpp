/*
 * Runs seed::Executar against the database of the Cenario fixture and checks what it leaves
 * behind: table counts, log lines, the initial access text and whether the administrator can log
 * in. The password reaches the seed through the process-wide variable SEED_ADMIN_PASSWORD, so the
 * fixture unsets it before and after each test and a test sets it before calling the seed. Log
 * output lands in linhas_, which the tests search as text.
 */
#include "auth/seed.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "auth/cenario_test.h"

using namespace tivra;
using namespace tivra::auth::teste;

namespace {

class Seed : public Cenario {
 protected:
  void SetUp() override {
    Cenario::SetUp();
    ::unsetenv("SEED_ADMIN_PASSWORD");
    linhas_.clear();
    // The logger passes a view of each line, so emplace_back stores an owned copy that outlives
    // the call.
    logSeed_ = logger::New("info", "json", [this](std::string_view l) { linhas_.emplace_back(l); });
  }
  void TearDown() override {
    ::unsetenv("SEED_ADMIN_PASSWORD");
    Cenario::TearDown();
  }
  // Row counts in the order companies/branches/users/user_roles: "1/1/1/0" is an administrator
  // without a role link.
  std::string Contagem() {
    return Sql(
        "SELECT (SELECT count(*) FROM companies) || '/' || (SELECT count(*) FROM branches) || '/' || "
        "(SELECT count(*) FROM users) || '/' || (SELECT count(*) FROM user_roles)");
  }
  // Plain substring search over the raw JSON, so fragments such as "usuario_criado":true depend on
  // the logger writing no space after the colon.
  bool Logou(const std::string& trecho) {
    for (auto& l : linhas_)
      if (l.find(trecho) != std::string::npos) return true;
    return false;
  }

  // Declared before logSeed_, so it is destroyed after the logger that writes into it.
  std::vector<std::string> linhas_;
  logger::Logger logSeed_;
};

}  // namespace

TEST_F(Seed, PrimeiraExecucaoCriaOAdministradorQueEntraComAsteriscoNaMatriz) {
  ::setenv("SEED_ADMIN_PASSWORD", "Admin!2345", 1);
  auto r = seed::Executar(ctx_, *db_, logSeed_);
  EXPECT_TRUE(r.Criado);
  EXPECT_EQ(r.Username, "admin");
  EXPECT_EQ(r.Senha, "Admin!2345");
  EXPECT_EQ(Contagem(), "1/1/1/1");
  // A boolean cast to text reads "true", so "001true" means codigo 001 with matriz set.
  EXPECT_EQ(Sql("SELECT codigo || matriz::text FROM branches WHERE id = $1", {r.BranchID.String()}), "001true");
  EXPECT_TRUE(Logou(R"("msg":"seed concluído")"));
  EXPECT_TRUE(Logou(R"("usuario_criado":true)"));
  EXPECT_FALSE(Logou("usando senha padrão"));
  EXPECT_EQ(seed::TextoAcessoInicial(r), "\nAcesso inicial:\n  usuário: admin\n  senha:   Admin!2345\n\n");

  // With no branch given, Login keeps the user's stored branch, which must be the one just seeded.
  auto t = service_->Login(ctx_, "admin", "Admin!2345", "", "", "");
  EXPECT_EQ(t.Usuario.ID, r.UserID);
  EXPECT_EQ(t.Usuario.BranchID, r.BranchID);
  EXPECT_EQ(t.Usuario.Permissions, std::vector<std::string>{"*"});
  EXPECT_EQ(t.Usuario.Roles, std::vector<std::string>{"Administrador"});
  EXPECT_EQ(t.Usuario.Empresa, "PDV Demo");
}

TEST_F(Seed, SegundaExecucaoNaoCriaNadaNemTrocaASenha) {
  ::setenv("SEED_ADMIN_PASSWORD", "Primeira123", 1);
  auto r1 = seed::Executar(ctx_, *db_, logSeed_);
  ::setenv("SEED_ADMIN_PASSWORD", "Segunda456", 1);
  // Drops the first run's lines, so the "usuario_criado":false found below can only come from the
  // second run.
  linhas_.clear();
  auto r2 = seed::Executar(ctx_, *db_, logSeed_);
  EXPECT_FALSE(r2.Criado);
  EXPECT_EQ(r2.Senha, "");  // nothing to show: this run set no password
  EXPECT_EQ(r2.CompanyID, r1.CompanyID);
  EXPECT_EQ(r2.BranchID, r1.BranchID);
  EXPECT_EQ(r2.UserID, r1.UserID);
  EXPECT_EQ(Contagem(), "1/1/1/1");
  EXPECT_TRUE(Logou(R"("usuario_criado":false)"));
  EXPECT_EQ(seed::TextoAcessoInicial(r2).find("Segunda456"), std::string::npos);
  // This refusal is recorded as a failed attempt on the account; the correct password must still
  // be accepted right after it.
  EXPECT_EQ(Erro([&] { service_->Login(ctx_, "admin", "Segunda456", "", "", ""); }), "401 INVALID_CREDENTIALS");
  EXPECT_EQ(Erro([&] { service_->Login(ctx_, "admin", "Primeira123", "", "", ""); }), "ok");
}

TEST_F(Seed, SemSenhaDefinidaGeraUmaAleatoriaQueSoApareceNoAcessoInicial) {
  std::vector<std::string> senhas;
  for (const char* valor : {static_cast<const char*>(nullptr), ""}) {
    if (valor)
      ::setenv("SEED_ADMIN_PASSWORD", valor, 1);
    else
      ::unsetenv("SEED_ADMIN_PASSWORD");
    // An administrator of an earlier round steps aside so this run creates one.
    Sql("UPDATE users SET username = 'admin-' || left(id::text, 8), email = id::text || '@antigo.teste'");
    linhas_.clear();
    auto r = seed::Executar(ctx_, *db_, logSeed_);
    // Fatal on purpose: the checks below need a generated password, and senhas[1] exists only if
    // both rounds get past this point.
    ASSERT_TRUE(r.Criado);
    EXPECT_GE(r.Senha.size(), 12u);
    EXPECT_NO_THROW(auth::ValidarForcaSenha(r.Senha));
    EXPECT_NE(seed::TextoAcessoInicial(r).find(r.Senha), std::string::npos);
    EXPECT_TRUE(Logou("senha do administrador gerada aleatoriamente"));
    EXPECT_FALSE(Logou(r.Senha));
    // Only the hash is kept.
    EXPECT_EQ(Sql("SELECT count(*) FROM users WHERE id = $1 AND password_hash LIKE '$2b$%' AND "
                  "strpos(password_hash, $2) = 0",
                  {r.UserID.String(), r.Senha}),
              "1");
    EXPECT_EQ(Erro([&] { service_->Login(ctx_, "admin", r.Senha, "", "", ""); }), "ok");
    senhas.push_back(r.Senha);
  }
  EXPECT_NE(senhas[0], senhas[1]);
}

TEST_F(Seed, SenhaRecusadaPelaRegraNaoGravaNada) {
  ::setenv("SEED_ADMIN_PASSWORD", "curta1", 1);
  // "curta1" has 6 bytes, under the minimum of 8 in ValidarForcaSenha.
  EXPECT_EQ(Erro([&] { seed::Executar(ctx_, *db_, logSeed_); }), "422 VALIDATION_ERROR");
  EXPECT_EQ(Contagem(), "0/0/0/0");
}

TEST_F(Seed, SemOPerfilDeSistemaOSeedSegueSemVinculo) {
  // Limited to the role without a company, the one shared as a system profile.
  Sql("DELETE FROM roles WHERE nome = 'Administrador' AND company_id IS NULL");
  ::setenv("SEED_ADMIN_PASSWORD", "Admin!2345", 1);
  auto r = seed::Executar(ctx_, *db_, logSeed_);
  EXPECT_TRUE(r.Criado);
  EXPECT_EQ(Contagem(), "1/1/1/0");
}

TEST_F(Seed, FalhaNoMeioDesfazTudoEDizOnde) {
  // The administrator's insert fails after company and branch went in: all of it rolls back.
  Sql("ALTER TABLE users ADD CONSTRAINT bloqueio_teste CHECK (username <> 'admin')");
  ::setenv("SEED_ADMIN_PASSWORD", "Admin!2345", 1);
  try {
    seed::Executar(ctx_, *db_, logSeed_);
    FAIL();
  } catch (const apperr::Wrapped& e) {
    // Only the prefix is compared, because the rest is the text of the underlying error.
    EXPECT_TRUE(std::string(e.what()).starts_with("falha ao criar usuário administrador: ")) << e.what();
  }
  EXPECT_EQ(Contagem(), "0/0/0/0");
}
