// The standalone note's pure rules: totals, instalments, fiscal defaults and NF-e details.
#include <gtest/gtest.h>

#include <date/date.h>
#include <date/tz.h>

#include "fiscal/avulsa.h"

using namespace tivra;
using namespace tivra::fiscal;

namespace {

Decimal D(const char* s) {
  return Decimal::Parse(s);
}

// choose::earliest settles a local time that occurs twice or not at all around a clock change;
// without it to_sys would throw.
tempo::Instante Local(int a, unsigned m, unsigned d, int h = 0) {
  auto* z = tempo::ZonaLocal();
  return std::chrono::time_point_cast<std::chrono::microseconds>(
      z->to_sys(date::local_days{date::year{a} / m / d} + std::chrono::hours{h}, date::choose::earliest));
}

class AvulsaRegras : public ::testing::Test {
 protected:
  // Local takes its zone from tempo::ZonaLocal, so the zone is fixed before each test and the
  // expected midnights don't depend on the machine.
  void SetUp() override { tempo::DefinirZonaLocal("America/Sao_Paulo"); }
};

// Leaving parcelas out differs from giving a list: a term payment without one becomes a single
// instalment for the full value.
PagamentoAvulsa Pag(const char* forma, const char* valor, bool prazo = false,
                    std::optional<std::vector<ParcelaAvulsa>> parcelas = std::nullopt) {
  PagamentoAvulsa p;
  p.Forma = forma;
  p.Valor = D(valor);
  p.APrazo = prazo;
  p.Parcelas = std::move(parcelas);
  return p;
}

}  // namespace

TEST_F(AvulsaRegras, TotaisArredondamMeioParaLongeDoZero) {
  NotaAvulsa n;
  calcularTotais(n);
  EXPECT_EQ(n.Totais.Nota.Fixed(2), "0.00");
  // Freight and surcharge count even with no items: 7.50 + 2.25 = 9.75.
  n.ValorFrete = D("7.50");
  n.Acrescimo = D("2.25");
  calcularTotais(n);
  EXPECT_EQ(n.Totais.Nota.Fixed(2), "9.75");

  ItemAvulsa i;
  // 3 × 0.335 = 1.005, exactly half a cent, rounds up to 1.01. Produtos keeps that gross figure,
  // and the 0.01 discount then brings the item and the note to 1.00.
  i.Quantidade = D("3");
  i.ValorUnitario = D("0.335");
  i.Desconto = D("0.01");
  n.Itens = {i};
  // The charges from the first half are cleared so that the note's total comes from the item
  // alone.
  n.ValorFrete = n.Acrescimo = Decimal();
  calcularTotais(n);
  EXPECT_EQ(n.Totais.Produtos.Fixed(2), "1.01");
  EXPECT_EQ(n.Itens[0].Total.Fixed(2), "1.00");
  EXPECT_EQ(n.Totais.DescontoItens.Fixed(2), "0.01");
  EXPECT_EQ(n.Totais.Nota.Fixed(2), "1.00");
}

TEST_F(AvulsaRegras, ParcelasSemDataVencemEm30DiasAMeiaNoiteLocal) {
  auto p = Pag("BOLETO", "150.00", true);
  // 31 January plus 30 days is 2 March in a 28-day February, and the 15:00 of the emission is
  // dropped.
  auto a = parcelasDe(p, Local(2025, 1, 31, 15));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].Vencimento, Local(2025, 3, 2));
  EXPECT_EQ(a[0].Valor.Fixed(2), "150.00");
  // The leap year moves the due date to 1 March. At 23:00 in São Paulo it is already 1 February in
  // UTC, so counting from the UTC day would end one day later.
  EXPECT_EQ(parcelasDe(p, Local(2024, 1, 31, 23))[0].Vencimento, Local(2024, 3, 1));

  // Each listed value is rounded by itself to cents: 50.005 gives 50.01 and 49.995 gives 50.00.
  auto listadas = parcelasDe(
      Pag("BOLETO", "100", true, std::vector<ParcelaAvulsa>{{"2025-03-10", D("50.005")}, {"2025-04-10", D("49.995")}}),
      Local(2025, 1, 1));
  ASSERT_EQ(listadas.size(), 2u);
  EXPECT_EQ(listadas[0].Valor.Fixed(2), "50.01");
  EXPECT_EQ(listadas[1].Valor.Fixed(2), "50.00");
  EXPECT_EQ(listadas[0].Vencimento, Local(2025, 3, 10));
  // The form is right but the day does not exist; the next text is a real day in the wrong form.
  EXPECT_FALSE(lerVencimento("2025-02-30"));
  EXPECT_FALSE(lerVencimento("10/03/2025"));
}

