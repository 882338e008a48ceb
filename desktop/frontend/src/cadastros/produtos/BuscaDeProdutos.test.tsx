import { beforeEach, describe, expect, it, vi } from "vitest";
import { render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { novoCacheDeConsultas } from "../../api/consultas";
import type { Produto } from "../../api/produtos";
import { comServidorEUsuario } from "../../testes/comServidor";
import { espera, json } from "../../testes/servidorDeTeste";
import { digitarNaBusca, usuarioDaTela } from "../../testes/usuario";
import { BuscaDeProdutos } from "./BuscaDeProdutos";

function produto(id: string, codigo: string, descricao: string, extra: Partial<Produto> = {}): Produto {
  return { id, codigo, descricao, tipo: "SIMPLES", unidade: "UN", pesavel: false, preco_custo: "1", preco_venda: "10", estoque_minimo: "0", controla_estoque: true, ativo: true, ...extra };
}

const catalogo = [
  produto("p1", "10", "Cerveja Pilsen lata", { codigo_barras: "7891000000011", marca: "Serra" }),
  produto("p2", "11", "Cerveja Puro Malte", { codigo_barras: "7891000000028", preco_promocional: "8", promocao_ativa: true }),
  produto("p4", "KIT12", "Caixa com 12 latas", { tipo: "KIT" }),
  produto("p3", "12", "Cerveja Escura", { codigo_barras: "7891000000035" }),
];
const soPorCodigo = produto("p9", "99", "Refrigerante 2L", { codigo_barras: "7894900011517" });

/** How long the search answers take; the direct lookup answers at once. */
let atrasoDaBusca = 0;
let falhaDoCodigo: number | null = null;

beforeEach(() => {
  atrasoDaBusca = 0;
  falhaDoCodigo = null;
});

const teste = comServidorEUsuario(async (p, res) => {
  const url = new URL(p.caminho, "http://x");
  if (url.pathname.startsWith("/api/v1/produtos/codigo-barras/")) {
    if (falhaDoCodigo) return json(res, falhaDoCodigo, { success: false, error: { code: "X", message: falhaDoCodigo === 404 ? "Produto não encontrado" : "Falha do servidor" } });
    const codigo = decodeURIComponent(url.pathname.split("/").pop()!);
    const achado = [...catalogo, soPorCodigo].find((i) => i.codigo_barras === codigo || i.codigo === codigo);
    return achado ? json(res, 200, { success: true, data: achado }) : json(res, 404, { success: false, error: { code: "PRODUCT_NOT_FOUND", message: "Produto não encontrado" } });
  }
  await espera(atrasoDaBusca);
  const termo = (url.searchParams.get("search") ?? "").toLowerCase();
  const achados = catalogo.filter((i) => i.descricao.toLowerCase().includes(termo) || i.codigo === termo || i.codigo_barras === termo);
  return json(res, 200, { success: true, data: achados, pagination: { page: 1, limit: 20, total: achados.length, total_pages: 1 } });
});

function montar(textoInicial?: string) {
  const aoEscolher = vi.fn();
  const atrasTeclas = vi.fn();
  window.addEventListener("keydown", atrasTeclas);
  render(
    <QueryClientProvider client={novoCacheDeConsultas()}>
      <BuscaDeProdutos aberta textoInicial={textoInicial} aoEscolher={aoEscolher} aoFechar={() => {}} />
    </QueryClientProvider>,
  );
  return { aoEscolher, atrasTeclas, entrada: screen.getByRole("combobox", { name: "Buscar produto" }) };
}

const destacado = () => screen.getAllByRole("option").findIndex((o) => o.getAttribute("aria-selected") === "true");
const buscas = () => teste.servidor.pedidos.filter((p) => p.caminho.startsWith("/api/v1/produtos?"));
const diretas = () => teste.servidor.pedidos.filter((p) => p.caminho.startsWith("/api/v1/produtos/codigo-barras/"));

describe("BuscaDeProdutos", () => {
  it("as setas movem o destaque dentro da lista e Enter escolhe o destacado; nenhuma tecla chega à tela de trás", async () => {
    const u = usuarioDaTela();
    const { aoEscolher, atrasTeclas, entrada } = montar();
    expect(screen.getByText("Digite ao menos duas letras para buscar.")).toBeInTheDocument();
    await digitarNaBusca(u, "cerveja", entrada);
    await waitFor(() => expect(screen.getAllByRole("option")).toHaveLength(3));
    expect(screen.queryByText("Caixa com 12 latas")).toBeNull();
    expect(buscas().map((p) => new URL(p.caminho, "http://x").searchParams.get("ativo"))).toContain("true");
    expect(destacado()).toBe(0);
    await u.keyboard("{ArrowUp}");
    expect(destacado()).toBe(0);
    await u.keyboard("{ArrowDown}{ArrowDown}{ArrowDown}{ArrowDown}");
    expect(destacado()).toBe(2);
    await u.keyboard("{ArrowUp}");
    expect(destacado()).toBe(1);
    // the promotional price shows with the sale price struck through
    expect(screen.getAllByRole("option")[1]).toHaveTextContent(/R\$\s*8,00\s*R\$\s*10,00/);
    await u.keyboard("{Enter}");
    expect(aoEscolher).toHaveBeenCalledTimes(1);
    expect(aoEscolher.mock.calls[0][0].id).toBe("p2");
    expect(diretas()).toHaveLength(0);
    expect(atrasTeclas).not.toHaveBeenCalled();
    window.removeEventListener("keydown", atrasTeclas);
  });

  it("Enter com o código exato escolhe esse produto, não o destacado", async () => {
    const u = usuarioDaTela();
    const { aoEscolher, entrada } = montar();
    await digitarNaBusca(u, "12", entrada);
    // the description match comes first and is highlighted; the code match is second
    await waitFor(() => expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual([expect.stringContaining("Caixa com 12"), expect.stringContaining("Cerveja Escura")]));
    expect(destacado()).toBe(0);
    await u.keyboard("{Enter}");
    expect(aoEscolher.mock.calls[0][0].id).toBe("p3");
    expect(diretas()).toHaveLength(0);
  });

  it("Enter antes de a lista chegar (leitor de código) busca o código direto; um 404 é ignorado, outra falha aparece", async () => {
    atrasoDaBusca = 1500;
    const u = usuarioDaTela();
    const { aoEscolher, entrada } = montar();
    await u.type(entrada, "7894900011517{Enter}");
    await waitFor(() => expect(aoEscolher).toHaveBeenCalledTimes(1));
    expect(aoEscolher.mock.calls[0][0].id).toBe("p9");
    expect(diretas().map((p) => p.caminho)).toEqual(["/api/v1/produtos/codigo-barras/7894900011517"]);

    await u.clear(entrada);
    await u.type(entrada, "0000000000000{Enter}");
    await waitFor(() => expect(diretas()).toHaveLength(2));
    await espera(100);
    expect(aoEscolher).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("alert")).toBeNull();

    falhaDoCodigo = 500;
    await u.clear(entrada);
    await u.type(entrada, "123{Enter}");
    expect(await screen.findByRole("alert")).toHaveTextContent("Falha do servidor");
    expect(aoEscolher).toHaveBeenCalledTimes(1);
  });

  it("o texto inicial é buscado como se fosse digitado", async () => {
    montar("pilsen");
    await waitFor(() => expect(screen.getAllByRole("option")).toHaveLength(1));
    expect(screen.getByRole("option")).toHaveTextContent("10 · 7891000000011 · Serra");
  });
});
