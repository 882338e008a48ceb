// Fiscal settings over real HTTP: the server as the router builds it, on a loopback port,
// with real tokens of real sessions and a fresh database.
#include <gtest/gtest.h>

#include <mutex>

#include "auth/tokens.h"
#include "estoque/cenario_test.h"
#include "fiscal/pfx_test.h"
#include "fiscal/repository.h"
#include "fiscal/service.h"
#include "testsupport/retrato.h"
#include "testsupport/servidor.h"

using namespace tivra;
using nlohmann::json;

namespace {

// A marker that the tests look for in replies, log lines, audit images and the stored column. It
// must stay a text that appears nowhere else and within the 100 characters the field accepts.
constexpr const char* kToken = "TOKEN-CSC-SIGILOSO-0123456789";

// Runs the server on the scenario's database and talks to it through Chamar. The companies,
// branches and db_ come from Cenario; the fixture adds the configuration, signed tokens and a copy
// of the log, so that a test can check the reply, the rows and what was logged after one call.
class FiscalHttp : public estoque::teste::Cenario {
 protected:
  void SetUp() override {
    Cenario::SetUp();
    cfg_ = testsupport::ConfigDeTeste();
    // Set before Subir, since the server is built from cfg_. Tests that open sealed values build
    // their own vault from this same key.
    cfg_.Fiscal.EncryptionKey = "chave-do-cofre-fiscal-de-teste-com-32-bytes";
    // Uses the same secret and issuer as the server's configuration; otherwise the server would
    // refuse the tokens.
    tokens_ = std::make_shared<auth::TokenManager>(cfg_.JWT.Secret, cfg_.JWT.Issuer, cfg_.JWT.AccessExpiration,
                                                   cfg_.JWT.RefreshExpiration);
    Subir();
    tudo = Token(empresaA, {"*"});
  }
  void TearDown() override {
    // The server goes first because it works on the database that the base class then tears down.
    srv_.reset();
    Cenario::TearDown();
  }

  // Rebuilds the server from the current cfg_. A test that changes the configuration must call
  // this for the change to count. The log copy is kept across restarts, so Log() covers the
  // earlier server too.
  void Subir() {
    srv_.reset();
    auto log = logger::New("debug", "json", [this](std::string_view l) {
      // Requests are logged from server threads while the test may be reading, hence the lock here
      // and in Log().
      std::lock_guard lk(mu_);
      linhas_.append(l);
    });
    srv_ = std::make_unique<testsupport::ServidorDeTeste>(cfg_, db_, nullptr, log);
  }

  std::string Token(const Uuid& empresa, const std::vector<std::string>& perms) {
    return TokenDe(*tokens_, empresa, perms);
  }

  // Keeps the raw text beside the parsed body: secrets are searched for in the raw text, where no
  // field can be overlooked.
  struct Resposta {
    int status = 0;
    json corpo;
    std::string bruto;
  };
  // Without a token the call goes out as company A with the wildcard permission. No body and
  // json::object() are different requests: the first sends nothing, the second sends "{}".
  Resposta Chamar(const std::string& metodo, const std::string& caminho,
                  const std::optional<json>& corpo = std::nullopt, const std::string& token = "") {
    auto c = srv_->Cliente();
    httplib::Headers h{{"Authorization", "Bearer " + (token.empty() ? tudo : token)}};
    std::string b = corpo ? corpo->dump() : "";
    // Any method other than GET, DELETE and POST is sent as PUT. GET and DELETE ignore the body.
    httplib::Result res = metodo == "GET"      ? c.Get(caminho, h)
                          : metodo == "DELETE" ? c.Delete(caminho, h)
                          : metodo == "POST"   ? c.Post(caminho, h, b, "application/json")
                                               : c.Put(caminho, h, b, "application/json");
    // No reply at all, for example a refused connection. The failure is recorded and status 0 is
    // returned, which no status check accepts.
    if (!res) {
      ADD_FAILURE() << metodo << " " << caminho << ": sem resposta";
      return {};
    }
    // An empty body would make json::parse throw, so it becomes a null value.
    return {res->status, res->body.empty() ? json() : json::parse(res->body), res->body};
  }

  // Returns a copy, so the caller can search it after the lock is released.
  std::string Log() {
    std::lock_guard lk(mu_);
    return linhas_;
  }

  config::Config cfg_;
  std::shared_ptr<auth::TokenManager> tokens_;
  std::unique_ptr<testsupport::ServidorDeTeste> srv_;
  // Default token of company A, with the wildcard permission.
  std::string tudo;
  // The log sink uses mu_ and linhas_, which are declared after srv_ and so destroyed before it;
  // resetting srv_ in TearDown is what keeps the sink from outliving them.
  std::mutex mu_;
  std::string linhas_;
};

}  // namespace

