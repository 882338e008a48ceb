// Cash registers and sessions over real HTTP against a fresh database.
#include <future>

#include "testsupport/retrato.h"
#include "vendas/cenario_test.h"

using namespace tivra;
using namespace tivra::vendas::teste;

namespace {
// Adds nothing to Balcao; the separate name groups these tests in a suite of their own.
class Caixas : public Balcao {};
}  // namespace

// Follows one session from opening to closing and checks the running balance at each step: 0, then
// 50, 20 and 19.99.
TEST_F(Caixas, AberturaMovimentosEFechamento) {
  auto caixa = Caixa("01");
  // The last argument is the idempotency key. No valor_abertura is sent, so the session opens with
  // 0.
  auto s = Post("/api/v1/caixas/sessoes", json{{"cash_register_id", caixa}}, "", "abrir-0001");
  ASSERT_EQ(s.status, 201) << s.corpo;
  EXPECT_EQ(s.corpo["message"], "Caixa aberto com sucesso");
  auto sessao = s.data()["id"].get<std::string>();
  EXPECT_EQ(s.data()["valor_abertura"], "0");
  // The opening is itself a movement, recorded even when its amount is zero.
  EXPECT_EQ(s.data()["resumo"]["total_movimentos"], 1);
  // With no sales yet the per-form list is empty, and an empty list is left out of the JSON.
  EXPECT_FALSE(s.data()["resumo"].contains("por_forma"));
  EXPECT_EQ(Get("/api/v1/caixas/" + caixa).data()["sessao_aberta_id"], sessao);

  // The amount is accepted as a JSON number here and as a string in the withdrawal below.
  auto sup = Post("/api/v1/caixas/sessoes/" + sessao + "/suprimento", json{{"valor", 50}, {"motivo", "Troco"}});
  ASSERT_EQ(sup.status, 201) << sup.corpo;
  auto sg = Post("/api/v1/caixas/sessoes/" + sessao + "/sangria", json{{"valor", "30"}, {"motivo", "Banco"}});
  ASSERT_EQ(sg.status, 201) << sg.corpo;
  // A withdrawal is stored with a minus sign, so the balance is a plain sum: 50 - 30 = 20.
  EXPECT_EQ(sg.data()["valor"], "-30");
  EXPECT_EQ(sg.data()["saldo_posterior"], "20");
  // Inputs are rounded to the column first: 0.005 is a withdrawal of 0.01, and the balance says so.
  auto meio = Post("/api/v1/caixas/sessoes/" + sessao + "/sangria", json{{"valor", "0.005"}, {"motivo", "Teste"}});
  ASSERT_EQ(meio.status, 201) << meio.corpo;
  EXPECT_EQ(meio.data()["valor"], "-0.01");
  EXPECT_EQ(meio.data()["saldo_posterior"], "19.99");
  // Zero is refused with a message on the field, and a missing amount gets a different one, so the
  // two cases stay distinguishable.
  EXPECT_EQ(Post("/api/v1/caixas/sessoes/" + sessao + "/suprimento", json{{"valor", 0}, {"motivo", "x"}})
                .corpo["error"]["fields"]["valor"],
            "O valor deve ser maior que zero");
  EXPECT_EQ(
      Post("/api/v1/caixas/sessoes/" + sessao + "/suprimento", json{{"motivo", "x"}}).corpo["error"]["fields"]["valor"],
      "Campo obrigatório");
  // Opening the drawer needs a reason but moves no money, which is why the expected balance at
  // closing is still 19.99.
  EXPECT_EQ(Post("/api/v1/caixas/sessoes/" + sessao + "/gaveta", json{{"motivo", "Troco para o vizinho"}}).status, 200);

  // Movements never change.
  EXPECT_THROW(Banco().Consultar("UPDATE cash_movements SET valor = 1"), std::runtime_error);

  auto f = Post("/api/v1/caixas/sessoes/" + sessao + "/fechar", json{{"valor_contado", "20"}}, "", "fechar-0001");
  ASSERT_EQ(f.status, 200) << f.corpo;
  // The difference is counted minus expected: 20 - 19.99 = 0.01, positive when the drawer holds
  // more than it should.
  EXPECT_EQ(f.data()["diferenca"], "0.01");
  EXPECT_EQ(f.data()["resumo"]["saldo_esperado"], "19.99");
  // Both withdrawals are added after rounding: -30 - 0.01 = -30.01.
  EXPECT_EQ(f.data()["resumo"]["sangrias"], "-30.01");
  // The same key replays the closing; a new one finds it closed.
  auto r = Post("/api/v1/caixas/sessoes/" + sessao + "/fechar", json{{"valor_contado", "20"}}, "", "fechar-0001");
  EXPECT_EQ(r.replay, "true");
  EXPECT_EQ(Post("/api/v1/caixas/sessoes/" + sessao + "/fechar", json{{"valor_contado", "20"}}).codigo(),
            "CASH_SESSION_ALREADY_CLOSED");
  EXPECT_EQ(Post("/api/v1/caixas/sessoes/" + sessao + "/suprimento", json{{"valor", 1}, {"motivo", "x"}}).codigo(),
            "CASH_SESSION_NOT_OPEN");
  auto movs = Get("/api/v1/caixas/sessoes/" + sessao + "/movimentos").data();
  // The closing is the last movement and carries no amount, so the balance after it equals the one
  // before.
  EXPECT_EQ(movs.back()["tipo"], "FECHAMENTO");
  EXPECT_EQ(movs.back()["valor"], "0");
  EXPECT_EQ(movs.back()["saldo_posterior"], "19.99");
  // One opening, one drawer opening and one closing. The replayed closing and the refused one
  // leave no audit entry of their own.
  EXPECT_EQ(Sql("SELECT count(*) FROM audit_logs WHERE acao IN ('CASH_OPEN', 'CASH_CLOSE', 'CASH_DRAWER_OPEN')"), "3");
}

