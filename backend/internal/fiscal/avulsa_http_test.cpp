// Standalone NF-e over real HTTP: drafts, issuing through the simulated provider in
// homologation, and the effects on sales, stock and receivables, on a fresh database.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "auth/tokens.h"
#include "estoque/cenario_test.h"
#include "fiscal/avulsa.h"
#include "fiscal/chave.h"
#include "server/router.h"
#include "testsupport/retrato.h"
#include "testsupport/servidor.h"

using namespace tivra;
using nlohmann::json;

namespace {

// Fixture for the standalone-note tests. SetUp prepares company A as an issuer, starts the HTTP
// server over the database of the base class and creates the partners and products the bodies
// refer to. Tests act through Chamar, Criar and Emitir, then read the tables with Sql, so they
// check what was stored and not just the answer. SetUp's order matters: tudo must exist before the
// first Chamar, which falls back to it.
class AvulsaHttp : public estoque::teste::Cenario {
 protected:
  void SetUp() override {
    Cenario::SetUp();
    cfg_ = testsupport::ConfigDeTeste();
    cfg_.Fiscal.EncryptionKey = "chave-do-cofre-fiscal-de-teste-com-32-bytes";
    // Built from the same JWT settings the server receives through cfg_, so the tokens made here
    // match the secret and issuer it is configured with.
    tokens_ = std::make_shared<auth::TokenManager>(cfg_.JWT.Secret, cfg_.JWT.Issuer, cfg_.JWT.AccessExpiration,
                                                   cfg_.JWT.RefreshExpiration);
    // The callback keeps the router's own Avulsas, which lets a test call AplicarEfeitosSeAvulsa
    // directly on the instance the server uses.
    srv_ = std::make_unique<testsupport::ServidorDeTeste>(
        cfg_, db_, [this](rotas::Grupo&, server::Router& r) { avulsas_ = r.Avulsas(); }, logger::New("error", "json"));
    tudo = Token(empresaA, {"*"});
    // UF SP is the side every partner is compared with: a customer in RJ makes the note
    // interstate. SIMPLES_NACIONAL makes the lines carry a CSOSN and leave the ICMS CST empty.
    Banco().Consultar(
        "UPDATE companies SET cnpj = '11222333000181', inscricao_estadual = '110042490114', codigo_ibge = '3550308', "
        "uf = 'SP', regime_tributario = 'SIMPLES_NACIONAL' WHERE id = $1",
        {empresaA.String()});
    // A fatal assertion in SetUp makes gtest skip the test body, so no test runs on a company
    // without its fiscal configuration.
    ASSERT_EQ(Chamar("PUT", "/api/v1/fiscal/configuracoes", json::object()).status, 200);
    cliente = Parceiro("customers", "Cliente Paulista", "SP", "12345678909");
    clienteRJ = Parceiro("customers", "Cliente Carioca", "RJ", "98765432100");
    fornecedor = Parceiro("suppliers", "Fornecedor Um", "SP", "11444777000161");
    // The two products differ in their default CFOP: 5102 for café and 5405 for açúcar, which
    // becomes 6404 and not 6405 across states. Sale and cost prices also differ, so a filled price
    // shows which of the two it came from.
    cafe = ProdutoFiscal("P1", "Café", "5102", "10.00", "4.00");
    acucar = ProdutoFiscal("P2", "Açúcar", "5405", "5.00", "2.00");
  }
  void TearDown() override {
    // The server goes first because it works on the db_ that belongs to the base scenario, which
    // the next call tears down.
    srv_.reset();
    Cenario::TearDown();
  }

  // The table name is joined into the SQL because an identifier cannot be a bound parameter;
  // callers pass the literals customers or suppliers. Any uf other than SP receives the city code
  // used for RJ, so a third state would need its own code here. The document is bound as $5
  // although it is the third column.
  Uuid Parceiro(const std::string& tabela, const std::string& nome, const std::string& uf, const std::string& doc) {
    return *Uuid::Parse(
        Banco().Valor("INSERT INTO " + tabela +
                          " (company_id, nome, cpf_cnpj, logradouro, numero, bairro, cidade, codigo_ibge, uf, cep) "
                          "VALUES ($1, $2, $5, 'Rua A', '10', 'Centro', 'Cidade', $3, $4, '01001000') RETURNING id",
                      {empresaA.String(), nome, uf == "SP" ? "3550308" : "3304557", uf, doc}));
  }
  // Produto creates the row and the update adds what a note line takes from it: NCM, CFOP, CSOSN
  // and both prices. Every product made here shares the NCM and CSOSN 102, so a line showing other
  // values got them from the request or the operation.
  Uuid ProdutoFiscal(const std::string& codigo, const std::string& descricao, const std::string& cfop,
                     const std::string& venda, const std::string& custo) {
    auto p = Produto(empresaA, codigo, descricao);
    Banco().Consultar(
        "UPDATE products SET ncm = '09012100', cfop_padrao = $2, csosn = '102', preco_venda = $3, preco_custo = $4 "
        "WHERE id = $1",
        {p.String(), cfop, venda, custo});
    return p;
  }
  // Enters stock through the stock service. The cost is the unit cost of the entry; pass one that
  // differs from the product's preco_custo when a test must tell the two apart.
  void Estoque(const Uuid& p, const std::string& q, const std::string& custo = "4.00") {
    svc->RegistrarEntrada(Em(empresaA), estoque::teste::Entrada(p, q, custo));
  }

  std::string Token(const Uuid& empresa, const std::vector<std::string>& perms) {
    return TokenDe(*tokens_, empresa, perms);
  }

