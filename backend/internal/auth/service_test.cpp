/*
 * Drives the auth service end to end and checks what each call leaves behind. SetUp inserts one
 * company with two branches and the user ana before each test. The tests then log in through
 * Entrar or call the service directly, and turn a bearer token into a caller context with
 * ComToken. Results are read from the returned values, from the "status CODE" text that Erro gives
 * for a thrown error, from database rows through Sql, and from the events gathered by auditor_.
 * Locks and expiries are reached by rewriting row timestamps, so no test waits for time to pass.
 */
#include "auth/service.h"

#include <crypt.h>

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auditoria/service.h"
#include "auth/cenario_test.h"

using namespace tivra;
using namespace tivra::auth::teste;

namespace {

// Both values mix letters and digits, so the password rule accepts them. kOutra is the wrong
// password for ana and, in the two-company tests, the right one for her namesake.
const std::string kSenha = "Segura123";
const std::string kOutra = "Outra456x";

class Login : public Cenario {
 protected:
  // ana's default branch is matriz_, so a result showing filial2_ can only come from an explicit
  // choice. Her two profiles let the tests see permissions merged from more than one role.
  void SetUp() override {
    Cenario::SetUp();
    empresa_ = NovaEmpresa("11111111000111", "Loja da Ana");
    matriz_ = NovaFilial(empresa_, "001", true);
    filial2_ = NovaFilial(empresa_, "002");
    ana_ = NovoUsuario(empresa_, "ana", kSenha, {.filial = matriz_, .perfis = {"Caixa", "Estoque"}});
  }

  // Sql answers in text, so counters are compared with strings such as "5".
  std::string Falhas(const Uuid& u) { return Sql("SELECT falhas_login FROM users WHERE id = $1", {u.String()}); }
  // A user who was never locked has a null bloqueado_ate; the comparison is then null rather than
  // true, and this returns false.
  bool Bloqueado(const Uuid& u) {
    return Sql("SELECT bloqueado_ate > NOW() FROM users WHERE id = $1", {u.String()}) == "t";
  }
  // Gives the revocation reasons of the user's refresh tokens, oldest first, as in
  // "ROTACIONADO,VIVO". The COALESCE matters because string_agg skips nulls: without it a live
  // token would vanish from the list instead of showing as VIVO.
  std::string Motivos(const Uuid& u) {
    return Sql(
        "SELECT string_agg(COALESCE(motivo_revogacao, 'VIVO'), ',' ORDER BY created_at, id) "
        "FROM refresh_tokens WHERE user_id = $1",
        {u.String()});
  }

  Uuid empresa_, matriz_, filial2_, ana_;
};

}  // namespace

// Three spellings of the same user must resolve to one row. The e-mail is built from the first
// eight characters of the company id, and its capital A checks that case is ignored there too.
TEST_F(Login, PorEmailOuUsuarioEmQualquerCaixaDevolveTokens) {
  for (const auto& login :
       std::vector<std::string>{"ana", "ANA", "Ana@" + empresa_.String().substr(0, 8) + ".com.br"}) {
    auto r = Entrar(login, kSenha);
    EXPECT_EQ(r.TokenType, "Bearer");
    // 900 seconds is the 15 minutes that ExpiresAt is compared with below.
    EXPECT_EQ(r.ExpiresIn, 900);
    // 32 random bytes in unpadded base64url: ten groups of three bytes give 40 characters and the
    // last two bytes give 3 more, 43 in all.
    EXPECT_EQ(r.RefreshToken.size(), 43u);
    auto c = tokens_->ValidarAcesso(r.AccessToken);
    EXPECT_EQ(c.Subject, ana_.String());
    EXPECT_EQ(c.BranchID, matriz_.String());
    EXPECT_EQ(c.Roles, (std::vector<std::string>{"Caixa", "Estoque"}));
    // The permissions of two profiles are merged into one sorted list; the next two checks look
    // for one permission from each side of that merge.
    EXPECT_TRUE(std::is_sorted(c.Permissions.begin(), c.Permissions.end()));
    EXPECT_NE(std::find(c.Permissions.begin(), c.Permissions.end(), "cash.open"), c.Permissions.end());
    EXPECT_NE(std::find(c.Permissions.begin(), c.Permissions.end(), "inventory.adjust"), c.Permissions.end());
    EXPECT_EQ(r.Usuario.Empresa, "Loja da Ana");
    EXPECT_EQ(r.Usuario.Username, "ana");
    EXPECT_EQ(r.Usuario.Permissions, c.Permissions);
    // Five seconds of slack cover the time between issuing the token and reading the clock here.
    EXPECT_LE(std::chrono::abs(r.ExpiresAt - (tempo::Agora() + std::chrono::minutes(15))), std::chrono::seconds(5));
  }
  // Only the stored form of the refresh token is kept, with the client's address and agent.
  EXPECT_EQ(Sql("SELECT count(*) FROM refresh_tokens WHERE user_id = $1 AND ip = '192.0.2.10' AND user_agent = "
                "'teste/1.0' AND length(token_hash) = 64 AND expira_em > NOW() + interval '167 hours'",
                {ana_.String()}),
            "3");
  // Each login opens its own family, so ending one session by reuse leaves the others alone.
  EXPECT_EQ(Sql("SELECT count(DISTINCT familia_id) FROM refresh_tokens WHERE user_id = $1", {ana_.String()}), "3");
  EXPECT_EQ(Sql("SELECT last_login_at IS NOT NULL FROM users WHERE id = $1", {ana_.String()}), "t");
  EXPECT_EQ(auditor_->Acoes(), (std::vector<std::string>{"LOGIN", "LOGIN", "LOGIN"}));

  // This fourth login comes after the event check above, which expects exactly three LOGIN
  // entries.
  nlohmann::json j = Entrar("ana", kSenha);
  for (auto k : {"access_token", "refresh_token", "token_type", "expires_in", "expires_at", "usuario"})
    EXPECT_TRUE(j.contains(k)) << k;
  for (auto k : {"id", "nome", "email", "username", "company_id", "empresa", "branch_id", "roles", "permissions"})
    EXPECT_TRUE(j["usuario"].contains(k)) << k;
}

