// The stock routes over real HTTP: the server as the router builds it, on a loopback port,
// with real tokens and a fresh database.
#include <gtest/gtest.h>

#include "auth/tokens.h"
#include "estoque/cenario_test.h"
#include "testsupport/retrato.h"
#include "testsupport/servidor.h"

using namespace tivra;
using nlohmann::json;

namespace {

// Adds a running server and signed tokens to the Cenario fixture. The tests act through HTTP and
// then check the same database directly, so they cover routing, permissions, decoding and the
// stored result together.
class EstoqueHttp : public estoque::teste::Cenario {
 protected:
  // The base set-up comes first because the server is built on its db_. The token manager takes
  // secret and issuer from the same configuration as the server; with other values its tokens
  // would be rejected.
  void SetUp() override {
    Cenario::SetUp();
    // Clears the audit log before a test acts, so that the counts on audit_logs see its own
    // requests alone.
    LimparAuditoria();
    cfg_ = testsupport::ConfigDeTeste();
    tokens_ = std::make_shared<auth::TokenManager>(cfg_.JWT.Secret, cfg_.JWT.Issuer, cfg_.JWT.AccessExpiration,
                                                   cfg_.JWT.RefreshExpiration);
    srv_ = std::make_unique<testsupport::ServidorDeTeste>(cfg_, db_, nullptr, log_.Logger());
    tudo = Token(empresaA, {"*"});
  }
  // The server goes first, since it was given the database that the base class then tears down.
  void TearDown() override {
    srv_.reset();
    Cenario::TearDown();
  }

  std::string Token(const Uuid& empresa, const std::vector<std::string>& perms) {
    return TokenDe(*tokens_, empresa, perms);
  }

  // The status starts at 0, which is no HTTP status, so a call without an answer fails the
  // expectations that follow.
  struct Resposta {
    int status = 0;
    json corpo;
  };
  // `corpo` nullopt sends no body at all.
  Resposta Chamar(const std::string& metodo, const std::string& caminho, const std::string& token,
                  const std::optional<std::string>& corpo = std::nullopt) {
    auto c = srv_->Cliente();
    httplib::Headers h{{"Authorization", "Bearer " + token}};
    // A GET ignores corpo. For a POST, nullopt and an empty string are different requests, and the
    // tests use both to tell a missing body from an empty one.
    httplib::Result res = metodo == "GET" ? c.Get(caminho, h)
                          : corpo         ? c.Post(caminho, h, *corpo, "application/json")
                                          : c.Post(caminho, h);
    // Marks the test as failed and returns, because reading through an empty result would crash
    // the whole run.
    if (!res) {
      ADD_FAILURE() << metodo << " " << caminho << ": sem resposta";
      return {};
    }
    // An empty body becomes a null JSON value, since json::parse throws on empty text.
    return {res->status, res->body.empty() ? json() : json::parse(res->body)};
  }
  // An empty token stands for the full-permission one, so a request without a valid token has to
  // go through Chamar.
  Resposta Post(const std::string& caminho, const json& corpo, const std::string& token = "") {
    return Chamar("POST", caminho, token.empty() ? tudo : token, corpo.dump());
  }

  config::Config cfg_;
  testsupport::LogDeTeste log_;
  std::shared_ptr<auth::TokenManager> tokens_;
  std::unique_ptr<testsupport::ServidorDeTeste> srv_;
  std::string tudo;
};

// Repeats the service's date rule, local day without hyphens, so the expected code does not depend
// on a fixed date.
std::string Hoje() {
  auto d = tempo::DataLocal(tempo::Agora());
  d.erase(std::remove(d.begin(), d.end(), '-'), d.end());
  return d;
}

}  // namespace

