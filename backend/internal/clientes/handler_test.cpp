// Customers over real HTTP: the real router on a loopback port and a fresh database.
#include "clientes/handler.h"

#include <gtest/gtest.h>

#include "testsupport/api.h"

using namespace tivra;
using nlohmann::json;

namespace {

// Every permission the customer routes ask for, so a refusal given to these tokens comes from a
// rule or from company isolation, not from a missing permission.
const std::vector<std::string> kTodas = {"customers.read", "customers.create", "customers.update", "customers.delete"};

// Fixture with two full-permission callers: a belongs to empresaA and b to empresaB. Tests act as
// a and use b to check that the companies stay apart.
class ClientesApi : public testsupport::ComApiReal {
 protected:
  // This override replaces the base SetUp, so the base must be called by hand, and first, before
  // tokens are made.
  void SetUp() override {
    ComApiReal::SetUp();
    a = Token(empresaA, kTodas);
    b = Token(empresaB, kTodas, std::nullopt, "bruno");
  }
  // Creates a customer as company A and returns the answered record. GoogleTest allows ASSERT_
  // only in functions returning void, so a refused create is recorded as a failure and the test
  // goes on with whatever the answer held.
  json Criar(const json& corpo) {
    auto r = Chamar("POST", "/api/v1/clientes", a, corpo);
    EXPECT_EQ(r.status, 201) << r.corpo;
    return r.corpo["data"];
  }
  std::string a, b;
};

}  // namespace

// Table test of create: each row sends one body and checks one field, either in the stored record
// or among the refusal's field messages.
TEST_F(ClientesApi, RegrasDoDocumentoDoTipoEDosCampos) {
  struct Caso {
    json corpo;
    int status;
    std::string campo, mensagem;  // the field message of a refusal, or the stored document
  };
  // The first three rows are accepted and the others refused, which the final count relies on. The
  // rows cover wrong check digits as well as wrong formats, and 1990-02-30 is well formed but not
  // a real day. The limit 10000000000000 has 14 integer digits: it passes the request's
  // digitos=16.2 rule (14 before the point, 2 after) and so reaches the "Valor máximo" message. A
  // new accepted row needs its own document, since all rows go to one company.
  for (const auto& c : std::vector<Caso>{
           {{{"nome", "Ana Souza"}}, 201, "tipo_pessoa", "PF"},
           {{{"nome", "Ana"}, {"cpf_cnpj", "529.982.247-25"}}, 201, "cpf_cnpj", "52998224725"},
           {{{"nome", "Loja"}, {"tipo_pessoa", "pj"}, {"cpf_cnpj", "12.abc.345/01de-35"}},
            201,
            "cpf_cnpj",
            "12ABC34501DE35"},
           {{{"nome", "Loja"}, {"tipo_pessoa", "PJ"}}, 422, "cpf_cnpj", "CNPJ é obrigatório para pessoa jurídica"},
           {{{"nome", "Ana"}, {"cpf_cnpj", "123.456.789-00"}}, 422, "cpf_cnpj", "CPF inválido"},
           {{{"nome", "Loja"}, {"tipo_pessoa", "PJ"}, {"cpf_cnpj", "11444777000100"}},
            422,
            "cpf_cnpj",
            "CNPJ inválido"},
           {{{"nome", "John"}, {"tipo_pessoa", "ES"}, {"cpf_cnpj", "52998224725"}},
            422,
            "cpf_cnpj",
            "Pessoa estrangeira não deve informar CPF/CNPJ"},
           {{{"nome", "Ana"}, {"tipo_pessoa", "XX"}}, 422, "tipo_pessoa", "Tipo de pessoa deve ser PF, PJ ou ES"},
           {{{"nome", "Ana"}, {"indicador_ie", 3}}, 422, "indicador_ie", "Indicador de IE deve ser 1, 2 ou 9"},
           {{{"nome", "Ana"}, {"indicador_ie", 1}},
            422,
            "inscricao_estadual",
            "Inscrição estadual é obrigatória para contribuinte de ICMS"},
           {{{"nome", "Ana"}, {"limite_credito", "-0.01"}},
            422,
            "limite_credito",
            "O limite de crédito não pode ser negativo"},
           {{{"nome", "Ana"}, {"limite_credito", "10000000000000"}},
            422,
            "limite_credito",
            "Valor máximo: 9999999999999.99"},
           {{{"nome", "Ana"}, {"data_nascimento", "10/05/1990"}},
            422,
            "data_nascimento",
            "Data deve estar no formato AAAA-MM-DD"},
           {{{"nome", "Ana"}, {"data_nascimento", "1990-02-30"}},
            422,
            "data_nascimento",
            "Data deve estar no formato AAAA-MM-DD"},
           {{{"nome", "Ana"}, {"data_nascimento", "2999-01-01"}}, 422, "data_nascimento", "A data não pode ser futura"},
           {{{"nome", "Ana"}, {"cep", "123"}}, 422, "cep", "CEP inválido"},
           {{{"nome", "A"}}, 422, "nome", "Valor mínimo: 2"},
       }) {
    auto r = Chamar("POST", "/api/v1/clientes", a, c.corpo);
    // Stops at the first row with the wrong status, because the field checks below read a
    // different part of the answer for each outcome.
    ASSERT_EQ(r.status, c.status) << c.corpo << r.corpo;
    if (c.status == 201)
      EXPECT_EQ(r.corpo["data"][c.campo], c.mensagem) << c.corpo;
    else
      EXPECT_EQ(r.Campo(c.campo), c.mensagem) << c.corpo << r.corpo;
  }
  // Only the accepted rows may be in the table; a refusal that still inserted would raise the
  // count. Contar answers text, hence "3" in quotes.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM customers"), "3");
}