TEST_F(Login, EmpresaSemNomeFantasiaMostraARazaoSocialEEnderecoInvalidoNaoEGravado) {
  auto e = NovaEmpresa("22222222000122", "", "Razão Social SA");
  NovoUsuario(e, "bia", kSenha);
  // Calls Login directly because the test needs its own address text. An address that does not
  // parse must not stop the login; the row is stored with a null ip.
  auto r = service_->Login(ctx_, "bia", kSenha, "", "não-é-ip", "");
  EXPECT_EQ(r.Usuario.Empresa, "Razão Social SA");
  EXPECT_FALSE(r.Usuario.BranchID.has_value());
  EXPECT_TRUE(r.Usuario.Roles.empty());
  EXPECT_TRUE(r.Usuario.Permissions.empty());
  // A missing branch must appear as null and empty lists as [], so the keys stay present for
  // whoever reads the JSON.
  nlohmann::json j = r.Usuario;
  EXPECT_TRUE(j["branch_id"].is_null());
  EXPECT_EQ(j["roles"], nlohmann::json::array());
  EXPECT_EQ(j["permissions"], nlohmann::json::array());
  // Only bia logs in during this test, so the single row with a null ip is hers.
  EXPECT_EQ(Sql("SELECT count(*) FROM refresh_tokens WHERE ip IS NULL"), "1");
}

TEST_F(Login, SuperusuarioTemAsteriscoMasConservaOsPerfis) {
  NovoUsuario(empresa_, "root", kSenha, {.superusuario = true, .perfis = {"Caixa"}});
  auto r = Entrar("root", kSenha);
  // The asterisk replaces the permissions that Caixa would bring instead of being added to them,
  // while the role name itself stays visible.
  EXPECT_EQ(r.Usuario.Permissions, std::vector<std::string>{"*"});
  EXPECT_EQ(r.Usuario.Roles, std::vector<std::string>{"Caixa"});
  EXPECT_EQ(tokens_->ValidarAcesso(r.AccessToken).Permissions, std::vector<std::string>{"*"});
  // Perfil works the permissions out again from the user's data, so it has to apply the same
  // superuser rule as the token.
  auto perfil = service_->Perfil(ComToken(r.AccessToken));
  EXPECT_EQ(perfil.Permissions, std::vector<std::string>{"*"});
}

TEST_F(Login, CredenciaisErradasEDesconhecidas) {
  // An unknown name and a wrong password get the same answer, so a caller cannot tell from it
  // which user names exist.
  EXPECT_EQ(Erro([&] { Entrar("ninguem", kSenha); }), "401 INVALID_CREDENTIALS");
  EXPECT_EQ(Erro([&] { Entrar("ana", kOutra); }), "401 INVALID_CREDENTIALS");
  EXPECT_EQ(Falhas(ana_), "1");
  auto ev = auditor_->Eventos();
  ASSERT_EQ(ev.size(), 1u);  // the unknown login records nothing
  EXPECT_EQ(ev[0].acao, "LOGIN_FAILED");
  EXPECT_EQ(ev[0].descricao, "Senha incorreta");
  EXPECT_EQ(ev[0].user, ana_);
  EXPECT_EQ(ev[0].empresa, empresa_);
  // A deleted user is not found.
  Sql("UPDATE users SET deleted_at = NOW() WHERE id = $1", {ana_.String()});
  // The password is right here, yet the answer is the same as for an unknown name.
  EXPECT_EQ(Erro([&] { Entrar("ana", kSenha); }), "401 INVALID_CREDENTIALS");
}

TEST_F(Login, CincoSenhasErradasBloqueiamQuinzeMinutos) {
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(Erro([&] { Entrar("ana", kOutra); }), "401 INVALID_CREDENTIALS") << i;
    // The fifth failure sets the lock but is itself still answered with 401; the 403 starts with
    // the sixth attempt.
    EXPECT_EQ(Bloqueado(ana_), i == 5) << i;
  }
  // A window of one minute either side of 15 absorbs the time the test itself takes.
  EXPECT_EQ(Sql("SELECT bloqueado_ate BETWEEN NOW() + interval '14 minutes' AND NOW() + interval '16 minutes' "
                "FROM users WHERE id = $1",
                {ana_.String()}),
            "t");
  // Locked: the right password is refused and the counter does not move.
  EXPECT_EQ(Erro([&] { Entrar("ana", kSenha); }), "403 USER_LOCKED");
  EXPECT_EQ(Erro([&] { Entrar("ana", kOutra); }), "403 USER_LOCKED");
  // Still 5 after the refused wrong password: attempts during a lock are turned away before they
  // are counted, so they cannot extend it.
  EXPECT_EQ(Falhas(ana_), "5");

  // The lock runs out but the counter stays: one more wrong password locks again.
  Sql("UPDATE users SET bloqueado_ate = NOW() - interval '1 second' WHERE id = $1", {ana_.String()});
  // The counter still stands at 5, so one more failure is enough to reach the limit again, and the
  // lock check follows the password check only once the old lock has passed.
  EXPECT_EQ(Erro([&] { Entrar("ana", kOutra); }), "401 INVALID_CREDENTIALS");
  EXPECT_TRUE(Bloqueado(ana_));
  EXPECT_EQ(Erro([&] { Entrar("ana", kSenha); }), "403 USER_LOCKED");

  // Once it runs out again, the right password clears counter and lock.
  Sql("UPDATE users SET bloqueado_ate = NOW() - interval '1 second' WHERE id = $1", {ana_.String()});
  EXPECT_EQ(Erro([&] { Entrar("ana", kSenha); }), "ok");
  EXPECT_EQ(Falhas(ana_), "0");
  EXPECT_EQ(Sql("SELECT bloqueado_ate IS NULL FROM users WHERE id = $1", {ana_.String()}), "t");
}

