import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { render, screen, waitFor, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { novoCacheDeConsultas } from "../../api/consultas";
import { definirServidor } from "../../configuracao";
import { estadoDaSessao } from "../../sessao/estadoDaSessao";
import { json, servidorDeTeste } from "../../testes/servidorDeTeste";
import { colar, usuarioDaTela } from "../../testes/usuario";
import { CadastroDePessoas } from "./CadastroDePessoas";

let servidor: Awaited<ReturnType<typeof servidorDeTeste>>;
let recusa: { status: number; code: string; message: string; fields?: Record<string, string> } | null;

beforeEach(async () => {
  recusa = null;
  servidor = await servidorDeTeste((p, res) => {
    if (p.metodo === "GET") return json(res, 200, { success: true, data: [], pagination: { page: 1, limit: 20, total: 0, total_pages: 0 } });
    if (recusa) {
      const { status, ...erro } = recusa;
      return json(res, status, { success: false, error: erro });
    }
    return json(res, 201, { success: true, data: { id: "c1", ...JSON.parse(p.corpo) } });
  });
  definirServidor(servidor.endereco);
  estadoDaSessao.getState().entrar({
    access_token: "a",
    refresh_token: "r",
    usuario: { id: "u1", nome: "Ana", email: "a@loja.com", username: "ana", company_id: "c1", empresa: "Boa Vista", roles: [], permissions: ["customers.read", "customers.create"] },
  });
});

afterEach(async () => {
  estadoDaSessao.getState().sair();
  await servidor.fechar();
});

async function novoCliente() {
  const u = usuarioDaTela();
  render(
    <QueryClientProvider client={novoCacheDeConsultas()}>
      <CadastroDePessoas variante="cliente" />
    </QueryClientProvider>,
  );
  await screen.findByText("Nenhum cliente encontrado");
  await u.click(screen.getByRole("button", { name: "Novo cliente" }));
  const d = screen.getByRole("dialog", { name: "Novo cliente" });
  await colar(u, within(d).getByLabelText(/^Nome/), "Ana Souza");
  return { u, d };
}

describe("recusas do servidor no formulário de pessoa", () => {
  it("uma mensagem só para o CEP aparece sob o CEP, na aba Endereço, e a caixa de erro fica vazia", async () => {
    const { u, d } = await novoCliente();
    recusa = { status: 422, code: "VALIDATION_ERROR", message: "Existem campos inválidos", fields: { cep: "CEP inválido" } };
    await u.click(within(d).getByRole("button", { name: "Cadastrar" }));
    await waitFor(() => expect(within(d).getByRole("tab", { name: /Endereço/ })).toHaveAttribute("aria-selected", "true"));
    expect(within(d).getByLabelText("CEP")).toHaveAccessibleDescription("CEP inválido");
    expect(within(d).queryByText("Existem campos inválidos")).toBeNull();
  });

  it("uma mensagem de campo que o formulário não tem vai para a caixa de erro com o próprio texto", async () => {
    const { u, d } = await novoCliente();
    recusa = { status: 422, code: "VALIDATION_ERROR", message: "Existem campos inválidos", fields: { data_nascimento: "A data não pode ser futura" } };
    await u.click(within(d).getByRole("button", { name: "Cadastrar" }));
    expect(await within(d).findByText("A data não pode ser futura")).toBeInTheDocument();
  });

  it("um limite de crédito que não é número deixa o botão desabilitado e nada vai ao servidor", async () => {
    const { u, d } = await novoCliente();
    await u.click(within(d).getByRole("tab", { name: "Crédito" }));
    await u.type(within(d).getByLabelText("Limite de crédito"), "1,5,0");
    expect(within(d).getByLabelText("Limite de crédito")).toHaveAccessibleDescription("Valor inválido");
    expect(within(d).getByRole("button", { name: "Cadastrar" })).toBeDisabled();
    await u.clear(within(d).getByLabelText("Limite de crédito"));
    await u.type(within(d).getByLabelText("Limite de crédito"), "150,50");
    await u.click(within(d).getByRole("button", { name: "Cadastrar" }));
    await waitFor(() => expect(servidor.pedidos.filter((p) => p.metodo === "POST")).toHaveLength(1));
    expect(JSON.parse(servidor.pedidos.find((p) => p.metodo === "POST")!.corpo)).toMatchObject({ nome: "Ana Souza", limite_credito: "150.5" });
  });
});
