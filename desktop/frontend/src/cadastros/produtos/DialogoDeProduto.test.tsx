import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render, screen, waitFor, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { novoCacheDeConsultas } from "../../api/consultas";
import type { Produto } from "../../api/produtos";
import { comServidorEUsuario } from "../../testes/comServidor";
import { json } from "../../testes/servidorDeTeste";
import { colar, digitarNaBusca, usuarioDaTela, type UsuarioDaTela } from "../../testes/usuario";
import { DialogoDeProduto } from "./DialogoDeProduto";

function produto(id: string, codigo: string, descricao: string): Produto {
  return { id, codigo, descricao, tipo: "SIMPLES", unidade: "UN", pesavel: false, preco_custo: "1", preco_venda: "10", estoque_minimo: "0", controla_estoque: true, ativo: true };
}
const catalogo = [produto("p1", "10", "Arroz tipo 1 5kg"), produto("p2", "11", "Feijão carioca 1kg")];

/** The answer to POST /produtos. */
let resposta: { status: number; corpo: unknown };
beforeEach(() => {
  resposta = { status: 201, corpo: { success: true, data: produto("k1", "1", "Cesta") } };
});

const teste = comServidorEUsuario((p, res) => {
  const url = new URL(p.caminho, "http://x");
  if (p.metodo === "POST" && url.pathname === "/api/v1/produtos") return json(res, resposta.status, resposta.corpo);
  if (url.pathname === "/api/v1/produtos") {
    const termo = (url.searchParams.get("search") ?? "").toLowerCase();
    const achados = catalogo.filter((i) => i.descricao.toLowerCase().includes(termo));
    return json(res, 200, { success: true, data: achados, pagination: { page: 1, limit: 20, total: achados.length, total_pages: 1 } });
  }
  json(res, 200, { success: true, data: [], pagination: { page: 1, limit: 200, total: 0, total_pages: 0 } });
});

function novoProduto() {
  const u = usuarioDaTela();
  const aoFechar = vi.fn();
  render(
    <QueryClientProvider client={novoCacheDeConsultas()}>
      <DialogoDeProduto aberto produto={null} aoFechar={aoFechar} />
    </QueryClientProvider>,
  );
  return { u, aoFechar, d: screen.getByRole("dialog", { name: "Novo produto" }) };
}

async function kitComDescricaoEPreco(u: UsuarioDaTela, d: HTMLElement) {
  await colar(u, within(d).getByLabelText(/^Descrição\*?$/), "Cesta básica");
  await u.selectOptions(within(d).getByLabelText("Tipo"), "KIT");
  await u.click(within(d).getByRole("tab", { name: "Preços" }));
  await u.type(within(d).getByLabelText(/^Preço de venda\*?$/), "50");
  await u.click(within(d).getByRole("tab", { name: /^Geral/ }));
}

/** Picks a product for the kit from the picker, by keyboard. */
async function escolherComponente(u: UsuarioDaTela, d: HTMLElement, texto: string, descricao: string) {
  const kit = within(d).getByRole("group", { name: "Componentes do kit" });
  await u.click(within(kit).getByRole("button", { name: "Adicionar componente" }));
  const busca = await screen.findByRole("dialog", { name: "Buscar produto" });
  await digitarNaBusca(u, texto);
  await within(busca).findByRole("option", { name: new RegExp(descricao) });
  await u.keyboard("{Enter}");
  await waitFor(() => expect(screen.queryByRole("dialog", { name: "Buscar produto" })).toBeNull());
}

const postsDeProduto = () => teste.servidor.pedidos.filter((p) => p.metodo === "POST" && p.caminho === "/api/v1/produtos");

