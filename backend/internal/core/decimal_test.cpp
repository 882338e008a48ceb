/*
 * Pins down rounding, text form, JSON and arithmetic of Decimal, mostly by comparing printed
 * results. One table of rounding cases serves twice: against expected texts written by hand and,
 * with random cases added, against a live PostgreSQL. The database test therefore needs the
 * ComBanco fixture, while the others run on their own. Parse and String take part in nearly every
 * check, so a fault in either shows up across the tests.
 */
#include "core/decimal.h"

#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testsupport/banco.h"

using tivra::Decimal;

namespace {

struct CasoArredondamento {
  const char* valor;
  int casas;
  const char* esperado;
};

// Expected texts are in String() form, without trailing zeros, so 99.995 at 2 places reads "100".
// The cases sit on or just beside a tie, with both signs.
const CasoArredondamento kCasos[] = {
    {"2.345", 2, "2.35"},       {"2.355", 2, "2.36"},        {"-2.345", 2, "-2.35"},   {"-2.355", 2, "-2.36"},
    {"0.005", 2, "0.01"},       {"-0.005", 2, "-0.01"},      {"0.0049", 2, "0"},       {"1.00005", 4, "1.0001"},
    {"-1.00005", 4, "-1.0001"}, {"1.23456749", 6, "1.234567"}, {"1.2345675", 6, "1.234568"},
    {"-1.2345675", 6, "-1.234568"}, {"99.995", 2, "100"},     {"-99.995", 2, "-100"},   {"12.5", 0, "13"},
    {"-12.5", 0, "-13"},        {"7", 2, "7"},               {"0.1234565", 6, "0.123457"},
};

}  // namespace

TEST(Decimal, ArredondaMetadeParaLongeDoZero) {
  for (const auto& c : kCasos) {
    SCOPED_TRACE(std::string(c.valor) + " casas " + std::to_string(c.casas));
    EXPECT_EQ(Decimal::Parse(c.valor).Round(c.casas).String(), c.esperado);
  }
}

class DecimalContraPostgres : public tivra::testsupport::ComBanco {};

// The database's round(numeric, n) is the reference for money stored by every module.
TEST_F(DecimalContraPostgres, ArredondamentoIgualAoDoBanco) {
  // A fixed seed and plain % instead of a standard distribution give the same cases on each run
  // and platform, so a failure can be repeated.
  std::mt19937_64 rng(20261217);
  std::vector<std::pair<std::string, int>> casos;
  for (const auto& c : kCasos) casos.emplace_back(c.valor, c.casas);
  for (int i = 0; i < 300; ++i) {
    int escala = 1 + static_cast<int>(rng() % 9);
    // Spans -1000000000 to 1000000000 inclusive; with scales 1 to 9, values run from whole hundred
    // millions down to billionths.
    long long coef = static_cast<long long>(rng() % 2000000001ULL) - 1000000000LL;
    int casas = std::vector<int>{2, 4, 6}[rng() % 3];
    casos.emplace_back(Decimal::FromParts(coef, escala).String(), casas);
  }
  // All cases go in one query and come back as one text. The index o in each row fixes the order
  // of string_agg, without which answers could not be matched to cases.
  std::string sql = "SELECT string_agg(round(v::numeric, c)::text, ' ' ORDER BY o) FROM (VALUES ";
  std::vector<std::optional<std::string>> params;
  for (size_t i = 0; i < casos.size(); ++i) {
    if (i) sql += ",";
    // Each case takes two parameters, so case 0 uses $1 and $2 and case 1 uses $3 and $4; the
    // pushes below must keep that order.
    sql += "(" + std::to_string(i) + ", $" + std::to_string(2 * i + 1) + "::text, $" + std::to_string(2 * i + 2) + "::int)";
    params.emplace_back(casos[i].first);
    params.emplace_back(std::to_string(casos[i].second));
  }
  sql += ") AS t(o, v, c)";
  std::string resposta = Banco().Valor(sql, params);
  std::istringstream in(resposta);
  for (const auto& [v, casas] : casos) {
    std::string doBanco;
    in >> doBanco;
    // Fixed is needed here because round(numeric, n) prints trailing zeros: 7 at 2 places comes
    // back as 7.00, where String would give 7.
    EXPECT_EQ(Decimal::Parse(v).Round(casas).Fixed(casas), doBanco) << v << " casas " << casas;
  }
}

