// The day panel over real HTTP, in a zone whose calendar date differs from UTC's while the
// test runs, so that "today" cut in UTC would show up as a wrong answer.
#include <chrono>

#include "relatorios/cenario_test.h"

using namespace tivra;
using nlohmann::json;

namespace {

// Fixture for the panel tests: it fixes a time zone, derives the local dates from it and offers
// helpers to plant sales and call the route. Tests that need no sales skip PlantarVendas and plant
// their own rows.
class Painel : public relatorios::teste::ComLoja {
 protected:
  // UTC+14 is a day ahead from 10:00 UTC on, UTC−11 a day behind until 11:00 UTC; either way the
  // local midnight is at least an hour away. Chosen once, so the process, the pool and the server agree.
  static std::string ZonaFora() {
    auto agora = std::chrono::system_clock::now();
    // Whole hours since midnight UTC. At 09:59 the count is 9 and Pago Pago shows 22:59 of the day
    // before; at 10:00 Kiritimati has just begun the day after.
    auto h = std::chrono::duration_cast<std::chrono::hours>(agora - std::chrono::floor<std::chrono::days>(agora));
    return h.count() < 10 ? "Pacific/Pago_Pago" : "Pacific/Kiritimati";
  }
  std::string Zona() const override { return zona_; }

  // The dates are cut only after the base set-up has run. If the local date still equalled the UTC
  // one, a window cut in UTC would pass unnoticed, so the assertion ends the test before its body
  // runs.
  void SetUp() override {
    ComLoja::SetUp();
    auto agora = tempo::Agora();
    hoje = tempo::DataLocal(agora);
    ASSERT_NE(hoje, tempo::FormatarRFC3339(agora, true).substr(0, 10)) << "the zone must differ from UTC";
    // One hour before local midnight is 23:00 of the previous day, which is enough to name it.
    ontem = tempo::DataLocal(relatorios::MeiaNoiteLocal(hoje) - std::chrono::hours(1));
    // Well away from today, whatever day the test runs on; these zones have no daylight saving.
    outroDia = tempo::DataLocal(relatorios::MeiaNoiteLocal(hoje) - std::chrono::hours(24 * 40 - 12));
  }

  // An instant `horas` after the local midnight starting `dia`, as UTC text for SQL.
  std::string Em(const std::string& dia, int horas) const {
    // The quotes are part of the result, so it can be pasted straight into a VALUES list. At
    // UTC+14, hour 0 of a local day is written as 10:00 of the previous date.
    return "'" + tempo::FormatarRFC3339(relatorios::MeiaNoiteLocal(dia) + std::chrono::hours(horas), true) + "'";
  }
  // Makes an access token tied to a test session of that user and company. An empty `filial` means
  // no current branch, so the panel covers the whole company. The role text is the same for each
  // token made here, so what differs between them is `perms`.
  std::string TokenNaFilial(const Uuid& empresa, const Uuid& usuario, const std::optional<Uuid>& filial,
                            const std::vector<std::string>& perms) {
    auto sessao = *Uuid::Parse(testsupport::SessaoDeTeste(Banco(), usuario.String(), empresa.String()));
    return tokens_->GerarAcesso(usuario, empresa, filial, "gerente", {}, perms, sessao).Token;
  }
  // An empty token stands for gerenteA, so an anonymous call cannot be made through here. The
  // status check is an EXPECT because ASSERT needs a function returning void; calls meant to fail
  // use Chamar directly.
  json Painel_(const std::string& consulta = "", const std::string& token = "") {
    auto r = Chamar("GET", "/api/v1/dashboard" + consulta, token.empty() ? gerenteA : token);
    EXPECT_EQ(r.status, 200) << consulta << " " << r.bruto;
    return r.corpo["data"];
  }

