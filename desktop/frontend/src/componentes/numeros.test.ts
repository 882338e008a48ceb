import { describe, expect, it } from "vitest";
import { filtrarDigitacaoNumerica, lerDecimal, lerNumero } from "./numeros";

describe("lerDecimal", () => {
  it.each([
    // comma as the decimal mark, points grouping thousands
    ["1.234,56", "1234.56"],
    ["1.234,5", "1234.5"],
    ["2,5", "2.5"],
    ["0,750", "0.75"],
    ["1.234.567,89", "1234567.89"],
    [",5", "0.5"],
    ["10,", "10"],
    // no comma: groups of three after a non-zero integer part are thousands
    ["1.500", "1500"],
    ["1.234.567", "1234567"],
    ["12.000", "12000"],
    // otherwise the single point is the decimal mark
    ["2.50", "2.5"],
    ["1.5", "1.5"],
    ["0.750", "0.75"],
    ["1.2345", "1.2345"],
    [".5", "0.5"],
    ["5.", "5"],
    // plain integers, blanks and stray characters
    ["42", "42"],
    ["  7 ", "7"],
    ["007", "7"],
    ["0", "0"],
    ["R$ 1.234,56", "1234.56"],
    ["3 kg", "3"],
    // not numbers
    ["", null],
    ["   ", null],
    ["abc", null],
    [",", null],
    [".", null],
    ["1,2,3", null],
    ["1,234.5", null],
    ["1.2.3", null],
    ["1.23.456", null],
  ])("%j → %j", (texto, esperado) => expect(lerDecimal(texto)).toBe(esperado));
});

describe("lerNumero", () => {
  it.each([
    ["1.234,5", 1234.5],
    ["2,5", 2.5],
    ["0.750", 0.75],
    ["1,2,3", null],
    ["", null],
  ])("%j → %j", (texto, esperado) => expect(lerNumero(texto)).toBe(esperado));
});

it("a digitação guarda só dígitos, pontos e vírgulas", () => {
  expect(filtrarDigitacaoNumerica("R$ 1.2a3,4-")).toBe("1.23,4");
});
