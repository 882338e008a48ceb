// Writes of the audited tables over the real router: the trigger's row names who made the
// change and from where, because the service wrote inside the audited transaction.
#include <gtest/gtest.h>

#include "auth/senha.h"
#include "testsupport/api.h"

using namespace tivra;
using nlohmann::json;

namespace {

// Seeds a user and the records that the update and delete cases act on, then sends real HTTP to
// the server. The seeds go straight to the database, outside any request, so the rows under test
// must be told apart by request id.
class AutoriaDasEscritas : public testsupport::ComApiReal {
 protected:
  void SetUp() override {
    ComApiReal::SetUp();
    // A real hash, because the login case has to fail on a wrong password for an existing user.
    ana =
        *Uuid::Parse(Banco().Valor("INSERT INTO users (company_id, nome, email, username, password_hash) "
                                   "VALUES ($1, 'Ana', 'ana@loja.com.br', 'ana', $2) RETURNING id",
                                   {empresaA.String(), auth::HashSenha("Segura123")}));
    filial = Banco().Valor(
        "INSERT INTO branches (company_id, codigo, nome, matriz) VALUES ($1, '001', 'Matriz', true) "
        "RETURNING id",
        {empresaA.String()});
    caixa = Banco().Valor(
        "INSERT INTO cash_registers (company_id, branch_id, codigo, nome) "
        "VALUES ($1, $2, '09', 'Caixa antigo') RETURNING id",
        {empresaA.String(), filial});
    certificado = Banco().Valor(
        "INSERT INTO certificates (company_id, nome, validade_fim, arquivo_cifrado, senha_cifrada, ativo) "
        "VALUES ($1, 'A1 antigo', '2001-01-01T00:00:00Z', '\\x00', '\\x00', false) RETURNING id",
        {empresaA.String()});
    Banco().Consultar("INSERT INTO mobile_acessos (user_id, password_hash) VALUES ($1, 'x')", {ana.String()});
    token = Token(empresaA,
                  {"cash.registers.manage", "fiscal.settings.update", "fiscal.certificate.manage", "mobile.manage"},
                  ana, "ana");
  }

  // A request with its id; the answer's status.
  int Enviar(const std::string& metodo, const std::string& caminho, const std::string& corpo,
             const std::string& requestID, bool autenticado) {
    httplib::Client c("127.0.0.1", PortaDoServidor());
    httplib::Headers h{{"X-Request-ID", requestID}};
    if (autenticado) h.emplace("Authorization", "Bearer " + token);
    // Any method other than PUT and POST is sent as DELETE, and then corpo is not used.
    auto res = metodo == "PUT"    ? c.Put(caminho, h, corpo, "application/json")
               : metodo == "POST" ? c.Post(caminho, h, corpo, "application/json")
                                  : c.Delete(caminho, h);
    // 0 means no answer came back; it equals no expected status, so the case fails instead of
    // crashing.
    return res ? res->status : 0;
  }

  Uuid ana;
  std::string filial, caixa, certificado, token;
};

}  // namespace

TEST_F(AutoriaDasEscritas, LinhaDoGatilhoNomeiaUsuarioEnderecoERota) {
  struct Caso {
    std::string metodo, caminho, corpo;
    int status;
    std::string entidade, acao;
    bool autenticado = true;  // a failed login has no author, only its address and route
  };
  // The action is what happened to the table, not what the HTTP method suggests. The PUT of fiscal
  // settings expects CREATE because the branch has no settings yet, and the refused login expects
  // UPDATE on users, so that write has to survive the 401.
  const std::vector<Caso> casos = {
      {"POST", "/api/v1/caixas", json{{"branch_id", filial}, {"codigo", "01"}, {"nome", "Caixa 1"}}.dump(), 201,
       "cash_registers", "CREATE"},
      {"PUT", "/api/v1/caixas/" + caixa, R"({"nome":"Caixa da frente"})", 200, "cash_registers", "UPDATE"},
      {"PUT", "/api/v1/fiscal/configuracoes",
       json{{"branch_id", filial}, {"ambiente", "HOMOLOGACAO"}, {"provider", "SIMULADO"}}.dump(), 200,
       "fiscal_settings", "CREATE"},
      {"DELETE", "/api/v1/fiscal/certificados/" + certificado, "", 200, "certificates", "DELETE"},
      {"DELETE", "/api/v1/nuvem/usuarios/" + ana.String(), "", 200, "mobile_acessos", "DELETE"},
      {"POST", "/api/v1/auth/login", R"({"login":"ana","password":"errada"})", 401, "users", "UPDATE", false},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.metodo + " " + c.caminho);
    std::string id = "autoria-" + std::to_string(++n);
    EXPECT_EQ(Enviar(c.metodo, c.caminho, c.corpo, id, c.autenticado), c.status);
    // Takes the newest row for the entity and action, since seeding can leave an older one: SetUp
    // also inserts a cash register. If the request wrote nothing, an older row would show up as a
    // request_id mismatch.
    auto linha = json::parse(Banco().Valor(
        "SELECT row_to_json(a)::text FROM audit_logs a WHERE entidade = $1 AND acao = $2 ORDER BY id DESC LIMIT 1",
        {c.entidade, c.acao}));
    EXPECT_EQ(linha["request_id"], id);
    // SQL NULL arrives through row_to_json as JSON null, so a missing author is compared
    // explicitly.
    EXPECT_EQ(linha["user_id"], c.autenticado ? json(ana.String()) : json(nullptr));
    // The client connects over loopback, so this is the address of the connection itself.
    EXPECT_EQ(linha["ip"], "127.0.0.1");
    EXPECT_EQ(linha["rota"], c.caminho);
    EXPECT_EQ(linha["metodo"], c.metodo);
  }
}