// Writes the same branch row three times, from defaults to a sealed token to a lone series change,
// and then checks that the token opens in the service but shows up nowhere else.
TEST_F(FiscalHttp, PadroesCSCSeladoEAlteracaoParcial) {
  auto vazia = Chamar("PUT", "/api/v1/fiscal/configuracoes", json::object());
  ASSERT_EQ(vazia.status, 200) << vazia.bruto;
  EXPECT_EQ(vazia.corpo["message"], "Configuração fiscal salva com sucesso");
  // A reference into vazia, which must therefore live until the id is compared further down.
  const auto& d = vazia.corpo["data"];
  // With no branch_id the settings went to the head office.
  EXPECT_EQ(d["branch_id"], matrizA.String());
  EXPECT_EQ(d["ambiente"], "HOMOLOGACAO");
  EXPECT_EQ(d["provider"], "SIMULADO");
  EXPECT_EQ(d["serie_nfe"], 1);
  EXPECT_EQ(d["serie_nfce"], 1);
  // The reply tells whether a token exists through csc_definido and has no need to carry the
  // token.
  EXPECT_EQ(d["csc_id"], nullptr);
  EXPECT_EQ(d["csc_definido"], false);
  EXPECT_EQ(d["emissao_automatica"], false);
  EXPECT_EQ(d["filial"], "Matriz");

  auto comToken = Chamar("PUT", "/api/v1/fiscal/configuracoes",
                         json{{"csc_id", "000001"}, {"csc_token", kToken}, {"provider", "SEFAZ"}});
  ASSERT_EQ(comToken.status, 200) << comToken.bruto;
  EXPECT_EQ(comToken.corpo["data"]["csc_definido"], true);
  EXPECT_EQ(comToken.corpo["data"]["csc_id"], "000001");

  // Only the series changes; the token stays, an empty token neither seals nor clears.
  auto serie = Chamar("PUT", "/api/v1/fiscal/configuracoes", json{{"serie_nfce", 7}, {"csc_token", ""}});
  ASSERT_EQ(serie.status, 200) << serie.bruto;
  EXPECT_EQ(serie.corpo["data"]["serie_nfce"], 7);
  EXPECT_EQ(serie.corpo["data"]["serie_nfe"], 1);
  EXPECT_EQ(serie.corpo["data"]["csc_definido"], true);
  // Fields missing from the body keep the values of the previous PUT: this is a partial update.
  EXPECT_EQ(serie.corpo["data"]["provider"], "SEFAZ");
  EXPECT_EQ(serie.corpo["data"]["csc_id"], "000001");

  // Stored sealed, opened by the service, never shown.
  auto selado = Banco().Valor("SELECT encode(csc_token_cifrado, 'escape') FROM fiscal_settings");
  // The 'escape' encoding leaves printable bytes as they are, so a token stored in the clear would
  // be found in this text.
  EXPECT_EQ(selado.find(kToken), std::string::npos);
  // A second service built with the same key must get the original token back, which shows that
  // the column is encrypted and not hashed or cut.
  auto svc = fiscal::NovoService(fiscal::NovoRepository(db_), db_, cofre::NovoCofre(cfg_.Fiscal.EncryptionKey));
  EXPECT_EQ(svc->CSCDaFilial(Em(empresaA), matrizA), kToken);
  auto lida = Chamar("GET", "/api/v1/fiscal/configuracoes/" + matrizA.String());
  ASSERT_EQ(lida.status, 200);
  // Compared whole, so reading must give exactly what the last write answered.
  EXPECT_EQ(lida.corpo["data"], serie.corpo["data"]);
  auto lista = Chamar("GET", "/api/v1/fiscal/configuracoes");
  ASSERT_EQ(lista.corpo["data"].size(), 1u);
  EXPECT_EQ(lista.corpo["data"][0]["id"], d["id"]);
  // The log is kept at debug level, so the search covers the most detailed lines too.
  for (const auto& txt : {comToken.bruto, serie.bruto, lida.bruto, lista.bruto, Log()})
    EXPECT_EQ(txt.find(kToken), std::string::npos);
  // COALESCE is needed because in SQL NULL joined to text is NULL: a first write with no earlier
  // image would otherwise hide its new one.
  for (const auto& img :
       Banco().Consultar("SELECT COALESCE(dados_anteriores::text, '') || COALESCE(dados_novos::text, '') "
                         "FROM audit_logs WHERE entidade = 'fiscal_settings'"))
    EXPECT_EQ(img.value_or("").find(kToken), std::string::npos);
  // Three writes, one row: later PUTs update the branch's settings instead of adding to them.
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM fiscal_settings"), "1");

  // Another company sees none of it.
  auto outra = Token(empresaB, {"*"});
  // For a list, another company's data is just absent; asking for the branch by id gives a
  // not-found code instead.
  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/configuracoes", std::nullopt, outra).corpo["data"], json::array());
  EXPECT_EQ(
      Chamar("GET", "/api/v1/fiscal/configuracoes/" + matrizA.String(), std::nullopt, outra).corpo["error"]["code"],
      "FISCAL_SETTINGS_NOT_FOUND");
  // Naming company A's branch with company B's token gives the same answer as a branch that does
  // not exist.
  auto alheia = Chamar("PUT", "/api/v1/fiscal/configuracoes", json{{"branch_id", matrizA.String()}}, outra);
  EXPECT_EQ(alheia.status, 404);
  EXPECT_EQ(alheia.corpo["error"]["code"], "BRANCH_NOT_FOUND");
}

// Sends one bad value at a time, mostly just past a limit, and ends by checking that no row was
// written.
TEST_F(FiscalHttp, ErrosDeValidacaoNaoGravamNada) {
  struct Caso {
    json corpo;
    std::string campo, mensagem;
  };
  // Series 0 and 1000 sit just outside 1 to 999, and 21 and 101 characters are one over their
  // limits. The second case has two bad fields, yet only ambiente is reported: this check stops at
  // the first error.
  for (const auto& c : std::vector<Caso>{
           {{{"ambiente", "producao"}}, "ambiente", "O ambiente deve ser PRODUCAO ou HOMOLOGACAO"},
           {{{"ambiente", "x"}, {"provider", "y"}}, "ambiente", "O ambiente deve ser PRODUCAO ou HOMOLOGACAO"},
           {{{"provider", "FOCUS"}}, "provider", "Provider inválido: use SIMULADO ou SEFAZ"},
           {{{"serie_nfe", 0}}, "serie_nfe", "Valor mínimo: 1"},
           {{{"serie_nfce", 1000}}, "serie_nfce", "Valor máximo: 999"},
           {{{"csc_id", std::string(21, '1')}}, "csc_id", "Valor máximo: 20"},
           {{{"csc_token", std::string(101, 'x')}}, "csc_token", "Valor máximo: 100"},
       }) {
    auto r = Chamar("PUT", "/api/v1/fiscal/configuracoes", c.corpo);
    EXPECT_EQ(r.status, 422) << c.corpo;
    // Exactly one field, so a stray second message also fails the case.
    EXPECT_EQ(r.corpo["error"]["fields"].size(), 1u) << r.bruto;
    EXPECT_EQ(r.corpo["error"]["fields"][c.campo], c.mensagem) << c.corpo << r.bruto;
  }
  auto corpoRuim = Chamar("PUT", "/api/v1/fiscal/configuracoes", json{{"branch_id", "x"}});
  EXPECT_EQ(corpoRuim.status, 422);
  // A malformed UUID in the body is a decoding error with its own code; the same mistake in the
  // path is a field error under branch_id.
  EXPECT_EQ(corpoRuim.corpo["error"]["code"], "INVALID_JSON");
  auto malFormado = Chamar("GET", "/api/v1/fiscal/configuracoes/123");
  EXPECT_EQ(malFormado.status, 422);
  EXPECT_EQ(malFormado.corpo["error"]["fields"]["branch_id"], "Identificador inválido");
  // A well-formed but random id passes parsing and fails at the branch lookup.
  auto inexistente = Chamar("PUT", "/api/v1/fiscal/configuracoes", json{{"branch_id", Uuid::V4().String()}});
  EXPECT_EQ(inexistente.corpo["error"]["code"], "BRANCH_NOT_FOUND");
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM fiscal_settings"), "0");
}