TEST_F(Login, SenhasErradasSimultaneasSaoTodasContadas) {
  // Four threads stay below the limit of five, so none of them can meet a lock and every one
  // expects 401. If the counter were read and written back in separate unguarded steps, two
  // threads could store the same number and the total would fall short of 4.
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] { EXPECT_EQ(Erro([&] { Entrar("ana", kOutra); }), "401 INVALID_CREDENTIALS"); });
  // Every attempt must have finished before the counter is read.
  for (auto& t : ts) t.join();
  EXPECT_EQ(Falhas(ana_), "4");
}

TEST_F(Login, UsuarioInativo) {
  auto u = NovoUsuario(empresa_, "ivo", kSenha, {.ativo = false});
  // The inactive state is told only to someone who knows the password. A wrong one gets the
  // general answer and counts as a failure like any other.
  EXPECT_EQ(Erro([&] { Entrar("ivo", kOutra); }), "401 INVALID_CREDENTIALS");
  EXPECT_EQ(Falhas(u), "1");
  EXPECT_EQ(Erro([&] { Entrar("ivo", kSenha); }), "403 USER_INACTIVE");
}

TEST_F(Login, FilialEscolhidaNoLogin) {
  auto outra = NovaEmpresa("33333333000133");
  // This branch is active and the head branch of its company; it is refused only because it
  // belongs to a company other than ana's.
  auto filialAlheia = NovaFilial(outra, "001", true);
  auto inativa = NovaFilial(empresa_, "003", false, false);
  // The chosen branch overrides the default matriz_ in the returned user, and the next line checks
  // the same for the token's claim.
  EXPECT_EQ(Entrar("ana", kSenha, filial2_.String()).Usuario.BranchID, filial2_);
  EXPECT_EQ(tokens_->ValidarAcesso(Entrar("ana", kSenha, filial2_.String()).AccessToken).BranchID, filial2_.String());
  EXPECT_EQ(Erro([&] { Entrar("ana", kSenha, filialAlheia.String()); }), "403 BRANCH_NOT_ALLOWED");
  EXPECT_EQ(Erro([&] { Entrar("ana", kSenha, inativa.String()); }), "403 BRANCH_NOT_ALLOWED");
  // Erro gives only status and code, so the exception is caught by hand to read its field map.
  // FAIL covers the case where nothing is thrown.
  try {
    Entrar("ana", kSenha, "matriz");
    FAIL();
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.status(), 422);
    ASSERT_NE(e.fields(), nullptr);
    EXPECT_EQ(e.fields()->at("branch_id"), "Identificador inválido");
  }
}

TEST_F(Login, HashAntigoEReescritoComCusto12SalvoSeASenhaNaoPassaMaisNaRegra) {
  // Builds a bcrypt hash with cost 10. With null random bytes the library draws the salt itself,
  // crypt_r needs its crypt_data zeroed beforehand, and its result points into d, so it is copied
  // into a string before d goes away.
  auto custo10 = [](const std::string& senha) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_gensalt_rn("$2b$", 10, nullptr, 0, setting, sizeof setting);
    crypt_data d{};
    return std::string(crypt_r(senha.c_str(), setting, &d));
  };
  auto velho = custo10(kSenha);
  // This password has no digit, so the current rule would reject it if it were chosen today.
  auto fraca = custo10("abcdefgh");
  auto u1 = NovoUsuario(empresa_, "velho", kSenha, {.hash = velho});
  auto u2 = NovoUsuario(empresa_, "fraco", "", {.hash = fraca});

  Entrar("velho", kSenha);
  auto novo = Sql("SELECT password_hash FROM users WHERE id = $1", {u1.String()});
  // The first seven characters hold the bcrypt variant and the cost. The check that follows proves
  // the new hash was made from the same password.
  EXPECT_EQ(novo.substr(0, 7), "$2b$12$");
  EXPECT_TRUE(auth::VerificarSenha(kSenha, novo));

  // An old password that breaks today's rule must still let its owner in. Only the rewriting is
  // skipped, so the stored hash is unchanged to the last character.
  EXPECT_EQ(Erro([&] { Entrar("fraco", "abcdefgh"); }), "ok");
  EXPECT_EQ(Sql("SELECT password_hash FROM users WHERE id = $1", {u2.String()}), fraca);
}

