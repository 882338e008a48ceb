// The cash-flow report over real HTTP, and the period rules.
#include <gtest/gtest.h>

#include "financeiro/cenario_test.h"
#include "relatorios/service.h"

using namespace tivra;
using nlohmann::json;

namespace {

class RelatorioFluxo : public financeiro::teste::ComServidor {};

// Runs with the process zone set to `zona`, restoring the previous one.
struct ComZona {
  // The member initialiser reads the current zone before the body replaces it, so anterior holds
  // the zone to go back to. The destructor also runs when a failed ASSERT leaves the test early,
  // so later tests keep their zone.
  explicit ComZona(const std::string& zona) : anterior(tempo::NomeZonaLocal()) { tempo::DefinirZonaLocal(zona); }
  ~ComZona() { tempo::DefinirZonaLocal(anterior); }
  std::string anterior;
};

}  // namespace

TEST_F(RelatorioFluxo, UmaLinhaPorVencimentoComAcumuladoETotais) {
  auto receber = NovaConta("100", "2026-08-03", "receber");
  NovaConta("50", "2026-08-03");
  NovaConta("200", "2026-08-05");
  NovaConta("999", "2026-07-31");  // before the period
  NovaConta("999", "2026-08-06");  // after it
  auto quitada = NovaConta("77", "2026-08-04");
  // Paid in full, 77 of 77, so 4 August has nothing left open and gets no row below.
  Chamar("POST", "/api/v1/financeiro/contas-pagar/" + quitada + "/baixar", gerente,
         json{{"valor", 77}, {"forma", "PIX"}}, "fluxo-quita-01");
  // A settlement discount does not enter this report's balance.
  Chamar("POST", "/api/v1/financeiro/contas-receber/" + receber + "/baixar", gerente,
         json{{"valor", 30}, {"desconto", 10}, {"forma", "PIX"}}, "fluxo-parcial-1");

  auto r = Chamar("GET", "/api/v1/relatorios/financeiro/fluxo?inicio=2026-08-01&fim=2026-08-05", gerente);
  ASSERT_EQ(r.status, 200) << r.corpo;
  const auto& d = r.corpo["data"];
  EXPECT_EQ(d["titulo"], "Fluxo de caixa previsto");
  EXPECT_EQ(d["periodo"], "01/08/2026 a 05/08/2026");
  EXPECT_EQ(d["colunas"].size(), 5u);
  // Rows show what is still open: 100 less the 30 received leaves 70, where counting the discount
  // would give 60. The day's balance is 70 - 50 = 20; on 5 August 0 - 200 = -200 takes the running
  // balance to 20 - 200 = -180. A due date on the last day of the period is included.
  EXPECT_EQ(d["linhas"], (json::array({
                             {{"vencimento", "03/08/2026"},
                              {"a_receber", "70"},
                              {"a_pagar", "50"},
                              {"saldo_do_dia", "20"},
                              {"acumulado", "20"}},
                             {{"vencimento", "05/08/2026"},
                              {"a_receber", "0"},
                              {"a_pagar", "200"},
                              {"saldo_do_dia", "-200"},
                              {"acumulado", "-180"}},
                         })));
  EXPECT_EQ(d["totais"], (json{{"a_receber", "70"}, {"a_pagar", "250"}, {"saldo", "-180"}}));
  // The value changes from run to run, so only its presence is checked.
  EXPECT_TRUE(d.contains("gerado_em"));

  // A one-day period with nothing due still answers an empty array and a zero total.
  auto vazio = Chamar("GET", "/api/v1/relatorios/financeiro/fluxo?inicio=2027-01-01&fim=2027-01-01", gerente);
  EXPECT_EQ(vazio.corpo["data"]["linhas"], json::array());
  EXPECT_EQ(vazio.corpo["data"]["totais"]["saldo"], "0");
}

TEST_F(RelatorioFluxo, ErrosDoPeriodo) {
  struct Caso {
    std::string consulta, codigo, mensagem;
  };
  // Each query breaks one rule. 2026-9-1 lacks its zeros, 2026-02-30 has the right shape but is no
  // calendar day, and 2025-01-01 and 2026-01-03 are 367 days apart.
  for (const auto& c : std::vector<Caso>{
           {"", "PERIOD_REQUIRED", "Informe o período do relatório (inicio e fim)"},
           {"inicio=2026-01-01", "PERIOD_REQUIRED", "Informe o período completo: fim não foi enviado"},
           {"fim=2026-01-01", "PERIOD_REQUIRED", "Informe o período completo: inicio não foi enviado"},
           {"inicio=2026-9-1&fim=2026-09-30", "INVALID_DATE", "Data inválida em inicio: use o formato AAAA-MM-DD"},
           {"inicio=2026-02-01&fim=2026-02-30", "INVALID_DATE", "Data inválida em fim: use o formato AAAA-MM-DD"},
           {"inicio=2026-02-02&fim=2026-02-01", "INVALID_PERIOD", "A data final não pode ser anterior à inicial"},
           {"inicio=2025-01-01&fim=2026-01-03", "PERIOD_TOO_LONG", "O período do relatório não pode passar de um ano"},
           {"inicio=2026-01-01&fim=2026-01-01&branch_id=x", "INVALID_BRANCH_ID", "Filial inválida"},
       }) {
    auto r = Chamar("GET", "/api/v1/relatorios/financeiro/fluxo?" + c.consulta, gerente);
    EXPECT_EQ(r.status, 422) << c.consulta;
    EXPECT_EQ(r.corpo["error"]["code"], c.codigo) << c.consulta;
    EXPECT_EQ(r.corpo["error"]["message"], c.mensagem) << c.consulta;
  }
  // The longest accepted period: these dates are 366 days apart, one less than in the refused case
  // above.
  EXPECT_EQ(Chamar("GET", "/api/v1/relatorios/financeiro/fluxo?inicio=2025-01-01&fim=2026-01-02", gerente).status, 200);
}

TEST_F(RelatorioFluxo, MeiaNoiteQueNaoExisteEOPrimeiroInstanteDoDia) {
  // São Paulo skipped 00:00–01:00 on 4 November 2018 (daylight saving began at midnight).
  ComZona zona("America/Sao_Paulo");
  // The end is exclusive, the midnight that opens 5 November. The start is 01:00 at UTC-2, the
  // same moment as 00:00 at UTC-3, so this day lasts 23 hours.
  auto [inicio, fim] = relatorios::Periodo("2018-11-04", "2018-11-04", true);
  EXPECT_EQ(tempo::FormatarRFC3339(inicio, true), "2018-11-04T03:00:00Z");
  EXPECT_EQ(tempo::FormatarRFC3339(fim, true), "2018-11-05T02:00:00Z");
  auto r = Chamar("GET", "/api/v1/relatorios/financeiro/fluxo?inicio=2018-11-04&fim=2018-11-04", gerente);
  EXPECT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(r.corpo["data"]["periodo"], "04/11/2018 a 04/11/2018");
}

TEST_F(RelatorioFluxo, UmAnoContaDiasDoCalendario) {
  // New York gains an hour on 2 November 2025 and on 1 November 2026 and loses one on 8 March:
  // 366 calendar days are 366 × 24 + 1 hours, still within the limit.
  ComZona zona("America/New_York");
  EXPECT_NO_THROW(relatorios::Periodo("2025-11-01", "2026-11-02", true));
  // One day more makes 367 calendar days, which is refused.
  EXPECT_THROW(relatorios::Periodo("2025-11-01", "2026-11-03", true), apperr::Error);
}
