import { describe, expect, it } from "vitest";
import { calcularTotais, formVazio, gerarParcelas, montarPedido, restante, type LinhaDoForm, FISCAL_VAZIO } from "./avulsa";

const linha = (quantidade: string, valor_unitario: string, desconto = "", fiscal = {}): LinhaDoForm => ({
  chave: "k" + quantidade + valor_unitario,
  product_id: "p1",
  codigo: "1",
  descricao: "Parafuso",
  unidade: "UN",
  quantidade,
  valor_unitario,
  preco_automatico: false,
  desconto,
  fiscal: { ...FISCAL_VAZIO, ...fiscal },
});

describe("totais da nota avulsa", () => {
  it.each([
    // quantity, price, discount → line total; the binary float of 3 × 0.335 would give 1.00
    ["3", "0,335", "", "1.01"],
    ["1.500", "2", "", "3000.00"],
    ["1,5", "2,50", "0,75", "3.00"],
    ["0,3333", "3", "", "1.00"],
    ["2", "10,005", "", "20.01"],
  ])("%s × %s − %s = %s", (q, u, d, total) => {
    const t = calcularTotais([linha(q, u, d)], "", "", "");
    expect(t.linhas[0]).toBe(total);
  });

  it("soma produtos, descontos, frete e acréscimo exatos; linha sem preço não tem total", () => {
    const t = calcularTotais([linha("3", "0,335"), linha("1", "0,10", "0,05"), linha("2", "")], "0,01", "1.000,00", "0,20");
    expect(t).toEqual({ linhas: ["1.01", "0.05", null], produtos: "1.11", desconto_itens: "0.05", nota: "1001.25" });
  });
});

describe("parcelas", () => {
  it("100,00 em 3 dá 33,34/33,33/33,33 com vencimentos a cada intervalo", () => {
    expect(gerarParcelas("100.00", 3, "2026-01-31", 30)).toEqual([
      { vencimento: "2026-01-31", valor: "33,34" },
      { vencimento: "2026-03-02", valor: "33,33" },
      { vencimento: "2026-04-01", valor: "33,33" },
    ]);
  });

  it("limita a 1..120 parcelas e o intervalo a pelo menos 1 dia; a soma fecha no centavo", () => {
    const muitas = gerarParcelas("1000.01", 500, "2026-01-01", 0);
    expect(muitas).toHaveLength(120);
    expect(muitas[1].vencimento).toBe("2026-01-02");
    const cents = muitas.reduce((s, p) => s + Number(p.valor.replace(",", "")), 0);
    expect(cents).toBe(100001);
    expect(gerarParcelas("0.05", 0, "2026-01-01", 30)).toEqual([{ vencimento: "2026-01-01", valor: "0,05" }]);
  });

  it("o restante nunca é negativo e ignora sem pagamento", () => {
    const pg = (forma: string, valor: string) => ({ forma, valor, a_prazo: false, parcelas: [], observacao: "" });
    expect(restante("100.00", [pg("PIX", "60"), pg("SEM_PAGAMENTO", "90")])).toBe("40,00");
    expect(restante("100.00", [pg("PIX", "160")])).toBe("0,00");
  });
});

describe("o que o editor envia", () => {
  it("lê números pelo leitor comum e omite o que está vazio", () => {
    const f = formVazio();
    f.tipo = "REMESSA";
    f.subtipo = "COMODATO";
    f.natureza = "  ";
    f.valor_frete = "1.234,56";
    f.modalidade_frete = "1";
    f.referencias = ["3526 0111 2223", "", " . "];
    f.volumes = [{ quantidade: "2", especie: "Caixa", marca: "", numeracao: "", peso_liquido: "1.500", peso_bruto: "" }];
    f.itens = [linha("1.500", "", "", { ncm: " 12345678 ", origem: "1", aliquota_icms: "18,5" })];
    f.pagamentos = [{ forma: "BOLETO", valor: "100", a_prazo: true, parcelas: [{ vencimento: "2026-02-01", valor: "100,00" }], observacao: "" }];
    const { corpo, erros } = montarPedido(f);
    expect(erros).toBeNull();
    expect(corpo).toEqual({
      tipo: "REMESSA",
      subtipo: "COMODATO",
      consumidor_final: false,
      modalidade_frete: 1,
      valor_frete: "1234.56",
      desconto: "0",
      acrescimo: "0",
      volumes: [{ quantidade: 2, especie: "Caixa", marca: "", numeracao: "", peso_liquido: "1500" }],
      pagamentos: [{ forma: "BOLETO", valor: "100", a_prazo: true, parcelas: [{ vencimento: "2026-02-01", valor: "100" }] }],
      referencias: ["352601112223"],
      itens: [{ product_id: "p1", quantidade: "1500", desconto: "0", ncm: "12345678", origem: 1, aliquota_icms: "18.5" }],
    });
  });

  it.each([
    ["valor_frete", (f: ReturnType<typeof formVazio>) => (f.valor_frete = "1,2,3")],
    ["volumes", (f: ReturnType<typeof formVazio>) => (f.volumes = [{ quantidade: "1,5", especie: "", marca: "", numeracao: "", peso_liquido: "", peso_bruto: "" }])],
    ["itens", (f: ReturnType<typeof formVazio>) => (f.itens = [linha("abc", "1")])],
    ["pagamentos", (f: ReturnType<typeof formVazio>) => (f.pagamentos = [{ forma: "PIX", valor: "10,0,0", a_prazo: false, parcelas: [], observacao: "" }])],
  ])("um número ilegível em %s não é enviado", (campo, mudar) => {
    const f = formVazio();
    mudar(f);
    const r = montarPedido(f);
    expect(r.corpo).toBeNull();
    expect(Object.keys(r.erros!)).toEqual([campo]);
  });
});
