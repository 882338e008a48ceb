/*
 * Exercises the Google sign-in and Gmail client: address building, ID token parsing, code
 * exchange, renewal, sending and revoking. The plain TEST cases run without the fake, while the
 * fixture's cases talk to a fake Google that it owns and whose certificate authority it hands to
 * the client. The usual path is Consentir, which collects a code from the consent page, then
 * Trocar inside Ligar, then calls made with the tokens obtained. Failure cases change the fake's
 * settings and read the thrown ErroGoogle through Falha. Those settings stay in force until
 * changed again, so the order of Ajustar and the client call matters.
 */
#include "email/google.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "email/mime.h"
#include "testsupport/google_falso.h"

using namespace tivra;
using namespace tivra::email;
using testsupport::GoogleFalso;

namespace {

class GoogleContraFalso : public ::testing::Test {
 protected:
  // The fake's authority is added so that TLS to it verifies. The limit is a parameter because the
  // timeout test needs one far shorter than 30 seconds.
  Google Cliente(Clock::duration limite = std::chrono::seconds(30)) {
    OpcoesGoogle o;
    o.ClientID = GoogleFalso::kClientID;
    o.ClientSecret = GoogleFalso::kClientSecret;
    o.BaseTeste = falso.Base();
    o.AutoridadesExtras = falso.AutoridadePem();
    o.Timeout = limite;
    return Google(o);
  }

  // Follows the consent page as the terminal's browser would and returns the code.
  std::string Consentir(const Google& g, const std::string& redirect, const std::string& verifier) {
    saida::Opcoes o;
    o.AutoridadesExtras = falso.AutoridadePem();
    saida::Cliente navegador(o);
    saida::Requisicao r;
    r.URL = g.URLDeAutorizacao(redirect, "estado-1", verifier, "");
    auto resp = navegador.Enviar(Context::Background(), r);
    // The code is read from the redirect's Location header, so the 302 itself is wanted and must
    // not be followed. ASSERT macros cannot be used in a function that returns a value, so a
    // failed check is recorded and the code goes on.
    EXPECT_EQ(resp.Status, 302) << resp.Corpo;
    auto local = resp.Cabecalho("Location");
    EXPECT_EQ(local.rfind(redirect + "?code=", 0), 0u) << local;
    EXPECT_NE(local.find("&state=estado-1"), std::string::npos) << local;
    auto ini = local.find("code=") + 5;
    return local.substr(ini, local.find('&', ini) - ini);
  }

  // The exchange repeats the redirect and verifier that the consent page saw, since the code is
  // bound to them. aleatorioHex(24) gives 48 digits, so the verifier has 60 characters, inside the
  // 43 to 128 that PKCE allows.
  Autorizacao Ligar(const Google& g) {
    const std::string redirect = "http://127.0.0.1:4567/";
    const std::string verifier = "verificador-" + aleatorioHex(24);
    auto code = Consentir(g, redirect, verifier);
    return g.Trocar(Context::Background(), code, verifier, redirect);
  }

  // Runs f and hands back a copy of the ErroGoogle it throws, so the caller can check kind and
  // text. Any other exception passes through and fails the test. When nothing is thrown the
  // failure is recorded here, and the blank error returned only lets the caller's comparisons run.
  template <class F>
  static ErroGoogle Falha(F&& f) {
    try {
      f();
    } catch (const ErroGoogle& e) {
      return e;
    }
    ADD_FAILURE() << "esperava ErroGoogle";
    return ErroGoogle(ErroGoogle::Tipo::Outro, "");
  }

  // gtest builds a new fixture for each test, so the requests, messages and settings held by the
  // fake never carry over from one test to the next.
  GoogleFalso falso;
};

}  // namespace

