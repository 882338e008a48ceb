import { afterEach, describe, expect, test } from "vitest";
import { compararVersoes, diaLocal, megabytesComDecimal, megabytesInteiros, ocultarHoje, ocultoHoje } from "./atualizacao";
import { percentual } from "./DialogoDeAtualizacao";

describe("versões e tamanhos", () => {
  test.each([
    ["1.1.0", "1.0.14", 1],
    ["v1.4.0-rc1", "1.4.0", 0],
    ["1.4", "0.0.0", 0],
    ["1.4.0.1", "0.0.1", -1],
    [" 2.0.0+x ", "10.0.0", -1],
    ["1.10.0", "1.9.99", 1],
  ])("%s comparada a %s dá %i", (a, b, r) => expect(compararVersoes(a, b)).toBe(r));

  test("tamanhos do aviso e do bloco", () => {
    expect(megabytesInteiros(1000)).toBe("1 MB");
    expect(megabytesInteiros(2.6 * 1048576)).toBe("3 MB");
    expect(megabytesComDecimal(1.5 * 1048576)).toBe("1,5 MB");
    expect(megabytesComDecimal(123456789)).toBe("117,7 MB");
  });

  test("percentual do progresso", () => {
    expect(percentual(null)).toBeNull();
    expect(percentual({ recebido: 10, total: -1 })).toBeNull();
    expect(percentual({ recebido: 1, total: 3 })).toBe(33);
    expect(percentual({ recebido: 3, total: 3 })).toBe(100);
  });
});

describe("fechado hoje", () => {
  afterEach(() => localStorage.clear());
  test("vale até a meia-noite local e volta no dia seguinte", () => {
    const noite = new Date(2026, 11, 17, 23, 59, 0);
    ocultarHoje(noite);
    expect(ocultoHoje(noite)).toBe(true);
    expect(ocultoHoje(new Date(2026, 11, 17, 0, 1))).toBe(true);
    expect(ocultoHoje(new Date(2026, 11, 18, 0, 0, 1))).toBe(false);
    expect(diaLocal(noite)).toBe("2026-12-17");
    localStorage.setItem("tivra.atualizacao.oculta", "{quebrado");
    expect(ocultoHoje(noite)).toBe(false);
  });
});
