import { afterEach, describe, expect, it, vi } from "vitest";
import {
  agruparDe4,
  cpfOuCnpjValido,
  dataIso,
  formatarData,
  formatarDataHora,
  formatarDocumento,
  formatarMoeda,
  formatarNumero,
  formatarPercentual,
  formatarTelefone,
  lerData,
  normalizarDocumento,
} from "./formatadores";
import { nomeDoPdf } from "./componentes/arquivos";

const nb = "\u00a0";

describe("números", () => {
  it.each([
    [1234.5, `R$${nb}1.234,50`],
    ["10", `R$${nb}10,00`],
    ["0.005", `R$${nb}0,01`],
    ["-3.2", `-R$${nb}3,20`],
    ["", `R$${nb}0,00`],
    [null, `R$${nb}0,00`],
    ["abc", `R$${nb}0,00`],
  ])("formatarMoeda(%j)", (v, esperado) => expect(formatarMoeda(v)).toBe(esperado));

  it.each([
    ["12.5000", "12,5"],
    [1234.56789, "1.234,568"],
    [3, "3"],
    ["", "0"],
    [undefined, "0"],
    ["x", "0"],
  ])("formatarNumero(%j)", (v, esperado) => expect(formatarNumero(v)).toBe(esperado));

  it("formatarPercentual", () => {
    expect(formatarPercentual("12.50")).toBe("12,5%");
    expect(formatarPercentual(null)).toBe("0%");
  });
});

describe("documentos e telefones", () => {
  it.each([
    ["52998224725", "529.982.247-25"],
    ["529.982.247-25", "529.982.247-25"],
    ["11222333000181", "11.222.333/0001-81"],
    ["12.abc.345/01de-35", "12.ABC.345/01DE-35"],
    ["123", "123"],
    ["", "—"],
    [null, "—"],
  ])("formatarDocumento(%j)", (v, esperado) => expect(formatarDocumento(v)).toBe(esperado));

  it("normalizarDocumento mantém só dígitos e maiúsculas", () => {
    expect(normalizarDocumento("12.abc.345/01de-35")).toBe("12ABC34501DE35");
    expect(normalizarDocumento("")).toBe("");
  });

  // the same cases the server's own check is held to
  it.each([
    ["529.982.247-25", true],
    ["52998224726", false],
    ["111.111.111-11", false],
    ["11.222.333/0001-81", true],
    ["11222333000182", false],
    ["45723174000110", true],
    ["12.abc.345/01de-35", true],
    ["12.ABC.345/01DE-36", false],
    ["12ABC34501DE3A", false],
    ["12ABC34501DEA5", false],
    ["AAAAAAAAAAAAAA", false],
    ["00000000000000", false],
    ["1122233300018", false],
    ["", false],
  ])("cpfOuCnpjValido(%j) é %s", (v, esperado) => expect(cpfOuCnpjValido(v)).toBe(esperado));

  it.each([
    ["11987654321", "(11) 98765-4321"],
    ["(11) 3456-7890", "(11) 3456-7890"],
    ["1134567890", "(11) 3456-7890"],
    ["+55 11", "+55 11"],
    ["", "—"],
  ])("formatarTelefone(%j)", (v, esperado) => expect(formatarTelefone(v)).toBe(esperado));

  it("agruparDe4", () => {
    expect(agruparDe4("35250311222333000181650010000000011000000019")).toBe(
      "3525 0311 2223 3300 0181 6500 1000 0000 0110 0000 0019",
    );
    expect(agruparDe4("")).toBe("—");
  });
});

describe("datas", () => {
  afterEach(() => vi.useRealTimers());

  it("uma data sem hora é o mesmo dia do calendário em qualquer fuso", () => {
    for (const texto of ["2025-03-01", "2025-03-01T00:00:00Z", "2025-03-01T00:00:00.000Z"]) {
      const d = lerData(texto)!;
      expect([d.getFullYear(), d.getMonth(), d.getDate()]).toEqual([2025, 2, 1]);
      expect(formatarData(texto)).toBe("01/03/2025");
    }
  });

  it("instantes vão pelo relógio local; texto inválido dá null", () => {
    const instante = new Date(2025, 11, 24, 9, 5);
    expect(formatarDataHora(instante.toISOString())).toBe("24/12/2025 09:05");
    expect(lerData("ontem")).toBeNull();
    expect(lerData("")).toBeNull();
    expect(formatarData(null)).toBe("—");
    expect(formatarDataHora("não é data")).toBe("—");
  });

  it("dataIso é a data local", () => {
    expect(dataIso(new Date(2025, 0, 9, 23, 59))).toBe("2025-01-09");
  });

  it("nomeDoPdf", () => {
    const dia = new Date(2025, 2, 1);
    expect(nomeDoPdf("Relatório de Vendas — Março", dia)).toBe("relatorio-de-vendas-marco-2025-03-01.pdf");
    expect(nomeDoPdf("!!!", dia)).toBe("relatorio-2025-03-01.pdf");
  });
});