// Restarts the server without a usable vault key and checks that a token is refused along with the
// rest of its request.
TEST_F(FiscalHttp, SemChaveDoCofreOTokenERecusadoEALinhaFicaComoEstava) {
  // Leaves a row with series 3, so that the refused update has something it could have changed.
  ASSERT_EQ(Chamar("PUT", "/api/v1/fiscal/configuracoes", json{{"serie_nfe", 3}}).status, 200);
  cfg_.Fiscal.EncryptionKey = "";
  // The new key reaches the server only through this restart.
  Subir();
  auto r = Chamar("PUT", "/api/v1/fiscal/configuracoes", json{{"serie_nfe", 5}, {"csc_token", kToken}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.corpo["error"]["code"], "VAULT_UNAVAILABLE");
  EXPECT_EQ(r.corpo["error"]["message"],
            "Cofre indisponível: configure FISCAL_ENCRYPTION_KEY para guardar segredos fiscais");
  // The series is still 3 and not 5: the request fails as a whole, and the valid field beside the
  // token is not saved either.
  EXPECT_EQ(Banco().Valor("SELECT serie_nfe || '/' || (csc_token_cifrado IS NULL) FROM fiscal_settings"), "3/true");
  // The refused token must not reach the log through the error path.
  EXPECT_EQ(Log().find(kToken), std::string::npos);
  // Without a token the vault is not needed.
  EXPECT_EQ(Chamar("PUT", "/api/v1/fiscal/configuracoes", json{{"serie_nfe", 5}}).status, 200);
}

// Checks the permissions that the seeded manager role really has, and then a user with none of the
// fiscal ones.
TEST_F(FiscalHttp, PermissoesDoGerenteSemeado) {
  // Read from the database instead of listed here, so the test follows the seed. A null company_id
  // picks the role that belongs to no company.
  auto perms = Banco().Consultar(
      "SELECT p.codigo FROM role_permissions rp JOIN roles r ON r.id = rp.role_id "
      "JOIN permissions p ON p.id = rp.permission_id WHERE r.nome = 'Gerente' AND r.company_id IS NULL");
  std::vector<std::string> codigos;
  for (const auto& p : perms) codigos.push_back(*p);
  auto gerente = Token(empresaA, codigos);
  EXPECT_EQ(Chamar("PUT", "/api/v1/fiscal/configuracoes", json{{"ambiente", "PRODUCAO"}}, gerente).status, 200);
  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/configuracoes", std::nullopt, gerente).status, 200);
  // A valid session with an unrelated permission, so the refusal is 403 and not an authentication
  // error.
  auto nada = Token(empresaA, {"sales.read"});
  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/configuracoes", std::nullopt, nada).corpo["error"]["code"],
            "PERMISSION_DENIED");
  EXPECT_EQ(Chamar("PUT", "/api/v1/fiscal/configuracoes", json::object(), nada).status, 403);
  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/configuracoes/" + matrizA.String(), std::nullopt, nada).status, 403);
}

// Covers two repository rules: how document numbers advance, and where the issuer's data comes
// from.
TEST_F(FiscalHttp, NumeracaoPorFilialModeloESerieEEmitente) {
  auto repo = fiscal::NovoRepository(db_);
  auto ctx = Em(empresaA);
  // The counter belongs to branch, model and series together: changing the series to 2 or the
  // model to 55 starts again at 1, while the first pair goes on to 2.
  EXPECT_EQ(repo->ProximoNumero(ctx, matrizA, 65, 1), 1);
  EXPECT_EQ(repo->ProximoNumero(ctx, matrizA, 65, 1), 2);
  EXPECT_EQ(repo->ProximoNumero(ctx, matrizA, 65, 2), 1);
  EXPECT_EQ(repo->ProximoNumero(ctx, matrizA, 55, 1), 1);
  // A rolled-back transaction hands its number back.
  EXPECT_THROW(db_->InTx(ctx,
                         [&](const Context& c) {
                           // Inside the transaction the next number is already 3; the exception
                           // that follows undoes it.
                           EXPECT_EQ(repo->ProximoNumero(c, matrizA, 65, 1), 3);
                           throw std::runtime_error("desfaz");
                         }),
               std::runtime_error);
  // Gets 3 again. A counter kept outside the transaction would answer 4 and leave a gap in the
  // numbering.
  EXPECT_EQ(repo->ProximoNumero(ctx, matrizA, 65, 1), 3);

  Banco().Consultar(
      "UPDATE companies SET regime_tributario = 'MEI', logradouro = 'Rua da Empresa', bairro = 'Centro', "
      "cidade = 'São Paulo', cep = '01001000', uf = 'SP', codigo_ibge = '3550308', telefone = '1133334444' "
      "WHERE id = $1",
      {empresaA.String()});
  auto e = repo->BuscarEmitente(ctx, empresaA, matrizA);
  // The tax regime text is mapped to a code: MEI gives 4 here, and LUCRO_REAL gives 3 below.
  EXPECT_EQ(e.CRT, 4);
  // The branch has no street at this point, so the address is the company's.
  EXPECT_EQ(e.Logradouro, "Rua da Empresa");
  EXPECT_EQ(e.Bairro, "Centro");
  EXPECT_EQ(e.UF, "SP");
  // A branch street of its own: the whole address comes from the branch, district included.
  Banco().Consultar("UPDATE branches SET logradouro = 'Av. da Filial', numero = '10' WHERE id = $1",
                    {matrizA.String()});
  Banco().Consultar("UPDATE companies SET regime_tributario = 'LUCRO_REAL' WHERE id = $1", {empresaA.String()});
  e = repo->BuscarEmitente(ctx, empresaA, matrizA);
  EXPECT_EQ(e.CRT, 3);
  EXPECT_EQ(e.Logradouro, "Av. da Filial");
  EXPECT_EQ(e.Numero, "10");
  EXPECT_EQ(e.Bairro, "");
  EXPECT_EQ(e.CEP, "");
  // The IBGE code and the phone still equal the company's values set above, although the address
  // now comes from the branch.
  EXPECT_EQ(e.CodigoIBGE, "3550308");
  EXPECT_EQ(e.Telefone, "1133334444");
  // The branch exists but belongs to company A, so asking as company B must throw. The ADD_FAILURE
  // line catches a call that returns normally.
  try {
    repo->BuscarEmitente(ctx, empresaB, matrizA);
    ADD_FAILURE() << "outra empresa";
  } catch (const apperr::Error& err) {
    EXPECT_EQ(err.code(), "BRANCH_NOT_FOUND");
  }
}

