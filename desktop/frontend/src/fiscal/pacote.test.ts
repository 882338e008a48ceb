import { describe, expect, it } from "vitest";
import { limitesDoMes, mesAnterior, mesDe } from "./PacoteDoContador";

describe("mês do pacote do contador", () => {
  it("sugere o mês anterior, atravessando o ano", () => {
    expect(mesAnterior(new Date(2026, 0, 15))).toBe("2025-12");
    expect(mesAnterior(new Date(2026, 2, 31))).toBe("2026-02");
    expect(mesDe(new Date(2026, 11, 1))).toBe("2026-12");
  });
  it("manda o primeiro e o último dia do mês como datas simples", () => {
    expect(limitesDoMes("2024-02")).toEqual({ inicio: "2024-02-01", fim: "2024-02-29" });
    expect(limitesDoMes("2026-02")).toEqual({ inicio: "2026-02-01", fim: "2026-02-28" });
    expect(limitesDoMes("2026-12")).toEqual({ inicio: "2026-12-01", fim: "2026-12-31" });
  });
});