// A withdrawal of everything in the drawer leaves it at zero, which a balance may be; one
// cent more is refused and writes nothing; the empty drawer then closes.
TEST_F(Caixas, SangriaDeTudoDeixaAGavetaEmZero) {
  auto sessao = AbrirSessao("19.99");
  auto tudo = Post("/api/v1/caixas/sessoes/" + sessao + "/sangria", json{{"valor", "19.99"}, {"motivo", "Banco"}});
  ASSERT_EQ(tudo.status, 201) << tudo.corpo;
  EXPECT_EQ(tudo.data()["valor"], "-19.99");
  EXPECT_EQ(tudo.data()["saldo_posterior"], "0");
  // Taken after the successful withdrawal, so the comparison below sees only what the refused one
  // might have written.
  const auto antes = testsupport::Fotografar(Banco());
  auto mais = Post("/api/v1/caixas/sessoes/" + sessao + "/sangria", json{{"valor", "0.01"}, {"motivo", "Banco"}});
  EXPECT_EQ(mais.status, 409) << mais.corpo;
  EXPECT_EQ(mais.codigo(), "CASH_INSUFFICIENT_FUNDS");
  EXPECT_EQ(mais.mensagem(), "Saldo insuficiente no caixa — disponível: 0, solicitado: 0.01");
  EXPECT_EQ(testsupport::Mudancas(antes, testsupport::Fotografar(Banco())), std::vector<std::string>{});
  // The empty drawer closes, its closing movement at zero as well.
  auto f = Post("/api/v1/caixas/sessoes/" + sessao + "/fechar", json{{"valor_contado", "0"}});
  ASSERT_EQ(f.status, 200) << f.corpo;
  EXPECT_EQ(f.data()["resumo"]["saldo_esperado"], "0");
  EXPECT_EQ(f.data()["diferenca"], "0");
}

