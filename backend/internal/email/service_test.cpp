/*
 * Runs the mail account service against a database and a fake Google that records requests, holds
 * sent messages and can be told to misbehave. A link starts with IniciarConexao, passes through
 * Consentir, which turns the URL into a code, and ends in Conectar; Ligar does it in one step
 * where the login itself is not under test. The tests share two controls: avanco, the seconds
 * added to the service's clock, and falso.Ajustar, which changes what Google answers. Results are
 * checked in three places: the error code, the rows in the database and the calls Google received.
 */
#include "email/service.h"

#include <gtest/gtest.h>

#include <atomic>

#include "auditoria/cenario_test.h"
#include "authctx/authctx.h"
#include "email/cenario_test.h"
#include "testsupport/google_falso.h"

using namespace tivra;
using auditoria::teste::ErroDe;
using testsupport::GoogleFalso;

namespace {

class EmailConta : public email::teste::EmailCenario {};

}  // namespace

TEST_F(EmailConta, LigarGuardaOAcessoSeladoEOEstadoServeUmaVez) {
  auto ctx = De(empresaA, ana);
  auto antes = svc->Situacao(ctx);
  EXPECT_TRUE(antes.Disponivel);
  EXPECT_FALSE(antes.Conectada);

  // The hint reaches the URL without its outer blanks and with the @ percent-encoded, while the
  // capital L is kept.
  auto ini = svc->IniciarConexao(ctx, "http://127.0.0.1:4567/", "  Loja@x.com ");
  EXPECT_EQ(ini.Estado.size(), 43u);
  EXPECT_NE(ini.URL.find("login_hint=Loja%40x.com&"), std::string::npos);
  auto [code, state] = Consentir(ini.URL);
  auto s = svc->Conectar(ctx, ini.Estado, code);
  EXPECT_TRUE(s.Conectada);
  EXPECT_EQ(s.Email, "loja.teste@gmail.com");
  EXPECT_EQ(s.SituacaoConta, "ATIVA");
  EXPECT_TRUE(s.ConectadaEm.has_value());
  auto j = email::ParaJSON(s);
  // Without an error the key is left out of the JSON rather than sent as null.
  EXPECT_FALSE(j.contains("ultimo_erro"));
  EXPECT_EQ(j["enviar_nfe_cliente"], true);

  // The stored grant is a vault blob that opens to the token Google issued.
  auto hex =
      Banco().Valor("SELECT encode(refresh_token, 'hex') FROM email_contas WHERE company_id = $1", {empresaA.String()});
  // The query returns the blob as hex text, two digits per byte, so each pair is turned back into
  // one byte (the text "1f" becomes 0x1f) before the vault can open it.
  std::string selado;
  for (size_t i = 0; i < hex.size(); i += 2) selado += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  auto refresh = cofre.Decifrar(selado);
  EXPECT_EQ(refresh.rfind("renovacao-", 0), 0u);
  // The token must not be readable inside the stored bytes; a column holding it in plain text
  // would fail here.
  EXPECT_EQ(selado.find(refresh), std::string::npos);
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM audit_logs WHERE acao = 'EMAIL_CONECTADO' AND entidade = "
                          "'email_contas' AND descricao = 'Conta de e-mail ligada: loja.teste@gmail.com'"),
            "1");

  // The first Conectar consumed the state, so repeating the very same call is a conflict and not a
  // second link.
  auto e = ErroDe([&] { svc->Conectar(ctx, ini.Estado, code); });
  EXPECT_EQ(e.code(), "EMAIL_LOGIN_EXPIRADO");
  EXPECT_EQ(e.status(), 409);
}

TEST_F(EmailConta, EstadoExpiradoOuDeOutroUsuarioNaoServeENemVoltaAServir) {
  auto ctx = De(empresaA, ana);
  // Older than ten minutes.
  auto velho = svc->IniciarConexao(ctx, "http://127.0.0.1:4567/", "");
  auto [code1, st1] = Consentir(velho.URL);
  // One second past the ten-minute limit of 600 s.
  avanco = 601;
  EXPECT_EQ(ErroDe([&] { svc->Conectar(ctx, velho.Estado, code1); }).code(), "EMAIL_LOGIN_EXPIRADO");
  // With the clock back at zero the state would be in time again. It is still refused, which shows
  // that the late attempt removed it instead of only rejecting it.
  avanco = 0;
  EXPECT_EQ(ErroDe([&] { svc->Conectar(ctx, velho.Estado, code1); }).code(), "EMAIL_LOGIN_EXPIRADO");
  // Another user of the same company, then the right one: consumed.
  auto ini = svc->IniciarConexao(ctx, "http://127.0.0.1:4567/", "");
  auto [code2, st2] = Consentir(ini.URL);
  EXPECT_EQ(ErroDe([&] { svc->Conectar(De(empresaA, beto), ini.Estado, code2); }).code(), "EMAIL_LOGIN_EXPIRADO");
  EXPECT_EQ(ErroDe([&] { svc->Conectar(ctx, ini.Estado, code2); }).code(), "EMAIL_LOGIN_EXPIRADO");
  EXPECT_EQ(ErroDe([&] { svc->Conectar(ctx, "inventado", "x"); }).code(), "EMAIL_LOGIN_EXPIRADO");
  // No code was ever exchanged: all these refusals are decided from the pending login, before
  // Google is called.
  EXPECT_EQ(falso.Chamadas("/token"), 0);
}