TEST(Decimal, TextoSemZerosFinaisEJson) {
  EXPECT_EQ(Decimal::Parse("10.50").String(), "10.5");
  EXPECT_EQ(Decimal::Parse("10.00").String(), "10");
  EXPECT_EQ(Decimal::Parse("-0.010").String(), "-0.01");
  EXPECT_EQ(Decimal::Parse("0.000").String(), "0");
  EXPECT_EQ(Decimal::Parse("1.5e3").String(), "1500");
  EXPECT_EQ(Decimal::Parse("25e-3").String(), "0.025");
  EXPECT_EQ(Decimal::Parse("10.5").Fixed(2), "10.50");
  EXPECT_EQ(nlohmann::json(Decimal::Parse("52.50")).dump(), "\"52.5\"");
  EXPECT_EQ(nlohmann::json::parse("0.1").get<Decimal>().String(), "0.1");
  EXPECT_EQ(nlohmann::json::parse("\"12.345\"").get<Decimal>().String(), "12.345");
  EXPECT_EQ(nlohmann::json::parse("-7").get<Decimal>().String(), "-7");
  // Each text breaks a different part of Parse: no digits at all, a comma or second point, blanks
  // on either side, letters, an exponent without digits, and a hexadecimal prefix.
  for (const char* ruim : {"", "-", ".", "1,5", "1.2.3", " 1", "1 ", "abc", "1e", "0x10"})
    EXPECT_FALSE(Decimal::TryParse(ruim).has_value()) << ruim;
  EXPECT_THROW(nlohmann::json::parse("true").get<Decimal>(), tivra::decimal::ErroDecimal);
}

TEST(Decimal, AritmeticaExata) {
  // 0.1 + 0.2 is exactly 0.3, unlike binary floating point
  EXPECT_EQ(Decimal::Parse("0.1") + Decimal::Parse("0.2"), Decimal::Parse("0.3"));
  EXPECT_EQ((Decimal::Parse("19.99") * Decimal::Parse("3.0")).String(), "59.97");
  EXPECT_EQ((Decimal::Parse("10") - Decimal::Parse("10.01")).String(), "-0.01");
  EXPECT_EQ(Decimal::Parse("10").Div(Decimal::Parse("3"), 2).String(), "3.33");
  EXPECT_EQ(Decimal::Parse("2").Div(Decimal::Parse("3"), 4).String(), "0.6667");
  EXPECT_EQ(Decimal::Parse("-2").Div(Decimal::Parse("3"), 4).String(), "-0.6667");
  // The divisor has more places than the dividend, which makes Div scale the dividend up.
  EXPECT_EQ(Decimal::Parse("1").Div(Decimal::Parse("0.008"), 0).String(), "125");
  EXPECT_THROW(Decimal::Parse("1").Div(Decimal(0), 2), tivra::decimal::ErroDecimal);
  EXPECT_TRUE(Decimal::Parse("1.50") == Decimal::Parse("1.5"));
  EXPECT_TRUE(Decimal::Parse("-1") < Decimal::Parse("0.001"));
  // 2^125 fits in the coefficient, but 100 times it passes the 2^127 limit, so the product must
  // throw.
  EXPECT_THROW(Decimal::FromParts(static_cast<__int128>(1) << 125, 0) * Decimal(100), tivra::decimal::ErroDecimal);
}

// The quotient takes the sign of dividend and divisor together, and its last digit is
// rounded half away from zero whichever of the two is negative.
TEST(Decimal, DivisaoArredondaPeloSinalDoQuocienteEmTodaCombinacao) {
  // Ties such as 1 / 8 = 0.125 and 10 / -4 = -2.5 must move away from zero under each sign. In
  // -0.005 / -1 the truncated quotient is 0, so the sign has to come from the operands; 0.0049 /
  // -1 rounds to zero and must print without a minus.
  struct Caso {
    const char *a, *b;
    int casas;
    const char* esperado;
  } casos[] = {
      {"2", "3", 4, "0.6667"},         {"-2", "3", 4, "-0.6667"},  {"2", "-3", 4, "-0.6667"},
      {"-2", "-3", 4, "0.6667"},       {"1", "8", 2, "0.13"},      {"-1", "8", 2, "-0.13"},
      {"1", "-8", 2, "-0.13"},         {"-1", "-8", 2, "0.13"},    {"1", "6", 2, "0.17"},
      {"1", "-6", 2, "-0.17"},         {"-1", "-6", 2, "0.17"},    {"10", "-4", 0, "-3"},
      {"-10", "-4", 0, "3"},           {"7", "-4", 0, "-2"},       {"-7", "-4", 0, "2"},
      {"1", "-3", 2, "-0.33"},         {"0.0049", "-1", 2, "0"},   {"-0.005", "-1", 2, "0.01"},
      {"5", "-0.5", 0, "-10"},         {"200", "-3", 2, "-66.67"}, {"-0.02", "0.03", 4, "-0.6667"},
      {"0.02", "-0.03", 4, "-0.6667"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b + " casas " + std::to_string(c.casas));
    EXPECT_EQ(Decimal::Parse(c.a).Div(Decimal::Parse(c.b), c.casas).String(), c.esperado);
  }
}