  // Sales today in both of A's branches, one on another day, a cancelled one and one of B.
  void PlantarVendas() {
    // Company B gets a product of its own so that a missing company filter would show up in the
    // ranking.
    Sql("INSERT INTO products (id, company_id, codigo, descricao, unidade, preco_custo, preco_venda) VALUES"
        " ('00000000-0000-4000-8000-e00000000001', :A, '001', 'Café 500g', 'UN', 1, 2),"
        " ('00000000-0000-4000-8000-e00000000002', :A, '002', 'Leite 1L', 'UN', 1, 2),"
        " ('00000000-0000-4000-8000-e00000000009', :B, '009', 'De B', 'UN', 1, 2)");
    // Twelve more products, product k sold k units in the A2 sale below.
    Sql("INSERT INTO products (id, company_id, codigo, descricao, unidade, preco_custo, preco_venda)"
        " SELECT ('00000000-0000-4000-8000-f000000000' || lpad(k::text, 2, '0'))::uuid, :A, 'X' || k,"
        " 'Item ' || k, 'UN', 1, 2 FROM generate_series(1, 12) k");
    // Today's finalised sales of A are 100 and 50 in A1 and 75 in A2: 225 in all, with discounts
    // of 10 + 3 = 13. Hours 0 and 23 test both ends of the window, the first exactly on its
    // inclusive start. Yesterday's 70 at 23:00 enters only when the period starts a day earlier,
    // giving 295.
    Sql("INSERT INTO sales (id, company_id, branch_id, numero, status, subtotal, desconto, acrescimo, frete, total,"
        " finalizada_em, cancelada_em) VALUES"
        " ('00000000-0000-4000-8000-e00000000011', :A, :A1, 1, 'FINALIZADA', 110, 10, 0, 0, 100, " +
        Em(hoje, 0) + ", NULL)," +
        " ('00000000-0000-4000-8000-e00000000012', :A, :A1, 2, 'FINALIZADA', 50, 0, 0, 0, 50, " + Em(hoje, 23) +
        ", NULL)," + " ('00000000-0000-4000-8000-e00000000013', :A, :A2, 3, 'FINALIZADA', 78, 3, 0, 0, 75, " +
        Em(hoje, 12) + ", NULL)," +
        " ('00000000-0000-4000-8000-e00000000014', :A, :A1, 4, 'CANCELADA', 500, 0, 0, 0, 500, " + Em(hoje, 10) + ", " +
        Em(hoje, 11) + ")," + " ('00000000-0000-4000-8000-e00000000015', :A, :A1, 5, 'FINALIZADA', 70, 0, 0, 0, 70, " +
        Em(ontem, 23) + ", NULL)," +
        " ('00000000-0000-4000-8000-e00000000016', :A, :A1, 6, 'FINALIZADA', 33, 0, 0, 0, 33, " + Em(outroDia, 12) +
        ", NULL)," + " ('00000000-0000-4000-8000-e00000000019', :B, :B1, 1, 'FINALIZADA', 999, 0, 0, 0, 999, " +
        Em(hoje, 12) + ", NULL)");
    // Leite sells 1 + 2.5 = 3.5 units for 40 + 50 = 90, and Café 2 units today. The cancelled
    // sale's 50 units of Café and B's 99 units would top the ranking if the status or company
    // filter failed. The insert names none of the venda_, _e4 and _e2 columns the ranking query
    // reads, so the schema has to fill them. Yesterday's sale has no items or payments, as only
    // its total is checked.
    Sql("INSERT INTO sale_items (sale_id, product_id, sequencia, quantidade, preco_unitario, desconto, acrescimo,"
        " total, codigo, descricao, unidade) VALUES"
        " ('00000000-0000-4000-8000-e00000000011', '00000000-0000-4000-8000-e00000000001', 1, 2, 30, 0, 0, 60, '001',"
        "  'Café 500g', 'UN'),"
        " ('00000000-0000-4000-8000-e00000000011', '00000000-0000-4000-8000-e00000000002', 2, 1, 40, 0, 0, 40, '002',"
        "  'Leite 1L', 'UN'),"
        " ('00000000-0000-4000-8000-e00000000012', '00000000-0000-4000-8000-e00000000002', 1, 2.5, 20, 0, 0, 50,"
        "  '002', 'Leite 1L', 'UN'),"
        " ('00000000-0000-4000-8000-e00000000014', '00000000-0000-4000-8000-e00000000001', 1, 50, 10, 0, 0, 500,"
        "  '001', 'Café 500g', 'UN'),"
        " ('00000000-0000-4000-8000-e00000000016', '00000000-0000-4000-8000-e00000000001', 1, 1, 33, 0, 0, 33,"
        "  '001', 'Café 500g', 'UN'),"
        " ('00000000-0000-4000-8000-e00000000019', '00000000-0000-4000-8000-e00000000009', 1, 99, 1, 0, 0, 999,"
        "  '009', 'De B', 'UN')");
    // Item k sells k units at 0.5, so quantities run from 1 to 12 without a tie among them. These
    // lines add up to 39, which does not touch the day's 225, because that total is read from the
    // sales table.
    Sql("INSERT INTO sale_items (sale_id, product_id, sequencia, quantidade, preco_unitario, desconto, acrescimo,"
        " total, codigo, descricao, unidade)"
        " SELECT '00000000-0000-4000-8000-e00000000013', ('00000000-0000-4000-8000-f000000000' ||"
        " lpad(k::text, 2, '0'))::uuid, k, k, 0.5, 0, 0, k * 0.5, 'X' || k, 'Item ' || k, 'UN'"
        " FROM generate_series(1, 12) k");
    // Today's cash is 60 + 50 = 110 in two payments, PIX 40 and credit card 75. The cancelled 500
    // in cash and B's 999 in PIX are there to be left out.
    Sql("INSERT INTO sale_payments (sale_id, forma, valor) VALUES"
        " ('00000000-0000-4000-8000-e00000000011', 'DINHEIRO', 60),"
        " ('00000000-0000-4000-8000-e00000000011', 'PIX', 40),"
        " ('00000000-0000-4000-8000-e00000000012', 'DINHEIRO', 50),"
        " ('00000000-0000-4000-8000-e00000000013', 'CARTAO_CREDITO', 75),"
        " ('00000000-0000-4000-8000-e00000000014', 'DINHEIRO', 500),"
        " ('00000000-0000-4000-8000-e00000000016', 'PIX', 33),"
        " ('00000000-0000-4000-8000-e00000000019', 'PIX', 999)");
  }

