import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { MemoryRouter } from "react-router";
import { novoCacheDeConsultas } from "../api/consultas";
import { definirServidor } from "../configuracao";
import { estadoDaSessao } from "../sessao/estadoDaSessao";
import { json, servidorDeTeste, type Pedido } from "../testes/servidorDeTeste";
import { digitarNaBusca, usuarioDaTela, type UsuarioDaTela } from "../testes/usuario";
import type { ItemAvulsa, NotaAvulsa, SalvarAvulsaRequest } from "./api";
import TelaFiscal from "./TelaFiscal";

configure({ asyncUtilTimeout: 5000 });

type Resposta = Parameters<typeof json>[0];

let servidor: Awaited<ReturnType<typeof servidorDeTeste>>;
let notas: Record<string, NotaAvulsa>;
let proximo: number;

const PRODUTO = { id: "p1", codigo: "100", descricao: "Parafuso", unidade: "UN", tipo: "PRODUTO", pesavel: false, preco_custo: "0.20", preco_venda: "0.335", estoque_minimo: "0", controla_estoque: true, ativo: true };
const PORCA = { ...PRODUTO, id: "p2", codigo: "200", descricao: "Porca", preco_custo: "0.10", preco_venda: "0.25" };
const CLIENTE = { id: "c9", tipo_pessoa: "J", nome: "Mercado Azul", cpf_cnpj: "11222333000181", ativo: true, endereco: { uf: "SP" } };
const CHAVE = "35260111222333000181550010000000071000000071";

const nota = (id: string, m: Partial<NotaAvulsa> = {}): NotaAvulsa => ({
  id,
  branch_id: "b1",
  tipo: "VENDA",
  subtipo: null,
  natureza_operacao: "Venda de mercadoria",
  status: "RASCUNHO",
  customer_id: null,
  supplier_id: null,
  participante: null,
  data_saida: null,
  presenca: "1",
  consumidor_final: false,
  modalidade_frete: 9,
  valor_frete: "0.00",
  desconto: "0.00",
  acrescimo: "0.00",
  transportadora: null,
  volumes: [],
  pagamentos: [],
  referencias: [],
  observacao: null,
  itens: [],
  totais: { produtos: "0.00", desconto_itens: "0.00", nota: "0.00" },
  documento: null,
  sale_id: null,
  emitida_em: null,
  pendencia: null,
  created_at: "2026-03-01T12:00:00Z",
  updated_at: "2026-03-01T12:00:00Z",
  ...m,
});

/** What the server does on a save, reduced: prices and fiscal fields filled, overrides kept. */
function gravar(id: string, c: SalvarAvulsaRequest): NotaAvulsa {
  const remessa = c.tipo !== "VENDA";
  const itens: ItemAvulsa[] = c.itens.map((i, k) => {
    const p = i.product_id === PORCA.id ? PORCA : PRODUTO;
    return {
      sequencia: k + 1,
      product_id: i.product_id,
      codigo: p.codigo,
      descricao: p.descricao,
      unidade: "UN",
      quantidade: Number(i.quantidade).toFixed(4),
      valor_unitario: Number(i.valor_unitario ?? (remessa ? p.preco_custo : p.preco_venda)).toFixed(6),
      preco_automatico: i.valor_unitario === undefined || !!i.preco_automatico,
      desconto: Number(i.desconto).toFixed(2),
      total: "0",
      ncm: i.ncm ?? "11111111",
      cest: i.cest ?? "",
      cfop: i.cfop ?? (c.tipo === "REMESSA" ? (c.subtipo === "COMODATO" ? "5908" : "5915") : "5102"),
      origem: i.origem ?? 0,
      cst_icms: i.cst_icms ?? "",
      csosn: i.csosn ?? (remessa ? "900" : "102"),
      aliquota_icms: "0.0000",
      cst_pis: i.cst_pis ?? (remessa ? "49" : "01"),
      aliquota_pis: "0.0000",
      cst_cofins: i.cst_cofins ?? (remessa ? "49" : "01"),
      aliquota_cofins: "0.0000",
    };
  });
  return nota(id, {
    tipo: c.tipo,
    subtipo: c.subtipo ?? null,
    customer_id: c.customer_id ?? null,
    participante: c.customer_id ? { tipo: "CLIENTE", nome: CLIENTE.nome, documento: CLIENTE.cpf_cnpj, uf: "SP" } : null,
    pagamentos: c.pagamentos,
    itens,
    documento: notas[id]?.documento ?? null,
  });
}

