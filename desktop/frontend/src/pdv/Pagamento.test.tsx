import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { describe, expect, it, vi } from "vitest";
import { novoCacheDeConsultas } from "../api/consultas";
import { ErroApi, ErroDeConexao } from "../api/erros";
import { comServidorEUsuario } from "../testes/comServidor";
import { json, type Tratador } from "../testes/servidorDeTeste";
import { usuarioDaTela } from "../testes/usuario";
import type { Venda } from "../vendas/api";
import { PagamentoDaVenda, VendaConcluida } from "./Pagamento";

const venda = (total: string, extra: Partial<Venda> = {}): Venda => ({
  id: "v1",
  status: "ABERTA",
  subtotal: total,
  desconto: "0",
  acrescimo: "0",
  total,
  itens: [],
  ...extra,
});

function abrir(v: Venda, aoConfirmar = vi.fn().mockResolvedValue(undefined)) {
  render(<PagamentoDaVenda venda={v} aoFechar={() => {}} aoConfirmar={aoConfirmar} />);
  const d = screen.getByRole("dialog", { name: "Finalizar venda" });
  return { d, aoConfirmar, valor: within(d).queryByLabelText("Valor") as HTMLInputElement };
}

const nbsp = (t: string | null) => (t ?? "").replace(/\s/g, " ");

