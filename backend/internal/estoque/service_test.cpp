/*
 * Runs the stock service against a database and checks both what it returns and what it stored,
 * reading the tables with SQL. The Cenario fixture supplies the service, two companies with their
 * head offices, and helpers that create products and read balances. The cost formula is tested
 * alone first, then manual operations, documents and reservations, races between threads, queries
 * and stock counts. Many tests end by expecting Violacoes() to be zero, so a scenario must leave
 * the stored data consistent as well as return the right values.
 */
#include "estoque/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "estoque/cenario_test.h"

using namespace tivra;
using namespace tivra::estoque;
using auditoria::teste::Campo;
using auditoria::teste::ErroDe;
using teste::Entrada;

namespace {

// Adds shorthands for exits and row counts to the shared scenario.
class Estoque : public teste::Cenario {
 protected:
  // Leaves the type empty, so the service takes it as SAIDA. With no branch given, the caller's
  // own branch is used.
  SaidaRequest Saida(const Uuid& p, const std::string& q, std::optional<Uuid> filial = {}) {
    SaidaRequest r;
    r.ProductID = p;
    r.Quantidade = Decimal::Parse(q);
    r.Motivo = "teste";
    r.BranchID = filial;
    return r;
  }
  // Expects a query that answers one whole number; text that does not start with a number makes
  // std::stoll throw.
  int64_t Contar(const std::string& sql, const std::vector<std::optional<std::string>>& args = {}) {
    return std::stoll(Banco().Valor(sql, args));
  }
};

Decimal D(const char* s) {
  return Decimal::Parse(s);
}

}  // namespace

// Covers both guards and the rounding. 10 at 5 plus 5 at 8 is 90/15 = 6, and 10 at 4 plus 5 at 0
// is 40/15, kept as 2.666667.
TEST(CustoMedio, MediaPonderadaComQuocienteDe16CasasArredondadoA6) {
  struct Caso {
    const char *Q, *C, *q, *c, *esperado;
  };
  for (const auto& c : std::vector<Caso>{
           {"3", "1", "4", "2", "1.571429"},                // 11/7 = 1.5714285714285714
           {"10", "5", "5", "8", "6"},                      //
           {"-2", "5", "5", "8", "8"},                      // empty or negative stock: the entering cost
           {"0", "7", "1", "3.25", "3.25"},                 //
           {"10", "4", "5", "0", "2.666667"},               // a zero cost lowers the average
           {"10", "4", "0", "9", "4"},                      // nothing entering
           {"1", "0.000001", "2", "0", "0"},                // 0.0000003333 rounds to 0
           {"2", "0.000001", "1", "0.000002", "0.000001"},  // 0.0000013333
       }) {
    EXPECT_EQ(CalcularCustoMedio(D(c.Q), D(c.C), D(c.q), D(c.c)), D(c.esperado)) << c.Q << " " << c.q;
  }
}

// Every call must fail on identity before it looks at its arguments: the document has no lines,
// which would otherwise succeed with an empty result.
TEST_F(Estoque, TodaOperacaoSemIdentidadeResponde401) {
  auto ctx = Context::Background();
  auto p = Produto(empresaA, "P1", "Produto");
  std::vector<std::function<void()>> ops = {
      [&] { svc->RegistrarEntrada(ctx, Entrada(p, "1")); },
      [&] { svc->BaixarPorDocumento(ctx, matrizA, "VENDA", "VENDA", Uuid::V4(), {}); },
      [&] { svc->Reservar(ctx, matrizA, p, D("1"), "VENDA", Uuid::V4()); },
      [&] { svc->LiberarReservas(ctx, "VENDA", Uuid::V4()); },
      [&] { svc->Listar(ctx, {}); },
      [&] { svc->ListarContagens(ctx, {}); },
  };
  for (auto& op : ops) EXPECT_EQ(ErroDe(op).code(), "UNAUTHENTICATED");
}

// Follows one product through five steps. The exit of 2 and the entry of 5 without cost both keep
// 3.5, so 15 units carry that average when the free 5 arrive.
TEST_F(Estoque, EntradasRecalculamOCustoMedioESaidasNao) {
  auto ctx = Em(empresaA);
  auto p = Produto(empresaA, "P1", "Produto");
  auto m = svc->RegistrarEntrada(ctx, Entrada(p, "12", "3.5"));
  EXPECT_EQ(m.Tipo, "ENTRADA");
  EXPECT_EQ(m.SaldoAnterior, D("0"));
  EXPECT_EQ(m.SaldoPosterior, D("12"));
  EXPECT_EQ(*m.CustoTotal, D("42"));
  EXPECT_EQ(m.CustoMedioPosterior, D("3.5"));
  EXPECT_EQ(m.Motivo, std::nullopt);
  EXPECT_EQ(m.UserID, usuarioA);

  svc->RegistrarSaida(ctx, Saida(p, "2"));  // 10 at 3.5
  // An entry without cost raises the quantity only; the movement shows no unit cost rather than
  // zero.
  auto semCusto = svc->RegistrarEntrada(ctx, Entrada(p, "5"));
  EXPECT_EQ(semCusto.CustoMedioPosterior, D("3.5"));
  EXPECT_EQ(semCusto.CustoUnitario, std::nullopt);
  auto custoZero = svc->RegistrarEntrada(ctx, Entrada(p, "5", "0"));
  EXPECT_EQ(custoZero.CustoMedioPosterior, D("2.625"));  // 15 × 3.5 / 20
  // A document exit that carries a cost records it but keeps the average.
  auto venda = svc->BaixarPorDocumento(ctx, matrizA, "VENDA", "VENDA", Uuid::V4(), {{p, D("1"), D("9")}});
  ASSERT_EQ(venda.size(), 1u);
  EXPECT_EQ(*venda[0].CustoTotal, D("9"));
  EXPECT_EQ(venda[0].CustoMedioPosterior, D("2.625"));
  EXPECT_EQ(Saldo(matrizA, p, "custo_medio"), "2.625000");
  // Quantities finer than the columns keep: balance and ledger round alike.
  svc->BaixarPorDocumento(ctx, matrizA, "COMPRA", "COMPRA", Uuid::V4(),
                          {{p, D("0.00005"), D("1.0000005")}, {p, D("0.00005"), {}}});
  EXPECT_EQ(Saldo(matrizA, p), "19.0002");
  EXPECT_EQ(Violacoes(), 0);
}

