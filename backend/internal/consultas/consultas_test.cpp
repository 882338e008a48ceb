// The CNPJ/CEP lookup against the fake service: the mapping of answers, the cache, the error
// mapping, the switch, and the per-user limiter behind the permission gate.
#include <gtest/gtest.h>

#include <thread>

#include "auditoria/cenario_test.h"
#include "consultas/brasilapi.h"
#include "consultas/cache.h"
#include "testsupport/api.h"

using namespace tivra;
using nlohmann::json;
using testsupport::ConsultaFalsa;

namespace {

// One of the permissions the routes accept; holding a single one is enough.
const std::vector<std::string> kQuem = {"customers.create"};

class ConsultasApi : public testsupport::ComApiReal {
 protected:
  void SetUp() override {
    ComApiReal::SetUp();
    t = Token(empresaA, kQuem);
  }
  std::string t;
};

// A valid CNPJ per number, for cases that need distinct companies.
std::string CNPJ(int n) {
  // Twelve digits and the closing NUL: n = 7 gives "000000070001". `n` must stay within eight
  // digits, or snprintf cuts off the end of the text.
  char base[13];
  std::snprintf(base, sizeof base, "%08d0001", n);
  return auditoria::teste::CNPJ(base);
}

}  // namespace

// Follows one company through a miss and then a hit, and checks what went out to the fake service.
TEST_F(ConsultasApi, CNPJMapeadoEGuardadoNoCache) {
  auto r = Chamar("GET", "/api/v1/consultas/cnpj/11.222.333.0001-81", t);
  ASSERT_EQ(r.status, 200) << r.corpo;
  // Compares the whole object, so a field added, dropped or renamed in the answer fails here.
  // Unset optionals must appear as null, not be left out.
  EXPECT_EQ(r.corpo["data"],
            (json{{"cnpj", "11222333000181"},
                  {"razao_social", "PADARIA BOM PAO LTDA"},
                  {"nome_fantasia", nullptr},
                  {"situacao_cadastral", "ATIVA"},
                  {"ativa", true},
                  {"matriz", true},
                  {"data_abertura", "2015-03-02"},
                  {"natureza_juridica", "Sociedade Empresária Limitada"},
                  {"porte", "MICRO EMPRESA"},
                  {"cnae_principal",
                   {{"codigo", "1091102"}, {"descricao", "Fabricação de produtos de padaria e confeitaria"}}},
                  {"optante_simples_nacional", true},
                  {"optante_mei", nullptr},
                  {"regime_tributario_sugerido", "SIMPLES_NACIONAL"},
                  {"telefone", "1133334444"},
                  {"email", "contato@bompao.com.br"},
                  {"endereco",
                   {{"logradouro", "AVENIDA PAULISTA"},
                    {"numero", "1000"},
                    {"complemento", nullptr},
                    {"bairro", "BELA VISTA"},
                    {"cidade", "SAO PAULO"},
                    {"uf", "SP"},
                    {"cep", "01310100"},
                    {"codigo_ibge", "3550308"}}},
                  {"fonte", "brasilapi"},
                  {"cache", false}}));
  // The headers Buscar sets, as the fake service received them.
  EXPECT_EQ(falsa.UserAgent(), "brevan");
  EXPECT_EQ(falsa.Accept(), "application/json");

  // Bare digits find the entry stored by the punctuated request, which shows that the key is built
  // from the normalised number.
  auto denovo = Chamar("GET", "/api/v1/consultas/cnpj/11222333000181", t);
  EXPECT_EQ(denovo.corpo["data"]["cache"], true);
  EXPECT_EQ(denovo.corpo["data"]["razao_social"], "PADARIA BOM PAO LTDA");
  EXPECT_EQ(falsa.Chamadas("/api/cnpj/v1/11222333000181"), 1);
  // Still one line after two requests: an answer from the cache doesn't log a finished lookup.
  EXPECT_EQ(log_.ComMensagem("consulta de CNPJ concluída").size(), 1u);
  EXPECT_EQ(log_.ComMensagem("consulta de CNPJ concluída")[0]["provedor"], "brasilapi");

  // An alphanumeric CNPJ is upper-cased before the check, the key and the outside call.
  auto alfa = Chamar("GET", "/api/v1/consultas/cnpj/12abc34501de35", t);
  // The 404 alone would not prove the upper-casing; the call counted under the upper-case path
  // does.
  EXPECT_EQ(alfa.status, 404);
  EXPECT_EQ(falsa.Chamadas("/api/cnpj/v1/12ABC34501DE35"), 1);
}

