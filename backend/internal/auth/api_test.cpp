// The auth routes over real HTTP: the server on a loopback port with the whole root chain,
// the auth group mounted as the router mounts it, and a real database.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <nlohmann/json.hpp>

#include "auth/cenario_test.h"
#include "auth/handler.h"
#include "auth/seed.h"
#include "httpx/envelope.h"
#include "testsupport/servidor.h"

using namespace tivra;
using namespace tivra::auth::teste;
using json = nlohmann::json;

namespace {

const std::string kSenha = "Segura123";

// corpo stays null when the response has no body, and a status of 0 means that no response came.
struct Resposta {
  int status = 0;
  json corpo;
};

// Runs the server for each test, with a company, two branches and the user ana, who holds only the
// role Caixa. Chamar does the HTTP work; Post, Entrar and Codigo are shortcuts over it or its
// result.
class AuthApi : public Cenario {
 protected:
  void SetUp() override {
    Cenario::SetUp();
    // Built on the scenario's tokens_, so the guarded test route accepts the tokens issued by the
    // login route as well as those a test generates directly.
    mw_ = auth::NovoMiddleware(tokens_);
    auto cfg = testsupport::ConfigDeTeste();
    cfg.App.TrustedProxies = {"127.0.0.1"};  // the test stands in for a proxy
    servidor_ = std::make_unique<testsupport::ServidorDeTeste>(
        cfg, db_,
        [this](rotas::Grupo& v1, server::Router&) {
          // /auth itself is mounted by the router, with the same secret as tokens_
          // A guarded route of another module, gated the way the route tables gate theirs.
          auto& g = v1.Subgrupo("/guardada");
          // Autenticar must come first, since it provides the identity that Requer examines.
          // Either of the two listed permissions is enough to pass.
          g.Use(mw_->Autenticar());
          g.Use(auth::Middleware::Requer({"users.read", "users.update"}));
          // Echoing the username shows that the identity reached the handler and that the request
          // was more than merely let through.
          g.Get("/", [](httpx::Request& r, httpx::Response& w) {
            httpx::OK(w, r, json{{"usuario", authctx::From(r.ctx)->Username}});
          });
          // Requer without Autenticar in front of it.
          auto& solta = v1.Subgrupo("/sem-autenticacao");
          solta.Use(auth::Middleware::Requer({"users.read"}));
          solta.Get("/", [](httpx::Request& r, httpx::Response& w) { httpx::OK(w, r, std::nullopt); });
        },
        log_);
    empresa_ = NovaEmpresa("11111111000111", "Loja da Ana");
    matriz_ = NovaFilial(empresa_, "001", true);
    filial2_ = NovaFilial(empresa_, "002");
    ana_ = NovoUsuario(empresa_, "ana", kSenha, {.filial = matriz_, .perfis = {"Caixa"}});
  }
  void TearDown() override {
    // The server goes first, because its routes still use this fixture and the database that the
    // scenario tears down.
    servidor_.reset();
    Cenario::TearDown();
  }