  // A status of 0 means no answer arrived. corpo is a null json when the body is empty, as after a
  // 204, while bruto keeps the text for failure messages.
  struct Resposta {
    int status = 0;
    json corpo;
    std::string bruto;
    bool replay = false;
  };
  // An empty token means the full-permission token of company A, and an empty chave sends no
  // Idempotency-Key at all. Each call opens its own client, so several threads can call this at
  // once without sharing a connection.
  Resposta Chamar(const std::string& metodo, const std::string& caminho,
                  const std::optional<json>& corpo = std::nullopt, const std::string& token = "",
                  const std::string& chave = "") {
    auto c = srv_->Cliente();
    httplib::Headers h{{"Authorization", "Bearer " + (token.empty() ? tudo : token)}};
    if (!chave.empty()) h.emplace("Idempotency-Key", chave);
    // A request without a body sends an empty string; dumping a null json would send the text null
    // instead.
    std::string b = corpo ? corpo->dump() : "";
    // Any method name other than GET, DELETE or POST is sent as a PUT.
    httplib::Result res = metodo == "GET"      ? c.Get(caminho, h)
                          : metodo == "DELETE" ? c.Delete(caminho, h)
                          : metodo == "POST"   ? c.Post(caminho, h, b, "application/json")
                                               : c.Put(caminho, h, b, "application/json");
    // ADD_FAILURE records the failure without stopping, and the default Resposta with status 0
    // then fails the caller's status check too.
    if (!res) {
      ADD_FAILURE() << metodo << " " << caminho << ": sem resposta";
      return {};
    }
    return {res->status, res->body.empty() ? json() : json::parse(res->body), res->body,
            res->get_header_value("Idempotent-Replay") == "true"};
  }

  // A body that can be issued as it stands: 10 units at the filled sale price of 10.00 give
  // 100.00, paid by 60 in PIX plus 40 in BOLETO, and the two instalments of 20 close the 40.
  // Changing the quantity, a price or a payment breaks this balance. The customer is in SP, so the
  // note stays inside the state.
  json Venda100() {
    return json{
        {"tipo", "VENDA"},
        {"customer_id", cliente.String()},
        {"itens", json::array({{{"product_id", cafe.String()}, {"quantidade", "10"}}})},
        {"pagamentos", json::array({{{"forma", "PIX"}, {"valor", "60"}},
                                    {{"forma", "BOLETO"},
                                     {"valor", "40"},
                                     {"a_prazo", true},
                                     {"parcelas", json::array({{{"vencimento", "2030-01-10"}, {"valor", "20"}},
                                                               {{"vencimento", "2030-02-10"}, {"valor", "20"}}})}}})}};
  }
  // EXPECT is used because gtest's ASSERT macros need a void function. If the creation is refused,
  // reading the missing id as a string throws and ends the test there.
  std::string Criar(const json& corpo) {
    auto r = Chamar("POST", "/api/v1/fiscal/avulsas", corpo);
    EXPECT_EQ(r.status, 201) << r.bruto;
    return r.corpo["data"]["id"].get<std::string>();
  }
  // Without a key each call gets a new one, so two calls are two separate requests and not a
  // replay. Pass the same key twice to exercise the replay.
  Resposta Emitir(const std::string& id, const std::string& chave = "") {
    return Chamar("POST", "/api/v1/fiscal/avulsas/" + id + "/emitir", std::nullopt, "",
                  chave.empty() ? Uuid::V4().String() : chave);
  }
  // Returns a single value as text, so expectations compare strings, with the decimals as the
  // database prints them. Updates run through it end in RETURNING id to have a value to give back.
  std::string Sql(const std::string& s, const std::vector<std::optional<std::string>>& p = {}) {
    return Banco().Valor(s, p);
  }

  config::Config cfg_;
  std::shared_ptr<auth::TokenManager> tokens_;
  std::unique_ptr<testsupport::ServidorDeTeste> srv_;
  std::shared_ptr<fiscal::Avulsas> avulsas_;
  std::string tudo;
  Uuid cliente, clienteRJ, fornecedor, cafe, acucar;
};

}  // namespace

