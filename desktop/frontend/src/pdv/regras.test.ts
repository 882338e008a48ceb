import { describe, expect, it } from "vitest";
import type { Venda, ItemDaVenda } from "../vendas/api";
import {
  calcularDesconto,
  centavos,
  estadoDoPagamento,
  lerPeso,
  linhaDePagamento,
  linhaParaMesclar,
  montarComprovante,
  montarFechamento,
  podeAdicionarPagamento,
  quantidadeComVirgula,
} from "./regras";

const reais = (c: number) => "R$ " + (c / 100).toFixed(2).replace(".", ",");

describe("payment cents", () => {
  it.each([
    ["1.500,25", 150025],
    ["10,5", 1050],
    ["10.5", 1050],
    ["0,1", 10],
    ["", 0],
    ["abc", null],
    ["1,2,3", null],
  ])("reads %j as %j cents", (texto, esperado) => expect(centavos(texto)).toBe(esperado));

  it("keeps the remaining amount and the change in whole cents", () => {
    // 0.1 + 0.2 in floating point is not 0.3; in cents it is
    const e = estadoDoPagamento("0.3", [linhaDePagamento("CARTAO_DEBITO", 10, null), linhaDePagamento("DINHEIRO", 20, 50)]);
    expect(e).toEqual({ total: 30, pago: 30, restante: 0, troco: 30 });
  });

  it("sends the received amount only for cash above the value", () => {
    expect(linhaDePagamento("DINHEIRO", 5000, 10000)).toEqual({ forma: "DINHEIRO", valor: "50.00", valor_recebido: "100.00" });
    expect(linhaDePagamento("DINHEIRO", 5000, 5000)).toEqual({ forma: "DINHEIRO", valor: "50.00" });
    expect(linhaDePagamento("CARTAO_CREDITO", 5000, 9000)).toEqual({ forma: "CARTAO_CREDITO", valor: "50.00" });
  });

  it.each([
    ["value equal to the remaining", 5000, 5000, "DINHEIRO", false, true],
    ["one cent above the remaining", 5001, 5000, "DINHEIRO", false, false],
    ["zero", 0, 5000, "PIX", false, false],
    ["not a number", null, 5000, "PIX", false, false],
    ["deferred form without customer", 100, 5000, "BOLETO", false, false],
    ["deferred form with customer", 100, 5000, "VALE", true, true],
  ])("adding: %s", (_n, valor, restante, forma, cliente, esperado) =>
    expect(podeAdicionarPagamento(valor as number | null, restante as number, forma as string, cliente as boolean)).toBe(esperado),
  );
});

describe("discount dialog", () => {
  it.each([
    ["percentual", "100", 0, null, true],
    ["percentual", "10", 9000, null, true],
    ["percentual", "100,5", 0, "O desconto não pode passar de 100%.", false],
    ["valor", "100,00", 0, null, true],
    ["valor", "100,01", 0, "O desconto não pode passar do subtotal (R$ 100,00).", false],
    ["valor", "", 10000, null, true],
    ["valor", "1,2,3", 10000, null, false],
  ] as const)("%s %j on 100,00 previews %i", (modo, texto, total, erro, valido) => {
    const c = calcularDesconto(10000, modo, texto, reais);
    expect(c.totalPrevisto).toBe(total);
    expect(c.erro).toBe(erro);
    expect(c.valido).toBe(valido);
  });
});

describe("weight reading", () => {
  it.each([
    ["0,750", 0.75],
    ["1.5", 1.5],
    ["1.500,25", null],
    ["999,999", 999.999],
    ["0", null],
    ["", null],
    ["x", null],
  ])("%j → %j", (texto, esperado) => expect(lerPeso(texto)).toBe(esperado));

  it("edits a 4-decimal quantity with three decimals and a comma", () => {
    expect(quantidadeComVirgula("1.2345")).toBe("1,235");
    expect(quantidadeComVirgula("2")).toBe("2");
  });
});

const item = (id: string, produto: string, extra: Partial<ItemDaVenda> = {}): ItemDaVenda => ({
  id,
  product_id: produto,
  sequencia: 1,
  codigo: "C",
  descricao: "D",
  unidade: "UN",
  quantidade: "1",
  preco_unitario: "10",
  desconto: "0",
  acrescimo: "0",
  quantidade_devolvida: "0",
  total: "10",
  ...extra,
});

const venda = (itens: ItemDaVenda[], extra: Partial<Venda> = {}): Venda => ({
  id: "v",
  status: "FINALIZADA",
  subtotal: "30",
  desconto: "0",
  acrescimo: "0",
  total: "30",
  itens,
  ...extra,
});

