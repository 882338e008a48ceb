import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { MemoryRouter } from "react-router";
import { novoCacheDeConsultas } from "../api/consultas";
import { configuracaoDaInterface, definirServidor } from "../configuracao";
import { SECOES, secoesVisiveis } from "../configuracoes/secoes";
import Financeiro from "../financeiro/Financeiro";
import type { Titulo } from "../financeiro/api";
import { estadoDaSessao } from "../sessao/estadoDaSessao";
import { json, servidorDeTeste, type Pedido } from "../testes/servidorDeTeste";
import { usuarioDaTela } from "../testes/usuario";
import DialogoDeBoleto from "./DialogoDeBoleto";
import type { Boleto } from "./api";

const titulo: Titulo = {
  id: "t1",
  carteira: "RECEBER",
  parceiro_id: "c1",
  origem_id: null,
  category_id: null,
  documento: null,
  descricao: "Venda a prazo",
  parcela: 1,
  total_parcelas: 1,
  vencimento: "2099-01-10",
  valor_original: "50",
  valor_pago: "0",
  juros: "0",
  multa: "0",
  desconto: "0",
  saldo: "50",
  status: "ABERTO",
  quitado_em: null,
  observacao: null,
  parceiro: "Cliente Pagador",
  vencido: false,
};

const base: Boleto = {
  id: "b1",
  titulo_id: "t1",
  banco: "INTER",
  ambiente: "SANDBOX",
  seu_numero: "QZ7",
  codigo_solicitacao: "cob-1",
  situacao: "A_RECEBER",
  valor: "50",
  vencimento: "2099-01-10T00:00:00Z",
  nosso_numero: "1",
  linha_digitavel: "07790.00009 00000",
  codigo_barras: "0779",
  pix_copia_e_cola: "00020101pix",
  valor_recebido: null,
  recebido_em: null,
  origem_recebimento: null,
  baixado: false,
  motivo_cancelamento: null,
  erro: null,
  consultado_em: "2026-12-17T10:00:00Z",
  created_at: "2026-12-17T10:00:00Z",
  updated_at: "2026-12-17T10:00:00Z",
};

let servidor: Awaited<ReturnType<typeof servidorDeTeste>>;
let slips: Boleto[];

function responder(p: Pedido, res: Parameters<typeof json>[0]) {
  if (p.caminho.startsWith("/api/v1/boletos/b1/simular-pagamento")) {
    slips = [{ ...base, situacao: "RECEBIDO", valor_recebido: "50", recebido_em: "2099-01-05T00:00:00Z", origem_recebimento: "PIX", baixado: true }];
    return json(res, 200, { success: true, data: slips[0] });
  }
  if (p.caminho.startsWith("/api/v1/boletos")) return json(res, 200, { success: true, data: slips });
  if (p.caminho.startsWith("/api/v1/financeiro/contas-receber/t1"))
    return json(res, 200, { success: true, data: { ...titulo, ...(slips[0]?.baixado ? { status: "QUITADO", saldo: "0" } : {}) } });
  if (p.caminho.startsWith("/api/v1/financeiro/contas-receber"))
    return json(res, 200, { success: true, data: [titulo], pagination: { page: 1, limit: 20, total: 1, total_pages: 1 } });
  if (p.caminho.startsWith("/api/v1/financeiro/resumo")) {
    const c = { vencido: "0", qtd_vencido: 0, hoje: "0", qtd_hoje: 0, proximos_7_dias: "0", em_aberto: "0", proximos_30_dias: "0" };
    return json(res, 200, { success: true, data: { pagar: c, receber: c, previsto_30_dias: "0" } });
  }
  return json(res, 200, { success: true, data: [], pagination: { page: 1, limit: 20, total: 0, total_pages: 0 } });
}

beforeEach(async () => {
  slips = [base];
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
  configuracaoDaInterface.recursos.boletos = false;
  estadoDaSessao.getState().sair();
  await servidor.fechar();
});

function montar(conteudo: React.ReactNode) {
  render(
    <MemoryRouter>
      <QueryClientProvider client={novoCacheDeConsultas()}>{conteudo}</QueryClientProvider>
    </MemoryRouter>,
  );
}

describe("Boletos", () => {
  it("como sai de fábrica: nem seção Boletos nem ação de boleto nas contas a receber", async () => {
    expect(secoesVisiveis(SECOES, () => true, "servidor").map((s) => s.id)).not.toContain("boletos");
    const u = usuarioDaTela();
    montar(<Financeiro />);
    await u.click(await screen.findByRole("tab", { name: "Contas a receber" }));
    const tabela = await screen.findByRole("table", { name: "Contas a receber" });
    await within(tabela).findByText("Venda a prazo");
    expect(within(tabela).queryByRole("button", { name: "Boleto" })).not.toBeInTheDocument();
  });

  it("ligado: a linha abre o boleto, copia a linha digitável e o pagamento simulado mostra Pago por Pix", async () => {
    configuracaoDaInterface.recursos.boletos = true;
    const u = usuarioDaTela();
    montar(<Financeiro />);
    await u.click(await screen.findByRole("tab", { name: "Contas a receber" }));
    const tabela = await screen.findByRole("table", { name: "Contas a receber" });
    await u.click(await within(tabela).findByRole("button", { name: "Boleto" }));
    const dialogo = await screen.findByRole("dialog", { name: "Boleto" });
    await within(dialogo).findByText("Aguardando pagamento");
    expect(servidor.pedidos.some((p) => p.caminho === "/api/v1/boletos?titulo_id=t1")).toBe(true);
    const copiar = within(dialogo).getAllByRole("button", { name: "Copiar" });
    expect(copiar).toHaveLength(2);
    await u.click(copiar[0]);
    expect(await within(dialogo).findByRole("button", { name: "Copiado" })).toBeInTheDocument();

    await u.click(within(dialogo).getByRole("button", { name: "Simular pagamento" }));
    await waitFor(() => expect(servidor.pedidos.some((p) => p.caminho.endsWith("/simular-pagamento"))).toBe(true));
    const pedido = servidor.pedidos.find((p) => p.caminho.endsWith("/simular-pagamento"))!;
    expect(JSON.parse(pedido.corpo)).toEqual({ pagar_com: "PIX" });
    // The receivable is read again: settled, it shows how it was paid.
    expect(await within(dialogo).findByText(/^Pago por Pix em/)).toBeInTheDocument();
  });

  it("conta já paga por boleto: mostra como foi paga; sem boleto vivo e sem permissão, só o aviso", async () => {
    slips = [{ ...base, situacao: "RECEBIDO", valor_recebido: "51.2", recebido_em: "2099-01-05T00:00:00Z", origem_recebimento: "PIX", baixado: true }];
    montar(<DialogoDeBoleto titulo={titulo} aoFechar={() => {}} />);
    const texto = await screen.findByText(/^Pago por Pix em/);
    expect(texto.textContent).toMatch(/^Pago por Pix em \d\d\/01\/2099 · R\$\s51,20$/);
    cleanup();
    slips = [];
    estadoDaSessao.getState().entrar({
      access_token: "a",
      refresh_token: "r",
      usuario: { id: "u1", nome: "Ana", email: "a@loja.com", username: "ana", company_id: "c1", empresa: "Boa Vista", roles: [], permissions: ["financial.read"] },
    });
    montar(<DialogoDeBoleto titulo={titulo} aoFechar={() => {}} />);
    expect(await screen.findByText("Esta conta não tem boleto em aberto.")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Gerar boleto" })).not.toBeInTheDocument();
  });
});