TEST_F(AvulsaHttp, RecusasDoRascunhoNaoMudamNada) {
  auto id = Criar(Venda100());
  auto antes = Chamar("GET", "/api/v1/fiscal/avulsas/" + id).corpo["data"];
  ASSERT_EQ(antes["totais"]["nota"], "100.00");

  // Starts from a fresh valid body on every call, so each case below carries one deviation and its
  // error cannot come from an earlier one.
  auto com = [&](std::function<void(json&)> f) {
    auto b = Venda100();
    f(b);
    return b;
  };
  // An empty campo means the message is expected in error.message; otherwise it is expected under
  // that key of error.fields.
  struct Caso {
    std::string nome;
    json corpo;
    int status;
    std::string codigo, campo, mensagem;
  };
  // The limits are hit by one cent: the line is worth 10 x 10.00 = 100.00, so a discount of 100.01
  // is refused both on the item and on the note, though with different codes. A negative freight
  // is reported under the field desconto, which answers for the three header amounts.
  std::vector<Caso> casos{
      {"subtipo desconhecido", com([](json& b) { b["tipo"] = "REMESSA", b["subtipo"] = "ALUGUEL"; }), 422,
       "VALIDATION_ERROR", "subtipo", "Escolha o tipo da remessa"},
      {"cliente e fornecedor", com([&](json& b) { b["supplier_id"] = fornecedor.String(); }), 422, "VALIDATION_ERROR",
       "participante", "Escolha um cliente ou um fornecedor, não os dois"},
      {"quantidade 0 no item 2", com([&](json& b) {
         // Appended after a valid line to show that the message counts items from 1 and names the
         // faulty one.
         b["itens"].push_back({{"product_id", acucar.String()}, {"quantidade", "0"}});
       }),
       422, "VALIDATION_ERROR", "itens", "Item 2: quantidade deve ser maior que zero"},
      {"desconto acima do bruto", com([&](json& b) { b["itens"][0]["desconto"] = "100.01"; }), 422, "VALIDATION_ERROR",
       "itens", "Item 1: desconto maior que o valor do item"},
      {"total abaixo de zero", com([](json& b) { b["desconto"] = "100.01"; }), 422, "NFE_AVULSA_TOTAL_NEGATIVO", "",
       "O desconto não pode passar do valor da nota"},
      {"forma desconhecida", com([](json& b) { b["pagamentos"][0]["forma"] = "CRIPTO"; }), 422, "VALIDATION_ERROR",
       "pagamentos", "Forma de pagamento inválida: CRIPTO"},
      {"chave JSON desconhecida", com([](json& b) { b["desconhecida"] = 1; }), 422, "VALIDATION_ERROR", "desconhecida",
       "Campo não reconhecido"},
      {"negativo no cabeçalho", com([](json& b) { b["valor_frete"] = "-1"; }), 422, "VALIDATION_ERROR", "desconto",
       "Frete, desconto e acréscimo não podem ser negativos"},
  };
  for (const auto& c : casos) {
    auto r = Chamar("PUT", "/api/v1/fiscal/avulsas/" + id, c.corpo);
    EXPECT_EQ(r.status, c.status) << c.nome << ": " << r.bruto;
    EXPECT_EQ(r.corpo["error"]["code"], c.codigo) << c.nome;
    if (c.campo.empty())
      EXPECT_EQ(r.corpo["error"]["message"], c.mensagem) << c.nome;
    else {
      // Exactly one field is reported, so a refusal that also blamed another field would fail
      // here.
      EXPECT_EQ(r.corpo["error"]["fields"].size(), 1u) << c.nome;
      EXPECT_EQ(r.corpo["error"]["fields"][c.campo], c.mensagem) << c.nome;
    }
    // The whole note is compared after each refusal, so a save that wrote the header before
    // rejecting an item would be caught.
    EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/avulsas/" + id).corpo["data"], antes) << c.nome;
  }

  // A discount equal to the net value is a note of 0.00.
  auto igual = Chamar("PUT", "/api/v1/fiscal/avulsas/" + id, com([](json& b) { b["desconto"] = "100.00"; }));
  ASSERT_EQ(igual.status, 200) << igual.bruto;
  EXPECT_EQ(igual.corpo["message"], "Rascunho salvo");
  // The payments in this body still add up to 100 against a note of 0.00, and the draft is saved
  // all the same: saving does not demand that they match.
  EXPECT_EQ(igual.corpo["data"]["totais"]["nota"], "0.00");
}

TEST_F(AvulsaHttp, TributacaoPreenchidaPeloTipoEPeloEstado) {
  auto inter = Chamar("POST", "/api/v1/fiscal/avulsas",
                      json{{"tipo", "VENDA"},
                           {"customer_id", clienteRJ.String()},
                           {"itens", json::array({{{"product_id", cafe.String()}, {"quantidade", "1"}},
                                                  {{"product_id", acucar.String()},
                                                   {"quantidade", "3"},
                                                   {"valor_unitario", "0.335"},
                                                   {"desconto", "0.01"}}})}});
  ASSERT_EQ(inter.status, 201) << inter.bruto;
  // A const json must not be indexed with an absent key, so the null checks below rely on the
  // answer carrying subtipo and transportadora even when they have no value.
  const auto& v = inter.corpo["data"];
  EXPECT_EQ(v["itens"][0]["cfop"], "6102");
  // The ST goods have their own interstate CFOP. Replacing the first digit of 5405 would give
  // 6405, which is wrong here, hence the separate ST pair in the operation.
  EXPECT_EQ(v["itens"][1]["cfop"], "6404");
  EXPECT_EQ(v["itens"][0]["valor_unitario"], "10.000000");  // the sale price
  EXPECT_EQ(v["itens"][1]["total"], "1.00");                // 1.005 rounds half away from zero
  // Products add up before the item discounts: 10.00 + 1.01 = 11.01. The second line is 3 x 0.335
  // = 1.005, rounded to 1.01, and its total of 1.00 is what remains after the 0.01 discount.
  // Rounding half to even would give 1.00 and 10.99 instead...
  EXPECT_EQ(v["totais"]["produtos"], "11.01");
  EXPECT_EQ(v["natureza_operacao"], "Venda de mercadoria");
  EXPECT_EQ(v["presenca"], "1");
  EXPECT_EQ(v["subtipo"], nullptr);
  EXPECT_EQ(v["participante"]["tipo"], "CLIENTE");
  EXPECT_EQ(v["participante"]["uf"], "RJ");
  EXPECT_EQ(v["volumes"], json::array());
  EXPECT_EQ(v["transportadora"], nullptr);

  auto comodato =
      Chamar("POST", "/api/v1/fiscal/avulsas",
             json{{"tipo", "REMESSA"},
                  {"subtipo", "COMODATO"},
                  {"supplier_id", fornecedor.String()},
                  {"transportadora", {{"documento", "12.345.678/0001-95"}, {"uf", "sp"}}},
                  {"referencias", json::array({"3520 0111 2223 3300 0181 5500 1000 0000 0110 0000 0012", " .-/ "})},
                  {"itens", json::array({{{"product_id", cafe.String()}, {"quantidade", "2"}, {"ncm", "12345678"}}})}});
  ASSERT_EQ(comodato.status, 201) << comodato.bruto;
  const auto& c = comodato.corpo["data"];
  EXPECT_EQ(c["natureza_operacao"], "Remessa em comodato");
  EXPECT_EQ(c["subtipo"], "COMODATO");
  EXPECT_EQ(c["presenca"], "0");
  EXPECT_EQ(c["participante"]["tipo"], "FORNECEDOR");
  // The supplier is in SP like the company, so the in-state CFOP of the shipment applies and
  // replaces the product's own 5102.
  EXPECT_EQ(c["itens"][0]["cfop"], "5908");
  // The shipment sets 900 over the product's 102. The ICMS CST stays empty because the company is
  // under SIMPLES_NACIONAL.
  EXPECT_EQ(c["itens"][0]["csosn"], "900");
  EXPECT_EQ(c["itens"][0]["cst_icms"], "");
  EXPECT_EQ(c["itens"][0]["cst_pis"], "49");
  EXPECT_EQ(c["itens"][0]["cst_cofins"], "49");
  // The NCM sent in the request wins over the product's 09012100.
  EXPECT_EQ(c["itens"][0]["ncm"], "12345678");
  EXPECT_EQ(c["itens"][0]["valor_unitario"], "4.000000");  // the cost price
  // Documents are stored as bare digits and the state in capitals, whatever punctuation or case
  // was typed.
  EXPECT_EQ(c["transportadora"]["documento"], "12345678000195");
  EXPECT_EQ(c["transportadora"]["uf"], "SP");
  // The spaced key is reduced to its 44 digits. The second reference holds no digit at all, so it
  // is dropped and not kept as an empty string.
  EXPECT_EQ(c["referencias"], json::array({"35200111222333000181550010000000011000000012"}));
}

