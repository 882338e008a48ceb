// The sales counter over real HTTP against a fresh database.
#include <algorithm>
#include <future>
#include <thread>

#include "testsupport/retrato.h"
#include "vendas/cenario_test.h"

using namespace tivra;
using namespace tivra::vendas::teste;

namespace {

// The empty class only gives these tests their suite name; the fixture they run on is Balcao,
// unchanged.
class Vendas : public Balcao {};

// Builds one payment line. `extra` is taken by value, so the caller's object stays untouched, and
// a `forma` or `valor` already in it is overwritten. The amount travels as a string, so a value
// such as 33.333 reaches the server with exactly those digits instead of a binary approximation.
json Pag(const std::string& forma, const std::string& valor, json extra = json::object()) {
  extra["forma"] = forma;
  extra["valor"] = valor;
  return extra;
}

}  // namespace

// Follows one set of amounts through sale, cash, receivable, stock and closing. The lines give 1 ×
// 30 + 3 × 20 = 90, paid as 50 in cash and 40 deferred. A change to any price, quantity or payment
// here moves nearly every expectation below.
TEST_F(Vendas, DiaDeBalcaoDoAberturaAoFechamento) {
  auto sessao = AbrirSessao("100");
  auto p1 = ProdutoComEstoque("P1", "30", "10", "4");
  auto p2 = ProdutoComEstoque("P2", "20", "10", "7.5");
  auto cliente = Cliente("Maria da Silva");
  // The customer is needed because one of the payments below is deferred; without one the closing
  // would be refused with CUSTOMER_REQUIRED, as the refusals test shows.
  auto venda = Venda({{p1, "1"}, {p2, "3"}}, cliente);

  // While the sale is open both products are reserved, not yet taken out.
  EXPECT_EQ(
      Sql("SELECT string_agg(quantidade::text || '/' || quantidade_reservada::text, ',' ORDER BY quantidade_reservada) "
          "FROM inventories"),
      "10.0000/1.0000,10.0000/3.0000");

  // The payments must add up to 90. `valor` is what counts towards the total, while
  // `valor_recebido` is what the customer handed over, so it enters only the change: 70 − 50 = 20.
  auto f = Post(
      "/api/v1/vendas/" + venda + "/finalizar",
      json{{"pagamentos",
            {Pag("DINHEIRO", "50", {{"valor_recebido", "70"}}), Pag("BOLETO", "40", {{"vencimento", "2026-03-10"}})}}},
      "", "finalizar-1");
  ASSERT_EQ(f.status, 200) << f.corpo;
  EXPECT_EQ(f.corpo["message"], "Venda finalizada com sucesso");
  EXPECT_EQ(f.data()["status"], "FINALIZADA");
  EXPECT_EQ(f.data()["numero"], 1);
  // The API returns amounts as strings without trailing zeros, while the SQL checks see the
  // column's full scale: the deferred 40 reads as 40.00 in the table. The two styles can't be
  // swapped in the expectations.
  EXPECT_EQ(f.data()["total"], "90");
  EXPECT_EQ(f.data()["troco"], "20");
  EXPECT_EQ(f.data()["total_pago"], "90");
  EXPECT_EQ(f.data()["cliente"], "Maria da Silva");
  for (const auto& i : f.data()["itens"]) EXPECT_FALSE(i["custo_unitario"].is_null()) << i;
  // These are the costs given when the products were created, 4 and 7.5, copied to the sale lines.
  // Ordering by sequencia ties each cost to its line.
  EXPECT_EQ(Sql("SELECT string_agg(custo_unitario::text, ',' ORDER BY sequencia) FROM sale_items"),
            "4.000000,7.500000");

  // One VENDA movement of the cash line, chained on the float.
  auto movs = Get("/api/v1/caixas/sessoes/" + sessao + "/movimentos");
  ASSERT_EQ(movs.status, 200);
  // Entry 0 is the opening of the session and entry 1 the sale. The size is asserted, not merely
  // expected, because the next checks index entry 1 and must not run on a shorter list.
  ASSERT_EQ(movs.data().size(), 2u) << movs.corpo;
  EXPECT_EQ(movs.data()[1]["tipo"], "VENDA");
  EXPECT_EQ(movs.data()[1]["valor"], "50");
  EXPECT_EQ(movs.data()[1]["saldo_posterior"], "150");
  EXPECT_EQ(movs.data()[1]["motivo"], "Venda 1/1");
  EXPECT_EQ(movs.data()[1]["documento_id"], venda);

  // The deferred payment is the customer's receivable, due exactly on the date sent.
  EXPECT_EQ(Sql("SELECT concat_ws(';', documento, descricao, parcela, total_parcelas, vencimento, valor_original, "
                "status, customer_id) FROM accounts_receivable WHERE sale_id = $1",
                {venda}),
            "1/1;Venda 1/1 - BOLETO;1;1;2026-03-10;40.00;ABERTO;" + cliente);

  // Stock left the shelf and the reservations were consumed.
  EXPECT_EQ(Sql("SELECT string_agg(quantidade::text || '/' || quantidade_reservada::text, ',' ORDER BY quantidade) "
                "FROM inventories"),
            "7.0000/0.0000,9.0000/0.0000");
  // One reservation for each of the two products, both moved on to CONSUMIDA; the rows stay in the
  // table after the closing.
  EXPECT_EQ(Sql("SELECT string_agg(status, ',') FROM inventory_reservations"), "CONSUMIDA,CONSUMIDA");

  auto atual = Get("/api/v1/caixas/sessoes/atual");
  ASSERT_EQ(atual.status, 200);
  // 100 of float plus 50 in cash. The 40 of the BOLETO counts in `por_forma` below but never in
  // the drawer's expected balance.
  EXPECT_EQ(atual.data()["resumo"]["saldo_esperado"], "150");
  EXPECT_EQ(atual.data()["resumo"]["vendas_dinheiro"], "50");
  // JSON arrays compare in order, so this also pins the sorting: BOLETO comes before DINHEIRO
  // although the cash payment was sent first.
  EXPECT_EQ(
      atual.data()["resumo"]["por_forma"],
      json::parse(
          R"([{"forma":"BOLETO","valor":"40","quantidade":1},{"forma":"DINHEIRO","valor":"50","quantidade":1}])"));

  // The counted amount is deliberately different from the 150 calculated, so the difference has a
  // sign to check: 145.50 − 150 = −4.5, negative when money is missing.
  auto fechar = Post("/api/v1/caixas/sessoes/" + sessao + "/fechar", json{{"valor_contado", "145.50"}});
  ASSERT_EQ(fechar.status, 200) << fechar.corpo;
  EXPECT_EQ(fechar.data()["status"], "FECHADA");
  EXPECT_EQ(fechar.data()["valor_fechamento_calculado"], "150");
  EXPECT_EQ(fechar.data()["diferenca"], "-4.5");
  // The three movements are the opening, the sale and the closing itself.
  EXPECT_EQ(fechar.data()["resumo"]["total_movimentos"], 3);
  EXPECT_EQ(Get("/api/v1/caixas/sessoes/atual").codigo(), "CASH_SESSION_NOT_OPEN");
}

