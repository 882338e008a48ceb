import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { prepararInterface } from "./boot";
import { configuracaoDaInterface, servidorPadrao } from "./configuracao";
import { NOME_DA_PONTE, noAplicativo } from "./ponte";
import { estadoDoTerminal } from "./sessao/estadoDoTerminal";
import { modoCaixa } from "./sessao/preferencias";

const global = globalThis as Record<string, unknown>;

beforeEach(() => {
  configuracaoDaInterface.servidor = servidorPadrao;
  estadoDoTerminal.getState().definir(null, null);
  modoCaixa.setState({ telaCheia: false });
  localStorage.clear();
});

afterEach(() => {
  delete global[NOME_DA_PONTE];
});

describe("início da interface", () => {
  it("no navegador lê endereço, papel e módulos do armazenamento local", async () => {
    localStorage.setItem("tivra.servidor", " http://192.168.0.10:8080/ ");
    localStorage.setItem("tivra.papel", "terminal");
    localStorage.setItem("tivra.modulos", JSON.stringify(["/pdv", "/caixa"]));
    await prepararInterface();
    expect(noAplicativo()).toBe(false);
    expect(configuracaoDaInterface.servidor).toBe("http://192.168.0.10:8080");
    expect(configuracaoDaInterface.api).toBe("http://192.168.0.10:8080/api/v1");
    expect(estadoDoTerminal.getState()).toMatchObject({ papel: "terminal", modulos: ["/pdv", "/caixa"] });
    // a terminal whose cashier never chose starts in full screen
    expect(modoCaixa.getState().telaCheia).toBe(true);
  });

  it("um papel desconhecido ou módulos corrompidos ficam nulos, e a escolha do caixa é respeitada", async () => {
    localStorage.setItem("tivra.papel", "caixa");
    localStorage.setItem("tivra.modulos", "{quebrado");
    localStorage.setItem("pdv.modo-caixa", JSON.stringify({ state: { telaCheia: false }, version: 0 }));
    await prepararInterface();
    expect(configuracaoDaInterface.servidor).toBe(servidorPadrao);
    expect(estadoDoTerminal.getState()).toMatchObject({ papel: null, modulos: null });
    expect(modoCaixa.getState().telaCheia).toBe(false);
  });

  it("na janela do aplicativo usa a configuração da janela", async () => {
    localStorage.setItem("tivra.servidor", "http://ignorado:1");
    global[NOME_DA_PONTE] = {
      LerConfiguracao: async () => ({ servidor: "http://10.0.0.5:8080", papel: "servidor", modulos: [] }),
    };
    await prepararInterface();
    expect(noAplicativo()).toBe(true);
    expect(configuracaoDaInterface.servidor).toBe("http://10.0.0.5:8080");
    expect(estadoDoTerminal.getState()).toMatchObject({ papel: "servidor", modulos: null });
    expect(modoCaixa.getState().telaCheia).toBe(false);
  });

  it("uma falha da janela mantém os padrões", async () => {
    global[NOME_DA_PONTE] = {
      LerConfiguracao: async () => {
        throw "o arquivo de configuração está corrompido: x";
      },
    };
    await prepararInterface();
    expect(configuracaoDaInterface.servidor).toBe(servidorPadrao);
    expect(estadoDoTerminal.getState()).toMatchObject({ papel: null, modulos: null });
  });
});