TEST_F(EmailConta, RetornoPrecisaSerNesteComputador) {
  struct Caso {
    std::string url;
    bool ok;
  };
  // Accepted are the loopback hosts in IPv4, IPv6 and by name, over plain http with a port.
  // Refused are https, a missing, zero, non-numeric or too large port (70000 is above 65535), a
  // user part, another machine's address, and a host that merely starts with 127.0.0.1.
  std::vector<Caso> casos = {
      {"http://127.0.0.1:5000/", true},
      {"http://[::1]:5000/cb?x=1", true},
      {"http://localhost:80", true},
      {"https://127.0.0.1:5000/", false},
      {"http://127.0.0.1/", false},
      {"http://127.0.0.1:0/", false},
      {"http://u@127.0.0.1:5000/", false},
      {"http://10.0.0.1:5000/", false},
      {"http://127.0.0.1:abc/", false},
      {"http://127.0.0.1:70000/", false},
      {"http://127.0.0.1.exemplo.com:80/", false},
      {"", false},
  };
  auto ctx = De(empresaA, ana);
  for (const auto& c : casos) {
    EXPECT_EQ(email::retornoLocal(c.url), c.ok) << c.url;
    if (!c.ok) {
      // IniciarConexao applies the same rule as retornoLocal and reports it on the redirect_uri
      // field.
      auto e = ErroDe([&] { svc->IniciarConexao(ctx, c.url, ""); });
      EXPECT_EQ(e.status(), 422) << c.url;
      // Must stop the test when null, as the next check dereferences it.
      ASSERT_NE(e.fields(), nullptr);
      EXPECT_EQ(e.fields()->at("redirect_uri"),
                "O retorno do Google precisa ser neste computador (http://127.0.0.1:porta)");
    }
  }
}

TEST_F(EmailConta, SemPermissaoDeEnvioEIndisponivel) {
  auto ctx = De(empresaA, ana);
  falso.Ajustar([](auto& a) { a.SemEscopoEnvio = true; });
  auto e = ErroDe([&] { Ligar(ctx); });
  EXPECT_EQ(e.code(), "EMAIL_SEM_PERMISSAO");
  EXPECT_EQ(e.status(), 409);
  // The send scope is given back so that the missing refresh token is the only thing wrong in the
  // second link.
  falso.Ajustar([](auto& a) {
    a.SemEscopoEnvio = false;
    a.SemRefreshToken = true;
  });
  auto g = ErroDe([&] { Ligar(ctx); });
  EXPECT_EQ(g.code(), "EMAIL_GOOGLE");
  EXPECT_EQ(g.status(), 502);
  EXPECT_EQ(g.message(),
            "Não deu para ligar a conta: o Google não devolveu o acesso permanente; tente ligar a conta de novo");

  // Two services are built beside the fixture's, each lacking one requirement: the first the
  // Google client, the second the vault key. Either lack is enough to make the mail unavailable.
  auto semCliente = std::make_shared<email::Google>(Opcoes(""));
  email::Service s(db_, cofre, semCliente);
  EXPECT_FALSE(s.Situacao(ctx).Disponivel);
  EXPECT_EQ(ErroDe([&] { s.IniciarConexao(ctx, "http://127.0.0.1:1/", ""); }).code(), "EMAIL_INDISPONIVEL");
  email::Service semCofre(db_, cofre::Cofre{}, google);
  EXPECT_EQ(ErroDe([&] { semCofre.EnviarTeste(ctx, "a@b.com"); }).code(), "EMAIL_INDISPONIVEL");
}

