import { afterEach, describe, expect, it, vi } from "vitest";
import { abrirGaveta, imprimirFechamento, NOME_DA_PONTE, noAplicativo, type Fechamento } from "./ponte";

const global = globalThis as Record<string, unknown>;

afterEach(() => {
  delete global[NOME_DA_PONTE];
});

describe("drawer and printer bridge", () => {
  it("refuses outside the desktop window before any call", async () => {
    expect(noAplicativo()).toBe(false);
    await expect(abrirGaveta()).rejects.toThrow("Impressora e gaveta só funcionam no aplicativo instalado.");
  });

  it("passes the record to the window and its error text back", async () => {
    const ImprimirFechamento = vi.fn().mockResolvedValue(undefined);
    const AbrirGaveta = vi.fn().mockRejectedValue("nenhuma impressora de cupom escolhida: defina em Configurações → Sistema");
    global[NOME_DA_PONTE] = { ImprimirFechamento, AbrirGaveta };
    const f = { empresa: "Loja", caixa: "Caixa 1" } as Fechamento;
    await imprimirFechamento(f);
    expect(ImprimirFechamento).toHaveBeenCalledWith(f);
    await expect(abrirGaveta()).rejects.toThrow("nenhuma impressora de cupom escolhida: defina em Configurações → Sistema");
  });
});
