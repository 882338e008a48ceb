import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { novoCacheDeConsultas } from "../api/consultas";
import { definirServidor } from "../configuracao";
import { NOME_DA_PONTE } from "../ponte";
import { estadoDaSessao } from "../sessao/estadoDaSessao";
import { json, servidorDeTeste } from "../testes/servidorDeTeste";
import { esquecerBackupDoDia, pedirBackupDoDia } from "./backupDoDia";

const global = globalThis as Record<string, unknown>;
let servidor: Awaited<ReturnType<typeof servidorDeTeste>>;
let respostas: unknown[];

beforeEach(async () => {
  esquecerBackupDoDia();
  servidor = await servidorDeTeste((_p, res) => json(res, 200, { success: true, data: respostas.shift() }));
  definirServidor(servidor.endereco);
  estadoDaSessao.getState().entrar({ access_token: "t", refresh_token: "r", usuario: null });
});

afterEach(async () => {
  delete global[NOME_DA_PONTE];
  await servidor.fechar();
});

describe("backup do dia", () => {
  it("espera o dump terminar e, na janela, manda espelhar o arquivo; só uma vez por carga da página", async () => {
    const espelhar = vi.fn(async () => ({ nesta_maquina: true, pasta: "/b", copiados: [] }));
    global[NOME_DA_PONTE] = { EspelharBackup: espelhar };
    respostas = [{ status: "EM_ANDAMENTO" }, { status: "EM_ANDAMENTO" }, { status: "PRONTO", ultimo: { caminho: "/dumps/tivra-2025-03-01.dump" } }];
    await pedirBackupDoDia(novoCacheDeConsultas(), 1);
    await pedirBackupDoDia(novoCacheDeConsultas(), 1);
    expect(servidor.pedidos.map((p) => p.metodo + " " + p.caminho)).toEqual(Array(3).fill("POST /api/v1/sistema/backups/diario"));
    expect(espelhar).toHaveBeenCalledExactlyOnceWith("/dumps/tivra-2025-03-01.dump");
  });

  it("desiste depois do limite de tentativas sem espelhar, e DESLIGADO encerra na hora", async () => {
    const espelhar = vi.fn();
    global[NOME_DA_PONTE] = { EspelharBackup: espelhar };
    respostas = Array(10).fill({ status: "EM_ANDAMENTO" });
    await pedirBackupDoDia(novoCacheDeConsultas(), 1, 3);
    expect(servidor.pedidos).toHaveLength(4);
    esquecerBackupDoDia();
    respostas = [{ status: "DESLIGADO" }];
    await pedirBackupDoDia(novoCacheDeConsultas(), 1, 3);
    expect(servidor.pedidos).toHaveLength(5);
    expect(espelhar).not.toHaveBeenCalled();
  });

  it("uma falha só vai para o console", async () => {
    const console = vi.spyOn(globalThis.console, "error").mockImplementation(() => {});
    await servidor.fechar();
    await expect(pedirBackupDoDia(novoCacheDeConsultas(), 1)).resolves.toBeUndefined();
    expect(console).toHaveBeenCalledWith("backup do dia:", expect.objectContaining({ name: "ErroDeConexao" }));
  });
});