  // Set when the fixture object is built, so it is ready before SetUp runs and cannot change if
  // the clock passes 10:00 UTC during a test.
  const std::string zona_ = ZonaFora();
  // Local dates as AAAA-MM-DD, filled in by SetUp. `outroDia` is taken 24 * 40 - 12 = 948 hours
  // before today's midnight, which is noon forty days back, so an hour's error either way could
  // not move it to another date.
  std::string hoje, ontem, outroDia;
};

// Turns the list into an object from form to [value, count], so a comparison ignores the order of
// the list. The order itself is checked once, on the full array.
json Formas(const json& d) {
  json r = json::object();
  for (const auto& f : d["vendas_por_forma"]) r[f["forma"].get<std::string>()] = {f["valor"], f["quantidade"]};
  return r;
}

}  // namespace

TEST_F(Painel, TotaisFormasEMaisVendidosDaJanela) {
  PlantarVendas();

  // No current branch: the whole company, today only (yesterday 23:00, the cancel and B left out).
  auto d = Painel_();
  EXPECT_EQ(d["data"], hoje);
  // 100 + 50 + 75 over three sales, hence the average of 75. Decimal amounts travel as JSON
  // strings and counts as numbers.
  EXPECT_EQ(d["vendas_do_dia"], "225");
  EXPECT_EQ(d["quantidade_vendas"], 3);
  EXPECT_EQ(d["ticket_medio"], "75");
  EXPECT_EQ(d["desconto_concedido"], "13");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  // The expected order is by value, 110, 75, 40, which is neither alphabetical nor given by the
  // counts.
  EXPECT_EQ(d["vendas_por_forma"], (json::array({{{"forma", "DINHEIRO"}, {"valor", "110"}, {"quantidade", 2}},
                                                 {{"forma", "CARTAO_CREDITO"}, {"valor", "75"}, {"quantidade", 1}},
                                                 {{"forma", "PIX"}, {"valor", "40"}, {"quantidade", 1}}})));
  // Ten at most, largest quantity first: Item 12 … Item 3; Leite (3.5) sits among them, Café (2) not.
  const auto& top = d["produtos_mais_vendidos"];
  // ASSERT rather than EXPECT, since the lines below index up to top[9].
  ASSERT_EQ(top.size(), 10u);
  EXPECT_EQ(top[0], (json{{"product_id", "00000000-0000-4000-8000-f00000000012"},
                          {"codigo", "X12"},
                          {"descricao", "Item 12"},
                          {"quantidade", "12"},
                          {"valor", "6"}}));
  // Items 12 down to 4 take nine places and Leite's 3.5 the tenth, ahead of Item 3. The ranking
  // query has no second sort key, so the order can be checked exactly only because these ten
  // quantities all differ.
  std::vector<std::string> descricoes;
  for (const auto& p : top) descricoes.push_back(p["descricao"]);
  EXPECT_EQ(descricoes, (std::vector<std::string>{"Item 12", "Item 11", "Item 10", "Item 9", "Item 8", "Item 7",
                                                  "Item 6", "Item 5", "Item 4", "Leite 1L"}));
  // The sum spans two sales, and the text carries no trailing zeros after the decimal part.
  EXPECT_EQ(top[9]["quantidade"], "3.5");
  EXPECT_EQ(top[9]["valor"], "90");

  // A token whose current branch is A1 sees A1; branch_id picks another one.
  auto naMatriz =
      TokenNaFilial(empresaA, *Uuid::Parse("aaaaaaaa-0000-4000-8000-0000000000f7"), matrizA, {"dashboard.read"});
  auto a1 = Painel_("", naMatriz);
  // The 100 and 50 of A1; the 75 sold in A2 and its discount of 3 drop out.
  EXPECT_EQ(a1["vendas_do_dia"], "150");
  EXPECT_EQ(a1["quantidade_vendas"], 2);
  EXPECT_EQ(a1["desconto_concedido"], "10");
  EXPECT_EQ(Formas(a1), (json{{"DINHEIRO", {"110", 2}}, {"PIX", {"40", 1}}}));
  // The query parameter wins over the branch in the token: naMatriz is bound to A1, yet the answer
  // holds A2's sale alone.
  auto a2 = Painel_("?branch_id=" + filialA2.String(), naMatriz);
  EXPECT_EQ(a2["vendas_do_dia"], "75");
  EXPECT_EQ(a2["produtos_mais_vendidos"].size(), 10u);
  EXPECT_EQ(Formas(a2), (json{{"CARTAO_CREDITO", {"75", 1}}}));

  // Another day: that day's sales only, spaces trimmed; the record names the day.
  auto outro = Painel_("?data=%20" + outroDia + "%20");
  EXPECT_EQ(outro["data"], outroDia);
  EXPECT_EQ(outro["vendas_do_dia"], "33");
  EXPECT_EQ(outro["quantidade_vendas"], 1);
  EXPECT_EQ(Formas(outro), (json{{"PIX", {"33", 1}}}));
  // One unit sold that day is enough to lead, because today's larger quantities fall outside the
  // window.
  EXPECT_EQ(outro["produtos_mais_vendidos"][0]["descricao"], "Café 500g");
  // inicio/fim work as a period when data is absent.
  EXPECT_EQ(Painel_("?inicio=" + ontem + "&fim=" + hoje)["vendas_do_dia"], "295");

  // Company B sees only its own sale.
  auto b = Painel_("", TokenNaFilial(empresaB, *Uuid::Parse("bbbbbbbb-0000-4000-8000-0000000000f8"), std::nullopt,
                                     {"dashboard.read"}));
  // The token names no branch, so the company alone keeps A's sales out.
  EXPECT_EQ(b["vendas_do_dia"], "999");
  EXPECT_EQ(b["produtos_mais_vendidos"][0]["descricao"], "De B");
}