// After the exit of 2, 8 units are on hand and all 8 are reserved, so the next exit is refused
// although the shelf is not empty.
TEST_F(Estoque, SaidaAlemDoDisponivelFalhaSemGravarSalvoNaFilialQuePermiteNegativo) {
  auto ctx = Em(empresaA);
  auto p = Produto(empresaA, "P1", "Produto");
  svc->RegistrarEntrada(ctx, Entrada(p, "10"));
  svc->Reservar(ctx, matrizA, p, D("8"), "VENDA", Uuid::V4());
  svc->RegistrarSaida(ctx, Saida(p, "2"));
  auto e = ErroDe([&] { svc->RegistrarSaida(ctx, Saida(p, "3")); });
  EXPECT_EQ(e.status(), 409);
  EXPECT_EQ(e.message(), "Estoque insuficiente para o produto P1 — disponível: 0, solicitado: 3");
  // The first entry and the accepted exit only; the refused one left no row.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM inventory_movements"), 2);

  Banco().Consultar("UPDATE branches SET permite_estoque_negativo = true WHERE id = $1", {matrizA.String()});
  // With negative stock allowed, the same exit goes through: the balance falls from 8 to 5, and 5
  // less the 8 reserved is -3 available.
  auto m = svc->RegistrarSaida(ctx, Saida(p, "3"));
  EXPECT_EQ(m.SaldoPosterior, D("5"));
  EXPECT_EQ(Saldo(matrizA, p, "quantidade_disponivel"), "-3.0000");
  EXPECT_EQ(Violacoes(), 0);
}

// Each case breaks one rule and expects its error code, and for field errors also the field and
// its message.
TEST_F(Estoque, RegrasDosPedidosManuais) {
  auto ctx = Em(empresaA);
  auto p = Produto(empresaA, "P1", "Produto");
  auto sem = Produto(empresaA, "S1", "Serviço", false);
  // Exists, but in the other company, so looking it up from company A must answer not found.
  auto outra = Produto(empresaB, "B1", "De outra empresa");
  // Works on a copy of the identity, so removing the branch does not affect the caller in ctx.
  auto semFilial = authctx::Into(Context::Background(), [&] {
    auto id = std::make_shared<authctx::Identity>(*authctx::From(ctx));
    id->BranchID.reset();
    return id;
  }());

  auto tipo = [](const char* t) {
    auto r = Entrada(Uuid(), "1");
    r.Tipo = t;
    return r;
  };
  // An empty campo means that only the code is compared.
  struct Caso {
    std::function<void()> op;
    std::string codigo, campo, mensagem;
  };
  std::vector<Caso> casos = {
      {[&] {
         // Lower case is enough to be refused, as types are compared exactly.
         auto r = tipo("entrada");
         r.ProductID = p;
         svc->RegistrarEntrada(ctx, r);
       },
       "VALIDATION_ERROR", "tipo", "Tipo inválido para entrada: use ENTRADA, DEVOLUCAO, COMPRA"},
      {[&] {
         // COMPRA is a known type, but an entry one, so a manual exit may not use it.
         auto r = Saida(p, "1");
         r.Tipo = "COMPRA";
         svc->RegistrarSaida(ctx, r);
       },
       "VALIDATION_ERROR", "tipo", "Tipo inválido para saída: use SAIDA, PERDA"},
      {[&] { svc->RegistrarEntrada(ctx, Entrada(p, "0")); }, "VALIDATION_ERROR", "quantidade",
       "A quantidade deve ser maior que zero"},
      {[&] { svc->RegistrarEntrada(ctx, Entrada(p, "1", "-0.01")); }, "VALIDATION_ERROR", "custo_unitario",
       "O custo unitário não pode ser negativo"},
      {[&] { svc->RegistrarEntrada(semFilial, Entrada(p, "1")); }, "VALIDATION_ERROR", "branch_id",
       "Informe a filial: o usuário não está vinculado a uma"},
      {[&] { svc->RegistrarEntrada(ctx, Entrada(sem, "1")); }, "STOCK_NOT_CONTROLLED", "", ""},
      {[&] { svc->RegistrarEntrada(ctx, Entrada(outra, "1")); }, "PRODUCT_NOT_FOUND", "", ""},
      {[&] {
         // Branch of company B named by a caller of company A: it must read as not found.
         auto r = Entrada(p, "1");
         r.BranchID = matrizB;
         svc->RegistrarEntrada(ctx, r);
       },
       "BRANCH_NOT_FOUND", "", ""},
      {[&] {
         AjusteRequest a;
         a.ProductID = p;
         a.QuantidadeContada = D("-1");
         svc->Ajustar(ctx, a);
       },
       "VALIDATION_ERROR", "quantidade_contada", "A quantidade contada não pode ser negativa"},
      {[&] {
         TransferenciaRequest t{matrizA, matrizA, p, D("1"), ""};
         svc->Transferir(ctx, t);
       },
       "SAME_BRANCH_TRANSFER", "", ""},
  };
  for (const auto& c : casos) {
    auto e = ErroDe(c.op);
    EXPECT_EQ(e.code(), c.codigo) << c.mensagem;
    if (!c.campo.empty()) {
      EXPECT_EQ(Campo(e, c.campo), c.mensagem);
    }
  }
  EXPECT_EQ(std::string(svc->RegistrarEntrada(ctx, Entrada(p, "1")).Tipo), "ENTRADA");
  // A caller bound to no branch may name any branch of the company.
  auto r = Entrada(p, "1");
  r.BranchID = matrizA;
  auto m = svc->RegistrarEntrada(semFilial, r);
  EXPECT_EQ(m.BranchID, matrizA);
  // Blanks alone are stored as no reason at all.
  auto motivo = Entrada(p, "1");
  motivo.Motivo = "   ";
  EXPECT_EQ(svc->RegistrarEntrada(ctx, motivo).Motivo, std::nullopt);
}

// Counting exactly the balance is an error, and the first half proves that it leaves no audit row
// either.
TEST_F(Estoque, AjusteGravaADiferencaIgnorandoReservasEAuditaSoQuandoGrava) {
  auto aud = auditoria::NovoService(auditoria::NovoRepository(db_));
  svc->ComAuditoria(aud);
  LimparAuditoria();
  auto ctx = Em(empresaA);
  auto p = Produto(empresaA, "P1", "Produto");
  svc->RegistrarEntrada(ctx, Entrada(p, "7", "2"));
  // 5 of the 7 units are held, so an ordinary exit of 4 would be refused here; the adjustment
  // below must pass all the same.
  svc->Reservar(ctx, matrizA, p, D("5"), "VENDA", Uuid::V4());
  AjusteRequest a;
  a.ProductID = p;
  a.QuantidadeContada = D("7");
  a.Motivo = "contagem";
  EXPECT_EQ(ErroDe([&] { svc->Ajustar(ctx, a); }).code(), "INVENTORY_NO_DIFFERENCE");
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM audit_logs WHERE acao = 'STOCK_ADJUST'"), 0);

  // 3 counted against 7 gives -4, and 3 on hand less 5 reserved leaves -2 available. The audit
  // text shows the count as "3", without the trailing zero typed here.
  a.QuantidadeContada = D("3.0");
  auto m = svc->Ajustar(ctx, a);
  EXPECT_EQ(m.Tipo, "AJUSTE");
  EXPECT_EQ(m.Quantidade, D("-4"));
  EXPECT_EQ(m.CustoMedioPosterior, D("2"));
  EXPECT_EQ(Saldo(matrizA, p, "quantidade_disponivel"), "-2.0000");
  EXPECT_EQ(
      Banco().Valor("SELECT descricao FROM audit_logs WHERE acao = 'STOCK_ADJUST' AND entity_id = $1", {p.String()}),
      "Ajuste para 3: contagem");
}