function responder(p: Pedido, res: Resposta) {
  const url = new URL(p.caminho, "http://x");
  const caminho = url.pathname.replace("/api/v1", "");
  if (caminho === "/fiscal/avulsas" && p.metodo === "GET") {
    const s = url.searchParams.get("status");
    return json(res, 200, { success: true, data: Object.values(notas).filter((n) => !s || n.status === s) });
  }
  if (caminho === "/fiscal/avulsas" && p.metodo === "POST") {
    const id = "n" + proximo++;
    notas[id] = gravar(id, JSON.parse(p.corpo));
    return json(res, 201, { success: true, data: notas[id], message: "Rascunho salvo" });
  }
  const m = /^\/fiscal\/avulsas\/([^/]+)(\/.*)?$/.exec(caminho);
  if (m) {
    const id = m[1];
    if (!notas[id]) return json(res, 404, { success: false, error: { code: "NFE_AVULSA_NOT_FOUND", message: "Nota não encontrada" } });
    if (!m[2] && p.metodo === "GET") return json(res, 200, { success: true, data: notas[id] });
    if (!m[2] && p.metodo === "PUT") {
      notas[id] = gravar(id, JSON.parse(p.corpo));
      return json(res, 200, { success: true, data: notas[id], message: "Rascunho salvo" });
    }
    if (!m[2] && p.metodo === "DELETE") {
      delete notas[id];
      res.writeHead(204);
      return res.end();
    }
    if (m[2] === "/emitir") {
      // held a little, so a second click has time to arrive
      setTimeout(() => {
        notas[id] = { ...notas[id], status: "EMITIDA", documento: { id: "d7", numero: 7, serie: 1, status: "AUTORIZADO", chave: CHAVE, motivo_rejeicao: null } };
        json(res, 200, { success: true, data: notas[id] });
      }, 150);
      return;
    }
    if (m[2] === "/efeitos") {
      notas[id] = { ...notas[id], pendencia: null, sale_id: "s1" };
      return json(res, 200, { success: true, data: notas[id] });
    }
  }
  if (caminho === "/produtos") return json(res, 200, { success: true, data: [PRODUTO], pagination: { page: 1, limit: 20, total: 1, total_pages: 1 } });
  if (caminho === "/clientes") return json(res, 200, { success: true, data: [CLIENTE], pagination: { page: 1, limit: 8, total: 1, total_pages: 1 } });
  if (caminho === "/fiscal/documentos") return json(res, 200, { success: true, data: [], pagination: { page: 1, limit: 20, total: 0, total_pages: 0 } });
  if (caminho === "/fiscal/certificados") return json(res, 200, { success: true, data: [] });
  return json(res, 404, { success: false, error: { code: "NOT_FOUND", message: "" } });
}

function entrar(permissoes: string[]) {
  estadoDaSessao.getState().entrar({
    access_token: "a",
    refresh_token: "r",
    usuario: { id: "u1", nome: "Ana", email: "a@loja.com", username: "ana", company_id: "c1", empresa: "Loja", branch_id: "b1", roles: [], permissions: permissoes },
  });
}

beforeEach(async () => {
  notas = {};
  proximo = 1;
  servidor = await servidorDeTeste(responder);
  definirServidor(servidor.endereco);
  entrar(["fiscal.documents.read", "fiscal.nfe.emit"]);
});

afterEach(async () => {
  estadoDaSessao.getState().sair();
  await servidor.fechar();
});

function montar() {
  return render(
    <QueryClientProvider client={novoCacheDeConsultas()}>
      <MemoryRouter initialEntries={["/fiscal"]}>
        <TelaFiscal />
      </MemoryRouter>
    </QueryClientProvider>,
  );
}