// Runs a table of refused calls and compares the state before and after each one. A refusal must
// leave nothing behind, so one open sale can serve many cases without being rebuilt, whatever
// their order.
TEST_F(Vendas, RecusasNaoGravamNada) {
  auto sessao = AbrirSessao("50");
  auto p = ProdutoComEstoque("P1", "100", "20");
  auto pouco = ProdutoComEstoque("P2", "10", "2");
  auto cliente = Cliente("Cliente");
  // Has no customer on purpose, which is what the deferred-payment case relies on. Its total is
  // 100, so the payments of the other closing cases are chosen around that number.
  auto aberta = Venda({{p, "1"}});
  auto finalizada = Venda({{p, "1"}});
  // Paid by PIX, so the drawer still holds the opening 50 and the withdrawal of 80.50 in the table
  // exceeds it. It must succeed before the table runs, because several cases need a sale that is
  // already finalised.
  ASSERT_EQ(Post("/api/v1/vendas/" + finalizada + "/finalizar", json{{"pagamentos", {Pag("PIX", "100")}}}).status, 200);
  // Can read and create sales but lacks the permissions to discount, cancel and return, so those
  // cases fail on permission alone.
  auto caixaSoVende = Token({"sales.read", "sales.create"});
  (void)cliente;

  // Each case should break one rule only. The deferred case adds up to 10 + 60 + 30 = 100 and the
  // discount case pays 90 of 100 − 10, so neither can be stopped by the sum. In the first case
  // each 33.333 is rounded to 33.33 before adding, which gives 99.99 and not 100.00.
  struct Caso {
    std::string nome, caminho;
    json corpo;
    std::string token;
    int status;
    std::string codigo, trecho;
  } casos[] = {
      {"soma dos pagamentos", "/api/v1/vendas/" + aberta + "/finalizar",
       json{{"pagamentos", {Pag("PIX", "33.333"), Pag("PIX", "33.333"), Pag("PIX", "33.333")}}}, "", 422,
       "PAYMENT_MISMATCH", "A soma dos pagamentos (99.99) não confere com o total da venda (100.00)"},
      {"a prazo sem cliente", "/api/v1/vendas/" + aberta + "/finalizar",
       json{{"pagamentos", {Pag("PIX", "10"), Pag("BOLETO", "60"), Pag("VALE", "30")}}}, "", 422, "CUSTOMER_REQUIRED",
       "Venda com pagamento a prazo (BOLETO) exige cliente identificado"},
      {"estoque insuficiente", "/api/v1/vendas/" + aberta + "/itens", json{{"product_id", pouco}, {"quantidade", 3}},
       "", 409, "INSUFFICIENT_STOCK", "disponível: 2, solicitado: 3"},
      {"venda já finalizada", "/api/v1/vendas/" + finalizada + "/finalizar", json{{"pagamentos", {Pag("PIX", "100")}}},
       "", 409, "SALE_NOT_OPEN", "Esta venda não está aberta"},
      {"item em venda finalizada", "/api/v1/vendas/" + finalizada + "/itens",
       json{{"product_id", p}, {"quantidade", 1}}, "", 409, "SALE_NOT_OPEN", ""},
      {"sangria acima do saldo", "/api/v1/caixas/sessoes/" + sessao + "/sangria",
       json{{"valor", "80.50"}, {"motivo", "Banco"}}, "", 409, "CASH_INSUFFICIENT_FUNDS",
       "Saldo insuficiente no caixa — disponível: 50, solicitado: 80.5"},
      {"troco em cartão", "/api/v1/vendas/" + aberta + "/finalizar",
       json{{"pagamentos", {Pag("CARTAO_DEBITO", "100", {{"valor_recebido", "120"}})}}}, "", 422, "VALIDATION_ERROR",
       ""},
      {"desconto sem permissão", "/api/v1/vendas/" + aberta + "/finalizar",
       json{{"desconto", "10"}, {"pagamentos", {Pag("PIX", "90")}}}, caixaSoVende, 403, "PERMISSION_DENIED",
       "conceder desconto"},
      {"preço abaixo do vigente sem permissão", "/api/v1/vendas/" + aberta + "/itens",
       json{{"product_id", p}, {"quantidade", 1}, {"preco_unitario", "0.01"}}, caixaSoVende, 403, "PERMISSION_DENIED",
       "conceder desconto"},
      {"cancelar sem sales.cancel", "/api/v1/vendas/" + finalizada + "/cancelar", json{{"motivo", "Desistiu"}},
       caixaSoVende, 403, "PERMISSION_DENIED", ""},
      {"reabrir sem sales.cancel", "/api/v1/vendas/" + finalizada + "/reabrir", json::object(), caixaSoVende, 403,
       "PERMISSION_DENIED", ""},
      {"devolver sem sales.return", "/api/v1/vendas/" + finalizada + "/devolucoes", json::object(), caixaSoVende, 403,
       "PERMISSION_DENIED", ""},
      {"pagamentos ausentes", "/api/v1/vendas/" + aberta + "/finalizar", json::object(), "", 422, "VALIDATION_ERROR",
       ""},
  };
  for (const auto& c : casos) {
    // Taken inside the loop, so a case is compared with the state just before it and a stray write
    // is blamed on the case that made it.
    auto antes = Estado();
    auto r = Post(c.caminho, c.corpo, c.token);
    EXPECT_EQ(r.status, c.status) << c.nome << ": " << r.corpo;
    EXPECT_EQ(r.codigo(), c.codigo) << c.nome << ": " << r.corpo;
    // Searching for an empty `trecho` succeeds at position 0, so such a case checks only the
    // status and the code.
    EXPECT_NE(r.mensagem().find(c.trecho), std::string::npos) << c.nome << ": " << r.corpo;
    EXPECT_EQ(Estado(), antes) << c.nome;
  }
  // Sends the request without payments once more, because the table compares only status, code and
  // message and not the errors given per field.
  auto campos = Post("/api/v1/vendas/" + aberta + "/finalizar", json::object()).corpo["error"]["fields"];
  EXPECT_EQ(campos["pagamentos"], "Campo obrigatório");
}

// The closing looks the stock up by the sale's own rows: a product without stock control
// posts nothing, one without a balance at a branch that sells short gets one, and a product
// deleted while the sale was open refuses the closing with nothing written.
TEST_F(Vendas, FechamentoBaixaPelasLinhasDaVenda) {
  AbrirSessao("0");
  // Lets the branch sell more than it has; without this P3, which starts with zero stock, could
  // not go into the sale.
  Banco().Consultar("UPDATE branches SET permite_estoque_negativo = true WHERE id = $1", {matrizA.String()});
  auto comSaldo = ProdutoComEstoque("P1", "10", "5");
  // The last argument turns stock control off. This helper takes no price here, so the next
  // statement writes one straight to the table; the total of 80 depends on it.
  auto semControle = Produto(empresaA, "P2", "Serviço", false).String();
  Banco().Consultar("UPDATE products SET preco_venda = 20 WHERE id = $1", {semControle});
  auto semSaldo = ProdutoComEstoque("P3", "30", "0");
  // The total is 2 × 10 + 20 + 30 + 1 × 10 = 80. P1 appears on two separate lines so that the
  // closing has to post two movements on one balance, each starting where the other ended.
  auto venda = Venda({{comSaldo, "2"}, {semControle, "1"}, {semSaldo, "1"}, {comSaldo, "1"}});
  // The reservations have to go before the balance: the subquery finds them through the
  // inventories rows, and would match nothing once those were deleted.
  Banco().Consultar(
      "DELETE FROM inventory_reservations WHERE inventory_id IN "
      "(SELECT id FROM inventories WHERE product_id = $1)",
      {semSaldo});
  Banco().Consultar("DELETE FROM inventories WHERE product_id = $1", {semSaldo});

  // The product is deleted by setting deleted_at, with the row kept, which is why it can be
  // brought back further down. The state is read only after this update, so the test's own change
  // is not counted as a write of the refused call.
  Banco().Consultar("UPDATE products SET deleted_at = NOW() WHERE id = $1", {comSaldo});
  auto antes = Estado();
  auto apagado = Post("/api/v1/vendas/" + venda + "/finalizar", json{{"pagamentos", {Pag("PIX", "80")}}});
  EXPECT_EQ(apagado.status, 404) << apagado.corpo;
  EXPECT_EQ(apagado.codigo(), "PRODUCT_NOT_FOUND");
  EXPECT_EQ(Estado(), antes);
  // P3 has no balance row at this point and the closing would create one. Its absence shows that
  // the refusal caused by P1 left no trace on the other products of the sale either.
  EXPECT_EQ(Sql("SELECT count(*) FROM inventories WHERE product_id = $1", {semSaldo}), "0");

  Banco().Consultar("UPDATE products SET deleted_at = NULL WHERE id = $1", {comSaldo});
  auto f = Post("/api/v1/vendas/" + venda + "/finalizar", json{{"pagamentos", {Pag("PIX", "80")}}});
  ASSERT_EQ(f.status, 200) << f.corpo;
  // P1 goes from 5 to 3 and then to 2, one step for each line, and sorting the balance downwards
  // lists the steps in that order. P3 starts from nothing and ends at −1. P2 is missing because it
  // has no stock control.
  EXPECT_EQ(Sql("SELECT string_agg(p.codigo || ':' || m.quantidade::text || ':' || m.saldo_posterior::text, ',' "
                "ORDER BY p.codigo, m.saldo_posterior DESC) FROM inventory_movements m JOIN products p ON p.id = "
                "m.product_id WHERE m.documento_id = $1",
                {venda}),
            "P1:-2.0000:3.0000,P1:-1.0000:2.0000,P3:-1.0000:-1.0000");
  EXPECT_EQ(Sql("SELECT string_agg(p.codigo || ':' || i.quantidade::text || '/' || i.quantidade_reservada::text, ',' "
                "ORDER BY p.codigo) FROM inventories i JOIN products p ON p.id = i.product_id"),
            "P1:2.0000/0.0000,P3:-1.0000/0.0000");
  // DISTINCT folds the rows into the set of states present, so the check holds for any number of
  // reservations as long as none is still active or released.
  EXPECT_EQ(Sql("SELECT string_agg(DISTINCT status, ',') FROM inventory_reservations"), "CONSUMIDA");
}