describe("kit no diálogo de produto", () => {
  it("um kit novo recebe seus componentes e é criado com eles", async () => {
    const { u, d, aoFechar } = novoProduto();
    await kitComDescricaoEPreco(u, d);
    const salvar = within(d).getByRole("button", { name: "Cadastrar produto" });
    expect(within(d).getByText("Um kit deve conter ao menos um componente.")).toBeInTheDocument();
    expect(salvar).toBeDisabled();

    await escolherComponente(u, d, "arroz", "Arroz tipo 1 5kg");
    await escolherComponente(u, d, "feij", "Feijão carioca 1kg");
    const kit = within(d).getByRole("group", { name: "Componentes do kit" });
    expect(within(kit).getByLabelText("Quantidade de Arroz tipo 1 5kg")).toHaveValue("1");
    expect(within(kit).getByLabelText("Quantidade de Feijão carioca 1kg")).toHaveValue("1");
    expect(within(d).getByText("Tudo pronto para salvar.")).toBeInTheDocument();

    await u.click(salvar);
    await waitFor(() => expect(aoFechar).toHaveBeenCalled());
    const corpo = JSON.parse(postsDeProduto()[0].corpo);
    expect(corpo.tipo).toBe("KIT");
    expect(corpo.itens_kit).toEqual([
      { component_id: "p1", quantidade: "1" },
      { component_id: "p2", quantidade: "1" },
    ]);
    expect(corpo).not.toHaveProperty("estoque_inicial");
  });

  it("escolher o mesmo produto de novo soma um; a quantidade deve ser maior que zero e aceita vírgula", async () => {
    const { u, d, aoFechar } = novoProduto();
    await kitComDescricaoEPreco(u, d);
    const salvar = within(d).getByRole("button", { name: "Cadastrar produto" });
    await escolherComponente(u, d, "feij", "Feijão carioca 1kg");
    await escolherComponente(u, d, "feij", "Feijão carioca 1kg");
    const kit = within(d).getByRole("group", { name: "Componentes do kit" });
    const quantidade = within(kit).getByLabelText("Quantidade de Feijão carioca 1kg");
    expect(quantidade).toHaveValue("2");
    await u.clear(quantidade);
    await u.type(quantidade, "0");
    expect(within(kit).getByRole("alert")).toHaveTextContent("A quantidade de cada componente deve ser maior que zero");
    expect(salvar).toBeDisabled();
    await u.clear(quantidade);
    await u.type(quantidade, "1,5");
    expect(within(d).getByText("Tudo pronto para salvar.")).toBeInTheDocument();

    await u.click(salvar);
    await waitFor(() => expect(aoFechar).toHaveBeenCalled());
    expect(JSON.parse(postsDeProduto()[0].corpo).itens_kit).toEqual([{ component_id: "p2", quantidade: "1.5" }]);
  });
});

describe("uma recusa ao salvar é trazida à vista", () => {
  const rolados: Element[] = [];
  const original = Element.prototype.scrollIntoView;
  beforeEach(() => {
    rolados.length = 0;
    Element.prototype.scrollIntoView = function (this: Element) {
      rolados.push(this);
    };
  });
  afterEach(() => {
    Element.prototype.scrollIntoView = original;
  });

  const recusa = (error: object) => ({ status: 422, corpo: { success: false, error } });
  it.each([
    ["sob os componentes, a de um campo", recusa({ code: "VALIDATION_ERROR", message: "Existem campos inválidos", fields: { itens_kit: "Componente repetido na lista" } }), "Componente repetido na lista"],
    ["na caixa de erro, a sem campo", recusa({ code: "COMPONENT_NOT_FOUND", message: "Um dos componentes informados não existe" }), "Um dos componentes informados não existe"],
  ])("%s", async (_onde, r, texto) => {
    resposta = r;
    const { u, d, aoFechar } = novoProduto();
    await kitComDescricaoEPreco(u, d);
    await escolherComponente(u, d, "arroz", "Arroz tipo 1 5kg");
    rolados.length = 0;
    await u.click(within(d).getByRole("button", { name: "Cadastrar produto" }));
    const alerta = (await within(d).findByText(texto)).closest('[role="alert"]');
    expect(alerta).not.toBeNull();
    await waitFor(() => expect(rolados).toContain(alerta));
    expect(aoFechar).not.toHaveBeenCalled();
  });
});
