import { describe, expect, it } from "vitest";
import { lerNumero } from "./numeros";

describe("lerNumero", () => {
  it.each([
    ["1.234,56", 1234.56],
    ["1.500,00", 1500],
    ["1.500", 1500],
    ["1.234.567", 1234567],
    ["2.50", 2.5],
    ["1.5", 1.5],
    ["0.750", 0.75],
    ["1,5", 1.5],
    [" 40 ", 40],
    [",5", 0.5],
  ])("%s → %s", (texto, esperado) => expect(lerNumero(texto)).toBe(esperado));

  it.each(["", "  ", "1,2,3", "1,5.0", "abc", ".", "1.50.0", "12.34.5"])("%j não é número", (texto) => expect(lerNumero(texto)).toBeNull());
});