// Sends fields in a raw form and expects the normalized one back, then reads the record again to
// compare.
TEST_F(ClientesApi, CriarNormalizaEResponderOQueFoiGravado) {
  // The name carries outer spaces and an "e" followed by the combining accent U+0301; it must come
  // back trimmed and with the composed "é".
  auto c = Criar({{"nome", "  Jose\u0301 da Silva "},
                  {"email", "ANA@EXEMPLO.COM"},
                  {"telefone", "(81) 3333-0000"},
                  {"data_nascimento", "1990-05-10"},
                  {"limite_credito", 1500.555},
                  {"uf", "pe"},
                  {"cep", "50.000-000"},
                  {"nome_fantasia", ""}});
  EXPECT_EQ(c["nome"], "José da Silva");
  EXPECT_EQ(c["email"], "ana@exemplo.com");
  EXPECT_EQ(c["telefone"], "8133330000");
  EXPECT_EQ(c["data_nascimento"], "1990-05-10T00:00:00Z");
  EXPECT_EQ(c["limite_credito"], "1500.56");  // as stored, not as sent
  // Empty text on create is stored as no value, so the answer has null and not "".
  EXPECT_EQ(c["nome_fantasia"], nullptr);
  // Neither indicador_ie nor ativo was sent: these are the defaults.
  EXPECT_EQ(c["indicador_ie"], 9);
  EXPECT_EQ(c["ativo"], true);
  EXPECT_EQ(c["endereco"]["uf"], "PE");
  EXPECT_EQ(c["endereco"]["cep"], "50000000");
  // The whole create answer must equal a later read, including timestamps and the rounded limit.
  // This holds only while the insert hands the stored values back to the record it answers with.
  auto lido = Chamar("GET", "/api/v1/clientes/" + c["id"].get<std::string>(), a);
  EXPECT_EQ(lido.corpo["data"], c);
}

// The form has no municipality code field and the postcode lookup may be off: the code comes
// from the IBGE table on save, and follows the city when the form sends the old code back.
TEST_F(ClientesApi, CodigoDoMunicipioVemDaTabelaAoGravar) {
  // The city is typed without accent or capitals and must still match the table entry for São
  // Paulo in SP.
  auto c = Criar({{"nome", "Maria"},
                  {"logradouro", "Rua das Flores"},
                  {"numero", "10"},
                  {"bairro", "Centro"},
                  {"cidade", "sao paulo"},
                  {"uf", "sp"},
                  {"cep", "01310-100"}});
  EXPECT_EQ(c["endereco"]["codigo_ibge"], "3550308");
  std::string id = c["id"];
  // Checks the column itself, so a code merely added to the answer would not pass.
  EXPECT_EQ(Contar("SELECT codigo_ibge FROM customers WHERE id = $1", {id}), "3550308");
  // 3550308 is the code already stored for São Paulo. Sent back with a new city it counts as
  // stale, and Niterói's 3303302 must replace it.
  auto r = Chamar("PUT", "/api/v1/clientes/" + id, a,
                  json{{"cidade", "Niterói"}, {"uf", "RJ"}, {"codigo_ibge", "3550308"}, {"numero", "12"}});
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(r.corpo["data"]["endereco"]["codigo_ibge"], "3303302");
  // A city that the table lacks must clear the code; keeping 3303302 would leave Niterói's code on
  // another city.
  r = Chamar("PUT", "/api/v1/clientes/" + id, a, json{{"cidade", "Cidade Inventada"}});
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(r.corpo["data"]["endereco"]["codigo_ibge"], nullptr);
  // A record saved before the table was used gets its code on its next save.
  Banco().Consultar("UPDATE customers SET cidade = 'Campinas', codigo_ibge = NULL WHERE id = $1", {id});
  // Only uf is sent, so the lookup has to join it with the stored city: the row held Campinas and
  // RJ, and becomes Campinas and SP, which gives 3509502.
  r = Chamar("PUT", "/api/v1/clientes/" + id, a, json{{"uf", "SP"}});
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(r.corpo["data"]["endereco"]["codigo_ibge"], "3509502");
  // A code typed in is the caller's to keep.
  EXPECT_EQ(Criar({{"nome", "Joana"},
                   {"cidade", "São Paulo"},
                   {"uf", "SP"},
                   {"codigo_ibge", "3509502"}})["endereco"]["codigo_ibge"],
            "3509502");
  // Without a uf the city name alone gets no code.
  EXPECT_EQ(Criar({{"nome", "Paula"}, {"cidade", "São Paulo"}})["endereco"]["codigo_ibge"], nullptr);
}

