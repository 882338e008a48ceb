import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fireEvent, render, screen, within } from "@testing-library/react";
import { usuarioDaTela } from "../testes/usuario";
import { QueryClientProvider } from "@tanstack/react-query";
import { MemoryRouter } from "react-router";
import { novoCacheDeConsultas } from "../api/consultas";
import { configuracaoDaInterface } from "../configuracao";
import { comServidorEUsuario } from "../testes/comServidor";
import { json, type Pedido } from "../testes/servidorDeTeste";
import { vendaAberta, type Venda } from "../vendas/api";
import PDV from "./PDV";

const ITEM = {
  id: "i1",
  product_id: "p1",
  sequencia: 1,
  codigo: "789",
  descricao: "Arroz tipo 1 5kg",
  unidade: "UN",
  quantidade: "1",
  preco_unitario: "40",
  desconto: "0",
  acrescimo: "0",
  quantidade_devolvida: "0",
  total: "40",
};
const ABERTA: Venda = { id: "v1", status: "ABERTA", subtotal: "40", desconto: "0", acrescimo: "0", total: "40", itens: [ITEM] };
const FINALIZADA: Venda = {
  ...ABERTA,
  status: "FINALIZADA",
  numero: 154,
  serie: "1",
  finalizada_em: "2026-03-02T15:00:00Z",
  pagamentos: [{ forma: "DINHEIRO", valor: "40" }],
};

/** Whether the server already finalised the sale; the answer to each finalisation, in turn. */
let finalizada: boolean;
let respostas: ((res: Parameters<typeof json>[0]) => void)[];

const teste = comServidorEUsuario((p: Pedido, res) => {
  const caminho = new URL(p.caminho, "http://x").pathname.replace("/api/v1", "");
  if (caminho === "/caixas/sessoes/atual") return json(res, 200, { success: true, data: { id: "s1", status: "ABERTA", caixa: "Caixa 1" } });
  if (caminho === "/vendas/v1" && p.metodo === "GET") return json(res, 200, { success: true, data: finalizada ? FINALIZADA : ABERTA });
  if (caminho === "/vendas/v1/finalizar") {
    finalizada = true;
    return respostas.shift()!(res);
  }
  json(res, 404, { success: false, error: { code: "NOT_FOUND", message: "" } });
});

const limiteNormal = configuracaoDaInterface.tempoLimiteMs;
beforeEach(() => {
  finalizada = false;
  respostas = [];
  vendaAberta.getState().definir("v1");
});
afterEach(() => {
  configuracaoDaInterface.tempoLimiteMs = limiteNormal;
  vendaAberta.getState().definir(null);
});

const finalizacoes = () => teste.servidor.pedidos.filter((p) => p.caminho === "/api/v1/vendas/v1/finalizar");

describe("PDV: a finalização cuja resposta se perdeu", { timeout: 20_000 }, () => {
  it("confirmar de novo repete a chave, e a venda que o servidor já fechou abre o pós-venda", async () => {
    respostas = [
      () => {}, // committed, but the answer never leaves
      (res) => json(res, 409, { success: false, error: { code: "SALE_NOT_OPEN", message: "Esta venda não está aberta" } }),
    ];
    const u = usuarioDaTela();
    render(
      <QueryClientProvider client={novoCacheDeConsultas()}>
        <MemoryRouter>
          <PDV />
        </MemoryRouter>
      </QueryClientProvider>,
    );
    expect(await screen.findByRole("table", { name: "Itens da venda" })).toHaveTextContent("Arroz tipo 1 5kg");
    fireEvent.keyDown(window, { key: "F2" });
    const d = await screen.findByRole("dialog", { name: "Finalizar venda" });
    await u.click(within(d).getByRole("button", { name: "Adicionar pagamento" }));

    // Only this request gets the short limit, long enough for it to reach the server on a busy
    // machine: the server holds it, so the limit always runs out.
    configuracaoDaInterface.tempoLimiteMs = 1000;
    await u.click(within(d).getByRole("button", { name: "CONFIRMAR VENDA" }));
    configuracaoDaInterface.tempoLimiteMs = limiteNormal;
    expect(await within(d).findByText(/O servidor demorou demais para responder/)).toBeInTheDocument();

    await u.click(within(d).getByRole("button", { name: "CONFIRMAR VENDA" }));
    const pos = await screen.findByRole("dialog", { name: "Venda realizada com sucesso!" });
    expect(pos).toHaveTextContent("Venda nº 154 · série 1");
    expect(pos).toHaveTextContent("PagamentoDinheiro");
    expect(screen.queryByRole("dialog", { name: "Finalizar venda" })).toBeNull();

    const [primeira, segunda] = finalizacoes();
    expect(finalizacoes()).toHaveLength(2);
    expect(primeira.cabecalhos["idempotency-key"]).toMatch(/^[0-9a-f-]{36}$/);
    expect(segunda.cabecalhos["idempotency-key"]).toBe(primeira.cabecalhos["idempotency-key"]);
    expect(segunda.corpo).toBe(primeira.corpo);
    // the finalised sale is no longer the counter's
    expect(vendaAberta.getState().vendaId).toBeNull();
  });
});
