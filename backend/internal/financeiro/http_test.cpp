// Payables and receivables over real HTTP.
#include <gtest/gtest.h>

#include "financeiro/cenario_test.h"
#include "testsupport/retrato.h"

using namespace tivra;
using financeiro::teste::DiaRelativo;
using nlohmann::json;

namespace {

// Adds nothing to the fixture; it gives these tests a suite name. Each test still gets its own
// SetUp, so no titles carry over from one to the next.
class FinanceiroHttp : public financeiro::teste::ComServidor {};

const std::string kPagar = "/api/v1/financeiro/contas-pagar";
const std::string kReceber = "/api/v1/financeiro/contas-receber";

// Collects one field of each element in list order. Strings are taken without their quotes and
// other values as JSON text, so the number 3 becomes "3". The key must exist in each element,
// because operator[] on a const object does not check for it.
std::vector<std::string> Campo(const json& lista, const std::string& chave) {
  std::vector<std::string> out;
  for (const auto& t : lista) out.push_back(t[chave].is_string() ? t[chave].get<std::string>() : t[chave].dump());
  return out;
}

}  // namespace

// Covers the two ways one launch makes several titles: parcelas splits a single valor, while
// repetir charges the full valor again each month.
TEST_F(FinanceiroHttp, ParcelasDividemOValorERepeticoesLevamOMesNaDescricao) {
  auto r = Chamar("POST", kPagar + "/lancamentos", gerente,
                  json{{"descricao", "Balança"}, {"valor", "100"}, {"vencimento", "2026-01-31"}, {"parcelas", 3}},
                  "lanc-parcelas-0001");
  ASSERT_EQ(r.status, 201) << r.corpo;
  EXPECT_EQ(r.corpo["message"], "Conta lançada com sucesso");
  const auto& p = r.corpo["data"];
  // 100 / 3 cut to the cent is 33.33. Three of those make 99.99, and the missing cent goes to the
  // first instalment.
  EXPECT_EQ(Campo(p, "valor_original"), (std::vector<std::string>{"33.34", "33.33", "33.33"}));
  // Months clamp to the shorter month's last day, always counted from the first date.
  EXPECT_EQ(Campo(p, "vencimento"),
            (std::vector<std::string>{"2026-01-31T00:00:00Z", "2026-02-28T00:00:00Z", "2026-03-31T00:00:00Z"}));
  EXPECT_EQ(Campo(p, "parcela"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Campo(p, "total_parcelas"), (std::vector<std::string>{"3", "3", "3"}));

  // Sent without a key and with valor as a number; the route accepts both. The month added to the
  // description is that of each title's own due date.
  auto a = Chamar("POST", kPagar + "/lancamentos", gerente,
                  json{{"descricao", "Aluguel"}, {"valor", 150}, {"vencimento", "2026-01-31"}, {"repetir", 3}});
  ASSERT_EQ(a.status, 201) << a.corpo;
  EXPECT_EQ(Campo(a.corpo["data"], "descricao"),
            (std::vector<std::string>{"Aluguel (01/2026)", "Aluguel (02/2026)", "Aluguel (03/2026)"}));
  // Each repetition keeps the full 150; nothing is divided.
  EXPECT_EQ(Campo(a.corpo["data"], "valor_original"), (std::vector<std::string>{"150", "150", "150"}));

  // 0.05 in 10: the second instalment would be zero, and nothing at all is stored.
  auto z = Chamar("POST", kPagar + "/lancamentos", gerente,
                  json{{"descricao", "Centavos"}, {"valor", "0.05"}, {"vencimento", "2026-01-31"}, {"parcelas", 10}});
  EXPECT_EQ(z.status, 422);
  // The refusal is reported on valor, the field the client typed, although the zero arises only in
  // the division.
  EXPECT_EQ(z.corpo["error"]["fields"]["valor"], "O valor do título deve ser maior que zero");
  // The first instalment alone would have been a valid 0.05, so a count of 0 shows that the launch
  // is stored whole or not at all.
  EXPECT_EQ(Conta("SELECT COUNT(*) FROM accounts_payable WHERE descricao = 'Centavos'"), "0");

  auto ambos =
      Chamar("POST", kPagar + "/lancamentos", gerente,
             json{{"descricao", "X1"}, {"valor", 10}, {"vencimento", "2026-01-31"}, {"parcelas", 2}, {"repetir", 2}});
  EXPECT_EQ(ambos.corpo["error"]["fields"]["parcelas"], "Escolha parcelar ou repetir, não os dois");
  // 61 is the first value above the limit.
  auto muitas = Chamar("POST", kPagar + "/lancamentos", gerente,
                       json{{"descricao", "X1"}, {"valor", 10}, {"vencimento", "2026-01-31"}, {"parcelas", 61}});
  EXPECT_EQ(muitas.corpo["error"]["fields"]["parcelas"], "Valor máximo: 60");
  // 30 February has the right format but is not a calendar day. It has to be refused, not carried
  // over into March.
  auto data = Chamar("POST", kPagar, gerente, json{{"descricao", "X1"}, {"valor", 10}, {"vencimento", "2026-02-30"}});
  EXPECT_EQ(data.corpo["error"]["fields"]["vencimento"], "Data inválida: use AAAA-MM-DD");
  // Three instalments plus three repetitions: none of the refused calls left a row behind.
  EXPECT_EQ(Conta("SELECT COUNT(*) FROM accounts_payable"), "6");
}

TEST_F(FinanceiroHttp, AMesmaChaveNoLancamentoGravaUmaVezECadaCarteiraSoVeOsSeus) {
  // The same body is sent twice with the same key, as a client would after losing the first
  // answer.
  json corpo{{"descricao", "Serviço"}, {"valor", "90"}, {"vencimento", "2026-05-10"}, {"parcelas", 3}};
  auto primeiro = Chamar("POST", kReceber + "/lancamentos", gerente, corpo, "chave-lancamento-1");
  auto segundo = Chamar("POST", kReceber + "/lancamentos", gerente, corpo, "chave-lancamento-1");
  ASSERT_EQ(primeiro.status, 201);
  EXPECT_EQ(segundo.status, 201);
  EXPECT_EQ(segundo.replay, "true");
  // The data includes the ids, so equality proves that the second answer describes the first
  // call's titles and not new ones.
  EXPECT_EQ(segundo.corpo["data"], primeiro.corpo["data"]);
  EXPECT_EQ(Conta("SELECT COUNT(*) FROM accounts_receivable"), "3");

  // The single-title route has no idempotency: the same key creates twice.
  json um{{"descricao", "Avulso"}, {"valor", "5"}, {"vencimento", "2026-05-10"}};
  Chamar("POST", kReceber, gerente, um, "chave-avulsa-0001");
  Chamar("POST", kReceber, gerente, um, "chave-avulsa-0001");
  EXPECT_EQ(Conta("SELECT COUNT(*) FROM accounts_receivable WHERE descricao = 'Avulso'"), "2");

  // An id that exists in the caller's own company but in the other wallet. It must look missing
  // under contas-pagar and still be found under contas-receber.
  std::string receber = primeiro.corpo["data"][0]["id"];
  auto cruzado = Chamar("GET", kPagar + "/" + receber, gerente);
  EXPECT_EQ(cruzado.status, 404);
  EXPECT_EQ(cruzado.corpo["error"]["code"], "FINANCIAL_TITLE_NOT_FOUND");
  EXPECT_EQ(Chamar("GET", kReceber + "/" + receber, gerente).status, 200);
  // A malformed id is a field error on id and not a 404, because parsing stops it before a lookup.
  auto ruim = Chamar("GET", kReceber + "/abc", gerente);
  EXPECT_EQ(ruim.corpo["error"]["fields"]["id"], "Identificador inválido");

  // Another company's caller sees nothing of it.
  auto outro = NovoUsuario(empresaB, std::nullopt, "outro");
  EXPECT_EQ(Chamar("GET", kReceber + "/" + receber, Token(empresaB, outro, std::nullopt, {"*"})).status, 404);
}

// Follows one title of 100 through partial and full settlement, both reversals and cancellation.
// Each step relies on the state left by the one before, so the order of the blocks matters.
TEST_F(FinanceiroHttp, BaixaEstornoECancelamentoNumTituloDeCem) {
  std::string id = NovaConta("100", "2026-06-10");
  std::string base = kPagar + "/" + id;
  // A new key for each call; with a repeated one the answer would be a replay and the service
  // would not be reached.
  auto baixar = [&](json corpo) {
    return Chamar("POST", base + "/baixar", gerente, corpo, "baixa-" + Uuid::V4().String());
  };

  // 0.001 is above zero as typed but 0.00 at two decimals. The refusal must leave neither a
  // statement line nor a paid amount.
  auto milesimo = baixar({{"valor", "0.001"}, {"forma", "PIX"}});
  EXPECT_EQ(milesimo.status, 422);
  EXPECT_EQ(milesimo.corpo["error"]["code"], "INVALID_TRANSACTION");
  EXPECT_EQ(Conta("SELECT COUNT(*) FROM financial_transactions"), "0");
  EXPECT_EQ(Conta("SELECT valor_pago::text FROM accounts_payable WHERE id = $1", {id}), "0.00");

  auto parcial = baixar({{"valor", 40}, {"forma", "DINHEIRO"}});
  ASSERT_EQ(parcial.status, 200) << parcial.corpo;
  EXPECT_EQ(parcial.corpo["message"], "Pagamento registrado com sucesso");
  EXPECT_EQ(parcial.corpo["data"]["status"], "PARCIAL");
  // 100 - 40 leaves 60, the balance the next two settlements are measured against.
  EXPECT_EQ(parcial.corpo["data"]["saldo"], "60");

  // The discount counts against the balance as well as the amount: 50 + 15 = 65, more than the 60
  // left.
  auto demais = baixar({{"valor", 50}, {"desconto", 15}, {"forma", "PIX"}});
  EXPECT_EQ(demais.status, 422);
  EXPECT_EQ(demais.corpo["error"]["code"], "SETTLEMENT_EXCEEDS_BALANCE");
  EXPECT_EQ(demais.corpo["error"]["message"], "A baixa (65.00) supera o saldo do título (60.00)");

  // Interest and fine do not count against the balance, so 60 settles the title exactly. The money
  // that moved is 60 + 3 + 1.20 = 64.20, shown below as "64.2".
  auto quita = baixar({{"valor", 60}, {"juros", 3}, {"multa", "1.20"}, {"forma", "PIX"}});
  ASSERT_EQ(quita.status, 200) << quita.corpo;
  const auto& t = quita.corpo["data"];
  EXPECT_EQ(t["status"], "QUITADO");
  EXPECT_FALSE(t["quitado_em"].is_null());
  // Two lines only, as the refused attempts added none. Index 0 is the 40 and index 1 the 60.
  ASSERT_EQ(t["transacoes"].size(), 2u);
  EXPECT_EQ(t["transacoes"][1]["valor_efetivo"], "64.2");
  EXPECT_EQ(t["transacoes"][1]["usuario"], "fin");
  // No data was sent with the settlement, so the line takes today's date.
  EXPECT_EQ(t["transacoes"][1]["data"], DiaRelativo(0) + "T00:00:00Z");

  // The body is valid and only the state of the title stands in the way, hence 409 and not 422.
  auto de_novo = baixar({{"valor", 1}, {"forma", "PIX"}});
  EXPECT_EQ(de_novo.status, 409);
  EXPECT_EQ(de_novo.corpo["error"]["code"], "FINANCIAL_TITLE_ALREADY_SETTLED");

  // The ids are kept now because the two reversals below address each line by its own id, the
  // latest first.
  std::string linha60 = t["transacoes"][1]["id"], linha40 = t["transacoes"][0]["id"];
  auto estornar = [&](const std::string& linha) {
    return Chamar("POST", base + "/transacoes/" + linha + "/estornar", gerente, json{{"motivo", "lançado em dobro"}},
                  "estorno-" + Uuid::V4().String());
  };
  // Taking back the 60 leaves 40 paid: the title is PARCIAL again, its settlement date is cleared
  // and the interest of 3 that came with that line is removed.
  auto e1 = estornar(linha60);
  ASSERT_EQ(e1.status, 200) << e1.corpo;
  EXPECT_EQ(e1.corpo["message"], "Pagamento estornado");
  EXPECT_EQ(e1.corpo["data"]["status"], "PARCIAL");
  EXPECT_TRUE(e1.corpo["data"]["quitado_em"].is_null());
  EXPECT_EQ(e1.corpo["data"]["juros"], "0");
  // A reversed line stays in the list and carries its reason; it is not removed.
  EXPECT_EQ(e1.corpo["data"]["transacoes"][1]["motivo_estorno"], "lançado em dobro");

  // This call has a new key, so the 409 comes from the state of the line and not from the
  // idempotency store.
  auto e2 = estornar(linha60);
  EXPECT_EQ(e2.status, 409);
  EXPECT_EQ(e2.corpo["error"]["code"], "FINANCIAL_TRANSACTION_ALREADY_REVERSED");

  auto cancelar = [&] { return Chamar("POST", base + "/cancelar", gerente, json{{"motivo", "Duplicado"}}); };
  // The 40 is still settled on the title, and that is enough to block the cancellation.
  auto pago = cancelar();
  EXPECT_EQ(pago.status, 409);
  EXPECT_EQ(pago.corpo["error"]["code"], "FINANCIAL_TITLE_HAS_SETTLEMENTS");

  // With the last line reversed nothing is paid any more, and the same cancellation goes through.
  ASSERT_EQ(estornar(linha40).status, 200);
  auto cancelado = cancelar();
  ASSERT_EQ(cancelado.status, 200) << cancelado.corpo;
  EXPECT_EQ(cancelado.corpo["data"]["status"], "CANCELADO");
  // The reason is kept in observacao behind a fixed prefix. The balance returns to the full 100,
  // and a cancelled title is not flagged as overdue.
  EXPECT_EQ(cancelado.corpo["data"]["observacao"], "Cancelado: Duplicado");
  EXPECT_EQ(cancelado.corpo["data"]["saldo"], "100");
  EXPECT_EQ(cancelado.corpo["data"]["vencido"], false);

  // A cancelled title refuses a settlement and a second cancellation, each with its own code.
  auto cancelado_baixa = baixar({{"valor", 1}, {"forma", "PIX"}});
  EXPECT_EQ(cancelado_baixa.status, 409);
  EXPECT_EQ(cancelado_baixa.corpo["error"]["code"], "FINANCIAL_TITLE_CANCELED");
  EXPECT_EQ(cancelar().corpo["error"]["code"], "FINANCIAL_TITLE_NOT_CANCELABLE");

  // Settling never touches the cash drawer; the audit names the wallet, not the table.
  EXPECT_EQ(Conta("SELECT COUNT(*) FROM cash_movements"), "0");
  // The two entries are the settlements of 40 and 60; the refused ones are not recorded under this
  // action.
  EXPECT_EQ(Conta("SELECT COUNT(*) FROM audit_logs WHERE acao = 'FINANCIAL_SETTLE' AND entidade = 'accounts_PAGAR'"),
            "2");
  // The first reversal was that of the 60. The text gives the settled amount, without the 4.20 of
  // interest and fine.
  EXPECT_EQ(Conta("SELECT descricao FROM audit_logs WHERE acao = 'FINANCIAL_SETTLE_REVERSAL' ORDER BY id LIMIT 1"),
            "Estorno de 60.00 em PIX: lançado em dobro");
  // Statement lines stay immutable whatever happens.
  EXPECT_THROW(Banco().Consultar("UPDATE financial_transactions SET valor = 1"), std::runtime_error);
}

// Settlement input is checked field by field on a receivable, and one valid settlement closes the
// test.
TEST_F(FinanceiroHttp, ValidacoesDaBaixaEMensagemDoRecebimento) {
  std::string id = NovaConta("10.01", "2026-06-10", "receber");
  std::string rota = kReceber + "/" + id + "/baixar";
  // campo is where the message is expected, which need not be the field at fault: a negative multa
  // is reported under juros, which stands for the three charges.
  struct Caso {
    json corpo;
    std::string campo, mensagem;
  };
  // The values of forma are case-sensitive, so "pix" is refused where "PIX" passes. A missing
  // valor and a typed 0 also get different messages.
  for (const auto& c : std::vector<Caso>{
           {{{"forma", "PIX"}}, "valor", "Campo obrigatório"},
           // A typed 0 is an amount, and meets the settlement's own rule.
           {{{"valor", 0}, {"forma", "PIX"}}, "valor", "O valor da baixa deve ser maior que zero"},
           {{{"valor", "-1"}, {"forma", "PIX"}}, "valor", "O valor da baixa deve ser maior que zero"},
           {{{"valor", 1}, {"multa", "-1"}, {"forma", "PIX"}},
            "juros",
            "Juros, multa e desconto não podem ser negativos"},
           {{{"valor", 1}, {"forma", "pix"}}, "forma", "Forma de pagamento inválida: pix"},
           {{{"valor", 1}, {"forma", "PIX"}, {"data", "2026-13-01"}}, "data", "Data inválida: use AAAA-MM-DD"},
       }) {
    auto r = Chamar("POST", rota, gerente, c.corpo, "v-" + Uuid::V4().String());
    EXPECT_EQ(r.status, 422) << c.corpo;
    EXPECT_EQ(r.corpo["error"]["fields"][c.campo], c.mensagem) << c.corpo << r.corpo;
  }
  // Amounts are rounded before the balance test: 10.005 + 0.005 is 10.01 + 0.01, above 10.01.
  auto arredondada = Chamar("POST", rota, gerente, json{{"valor", "10.005"}, {"desconto", "0.005"}, {"forma", "PIX"}},
                            "v-arredonda-0001");
  // Unrounded, the two amounts make exactly 10.01 and would have fitted the balance; the message
  // quotes the rounded sum.
  EXPECT_EQ(arredondada.status, 422);
  EXPECT_EQ(arredondada.corpo["error"]["message"], "A baixa (10.02) supera o saldo do título (10.01)");

  // The line is dated as the caller asked and not today. That the full 10.01 is accepted also
  // shows that the refusals above took nothing off the balance.
  auto ok = Chamar("POST", rota, gerente, json{{"valor", "10.01"}, {"forma", "BOLETO"}, {"data", "2026-07-01"}},
                   "v-ok-00000001");
  ASSERT_EQ(ok.status, 200) << ok.corpo;
  EXPECT_EQ(ok.corpo["message"], "Recebimento registrado com sucesso");
  EXPECT_EQ(ok.corpo["data"]["transacoes"][0]["data"], "2026-07-01T00:00:00Z");
}

// The permissions checked are those in the token: one user is given two narrow tokens, and each
// opens only its own routes.
TEST_F(FinanceiroHttp, PermissoesDeCadaRota) {
  std::string id = NovaConta("50", "2026-06-10");
  auto alterar = Token(empresaA, financeira, std::nullopt, {"financial.read", "financial.update"});
  auto baixar = Token(empresaA, financeira, std::nullopt, {"financial.settle"});
  EXPECT_EQ(Chamar("PUT", kPagar + "/" + id, alterar, json{{"documento", "NF 1"}}).status, 200);
  // Changing a title and cancelling it are separate rights, so financial.update does not reach
  // /cancelar.
  auto negado = Chamar("POST", kPagar + "/" + id + "/cancelar", alterar, json{{"motivo", "teste"}});
  EXPECT_EQ(negado.status, 403);
  EXPECT_EQ(negado.corpo["error"]["code"], "PERMISSION_DENIED");
  // financial.settle does not include reading: this token is refused the list, yet the settlement
  // below goes through.
  EXPECT_EQ(Chamar("GET", kPagar, baixar).status, 403);
  EXPECT_EQ(Chamar("POST", kPagar + "/" + id + "/baixar", baixar, json{{"valor", 5}, {"forma", "PIX"}}, "perm-0000001")
                .status,
            200);
  // The reports are under another prefix and ask for more than financial.read and
  // financial.update.
  EXPECT_EQ(Chamar("GET", "/api/v1/relatorios/financeiro/fluxo?inicio=2026-01-01&fim=2026-01-02", alterar).status, 403);
  // A missing token is answered 401; the 403 answers above are for a valid token without the
  // permission.
  EXPECT_EQ(Chamar("GET", kPagar, "").status, 401);
}

TEST_F(FinanceiroHttp, AlteracaoDeTituloSoEmAbertoESoComReferenciasDaEmpresa) {
  std::string id = NovaConta("50", "2026-06-10");
  // An empty object is valid JSON but names nothing to change, and it is refused instead of
  // answered as a success.
  auto vazio = Chamar("PUT", kPagar + "/" + id, gerente, json::object());
  EXPECT_EQ(vazio.corpo["error"]["code"], "NO_CHANGES");
  // Inserted directly for the other company, so the id does exist. The refusals below are
  // therefore about whose category it is.
  auto alheia = Banco().Valor(
      "INSERT INTO financial_categories (company_id, nome, tipo) VALUES ($1, 'Outra', 'DESPESA') RETURNING id",
      {empresaB.String()});
  auto ref = Chamar("PUT", kPagar + "/" + id, gerente, json{{"category_id", alheia}});
  EXPECT_EQ(ref.status, 422);
  EXPECT_EQ(ref.corpo["error"]["code"], "INVALID_REFERENCE");
  // The same rule holds on creation, not only on change.
  auto criar = Chamar("POST", kPagar, gerente,
                      json{{"descricao", "Luz"}, {"valor", 1}, {"vencimento", "2026-06-10"}, {"category_id", alheia}});
  EXPECT_EQ(criar.corpo["error"]["code"], "INVALID_REFERENCE");
  // For a payable the parceiro is looked up among the suppliers, and one of another company is
  // refused like the category.
  auto fornecedorB =
      Banco().Valor("INSERT INTO suppliers (company_id, nome) VALUES ($1, 'Alheio') RETURNING id", {empresaB.String()});
  auto parceiro =
      Chamar("POST", kPagar, gerente,
             json{{"descricao", "Luz"}, {"valor", 1}, {"vencimento", "2026-06-10"}, {"parceiro_id", fornecedorB}});
  EXPECT_EQ(parceiro.corpo["error"]["code"], "INVALID_REFERENCE");

  // An empty observacao is a change to empty text and not an omitted field, so it counts and is
  // stored.
  auto ok = Chamar("PUT", kPagar + "/" + id, gerente, json{{"vencimento", "2026-07-01"}, {"observacao", ""}});
  ASSERT_EQ(ok.status, 200) << ok.corpo;
  EXPECT_EQ(ok.corpo["data"]["vencimento"], "2026-07-01T00:00:00Z");
  EXPECT_EQ(ok.corpo["data"]["observacao"], "");
  // 50 settles the title in full, and from then on even a harmless field such as documento can no
  // longer be changed.
  Chamar("POST", kPagar + "/" + id + "/baixar", gerente, json{{"valor", 50}, {"forma", "PIX"}}, "alt-quita-0001");
  auto quitado = Chamar("PUT", kPagar + "/" + id, gerente, json{{"documento", "x"}});
  EXPECT_EQ(quitado.status, 409);
  EXPECT_EQ(quitado.corpo["error"]["code"], "FINANCIAL_TITLE_NOT_OPEN");
}

TEST_F(FinanceiroHttp, ResumoPorFaixaDeVencimentoEFiltrosDaListagem) {
  // Due dates are set relative to today because the summary sorts titles by distance from the
  // current day.
  std::string hoje = DiaRelativo(0);
  NovaConta("10", DiaRelativo(-1));  // overdue
  // The payables from 10 to 160 double each time, so a total shows exactly which titles went into
  // it.
  NovaConta("20", hoje);
  NovaConta("40", DiaRelativo(7));
  NovaConta("80", DiaRelativo(8));
  NovaConta("160", DiaRelativo(31));
  NovaConta("5", hoje, "receber");
  // Paid plus discount above the original: counts, adds nothing.
  std::string esquisito = NovaConta("30", DiaRelativo(-3));
  // Written straight to the table because the settlement route refuses such a state: 20 + 15 = 35
  // is more than the 30 of the title.
  Banco().Consultar("UPDATE accounts_payable SET valor_pago = 20, desconto = 15, status = 'PARCIAL' WHERE id = $1",
                    {esquisito});

  auto r = Chamar("GET", "/api/v1/financeiro/resumo", gerente);
  ASSERT_EQ(r.status, 200) << r.corpo;
  // The ranges are not built alike. proximos_7_dias begins after today and holds only the 40,
  // while proximos_30_dias also takes in today and the overdue: 10 + 20 + 40 + 80 = 150. em_aberto
  // adds the 160 due in 31 days and gives 310. qtd_vencido is 2 because the oddly paid title is
  // counted with an amount of zero.
  EXPECT_EQ(r.corpo["data"]["pagar"], (json{{"vencido", "10"},
                                            {"qtd_vencido", 2},
                                            {"hoje", "20"},
                                            {"qtd_hoje", 1},
                                            {"proximos_7_dias", "40"},
                                            {"em_aberto", "310"},
                                            {"proximos_30_dias", "150"}}));
  EXPECT_EQ(r.corpo["data"]["receber"]["hoje"], "5");
  // Receivable minus payable over the same 30 days: 5 - 150 = -145.
  EXPECT_EQ(r.corpo["data"]["previsto_30_dias"], "-145");

  // A caller of a branch sees that branch only; titles without a branch are left out.
  auto filial = NovaFilial(empresaA, "002", "Loja 2");
  // 40 occurs once, so this moves a single title to the branch, the one due in 7 days.
  Banco().Consultar("UPDATE accounts_payable SET branch_id = $1 WHERE valor_original = 40", {filial.String()});
  auto daFilial = Token(empresaA, financeira, filial, {"*"});
  auto rf = Chamar("GET", "/api/v1/financeiro/resumo", daFilial);
  EXPECT_EQ(rf.corpo["data"]["pagar"]["em_aberto"], "40");
  EXPECT_EQ(rf.corpo["data"]["pagar"]["qtd_vencido"], 0);

  // inicio = fim lists exactly that day; the overdue filter and the flag agree.
  auto dia = Chamar("GET", kPagar + "?inicio=" + hoje + "&fim=" + hoje, gerente);
  ASSERT_EQ(dia.corpo["data"].size(), 1u);
  EXPECT_EQ(dia.corpo["data"][0]["valor_original"], "20");
  EXPECT_EQ(dia.corpo["data"][0]["vencido"], false);  // due today is never overdue
  auto vencidos = Chamar("GET", kPagar + "?vencidos=true", gerente);
  // The 10 and the oddly paid 30, the same two titles that the summary counted as overdue.
  ASSERT_EQ(vencidos.corpo["pagination"]["total"], 2);
  for (const auto& t : vencidos.corpo["data"]) EXPECT_EQ(t["vencido"], true);
  // Only "true" in lower case turns the filter on, so all six payables come back.
  EXPECT_EQ(Chamar("GET", kPagar + "?vencidos=TRUE", gerente).corpo["pagination"]["total"], 6);
  // An unknown status is an error; ignoring it would return an unfiltered list that looks like an
  // answer.
  EXPECT_EQ(Chamar("GET", kPagar + "?status=aberto", gerente).corpo["error"]["code"], "INVALID_STATUS");
  // Both parameters are wrong, but parsing stops at the first, so a single field is reported.
  auto ruim = Chamar("GET", kPagar + "?branch_id=x&inicio=2024-02-30", gerente);
  EXPECT_EQ(ruim.corpo["error"]["fields"], (json{{"branch_id", "Identificador inválido"}}));
  // Dates in the query may also be RFC 3339, so the message differs from the one for dates in a
  // body.
  EXPECT_EQ(Chamar("GET", kPagar + "?inicio=2024-02-30", gerente).corpo["error"]["fields"]["inicio"],
            "Data inválida: use AAAA-MM-DD ou RFC 3339");
  // Titles are ordered by due date, so descending starts with the 160 due in 31 days. The order is
  // accepted in lower case too.
  auto desc = Chamar("GET", kPagar + "?order=desc&limit=2", gerente);
  EXPECT_EQ(desc.corpo["data"][0]["valor_original"], "160");
  EXPECT_EQ(desc.corpo["pagination"], (json{{"page", 1}, {"limit", 2}, {"total", 6}, {"total_pages", 3}}));
  // No match gives an empty array, not null, and zero pages instead of one empty page.
  auto nada = Chamar("GET", kPagar + "?status=QUITADO", gerente);
  EXPECT_EQ(nada.corpo["data"], json::array());
  EXPECT_EQ(nada.corpo["pagination"]["total_pages"], 0);
}

// Two payments, 30 and 20 on different days, and a receipt of 50 that is then reversed: the
// statement keeps the reversed line and the totals drop it.
TEST_F(FinanceiroHttp, ExtratoETotaisDeixamDeForaOEstorno) {
  std::string pagar = NovaConta("100", "2026-06-10");
  std::string receber = NovaConta("200", "2026-06-10", "receber");
  auto b1 = Chamar("POST", kPagar + "/" + pagar + "/baixar", gerente,
                   json{{"valor", 30}, {"forma", "PIX"}, {"data", "2026-06-01"}}, "ext-1-000001");
  Chamar("POST", kPagar + "/" + pagar + "/baixar", gerente,
         json{{"valor", 20}, {"forma", "PIX"}, {"data", "2026-06-02"}}, "ext-2-000001");
  auto r1 = Chamar("POST", kReceber + "/" + receber + "/baixar", gerente,
                   json{{"valor", 50}, {"forma", "DINHEIRO"}, {"data", "2026-06-02"}}, "ext-3-000001");
  ASSERT_EQ(r1.status, 200);
  std::string linha = r1.corpo["data"]["transacoes"][0]["id"];
  Chamar("POST", kReceber + "/" + receber + "/transacoes/" + linha + "/estornar", gerente,
         json{{"motivo", "cheque voltou"}}, "ext-4-000001");
  // The line belongs to the receivable, so under the payable's path it is not found.
  auto outra = Chamar("POST", kPagar + "/" + pagar + "/transacoes/" + linha + "/estornar", gerente,
                      json{{"motivo", "errado"}}, "ext-5-000001");
  EXPECT_EQ(outra.corpo["error"]["code"], "FINANCIAL_TRANSACTION_NOT_FOUND");

  // saiu is 30 + 20 = 50, entrou stays at 0 because the only receipt was reversed, and resultado
  // is 0 - 50.
  auto totais = Chamar("GET", "/api/v1/financeiro/transacoes/totais?inicio=2026-06-01&fim=2026-06-30", gerente);
  EXPECT_EQ(totais.corpo["data"], (json{{"entrou", "0"}, {"saiu", "50"}, {"resultado", "-50"}}));
  // With the same day at both ends only the 20 of 2 June is counted.
  auto um = Chamar("GET", "/api/v1/financeiro/transacoes/totais?inicio=2026-06-02&fim=2026-06-02", gerente);
  EXPECT_EQ(um.corpo["data"]["saiu"], "20");

  // The request asks for ascending order to show that it has no effect. The lines expected are the
  // 20, the reversed 50 and, last, the 30 of 1 June.
  auto extrato = Chamar("GET", "/api/v1/financeiro/transacoes?order=asc", gerente);
  ASSERT_EQ(extrato.corpo["data"].size(), 3u);
  EXPECT_EQ(extrato.corpo["data"][2]["data"], "2026-06-01T00:00:00Z");  // latest first, always
  EXPECT_EQ(extrato.corpo["data"][1]["motivo_estorno"], "cheque voltou");
  EXPECT_EQ(extrato.corpo["data"][1]["carteira"], "RECEBER");
  // Filtering by title leaves the two payments; the receipt belongs to another title.
  auto doTitulo = Chamar("GET", "/api/v1/financeiro/transacoes?titulo_id=" + pagar, gerente);
  EXPECT_EQ(doTitulo.corpo["pagination"]["total"], 2);
  EXPECT_EQ(Chamar("GET", "/api/v1/financeiro/transacoes?tipo=pagamento", gerente).corpo["error"]["code"],
            "INVALID_TRANSACTION_TYPE");
  (void)b1;
}

TEST_F(FinanceiroHttp, CategoriasCentrosEArvore) {
  auto criar = [&](json corpo) { return Chamar("POST", "/api/v1/financeiro/categorias", gerente, corpo); };
  auto aluguel = criar({{"nome", "Aluguel"}, {"tipo", "RECEITA"}});
  ASSERT_EQ(aluguel.status, 201) << aluguel.corpo;
  EXPECT_EQ(aluguel.corpo["message"], "Categoria financeira cadastrada com sucesso");
  // Names are compared without case or accents, so ALUGUÉL clashes with Aluguel, and a different
  // tipo does not prevent the clash.
  auto repetida = criar({{"nome", "ALUGUÉL"}, {"tipo", "DESPESA"}});
  EXPECT_EQ(repetida.status, 409);
  EXPECT_EQ(repetida.corpo["error"]["code"], "FINANCIAL_CATEGORY_ALREADY_EXISTS");
  EXPECT_EQ(repetida.corpo["error"]["fields"]["nome"], "Nome já utilizado");
  EXPECT_EQ(criar({{"nome", "Luz"}, {"tipo", "receita"}}).corpo["error"]["fields"]["tipo"],
            "O tipo deve ser RECEITA ou DESPESA");

  std::string adm = criar({{"nome", "Despesas administrativas"}, {"tipo", "DESPESA"}}).corpo["data"]["id"];
  std::string ocupacao = criar({{"nome", "Ocupação"}, {"tipo", "DESPESA"}, {"parent_id", adm}}).corpo["data"]["id"];
  // The same name is accepted here because it sits under another parent; the clash above was
  // between two root categories.
  auto folha = criar({{"nome", "Aluguel"}, {"tipo", "DESPESA"}, {"parent_id", ocupacao}});
  ASSERT_EQ(folha.status, 201) << folha.corpo;
  // A subcategory has to share its parent's tipo; adm is DESPESA, so a RECEITA below it is
  // refused.
  EXPECT_EQ(criar({{"nome", "Venda"}, {"tipo", "RECEITA"}, {"parent_id", adm}}).corpo["error"]["fields"]["tipo"],
            "A subcategoria precisa ter o mesmo tipo da categoria pai (DESPESA)");

  auto arvore = Chamar("GET", "/api/v1/financeiro/categorias/arvore", gerente);
  ASSERT_EQ(arvore.status, 200);
  const auto& raizes = arvore.corpo["data"];
  // The two roots come in name order, with "Despesas administrativas" after "Aluguel" in the
  // alphabet but first here because expenses are expected ahead of income.
  ASSERT_EQ(raizes.size(), 2u);
  EXPECT_EQ(raizes[0]["nome"], "Despesas administrativas");
  EXPECT_EQ(raizes[0]["filhas"][0]["nome"], "Ocupação");
  EXPECT_EQ(raizes[0]["filhas"][0]["filhas"][0]["nome"], "Aluguel");
  // A category without children has no filhas key at all, so readers must not expect an empty
  // array.
  EXPECT_FALSE(raizes[0]["filhas"][0]["filhas"][0].contains("filhas"));
  EXPECT_FALSE(raizes[1].contains("filhas"));

  // Deactivating the root hides its subtree from the default tree.
  Chamar("PUT", "/api/v1/financeiro/categorias/" + adm, gerente, json{{"ativo", false}});
  // Only the root Aluguel is left, although the two categories below adm were not deactivated
  // themselves.
  EXPECT_EQ(Chamar("GET", "/api/v1/financeiro/categorias/arvore", gerente).corpo["data"].size(), 1u);
  // ativo=false brings back the inactive root next to the active one.
  EXPECT_EQ(Chamar("GET", "/api/v1/financeiro/categorias/arvore?ativo=false", gerente).corpo["data"].size(), 2u);

  // Being inactive does not make adm deletable while it still has children.
  auto filhas = Chamar("DELETE", "/api/v1/financeiro/categorias/" + adm, gerente);
  EXPECT_EQ(filhas.corpo["error"]["code"], "FINANCIAL_CATEGORY_HAS_CHILDREN");
  std::string folhaId = folha.corpo["data"]["id"];
  // One title that uses the leaf is enough to block its deletion.
  Chamar("POST", kPagar, gerente,
         json{{"descricao", "Aluguel"}, {"valor", 1}, {"vencimento", "2026-06-10"}, {"category_id", folhaId}});
  EXPECT_EQ(Chamar("DELETE", "/api/v1/financeiro/categorias/" + folhaId, gerente).corpo["error"]["code"],
            "FINANCIAL_CATEGORY_IN_USE");
  std::string receita = aluguel.corpo["data"]["id"];
  // Once deleted, the category can no longer be changed, and its name is free again for the
  // creation below.
  EXPECT_EQ(Chamar("DELETE", "/api/v1/financeiro/categorias/" + receita, gerente).status, 200);
  EXPECT_EQ(Chamar("PUT", "/api/v1/financeiro/categorias/" + receita, gerente, json{{"nome", "Novo"}}).status, 404);
  EXPECT_EQ(criar({{"nome", "Aluguel"}, {"tipo", "RECEITA"}}).status, 201);

  auto lista = Chamar("GET", "/api/v1/financeiro/categorias?tipo=DESPESA", gerente);
  // The root adm, Ocupação and the Aluguel below it: unlike the default tree, this listing
  // includes the inactive root.
  EXPECT_EQ(lista.corpo["pagination"]["total"], 3);
  EXPECT_EQ(Chamar("GET", "/api/v1/financeiro/categorias?tipo=x", gerente).corpo["error"]["code"],
            "INVALID_CATEGORY_TYPE");

  auto centro = [&](json corpo) { return Chamar("POST", "/api/v1/financeiro/centros-custo", gerente, corpo); };
  // The spaces around the code are trimmed before it is stored, which is why the plain CC-01
  // further down is a duplicate.
  ASSERT_EQ(centro({{"codigo", " CC-01 "}, {"nome", "Loja"}}).status, 201);
  // Codes are compared with case, unlike category names, so cc-01 and CC-01 exist side by side.
  EXPECT_EQ(centro({{"codigo", "cc-01"}, {"nome", "Depósito"}}).status, 201);
  auto dup = centro({{"codigo", "CC-01"}, {"nome", "Outra"}});
  EXPECT_EQ(dup.corpo["error"]["code"], "COST_CENTER_ALREADY_EXISTS");
  // The search does ignore case: "cc" finds both codes.
  auto busca = Chamar("GET", "/api/v1/financeiro/centros-custo?search=cc&order=DESC", gerente);
  EXPECT_EQ(Campo(busca.corpo["data"], "codigo"), (std::vector<std::string>{"cc-01", "CC-01"}));
}

// The base is cut to the cent, not rounded, and the first instalment takes what is left:
// 200 in 3 is 66.68 + 66.66 + 66.66 (rounding would give 66.66 + 66.67 + 66.67).
TEST_F(FinanceiroHttp, ParcelasCortamOCentavoEAPrimeiraLevaOResto) {
  // Amounts are expected as the API prints them, without trailing zeros. 100 in 6 is cut to 16.66,
  // five of those make 83.30, and the first takes 16.70, shown as "16.7". For 99.999 in 2 the cut
  // is made on the typed amount: 49.9995 becomes 49.99, and the remaining 50.009 is stored as
  // 50.01.
  struct Caso {
    std::string valor;
    int parcelas;
    std::vector<std::string> esperado;
  } casos[] = {
      {"200", 3, {"66.68", "66.66", "66.66"}},
      {"100", 6, {"16.7", "16.66", "16.66", "16.66", "16.66", "16.66"}},
      {"1000", 7, {"142.9", "142.85", "142.85", "142.85", "142.85", "142.85", "142.85"}},
      {"0.05", 2, {"0.03", "0.02"}},
      {"99.999", 2, {"50.01", "49.99"}},
  };
  int k = 0;
  for (const auto& c : casos) {
    // k gives each case its own description and key, so no launch is answered with the result of
    // the one before.
    std::string descricao = "Parcelado " + std::to_string(++k);
    auto r = Chamar(
        "POST", kReceber + "/lancamentos", gerente,
        json{{"descricao", descricao}, {"valor", c.valor}, {"vencimento", "2026-01-10"}, {"parcelas", c.parcelas}},
        "parcelado-" + std::to_string(k) + "-chave");
    ASSERT_EQ(r.status, 201) << c.valor << r.corpo;
    EXPECT_EQ(Campo(r.corpo["data"], "valor_original"), c.esperado) << c.valor << " em " << c.parcelas;
  }
}

// Every write route of both wallets, the categories and the cost centres, called by another
// company's user with this company's ids: refused (not found but for the change of a title),
// and no table changes.
TEST_F(FinanceiroHttp, OutraEmpresaNaoAlteraNadaPorNenhumaRotaDeEscrita) {
  auto categoria =
      Chamar("POST", "/api/v1/financeiro/categorias", gerente, json{{"nome", "Aluguel"}, {"tipo", "DESPESA"}})
          .corpo["data"]["id"]
          .get<std::string>();
  auto centro = Chamar("POST", "/api/v1/financeiro/centros-custo", gerente, json{{"codigo", "CC1"}, {"nome", "Loja"}})
                    .corpo["data"]["id"]
                    .get<std::string>();
  // The titles of one wallet. Despite its name, pago is only partly settled, 30 of 80; what
  // matters is that linha is a settlement that could be reversed.
  struct Titulos {
    std::string base, aberto, pago, linha;
  };
  std::vector<Titulos> carteiras;
  for (const auto& base : {kPagar, kReceber}) {
    // NovaConta takes the short wallet name, which is worked out here from the base path.
    std::string carteira = base == kPagar ? "pagar" : "receber";
    Titulos t{base, NovaConta("100", "2026-06-10", carteira, "Aberto"), NovaConta("80", "2026-06-10", carteira, "Pago"),
              ""};
    auto b = Chamar("POST", base + "/" + t.pago + "/baixar", gerente, json{{"valor", 30}, {"forma", "PIX"}},
                    "baixa-" + carteira + "-000001");
    ASSERT_EQ(b.status, 200) << b.corpo;
    t.linha = b.corpo["data"]["transacoes"][0]["id"];
    carteiras.push_back(t);
  }
  // This caller holds "*", so the permission gate lets it through and the refusals come from the
  // company check.
  auto outra = Token(empresaB, NovoUsuario(empresaB, std::nullopt, "outra"), std::nullopt, {"*"});

  // status defaults to 404, so only the case that differs has to give it.
  struct Caso {
    std::string metodo, caminho;
    std::optional<json> corpo;
    std::string codigo;
    int status = 404;
  };
  std::vector<Caso> casos = {
      {"PUT", "/api/v1/financeiro/categorias/" + categoria, json{{"nome", "Outro nome"}},
       "FINANCIAL_CATEGORY_NOT_FOUND"},
      {"DELETE", "/api/v1/financeiro/categorias/" + categoria, std::nullopt, "FINANCIAL_CATEGORY_NOT_FOUND"},
      {"PUT", "/api/v1/financeiro/centros-custo/" + centro, json{{"nome", "Outro nome"}}, "COST_CENTER_NOT_FOUND"},
      {"DELETE", "/api/v1/financeiro/centros-custo/" + centro, std::nullopt, "COST_CENTER_NOT_FOUND"},
  };
  // Adds the same four title calls for each wallet, with ids that are valid for the owner and
  // bodies that pass validation.
  for (const auto& t : carteiras) {
    // The change of a title answers alike for a closed title, a missing one and another
    // company's: 409, nothing written.
    casos.push_back({"PUT", t.base + "/" + t.aberto, json{{"documento", "NF 9"}}, "FINANCIAL_TITLE_NOT_OPEN", 409});
    casos.push_back({"POST", t.base + "/" + t.aberto + "/baixar", json{{"valor", 10}, {"forma", "PIX"}},
                     "FINANCIAL_TITLE_NOT_FOUND"});
    casos.push_back(
        {"POST", t.base + "/" + t.aberto + "/cancelar", json{{"motivo", "Duplicado"}}, "FINANCIAL_TITLE_NOT_FOUND"});
    casos.push_back({"POST", t.base + "/" + t.pago + "/transacoes/" + t.linha + "/estornar",
                     json{{"motivo", "Lançado errado"}}, "FINANCIAL_TITLE_NOT_FOUND"});
  }
  for (const auto& c : casos) {
    // A new snapshot for each call ties a change to the call that made it. The status alone would
    // not show a write made before the refusal.
    auto antes = testsupport::Fotografar(Banco());
    auto r = Chamar(c.metodo, c.caminho, outra, c.corpo);
    EXPECT_EQ(r.status, c.status) << c.metodo << " " << c.caminho << r.corpo;
    EXPECT_EQ(r.corpo["error"]["code"], c.codigo) << c.metodo << " " << c.caminho;
    EXPECT_EQ(testsupport::Mudancas(antes, testsupport::Fotografar(Banco())), std::vector<std::string>{})
        << c.metodo << " " << c.caminho;
  }
  // The same calls by the owner go through, so each refusal above was the company's.
  EXPECT_EQ(Chamar("POST", carteiras[0].base + "/" + carteiras[0].aberto + "/baixar", gerente,
                   json{{"valor", 10}, {"forma", "PIX"}}, "dono-baixa-0001")
                .status,
            200);
}
