import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { novoCacheDeConsultas } from "../api/consultas";
import { definirServidor } from "../configuracao";
import { estadoDaSessao } from "../sessao/estadoDaSessao";
import { json, servidorDeTeste, type Pedido } from "../testes/servidorDeTeste";
import { usuarioDaTela } from "../testes/usuario";
import Financeiro from "./Financeiro";

let servidor: Awaited<ReturnType<typeof servidorDeTeste>>;
let resumoFalha: boolean;

const carteira = { vencido: "12.5", qtd_vencido: 1, hoje: "0", qtd_hoje: 0, proximos_7_dias: "0", em_aberto: "12.5", proximos_30_dias: "12.5" };

function responder(p: Pedido, res: Parameters<typeof json>[0]) {
  if (p.caminho.startsWith("/api/v1/financeiro/resumo")) {
    if (resumoFalha) return json(res, 500, { success: false, error: { code: "DATABASE_ERROR", message: "Erro ao acessar o banco de dados" } });
    return json(res, 200, { success: true, data: { pagar: carteira, receber: carteira, previsto_30_dias: "0" } });
  }
  return json(res, 200, { success: true, data: [], pagination: { page: 1, limit: 20, total: 0, total_pages: 0 } });
}

beforeEach(async () => {
  resumoFalha = false;
  servidor = await servidorDeTeste(responder);
  definirServidor(servidor.endereco);
  estadoDaSessao.getState().entrar({
    access_token: "a",
    refresh_token: "r",
    usuario: { id: "u1", nome: "Ana", email: "a@loja.com", username: "ana", company_id: "c1", empresa: "Boa Vista", roles: [], permissions: ["*"] },
  });
});

afterEach(async () => {
  cleanup();
  estadoDaSessao.getState().sair();
  await servidor.fechar();
});

function montar() {
  render(
    <QueryClientProvider client={novoCacheDeConsultas()}>
      <Financeiro />
    </QueryClientProvider>,
  );
}

const listas = () => servidor.pedidos.filter((p) => p.caminho.startsWith("/api/v1/financeiro/contas-"));

describe("Financeiro", () => {
  it("um resumo que falhou mostra o erro, não zeros", async () => {
    resumoFalha = true;
    montar();
    expect(await screen.findByText("Erro ao acessar o banco de dados", {}, { timeout: 5000 })).toBeInTheDocument();
    expect(screen.queryByText("nenhuma conta")).not.toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "A pagar vencido" })).not.toBeInTheDocument();
  });

  it("o cartão de vencidos abre a carteira só com vencidos; trocar de carteira mantém o filtro e volta à página 1", async () => {
    const u = usuarioDaTela();
    montar();
    await screen.findByText("Nenhum título a pagar nesta seleção");
    expect(listas()[0].caminho).toBe("/api/v1/financeiro/contas-pagar?page=1&limit=20&em_aberto=true");

    await u.click(await screen.findByRole("button", { name: "A receber vencido" }));
    await waitFor(() => expect(listas().at(-1)!.caminho).toBe("/api/v1/financeiro/contas-receber?page=1&limit=20&vencidos=true"));
    expect(screen.getByRole("combobox")).toHaveValue("VENCIDOS");

    await u.click(screen.getByRole("tab", { name: "Contas a pagar" }));
    await waitFor(() => expect(listas().at(-1)!.caminho).toBe("/api/v1/financeiro/contas-pagar?page=1&limit=20&vencidos=true"));
    await screen.findByText("Nenhum título a pagar nesta seleção");
    const vazio = screen.getByText(/As contas nascem das compras/);
    expect(vazio.textContent).toBe("As contas nascem das compras a prazo, ou pelo botão Conta a pagar no topo.");
  });
});