// A price the save filled is marked so, and the mark survives the saves that send it back: a
// later change of type can fill it again for the new type. A typed price is never marked.
TEST_F(AvulsaHttp, PrecoPreenchidoFicaMarcadoEODigitadoNao) {
  // One line of a step: what the request adds to it, then the price and the mark expected when the
  // note is read back.
  struct Linha {
    json enviada;  // besides product and quantity
    std::string preco;
    bool automatico;
  };
  struct Passo {
    const char* nome;
    std::string tipo;
    std::vector<Linha> linhas;
    std::string total;
  };
  // An explicit object is needed because a default json is null, and update() throws when given
  // null.
  const json vazio = json::object();
  // The steps run in order on one note: the first creates it and the others replace it. Each line
  // has 2 units, so the shipment totals 2 x 4 + 2 x 7.5 = 23.00 and the sale 2 x 10 + 2 x 7.5 =
  // 35.00. In the last step the filled line is sent without a price, which is what lets the sale
  // price replace the cost.
  const Passo passos[] = {
      {"remessa: o custo preenchido, o digitado como veio",
       "REMESSA",
       {{vazio, "4.000000", true}, {{{"valor_unitario", "7.5"}}, "7.500000", false}},
       "23.00"},
      {"salva de novo devolvendo os preços",
       "REMESSA",
       {{{{"valor_unitario", "4"}, {"preco_automatico", true}}, "4.000000", true},
        {{{"valor_unitario", "7.5"}}, "7.500000", false}},
       "23.00"},
      {"venda: o preenchido volta vazio e vira o preço de venda",
       "VENDA",
       {{vazio, "10.000000", true}, {{{"valor_unitario", "7.5"}}, "7.500000", false}},
       "35.00"},
  };
  std::string id;
  for (const auto& p : passos) {
    SCOPED_TRACE(p.nome);
    json itens = json::array();
    for (const auto& l : p.linhas) {
      json i = {{"product_id", cafe.String()}, {"quantidade", "2"}};
      i.update(l.enviada);
      itens.push_back(i);
    }
    json corpo = {{"tipo", p.tipo}, {"itens", itens}};
    if (p.tipo == "REMESSA") corpo["subtipo"] = "CONSERTO";
    auto r = id.empty() ? Chamar("POST", "/api/v1/fiscal/avulsas", corpo)
                        : Chamar("PUT", "/api/v1/fiscal/avulsas/" + id, corpo);
    // Accepts both the 201 of the creation and the 200 of the later saves.
    ASSERT_LT(r.status, 300) << r.bruto;
    id = r.corpo["data"]["id"];
    // what the database kept, not only what the save answered
    auto lida = Chamar("GET", "/api/v1/fiscal/avulsas/" + id).corpo["data"];
    // Fatal on purpose: the loop below indexes the items by the expected lines.
    ASSERT_EQ(lida["itens"].size(), p.linhas.size());
    for (size_t i = 0; i < p.linhas.size(); ++i) {
      EXPECT_EQ(lida["itens"][i]["valor_unitario"], p.linhas[i].preco) << i;
      EXPECT_EQ(lida["itens"][i]["preco_automatico"], p.linhas[i].automatico) << i;
    }
    EXPECT_EQ(lida["totais"]["nota"], p.total);
    EXPECT_EQ(r.corpo["data"]["itens"], lida["itens"]);
  }
}