// The same login text in two companies: each user logs in with his own password, and a
// wrong password locks neither.
TEST_F(Login, LoginDeMesmoNomeEmDuasEmpresasEscolhidoPelaSenha) {
  auto outra = NovaEmpresa("44444444000144", "Outra Loja");
  auto matrizOutra = NovaFilial(outra, "001", true);
  auto ana2 = NovoUsuario(outra, "ana", kOutra, {.filial = matrizOutra});

  // The text alone names both users; the password decides which of them is logged in, and with him
  // the company.
  EXPECT_EQ(Entrar("ana", kSenha).Usuario.ID, ana_);
  EXPECT_EQ(Entrar("ANA", kOutra).Usuario.ID, ana2);
  EXPECT_EQ(Entrar("ana", kOutra).Usuario.Empresa, "Outra Loja");

  // A password that matches neither is a guess against both: each counts it and locks.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Erro([&] { Entrar("ana", "Errada999"); }), "401 INVALID_CREDENTIALS");
  // Both counters rise on each attempt, so five attempts bring both users to the limit together.
  EXPECT_EQ(Falhas(ana_), "5");
  EXPECT_EQ(Falhas(ana2), "5");
  // With both users locked nobody is left to try the password on, so the lock itself is reported.
  EXPECT_EQ(Erro([&] { Entrar("ana", kSenha); }), "403 USER_LOCKED");
  // Without a WHERE this clears both users at once, giving the next part a clean start.
  Sql("UPDATE users SET falhas_login = 0, bloqueado_ate = NULL");
  EXPECT_EQ(Erro([&] { Entrar("ana", kSenha); }), "ok");
  EXPECT_EQ(Erro([&] { Entrar("ana", kOutra); }), "ok");

  // A user locked through his own e-mail does not shut the other one out.
  auto email2 = Sql("SELECT email FROM users WHERE id = $1", {ana2.String()});
  // The e-mail names ana2 alone, so these failures do not touch the other ana's counter.
  for (int i = 0; i < 5; ++i) Erro([&] { Entrar(email2, "Errada999"); });
  EXPECT_TRUE(Bloqueado(ana2));
  EXPECT_EQ(Entrar("ana", kSenha).Usuario.ID, ana_);
  // ana2 is locked and kOutra does not match the remaining ana, so the answer is a plain 401 and
  // the lock is not revealed. By e-mail, where ana2 is the only one named, the same password gives
  // 403.
  EXPECT_EQ(Erro([&] { Entrar("ana", kOutra); }), "401 INVALID_CREDENTIALS");
  EXPECT_EQ(Erro([&] { Entrar(email2, kOutra); }), "403 USER_LOCKED");
  // Locks both users again, this time directly in the rows, to reach the case where every user
  // behind the text is locked.
  Sql("UPDATE users SET bloqueado_ate = NOW() + interval '1 minute'");
  EXPECT_EQ(Erro([&] { Entrar("ana", kSenha); }), "403 USER_LOCKED");
}

// Someone who owns one "ana" guesses at the other's password, logging in as himself in
// between to keep his own counter at zero: the guesses still lock and audit the victim.
TEST_F(Login, HomonimoNaoDesligaOBloqueioNemATrilhaDaVitima) {
  auto outra = NovaEmpresa("66666666000166", "Loja do Atacante");
  auto atacante = NovoUsuario(outra, "ana", kOutra, {.filial = NovaFilial(outra, "001", true)});
  // Even rounds present a wrong password and odd rounds a successful login as the other user, 20
  // of each. The fifth wrong guess comes at i = 8, so the limit is reached early even though that
  // user's own counter is reset after each guess.
  for (int i = 0; i < 40; ++i) {
    if (i % 2 == 0) {
      Erro([&] { Entrar("ana", "Palpite" + std::to_string(i)); });
    } else {
      Erro([&] { Entrar("ana", kOutra); });
    }
  }
  EXPECT_TRUE(Bloqueado(ana_));
  // His counter goes from 0 to 1 and back with each pair of rounds, so he never comes near the
  // limit.
  EXPECT_FALSE(Bloqueado(atacante));
  int falhasDaVitima = 0;
  for (auto& e : auditor_->Eventos())
    if (e.acao == "LOGIN_FAILED" && e.user == ana_) falhasDaVitima++;
  // Reaching the lock takes five failures, and each must leave its event about ana. Further ones
  // would not be wrong, so only the minimum is checked.
  EXPECT_GE(falhasDaVitima, 5);
  EXPECT_EQ(Erro([&] { Entrar("ana", kSenha); }), "401 INVALID_CREDENTIALS");  // locked: only the other matches
  EXPECT_EQ(Erro([&] { Entrar(Sql("SELECT email FROM users WHERE id = $1", {ana_.String()}), kSenha); }),
            "403 USER_LOCKED");
}

TEST_F(Login, AlterarSenhaComSenhaAtualErradaContaParaOBloqueio) {
  auto s = Entrar("ana", kSenha);
  auto ctx = ComToken(s.AccessToken);
  // A wrong current password is a field error, 422, and not a 401, because the caller is already
  // authenticated. The fifth still answers 422, as it is the one that sets the lock.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(Erro([&] { service_->AlterarSenha(ctx, "Errada" + std::to_string(i), "Nova12345"); }),
              "422 VALIDATION_ERROR");
  EXPECT_TRUE(Bloqueado(ana_));
  // Locked: even the right current password changes nothing.
  EXPECT_EQ(Erro([&] { service_->AlterarSenha(ctx, kSenha, "Nova12345"); }), "403 USER_LOCKED");
  // Login and password change share one counter and one lock, so failures in either close both.
  EXPECT_EQ(Erro([&] { Entrar("ana", kSenha); }), "403 USER_LOCKED");
}

