/*
 * Exercises the audit routes and the read audit through the in-process API, after first checking
 * the path and query helpers as plain functions. Most tests start from an emptied trail, act as a
 * reader of company A or B, and then look at the trail through the API or straight in the table.
 * The API shows one company's rows, while the direct count sees both companies, so the two views
 * answer different questions.
 */
#include "auditoria/handler.h"

#include <gtest/gtest.h>

#include "auditoria/api_test.h"

using namespace tivra;
using nlohmann::json;

namespace {

// Holds one token per company, with deliberately uneven permissions. Only leitorB may purge the
// trail or delete branches, so a 403 for leitorA comes from the permission gate, and a 404 for
// leitorB on A's branch cannot.
class AuditoriaApi : public auditoria::teste::ComApi {
 protected:
  void SetUp() override {
    ComApi::SetUp();
    // The scenario's own inserts leave rows; without this the exact counts and totals below would
    // be off.
    LimparAuditoria();
    leitorA = Token(empresaA, {"audit.read", "branches.read", "branches.update"});
    leitorB = Token(empresaB, {"audit.read", "audit.purge", "branches.read", "branches.update", "branches.delete"});
  }
  int64_t Contar(const std::string& where) {
    return std::stoll(Banco().Valor("SELECT COUNT(*) FROM audit_logs WHERE " + where));
  }
  std::string leitorA, leitorB;
};

}  // namespace

TEST(AuditoriaConsultas, EntidadeDescricaoEPrefixos) {
  struct Caso {
    std::string caminho, entidade;
  };
  // The last three paths have fewer than three segments and must return untouched, outer slashes
  // included.
  for (const auto& c : std::vector<Caso>{
           {"/api/v1/clientes", "clientes"},
           {"/api/v1/clientes/", "clientes"},
           {"/api/v1/fiscal/documentos/abc/danfe", "fiscal/documentos/abc/danfe"},
           {"/api/v1", "/api/v1"},
           {"/api/v1/", "/api/v1/"},
           {"/", "/"},
       }) {
    EXPECT_EQ(auditoria::EntidadeDaRota(c.caminho), c.entidade) << c.caminho;
  }
  EXPECT_EQ(auditoria::DescreverConsulta(""), "Consulta");
  EXPECT_EQ(auditoria::DescreverConsulta("search=jo%C3%A3o&page=2"), "Consulta com filtros: search=jo%C3%A3o&page=2");
  // 199 letters and the "%" make 200 bytes. The cut respects UTF-8 characters but not percent
  // escapes, and "%" is a complete character.
  std::string longa = std::string(199, 'a') + "%C3%A3";  // cut inside the escape
  EXPECT_EQ(auditoria::DescreverConsulta(longa), "Consulta com filtros: " + std::string(199, 'a') + "%");

  auto padrao = auditoria::RotasAuditadas(false);
  EXPECT_EQ(padrao.size(), 12u);
  EXPECT_TRUE(auditoria::Sensivel("/api/v1/clientes/123", padrao));
  EXPECT_TRUE(auditoria::Sensivel("/api/v1/clientesx", padrao));  // no segment boundary
  EXPECT_FALSE(auditoria::Sensivel("/api/v1/produtos", padrao));
  // One letter short of the prefix "/api/v1/clientes", so it must not match.
  EXPECT_FALSE(auditoria::Sensivel("/api/v1/cliente", padrao));
  EXPECT_TRUE(auditoria::Sensivel("/api/v1/produtos", auditoria::RotasAuditadas(true)));
}

