import { describe, expect, it } from "vitest";
import { diasDoGrafico, larguraDaBarra, topoDaEscala } from "./painel";

describe("escala do gráfico de 14 dias", () => {
  it.each([
    [0, 100],
    [90, 100],
    [91, 200],
    [4500, 5000],
    [7300, 10000],
    [2700, 3000],
    [5400, 6000],
    [7200, 8000],
    [0.5, 0.6],
    [1_000_000, 2_000_000],
  ])("o maior dia %s tem topo %s", (maior, topo) => {
    expect(topoDaEscala(maior)).toBeCloseTo(topo, 9);
  });

  it("barras acima de zero têm ao menos 2 %", () => {
    expect(larguraDaBarra(1, 1000)).toBe(2);
    expect(larguraDaBarra(500, 1000)).toBe(50);
    expect(larguraDaBarra(0, 1000)).toBe(0);
  });
});

describe("dias do gráfico", () => {
  it("preenche os 14 dias até hoje e acha cada um pelo texto do período", () => {
    const hoje = new Date(2026, 2, 1, 15, 0); // 1 March: the window crosses February's end
    const dias = diasDoGrafico(
      [
        { periodo: "28/02/2026", quantidade: 3, total: "1234.5" },
        { periodo: "16/02/2026", quantidade: 1, total: "10" },
        { periodo: "15/02/2026", quantidade: 9, total: "999" }, // outside the window
      ],
      hoje,
    );
    expect(dias).toHaveLength(14);
    expect(dias[0].rotulo).toBe("16/02/2026");
    expect(dias[13].rotulo).toBe("01/03/2026");
    expect(dias[12]).toMatchObject({ rotulo: "28/02/2026", total: "1234.5", valor: 1234.5, vendas: 3 });
    expect(dias[0]).toMatchObject({ total: "10", vendas: 1 });
    expect(dias[5]).toMatchObject({ total: "0", valor: 0, vendas: 0 });
  });
});
