// The mail routes over real HTTP: the server as the router builds it (Google client, account
// service, queue and the reports' sender), real tokens of real sessions, the fake Google.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>

#include "auth/tokens.h"
#include "email/cenario_test.h"
#include "nfe/notas_de_teste.h"
#include "nfe/sefaz_de_teste.h"
#include "testsupport/servidor.h"
#include "testsupport/temporario.h"

using namespace tivra;
using nlohmann::json;
using testsupport::GoogleFalso;

namespace {

// Runs a whole server against the fake Google and keeps what it answers and logs, so that a test
// can search both for secrets at the end.
class EmailHttp : public email::teste::EmailCenario {
 protected:
  // The configuration must be complete before the server is built from it, and the base SetUp
  // comes first because it prepares the data used here.
  void SetUp() override {
    EmailCenario::SetUp();
    cfg_ = testsupport::ConfigDeTeste();
    cfg_.Fiscal.EncryptionKey = "chave-do-cofre-de-teste-com-mais-de-32-bytes";
    cfg_.Email.GoogleClientID = GoogleFalso::kClientID;
    cfg_.Email.GoogleClientSecret = GoogleFalso::kClientSecret;
    cfg_.Email.TesteGoogleURL = falso.Base();
    cfg_.Boletos.TesteRaizesTLS = ac_.Caminho();
    // The file is written before the server starts, and the temporary stream closes at the end of
    // the statement, so the certificate is on disk by then.
    std::ofstream(cfg_.Boletos.TesteRaizesTLS) << falso.AutoridadePem();
    // Built from the same secret and issuer as the server's configuration, so the server accepts
    // the tokens signed here.
    tokens_ = std::make_shared<auth::TokenManager>(cfg_.JWT.Secret, cfg_.JWT.Issuer, cfg_.JWT.AccessExpiration,
                                                   cfg_.JWT.RefreshExpiration);
    // Debug level captures the most text for the secret search. The lock is needed because server
    // threads may log while the test reads.
    auto log = logger::New("debug", "json", [this](std::string_view l) {
      std::lock_guard lk(mu_);
      linhas_.append(l).append("\n");
    });
    srv_ = std::make_unique<testsupport::ServidorDeTeste>(cfg_, db_, nullptr, log);
    tudo = Token(empresaA, {"*"});
  }
  // The server goes first, since it still uses the database that the base class is about to tear
  // down.
  void TearDown() override {
    srv_.reset();
    EmailCenario::TearDown();
  }

  // Stores a session row and signs a token that names it. Any company other than empresaA is
  // treated as B, with B's user and branch, so pass one of those two.
  std::string Token(const Uuid& empresa, const std::vector<std::string>& perms) {
    bool a = empresa == empresaA;
    auto sessao =
        *Uuid::Parse(testsupport::SessaoDeTeste(Banco(), (a ? usuarioA : usuarioB).String(), empresa.String()));
    return tokens_
        ->GerarAcesso(a ? usuarioA : usuarioB, empresa, a ? matrizA : matrizB, a ? "ana" : "bruno", {}, perms, sessao)
        .Token;
  }

  struct Resposta {
    int status = 0;
    json corpo;
  };
  // An empty token means the one with all permissions. For POST, a missing body sends neither
  // content nor a JSON type, which differs from sending {}. Without an answer the failure is
  // recorded and status stays 0.
  Resposta Chamar(const std::string& metodo, const std::string& caminho, const std::optional<std::string>& corpo,
                  const std::string& token = "") {
    auto c = srv_->Cliente();
    httplib::Headers h{{"Authorization", "Bearer " + (token.empty() ? tudo : token)}};
    httplib::Result res = metodo == "GET"      ? c.Get(caminho, h)
                          : metodo == "DELETE" ? c.Delete(caminho, h)
                          : metodo == "PATCH"  ? c.Patch(caminho, h, corpo.value_or(""), "application/json")
                          : corpo              ? c.Post(caminho, h, *corpo, "application/json")
                                               : c.Post(caminho, h, "", "");
    if (!res) {
      ADD_FAILURE() << metodo << " " << caminho << ": sem resposta";
      return {};
    }
    // Each body is kept, errors included, for the secret search.
    respostas_ += res->body + "\n";
    // With exceptions off, a body that is not JSON becomes a discarded value and the test fails on
    // its own checks.
    return {res->status, res->body.empty() ? json() : json::parse(res->body, nullptr, false)};
  }

