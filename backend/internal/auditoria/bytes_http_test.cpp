// Requests whose bytes are not UTF-8, sent over a raw socket to the real router: each one is
// answered as its route answers and leaves its row in the trail, with the text made valid.
#include <gtest/gtest.h>

#include <map>

#include "auth/senha.h"
#include "testsupport/api.h"

using namespace tivra;
using nlohmann::json;

namespace {

// Hashed into ana's row and sent by the login case; the two must match for its 200.
const std::string kSenha = "Segura123";
const std::string kTroca = "\xEF\xBF\xBD";  // U+FFFD

// Builds the request text by hand, so bytes such as 0xFF reach the server exactly as written. Rows
// are then looked up by the request id that each case sends.
class BytesDaRequisicao : public testsupport::ComApiReal {
 protected:
  void SetUp() override {
    ComApiReal::SetUp();
    ana =
        *Uuid::Parse(Banco().Valor("INSERT INTO users (company_id, nome, email, username, password_hash) "
                                   "VALUES ($1, 'Ana', 'ana@loja.com.br', 'ana', $2) RETURNING id",
                                   {empresaA.String(), auth::HashSenha(kSenha)}));
    token = Token(empresaA, {"customers.read", "customers.create", "products.read"}, ana, "ana");
  }

  struct Resposta {
    int status = 0;
    json corpo;
  };
  // One request written byte for byte; the connection closes after the answer.
  Resposta Enviar(const std::string& metodo, const std::string& alvo, const std::string& userAgent,
                  const std::string& corpo, const std::string& requestID) {
    std::string r = metodo + " " + alvo + " HTTP/1.1\r\nHost: loja\r\nConnection: close\r\nUser-Agent: " + userAgent +
                    "\r\nX-Request-ID: " + requestID + "\r\nAuthorization: Bearer " + token + "\r\n";
    // Content-Length counts bytes, not characters. A request without a body carries neither header
    // and ends at the blank line added below.
    if (!corpo.empty())
      r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(corpo.size()) + "\r\n";
    r += "\r\n" + corpo;
    std::string bruta = testsupport::Bruto(PortaDoServidor(), r);
    Resposta out;
    // "HTTP/1.1 " takes 9 bytes and the status the next 3, so a shorter answer has no status to
    // read and returns as 0.
    if (bruta.size() < 12) return out;
    out.status = std::stoi(bruta.substr(9, 3));
    auto fim = bruta.find("\r\n\r\n");
    // With exceptions off, a body that is not JSON becomes a discarded value; the test then
    // reports the mismatch instead of aborting.
    if (fim != std::string::npos) out.corpo = json::parse(bruta.substr(fim + 4), nullptr, false);
    return out;
  }

  // The rows the request wrote, as JSON objects.
  std::vector<json> Linhas(const std::string& requestID) {
    std::vector<json> r;
    for (const auto& l : Banco().Consultar("SELECT row_to_json(a)::text FROM audit_logs a WHERE request_id = $1 "
                                           "ORDER BY id",
                                           {requestID}))
      r.push_back(json::parse(*l));
    return r;
  }

  Uuid ana;
  std::string token;
};

}  // namespace