  Resposta Chamar(const std::string& metodo, const std::string& caminho, const std::string& token = "",
                  const std::optional<std::string>& corpo = std::nullopt, httplib::Headers cab = {}) {
    auto c = servidor_->Cliente();
    cab.emplace("User-Agent", "teste-http/1.0");
    if (!token.empty()) cab.emplace("Authorization", "Bearer " + token);
    // Any method other than GET is sent as a POST. An absent corpo sends no JSON body, while an
    // empty string is posted as JSON of zero length.
    httplib::Result res = metodo == "GET" ? c.Get(caminho, cab)
                          : corpo         ? c.Post(caminho, cab, *corpo, "application/json")
                                          : c.Post(caminho, cab);
    // EXPECT is used because ASSERT cannot return from a function that yields a value; the early
    // return then avoids reading a missing response.
    EXPECT_TRUE(res) << "sem resposta: " << metodo << " " << caminho;
    if (!res) return {};
    Resposta r{res->status, json()};
    // json::parse throws on empty text, so a response without a body skips it.
    if (!res->body.empty()) r.corpo = json::parse(res->body);
    return r;
  }
  Resposta Post(const std::string& caminho, const json& corpo, const std::string& token = "") {
    return Chamar("POST", caminho, token, corpo.dump());
  }
  // Joins status and error code into one text, such as "401 INVALID_TOKEN", so a single comparison
  // covers both. A success gives only the number.
  static std::string Codigo(const Resposta& r) {
    std::string s = std::to_string(r.status);
    if (r.corpo.is_object() && r.corpo.contains("error")) s += " " + r.corpo["error"]["code"].get<std::string>();
    return s;
  }
  // Logs in and returns the envelope's data, with the tokens and the user. Tests call it
  // repeatedly to open separate sessions.
  json Entrar(const std::string& login, const std::string& senha) {
    auto r = Post("/api/v1/auth/login", {{"login", login}, {"password", senha}});
    EXPECT_EQ(r.status, 200) << r.corpo.dump();
    return r.corpo["data"];
  }