// Follows one product through the ledger: two entries, a refused exit, a refused and an accepted
// adjustment, and a transfer. The later figures depend on the earlier steps, so the order matters.
TEST_F(EstoqueHttp, CustoMedioSaidaInsuficienteAjusteETransferencia) {
  auto p = Produto(empresaA, "P1", "Parafuso").String();
  // Quantities and costs are sent both as JSON numbers and as strings, here and below, to show
  // that both forms are accepted.
  auto e1 = Post("/api/v1/estoque/entradas", {{"product_id", p}, {"quantidade", 3}, {"custo_unitario", "1"}});
  ASSERT_EQ(e1.status, 201) << e1.corpo;
  EXPECT_EQ(e1.corpo["message"], "Entrada registrada com sucesso");
  auto e2 = Post("/api/v1/estoque/entradas", {{"product_id", p}, {"quantidade", "4"}, {"custo_unitario", 2}});
  // (3 x 1 + 4 x 2) / 7 = 11 / 7, kept to six places.
  EXPECT_EQ(e2.corpo["data"]["custo_medio_posterior"], "1.571429");
  // The user's name is absent from the answer to a write, but the history further down does carry
  // it.
  EXPECT_FALSE(e2.corpo["data"].contains("usuario"));

  // 3 + 4 = 7 units are available, so 8 is one too many; the ledger must still hold just the two
  // entries.
  auto s = Post("/api/v1/estoque/saidas", {{"product_id", p}, {"quantidade", 8}, {"motivo", "quebra"}});
  EXPECT_EQ(s.status, 409);
  EXPECT_EQ(s.corpo["error"]["code"], "INSUFFICIENT_STOCK");
  EXPECT_EQ(s.corpo["error"]["message"], "Estoque insuficiente para o produto P1 — disponível: 7, solicitado: 8");
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM inventory_movements"), "2");

  // The count equals the balance of 7, so nothing is adjusted and no audit line may appear.
  auto igual = Post("/api/v1/estoque/ajustes", {{"product_id", p}, {"quantidade_contada", "7"}, {"motivo", "conta"}});
  EXPECT_EQ(igual.status, 422);
  EXPECT_EQ(igual.corpo["error"]["code"], "INVENTORY_NO_DIFFERENCE");
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM audit_logs WHERE acao = 'STOCK_ADJUST'"), "0");
  auto aj =
      Post("/api/v1/estoque/ajustes", {{"product_id", p}, {"quantidade_contada", 3}, {"motivo", "contagem do dia"}});
  ASSERT_EQ(aj.status, 201) << aj.corpo;
  EXPECT_EQ(aj.corpo["message"], "Ajuste registrado com sucesso");
  EXPECT_EQ(aj.corpo["data"]["tipo"], "AJUSTE");
  // The adjustment is stored as a difference, 3 - 7, while the audit text names the counted
  // quantity.
  EXPECT_EQ(aj.corpo["data"]["quantidade"], "-4");
  EXPECT_EQ(Banco().Valor("SELECT descricao FROM audit_logs WHERE acao = 'STOCK_ADJUST'"),
            "Ajuste para 3: contagem do dia");

  auto loja = NovaFilial(empresaA, "002", "Loja Nova");
  auto t = Post("/api/v1/estoque/transferencias", {{"origem_branch_id", matrizA.String()},
                                                   {"destino_branch_id", loja.String()},
                                                   {"product_id", p},
                                                   {"quantidade", "1"}});
  ASSERT_EQ(t.status, 201) << t.corpo;
  EXPECT_EQ(t.corpo["message"], "Transferência realizada com sucesso");
  // The destination had no stock, so it takes over the origin's average cost unchanged.
  EXPECT_EQ(t.corpo["data"]["entrada"]["custo_medio_posterior"], "1.571429");
  EXPECT_EQ(Saldo(loja, *Uuid::Parse(p), "custo_medio"), "1.571429");

  auto hist = Chamar("GET", "/api/v1/estoque/movimentacoes?product_id=" + p, tudo);
  ASSERT_EQ(hist.status, 200);
  // Two entries, one adjustment and two rows for the transfer, one per branch. The refused
  // requests left none.
  EXPECT_EQ(hist.corpo["pagination"]["total"], 5);
  EXPECT_EQ(hist.corpo["data"][0]["tipo"], "TRANSFERENCIA_ENTRADA");  // newest first
  EXPECT_EQ(hist.corpo["data"][0]["usuario"], "ana");
  // The oldest row comes first when asked for, which proves that the parameter overrides the
  // default order.
  EXPECT_EQ(Chamar("GET", "/api/v1/estoque/movimentacoes?order=asc&product_id=" + p, tudo).corpo["data"][0]["tipo"],
            "ENTRADA");

  // The ledger refuses any change, naming the operation.
  try {
    // Goes straight to the database, past the service, to show that the ledger's immutability is
    // enforced there. ADD_FAILURE does not throw, so an accepted UPDATE is reported as such.
    Banco().Consultar("UPDATE inventory_movements SET motivo = 'x'");
    ADD_FAILURE() << "UPDATE aceito";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("movimentações de estoque são imutáveis (operação: UPDATE)"),
              std::string::npos)
        << e.what();
  }
}