// Covers the CEP route: punctuation is dropped, the second spelling hits the cache, and malformed
// numbers are refused with 422.
TEST_F(ConsultasApi, CEPMapeadoComPontuacaoERecusadoSemOitoDigitos) {
  auto r = Chamar("GET", "/api/v1/consultas/cep/01310-100", t);
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(r.corpo["data"], (json{{"cep", "01310100"},
                                   {"logradouro", "Avenida Paulista"},
                                   {"bairro", "Bela Vista"},
                                   {"cidade", "São Paulo"},
                                   {"uf", "SP"},
                                   {"codigo_ibge", "3550308"},
                                   {"fonte", "brasilapi"},
                                   {"cache", false}}));
  EXPECT_EQ(Chamar("GET", "/api/v1/consultas/cep/01310100", t).corpo["data"]["cache"], true);
  // Two requests in different spellings, one outside call.
  EXPECT_EQ(falsa.Chamadas("/api/cep/v2/01310100"), 1);

  // Seven digits. The refusal names the field, so a form can show it beside the input.
  auto curto = Chamar("GET", "/api/v1/consultas/cep/0131010", t);
  EXPECT_EQ(curto.status, 422);
  EXPECT_EQ(curto.Campo("cep"), "CEP deve conter 8 dígitos");
  // The valid number of the other tests ends in 81; here only the last check digit differs.
  auto ruim = Chamar("GET", "/api/v1/consultas/cnpj/11222333000182", t);
  EXPECT_EQ(ruim.status, 422);
  EXPECT_EQ(ruim.Campo("cnpj"), "CNPJ inválido");
}

