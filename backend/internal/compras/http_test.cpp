// Purchases over real HTTP: the server as the router builds it, on a loopback port, with real
// tokens and a fresh database; stock, payables, products and suppliers are the real modules.
#include <gtest/gtest.h>

#include <thread>

#include "auth/tokens.h"
#include "compras/nota_test.h"
#include "estoque/cenario_test.h"
#include "testsupport/retrato.h"
#include "testsupport/servidor.h"

using namespace tivra;
using compras::teste::Nota;
using nlohmann::json;

namespace {

// Runs each test against its own server and keeps two ways in: Chamar goes through HTTP as a
// client would, while Banco() and Contar reach the database directly to prepare rows and to check
// what the calls really stored.
class ComprasHttp : public estoque::teste::Cenario {
 protected:
  void SetUp() override {
    // The base comes first because the server and the supplier row below need its database and
    // companies.
    Cenario::SetUp();
    cfg_ = testsupport::ConfigDeTeste();
    // Built from the same settings the server receives, so the tokens signed here are accepted
    // there.
    tokens_ = std::make_shared<auth::TokenManager>(cfg_.JWT.Secret, cfg_.JWT.Issuer, cfg_.JWT.AccessExpiration,
                                                   cfg_.JWT.RefreshExpiration);
    srv_ = std::make_unique<testsupport::ServidorDeTeste>(cfg_, db_, nullptr, log_.Logger());
    // The default token of Chamar, with every permission in company A; it needs tokens_ to exist.
    tudo = Token(empresaA, {"*"});
    fornecedor = Fornecedor(empresaA, auditoria::teste::CNPJ("556667770001"), "Atacado Beta");
  }
  void TearDown() override {
    // The server goes before the base fixture, so no request is still using the database while
    // that is taken down.
    srv_.reset();
    Cenario::TearDown();
  }

  std::string Token(const Uuid& empresa, const std::vector<std::string>& perms) {
    return TokenDe(*tokens_, empresa, perms);
  }

  // One answer, already parsed. Status 0 means no response came, and replay tells whether the
  // server marked the answer as repeated from a stored one.
  struct Resposta {
    int status = 0;
    json corpo;
    bool replay = false;
  };
  // `corpo` nullopt sends no body at all.
  Resposta Chamar(const std::string& metodo, const std::string& caminho,
                  const std::optional<json>& corpo = std::nullopt, const std::string& token = "",
                  const std::string& chave = "") {
    // Each call uses its own client, so tests may call this from several threads at once.
    auto c = srv_->Cliente();
    // An empty token stands for the all-permission one of company A, so a test names a token only
    // when permissions or company matter.
    httplib::Headers h{{"Authorization", "Bearer " + (token.empty() ? tudo : token)}};
    if (!chave.empty()) h.emplace("Idempotency-Key", chave);
    std::string b = corpo ? corpo->dump() : "";
    // A POST without corpo uses the overload that sends no content, which differs from sending
    // "{}". GET and DELETE ignore corpo, and a PUT without it sends an empty text.
    httplib::Result res = metodo == "GET"      ? c.Get(caminho, h)
                          : metodo == "DELETE" ? c.Delete(caminho, h)
                          : metodo == "PUT"    ? c.Put(caminho, h, b, "application/json")
                          : corpo              ? c.Post(caminho, h, b, "application/json")
                                               : c.Post(caminho, h);
    if (!res) {
      // ASSERT macros cannot be used in a function that returns a value, so the failure is
      // recorded and an empty answer returned.
      ADD_FAILURE() << metodo << " " << caminho << ": sem resposta";
      return {};
    }
    // An empty body becomes JSON null, since parsing an empty text would throw.
    return {res->status, res->body.empty() ? json() : json::parse(res->body),
            res->get_header_value("Idempotent-Replay") == "true"};
  }

  // Inserts the row by SQL and returns its id, so no request is needed to have a supplier.
  Uuid Fornecedor(const Uuid& empresa, const std::string& doc, const std::string& nome) {
    return *Uuid::Parse(
        Banco().Valor("INSERT INTO suppliers (company_id, cpf_cnpj, nome) VALUES ($1, $2, $3) RETURNING id",
                      {empresa.String(), doc, nome}));
  }

  // An open purchase of the supplier with lines (product, quantity, cost) and instalments.
  std::string Compra(const std::vector<std::tuple<Uuid, std::string, std::string>>& linhas,
                     const std::vector<std::string>& parcelas = {}, const json& cabecalho = json::object()) {
    // Naming a supplier makes this a new draft each time; a bare POST could return the draft
    // already open.
    auto a = Chamar("POST", "/api/v1/compras", json{{"supplier_id", fornecedor.String()}});
    EXPECT_EQ(a.status, 201) << a.corpo;
    std::string id = a.corpo["data"]["id"];
    for (const auto& [p, q, c] : linhas) {
      auto r = Chamar("POST", "/api/v1/compras/" + id + "/itens",
                      json{{"product_id", p.String()}, {"quantidade", q}, {"custo_unitario", c}});
      EXPECT_EQ(r.status, 201) << r.corpo;
    }
    // Freight and discount change the total, so they must be stored before the instalments, whose
    // sum is checked against it.
    if (!cabecalho.empty()) {
      EXPECT_EQ(Chamar("PUT", "/api/v1/compras/" + id, cabecalho).status, 200);
    }
    if (!parcelas.empty()) {
      json l = json::array();
      int k = 0;
      // Due dates fall on the 10th of consecutive months, 2027-01-10, 2027-02-10 and so on. The
      // single digit after the zero allows nine instalments at most.
      for (const auto& v : parcelas)
        l.push_back({{"vencimento", "2027-0" + std::to_string(++k) + "-10"}, {"valor", v}});
      auto r = Chamar("PUT", "/api/v1/compras/" + id + "/parcelas", json{{"parcelas", l}});
      EXPECT_EQ(r.status, 200) << r.corpo;
    }
    return id;
  }

