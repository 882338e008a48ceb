import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ErroApi } from "../api/erros";
import { definirServidor } from "../configuracao";
import { estadoDaSessao } from "../sessao/estadoDaSessao";
import { falhaDe, json, servidorDeTeste } from "../testes/servidorDeTeste";
import { apiDoCaixa } from "./api";

let servidor: Awaited<ReturnType<typeof servidorDeTeste>>;
let resposta: { status: number; corpo: unknown };

beforeEach(async () => {
  servidor = await servidorDeTeste((_, res) => json(res, resposta.status, resposta.corpo));
  definirServidor(servidor.endereco);
  estadoDaSessao.getState().entrar({
    access_token: "a",
    refresh_token: "r",
    usuario: { id: "u1", nome: "Ana", email: "a@loja.com", username: "ana", company_id: "c1", empresa: "Loja", branch_id: "b1", roles: [], permissions: ["*"] },
  });
});

afterEach(async () => {
  estadoDaSessao.getState().sair();
  vi.restoreAllMocks();
  await servidor.fechar();
});

describe("sessão de caixa atual", () => {
  it("o 404 da rota é nenhuma sessão, sem erro no console; outras recusas continuam erros", async () => {
    const console_ = [vi.spyOn(console, "error"), vi.spyOn(console, "warn")];
    resposta = { status: 404, corpo: { success: false, error: { code: "CASH_SESSION_NOT_OPEN", message: "Nenhuma sessão de caixa aberta para este usuário" } } };
    expect(await apiDoCaixa.sessaoAtual()).toBeNull();
    expect(servidor.pedidos.map((p) => p.caminho)).toEqual(["/api/v1/caixas/sessoes/atual"]);
    for (const c of console_) expect(c).not.toHaveBeenCalled();

    resposta = { status: 200, corpo: { success: true, data: { id: "s1", status: "ABERTA", caixa: "Caixa 1" } } };
    expect(await apiDoCaixa.sessaoAtual()).toMatchObject({ id: "s1", status: "ABERTA" });

    resposta = { status: 403, corpo: { success: false, error: { code: "FORBIDDEN", message: "Sem permissão" } } };
    const erro = await falhaDe(apiDoCaixa.sessaoAtual());
    expect(erro).toBeInstanceOf(ErroApi);
    expect(erro.status).toBe(403);
  });
});