TEST_F(AvulsaHttp, ListaAs200MaisRecentesEOutraEmpresaNaoVe) {
  // Writes 250 drafts straight to the table. Row g has a freight of g and no items, so its total
  // identifies it, and it was updated g minutes ago, so 1 is the newest. The list should therefore
  // run from 1.00 to 200.00 and leave out the 50 oldest.
  Banco().Consultar(
      "INSERT INTO nfe_avulsas (company_id, branch_id, tipo, natureza_operacao, valor_frete, updated_at) "
      "SELECT $1, $2, 'VENDA', 'Venda de mercadoria', g, now() - g * interval '1 minute' "
      "FROM generate_series(1, 250) g",
      {empresaA.String(), matrizA.String()});
  auto lista = Chamar("GET", "/api/v1/fiscal/avulsas?status=RASCUNHO");
  ASSERT_EQ(lista.status, 200) << lista.bruto;
  ASSERT_EQ(lista.corpo["data"].size(), 200u);
  EXPECT_EQ(lista.corpo["data"][0]["totais"]["nota"], "1.00");
  EXPECT_EQ(lista.corpo["data"][199]["totais"]["nota"], "200.00");
  EXPECT_FALSE(lista.corpo.contains("pagination"));
  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/avulsas?status=CANCELADA").corpo["error"]["code"], "INVALID_STATUS");

  auto id = Criar(Venda100());
  auto outra = Token(empresaB, {"*"});
  // Reading another company's note answers 404, while replacing it answers the same 409 as a note
  // that is no longer a draft.
  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/avulsas/" + id, std::nullopt, outra).status, 404);
  auto put = Chamar("PUT", "/api/v1/fiscal/avulsas/" + id, json{{"tipo", "VENDA"}}, outra);
  EXPECT_EQ(put.status, 409);
  EXPECT_EQ(put.corpo["error"]["code"], "NFE_AVULSA_NOT_EDITABLE");
  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/avulsas/nao-e-uuid").status, 422);

  // The read permission opens the note but neither creates nor issues. The issue call carries no
  // Idempotency-Key and is still answered with the 403.
  auto leitor = Token(empresaA, {"fiscal.documents.read"});
  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/avulsas/" + id, std::nullopt, leitor).status, 200);
  EXPECT_EQ(Chamar("POST", "/api/v1/fiscal/avulsas", Venda100(), leitor).status, 403);
  EXPECT_EQ(Chamar("POST", "/api/v1/fiscal/avulsas/" + id + "/emitir", std::nullopt, leitor).status, 403);
  auto del = Chamar("DELETE", "/api/v1/fiscal/avulsas/" + id);
  EXPECT_EQ(del.status, 204);
  EXPECT_TRUE(del.bruto.empty());
}

TEST_F(AvulsaHttp, VendaEmitidaRegistraVendaEstoqueEContasAReceber) {
  // The entry cost of 4.50 differs from the product's 4.00, so the cost found on the sale item
  // below shows that it came from stock.
  Estoque(cafe, "15", "4.50");
  // With the branch sequence at 41, the sale must take 42: the note shares the numbering of the
  // branch's sales.
  Banco().Consultar("INSERT INTO sale_sequences (branch_id, serie, ultimo_numero) VALUES ($1, '1', 41)",
                    {matrizA.String()});
  auto id = Criar(Venda100());
  auto chave = Uuid::V4().String();
  auto r = Emitir(id, chave);
  ASSERT_EQ(r.status, 200) << r.bruto;
  const auto& n = r.corpo["data"];
  EXPECT_EQ(n["status"], "EMITIDA");
  EXPECT_EQ(n["pendencia"], nullptr);
  EXPECT_EQ(n["documento"]["status"], "AUTORIZADO");
  const auto venda = n["sale_id"].get<std::string>();
  const auto numero = std::to_string(n["documento"]["numero"].get<int64_t>());

  // Joined to text, a PostgreSQL boolean prints as true; selected alone it comes back as t. The
  // sale belongs to no cash session.
  EXPECT_EQ(Sql("SELECT status || '|' || numero || '|' || total || '|' || (cash_session_id IS NULL) FROM sales "
                "WHERE id = $1",
                {venda}),
            "FINALIZADA|42|100.00|true");
  EXPECT_EQ(Sql("SELECT string_agg(forma || '/' || parcelas, ',' ORDER BY valor DESC) FROM sale_payments "
                "WHERE sale_id = $1",
                {venda}),
            "PIX/1,BOLETO/2");
  // Only the deferred BOLETO becomes receivables, one per instalment with its listed due date. The
  // PIX part is in sale_payments and leaves no title.
  EXPECT_EQ(Sql("SELECT string_agg(descricao || '|' || parcela || '/' || total_parcelas || '|' || valor_original || "
                "'|' || vencimento || '|' || customer_id, ',' ORDER BY parcela) FROM accounts_receivable "
                "WHERE sale_id = $1",
                {venda}),
            "NF-e " + numero + " - BOLETO|1/2|20.00|2030-01-10|" + cliente.String() + ",NF-e " + numero +
                " - BOLETO|2/2|20.00|2030-02-10|" + cliente.String());
  // The exit is recorded against the sale and not the note, with a negative quantity.
  EXPECT_EQ(Sql("SELECT string_agg(tipo || '|' || quantidade || '|' || documento_tipo || '|' || documento_id, ',') "
                "FROM inventory_movements WHERE documento_id = $1",
                {venda}),
            "VENDA|-10.0000|VENDA|" + venda);
  EXPECT_EQ(Sql("SELECT custo_unitario FROM sale_items WHERE sale_id = $1", {venda}), "4.500000");
  EXPECT_EQ(Sql("SELECT sale_id FROM fiscal_documents WHERE nfe_avulsa_id = $1", {id}), venda);
  EXPECT_EQ(Sql("SELECT descricao FROM audit_logs WHERE acao = 'FISCAL_EMISSION'"), "NF-e avulsa (VENDA): AUTORIZADO");
  EXPECT_EQ(Saldo(matrizA, cafe), "5.0000");

  // The same key returns the stored answer, marked as a replay. The new key below is a real second
  // attempt and gets a 409. Neither adds a sale.
  auto replay = Emitir(id, chave);
  EXPECT_EQ(replay.status, 200);
  EXPECT_TRUE(replay.replay);
  auto outra = Emitir(id);
  EXPECT_EQ(outra.status, 409);
  EXPECT_EQ(outra.corpo["error"]["code"], "NFE_AVULSA_JA_EMITIDA");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM sales"), "1");

  // The note's sale takes no second invoice, whatever the model.
  auto nfce = Chamar("POST", "/api/v1/fiscal/documentos", json{{"sale_id", venda}, {"modelo", 65}});
  // Refused although model 65 differs from the note's own: the rule looks at the sale, as
  // VendaDeAvulsa does.
  EXPECT_EQ(nfce.status, 409) << nfce.bruto;
  EXPECT_EQ(nfce.corpo["error"]["code"], "FISCAL_DOCUMENT_ALREADY_ISSUED");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM fiscal_documents"), "1");
}