  // Returns a single value as text, which is why counts are compared with "1" and not with 1.
  std::string Contar(const std::string& sql, const std::vector<std::optional<std::string>>& p = {}) {
    return Banco().Valor(sql, p);
  }

  // The settings and the log are declared before the server, so they are destroyed after it even
  // when TearDown did not run.
  config::Config cfg_;
  testsupport::LogDeTeste log_;
  std::shared_ptr<auth::TokenManager> tokens_;
  std::unique_ptr<testsupport::ServidorDeTeste> srv_;
  std::string tudo;
  Uuid fornecedor;
};

}  // namespace

TEST_F(ComprasHttp, DoisPostsVaziosAoMesmoTempoDaoUmRascunho) {
  // Each thread writes only its own answer, and both are read only after the joins.
  Resposta r1, r2;
  std::thread t1([&] { r1 = Chamar("POST", "/api/v1/compras"); });
  std::thread t2([&] { r2 = Chamar("POST", "/api/v1/compras"); });
  t1.join();
  t2.join();
  ASSERT_EQ(r1.status, 201) << r1.corpo;
  ASSERT_EQ(r2.status, 201) << r2.corpo;
  EXPECT_EQ(r1.corpo["message"], "Compra aberta com sucesso");
  // Both callers are told 201, yet they receive the same draft.
  EXPECT_EQ(r1.corpo["data"]["id"], r2.corpo["data"]["id"]);
  // An empty JSON object takes the decoding path that a bare POST skips, and must still lead to
  // the same draft.
  EXPECT_EQ(Chamar("POST", "/api/v1/compras", json::object()).corpo["data"]["id"], r1.corpo["data"]["id"]);
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM purchases"), "1");
  // With a supplier a new draft is always created; another user never gets this one.
  EXPECT_NE(Chamar("POST", "/api/v1/compras", json{{"supplier_id", fornecedor.String()}}).corpo["data"]["id"],
            r1.corpo["data"]["id"]);
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM purchases"), "2");
}

TEST_F(ComprasHttp, ConfirmarDaEntradaAtualizaCustoSugerePrecoEGeraContas) {
  auto p = Produto(empresaA, "P1", "Parafuso");
  // With a margin of 30 and a cost of 7.00 the suggested price is 7 x 1.30 = 9.1; the present
  // price of 8 is there to show that it stays.
  Banco().Consultar("UPDATE products SET margem_lucro = 30, preco_venda = 8 WHERE id = $1", {p.String()});
  // Stock to average with: 10 at 5.00 and then 10 at 7.00 give 120 / 20 = 6.00.
  ASSERT_EQ(Chamar("POST", "/api/v1/estoque/entradas",
                   json{{"product_id", p.String()}, {"quantidade", "10"}, {"custo_unitario", "5.00"}})
                .status,
            201);
  // 23.34 + 23.33 + 23.33 is exactly the total of 70.00; the extra cent sits in the first
  // instalment.
  auto id = Compra({{p, "10", "7.00"}}, {"23.34", "23.33", "23.33"});

  auto c = Chamar("POST", "/api/v1/compras/" + id + "/confirmar", std::nullopt, "", "chave-confirmar-1");
  ASSERT_EQ(c.status, 200) << c.corpo;
  EXPECT_EQ(c.corpo["message"], "Compra confirmada e estoque atualizado");
  const auto& compra = c.corpo["data"]["compra"];
  EXPECT_EQ(compra["status"], "CONFIRMADA");
  EXPECT_EQ(compra["numero"], 1);
  EXPECT_EQ(compra["total"], "70");
  // The suggestion is only reported. The database check below finds the cost changed to 7 and the
  // sale price still 8.
  ASSERT_EQ(c.corpo["data"]["precos_sugeridos"].size(), 1u);
  EXPECT_EQ(c.corpo["data"]["precos_sugeridos"][0]["preco_sugerido"], "9.1");
  EXPECT_EQ(c.corpo["data"]["precos_sugeridos"][0]["custo_novo"], "7");
  EXPECT_EQ(c.corpo["data"]["precos_sugeridos"][0]["preco_atual"], "8");
  EXPECT_EQ(Saldo(matrizA, p), "20.0000");
  EXPECT_EQ(Saldo(matrizA, p, "custo_medio"), "6.000000");
  EXPECT_EQ(Contar("SELECT preco_custo::text || '/' || preco_venda::text FROM products WHERE id = $1", {p.String()}),
            "7.0000/8.0000");
  // Joined in instalment order, so one comparison covers description, value, status and number of
  // payables.
  EXPECT_EQ(
      Contar("SELECT string_agg(descricao || ':' || valor_original || ':' || status, ',' ORDER BY parcela) "
             "FROM accounts_payable WHERE purchase_id = $1 AND supplier_id = $2 AND branch_id = $3",
             {id, fornecedor.String(), matrizA.String()}),
      "Compra 1 - parcela 1/3:23.34:ABERTO,Compra 1 - parcela 2/3:23.33:ABERTO,Compra 1 - parcela 3/3:23.33:ABERTO");

  // The same key again is answered from the stored answer; nothing enters twice.
  auto rep = Chamar("POST", "/api/v1/compras/" + id + "/confirmar", std::nullopt, "", "chave-confirmar-1");
  EXPECT_EQ(rep.status, 200);
  EXPECT_TRUE(rep.replay);
  EXPECT_EQ(Saldo(matrizA, p), "20.0000");

  // Two confirmations of one purchase at once: one wins, the other finds it confirmed.
  auto outra = Compra({{p, "2", "7.00"}});
  Resposta a, b;
  std::thread t1([&] { a = Chamar("POST", "/api/v1/compras/" + outra + "/confirmar"); });
  std::thread t2([&] { b = Chamar("POST", "/api/v1/compras/" + outra + "/confirmar"); });
  t1.join();
  t2.join();
  // Either thread may win, so the two statuses are compared without regard to order.
  std::multiset<int> st{a.status, b.status};
  EXPECT_EQ(st, (std::multiset<int>{200, 409}));
  const auto& perdeu = a.status == 409 ? a : b;
  EXPECT_EQ(perdeu.corpo["error"]["code"], "PURCHASE_NOT_OPEN");
  // One movement, and a balance of 20 + 2 = 22, show that the refused confirmation moved no stock.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM inventory_movements WHERE documento_id = $1", {outra}), "1");
  EXPECT_EQ(Saldo(matrizA, p), "22.0000");
  EXPECT_EQ(Violacoes(), 0);
}