// An empty day has to give zeros and empty lists, and malformed parameters have to be refused
// before a panel is built.
TEST_F(Painel, DiaSemVendasEParametrosInvalidos) {
  // No sale is planted, so the date matters only in being echoed back.
  auto d = Painel_("?data=2027-01-01");
  EXPECT_EQ(d["data"], "2027-01-01");
  EXPECT_EQ(d["vendas_do_dia"], "0");
  EXPECT_EQ(d["quantidade_vendas"], 0);
  // With no sales the average has to come out as zero instead of failing on a division by the
  // count.
  EXPECT_EQ(d["ticket_medio"], "0");
  EXPECT_EQ(d["desconto_concedido"], "0");
  EXPECT_EQ(d["estoque_baixo_total"], 0);
  // Lists without rows must arrive as [], not null, so a client can loop over them
  // unconditionally.
  for (const char* lista : {"vendas_por_forma", "produtos_mais_vendidos", "estoque_baixo", "caixas_abertos"})
    EXPECT_EQ(d[lista], json::array()) << lista;
  // The portfolio queries return a row even without titles, so all four fields are present and
  // zero.
  for (const char* carteira : {"contas_a_pagar", "contas_a_receber"})
    EXPECT_EQ(d[carteira],
              (json{{"em_aberto", "0"}, {"vence_hoje", "0"}, {"vencido", "0"}, {"quantidade_em_aberto", 0}}));

  struct Caso {
    std::string consulta, codigo, mensagem;
  };
  // `data` is copied into inicio and fim before parsing, which is why the message names inicio
  // when the caller sent `data`. 2026-02-30 has the right shape but is no real day. The panel's
  // period is optional, but half of one is refused.
  for (const auto& c : std::vector<Caso>{
           {"?data=10/03/2026", "INVALID_DATE", "Data inválida em inicio: use o formato AAAA-MM-DD"},
           {"?data=2026-02-30", "INVALID_DATE", "Data inválida em inicio: use o formato AAAA-MM-DD"},
           {"?inicio=2026-03-10", "PERIOD_REQUIRED", "Informe o período completo: fim não foi enviado"},
           {"?branch_id=nada", "INVALID_BRANCH_ID", "Filial inválida"},
       }) {
    auto r = Chamar("GET", "/api/v1/dashboard" + c.consulta, gerenteA);
    EXPECT_EQ(r.status, 422) << c.consulta;
    EXPECT_EQ(r.corpo["error"]["code"], c.codigo) << c.consulta;
    EXPECT_EQ(r.corpo["error"]["message"], c.mensagem) << c.consulta;
  }
}