describe("PagamentoDaVenda", () => {
  it("splits 100,00 into cash with change and card, in cents, offering the remaining amount each time", async () => {
    const u = usuarioDaTela();
    const { d, valor, aoConfirmar } = abrir(venda("100"));
    expect(valor.value).toBe("100,00");
    const adicionar = within(d).getByRole("button", { name: "Adicionar pagamento" });

    await u.clear(valor);
    await u.type(valor, "100,01");
    expect(adicionar).toBeDisabled();
    await u.clear(valor);
    await u.type(valor, "50");
    await u.type(within(d).getByLabelText("Recebido"), "100");
    expect(nbsp(within(d).getByText("Troco").nextElementSibling!.textContent)).toBe("R$ 50,00");
    await u.click(adicionar);
    expect(valor.value).toBe("50,00");
    expect(nbsp(within(d).getByTestId("restante").textContent)).toBe("R$ 50,00");

    await u.click(within(d).getByRole("button", { name: "Crédito" }));
    expect(within(d).queryByLabelText("Recebido")).toBeNull();
    await u.click(within(d).getByRole("button", { name: "Adicionar pagamento" }));
    expect(nbsp(within(d).getByTestId("troco-a-devolver").textContent)).toBe("R$ 50,00");

    await u.click(within(d).getByRole("button", { name: "CONFIRMAR VENDA" }));
    expect(aoConfirmar).toHaveBeenCalledWith(
      [
        { forma: "DINHEIRO", valor: "50.00", valor_recebido: "100.00" },
        { forma: "CARTAO_CREDITO", valor: "50.00" },
      ],
      expect.any(String),
    );
  });

  it("brings the entry form back with the remaining amount when a line is removed", async () => {
    const u = usuarioDaTela();
    const { d, valor } = abrir(venda("10.5"));
    await u.click(within(d).getByRole("button", { name: "Adicionar pagamento" }));
    expect(within(d).queryByLabelText("Valor")).toBeNull();
    await u.click(within(d).getByRole("button", { name: "Remover pagamento em Dinheiro" }));
    expect((within(d).getByLabelText("Valor") as HTMLInputElement).value).toBe("10,50");
    expect(valor).not.toBeInTheDocument();
  });

  it("blocks a deferred form on a sale without a customer", async () => {
    const u = usuarioDaTela();
    const { d } = abrir(venda("20"));
    await u.click(within(d).getByRole("button", { name: "Boleto" }));
    expect(within(d).getByText(/exige cliente identificado/)).toBeInTheDocument();
    expect(within(d).getByRole("button", { name: "Adicionar pagamento" })).toBeDisabled();
  });

  it("confirms a sale of total 0 with no payment line", async () => {
    const u = usuarioDaTela();
    const { d, aoConfirmar, valor } = abrir(venda("0"));
    expect(valor).toBeNull();
    await u.click(within(d).getByRole("button", { name: "CONFIRMAR VENDA" }));
    expect(aoConfirmar).toHaveBeenCalledWith([], expect.any(String));
  });

  it.each([
    ["below the value: refused with the server's message, nothing added", "50,00", null],
    ["equal to the value: no change, nothing else sent", "51,36", { forma: "DINHEIRO", valor: "51.36" }],
    ["above the value: sent, with the change", "60", { forma: "DINHEIRO", valor: "51.36", valor_recebido: "60.00" }],
  ])("cash received %s", async (_n, recebido, linha) => {
    const u = usuarioDaTela();
    const { d, aoConfirmar } = abrir(venda("51.36"));
    const campo = within(d).getByLabelText("Recebido");
    fireEvent.change(campo, { target: { value: recebido } });
    await u.type(campo, "{Enter}");
    if (linha === null) {
      expect(within(d).getByRole("alert")).toHaveTextContent("O valor recebido não pode ser menor que o valor do pagamento");
      expect(campo).toHaveFocus();
      // from the button too: refused, and the focus goes back to the field
      await u.click(within(d).getByRole("button", { name: "Adicionar pagamento" }));
      expect(campo).toHaveFocus();
      expect(within(d).queryByRole("list", { name: "Pagamentos" })).toBeNull();
      expect(nbsp(within(d).getByTestId("restante").textContent)).toBe("R$ 51,36");
      return;
    }
    expect(within(d).queryByRole("alert")).toBeNull();
    await u.click(within(d).getByRole("button", { name: "CONFIRMAR VENDA" }));
    expect(aoConfirmar).toHaveBeenCalledWith([linha], expect.any(String));
  });

  // A confirmation the server never answered is repeated under its key; a refusal it answered,
  // or other lines, are a new request.
  it.each([
    ["time-out", new ErroDeConexao("O servidor demorou demais para responder."), false, true],
    ["server failure", new ErroApi(502, { code: "BAD_GATEWAY", message: "Falha" }), false, true],
    ["key still running", new ErroApi(409, { code: "IDEMPOTENCY_IN_PROGRESS", message: "Em andamento" }), false, true],
    ["refusal", new ErroApi(409, { code: "CASH_SESSION_NOT_OPEN", message: "A sessão de caixa não está aberta" }), false, false],
    ["time-out, then other lines", new ErroDeConexao("O servidor demorou demais para responder."), true, false],
  ])("after a %s: the key of the next confirmation", async (_n, falha, trocarLinhas, mesma) => {
    const u = usuarioDaTela();
    const aoConfirmar = vi.fn().mockRejectedValueOnce(falha).mockResolvedValue(undefined);
    const { d } = abrir(venda("5"), aoConfirmar);
    await u.click(within(d).getByRole("button", { name: "Adicionar pagamento" }));
    await u.click(within(d).getByRole("button", { name: "CONFIRMAR VENDA" }));
    expect(await within(d).findByText(falha.message)).toBeInTheDocument();
    if (trocarLinhas) {
      await u.click(within(d).getByRole("button", { name: "Remover pagamento em Dinheiro" }));
      await u.click(within(d).getByRole("button", { name: "Débito" }));
      await u.click(within(d).getByRole("button", { name: "Adicionar pagamento" }));
    }
    await u.click(within(d).getByRole("button", { name: "CONFIRMAR VENDA" }));
    await waitFor(() => expect(aoConfirmar).toHaveBeenCalledTimes(2));
    const [primeira, segunda] = aoConfirmar.mock.calls.map((c) => c[1] as string);
    expect(primeira).toMatch(/^[0-9a-f-]{36}$/);
    expect(segunda === primeira).toBe(mesma);
  });

  it("keeps the lines and shows the failure when finalising is refused", async () => {
    const u = usuarioDaTela();
    const { d } = abrir(venda("5"), vi.fn().mockRejectedValue(new Error("A venda não está aberta")));
    await u.click(within(d).getByRole("button", { name: "Adicionar pagamento" }));
    await u.click(within(d).getByRole("button", { name: "CONFIRMAR VENDA" }));
    expect(await within(d).findByText("A venda não está aberta")).toBeInTheDocument();
    expect(within(d).getByRole("button", { name: "Remover pagamento em Dinheiro" })).toBeInTheDocument();
  });
});