TEST_F(AvulsaHttp, EstoqueCurtoDeixaPendenciaQueSeAplicaUmaVez) {
  // 3 units cannot cover the 10 sold. The authorised note stays issued, and the effects fail as a
  // whole and leave their reason in pendencia.
  Estoque(cafe, "3");
  auto id = Criar(Venda100());
  auto r = Emitir(id);
  ASSERT_EQ(r.status, 200) << r.bruto;
  const auto& n = r.corpo["data"];
  EXPECT_EQ(n["status"], "EMITIDA");
  ASSERT_TRUE(n["pendencia"].is_string());
  const std::string pend = n["pendencia"];
  // rfind with position 0 tests for a prefix. The cause that follows is left unchecked.
  EXPECT_EQ(
      pend.rfind("A nota foi autorizada, mas o registro da venda (estoque e contas a receber) não foi feito: ", 0), 0u)
      << pend;
  EXPECT_EQ(n["sale_id"], nullptr);
  // The three counts are joined as text, so 000 means no sale, no receivable and no exit.
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM sales") + Sql("SELECT COUNT(*) FROM accounts_receivable") +
                Sql("SELECT COUNT(*) FROM inventory_movements WHERE tipo = 'VENDA'"),
            "000");
  // The failed attempt used up no sale number. COALESCE also covers a branch that has no sequence
  // row yet.
  EXPECT_EQ(Sql("SELECT COALESCE(MAX(ultimo_numero), 0) FROM sale_sequences"), "0");

  // 3 + 20 = 23 units, enough for the sale of 10 and even for a second one, so a duplicate could
  // not be hidden by a lack of stock.
  Estoque(cafe, "20");
  // Eight retries at once: one sale, one exit, one set of receivables.
  std::vector<std::thread> ts;
  // Atomic because the eight threads count at the same time; they are read after every join.
  std::atomic<int> ok{0}, conflito{0};
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      auto x = Chamar("POST", "/api/v1/fiscal/avulsas/" + id + "/efeitos");
      if (x.status == 200) ++ok;
      if (x.status == 409 && x.corpo["error"]["code"] == "NFE_AVULSA_SEM_PENDENCIA") ++conflito;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(conflito.load(), 7);
  // 121 reads as one sale, two receivables (the BOLETO instalments) and one stock exit.
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM sales") + Sql("SELECT COUNT(*) FROM accounts_receivable") +
                Sql("SELECT COUNT(*) FROM inventory_movements WHERE tipo = 'VENDA'"),
            "121");
  EXPECT_EQ(Sql("SELECT numero FROM sales"), "1");
  auto lida = Chamar("GET", "/api/v1/fiscal/avulsas/" + id).corpo["data"];
  EXPECT_EQ(lida["pendencia"], nullptr);
  EXPECT_EQ(lida["sale_id"], Sql("SELECT id FROM sales"));
  EXPECT_EQ(Violacoes(), 0);
}

TEST_F(AvulsaHttp, ConferenciaAntesDeNumerar) {
  // The draft is accepted with a customer and no reference; these rules apply at issue. Both
  // problems come back in one answer, each under its own field.
  auto devolucao = Criar(json{{"tipo", "DEVOLUCAO_COMPRA"},
                              {"customer_id", cliente.String()},
                              {"itens", json::array({{{"product_id", cafe.String()}, {"quantidade", "1"}}})}});
  auto r = Emitir(devolucao);
  EXPECT_EQ(r.status, 422) << r.bruto;
  EXPECT_EQ(r.corpo["error"]["fields"]["participante"], "A devolução de compra vai para o fornecedor");
  EXPECT_EQ(r.corpo["error"]["fields"]["referencias"], "Informe a chave da nota de compra que está sendo devolvida");

  auto b = Venda100();
  // Three instalments of 33.33 add up to 99.99, one cent short of the 100, and no rounding slack
  // is given.
  b["pagamentos"] = json::array({{{"forma", "BOLETO"},
                                  {"valor", "100"},
                                  {"a_prazo", true},
                                  {"parcelas", json::array({{{"vencimento", "2030-01-10"}, {"valor", "33.33"}},
                                                            {{"vencimento", "2030-02-10"}, {"valor", "33.33"}},
                                                            {{"vencimento", "2030-03-10"}, {"valor", "33.33"}}})}}});
  auto parcelas = Emitir(Criar(b));
  EXPECT_EQ(parcelas.status, 422);
  EXPECT_EQ(parcelas.corpo["error"]["fields"]["pagamentos"], "As parcelas (99.99) não fecham com o pagamento (100.00)");
  // Both refusals came before numbering, so neither left a document behind.
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM fiscal_documents"), "0");
}