describe("merge rule", () => {
  it("merges into the last plain line of the product only", () => {
    const v = venda([item("a", "P"), item("b", "Q"), item("c", "P"), item("d", "P", { desconto: "1.5" })]);
    expect(linhaParaMesclar(v, "P")?.id).toBe("c");
    expect(linhaParaMesclar(v, "Q")?.id).toBe("b");
    expect(linhaParaMesclar(v, "R")).toBeUndefined();
    expect(linhaParaMesclar(venda([item("e", "P", { acrescimo: "0.01" })]), "P")).toBeUndefined();
    expect(linhaParaMesclar(venda([item("f", "P", { quantidade_devolvida: "1" })]), "P")).toBeUndefined();
    expect(linhaParaMesclar(null, "P")).toBeUndefined();
  });
});

describe("records for the desktop window", () => {
  it("builds the receipt from the sale", () => {
    const v = venda([item("a", "P", { quantidade: "2", total: "20" })], {
      numero: 154,
      operador: "Ana",
      finalizada_em: "2026-03-01T10:00:00-03:00",
      pagamentos: [{ forma: "DINHEIRO", valor: "30" }, { forma: "XYZ", valor: "0" }],
      troco: null,
    });
    const c = montarComprovante(v, "Loja", true);
    expect(c).toMatchObject({
      empresa: "Loja",
      filial: "",
      numero: "154",
      data: "2026-03-01T10:00:00-03:00",
      operador: "Ana",
      cliente: "",
      troco: "0",
      segunda_via: true,
      pagamentos: [{ descricao: "Dinheiro", valor: "30" }, { descricao: "XYZ", valor: "0" }],
    });
    expect(c.itens[0]).toEqual({ codigo: "C", descricao: "D", quantidade: "2", unidade: "UN", valor_unitario: "10", valor_total: "20", desconto: "0" });
    const agora = new Date("2026-03-02T12:00:00Z");
    expect(montarComprovante(venda([], { numero: null }), undefined, false, agora)).toMatchObject({ numero: "—", empresa: "", data: agora.toISOString() });
  });

  // Payments as the server stores them: `valor` is the part applied to the sale, `troco` the
  // change out of it; the receipt prints what was handed over, so paid less change is the total.
  it.each([
    ["cash with change", "27.39", [{ forma: "DINHEIRO", valor: "27.39", valor_recebido: "50", troco: "22.61" }], [["Dinheiro", "50.00"]], "22.61"],
    [
      "two cash lines with change",
      "30",
      [
        { forma: "DINHEIRO", valor: "10", valor_recebido: "20", troco: "10" },
        { forma: "DINHEIRO", valor: "20", valor_recebido: "20.5", troco: "0.5" },
      ],
      [["Dinheiro", "20.00"], ["Dinheiro", "20.50"]],
      "10.5",
    ],
    [
      "card and cash with change",
      "100",
      [
        { forma: "CARTAO_CREDITO", valor: "50", troco: "0" },
        { forma: "DINHEIRO", valor: "50", valor_recebido: "100", troco: "50" },
      ],
      [["Crédito", "50"], ["Dinheiro", "100.00"]],
      "50",
    ],
    ["exact cash", "12.5", [{ forma: "DINHEIRO", valor: "12.5", valor_recebido: null, troco: "0" }], [["Dinheiro", "12.5"]], "0"],
    ["Pix", "8.9", [{ forma: "PIX", valor: "8.9", troco: "0" }], [["Pix", "8.9"]], "0"],
  ])("prints the amount handed over and the change: %s", (_, total, pagamentos, linhas, troco) => {
    const trocoDaVenda = pagamentos.reduce((t, p) => t + (centavos(p.troco) ?? 0), 0);
    const c = montarComprovante(venda([], { total, pagamentos, troco: (trocoDaVenda / 100).toString() }), "Loja", false);
    expect(c.pagamentos.map((p) => [p.descricao, p.valor])).toEqual(linhas);
    expect(c.troco).toBe(troco);
    const pago = c.pagamentos.reduce((t, p) => t + (centavos(p.valor) ?? 0), 0);
    expect(pago - (centavos(c.troco) ?? 0)).toBe(centavos(total));
  });

  it("builds the closing with its fallbacks", () => {
    const agora = new Date("2026-03-02T12:00:00Z");
    const f = montarFechamento(
      {
        id: "s",
        status: "FECHADA",
        caixa: "Caixa 1",
        aberta_em: "2026-03-02T08:00:00Z",
        valor_abertura: "100",
        valor_fechamento_informado: "150",
        valor_fechamento_calculado: "150",
        diferenca: "0",
        resumo: { vendas_dinheiro: "50", saldo_esperado: "999", por_forma: [{ forma: "PIX", quantidade: 1, valor: "20" }] },
      },
      "Loja",
      agora,
    );
    expect(f).toEqual({
      empresa: "Loja",
      caixa: "Caixa 1",
      operador: "",
      aberta_em: "2026-03-02T08:00:00Z",
      fechada_em: agora.toISOString(),
      abertura: "100",
      vendas_dinheiro: "50",
      suprimentos: "0",
      sangrias: "0",
      devolucoes: "0",
      cancelamentos: "0",
      esperado: "150",
      contado: "150",
      diferenca: "0",
      formas: [{ descricao: "Pix", quantidade: 1, valor: "20" }],
      observacao: "",
    });
  });
});