TEST_F(ComprasHttp, RateioParcelasEErrosDoRascunho) {
  auto p = Produto(empresaA, "P1", "Parafuso");
  auto q = Produto(empresaA, "P2", "Porca");
  auto sem = Produto(empresaA, "S1", "Serviço", false);
  // Goods are 2 x 50 + 1 x 50 = 150; freight of 10 less a discount of 1 makes the total 159 and
  // leaves 9 to share among the lines.
  auto id = Compra({{p, "2", "50.00"}, {q, "1", "50.00"}}, {}, json{{"frete", "10.00"}, {"desconto", "1.00"}});
  auto item = Chamar("POST", "/api/v1/compras/" + id + "/itens",
                     json{{"product_id", sem.String()}, {"quantidade", "1"}, {"custo_unitario", "1"}});
  EXPECT_EQ(item.status, 422);
  EXPECT_EQ(item.corpo["error"]["message"], "O produto S1 não controla estoque");
  // 0.00001 becomes zero at the column's four places, so it is refused like a zero although the
  // text is positive.
  auto zero = Chamar("POST", "/api/v1/compras/" + id + "/itens",
                     json{{"product_id", p.String()}, {"quantidade", "0.00001"}, {"custo_unitario", "1"}});
  EXPECT_EQ(zero.corpo["error"]["fields"]["quantidade"], "A quantidade deve ser maior que zero");
  // Values are taken at their columns' scale; one too large for its column is refused on its field.
  auto grande = Chamar("POST", "/api/v1/compras/" + id + "/itens",
                       json{{"product_id", p.String()}, {"quantidade", "100000000000"}, {"custo_unitario", "1"}});
  EXPECT_EQ(grande.status, 422);
  EXPECT_EQ(grande.corpo["error"]["fields"]["quantidade"], "Valor acima do limite permitido");
  // Each value is rounded before the sum: 33.33 + 33.33 + 93.33 = 159.99. Adding first would give
  // 160.00, so the message also proves the order of the steps.
  auto tresCasas = Chamar("PUT", "/api/v1/compras/" + id + "/parcelas",
                          json{{"parcelas",
                                {{{"vencimento", "2027-01-10"}, {"valor", "33.333"}},
                                 {{"vencimento", "2027-02-10"}, {"valor", "33.333"}},
                                 {{"vencimento", "2027-03-10"}, {"valor", "93.334"}}}}});
  EXPECT_EQ(tresCasas.status, 422);
  EXPECT_EQ(tresCasas.corpo["error"]["message"],
            "A soma das parcelas (159.99) não confere com o total da compra (159.00)");
  // No body means no supplier, which a draft allows; the lack is refused only on confirming.
  auto semFornecedor = Chamar("POST", "/api/v1/compras");
  auto sf = Chamar("POST", "/api/v1/compras/" + semFornecedor.corpo["data"]["id"].get<std::string>() + "/confirmar");
  EXPECT_EQ(sf.corpo["error"]["code"], "SUPPLIER_REQUIRED");
  // Both parameters are wrong, but the handler reads numero first and stops there.
  auto numero = Chamar("GET", "/api/v1/compras?numero=abc&inicio=lixo");
  EXPECT_EQ(numero.status, 422);
  EXPECT_EQ(numero.corpo["error"]["fields"]["numero"], "Número inválido");

  auto c = Chamar("POST", "/api/v1/compras/" + id + "/confirmar");
  ASSERT_EQ(c.status, 200) << c.corpo;
  const auto& itens = c.corpo["data"]["compra"]["itens"];
  // The 9 is shared by line value, 100 to 50, giving 6 and 3. The first line then costs 106 for 2
  // units, 53 each.
  EXPECT_EQ(itens[0]["rateio"], "6");
  EXPECT_EQ(itens[0]["custo_total"], "106");
  EXPECT_EQ(itens[0]["custo_unitario_final"], "53");
  EXPECT_EQ(itens[1]["rateio"], "3");
  EXPECT_EQ(itens[1]["custo_total"], "53");
  EXPECT_EQ(c.corpo["data"]["compra"]["total"], "159");
  // With nothing to suggest the key is left out, not sent as an empty list.
  EXPECT_FALSE(c.corpo["data"].contains("precos_sugeridos"));
  // This purchase was confirmed without instalments, so no payable is created.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM accounts_payable"), "0");
  // The other draft is still open, so the filter finds one purchase; the requested limit of 1000
  // is cut to 200.
  auto lista = Chamar("GET", "/api/v1/compras?status=CONFIRMADA&limit=1000");
  EXPECT_EQ(lista.corpo["pagination"]["total"], 1);
  EXPECT_EQ(lista.corpo["pagination"]["limit"], 200);
  // The status must match in upper case; a lower-case one is an error and not an empty list.
  EXPECT_EQ(Chamar("GET", "/api/v1/compras?status=aberta").corpo["error"]["code"], "INVALID_STATUS");
}

