// Suppliers over real HTTP (the real router on a loopback port, a fresh database), and the
// create that purchases call inside their own transaction.
#include "fornecedores/handler.h"

#include <gtest/gtest.h>

#include "authctx/authctx.h"
#include "fornecedores/service.h"
#include "testsupport/api.h"

using namespace tivra;
using nlohmann::json;

namespace {

// The full set of supplier permissions, so that a refusal in these tests comes from the rule under
// test and not from a missing permission.
const std::vector<std::string> kTodas = {"suppliers.read", "suppliers.create", "suppliers.update", "suppliers.delete"};

// Gives each test two callers with equal permissions in different companies, so any difference in
// what they see is due to company scoping alone.
class FornecedoresApi : public testsupport::ComApiReal {
 protected:
  void SetUp() override {
    ComApiReal::SetUp();
    a = Token(empresaA, kTodas);
    b = Token(empresaB, kTodas, std::nullopt, "bruno");
  }
  // Creates as company A and returns the record inside the envelope. The status check is an
  // EXPECT, so a failed create is reported here but the test goes on.
  json Criar(const json& corpo) {
    auto r = Chamar("POST", "/api/v1/fornecedores", a, corpo);
    EXPECT_EQ(r.status, 201) << r.corpo;
    return r.corpo["data"];
  }
  std::string a, b;
};

}  // namespace

// Each row posts one body. For a 201, campo and valor name a field of the stored record, which
// shows normalisation such as "pf" becoming "PF"; for a 422 they name the rejected field and its
// message. The two "12abc34501de" rows differ only in the last check digit, 5 accepted and 6
// refused.
TEST_F(FornecedoresApi, RegrasDoDocumentoEDoTipo) {
  struct Caso {
    json corpo;
    int status;
    std::string campo, valor;
  };
  for (const auto& c : std::vector<Caso>{
           {{{"nome", "Distribuidora"}}, 422, "cpf_cnpj", "CNPJ é obrigatório para pessoa jurídica"},
           {{{"nome", "Seu Jorge"}, {"tipo_pessoa", "pf"}}, 201, "tipo_pessoa", "PF"},
           {{{"nome", "Distribuidora"}, {"cpf_cnpj", "11.222.333/0001-81"}}, 201, "cpf_cnpj", "11222333000181"},
           {{{"nome", "Nova"}, {"cpf_cnpj", "12abc34501de35"}}, 201, "cpf_cnpj", "12ABC34501DE35"},
           {{{"nome", "Nova"}, {"cpf_cnpj", "12abc34501de36"}}, 422, "cpf_cnpj", "CNPJ inválido"},
           {{{"nome", "Import"}, {"tipo_pessoa", "ES"}, {"cpf_cnpj", "1"}},
            422,
            "cpf_cnpj",
            "Pessoa estrangeira não deve informar CPF/CNPJ"},
           {{{"nome", "Seu Jorge"}, {"tipo_pessoa", "PF"}, {"indicador_ie", 0}},
            422,
            "indicador_ie",
            "Indicador de IE deve ser 1, 2 ou 9"},
           {{{"nome", "Seu Jorge"}, {"tipo_pessoa", "PF"}, {"indicador_ie", 1}},
            422,
            "inscricao_estadual",
            "Inscrição estadual é obrigatória para contribuinte de ICMS"},
           {{{"nome", "Seu Jorge"}, {"tipo_pessoa", "PF"}, {"prazo_entrega_dias", 366}},
            422,
            "prazo_entrega_dias",
            "Valor máximo: 365"},
           {{{"nome", "Seu Jorge"}, {"tipo_pessoa", "PF"}, {"uf", "XX"}}, 422, "uf", "UF inválida"},
       }) {
    auto r = Chamar("POST", "/api/v1/fornecedores", a, c.corpo);
    // Fatal, because the branch below reads a different part of the response for each status.
    ASSERT_EQ(r.status, c.status) << c.corpo << r.corpo;
    if (c.status == 201)
      EXPECT_EQ(r.corpo["data"][c.campo], c.valor) << c.corpo;
    else
      EXPECT_EQ(r.Campo(c.campo), c.valor) << c.corpo << r.corpo;
  }
  // Only the three 201 rows may have left a record; a refused body must not insert anything.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM suppliers"), "3");
}