// Quantities are judged as their columns keep them (4 places): a quantity that rounds to zero
// is refused with its field message, never by the ledger's check as a 500.
TEST_F(EstoqueHttp, QuantidadeQueArredondaAZeroERecusadaComoOCampo) {
  auto p = Produto(empresaA, "P1", "Parafuso").String();
  ASSERT_EQ(Post("/api/v1/estoque/entradas", {{"product_id", p}, {"quantidade", "5"}}).status, 201);
  auto loja = NovaFilial(empresaA, "002", "Loja Nova").String();
  // An empty campo means that the refusal is general and its text is read from error.message;
  // otherwise the text is looked up under that field.
  struct Caso {
    std::string caminho;
    json corpo;
    std::string codigo, campo, mensagem;
  } casos[] = {
      {"/api/v1/estoque/entradas",
       {{"product_id", p}, {"quantidade", "0.00001"}},
       "VALIDATION_ERROR",
       "quantidade",
       "A quantidade deve ser maior que zero"},
      {"/api/v1/estoque/saidas",
       {{"product_id", p}, {"quantidade", "0.00004"}, {"motivo", "quebra"}},
       "VALIDATION_ERROR",
       "quantidade",
       "A quantidade deve ser maior que zero"},
      {"/api/v1/estoque/transferencias",
       {{"origem_branch_id", matrizA.String()},
        {"destino_branch_id", loja},
        {"product_id", p},
        {"quantidade", "0.00001"}},
       "VALIDATION_ERROR",
       "quantidade",
       "A quantidade deve ser maior que zero"},
      // A count that rounds to the balance has nothing to adjust.
      {"/api/v1/estoque/ajustes",
       {{"product_id", p}, {"quantidade_contada", "5.00001"}, {"motivo", "conta"}},
       "INVENTORY_NO_DIFFERENCE",
       "",
       "A quantidade contada é igual ao saldo atual — nada a ajustar"},
  };
  for (const auto& c : casos) {
    // Compares the whole state before and after each request, so a refusal that had already
    // written something would be noticed even in a table this test never names.
    auto antes = testsupport::Fotografar(Banco());
    auto r = Post(c.caminho, c.corpo);
    EXPECT_EQ(r.status, 422) << c.caminho << r.corpo;
    EXPECT_EQ(r.corpo["error"]["code"], c.codigo) << c.caminho;
    if (c.campo.empty()) {
      EXPECT_EQ(r.corpo["error"]["message"], c.mensagem) << c.caminho;
    } else {
      EXPECT_EQ(r.corpo["error"]["fields"][c.campo], c.mensagem) << c.caminho;
    }
    EXPECT_EQ(testsupport::Mudancas(antes, testsupport::Fotografar(Banco())), std::vector<std::string>{}) << c.caminho;
  }
  // Half a unit of the last place rounds up and is a real movement.
  auto meio = Post("/api/v1/estoque/entradas", {{"product_id", p}, {"quantidade", "0.00005"}});
  // 0.00005 rounds up to 0.0001, and the balance becomes 5.0001.
  ASSERT_EQ(meio.status, 201) << meio.corpo;
  EXPECT_EQ(meio.corpo["data"]["quantidade"], "0.0001");
  // 4.99996 is rounded to 5.0000 first, and 5.0000 - 5.0001 = -0.0001. Comparing the unrounded
  // value would give a different movement.
  auto aj =
      Post("/api/v1/estoque/ajustes", {{"product_id", p}, {"quantidade_contada", "4.99996"}, {"motivo", "conta"}});
  ASSERT_EQ(aj.status, 201) << aj.corpo;
  EXPECT_EQ(aj.corpo["data"]["quantidade"], "-0.0001");
  EXPECT_EQ(Saldo(matrizA, *Uuid::Parse(p)), "5.0000");

  // A count line keeps the counted quantity as its column does, and closing adjusts from that.
  auto aberta = Post("/api/v1/estoque/inventarios", json::object());
  ASSERT_EQ(aberta.status, 201) << aberta.corpo;
  std::string base = "/api/v1/estoque/inventarios/" + aberta.corpo["data"]["id"].get<std::string>();
  // Zero is a valid count, unlike a zero entry: the line is accepted and stored as 0.
  auto itens = Post(base + "/itens", {{"itens", {{{"product_id", p}, {"quantidade_contada", "0.00001"}}}}});
  ASSERT_EQ(itens.status, 200) << itens.corpo;
  EXPECT_EQ(itens.corpo["data"]["itens"][0]["quantidade_contada"], "0");
  auto fim = Chamar("POST", base + "/finalizar", tudo);
  ASSERT_EQ(fim.status, 200) << fim.corpo;
  // 0 counted against 5 in stock gives -5. The line's rounded value is what counts, so no trace of
  // 0.00001 remains in the balance.
  EXPECT_EQ(fim.corpo["data"]["movimentos"][0]["quantidade"], "-5");
  EXPECT_EQ(Saldo(matrizA, *Uuid::Parse(p)), "0.0000");
}