describe("VendaConcluida pelo teclado", () => {
  let tratar: Tratador;
  const teste = comServidorEUsuario((p, r) => tratar(p, r));
  const finalizada = venda("40", { status: "FINALIZADA", numero: 12, serie: "1", pagamentos: [{ forma: "CARTAO_DEBITO", valor: "40" }] });
  const emissoes = () => teste.servidor.pedidos.filter((p) => p.metodo === "POST" && p.caminho === "/api/v1/fiscal/documentos");

  function abrirConcluida() {
    const aoFechar = vi.fn();
    render(
      <QueryClientProvider client={novoCacheDeConsultas()}>
        <VendaConcluida venda={finalizada} aoFechar={aoFechar} />
      </QueryClientProvider>,
    );
    const d = screen.getByRole("dialog", { name: "Venda realizada com sucesso!" });
    return { d, aoFechar };
  }

  it("Shift+Tab até Emitir NFC-e e Enter emite a nota; Enter fora de um botão começa a próxima venda", async () => {
    tratar = (_p, res) => json(res, 201, { success: true, data: { id: "d1", numero: 7, chave: "35".padEnd(44, "1"), status: "AUTORIZADO" } });
    const u = usuarioDaTela();
    const { d, aoFechar } = abrirConcluida();
    expect(within(d).getByRole("button", { name: "Nova venda" })).toHaveFocus();
    await u.keyboard("{Shift>}{Tab}{/Shift}");
    expect(within(d).getByRole("button", { name: "Emitir NFC-e" })).toHaveFocus();
    await u.keyboard("{Enter}");
    expect(await within(d).findByText("NFC-e autorizada · nº 7")).toBeInTheDocument();
    expect(emissoes()).toHaveLength(1);
    expect(JSON.parse(emissoes()[0].corpo)).toEqual({ sale_id: "v1", modelo: 65 });
    expect(aoFechar).not.toHaveBeenCalled();

    // the pressed button is gone; the focus stays in the dialog, on no button
    expect(d.contains(document.activeElement) && !(document.activeElement instanceof HTMLButtonElement)).toBe(true);
    await u.keyboard("{Enter}");
    expect(aoFechar).toHaveBeenCalledTimes(1);
  });

  it("Espaço em Tentar de novo repete a emissão com a mesma chave; Espaço em Nova venda fecha", async () => {
    tratar = (_p, res) => json(res, 502, { success: false, error: { code: "SEFAZ_INDISPONIVEL", message: "A SEFAZ não respondeu" } });
    const u = usuarioDaTela();
    const { d, aoFechar } = abrirConcluida();
    await u.keyboard("{Shift>}{Tab}{/Shift}{Enter}");
    expect(await within(d).findByText("A SEFAZ não respondeu")).toBeInTheDocument();
    within(d).getByRole("button", { name: "Tentar de novo" }).focus();
    await u.keyboard(" ");
    await waitFor(() => expect(emissoes()).toHaveLength(2));
    expect(emissoes()[1].cabecalhos["idempotency-key"]).toBe(emissoes()[0].cabecalhos["idempotency-key"]);
    expect(aoFechar).not.toHaveBeenCalled();
    within(d).getByRole("button", { name: "Nova venda" }).focus();
    await u.keyboard(" ");
    expect(aoFechar).toHaveBeenCalledTimes(1);
  });

  it.each(["{Enter}", " "])("%j with the focus on the dialog itself starts the next sale, once", async (tecla) => {
    const u = usuarioDaTela();
    const { d, aoFechar } = abrirConcluida();
    d.focus();
    expect(d).toHaveFocus();
    await u.keyboard(tecla);
    expect(aoFechar).toHaveBeenCalledTimes(1);
  });
});