// Runs each outside failure through the whole API and checks the status, the code and the message
// the caller gets.
TEST_F(ConsultasApi, FalhasDoServicoViramOsCodigosDaConsulta) {
  // Well-formed JSON with the right member type, so its size is the only reason it can fail: 1100
  // KiB against the 1024 KiB limit.
  std::string grande = R"({"cnpj":")" + std::string(1100 * 1024, 'x') + R"("})";
  struct Caso {
    ConsultaFalsa::Resposta resposta;
    int status;
    std::string codigo, mensagem;
  };
  // An outside 400 becomes 422 and a 404 stays 404; the other cases answer 502, the outside 429
  // among them, because that limit was reached by this server and not by the caller. The `"2"`
  // case is valid JSON that fails only in the mapper, as Inteiro takes no strings.
  std::vector<Caso> casos = {
      {{400, "{}"}, 422, "LOOKUP_INVALID", "CNPJ inválido"},
      {{404, "{}"}, 404, "LOOKUP_NOT_FOUND", "CNPJ não encontrado na base consultada"},
      {{429, "{}"},
       502,
       "LOOKUP_RATE_LIMITED",
       "Limite de consultas do serviço externo atingido. Tente novamente em instantes."},
      {{500, "pane"}, 502, "LOOKUP_UNAVAILABLE", "Serviço de consulta retornou erro"},
      {{200, "<html>não é JSON</html>", {}, "text/html"},
       502,
       "LOOKUP_INVALID_RESPONSE",
       "Resposta inesperada do serviço de consulta"},
      {{200, R"({"cnpj":"x","situacao_cadastral":"2"})"},
       502,
       "LOOKUP_INVALID_RESPONSE",
       "Resposta inesperada do serviço de consulta"},
      {{200, grande}, 502, "LOOKUP_INVALID_RESPONSE", "Resposta inesperada do serviço de consulta"},
      // The body cut off mid-way is a failed read, whatever the status said.
      {{200, ConsultaFalsa::CorpoCNPJ(), {}, "application/json", 40},
       502,
       "LOOKUP_UNAVAILABLE",
       "Falha ao ler a resposta do serviço de consulta"},
      {{500, std::string(300, 'x'), {}, "text/plain", 10},
       502,
       "LOOKUP_UNAVAILABLE",
       "Falha ao ler a resposta do serviço de consulta"},
  };
  for (size_t i = 0; i < casos.size(); ++i) {
    // A number of its own per case keeps the scripted answers and the call counts apart.
    std::string cnpj = CNPJ(static_cast<int>(i) + 1);
    falsa.Definir("/api/cnpj/v1/" + cnpj, casos[i].resposta);
    auto r = Chamar("GET", "/api/v1/consultas/cnpj/" + cnpj, t);
    EXPECT_EQ(r.status, casos[i].status) << i << r.corpo;
    EXPECT_EQ(r.Codigo(), casos[i].codigo) << i;
    EXPECT_EQ(r.corpo["error"]["message"], casos[i].mensagem) << i;
    // Failures are not cached: a repeat goes out again.
    Chamar("GET", "/api/v1/consultas/cnpj/" + cnpj, t);
    // The first request and its repeat. Exactly 2 also means that neither request was retried
    // behind the scenes.
    EXPECT_EQ(falsa.Chamadas("/api/cnpj/v1/" + cnpj), 2) << i;
  }
  // The 500's body stays in the log as the cause, cut after 200 bytes; never in the answer.
  EXPECT_FALSE(log_.ComMensagem("consulta de CNPJ falhou").empty());
  // Same failure on the other route: only the label in front of the message changes.
  auto cep = Chamar("GET", "/api/v1/consultas/cep/99999999", t);
  EXPECT_EQ(cep.status, 404);
  EXPECT_EQ(cep.corpo["error"]["message"], "CEP não encontrado na base consultada");
}

// Checks that the limit belongs to the user, not to the token or the route, and that it differs
// from the outside service's own limit.
TEST_F(ConsultasApi, LimitePorUsuarioDepoisDaPermissao) {
  auto semPermissao = Token(empresaA, {"products.read"});
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Chamar("GET", "/api/v1/consultas/cep/01310100", semPermissao).status, 403);

  // A fixed user id, so that two tokens with different permissions can stand for the same person.
  auto u = Uuid::V4();
  auto ana = Token(empresaA, {"suppliers.update"}, u);
  std::vector<int> status;
  testsupport::RespostaApi ultima;
  // One more than the limit of 30. The same CEP is asked each time, so answers from the cache
  // spend the allowance too.
  for (int i = 0; i < 31; ++i) {
    ultima = Chamar("GET", "/api/v1/consultas/cep/01310100", ana);
    status.push_back(ultima.status);
  }
  EXPECT_EQ(std::count(status.begin(), status.end(), 200), 30);
  EXPECT_EQ(ultima.status, 429);
  // The module's own limiter answers 429 with this code; the outside service's limit shows as 502
  // with LOOKUP_RATE_LIMITED.
  EXPECT_EQ(ultima.Codigo(), "RATE_LIMIT_EXCEEDED");
  EXPECT_EQ(ultima.Cabecalho("Retry-After"), "60");
  EXPECT_EQ(ultima.Cabecalho("X-RateLimit-Limit"), "30");
  EXPECT_EQ(ultima.Cabecalho("X-RateLimit-Remaining"), "0");
  // Another token of the same user shares the bucket; another user has a bucket of his own.
  EXPECT_EQ(Chamar("GET", "/api/v1/consultas/cnpj/11222333000181", Token(empresaA, {"branches.create"}, u)).status,
            429);
  auto outro = Chamar("GET", "/api/v1/consultas/cep/01310100", Token(empresaB, {"companies.update"}));
  EXPECT_EQ(outro.status, 200);
  // 30 less the one request just made: the other user's 31 requests took nothing from it.
  EXPECT_EQ(outro.Cabecalho("X-RateLimit-Remaining"), "29");
}