TEST_F(ComprasHttp, CancelarEReabrirDesfazemContasEEstoqueOuRecusamSemMudarNada) {
  auto p = Produto(empresaA, "P1", "Parafuso");
  // First obstacle: an instalment that has been paid, even in part. The purchase is 5 x 10 = 50,
  // split into two of 25, and 5.00 of the first is settled below.
  auto paga = Compra({{p, "5", "10.00"}}, {"25.00", "25.00"});
  ASSERT_EQ(Chamar("POST", "/api/v1/compras/" + paga + "/confirmar").status, 200);
  auto titulo = Contar("SELECT id FROM accounts_payable WHERE purchase_id = $1 AND parcela = 1", {paga});
  auto baixa = Chamar("POST", "/api/v1/financeiro/contas-pagar/" + titulo + "/baixar",
                      json{{"valor", "5.00"}, {"forma", "DINHEIRO"}});
  ASSERT_EQ(baixa.status, 200) << baixa.corpo;
  auto c1 = Chamar("POST", "/api/v1/compras/" + paga + "/cancelar", json{{"motivo", "nota duplicada"}});
  EXPECT_EQ(c1.status, 409);
  EXPECT_EQ(c1.corpo["error"]["code"], "FINANCIAL_TITLE_HAS_SETTLEMENTS");
  // The refusal must leave everything in place: the stock still counts the 5 units and the
  // purchase stays confirmed.
  EXPECT_EQ(Saldo(matrizA, p), "5.0000");
  EXPECT_EQ(Contar("SELECT status FROM purchases WHERE id = $1", {paga}), "CONFIRMADA");

  // Second obstacle: goods already gone. 5 + 3 units came in and 7 go out below, so 1 is left and
  // the 3 of this purchase cannot be taken back.
  auto vendida = Compra({{p, "3", "10.00"}}, {"30.00"});
  ASSERT_EQ(Chamar("POST", "/api/v1/compras/" + vendida + "/confirmar").status, 200);
  ASSERT_EQ(Chamar("POST", "/api/v1/estoque/saidas",
                   json{{"product_id", p.String()}, {"quantidade", "7"}, {"motivo", "venda balcão"}})
                .status,
            201);
  // Allowing negative stock in the branch makes no difference: the cancellation is refused with
  // the same code either way.
  for (bool negativo : {false, true}) {
    Banco().Consultar("UPDATE branches SET permite_estoque_negativo = $1 WHERE id = $2",
                      {negativo ? "true" : "false", matrizA.String()});
    auto c2 = Chamar("POST", "/api/v1/compras/" + vendida + "/cancelar", json{{"motivo", "devolvida"}});
    EXPECT_EQ(c2.status, 409) << negativo;
    EXPECT_EQ(c2.corpo["error"]["code"], "PURCHASE_STOCK_CONSUMED");
    EXPECT_EQ(c2.corpo["error"]["message"],
              "Não é possível desfazer a entrada: parte da mercadoria desta compra já saiu do estoque");
  }
  // After both refusals the payable is still open and the balance is still 8 - 7 = 1.
  EXPECT_EQ(Contar("SELECT string_agg(status, ',') FROM accounts_payable WHERE purchase_id = $1", {vendida}), "ABERTO");
  EXPECT_EQ(Saldo(matrizA, p), "1.0000");

  // Reopen and confirm again: same number, the counter does not move.
  ASSERT_EQ(Chamar("POST", "/api/v1/estoque/entradas",
                   json{{"product_id", p.String()}, {"quantidade", "10"}, {"custo_unitario", "10"}})
                .status,
            201);
  // Possible now, because the entry above raised the balance to 11, enough to take back the 3
  // units.
  auto re = Chamar("POST", "/api/v1/compras/" + vendida + "/reabrir", std::nullopt, "", "chave-reabrir-1");
  ASSERT_EQ(re.status, 200) << re.corpo;
  EXPECT_EQ(re.corpo["data"]["status"], "ABERTA");
  // While reopened the purchase shows no number but keeps 2 reserved; number 1 went to the first
  // purchase of this test.
  EXPECT_EQ(re.corpo["data"]["numero"], nullptr);
  EXPECT_EQ(re.corpo["data"]["numero_reservado"], 2);
  // The payable is cancelled and not deleted, and the end of its note says that reopening was the
  // cause.
  EXPECT_EQ(Contar("SELECT status FROM accounts_payable WHERE purchase_id = $1 AND observacao LIKE "
                   "'%compra reaberta para edição'",
                   {vendida}),
            "CANCELADO");
  auto de = Chamar("POST", "/api/v1/compras/" + vendida + "/confirmar");
  ASSERT_EQ(de.status, 200) << de.corpo;
  EXPECT_EQ(de.corpo["data"]["compra"]["numero"], 2);
  // A counter of 3 would mean that the second confirmation had drawn a new number.
  EXPECT_EQ(Contar("SELECT ultimo_numero FROM purchase_sequences WHERE branch_id = $1", {matrizA.String()}), "2");

  // The spaces around the reason are there on purpose: the answer must return it trimmed.
  auto ca = Chamar("POST", "/api/v1/compras/" + vendida + "/cancelar", json{{"motivo", "  lançada errada "}});
  ASSERT_EQ(ca.status, 200) << ca.corpo;
  EXPECT_EQ(ca.corpo["data"]["status"], "CANCELADA");
  EXPECT_EQ(ca.corpo["data"]["numero"], 2);
  EXPECT_EQ(ca.corpo["data"]["motivo_cancelamento"], "lançada errada");
  // Two payables are cancelled by now, one from each confirmation. Only the second was closed by
  // the cancellation, and the note's ending picks it out.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM accounts_payable WHERE purchase_id = $1 AND status = 'CANCELADO' "
                   "AND observacao LIKE '%compra cancelada'",
                   {vendida}),
            "1");
  // One movement from reopening and one from cancelling; both undo an entry under the same type.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM inventory_movements WHERE documento_id = $1 AND tipo = 'COMPRA_CANCELAMENTO'",
                   {vendida}),
            "2");
  // A cancelled purchase is final for this route, and the message names the state it found.
  auto de_novo = Chamar("POST", "/api/v1/compras/" + vendida + "/cancelar", json{{"motivo", "outra vez"}});
  EXPECT_EQ(de_novo.corpo["error"]["message"], "Compra com situação CANCELADA não pode ser cancelada");
  EXPECT_EQ(Violacoes(), 0);
}