  std::shared_ptr<auth::Middleware> mw_;
  std::unique_ptr<testsupport::ServidorDeTeste> servidor_;
  Uuid empresa_, matriz_, filial2_, ana_;
};

std::string B64(std::string_view in) {
  // EVP_EncodeBlock writes 4 characters for every 3 bytes begun, plus a closing NUL that needs the
  // extra byte. For 5 bytes the buffer has 9 places, n is 8, and removing the one '=' leaves 7.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  // JWT uses the URL variant of Base64, with '-' and '_' for '+' and '/', and no padding.
  for (auto& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// Builds a token from any payload. The algorithm named in the header and the digest that signs are
// separate arguments, so a test controls both; without a digest the token ends in a dot with an
// empty signature.
std::string Forjar(const std::string& alg, const json& carga, const EVP_MD* md, const std::string& segredo) {
  std::string entrada = B64(json{{"alg", alg}, {"typ", "JWT"}}.dump()) + "." + B64(carga.dump());
  if (!md) return entrada + ".";
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(md, segredo.data(), static_cast<int>(segredo.size()), reinterpret_cast<const unsigned char*>(entrada.data()),
       entrada.size(), out, &n);
  // Only the n bytes that HMAC reports are encoded, 32 for SHA-256 and 64 for SHA-512, as the
  // buffer is sized for the largest digest.
  return entrada + "." + B64(std::string(reinterpret_cast<char*>(out), n));
}

}  // namespace

TEST_F(AuthApi, LoginResponderTokensNoEnvelope) {
  // The user was created as "ana"; signing in as "ANA" shows that the login ignores case.
  auto r = Chamar("POST", "/api/v1/auth/login", "", json{{"login", "ANA"}, {"password", kSenha}}.dump(),
                  {{"X-Forwarded-For", "203.0.113.9"}});
  ASSERT_EQ(r.status, 200) << r.corpo.dump();
  EXPECT_EQ(r.corpo["success"], true);
  EXPECT_EQ(r.corpo["message"], "Login realizado com sucesso");
  auto d = r.corpo["data"];
  EXPECT_EQ(d["token_type"], "Bearer");
  EXPECT_EQ(d["expires_in"], 900);
  EXPECT_EQ(d["refresh_token"].get<std::string>().size(), 43u);
  EXPECT_TRUE(d["expires_at"].is_string());
  EXPECT_EQ(d["usuario"]["id"], ana_.String());
  EXPECT_EQ(d["usuario"]["branch_id"], matriz_.String());
  EXPECT_EQ(d["usuario"]["roles"], json::array({"Caixa"}));
  // The client address comes through the trusted proxy of the test configuration.
  EXPECT_EQ(Sql("SELECT host(ip) || ' ' || user_agent FROM refresh_tokens"), "203.0.113.9 teste-http/1.0");

  // The token just issued is used at once, proving that the server accepts what it handed out.
  auto me = Chamar("GET", "/api/v1/auth/me", d["access_token"]);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.corpo["data"]["username"], "ana");
  EXPECT_FALSE(me.corpo.contains("message"));
}

TEST_F(AuthApi, CorposInvalidosSao422ComOsCampos) {
  struct Caso {
    std::string caminho, corpo, esperado;
    json campos;
  };
  // The first case breaks two rules and expects both fields in one answer. The last one is well
  // formed, so it passes validation and fails only when the token is looked up, hence 401 and not
  // 422. Cases with nullptr have no field errors to compare.
  const Caso casos[] = {
      {"/api/v1/auth/login",
       R"({"login":"an","password":""})",
       "422 VALIDATION_ERROR",
       {{"login", "Valor mínimo: 3"}, {"password", "Campo obrigatório"}}},
      {"/api/v1/auth/login",
       R"({"login":"ana","password":"x","branch_id":"matriz"})",
       "422 VALIDATION_ERROR",
       {{"branch_id", "Identificador inválido"}}},
      {"/api/v1/auth/login",
       R"({"login":"ana","password":"x","empresa":"1"})",
       "422 VALIDATION_ERROR",
       {{"empresa", "Campo não reconhecido"}}},
      {"/api/v1/auth/login", "", "422 EMPTY_BODY", nullptr},
      {"/api/v1/auth/refresh", R"({})", "422 VALIDATION_ERROR", {{"refresh_token", "Campo obrigatório"}}},
      {"/api/v1/auth/refresh", R"({"refresh_token":"desconhecido"})", "401 INVALID_REFRESH_TOKEN", nullptr},
  };
  for (const auto& c : casos) {
    auto r = Chamar("POST", c.caminho, "", c.corpo);
    EXPECT_EQ(Codigo(r), c.esperado) << c.corpo;
    if (!c.campos.is_null()) {
      // Whole objects are compared, so an extra field error fails the test as much as a missing
      // one.
      EXPECT_EQ(r.corpo["error"]["fields"], c.campos) << c.corpo;
    }
  }
}

TEST_F(AuthApi, SeedTemSuperusuarioComAsteriscoEmMe) {
  ::setenv("SEED_ADMIN_PASSWORD", "Admin!2345", 1);
  // The variable is set only around this call, so later tests in the same process do not see it.
  // The login below uses the password that the seed returns.
  auto s = seed::Executar(ctx_, *db_, log_);
  ::unsetenv("SEED_ADMIN_PASSWORD");
  auto d = Entrar("admin", s.Senha);
  // A superuser's permissions are given as a single asterisk and not as a list of codes; /me must
  // answer the same as the login.
  EXPECT_EQ(d["usuario"]["permissions"], json::array({"*"}));
  auto me = Chamar("GET", "/api/v1/auth/me", d["access_token"]);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.corpo["data"]["permissions"], json::array({"*"}));
  EXPECT_EQ(me.corpo["data"]["roles"], json::array({"Administrador"}));
  EXPECT_EQ(me.corpo["data"]["empresa"], "PDV Demo");
  auto filiais = Chamar("GET", "/api/v1/auth/filiais", d["access_token"]);
  ASSERT_EQ(filiais.status, 200);
  EXPECT_EQ(filiais.corpo["data"],
            json::array({{{"id", s.BranchID.String()}, {"codigo", "001"}, {"nome", "Matriz"}, {"matriz", true}}}));
}