TEST_F(AvulsaHttp, OitoEmissoesAoMesmoTempoDaoUmaNota) {
  // Eight sales of 10 would need 80 units, so stock is not what holds the result to one sale.
  Estoque(cafe, "100");
  auto id = Criar(Venda100());
  std::vector<std::thread> ts;
  std::atomic<int> ok{0}, conflito{0};
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      // Each thread sends its own key, so the replay mechanism plays no part: the note itself must
      // admit a single issue.
      auto x = Emitir(id);
      if (x.status == 200) ++ok;
      // The error code is not compared, since it depends on how far the winning request had gone
      // when this one arrived.
      if (x.status == 409) ++conflito;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(conflito.load(), 7);
  // One document numbered 1: the seven refused requests neither created documents nor moved the
  // numbering.
  EXPECT_EQ(Sql("SELECT COUNT(*) || '|' || MAX(numero) FROM fiscal_documents"), "1|1");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM sales"), "1");
}

TEST_F(AvulsaHttp, AutorizacaoTardiaEmiteANota) {
  Estoque(cafe, "100");
  auto id = Criar(Venda100());
  // Plants an attempt still in progress, as if the provider had not answered yet. The number 7
  // reappears in the descriptions of the receivables below.
  auto doc = Sql(
      "INSERT INTO fiscal_documents (company_id, branch_id, modelo, serie, numero, chave, ambiente, status, provider, "
      "valor_total, nfe_avulsa_id) VALUES ($1, $2, 55, 1, 7, repeat('1', 44), 'HOMOLOGACAO', 'PROCESSANDO', "
      "'SIMULADO', 100, $3) RETURNING id",
      {empresaA.String(), matrizA.String(), id});
  // The link goes both ways: the document names the note above, and the note names its current
  // attempt here.
  Sql("UPDATE nfe_avulsas SET fiscal_document_id = $2 WHERE id = $1 RETURNING id", {id, doc});

  // While an attempt is in progress the note can be neither changed, deleted nor issued again,
  // because the document may still be authorised with the current contents.
  auto put = Chamar("PUT", "/api/v1/fiscal/avulsas/" + id, Venda100());
  EXPECT_EQ(put.corpo["error"]["code"], "NFE_AVULSA_EM_ANDAMENTO") << put.bruto;
  EXPECT_EQ(Chamar("DELETE", "/api/v1/fiscal/avulsas/" + id).corpo["error"]["code"], "NFE_AVULSA_NOT_DELETABLE");
  EXPECT_EQ(Emitir(id).corpo["error"]["code"], "NFE_AVULSA_EM_ANDAMENTO");

  // What consultation does once it stores AUTORIZADO.
  Sql("UPDATE fiscal_documents SET status = 'AUTORIZADO' WHERE id = $1 RETURNING id", {doc});
  // The pointer is filled by the router callback in SetUp; stop here if it never ran.
  ASSERT_TRUE(avulsas_);
  // No request is involved, so the identity that signs the effects is built by hand.
  authctx::Identity quem;
  quem.UserID = usuarioA;
  quem.CompanyID = empresaA;
  quem.BranchID = matrizA;
  quem.Username = "ana";
  quem.Permissions = {"*"};
  // True says that the document belongs to a note, not that this call applied anything: the
  // repeated call below also returns true and adds no sale.
  EXPECT_TRUE(avulsas_->AplicarEfeitosSeAvulsa(Context::Background(), *Uuid::Parse(doc), quem));
  auto n = Chamar("GET", "/api/v1/fiscal/avulsas/" + id).corpo["data"];
  EXPECT_EQ(n["status"], "EMITIDA");
  EXPECT_EQ(n["pendencia"], nullptr);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM accounts_receivable WHERE descricao LIKE 'NF-e 7 - %'"), "2");
  // Checks that the document received the sale's id. A boolean selected alone comes back as t.
  EXPECT_EQ(Sql("SELECT sale_id = $2 FROM fiscal_documents WHERE id = $1", {doc, n["sale_id"].get<std::string>()}),
            "t");
  // Applied once.
  EXPECT_TRUE(avulsas_->AplicarEfeitosSeAvulsa(Context::Background(), *Uuid::Parse(doc), quem));
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM sales"), "1");
}

// The server's own consultation of a late authorisation issues the note, as the consulting user.
TEST_F(AvulsaHttp, ConsultaQueAcheAutorizadaEmiteANota) {
  Estoque(cafe, "100");
  auto id = Criar(Venda100());
  // 35 + 8 = 43 digits, and the check digit computed next completes the 44 of an access key. It is
  // computed and not typed, so the digits can be changed without breaking the key.
  std::string chave = "35260312345678000195550010000000081" + std::string("12345678");
  chave += std::to_string(fiscal::DigitoVerificador(chave));
  ASSERT_TRUE(fiscal::ChaveValida(chave));
  auto doc = Sql(
      "INSERT INTO fiscal_documents (company_id, branch_id, modelo, serie, numero, chave, ambiente, status, provider, "
      "valor_total, nfe_avulsa_id) VALUES ($1, $2, 55, 1, 8, $4, 'HOMOLOGACAO', 'PROCESSANDO', 'SIMULADO', 100, $3) "
      "RETURNING id",
      {empresaA.String(), matrizA.String(), id, chave});
  Sql("UPDATE nfe_avulsas SET fiscal_document_id = $2 WHERE id = $1 RETURNING id", {id, doc});

  // This goes through the public route, where the server itself must notice that the document it
  // has just found authorised belongs to a note.
  auto c = Chamar("POST", "/api/v1/fiscal/documentos/" + doc + "/consultar");
  ASSERT_EQ(c.status, 200) << c.bruto;
  EXPECT_EQ(c.corpo["data"]["status"], "AUTORIZADO");
  auto n = Chamar("GET", "/api/v1/fiscal/avulsas/" + id).corpo["data"];
  EXPECT_EQ(n["status"], "EMITIDA");
  EXPECT_EQ(n["pendencia"], nullptr);
  // The user id is cast to text for MIN. Together with the count it shows one sale, made under the
  // user of the token.
  EXPECT_EQ(Sql("SELECT COUNT(*) || '|' || MIN(user_id::text) FROM sales"), "1|" + usuarioA.String());
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM accounts_receivable WHERE descricao LIKE 'NF-e 8 - %'"), "2");

  // Consulting again changes nothing.
  ASSERT_EQ(Chamar("POST", "/api/v1/fiscal/documentos/" + doc + "/consultar").status, 200);
  // The second consultation finds the effects already in place and leaves the single sale alone.
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM sales"), "1");
}