// The second half makes a transfer fail twice, once at the source and once at the destination, and
// the source balance must not move either time.
TEST_F(Estoque, TransferenciaLevaOCustoDaOrigemENaoDeixaNadaQuandoODestinoFalta) {
  auto ctx = Em(empresaA);
  auto loja = NovaFilial(empresaA, "002", "Loja");
  auto p = Produto(empresaA, "P1", "Produto");
  svc->RegistrarEntrada(ctx, Entrada(p, "10", "2.5"));
  auto t = svc->Transferir(ctx, {matrizA, loja, p, D("4"), "reposição"});
  EXPECT_EQ(t.Saida.Quantidade, D("-4"));
  // 4 units at the source's average of 2.5. The destination had no stock, so it takes that cost as
  // its own average.
  EXPECT_EQ(*t.Saida.CustoTotal, D("10"));
  EXPECT_EQ(*t.Entrada.CustoUnitario, D("2.5"));
  EXPECT_EQ(t.Entrada.CustoMedioPosterior, D("2.5"));
  EXPECT_EQ(t.Entrada.DocumentoTipo, "TRANSFERENCIA");
  EXPECT_EQ(Saldo(loja, p, "custo_medio"), "2.500000");

  // Only 6 units are left at the source, so 7 are refused.
  EXPECT_EQ(ErroDe([&] { svc->Transferir(ctx, {matrizA, loja, p, D("7"), ""}); }).code(), "INSUFFICIENT_STOCK");
  // A branch marked as deleted counts as not found, which stops the transfer before the exit is
  // written.
  Banco().Consultar("UPDATE branches SET deleted_at = NOW() WHERE id = $1", {loja.String()});
  EXPECT_EQ(ErroDe([&] { svc->Transferir(ctx, {matrizA, loja, p, D("1"), ""}); }).code(), "BRANCH_NOT_FOUND");
  EXPECT_EQ(Saldo(matrizA, p), "6.0000");
  EXPECT_EQ(Violacoes(), 0);
}

// Guards against releasing one reservation once per line: that would take 10 off the reserved
// total instead of 5 and free the other document's units.
TEST_F(Estoque, DocumentoConsomeAReservaUmaVezMesmoComOProdutoEmDuasLinhas) {
  auto ctx = Em(empresaA);
  auto p = Produto(empresaA, "P1", "Produto");
  svc->RegistrarEntrada(ctx, Entrada(p, "10", "1"));
  Uuid venda = Uuid::V4(), outra = Uuid::V4();
  svc->Reservar(ctx, matrizA, p, D("2"), "VENDA", venda);
  svc->Reservar(ctx, matrizA, p, D("3"), "VENDA", venda);  // accumulates: one reservation of 5
  svc->Reservar(ctx, matrizA, p, D("5"), "VENDA", outra);
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM inventory_reservations WHERE documento_id = $1", {venda.String()}), 1);
  // All 10 reserved: another document cannot take one unit.
  EXPECT_EQ(ErroDe([&] { svc->RegistrarSaida(ctx, Saida(p, "1")); }).code(), "INSUFFICIENT_STOCK");

  auto ms = svc->BaixarPorDocumento(ctx, matrizA, "VENDA", "VENDA", venda, {{p, D("2"), {}}, {p, D("3"), {}}});
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(ms[0].Quantidade, D("-2"));
  EXPECT_EQ(ms[1].Quantidade, D("-3"));
  // The second line starts where the first ended: 10 less 2 is 8, and 5 remain after it.
  EXPECT_EQ(ms[1].SaldoAnterior, D("8"));
  EXPECT_EQ(ms[0].CustoMedioPosterior, D("1"));
  // What is left belongs to the other document.
  EXPECT_EQ(Saldo(matrizA, p, "quantidade_reservada"), "5.0000");
  EXPECT_EQ(Banco().Valor("SELECT status FROM inventory_reservations WHERE documento_id = $1", {venda.String()}),
            "CONSUMIDA");
  // Ledger order is the order of writing.
  EXPECT_EQ(Banco().Valor("SELECT string_agg(quantidade::text, ',' ORDER BY sequencia) FROM inventory_movements "
                          "WHERE documento_id = $1",
                          {venda.String()}),
            "-2.0000,-3.0000");
  // The other document, fully reserved, posts its 5 and leaves nothing.
  svc->BaixarPorDocumento(ctx, matrizA, "VENDA", "VENDA", outra, {{p, D("5"), {}}});
  // Its own 5 reserved units are freed before its line is checked; otherwise 5 on hand less 5
  // reserved would leave nothing to sell.
  EXPECT_EQ(Saldo(matrizA, p), "0.0000");
  EXPECT_EQ(Saldo(matrizA, p, "quantidade_reservada"), "0.0000");
  EXPECT_EQ(Violacoes(), 0);
}

// Partial release, release beyond what is held, release of nothing, and a product outside stock
// control, all on one document.
TEST_F(Estoque, LiberacaoParcialTotalEProdutoSemControle) {
  auto ctx = Em(empresaA);
  auto p = Produto(empresaA, "P1", "Produto");
  auto sem = Produto(empresaA, "S1", "Serviço", false);
  svc->RegistrarEntrada(ctx, Entrada(p, "10"));
  Uuid venda = Uuid::V4();
  svc->Reservar(ctx, matrizA, p, D("5"), "VENDA", venda);
  // 2 of 5: the row stays active with the remaining 3.
  svc->LiberarReserva(ctx, matrizA, p, D("2"), "VENDA", venda);
  EXPECT_EQ(Banco().Valor("SELECT status || ' ' || quantidade FROM inventory_reservations"), "ATIVA 3.0000");
  // 7 asked against 3 held: the reservation ends, and its row keeps the 3 it had when it closed.
  svc->LiberarReserva(ctx, matrizA, p, D("7"), "VENDA", venda);
  EXPECT_EQ(Banco().Valor("SELECT status || ' ' || quantidade FROM inventory_reservations"), "LIBERADA 3.0000");
  svc->LiberarReserva(ctx, matrizA, p, D("1"), "VENDA", venda);  // nothing left: no error
  // A new reservation of the same document opens a new row.
  svc->Reservar(ctx, matrizA, p, D("1"), "VENDA", venda);
  // Closes the second row, so the count of released rows below is 2.
  svc->LiberarReservas(ctx, "VENDA", venda);
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM inventory_reservations WHERE status = 'LIBERADA'"), 2);

  // A product without stock control is ignored by both calls: no balance row appears, which Saldo
  // shows as "-", and the posting returns no movements.
  svc->Reservar(ctx, matrizA, sem, D("1"), "VENDA", venda);
  EXPECT_EQ(Saldo(matrizA, sem), "-");
  EXPECT_TRUE(svc->BaixarPorDocumento(ctx, matrizA, "VENDA", "VENDA", venda, {{sem, D("1"), {}}}).empty());
  EXPECT_EQ(Violacoes(), 0);
}