namespace {

// Like kToken, a marker searched for in replies, logs and audit images.
constexpr const char* kSenha = "senha-do-pfx-secreta";
// Seconds in 365 days. Validity limits are given to GerarPFX relative to now: -3600 and kAno mean
// from an hour ago until a year ahead.
constexpr long kAno = 365L * 24 * 3600;

// Builds a valid upload body. The name is padded with spaces on purpose, to show that it is
// trimmed. Keys in extra are added or replace the ones here, so a case can spoil a single field.
json Envio(const std::string& pfx, const std::string& senha = kSenha, const json& extra = json::object()) {
  json j{{"nome", "  Certificado A1 "}, {"arquivo", fiscal::teste::Base64(pfx)}, {"senha", senha}};
  j.update(extra);
  return j;
}

}  // namespace

// Follows two certificates of one company through upload, activation and deletion, and checks that
// there is at most one active, that the material comes back intact and that no secret leaks.
TEST_F(FiscalHttp, CertificadosLegadoEModernoUmAtivoPorEmpresa) {
  // The two files carry the same CNPJ in different places: this one after a colon in the holder's
  // name, the next one with punctuation in a separate entry.
  auto legado = fiscal::teste::GerarPFX("LOJA EXEMPLO LTDA:11222333000181", {}, -3600, kAno, kSenha, true);
  auto moderno =
      fiscal::teste::GerarPFX("Outra Loja", {"AC X", "Org 11.222.333/0001-81"}, -3600, 2 * kAno, "outra", false);

  auto a = Chamar("POST", "/api/v1/fiscal/certificados", Envio(legado));
  ASSERT_EQ(a.status, 201) << a.bruto;
  EXPECT_EQ(a.corpo["message"], "Certificado digital armazenado com sucesso");
  const auto& c = a.corpo["data"];
  EXPECT_EQ(c["nome"], "Certificado A1");
  // The holder's name is shown without the colon and the document number.
  EXPECT_EQ(c["titular"], "LOJA EXEMPLO LTDA");
  EXPECT_EQ(c["cnpj"], "11222333000181");
  EXPECT_EQ(c["ativo"], true);
  EXPECT_EQ(c["vencido"], false);
  // A little less than 365 full days remain by the time the reply is built, and the fraction is
  // dropped: 364.
  EXPECT_EQ(c["dias_para_vencer"], 364);
  std::string fp = c["impressao_digital"];
  // 64 lower-case hex digits stand for 32 bytes.
  EXPECT_EQ(fp.size(), 64u);
  EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Not activated: the first stays the active one.
  auto b = Chamar("POST", "/api/v1/fiscal/certificados", Envio(moderno, "outra", {{"ativar", false}}));
  ASSERT_EQ(b.status, 201) << b.bruto;
  EXPECT_EQ(b.corpo["data"]["titular"], "Outra Loja");
  EXPECT_EQ(b.corpo["data"]["cnpj"], "11222333000181");
  EXPECT_EQ(b.corpo["data"]["ativo"], false);
  std::string idA = c["id"], idB = b.corpo["data"]["id"];

  auto lista = Chamar("GET", "/api/v1/fiscal/certificados");
  ASSERT_EQ(lista.corpo["data"].size(), 2u);
  // The active certificate is listed first, although the other one was uploaded later.
  EXPECT_EQ(lista.corpo["data"][0]["id"], idA);

  auto ativ = Chamar("POST", "/api/v1/fiscal/certificados/" + idB + "/ativar");
  ASSERT_EQ(ativ.status, 200) << ativ.bruto;
  EXPECT_EQ(ativ.corpo["message"], "Certificado ativado com sucesso");
  // Activating B switched A off in the same operation; no separate call does that.
  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/certificados/" + idA).corpo["data"]["ativo"], false);

  // The material handed to issuing is the file and password as sent.
  auto svc = fiscal::NovoService(fiscal::NovoRepository(db_), db_, cofre::NovoCofre(cfg_.Fiscal.EncryptionKey));
  // The context carries no user or company, so the company is passed as an argument.
  auto [arquivo, senha] = svc->MaterialDoCertificado(Context::Background(), empresaA);
  EXPECT_EQ(arquivo, moderno);
  EXPECT_EQ(senha, "outra");

  // B is the active one now. Deleting it does not promote A, which is why the material is missing
  // right after, even though A is still stored.
  auto exc = Chamar("DELETE", "/api/v1/fiscal/certificados/" + idB);
  ASSERT_EQ(exc.status, 200);
  EXPECT_EQ(exc.corpo["message"], "Certificado excluído com sucesso");
  // A deletion answers with a message and no "data" key at all.
  EXPECT_FALSE(exc.corpo.contains("data"));
  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/certificados/" + idB).corpo["error"]["code"], "CERTIFICATE_NOT_FOUND");
  try {
    svc->MaterialDoCertificado(Context::Background(), empresaA);
    ADD_FAILURE() << "sem certificado ativo";
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.code(), "CERTIFICATE_NOT_CONFIGURED");
  }
  // Another company never sees the row.
  auto outra = Token(empresaB, {"*"});
  // 404 and not 403, for a read as well as for an activation: the row is simply not found for
  // company B.
  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/certificados/" + idA, std::nullopt, outra).status, 404);
  EXPECT_EQ(Chamar("POST", "/api/v1/fiscal/certificados/" + idA + "/ativar", std::nullopt, outra).status, 404);

  // Secrets are stored sealed and never shown or logged.
  std::string pfx64 = fiscal::teste::Base64(legado);
  for (const auto& txt : {a.bruto, b.bruto, lista.bruto, ativ.bruto, Log()}) {
    EXPECT_EQ(txt.find(kSenha), std::string::npos);
    // The first 40 characters of the base64 text are enough to spot the file, even if a log line
    // or message had cut the rest.
    EXPECT_EQ(txt.find(pfx64.substr(0, 40)), std::string::npos);
  }
  for (const auto& img : Banco().Consultar(
           "SELECT COALESCE(dados_anteriores::text, '') || COALESCE(dados_novos::text, '') FROM audit_logs "
           "WHERE entidade = 'certificates'")) {
    EXPECT_EQ(img.value_or("").find(kSenha), std::string::npos);
    // The audit image must not hold even the name of the encrypted file column.
    EXPECT_EQ(img.value_or("").find("arquivo_cifrado"), std::string::npos);
  }
  // Compares raw bytes in the database, so a password stored in the clear inside a longer value
  // would be counted as well.
  EXPECT_EQ(
      Banco().Valor("SELECT COUNT(*) FROM certificates WHERE position(convert_to($1, 'UTF8') in senha_cifrada) > 0",
                    {std::string(kSenha)}),
      "0");
}