// Closes, reopens, edits and closes one sale again. The point is what survives a reopening: the
// number stays with the sale, while payments are deleted and cash, stock and receivables are
// undone by new rows or a new status.
TEST_F(Vendas, ReabrirEFinalizarDeNovoMantemONumero) {
  auto sessao = AbrirSessao("10");
  auto p = ProdutoComEstoque("P1", "25", "10");
  auto cliente = Cliente("Joana");
  auto venda = Venda({{p, "2"}}, cliente);
  auto corpo = json{{"pagamentos", {Pag("DINHEIRO", "30"), Pag("BOLETO", "20", {{"vencimento", "2026-04-01"}})}}};
  auto f = Post("/api/v1/vendas/" + venda + "/finalizar", corpo, "", "fin-a-0001");
  ASSERT_EQ(f.status, 200) << f.corpo;
  EXPECT_EQ(f.data()["numero"], 1);
  // Keeps the ids of the first payment rows, so the end of the test can tell rows written anew
  // from old ones brought back.
  auto pagamentos = Sql("SELECT string_agg(id::text, ',') FROM sale_payments");

  // Rows deleted by reopening are the payment lines only: every other table just grows.
  auto r = Post("/api/v1/vendas/" + venda + "/reabrir", std::nullopt, "", "reabrir-0001");
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(r.corpo["message"], "Venda reaberta para edição");
  EXPECT_EQ(r.data()["status"], "ABERTA");
  // While the sale is open again `numero` is null, and the number it will get back shows up only
  // as `numero_reservado`. Code that looks for finalised sales by number must not expect this one.
  EXPECT_TRUE(r.data()["numero"].is_null());
  EXPECT_EQ(r.data()["numero_reservado"], 1);
  // The key is left out entirely, not sent as an empty list.
  EXPECT_FALSE(r.data().contains("pagamentos"));
  EXPECT_EQ(r.data()["total_pago"], "0");
  EXPECT_EQ(Sql("SELECT count(*) FROM sale_payments"), "0");

  auto movs = Get("/api/v1/caixas/sessoes/" + sessao + "/movimentos").data();
  // Opening, sale and reversal. The sale's own cash line is kept, and a line of −30 brings the
  // balance from 40 back to 10.
  ASSERT_EQ(movs.size(), 3u);
  EXPECT_EQ(movs[2]["tipo"], "CANCELAMENTO");
  EXPECT_EQ(movs[2]["valor"], "-30");
  EXPECT_EQ(movs[2]["saldo_posterior"], "10");
  EXPECT_EQ(movs[2]["motivo"], "Cancelamento da venda 1/1");
  auto titulo = Sql("SELECT status || ':' || observacao FROM accounts_receivable WHERE sale_id = $1", {venda});
  // With a start position of 0, rfind can only match at the beginning, so this tests for a prefix.
  // The rest of the text, with the reason, is checked on the next line.
  EXPECT_EQ(titulo.rfind("CANCELADO:", 0), 0u) << titulo;
  EXPECT_NE(titulo.find("venda reaberta para edição"), std::string::npos) << titulo;
  // Stock came back (VENDA_CANCELAMENTO) and is held for the sale again.
  EXPECT_EQ(Sql("SELECT quantidade::text || '/' || quantidade_reservada::text FROM inventories"), "10.0000/2.0000");
  EXPECT_EQ(
      Sql("SELECT string_agg(tipo, ',' ORDER BY sequencia) FROM inventory_movements WHERE documento_id = $1", {venda}),
      "VENDA,VENDA_CANCELAMENTO");

  // Edit, then finalise again: the same number, and the counter did not move.
  auto item = r.data()["itens"][0]["id"].get<std::string>();
  // Halving the quantity brings the total from 50 to 25, so the payments of the first closing
  // would no longer match.
  ASSERT_EQ(Chamar("PATCH", "/api/v1/vendas/" + venda + "/itens/" + item, json{{"quantidade", 1}}).status, 200);
  // The key differs from the one used in the first closing, so this is a new operation and not a
  // repeat of the earlier one.
  auto f2 =
      Post("/api/v1/vendas/" + venda + "/finalizar", json{{"pagamentos", {Pag("DINHEIRO", "25")}}}, "", "fin-b-0001");
  ASSERT_EQ(f2.status, 200) << f2.corpo;
  EXPECT_EQ(f2.data()["numero"], 1);
  EXPECT_FALSE(f2.data().contains("numero_reservado"));
  // The counter stays at 1: the second closing used the number held by the sale and did not draw
  // another.
  EXPECT_EQ(Sql("SELECT ultimo_numero FROM sale_sequences"), "1");
  EXPECT_NE(Sql("SELECT string_agg(id::text, ',') FROM sale_payments"), pagamentos);
  EXPECT_EQ(Sql("SELECT quantidade::text || '/' || quantidade_reservada::text FROM inventories"), "9.0000/0.0000");
  // The one removal is the edit from 2 units to 1; neither the reopening nor the closings log any.
  EXPECT_EQ(Sql("SELECT count(*) FROM sale_item_removals"), "1");
  // The next new sale takes the next number.
  auto outra = Venda({{p, "1"}});
  EXPECT_EQ(Post("/api/v1/vendas/" + outra + "/finalizar", json{{"pagamentos", {Pag("PIX", "25")}}}).data()["numero"],
            2);
}

// Two threads close the same sale under different idempotency keys, so the keys cannot merge the
// calls and only the handling of the sale itself decides. One must win and the other must find the
// sale no longer open.
TEST_F(Vendas, DuasFinalizacoesDaMesmaVendaUmaPassaAOutraConflita) {
  AbrirSessao("0");
  auto p = ProdutoComEstoque("P1", "10", "5");
  auto venda = Venda({{p, "1"}});
  auto corpo = json{{"pagamentos", {Pag("DINHEIRO", "10")}}};
  // std::launch::async forces a thread to start. With the default policy the call could be put off
  // until get(), and the two requests might run one after the other.
  auto a = std::async(std::launch::async,
                      [&] { return Post("/api/v1/vendas/" + venda + "/finalizar", corpo, "", "chave-aaaa"); });
  auto b = std::async(std::launch::async,
                      [&] { return Post("/api/v1/vendas/" + venda + "/finalizar", corpo, "", "chave-bbbb"); });
  std::vector<int> st{a.get().status, b.get().status};
  // Either thread may win, so the statuses are sorted before they are compared.
  std::sort(st.begin(), st.end());
  EXPECT_EQ(st, (std::vector<int>{200, 409}));
  // The loser leaves neither a payment nor a cash line, so each count is exactly one.
  EXPECT_EQ(Sql("SELECT count(*) FROM sale_payments"), "1");
  EXPECT_EQ(Sql("SELECT count(*) FROM cash_movements WHERE tipo = 'VENDA'"), "1");
}

// Closes 32 different sales at once and checks that the shared counter, the drawer's balance and
// the stock balance lose no update. The sales are created beforehand, one by one, so only the
// closings compete.
TEST_F(Vendas, TrintaEDuasFinalizacoesSimultaneasNumeramSemBuracos) {
  AbrirSessao("0");
  auto p = ProdutoComEstoque("P1", "3", "1000");
  std::vector<std::string> vendas;
  for (int i = 0; i < 32; ++i) vendas.push_back(Venda({{p, "1"}}));
  std::vector<std::future<Resposta>> fs;
  // `i` is captured by value because the loop changes it while threads run; the rest is captured
  // by reference. `fs` is declared after `vendas`, so it is destroyed first, and the futures wait
  // for their threads before the list they read goes away, even if an assertion ends the test
  // early.
  for (int i = 0; i < 32; ++i)
    fs.push_back(std::async(std::launch::async, [&, i] {
      return Post("/api/v1/vendas/" + vendas[i] + "/finalizar",
                  json{{"pagamentos", {Pag(i % 2 ? "DINHEIRO" : "PIX", "3")}}}, "",
                  "k-" + std::to_string(i) + "-finalizar");
    }));
  std::vector<int64_t> numeros;
  for (auto& f : fs) {
    auto r = f.get();
    ASSERT_EQ(r.status, 200) << r.corpo;
    numeros.push_back(r.data()["numero"].get<int64_t>());
  }
  std::sort(numeros.begin(), numeros.end());
  // Once sorted, the numbers must be exactly 1 to 32, which rules out gaps and duplicates
  // together.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(numeros[i], i + 1);
  // The odd indexes pay in cash, 16 × 3 = 48, and the even ones by PIX, which writes nothing to
  // the drawer.
  EXPECT_EQ(Sql("SELECT ultimo_numero FROM sale_sequences"), "32");
  // Sixteen cash sales chained one after the other on the session's balance.
  EXPECT_EQ(Sql("SELECT saldo_posterior FROM cash_movements ORDER BY sequencia DESC LIMIT 1"), "48.00");
  // 1000 − 32 sales of one unit each; a lost update would leave more than 968.
  EXPECT_EQ(Sql("SELECT quantidade::text FROM inventories"), "968.0000");
}