// Shows how the reversal of a purchase differs from a sale when the branch allows negative stock,
// then the order in which document errors are found.
TEST_F(Estoque, EstornoEstritoCompraComCustoEErrosDoDocumento) {
  auto ctx = Em(empresaA);
  auto p = Produto(empresaA, "P1", "Produto");
  auto q = Produto(empresaA, "P2", "Outro");
  svc->RegistrarEntrada(ctx, Entrada(p, "10", "8"));
  Uuid compra = Uuid::V4();
  auto ms = svc->BaixarPorDocumento(ctx, matrizA, "COMPRA", "COMPRA", compra, {{p, D("10"), D("10")}});
  // 10 at 8 plus 10 at 10 is 180/20 = 9.
  EXPECT_EQ(ms[0].CustoMedioPosterior, D("9"));
  // The reversal removes the units but does not undo the average, which stays at 9 and does not
  // return to 8.
  auto est = svc->EstornarEntrada(ctx, matrizA, "COMPRA_CANCELAMENTO", "COMPRA", compra, {{p, D("10"), {}}});
  EXPECT_EQ(est[0].SaldoPosterior, D("10"));
  EXPECT_EQ(est[0].CustoMedioPosterior, D("9"));

  Banco().Consultar("UPDATE branches SET permite_estoque_negativo = true WHERE id = $1", {matrizA.String()});
  svc->RegistrarSaida(ctx, Saida(p, "7"));  // 3 left
  // 5 asked with 3 on hand fails although the branch now permits negative stock; the sale of the
  // same 5 just below is accepted and ends at -2.
  EXPECT_EQ(ErroDe([&] {
              svc->EstornarEntrada(ctx, matrizA, "COMPRA_CANCELAMENTO", "COMPRA", compra, {{p, D("5"), {}}});
            }).code(),
            "INSUFFICIENT_STOCK");
  auto venda = svc->BaixarPorDocumento(ctx, matrizA, "VENDA", "VENDA", Uuid::V4(), {{p, D("5"), {}}});
  EXPECT_EQ(venda[0].SaldoPosterior, D("-2"));

  EXPECT_EQ(ErroDe([&] {
              svc->BaixarPorDocumento(ctx, matrizA, "venda", "VENDA", Uuid::V4(), {{p, D("1"), {}}});
            }).code(),
            "INVALID_MOVEMENT_TYPE");
  // The first line is rejected on its quantity, before the missing balance of this product can
  // matter.
  EXPECT_EQ(Campo(ErroDe([&] {
                    svc->BaixarPorDocumento(ctx, matrizA, "VENDA", "VENDA", Uuid::V4(), {{q, D("0"), {}}});
                  }),
                  "quantidade"),
            "A quantidade deve ser maior que zero");
  // One line names a product that does not exist. It must be reported as such, and not as the
  // missing balance of the other line, because products are checked first.
  EXPECT_EQ(ErroDe([&] {
              svc->BaixarPorDocumento(ctx, matrizA, "VENDA", "VENDA", Uuid::V4(),
                                      {{q, D("1"), {}}, {Uuid::V4(), D("1"), {}}});
            }).code(),
            "PRODUCT_NOT_FOUND");
  EXPECT_EQ(Violacoes(), 0);
}

// Product a can be fully served and b is one unit short. Whichever of the two ids sorts first, the
// document must leave nothing behind.
TEST_F(Estoque, LinhaQueFalhaNaoDeixaMovimentoNemReservaConsumida) {
  auto ctx = Em(empresaA);
  auto a = Produto(empresaA, "A", "Alfa"), b = Produto(empresaA, "B", "Beta");
  svc->RegistrarEntrada(ctx, Entrada(a, "5"));
  svc->RegistrarEntrada(ctx, Entrada(b, "1"));
  Uuid venda = Uuid::V4();
  svc->Reservar(ctx, matrizA, a, D("5"), "VENDA", venda);
  auto e = ErroDe([&] {
    svc->BaixarPorDocumento(ctx, matrizA, "VENDA", "VENDA", venda, {{a, D("5"), {}}, {b, D("2"), {}}});
  });
  EXPECT_EQ(e.code(), "INSUFFICIENT_STOCK");
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM inventory_movements WHERE documento_id = $1", {venda.String()}), 0);
  // The reservation was taken off only in memory when the other line failed, so the stored one is
  // still active with its 5 units.
  EXPECT_EQ(Banco().Valor("SELECT status FROM inventory_reservations"), "ATIVA");
  EXPECT_EQ(Saldo(matrizA, a, "quantidade_reservada"), "5.0000");
  EXPECT_EQ(Violacoes(), 0);
}

// ---------------------------------------------------------------- concurrency