// A shift with a cancelled cash sale and a return: the summary's lines add up to the expected
// cash, which is what the closing records.
TEST_F(Caixas, ResumoComVendaCanceladaEDevolucaoFechaAConta) {
  auto sessao = AbrirSessao("150");
  auto a = ProdutoComEstoque("A", "20", "5"), b = ProdutoComEstoque("B", "55.89", "5"),
       c = ProdutoComEstoque("C", "12.96", "5");
  // Builds a finishing request with a single cash payment; the extra braces make pagamentos an
  // array holding one object.
  auto dinheiro = [](const char* v) { return json{{"pagamentos", {{{"forma", "DINHEIRO"}, {"valor", v}}}}}; };
  auto cancelada = Venda({{a, "1"}});
  // This sale is paid in cash first, so that its cancellation later has 20 to give back.
  ASSERT_EQ(Post("/api/v1/vendas/" + cancelada + "/finalizar", dinheiro("20")).status, 200);
  auto devolvida = Venda({{b, "1"}, {c, "1"}});
  // Covers both lines exactly: 55.89 + 12.96 = 68.85.
  auto f = Post("/api/v1/vendas/" + devolvida + "/finalizar", dinheiro("68.85"));
  ASSERT_EQ(f.status, 200) << f.corpo;
  // Leaves 150 + 20 + 68.85 - 100 = 138.85 in the drawer, enough to pay back both the cancelled
  // sale and the return.
  ASSERT_EQ(Post("/api/v1/caixas/sessoes/" + sessao + "/sangria", json{{"valor", "100"}, {"motivo", "Cofre"}}).status,
            201);
  auto cancelar = Post("/api/v1/vendas/" + cancelada + "/cancelar", json{{"motivo", "Cliente desistiu"}});
  ASSERT_EQ(cancelar.status, 200) << cancelar.corpo;
  // Items come back in the order they were sold, so index 1 is product C at 12.96.
  auto linhaC = f.data()["itens"][1]["id"].get<std::string>();
  auto d = Post("/api/v1/vendas/" + devolvida + "/devolucoes",
                json{{"itens", {{{"sale_item_id", linhaC}, {"quantidade", 1}}}}});
  ASSERT_EQ(d.status, 201) << d.corpo;

  auto r = Get("/api/v1/caixas/sessoes/" + sessao).data()["resumo"];
  EXPECT_EQ(r["valor_abertura"], "150");
  // Sales are shown gross: 20 + 68.85, the cancelled one included. Its refund appears under
  // cancelamentos, not as a smaller figure here.
  EXPECT_EQ(r["vendas_dinheiro"], "88.85");
  EXPECT_EQ(r["suprimentos"], "0");
  EXPECT_EQ(r["sangrias"], "-100");
  EXPECT_EQ(r["devolucoes"], "-12.96");
  EXPECT_EQ(r["cancelamentos"], "-20");
  // 150 + 88.85 + 0 - 100 - 12.96 - 20 = 105.89.
  EXPECT_EQ(r["saldo_esperado"], "105.89");
  // Adds the signed lines as exact decimals, with no subtraction anywhere. A new kind of movement
  // that changes the balance would need its own line in the summary and in this list.
  Decimal soma;
  for (const char* k : {"valor_abertura", "vendas_dinheiro", "suprimentos", "sangrias", "devolucoes", "cancelamentos"})
    soma += Decimal::Parse(r[k].get<std::string>());
  EXPECT_EQ(soma, Decimal::Parse(r["saldo_esperado"].get<std::string>()));
  // The cancelled sale leaves the per-form totals; the one with a return stays.
  EXPECT_EQ(r["por_forma"], json::parse(R"([{"forma":"DINHEIRO","valor":"68.85","quantidade":1}])"));

  // Counting exactly the expected cash must give a difference of zero.
  auto fechar = Post("/api/v1/caixas/sessoes/" + sessao + "/fechar", json{{"valor_contado", "105.89"}});
  ASSERT_EQ(fechar.status, 200) << fechar.corpo;
  EXPECT_EQ(fechar.data()["valor_fechamento_calculado"], "105.89");
  EXPECT_EQ(fechar.data()["diferenca"], "0");
}