TEST_F(AuthApi, RefreshRotacionaEOTokenAnteriorEncerraASessao) {
  auto d1 = Entrar("ana", kSenha);
  auto r2 = Post("/api/v1/auth/refresh", {{"refresh_token", d1["refresh_token"]}});
  ASSERT_EQ(r2.status, 200);
  EXPECT_EQ(r2.corpo["message"], "Token renovado com sucesso");
  auto novo = r2.corpo["data"]["refresh_token"].get<std::string>();
  // The refresh token changes on each renewal, so a client has to store the new one before the
  // next refresh.
  EXPECT_NE(novo, d1["refresh_token"]);

  // The first token was already exchanged, so presenting it again counts as reuse. That ends the
  // session, and the newer token, though not used so far, is refused on the following call too.
  auto reuso = Post("/api/v1/auth/refresh", {{"refresh_token", d1["refresh_token"]}});
  EXPECT_EQ(Codigo(reuso), "401 REFRESH_TOKEN_REUSED");
  EXPECT_EQ(reuso.corpo["error"]["message"], "Sessão encerrada por motivo de segurança. Faça login novamente.");
  EXPECT_EQ(Codigo(Post("/api/v1/auth/refresh", {{"refresh_token", novo}})), "401 REFRESH_TOKEN_REUSED");
  // Two tokens were issued but the count is 1, so the detection does not stamp this reason on
  // every token of the session.
  EXPECT_EQ(Sql("SELECT count(*) FROM refresh_tokens WHERE motivo_revogacao = 'REUTILIZACAO_DETECTADA'"), "1");
}

TEST_F(AuthApi, CincoSenhasErradasBloqueiam) {
  // The fifth wrong password still answers 401 like the others; the lock shows only from the next
  // attempt.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(Codigo(Post("/api/v1/auth/login", {{"login", "ana"}, {"password", "Errada999"}})),
              "401 INVALID_CREDENTIALS");
  // The password is right this time, so the 403 can come only from the lock.
  auto r = Post("/api/v1/auth/login", {{"login", "ana"}, {"password", kSenha}});
  EXPECT_EQ(Codigo(r), "403 USER_LOCKED");
  EXPECT_EQ(r.corpo["error"]["message"],
            "Usuário temporariamente bloqueado por excesso de tentativas. Tente novamente mais tarde.");
}

TEST_F(AuthApi, TrocaDeSenhaEncerraTodasAsSessoes) {
  // Two independent sessions of the same user: the change is made with the first, and the second
  // must end as well.
  auto a = Entrar("ana", kSenha);
  auto b = Entrar("ana", kSenha);
  auto r =
      Post("/api/v1/auth/alterar-senha", {{"senha_atual", kSenha}, {"nova_senha", "Nova12345"}}, a["access_token"]);
  ASSERT_EQ(r.status, 200) << r.corpo.dump();
  EXPECT_EQ(r.corpo["message"], "Senha alterada com sucesso. Faça login novamente.");
  EXPECT_FALSE(r.corpo.contains("data"));
  for (const auto& s : {a, b})
    EXPECT_EQ(Codigo(Post("/api/v1/auth/refresh", {{"refresh_token", s["refresh_token"]}})),
              "401 REFRESH_TOKEN_REUSED");
  // The sessions ended: the access tokens stop working once the gate's short session cache
  // lets go of them, however long the hashing above took.
  for (const auto& s : {a, b}) {
    int status = 0;
    // Polls every 100 ms for at most 15 seconds and stops at the first 401, so the test waits no
    // longer than the cache does. status starts at 0, so never getting an answer also fails the
    // check below.
    for (auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(15);
         std::chrono::steady_clock::now() < fim;
         std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
      status = Chamar("GET", "/api/v1/auth/me", s["access_token"]).status;
      if (status == 401) break;
    }
    EXPECT_EQ(status, 401);
  }
  // The new password is the current one.
  auto c = Entrar("ana", "Nova12345");
  // The current password is correct, which leaves the short new one as the reason for the refusal.
  EXPECT_EQ(Codigo(Post("/api/v1/auth/alterar-senha", {{"senha_atual", "Nova12345"}, {"nova_senha", "curta"}},
                        c["access_token"])),
            "422 VALIDATION_ERROR");
}