TEST_F(Estoque, DoisCaixasDisputandoAUltimaUnidade) {
  auto p = Produto(empresaA, "P1", "Produto");
  // Each round brings in one unit and ends with none, so the same race is run ten times from the
  // same start.
  for (int rodada = 0; rodada < 10; ++rodada) {
    svc->RegistrarEntrada(Em(empresaA), Entrada(p, "1"));
    // The first pass races two reservations and, once the winner's is released, two sales. The
    // second pass then races two more sales with nothing left.
    for (bool reservar : {true, false}) {
      // Holds both threads until the other is ready, so that they really compete instead of
      // running one after the other.
      std::latch largada(2);
      std::atomic<int> sem{0}, ok{0};
      auto caixa = [&] {
        auto ctx = Em(empresaA);
        largada.arrive_and_wait();
        try {
          if (reservar)
            svc->Reservar(ctx, matrizA, p, D("1"), "VENDA", Uuid::V4());
          else
            svc->BaixarPorDocumento(ctx, matrizA, "VENDA", "VENDA", Uuid::V4(), {{p, D("1"), {}}});
          ++ok;
        } catch (const apperr::Error& e) {
          // Errors with another code are counted nowhere, so they show up as totals that do not
          // match.
          if (e.code() == "INSUFFICIENT_STOCK") ++sem;
        }
      };
      std::thread t1(caixa), t2(caixa);
      t1.join();
      t2.join();
      // One of the two reservations wins. In the second pass both sales must fail, since the unit
      // was sold at the end of the first.
      EXPECT_EQ(ok.load(), reservar ? 1 : 0) << rodada;
      EXPECT_EQ(sem.load(), reservar ? 1 : 2) << rodada;  // the reservation holds the unit
      if (reservar) {
        // Release whatever was reserved; the sale race then runs on the free unit.
        auto id = Banco().Valor("SELECT documento_id FROM inventory_reservations WHERE status = 'ATIVA'");
        // Exactly one active reservation can exist here, so the query needs no document to find
        // the winner's.
        svc->LiberarReservas(Em(empresaA), "VENDA", *Uuid::Parse(id));
        std::latch l2(2);
        std::atomic<int> vendas{0}, recusas{0};
        auto vende = [&] {
          auto ctx = Em(empresaA);
          l2.arrive_and_wait();
          try {
            svc->BaixarPorDocumento(ctx, matrizA, "VENDA", "VENDA", Uuid::V4(), {{p, D("1"), {}}});
            ++vendas;
          } catch (const apperr::Error& e) {
            if (e.code() == "INSUFFICIENT_STOCK") ++recusas;
          }
        };
        std::thread v1(vende), v2(vende);
        v1.join();
        v2.join();
        // One unit, two buyers: both succeeding would mean that the balance was read without its
        // lock.
        EXPECT_EQ(vendas.load(), 1);
        EXPECT_EQ(recusas.load(), 1);
      }
    }
    EXPECT_EQ(Saldo(matrizA, p), "0.0000");
  }
  EXPECT_EQ(Violacoes(), 0);
}