// Takes a count from opening to closing with a sale in between, so that the difference shown when
// posting and the one applied at the end have different signs.
TEST_F(EstoqueHttp, ContagemDoInicioAoFim) {
  auto p = Produto(empresaA, "P1", "Parafuso").String();
  Post("/api/v1/estoque/entradas", {{"product_id", p}, {"quantidade", 12}});
  // Sends an empty body, not a missing one. Opening demands a JSON object, and the next request
  // shows that {} is enough.
  EXPECT_EQ(Chamar("POST", "/api/v1/estoque/inventarios", tudo, "").corpo["error"]["code"], "EMPTY_BODY");
  auto aberta = Post("/api/v1/estoque/inventarios", json::object());
  ASSERT_EQ(aberta.status, 201) << aberta.corpo;
  EXPECT_EQ(aberta.corpo["message"], "Inventário aberto com sucesso");
  // The first count of the day in this company, hence 001.
  EXPECT_EQ(aberta.corpo["data"]["codigo"], "INV-" + Hoje() + "-001");
  EXPECT_EQ(aberta.corpo["data"]["total_itens"], 0);
  // The answer to opening carries no item list, only the total; the list appears once the count is
  // read back with its items.
  EXPECT_FALSE(aberta.corpo["data"].contains("itens"));
  std::string base = "/api/v1/estoque/inventarios/" + aberta.corpo["data"]["id"].get<std::string>();

  auto itens = Post(base + "/itens", {{"itens", {{{"product_id", p}, {"quantidade_contada", 10}}}}});
  ASSERT_EQ(itens.status, 200) << itens.corpo;
  EXPECT_EQ(itens.corpo["message"], "Contagem registrada com sucesso");
  // 10 counted against the 12 in stock at that moment.
  EXPECT_EQ(itens.corpo["data"]["itens"][0]["diferenca"], "-2");
  // A malformed id is answered before the body is read.
  auto ruim = Chamar("POST", "/api/v1/estoque/inventarios/123/itens", tudo, "{");
  // The body sent is a lone brace, which is not valid JSON, yet the error is about the id.
  EXPECT_EQ(ruim.corpo["error"]["fields"]["id"], "Identificador inválido");

  // Leaves 9 in stock after the count was posted, so the posted reference of 12 is out of date at
  // closing.
  Post("/api/v1/estoque/saidas", {{"product_id", p}, {"quantidade", 3}, {"motivo", "venda"}});
  // The optional body is still checked strictly when sent. The refusal must leave the count open,
  // or the closing that follows would not succeed.
  auto desconhecido = Post(base + "/finalizar", {{"observacao", "ok"}, {"extra", 1}});
  EXPECT_EQ(desconhecido.status, 422);
  EXPECT_EQ(desconhecido.corpo["error"]["fields"]["extra"], "Campo não reconhecido");

  auto fim = Chamar("POST", base + "/finalizar", tudo);  // no body at all
  ASSERT_EQ(fim.status, 200) << fim.corpo;
  EXPECT_EQ(fim.corpo["message"], "Inventário finalizado com sucesso");
  const auto& r = fim.corpo["data"];
  ASSERT_EQ(r["movimentos"].size(), 1u);
  EXPECT_EQ(r["movimentos"][0]["tipo"], "INVENTARIO");
  // 10 counted minus the 9 locked at closing, not the -2 shown when posting.
  EXPECT_EQ(r["movimentos"][0]["quantidade"], "1");
  // The line's reference was rewritten from 12 to 9, so that it agrees with the movement.
  EXPECT_EQ(r["contagem"]["itens"][0]["quantidade_sistema"], "9");
  EXPECT_EQ(r["itens_ajustados"], 1);
  EXPECT_EQ(Saldo(matrizA, *Uuid::Parse(p)), "10.0000");
  // A closed count cannot be closed again; a second adjustment would otherwise be possible.
  EXPECT_EQ(Chamar("POST", base + "/finalizar", tudo).status, 409);
  // The other company's user holds all permissions, so the 404 comes from the ownership of the
  // count and does not reveal that it exists.
  EXPECT_EQ(Chamar("GET", base, Token(empresaB, {"*"})).status, 404);
  EXPECT_EQ(Chamar("POST", base + "/cancelar", Token(empresaB, {"*"})).status, 404);

  // The filter accepts the exact status, and list rows leave out the items; the order parameter
  // has no effect on a list of one.
  auto lista = Chamar("GET", "/api/v1/estoque/inventarios?order=asc&status=FINALIZADO", tudo);
  EXPECT_EQ(lista.corpo["pagination"]["total"], 1);
  EXPECT_FALSE(lista.corpo["data"][0].contains("itens"));
  // Lower case is not converted but refused.
  EXPECT_EQ(Chamar("GET", "/api/v1/estoque/inventarios?status=aberto", tudo).corpo["error"]["code"], "INVALID_STATUS");
}