// One supplier goes through create, duplicate, update, search, deletion and reuse of its document.
// The steps build on each other, so their order matters.
TEST_F(FornecedoresApi, CicloDeVidaComDocumentoUnicoEReusoAposExcluir) {
  auto f = Criar({{"nome", "Distribuidora Sul"},
                  {"cpf_cnpj", "11222333000181"},
                  {"telefone", "(51) 3333-4444"},
                  {"email", "VENDAS@SUL.COM"},
                  {"contato", "Marcos"},
                  {"prazo_entrega_dias", 7}});
  // Contact data is stored normalised: the phone keeps its digits only and the e-mail is
  // lowercased.
  EXPECT_EQ(f["telefone"], "5133334444");
  EXPECT_EQ(f["email"], "vendas@sul.com");
  EXPECT_EQ(f["prazo_entrega_dias"], 7);
  // The body sent no tipo_pessoa; PJ is the default the service passes to the validation.
  EXPECT_EQ(f["tipo_pessoa"], "PJ");
  std::string id = f["id"], caminho = "/api/v1/fornecedores/" + id;

  // The document is unique within a company: the same CNPJ conflicts for A, yet B may register it.
  auto dup = Chamar("POST", "/api/v1/fornecedores", a, json{{"nome", "Outra"}, {"cpf_cnpj", "11222333000181"}});
  EXPECT_EQ(dup.status, 409);
  EXPECT_EQ(dup.Codigo(), "SUPPLIER_DOCUMENT_ALREADY_EXISTS");
  EXPECT_EQ(dup.Campo("cpf_cnpj"), "Documento já cadastrado");
  EXPECT_EQ(Chamar("POST", "/api/v1/fornecedores", b, json{{"nome", "Outra"}, {"cpf_cnpj", "11222333000181"}}).status,
            201);

  // An empty string clears prazo_entrega_dias and contato to null, whereas a field left out, such
  // as nome, is not touched.
  auto put = Chamar("PUT", caminho, a,
                    json{{"nome_fantasia", "Sul"}, {"prazo_entrega_dias", ""}, {"contato", ""}, {"tipo_pessoa", "PF"}});
  ASSERT_EQ(put.status, 200) << put.corpo;
  EXPECT_EQ(put.corpo["message"], "Fornecedor atualizado com sucesso");
  EXPECT_EQ(put.corpo["data"]["prazo_entrega_dias"], nullptr);
  EXPECT_EQ(put.corpo["data"]["contato"], nullptr);
  EXPECT_EQ(put.corpo["data"]["nome_fantasia"], "Sul");
  EXPECT_EQ(put.corpo["data"]["cpf_cnpj"], "11222333000181");  // kept when only the type changes
  EXPECT_EQ(Chamar("PUT", caminho, a, json{{"prazo_entrega_dias", -1}}).Campo("prazo_entrega_dias"), "Valor mínimo: 0");
  // Only the empty string clears the delivery time; any other text is a type error.
  EXPECT_EQ(Chamar("PUT", caminho, a, json{{"prazo_entrega_dias", "x"}}).status, 422);
  EXPECT_EQ(Chamar("PUT", caminho, a, json{{"prazo_entrega_dias", 30}}).corpo["data"]["prazo_entrega_dias"], 30);
  // A body without fields yields no assignment, which the repository refuses instead of running an
  // empty UPDATE.
  EXPECT_EQ(Chamar("PUT", caminho, a, json::object()).Codigo(), "NO_CHANGES");
  // Unlike contato, the e-mail cannot be cleared with an empty string.
  EXPECT_EQ(Chamar("PUT", caminho, a, json{{"email", ""}}).Campo("email"), "E-mail inválido");

  // "0001" occurs in the document 11222333000181 and not in the name, so this proves the search
  // covers cpf_cnpj. B holds the same document by now, so a single hit also proves the company
  // scope.
  auto lista = Chamar("GET", "/api/v1/fornecedores?search=0001", a);
  ASSERT_EQ(lista.corpo["data"].size(), 1u);
  EXPECT_EQ(lista.corpo["data"][0]["id"], id);

  auto del = Chamar("DELETE", caminho, a);
  EXPECT_EQ(del.corpo["message"], "Fornecedor excluído com sucesso");
  // The row still exists but is marked deleted, so a second deletion, an update and the list all
  // treat it as absent.
  EXPECT_EQ(Chamar("DELETE", caminho, a).Codigo(), "SUPPLIER_NOT_FOUND");
  EXPECT_EQ(Chamar("PUT", caminho, a, json{{"nome", "Volta"}}).status, 404);
  EXPECT_EQ(Chamar("GET", "/api/v1/fornecedores", a).corpo["data"], json::array());
  // A deleted supplier no longer holds its document, so the same CNPJ can be registered again.
  EXPECT_EQ(
      Chamar("POST", "/api/v1/fornecedores", a, json{{"nome", "Nova Sul"}, {"cpf_cnpj", "11222333000181"}}).status,
      201);
}

