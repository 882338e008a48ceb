import { render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { resultadoDoFechamento } from "../configuracoes/SecaoCaixas";
import { periodoPadrao, numeroDaLista } from "../vendas/Vendas";
import { usuarioDaTela } from "../testes/usuario";
import { FechamentoDeCaixa, diferencaDoFechamento } from "./FechamentoDeCaixa";
import type { Sessao } from "./api";

const sessao: Sessao = {
  id: "s1",
  status: "ABERTA",
  caixa: "Caixa 1",
  valor_abertura: "100",
  resumo: {
    valor_abertura: "100",
    vendas_dinheiro: "20",
    suprimentos: "0",
    sangrias: "0",
    saldo_esperado: "120",
    por_forma: [
      { forma: "DINHEIRO", quantidade: 1, valor: "20" },
      { forma: "PIX", quantidade: 1, valor: "12.25" },
    ],
  },
};

const nbsp = (t: string | null) => (t ?? "").replace(/\s/g, " ");

describe("FechamentoDeCaixa", () => {
  it.each([
    [12000, "Confere", 0],
    [11950, "Falta", 50],
    [12001, "Sobra", 1],
  ] as const)("counted %i against 120,00 reads %s %i", (contado, rotulo, valor) =>
    expect(diferencaDoFechamento(contado, 12000)).toEqual({ rotulo, valor }),
  );

  it("closes in two steps, and typing again asks for the confirmation again", async () => {
    const u = usuarioDaTela();
    const aoConfirmar = vi.fn();
    render(<FechamentoDeCaixa sessao={sessao} ocupado={false} erro={null} aoFechar={() => {}} aoConfirmar={aoConfirmar} />);
    const d = screen.getByRole("dialog", { name: "Fechar caixa" });
    expect(within(d).getByText(/Pix · 1×/)).toBeInTheDocument();
    expect(within(d).queryByText(/Dinheiro · 1×/)).toBeNull();
    const contado = within(d).getByLabelText("Dinheiro contado na gaveta");
    await u.type(contado, "119,50");
    expect(nbsp(within(d).getByTestId("diferenca").textContent)).toBe("FaltaR$ 0,50");
    expect(within(d).getByText(/explique a diferença/)).toBeInTheDocument();
    await u.click(within(d).getByRole("button", { name: "Fechar caixa" }));
    expect(nbsp(within(d).getByText(/O turno será encerrado/).textContent)).toBe(
      "O turno será encerrado com R$ 119,50 contados e falta de R$ 0,50. Não há como reabrir esta sessão.",
    );
    await u.clear(contado);
    await u.type(contado, "120");
    expect(within(d).queryByText(/O turno será encerrado/)).toBeNull();
    await u.click(within(d).getByRole("button", { name: "Fechar caixa" }));
    await u.type(within(d).getByLabelText(/^Observação/), "  conferido  ");
    await u.click(within(d).getByRole("button", { name: "Confirmar fechamento" }));
    expect(aoConfirmar).toHaveBeenCalledWith("120.00", "conferido");
  });
});

describe("closing and sales list texts", () => {
  it.each([
    ["0", "Turno do Caixa 2 fechado. Gaveta conferida sem diferença."],
    ["5.5", "Turno do Caixa 2 fechado. Sobra de R$ 5,50 registrada."],
    ["-0.25", "Turno do Caixa 2 fechado. Falta de R$ 0,25 registrada."],
  ])("difference %s", (diferenca, texto) => expect(nbsp(resultadoDoFechamento({ caixa: "Caixa 2", diferenca }))).toBe(texto));

  it("covers seven local days including today, across a month boundary", () => {
    expect(periodoPadrao(new Date(2026, 2, 3, 23, 30))).toEqual({ inicio: "2026-02-25", fim: "2026-03-03" });
  });

  it("shows a reopened sale's reserved number with an asterisk", () => {
    expect(numeroDaLista({ numero: 154, numero_reservado: null })).toBe("154");
    expect(numeroDaLista({ numero: null, numero_reservado: 154 })).toBe("154*");
    expect(numeroDaLista({ numero: null, numero_reservado: null })).toBe("—");
  });
});