TEST_F(Login, MesmoLoginEMesmaSenhaEmDuasEmpresasPedeAFilial) {
  auto outra = NovaEmpresa("55555555000155");
  auto matrizOutra = NovaFilial(outra, "001", true);
  auto ana2 = NovoUsuario(outra, "ana", kSenha);
  // Both users match the password, so nothing tells them apart and the service asks for a branch
  // instead of choosing one.
  EXPECT_EQ(Erro([&] { Entrar("ana", kSenha); }), "409 AMBIGUOUS_LOGIN");
  // A branch belongs to one company, which settles the user. ana2 has no default branch and still
  // gets in with an explicit one.
  EXPECT_EQ(Entrar("ana", kSenha, matrizOutra.String()).Usuario.ID, ana2);
  EXPECT_EQ(Entrar("ana", kSenha, filial2_.String()).Usuario.ID, ana_);
  // A branch that belongs to neither company removes both candidates, so the answer is about the
  // branch and no longer about ambiguity.
  EXPECT_EQ(Erro([&] { Entrar("ana", kSenha, Uuid::V4().String()); }), "403 BRANCH_NOT_ALLOWED");
  // An inactive namesake never makes the login ambiguous.
  Sql("UPDATE users SET ativo = FALSE WHERE id = $1", {ana2.String()});
  EXPECT_EQ(Entrar("ana", kSenha).Usuario.ID, ana_);
  Sql("UPDATE users SET ativo = FALSE WHERE id = $1", {ana_.String()});
  // Now both users are inactive. The password still matches, so the caller is told the state
  // rather than getting a general 401.
  EXPECT_EQ(Erro([&] { Entrar("ana", kSenha); }), "403 USER_INACTIVE");
}

TEST_F(Login, RefreshRotacionaEReusoEncerraAFamilia) {
  auto r1 = Entrar("ana", kSenha);
  // Refresh takes ctx_, which carries no identity: the refresh token is the only proof needed
  // here.
  auto r2 = service_->Refresh(ctx_, r1.RefreshToken, "192.0.2.11", "teste/2.0");
  EXPECT_NE(r2.RefreshToken, r1.RefreshToken);
  EXPECT_EQ(tokens_->ValidarAcesso(r2.AccessToken).Subject, ana_.String());
  // Rotation stays inside the family, which is what lets a later reuse end the whole chain.
  EXPECT_EQ(Sql("SELECT count(DISTINCT familia_id) FROM refresh_tokens"), "1");
  // The old row points at its replacement. The tokens are looked up by hash because their plain
  // text is not stored.
  EXPECT_EQ(Sql("SELECT a.substituido_por = b.id FROM refresh_tokens a, refresh_tokens b "
                "WHERE a.token_hash = $1 AND b.token_hash = $2",
                {auth::HashRefreshToken(r1.RefreshToken), auth::HashRefreshToken(r2.RefreshToken)}),
            "t");
  EXPECT_EQ(Motivos(ana_), "ROTACIONADO,VIVO");

  auto r3 = service_->Refresh(ctx_, r2.RefreshToken, "", "");
  // The token before the last one comes back: the whole family ends, the newest included.
  EXPECT_EQ(Erro([&] { service_->Refresh(ctx_, r1.RefreshToken, "", ""); }), "401 REFRESH_TOKEN_REUSED");
  // Only the row that was still live gets the new reason; rows already rotated keep theirs, so the
  // history stays readable.
  EXPECT_EQ(Motivos(ana_), "ROTACIONADO,ROTACIONADO,REUTILIZACAO_DETECTADA");
  // r3 was never used, but it was revoked with its family, and a revoked token coming back is
  // treated as reuse.
  EXPECT_EQ(Erro([&] { service_->Refresh(ctx_, r3.RefreshToken, "", ""); }), "401 REFRESH_TOKEN_REUSED");
  // Another session of the same user is untouched.
  auto outra = Entrar("ana", kSenha);
  EXPECT_EQ(Erro([&] { service_->Refresh(ctx_, outra.RefreshToken, "", ""); }), "ok");
}

TEST_F(Login, RefreshDesconhecidoExpiradoOuDeUsuarioInativo) {
  auto r = Entrar("ana", kSenha);
  EXPECT_EQ(Erro([&] { service_->Refresh(ctx_, "desconhecido", "", ""); }), "401 INVALID_REFRESH_TOKEN");
  // A token that matches no row cannot be tied to a family, so nothing is revoked.
  EXPECT_EQ(Motivos(ana_), "VIVO");

  Sql("UPDATE users SET ativo = FALSE WHERE id = $1", {ana_.String()});
  EXPECT_EQ(Erro([&] { service_->Refresh(ctx_, r.RefreshToken, "", ""); }), "403 USER_INACTIVE");
  EXPECT_EQ(Motivos(ana_), "VIVO");  // rolled back whole
  Sql("UPDATE users SET ativo = TRUE WHERE id = $1", {ana_.String()});

  // A locked user still refreshes: the lock guards passwords, not sessions.
  Sql("UPDATE users SET bloqueado_ate = NOW() + interval '10 minutes' WHERE id = $1", {ana_.String()});
  // The refusal for the inactive user left this token live, so it works as soon as he is active
  // again.
  auto r2 = service_->Refresh(ctx_, r.RefreshToken, "", "");

  // Moves every row into the past, including the one just issued, so r2 is unrevoked but expired.
  Sql("UPDATE refresh_tokens SET expira_em = NOW() - interval '1 second'");
  EXPECT_EQ(Erro([&] { service_->Refresh(ctx_, r2.RefreshToken, "", ""); }), "401 REFRESH_TOKEN_EXPIRED");

  Sql("UPDATE users SET deleted_at = NOW() WHERE id = $1", {ana_.String()});
  // The expiry is pushed forward again so that the deleted user, and not the date, is the reason
  // for the refusal.
  Sql("UPDATE refresh_tokens SET expira_em = NOW() + interval '1 day'");
  EXPECT_EQ(Erro([&] { service_->Refresh(ctx_, r2.RefreshToken, "", ""); }), "404 USER_NOT_FOUND");
}