// A document is unique among one company's live customers. The steps depend on each other: the
// conflicts need the first customer alive, and the last create needs it deleted.
TEST_F(ClientesApi, DocumentoUnicoEntreVivosELiberadoAoExcluir) {
  auto primeiro = Criar({{"nome", "Ana"}, {"cpf_cnpj", "52998224725"}});
  // The same CPF with punctuation; it conflicts because documents are compared in their normalized
  // form.
  auto dup = Chamar("POST", "/api/v1/clientes", a, json{{"nome", "Outra Ana"}, {"cpf_cnpj", "529.982.247-25"}});
  EXPECT_EQ(dup.status, 409);
  EXPECT_EQ(dup.Codigo(), "CUSTOMER_DOCUMENT_ALREADY_EXISTS");
  EXPECT_EQ(dup.Campo("cpf_cnpj"), "Documento já cadastrado");
  // Another company may hold the same document.
  EXPECT_EQ(Chamar("POST", "/api/v1/clientes", b, json{{"nome", "Ana B"}, {"cpf_cnpj", "52998224725"}}).status, 201);
  // An update onto a live document is the same conflict.
  auto outro = Criar({{"nome", "Beto"}});
  // Beto was created without a document, so the conflict can come only from this update.
  auto put = Chamar("PUT", "/api/v1/clientes/" + outro["id"].get<std::string>(), a, json{{"cpf_cnpj", "52998224725"}});
  EXPECT_EQ(put.status, 409);
  EXPECT_EQ(put.Campo("cpf_cnpj"), "Documento já cadastrado");

  std::string id = primeiro["id"];
  auto del = Chamar("DELETE", "/api/v1/clientes/" + id, a);
  ASSERT_EQ(del.status, 200);
  EXPECT_EQ(del.corpo["message"], "Cliente excluído com sucesso");
  // A delete answers with a message only, with no data key at all.
  EXPECT_FALSE(del.corpo.contains("data"));
  // The row is still in the table but no longer live, so deleting it again finds nothing, as does
  // the read below.
  EXPECT_EQ(Chamar("DELETE", "/api/v1/clientes/" + id, a).status, 404);
  EXPECT_EQ(Chamar("GET", "/api/v1/clientes/" + id, a).Codigo(), "CUSTOMER_NOT_FOUND");
  // The deleted row still holds this CPF and must not block a new customer from using it.
  EXPECT_EQ(Chamar("POST", "/api/v1/clientes", a, json{{"nome", "Ana de Novo"}, {"cpf_cnpj", "52998224725"}}).status,
            201);
  // The old row can still be read by SQL, which shows that the delete marks it and also turns
  // ativo off.
  EXPECT_EQ(Contar("SELECT ativo::text FROM customers WHERE id = $1", {id}), "false");
}

