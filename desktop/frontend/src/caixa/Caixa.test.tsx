import { describe, expect, it } from "vitest";
import { render, screen, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { MemoryRouter } from "react-router";
import { novoCacheDeConsultas } from "../api/consultas";
import { comServidorEUsuario } from "../testes/comServidor";
import { json } from "../testes/servidorDeTeste";
import { usuarioDaTela } from "../testes/usuario";
import type { Resumo, Sessao } from "./api";
import Caixa from "./Caixa";

let resumo: Resumo;

// A shift with a cancelled cash sale and a return: 150 + 88.85 − 100 − 12.96 − 20 = 105.89.
const comEstornos: Resumo = {
  valor_abertura: "150",
  vendas_dinheiro: "88.85",
  suprimentos: "0",
  sangrias: "-100",
  devolucoes: "-12.96",
  cancelamentos: "-20",
  saldo_esperado: "105.89",
  total_movimentos: 6,
};

const sessao = (): Sessao => ({
  id: "s1",
  status: "ABERTA",
  caixa: "Caixa 1",
  operador: "Ana",
  aberta_em: "2026-03-02T12:00:00Z",
  valor_abertura: "150",
  resumo,
});

comServidorEUsuario((p, res) => {
  const caminho = new URL(p.caminho, "http://x").pathname.replace("/api/v1", "");
  if (caminho === "/caixas/sessoes/atual") return json(res, 200, { success: true, data: sessao() });
  if (caminho === "/caixas/sessoes/s1/movimentos") return json(res, 200, { success: true, data: [] });
  return json(res, 404, { success: false, error: { code: "NOT_FOUND", message: "não encontrado" } });
});

const texto = (t: string | null) => (t ?? "").replace(/\s/g, " ");

/** Label and amount (in cents) of every line of a definition list. */
function linhas(dl: HTMLElement): [string, number][] {
  return within(dl)
    .getAllByRole("definition")
    .map((dd) => {
      const valor = texto(dd.textContent).replace(/[^\d,-]/g, "").replace(",", ".");
      return [texto(dd.previousElementSibling!.textContent), Math.round(Number(valor) * 100)];
    });
}

const soma = (l: [string, number][]) => l.reduce((t, [, v]) => t + v, 0);

function renderizar() {
  render(
    <QueryClientProvider client={novoCacheDeConsultas()}>
      <MemoryRouter>
        <Caixa />
      </MemoryRouter>
    </QueryClientProvider>,
  );
}

describe("the shift's lines add up to the expected cash", { timeout: 20_000 }, () => {
  it("lists returns and cancellations on the card and in the closing dialog", async () => {
    resumo = comEstornos;
    const u = usuarioDaTela();
    renderizar();
    expect(texto((await screen.findByTestId("saldo-esperado")).textContent)).toBe("R$ 105,89");
    const cartao = screen.getByTestId("saldo-esperado").closest("section")!.querySelector("dl")!;
    const esperado: [string, number][] = [
      ["Abertura", 15000],
      ["Vendas em dinheiro", 8885],
      ["Suprimentos", 0],
      ["Sangrias", -10000],
      ["Devoluções", -1296],
      ["Cancelamentos", -2000],
    ];
    expect(linhas(cartao)).toEqual(esperado);
    expect(soma(linhas(cartao))).toBe(10589);

    await u.click(screen.getByRole("button", { name: "Fechar caixa" }));
    const d = await screen.findByRole("dialog", { name: "Fechar caixa" });
    const resumoDoDialogo = within(d).getByTestId("dinheiro-esperado").closest("dl")!;
    const doDialogo = linhas(resumoDoDialogo);
    expect(doDialogo.at(-1)).toEqual(["Dinheiro esperado", 10589]);
    expect(doDialogo.slice(0, -1)).toEqual(esperado);
    expect(soma(doDialogo.slice(0, -1))).toBe(10589);
  });

  it("keeps the four lines when nothing was returned or cancelled", async () => {
    resumo = { ...comEstornos, devolucoes: "0", cancelamentos: undefined, saldo_esperado: "138.85" };
    const u = usuarioDaTela();
    renderizar();
    await screen.findByTestId("saldo-esperado");
    const cartao = screen.getByTestId("saldo-esperado").closest("section")!.querySelector("dl")!;
    expect(linhas(cartao).map(([r]) => r)).toEqual(["Abertura", "Vendas em dinheiro", "Suprimentos", "Sangrias"]);
    await u.click(screen.getByRole("button", { name: "Fechar caixa" }));
    const d = await screen.findByRole("dialog", { name: "Fechar caixa" });
    expect(within(d).queryByText("Devoluções")).toBeNull();
    expect(within(d).queryByText("Cancelamentos")).toBeNull();
    expect(soma(linhas(within(d).getByTestId("dinheiro-esperado").closest("dl")!).slice(0, -1))).toBe(13885);
  });
});
