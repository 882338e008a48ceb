import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { novoCacheDeConsultas } from "../api/consultas";
import { definirServidor } from "../configuracao";
import { estadoDaSessao } from "../sessao/estadoDaSessao";
import { json, servidorDeTeste, type Pedido } from "../testes/servidorDeTeste";
import { usuarioDaTela } from "../testes/usuario";
import type { Titulo } from "./api";
import TitulosDaOrigem from "./TitulosDaOrigem";

function titulo(p: Partial<Titulo>): Titulo {
  return {
    id: "t1",
    carteira: "PAGAR",
    parceiro_id: null,
    origem_id: "compra-1",
    category_id: null,
    documento: "NF 10",
    descricao: "Compra 7 - parcela 1/2",
    parcela: 1,
    total_parcelas: 2,
    vencimento: "2026-03-10T00:00:00Z",
    valor_original: "1500",
    valor_pago: "0",
    juros: "0",
    multa: "0",
    desconto: "0",
    saldo: "1500",
    status: "ABERTO",
    quitado_em: null,
    observacao: null,
    vencido: false,
    ...p,
  };
}

let servidor: Awaited<ReturnType<typeof servidorDeTeste>>;
let titulos: Titulo[];
let recusas: { status: number; code: string; message: string }[];

function responder(p: Pedido, res: Parameters<typeof json>[0]) {
  if (p.metodo === "GET") {
    return json(res, 200, { success: true, data: titulos, pagination: { page: 1, limit: 100, total: titulos.length, total_pages: 1 } });
  }
  const recusa = recusas.shift();
  if (recusa) {
    const { status, ...erro } = recusa;
    return json(res, status, { success: false, error: erro });
  }
  titulos = titulos.map((t) => (p.caminho.includes(t.id) ? { ...t, status: "QUITADO", saldo: "0" } : t));
  return json(res, 200, { success: true, data: titulos[0] });
}

function entrar(permissions: string[]) {
  estadoDaSessao.getState().entrar({
    access_token: "a",
    refresh_token: "r",
    usuario: { id: "u1", nome: "Ana", email: "a@loja.com", username: "ana", company_id: "c1", empresa: "Boa Vista", roles: [], permissions },
  });
}

beforeEach(async () => {
  titulos = [
    titulo({}),
    titulo({ id: "t2", parcela: 2, vencimento: "2026-04-10T00:00:00Z", status: "CANCELADO", observacao: "Cancelado: x" }),
  ];
  recusas = [];
  servidor = await servidorDeTeste(responder);
  definirServidor(servidor.endereco);
  entrar(["*"]);
});

afterEach(async () => {
  cleanup();
  estadoDaSessao.getState().sair();
  await servidor.fechar();
});

function montar() {
  return render(
    <QueryClientProvider client={novoCacheDeConsultas()}>
      <TitulosDaOrigem carteira="PAGAR" origemId="compra-1" />
    </QueryClientProvider>,
  );
}

const baixas = () => servidor.pedidos.filter((p) => p.metodo === "POST");

describe("TitulosDaOrigem", () => {
  it("lista os títulos da compra sem os cancelados e lê o filtro pela origem", async () => {
    montar();
    const secao = await screen.findByRole("region", { name: "Contas a pagar desta compra" });
    await within(secao).findByText("1/2");
    expect(within(secao).queryByText("2/2")).not.toBeInTheDocument();
    expect(within(secao).getByText("Em aberto")).toBeInTheDocument();
    expect(within(secao).getByText("10/03/2026")).toBeInTheDocument();
    const get = servidor.pedidos.find((p) => p.metodo === "GET")!;
    expect(get.caminho).toBe("/api/v1/financeiro/contas-pagar?page=1&limit=100&origem_id=compra-1");
  });

  it("com todos cancelados ainda os mostra, sem botão", async () => {
    titulos = titulos.map((t) => ({ ...t, status: "CANCELADO" as const }));
    montar();
    await screen.findByText("2/2");
    expect(screen.getAllByText("Cancelado")).toHaveLength(2);
    expect(screen.queryByRole("button", { name: "Registrar pagamento" })).not.toBeInTheDocument();
    expect(screen.getAllByText("—")).toHaveLength(2);
  });

  it("registra o pagamento com uma chave nova a cada tentativa e mostra a recusa dentro do diálogo", async () => {
    const u = usuarioDaTela();
    recusas = [{ status: 500, code: "DATABASE_ERROR", message: "Erro ao acessar o banco de dados" }];
    montar();
    await u.click(await screen.findByRole("button", { name: "Registrar pagamento" }));
    const d = screen.getByRole("dialog", { name: "Registrar pagamento" });
    const principal = within(d).getByLabelText("Principal");
    expect(principal).toHaveValue("1500,00");
    await u.clear(principal);
    await u.type(principal, "1.234,56");
    await u.type(within(d).getByLabelText("Juros"), "5");
    expect(within(d).getByTestId("total-da-baixa")).toHaveTextContent("1.239,56");
    await u.click(within(d).getByRole("button", { name: "Baixar parcialmente" }));
    await within(d).findByText("Erro ao acessar o banco de dados");

    await u.click(within(d).getByRole("button", { name: "Baixar parcialmente" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
    const [primeira, segunda] = baixas();
    expect(primeira.caminho).toBe("/api/v1/financeiro/contas-pagar/t1/baixar");
    expect(JSON.parse(primeira.corpo)).toEqual({ valor: "1234.56", juros: "5.00", forma: "DINHEIRO" });
    expect(primeira.cabecalhos["idempotency-key"]).toBeTruthy();
    expect(segunda.cabecalhos["idempotency-key"]).not.toBe(primeira.cabecalhos["idempotency-key"]);
    // The list is read again and shows the title paid.
    await screen.findByText("Pago");
  });

  it("principal mais desconto acima do saldo bloqueia a confirmação", async () => {
    const u = usuarioDaTela();
    montar();
    await u.click(await screen.findByRole("button", { name: "Registrar pagamento" }));
    const d = screen.getByRole("dialog");
    await u.type(within(d).getByLabelText("Desconto"), "0,01");
    expect(within(d).getByText("O principal mais o desconto não podem passar do saldo (R$ 1.500,00).")).toBeInTheDocument();
    expect(within(d).getByRole("button", { name: "Quitar título" })).toBeDisabled();
    await u.clear(within(d).getByLabelText("Principal"));
    await u.type(within(d).getByLabelText("Principal"), "1.234,5.6");
    expect(within(d).getByText("Valor inválido")).toBeInTheDocument();
    expect(within(d).getByRole("button", { name: "Baixar parcialmente" })).toBeDisabled();
    expect(baixas()).toHaveLength(0);
  });

  it("sem financial.read não mostra nada nem consulta", async () => {
    estadoDaSessao.getState().sair();
    entrar(["purchases.read"]);
    const { container } = montar();
    await new Promise((r) => setTimeout(r, 50));
    expect(container).toBeEmptyDOMElement();
    expect(servidor.pedidos).toHaveLength(0);
  });
});