TEST_F(AuthApi, LogoutSemCorpoComObjetoVazioOuComToken) {
  auto a = Entrar("ana", kSenha);
  auto b = Entrar("ana", kSenha);
  auto r = Post("/api/v1/auth/logout", {{"refresh_token", a["refresh_token"]}}, a["access_token"]);
  ASSERT_EQ(r.status, 200) << r.corpo.dump();
  EXPECT_EQ(r.corpo["message"], "Logout realizado com sucesso");
  // Naming a refresh token ends that session alone: the one open token left is b's.
  EXPECT_EQ(Sql("SELECT count(*) FROM refresh_tokens WHERE revogado_em IS NULL"), "1");

  // No body at all ends every session.
  EXPECT_EQ(Chamar("POST", "/api/v1/auth/logout", a["access_token"]).status, 200);
  // The request carried a's access token and b's session ended too, so a logout without a refresh
  // token applies to the user and not to one session.
  EXPECT_EQ(Sql("SELECT count(*) FROM refresh_tokens WHERE revogado_em IS NULL"), "0");
  auto c = Entrar("ana", kSenha);
  // An empty object means the same as no body, and c's new session is closed.
  EXPECT_EQ(Post("/api/v1/auth/logout", json::object(), c["access_token"]).status, 200);
  EXPECT_EQ(Sql("SELECT count(*) FROM refresh_tokens WHERE revogado_em IS NULL"), "0");
  (void)b;

  EXPECT_EQ(Codigo(Chamar("POST", "/api/v1/auth/logout")), "401 MISSING_TOKEN");
  // Closing the database forces a failure, and the logout must then answer 500 instead of claiming
  // success. It stands last because nothing after it can query the database.
  db_->Close();
  EXPECT_EQ(Codigo(Post("/api/v1/auth/logout", {{"refresh_token", "x"}}, c["access_token"])), "500 DATABASE_ERROR");
}

TEST_F(AuthApi, TrocaDeFilialPelaRota) {
  auto d = Entrar("ana", kSenha);
  // The change takes the access token in the header and the session's refresh token in the body,
  // and answers with new tokens.
  auto r = Post("/api/v1/auth/filial", {{"branch_id", filial2_.String()}, {"refresh_token", d["refresh_token"]}},
                d["access_token"]);
  ASSERT_EQ(r.status, 200) << r.corpo.dump();
  EXPECT_EQ(r.corpo["message"], "Filial alterada");
  EXPECT_EQ(r.corpo["data"]["usuario"]["branch_id"], filial2_.String());
  // Asked with the new access token, /me reports the new branch, so the change holds for later
  // requests and not just in the answer above.
  auto me = Chamar("GET", "/api/v1/auth/me", r.corpo["data"]["access_token"]);
  EXPECT_EQ(me.corpo["data"]["branch_id"], filial2_.String());
}

TEST_F(AuthApi, PortaoDePermissoes) {
  // The role Caixa grants neither users.read nor users.update, so a valid login still gets 403
  // here.
  auto caixa = Entrar("ana", kSenha)["access_token"].get<std::string>();
  auto r = Chamar("GET", "/api/v1/guardada", caixa);
  EXPECT_EQ(Codigo(r), "403 PERMISSION_DENIED");
  EXPECT_EQ(r.corpo["error"]["message"], "Você não possui permissão para executar esta operação");

  NovoUsuario(empresa_, "root", kSenha, {.superusuario = true});
  auto root = Entrar("root", kSenha)["access_token"].get<std::string>();
  auto ok = Chamar("GET", "/api/v1/guardada", root);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.corpo["data"]["usuario"], "root");

  // Generated directly with one of the two permissions. Ana's role does not grant it, so the 200
  // shows that the gate goes by the permissions inside the token and asks for only one of them.
  auto gerente = tokens_->GerarAcesso(ana_, empresa_, std::nullopt, "ana", {}, {"users.update"}, Uuid::V4()).Token;
  EXPECT_EQ(Chamar("GET", "/api/v1/guardada", gerente).status, 200);
  // The superuser's token is valid, but nothing on this route reads it. Requer finds no identity
  // and answers 401, not 403, so a route without Autenticar stays closed.
  EXPECT_EQ(Codigo(Chamar("GET", "/api/v1/sem-autenticacao", root)), "401 UNAUTHENTICATED");
}