// Shows that drawing a number belongs to the same transaction as the rest of the closing: when a
// later step fails, the counter goes back and the next sale leaves no gap.
TEST_F(Vendas, FinalizacaoDesfeitaDepoisDoNumeroDevolveONumero) {
  auto sessao = AbrirSessao("0");
  auto p = ProdutoComEstoque("P1", "10", "5");
  auto primeira = Venda({{p, "1"}});
  ASSERT_EQ(
      Post("/api/v1/vendas/" + primeira + "/finalizar", json{{"pagamentos", {Pag("PIX", "10")}}}).data()["numero"], 1);
  // Created while the drawer is still open. Its payment must be in cash, since the refusal comes
  // from the cash line.
  auto venda = Venda({{p, "1"}});
  // The drawer closes first: the cash line, written after the number is taken, is refused.
  ASSERT_EQ(Post("/api/v1/caixas/sessoes/" + sessao + "/fechar", json{{"valor_contado", "0"}}).status, 200);
  auto antes = Estado();
  auto r = Post("/api/v1/vendas/" + venda + "/finalizar", json{{"pagamentos", {Pag("DINHEIRO", "10")}}});
  EXPECT_EQ(r.status, 409) << r.corpo;
  EXPECT_EQ(r.codigo(), "CASH_SESSION_NOT_OPEN");
  EXPECT_EQ(Estado(), antes);
  // Still the number of the first sale; the 2 drawn by the refused closing was returned, and the
  // sale below receives it.
  EXPECT_EQ(Sql("SELECT ultimo_numero FROM sale_sequences"), "1");
  AbrirSessao("0", "02");
  auto outra = Venda({{p, "1"}});
  EXPECT_EQ(Post("/api/v1/vendas/" + outra + "/finalizar", json{{"pagamentos", {Pag("PIX", "10")}}}).data()["numero"],
            2);
}

// Races a cash sale against the closing of its own session. Either order is valid, but the amounts
// must agree with it: the sale is counted in the closing, or it is refused and leaves nothing
// behind.
TEST_F(Vendas, FechamentoConcorrendoComVendaEmDinheiroContaAVendaOuARecusa) {
  auto p = ProdutoComEstoque("P1", "10", "100");
  int contadas = 0, recusadas = 0;
  for (int rodada = 0; rodada < 6; ++rodada) {
    // The session is closed at the end of each round, so every round opens its own, with a
    // distinct code from R0 to R5.
    auto sessao = AbrirSessao("5", "R" + std::to_string(rodada));
    auto venda = Venda({{p, "1"}});
    auto fin = std::async(std::launch::async, [&] {
      return Post("/api/v1/vendas/" + venda + "/finalizar", json{{"pagamentos", {Pag("DINHEIRO", "10")}}});
    });
    auto fec = std::async(std::launch::async, [&] {
      return Post("/api/v1/caixas/sessoes/" + sessao + "/fechar", json{{"valor_contado", "5"}});
    });
    auto rf = fin.get();
    auto rc = fec.get();
    // The closing must succeed whichever side wins; only the sale may be turned away.
    ASSERT_EQ(rc.status, 200) << rc.corpo;
    if (rf.status == 200) {
      ++contadas;
      // The sale came first: 5 + 10 = 15. The movement list after it shows VENDA before
      // FECHAMENTO, so nothing was written to the session once it had closed.
      EXPECT_EQ(rc.data()["valor_fechamento_calculado"], "15");
      EXPECT_EQ(
          Sql("SELECT string_agg(tipo, ',' ORDER BY sequencia) FROM cash_movements WHERE session_id = $1", {sessao}),
          "ABERTURA,VENDA,FECHAMENTO");
    } else {
      ++recusadas;
      EXPECT_EQ(rf.status, 409) << rf.corpo;
      EXPECT_EQ(rf.codigo(), "CASH_SESSION_NOT_OPEN");
      EXPECT_EQ(rc.data()["valor_fechamento_calculado"], "5");
      // A refused sale stays open with its unit still reserved and no payment, ready to be closed
      // elsewhere or cancelled.
      EXPECT_EQ(Sql("SELECT status FROM sales WHERE id = $1", {venda}), "ABERTA");
      EXPECT_EQ(Sql("SELECT count(*) FROM sale_payments WHERE sale_id = $1", {venda}), "0");
      // Reads the balance without a filter, which works because there is only one product and
      // earlier rounds left nothing reserved. Without the cancellation below, the next refused
      // round would find 2.
      EXPECT_EQ(Sql("SELECT quantidade_reservada::text FROM inventories"), "1.0000");
      // Leave the stock clean for the next round.
      ASSERT_EQ(Post("/api/v1/vendas/" + venda + "/cancelar", json{{"motivo", "Caixa fechado"}}).status, 200);
    }
  }
  // Timing decides who wins each round, so only the sum of the two outcomes is fixed.
  EXPECT_EQ(contadas + recusadas, 6);
}

// Repeats one request with the same key and body, as a client would after losing the answer. The
// second call must return the first result without running the closing again; otherwise it would
// fail, since the sale is no longer open.
TEST_F(Vendas, FinalizarRepetidoComAMesmaChaveRespondeOMesmoEGravaUmaVez) {
  AbrirSessao("0");
  auto p = ProdutoComEstoque("P1", "12.5", "5");
  auto venda = Venda({{p, "2"}});
  auto corpo = json{{"pagamentos", {Pag("DINHEIRO", "25", {{"valor_recebido", "30"}})}}};
  auto a = Post("/api/v1/vendas/" + venda + "/finalizar", corpo, "", "mesma-chave-1");
  auto b = Post("/api/v1/vendas/" + venda + "/finalizar", corpo, "", "mesma-chave-1");
  ASSERT_EQ(a.status, 200) << a.corpo;
  EXPECT_EQ(b.status, 200) << b.corpo;
  // `replay` tells a repeated answer from a fresh one, which status and data alone can't do
  // because they are identical.
  EXPECT_EQ(b.replay, "true");
  EXPECT_EQ(a.data(), b.data());
  // Payments, cash and stock are counted separately, because running the closing twice could
  // repeat any one of them.
  EXPECT_EQ(Sql("SELECT count(*) FROM sale_payments"), "1");
  EXPECT_EQ(Sql("SELECT count(*) FROM cash_movements WHERE tipo = 'VENDA'"), "1");
  EXPECT_EQ(Sql("SELECT count(*) FROM inventory_movements WHERE tipo = 'VENDA'"), "1");
  // A new key finds the sale no longer open.
  EXPECT_EQ(Post("/api/v1/vendas/" + venda + "/finalizar", corpo, "", "outra-chave-1").codigo(), "SALE_NOT_OPEN");
}