TEST_F(Painel, DinheiroEsperadoNosCaixasAbertos) {
  // This user opens the first session only; the second has no user, to exercise the empty
  // operator.
  Sql("INSERT INTO users (id, company_id, nome, email, username, password_hash) VALUES"
      " ('00000000-0000-4000-8000-0000000000a1', :A, 'Vera', 'vera@a.test', 'vera', 'x')");
  Sql("INSERT INTO cash_registers (id, company_id, branch_id, codigo, nome) VALUES"
      " ('00000000-0000-4000-8000-e00000000020', :A, :A1, '01', 'Caixa 1'),"
      " ('00000000-0000-4000-8000-e00000000021', :A, :A2, '02', 'Caixa Centro'),"
      " ('00000000-0000-4000-8000-e00000000022', :A, :A1, '03', 'Caixa 3')");
  // Two open sessions, one in each branch of A, and a closed one that must not be listed. The
  // first was opened yesterday, outside today's window, and still has to appear.
  Sql("INSERT INTO cash_sessions (id, company_id, branch_id, cash_register_id, user_id, status, valor_abertura,"
      " aberta_em, fechada_em) VALUES"
      " ('00000000-0000-4000-8000-e00000000030', :A, :A1, '00000000-0000-4000-8000-e00000000020',"
      "  '00000000-0000-4000-8000-0000000000a1', 'ABERTA', 100, " +
      Em(ontem, 8) + ", NULL)," +
      " ('00000000-0000-4000-8000-e00000000031', :A, :A2, '00000000-0000-4000-8000-e00000000021', NULL, 'ABERTA',"
      "  20, " +
      Em(hoje, 1) + ", NULL)," +
      " ('00000000-0000-4000-8000-e00000000032', :A, :A1, '00000000-0000-4000-8000-e00000000022', NULL, 'FECHADA',"
      "  10, " +
      Em(ontem, 1) + ", " + Em(ontem, 2) + ")");
  // The opening, a cash sale, a withdrawal (stored negative) and a card sale.
  Sql("INSERT INTO cash_movements (company_id, session_id, tipo, forma_pagamento, valor, saldo_posterior) VALUES"
      " (:A, '00000000-0000-4000-8000-e00000000030', 'ABERTURA', 'DINHEIRO', 100, 100),"
      " (:A, '00000000-0000-4000-8000-e00000000030', 'VENDA', 'DINHEIRO', 50, 150),"
      " (:A, '00000000-0000-4000-8000-e00000000030', 'SANGRIA', NULL, -30, 120),"
      " (:A, '00000000-0000-4000-8000-e00000000030', 'VENDA', 'CARTAO_CREDITO', 80, 120),"
      " (:A, '00000000-0000-4000-8000-e00000000031', 'ABERTURA', 'DINHEIRO', 20, 20)");

  auto d = Painel_();
  // Stops here if a session is missing, because both entries are indexed below.
  ASSERT_EQ(d["caixas_abertos"].size(), 2u) << d;
  const auto& primeiro = d["caixas_abertos"][0];  // oldest first
  EXPECT_EQ(primeiro["session_id"], "00000000-0000-4000-8000-e00000000030");
  EXPECT_EQ(primeiro["caixa"], "Caixa 1");
  EXPECT_EQ(primeiro["operador"], "Vera");
  // 100 at opening + 50 in cash - 30 withdrawn = 120. The ABERTURA movement is skipped because the
  // session's opening value already holds it; counting both would give 220. The withdrawal has no
  // payment form and is treated as cash, while the card's 80 never enters the drawer.
  EXPECT_EQ(primeiro["saldo_esperado"], "120");
  EXPECT_EQ(d["caixas_abertos"][1]["operador"], nullptr);
  // Its one movement is the opening, so the sum is null and falls back to zero, leaving the 20 it
  // opened with.
  EXPECT_EQ(d["caixas_abertos"][1]["saldo_esperado"], "20");
  // The sessions are the present state, whatever the window.
  EXPECT_EQ(Painel_("?data=2026-03-10")["caixas_abertos"], d["caixas_abertos"]);
  // A2 holds just the session without a user, so the branch filter applies to sessions too.
  EXPECT_EQ(Painel_("?branch_id=" + filialA2.String())["caixas_abertos"].size(), 1u);
}