namespace {

class ConsultaDesligada : public testsupport::ComApiReal {
  void Ajustar(config::Config& c) override { c.Lookup.Enabled = false; }
};

// 300 ms, far below the 5 s delay scripted in the test that uses it.
class ConsultaLenta : public testsupport::ComApiReal {
  void Ajustar(config::Config& c) override { c.Lookup.Timeout = std::chrono::milliseconds(300); }
};

// Points the lookup at a local port with nothing listening, so the connection itself fails and no
// status ever arrives.
class ConsultaSemServico : public testsupport::ComApiReal {
  void Ajustar(config::Config& c) override {
    c.Lookup.BaseURL = "http://127.0.0.1:" + std::to_string(testsupport::PortaLivre()) + "/api";
  }
};

}  // namespace

// Two of the numbers are malformed and would get 422 if they were checked first; the 403 for them
// shows that the switch comes before validation.
TEST_F(ConsultaDesligada, Responde403AntesDeOlharONumero) {
  auto t = Token(empresaA, kQuem);
  for (const auto& caminho :
       {"/api/v1/consultas/cnpj/123", "/api/v1/consultas/cnpj/11222333000181", "/api/v1/consultas/cep/1"}) {
    auto r = Chamar("GET", caminho, t);
    EXPECT_EQ(r.status, 403) << caminho;
    EXPECT_EQ(r.Codigo(), "LOOKUP_DISABLED");
    EXPECT_EQ(r.corpo["error"]["message"], "A consulta externa está desabilitada nesta instalação");
  }
  // With the lookup off, even the valid number must not reach the outside service.
  EXPECT_EQ(falsa.Chamadas("/api/cnpj/v1/11222333000181"), 0);
}

TEST_F(ConsultaLenta, ServicoLentoRespondeTimeout) {
  falsa.Definir("/api/cep/v2/01310100", {200, ConsultaFalsa::CorpoCEP(), std::chrono::milliseconds(5000)});
  auto inicio = Clock::now();
  auto r = Chamar("GET", "/api/v1/consultas/cep/01310100", Token(empresaA, kQuem));
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.Codigo(), "LOOKUP_TIMEOUT");
  EXPECT_EQ(r.corpo["error"]["message"], "A consulta ao serviço externo demorou demais. Tente novamente.");
  // Three seconds leaves room for a slow machine yet is under the 5 s delay, so passing means the
  // request was abandoned and not waited out.
  EXPECT_LT(Clock::now() - inicio, std::chrono::seconds(3));
}

// Shares LOOKUP_UNAVAILABLE with an outside 500; the message tells the two apart.
TEST_F(ConsultaSemServico, ServicoForaDoArRespondeIndisponivel) {
  auto r = Chamar("GET", "/api/v1/consultas/cnpj/11222333000181", Token(empresaA, kQuem));
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.Codigo(), "LOOKUP_UNAVAILABLE");
  EXPECT_EQ(r.corpo["error"]["message"], "Serviço de consulta indisponível no momento");
}