// Checks the permissions one by one: reading allows no write, and adjusting allows no entry.
TEST_F(EstoqueHttp, LeitorSoLeEQuemAjustaNaoLancaEntradas) {
  auto p = Produto(empresaA, "P1", "Parafuso").String();
  auto c = Post("/api/v1/estoque/inventarios", json::object()).corpo["data"]["id"].get<std::string>();
  auto leitor = Token(empresaA, {"inventory.read"});
  // The list answers with and without the final slash.
  for (const auto& g :
       {"/api/v1/estoque", "/api/v1/estoque/", "/api/v1/estoque/movimentacoes", "/api/v1/estoque/inventarios"})
    EXPECT_EQ(Chamar("GET", g, leitor).status, 200) << g;
  EXPECT_EQ(Chamar("GET", "/api/v1/estoque/produtos/" + p, leitor).status, 200);
  EXPECT_EQ(Chamar("GET", "/api/v1/estoque/inventarios/" + c, leitor).status, 200);
  // The objects are empty, and most would fail validation; a 403 shows that the permission is
  // judged before the content.
  for (const auto& caminho : {"/api/v1/estoque/entradas", "/api/v1/estoque/saidas", "/api/v1/estoque/ajustes",
                              "/api/v1/estoque/transferencias", "/api/v1/estoque/inventarios"})
    EXPECT_EQ(Post(caminho, json::object(), leitor).status, 403) << caminho;
  // The count exists and is open, so nothing but the missing permission can refuse these three.
  for (const auto& fim : {"/itens", "/finalizar", "/cancelar"})
    EXPECT_EQ(Post("/api/v1/estoque/inventarios/" + c + fim, json::object(), leitor).status, 403) << fim;

  // Holds one permission, without inventory.read, and the adjustment works all the same:
  // permissions do not imply each other. The product has no stock yet, so counting 5 adds 5.
  auto ajustador = Token(empresaA, {"inventory.adjust"});
  EXPECT_EQ(
      Post("/api/v1/estoque/ajustes", {{"product_id", p}, {"quantidade_contada", 5}, {"motivo", "conta"}}, ajustador)
          .status,
      201);
  auto negada = Post("/api/v1/estoque/entradas", {{"product_id", p}, {"quantidade", 1}}, ajustador);
  EXPECT_EQ(negada.status, 403);
  EXPECT_EQ(negada.corpo["error"]["message"], "Você não possui permissão para executar esta operação");
  // Without a valid token the answer is 401, not the 403 of a known user lacking a permission.
  EXPECT_EQ(Chamar("GET", "/api/v1/estoque", "").status, 401);
  // The accepted adjustment is the one movement; the refused requests added none.
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM inventory_movements"), "1");
}