TEST_F(Painel, CarteirasPelaDataLocal) {
  // 100 with 40 paid, due today in the shop's zone; a receivable overdue since yesterday; a
  // settled title, a cancelled one and B's never count.
  Sql("INSERT INTO accounts_payable (company_id, branch_id, descricao, parcela, total_parcelas, vencimento,"
      " valor_original, valor_pago, status) VALUES"
      " (:A, :A1, 'Hoje', 1, 1, '" +
      hoje + "', 100, 40, 'PARCIAL')," + " (:A, :A1, 'Amanhã', 1, 1, '" +
      tempo::DataLocal(relatorios::MeiaNoiteLocal(hoje) + std::chrono::hours(30)) + "', 15, 0, 'ABERTO')," +
      " (:A, :A1, 'Paga', 1, 1, '" + ontem + "', 70, 70, 'QUITADO')," + " (:A, :A1, 'Cancelada', 1, 1, '" + ontem +
      "', 70, 0, 'CANCELADO')," + " (:B, :B1, 'De B', 1, 1, '" + ontem + "', 500, 0, 'ABERTO')");
  // Placed in A2, so that the A1 filter further down has something to exclude.
  Sql("INSERT INTO accounts_receivable (company_id, branch_id, descricao, parcela, total_parcelas, vencimento,"
      " valor_original, valor_pago, status) VALUES"
      " (:A, :A2, 'Atrasada', 1, 1, '" +
      ontem + "', 30, 0, 'ABERTO')");

  // An old date is asked for on purpose: it moves the sales window but not the portfolios, which
  // are measured against the current date.
  auto d = Painel_("?data=2026-03-10");
  // Open is (100 - 40) + 15 = 75, of which 60 falls due today. The settled and cancelled titles
  // are dated yesterday, so either one slipping past the status filter would change the count of
  // 2.
  EXPECT_EQ(d["contas_a_pagar"],
            (json{{"em_aberto", "75"}, {"vence_hoje", "60"}, {"vencido", "0"}, {"quantidade_em_aberto", 2}}));
  // This depends on the database session using the shop's zone. At UTC+14 the UTC date is still
  // yesterday's, and a cut in UTC would report these 30 as due today instead of overdue.
  EXPECT_EQ(d["contas_a_receber"],
            (json{{"em_aberto", "30"}, {"vence_hoje", "0"}, {"vencido", "30"}, {"quantidade_em_aberto", 1}}));
  auto a1 = Painel_("?branch_id=" + matrizA.String());
  EXPECT_EQ(a1["contas_a_pagar"]["em_aberto"], "75");
  EXPECT_EQ(a1["contas_a_receber"]["quantidade_em_aberto"], 0);
}