TEST_F(EmailConta, TokenReusadoComFolgaERenovadoPertoDoFim) {
  auto ctx = De(empresaA, ana);
  Ligar(ctx);
  svc->EnviarTeste(ctx, "cliente@x.com");
  EXPECT_EQ(falso.Chamadas("/token"), 1);  // the exchange's token served
  // The token lasts 3599 s, so the clock stands at 1799 with 1800 s left, and the cached token is
  // used without a call.
  avanco = 3599 - 30 * 60;                 // 30 min left
  svc->EnviarTeste(ctx, "cliente@x.com");
  EXPECT_EQ(falso.Chamadas("/token"), 1);
  // At 3540 the token is still valid, yet it is renewed: the count goes from 1 to 2. A token this
  // close to its end could expire during the send.
  avanco = 3599 - 59;  // 59 s left
  svc->EnviarTeste(ctx, "cliente@x.com");
  EXPECT_EQ(falso.Chamadas("/token"), 2);
  ASSERT_EQ(falso.Mensagens().size(), 3u);
  auto m = falso.Mensagens()[0];
  EXPECT_NE(m.find("Subject: Teste de e-mail do Tivra\r\n"), std::string::npos);
  EXPECT_NE(m.find("From: \"Empresa A Ltda\" <loja.teste@gmail.com>\r\n"), std::string::npos) << m.substr(0, 200);
  // Each send has its own row with one attempt; renewing the token does not count as another.
  EXPECT_EQ(Banco().Valor("SELECT string_agg(tipo || ':' || status || ':' || tentativas || ':' || para, ',') "
                          "FROM email_envios WHERE company_id = $1",
                          {empresaA.String()}),
            "TESTE:ENVIADO:1:cliente@x.com,TESTE:ENVIADO:1:cliente@x.com,TESTE:ENVIADO:1:cliente@x.com");
}

TEST_F(EmailConta, AcessoRecusadoPedeReconectarSemChamarOGoogleDeNovo) {
  struct Caso {
    std::function<void(GoogleFalso::Ajustes&)> ajuste;
    long long avanco;
  };
  // The clock picks the path. At 3599 the cached token has run out, so the send must renew it and
  // meets the refused grant; at 0 the token is still good, so the send gets as far as Gmail and
  // meets the 401.
  std::vector<Caso> casos = {
      {[](auto& a) { a.InvalidGrant = true; }, 3599},  // renewal refused
      {[](auto& a) { a.GmailStatus = 401; }, 0},       // Gmail refuses the cached token
  };
  auto ctx = De(empresaA, ana);
  for (const auto& c : casos) {
    // Settings and clock are reset before linking and the fault is set only afterwards, since the
    // link itself needs a Google that works.
    falso.Ajustar([](auto& a) { a = GoogleFalso::Ajustes{}; });
    avanco = 0;
    Ligar(ctx);
    falso.Ajustar(c.ajuste);
    avanco = c.avanco;
    auto e = ErroDe([&] { svc->EnviarTeste(ctx, "cliente@x.com"); });
    EXPECT_EQ(e.code(), "EMAIL_RECONECTAR");
    EXPECT_EQ(e.status(), 409);
    auto s = svc->Situacao(ctx);
    EXPECT_EQ(s.SituacaoConta, "RECONECTAR");
    EXPECT_EQ(s.UltimoErro.value_or(""), "O Google não aceita mais o acesso guardado. Ligue a conta de novo.");
    // The second send fails from the stored RECONECTAR state: the number of requests Google has
    // seen must not grow.
    auto chamadas = falso.Pedidos().size();
    EXPECT_EQ(ErroDe([&] { svc->EnviarTeste(ctx, "cliente@x.com"); }).code(), "EMAIL_RECONECTAR");
    EXPECT_EQ(falso.Pedidos().size(), chamadas);
    // Linking again clears it.
    falso.Ajustar([](auto& a) { a = GoogleFalso::Ajustes{}; });
    auto de_novo = Ligar(ctx);
    EXPECT_EQ(de_novo.SituacaoConta, "ATIVA");
    EXPECT_FALSE(de_novo.UltimoErro.has_value());
  }
}

TEST_F(EmailConta, GmailRecusandoViraEmailEnvioERegistraAFalha) {
  auto ctx = De(empresaA, ana);
  Ligar(ctx);
  // The body says "slow down", but the error carries only the status line, 429 Too Many Requests.
  falso.Ajustar([](auto& a) {
    a.GmailStatus = 429;
    a.GmailCorpo = "slow down";
    a.GmailTipo = "text/plain";
  });
  auto e = ErroDe([&] { svc->EnviarTeste(ctx, "cliente@x.com"); });
  EXPECT_EQ(e.code(), "EMAIL_ENVIO");
  EXPECT_EQ(e.status(), 502);
  EXPECT_EQ(e.message(), "Não deu para enviar: o Gmail recusou o envio: 429 Too Many Requests");
  // The log row keeps the same text the caller got, and the failed try counts as one attempt.
  EXPECT_EQ(Banco().Valor("SELECT status || '|' || tentativas || '|' || erro FROM email_envios"),
            "FALHOU|1|Não deu para enviar: o Gmail recusou o envio: 429 Too Many Requests");
  // An invalid recipient is refused before anything is logged.
  auto v = ErroDe([&] { svc->EnviarTeste(ctx, "a@x.com, b@y.com"); });
  EXPECT_EQ(v.status(), 422);
  EXPECT_EQ(v.fields()->at("para"), "E-mail inválido");
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM email_envios"), "1");
}