// Partial update: which keys clear a column, which leave it alone, and which create rules do not
// apply here.
TEST_F(ClientesApi, AtualizacaoParcialLimpaComTextoVazioERecusaOQueARegraRecusa) {
  // Fills the optional fields that are cleared later, so the null checks cannot pass on fields
  // that were empty from the start.
  auto c = Criar({{"nome", "Ana"},
                  {"nome_fantasia", "Aninha"},
                  {"cpf_cnpj", "52998224725"},
                  {"email", "a@b.com"},
                  {"data_nascimento", "1990-05-10"}});
  std::string caminho = "/api/v1/clientes/" + c["id"].get<std::string>();

  // An empty object is refused with its own code instead of passing as an update that does
  // nothing.
  auto vazio = Chamar("PUT", caminho, a, json::object());
  EXPECT_EQ(vazio.status, 422);
  EXPECT_EQ(vazio.Codigo(), "NO_CHANGES");
  // Empty text counts as a value sent: email, uf and nome are each held to their format or length
  // rule, and none of them is cleared.
  EXPECT_EQ(Chamar("PUT", caminho, a, json{{"email", ""}}).Campo("email"), "E-mail inválido");
  EXPECT_EQ(Chamar("PUT", caminho, a, json{{"uf", ""}}).Campo("uf"), "Tamanho deve ser 2");
  EXPECT_EQ(Chamar("PUT", caminho, a, json{{"nome", ""}}).Campo("nome"), "Valor mínimo: 2");

  // One request mixes the cases: empty text clears nome_fantasia and data_nascimento, null leaves
  // nome alone, and "es" is stored in capitals.
  auto r = Chamar("PUT", caminho, a,
                  json{{"nome_fantasia", ""},
                       {"data_nascimento", ""},
                       {"nome", nullptr},
                       {"tipo_pessoa", "es"},
                       {"indicador_ie", 1},
                       {"limite_credito", "20"}});
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(r.corpo["message"], "Cliente atualizado com sucesso");
  const auto& d = r.corpo["data"];
  EXPECT_EQ(d["nome"], "Ana");  // null leaves it
  EXPECT_EQ(d["nome_fantasia"], nullptr);
  EXPECT_EQ(d["data_nascimento"], nullptr);
  EXPECT_EQ(d["tipo_pessoa"], "ES");
  EXPECT_EQ(d["cpf_cnpj"], "52998224725");  // a type change alone does not recheck the document
  EXPECT_EQ(d["indicador_ie"], 1);          // no state registration needed on update
  EXPECT_EQ(d["limite_credito"], "20");

  EXPECT_EQ(Chamar("PUT", caminho, a, json{{"limite_credito", -5}}).Campo("limite_credito"),
            "O limite de crédito não pode ser negativo");
  // A random id with an empty body could fail both ways; the missing customer has to win over
  // NO_CHANGES.
  EXPECT_EQ(Chamar("PUT", "/api/v1/clientes/" + Uuid::V4().String(), a, json::object()).Codigo(),
            "CUSTOMER_NOT_FOUND");  // before any check of the body
}

// List filters, search, order and paging over three customers, then the lookup by document.
TEST_F(ClientesApi, ListaFiltraBuscaOrdenaEConsultaPorDocumento) {
  Criar({{"nome", "Bruna Café"}, {"cpf_cnpj", "52998224725"}, {"uf", "SP"}});
  Criar(
      {{"nome", "Ana"}, {"nome_fantasia", "Cafeteria da Ana"}, {"tipo_pessoa", "PJ"}, {"cpf_cnpj", "11222333000181"}});
  auto inativo = Criar({{"nome", "Carlos"}, {"ativo", false}});

  // Returns the names in the order answered, so each comparison checks the sort as well as the
  // filter.
  auto nomes = [&](const std::string& q) {
    auto r = Chamar("GET", "/api/v1/clientes" + q, a);
    EXPECT_EQ(r.status, 200) << r.corpo;
    std::vector<std::string> out;
    for (const auto& c : r.corpo["data"]) out.push_back(c["nome"]);
    return out;
  };
  EXPECT_EQ(nomes(""), (std::vector<std::string>{"Ana", "Bruna Café", "Carlos"}));
  // "cafe" without the accent matches Café in a name and Cafeteria in a nome_fantasia.
  EXPECT_EQ(nomes("?search=cafe"), (std::vector<std::string>{"Ana", "Bruna Café"}));
  // Search also looks inside the document: 11222333000181 contains 0001.
  EXPECT_EQ(nomes("?search=0001"), (std::vector<std::string>{"Ana"}));
  // cpf_cnpj is not a sortable column, so the list falls back to nome, while DESC is still
  // honoured in capitals.
  EXPECT_EQ(nomes("?sort=cpf_cnpj&order=DESC"), (std::vector<std::string>{"Carlos", "Bruna Café", "Ana"}));
  EXPECT_EQ(nomes("?ativo=false"), (std::vector<std::string>{"Carlos"}));
  // A value that is not a boolean is ignored, so active and inactive customers are all listed.
  EXPECT_EQ(nomes("?ativo=talvez").size(), 3u);
  EXPECT_EQ(nomes("?uf=SP"), (std::vector<std::string>{"Bruna Café"}));
  // The uf filter is compared exactly as typed, although a create turns "pe" into "PE".
  EXPECT_TRUE(nomes("?uf=sp").empty());
  EXPECT_EQ(nomes("?tipo_pessoa=PJ"), (std::vector<std::string>{"Ana"}));
  EXPECT_EQ(nomes("?cpf_cnpj=529.982.247-25"), (std::vector<std::string>{"Bruna Café"}));
  auto vazia = Chamar("GET", "/api/v1/clientes?search=zzz", a);
  EXPECT_EQ(vazia.corpo["data"], json::array());
  // With no match the page is still 1 and the default limit is still shown, but total_pages is 0.
  EXPECT_EQ(vazia.corpo["pagination"], (json{{"page", 1}, {"limit", 50}, {"total", 0}, {"total_pages", 0}}));
  // Three customers at two a page make two pages.
  EXPECT_EQ(Chamar("GET", "/api/v1/clientes?limit=2&page=2", a).corpo["pagination"]["total_pages"], 2);

  // The usual slash of a CNPJ would split the path into another segment, so a dot stands in its
  // place; punctuation is dropped before the search.
  auto doc = Chamar("GET", "/api/v1/clientes/documento/11.222.333.0001-81", a);
  ASSERT_EQ(doc.status, 200) << doc.corpo;
  EXPECT_EQ(doc.corpo["data"]["nome"], "Ana");
  Chamar("PUT", "/api/v1/clientes/" + inativo["id"].get<std::string>(), a, json{{"cpf_cnpj", "12345678909"}});
  // Carlos is inactive and is still found: this lookup leaves out deleted customers, not inactive
  // ones.
  EXPECT_EQ(Chamar("GET", "/api/v1/clientes/documento/12345678909", a).corpo["data"]["nome"], "Carlos");
  // Text too short to be a document is a 422 on the field, while a valid document that nobody
  // holds is a 404 below.
  auto curto = Chamar("GET", "/api/v1/clientes/documento/123", a);
  EXPECT_EQ(curto.status, 422);
  EXPECT_EQ(curto.Campo("cpf_cnpj"), "CPF/CNPJ inválido");
  auto nenhum = Chamar("GET", "/api/v1/clientes/documento/11444777000161", a);
  EXPECT_EQ(nenhum.status, 404);
  EXPECT_EQ(nenhum.corpo["error"]["message"], "Cliente não encontrado para o documento informado");
}