// Mixes a partial return with a later cancellation of the same sale. Neither money nor stock may
// come back twice: the session's lines add up to 200 + 90 − 54 − 36 = 200, the opening amount.
TEST_F(Vendas, DevolucaoReembolsaOQueFoiPagoECancelamentoNaoReembolsaDuasVezes) {
  auto sessao = AbrirSessao("200");
  auto a = ProdutoComEstoque("A", "60", "10");
  auto b = ProdutoComEstoque("B", "40", "10");
  auto venda = Venda({{a, "1"}, {b, "1"}});
  auto f =
      Post("/api/v1/vendas/" + venda + "/finalizar", json{{"desconto", "10"}, {"pagamentos", {Pag("DINHEIRO", "90")}}});
  ASSERT_EQ(f.status, 200) << f.corpo;
  // Relies on the items coming back in the order in which they were added, so index 0 is the line
  // of 60.
  auto linhaA = f.data()["itens"][0]["id"].get<std::string>();
  // Line A (60 of 100) carries 6.00 of the 10.00 discount: 54 comes back, not 60.
  auto d1 =
      Post("/api/v1/vendas/" + venda + "/devolucoes", json{{"itens", {{{"sale_item_id", linhaA}, {"quantidade", 1}}}}});
  ASSERT_EQ(d1.status, 201) << d1.corpo;
  EXPECT_EQ(d1.data()["valor_total"], "54");
  // In a return `total` is a flag for whether everything came back, not an amount; here line B is
  // still with the customer.
  EXPECT_EQ(d1.data()["total"], false);
  // Cancelling takes out the cash paid less what the return already paid: 90 − 54 = 36.
  auto c = Post("/api/v1/vendas/" + venda + "/cancelar", json{{"motivo", "Cliente desistiu"}});
  ASSERT_EQ(c.status, 200) << c.corpo;
  EXPECT_EQ(c.data()["status"], "CANCELADA");
  EXPECT_EQ(Sql("SELECT string_agg(tipo || ':' || valor::text, ',' ORDER BY sequencia) FROM cash_movements "
                "WHERE session_id = $1",
                {sessao}),
            "ABERTURA:200.00,VENDA:90.00,DEVOLUCAO:-54.00,CANCELAMENTO:-36.00");
  // Both products are back at 10: A through the return and B through the cancellation. A second
  // restock of A would show as 11.
  EXPECT_EQ(Sql("SELECT string_agg(quantidade::text, ',' ORDER BY quantidade) FROM inventories"), "10.0000,10.0000");
}

// Leaving the body out means returning everything still held by the customer, here 3 × 10 = 30. It
// then checks that DEVOLVIDA is a final state, with neither another return nor a cancellation
// allowed.
TEST_F(Vendas, DevolucaoSemCorpoDevolveTudoEMarcaDevolvida) {
  AbrirSessao("100");
  auto a = ProdutoComEstoque("A", "10", "10");
  auto venda = Venda({{a, "3"}});
  ASSERT_EQ(Post("/api/v1/vendas/" + venda + "/finalizar", json{{"pagamentos", {Pag("PIX", "30")}}}).status, 200);
  auto d = Post("/api/v1/vendas/" + venda + "/devolucoes", std::nullopt);
  ASSERT_EQ(d.status, 201) << d.corpo;
  EXPECT_EQ(d.data()["valor_total"], "30");
  EXPECT_EQ(d.data()["total"], true);
  EXPECT_EQ(d.data()["venda"]["status"], "DEVOLVIDA");
  EXPECT_EQ(Post("/api/v1/vendas/" + venda + "/devolucoes", std::nullopt).codigo(), "SALE_ALREADY_RETURNED");
  EXPECT_EQ(Post("/api/v1/vendas/" + venda + "/cancelar", json{{"motivo", "xyz"}}).codigo(), "SALE_NOT_CANCELABLE");
}

// Tries to reopen and cancel a finalised sale under each fiscal status. A refused attempt leaves
// the sale finalised, which lets the same sale serve the next case.
TEST_F(Vendas, NotaFiscalVivaBloqueiaCancelarEReabrir) {
  AbrirSessao("0");
  auto a = ProdutoComEstoque("A", "10", "10");
  auto venda = Venda({{a, "1"}});
  ASSERT_EQ(Post("/api/v1/vendas/" + venda + "/finalizar", json{{"pagamentos", {Pag("PIX", "10")}}}).status, 200);
  // REJEITADO has to stay last: it is the case that really reopens the sale, and a case after it
  // would no longer start from a finalised one.
  struct Caso {
    std::string status, trecho;
  } casos[] = {{"CONTINGENCIA", "sem resposta da SEFAZ"},
               {"PROCESSANDO", "sem resposta da SEFAZ"},
               {"AUTORIZADO", "nota fiscal autorizada"},
               {"REJEITADO", ""}};
  for (const auto& c : casos) {
    // Clears the document of the previous case, so the sale has exactly one and the status under
    // test is the only one that can decide.
    Banco().Consultar("DELETE FROM fiscal_documents");
    Banco().Consultar(
        "INSERT INTO fiscal_documents (company_id, branch_id, sale_id, modelo, serie, numero, status, ambiente, "
        "provider) VALUES ($1, $2, $3, 65, 1, 1, $4, 'HOMOLOGACAO', 'SIMULADO')",
        {empresaA.String(), matrizA.String(), venda, c.status});
    auto r = Post("/api/v1/vendas/" + venda + "/reabrir", std::nullopt);
    // A case without `trecho` is one that should not block; it stops here because the sale has
    // just been reopened and the checks for refusals no longer apply.
    if (c.trecho.empty()) {
      EXPECT_EQ(r.status, 200) << c.status << r.corpo;
      continue;
    }
    EXPECT_EQ(r.codigo(), "SALE_HAS_FISCAL_DOCUMENT") << c.status;
    EXPECT_NE(r.mensagem().find(c.trecho), std::string::npos) << c.status << r.corpo;
    auto k = Post("/api/v1/vendas/" + venda + "/cancelar", json{{"motivo", "Erro"}});
    EXPECT_EQ(k.codigo(), "SALE_HAS_FISCAL_DOCUMENT") << c.status;
  }
}

// A discount of 10 on a sale of 10 leaves nothing to pay, and an empty list adds up to that zero.
// The list must still be sent: leaving out `pagamentos` altogether is refused as a missing field
// in the refusals test.
TEST_F(Vendas, VendaTotalZeroFinalizaSemPagamentos) {
  AbrirSessao("0");
  auto a = ProdutoComEstoque("A", "10", "10");
  auto venda = Venda({{a, "1"}});
  auto f = Post("/api/v1/vendas/" + venda + "/finalizar", json{{"desconto", "10"}, {"pagamentos", json::array()}});
  ASSERT_EQ(f.status, 200) << f.corpo;
  EXPECT_EQ(f.data()["total"], "0");
  EXPECT_EQ(f.data()["numero"], 1);
}

TEST_F(Vendas, ListaFiltraPorDiaDaLojaEValidaFiltros) {
  AbrirSessao("0");
  auto a = ProdutoComEstoque("A", "10", "10");
  auto venda = Venda({{a, "1"}});
  // Opened at 23:30 of 30 September in São Paulo (02:30 UTC the next day).
  Banco().Consultar("UPDATE sales SET created_at = '2026-09-30T23:30:00-03:00' WHERE id = $1", {venda});
  // A plain date covers the whole day in the store's time zone, with `fim` included. Cutting the
  // days in UTC would place this sale on 1 October and return 0.
  auto dia = Get("/api/v1/vendas?inicio=2026-09-30&fim=2026-09-30");
  ASSERT_EQ(dia.status, 200) << dia.corpo;
  EXPECT_EQ(dia.corpo["pagination"]["total"], 1);
  EXPECT_EQ(Get("/api/v1/vendas?fim=2026-09-29").corpo["pagination"]["total"], 0);
  // The sale's 02:30 UTC falls after this midnight and is still expected in the list, so a
  // timestamp in `fim` is not a cut at that exact instant.
  EXPECT_EQ(Get("/api/v1/vendas?fim=2026-10-01T00:00:00Z").corpo["pagination"]["total"], 1);
  // Status values are case sensitive; the lower-case form is refused, not ignored or converted.
  EXPECT_EQ(Get("/api/v1/vendas?status=aberta").codigo(), "INVALID_STATUS");
  // The whole text must be a number; reading the leading 12 and dropping the letter would search
  // for the wrong sale.
  EXPECT_EQ(Get("/api/v1/vendas?numero=12a").corpo["error"]["fields"]["numero"], "Número inválido");
  EXPECT_EQ(Get("/api/v1/vendas?inicio=01/09/2026").corpo["error"]["fields"]["inicio"],
            "Data inválida: use AAAA-MM-DD ou RFC 3339");
}

