// Amounts and quantities over HTTP at the edges of what their columns hold, across the
// counter, the cash drawer, the payables, stock and purchases.
#include "vendas/cenario_test.h"

using namespace tivra;
using namespace tivra::vendas::teste;

namespace {

// Adds to the counter fixture a text snapshot of the database and a lookup for a sale's line. The
// tests take Tudo() once their setup is done, send calls that must be refused, and compare it
// again, so a refusal that still wrote something shows up as a text difference.
class Limites : public Balcao {
 protected:
  // What a refused call must leave as it was, beyond the counter's own tables.
  std::string Tudo() {
    // Row counts catch inserts, and the aggregated values catch updates made in place, such as a
    // title's interest or a sale's freight. concat_ws skips nulls, so an aggregate over an empty
    // table drops out of the text instead of turning the whole snapshot null. A route that writes
    // some other table or column is only covered once that is added here.
    return Estado() + "|" +
           Sql("SELECT concat_ws('|', (SELECT count(*) FROM accounts_payable), "
               "(SELECT string_agg(valor_pago::text, ',') FROM accounts_payable), "
               "(SELECT count(*) FROM financial_transactions), (SELECT count(*) FROM purchase_items), "
               "(SELECT count(*) FROM purchase_payments), "
               "(SELECT string_agg(desconto::text || '/' || frete::text || '/' || seguro::text, ',') FROM purchases), "
               "(SELECT count(*) FROM inventory_counts), "
               "(SELECT string_agg(quantidade::text || '/' || total::text, ',' ORDER BY id) FROM sale_items), "
               "(SELECT string_agg(acrescimo::text || '/' || frete::text, ',' ORDER BY id) FROM sales), "
               "(SELECT string_agg(status || '/' || total::text || '/' || subtotal::text, ',' ORDER BY id) "
               "FROM purchases), "
               "(SELECT string_agg(juros::text || '/' || multa::text, ',' ORDER BY id) FROM accounts_payable), "
               "(SELECT string_agg(rateio::text, ',' ORDER BY id) FROM purchase_items))");
  }
  std::string ItemDaVenda(const std::string& venda) {
    // Takes the lowest id, which is the sale's only line in these tests: they call this on sales
    // built with a single product.
    return Sql("SELECT id FROM sale_items WHERE sale_id = $1 ORDER BY id LIMIT 1", {venda});
  }
};

// One field of one route. The same body is reused for each bad value, with just the pointed field
// replaced.
struct Rota {
  std::string metodo, caminho;
  json corpo;            // a body the route would take
  // A JSON pointer, so it can reach into an array: /pagamentos/0/valor is the valor of the first
  // payment.
  std::string ponteiro;  // where the value under test goes in it
};

}  // namespace

