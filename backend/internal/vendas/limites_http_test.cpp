// Amounts and quantities over HTTP at the edges of what their columns hold, across the
// counter, the cash drawer, the payables, stock and purchases.
#include "vendas/cenario_test.h"

using namespace tivra;
using namespace tivra::vendas::teste;

namespace {

class Limites : public Balcao {
 protected:
  // What a refused call must leave as it was, beyond the counter's own tables.
  std::string Tudo() {
    return Estado() + "|" +
           Sql("SELECT concat_ws('|', (SELECT count(*) FROM accounts_payable), "
               "(SELECT string_agg(valor_pago::text, ',') FROM accounts_payable), "
               "(SELECT count(*) FROM financial_transactions), (SELECT count(*) FROM purchase_items), "
               "(SELECT count(*) FROM purchase_payments), "
               "(SELECT string_agg(desconto::text || '/' || frete::text || '/' || seguro::text, ',') FROM purchases), "
               "(SELECT count(*) FROM inventory_counts))");
  }
  std::string ItemDaVenda(const std::string& venda) {
    return Sql("SELECT id FROM sale_items WHERE sale_id = $1 ORDER BY id LIMIT 1", {venda});
  }
};

struct Rota {
  std::string metodo, caminho;
  json corpo;            // a body the route would take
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
  ASSERT_EQ(
      Post("/api/v1/vendas/" + vendida + "/finalizar", json{{"pagamentos", {{{"forma", "DINHEIRO"}, {"valor", "20"}}}}})
          .status,
      200);
  auto titulo = Post("/api/v1/financeiro/contas-pagar",
                     json{{"descricao", "Aluguel"}, {"valor", "100"}, {"vencimento", "2027-01-10"}})
                    .data()
                    .value("id", "");
  ASSERT_FALSE(titulo.empty());
  auto compra = Post("/api/v1/compras", json::object()).data().value("id", "");
  ASSERT_FALSE(compra.empty());
  auto contagem = Uuid::V4().String();  // decoding comes before any lookup
  auto outraFilial = Uuid::V4().String();

  const std::string v = "/api/v1/vendas/", c = "/api/v1/compras/", pagar = "/api/v1/financeiro/contas-pagar";
  json item1 = {{"product_id", p}, {"quantidade", "1"}};
  json pagamento = {{"pagamentos", {{{"forma", "DINHEIRO"}, {"valor", "10"}, {"valor_recebido", "10"}}}}};
  json devolucao = {{"itens", {{{"sale_item_id", itemVendido}, {"quantidade", "1"}}}}};
  json tituloNovo = {{"descricao", "Luz"}, {"valor", "10"}, {"vencimento", "2027-01-10"}};
  json baixa = {{"valor", "10"}, {"forma", "PIX"}};
  json itemCompra = {{"product_id", p}, {"quantidade", "1"}, {"custo_unitario", "1"}};
  json parcelas = {{"parcelas", {{{"vencimento", "2027-01-10"}, {"valor", "1"}}}}};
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
  const json acima[] = {"1e15", "1e30", json::parse("1e13"), "99999999999999999999"};

  const std::string antes = Tudo();
  for (const auto& r : rotas) {
    std::string campo = r.ponteiro.substr(r.ponteiro.rfind('/') + 1);
    for (const auto& valor : acima) {
      json corpo = r.corpo;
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
  for (const char* rota : {"/suprimento", "/sangria"}) {
    for (const char* valor : {"1000000000000", "10000000.01"}) {
      auto r = Post(base + rota, json{{"valor", valor}, {"motivo", "Troco"}});
      EXPECT_EQ(r.status, 422) << rota << " " << valor << ": " << r.corpo;
      EXPECT_EQ(r.corpo["error"]["fields"].value("valor", ""), "Valor acima do limite permitido") << rota << valor;
    }
  }
  EXPECT_EQ(Tudo(), antes);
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
    std::string texto = r.corpo.dump();
    EXPECT_EQ(r.status, 422) << c.caminho << ": " << texto;
    EXPECT_NE(texto.find(c.mensagem), std::string::npos) << c.caminho << ": " << texto;
    EXPECT_EQ(texto.find("Campo obrigatório"), std::string::npos) << c.caminho << ": " << texto;
  }
  EXPECT_EQ(Tudo(), antes);
}