// Checks the refusals around opening: an inactive register, a user who already has a session, a
// register already in use, and two requests racing.
TEST_F(Caixas, ConflitosDeAberturaEUmaSessaoPorUsuario) {
  auto c1 = Caixa("01"), c2 = Caixa("02"), inativo = Caixa("03");
  // The register is created active, so it has to be switched off before the opening can be refused
  // for that reason.
  ASSERT_EQ(Chamar("PUT", "/api/v1/caixas/" + inativo, json{{"ativo", false}}).status, 200);
  EXPECT_EQ(Post("/api/v1/caixas/sessoes", json{{"cash_register_id", inativo}}).codigo(), "CASH_REGISTER_INACTIVE");
  auto s = Post("/api/v1/caixas/sessoes", json{{"cash_register_id", c1}});
  ASSERT_EQ(s.status, 201);
  // Register c2 is free; the refusal comes from the user's session on c1, and the message names
  // that session.
  auto outro = Post("/api/v1/caixas/sessoes", json{{"cash_register_id", c2}});
  EXPECT_EQ(outro.status, 409);
  EXPECT_EQ(outro.mensagem(), "Este usuário já possui a sessão " + s.data()["id"].get<std::string>() + " aberta");
  // A register cannot be deleted while a session is open on it.
  EXPECT_EQ(Chamar("DELETE", "/api/v1/caixas/" + c1).codigo(), "CASH_SESSION_OPEN");

  // Another operator on the same register.
  auto b = Banco().Valor(
      "INSERT INTO users (company_id, branch_id, nome, email, username, password_hash) "
      "VALUES ($1, $2, 'Beto', 'beto@exemplo.com.br', 'beto', 'x') RETURNING id",
      {empresaA.String(), matrizA.String()});
  // This is a login session for the token, not a cash session: Beto still has no register open.
  auto sessaoBeto = *Uuid::Parse(testsupport::AbrirSessao(Banco(), b));
  auto tokenBeto = tokens_->GerarAcesso(*Uuid::Parse(b), empresaA, matrizA, "beto", {}, {"*"}, sessaoBeto).Token;
  auto r = Post("/api/v1/caixas/sessoes", json{{"cash_register_id", c1}}, tokenBeto);
  EXPECT_EQ(r.status, 409);
  // The status is the same 409 as for a busy user, so the message is what tells the two conflicts
  // apart.
  EXPECT_EQ(r.mensagem(), "Este caixa já possui uma sessão aberta");

  // The database holds one open session per user, whatever reaches it.
  EXPECT_THROW(Banco().Consultar("INSERT INTO cash_sessions (company_id, branch_id, cash_register_id, user_id) "
                                 "VALUES ($1, $2, $3, $4)",
                                 {empresaA.String(), matrizA.String(), c2, usuarioA.String()}),
               std::runtime_error);
  // Two openings by one user on two registers at once: one wins.
  auto x = Caixa("04"), y = Caixa("05");
  // std::launch::async starts both requests at once; a deferred call would run only at get() and
  // there would be no race. Beto's earlier attempt failed, so he holds no session and one of these
  // can succeed.
  auto fa = std::async(std::launch::async, [&] {
    return Post("/api/v1/caixas/sessoes", json{{"cash_register_id", x}}, tokenBeto);
  });
  auto fb = std::async(std::launch::async, [&] {
    return Post("/api/v1/caixas/sessoes", json{{"cash_register_id", y}}, tokenBeto);
  });
  std::vector<int> st{fa.get().status, fb.get().status};
  // Either request may win, so the statuses are sorted before they are compared.
  std::sort(st.begin(), st.end());
  EXPECT_EQ(st, (std::vector<int>{201, 409}));
}