// Takes one open sale through edits of lines and header until it is cancelled. The steps build on
// each other, so the reserved quantity, the removal log and the totals expected at one point
// depend on all the edits before it. The price of 3.333 makes rounding show.
TEST_F(Vendas, ItensReservasRemocoesECabecalho) {
  AbrirSessao("0");
  auto p = ProdutoComEstoque("P1", "3.333", "10");
  auto cliente = Cliente("Ana");
  auto venda = Venda({{p, "5"}, {p, "1"}});
  // Two scans of one product: two lines, one reservation holding both.
  EXPECT_EQ(Sql("SELECT string_agg(quantidade::text, ',') FROM inventory_reservations WHERE status = 'ATIVA'"),
            "6.0000");
  auto v = Get("/api/v1/vendas/" + venda).data();
  ASSERT_EQ(v["itens"].size(), 2u);
  EXPECT_EQ(v["itens"][0]["total"], "16.67");  // 5 × 3.333 = 16.665
  // Both ids are read now because the first line is removed later, and the second one is still
  // edited after that.
  auto l1 = v["itens"][0]["id"].get<std::string>(), l2 = v["itens"][1]["id"].get<std::string>();

  // 5 → 2 logs 3 units valued at the old price (9.999 → 10.00) and releases only the difference.
  ASSERT_EQ(Chamar("PATCH", "/api/v1/vendas/" + venda + "/itens/" + l1, json{{"quantidade", 2}}).status, 200);
  EXPECT_EQ(Sql("SELECT quantidade::text || ':' || valor::text FROM sale_item_removals"), "3.0000:10.00");
  // 2 units on the first line plus 1 on the second, held by the same reservation.
  EXPECT_EQ(Sql("SELECT quantidade_reservada::text FROM inventories"), "3.0000");
  // Beyond the free stock: refused, the line and its reservation unchanged.
  auto mais = Chamar("PATCH", "/api/v1/vendas/" + venda + "/itens/" + l1, json{{"quantidade", 20}});
  EXPECT_EQ(mais.codigo(), "INSUFFICIENT_STOCK");
  EXPECT_EQ(Sql("SELECT quantidade_reservada::text FROM inventories"), "3.0000");

  // A header discount shrinks with the subtotal instead of blocking a removal.
  auto cab =
      Chamar("PATCH", "/api/v1/vendas/" + venda, json{{"desconto", "9"}, {"frete", "1"}, {"customer_id", cliente}});
  ASSERT_EQ(cab.status, 200) << cab.corpo;
  // Each line is rounded before the sum: 2 × 3.333 = 6.666 becomes 6.67 and 3.333 becomes 3.33,
  // giving 10.00. Adding first would give 9.999.
  EXPECT_EQ(cab.data()["subtotal"], "10");  // 6.67 + 3.33
  // 10 − 9 of discount + 1 of freight = 2.
  EXPECT_EQ(cab.data()["total"], "2");
  EXPECT_EQ(cab.data()["cliente"], "Ana");
  auto rem = Chamar("DELETE", "/api/v1/vendas/" + venda + "/itens/" + l1);
  ASSERT_EQ(rem.status, 200) << rem.corpo;
  EXPECT_EQ(rem.corpo["message"], "Item removido da venda");
  // With 3.33 left as subtotal, the discount of 9 is capped at 3.33 and not reduced in proportion,
  // which would give about 3.00. Only the freight of 1 remains to be paid.
  EXPECT_EQ(rem.data()["desconto"], "3.33");
  EXPECT_EQ(rem.data()["total"], "1");
  EXPECT_EQ(Sql("SELECT string_agg(valor::text, ',' ORDER BY created_at, valor) FROM sale_item_removals"),
            "10.00,6.67");
  EXPECT_EQ(Sql("SELECT quantidade_reservada::text FROM inventories"), "1.0000");

  // The cap applies only when a removal lowers the subtotal. A discount typed in above the
  // subtotal, 5 against 3.33, is refused.
  EXPECT_EQ(Chamar("PATCH", "/api/v1/vendas/" + venda, json{{"desconto", "5"}}).codigo(), "INVALID_SALE_TOTALS");
  EXPECT_EQ(Chamar("PATCH", "/api/v1/vendas/" + venda, json{{"customer_id", cliente}, {"remover_cliente", true}})
                .corpo["error"]["fields"]["remover_cliente"],
            "Informe o cliente ou peça a remoção, não os dois");
  auto sem = Chamar("PATCH", "/api/v1/vendas/" + venda, json{{"remover_cliente", true}});
  EXPECT_FALSE(sem.data().contains("cliente"));
  // Still the capped value, so the refused discount of 5 was not stored.
  EXPECT_EQ(sem.data()["desconto"], "3.33");
  auto caixaSoVende = Token({"sales.read", "sales.create"});
  EXPECT_EQ(
      Chamar("PATCH", "/api/v1/vendas/" + venda + "/itens/" + l2, json{{"preco_unitario", "1"}}, caixaSoVende).codigo(),
      "PERMISSION_DENIED");
  // The same user who may not lower a price can send a discount of zero, since that gives nothing
  // away; the permission depends on the value and not on the field being present.
  EXPECT_EQ(Chamar("PATCH", "/api/v1/vendas/" + venda + "/itens/" + l2, json{{"desconto", "0"}}, caixaSoVende).status,
            200);
  // Two units are worth 6.67, less than the discount of 7, so the line would go below zero.
  EXPECT_EQ(Post("/api/v1/vendas/" + venda + "/itens", json{{"product_id", p}, {"quantidade", 2}, {"desconto", "7"}})
                .codigo(),
            "INVALID_SALE_ITEM");
  EXPECT_EQ(
      Chamar("PATCH", "/api/v1/vendas/nao-e-uuid/itens/" + l2, json{{"desconto", "0"}}).corpo["error"]["fields"]["id"],
      "Identificador inválido");

  // Cancelling an open sale gives back every reservation and burns no number.
  auto c = Post("/api/v1/vendas/" + venda + "/cancelar", json{{"motivo", "Desistiu"}});
  // An open sale holds stock but no money, so cancelling it only releases the last reserved unit,
  // and it ends without ever having a number.
  ASSERT_EQ(c.status, 200) << c.corpo;
  EXPECT_TRUE(c.data()["numero"].is_null());
  EXPECT_EQ(Sql("SELECT quantidade_reservada::text FROM inventories"), "0.0000");
  EXPECT_EQ(Post("/api/v1/vendas/" + venda + "/cancelar", json{{"motivo", "De novo"}}).mensagem(),
            "Venda com situação CANCELADA não pode ser cancelada");
}

// Covers cancelling after the session of the sale was closed. A closed session takes no more
// movements, so the refund has to leave the caller's own open session, and without one the
// cancellation fails.
TEST_F(Vendas, EstornoEmSessaoFechadaVaiParaASessaoDoUsuarioETituloComBaixaBloqueia) {
  auto s1 = AbrirSessao("100", "01");
  auto p = ProdutoComEstoque("P1", "50", "10");
  auto cliente = Cliente("Rui");
  auto a = Venda({{p, "1"}});
  ASSERT_EQ(Post("/api/v1/vendas/" + a + "/finalizar", json{{"pagamentos", {Pag("DINHEIRO", "30"), Pag("PIX", "20")}}})
                .status,
            200);
  auto b = Venda({{p, "1"}}, cliente);
  ASSERT_EQ(Post("/api/v1/vendas/" + b + "/finalizar",
                 json{{"pagamentos", {Pag("BOLETO", "50", {{"vencimento", "2026-05-05"}})}}})
                .status,
            200);
  // 100 of float + 30 in cash from the first sale. The PIX and BOLETO amounts are not in the
  // drawer, so the counted 130 leaves no difference.
  ASSERT_EQ(Post("/api/v1/caixas/sessoes/" + s1 + "/fechar", json{{"valor_contado", "130"}}).status, 200);

  // Without an open session of his own the caller cannot take the cash back.
  auto sem = Post("/api/v1/vendas/" + a + "/cancelar", json{{"motivo", "Erro de digitação"}});
  // 404 here, while closing a sale in cash on a closed drawer answers 409 with the same code;
  // clients must not tell the two apart by the code alone.
  EXPECT_EQ(sem.status, 404);
  EXPECT_EQ(sem.codigo(), "CASH_SESSION_NOT_OPEN");
  EXPECT_EQ(Sql("SELECT status FROM sales WHERE id = $1", {a}), "FINALIZADA");
  // The sale's session is closed, so reopening is refused.
  EXPECT_EQ(Post("/api/v1/vendas/" + a + "/reabrir", std::nullopt).codigo(), "CASH_SESSION_CLOSED");

  auto s2 = AbrirSessao("40", "02");
  auto c = Post("/api/v1/vendas/" + a + "/cancelar", json{{"motivo", "Erro de digitação"}});
  ASSERT_EQ(c.status, 200) << c.corpo;
  // A finalised sale keeps its number when cancelled, unlike one cancelled while open, which never
  // had any.
  EXPECT_EQ(c.data()["numero"], 1);
  // Only the 30 paid in cash leaves the drawer, 40 − 30 = 10; the 20 paid by PIX moves nothing
  // here.
  EXPECT_EQ(Sql("SELECT string_agg(tipo || ':' || valor::text || ':' || saldo_posterior::text, ',' ORDER BY sequencia) "
                "FROM cash_movements WHERE session_id = $1",
                {s2}),
            "ABERTURA:40.00:40.00,CANCELAMENTO:-30.00:10.00");
  // The closed session keeps its stored amounts; its summary follows the sales' status.
  auto fechada = Get("/api/v1/caixas/sessoes/" + s1).data();
  // The calculated value was stored at closing and does not change. The summary is worked out when
  // read, so the cancelled sale's cash and PIX are gone and only the BOLETO of the other sale is
  // left.
  EXPECT_EQ(fechada["valor_fechamento_calculado"], "130");
  EXPECT_EQ(fechada["resumo"]["por_forma"], json::parse(R"([{"forma":"BOLETO","valor":"50","quantidade":1}])"));
  EXPECT_EQ(Sql("SELECT audit_logs.descricao FROM audit_logs WHERE acao = 'CANCEL'"),
            "Venda cancelada: Erro de digitação");

  // A receivable with money received blocks cancelling; nothing changes.
  Banco().Consultar("UPDATE accounts_receivable SET valor_pago = 10, status = 'PARCIAL' WHERE sale_id = $1", {b});
  // Read after the receivable was marked as partly paid, so the comparison sees only what the
  // refused cancellation might have written.
  auto antes = Estado();
  auto k = Post("/api/v1/vendas/" + b + "/cancelar", json{{"motivo", "Desistência"}});
  EXPECT_EQ(k.status, 409);
  EXPECT_EQ(k.codigo(), "FINANCIAL_TITLE_HAS_SETTLEMENTS");
  EXPECT_EQ(Estado(), antes);
}