TEST_F(ComprasHttp, PermissoesEOutraEmpresa) {
  auto p = Produto(empresaA, "P1", "Parafuso");
  auto id = Compra({{p, "1", "1"}});
  // Creating also covers confirming, but cancelling and reopening need a permission this token
  // lacks.
  auto comprador = Token(empresaA, {"purchases.create", "purchases.read"});
  auto conf = Chamar("POST", "/api/v1/compras/" + id + "/confirmar", std::nullopt, comprador);
  EXPECT_EQ(conf.status, 200) << conf.corpo;
  EXPECT_EQ(Chamar("POST", "/api/v1/compras/" + id + "/cancelar", json{{"motivo", "abc"}}, comprador).status, 403);
  EXPECT_EQ(Chamar("POST", "/api/v1/compras/" + id + "/reabrir", std::nullopt, comprador).status, 403);
  // Every permission, but in the other company: the answers are 404, as for a purchase that does
  // not exist, and not 403.
  auto outra = Token(empresaB, {"*"});
  for (const auto& [m, c] :
       std::vector<std::pair<std::string, std::string>>{{"GET", ""}, {"POST", "/reabrir"}, {"POST", "/confirmar"}}) {
    auto r = Chamar(m, "/api/v1/compras/" + id + c, std::nullopt, outra);
    EXPECT_EQ(r.status, 404) << m << c;
    EXPECT_EQ(r.corpo["error"]["code"], "PURCHASE_NOT_FOUND");
  }
  EXPECT_EQ(Chamar("GET", "/api/v1/compras", std::nullopt, outra).corpo["pagination"]["total"], 0);
  // The id is refused while the path is parsed, under the field name id.
  EXPECT_EQ(Chamar("GET", "/api/v1/compras/nao-e-uuid").corpo["error"]["fields"]["id"], "Identificador inválido");
}