// Every amount and quantity those routes take, with values no column of theirs can hold: a
// 422 on the field, never a database failure, and nothing written.
TEST_F(Limites, NumeroAlemDaColunaEh422NoCampoENadaEhGravado) {
  AbrirSessao("100");
  auto sessao = Sql("SELECT id FROM cash_sessions WHERE status = 'ABERTA'");
  auto p = ProdutoComEstoque("P1", "10", "50");
  auto aberta = Venda({{p, "1"}});
  auto item = ItemDaVenda(aberta);
  auto vendida = Venda({{p, "2"}});
  auto itemVendido = ItemDaVenda(vendida);
  // The two units are paid in full with 20. ASSERT ends the test if this fails, so the return
  // below is never judged against a sale that was left open.
  ASSERT_EQ(
      Post("/api/v1/vendas/" + vendida + "/finalizar", json{{"pagamentos", {{{"forma", "DINHEIRO"}, {"valor", "20"}}}}})
          .status,
      200);
  auto titulo = Post("/api/v1/financeiro/contas-pagar",
                     json{{"descricao", "Aluguel"}, {"valor", "100"}, {"vencimento", "2027-01-10"}})
                    .data()
                    .value("id", "");
  // value("id", "") yields an empty string when the reply carries no id, and an empty id would
  // bend the paths built from it below.
  ASSERT_FALSE(titulo.empty());
  auto compra = Post("/api/v1/compras", json::object()).data().value("id", "");
  ASSERT_FALSE(compra.empty());
  auto contagem = Uuid::V4().String();  // decoding comes before any lookup
  // Like contagem, this id belongs to no row: the transfer has to be refused on its quantity
  // before the branch is looked up.
  auto outraFilial = Uuid::V4().String();

  const std::string v = "/api/v1/vendas/", c = "/api/v1/compras/", pagar = "/api/v1/financeiro/contas-pagar";
  // These bodies hold ordinary values, so the number put in by the loop is the only oversized one.
  // In the nested braces, a list of key and value pairs becomes an object and one more level of
  // braces makes an array around it: pagamentos is an array of one object.
  json item1 = {{"product_id", p}, {"quantidade", "1"}};
  json pagamento = {{"pagamentos", {{{"forma", "DINHEIRO"}, {"valor", "10"}, {"valor_recebido", "10"}}}}};
  json devolucao = {{"itens", {{{"sale_item_id", itemVendido}, {"quantidade", "1"}}}}};
  json tituloNovo = {{"descricao", "Luz"}, {"valor", "10"}, {"vencimento", "2027-01-10"}};
  json baixa = {{"valor", "10"}, {"forma", "PIX"}};
  json itemCompra = {{"product_id", p}, {"quantidade", "1"}, {"custo_unitario", "1"}};
  json parcelas = {{"parcelas", {{{"vencimento", "2027-01-10"}, {"valor", "1"}}}}};
  // A route appears once for each numeric field it takes. Where the body is an empty object, the
  // tested field is the only one sent; other fields may be reported missing too, since the loop
  // looks only at the message of the tested one.
  const Rota rotas[] = {
      {"POST", v + aberta + "/itens", item1, "/quantidade"},
      {"POST", v + aberta + "/itens", item1, "/preco_unitario"},
      {"POST", v + aberta + "/itens", item1, "/desconto"},
      {"POST", v + aberta + "/itens", item1, "/acrescimo"},
      {"PATCH", v + aberta + "/itens/" + item, json::object(), "/quantidade"},
      {"PATCH", v + aberta + "/itens/" + item, json::object(), "/preco_unitario"},
      {"PATCH", v + aberta + "/itens/" + item, json::object(), "/desconto"},
      {"PATCH", v + aberta, json::object(), "/desconto"},
      {"PATCH", v + aberta, json::object(), "/acrescimo"},
      {"PATCH", v + aberta, json::object(), "/frete"},
      {"POST", v + aberta + "/finalizar", pagamento, "/pagamentos/0/valor"},
      {"POST", v + aberta + "/finalizar", pagamento, "/pagamentos/0/valor_recebido"},
      {"POST", v + aberta + "/finalizar", pagamento, "/desconto"},
      {"POST", v + aberta + "/finalizar", pagamento, "/frete"},
      {"POST", v + vendida + "/devolucoes", devolucao, "/itens/0/quantidade"},
      {"POST", "/api/v1/caixas/sessoes/" + sessao + "/suprimento", json::object(), "/valor"},
      {"POST", "/api/v1/caixas/sessoes/" + sessao + "/sangria", json::object(), "/valor"},
      {"POST", "/api/v1/caixas/sessoes/" + sessao + "/fechar", json::object(), "/valor_contado"},
      {"POST", pagar, tituloNovo, "/valor"},
      {"POST", pagar + "/lancamentos", tituloNovo, "/valor"},
      {"POST", pagar + "/" + titulo + "/baixar", baixa, "/valor"},
      {"POST", pagar + "/" + titulo + "/baixar", baixa, "/juros"},
      {"POST", pagar + "/" + titulo + "/baixar", baixa, "/multa"},
      {"POST", pagar + "/" + titulo + "/baixar", baixa, "/desconto"},
      {"POST", "/api/v1/estoque/entradas", item1, "/quantidade"},
      {"POST", "/api/v1/estoque/entradas", item1, "/custo_unitario"},
      {"POST", "/api/v1/estoque/saidas", item1, "/quantidade"},
      {"POST", "/api/v1/estoque/ajustes", {{"product_id", p}}, "/quantidade_contada"},
      {"POST",
       "/api/v1/estoque/transferencias",
       {{"product_id", p}, {"destino_branch_id", outraFilial}},
       "/quantidade"},
      {"POST",
       "/api/v1/estoque/inventarios/" + contagem + "/itens",
       {{"itens", {{{"product_id", p}, {"quantidade_contada", "1"}}}}},
       "/itens/0/quantidade_contada"},
      {"POST", c + compra + "/itens", itemCompra, "/quantidade"},
      {"POST", c + compra + "/itens", itemCompra, "/custo_unitario"},
      {"POST", c + compra + "/itens", itemCompra, "/desconto"},
      {"POST", c + compra + "/itens", itemCompra, "/acrescimo"},
      {"PUT", c + compra, json::object(), "/desconto"},
      {"PUT", c + compra, json::object(), "/frete"},
      {"PUT", c + compra, json::object(), "/seguro"},
      {"PUT", c + compra, json::object(), "/outras_despesas"},
      {"PUT", c + compra + "/parcelas", parcelas, "/parcelas/0/valor"},
  };
  // Mixes the forms a number can arrive in: exponent strings, a real JSON number (1e13 parses as
  // floating point) and a string of twenty nines, which is beyond a 64-bit integer. 1e13 is the
  // tightest of them, just above the 9999999999999.99 that an amount can still hold.
  const json acima[] = {"1e15", "1e30", json::parse("1e13"), "99999999999999999999"};

  // One snapshot serves the whole table because none of the calls may write. A difference at the
  // end says that some call wrote, not which one.
  const std::string antes = Tudo();
  for (const auto& r : rotas) {
    // Errors are keyed by the last part of the pointer, without the array position:
    // /pagamentos/0/valor is looked up as valor, and /desconto as desconto.
    std::string campo = r.ponteiro.substr(r.ponteiro.rfind('/') + 1);
    for (const auto& valor : acima) {
      json corpo = r.corpo;
      // Indexing by pointer replaces the value if the key exists and creates it if not, which is
      // how the empty bodies get their field. It works on a fresh copy, so one bad value does not
      // carry over to the next.
      corpo[json::json_pointer(r.ponteiro)] = valor;
      auto resp = Chamar(r.metodo, r.caminho, corpo);
      std::string onde = r.metodo + " " + r.caminho + " " + r.ponteiro + " = " + valor.dump();
      EXPECT_EQ(resp.status, 422) << onde << ": " << resp.corpo;
      EXPECT_EQ(resp.corpo["error"]["fields"].value(campo, ""), "Valor acima do limite permitido")
          << onde << ": " << resp.corpo;
    }
  }
  EXPECT_EQ(Tudo(), antes);
}