// With 12 units in stock the product is not below its minimum, so abaixo_minimo=true finds
// nothing. The values 1 and TRUE do not switch the filter on, and the product is listed again.
TEST_F(EstoqueHttp, FiltrosDaConsulta) {
  auto p = Produto(empresaA, "P1", "Parafuso", true, "10").String();
  Post("/api/v1/estoque/entradas", {{"product_id", p}, {"quantidade", 12}});
  // The total is compared for status 200 alone; an empty campo skips the check on the field name.
  struct Caso {
    std::string consulta;
    int status;
    int64_t total;
    std::string campo;
  };
  for (const auto& c : std::vector<Caso>{
           {"/api/v1/estoque?abaixo_minimo=true", 200, 0, ""},
           {"/api/v1/estoque?abaixo_minimo=1", 200, 1, ""},
           {"/api/v1/estoque?abaixo_minimo=TRUE", 200, 1, ""},
           {"/api/v1/estoque?com_estoque=true&search=PARAF", 200, 1, ""},
           {"/api/v1/estoque?branch_id=x", 422, 0, "branch_id"},
           {"/api/v1/estoque?product_id=" + p + "&category_id=1", 422, 0, "category_id"},
           {"/api/v1/estoque/movimentacoes?inicio=01/09/2026", 422, 0, "inicio"},
           {"/api/v1/estoque/movimentacoes?inicio=2026-09-01T10:00:00-03:00", 200, 1, ""},
           {"/api/v1/estoque/movimentacoes?fim=2000-01-01", 200, 0, ""},
           {"/api/v1/estoque/movimentacoes?tipo=entrada", 422, 0, ""},
           {"/api/v1/estoque/produtos/abc", 422, 0, "product_id"},
       }) {
    auto r = Chamar("GET", c.consulta, tudo);
    EXPECT_EQ(r.status, c.status) << c.consulta << r.corpo;
    if (c.status == 200) {
      EXPECT_EQ(r.corpo["pagination"]["total"], c.total) << c.consulta;
    }
    // Looks at the first field of the error. In the row with a valid product_id and a bad
    // category_id, this proves that the right parameter is blamed.
    if (!c.campo.empty()) {
      EXPECT_EQ(r.corpo["error"]["fields"].begin().key(), c.campo) << c.consulta;
    }
  }
  // A limit above the maximum is lowered to 200 instead of being refused.
  EXPECT_EQ(Chamar("GET", "/api/v1/estoque?limit=500", tudo).corpo["pagination"]["limit"], 200);
}

// Sends the same entry twice under one key and expects two movements: 1 + 1 = 2.
TEST_F(EstoqueHttp, AMesmaChaveDeIdempotenciaNaoImpedeUmaSegundaEntrada) {
  auto p = Produto(empresaA, "P1", "Parafuso").String();
  // Uses its own client because Chamar sends no headers beyond the authorization.
  auto c = srv_->Cliente();
  httplib::Headers h{{"Authorization", "Bearer " + tudo}, {"Idempotency-Key", "chave-repetida-123"}};
  std::string corpo = json{{"product_id", p}, {"quantidade", 1}}.dump();
  for (int i = 0; i < 2; ++i) {
    auto r = c.Post("/api/v1/estoque/entradas", h, corpo, "application/json");
    // Stops here when there is no answer, before r is dereferenced.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 201);
    // The second answer must come from a new run, not from a stored response.
    EXPECT_FALSE(r->has_header("Idempotent-Replay"));
  }
  EXPECT_EQ(Saldo(matrizA, *Uuid::Parse(p)), "2.0000");
}