TEST_F(ComprasHttp, ImportarXMLComVinculosCodigoDeBarrasEProdutoNovo) {
  auto unidade = Produto(empresaA, "LAT", "Lata de óleo");
  // Only this product can be recognised by barcode; the other line of the note must come back
  // without a product.
  Banco().Consultar("UPDATE products SET codigo_barras = '7891000315507' WHERE id = $1", {unidade.String()});
  Nota n;
  n.emitDoc = auditoria::teste::CNPJ("998887770001");
  n.emitNome = "Fornecedora Gama SA";
  n.emitIE = "isento";
  n.destDoc = auditoria::teste::CNPJ("112223330001");  // the shop itself: no warning
  n.linhas.resize(2);
  // 3 boxes are 36 taxable units, so the factor is 12. The barcode belongs to the box.
  n.linhas[0] = {.codigo = "CX-PARAF",
                 .ean = "7896004000015",
                 .descricao = "Parafuso caixa 12",
                 .qCom = "3",
                 .uCom = "CX",
                 .vUnCom = "10",
                 .vProd = "30.00",
                 .qTrib = "36",
                 .uTrib = "UN"};
  // The box has no barcode of its own, so the match has to come from the unit's one in eanTrib. 24
  // / 2 gives the factor 12, and the two taxes add 15 to the cost.
  n.linhas[1] = {.codigo = "CX-OLEO",
                 .ean = "SEM GTIN",
                 .eanTrib = "7891000315507",
                 .descricao = "Oleo caixa",
                 .qCom = "2",
                 .uCom = "CX",
                 .vUnCom = "50",
                 .vProd = "100.00",
                 .qTrib = "24",
                 .uTrib = "UN",
                 .vIPI = "5.00",
                 .vICMSST = "10.00"};
  n.vProd = "130.00";
  n.vIPI = "5.00";
  n.vST = "10.00";
  // 130 of goods + 5 + 10 = 145, which the two instalments of 72.50 cover exactly.
  n.vNF = "145.00";
  n.dups = {{"2027-01-10", "72.50"}, {"2027-02-10", "72.50"}};

  auto an = Chamar("POST", "/api/v1/compras/xml/analisar", json{{"xml", n.Xml()}});
  ASSERT_EQ(an.status, 200) << an.corpo;
  const auto& pv = an.corpo["data"];
  // The supplier is not registered yet, and the analysis says so with a null id.
  EXPECT_EQ(pv["fornecedor"]["id"], nullptr);
  EXPECT_EQ(pv["itens"][0]["produto"], nullptr);
  EXPECT_EQ(pv["itens"][1]["produto"]["id"], unidade.String());
  EXPECT_EQ(pv["itens"][1]["origem"], "CODIGO_BARRAS");
  EXPECT_EQ(pv["itens"][1]["fator"], "12");
  EXPECT_EQ(pv["avisos"], json::array());
  EXPECT_EQ(pv["emissao"], "2026-09-20");

  // One decision for each line: the first creates a product, the second uses an existing one.
  json decisoes = {{{"item", 1},
                    {"fator", "12"},
                    {"novo_produto", {{"codigo", "PARAF"}, {"descricao", "Parafuso"}, {"preco_venda", "1.50"}}}},
                   {{"item", 2}, {"fator", "12"}, {"product_id", unidade.String()}}};
  // purchases.create is enough for the route itself, so this refusal comes from what the import
  // would do beyond opening a purchase.
  auto semPermissao = Chamar("POST", "/api/v1/compras/xml", json{{"xml", n.Xml()}, {"itens", decisoes}},
                             Token(empresaA, {"purchases.create"}));
  EXPECT_EQ(semPermissao.status, 403);
  EXPECT_EQ(semPermissao.corpo["error"]["code"], "FORBIDDEN");

  auto im = Chamar("POST", "/api/v1/compras/xml", json{{"xml", n.Xml()}, {"itens", decisoes}}, "", "chave-importar-1");
  ASSERT_EQ(im.status, 201) << im.corpo;
  EXPECT_EQ(im.corpo["message"], "Compra criada a partir do XML");
  const auto& c = im.corpo["data"];
  EXPECT_EQ(c["status"], "ABERTA");
  EXPECT_EQ(c["fornecedor"], "Fornecedora Gama SA");
  EXPECT_EQ(c["documento"]["chave"], n.chave);
  EXPECT_EQ(c["observacao"], "Importada do XML da nota 1234");
  // 3 boxes x 12 = 36 units, and 30.00 / 36 = 0.833333 each. The line total stays 30 and is not
  // recomputed from the rounded unit cost.
  EXPECT_EQ(c["itens"][0]["quantidade"], "36");
  EXPECT_EQ(c["itens"][0]["custo_unitario"], "0.833333");
  EXPECT_EQ(c["itens"][0]["custo_total"], "30");
  EXPECT_EQ(c["itens"][0]["codigo"], "PARAF");
  EXPECT_EQ(c["itens"][1]["quantidade"], "24");
  // 5 + 15 - 5 of it is not lost: the two taxes, 5 and 10, are the line's 15, so it costs 115 and
  // the purchase 30 + 115 = 145.
  EXPECT_EQ(c["itens"][1]["acrescimo"], "15");
  EXPECT_EQ(c["itens"][1]["custo_total"], "115");
  EXPECT_EQ(c["total"], "145");
  EXPECT_EQ(c["parcelas"].size(), 2u);
  // The "isento" of the note is stored as indicator 2 with no registration number, not as text in
  // the number's column.
  EXPECT_EQ(Contar("SELECT indicador_ie || '|' || COALESCE(inscricao_estadual, '-') FROM suppliers WHERE nome = $1",
                   {"Fornecedora Gama SA"}),
            "2|-");
  // Importing remembers the supplier's code and factor for each line; the later analysis depends
  // on these rows.
  EXPECT_EQ(Contar("SELECT string_agg(codigo_fornecedor || ':' || fator, ',' ORDER BY codigo_fornecedor) "
                   "FROM supplier_products"),
            "CX-OLEO:12.0000,CX-PARAF:12.0000");
  // The box's barcode is kept for the new product with its factor of 12, separate from the unit.
  EXPECT_EQ(Contar("SELECT c.codigo || ':' || c.fator FROM product_barcodes c JOIN products p ON p.id = c.product_id "
                   "WHERE p.codigo = 'PARAF'"),
            "7896004000015:12.0000");

  // The same key again: the stored answer; a new key: the note is already in a purchase.
  EXPECT_TRUE(Chamar("POST", "/api/v1/compras/xml", json{{"xml", n.Xml()}, {"itens", decisoes}}, "", "chave-importar-1")
                  .replay);
  // Sent without a key, so the request really runs and is stopped by the note itself; the analysis
  // refuses the same note too.
  auto dup = Chamar("POST", "/api/v1/compras/xml", json{{"xml", n.Xml()}, {"itens", decisoes}});
  EXPECT_EQ(dup.status, 409);
  EXPECT_EQ(dup.corpo["error"]["code"], "PURCHASE_KEY_ALREADY_EXISTS");
  EXPECT_EQ(Chamar("POST", "/api/v1/compras/xml/analisar", json{{"xml", n.Xml()}}).corpo["error"]["message"],
            "Esta nota já foi lançada em outra compra");

  // The next note of this supplier arrives resolved by the links.
  n.chave[30] = '9';
  n.numero = "1300";
  n.destDoc = "44555666000199";
  auto an2 = Chamar("POST", "/api/v1/compras/xml/analisar", json{{"xml", n.Xml()}});
  ASSERT_EQ(an2.status, 200) << an2.corpo;
  // The first line had no match in the earlier analysis; the link stored by the import now
  // resolves it, factor included.
  EXPECT_EQ(an2.corpo["data"]["itens"][0]["origem"], "VINCULO");
  EXPECT_EQ(an2.corpo["data"]["itens"][0]["fator"], "12");
  EXPECT_NE(an2.corpo["data"]["fornecedor"]["id"], nullptr);
  EXPECT_EQ(an2.corpo["data"]["avisos"][0],
            "A nota foi emitida para outro destinatário (44555666000199), não para a sua empresa.");

  // A note to one of the shop's live branches is the shop's too.
  Banco().Consultar("UPDATE branches SET cnpj = '44555666000199' WHERE id = $1", {matrizA.String()});
  // Same note as just above; after the branch took that document number the warning is gone.
  EXPECT_EQ(Chamar("POST", "/api/v1/compras/xml/analisar", json{{"xml", n.Xml()}}).corpo["data"]["avisos"],
            json::array());

  // A failing last line leaves nothing behind.
  std::string antes = Contar(
      "SELECT (SELECT COUNT(*) FROM purchases) || '/' || (SELECT COUNT(*) FROM suppliers) || "
      "'/' || (SELECT COUNT(*) FROM products) || '/' || (SELECT COUNT(*) FROM supplier_products)");
  // A new issuer, so a successful import would also add a supplier, which makes leftovers visible
  // in the counts.
  Nota outra = n;
  outra.emitDoc = auditoria::teste::CNPJ("121212120001");
  // The first line is valid and would create NOVO1; the second repeats the existing code LAT and
  // fails after it.
  json ruins = {{{"item", 1}, {"novo_produto", {{"codigo", "NOVO1"}, {"descricao", "Novo"}}}},
                {{"item", 2}, {"novo_produto", {{"codigo", "LAT"}, {"descricao", "Repetido"}}}}};
  auto falha = Chamar("POST", "/api/v1/compras/xml", json{{"xml", outra.Xml()}, {"itens", ruins}});
  EXPECT_EQ(falha.status, 409) << falha.corpo;
  // rfind with position 0 tests for a prefix: the error must begin with the line it belongs to.
  EXPECT_EQ(falha.corpo["error"]["message"].get<std::string>().rfind("Item 2 (Oleo caixa): ", 0), 0u) << falha.corpo;
  EXPECT_EQ(Contar("SELECT (SELECT COUNT(*) FROM purchases) || '/' || (SELECT COUNT(*) FROM suppliers) || "
                   "'/' || (SELECT COUNT(*) FROM products) || '/' || (SELECT COUNT(*) FROM supplier_products)"),
            antes);

  // Decisions checked against the note; a factor that rounds to zero; a zero shop quantity.
  struct Caso {
    json itens;
    // The prefix "fator:" marks an error expected on that field; any other text is the expected
    // message of the whole error.
    std::string campoOuMensagem;
  } casos[] = {
      {{{{"item", 1}, {"ignorar", true}}}, "Falta dizer o que fazer com o item 2 (Oleo caixa)"},
      {{{{"item", 1}, {"ignorar", true}}, {{"item", 1}, {"ignorar", true}}}, "O item 1 foi informado mais de uma vez"},
      {{{{"item", 1}, {"ignorar", true}}, {{"item", 2}}},
       "O item 2 precisa de um produto existente ou de um produto novo"},
      {{{{"item", 1}, {"ignorar", true}}, {{"item", 2}, {"ignorar", true}}, {{"item", 7}, {"ignorar", true}}},
       "A nota não tem o item 7"},
      {{{{"item", 1}, {"ignorar", true}}, {{"item", 2}, {"ignorar", true}}}, "Todos os itens da nota foram ignorados"},
      {{{{"item", 1}, {"ignorar", true}}, {{"item", 2}, {"fator", "0.00004"}, {"product_id", unidade.String()}}},
       "fator:O fator do item 2 deve ser maior que zero"},
      {{{{"item", 1}, {"ignorar", true}}, {{"item", 2}, {"fator", "0.0001"}, {"product_id", unidade.String()}}},
       "O item 2 (Oleo caixa) fica com quantidade zero na loja; confira o fator"},
  };
  // For the last case: 0.4 x 0.0001 = 0.00004, which is zero at four places although the factor
  // itself is valid. In the case before it the factor alone, 0.00004, already rounds to zero.
  outra.linhas[1].qCom = "0.4";
  for (const auto& cs : casos) {
    auto r = Chamar("POST", "/api/v1/compras/xml", json{{"xml", outra.Xml()}, {"itens", cs.itens}});
    EXPECT_EQ(r.status, 422) << cs.itens;
    // Drops the six characters of the prefix before comparing.
    if (cs.campoOuMensagem.rfind("fator:", 0) == 0) {
      EXPECT_EQ(r.corpo["error"]["fields"]["fator"], cs.campoOuMensagem.substr(6)) << r.corpo;
    } else {
      EXPECT_EQ(r.corpo["error"]["message"], cs.campoOuMensagem) << r.corpo;
    }
  }
}