// A supply or withdrawal is held to a realistic bound (CAIXA_LIMITE_MOVIMENTO, ten million by
// default) well below what the column would take.
TEST_F(Limites, SuprimentoOuSangriaAcimaDoLimiteDoCaixaEhRecusado) {
  AbrirSessao("100");
  auto sessao = Sql("SELECT id FROM cash_sessions WHERE status = 'ABERTA'");
  const std::string base = "/api/v1/caixas/sessoes/" + sessao;
  const std::string antes = Tudo();
  // Either withdrawal is also far more than the 100 the session was opened with, yet the message
  // expected is the one about the limit.
  for (const char* rota : {"/suprimento", "/sangria"}) {
    // The first amount is a trillion, which an amount column would hold, so only the cash bound
    // can refuse it. The second is one cent over the default bound. Both assume
    // CAIXA_LIMITE_MOVIMENTO is left at its default.
    for (const char* valor : {"1000000000000", "10000000.01"}) {
      auto r = Post(base + rota, json{{"valor", valor}, {"motivo", "Troco"}});
      EXPECT_EQ(r.status, 422) << rota << " " << valor << ": " << r.corpo;
      EXPECT_EQ(r.corpo["error"]["fields"].value("valor", ""), "Valor acima do limite permitido") << rota << valor;
    }
  }
  EXPECT_EQ(Tudo(), antes);
  // The bound is inclusive: exactly ten million goes through. This call writes, so it has to come
  // after the snapshot comparison.
  auto r = Post(base + "/suprimento", json{{"valor", "10000000"}, {"motivo", "Troco"}});
  EXPECT_EQ(r.status, 201) << r.corpo;
}