TEST_F(Login, DoisRefreshSimultaneosComOMesmoTokenUmVenceOOutroEncerraASessao) {
  auto r = Entrar("ana", kSenha);
  std::string a, b;
  // Each thread writes only its own string, and both are read after the joins, so no lock is
  // needed.
  std::thread t1([&] { a = Erro([&] { service_->Refresh(ctx_, r.RefreshToken, "", ""); }); });
  std::thread t2([&] { b = Erro([&] { service_->Refresh(ctx_, r.RefreshToken, "", ""); }); });
  t1.join();
  t2.join();
  // Either thread may win, so the two results are compared without regard to order.
  std::multiset<std::string> resultados{a, b};
  EXPECT_EQ(resultados, (std::multiset<std::string>{"ok", "401 REFRESH_TOKEN_REUSED"}));
  // The loser finds the token already rotated, which counts as reuse and ends the family,
  // including the token the winner has just received. No live row remains.
  EXPECT_EQ(Sql("SELECT count(*) FROM refresh_tokens WHERE revogado_em IS NULL"), "0");
}

TEST_F(Login, TrocaDeFilial) {
  auto r = Entrar("ana", kSenha);
  auto ctx = ComToken(r.AccessToken);
  // The identity comes from the access token in ctx, and the refresh token is rotated at the same
  // time, so the caller must keep both new tokens.
  auto t = service_->TrocarFilial(ctx, filial2_.String(), r.RefreshToken, "192.0.2.12", "ua");
  EXPECT_EQ(t.Usuario.BranchID, filial2_);
  EXPECT_EQ(tokens_->ValidarAcesso(t.AccessToken).BranchID, filial2_.String());
  EXPECT_EQ(Motivos(ana_), "ROTACIONADO,VIVO");
  auto ev = auditor_->Eventos();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back().acao, "BRANCH_SWITCHED");
  EXPECT_EQ(ev.back().descricao, "Troca para a filial " + filial2_.String());

  // The refresh row keeps no branch: the next refresh is back on the default one.
  auto depois = service_->Refresh(ctx_, t.RefreshToken, "", "");
  // A client that wants to stay on another branch has to switch again after each refresh.
  EXPECT_EQ(depois.Usuario.BranchID, matriz_);

  // The replaced token is not reused here: no family is revoked on this route.
  EXPECT_EQ(Erro([&] { service_->TrocarFilial(ctx, matriz_.String(), t.RefreshToken, "", ""); }),
            "401 REFRESH_TOKEN_EXPIRED");
  // The live token survives the refusal. Refresh would have ended the family for the same replayed
  // token.
  EXPECT_EQ(Motivos(ana_), "ROTACIONADO,ROTACIONADO,VIVO");

  auto outra = NovaEmpresa("66666666000166");
  auto alheia = NovaFilial(outra, "001", true);
  // beto is in the same company as ana, so his token is refused for its owner and not for its
  // company.
  auto beto = NovoUsuario(empresa_, "beto", kSenha);
  auto rb = Entrar("beto", kSenha);
  EXPECT_EQ(Erro([&] { service_->TrocarFilial(ctx, alheia.String(), depois.RefreshToken, "", ""); }),
            "403 BRANCH_NOT_ALLOWED");
  // Text that is not an identifier is a validation error, unlike a well-formed branch the caller
  // may not use.
  EXPECT_EQ(Erro([&] { service_->TrocarFilial(ctx, "x", depois.RefreshToken, "", ""); }), "422 VALIDATION_ERROR");
  EXPECT_EQ(Erro([&] { service_->TrocarFilial(ctx, filial2_.String(), rb.RefreshToken, "", ""); }),
            "403 TOKEN_NOT_OWNED");
  EXPECT_EQ(Erro([&] { service_->TrocarFilial(ctx, filial2_.String(), "nada", "", ""); }), "401 INVALID_REFRESH_TOKEN");
  // The branch and token are good here; only the missing identity in ctx_ causes the refusal.
  EXPECT_EQ(Erro([&] { service_->TrocarFilial(ctx_, filial2_.String(), depois.RefreshToken, "", ""); }),
            "401 UNAUTHENTICATED");
  (void)beto;
}