// Tries uploads that must be refused, then the inputs just inside the limits, then users and
// servers that lack what the route needs.
TEST_F(FiscalHttp, CertificadosRecusados) {
  auto bom = fiscal::teste::GerarPFX("LOJA:11222333000181", {}, -3600, kAno, kSenha, false);
  // Valid for a year and ended 60 seconds ago.
  auto vencido = fiscal::teste::GerarPFX("LOJA:11222333000181", {}, -kAno, -60, kSenha, true);
  // Only the start of the message is compared, because some messages end in a varying part such as
  // a date or the reason the file did not open.
  struct Caso {
    json corpo;
    std::string campo, prefixo;
  };
  // 524289 bytes is one over 512 * 1024. The last case sends "ativo" where the request field is
  // "ativar", which shows that unknown fields are refused and not ignored.
  for (const auto& c : std::vector<Caso>{
           {Envio(bom, "errada"), "senha", "Senha incorreta para este certificado"},
           {Envio("isto nao e um pfx"), "arquivo",
            "Não foi possível abrir o certificado: o arquivo não é um .pfx válido ("},
           {Envio(std::string(524289, 'x')), "arquivo", "Arquivo vazio ou maior que o limite aceito"},
           {{{"nome", "Cert"}, {"arquivo", "   "}, {"senha", "x"}},
            "arquivo",
            "Arquivo vazio ou maior que o limite aceito"},
           {{{"nome", "Cert"}, {"arquivo", "@@@@"}, {"senha", "x"}}, "arquivo", "Envie o certificado em base64"},
           {Envio(vencido), "arquivo", "Este certificado venceu em "},
           {Envio(bom, kSenha, {{"nome", "C"}}), "nome", "Valor mínimo: 2"},
           {Envio(bom, kSenha, {{"ativo", true}}), "ativo", "Campo não reconhecido"},
       }) {
    auto r = Chamar("POST", "/api/v1/fiscal/certificados", c.corpo);
    EXPECT_EQ(r.status, 422) << r.bruto;
    // If the error came under another field, value() falls back to the default and the prefix
    // check below fails.
    std::string m = r.corpo["error"]["fields"].value(c.campo, "");
    // rfind with position 0 looks only at the start of the text, so a result of 0 means "begins
    // with the prefix".
    EXPECT_EQ(m.rfind(c.prefixo, 0), 0u) << r.bruto;
    EXPECT_EQ(r.bruto.find(kSenha), std::string::npos);
  }
  // Exactly the limit passes the size check (and then fails as an unreadable file).
  auto limite = Chamar("POST", "/api/v1/fiscal/certificados", Envio(std::string(524288, 'x')));
  // 524288 bytes is exactly 512 * 1024. The upload may still fail, so just the size message is
  // ruled out.
  EXPECT_NE(limite.corpo["error"]["fields"]["arquivo"], "Arquivo vazio ou maior que o limite aceito");
  // Line breaks every 76 characters decode the same.
  auto b64 = fiscal::teste::Base64(bom);
  std::string quebrado;
  // The last piece may be shorter than 76 characters; substr stops at the end by itself.
  for (size_t i = 0; i < b64.size(); i += 76) quebrado += b64.substr(i, 76) + "\r\n";
  auto ok = Chamar("POST", "/api/v1/fiscal/certificados",
                   json{{"nome", "Quebrado"}, {"arquivo", quebrado}, {"senha", kSenha}});
  EXPECT_EQ(ok.status, 201) << ok.bruto;
  // Just the upload with line breaks was stored, so the refused ones left no row.
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM certificates"), "1");
  EXPECT_EQ(Log().find(kSenha), std::string::npos);

  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/certificados/123").corpo["error"]["fields"]["id"], "Identificador inválido");
  // The seeded manager profile has no certificate permission.
  auto gerente = Token(empresaA, {"fiscal.settings.read", "fiscal.settings.update"});
  std::string id = ok.corpo["data"]["id"];
  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/certificados", std::nullopt, gerente).status, 403);
  EXPECT_EQ(Chamar("POST", "/api/v1/fiscal/certificados", Envio(bom), gerente).status, 403);
  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/certificados/" + id, std::nullopt, gerente).status, 403);
  EXPECT_EQ(Chamar("POST", "/api/v1/fiscal/certificados/" + id + "/ativar", std::nullopt, gerente).status, 403);
  EXPECT_EQ(Chamar("DELETE", "/api/v1/fiscal/certificados/" + id, std::nullopt, gerente).status, 403);

  // Without a vault key the upload is refused before reading; listing still works.
  cfg_.Fiscal.EncryptionKey = "";
  Subir();
  auto semCofre = Chamar("POST", "/api/v1/fiscal/certificados", Envio(bom));
  // The same valid file as before: what differs is the server's vault, so the error is a 500 and
  // not a field message.
  EXPECT_EQ(semCofre.status, 500);
  EXPECT_EQ(semCofre.corpo["error"]["code"], "VAULT_UNAVAILABLE");
  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/certificados").status, 200);
}

