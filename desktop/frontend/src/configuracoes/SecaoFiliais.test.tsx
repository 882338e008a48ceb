import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { novoCacheDeConsultas } from "../api/consultas";
import { definirServidor } from "../configuracao";
import { estadoDaSessao } from "../sessao/estadoDaSessao";
import { json, servidorDeTeste, type Pedido } from "../testes/servidorDeTeste";
import { usuarioDaTela } from "../testes/usuario";
import SecaoFiliais from "./SecaoFiliais";
import type { Filial } from "./tipos";

const matriz: Filial = { id: "f1", codigo: "001", nome: "Matriz", cnpj: "11222333000181", matriz: true, permite_estoque_negativo: false, ativo: true };
const centro: Filial = { id: "f2", codigo: "002", nome: "Loja Centro", matriz: false, permite_estoque_negativo: false, ativo: true };

let servidor: Awaited<ReturnType<typeof servidorDeTeste>>;
let filiais: Filial[];
/** What the server answers to writes, in order; a write with nothing left here is accepted. */
let recusas: { status: number; code: string; message: string; fields?: Record<string, string> }[];

const escritas = () => servidor.pedidos.filter((p) => p.metodo !== "GET");
const leiturasDaLista = () => servidor.pedidos.filter((p) => p.metodo === "GET" && p.caminho.startsWith("/api/v1/filiais")).length;

function responder(p: Pedido, res: Parameters<typeof json>[0]) {
  if (p.metodo === "GET") {
    return json(res, 200, { success: true, data: filiais, pagination: { page: 1, limit: 100, total: filiais.length, total_pages: 1 } });
  }
  const recusa = recusas.shift();
  if (recusa) {
    const { status, ...erro } = recusa;
    return json(res, status, { success: false, error: erro });
  }
  if (p.metodo === "POST") {
    const nova = { ...JSON.parse(p.corpo), id: "f" + (filiais.length + 1), matriz: false };
    filiais = [...filiais, nova];
    return json(res, 201, { success: true, data: nova });
  }
  if (p.metodo === "DELETE") {
    filiais = filiais.filter((f) => "/api/v1/filiais/" + f.id !== p.caminho);
    res.writeHead(204).end();
  }
}

beforeEach(async () => {
  filiais = [matriz, centro];
  recusas = [];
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

async function montar() {
  render(
    <QueryClientProvider client={novoCacheDeConsultas()}>
      <SecaoFiliais />
    </QueryClientProvider>,
  );
  return screen.findByRole("list", { name: "Filiais" });
}

describe("diálogo da filial", () => {
  it("nada vai ao servidor com um campo inválido; uma recusa mantém o diálogo aberto e deixa salvar de novo", async () => {
    const u = usuarioDaTela();
    await montar();
    await u.click(screen.getByRole("button", { name: "Nova filial" }));
    const d = screen.getByRole("dialog", { name: "Nova filial" });
    const salvar = within(d).getByRole("button", { name: "Salvar" });

    await u.click(salvar);
    expect(within(d).getByText("Informe o código")).toBeInTheDocument();
    expect(within(d).getByText("Informe o nome")).toBeInTheDocument();
    expect(escritas()).toHaveLength(0);

    await u.type(within(d).getByRole("textbox", { name: "Código" }), "002");
    await u.type(within(d).getByRole("textbox", { name: "Nome" }), "Loja Norte");
    recusas.push({ status: 409, code: "CONFLICT", message: "Já existe uma filial com esse código.", fields: { codigo: "Código em uso" } });
    await u.click(salvar);
    expect(await within(d).findByText("Já existe uma filial com esse código.")).toHaveAttribute("role", "alert");
    expect(within(d).getByText("Código em uso")).toBeInTheDocument();
    expect(within(d).queryByText("Informe o nome")).toBeNull();
    expect(salvar).toBeEnabled();

    const listasAntes = leiturasDaLista();
    await u.click(salvar);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(escritas().map((p) => [p.metodo, p.caminho])).toEqual([
      ["POST", "/api/v1/filiais"],
      ["POST", "/api/v1/filiais"],
    ]);
    expect(JSON.parse(escritas()[1].corpo)).toMatchObject({ codigo: "002", nome: "Loja Norte" });
    expect(await screen.findByText("Loja Norte")).toBeInTheDocument();
    expect(leiturasDaLista()).toBeGreaterThan(listasAntes);
  });

  it("Cancelar fecha sem enviar nada", async () => {
    const u = usuarioDaTela();
    await montar();
    await u.click(screen.getByRole("button", { name: "Editar Loja Centro" }));
    const d = screen.getByRole("dialog", { name: "Filial Loja Centro" });
    await u.click(within(d).getByRole("button", { name: "Cancelar" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(escritas()).toHaveLength(0);
  });
});

describe("exclusão de filial", () => {
  it("pede confirmação, Voltar desiste, a recusa do servidor fica acima da lista e a exclusão aceita tira a linha", async () => {
    const u = usuarioDaTela();
    const lista = await montar();
    expect(within(lista).queryByRole("button", { name: "Excluir Matriz" })).toBeNull();

    await u.click(within(lista).getByRole("button", { name: "Excluir Loja Centro" }));
    expect(within(lista).getByText("Excluir Loja Centro?")).toBeInTheDocument();
    await u.click(within(lista).getByRole("button", { name: "Voltar" }));
    expect(within(lista).queryByText("Excluir Loja Centro?")).toBeNull();
    expect(escritas()).toHaveLength(0);

    recusas.push({ status: 409, code: "CONFLICT", message: "A filial tem movimento e não se exclui." });
    await u.click(within(lista).getByRole("button", { name: "Excluir Loja Centro" }));
    await u.click(within(lista).getByRole("button", { name: "Excluir" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("A filial tem movimento e não se exclui.");
    expect(within(lista).queryByText("Excluir Loja Centro?")).toBeNull();

    // asking again clears the old refusal
    await u.click(within(lista).getByRole("button", { name: "Excluir Loja Centro" }));
    expect(screen.queryByRole("alert")).toBeNull();
    await u.click(within(lista).getByRole("button", { name: "Excluir" }));
    await waitFor(() => expect(screen.queryByText("Loja Centro")).toBeNull());
    expect(screen.queryByRole("alert")).toBeNull();
    expect(escritas().map((p) => [p.metodo, p.caminho])).toEqual([
      ["DELETE", "/api/v1/filiais/f2"],
      ["DELETE", "/api/v1/filiais/f2"],
    ]);
  });
});