const pedidos = (metodo: string, fim: RegExp) => servidor.pedidos.filter((p) => p.metodo === metodo && fim.test(new URL(p.caminho, "http://x").pathname));
const corpoDe = (p: Pedido) => JSON.parse(p.corpo) as SalvarAvulsaRequest;

const linhaSalva = (q: string, u: string, m: Partial<ItemAvulsa> = {}): ItemAvulsa => ({
  sequencia: 1, product_id: "p1", codigo: "100", descricao: "Parafuso", unidade: "UN", quantidade: q, valor_unitario: u, desconto: "0.00", total: "0",
  ncm: "11111111", cest: "", cfop: "5102", origem: 0, cst_icms: "", csosn: "102", aliquota_icms: "0.0000", cst_pis: "01", aliquota_pis: "0.0000", cst_cofins: "01", aliquota_cofins: "0.0000", ...m,
});

async function abrirRascunho(u: UsuarioDaTela) {
  await u.click(screen.getByRole("tab", { name: "NF-e avulsa" }));
  await u.click(await screen.findByText("rascunho"));
  return screen.findByRole("dialog", { name: /Rascunho de/ });
}

describe("aba NF-e avulsa", { timeout: 20_000 }, () => {
  it("lista vazia diz o filtro; a nota mostra número, pendência e rejeição; excluir recarrega", async () => {
    const u = usuarioDaTela();
    montar();
    await u.click(screen.getByRole("tab", { name: "NF-e avulsa" }));
    await screen.findByText('Nenhuma NF-e avulsa ainda. Use "Nova NF-e" para remessa, devolução de compra ou venda fora do PDV.');
    await u.click(screen.getByRole("radio", { name: "Emitidas" }));
    await screen.findByText(/Nenhuma NF-e avulsa emitida\./);
    await waitFor(() => expect(new URL(pedidos("GET", /\/fiscal\/avulsas$/).at(-1)!.caminho, "http://x").searchParams.get("status")).toBe("EMITIDA"));

    notas = {
      a: nota("a", { status: "EMITIDA", tipo: "REMESSA", subtipo: "COMODATO", natureza_operacao: "Remessa em comodato", documento: { id: "d1", numero: 41, status: "AUTORIZADO" }, pendencia: "Estoque insuficiente", totais: { produtos: "0", desconto_itens: "0", nota: "1234.5" } }),
      b: nota("b", { documento: { id: "d2", numero: 42, status: "REJEITADO", motivo_rejeicao: "Rejeição 539" }, participante: { tipo: "CLIENTE", nome: "Mercado Azul" } }),
    };
    await u.click(screen.getByRole("radio", { name: "Rascunhos" }));
    let tabela = await screen.findByRole("table", { name: "Notas avulsas" });
    expect(within(tabela).getByText("rascunho · rejeitada na última tentativa")).toHaveAttribute("title", "Rejeição 539");
    expect(within(tabela).queryByText("Remessa · Comodato")).toBeNull();
    await u.click(within(tabela).getByRole("button", { name: "Excluir rascunho" }));
    await screen.findByText(/Nenhuma NF-e avulsa em rascunho\./);
    expect(pedidos("DELETE", /\/fiscal\/avulsas\/b$/)).toHaveLength(1);
    expect(screen.queryByRole("dialog")).toBeNull();

    // the delete reloaded every filter's list, so the issued note shows at once
    await u.click(screen.getByRole("radio", { name: "Emitidas" }));
    tabela = await screen.findByRole("table", { name: "Notas avulsas" });
    expect(within(tabela).getByText("Remessa · Comodato")).toBeInTheDocument();
    expect(within(tabela).getByText("Remessa em comodato")).toBeInTheDocument();
    expect(within(tabela).getByText("pendência")).toHaveAttribute("title", "Estoque insuficiente");
    expect(within(tabela).getByText("nº 41", { exact: false })).toBeInTheDocument();
    expect(within(tabela).getByText("R$ 1.234,50")).toBeInTheDocument();
    expect(within(tabela).queryByRole("button", { name: "Excluir rascunho" })).toBeNull();
  });

  it("usuário só de leitura não vê Nova NF-e, excluir, salvar nem emitir", async () => {
    entrar(["fiscal.documents.read"]);
    notas = { a: nota("a", { itens: [linhaSalva("1.0000", "2.000000")] }) };
    const u = usuarioDaTela();
    montar();
    await screen.findByRole("tab", { name: "NF-e avulsa" });
    expect(screen.queryByRole("button", { name: "Nova NF-e" })).toBeNull();
    await u.click(screen.getByRole("tab", { name: "NF-e avulsa" }));
    await u.click(await screen.findByText("rascunho"));
    const d = await screen.findByRole("dialog", { name: "Rascunho de venda" });
    await within(d).findByText("Parafuso");
    expect(screen.queryByRole("button", { name: "Excluir rascunho" })).toBeNull();
    expect(within(d).queryByRole("button", { name: "Salvar rascunho" })).toBeNull();
    expect(within(d).queryByRole("button", { name: "Emitir NF-e" })).toBeNull();
    expect(within(d).getByRole("button", { name: "Adicionar pagamento" })).toBeDisabled();
  });

  it("nova nota: F3 escolhe o cliente, F2 o produto, Lançar salva na hora e o servidor preenche o fiscal", async () => {
    const u = usuarioDaTela();
    montar();
    await u.click(await screen.findByRole("button", { name: "Nova NF-e" }));
    const d = await screen.findByRole("dialog", { name: "Nova nota de venda" });
    expect(screen.getByRole("tab", { name: "NF-e avulsa", hidden: true })).toHaveAttribute("aria-selected", "true");
    expect(within(d).getByRole("button", { name: "Emitir NF-e" })).toBeDisabled();
    await u.click(within(d).getByRole("radio", { name: "Remessa" }));
    expect(within(d).getByText("Ao autorizar: baixa o estoque. Pagamentos informados aqui vão só para a nota, sem financeiro.")).toBeInTheDocument();
    await u.selectOptions(within(d).getByLabelText("Tipo da remessa"), "COMODATO");

    await u.keyboard("{F3}");
    const busca = within(d).getByPlaceholderText("F3 · Digite nome, documento ou trecho do cliente");
    expect(busca).toHaveFocus();
    await digitarNaBusca(u, "Merc", busca);
    await u.click(await within(d).findByRole("button", { name: /Mercado Azul/ }));
    expect(within(d).getByTestId("participante")).toHaveTextContent("Mercado Azul");
    const clientes = servidor.pedidos.filter((p) => p.caminho.startsWith("/api/v1/clientes?"));
    expect(Object.fromEntries(new URL(clientes.at(-1)!.caminho, "http://x").searchParams)).toEqual({ search: "Merc", limit: "8", ativo: "true" });

    await u.keyboard("{F2}");
    const picker = await screen.findByRole("dialog", { name: "Buscar produto" });
    await digitarNaBusca(u, "Para", within(picker).getByRole("combobox"));
    await u.click(await within(picker).findByRole("option", { name: /Parafuso/ }));
    await u.clear(within(d).getByLabelText("Qtd."));
    await u.type(within(d).getByLabelText("Qtd."), "2");
    await u.type(within(d).getByLabelText("Desconto"), "{Enter}");

    await within(d).findByRole("button", { name: "Fiscal do item 100" });
    await waitFor(() => expect(within(d).getByRole("button", { name: "Fiscal do item 100" })).toHaveTextContent("5908 · CSOSN 900"));
    const [criado] = pedidos("POST", /\/fiscal\/avulsas$/);
    expect(corpoDe(criado)).toMatchObject({ tipo: "REMESSA", subtipo: "COMODATO", customer_id: "c9", itens: [{ product_id: "p1", quantidade: "2", desconto: "0" }] });
    expect(corpoDe(criado).itens[0]).not.toHaveProperty("valor_unitario");
    await screen.findByRole("dialog", { name: "Rascunho de remessa" });
    // the cost price came back from the server: 2 × 0,20
    expect(within(d).getByTestId("total-da-linha")).toHaveTextContent("R$ 0,40");

    // a shipment's first payment is "no payment", with what is left to pay
    await u.click(within(d).getByRole("button", { name: "Adicionar pagamento" }));
    const pg = within(d).getByRole("group", { name: "Pagamento 1" });
    expect(within(pg).getByLabelText("Forma de pagamento")).toHaveValue("SEM_PAGAMENTO");
    expect(within(pg).getByLabelText("Valor")).toHaveValue("0,40");
    expect(within(d).getByTestId("pago")).toHaveTextContent(/^Pago R\$ 0,00$/);
  });

  it("devolução de compra: fornecedor primeiro e chaves só com dígitos, com contador", async () => {
    const u = usuarioDaTela();
    montar();
    await u.click(await screen.findByRole("button", { name: "Nova NF-e" }));
    const d = await screen.findByRole("dialog", { name: "Nova nota de venda" });
    await u.click(within(d).getByRole("radio", { name: "Devolução de compra" }));
    expect(within(d).getByPlaceholderText("F3 · Digite nome, documento ou trecho do fornecedor")).toBeInTheDocument();
    const [primeiro] = within(d).getAllByRole("button", { pressed: true });
    expect(primeiro).toHaveTextContent("Fornecedor");
    await u.type(within(d).getByLabelText("Chave 1"), "3526 01a-9");
    expect(within(d).getByLabelText("Chave 1")).toHaveValue("3526 019");
    expect(within(d).getByText("7/44")).toBeInTheDocument();
    expect(within(d).queryByRole("button", { name: "Remover chave" })).toBeNull();
    await u.click(within(d).getByRole("button", { name: "Outra nota" }));
    expect(within(d).getAllByRole("button", { name: "Remover chave" })).toHaveLength(2);
    await u.click(within(d).getAllByRole("button", { name: "Remover chave" })[0]);
    expect(within(d).getByLabelText("Chave 1")).toHaveValue("");
  });

  it("3 × 0,335 dá R$ 1,01 como no servidor; 100,00 em 3 parcelas vira 33,34/33,33/33,33", async () => {
    notas = { a: nota("a", { itens: [linhaSalva("1.0000", "1.000000")] }) };
    const u = usuarioDaTela();
    montar();
    const d = await abrirRascunho(u);
    const qtd = await within(d).findByLabelText("Qtd. do item 100");
    await u.clear(qtd);
    await u.type(qtd, "3");
    await u.clear(within(d).getByLabelText("Unitário do item 100"));
    await u.type(within(d).getByLabelText("Unitário do item 100"), "0,335");
    expect(within(d).getByTestId("total-da-linha")).toHaveTextContent("R$ 1,01");
    expect(within(d).getByLabelText("Total da nota")).toHaveTextContent("R$ 1,01");

    await u.clear(qtd);
    await u.type(qtd, "100");
    await u.clear(within(d).getByLabelText("Unitário do item 100"));
    await u.type(within(d).getByLabelText("Unitário do item 100"), "1");
    await u.click(within(d).getByRole("button", { name: "Adicionar pagamento" }));
    const pg = within(d).getByRole("group", { name: "Pagamento 1" });
    expect(within(pg).getByLabelText("Forma de pagamento")).toHaveValue("PIX");
    expect(within(within(pg).getByLabelText("Forma de pagamento")).queryByRole("option", { name: "Sem pagamento" })).toBeNull();
    expect(within(pg).getByLabelText("Valor")).toHaveValue("100,00");
    await u.click(within(pg).getByLabelText("A prazo?"));
    expect(within(pg).getByText("Sem parcelas: uma em 30 dias.")).toBeInTheDocument();
    await u.click(within(pg).getByRole("button", { name: "Lançar parcelas" }));
    const gerador = within(pg).getByRole("group", { name: "Lançar parcelas" });
    await u.clear(within(gerador).getByLabelText("Parcelas"));
    await u.type(within(gerador).getByLabelText("Parcelas"), "3");
    await u.click(within(gerador).getByRole("button", { name: "Gerar" }));
    const parcelas = within(pg).getAllByTestId("parcela").map((p) => p.textContent);
    expect(parcelas).toHaveLength(3);
    expect(parcelas[0]).toMatch(/^001 · .* · R\$\u00a033,34$/);
    expect(parcelas[1]).toMatch(/^002 · .* · R\$\u00a033,33$/);
    expect(parcelas[2]).toMatch(/^003 · .* · R\$\u00a033,33$/);

    await u.click(within(d).getByRole("button", { name: "Salvar rascunho" }));
    await waitFor(() => expect(pedidos("PUT", /\/fiscal\/avulsas\/a$/)).toHaveLength(1));
    const enviado = corpoDe(pedidos("PUT", /\/fiscal\/avulsas\/a$/)[0]);
    expect(enviado.itens[0]).toMatchObject({ quantidade: "100", valor_unitario: "1" });
    expect(enviado.pagamentos[0]).toMatchObject({ forma: "PIX", valor: "100", a_prazo: true });
    expect(enviado.pagamentos[0].parcelas!.map((p) => p.valor)).toEqual(["33.34", "33.33", "33.33"]);
  });

  it("VENDA → REMESSA mantém o NCM digitado e o servidor refaz CFOP e CSOSN; um número ilegível não sai", async () => {
    notas = { a: nota("a", { itens: [linhaSalva("1.0000", "2.000000")] }) };
    const u = usuarioDaTela();
    montar();
    const d = await abrirRascunho(u);
    const fiscal = await within(d).findByRole("button", { name: "Fiscal do item 100" });
    expect(fiscal).toHaveTextContent("5102 · CSOSN 102");
    await u.click(fiscal);
    const campos = within(d).getByRole("group", { name: "Fiscal do item 100 (campos)" });
    await u.clear(within(campos).getByLabelText("NCM"));
    await u.type(within(campos).getByLabelText("NCM"), "22030000");
    await u.click(within(d).getByRole("radio", { name: "Remessa" }));
    expect(fiscal).toHaveTextContent("a calcular");

    await u.click(within(d).getByRole("button", { name: "Salvar rascunho" }));
    await waitFor(() => expect(pedidos("PUT", /\/fiscal\/avulsas\/a$/)).toHaveLength(1));
    const item = corpoDe(pedidos("PUT", /\/fiscal\/avulsas\/a$/)[0]).itens[0];
    expect(item.ncm).toBe("22030000");
    for (const k of ["cfop", "csosn", "cst_pis", "cst_cofins", "aliquota_icms"]) expect(item).not.toHaveProperty(k);
    await waitFor(() => expect(within(d).getByRole("button", { name: "Fiscal do item 100" })).toHaveTextContent("5915 · CSOSN 900"));
    expect(within(d).getByRole("group", { name: "Fiscal do item 100 (campos)" })).toBeTruthy();
    expect(within(d).getByLabelText("NCM")).toHaveValue("22030000");

    await u.type(within(d).getByLabelText("Desconto total"), "1,2,3");
    await u.click(within(d).getByRole("button", { name: "Salvar rascunho" }));
    expect(await within(d).findByText("Não é um número")).toBeInTheDocument();
    expect(pedidos("PUT", /\/fiscal\/avulsas\/a$/)).toHaveLength(1);
  });

  it("trocar o tipo ou o subtipo refaz os preços que o servidor preencheu e mantém os digitados", async () => {
    notas = {
      a: nota("a", {
        tipo: "REMESSA",
        subtipo: "CONSERTO",
        itens: [
          linhaSalva("2.0000", "0.200000", { preco_automatico: true }),
          linhaSalva("1.0000", "1.500000", { sequencia: 2, product_id: "p2", codigo: "200", descricao: "Porca" }),
        ],
      }),
    };
    const u = usuarioDaTela();
    montar();
    const d = await abrirRascunho(u);
    await within(d).findByLabelText("Unitário do item 100");
    const salvar = async () => {
      const antes = pedidos("PUT", /\/fiscal\/avulsas\/a$/).length;
      await u.click(within(d).getByRole("button", { name: "Salvar rascunho" }));
      await waitFor(() => expect(pedidos("PUT", /\/fiscal\/avulsas\/a$/)).toHaveLength(antes + 1));
      await waitFor(() => expect(within(d).getByRole("button", { name: "Salvar rascunho" })).toBeEnabled());
      return corpoDe(pedidos("PUT", /\/fiscal\/avulsas\/a$/).at(-1)!).itens.map((i) => [i.valor_unitario, i.preco_automatico]);
    };
    const digitado = ["1.5", undefined];
    const passos: [string, () => Promise<unknown>, unknown[][], string][] = [
      // the filled price goes back marked, so the mark outlives the save
      ["sem troca", async () => {}, [["0.2", true], digitado], "R$ 1,90"],
      ["subtipo", () => u.selectOptions(within(d).getByLabelText("Tipo da remessa"), "DEMONSTRACAO"), [[undefined, undefined], digitado], "R$ 1,90"],
      ["remessa → venda", () => u.click(within(d).getByRole("radio", { name: "Venda" })), [[undefined, undefined], digitado], "R$ 2,17"],
      [
        "preço digitado sobre o preenchido, venda → remessa",
        async () => {
          fireEvent.change(within(d).getByLabelText("Unitário do item 100"), { target: { value: "0,5" } });
          await u.click(within(d).getByRole("radio", { name: "Remessa" }));
        },
        [["0.5", undefined], digitado],
        "R$ 2,50",
      ],
    ];
    for (const [nome, fazer, enviado, total] of passos) {
      await fazer();
      expect(await salvar(), nome).toEqual(enviado);
      expect(within(d).getByLabelText("Total da nota"), nome).toHaveTextContent(total);
    }
  });

  it("um clique duplo em Emitir faz um pedido só e mostra a nota autorizada", async () => {
    notas = { a: nota("a", { itens: [linhaSalva("1.0000", "2.000000")] }) };
    const u = usuarioDaTela();
    montar();
    const d = await abrirRascunho(u);
    const emitir = await within(d).findByRole("button", { name: "Emitir NF-e" });
    fireEvent.click(emitir);
    fireEvent.click(emitir);
    await within(d).findByTestId("nota-emitida");
    expect(within(d).getByTestId("nota-emitida")).toHaveTextContent(
      "NF-e nº 7 autorizada · chave 3526 0111 2223 3300 0181 5500 1000 0000 0710 0000 0071. O DANFE e o XML estão na lista de NF-e, em Documentos.",
    );
    expect(pedidos("POST", /\/emitir$/)).toHaveLength(1);
    expect(pedidos("PUT", /\/fiscal\/avulsas\/a$/)).toHaveLength(1);
    expect(pedidos("POST", /\/emitir$/)[0].cabecalhos["idempotency-key"]).toMatch(/^[0-9a-f-]{36}$/);
    expect(screen.getByRole("dialog", { name: "NF-e nº 7 · Venda" })).toBeInTheDocument();
    expect(within(d).queryByRole("button", { name: "Emitir NF-e" })).toBeNull();
  });

  it("Tentar de novo chama efeitos e tira o aviso de pendência", async () => {
    notas = {
      a: nota("a", {
        status: "EMITIDA",
        itens: [linhaSalva("1.0000", "2.000000")],
        documento: { id: "d7", numero: 7, status: "AUTORIZADO", chave: CHAVE },
        pendencia: "Efeitos pendentes: estoque insuficiente para Parafuso",
      }),
    };
    const u = usuarioDaTela();
    montar();
    await u.click(screen.getByRole("tab", { name: "NF-e avulsa" }));
    await u.click(await screen.findByText("pendência"));
    const d = await screen.findByRole("dialog", { name: "NF-e nº 7 · Venda" });
    expect(await within(d).findByText("Efeitos pendentes: estoque insuficiente para Parafuso")).toBeInTheDocument();
    await u.click(within(d).getByRole("button", { name: "Tentar de novo" }));
    await waitFor(() => expect(within(d).queryByText("Efeitos pendentes: estoque insuficiente para Parafuso")).toBeNull());
    expect(pedidos("POST", /\/fiscal\/avulsas\/a\/efeitos$/)).toHaveLength(1);
  });
});