// Moves the end of validity in the database to test both sides of the one-day margin, since an
// expired file would already be refused at upload.
TEST_F(FiscalHttp, AtivarCertificadoVencidoHaMaisDeUmDia) {
  auto pfx = fiscal::teste::GerarPFX("LOJA:11222333000181", {}, -3600, kAno, kSenha, false);
  // Stored inactive, so that the activation below has to pass the expiry check itself.
  auto r = Chamar("POST", "/api/v1/fiscal/certificados", Envio(pfx, kSenha, {{"ativar", false}}));
  ASSERT_EQ(r.status, 201) << r.bruto;
  std::string id = r.corpo["data"]["id"];
  // Ended 10 hours ago: still day 0, still usable.
  Banco().Consultar("UPDATE certificates SET validade_fim = NOW() - INTERVAL '10 hours'");
  auto dez = Chamar("POST", "/api/v1/fiscal/certificados/" + id + "/ativar");
  ASSERT_EQ(dez.status, 200) << dez.bruto;
  // Ten hours past the end is less than a full day, which truncates to 0; a certificate counts as
  // expired from -1 on.
  EXPECT_EQ(dez.corpo["data"]["dias_para_vencer"], 0);
  EXPECT_EQ(dez.corpo["data"]["vencido"], false);
  // 25 hours gives -1, the first value that counts as expired.
  Banco().Consultar("UPDATE certificates SET validade_fim = NOW() - INTERVAL '25 hours'");
  auto venc = Chamar("POST", "/api/v1/fiscal/certificados/" + id + "/ativar");
  EXPECT_EQ(venc.status, 409);
  EXPECT_EQ(venc.corpo["error"]["code"], "CERTIFICATE_EXPIRED");
  // The earlier activation left this certificate active, so the service finds it and refuses it as
  // expired instead of reporting that none is configured.
  auto svc = fiscal::NovoService(fiscal::NovoRepository(db_), db_, cofre::NovoCofre(cfg_.Fiscal.EncryptionKey));
  try {
    svc->MaterialDoCertificado(Context::Background(), empresaA);
    ADD_FAILURE();
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.code(), "CERTIFICATE_EXPIRED");
    EXPECT_EQ(std::string(e.message()).rfind("O certificado ativo venceu em ", 0), 0u);
  }
}

// Tests the helper functions directly, with no server or database.
TEST(FiscalCertificados, DocumentoNomeDiasEBase64) {
  using fiscal::ExtrairCNPJ;
  EXPECT_EQ(ExtrairCNPJ("LOJA LTDA:11222333000181", {}), "11222333000181");
  // An 11-digit number, the length of a personal document, is accepted as well as the 14-digit
  // one.
  EXPECT_EQ(ExtrairCNPJ("FULANO DE TAL:52998224725", {}), "52998224725");
  EXPECT_EQ(ExtrairCNPJ("LOJA:11.222.333/0001-00", {}), "11222333000100");  // 14 digits, no check
  // The name has no number, so the list is searched; "AC" is passed over and the next entry is
  // taken.
  EXPECT_EQ(ExtrairCNPJ("LOJA", {"AC", "12345678000199"}), "12345678000199");
  EXPECT_EQ(ExtrairCNPJ("LOJA", {"123"}), "");
  // Everything from the colon on is dropped and then the spaces are trimmed.
  EXPECT_EQ(fiscal::NomeDoTitular("  LOJA LTDA :11222333000181"), "LOJA LTDA");
  EXPECT_EQ(fiscal::NomeDoTitular(" Sem documento "), "Sem documento");
  // Taken once, so that the differences below are exact.
  auto agora = tempo::Agora();
  using std::chrono::hours;
  // Days are cut towards zero, not rounded down: 36 h gives 1, and -23 h gives 0, where rounding
  // down would give -1. This is the margin that lets a certificate work for its last day.
  EXPECT_EQ(fiscal::DiasParaVencer(agora + hours(36), agora), 1);
  EXPECT_EQ(fiscal::DiasParaVencer(agora + hours(23), agora), 0);
  EXPECT_EQ(fiscal::DiasParaVencer(agora - hours(23), agora), 0);
  EXPECT_EQ(fiscal::DiasParaVencer(agora - hours(25), agora), -1);
  // Spaces and line breaks are removed first, which leaves "YWJjZA==".
  EXPECT_EQ(fiscal::DecodificarBase64(" YWJj\r\nZA== "), "abcd");
  // Six characters are not a multiple of four: the padding is required, not inferred. The next
  // case has "=" in the middle, which is refused too.
  EXPECT_EQ(fiscal::DecodificarBase64("YWJjZA"), std::nullopt);
  EXPECT_EQ(fiscal::DecodificarBase64("YW=jZA=="), std::nullopt);
  EXPECT_EQ(fiscal::DecodificarBase64(""), "");
}