// A typed 0 is not a missing field: it reaches the operation's own rule and its message.
TEST_F(Limites, ZeroDigitadoRecebeAMensagemDaOperacao) {
  AbrirSessao("100");
  auto p = ProdutoComEstoque("P1", "10", "50");
  auto aberta = Venda({{p, "1"}});
  auto vendida = Venda({{p, "2"}});
  auto itemVendido = ItemDaVenda(vendida);
  // The return case needs a finalized sale, while aberta stays open for the cases that add a line
  // and take a payment.
  ASSERT_EQ(
      Post("/api/v1/vendas/" + vendida + "/finalizar", json{{"pagamentos", {{{"forma", "DINHEIRO"}, {"valor", "20"}}}}})
          .status,
      200);
  const std::string pagar = "/api/v1/financeiro/contas-pagar";
  auto titulo = Post(pagar, json{{"descricao", "Aluguel"}, {"valor", "100"}, {"vencimento", "2027-01-10"}})
                    .data()
                    .value("id", "");

  struct Caso {
    std::string caminho;
    json corpo;
    std::string mensagem;
  };
  // Zero is sent as a number and as the strings "0" and "0.00", since each could be mistaken for
  // an absent value in its own way. Each operation words its own rule, so the expected text
  // differs even between the two payables routes.
  const Caso casos[] = {
      {pagar,
       {{"descricao", "Luz"}, {"valor", 0}, {"vencimento", "2027-01-10"}},
       "O valor do título deve ser maior que zero"},
      {pagar + "/lancamentos",
       {{"descricao", "Luz"}, {"valor", "0"}, {"vencimento", "2027-01-10"}, {"parcelas", 2}},
       "O valor deve ser maior que zero"},
      {pagar + "/" + titulo + "/baixar", {{"valor", 0}, {"forma", "PIX"}}, "O valor da baixa deve ser maior que zero"},
      {"/api/v1/vendas/" + aberta + "/itens",
       {{"product_id", p}, {"quantidade", 0}},
       "A quantidade deve ser maior que zero"},
      {"/api/v1/vendas/" + aberta + "/finalizar",
       {{"pagamentos", {{{"forma", "DINHEIRO"}, {"valor", "0.00"}}}}},
       "O valor do pagamento deve ser maior que zero"},
      {"/api/v1/vendas/" + vendida + "/devolucoes",
       {{"itens", {{{"sale_item_id", itemVendido}, {"quantidade", 0}}}}},
       "A quantidade devolvida deve ser maior que zero"},
  };
  const std::string antes = Tudo();
  for (const auto& c : casos) {
    auto r = Post(c.caminho, c.corpo);
    // The search runs over the whole reply, so it does not matter whether the message sits on a
    // field or at the top of the error. dump() leaves accented letters as UTF-8 by default, which
    // lets texts such as "título" match.
    std::string texto = r.corpo.dump();
    EXPECT_EQ(r.status, 422) << c.caminho << ": " << texto;
    EXPECT_NE(texto.find(c.mensagem), std::string::npos) << c.caminho << ": " << texto;
    // Guards the other half of the rule: the reply must not also call the field missing.
    EXPECT_EQ(texto.find("Campo obrigatório"), std::string::npos) << c.caminho << ": " << texto;
  }
  EXPECT_EQ(Tudo(), antes);
}

namespace {

// The one request a case expects to be refused. It is returned rather than sent, so that the loop
// can take its snapshot between the setup and the call.
struct Pedido {
  std::string metodo, caminho;
  json corpo;
};

}  // namespace

