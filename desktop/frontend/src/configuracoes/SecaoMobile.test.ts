import { describe, expect, it } from "vitest";
import { rotuloDaPermissao } from "../nuvem/api";
import { textoDaFila } from "./SecaoMobile";
import type { StatusDaNuvem } from "../nuvem/api";

const base: StatusDaNuvem = {
  ligada: true,
  pendentes: 0,
  rejeitadas: 0,
  ultimo_envio_em: null,
  ultimo_erro: null,
  ultimo_erro_em: null,
  empresa_codigo: null,
  empresa_nome: null,
};

describe("linha da fila do Tivra Mobile", () => {
  it.each([
    [{}, "Nada enviado ainda. Nada na fila."],
    [{ pendentes: 1 }, "Nada enviado ainda. 1 mudança esperando envio."],
    [{ pendentes: 2 }, "Nada enviado ainda. 2 mudanças esperando envio."],
    [{ pendentes: 1234 }, "Nada enviado ainda. 1.234 mudanças esperando envio."],
    [{ pendentes: 3, ligada: false }, "Nada enviado ainda. 3 mudanças esperando envio. Elas vão quando o envio for ligado."],
    [{ ligada: false }, "Nada enviado ainda. Nada na fila."],
  ] as const)("%o", (mudanca, esperado) => {
    expect(textoDaFila({ ...base, ...mudanca })).toBe(esperado);
  });

  it("começa com o último envio na hora local", () => {
    const t = textoDaFila({ ...base, ultimo_envio_em: "2026-12-17T15:04:00-03:00" });
    expect(t).toMatch(/^Último envio em \d{2}\/\d{2}\/2026 \d{2}:\d{2}\. Nada na fila\.$/);
  });

  it("um código que o catálogo não tem aparece cru", () => {
    expect(rotuloDaPermissao("mobile.caixa.ler")).toBe("Caixa");
    expect(rotuloDaPermissao("mobile.dispositivos.gerenciar")).toBe("mobile.dispositivos.gerenciar");
  });
});
