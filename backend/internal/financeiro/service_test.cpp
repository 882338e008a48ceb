// Rules of the financial service on real PostgreSQL: concurrency under the title lock, the
// origin's cancellation inside the caller's transaction, and the pure rules.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "financeiro/cenario_test.h"

using namespace tivra;
using namespace tivra::financeiro;

namespace {

// Shared helpers for the database tests: a title due on 2026-06-10 and a PIX settlement, so that
// each test states only the wallet and the amounts.
class FinanceiroServico : public financeiro::teste::ComServidor {
 protected:
  // Inside the fixture this name hides the type of the same name, which is why a test has to write
  // financeiro::Titulo for the type.
  Uuid Titulo(const std::string& carteira, const std::string& valor) {
    CriarTituloRequest r;
    r.Descricao = "Título";
    r.Vencimento = "2026-06-10";
    r.Valor = Decimal::Parse(valor);
    return svc->CriarTitulo(ComoFinanceira(), carteira, r).ID;
  }
  BaixarRequest Baixa(const std::string& valor) {
    BaixarRequest b;
    b.Valor = Decimal::Parse(valor);
    b.Forma = "PIX";
    return b;
  }
};

// Hands back the error as a value, so a test can look at its code, message and fields after the
// call.
template <class F>
apperr::Error ErroDe(F&& f) {
  return auditoria::teste::ErroDe(std::forward<F>(f));
}

}  // namespace