TEST_F(Login, LogoutDeUmaSessaoOuDeTodas) {
  auto s1 = Entrar("ana", kSenha);
  auto s2 = Entrar("ana", kSenha);
  auto ctx = ComToken(s1.AccessToken);

  service_->Logout(ctx, s1.RefreshToken, false);
  EXPECT_EQ(Motivos(ana_), "LOGOUT,VIVO");
  // Refresh makes no difference between a token revoked by logout and one revoked by rotation:
  // both answer as reuse.
  EXPECT_EQ(Erro([&] { service_->Refresh(ctx_, s1.RefreshToken, "", ""); }), "401 REFRESH_TOKEN_REUSED");

  // Unknown token: success, nothing ended.
  EXPECT_EQ(Erro([&] { service_->Logout(ctx, "desconhecido", false); }), "ok");
  EXPECT_EQ(Motivos(ana_), "LOGOUT,VIVO");

  NovoUsuario(empresa_, "beto", kSenha);
  auto rb = Entrar("beto", kSenha);
  // A token of another user is refused, while an unknown one passes silently.
  EXPECT_EQ(Erro([&] { service_->Logout(ctx, rb.RefreshToken, false); }), "403 TOKEN_NOT_OWNED");

  // No token at all ends every session of the caller.
  service_->Logout(ctx, "", false);
  // s1 was already closed and keeps its row; only s2 was live and is closed by this call.
  EXPECT_EQ(Motivos(ana_), "LOGOUT,LOGOUT");
  (void)s2;
  auto s3 = Entrar("ana", kSenha);
  // The flag wins over the token: one is given, yet all sessions are ended.
  service_->Logout(ctx, s3.RefreshToken, true);
  EXPECT_EQ(Sql("SELECT count(*) FROM refresh_tokens WHERE user_id = $1 AND revogado_em IS NULL", {ana_.String()}),
            "0");

  auto ev = auditor_->Eventos();
  std::vector<std::string> logouts;
  for (auto& e : ev)
    if (e.acao == "LOGOUT") logouts.push_back(e.descricao);
  // Five logouts with an identity leave three events. The unknown token and beto's token record
  // none, and the single-session logout carries no description.
  EXPECT_EQ(logouts,
            (std::vector<std::string>{"", "Encerramento de todas as sessões", "Encerramento de todas as sessões"}));
  EXPECT_EQ(Erro([&] { service_->Logout(ctx_, "", true); }), "401 UNAUTHENTICATED");
}

TEST_F(Login, LogoutSemBancoInformaAFalha) {
  auto s = Entrar("ana", kSenha);
  auto ctx = ComToken(s.AccessToken);
  // Closed only after the login and the context are ready, so the failure falls on the logout
  // itself.
  db_->Close();
  EXPECT_EQ(Erro([&] { service_->Logout(ctx, s.RefreshToken, false); }), "500 DATABASE_ERROR");
  EXPECT_EQ(Erro([&] { service_->Logout(ctx, "", true); }), "500 DATABASE_ERROR");
}

TEST_F(Login, AlterarSenhaEncerraTodasAsSessoes) {
  auto s1 = Entrar("ana", kSenha);
  auto s2 = Entrar("ana", kSenha);
  auto ctx = ComToken(s1.AccessToken);

  // Returns the single field error as "field: message", and "?" when there is no field or more
  // than one, so an unexpected extra error fails the comparison.
  auto campo = [&](const std::string& atual, const std::string& nova) -> std::string {
    try {
      service_->AlterarSenha(ctx, atual, nova);
      return "ok";
    } catch (const apperr::Error& e) {
      EXPECT_EQ(e.status(), 422);
      if (!e.fields() || e.fields()->size() != 1) return "?";
      return e.fields()->begin()->first + ": " + e.fields()->begin()->second;
    }
  };
  EXPECT_EQ(campo("Errada123", "Nova12345"), "senha_atual: Senha atual incorreta");
  EXPECT_EQ(campo(kSenha, kSenha), "nova_senha: A nova senha deve ser diferente da atual");
  // The password rule reports under the field name password, while the two checks before it use
  // the request's own names.
  EXPECT_EQ(campo(kSenha, "somenteletras"), "password: A senha deve conter letras e números");
  // Of the three refused calls only the first had a wrong current password, so the counter is 1.
  EXPECT_EQ(Falhas(ana_), "1");  // a wrong current password counts towards the lock
  // Refused changes must not end sessions.
  EXPECT_EQ(Motivos(ana_), "VIVO,VIVO");

  EXPECT_EQ(campo(kSenha, "Nova12345"), "ok");
  // Both sessions end, including s1, whose access token made the call.
  EXPECT_EQ(Motivos(ana_), "SENHA_ALTERADA,SENHA_ALTERADA");
  EXPECT_EQ(Erro([&] { service_->Refresh(ctx_, s2.RefreshToken, "", ""); }), "401 REFRESH_TOKEN_REUSED");
  EXPECT_EQ(Erro([&] { Entrar("ana", kSenha); }), "401 INVALID_CREDENTIALS");
  EXPECT_EQ(Erro([&] { Entrar("ana", "Nova12345"); }), "ok");
  EXPECT_EQ(auditor_->Eventos().back().acao, "LOGIN");
  // The login above came after the change, so the event is no longer the last one and the whole
  // list is searched.
  bool registrado = false;
  for (auto& e : auditor_->Eventos())
    registrado |= e.acao == "PASSWORD_CHANGED" && e.descricao == "Senha alterada pelo próprio usuário";
  EXPECT_TRUE(registrado);
  // The access token issued before the change still passes until it expires.
  EXPECT_NO_THROW(tokens_->ValidarAcesso(s1.AccessToken));
}