// Checks that a surcharge on a line reaches the line total, subtotal, sale total, payment check,
// change, cash line and receipt with the same value: 2 × 10 + 1.50 = 21.50.
TEST_F(Vendas, AcrescimoDaLinhaSomaAoTotalDaVendaEDoCupom) {
  AbrirSessao("0");
  auto p = ProdutoComEstoque("P1", "10", "10");
  auto venda = Venda({});
  auto item =
      Post("/api/v1/vendas/" + venda + "/itens", json{{"product_id", p}, {"quantidade", 2}, {"acrescimo", "1.50"}});
  ASSERT_EQ(item.status, 201) << item.corpo;
  EXPECT_EQ(item.data()["itens"][0]["total"], "21.5");
  EXPECT_EQ(item.data()["subtotal"], "21.5");
  EXPECT_EQ(item.data()["total"], "21.5");
  // Changing the surcharge of the line recomputes from the quantity and price: 20 + 2.25.
  auto linha = item.data()["itens"][0]["id"].get<std::string>();
  auto mudou = Chamar("PATCH", "/api/v1/vendas/" + venda + "/itens/" + linha, json{{"acrescimo", "2.25"}});
  ASSERT_EQ(mudou.status, 200) << mudou.corpo;
  EXPECT_EQ(mudou.data()["total"], "22.25");
  // Puts the surcharge back to 1.5, because every amount below is based on 21.50.
  ASSERT_EQ(Chamar("PATCH", "/api/v1/vendas/" + venda + "/itens/" + linha, json{{"acrescimo", "1.5"}}).status, 200);

  // 21.49 and 21.51 are not the total; 21.50 is.
  for (const char* errado : {"21.49", "21.51", "18.5"})
    EXPECT_EQ(Post("/api/v1/vendas/" + venda + "/finalizar", json{{"pagamentos", {Pag("PIX", errado)}}}).codigo(),
              "PAYMENT_MISMATCH")
        << errado;
  // The refused attempts left the sale open, so it can still be closed. Among them 18.5 is 20 −
  // 1.5, the total that would result if the surcharge were subtracted. Change is 30 − 21.50 =
  // 8.50.
  auto f = Post("/api/v1/vendas/" + venda + "/finalizar",
                json{{"pagamentos", {Pag("DINHEIRO", "21.50", {{"valor_recebido", "30"}})}}});
  ASSERT_EQ(f.status, 200) << f.corpo;
  EXPECT_EQ(f.data()["troco"], "8.5");
  // What the terminal prints the receipt from: the sale as read back after the commit.
  auto cupom = Get("/api/v1/vendas/" + venda).data();
  EXPECT_EQ(cupom["subtotal"], "21.5");
  EXPECT_EQ(cupom["total"], "21.5");
  EXPECT_EQ(cupom["total_pago"], "21.5");
  ASSERT_EQ(cupom["itens"].size(), 1u);
  EXPECT_EQ(cupom["itens"][0]["quantidade"], "2");
  EXPECT_EQ(cupom["itens"][0]["preco_unitario"], "10");
  EXPECT_EQ(cupom["itens"][0]["acrescimo"], "1.5");
  EXPECT_EQ(cupom["itens"][0]["total"], "21.5");
  EXPECT_EQ(Sql("SELECT total::text || '/' || subtotal::text FROM sales WHERE id = $1", {venda}), "21.50/21.50");
  // The drawer records the 21.50 that stays in it, not the 30 handed over.
  EXPECT_EQ(Sql("SELECT valor::text FROM cash_movements WHERE tipo = 'VENDA'"), "21.50");
}

// Payments must add up to the total exactly: too much is refused like too little, whatever
// the form. Change is only what `valor_recebido` exceeds a money payment by.
TEST_F(Vendas, PagamentoAcimaDoTotalERecusadoSemGravarNada) {
  AbrirSessao("20");
  auto p = ProdutoComEstoque("P1", "100", "5");
  // The customer is set so that the deferred cases reach the check of the sum and are not refused
  // earlier for lacking one.
  auto venda = Venda({{p, "1"}}, Cliente("Clara"));
  // `soma` is the sum as the message prints it, always with two decimals. The card case shows
  // rounding before the comparison: 100.005 becomes 100.01 and is refused, even though the excess
  // is only half a cent.
  struct Caso {
    json pagamentos;
    std::string soma;
  } casos[] = {
      {{Pag("PIX", "100.01")}, "100.01"},
      {{Pag("DINHEIRO", "100.01")}, "100.01"},
      {{Pag("DINHEIRO", "150", {{"valor_recebido", "150"}})}, "150.00"},
      {{Pag("CARTAO_CREDITO", "100.005")}, "100.01"},
      {{Pag("PIX", "60"), Pag("DINHEIRO", "50")}, "110.00"},
      {{Pag("BOLETO", "100.01", {{"vencimento", "2026-03-10"}})}, "100.01"},
      {{Pag("PIX", "99.99"), Pag("VALE", "0.02", {{"vencimento", "2026-03-10"}})}, "100.01"},
  };
  for (const auto& c : casos) {
    auto antes = Estado();
    auto r = Post("/api/v1/vendas/" + venda + "/finalizar", json{{"pagamentos", c.pagamentos}});
    EXPECT_EQ(r.status, 422) << c.pagamentos << r.corpo;
    EXPECT_EQ(r.codigo(), "PAYMENT_MISMATCH") << c.pagamentos;
    EXPECT_EQ(r.mensagem(), "A soma dos pagamentos (" + c.soma + ") não confere com o total da venda (100.00)")
        << c.pagamentos;
    EXPECT_EQ(Estado(), antes) << c.pagamentos;
  }
  // The same 150 in notes is accepted once `valor` is the 100 owed and only `valor_recebido` is
  // 150. The drawer then grows by 100, from 20 to 120, with the change of 50 already left out.
  auto ok = Post("/api/v1/vendas/" + venda + "/finalizar",
                 json{{"pagamentos", {Pag("DINHEIRO", "100", {{"valor_recebido", "150"}})}}});
  ASSERT_EQ(ok.status, 200) << ok.corpo;
  EXPECT_EQ(ok.data()["troco"], "50");
  EXPECT_EQ(Sql("SELECT saldo_posterior::text FROM cash_movements ORDER BY sequencia DESC LIMIT 1"), "120.00");
}