TEST_F(FornecedoresApi, OutraEmpresaNaoVeNemAlteraEALeituraFicaNaTrilha) {
  auto f = Criar({{"nome", "Distribuidora"}, {"cpf_cnpj", "11222333000181"}});
  std::string id = f["id"], caminho = "/api/v1/fornecedores/" + id;
  // Another company's supplier answers 404 rather than 403, exactly as an id that does not exist.
  EXPECT_EQ(Chamar("GET", caminho, b).status, 404);
  EXPECT_EQ(Chamar("PUT", caminho, b, json{{"nome", "Invadido"}}).status, 404);
  EXPECT_EQ(Chamar("DELETE", caminho, b).status, 404);
  EXPECT_EQ(Chamar("GET", "/api/v1/fornecedores", b).corpo["data"], json::array());
  // Name and flag are read as one text: "Distribuidora" shows B's update changed nothing, and
  // "true" that B's deletion did not deactivate the row.
  EXPECT_EQ(Contar("SELECT nome || ativo::text FROM suppliers WHERE id = $1", {id}), "Distribuidoratrue");

  ASSERT_EQ(Chamar("GET", caminho, a).status, 200);
  // Exactly one entry is expected, from A's read just above, although B's refused GET used the
  // same path.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM audit_logs WHERE acao = 'READ' AND rota = $1", {caminho}), "1");
  EXPECT_EQ(Chamar("GET", "/api/v1/fornecedores", Token(empresaA, {"customers.read"})).status, 403);
}

TEST_F(FornecedoresApi, CriarDoCadastroEntraNaTransacaoDeQuemChama) {
  // The service is used directly, without HTTP, through the narrower interface that other modules
  // call.
  fornecedores::Service svc(fornecedores::NovoRepository(db_), db_);
  const fornecedores::CadastroDeFornecedores& cadastro = svc;
  // No middleware runs here, so the identity has to be put into the context by hand; Criar
  // requires one and takes the company from it.
  auto id = std::make_shared<authctx::Identity>();
  id->CompanyID = empresaA;
  id->UserID = Uuid::V4();
  id->Username = "importador";
  Context ctx = authctx::Into(Context::Background(), id);
  fornecedores::CriarRequest req;
  req.Nome = "Emitente da Nota";
  req.CPFCNPJ = "11222333000181";

  // The import fails after the supplier was created: nothing is left behind.
  EXPECT_THROW(db_->InTx(ctx,
                         [&](const Context& tx) {
                           auto f = cadastro.Criar(tx, req);
                           EXPECT_FALSE(f.ID.String().empty());
                           throw std::runtime_error("importação falhou");
                         }),
               std::runtime_error);
  // Had Criar committed a transaction of its own, the supplier would have survived the exception
  // and the count would be 1.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM suppliers"), "0");

  // The same request now commits, which also shows that the rolled-back attempt left the document
  // free.
  Uuid criado;
  db_->InTx(ctx, [&](const Context& tx) { criado = cadastro.Criar(tx, req).ID; });
  EXPECT_EQ(Contar("SELECT company_id::text FROM suppliers WHERE id = $1", {criado.String()}), empresaA.String());
  // A refusal comes back as this module's own error.
  try {
    // The third use of the same document hits the unique constraint.
    db_->InTx(ctx, [&](const Context& tx) { cadastro.Criar(tx, req); });
    FAIL() << "esperava o conflito";
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.code(), "SUPPLIER_DOCUMENT_ALREADY_EXISTS");
  }
}