TEST_F(AvulsaHttp, RemessaSemPagamentoBaixaEstoqueSemVenda) {
  Estoque(cafe, "10");
  auto id = Criar(json{{"tipo", "REMESSA"},
                       {"subtipo", "CONSERTO"},
                       {"customer_id", cliente.String()},
                       {"itens", json::array({{{"product_id", cafe.String()}, {"quantidade", "2"}}})}});
  auto r = Emitir(id);
  ASSERT_EQ(r.status, 200) << r.bruto;
  EXPECT_EQ(r.corpo["data"]["status"], "EMITIDA");
  EXPECT_EQ(r.corpo["data"]["sale_id"], nullptr);
  // Without payments there is no sale to hang the exit on, so the movement is a SAIDA that points
  // at the note's own id.
  EXPECT_EQ(Sql("SELECT tipo || '|' || quantidade || '|' || documento_tipo || '|' || documento_id "
                "FROM inventory_movements WHERE tipo = 'SAIDA'"),
            "SAIDA|-2.0000|NFE_AVULSA|" + id);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM sales"), "0");
  EXPECT_EQ(Sql("SELECT descricao FROM audit_logs WHERE acao = 'FISCAL_EMISSION'"),
            "NF-e avulsa (REMESSA): AUTORIZADO");
}

// Every route of a standalone invoice by another company's user with this company's note or
// customer: refused, and no table changes.
TEST_F(AvulsaHttp, OutraEmpresaNaoLeNemAlteraNotaAlheia) {
  Estoque(cafe, "50");
  // Two notes are needed: a draft for reading, replacing, deleting and issuing, and an issued one
  // for the effects route.
  auto rascunho = Criar(Venda100());
  auto autorizada = Criar(Venda100());
  ASSERT_EQ(Emitir(autorizada).status, 200);
  auto b = Token(empresaB, {"*"});
  // The other company's own customer and product, so that only the note's company is wrong.
  auto clienteB = Banco().Valor(
      "INSERT INTO customers (company_id, nome, cpf_cnpj, logradouro, numero, bairro, cidade, codigo_ibge, uf, cep) "
      "VALUES ($1, 'Cliente de B', '52998224725', 'Rua B', '1', 'Centro', 'Cidade', '3550308', 'SP', '01001000') "
      "RETURNING id",
      {empresaB.String()});
  auto cafeB = Produto(empresaB, "P1", "Café de B");
  Banco().Consultar(
      "UPDATE products SET ncm = '09012100', cfop_padrao = '5102', csosn = '102', preco_venda = 10 WHERE id = $1",
      {cafeB.String()});
  // Valid for company B in every respect, so the PUT can be refused only on account of the note it
  // targets.
  json deB = Venda100();
  deB["customer_id"] = clienteB;
  deB["itens"][0]["product_id"] = cafeB.String();
  const std::string a = "/api/v1/fiscal/avulsas/";
  // The status defaults to 404; the cases that answer otherwise give their own.
  struct Caso {
    std::string metodo, caminho;
    std::optional<json> corpo;
    std::string codigo;
    int status = 404;
  } casos[] = {
      {"GET", a + rascunho, std::nullopt, "NFE_AVULSA_NOT_FOUND"},
      // Replacing and deleting answer alike for another company's note and one past its draft.
      {"PUT", a + rascunho, deB, "NFE_AVULSA_NOT_EDITABLE", 409},
      {"DELETE", a + rascunho, std::nullopt, "NFE_AVULSA_NOT_DELETABLE", 409},
      {"POST", a + rascunho + "/emitir", std::nullopt, "NFE_AVULSA_NOT_FOUND"},
      {"POST", a + autorizada + "/efeitos", std::nullopt, "NFE_AVULSA_NOT_FOUND"},
      // This company's customer named in the other company's new note: a field error.
      {"POST", "/api/v1/fiscal/avulsas", Venda100(), "PARTICIPANTE_NOT_FOUND", 422},
  };
  for (const auto& c : casos) {
    // The tables are photographed around each call, so a write made before the refusal is caught,
    // along with the case that caused it.
    auto antes = testsupport::Fotografar(Banco());
    auto r = Chamar(c.metodo, c.caminho, c.corpo, b);
    EXPECT_EQ(r.status, c.status) << c.metodo << " " << c.caminho << " " << r.bruto;
    EXPECT_EQ(r.corpo["error"]["code"], c.codigo) << c.metodo << " " << c.caminho;
    EXPECT_EQ(testsupport::Mudancas(antes, testsupport::Fotografar(Banco())), std::vector<std::string>{})
        << c.metodo << " " << c.caminho;
  }
  // Seen by its owner, the draft is still a draft after all the attempts.
  EXPECT_EQ(Chamar("GET", a + rascunho).corpo["data"]["status"], "RASCUNHO");
}
