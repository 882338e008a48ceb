/*
 * Checks the pure functions of the trail model, with no database or server. Tables of cases feed
 * Diferenca, LerMomento and FimDoDia, and each failure prints the case that caused it. The JSON
 * form of a record is checked first with nothing optional but an address, then again with an image
 * and a change list.
 */
#include "auditoria/model.h"

#include <date/date.h>
#include <date/tz.h>
#include <gtest/gtest.h>

using namespace tivra;
using namespace std::chrono;
using nlohmann::json;

namespace {

// Builds the expected instants in microseconds, the precision that LerMomento returns.
tempo::Instante UTC(int a, unsigned m, unsigned d, int h = 0, int mi = 0) {
  return time_point_cast<microseconds>(date::sys_days{date::year{a} / m / d} + hours{h} + minutes{mi});
}

}  // namespace

TEST(AuditoriaDiferenca, ListaSoOQueMudouComparandoAFormaImpressa) {
  struct Caso {
    const char* nome;
    json antes, depois, esperado;  // esperado: {campo: [de, para]}
  };
  std::vector<Caso> casos = {
      {"número e texto com a mesma forma", {{"x", 10}}, {{"x", "10"}}, json::object()},
      {"10 e 10.0 são o mesmo número", {{"x", 10}}, {{"x", 10.0}}, json::object()},
      {"decimal mudou", {{"x", 10.5}}, {{"x", 10.25}}, {{"x", {10.5, 10.25}}}},
      {"nulo e nulo", {{"x", nullptr}}, {{"x", nullptr}}, json::object()},
      {"nulo para valor", {{"x", nullptr}}, {{"x", ""}}, {{"x", {nullptr, ""}}}},
      {"valor para nulo", {{"x", "a"}}, {{"x", nullptr}}, {{"x", {"a", nullptr}}}},
      {"chave nova", json::object(), {{"x", true}}, {{"x", {nullptr, true}}}},
      {"chave só antes não entra", {{"x", 1}}, json::object(), json::object()},
      {"updated_at nunca entra", {{"updated_at", "a"}}, {{"updated_at", "b"}}, json::object()},
      {"objetos com chaves em outra ordem",
       {{"o", {{"a", 1}, {"b", 2}}}},
       {{"o", {{"b", 2}, {"a", 1}}}},
       json::object()},
      {"lista mudou", {{"l", {1, 2}}}, {{"l", {2, 1}}}, {{"l", {{1, 2}, {2, 1}}}}},
      {"booleano e texto", {{"b", true}}, {{"b", "true"}}, json::object()},
  };
  for (const auto& c : casos) {
    // Starts as an empty object and not as null, so a case without changes equals json::object().
    // Keying by field also makes the order of the changes irrelevant.
    json obtido = json::object();
    for (const auto& a : auditoria::Diferenca(c.antes, c.depois)) obtido[a.Campo] = {a.De, a.Para};
    EXPECT_EQ(obtido, c.esperado) << c.nome;
  }
  // A missing image on either side gives no changes at all, not a list of every field.
  EXPECT_TRUE(auditoria::Diferenca(nullptr, {{"x", 1}}).empty());
  EXPECT_TRUE(auditoria::Diferenca({{"x", 1}}, nullptr).empty());
}

TEST(AuditoriaRegistro, JSONOmiteImagensEAlteracoesVaziasEEscreveNulos) {
  auditoria::Registro r;
  r.ID = 7;
  r.Acao = "READ";
  r.Entidade = "clientes";
  r.IP = "10.0.0.1";
  json j = r;
  EXPECT_EQ(j["id"], 7);
  // The key has to be present with a null value; contains is used below for the keys that must be
  // absent altogether.
  EXPECT_TRUE(j["company_id"].is_null());
  EXPECT_TRUE(j["usuario"].is_null());
  EXPECT_EQ(j["ip"], "10.0.0.1");
  EXPECT_FALSE(j.contains("dados_anteriores"));
  EXPECT_FALSE(j.contains("dados_novos"));
  EXPECT_FALSE(j.contains("alteracoes"));

  r.DadosNovos = {{"nome", "B"}};
  r.Alteracoes = {{"nome", "A", "B"}};
  j = r;
  EXPECT_EQ(j["dados_novos"], (json{{"nome", "B"}}));
  EXPECT_EQ(j["alteracoes"], (json::array({{{"campo", "nome"}, {"de", "A"}, {"para", "B"}}})));
}

// The São Paulo zone is passed for each text, but only the bare date may use it. The row at -03:00
// shows the difference for the day's end: its instant is already 02:30 UTC on the 11th, yet its
// own day is the 10th, so the day ends at 03:00 UTC on the 11th and not a day later.
TEST(AuditoriaMomento, LeDataSimplesNoFusoDadoERFC3339ComSeuProprioDeslocamento) {
  auto* sp = date::locate_zone("America/Sao_Paulo");
  struct Caso {
    std::string texto;
    tempo::Instante instante, fimDoDia;
  };
  std::vector<Caso> casos = {
      // a bare date is the shop's calendar day
      {"2025-03-10", UTC(2025, 3, 10, 3), UTC(2025, 3, 11, 3)},
      {"2025-03-10T23:30:00Z", UTC(2025, 3, 10, 23, 30), UTC(2025, 3, 11)},
      {"2025-03-10T23:30:00-03:00", UTC(2025, 3, 11, 2, 30), UTC(2025, 3, 11, 3)},
      {"2025-03-10T01:00:00+05:30", UTC(2025, 3, 9, 19, 30), UTC(2025, 3, 10, 18, 30)},
      {"2024-02-29T12:00:00.5z", UTC(2024, 2, 29, 12) + milliseconds{500}, UTC(2024, 3, 1)},
  };
  for (const auto& c : casos) {
    auto m = auditoria::LerMomento(c.texto, sp);
    ASSERT_TRUE(m) << c.texto;
    EXPECT_EQ(m->Instante, c.instante) << c.texto;
    EXPECT_EQ(auditoria::FimDoDia(*m), c.fimDoDia) << c.texto;
  }
}

// The texts break different rules: a one-digit month, a day that is not in the calendar, no
// offset, a space in place of the T, hour 25, no seconds, a cut-off offset, trailing text, and a
// point with no digits after it.
TEST(AuditoriaMomento, RecusaOQueNaoEDataNemRFC3339) {
  for (const char* t : {"", "abc", "2025-3-10", "2025-02-30", "2025-13-01", "10/03/2025", "2025-03-10T10:00:00",
                        "2025-03-10 10:00:00Z", "2025-03-10T25:00:00Z", "2025-03-10T10:00Z", "2025-03-10T10:00:00+3",
                        "2025-03-10T10:00:00Zx", "2025-03-10x", "2025-03-10T10:00:00.Z"}) {
    // A null zone is fine here, since none of these texts gets as far as needing one.
    EXPECT_FALSE(auditoria::LerMomento(t, nullptr)) << t;
  }
}