TEST_F(Login, PerfilLeOsDadosAtuaisEFiliaisListaAsAtivas) {
  auto r = Entrar("ana", kSenha, filial2_.String());
  auto ctx = ComToken(r.AccessToken);
  auto p = service_->Perfil(ctx);
  EXPECT_EQ(p.BranchID, filial2_);  // the token's branch, not the default one
  EXPECT_EQ(p.Roles, (std::vector<std::string>{"Caixa", "Estoque"}));

  // A profile change shows at once here, while the token keeps what it was issued with.
  Sql("DELETE FROM user_roles WHERE user_id = $1", {ana_.String()});
  // Roles without a company are the shared ones; the condition keeps a company's own role of the
  // same name out.
  Sql("INSERT INTO user_roles (user_id, role_id) SELECT $1, id FROM roles WHERE nome = 'Fiscal' AND company_id IS NULL",
      {ana_.String()});
  p = service_->Perfil(ctx);
  EXPECT_EQ(p.Roles, std::vector<std::string>{"Fiscal"});
  EXPECT_NE(std::find(p.Permissions.begin(), p.Permissions.end(), "fiscal.nfe.emit"), p.Permissions.end());
  EXPECT_EQ(std::find(p.Permissions.begin(), p.Permissions.end(), "cash.open"), p.Permissions.end());
  // The context was built from the old token, so it still grants cash.open although Perfil no
  // longer lists it.
  EXPECT_EQ(authctx::From(ctx)->Has("cash.open"), true);

  // The lowest code is given to a branch that is not the head one, so sorting by code alone would
  // put it first.
  NovaFilial(empresa_, "000", false, true);
  auto apagada = NovaFilial(empresa_, "004");
  Sql("UPDATE branches SET deleted_at = NOW() WHERE id = $1", {apagada.String()});
  NovaFilial(empresa_, "005", false, false);
  auto outra = NovaEmpresa("77777777000177");
  NovaFilial(outra, "001", true);
  std::vector<std::string> codigos;
  for (auto& f : service_->Filiais(ctx)) codigos.push_back(f.Codigo + (f.Matriz ? "*" : ""));
  // The head branch comes first and the rest follow by code. The deleted 004, the inactive 005 and
  // the other company's branch are left out.
  EXPECT_EQ(codigos, (std::vector<std::string>{"001*", "000", "002"}));

  // A company without branches gives an empty list and no error.
  auto semFiliais = NovaEmpresa("88888888000188");
  NovoUsuario(semFiliais, "caio", kSenha);
  auto rc = Entrar("caio", kSenha);
  EXPECT_TRUE(service_->Filiais(ComToken(rc.AccessToken)).empty());

  Sql("UPDATE users SET deleted_at = NOW() WHERE id = $1", {ana_.String()});
  // The token is still valid, but the user is read afresh, so a deleted one is noticed at once.
  EXPECT_EQ(Erro([&] { service_->Perfil(ctx); }), "404 USER_NOT_FOUND");
  EXPECT_EQ(Erro([&] { service_->Perfil(ctx_); }), "401 UNAUTHENTICATED");
  EXPECT_EQ(Erro([&] { service_->Filiais(ctx_); }), "401 UNAUTHENTICATED");
  EXPECT_EQ(Erro([&] { service_->AlterarSenha(ctx_, kSenha, "Nova12345"); }), "401 UNAUTHENTICATED");
}

TEST_F(Login, Identidade) {
  // ctx_ has no caller here: the user is given by id alone, and no password or token is involved.
  auto id = service_->Identidade(ctx_, ana_);
  EXPECT_EQ(id.UserID, ana_);
  EXPECT_EQ(id.CompanyID, empresa_);
  EXPECT_EQ(id.BranchID, matriz_);
  EXPECT_EQ(id.Username, "ana");
  EXPECT_EQ(id.Roles, (std::vector<std::string>{"Caixa", "Estoque"}));
  EXPECT_TRUE(id.Has("cash.open"));
  EXPECT_FALSE(id.Has("users.delete"));
  // Every call makes a new session id, so two pieces of work for the same user can be told apart.
  EXPECT_NE(service_->Identidade(ctx_, ana_).SessionID, id.SessionID);
  EXPECT_EQ(Sql("SELECT count(*) FROM refresh_tokens"), "0");

  auto root = NovoUsuario(empresa_, "root", kSenha, {.superusuario = true});
  EXPECT_EQ(service_->Identidade(ctx_, root).Permissions, std::set<std::string>{"*"});

  // A locked user is refused here, although Refresh would accept him; the code is the one for
  // inactive users, and the message covers both cases.
  Sql("UPDATE users SET bloqueado_ate = NOW() + interval '5 minutes' WHERE id = $1", {ana_.String()});
  try {
    service_->Identidade(ctx_, ana_);
    FAIL();
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.code(), "USER_INACTIVE");
    EXPECT_EQ(e.message(), "O usuário ana está inativo ou bloqueado no PDV");
  }
  Sql("UPDATE users SET bloqueado_ate = NULL, ativo = FALSE WHERE id = $1", {ana_.String()});
  EXPECT_EQ(Erro([&] { service_->Identidade(ctx_, ana_); }), "403 USER_INACTIVE");
  EXPECT_EQ(Erro([&] { service_->Identidade(ctx_, Uuid::V4()); }), "404 USER_NOT_FOUND");
}

// With the real audit service the access events land in the trail, about the user.
TEST_F(Login, EventosDeAcessoChegamAoRastroDeAuditoria) {
  // From here on events go to the audit service over the same database, so auditor_ no longer sees
  // them.
  auto trilha = auditoria::NovoService(std::make_shared<auditoria::Repository>(db_));
  service_->ComAuditoria(auth::ComoAuditor(trilha));
  Erro([&] { Entrar("ana", kOutra); });
  auto r = Entrar("ana", kSenha);
  service_->AlterarSenha(ComToken(r.AccessToken), kSenha, "Nova12345");
  // Row changes to the user are logged under the three excluded actions; what remains must be one
  // event for each of the three calls, in order, with the user as both subject and author.
  EXPECT_EQ(
      Sql("SELECT string_agg(acao || ':' || entidade || ':' || COALESCE(descricao, ''), ',' ORDER BY id) "
          "FROM audit_logs WHERE entity_id = $1 AND user_id = $1 AND company_id = $2 AND acao NOT IN "
          "('CREATE', 'UPDATE', 'DELETE')",
          {ana_.String(), empresa_.String()}),
      "LOGIN_FAILED:users:Senha incorreta,LOGIN:users:,PASSWORD_CHANGED:users:Senha alterada pelo próprio usuário");
}