  // Inserts a note straight into the table, past the fiscal module. The key is 40 fives plus 1000
  // + numero, so note 1 ends in 1001 and has the usual 44 digits; numero must stay below 9000 and
  // differ between notes.
  Uuid Nota(const Uuid& empresa, const Uuid& filial, const std::string& status, int numero) {
    // Built once and shared by all the notes, so they differ by row and not by XML.
    static const std::string xml = [] {
      auto n = nfe::teste::NotaNFe();
      return nfe::teste::sefaz::Autorizar(n);
    }();
    return *Uuid::Parse(Banco().Valor(
        "INSERT INTO fiscal_documents (company_id, branch_id, modelo, serie, numero, chave, ambiente, status, "
        "provider, xml_retorno, autorizado_em) VALUES ($1, $2, 55, 1, $3, $4, 'PRODUCAO', $5, 'SEFAZ', $6, NOW()) "
        "RETURNING id",
        {empresa.String(), filial.String(), std::to_string(numero),
         std::string(40, '5') + std::to_string(1000 + numero), status, xml}));
  }

  // Returns a copy taken under the lock, which can be searched while the server goes on logging.
  std::string Log() {
    std::lock_guard lk(mu_);
    return linhas_;
  }

  testsupport::Temporario ac_{"email-http-ac.pem"};
  config::Config cfg_;
  std::shared_ptr<auth::TokenManager> tokens_;
  // Reset in TearDown rather than left to the destructor: mu_ and linhas_ are declared later and
  // so are destroyed earlier, while the server's logger still writes to them.
  std::unique_ptr<testsupport::ServidorDeTeste> srv_;
  std::string tudo, respostas_;
  std::mutex mu_;
  std::string linhas_;
};

// One long story on purpose: the counts of messages and rows build on the steps before, so adding
// a send in the middle shifts those that follow.
TEST_F(EmailHttp, LigarTestarListarEnviarNotaEDesligar) {
  auto r = Chamar("GET", "/api/v1/email/conta", std::nullopt);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.corpo["data"], (json{{"disponivel", true}, {"conectada", false}, {"enviar_nfe_cliente", true}}));