TEST(Google, EnderecoDeConsentimentoEDesafioPKCE) {
  // RFC 7636, appendix B.
  EXPECT_EQ(desafioPKCE("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // The options are filled by position, so reordering the fields of OpcoesGoogle would silently
  // change what these tests pass. The blank in "id 1" is there to show up as a plus sign in the
  // address below.
  Google g(OpcoesGoogle{"id 1", "s", "", "", std::chrono::seconds(30), nullptr});
  EXPECT_EQ(g.URLAutorizar, "https://accounts.google.com/o/oauth2/v2/auth");
  EXPECT_EQ(g.URLToken, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(g.URLRevogar, "https://oauth2.googleapis.com/revoke");
  EXPECT_EQ(g.URLGmail, "https://gmail.googleapis.com");
  // The whole address is compared as one string, which fixes the parameters in alphabetical order
  // as well as their encoding: a space becomes +, a slash %2F and a colon %3A.
  EXPECT_EQ(g.URLDeAutorizacao("http://127.0.0.1:5000/", "st", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk", ""),
            "https://accounts.google.com/o/oauth2/v2/auth?access_type=offline&client_id=id+1"
            "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256"
            "&prompt=consent+select_account&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2F&response_type=code"
            "&scope=openid+email+https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fgmail.send&state=st");
  // The hint keeps the capital letter of the account as typed, and it must sit right before prompt
  // to hold the alphabetical order.
  auto comConta = g.URLDeAutorizacao("r", "st", "v", "Loja@x.com");
  EXPECT_NE(comConta.find("&login_hint=Loja%40x.com&prompt="), std::string::npos) << comConta;
  EXPECT_TRUE(g.Configurado());
  EXPECT_FALSE(Google(OpcoesGoogle{"id", "", "", "", {}, nullptr}).Configurado());
  EXPECT_FALSE(Google(OpcoesGoogle{}).Configurado());
  EXPECT_EQ(LinhaDeStatus(429), "429 Too Many Requests");
  // 599 has no registered reason phrase, so the number stands alone without a trailing space.
  EXPECT_EQ(LinhaDeStatus(599), "599");
}

TEST(Google, EmailDoIDToken) {
  // The address comes out in lower case whatever the token says.
  EXPECT_EQ(emailDoIDToken(GoogleFalso::IDTokenCom(R"({"email":"Loja.Teste@Gmail.COM","sub":"1"})")),
            "loja.teste@gmail.com");
  // Each entry breaks one thing: too few segments, a payload that is not JSON, an address that is
  // missing, empty or not a string, a payload outside the base64url alphabet, and a fourth
  // segment. The same message is expected for them all, so a caller cannot tell the causes apart.
  std::string ruins[] = {
      "a.b",
      GoogleFalso::IDTokenCom("não é json"),
      GoogleFalso::IDTokenCom(R"({"sub":"1"})"),
      GoogleFalso::IDTokenCom(R"({"email":""})"),
      GoogleFalso::IDTokenCom(R"({"email":7})"),
      "a.@@@.c",
      GoogleFalso::IDTokenCom(R"({"email":"a@b.com"})") + ".d",
  };
  for (const auto& t : ruins) {
    try {
      emailDoIDToken(t);
      ADD_FAILURE() << t;
    } catch (const ErroGoogle& e) {
      EXPECT_STREQ(e.what(), "o Google não informou a conta");
    }
  }
}

TEST_F(GoogleContraFalso, LigarRenovarEnviarERevogar) {
  auto g = Cliente();
  // Taken before the exchange, so now plus 3599 seconds is a lower bound for the expiry however
  // long the calls take.
  auto antes = tempo::Agora();
  auto a = Ligar(g);
  EXPECT_EQ(a.Email, "loja.teste@gmail.com");
  EXPECT_FALSE(a.RefreshToken.empty());
  EXPECT_GE(a.ExpiraEm, antes + std::chrono::seconds(3599));

  // The client authenticated in the body and sent the PKCE verifier (the fake checked it).
  auto token = falso.Pedidos();
  auto troca = std::find_if(token.begin(), token.end(), [](auto& p) { return p.Caminho == "/token"; });
  // ASSERT rather than EXPECT, because the lines below dereference the iterator.
  ASSERT_NE(troca, token.end());
  EXPECT_EQ(troca->Cabecalho("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(troca->Cabecalho("Authorization"), "");
  EXPECT_NE(troca->Corpo.find("client_secret=segredo-do-cliente-teste"), std::string::npos);

  auto [acesso, expira] = g.Renovar(Context::Background(), a.RefreshToken);
  EXPECT_NE(acesso, a.AccessToken);
  EXPECT_GT(expira, antes);

  // 5000 bytes of 0xFF are not valid UTF-8 and encode to 6668 base64 characters, that is 87 full
  // lines of 76 and one of 56, so the binary and line wrapping paths are both used.
  Mensagem m{"Loja",  a.Email, "cliente@x.com",
             "Teste", "corpo", {{"a.pdf", "application/pdf", std::string(5000, '\xff')}}};
  // Kept in a variable because Montar draws a new boundary and reads the clock on each call;
  // building the message again would not give the same bytes.
  auto mime = Montar(m);
  g.Enviar(Context::Background(), acesso, mime);
  ASSERT_EQ(falso.Mensagens().size(), 1u);
  EXPECT_EQ(falso.Mensagens()[0], mime);
  // Has to be read before Revogar below, which makes a further request and would then be the last
  // one.
  auto envio = falso.Pedidos().back();
  EXPECT_EQ(envio.Cabecalho("Content-Type"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(envio.Corpo)["raw"], Base64URL(mime));
  // The message travels as base64url without padding, so an equals sign anywhere in the JSON would
  // mean padding got through.
  EXPECT_EQ(envio.Corpo.find('='), std::string::npos);

  g.Revogar(Context::Background(), a.RefreshToken);
  EXPECT_TRUE(falso.Revogado(a.RefreshToken));
  // Renewing with the grant just revoked shows how the client reports a dead refresh token:
  // AcessoRecusado with a fixed text, which differs from an ordinary refusal.
  auto e = Falha([&] { g.Renovar(Context::Background(), a.RefreshToken); });
  EXPECT_EQ(e.tipo, ErroGoogle::Tipo::AcessoRecusado);
  EXPECT_STREQ(e.what(), "o Google recusou o acesso guardado");

  // The code is single use, and a wrong verifier is refused like Google does.
  const std::string redirect = "http://127.0.0.1:4567/";
  auto code = Consentir(g, redirect, "verificador-certo-0123456789012345678901234567");
  auto errado =
      Falha([&] { g.Trocar(Context::Background(), code, "verificador-errado-012345678901234567890123", redirect); });
  EXPECT_EQ(errado.tipo, ErroGoogle::Tipo::AcessoRecusado);
}

TEST_F(GoogleContraFalso, RespostasDoTokenQueFalham) {
  auto g = Cliente();
  struct Caso {
    std::function<void(GoogleFalso::Ajustes&)> ajuste;
    ErroGoogle::Tipo tipo;
    std::string mensagem;
  };
  // Only a refused grant maps to AcessoRecusado and only the missing sending scope to
  // SemPermissaoDeEnvio; the remaining answers are Outro and are told apart by text alone.
  std::vector<Caso> casos = {
      {[](auto& a) { a.InvalidGrant = true; }, ErroGoogle::Tipo::AcessoRecusado, "o Google recusou o acesso guardado"},
      {[](auto& a) { a.NaoJSON = true; }, ErroGoogle::Tipo::Outro, "resposta do Google ilegível (HTTP 502)"},
      {[](auto& a) { a.SemEscopoEnvio = true; }, ErroGoogle::Tipo::SemPermissaoDeEnvio,
       "a permissão \"Enviar e-mail em seu nome\" não foi marcada na tela do Google"},
      {[](auto& a) { a.SemRefreshToken = true; }, ErroGoogle::Tipo::Outro,
       "o Google não devolveu o acesso permanente; tente ligar a conta de novo"},
      {[](auto& a) { a.IDToken = "so.duas"; }, ErroGoogle::Tipo::Outro, "o Google não informou a conta"},
      {[](auto& a) { a.IDToken = GoogleFalso::IDTokenCom(R"({"sub":"1"})"); }, ErroGoogle::Tipo::Outro,
       "o Google não informou a conta"},
  };
  for (const auto& c : casos) {
    // Resets what the previous case set before applying this one. Without it InvalidGrant from the
    // first case would still be on and hide the later failures.
    falso.Ajustar([](auto& a) { a = GoogleFalso::Ajustes{}; });
    falso.Ajustar(c.ajuste);
    auto e = Falha([&] { Ligar(g); });
    EXPECT_EQ(e.tipo, c.tipo) << c.mensagem;
    EXPECT_EQ(std::string(e.what()), c.mensagem);
  }
}

TEST_F(GoogleContraFalso, TextoDoErroDoToken) {
  auto g = Cliente();
  struct Caso {
    int status;
    std::string corpo, mensagem;
    // Defaults to Outro, so only the invalid_grant row has to name a kind.
    ErroGoogle::Tipo tipo = ErroGoogle::Tipo::Outro;
  };
  // These rows fix which text is shown: a description or error made only of blanks counts as
  // absent, and the status line is the last resort. A chosen text is not trimmed, hence the double
  // space in the " invalid_request " row. invalid_grant decides by its code even under status 500.
  // The last row is valid JSON behind 2 << 20 = 2097152 blanks, and is expected to be given up as
  // unreadable because of its size.
  std::vector<Caso> casos = {
      {200, "{}", "o Google recusou: 200 OK"},
      {200, R"({"expires_in":3599})", "o Google recusou: 200 OK"},
      {400, R"({"error":" ","error_description":""})", "o Google recusou: 400 Bad Request"},
      {400, R"({"error":" invalid_request "})", "o Google recusou:  invalid_request "},
      {503, R"({"error":"","error_description":" \t"})", "o Google recusou: 503 Service Unavailable"},
      {500, R"({"error":"invalid_grant"})", "o Google recusou o acesso guardado", ErroGoogle::Tipo::AcessoRecusado},
      {200, R"({"access_token":7})", "resposta do Google ilegível (HTTP 200)"},
      {200, std::string(2 << 20, ' ') + "{}", "resposta do Google ilegível (HTTP 200)"},
  };
  for (const auto& c : casos) {
    falso.Ajustar([&](auto& a) {
      a.TokenStatus = c.status;
      a.TokenCorpo = c.corpo;
    });
    auto e = Falha([&] { g.Renovar(Context::Background(), "r"); });
    // Only the first 40 characters are printed, so the 2 MiB body does not flood a failure report.
    EXPECT_EQ(e.tipo, c.tipo) << c.corpo.substr(0, 40);
    EXPECT_EQ(std::string(e.what()), c.mensagem);
  }
  // Goes back to the fake's own answers; the checks below depend on it looking at the credentials
  // and the token.
  falso.Ajustar([](auto& a) { a.TokenStatus = 0; });
  // Wrong client credentials: "error_description" wins over "error" and the status line.
  OpcoesGoogle o{"outro", "x", falso.Base(), falso.AutoridadePem(), std::chrono::seconds(30), nullptr};
  auto e = Falha([&] { Google(o).Renovar(Context::Background(), "r"); });
  EXPECT_STREQ(e.what(), "o Google recusou: The OAuth client was not found.");
  // Unknown grant type cannot be produced by the client; an unknown refresh token is invalid_grant.
  auto r = Falha([&] { g.Renovar(Context::Background(), "nao-existe"); });
  EXPECT_EQ(r.tipo, ErroGoogle::Tipo::AcessoRecusado);
}

TEST_F(GoogleContraFalso, RespostasDoGmailQueFalham) {
  auto g = Cliente();
  // Done before any failure is set up, so the access token is good and each refusal below comes
  // from the canned Gmail answer.
  auto a = Ligar(g);
  struct Caso {
    int status;
    std::string corpo, tipo;
    ErroGoogle::Tipo esperado;
    std::string mensagem;
  };
  // A 401 is always AcessoRecusado and its message is dropped. For other statuses the text comes
  // from error.message, and the status line replaces it when the body is HTML, empty or holds a
  // blank message.
  std::vector<Caso> casos = {
      {401, R"({"error":{"message":"Invalid Credentials"}})", "application/json", ErroGoogle::Tipo::AcessoRecusado,
       "o Google recusou o acesso guardado"},
      {403, R"({"error":{"code":403,"message":"Insufficient Permission"}})", "application/json",
       ErroGoogle::Tipo::Outro, "o Gmail recusou o envio: Insufficient Permission"},
      {500, "<html><body>erro</body></html>", "text/html", ErroGoogle::Tipo::Outro,
       "o Gmail recusou o envio: 500 Internal Server Error"},
      {429, "", "text/plain", ErroGoogle::Tipo::Outro, "o Gmail recusou o envio: 429 Too Many Requests"},
      {400, R"({"error":{"message":"  "}})", "application/json", ErroGoogle::Tipo::Outro,
       "o Gmail recusou o envio: 400 Bad Request"},
  };
  for (const auto& c : casos) {
    falso.Ajustar([&](auto& aj) {
      aj.GmailStatus = c.status;
      aj.GmailCorpo = c.corpo;
      aj.GmailTipo = c.tipo;
    });
    auto e = Falha([&] { g.Enviar(Context::Background(), a.AccessToken, "x"); });
    EXPECT_EQ(e.tipo, c.esperado) << c.status;
    EXPECT_EQ(std::string(e.what()), c.mensagem);
  }
  // An access token the fake never issued is a 401 too.
  falso.Ajustar([](auto& aj) { aj.GmailStatus = 0; });
  EXPECT_EQ(Falha([&] { g.Enviar(Context::Background(), "inventado", "x"); }).tipo, ErroGoogle::Tipo::AcessoRecusado);
}

TEST_F(GoogleContraFalso, ServidorParadoTerminaNoLimiteEPorCancelamento) {
  // The 400 ms limit also covers the calls in Ligar, which must finish before the fake is told to
  // hang.
  auto g = Cliente(std::chrono::milliseconds(400));
  auto a = Ligar(g);
  falso.Ajustar([](auto& aj) { aj.Travar = true; });
  auto t0 = Clock::now();
  auto e = Falha([&] { g.Enviar(Context::Background(), a.AccessToken, "x"); });
  EXPECT_EQ(e.tipo, ErroGoogle::Tipo::SemResposta);
  // Only the prefix is compared, since the rest is the transport's own wording.
  EXPECT_EQ(std::string(e.what()).rfind("sem resposta do Gmail: ", 0), 0u) << e.what();
  EXPECT_TRUE(e.causa != nullptr);
  // Five seconds leaves room for a slow machine and is still well below the default of 30, so
  // passing means the 400 ms limit took effect.
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));

  // The caller's cancellation ends the call as well, with the token endpoint's wording.
  auto lento = Cliente(std::chrono::seconds(30));
  std::stop_source parar;
  auto ctx = Context::Background().WithStopToken(parar.get_token());
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    parar.request_stop();
  });
  t0 = Clock::now();
  auto c = Falha([&] { lento.Renovar(ctx, a.RefreshToken); });
  // Joined before the test ends, because the thread uses parar by reference.
  t.join();
  EXPECT_EQ(c.tipo, ErroGoogle::Tipo::SemResposta);
  EXPECT_EQ(std::string(c.what()).rfind("sem resposta do Google: ", 0), 0u) << c.what();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
}

TEST(Google, RevogarSemServidorRetornaNormalmente) {
  // Port 1 on the loopback address is expected to have no listener, so the connection fails.
  // Revogar must swallow that: an exception would fail the test before SUCCEED.
  OpcoesGoogle o{"id", "s", "https://127.0.0.1:1", "", std::chrono::seconds(2), nullptr};
  Google(o).Revogar(Context::Background(), "qualquer");
  SUCCEED();
}