TEST_F(AuditoriaApi, AlteracaoDeFilialPelaApiApareceNaTrilhaComAutorIPRequisicaoECampos) {
  // The telephone goes in formatted and is stored as digits only, which is the form the recorded
  // change must show.
  auto put = Chamar("PUT", "/api/v1/filiais/" + matrizA.String(), leitorA,
                    json{{"nome", "Matriz Centro"}, {"telefone", "(81) 3333-0000"}}, "req-filial-1");
  ASSERT_EQ(put.status, 200) << put.corpo;
  EXPECT_EQ(put.corpo["message"], "Filial atualizada com sucesso");
  EXPECT_EQ(put.corpo["data"]["nome"], "Matriz Centro");

  auto r = Chamar("GET", "/api/v1/auditoria?entidade=branches&acao=UPDATE", leitorA);
  ASSERT_EQ(r.status, 200) << r.corpo;
  // No page or limit was sent, so this also fixes the defaults: page 1 and 50 rows. The total is 1
  // because the trail was emptied and the filter leaves out other actions.
  EXPECT_EQ(r.corpo["pagination"], (json{{"page", 1}, {"limit", 50}, {"total", 1}, {"total_pages", 1}}));
  ASSERT_EQ(r.corpo["data"].size(), 1u);
  const auto& linha = r.corpo["data"][0];
  EXPECT_EQ(linha["acao"], "UPDATE");
  EXPECT_EQ(linha["entidade"], "branches");
  EXPECT_EQ(linha["entity_id"], matrizA.String());
  EXPECT_EQ(linha["company_id"], empresaA.String());
  EXPECT_EQ(linha["user_id"], usuarioA.String());
  EXPECT_EQ(linha["usuario"], "ana");
  EXPECT_EQ(linha["ip"], "10.9.8.7");
  EXPECT_EQ(linha["request_id"], "req-filial-1");
  EXPECT_EQ(linha["rota"], "/api/v1/filiais/" + matrizA.String());
  EXPECT_EQ(linha["metodo"], "PUT");
  EXPECT_EQ(linha["user_agent"], "teste-api/1.0");
  json campos = json::object();
  // Folds the list of changes into an object keyed by field, so their order does not matter.
  // Comparing the whole object also proves that no other field was reported as changed; telefone
  // starts at null because the scenario sets none.
  for (const auto& a : linha["alteracoes"]) campos[a["campo"].get<std::string>()] = {a["de"], a["para"]};
  EXPECT_EQ(campos, (json{{"nome", {"Matriz", "Matriz Centro"}}, {"telefone", {nullptr, "8133330000"}}}));
  EXPECT_EQ(linha["dados_novos"]["nome"], "Matriz Centro");

  // The history of the branch, oldest first.
  auto h = Chamar("GET", "/api/v1/auditoria/entidades/" + matrizA.String(), leitorA);
  ASSERT_EQ(h.status, 200) << h.corpo;
  EXPECT_FALSE(h.corpo.contains("pagination"));
  ASSERT_EQ(h.corpo["data"].size(), 1u);
  EXPECT_EQ(h.corpo["data"][0]["request_id"], "req-filial-1");
}

TEST_F(AuditoriaApi, OutraEmpresaNaoLeNemAlteraFiliaisNemTrilhaDaPrimeira) {
  // Gives A's branch a row in the trail; otherwise the empty lists B gets below would prove
  // nothing.
  ASSERT_EQ(Chamar("PUT", "/api/v1/filiais/" + matrizA.String(), leitorA, json{{"nome", "Sede"}}).status, 200);

  for (const auto& [metodo, corpo] : std::vector<std::pair<std::string, std::optional<json>>>{
           {"GET", std::nullopt}, {"PUT", json{{"nome", "Invadida"}}}, {"DELETE", std::nullopt}}) {
    // leitorB holds the permission for all three methods, so the refusal comes from the company
    // scope. It is a 404, the same answer as for a branch that does not exist.
    auto r = Chamar(metodo, "/api/v1/filiais/" + matrizA.String(), leitorB, corpo);
    EXPECT_EQ(r.status, 404) << metodo << r.corpo;
    EXPECT_EQ(r.corpo["error"]["code"], "BRANCH_NOT_FOUND") << metodo;
  }
  // Read from the table itself, to show that the refused PUT and DELETE changed nothing.
  EXPECT_EQ(Banco().Valor("SELECT nome FROM branches WHERE id = $1", {matrizA.String()}), "Sede");

  auto lista = Chamar("GET", "/api/v1/auditoria?entidade=branches", leitorB);
  ASSERT_EQ(lista.status, 200);
  EXPECT_EQ(lista.corpo["data"], json::array());
  EXPECT_EQ(lista.corpo["pagination"]["total"], 0);
  // Another company's record gives an empty history with 200, not an error.
  auto historico = Chamar("GET", "/api/v1/auditoria/entidades/" + matrizA.String(), leitorB);
  ASSERT_EQ(historico.status, 200);
  EXPECT_EQ(historico.corpo["data"], json::array());

  // B's own listing holds only B's rows (its READ of a moment ago included).
  auto deB = Chamar("GET", "/api/v1/auditoria", leitorB);
  // The loop has rows to check: B's listing and history calls above each left a READ of their own.
  for (const auto& l : deB.corpo["data"]) EXPECT_EQ(l["company_id"], empresaB.String());
}