TEST_F(Painel, EstoqueBaixoMaisAbaixoPrimeiroComOTotalVerdadeiro) {
  // One product for each way of being left out: a minimum of zero, a balance above the minimum, a
  // deleted product and another company's.
  Sql("INSERT INTO products (id, company_id, codigo, descricao, unidade, preco_custo, preco_venda, estoque_minimo)"
      " VALUES ('00000000-0000-4000-8000-e00000000041', :A, 'Q4', 'Quatro de cinco', 'UN', 1, 2, 5),"
      " ('00000000-0000-4000-8000-e00000000042', :A, 'Q2', 'Dois de cinco', 'UN', 1, 2, 5),"
      " ('00000000-0000-4000-8000-e00000000043', :A, 'Z', 'Mínimo zero', 'UN', 1, 2, 0),"
      " ('00000000-0000-4000-8000-e00000000044', :A, 'OK', 'Acima', 'UN', 1, 2, 5),"
      " ('00000000-0000-4000-8000-e00000000045', :A, 'DEL', 'Apagado', 'UN', 1, 2, 5),"
      " ('00000000-0000-4000-8000-e00000000046', :B, 'B', 'De B', 'UN', 1, 2, 5)");
  Sql("UPDATE products SET deleted_at = now() WHERE id = '00000000-0000-4000-8000-e00000000045'");
  // Q2 in A2 sits exactly on its minimum of 5 and counts as low, while 5.001 does not. The product
  // without a minimum stays out even at -7.
  Sql("INSERT INTO inventories (company_id, branch_id, product_id, quantidade) VALUES"
      " (:A, :A1, '00000000-0000-4000-8000-e00000000041', 4),"
      " (:A, :A1, '00000000-0000-4000-8000-e00000000042', 2),"
      " (:A, :A2, '00000000-0000-4000-8000-e00000000042', 5),"
      " (:A, :A1, '00000000-0000-4000-8000-e00000000043', -7),"
      " (:A, :A1, '00000000-0000-4000-8000-e00000000044', 5.001),"
      " (:A, :A1, '00000000-0000-4000-8000-e00000000045', 0),"
      " (:B, :B1, '00000000-0000-4000-8000-e00000000046', 0)");

  auto d = Painel_();
  // Sorted by balance minus minimum: 2 - 5 = -3, 4 - 5 = -1, 5 - 5 = 0. A product appears once for
  // each branch where it is low, so Q2 is listed twice.
  EXPECT_EQ(d["estoque_baixo"], (json::array({{{"product_id", "00000000-0000-4000-8000-e00000000042"},
                                               {"codigo", "Q2"},
                                               {"descricao", "Dois de cinco"},
                                               {"filial", "Matriz"},
                                               {"quantidade", "2"},
                                               {"estoque_minimo", "5"}},
                                              {{"product_id", "00000000-0000-4000-8000-e00000000041"},
                                               {"codigo", "Q4"},
                                               {"descricao", "Quatro de cinco"},
                                               {"filial", "Matriz"},
                                               {"quantidade", "4"},
                                               {"estoque_minimo", "5"}},
                                              {{"product_id", "00000000-0000-4000-8000-e00000000042"},
                                               {"codigo", "Q2"},
                                               {"descricao", "Dois de cinco"},
                                               {"filial", "Loja Centro"},
                                               {"quantidade", "5"},
                                               {"estoque_minimo", "5"}}})))
      << d["estoque_baixo"];
  EXPECT_EQ(d["estoque_baixo_total"], 3);
  // Only the Q2 balance held in A2 remains, so the total follows the branch filter as the list
  // does.
  EXPECT_EQ(Painel_("?branch_id=" + filialA2.String())["estoque_baixo_total"], 1);

  // 30 more low products: the list stops at 20, the count does not.
  Sql("INSERT INTO products (id, company_id, codigo, descricao, unidade, preco_custo, preco_venda, estoque_minimo)"
      " SELECT ('00000000-0000-4000-8000-f100000000' || lpad(k::text, 2, '0'))::uuid, :A, 'L' || k, 'Baixo ' || k,"
      " 'UN', 1, 2, 10 FROM generate_series(1, 30) k");
  // k % 10 gives each balance from 0 to 9 three times, all under the minimum of 10.
  Sql("INSERT INTO inventories (company_id, branch_id, product_id, quantidade)"
      " SELECT :A, :A1, ('00000000-0000-4000-8000-f100000000' || lpad(k::text, 2, '0'))::uuid, k % 10"
      " FROM generate_series(1, 30) k");
  auto muitos = Painel_();
  ASSERT_EQ(muitos["estoque_baixo"].size(), 20u);
  // The 30 new balances plus the three from before.
  EXPECT_EQ(muitos["estoque_baixo_total"], 33);
  EXPECT_EQ(muitos["estoque_baixo"][0]["quantidade"], "0");  // 10 below its minimum
  // Balance q fills positions 3q to 3q + 2, so index 19 falls among the sixes at 18 to 20. The
  // earlier three rows are at most 3 below their minimum and come after these.
  EXPECT_EQ(muitos["estoque_baixo"][19]["quantidade"], "6");
}