// Takes the default taxation from factory values to a custom row and back, and checks that
// products pick it up through the view.
TEST_F(FiscalHttp, TributacaoPadraoResumoEFabrica) {
  auto inicial = Chamar("GET", "/api/v1/fiscal/padrao");
  ASSERT_EQ(inicial.status, 200) << inicial.bruto;
  EXPECT_EQ(inicial.corpo["data"]["cfop"], "5102");
  // With no row stored the service answers factory values, and without a row there is no update
  // time to show.
  EXPECT_EQ(inicial.corpo["data"]["personalizado"], false);
  EXPECT_FALSE(inicial.corpo["data"].contains("atualizado_em"));

  // Gathered field messages; nothing stored.
  auto ruim = Chamar("PUT", "/api/v1/fiscal/padrao", json{{"cfop", "6102"}, {"cst_cofins", "4"}, {"csosn_st", "50a"}});
  EXPECT_EQ(ruim.status, 422);
  // All three wrong fields come back in one reply, unlike the branch settings, which stop at the
  // first.
  EXPECT_EQ(ruim.corpo["error"]["fields"],
            (json{{"cfop", "Venda ao consumidor dentro do estado usa CFOP iniciado em 5"},
                  {"cst_cofins", "CST da COFINS tem 2 dígitos (ex.: 49)"},
                  {"csosn_st", "CSOSN tem 3 dígitos (ex.: 500)"}}));
  // "51" does start with 5, so this is the length message and not the one about sales within the
  // state.
  EXPECT_EQ(Chamar("PUT", "/api/v1/fiscal/padrao", json{{"cfop", "51"}}).corpo["error"]["fields"]["cfop"],
            "CFOP tem 4 dígitos (ex.: 5102)");
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM fiscal_defaults"), "0");

  // The plain CFOP is trimmed and equals the factory value; the ST one alone makes the row custom.
  // It may start with 6, which the plain CFOP may not.
  auto ok = Chamar("PUT", "/api/v1/fiscal/padrao", json{{"cfop_st", "6405"}, {"cfop", " 5102 "}});
  ASSERT_EQ(ok.status, 200) << ok.bruto;
  EXPECT_EQ(ok.corpo["message"], "Tributação padrão salva");
  EXPECT_EQ(ok.corpo["data"]["cfop_st"], "6405");
  EXPECT_EQ(ok.corpo["data"]["personalizado"], true);
  EXPECT_TRUE(ok.corpo["data"].contains("atualizado_em"));
  // The description lists both pairs, CFOP and CSOSN, with the ST pair in brackets; the codes not
  // sent appear with their factory values.
  EXPECT_EQ(Banco().Valor("SELECT descricao FROM audit_logs WHERE acao = 'FISCAL_PADRAO_DEFINIDO'"),
            "Tributação padrão: CFOP 5102, CSOSN 102 (ST: 6405/500)");

  // A product in a subcategory of an ST category takes the ST defaults in the view.
  auto pai = Banco().Valor(
      "INSERT INTO categories (company_id, nome, substituicao_tributaria) VALUES ($1, 'Bebidas', TRUE) RETURNING id",
      {empresaA.String()});
  // Created without the ST flag, which only its parent has, so the result below must come from
  // going up the tree.
  auto filha =
      Banco().Valor("INSERT INTO categories (company_id, nome, parent_id) VALUES ($1, 'Cervejas', $2) RETURNING id",
                    {empresaA.String(), pai});
  auto cerveja = Produto(empresaA, "C1", "Cerveja");
  // The beer gets an NCM here, so the product created next is the one counted as missing it.
  Banco().Consultar("UPDATE products SET category_id = $2, ncm = '22030000' WHERE id = $1", {cerveja.String(), filha});
  Produto(empresaA, "S1", "Sem NCM");
  EXPECT_EQ(Banco().Valor("SELECT cfop || '/' || csosn FROM produtos_fiscal_efetivo WHERE product_id = $1",
                          {cerveja.String()}),
            "6405/500");
  auto resumo = Chamar("GET", "/api/v1/fiscal/padrao").corpo["data"];
  EXPECT_EQ(resumo["produtos_sem_ncm"], 1);
  EXPECT_EQ(resumo["produtos_com_st"], 1);
  EXPECT_EQ(resumo["aplica"], true);

  // Back to factory values: the row goes away.
  auto fabrica = Chamar("PUT", "/api/v1/fiscal/padrao", json::object());
  ASSERT_EQ(fabrica.status, 200);
  EXPECT_EQ(fabrica.corpo["data"]["personalizado"], false);
  EXPECT_EQ(fabrica.corpo["data"]["cfop_st"], "5405");
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM fiscal_defaults"), "0");
  // No body at all is an error, while the empty object above is a valid request to restore the
  // factory values.
  EXPECT_EQ(Chamar("PUT", "/api/v1/fiscal/padrao", std::nullopt).status, 422);  // the body is required
}

// Tests the check made on items before issuing, and how product names are listed in its messages.
TEST(FiscalConferencia, ItensSemNCMAntesDeSemTributacaoENomesListados) {
  using fiscal::LinhaParaConferir;
  // Turns the outcome into one text, code and message together, so that passing and failing cases
  // are compared alike.
  auto codigo = [](const std::vector<LinhaParaConferir>& l) -> std::string {
    try {
      fiscal::ConferirItens(l);
      return "";
    } catch (const apperr::Error& e) {
      return e.code() + " " + e.message();
    }
  };
  // B lacks a CFOP too, but only A is named: missing NCMs are reported before taxation is looked
  // at.
  EXPECT_EQ(codigo({{"A", "", "", "", ""}, {"B", "12345678", "", "", ""}}),
            "PRODUTO_SEM_NCM Cadastre o NCM destes produtos antes de emitir a nota: A.");
  EXPECT_EQ(codigo({{"B", "12345678", "5102", "", ""}}),
            "PRODUTO_SEM_TRIBUTACAO Estes produtos estão sem CFOP ou sem CST/CSOSN, e o regime da empresa não tem "
            "padrão: B.");
  // One of the last two codes is enough; the other may be left out.
  EXPECT_EQ(codigo({{"C", "12345678", "5102", "", "00"}}), "");
  // Repeats are dropped first, which leaves seven names: five are written out and the other two
  // are counted.
  EXPECT_EQ(fiscal::ListarNomes({"a", "b", "a", "c", "d", "e", "f", "g", "a"}), "a, b, c, d, e e mais 2");
  EXPECT_EQ(fiscal::ListarNomes({"x", "x", "x"}), "x");
}

