import { describe, expect, test } from "vitest";
import { gerarParcelas, resumirParcelas } from "./calculos";

const moeda = (v: string) => "R$ " + v.replace(".", ",");

describe("parcelas geradas pela tela", () => {
  test("100,00 em 3 a cada 30 dias: o resto vai na primeira", () => {
    const p = gerarParcelas("100.00", "3", "2027-01-31", "30");
    expect(p).toEqual([
      { vencimento: "2027-01-31", valor: "33.34" },
      { vencimento: "2027-03-02", valor: "33.33" },
      { vencimento: "2027-04-01", valor: "33.33" },
    ]);
    expect(resumirParcelas(p, moeda)).toBe("3 contas: R$ 33,34 na primeira e R$ 33,33 nas demais");
  });
  test.each([
    ["", 1],
    ["0", 1],
    ["abc", 1],
    ["99", 60],
    ["4", 4],
  ])("contagem %j dá %i parcelas", (texto, n) => {
    expect(gerarParcelas("10", texto, "2027-01-01", "").length).toBe(n);
  });
  test("intervalo vazio ou zero vale 30 dias; resumo de valores iguais", () => {
    const p = gerarParcelas("90", "3", "2027-01-01", "0");
    expect(p.map((x) => x.vencimento)).toEqual(["2027-01-01", "2027-01-31", "2027-03-02"]);
    expect(resumirParcelas(p, moeda)).toBe("3 contas de R$ 30,00");
    expect(resumirParcelas(gerarParcelas("5", "1", "2027-01-01", "30"), moeda)).toBe("1 conta de R$ 5,00");
  });
});