// A sale split over several payments keeps them in the order they were taken, the order the
// receipt and the NFC-e list them in: all are written in one transaction, at one instant.
TEST_F(Vendas, PagamentosVoltamNaOrdemEmQueForamRecebidos) {
  AbrirSessao("0");
  auto p = ProdutoComEstoque("P1", "100", "5");
  auto venda = Venda({{p, "1"}}, Cliente("Rosa"));
  // The order follows no alphabet, so a list sorted by name would not pass.
  const std::vector<std::string> formas = {"DINHEIRO",      "CARTAO_CREDITO", "PIX",    "CARTAO_DEBITO",
                                           "TRANSFERENCIA", "VALE",           "OUTROS", "CHEQUE"};
  json pagamentos = json::array();
  // Seven payments of 12 and a last one of 16 make 100. The equal amounts also mean that sorting
  // by value could not restore the order by itself.
  for (size_t i = 0; i < formas.size(); ++i) pagamentos.push_back(Pag(formas[i], i + 1 < formas.size() ? "12" : "16"));
  auto f = Post("/api/v1/vendas/" + venda + "/finalizar", json{{"pagamentos", pagamentos}});
  ASSERT_EQ(f.status, 200) << f.corpo;
  // Reduces a sale to its list of payment forms, so both answers are compared with what was sent.
  auto lidas = [](const json& v) {
    std::vector<std::string> r;
    for (const auto& x : v["pagamentos"]) r.push_back(x["forma"]);
    return r;
  };
  EXPECT_EQ(lidas(f.data()), formas);
  // The closing could echo the request, so the order is also checked on a separate read of the
  // sale.
  EXPECT_EQ(lidas(Get("/api/v1/vendas/" + venda).data()), formas);
}

// Each deferred payment is one receivable numbered by its place among the deferred ones
// only, out of how many there are.
TEST_F(Vendas, PagamentosAPrazoViramParcelasUmEDoisDeDois) {
  AbrirSessao("0");
  auto p = ProdutoComEstoque("P1", "50", "5");
  auto cliente = Cliente("Paulo");
  auto venda = Venda({{p, "2"}}, cliente);
  auto f = Post("/api/v1/vendas/" + venda + "/finalizar",
                json{{"pagamentos",
                      {Pag("PIX", "10"), Pag("BOLETO", "50", {{"vencimento", "2026-03-10"}}),
                       Pag("VALE", "40", {{"vencimento", "2026-04-10"}})}}});
  ASSERT_EQ(f.status, 200) << f.corpo;
  EXPECT_EQ(Sql("SELECT string_agg(concat_ws(';', parcela || '/' || total_parcelas, descricao, vencimento, "
                "valor_original, customer_id, documento), ' | ' ORDER BY parcela) FROM accounts_receivable "
                "WHERE sale_id = $1",
                {venda}),
            "1/2;Venda 1/1 - BOLETO;2026-03-10;50.00;" + cliente + ";1/1 | 2/2;Venda 1/1 - VALE;2026-04-10;40.00;" +
                cliente + ";1/1");
}

// Every write route of the counter, and reading a sale, by another company's user with this
// company's ids: not found, and no table changes. That user has an open session and a sale
// of its own, so nothing but the company stops the call.
TEST_F(Vendas, OutraEmpresaNaoLeNemAlteraVendaPorNenhumaRota) {
  AbrirSessao("50");
  auto p = ProdutoComEstoque("P1", "10", "20");
  // Needed for the last case of the table, where no stock balance exists that could stop the other
  // company's call by itself.
  auto semEstoque = Produto(empresaA, "S1", "Serviço de A", false).String();
  auto cliente = Cliente("Cliente de A");
  auto aberta = Venda({{p, "2"}}, cliente);
  auto linha = Get("/api/v1/vendas/" + aberta).data()["itens"][0]["id"].get<std::string>();
  // A finalised sale beside the open one, because returning and reopening apply only to a sale
  // that was closed; on an open one the state could be what refuses the call.
  auto fechada = Venda({{p, "1"}}, cliente);
  ASSERT_EQ(Post("/api/v1/vendas/" + fechada + "/finalizar", json{{"pagamentos", {Pag("DINHEIRO", "10")}}}).status,
            200);

  // The token of the other company's user. It carries every permission, so no refusal below can
  // come from a missing one.
  auto b = Token({"*"}, false);
  auto caixaB = Post("/api/v1/caixas", json{{"codigo", "B1"}, {"nome", "Caixa de B"}}, b);
  ASSERT_EQ(caixaB.status, 201) << caixaB.corpo;
  ASSERT_EQ(Post("/api/v1/caixas/sessoes", json{{"cash_register_id", caixaB.data()["id"]}}, b).status, 201);
  auto vendaB = Post("/api/v1/vendas", json::object(), b);
  ASSERT_EQ(vendaB.status, 201) << vendaB.corpo;
  // The other company's own sale, used to test the reverse path: the sale is allowed, but the
  // customer or product named in it is not.
  std::string deB = vendaB.data()["id"];

  // `corpo` is optional so that reads and deletions can go out without a body.
  struct Caso {
    std::string metodo, caminho;
    std::optional<json> corpo;
    std::string codigo;
  } casos[] = {
      {"GET", "/api/v1/vendas/" + aberta, std::nullopt, "SALE_NOT_FOUND"},
      {"GET", "/api/v1/vendas/" + fechada, std::nullopt, "SALE_NOT_FOUND"},
      {"PATCH", "/api/v1/vendas/" + aberta, json{{"observacao", "de B"}, {"frete", "1"}}, "SALE_NOT_FOUND"},
      {"POST", "/api/v1/vendas/" + aberta + "/itens", json{{"product_id", p}, {"quantidade", 1}}, "SALE_NOT_FOUND"},
      {"PATCH", "/api/v1/vendas/" + aberta + "/itens/" + linha, json{{"quantidade", 1}}, "SALE_NOT_FOUND"},
      {"DELETE", "/api/v1/vendas/" + aberta + "/itens/" + linha, std::nullopt, "SALE_NOT_FOUND"},
      {"POST", "/api/v1/vendas/" + aberta + "/finalizar", json{{"pagamentos", {Pag("PIX", "20")}}}, "SALE_NOT_FOUND"},
      {"POST", "/api/v1/vendas/" + aberta + "/cancelar", json{{"motivo", "Desistiu"}}, "SALE_NOT_FOUND"},
      {"POST", "/api/v1/vendas/" + fechada + "/cancelar", json{{"motivo", "Desistiu"}}, "SALE_NOT_FOUND"},
      {"POST", "/api/v1/vendas/" + fechada + "/reabrir", json::object(), "SALE_NOT_FOUND"},
      {"POST", "/api/v1/vendas/" + fechada + "/devolucoes", json::object(), "SALE_NOT_FOUND"},
      // This company's customer and product named in the other company's own sale.
      {"POST", "/api/v1/vendas", json{{"customer_id", cliente}}, "CUSTOMER_NOT_FOUND"},
      {"PATCH", "/api/v1/vendas/" + deB, json{{"customer_id", cliente}}, "CUSTOMER_NOT_FOUND"},
      {"POST", "/api/v1/vendas/" + deB + "/itens", json{{"product_id", p}, {"quantidade", 1}}, "PRODUCT_NOT_FOUND"},
      // Without stock control no balance lookup stands in for the product's own company check.
      {"POST", "/api/v1/vendas/" + deB + "/itens", json{{"product_id", semEstoque}, {"quantidade", 1}},
       "PRODUCT_NOT_FOUND"},
  };
  for (const auto& c : casos) {
    // Compares snapshots of the tables instead of single values. The list of changes is matched
    // against an empty one, so a failure prints what was changed.
    auto antes = testsupport::Fotografar(Banco());
    auto r = Chamar(c.metodo, c.caminho, c.corpo, b);
    // Every case expects 404, not 403, and the code names the record that was not found: the sale,
    // the customer or the product.
    EXPECT_EQ(r.status, 404) << c.metodo << " " << c.caminho << r.corpo;
    EXPECT_EQ(r.codigo(), c.codigo) << c.metodo << " " << c.caminho;
    EXPECT_EQ(testsupport::Mudancas(antes, testsupport::Fotografar(Banco())), std::vector<std::string>{})
        << c.metodo << " " << c.caminho;
  }
  // The owner still reads both.
  EXPECT_EQ(Get("/api/v1/vendas/" + aberta).data()["status"], "ABERTA");
  // Still FINALIZADA after the other company tried to cancel, reopen and return it.
  EXPECT_EQ(Get("/api/v1/vendas/" + fechada).data()["status"], "FINALIZADA");
}