// The title lock makes the settlements take turns: three bring the paid amount to 30, 60 and 90,
// and the remaining 10 cannot take another 30, so the other seven are refused whole rather than
// settled in part.
TEST_F(FinanceiroServico, DezBaixasSimultaneasDeTrintaNumTituloDeCemGravamTres) {
  auto id = Titulo("PAGAR", "100");
  // Atomic because the threads increment them together. An apperr::Error with any other code is
  // counted in neither, so the totals below would expose it.
  std::atomic<int> ok{0}, recusadas{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 10; ++i)
    ts.emplace_back([&] {
      try {
        svc->Baixar(ComoFinanceira(), "PAGAR", id, Baixa("30"));
        ++ok;
      } catch (const apperr::Error& e) {
        if (e.code() == "SETTLEMENT_EXCEEDS_BALANCE") ++recusadas;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok, 3);
  EXPECT_EQ(recusadas, 7);
  // Checks the stored rows as well as the replies: three statement lines and 90.00 paid must agree
  // with the three successes.
  EXPECT_EQ(Conta("SELECT COUNT(*) FROM financial_transactions WHERE payable_id = $1", {id.String()}), "3");
  EXPECT_EQ(Conta("SELECT valor_pago::text FROM accounts_payable WHERE id = $1", {id.String()}), "90.00");
}

// Eight threads reverse the same statement line; one succeeds and the others must see it as
// already reversed, otherwise the 100 would be taken off the title more than once.
TEST_F(FinanceiroServico, EstornosSimultaneosDeUmaLinhaEstornamUmaVez) {
  auto id = Titulo("RECEBER", "100");
  auto t = svc->Baixar(ComoFinanceira(), "RECEBER", id, Baixa("100"));
  auto linha = t.Transacoes.at(0).ID;
  std::atomic<int> ok{0}, repetidos{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      try {
        svc->EstornarPagamento(ComoFinanceira(), "RECEBER", "duplicado", id, linha);
        ++ok;
      } catch (const apperr::Error& e) {
        if (e.code() == "FINANCIAL_TRANSACTION_ALREADY_REVERSED") ++repetidos;
      }
    });
  for (auto& th : ts) th.join();
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(repetidos, 7);
  // Counts the whole table without a filter, so it relies on no other reversal being present in
  // the database.
  EXPECT_EQ(Conta("SELECT COUNT(*) FROM financial_transaction_reversals"), "1");
  EXPECT_EQ(Conta("SELECT status || ' ' || valor_pago FROM accounts_receivable WHERE id = $1", {id.String()}),
            "ABERTO 0.00");
}

TEST_F(FinanceiroServico, CancelarTitulosDaOrigemRecusaComBaixaENaoMudaNada) {
  auto venda = Banco().Valor("INSERT INTO sales (company_id, branch_id) VALUES ($1, $2) RETURNING id",
                             {empresaA.String(), matrizA.String()});
  auto ctx = ComoFinanceira();
  std::vector<NovoTitulo> linhas;
  for (int i = 1; i <= 2; ++i)
    linhas.push_back({std::nullopt, std::nullopt, *Uuid::Parse(venda), "1/10", "Venda 1/10 - BOLETO", i, 2,
                      i == 1 ? "2026-06-10" : "2026-07-10", Decimal(50)});
  // Were this zero line written, it would be instalment 3 and add a third status to the lists read
  // below.
  linhas.push_back({std::nullopt, std::nullopt, *Uuid::Parse(venda), "", "Zero", 3, 2, "2026-08-10", Decimal(0)});
  std::vector<financeiro::Titulo> gerados;
  // The result is assigned to a variable outside the lambda so that it outlives the transaction.
  Db().InTx(ctx, [&](const Context& c) { gerados = svc->GerarTitulos(c, "RECEBER", linhas); });
  ASSERT_EQ(gerados.size(), 2u);  // the zero line is skipped
  EXPECT_EQ(gerados[1].Parcela, 2);
  EXPECT_EQ(gerados[1].Status, "ABERTO");

  // Paying 10 of 50 makes instalment 2 PARCIAL while instalment 1 stays ABERTO, so the origin has
  // one title that could be cancelled and one that blocks it.
  svc->Baixar(ctx, "RECEBER", gerados[1].ID, Baixa("10"));
  // ErroDe wraps InTx from outside so that the refusal leaves the transaction as an exception;
  // caught inside the lambda, it would let the transaction end normally.
  auto e = ErroDe([&] {
    Db().InTx(ctx, [&](const Context& c) {
      svc->CancelarTitulosDaOrigem(c, "RECEBER", "venda cancelada", *Uuid::Parse(venda));
    });
  });
  EXPECT_EQ(e.code(), "FINANCIAL_TITLE_HAS_SETTLEMENTS");
  EXPECT_EQ(e.message(), "Há títulos desta operação com baixa registrada; acerte o financeiro antes de desfazê-la");
  // Instalment 1 must still be ABERTO: a refusal cancels none of the titles, not even the unpaid
  // one.
  EXPECT_EQ(
      Conta("SELECT string_agg(status, ',' ORDER BY parcela) FROM accounts_receivable WHERE sale_id = $1", {venda}),
      "ABERTO,PARCIAL");

  // Once the payment is reversed, every title of the sale is cancelled with the reason.
  auto t = svc->BuscarTitulo(ctx, "RECEBER", gerados[1].ID);
  svc->EstornarPagamento(ctx, "RECEBER", "erro", gerados[1].ID, t.Transacoes.at(0).ID);
  Db().InTx(ctx, [&](const Context& c) {
    svc->CancelarTitulosDaOrigem(c, "RECEBER", "venda cancelada", *Uuid::Parse(venda));
  });
  // In PostgreSQL a null observacao would make the joined text null and string_agg would skip that
  // title, so a missing reason also fails the comparison.
  EXPECT_EQ(Conta("SELECT string_agg(status || ':' || observacao, ',' ORDER BY parcela) FROM accounts_receivable "
                  "WHERE sale_id = $1",
                  {venda}),
            "CANCELADO:Cancelado: venda cancelada,CANCELADO:Cancelado: venda cancelada");
}

// Shows the order of the checks: identity is required even for an empty list, and the wallet is
// refused before the random id can be reported as not found. The wallet is case-sensitive, so
// "pagar" is invalid.
TEST_F(FinanceiroServico, SemIdentidadeOuComCarteiraInvalida) {
  auto ctx = Context::Background();
  EXPECT_EQ(ErroDe([&] { svc->Resumo(ctx); }).code(), "UNAUTHENTICATED");
  EXPECT_EQ(ErroDe([&] { svc->GerarTitulos(ctx, "RECEBER", {}); }).code(), "UNAUTHENTICATED");
  EXPECT_EQ(ErroDe([&] { svc->BuscarTitulo(ComoFinanceira(), "pagar", Uuid::V4()); }).code(), "INVALID_WALLET");
  EXPECT_TRUE(svc->GerarTitulos(ComoFinanceira(), "PAGAR", {}).empty());
}

TEST(FinanceiroRegras, SaldoValorEfetivoVencidoEStatus) {
  // 100 - 60 - 50 would be -10, but a balance stops at zero. The effective value below has no such
  // floor: 10 - 30 gives -20, and 60 + 3 + 1.20 gives 64.2.
  EXPECT_EQ(SaldoDe(Decimal(100), Decimal(60), Decimal(50)).String(), "0");
  EXPECT_EQ(SaldoDe(Decimal::Parse("100.00"), Decimal(40), Decimal(0)).String(), "60");
  EXPECT_EQ(ValorEfetivo(Decimal(10), Decimal(0), Decimal(0), Decimal(30)).String(), "-20");
  EXPECT_EQ(ValorEfetivo(Decimal(60), Decimal(3), Decimal::Parse("1.20"), Decimal(0)).String(), "64.2");
  // A title is not overdue on its due date, only from the next day, and a settled or cancelled one
  // never is, however old.
  EXPECT_FALSE(Vencido("ABERTO", "2026-03-10", "2026-03-10"));
  EXPECT_TRUE(Vencido("PARCIAL", "2026-03-09", "2026-03-10"));
  EXPECT_FALSE(Vencido("QUITADO", "2020-01-01", "2026-03-10"));
  EXPECT_FALSE(Vencido("CANCELADO", "2020-01-01", "2026-03-10"));
  // The first argument is the balance and the second the amount paid. A zero balance settles the
  // title; otherwise any payment makes it PARCIAL.
  EXPECT_EQ(StatusPor(Decimal(0), Decimal(10)), "QUITADO");
  EXPECT_EQ(StatusPor(Decimal(5), Decimal(10)), "PARCIAL");
  EXPECT_EQ(StatusPor(Decimal(5), Decimal(0)), "ABERTO");
}

// Adding months keeps the day, cut to the last day of a shorter month. Two months from 31 January
// give 31 March, whereas stepping on from 28 February would give 28 March, so instalments have to
// be counted from the first date.
TEST(FinanceiroRegras, DatasMesesECalendario) {
  struct Caso {
    std::string primeira;
    int meses;
    std::string esperado;
  };
  for (const auto& c : std::vector<Caso>{{"2026-01-31", 1, "2026-02-28"},
                                         {"2024-01-31", 1, "2024-02-29"},
                                         {"2026-01-31", 2, "2026-03-31"},
                                         {"2026-01-31", 3, "2026-04-30"},
                                         {"2024-12-31", 2, "2025-02-28"},
                                         {"2026-11-15", 14, "2028-01-15"}})
    EXPECT_EQ(SomarMeses(c.primeira, c.meses), c.esperado) << c.primeira << " + " << c.meses;

  // The strict form wants zero-padded AAAA-MM-DD and a date that exists; a timestamp is refused
  // even when its date part is good.
  for (const char* ruim : {"2026-02-30", "2026-2-01", "26-01-01", "2026-01-01T00:00:00Z", "", "2026-13-01"})
    EXPECT_THROW(ParseData(ruim, "vencimento"), apperr::Error) << ruim;
  EXPECT_EQ(ParseData("2024-02-29", "x"), "2024-02-29");

  EXPECT_EQ(OpcionalData("", "inicio"), std::nullopt);
  // The date is kept as written, without conversion to UTC, where this instant already falls on 1
  // June.
  EXPECT_EQ(OpcionalData("2024-05-31T23:00:00-03:00", "fim"), "2024-05-31");
  EXPECT_EQ(OpcionalData("2024-02-01T00:00:00.5Z", "fim"), "2024-02-01");
  // A timestamp needs its offset and a real hour, and the error is filed under the field name
  // passed by the caller.
  for (const char* ruim : {"2024-02-30", "2024-05-31T23:00", "ontem", "2024-05-31T25:00:00Z"}) {
    auto e = ErroDe([&] { OpcionalData(ruim, "inicio"); });
    ASSERT_NE(e.fields(), nullptr) << ruim;
    EXPECT_EQ(e.fields()->at("inicio"), "Data inválida: use AAAA-MM-DD ou RFC 3339");
  }
}