TEST_F(AuditoriaApi, ExpurgoRecusaMenosDeTrintaDiasEValidaOCorpo) {
  // Today's local date is well formed but zero days old, so it gets past validation and fails on
  // the retention rule.
  auto hoje = tempo::DataLocal(tempo::Agora());
  struct Caso {
    json corpo;
    std::string codigo;
    std::string campo, mensagem;
  };
  for (const auto& c : std::vector<Caso>{
           {{{"anteriores_a", hoje}}, "AUDIT_RETENTION_TOO_SHORT", "", ""},
           {{{"anteriores_a", "15/01/2020"}}, "VALIDATION_ERROR", "anteriores_a", "Data inválida: use AAAA-MM-DD"},
           {json::object(), "VALIDATION_ERROR", "anteriores_a", "Campo obrigatório"},
           {{{"anteriores_a", "2020-01-01"}, {"x", 1}}, "VALIDATION_ERROR", "x", "Campo não reconhecido"},
       }) {
    auto r = Chamar("POST", "/api/v1/auditoria/expurgar", leitorB, c.corpo);
    EXPECT_EQ(r.status, 422) << c.corpo;
    EXPECT_EQ(r.corpo["error"]["code"], c.codigo) << c.corpo;
    // The retention error carries no field, so only the validation cases compare a message.
    if (!c.campo.empty()) {
      EXPECT_EQ(r.corpo["error"]["fields"][c.campo], c.mensagem) << c.corpo;
    }
  }
  // The body is valid here, so the 403 can only come from the missing audit.purge permission.
  auto semPermissao = Chamar("POST", "/api/v1/auditoria/expurgar", leitorA, json{{"anteriores_a", "2020-01-01"}});
  EXPECT_EQ(semPermissao.status, 403);

  // Inserted directly because the row needs a 2019 date. It is the only one before 2020-01-01,
  // hence exactly one removal.
  Banco().Consultar(
      "INSERT INTO audit_logs (company_id, acao, entidade, created_at) VALUES ($1, 'VELHA', 'e', '2019-05-01')",
      {empresaB.String()});
  auto ok = Chamar("POST", "/api/v1/auditoria/expurgar", leitorB, json{{"anteriores_a", "2020-01-01"}});
  ASSERT_EQ(ok.status, 200) << ok.corpo;
  EXPECT_EQ(ok.corpo["data"], (json{{"removidos", 1}}));
  EXPECT_EQ(ok.corpo["message"], "Expurgo concluído");
  // The purge leaves its own row with address and author, and being dated now it outlives the
  // purge. A count of one also shows that the refused attempts above left none.
  EXPECT_EQ(Contar("acao = 'AUDIT_PURGE' AND ip = '10.9.8.7' AND usuario = 'bruno'"), 1);
}

