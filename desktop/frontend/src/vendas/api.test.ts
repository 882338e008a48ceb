import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { definirServidor } from "../configuracao";
import { estadoDaSessao } from "../sessao/estadoDaSessao";
import { json, servidorDeTeste } from "../testes/servidorDeTeste";
import { vendaAberta, vendaAbertaConferida } from "./api";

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
  vendaAberta.getState().definir(null);
  await servidor.fechar();
});

const venda = (status: string) => ({ status: 200, corpo: { success: true, data: { id: "v1", status, itens: [] } } });
const recusa = (status: number, code: string) => ({ status, corpo: { success: false, error: { code, message: "recusa" } } });

describe("vendaAbertaConferida", () => {
  it.each([
    ["aberta", venda("ABERTA"), "v1"],
    ["cancelada", venda("CANCELADA"), null],
    ["finalizada", venda("FINALIZADA"), null],
    ["apagada", recusa(404, "SALE_NOT_FOUND"), null],
    ["fora do alcance", recusa(403, "FORBIDDEN"), null],
    // a failing server says nothing about the sale: the id stays
    ["servidor com falha", recusa(500, "INTERNAL_ERROR"), "v1"],
  ] as const)("venda %s", async (_, r, esperado) => {
    resposta = r;
    vendaAberta.getState().definir("v1");
    expect(await vendaAbertaConferida()).toBe(esperado);
    expect(vendaAberta.getState().vendaId).toBe(esperado);
    expect(servidor.pedidos.map((p) => p.metodo + " " + p.caminho)).toEqual(["GET /api/v1/vendas/v1"]);
  });

  it("sem venda guardada não consulta o servidor", async () => {
    expect(await vendaAbertaConferida()).toBeNull();
    expect(servidor.pedidos).toEqual([]);
  });
});