// Checks the factory values, the limits of the rates, the trimming of input and the audit text
// when the group is switched on and off.
TEST_F(FiscalHttp, IBSCBSFabricaValidacaoEAuditoria) {
  auto f = Chamar("GET", "/api/v1/fiscal/ibscbs");
  ASSERT_EQ(f.status, 200) << f.bruto;
  // The whole object is compared, so a new key in the reply fails here. Rates travel as text,
  // which keeps their decimals exact.
  EXPECT_EQ(f.corpo["data"], (json{{"ativo", false},
                                   {"cst", "000"},
                                   {"classificacao", "000001"},
                                   {"aliquota_cbs", "0.9"},
                                   {"aliquota_ibs_uf", "0.1"},
                                   {"aliquota_ibs_mun", "0"},
                                   {"simples", true},
                                   {"personalizado", false}}));

  struct Caso {
    json valor;
    bool passa;
  };
  // Both ends, 0 and 100, are allowed. Trailing zeros do not count as decimals: 12.34560 is
  // 12.3456, with four places, while 12.34567 has five. A rate may be sent as text or as a number.
  for (const auto& c : std::vector<Caso>{{"100", true},
                                         {"100.0001", false},
                                         {"12.3456", true},
                                         {"12.34567", false},
                                         {"12.34560", true},
                                         {"-0.1", false},
                                         {0, true}}) {
    auto r = Chamar("PUT", "/api/v1/fiscal/ibscbs", json{{"ativo", true}, {"aliquota_cbs", c.valor}});
    EXPECT_EQ(r.status, c.passa ? 200 : 422) << c.valor << r.bruto;
    if (!c.passa) {
      EXPECT_EQ(r.corpo["error"]["fields"]["aliquota_cbs"], "Alíquota de 0 a 100%, com até 4 casas");
    }
  }
  // The classification is valid and the CBS rate is left out, so three of the four fields sent are
  // reported.
  auto tres =
      Chamar("PUT", "/api/v1/fiscal/ibscbs",
             json{{"cst", "12"}, {"aliquota_ibs_uf", "101"}, {"aliquota_ibs_mun", -1}, {"classificacao", "000001"}});
  EXPECT_EQ(tres.corpo["error"]["fields"].size(), 3u) << tres.bruto;
  EXPECT_EQ(tres.corpo["error"]["fields"]["cst"], "O CST do IBS/CBS tem 3 dígitos (ex.: 000)");

  auto lig = Chamar("PUT", "/api/v1/fiscal/ibscbs", json{{"ativo", true}, {"aliquota_cbs", "0.90"}, {"cst", " 200 "}});
  ASSERT_EQ(lig.status, 200) << lig.bruto;
  EXPECT_EQ(lig.corpo["message"], "Tributos da reforma salvos");
  // Input is normalized before it is stored: " 200 " loses its spaces and "0.90" its last zero.
  EXPECT_EQ(lig.corpo["data"]["cst"], "200");
  EXPECT_EQ(lig.corpo["data"]["aliquota_cbs"], "0.9");
  EXPECT_EQ(lig.corpo["data"]["personalizado"], true);
  // The accepted rates in the loop above were audited as well, so the newest row must be picked.
  EXPECT_EQ(Banco().Valor("SELECT descricao FROM audit_logs WHERE acao = 'FISCAL_IBSCBS_DEFINIDO' ORDER BY id DESC "
                          "LIMIT 1"),
            "IBS/CBS nas notas: ligado (CBS 0.9%, IBS UF 0.1%, IBS mun. 0%)");
  // Omitting ativo turns the group off; empty codes keep the factory values.
  auto desl = Chamar("PUT", "/api/v1/fiscal/ibscbs", json{{"cst", ""}});
  EXPECT_EQ(desl.corpo["data"]["ativo"], false);
  EXPECT_EQ(desl.corpo["data"]["cst"], "000");
  EXPECT_EQ(Banco().Valor("SELECT descricao FROM audit_logs WHERE acao = 'FISCAL_IBSCBS_DEFINIDO' ORDER BY id DESC "
                          "LIMIT 1"),
            "IBS/CBS nas notas: desligado");
  EXPECT_EQ(Chamar("PUT", "/api/v1/fiscal/ibscbs", json{{"aliquota_cbs", ""}}).status, 422);
}

// The branch settings and the certificates by another company's user with this company's
// branch or certificate: not found, and no table changes.
TEST_F(FiscalHttp, OutraEmpresaNaoConfiguraNemMexeNoCertificadoAlheio) {
  // Gives company A a known series, 2, which the attack on the settings tries to turn into 9.
  ASSERT_EQ(Chamar("PUT", "/api/v1/fiscal/configuracoes", json{{"serie_nfce", 2}}).status, 200);
  auto pfx = fiscal::teste::GerarPFX("LOJA EXEMPLO LTDA:11222333000181", {}, -3600, kAno, kSenha, true);
  auto ativo = Chamar("POST", "/api/v1/fiscal/certificados", Envio(pfx));
  ASSERT_EQ(ativo.status, 201) << ativo.bruto;
  // Uploaded inactive, so that activating it would be a visible change if the request got through.
  auto outro = fiscal::teste::GerarPFX("Outra Loja", {"AC X", "Org 11.222.333/0001-81"}, -3600, kAno, "outra", false);
  auto reserva = Chamar("POST", "/api/v1/fiscal/certificados", Envio(outro, "outra", {{"ativar", false}}));
  ASSERT_EQ(reserva.status, 201) << reserva.bruto;
  std::string idAtivo = ativo.corpo["data"]["id"], idReserva = reserva.corpo["data"]["id"];
  auto b = Token(empresaB, {"*"});
  const std::string c = "/api/v1/fiscal/certificados/";
  // The DELETE cases cover both certificates, since an active and a spare one could be treated
  // differently.
  struct Caso {
    std::string metodo, caminho;
    std::optional<json> corpo;
    std::string codigo;
  } casos[] = {
      {"PUT", "/api/v1/fiscal/configuracoes", json{{"branch_id", matrizA.String()}, {"serie_nfce", 9}},
       "BRANCH_NOT_FOUND"},
      {"GET", "/api/v1/fiscal/configuracoes/" + matrizA.String(), std::nullopt, "FISCAL_SETTINGS_NOT_FOUND"},
      {"GET", c + idAtivo, std::nullopt, "CERTIFICATE_NOT_FOUND"},
      {"POST", c + idReserva + "/ativar", std::nullopt, "CERTIFICATE_NOT_FOUND"},
      {"DELETE", c + idAtivo, std::nullopt, "CERTIFICATE_NOT_FOUND"},
      {"DELETE", c + idReserva, std::nullopt, "CERTIFICATE_NOT_FOUND"},
  };
  for (const auto& cs : casos) {
    // Taken anew for each case, so a difference points to the request that caused it.
    auto antes = testsupport::Fotografar(Banco());
    auto r = Chamar(cs.metodo, cs.caminho, cs.corpo, b);
    EXPECT_EQ(r.status, 404) << cs.metodo << " " << cs.caminho << " " << r.bruto;
    EXPECT_EQ(r.corpo["error"]["code"], cs.codigo) << cs.metodo << " " << cs.caminho;
    // The status alone would not show a write made before the refusal; comparing the two pictures
    // does.
    EXPECT_EQ(testsupport::Mudancas(antes, testsupport::Fotografar(Banco())), std::vector<std::string>{})
        << cs.metodo << " " << cs.caminho;
  }
  // Read again as company A: the certificate is still active and the series is still 2.
  EXPECT_EQ(Chamar("GET", c + idAtivo).corpo["data"]["ativo"], true);
  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/configuracoes/" + matrizA.String()).corpo["data"]["serie_nfce"], 2);
}