TEST_F(Caixas, RotasListasEOutraEmpresa) {
  auto c = Caixa("01");
  EXPECT_EQ(Post("/api/v1/caixas", json{{"codigo", "01"}, {"nome", "Repetido"}}).codigo(),
            "CASH_REGISTER_CODE_ALREADY_EXISTS");
  auto s = Post("/api/v1/caixas/sessoes", json{{"cash_register_id", c}, {"valor_abertura", "12.5"}});
  auto sessao = s.data()["id"].get<std::string>();
  EXPECT_EQ(Get("/api/v1/caixas/sessoes/atual").data()["id"], sessao);
  // The filter accepts "sim" as true and "0" as false; the only register is active, hence totals
  // of 1 and 0.
  EXPECT_EQ(Get("/api/v1/caixas?ativo=sim").corpo["pagination"]["total"], 1);
  EXPECT_EQ(Get("/api/v1/caixas?ativo=0").corpo["pagination"]["total"], 0);
  // The status filter is case-sensitive: lower case is an error, not an empty list.
  EXPECT_EQ(Get("/api/v1/caixas/sessoes?status=aberta").codigo(), "INVALID_STATUS");
  EXPECT_EQ(Get("/api/v1/caixas/sessoes?status=ABERTA").corpo["pagination"]["total"], 1);
  // A token of another company with every permission, so the refusals below come from the company
  // and not from missing rights.
  auto b = Token({"*"}, false);
  EXPECT_EQ(Get("/api/v1/caixas/sessoes/" + sessao, b).codigo(), "CASH_SESSION_NOT_FOUND");
  EXPECT_EQ(Post("/api/v1/caixas/sessoes/" + sessao + "/sangria", json{{"valor", 1}, {"motivo", "x"}}, b).codigo(),
            "CASH_SESSION_NOT_FOUND");
  EXPECT_EQ(Get("/api/v1/caixas/" + c, b).codigo(), "CASH_REGISTER_NOT_FOUND");
  // This user has no session open, and the one belonging to the first company is not offered
  // instead.
  EXPECT_EQ(Get("/api/v1/caixas/sessoes/atual", b).status, 404);
  EXPECT_EQ(
      Post("/api/v1/caixas/sessoes/" + sessao + "/gaveta", json{{"motivo", "ab"}}).corpo["error"]["fields"]["motivo"],
      "Valor mínimo: 3");
}

// Every write route of the registers and sessions by another company's user with this
// company's ids: not found, and no table changes.
TEST_F(Caixas, OutraEmpresaNaoAlteraCaixaNemSessaoPorNenhumaRota) {
  // Left without a session so that opening, changing or deleting it would be possible for its
  // owner.
  auto livre = Caixa("01");
  // Opened on a second register with 100, enough to cover the withdrawal of 10 tried below.
  auto sessao = AbrirSessao("100", "02");
  auto b = Token({"*"}, false);
  // One request and the error code expected for it. The bodies hold plausible values, so the 404
  // cannot be mistaken for a validation error; corpo is absent for DELETE.
  struct Caso {
    std::string metodo, caminho;
    std::optional<json> corpo;
    std::string codigo;
  } casos[] = {
      {"PUT", "/api/v1/caixas/" + livre, json{{"nome", "Caixa de B"}, {"ativo", false}}, "CASH_REGISTER_NOT_FOUND"},
      {"DELETE", "/api/v1/caixas/" + livre, std::nullopt, "CASH_REGISTER_NOT_FOUND"},
      {"POST", "/api/v1/caixas/sessoes", json{{"cash_register_id", livre}, {"valor_abertura", "5"}},
       "CASH_REGISTER_NOT_FOUND"},
      {"POST", "/api/v1/caixas/sessoes/" + sessao + "/suprimento", json{{"valor", "10"}, {"motivo", "Troco"}},
       "CASH_SESSION_NOT_FOUND"},
      {"POST", "/api/v1/caixas/sessoes/" + sessao + "/sangria", json{{"valor", "10"}, {"motivo", "Banco"}},
       "CASH_SESSION_NOT_FOUND"},
      {"POST", "/api/v1/caixas/sessoes/" + sessao + "/gaveta", json{{"motivo", "Conferência"}},
       "CASH_SESSION_NOT_FOUND"},
      {"POST", "/api/v1/caixas/sessoes/" + sessao + "/fechar", json{{"valor_contado", "100"}},
       "CASH_SESSION_NOT_FOUND"},
  };
  for (const auto& c : casos) {
    // A fresh snapshot for each case ties a change to the route that made it.
    auto antes = testsupport::Fotografar(Banco());
    auto r = Chamar(c.metodo, c.caminho, c.corpo, b);
    EXPECT_EQ(r.status, 404) << c.metodo << " " << c.caminho << r.corpo;
    EXPECT_EQ(r.codigo(), c.codigo) << c.metodo << " " << c.caminho;
    EXPECT_EQ(testsupport::Mudancas(antes, testsupport::Fotografar(Banco())), std::vector<std::string>{})
        << c.metodo << " " << c.caminho;
  }
  // Read again with the owner's token: the other company's attempt to close had no effect.
  EXPECT_EQ(Get("/api/v1/caixas/sessoes/" + sessao).data()["status"], "ABERTA");
}
