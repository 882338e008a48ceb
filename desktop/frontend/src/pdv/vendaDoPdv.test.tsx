import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { novoCacheDeConsultas } from "../api/consultas";
import { comServidorEUsuario } from "../testes/comServidor";
import { json, type Pedido } from "../testes/servidorDeTeste";
import { vendaAberta, type ItemDaVenda, type Venda } from "../vendas/api";
import { useVendaDoPdv, type Operador } from "./vendaDoPdv";

const item = (id: string, descricao: string): ItemDaVenda => ({
  id,
  product_id: "p-" + id,
  sequencia: 1,
  codigo: "1",
  descricao,
  unidade: "UN",
  quantidade: "1",
  preco_unitario: "5",
  desconto: "0",
  acrescimo: "0",
  quantidade_devolvida: "0",
  total: "5",
});
const venda = (id: string, itens: ItemDaVenda[]): Venda => ({ id, status: "ABERTA", subtotal: "5", desconto: "0", acrescimo: "0", total: "5", itens });

/** The operator's stranded sale the list answers, or none; and a gate that holds the list's answer. */
let perdida: Venda | null;
let soltarLista: () => void;
let listaPresa: Promise<void>;

const teste = comServidorEUsuario(async (p: Pedido, res) => {
  const url = new URL(p.caminho, "http://x");
  if (p.metodo === "GET" && url.pathname === "/api/v1/vendas") {
    await listaPresa;
    const achadas = perdida ? [{ ...perdida, itens: undefined }] : [];
    return json(res, 200, { success: true, data: achadas, pagination: { page: 1, limit: 1, total: achadas.length, total_pages: achadas.length } });
  }
  if (p.metodo === "GET" && url.pathname === "/api/v1/vendas/v9") return json(res, 200, { success: true, data: perdida });
  if (p.metodo === "POST" && url.pathname === "/api/v1/vendas/v9/itens") {
    return json(res, 201, { success: true, data: venda("v9", [...perdida!.itens!, item("i2", "Feijão carioca 1kg")]) });
  }
  if (p.metodo === "POST" && url.pathname === "/api/v1/vendas") return json(res, 201, { success: true, data: venda("v10", []) });
  if (p.metodo === "POST" && url.pathname === "/api/v1/vendas/v10/itens") return json(res, 201, { success: true, data: venda("v10", [item("i3", "Café")]) });
  json(res, 404, { success: false, error: { code: "NOT_FOUND", message: "?" } });
});

beforeEach(() => {
  perdida = venda("v9", [item("i1", "Arroz tipo 1 5kg")]);
  listaPresa = Promise.resolve();
  vendaAberta.getState().definir(null);
});

afterEach(() => {
  soltarLista?.();
  vendaAberta.getState().definir(null);
});

let pdv: ReturnType<typeof useVendaDoPdv>;
function Tela({ operador }: { operador: Operador }) {
  pdv = useVendaDoPdv(operador);
  return (
    <ul aria-label="linhas">
      {(pdv.venda?.itens ?? []).map((i) => (
        <li key={i.id}>{i.descricao}</li>
      ))}
    </ul>
  );
}

function montar(operador: Operador = { sessaoId: "s1", usuarioId: "u1" }) {
  render(
    <QueryClientProvider client={novoCacheDeConsultas()}>
      <Tela operador={operador} />
    </QueryClientProvider>,
  );
}

const listas = () => teste.servidor.pedidos.filter((p) => p.metodo === "GET" && p.caminho.startsWith("/api/v1/vendas?"));
const aberturas = () => teste.servidor.pedidos.filter((p) => p.metodo === "POST" && p.caminho === "/api/v1/vendas");

describe("a venda aberta que o terminal perdeu", () => {
  it("volta ao PDV: a do operador, na sessão aberta", async () => {
    montar();
    expect(await screen.findByText("Arroz tipo 1 5kg")).toBeInTheDocument();
    expect(vendaAberta.getState().vendaId).toBe("v9");
    expect(listas()).toHaveLength(1);
    const q = new URL(listas()[0].caminho, "http://x").searchParams;
    expect(Object.fromEntries(q)).toEqual({ status: "ABERTA", session_id: "s1", user_id: "u1", limit: "1" });
  });

  it("o primeiro item bipado antes da resposta vai para ela, sem abrir outra venda", async () => {
    listaPresa = new Promise((r) => (soltarLista = r));
    montar();
    await waitFor(() => expect(listas()).toHaveLength(1));
    let adicionado: Promise<Venda>;
    act(() => {
      adicionado = pdv.adicionarItem("p-i2", "1");
    });
    soltarLista();
    await act(async () => void (await adicionado));
    expect(await screen.findByText("Feijão carioca 1kg")).toBeInTheDocument();
    expect(aberturas()).toHaveLength(0);
    expect(vendaAberta.getState().vendaId).toBe("v9");
  });

  it("sem venda perdida a próxima abre normalmente, e não se pergunta de novo depois de cada venda", async () => {
    perdida = null;
    montar();
    await waitFor(() => expect(listas()).toHaveLength(1));
    await act(async () => void (await pdv.adicionarItem("p-i3", "1")));
    expect(await screen.findByText("Café")).toBeInTheDocument();
    expect(aberturas()).toHaveLength(1);
    act(() => pdv.soltar());
    await act(async () => void (await pdv.adicionarItem("p-i3", "1")));
    expect(aberturas()).toHaveLength(2);
    expect(listas()).toHaveLength(1);
  });

  it("sem a sessão aberta nada é perguntado", async () => {
    montar({ sessaoId: null, usuarioId: "u1" });
    await act(async () => void (await pdv.adicionarItem("p-i3", "1")));
    expect(listas()).toHaveLength(0);
    expect(aberturas()).toHaveLength(1);
  });
});