TEST_F(BytesDaRequisicao, TextoQueNaoEhUTF8EhTornadoValidoERegistrado) {
  const std::string login = json{{"login", "ana"}, {"password", kSenha}}.dump();
  // An empty acao means the request must leave no row at all. Only the columns listed in colunas
  // are compared, so a case names just what it is about.
  struct Caso {
    std::string nome, metodo, alvo, userAgent, corpo;
    int status;
    // The row the request must leave (acao, entidade and these columns of it), or none.
    std::string acao, entidade;
    std::map<std::string, std::string> colunas;
    std::string recusado = "";  // the field a 422 names
  };
  // Raw bad bytes are replaced one for one: \xE7\xE3 gives two U+FFFD. The first User-Agent
  // literal is split because \xE7 followed by "a" would read as one longer hex escape. In the cut
  // case "search=" is 7 bytes and the letters 192, so é fills bytes 200 and 201; cutting at 200
  // would halve it, and the description stops at 199. An escaped %FF is plain ASCII in transit and
  // fails only when the parameter is decoded, hence 422 rather than a replacement.
  const std::vector<Caso> casos = {
      {"login com User-Agent em Latin-1",
       "POST",
       "/api/v1/auth/login",
       "Balan\xE7"
       "a-Integra\xE7\xE3o/1.0",
       login,
       200,
       "LOGIN",
       "users",
       {{"user_agent", "Balan" + kTroca + "a-Integra" + kTroca + kTroca + "o/1.0"}, {"usuario", "ana"}}},
      {"escrita com 0xFF no User-Agent",
       "POST",
       "/api/v1/clientes",
       "Leitor\xFF/2",
       R"({"nome":"Cliente do leitor"})",
       201,
       "CREATE",
       "customers",
       {{"user_agent", "Leitor" + kTroca + "/2"}, {"usuario", "ana"}, {"metodo", "POST"}}},
      {"leitura sensível com 0xFF cru na consulta",
       "GET",
       "/api/v1/clientes?x=\xFF",
       "caixa/1",
       "",
       200,
       "READ",
       "clientes",
       {{"descricao", "Consulta com filtros: x=" + kTroca}, {"usuario", "ana"}}},
      {"0xFF cru num parâmetro de caminho",
       "GET",
       "/api/v1/produtos/codigo-barras/789\xFF",
       "caixa/1",
       "",
       404,
       "",
       "",
       {}},
      {"corte de 200 bytes no meio de um é",
       "GET",
       "/api/v1/clientes?search=" + std::string(192, 'a') + "\xC3\xA9",
       "caixa/1",
       "",
       200,
       "READ",
       "clientes",
       {{"descricao", "Consulta com filtros: search=" + std::string(192, 'a')}}},
      {"busca cujo escape não é UTF-8", "GET", "/api/v1/clientes?search=%FF", "caixa/1", "", 422, "", "", {}, "search"},
      {"filtro com NUL escapado", "GET", "/api/v1/clientes?uf=S%00P", "caixa/1", "", 422, "", "", {}, "uf"},
      {"parâmetro de caminho cujo escape não é UTF-8",
       "GET",
       "/api/v1/produtos/codigo-barras/789%FF",
       "caixa/1",
       "",
       422,
       "",
       "",
       {},
       "codigo"},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::string id = "bruto-" + std::to_string(++n);
    auto r = Enviar(c.metodo, c.alvo, c.userAgent, c.corpo, id);
    EXPECT_EQ(r.status, c.status) << r.corpo;
    auto linhas = Linhas(id);
    if (!c.recusado.empty()) {
      // Indexing by name needs an object, so any other body is swapped for null; the lookup below
      // then yields null and fails the comparison without throwing.
      json campos = r.corpo.is_object() ? r.corpo["error"]["fields"] : json();
      EXPECT_EQ(campos[c.recusado], "Contém um caractere inválido") << r.corpo;
    }
    if (c.acao.empty()) {
      // Covers both the refused requests and the product lookup, whose path is outside the audited
      // prefixes.
      EXPECT_EQ(linhas, std::vector<json>{});
      continue;
    }
    // One request may leave several rows, so the expected one is found by action and entity, not
    // by position.
    auto achada = std::find_if(linhas.begin(), linhas.end(),
                               [&](const json& l) { return l["acao"] == c.acao && l["entidade"] == c.entidade; });
    // Dereferencing end() would be undefined; recording the failure and moving on lets the
    // remaining cases run.
    if (achada == linhas.end()) {
      ADD_FAILURE() << "sem a linha " << c.acao << " " << c.entidade << ": " << json(linhas);
      continue;
    }
    EXPECT_EQ((*achada)["user_id"], ana.String());
    for (const auto& [coluna, valor] : c.colunas) EXPECT_EQ((*achada)[coluna], valor) << coluna;
  }
}
