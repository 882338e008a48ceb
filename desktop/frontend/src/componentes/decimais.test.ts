import { describe, expect, it } from "vitest";
import { decimalEmTexto, moedaDeTexto, numeroDeTexto } from "./decimais";

describe("valores a partir do texto decimal", () => {
  it.each<[unknown, number, number, string | null]>([
    ["1234.5", 2, 2, "1.234,50"],
    ["-1234.565", 2, 2, "-1.234,57"],
    ["0.005", 2, 2, "0,01"],
    ["-0.004", 2, 2, "0,00"],
    ["999.995", 2, 2, "1.000,00"],
    ["123456789012345678.99", 2, 2, "123.456.789.012.345.678,99"],
    ["2.12345", 0, 3, "2,123"],
    ["1500", 0, 3, "1.500"],
    ["007.100", 0, 3, "7,1"],
    [".5", 0, 3, "0,5"],
    [12, 0, 3, "12"],
    ["", 0, 3, null],
    ["1e5", 0, 3, null],
    ["abc", 2, 2, null],
    [null, 2, 2, null],
  ])("%j com %i a %i casas → %j", (v, min, max, esperado) => {
    expect(decimalEmTexto(v, min, max)).toBe(esperado);
  });

  it("moeda e número como o Intl os escreve", () => {
    const intl = new Intl.NumberFormat("pt-BR", { style: "currency", currency: "BRL" });
    for (const v of ["0", "1234.5", "-10", "0.1", "98765.43"]) expect(moedaDeTexto(v)).toBe(intl.format(Number(v)));
    expect(moedaDeTexto(null)).toBe(intl.format(0));
    expect(numeroDeTexto("3.5")).toBe("3,5");
  });
});
