import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { configure, render, screen, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { MemoryRouter, Route, Routes } from "react-router";
import { novoCacheDeConsultas } from "../api/consultas";
import { definirServidor } from "../configuracao";
import { estadoDaSessao } from "../sessao/estadoDaSessao";
import { json, servidorDeTeste } from "../testes/servidorDeTeste";
import { usuarioDaTela } from "../testes/usuario";
import { vendaAberta, type Venda } from "./api";
import Vendas from "./Vendas";

configure({ asyncUtilTimeout: 5000 });

let servidor: Awaited<ReturnType<typeof servidorDeTeste>>;
let guardada: Venda | null;

const venda = (id: string, numero: number, status: string): Venda => ({
  id,
  numero,
  status,
  subtotal: "10",
  desconto: "0",
  acrescimo: "0",
  total: "10",
  created_at: "2026-03-02T12:00:00Z",
  finalizada_em: "2026-03-02T12:00:00Z",
  itens: [],
  pagamentos: [],
});

// What the tax authority answered for the sale's NFC-e: a rejection, whose reason only the
// note's own detail shows.
const rejeitada = {
  id: "d7",
  modelo: 65,
  serie: 1,
  numero: 7,
  status: "REJEITADO",
  codigo_retorno: "778",
  motivo_rejeicao: "Rejeição: NCM inexistente",
  ambiente: "PRODUCAO",
  valor_total: "10",
};

beforeEach(async () => {
  servidor = await servidorDeTeste((p, res) => {
    const caminho = new URL(p.caminho, "http://x").pathname.replace("/api/v1", "");
    const pagina = { page: 1, limit: 20, total: 1, total_pages: 1 };
    if (caminho === "/vendas") return json(res, 200, { success: true, data: [venda("v2", 42, "FINALIZADA")], pagination: pagina });
    if (caminho === "/vendas/v2") return json(res, 200, { success: true, data: venda("v2", 42, "FINALIZADA") });
    if (caminho === "/vendas/v2/reabrir") return json(res, 200, { success: true, data: { ...venda("v2", 0, "ABERTA"), numero: null, numero_reservado: 42 } });
    if (caminho === "/vendas/v1" && guardada) return json(res, 200, { success: true, data: guardada });
    if (caminho === "/fiscal/documentos" && p.metodo === "POST") return json(res, 201, { success: true, data: rejeitada });
    if (caminho === "/fiscal/documentos/d7") return json(res, 200, { success: true, data: { ...rejeitada, eventos: [] } });
    if (caminho === "/fiscal/documentos") return json(res, 200, { success: true, data: [], pagination: { ...pagina, total: 0 } });
    return json(res, 404, { success: false, error: { code: "NOT_FOUND", message: "não encontrado" } });
  });
  definirServidor(servidor.endereco);
  estadoDaSessao.getState().entrar({
    access_token: "a",
    refresh_token: "r",
    usuario: { id: "u1", nome: "Ana", email: "a@loja.com", username: "ana", company_id: "c1", empresa: "Loja", branch_id: "b1", roles: [], permissions: ["*"] },
  });
  vi.spyOn(window, "confirm").mockReturnValue(true);
});

afterEach(async () => {
  estadoDaSessao.getState().sair();
  vendaAberta.getState().definir(null);
  vi.restoreAllMocks();
  await servidor.fechar();
});

/** The sales screen, with the detail of sale 42 opened from the list. */
async function abrirVenda42() {
  const u = usuarioDaTela();
  render(
    <QueryClientProvider client={novoCacheDeConsultas()}>
      <MemoryRouter initialEntries={["/vendas"]}>
        <Routes>
          <Route path="/vendas" element={<Vendas />} />
          <Route path="/pdv" element={<p>tela do PDV</p>} />
        </Routes>
      </MemoryRouter>
    </QueryClientProvider>,
  );
  await u.click(await screen.findByText("42"));
  return { u, d: await screen.findByRole("dialog", { name: "Venda nº 42" }) };
}

describe("reabrir com uma venda guardada no PDV", { timeout: 20_000 }, () => {
  it.each([
    ["cancelada", venda("v1", 41, "CANCELADA"), true],
    ["finalizada", venda("v1", 41, "FINALIZADA"), true],
    ["que não existe mais", null, true],
    ["ainda aberta", venda("v1", 0, "ABERTA"), false],
  ] as const)("venda %s", async (_, estado, reabre) => {
    guardada = estado;
    vendaAberta.getState().definir("v1");
    const { u, d } = await abrirVenda42();
    await u.click(await within(d).findByRole("button", { name: "Reabrir para editar no PDV" }));
    const reaberturas = () => servidor.pedidos.filter((p) => p.metodo === "POST" && p.caminho.endsWith("/reabrir"));
    if (reabre) {
      await screen.findByText("tela do PDV");
      expect(reaberturas()).toHaveLength(1);
      expect(vendaAberta.getState().vendaId).toBe("v2");
    } else {
      await within(d).findByText("Há outra venda em andamento no PDV. Finalize ou cancele aquela antes de reabrir esta.");
      expect(window.confirm).not.toHaveBeenCalled();
      expect(reaberturas()).toHaveLength(0);
      expect(vendaAberta.getState().vendaId).toBe("v1");
    }
  });
});

describe("emitir a nota pelo detalhe da venda", { timeout: 20_000 }, () => {
  it("abre o detalhe da nota respondida, com o motivo da recusa", async () => {
    const { u, d } = await abrirVenda42();
    await u.click(await within(d).findByRole("button", { name: "Emitir NFC-e" }));
    const nota = await screen.findByRole("dialog", { name: /^NFC-e nº 7/ });
    await within(nota).findByText("Rejeição: NCM inexistente");
    expect(servidor.pedidos.filter((p) => p.metodo === "POST" && p.caminho.endsWith("/fiscal/documentos"))).toHaveLength(1);
  });
});
