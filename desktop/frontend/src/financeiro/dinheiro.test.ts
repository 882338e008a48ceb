import { describe, expect, it } from "vitest";
import { centavos, centavosDigitados, decimal, somarMeses } from "./dinheiro";
import { baldes } from "./fluxo";

describe("dinheiro em centavos", () => {
  it("lê decimais do servidor e números digitados sem somar em ponto flutuante", () => {
    expect(centavos("33.34")).toBe(3334);
    expect(centavos("-20")).toBe(-2000);
    expect(centavos("64.2")).toBe(6420);
    expect(centavos(undefined)).toBe(0);
    expect(centavosDigitados("1.234,56")).toBe(123456);
    expect(centavosDigitados("1.234")).toBe(123400);
    expect(centavosDigitados("0,1")).toBe(10);
    expect(centavosDigitados("1,2,3")).toBeNull();
    expect(decimal(123456)).toBe("1234.56");
    expect(decimal(5)).toBe("0.05");
  });

  it("soma meses como o servidor: o dia, ou o último do mês mais curto, contando sempre da primeira data", () => {
    expect(somarMeses("2024-12-31", 2)).toBe("2025-02-28");
    expect(somarMeses("2026-01-31", 1)).toBe("2026-02-28");
    expect(somarMeses("2026-01-31", 2)).toBe("2026-03-31");
    expect(somarMeses("2024-01-31", 1)).toBe("2024-02-29");
  });
});

describe("baldes do fluxo de caixa", () => {
  it("em 90 dias, uma quarta e a sexta seguinte caem na semana da segunda-feira", () => {
    const hoje = new Date(2026, 2, 2); // Monday 2 March 2026
    const bs = baldes(
      [
        { vencimento: "04/03/2026", a_receber: "100", a_pagar: "0" },
        { vencimento: "06/03/2026", a_receber: "0", a_pagar: "30.50" },
        { vencimento: "01/01/2030", a_receber: "999", a_pagar: "0" },
      ],
      hoje,
      90,
    );
    expect(bs[0]).toEqual({ rotulo: "sem. 02/03", entra: 10000, sai: 3050, acumulado: 6950 });
    expect(bs.every((b) => b.rotulo.startsWith("sem. "))).toBe(true);
    expect(bs.at(-1)!.acumulado).toBe(6950);
  });

  it("em 30 dias, um balde por dia de hoje a hoje + 30", () => {
    const bs = baldes([{ vencimento: "02/03/2026", a_receber: "0", a_pagar: "10" }], new Date(2026, 2, 2), 30);
    expect(bs).toHaveLength(31);
    expect(bs[0]).toEqual({ rotulo: "02/03", entra: 0, sai: 1000, acumulado: -1000 });
  });
});