TEST_F(AvulsaRegras, TributacaoPadraoPorOperacaoERegime) {
  ProdutoAvulsa p;
  p.CSOSN = "102";
  p.CSTPIS = "01";
  p.AliquotaPIS = D("0.65");
  const auto& comodato = subtiposDeRemessa().at("COMODATO");
  struct Caso {
    const char* nome;
    const char* tipo;
    const OperacaoAvulsa* op;
    const char* cfopProduto;
    bool st, inter, simples;
    const char* cfop;
    const char* csosn;
    const char* cst;
  };
  // A product CFOP of 5405 is enough to lead to 6404 out of state, even with the st flag off; with
  // no CFOP the flag decides. An entry code such as 1102 stays untouched. Returns and loans
  // replace the product's CFOP and its ICMS code with those of the operation.
  const Caso casos[] = {
      {"venda no estado", "VENDA", operacaoAvulsa("VENDA"), "5405", false, false, true, "5405", "102", ""},
      {"venda ST fora", "VENDA", operacaoAvulsa("VENDA"), "5405", false, true, true, "6404", "102", ""},
      {"venda fora", "VENDA", operacaoAvulsa("VENDA"), "5102", false, true, true, "6102", "102", ""},
      {"venda sem CFOP do produto", "VENDA", operacaoAvulsa("VENDA"), "", true, true, true, "6404", "102", ""},
      {"CFOP de entrada fica", "VENDA", operacaoAvulsa("VENDA"), "1102", false, true, true, "1102", "102", ""},
      {"devolução ST fora", "DEVOLUCAO_COMPRA", operacaoAvulsa("DEVOLUCAO_COMPRA"), "5405", true, true, true, "6411",
       "900", ""},
      {"devolução fora", "DEVOLUCAO_COMPRA", operacaoAvulsa("DEVOLUCAO_COMPRA"), "5102", false, true, true, "6202",
       "900", ""},
      {"comodato regime normal", "REMESSA", &comodato, "5102", true, false, false, "5908", "", "90"},
  };
  for (const auto& c : casos) {
    p.CFOP = c.cfopProduto;
    p.SubstituicaoTributaria = c.st;
    ItemAvulsa l;
    preencherFiscal(l, p, c.inter, c.simples, ItemAvulsaRequest{}, c.tipo, *c.op);
    EXPECT_EQ(l.CFOP, c.cfop) << c.nome;
    EXPECT_EQ(l.CSOSN, c.csosn) << c.nome;
    EXPECT_EQ(l.CSTICMS, c.cst) << c.nome;
    // The product carries PIS 01 at 0.65, so 49 and 0.00 show that operations other than a sale
    // override it.
    if (std::string(c.tipo) != "VENDA") {
      EXPECT_EQ(l.CSTPIS, "49") << c.nome;
      EXPECT_EQ(l.AliquotaPIS.Fixed(2), "0.00") << c.nome;
    }
  }

  // The ICMS pair is replaced as a pair.
  ItemAvulsaRequest r;
  // By the operation's default this line would get CST 90, as in the last row above. A CSOSN in
  // the request is trimmed and also empties the CST.
  r.CSOSN = " 102 ";
  ItemAvulsa l;
  preencherFiscal(l, p, false, false, r, "REMESSA", comodato);
  EXPECT_EQ(l.CSOSN, "102");
  EXPECT_EQ(l.CSTICMS, "");
}

TEST_F(AvulsaRegras, DetalhesComDuplicatasCodigosESemPagamento) {
  NotaAvulsa n;
  n.Tipo = "VENDA";
  n.NaturezaOperacao = "Venda de mercadoria";
  // One payment at once, one marker for no payment, one term payment with two listed instalments
  // and one term payment without a list.
  n.Pagamentos = {
      Pag("DINHEIRO", "60"), Pag(std::string(kSemPagamento).c_str(), "0"),
      Pag("BOLETO", "40", true, std::vector<ParcelaAvulsa>{{"2030-01-10", D("20")}, {"2030-02-10", D("20")}}),
      Pag("OUTROS", "15", true)};
  auto d = detalhesDaAvulsa(n, Local(2030, 1, 1, 10));
  EXPECT_EQ(d.Finalidade, 1);
  EXPECT_FALSE(d.Transporte);
  // The no-payment marker is dropped when real payments stand beside it.
  ASSERT_EQ(d.Pagamentos.size(), 3u);
  // Code and indicator are joined to check both at once: 01 with 0 for payment at once, 15 with 1
  // for payment on term.
  EXPECT_EQ(d.Pagamentos[0].Codigo + d.Pagamentos[0].Indicador, "010");
  EXPECT_EQ(d.Pagamentos[1].Codigo + d.Pagamentos[1].Indicador, "151");
  EXPECT_EQ(d.Pagamentos[2].Codigo + d.Pagamentos[2].Indicador + d.Pagamentos[2].Descricao, "991Outros");
  ASSERT_TRUE(d.Cobranca);
  // Numbering runs on across payments: two instalments from the first term payment, then one from
  // the second, due 30 days after 1 January. The original value is 40 + 15 = 55, without the cash.
  ASSERT_EQ(d.Cobranca->Duplicatas.size(), 3u);
  EXPECT_EQ(d.Cobranca->Duplicatas[0].Numero, "001");
  EXPECT_EQ(d.Cobranca->Duplicatas[2].Numero, "003");
  EXPECT_EQ(d.Cobranca->Duplicatas[2].Vencimento.instante, Local(2030, 1, 31));
  EXPECT_EQ(d.Cobranca->ValorOriginal.Fixed(2), "55.00");

  NotaAvulsa r;
  r.Tipo = "DEVOLUCAO_COMPRA";
  r.ModalidadeFrete = 1;
  // Alone, the marker is kept as code 90 with value zero, and no billing block is made.
  r.Pagamentos = {Pag(std::string(kSemPagamento).c_str(), "0")};
  auto s = detalhesDaAvulsa(r, Local(2030, 1, 1));
  EXPECT_EQ(s.Finalidade, 4);
  ASSERT_EQ(s.Pagamentos.size(), 1u);
  EXPECT_EQ(s.Pagamentos[0].Codigo, "90");
  EXPECT_TRUE(s.Pagamentos[0].Valor.IsZero());
  EXPECT_FALSE(s.Cobranca);
  ASSERT_TRUE(s.Transporte);
  EXPECT_EQ(s.Transporte->ModFrete, 1);
}