// Values the routes compute from fields that each fit their columns (a line's quantity ×
// price, a sale's or a purchase's total, a stock balance, a movement's cost, a cash balance,
// the interest a title has gathered): one the column cannot hold is a 422 on the field that
// led to it, naming what would overflow, and nothing is written.
TEST_F(Limites, ValorCalculadoAlemDaColunaEh422NoCampoENadaEhGravado) {
  AbrirSessao("100");
  auto sessao = Sql("SELECT id FROM cash_sessions WHERE status = 'ABERTA'");
  const std::string v = "/api/v1/vendas/", c = "/api/v1/compras/", pagar = "/api/v1/financeiro/contas-pagar";
  const std::string preco = "99999999999";  // the largest whole unit price a line takes
  // Shared by both product helpers, so every product gets its own code (L1, E2 and so on) however
  // the cases are ordered.
  int n = 0;
  // The last argument turns stock control off, so a line of 60 or 100000 units is not refused for
  // lack of stock before its total is worked out.
  auto livre = [&] { return Produto(empresaA, "L" + std::to_string(++n), "Sem estoque", false).String(); };
  auto controlado = [&] { return Produto(empresaA, "E" + std::to_string(++n), "Com estoque").String(); };
  // Checks a setup call and hands the reply back for chaining. It uses EXPECT because ASSERT can
  // only be used in a function returning void; a failed setup is reported under the case's name
  // and the case goes on.
  auto ok = [](const Resposta& r) {
    EXPECT_LT(r.status, 300) << r.corpo;
    return r;
  };
  // An open sale whose one line is worth 6 trillion.
  auto vendaGrande = [&] {
    auto id = Post("/api/v1/vendas").data().value("id", "");
    ok(Post(v + id + "/itens", json{{"product_id", livre()}, {"quantidade", "60"}, {"preco_unitario", preco}}));
    return id;
  };
  // Fields in extra are added to the body or replace those in it. Without them no branch is sent,
  // and the transfer case relies on that entry landing in matrizA.
  auto entrada = [&](const std::string& p, const std::string& q, const json& extra = json::object()) {
    json corpo = {{"product_id", p}, {"quantidade", q}};
    corpo.update(extra);
    ok(Post("/api/v1/estoque/entradas", corpo));
  };
  auto titulo = [&] {
    return ok(Post(pagar, json{{"descricao", "Aluguel"}, {"valor", "100"}, {"vencimento", "2027-01-10"}}))
        .data()
        .value("id", "");
  };
  auto fornecedor = Banco().Valor("INSERT INTO suppliers (company_id, nome) VALUES ($1, 'Fornecedor') RETURNING id",
                                  {empresaA.String()});
  // Each pair is a quantity and a unit cost, and each line gets a new stock-controlled product.
  auto compra = [&](const std::vector<std::pair<std::string, std::string>>& itens) {
    auto id = Post("/api/v1/compras", json{{"supplier_id", fornecedor}}).data().value("id", "");
    for (const auto& [q, custo] : itens)
      ok(Post(c + id + "/itens", json{{"product_id", controlado()}, {"quantidade", q}, {"custo_unitario", custo}}));
    return id;
  };
  // A purchase whose one line costs 6 trillion.
  const std::string custo = "999999999";  // the largest whole unit cost a purchase line takes
  // 6000 × 999999999 is 5,999,999,994,000, so here too one line fits and two do not.
  auto compraGrande = [&] { return compra({{"6000", custo}}); };
  auto filial2 =
      Banco().Valor("INSERT INTO branches (company_id, codigo, nome) VALUES ($1, 'F2', 'Filial 2') RETURNING id",
                    {empresaA.String()});

  // preparar builds the data a case needs and returns the request to refuse. It runs when the loop
  // reaches the case, not when the table is built, so changes made by a later case, such as
  // letting a branch go negative, cannot affect an earlier one. Data from earlier cases does stay
  // in the database.
  struct Caso {
    const char* nome;
    std::function<Pedido()> preparar;
    std::string campo, mensagem;
  };
  const Caso casos[] = {
      {"linha da venda: quantidade × preço",
       [&] {
         // 100000 × 99999999999 is about 10^16, so the line overflows by itself before any sum.
         // The quantity is blamed, not the price.
         auto id = Post("/api/v1/vendas").data().value("id", "");
         return Pedido{
             "POST", v + id + "/itens", {{"product_id", livre()}, {"quantidade", "100000"}, {"preco_unitario", preco}}};
       },
       "quantidade", "Total do item acima do limite permitido"},
      {"venda: soma das linhas",
       [&] {
         // The new line fits alone; the sum of the two, 11,999,999,999,880, does not.
         return Pedido{"POST",
                       v + vendaGrande() + "/itens",
                       {{"product_id", livre()}, {"quantidade", "60"}, {"preco_unitario", preco}}};
       },
       "quantidade", "Total da venda acima do limite permitido"},
      {"linha da venda alterada",
       [&] {
         // Raising the quantity from 60 to 200 takes the line to 19,999,999,999,800, so the line's
         // own limit answers before the sale's.
         auto id = vendaGrande();
         return Pedido{"PATCH", v + id + "/itens/" + ItemDaVenda(id), {{"quantidade", "200"}}};
       },
       "quantidade", "Total do item acima do limite permitido"},
      {"venda: acréscimo",
       [&] {
         // 5,999,999,999,940 plus five trillion is 10,999,999,999,940. The surcharge fits its own
         // column, so only the recomputed total can refuse it.
         return Pedido{"PATCH", v + vendaGrande(), {{"acrescimo", "5000000000000"}}};
       },
       "acrescimo", "Total da venda acima do limite permitido"},
      {"venda: frete",
       [&] {
         return Pedido{"PATCH", v + vendaGrande(), {{"frete", "5000000000000"}}};
       },
       "frete", "Total da venda acima do limite permitido"},
      {"venda finalizada com frete",
       [&] {
         // The freight sent while finalizing counts towards the total. The payment is the largest
         // whole amount that fits and still falls short of that total, yet the error expected is
         // on the freight.
         return Pedido{"POST",
                       v + vendaGrande() + "/finalizar",
                       {{"frete", "5000000000000"}, {"pagamentos", {{{"forma", "PIX"}, {"valor", "9999999999999"}}}}}};
       },
       "frete", "Total da venda acima do limite permitido"},
      {"estoque: saldo depois da entrada",
       [&] {
         // The first entry fills the balance to 99999999999, the largest whole quantity, so adding
         // 1 needs a twelfth digit.
         auto p = controlado();
         entrada(p, preco);
         return Pedido{"POST", "/api/v1/estoque/entradas", {{"product_id", p}, {"quantidade", "1"}}};
       },
       "quantidade", "Saldo em estoque acima do limite permitido"},
      {"estoque: custo total da entrada",
       [&] {
         // A million units at 1000 cost exactly 1,000,000,000. A sale total would take that
         // easily, but the cost of a stock movement has a much lower ceiling.
         return Pedido{"POST",
                       "/api/v1/estoque/entradas",
                       {{"product_id", controlado()}, {"quantidade", "1000000"}, {"custo_unitario", "1000"}}};
       },
       "quantidade", "Custo total acima do limite permitido"},
      {"estoque: saldo na filial de destino",
       [&] {
         // The origin holds the 1 unit being moved, so the transfer cannot be refused for lack of
         // stock. The overflow is at the destination, which is already full.
         auto p = controlado();
         entrada(p, "1");
         entrada(p, preco, {{"branch_id", filial2}});
         return Pedido{"POST",
                       "/api/v1/estoque/transferencias",
                       {{"product_id", p},
                        {"origem_branch_id", matrizA.String()},
                        {"destino_branch_id", filial2},
                        {"quantidade", "1"}}};
       },
       "quantidade", "Saldo em estoque acima do limite permitido"},
      {"estoque: ajuste sobre saldo negativo",
       [&] {
         // The balance goes to -99999999999 and the count says 99999999999. Both fit, but the
         // movement between them would be 199,999,999,998.
         auto p = controlado();
         // The exit below starts from no stock, so the branch must be allowed to go negative
         // first.
         Banco().Consultar("UPDATE branches SET permite_estoque_negativo = true WHERE id = $1", {filial2});
         ok(Post("/api/v1/estoque/saidas",
                 json{{"product_id", p}, {"branch_id", filial2}, {"quantidade", preco}, {"motivo", "Quebra"}}));
         return Pedido{
             "POST",
             "/api/v1/estoque/ajustes",
             {{"product_id", p}, {"branch_id", filial2}, {"quantidade_contada", preco}, {"motivo", "Contagem"}}};
       },
       "quantidade_contada", "Quantidade movimentada acima do limite permitido"},
      {"compra: soma dos itens",
       [&] {
         // Two lines of 5,999,999,994,000 add up to 11,999,999,988,000.
         return Pedido{"POST",
                       c + compraGrande() + "/itens",
                       {{"product_id", controlado()}, {"quantidade", "6000"}, {"custo_unitario", custo}}};
       },
       "quantidade", "Total da compra acima do limite permitido"},
      {"compra: frete",
       [&] {
         return Pedido{"PUT", c + compraGrande(), {{"frete", "5000000000000"}}};
       },
       "frete", "Total da compra acima do limite permitido"},
      {"compra confirmada: custo do item no estoque",
       [&] {
         // The same 1,000,000,000 as in the entry case: the purchase accepts the line, and only
         // confirming it, which turns the line into a stock movement, meets the lower ceiling. The
         // request has no fields of its own, so the error goes on itens and the message gives the
         // line's position, counted from 1.
         return Pedido{"POST", c + compra({{"1000000", "1000"}}) + "/confirmar", json::object()};
       },
       "itens", "Custo total do item 1 acima do limite permitido"},
      {"baixa: juros e multa sobre o valor",
       [&] {
         // Interest and fine each fit, but 1 plus the two of them is 19,999,999,999,999.
         return Pedido{"POST",
                       pagar + "/" + titulo() + "/baixar",
                       {{"valor", "1"}, {"juros", "9999999999999"}, {"multa", "9999999999999"}, {"forma", "PIX"}}};
       },
       "juros", "Valor efetivo da baixa acima do limite permitido"},
      {"baixa: juros somados no título",
       [&] {
         // Each payment comes to 9,000,000,000,001 and fits. What overflows is the interest
         // gathered on the title, 18 trillion after the second. Paying 1 of 100 keeps the title
         // open in between.
         auto t = titulo();
         ok(Post(pagar + "/" + t + "/baixar", json{{"valor", "1"}, {"juros", "9000000000000"}, {"forma", "PIX"}}));
         return Pedido{
             "POST", pagar + "/" + t + "/baixar", {{"valor", "1"}, {"juros", "9000000000000"}, {"forma", "PIX"}}};
       },
       "juros", "Juros do título acima do limite permitido"},
      {"caixa: saldo da gaveta",
       [&] {
         // With the opening 100, the first sale brings the drawer to 6,000,000,000,040 and the
         // second would bring it to 11,999,999,999,980. This needs cash payments, as it is the
         // drawer's balance that overflows.
         auto id = vendaGrande();
         ok(Post(v + id + "/finalizar", json{{"pagamentos", {{{"forma", "DINHEIRO"}, {"valor", "5999999999940"}}}}}));
         return Pedido{"POST",
                       v + vendaGrande() + "/finalizar",
                       {{"pagamentos", {{{"forma", "DINHEIRO"}, {"valor", "5999999999940"}}}}}};
       },
       "valor", "Saldo do caixa acima do limite permitido"},
      {"venda: troco somado das linhas em dinheiro",
       [&] {
         auto id = Post("/api/v1/vendas").data().value("id", "");
         ok(Post(v + id + "/itens", json{{"product_id", livre()}, {"quantidade", "1"}, {"preco_unitario", "10"}}));
         // Each payment gives 9,999,999,999,994.99 in change, which fits; the two together give
         // 19,999,999,999,989.98. Two payments of 5 cover the price of 10 exactly, so the only
         // thing wrong is the change.
         json dinheiro = {{"forma", "DINHEIRO"}, {"valor", "5"}, {"valor_recebido", "9999999999999.99"}};
         return Pedido{"POST", v + id + "/finalizar", {{"pagamentos", {dinheiro, dinheiro}}}};
       },
       "valor_recebido", "Troco da venda acima do limite permitido"},
      // Last: it lets the main branch sell short. The exit fits the balance's column; what is
      // left of the balance beyond the reservation does not.
      {"estoque: saldo além da reserva na filial que vende sem estoque",
       [&] {
         // Must come before the sale below, which reserves a unit the branch does not have. The
         // exit then leaves -99999999999.5, which fits, while taking off the reserved unit as well
         // gives -100000000000.5, which does not.
         Banco().Consultar("UPDATE branches SET permite_estoque_negativo = true WHERE id = $1", {matrizA.String()});
         auto p = controlado();
         Venda({{p, "1"}});  // reserves 1 of a balance of 0
         return Pedido{"POST",
                       "/api/v1/estoque/saidas",
                       {{"product_id", p}, {"quantidade", "99999999999.5"}, {"motivo", "Quebra"}}};
       },
       "quantidade", "Saldo em estoque acima do limite permitido"},
  };
  for (const auto& caso : casos) {
    // Puts the case's name on every failure below, including those raised by ok() during its
    // setup.
    SCOPED_TRACE(caso.nome);
    auto pedido = caso.preparar();
    // Taken after preparar, whose own writes are legitimate, and once per case, so a stray write
    // is pinned to the case that made it.
    const std::string antes = Tudo();
    auto r = Chamar(pedido.metodo, pedido.caminho, pedido.corpo);
    EXPECT_EQ(r.status, 422) << r.corpo;
    EXPECT_EQ(r.codigo(), "VALIDATION_ERROR") << r.corpo;
    // A reply with no error is read as having no fields. The case then fails on the comparison
    // below, with the body printed, instead of throwing while looking for the field.
    json campos = r.corpo.contains("error") ? r.corpo["error"].value("fields", json::object()) : json::object();
    EXPECT_EQ(campos.value(caso.campo, ""), caso.mensagem) << r.corpo;
    EXPECT_EQ(Tudo(), antes);
  }
  (void)sessao;
}