// Every write route of purchases by another company's user with this company's purchase,
// line, supplier or product: not found, and no table changes.
TEST_F(ComprasHttp, OutraEmpresaNaoAlteraCompraPorNenhumaRota) {
  auto p = Produto(empresaA, "P1", "Parafuso");
  // One open and one confirmed purchase, because some routes act on only one of these states; both
  // must look absent to the other company.
  auto aberta = Compra({{p, "2", "5.00"}}, {"10.00"});
  auto item = Chamar("GET", "/api/v1/compras/" + aberta).corpo["data"]["itens"][0]["id"].get<std::string>();
  auto confirmada = Compra({{p, "1", "4.00"}}, {"4.00"});
  ASSERT_EQ(Chamar("POST", "/api/v1/compras/" + confirmada + "/confirmar").status, 200);
  // With every permission granted, a refusal can only come from the company and not from a missing
  // right.
  auto b = Token(empresaB, {"*"});
  auto deB = Chamar("POST", "/api/v1/compras", json::object(), b);
  ASSERT_EQ(deB.status, 201) << deB.corpo;
  // B's own draft, used below to try to bring in A's supplier and product through a purchase that
  // B may edit.
  std::string propria = deB.corpo["data"]["id"];
  Nota n;
  n.destDoc = auditoria::teste::CNPJ("445556660001");
  const std::string c = "/api/v1/compras/";

  struct Caso {
    std::string metodo, caminho;
    std::optional<json> corpo;
    // Names what was not found: the purchase in the path, or the supplier or product named in the
    // body.
    std::string codigo;
  } casos[] = {
      {"PUT", c + aberta, json{{"observacao", "de B"}}, "PURCHASE_NOT_FOUND"},
      {"POST", c + aberta + "/itens", json{{"product_id", p.String()}, {"quantidade", "1"}, {"custo_unitario", "1"}},
       "PURCHASE_NOT_FOUND"},
      {"DELETE", c + aberta + "/itens/" + item, std::nullopt, "PURCHASE_NOT_FOUND"},
      {"PUT", c + aberta + "/parcelas", json{{"parcelas", {{{"vencimento", "2027-01-10"}, {"valor", "10.00"}}}}},
       "PURCHASE_NOT_FOUND"},
      {"POST", c + aberta + "/confirmar", std::nullopt, "PURCHASE_NOT_FOUND"},
      {"POST", c + aberta + "/cancelar", json{{"motivo", "de B"}}, "PURCHASE_NOT_FOUND"},
      {"POST", c + confirmada + "/cancelar", json{{"motivo", "de B"}}, "PURCHASE_NOT_FOUND"},
      {"POST", c + confirmada + "/reabrir", std::nullopt, "PURCHASE_NOT_FOUND"},
      // This company's supplier and product named in the other company's own purchase.
      {"POST", "/api/v1/compras", json{{"supplier_id", fornecedor.String()}}, "SUPPLIER_NOT_FOUND"},
      {"PUT", c + propria, json{{"supplier_id", fornecedor.String()}}, "SUPPLIER_NOT_FOUND"},
      {"POST", c + propria + "/itens", json{{"product_id", p.String()}, {"quantidade", "1"}, {"custo_unitario", "1"}},
       "PRODUCT_NOT_FOUND"},
      {"POST", "/api/v1/compras/xml",
       json{{"xml", n.Xml()}, {"itens", {{{"item", 1}, {"fator", "1"}, {"product_id", p.String()}}}}},
       "PRODUCT_NOT_FOUND"},
  };
  for (const auto& cs : casos) {
    // Taken again for each case, so a change is reported against the request that caused it.
    auto antes = testsupport::Fotografar(Banco());
    auto r = Chamar(cs.metodo, cs.caminho, cs.corpo, b);
    EXPECT_EQ(r.status, 404) << cs.metodo << " " << cs.caminho << r.corpo;
    EXPECT_EQ(r.corpo["error"]["code"], cs.codigo) << cs.metodo << " " << cs.caminho;
    // The status alone would not show a write made before the refusal; comparing the two snapshots
    // does.
    EXPECT_EQ(testsupport::Mudancas(antes, testsupport::Fotografar(Banco())), std::vector<std::string>{})
        << cs.metodo << " " << cs.caminho;
  }
  // Filtered by company A, because B's own draft is in the same table.
  EXPECT_EQ(Contar("SELECT string_agg(status, ',' ORDER BY status) FROM purchases WHERE company_id = $1",
                   {empresaA.String()}),
            "ABERTA,CONFIRMADA");
  EXPECT_EQ(Violacoes(), 0);
}