// Sixteen threads ask for one of 10 units each under different documents, so 10 must succeed and 6
// be refused.
TEST_F(Estoque, ReservasSimultaneasNuncaPassamDoDisponivel) {
  auto p = Produto(empresaA, "P1", "Produto");
  svc->RegistrarEntrada(Em(empresaA), Entrada(p, "10"));
  constexpr int kCaixas = 16;
  std::latch largada(kCaixas);
  std::atomic<int> ok{0}, sem{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < kCaixas; ++i)
    ts.emplace_back([&] {
      auto ctx = Em(empresaA);
      largada.arrive_and_wait();
      try {
        svc->Reservar(ctx, matrizA, p, D("1"), "VENDA", Uuid::V4());
        ++ok;
      } catch (const apperr::Error& e) {
        if (e.code() == "INSUFFICIENT_STOCK") ++sem;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 10);
  EXPECT_EQ(sem.load(), kCaixas - 10);
  EXPECT_EQ(Saldo(matrizA, p, "quantidade_reservada"), "10.0000");
  // Each winner has its own document and therefore its own row; the rows must agree with the
  // reserved total on the balance.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM inventory_reservations WHERE status = 'ATIVA'"), 10);
  EXPECT_EQ(Violacoes(), 0);
}

// Runs the path where no balance row exists, first with negative stock forbidden and then allowed.
TEST_F(Estoque, ReservaSemSaldoCriaOSaldoSoOndeONegativoEPermitido) {
  auto ctx = Em(empresaA);
  auto p = Produto(empresaA, "P1", "Produto");
  Uuid venda = Uuid::V4();
  // No balance yet: nothing to reserve where stock may not go negative, and nothing written.
  auto e = ErroDe([&] { svc->Reservar(ctx, matrizA, p, D("3"), "VENDA", venda); });
  EXPECT_EQ(e.code(), "INSUFFICIENT_STOCK");
  EXPECT_EQ(e.message(), "Estoque insuficiente para o produto P1 — disponível: 0, solicitado: 3");
  // "-" stands for no balance row: the refused attempt must not leave an empty one.
  EXPECT_EQ(Saldo(matrizA, p), "-");
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM inventory_reservations"), 0);

  Banco().Consultar("UPDATE branches SET permite_estoque_negativo = true WHERE id = $1", {matrizA.String()});
  svc->Reservar(ctx, matrizA, p, D("3"), "VENDA", venda);  // creates the empty balance
  svc->Reservar(ctx, matrizA, p, D("2"), "VENDA", venda);  // beyond the stock, on the same reservation
  // Nothing on hand and 3 + 2 reserved, held in one reservation row because the document is the
  // same.
  EXPECT_EQ(Saldo(matrizA, p) + " " + Saldo(matrizA, p, "quantidade_reservada"), "0.0000 5.0000");
  EXPECT_EQ(Banco().Valor("SELECT string_agg(status || ' ' || quantidade, ',') FROM inventory_reservations"),
            "ATIVA 5.0000");
  EXPECT_EQ(Violacoes(), 0);
}

// Either side may win. If the release is first, the posting finds no reservation and sells from
// free stock; if the posting is first, the release finds nothing active. Neither order may fail or
// deduct a reservation twice.
TEST_F(Estoque, LiberarReservasEBaixarOMesmoDocumentoAoMesmoTempoMantemOInvariante) {
  std::vector<Uuid> ps;
  for (int i = 0; i < 6; ++i) ps.push_back(Produto(empresaA, "P" + std::to_string(i), "Produto"));
  auto ctx = Em(empresaA);
  // 25 rounds of 2 use 50 of the 1000 units, so a failure here cannot come from lack of stock.
  for (auto& p : ps) svc->RegistrarEntrada(ctx, Entrada(p, "1000"));
  std::atomic<int> falhas{0};
  for (int rodada = 0; rodada < 25; ++rodada) {
    Uuid venda = Uuid::V4();
    std::vector<ItemDocumento> linhas;
    for (auto& p : ps) {
      svc->Reservar(ctx, matrizA, p, D("2"), "VENDA", venda);
      linhas.push_back({p, D("2"), {}});
    }
    // Hands the lines over in the reverse of the order in which they were reserved, so the posting
    // cannot rely on the order of its input.
    std::reverse(linhas.begin(), linhas.end());
    std::latch largada(2);
    std::thread a([&] {
      auto c = Em(empresaA);
      largada.arrive_and_wait();
      try {
        svc->LiberarReservas(c, "VENDA", venda);
      } catch (...) {
        ++falhas;
      }
    });
    std::thread b([&] {
      auto c = Em(empresaA);
      largada.arrive_and_wait();
      try {
        svc->BaixarPorDocumento(c, matrizA, "VENDA", "VENDA", venda, linhas);
      } catch (...) {
        ++falhas;
      }
    });
    a.join();
    b.join();
    // Released or consumed, no reservation of the document may still be active.
    EXPECT_EQ(Contar("SELECT COUNT(*) FROM inventory_reservations WHERE documento_id = $1 AND status = 'ATIVA'",
                     {venda.String()}),
              0);
  }
  EXPECT_EQ(falhas.load(), 0);
  EXPECT_EQ(Violacoes(), 0);
}

// Would deadlock if reserved balances were locked ahead of the others: A would hold the highest
// and wait for the lowest while B held the lowest and waited for the highest.
TEST_F(Estoque, BaixasCruzadasComLinhaSemReservaNuncaTravamUmaAOutra) {
  auto ctx = Em(empresaA);
  std::vector<Uuid> ps;
  for (int i = 0; i < 4; ++i) {
    ps.push_back(Produto(empresaA, "P" + std::to_string(i), "Produto"));
    svc->RegistrarEntrada(ctx, Entrada(ps.back(), "10000"));
  }
  // Puts the ids in locking order, so that ps[0] is the first balance to be locked and ps[3] the
  // last.
  std::sort(ps.begin(), ps.end());
  std::atomic<int> falhas{0};
  for (int rodada = 0; rodada < 30; ++rodada) {
    // A reserved its highest product only; B posts the same products in the opposite order.
    Uuid docA = Uuid::V4(), docB = Uuid::V4();
    svc->Reservar(ctx, matrizA, ps[3], D("1"), "VENDA", docA);
    svc->Reservar(ctx, matrizA, ps[0], D("1"), "VENDA", docB);
    std::vector<ItemDocumento> la{{ps[0], D("1"), {}}, {ps[1], D("1"), {}}, {ps[3], D("1"), {}}};
    std::vector<ItemDocumento> lb{{ps[3], D("1"), {}}, {ps[2], D("1"), {}}, {ps[0], D("1"), {}}};
    std::latch largada(2);
    // The document id and lines are taken by value, so each thread has its own copy.
    auto posta = [&](Uuid doc, std::vector<ItemDocumento> linhas) {
      auto c = Em(empresaA);
      largada.arrive_and_wait();
      try {
        svc->BaixarPorDocumento(c, matrizA, "VENDA", "VENDA", doc, linhas);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        ++falhas;
      }
    };
    std::thread a(posta, docA, la), b(posta, docB, lb);
    a.join();
    b.join();
  }
  EXPECT_EQ(falhas.load(), 0);
  // Three lines from each of two documents over 30 rounds: 6 × 30 = 180.
  EXPECT_EQ(Contar("SELECT COUNT(*) FROM inventory_movements WHERE tipo = 'VENDA'"), 180);
  EXPECT_EQ(Violacoes(), 0);
}

// ---------------------------------------------------------------- queries

TEST_F(Estoque, ListaDeSaldosFiltraOrdenaEBusca) {
  auto ctx = Em(empresaA);
  // Its code sorts before every other on purpose, so that an order by code alone would put it
  // ahead of the head office.
  auto loja = NovaFilial(empresaA, "000", "Loja");
  auto cafe = Produto(empresaA, "CAF-1", "Café Pilão", true, "5");
  auto acucar = Produto(empresaA, "ACU", "Açúcar", true, "0");
  auto sal = Produto(empresaA, "SAL", "Sal");
  svc->RegistrarEntrada(ctx, Entrada(cafe, "3"));
  svc->RegistrarEntrada(ctx, Entrada(acucar, "3"));
  auto r = Entrada(cafe, "9");
  r.BranchID = loja;
  svc->RegistrarEntrada(ctx, r);
  // Entered and sold again, which leaves a balance row of zero for the empty-stock filters.
  svc->RegistrarEntrada(ctx, Entrada(sal, "1"));
  svc->RegistrarSaida(ctx, Saida(sal, "1"));

  // Reduces each listed balance to "description@branch", so one comparison covers both the
  // selection and the order.
  auto descricoes = [&](Filtro f) {
    std::vector<std::string> out;
    for (auto& s : svc->Listar(ctx, f).first) out.push_back(s.ProdutoDescricao + "@" + s.Filial);
    return out;
  };
  using V = std::vector<std::string>;
  // Typed without the accent and still found. The code CAF-1 does not contain "cafe", so the match
  // is on the description.
  EXPECT_EQ(descricoes({.Busca = "cafe"}), (V{"Café Pilão@Matriz", "Café Pilão@Loja"}));
  EXPECT_EQ(descricoes({.Busca = "acu"}), (V{"Açúcar@Matriz"}));
  // Café has a minimum of 5: the head office holds 3 and is listed, the shop holds 9 and is not.
  EXPECT_EQ(descricoes({.AbaixoMinimo = true}), (V{"Café Pilão@Matriz", "Sal@Matriz"}));
  EXPECT_EQ(descricoes({.SemEstoque = true}), (V{"Sal@Matriz"}));
  // The two filters are combined, and no balance can be both empty and in stock.
  EXPECT_EQ(descricoes({.SemEstoque = true, .ComEstoque = true}), V{});
  // Equal quantities fall back to the description.
  EXPECT_EQ(descricoes({.BranchID = matrizA, .Sort = "quantidade", .Order = "DESC"}),
            (V{"Açúcar@Matriz", "Café Pilão@Matriz", "Sal@Matriz"}));
  EXPECT_EQ(descricoes({.BranchID = matrizA, .Sort = "custo_medio", .Order = "desc"}),
            (V{"Sal@Matriz", "Café Pilão@Matriz", "Açúcar@Matriz"}));
  // The other company has no balances, and the caller's identity decides whose are listed.
  EXPECT_EQ(svc->Listar(Em(empresaB), {}).second, 0);

  auto porProduto = svc->ListarPorProduto(ctx, cafe);
  ASSERT_EQ(porProduto.size(), 2u);
  EXPECT_EQ(porProduto[0].Filial, "Matriz");  // head office first, though its code sorts last
  // A known product without movements gives an empty list, unlike one of another company, which is
  // an error on the next line.
  EXPECT_TRUE(svc->ListarPorProduto(ctx, Produto(empresaA, "NV", "Nunca movido")).empty());
  EXPECT_EQ(ErroDe([&] { svc->ListarPorProduto(Em(empresaB), cafe); }).code(), "PRODUCT_NOT_FOUND");
  EXPECT_EQ(ErroDe([&] { svc->BuscarSaldo(ctx, loja, sal); }).code(), "INVENTORY_NOT_FOUND");
  EXPECT_EQ(svc->BuscarSaldo(ctx, loja, cafe).Quantidade, D("9"));
}

TEST_F(Estoque, HistoricoNaOrdemDeGravacaoComFimIncluindoODiaInteiro) {
  auto ctx = Em(empresaA);
  auto p = Produto(empresaA, "P1", "Produto");
  svc->RegistrarEntrada(ctx, Entrada(p, "5"));
  // Both lines are written in one transaction; newest first, the second line must still come ahead
  // of the first.
  svc->BaixarPorDocumento(ctx, matrizA, "VENDA", "VENDA", Uuid::V4(), {{p, D("1"), {}}, {p, D("2"), {}}});
  auto [desc, total] = svc->ListarMovimentos(ctx, {.ProductID = p, .Order = "DESC"});
  ASSERT_EQ(total, 3);
  EXPECT_EQ(desc[0].Quantidade, D("-2"));
  EXPECT_EQ(desc[2].Quantidade, D("5"));
  EXPECT_EQ(desc[0].Usuario, "ana");
  EXPECT_EQ(desc[0].ProdutoCodigo, "P1");
  EXPECT_EQ(svc->ListarMovimentos(ctx, {.Order = "ASC"}).first[0].Quantidade, D("5"));
  EXPECT_EQ(ErroDe([&] { svc->ListarMovimentos(ctx, {.Tipo = "venda"}); }).code(), "INVALID_MOVEMENT_TYPE");
  EXPECT_EQ(svc->ListarMovimentos(ctx, {.Tipo = "VENDA"}).second, 2);

  // Moved to 23:30 local time yesterday: a bare `fim` of yesterday takes it in (the whole
  // local day), `inicio` of today leaves it out.
  auto zonaAnterior = tempo::NomeZonaLocal();
  // The day limits below depend on the local zone, so it is set to the one the SQL uses and put
  // back at the end for the tests that follow.
  tempo::DefinirZonaLocal("America/Sao_Paulo");
  // A trigger keeps ledger rows from being changed, so it is switched off just for this update.
  Banco().Consultar("ALTER TABLE inventory_movements DISABLE TRIGGER inventory_movements_sem_alteracao");
  // Midnight today less 30 minutes is 23:30 yesterday. Only the entry has quantity 5, so the two
  // sales keep today's date.
  Banco().Consultar(
      "UPDATE inventory_movements SET created_at = (date_trunc('day', NOW() AT TIME ZONE 'America/Sao_Paulo') "
      "- INTERVAL '30 minutes') AT TIME ZONE 'America/Sao_Paulo' WHERE quantidade = 5");
  Banco().Consultar("ALTER TABLE inventory_movements ENABLE TRIGGER inventory_movements_sem_alteracao");
  auto hoje = tempo::DataLocal(tempo::Agora());
  auto ontem = tempo::DataLocal(tempo::Agora() - std::chrono::hours(24));
  auto fim = auditoria::LerMomento(ontem, tempo::ZonaLocal());
  auto inicio = auditoria::LerMomento(hoje, tempo::ZonaLocal());
  // One movement, the entry, falls on or before yesterday; the two sales are left for the filter
  // starting today.
  EXPECT_EQ(svc->ListarMovimentos(ctx, {.Fim = fim}).second, 1);
  EXPECT_EQ(svc->ListarMovimentos(ctx, {.Inicio = inicio}).second, 2);
  tempo::DefinirZonaLocal(zonaAnterior);
}

// ---------------------------------------------------------------- counts

TEST_F(Estoque, ContagemFechaContraOSaldoTravadoNoFechamento) {
  // Closing must compare the count with the balance at that moment, not with the one seen when the
  // items were entered.
  auto ctx = Em(empresaA);
  auto p = Produto(empresaA, "P1", "Produto");
  auto zero = Produto(empresaA, "P0", "Nunca movido");
  svc->RegistrarEntrada(ctx, Entrada(p, "12", "2"));
  auto c = svc->AbrirContagem(ctx, {});
  // The code is INV-, the local date without its dashes, and a three-digit number.
  EXPECT_EQ(
      c.Codigo, "INV-" + [] {
        auto d = tempo::DataLocal(tempo::Agora());
        d.erase(std::remove(d.begin(), d.end(), '-'), d.end());
        return d;
      }() + "-001");
  EXPECT_EQ(c.Status, "ABERTO");
  EXPECT_EQ(c.Filial, "Matriz");
  EXPECT_EQ(ErroDe([&] { svc->FinalizarContagem(ctx, c.ID, {}); }).code(), "INVENTORY_COUNT_EMPTY");

  LancarItensRequest itens;
  // One product that differs and one that never moved, counted as zero, so that both outcomes
  // appear at closing.
  itens.Itens = {{p, D("7"), ""}, {zero, D("0"), ""}};
  svc->LancarItens(ctx, c.ID, itens);
  itens.Itens = {{p, D("10"), " recontado "}};  // a recount replaces
  auto lida = svc->LancarItens(ctx, c.ID, itens);
  EXPECT_EQ(lida.Status, "CONTANDO");
  ASSERT_EQ(lida.Itens.size(), 2u);
  // Replaced and not added: 10, where a sum would give 17. Against the 12 on hand the difference
  // is -2.
  EXPECT_EQ(lida.Itens[1].QuantidadeContada, D("10"));
  EXPECT_EQ(lida.Itens[1].Diferenca, D("-2"));
  EXPECT_EQ(lida.Itens[1].Observacao, "recontado");

  svc->RegistrarSaida(ctx, Saida(p, "3"));  // sold before closing: 9 on hand
  auto r = svc->FinalizarContagem(ctx, c.ID, {});
  // The sale left 9, so counting 10 now means +1 and no longer -2. The product counted as zero has
  // no difference and gets no movement.
  ASSERT_EQ(r.Movimentos.size(), 1u);
  EXPECT_EQ(r.Movimentos[0].Tipo, "INVENTARIO");
  EXPECT_EQ(r.Movimentos[0].Quantidade, D("1"));
  EXPECT_EQ(r.Movimentos[0].CustoMedioPosterior, D("2"));
  EXPECT_EQ(r.Movimentos[0].DocumentoID, c.ID);
  EXPECT_EQ(r.Movimentos[0].Motivo, "Inventário " + c.Codigo);
  EXPECT_EQ(r.ItensAtivos, 2);
  EXPECT_EQ(r.ItensAjuste, 1);
  EXPECT_EQ(r.SemDiferenca, 1);
  EXPECT_EQ(r.Contagem.Status, "FINALIZADO");
  // The item is rewritten with the balance found at closing, 9, and its difference follows.
  EXPECT_EQ(r.Contagem.Itens[1].QuantidadeSistema, D("9"));
  EXPECT_EQ(r.Contagem.Itens[1].Diferenca, D("1"));
  EXPECT_EQ(Saldo(matrizA, p), "10.0000");
  EXPECT_EQ(Saldo(matrizA, zero), "0.0000");  // a zero row is left behind
  EXPECT_EQ(ErroDe([&] { svc->FinalizarContagem(ctx, c.ID, {}); }).code(), "INVENTORY_COUNT_ALREADY_CLOSED");
  EXPECT_EQ(ErroDe([&] { svc->LancarItens(ctx, c.ID, itens); }).code(), "INVENTORY_COUNT_ALREADY_CLOSED");
  EXPECT_EQ(ErroDe([&] { svc->BuscarContagem(Em(empresaB), c.ID); }).code(), "INVENTORY_COUNT_NOT_FOUND");
  // Position 13 is where the number starts: 4 characters of "INV-", 8 of the date and one dash.
  EXPECT_EQ(svc->AbrirContagem(ctx, {}).Codigo.substr(13), "002");
  EXPECT_EQ(Violacoes(), 0);
}

// The first half shows that the number follows how many counts the day has, not the highest one;
// the second, that one bad item refuses the whole entry.
TEST_F(Estoque, CodigosDigitadosContamNaSequenciaELancamentoETudoOuNada) {
  auto ctx = Em(empresaA);
  auto d = tempo::DataLocal(tempo::Agora());
  d.erase(std::remove(d.begin(), d.end(), '-'), d.end());
  std::string prefixo = "INV-" + d + "-";
  AbrirContagemRequest a;
  a.Codigo = prefixo + "005";
  svc->AbrirContagem(ctx, a);
  // One count exists, so the next is 002 even though that one was typed as 005.
  EXPECT_EQ(svc->AbrirContagem(ctx, {}).Codigo, prefixo + "002");
  // Blanks are treated as no code, so a number is generated.
  a.Codigo = "   ";
  EXPECT_EQ(svc->AbrirContagem(ctx, a).Codigo, prefixo + "003");
  a.Codigo = prefixo + "004";
  svc->AbrirContagem(ctx, a);
  // Four counts exist by now, and the fifth number was typed at the start, so generating it fails
  // instead of skipping ahead.
  auto e = ErroDe([&] { svc->AbrirContagem(ctx, {}); });  // 005 again
  EXPECT_EQ(e.code(), "INVENTORY_COUNT_CODE_ALREADY_EXISTS");
  EXPECT_EQ(Campo(e, "codigo"), "Código já utilizado");

  auto c = svc->AbrirContagem(ctx, {.Codigo = "X"});
  std::vector<Uuid> ps;
  // Only the third product is without stock control, with good ones before and after it.
  for (int i = 0; i < 5; ++i) ps.push_back(Produto(empresaA, "P" + std::to_string(i), "Produto", i != 2));
  LancarItensRequest itens;
  for (auto& p : ps) itens.Itens.push_back({p, D("1"), ""});
  EXPECT_EQ(ErroDe([&] { svc->LancarItens(ctx, c.ID, itens); }).code(), "STOCK_NOT_CONTROLLED");
  // The items ahead of the bad one are not kept, and the count does not move on to CONTANDO.
  EXPECT_EQ(svc->BuscarContagem(ctx, c.ID).TotalItens, 0);
  EXPECT_EQ(svc->BuscarContagem(ctx, c.ID).Status, "ABERTO");

  auto cancelada = svc->CancelarContagem(ctx, c.ID, {.Observacao = "desisti"});
  EXPECT_EQ(cancelada.Status, "CANCELADO");
  // Cancelling records who closed the count in the same field as finishing it.
  EXPECT_EQ(cancelada.FinalizadoPor, usuarioA);
  EXPECT_EQ(ErroDe([&] { svc->CancelarContagem(ctx, c.ID, {}); }).code(), "INVENTORY_COUNT_NOT_OPEN");
  EXPECT_EQ(ErroDe([&] { svc->ListarContagens(ctx, {.Status = "aberto"}); }).code(), "INVALID_STATUS");
  EXPECT_EQ(svc->ListarContagens(ctx, {.Status = "CANCELADO"}).second, 1);
  // The count's code is a capital X, so the search ignores case.
  EXPECT_EQ(svc->ListarContagens(ctx, {.Busca = "x"}).first.size(), 1u);
}

// Releasing all that a document holds ends its reservation (a later reservation opens a new
// row) instead of leaving an active one of zero.
TEST_F(Estoque, LiberarTudoOQueODocumentoReservouEncerraAReserva) {
  // Each case reserves, releases and reserves 1 again. The number of rows afterwards tells whether
  // the first reservation had ended.
  auto ctx = Em(empresaA);
  struct Caso {
    const char *reservado, *liberado, *status, *quantidade, *saldoReservado;
    int linhasDepois;  // rows of the document after reserving 1 more
  } casos[] = {
      {"3", "3", "LIBERADA", "3.0000", "0.0000", 2},
      {"3", "4", "LIBERADA", "3.0000", "0.0000", 2},
      {"0.5", "0.5", "LIBERADA", "0.5000", "0.0000", 2},
      {"3", "2.9999", "ATIVA", "0.0001", "0.0001", 1},
  };
  int k = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.liberado) + " de " + c.reservado);
    // A new product and document for each case, so that no case sees the balance or rows of
    // another.
    auto p = Produto(empresaA, "R" + std::to_string(++k), "Produto");
    svc->RegistrarEntrada(ctx, teste::Entrada(p, "10"));
    Uuid doc = Uuid::V4();
    svc->Reservar(ctx, matrizA, p, D(c.reservado), "VENDA", doc);
    svc->LiberarReserva(ctx, matrizA, p, D(c.liberado), "VENDA", doc);
    EXPECT_EQ(Banco().Valor("SELECT status || ' ' || quantidade FROM inventory_reservations WHERE documento_id = $1",
                            {doc.String()}),
              std::string(c.status) + " " + c.quantidade);
    EXPECT_EQ(Saldo(matrizA, p, "quantidade_reservada"), c.saldoReservado);
    svc->Reservar(ctx, matrizA, p, D("1"), "VENDA", doc);
    EXPECT_EQ(Contar("SELECT COUNT(*) FROM inventory_reservations WHERE documento_id = $1", {doc.String()}),
              c.linhasDepois);
    // Whether a row was reopened or added, the document has just one active reservation.
    EXPECT_EQ(Contar("SELECT COUNT(*) FROM inventory_reservations WHERE documento_id = $1 AND status = 'ATIVA'",
                     {doc.String()}),
              1);
  }
  EXPECT_EQ(Violacoes(), 0);
}