  // An https loopback address is refused; the same address over http is accepted below.
  r = Chamar("POST", "/api/v1/email/google/inicio", R"({"redirect_uri":"https://127.0.0.1:5000/"})");
  EXPECT_EQ(r.status, 422);
  r = Chamar("POST", "/api/v1/email/google/inicio", R"({"redirect_uri":"http://127.0.0.1:5000/","sugestao":"a@b.c"})");
  ASSERT_EQ(r.status, 200) << r.corpo;
  auto estado = r.corpo["data"]["estado"].get<std::string>();
  auto [code, state] = Consentir(r.corpo["data"]["url"].get<std::string>());
  EXPECT_EQ(state, estado);
  r = Chamar("POST", "/api/v1/email/google/conectar", json{{"estado", estado}, {"codigo", code}}.dump());
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(r.corpo["message"], "Conta de e-mail ligada");
  EXPECT_EQ(r.corpo["data"]["email"], "loja.teste@gmail.com");
  EXPECT_EQ(r.corpo["data"]["situacao"], "ATIVA");
  // The state served once.
  r = Chamar("POST", "/api/v1/email/google/conectar", json{{"estado", estado}, {"codigo", code}}.dump());
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.corpo["error"]["code"], "EMAIL_LOGIN_EXPIRADO");

  // An empty PATCH changes nothing and still reports success with the stored value.
  r = Chamar("PATCH", "/api/v1/email/conta", "{}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.corpo["message"], "Preferência salva");
  EXPECT_EQ(r.corpo["data"]["enviar_nfe_cliente"], true);
  r = Chamar("PATCH", "/api/v1/email/conta", R"({"enviar_nfe_cliente":"sim"})");
  EXPECT_EQ(r.status, 422);

  r = Chamar("POST", "/api/v1/email/teste", R"({"para":"dono@loja.com"})");
  EXPECT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(r.corpo["message"], "E-mail de teste enviado");
  r = Chamar("POST", "/api/v1/email/teste", R"({"para":"x","copia":"y"})");
  EXPECT_EQ(r.status, 422);

  // Reports leave through the same account.
  r = Chamar("POST", "/api/v1/relatorios/vendas/produtos?inicio=2026-09-01&fim=2026-09-30",
             R"({"para":"dono@loja.com"})");
  EXPECT_EQ(r.status, 200) << r.corpo;
  // The test mail was the first message, so the report is at index 1.
  ASSERT_EQ(falso.Mensagens().size(), 2u);
  EXPECT_NE(falso.Mensagens()[1].find("Content-Type: application/pdf"), std::string::npos);

  // The notes: automatic through the router's queue, then by hand.
  auto nota = Nota(empresaA, matrizA, "AUTORIZADO", 1);
  // Neither of the next two may be mailed by the queue: one is not authorised and the other
  // belongs to a company with no connected account.
  auto pendente = Nota(empresaA, matrizA, "REJEITADO", 2);
  auto deB = Nota(empresaB, matrizB, "AUTORIZADO", 3);
  // Runs the queue directly instead of waiting for the worker's next turn. Exactly one message is
  // added, for nota.
  srv_->Servidor().Roteador().Email()->ProcessarNotas(Context::Background());
  ASSERT_EQ(falso.Mensagens().size(), 3u);
  EXPECT_NE(falso.Mensagens()[2].find("To: <compras@comprador.com.br>"), std::string::npos);
  // The DANFE the router wires in from the fiscal module.
  EXPECT_NE(falso.Mensagens()[2].find("-nfe.pdf"), std::string::npos);

  auto caminho = "/api/v1/email/notas/" + nota.String();
  r = Chamar("POST", caminho, std::nullopt);
  EXPECT_EQ(r.status, 422);
  r = Chamar("POST", caminho, "{}");
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(r.corpo["message"], "Nota enviada por e-mail");
  // The newest send comes first: the manual one, then the automatic one, which has no user because
  // the queue sent it.
  ASSERT_EQ(r.corpo["data"].size(), 2u);
  EXPECT_EQ(r.corpo["data"][0]["tipo"], "NFE_MANUAL");
  EXPECT_EQ(r.corpo["data"][0]["para"], "compras@comprador.com.br");
  EXPECT_EQ(r.corpo["data"][1]["tipo"], "NFE");
  EXPECT_EQ(r.corpo["data"][1]["usuario"], nullptr);
  EXPECT_EQ(Chamar("POST", "/api/v1/email/notas/" + pendente.String(), "{}").status, 409);
  EXPECT_EQ(Chamar("POST", "/api/v1/email/notas/" + deB.String(), "{}").status, 404);
  EXPECT_EQ(Chamar("POST", "/api/v1/email/notas/nao-e-uuid", "{}").status, 422);
  // Listing another company's note gives an empty list with 200, while sending it gave 404 above.
  r = Chamar("GET", "/api/v1/email/notas/" + deB.String(), std::nullopt);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.corpo["data"].is_array());
  EXPECT_TRUE(r.corpo["data"].empty());

  // Four sends so far: the test mail, the report, the automatic note and the manual note. The
  // refused attempts left no row.
  r = Chamar("GET", "/api/v1/email/envios?limite=500", std::nullopt);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.corpo["data"].size(), 4u);
  r = Chamar("GET", "/api/v1/email/envios?limite=1", std::nullopt);
  EXPECT_EQ(r.corpo["data"].size(), 1u);
  // A limit that is not a number falls back to the default of 50, which still covers the four
  // rows.
  r = Chamar("GET", "/api/v1/email/envios?limite=abc", std::nullopt);
  EXPECT_EQ(r.corpo["data"].size(), 4u);