TEST_F(AuthApi, TokensForjadosSaoRecusados) {
  auto d = Entrar("ana", kSenha);
  auto valido = d["access_token"].get<std::string>();
  // The first and last dots enclose the payload, the middle of the token's three parts.
  auto p1 = valido.find('.'), p2 = valido.rfind('.');
  std::string carga64 = valido.substr(p1 + 1, p2 - p1 - 1);
  std::string b64 = carga64;
  // Undoes the URL variant, because EVP_DecodeBlock expects the standard alphabet and, with the
  // padding added next, a length that is a multiple of 4.
  for (auto& c : b64) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (b64.size() % 4) b64 += '=';
  std::string bruto(b64.size(), '\0');
  bruto.resize(static_cast<size_t>(EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bruto.data()),
                                                   reinterpret_cast<const unsigned char*>(b64.data()),
                                                   static_cast<int>(b64.size()))));
  // EVP_DecodeBlock counts padding as zero bytes. A payload of 100 bytes takes 134 characters, 136
  // with padding, and decodes to 102, so the text is cut after its last brace before parsing.
  auto carga = json::parse(bruto.substr(0, bruto.find_last_of('}') + 1));
  // Gives the forged tokens every permission, so the guarded route would let them in if their
  // signature were accepted.
  carga["permissions"] = {"*"};

  // The untouched token works, so the refusals below come from the forging and not from an expired
  // or closed session.
  EXPECT_EQ(Chamar("GET", "/api/v1/auth/me", valido).status, 200);
  // The first has no signature. The second is correctly signed with the real secret but under
  // another algorithm, and the third uses the usual algorithm with a secret one character longer.
  const std::pair<std::string, std::string> casos[] = {
      {"none", Forjar("none", carga, nullptr, kSegredo)},
      {"HS512", Forjar("HS512", carga, EVP_sha512(), kSegredo)},
      {"outro segredo", Forjar("HS256", carga, EVP_sha256(), kSegredo + "?")},
  };
  for (const auto& [nome, token] : casos) {
    EXPECT_EQ(Codigo(Chamar("GET", "/api/v1/auth/me", token)), "401 INVALID_TOKEN") << nome;
    EXPECT_EQ(Codigo(Chamar("GET", "/api/v1/guardada", token)), "401 INVALID_TOKEN") << nome;
  }
  EXPECT_EQ(Codigo(Chamar("GET", "/api/v1/auth/me")), "401 MISSING_TOKEN");
  // A header with another scheme has its own code, distinct from a missing header and from a bad
  // token.
  EXPECT_EQ(Codigo(Chamar("GET", "/api/v1/auth/me", "", std::nullopt, {{"Authorization", "Basic YTpi"}})),
            "401 INVALID_AUTH_HEADER");
}

TEST_F(AuthApi, LoginComNULNoTextoEhRecusadoNaoCortado) {
  // The explicit lengths keep the NUL inside the strings; without them the literals would end
  // before it. Cut at the NUL, both pairs would become ana with her real password and log in,
  // which is why they must be refused.
  for (const auto& [login, senha] :
       {std::pair{std::string("ana\0xyz", 7), kSenha}, std::pair{std::string("ana"), kSenha + std::string("\0x", 2)}}) {
    auto r = Post("/api/v1/auth/login", {{"login", login}, {"password", senha}});
    EXPECT_EQ(r.status, 422) << r.corpo.dump();
    // Just one field is reported, as only one of the two values in each pair contains the NUL.
    EXPECT_EQ(r.corpo["error"]["fields"].size(), 1u) << r.corpo.dump();
    EXPECT_FALSE(r.corpo.contains("data") && r.corpo["data"].contains("access_token"));
  }
}