// Calls the mapping functions directly, without the API or the fake service.
TEST(Consultas, LogradouroRegimeEIBGE) {
  EXPECT_EQ(consultas::MontarLogradouro("RUA", "Rua das Flores"), "Rua das Flores");
  EXPECT_EQ(consultas::MontarLogradouro("AVENIDA", "Paulista"), "AVENIDA Paulista");
  EXPECT_EQ(consultas::MontarLogradouro("", "Paulista"), "Paulista");
  // The Ç checks that accented letters also match across cases; the street keeps its own spelling.
  EXPECT_EQ(consultas::MontarLogradouro("PRAÇA", "praça da Sé"), "praça da Sé");

  // Both flags are true, so this pins the order in which the regimes are tested. The two zero
  // codes must leave their fields unset and not become "0".
  auto d = consultas::MapearCNPJ(
      json{{"opcao_pelo_mei", true}, {"opcao_pelo_simples", true}, {"codigo_municipio_ibge", 0}, {"cnae_fiscal", 0}});
  EXPECT_EQ(d.RegimeTributarioSugerido, "MEI");
  EXPECT_FALSE(d.Endereco.CodigoIBGE);
  EXPECT_FALSE(d.CNAEPrincipal);
  // Null must stay unknown and not turn into false.
  auto nulos = consultas::MapearCNPJ(json{{"opcao_pelo_mei", nullptr}, {"opcao_pelo_simples", nullptr}});
  EXPECT_FALSE(nulos.RegimeTributarioSugerido);
  EXPECT_FALSE(nulos.OptanteMEI);
  EXPECT_FALSE(nulos.OptanteSimples);
  // Three kinds of wrong shape: a string for a boolean, a string where an object is expected, and
  // a root that is not an object.
  EXPECT_ANY_THROW(consultas::MapearCNPJ(json{{"opcao_pelo_mei", "sim"}}));
  EXPECT_ANY_THROW(consultas::MapearCEP(json{{"ibge", "3550308"}}));
  EXPECT_ANY_THROW(consultas::MapearCEP(json::array()));
}

// Takes a cache of two places through expiry and then through eviction.
TEST(Consultas, CacheExpiraELimitaOTamanho) {
  consultas::Cache c(2);
  consultas::DadosEndereco e;
  e.CEP = "1";
  c.Guardar("cep:1", e, std::chrono::milliseconds(30));
  c.Guardar("cep:0", e, std::chrono::seconds(0));  // a lifetime of 0 stores nothing
  EXPECT_TRUE(c.Buscar("cep:1"));
  EXPECT_FALSE(c.Buscar("cep:0"));
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  // This miss also removes the entry, so the three inserts below start from an empty map.
  EXPECT_FALSE(c.Buscar("cep:1"));
  c.Guardar("cep:2", e, std::chrono::hours(1));
  c.Guardar("cep:3", e, std::chrono::hours(1));
  c.Guardar("cep:4", e, std::chrono::hours(1));
  // cep:2 and cep:3 fill the cache, and cep:4 pushes one of them out. Which one depends on the
  // map's order, so only cep:4 is checked; room is made before the insert, so the newest entry
  // stays.
  EXPECT_EQ(c.Tamanho(), 2u);
  EXPECT_TRUE(c.Buscar("cep:4"));
  EXPECT_EQ(consultas::Cache(0).Maximo(), 1000u);
}

namespace {

// Sets only the CNPJ lifetime to zero, a value for which Cache::Guardar stores nothing.
class ConsultaSemCacheDeCNPJ : public testsupport::ComApiReal {
  void Ajustar(config::Config& c) override { c.Lookup.CacheCNPJTTL = std::chrono::seconds(0); }
};

}  // namespace

// Alternates both kinds over two rounds to show that their lifetimes are separate: CNPJ goes out
// twice, CEP once.
TEST_F(ConsultaSemCacheDeCNPJ, CadaConsultaDeCNPJSaiEAsDeCEPContinuamNoCache) {
  auto t = Token(empresaA, kQuem);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Chamar("GET", "/api/v1/consultas/cnpj/11222333000181", t).corpo["data"]["cache"], false);
    Chamar("GET", "/api/v1/consultas/cep/01310100", t);
  }
  EXPECT_EQ(falsa.Chamadas("/api/cnpj/v1/11222333000181"), 2);
  EXPECT_EQ(falsa.Chamadas("/api/cep/v2/01310100"), 1);
}