TEST_F(AuditoriaApi, FiltrosInvalidosRespondem422NaOrdemDosCampos) {
  struct Caso {
    std::string consulta, campo, mensagem;
  };
  // The first two queries carry two bad values each, and only the earlier field may be reported.
  // The last date has a time but no offset, so it is neither a bare date nor RFC 3339.
  for (const auto& c : std::vector<Caso>{
           {"user_id=abc&inicio=ontem", "user_id", "Identificador inválido"},
           {"entity_id=123&fim=x", "entity_id", "Identificador inválido"},
           {"inicio=2025-13-01", "inicio", "Data inválida: use AAAA-MM-DD ou RFC 3339"},
           {"fim=2025-01-01T10:00:00", "fim", "Data inválida: use AAAA-MM-DD ou RFC 3339"},
       }) {
    auto r = Chamar("GET", "/api/v1/auditoria?" + c.consulta, leitorA);
    EXPECT_EQ(r.status, 422) << c.consulta;
    EXPECT_EQ(r.corpo["error"]["code"], "VALIDATION_ERROR");
    // Compares the whole object, so a second reported field would fail the case.
    EXPECT_EQ(r.corpo["error"]["fields"], (json{{c.campo, c.mensagem}})) << c.consulta;
  }
  auto r = Chamar("GET", "/api/v1/auditoria/entidades/nao-e-uuid", leitorA);
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.corpo["error"]["fields"], (json{{"entity_id", "Identificador inválido"}}));

  // No token at all gives 401, while a valid token without audit.read gives 403: identity is
  // settled before permission.
  auto semToken = Chamar("GET", "/api/v1/auditoria", "");
  EXPECT_EQ(semToken.status, 401);
  auto semPermissao = Chamar("GET", "/api/v1/auditoria", Token(empresaA, {"branches.read"}));
  EXPECT_EQ(semPermissao.status, 403);
}

TEST_F(AuditoriaApi, LeituraSensivelComSucessoDeixaUmREADQueAListagemSeguinteMostra) {
  // This request is itself a sensitive GET, so it both reads an empty trail and creates the row
  // checked below. Its request id ties the two together.
  auto r = Chamar("GET", "/api/v1/auditoria?acao=READ&page=1", leitorA, std::nullopt, "req-leitura");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.corpo["data"], json::array());  // written after the answer

  auto depois = Chamar("GET", "/api/v1/auditoria?acao=READ", leitorA);
  // Exactly one: the first call's READ is there, and the second call's own is not written yet.
  ASSERT_EQ(depois.corpo["data"].size(), 1u);
  const auto& l = depois.corpo["data"][0];
  EXPECT_EQ(l["entidade"], "auditoria");
  EXPECT_EQ(l["descricao"], "Consulta com filtros: acao=READ&page=1");
  EXPECT_EQ(l["usuario"], "ana");  // from the holder authentication filled
  EXPECT_EQ(l["company_id"], empresaA.String());
  EXPECT_EQ(l["request_id"], "req-leitura");
  EXPECT_EQ(l["metodo"], "GET");
  EXPECT_EQ(l["rota"], "/api/v1/auditoria");
}

TEST_F(AuditoriaApi, LeituraRecusadaOuForaDosPrefixosNaoDeixaRastro) {
  // The first four are GETs under the audited prefix and drop out because of their status. The
  // other two drop out by method and by prefix, whatever they answer.
  Chamar("GET", "/api/v1/auditoria", "");                                  // 401
  Chamar("GET", "/api/v1/auditoria", Token(empresaA, {"branches.read"}));  // 403
  Chamar("GET", "/api/v1/auditoria/entidades/x", leitorA);                 // 422
  Chamar("GET", "/api/v1/auditoria/nada", leitorA);                        // 404
  Chamar("POST", "/api/v1/auditoria/expurgar", leitorA, json::object());   // not a GET
  Chamar("GET", "/api/v1/filiais", leitorA);                               // not sensitive
  EXPECT_EQ(Contar("acao = 'READ'"), 0);

  // Shows that the zero above is not just a silent recorder: the same route with a well-formed id
  // does leave a row. The id has no history needs, since an empty list is still a 200, and without
  // a query the description is the bare "Consulta".
  Chamar("GET", "/api/v1/auditoria/entidades/" + matrizA.String(), leitorA);
  EXPECT_EQ(
      Contar("acao = 'READ' AND entidade = 'auditoria/entidades/" + matrizA.String() + "' AND descricao = 'Consulta'"),
      1);
}