  // fiscal.documents.read alone mails a note but cannot see the account.
  auto fiscal = Token(empresaA, {"fiscal.documents.read"});
  EXPECT_EQ(Chamar("POST", caminho, R"({"para":"outro@x.com"})", fiscal).status, 200);
  EXPECT_EQ(Chamar("GET", caminho, std::nullopt, fiscal).status, 200);
  EXPECT_EQ(Chamar("GET", "/api/v1/email/conta", std::nullopt, fiscal).status, 403);
  EXPECT_EQ(Chamar("GET", "/api/v1/email/envios", std::nullopt, fiscal).status, 403);
  EXPECT_EQ(Chamar("GET", "/api/v1/email/conta", std::nullopt, Token(empresaA, {"email.manage"})).status, 200);
  // The permissions do not include one another: managing the account does not allow mailing a
  // note.
  EXPECT_EQ(Chamar("POST", caminho, "{}", Token(empresaA, {"email.manage"})).status, 403);

  r = Chamar("DELETE", "/api/v1/email/conta", std::nullopt);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.corpo["message"], "Conta de e-mail desligada");
  // The second DELETE finds nothing connected and must answer just like the first.
  r = Chamar("DELETE", "/api/v1/email/conta", std::nullopt);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.corpo["message"], "Conta de e-mail desligada");
  EXPECT_EQ(Chamar("POST", "/api/v1/email/teste", R"({"para":"dono@loja.com"})").corpo["error"]["code"],
            "EMAIL_SEM_CONTA");

  // No grant, access token, code, verifier or client secret in any answer, log line or audit row.
  std::vector<std::string> segredos = {GoogleFalso::kClientSecret, code};
  for (const auto& p : falso.Pedidos()) {
    // The values are cut from the form bodies the fake received, so the search covers secrets that
    // this test never handles itself.
    for (const char* campo : {"code_verifier=", "refresh_token=", "token="}) {
      auto i = p.Corpo.find(campo);
      if (i == std::string::npos) continue;
      i += std::strlen(campo);
      // When no ampersand follows, find gives npos and the oversized length is cut at the end of
      // the body.
      segredos.push_back(p.Corpo.substr(i, p.Corpo.find('&', i) - i));
    }
    auto a = p.Cabecalho("Authorization");
    if (a.rfind("Bearer ", 0) == 0) segredos.push_back(a.substr(7));
  }
  // Two entries are there from the start, so at least three must come from the requests; otherwise
  // the search below would pass without looking for much.
  ASSERT_GE(segredos.size(), 5u);
  std::string auditoria;
  for (const auto& l : Banco().Consultar("SELECT row_to_json(a)::text FROM audit_logs a")) auditoria += l.value_or("");
  auto log = Log();
  for (const auto& s : segredos) {
    // An empty string is found in any text, so it would make the searches below fail for the wrong
    // reason.
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(respostas_.find(s), std::string::npos) << s;
    EXPECT_EQ(log.find(s), std::string::npos) << s;
    EXPECT_EQ(auditoria.find(s), std::string::npos) << s;
  }
}

TEST_F(EmailHttp, SemConfiguracaoDoGoogleFicaIndisponivel) {
  // Counted on the server from SetUp, while Google is still configured, for the comparison at the
  // end.
  auto com = srv_->Servidor().Roteador().Workers().Workers();
  cfg_.Email.GoogleClientID.clear();
  // Assigning alone would build the new server before destroying the old one, leaving two of them
  // on the same database for a moment.
  srv_.reset();
  srv_ = std::make_unique<testsupport::ServidorDeTeste>(cfg_, db_, nullptr,
                                                        logger::New("error", "json", [](std::string_view) {}));
  auto r = Chamar("GET", "/api/v1/email/conta", std::nullopt);
  EXPECT_EQ(r.corpo["data"]["disponivel"], false);
  r = Chamar("POST", "/api/v1/email/google/inicio", R"({"redirect_uri":"http://127.0.0.1:5000/"})");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.corpo["error"]["code"], "EMAIL_INDISPONIVEL");
  // The worker is off: no mail job among the router's workers.
  EXPECT_EQ(srv_->Servidor().Roteador().Workers().Workers(), com - 1);
}

}  // namespace