TEST_F(EmailConta, RelatorioEmPDFENomeDaLoja) {
  auto ctx = De(empresaA, ana);
  Ligar(ctx);
  Banco().Consultar("UPDATE companies SET nome_fantasia = '  Loja da Ana ' WHERE id = $1", {empresaA.String()});
  // The recipient is trimmed and lowercased, and the store's name is appended to the subject; the
  // log below keeps that final subject.
  svc->EnviarPDF(ctx, " Contador@X.com ", "Vendas do dia", "Segue o relatório.", "vendas.pdf", "%PDF-1.4 x");
  ASSERT_EQ(falso.Mensagens().size(), 1u);
  auto m = falso.Mensagens()[0];
  EXPECT_NE(m.find("To: <contador@x.com>\r\n"), std::string::npos);
  EXPECT_NE(m.find("Subject: Vendas do dia - Loja da Ana\r\n"), std::string::npos);
  EXPECT_NE(m.find("From: \"Loja da Ana\" <loja.teste@gmail.com>\r\n"), std::string::npos);
  EXPECT_NE(m.find("Content-Type: application/pdf; name=vendas.pdf\r\n"), std::string::npos);
  EXPECT_EQ(Banco().Valor("SELECT tipo || '|' || assunto || '|' || status FROM email_envios"),
            "RELATORIO|Vendas do dia - Loja da Ana|ENVIADO");

  // The name falls back in order: nome_fantasia, razao_social, then "Tivra PDV". A value of blanks
  // counts as absent, and so does NULL.
  Banco().Consultar("UPDATE companies SET nome_fantasia = ' ', razao_social = ' Razão ' WHERE id = $1",
                    {empresaA.String()});
  EXPECT_EQ(svc->nomeDaLoja(ctx, empresaA), "Razão");
  Banco().Consultar("UPDATE companies SET nome_fantasia = NULL, razao_social = '' WHERE id = $1", {empresaA.String()});
  EXPECT_EQ(svc->nomeDaLoja(ctx, empresaA), "Tivra PDV");
  // A company that does not exist gets the default name too, without an error.
  EXPECT_EQ(svc->nomeDaLoja(ctx, Uuid::V4()), "Tivra PDV");
}

TEST_F(EmailConta, PreferenciaEDesligar) {
  auto ctx = De(empresaB, bruno);
  // With nothing to change, an unlinked company just gets its state back; only setting a value
  // requires an account.
  EXPECT_FALSE(svc->Alterar(ctx, std::nullopt).Conectada);
  EXPECT_EQ(ErroDe([&] { svc->Alterar(ctx, false); }).code(), "EMAIL_SEM_CONTA");
  svc->Desconectar(ctx);  // nothing to unlink: success

  Ligar(ctx);
  EXPECT_FALSE(svc->Alterar(ctx, false).EnviarNFeCliente);
  // Linking again keeps the preference.
  EXPECT_FALSE(Ligar(ctx).EnviarNFeCliente);
  // The token is read before unlinking, to ask the fake afterwards whether that very token was
  // revoked.
  auto hex = Banco().Valor("SELECT encode(refresh_token, 'hex') FROM email_contas");
  std::string selado;
  for (size_t i = 0; i < hex.size(); i += 2) selado += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  auto refresh = cofre.Decifrar(selado);
  svc->Desconectar(ctx);
  EXPECT_TRUE(falso.Revogado(refresh));
  EXPECT_FALSE(svc->Situacao(ctx).Conectada);
  EXPECT_EQ(ErroDe([&] { svc->EnviarTeste(ctx, "a@b.com"); }).code(), "EMAIL_SEM_CONTA");
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM audit_logs WHERE acao = 'EMAIL_DESCONECTADO' AND descricao = "
                          "'Conta de e-mail desligada: loja.teste@gmail.com'"),
            "1");
  // A context without an identity is refused, as there is no company to look up.
  EXPECT_EQ(ErroDe([&] { svc->Situacao(Context::Background()); }).code(), "UNAUTHENTICATED");
}