// The panel and the reports have separate permissions, and neither opens the other.
TEST_F(Painel, PermissoesEBlocoQueFalha) {
  auto soPainel =
      TokenNaFilial(empresaA, *Uuid::Parse("aaaaaaaa-0000-4000-8000-0000000000f9"), std::nullopt, {"dashboard.read"});
  EXPECT_EQ(Chamar("GET", "/api/v1/dashboard", soPainel).status, 200);
  // Both paths are valid requests, so the 403 comes from the permission and not from a bad
  // parameter.
  for (const char* rel : {"/vendas/periodo?inicio=2026-01-01&fim=2026-01-01", "/estoque/posicao"}) {
    auto r = Chamar("GET", std::string("/api/v1/relatorios") + rel, soPainel);
    EXPECT_EQ(r.status, 403) << rel;
    EXPECT_EQ(r.corpo["error"]["code"], "PERMISSION_DENIED");
  }
  auto soRelatorios = Chamar("GET", "/api/v1/dashboard", gerenteB);  // reports.read only
  EXPECT_EQ(soRelatorios.status, 403);
  // No token at all is 401, as opposed to the 403 for a known user who lacks the permission.
  auto anonimo = Chamar("GET", "/api/v1/dashboard", "");
  EXPECT_EQ(anonimo.status, 401);

  // The last block's table is gone: the request fails whole, with no partial record.
  Sql("ALTER TABLE cash_registers RENAME TO cash_registers_fora");
  // Cash sessions are queried last, after the other blocks have already been read. Nothing in this
  // test restores the table's name, so this check has to stay at the end.
  auto r = Chamar("GET", "/api/v1/dashboard", gerenteA);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.corpo["error"]["code"], "DATABASE_ERROR");
  EXPECT_EQ(r.corpo["error"]["message"], "Erro ao acessar o banco de dados");
  // Accepts an answer without "data" as well as one where it is null.
  EXPECT_FALSE(r.corpo.contains("data") && !r.corpo["data"].is_null()) << r.bruto;
}