// Company isolation, the read audit and the permission of each route.
TEST_F(ClientesApi, OutraEmpresaNaoVeNemAlteraEALeituraFicaNaTrilha) {
  auto c = Criar({{"nome", "Ana"}, {"cpf_cnpj", "52998224725"}});
  std::string caminho = "/api/v1/clientes/" + c["id"].get<std::string>();
  // To company B the customer does not exist: it gets 404, not 403, by id and by document alike.
  EXPECT_EQ(Chamar("GET", caminho, b).status, 404);
  EXPECT_EQ(Chamar("PUT", caminho, b, json{{"nome", "Invadido"}}).status, 404);
  EXPECT_EQ(Chamar("DELETE", caminho, b).status, 404);
  EXPECT_EQ(Chamar("GET", "/api/v1/clientes/documento/52998224725", b).status, 404);
  EXPECT_EQ(Chamar("GET", "/api/v1/clientes", b).corpo["data"], json::array());
  // Name and flag joined as text: "Ana" and "true" give "Anatrue". Either the refused update or
  // the refused delete would have changed it.
  EXPECT_EQ(Contar("SELECT nome || ativo::text FROM customers WHERE id = $1", {c["id"].get<std::string>()}), "Anatrue");

  // Read audit is on by default for /api/v1/clientes: the list leaves a READ row.
  ASSERT_EQ(Chamar("GET", "/api/v1/clientes?search=ana", a).status, 200);
  // The company filter keeps B's list call above out of the count, so only A's single list
  // remains.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM audit_logs WHERE acao = 'READ' AND rota = '/api/v1/clientes' "
                   "AND company_id = $1",
                   {empresaA.String()}),
            "1");

  // Permissions: each route its own; the creator alone may not list.
  auto criador = Token(empresaA, {"customers.create"});
  // This token is valid but lacks customers.read, hence 403.
  EXPECT_EQ(Chamar("GET", "/api/v1/clientes", criador).status, 403);
  EXPECT_EQ(Chamar("POST", "/api/v1/clientes", criador, json{{"nome", "Novo"}}).status, 201);
  EXPECT_EQ(Chamar("DELETE", caminho, criador).status, 403);
  // With no token, authentication refuses first, so the answer is 401 and not 403.
  EXPECT_EQ(Chamar("GET", "/api/v1/clientes", "").status, 401);
}