// Every write route of the stock by another company's user with this company's product,
// branch or count: not found, and no table changes.
TEST_F(EstoqueHttp, OutraEmpresaNaoMovimentaNemContaOEstoqueAlheio) {
  auto p = Produto(empresaA, "P1", "Parafuso").String();
  // Company A gets stock, a second branch and a count with one line, so that each case below aims
  // at something that really exists.
  ASSERT_EQ(Post("/api/v1/estoque/entradas", {{"product_id", p}, {"quantidade", 10}, {"custo_unitario", "2"}}).status,
            201);
  auto lojaA = NovaFilial(empresaA, "002", "Loja 2").String();
  auto contagem = Post("/api/v1/estoque/inventarios", json::object()).corpo["data"]["id"].get<std::string>();
  ASSERT_EQ(Post("/api/v1/estoque/inventarios/" + contagem + "/itens",
                 {{"itens", {{{"product_id", p}, {"quantidade_contada", 8}}}}})
                .status,
            200);
  // All permissions, so the refusals below can only come from ownership.
  auto b = Token(empresaB, {"*"});
  // The same code P1 exists in both companies. A lookup by code without the company would find the
  // wrong product.
  auto pB = Produto(empresaB, "P1", "Parafuso de B").String();
  // An open count of B itself, for the case where the count is its own but the product posted in
  // it is not.
  auto deB = Post("/api/v1/estoque/inventarios", json::object(), b).corpo["data"]["id"].get<std::string>();
  const std::string inv = "/api/v1/estoque/inventarios/";

  // Each case mixes B's token with at least one id that belongs to A, and the code tells which of
  // them was refused.
  struct Caso {
    std::string caminho;
    json corpo;
    std::string codigo;
  } casos[] = {
      {"/api/v1/estoque/entradas",
       {{"product_id", p}, {"quantidade", 5}, {"custo_unitario", "1"}},
       "PRODUCT_NOT_FOUND"},
      {"/api/v1/estoque/saidas", {{"product_id", p}, {"quantidade", 5}, {"motivo", "quebra"}}, "PRODUCT_NOT_FOUND"},
      {"/api/v1/estoque/ajustes",
       {{"product_id", p}, {"quantidade_contada", 1}, {"motivo", "conta"}},
       "PRODUCT_NOT_FOUND"},
      {"/api/v1/estoque/transferencias",
       {{"origem_branch_id", matrizA.String()}, {"destino_branch_id", lojaA}, {"product_id", p}, {"quantidade", 1}},
       "PRODUCT_NOT_FOUND"},
      // Its own product, posted in this company's branches.
      {"/api/v1/estoque/entradas",
       {{"product_id", pB}, {"quantidade", 5}, {"branch_id", matrizA.String()}},
       "BRANCH_NOT_FOUND"},
      {"/api/v1/estoque/transferencias",
       {{"origem_branch_id", matrizB.String()}, {"destino_branch_id", lojaA}, {"product_id", pB}, {"quantidade", 1}},
       "BRANCH_NOT_FOUND"},
      {inv, {{"branch_id", lojaA}}, "BRANCH_NOT_FOUND"},
      {inv + contagem + "/itens",
       {{"itens", {{{"product_id", p}, {"quantidade_contada", 1}}}}},
       "INVENTORY_COUNT_NOT_FOUND"},
      {inv + contagem + "/finalizar", json::object(), "INVENTORY_COUNT_NOT_FOUND"},
      {inv + contagem + "/cancelar", json::object(), "INVENTORY_COUNT_NOT_FOUND"},
      {inv + deB + "/itens", {{"itens", {{{"product_id", p}, {"quantidade_contada", 1}}}}}, "PRODUCT_NOT_FOUND"},
  };
  for (const auto& c : casos) {
    auto antes = testsupport::Fotografar(Banco());
    // Each case runs against the state left by the one before; since none may change anything,
    // their order does not matter.
    auto r = Post(c.caminho, c.corpo, b);
    // Not found rather than forbidden, so the answer does not confirm that the id exists
    // elsewhere.
    EXPECT_EQ(r.status, 404) << c.caminho << " " << c.corpo << r.corpo;
    EXPECT_EQ(r.corpo["error"]["code"], c.codigo) << c.caminho << " " << c.corpo;
    EXPECT_EQ(testsupport::Mudancas(antes, testsupport::Fotografar(Banco())), std::vector<std::string>{})
        << c.caminho << " " << c.corpo;
  }
  // Still the entry's 10: the 8 posted in A's count moves no stock until closing, and B's attempt
  // to close it was refused.
  EXPECT_EQ(Saldo(matrizA, *Uuid::Parse(p)), "10.0000");
  EXPECT_EQ(Violacoes(), 0);
}
