import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { QueryClientProvider } from "@tanstack/react-query";
import { MemoryRouter } from "react-router";
import { novoCacheDeConsultas } from "../api/consultas";
import { definirServidor } from "../configuracao";
import { NOME_DA_PONTE } from "../ponte";
import { estadoDaSessao } from "../sessao/estadoDaSessao";
import { json, servidorDeTeste, type Pedido } from "../testes/servidorDeTeste";
import { colar, dialogoPronto, usuarioDaTela } from "../testes/usuario";
import AbaConfiguracao from "./AbaConfiguracao";
import AbaInutilizacao from "./AbaInutilizacao";
import AbaTributacao from "./AbaTributacao";
import type { Documento, EventoFiscal, Inutilizacao } from "./api";
import DetalheDoDocumento from "./DetalheDoDocumento";
import TelaFiscal from "./TelaFiscal";

// the screens wait on a real loopback server; a busy machine must not turn that into a failure
configure({ asyncUtilTimeout: 5000 });

type Resposta = Parameters<typeof json>[0];
type Recusa = { status: number; code: string; message: string; fields?: Record<string, string> };

let servidor: Awaited<ReturnType<typeof servidorDeTeste>>;
let documentos: Record<string, Documento>;
let inutilizacoes: Inutilizacao[];
let recusas: Recusa[];
let totalDaLista: number;
let padrao: Record<string, unknown>;
const PDF = "%PDF-1.4 teste";
const DANFE = { empresa: { nome: "Loja" }, itens: [{ descricao: "Arroz", valor: "10.00" }], chave: "3526" };

const documento = (id: string, m: Partial<Documento> = {}): Documento => ({
  id,
  branch_id: "b1",
  modelo: 65,
  serie: 1,
  numero: 17,
  chave: "35260111222333000181650010000000171000000017",
  ambiente: "HOMOLOGACAO",
  status: "AUTORIZADO",
  protocolo: "135260000000017",
  autorizado_em: "2026-03-01T12:00:00Z",
  provider: "SIMULADO",
  valor_total: "25.90",
  destinatario: null,
  tentativas: 1,
  created_at: "2026-03-01T12:00:00Z",
  eventos: [],
  ...m,
});

const carta = (seq: number, texto: string): EventoFiscal => ({
  id: "ev" + seq,
  document_id: "d",
  tipo: "CARTA_CORRECAO",
  sequencia: seq,
  status: "REGISTRADO",
  justificativa: texto,
  created_at: "2026-03-02T12:00:00Z",
});

const escritas = (fim: string) => servidor.pedidos.filter((p) => p.metodo === "POST" && p.caminho.endsWith(fim));
const chaveDe = (p: Pedido) => p.cabecalhos["idempotency-key"];

function responder(p: Pedido, res: Resposta) {
  const url = new URL(p.caminho, "http://x");
  const caminho = url.pathname.replace("/api/v1", "");
  if (p.metodo === "POST") {
    const recusa = recusas.shift();
    if (recusa) {
      const { status, ...erro } = recusa;
      return json(res, status, { success: false, error: erro });
    }
  }
  let m = /^\/fiscal\/documentos\/([^/]+)(\/.*)?$/.exec(caminho);
  if (m) {
    const d = documentos[m[1]];
    if (!d) return json(res, 404, { success: false, error: { code: "DOCUMENT_NOT_FOUND", message: "Documento fiscal não encontrado" } });
    if (!m[2]) return json(res, 200, { success: true, data: d });
    if (m[2] === "/cancelar") {
      documentos[d.id] = { ...d, status: "CANCELADO" };
      return json(res, 200, { success: true, data: documentos[d.id] });
    }
    if (m[2] === "/cartas") {
      const n = (d.eventos ?? []).filter((e) => e.tipo === "CARTA_CORRECAO").length + 1;
      documentos[d.id] = { ...d, eventos: [...(d.eventos ?? []), carta(n, JSON.parse(p.corpo).correcao)] };
      return json(res, 200, { success: true, data: documentos[d.id] });
    }
    if (m[2] === "/danfe") return json(res, 200, { success: true, data: DANFE });
    if (m[2] === "/pdf") {
      res.writeHead(200, { "Content-Type": "application/pdf" });
      return res.end(PDF);
    }
  }
  if (caminho === "/fiscal/documentos") {
    const pagina = Number(url.searchParams.get("page") ?? 1);
    const itens = Object.values(documentos);
    return json(res, 200, { success: true, data: itens, pagination: { page: pagina, limit: 20, total: totalDaLista, total_pages: Math.ceil(totalDaLista / 20) } });
  }
  if (caminho === "/fiscal/inutilizacoes") {
    if (p.metodo === "GET") return json(res, 200, { success: true, data: inutilizacoes });
    const c = JSON.parse(p.corpo);
    const nova = { id: "i" + inutilizacoes.length, serie: 1, ambiente: "HOMOLOGACAO", status: "HOMOLOGADA", provider: "SIMULADO", created_at: "2026-03-01T12:00:00Z", ...c };
    inutilizacoes = [nova, ...inutilizacoes];
    return json(res, 201, { success: true, data: nova });
  }
  if (caminho === "/fiscal/padrao") return json(res, 200, { success: true, data: padrao });
  if (caminho === "/fiscal/certificados") return json(res, 200, { success: true, data: [] });
  if (caminho === "/fiscal/configuracoes") return json(res, 200, { success: true, data: [] });
  if (caminho === "/auth/filiais") return json(res, 200, { success: true, data: [{ id: "b1", codigo: "001", nome: "Matriz", matriz: true }] });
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
  documentos = {};
  inutilizacoes = [];
  recusas = [];
  totalDaLista = 0;
  padrao = {};
  servidor = await servidorDeTeste(responder);
  definirServidor(servidor.endereco);
  entrar(["*"]);
  URL.createObjectURL = vi.fn(() => "blob:teste");
  URL.revokeObjectURL = vi.fn();
});

afterEach(async () => {
  delete (globalThis as Record<string, unknown>)[NOME_DA_PONTE];
  estadoDaSessao.getState().sair();
  await servidor.fechar();
});

function montar(no: React.ReactNode, rota = "/fiscal") {
  return render(
    <QueryClientProvider client={novoCacheDeConsultas()}>
      <MemoryRouter initialEntries={[rota]}>{no}</MemoryRouter>
    </QueryClientProvider>,
  );
}

/** The same dialog switched from one document to another, as the list does. */
function Alternador() {
  const [id, setId] = useState("d1");
  return (
    <>
      <button type="button" onClick={() => setId("d2")}>
        outro documento
      </button>
      <DetalheDoDocumento id={id} aoFechar={() => {}} />
    </>
  );
}

describe("detalhe do documento", { timeout: 20_000 }, () => {
  it("cancela com a chave do documento aberto, mantida na recusa, e troca ao mudar de documento", async () => {
    const u = usuarioDaTela();
    documentos = { d1: documento("d1"), d2: documento("d2", { numero: 18 }) };
    recusas = [{ status: 502, code: "SEFAZ_UNAVAILABLE", message: "A SEFAZ não respondeu" }];
    montar(<Alternador />);
    const d = await screen.findByRole("dialog", { name: "NFC-e nº 17" });
    await within(d).findByText("Autorizada");
    await u.click(within(d).getByRole("button", { name: "Cancelar nota" }));
    expect(within(d).queryByRole("button", { name: "Cancelar nota" })).toBeNull();
    const caixa = within(d).getByLabelText("Justificativa do cancelamento");
    const confirmar = within(d).getByRole("button", { name: "Confirmar cancelamento" });
    await colar(u, caixa, "   cliente errado   ");
    expect(within(d).getByText("14/15 caracteres no mínimo")).toBeInTheDocument();
    expect(confirmar).toBeDisabled();
    await u.type(caixa, "!");
    expect(within(d).getByText("18/15 caracteres no mínimo")).toBeInTheDocument();
    expect(confirmar).toBeEnabled();
    await u.click(confirmar);
    await within(d).findByText("A SEFAZ não respondeu");
    await u.click(confirmar);
    await within(d).findByText("Cancelada");
    expect(within(d).queryByRole("button", { name: "Cancelar nota" })).toBeNull();
    expect(within(d).getByRole("button", { name: "Abrir DANFE" })).toBeInTheDocument();
    const [primeira, segunda] = escritas("/d1/cancelar");
    expect(chaveDe(primeira)).toBe(chaveDe(segunda));
    expect(JSON.parse(segunda.corpo)).toEqual({ justificativa: "cliente errado   !" });

    fireEvent.click(screen.getByRole("button", { name: "outro documento", hidden: true }));
    const d2 = await screen.findByRole("dialog", { name: "NFC-e nº 18" });
    await u.click(await within(d2).findByRole("button", { name: "Cancelar nota" }));
    expect(within(d2).getByLabelText("Justificativa do cancelamento")).toHaveValue("");
    await colar(u, within(d2).getByLabelText("Justificativa do cancelamento"), "nota emitida em duplicidade");
    await u.click(within(d2).getByRole("button", { name: "Confirmar cancelamento" }));
    await within(d2).findByText("Cancelada");
    expect(chaveDe(escritas("/d2/cancelar")[0])).not.toBe(chaveDe(primeira));
  });

  it("carta nº 2 parte da primeira; chave nova a cada abertura do formulário; recusa mantém o texto", async () => {
    const u = usuarioDaTela();
    documentos = { n1: documento("n1", { modelo: 55, numero: 45, destinatario: "Comercial Ipê Ltda", eventos: [carta(1, "Endereço de entrega: Rua das Acácias, 45")] }) };
    recusas = [{ status: 422, code: "CCE_REJECTED", message: "A SEFAZ recusou a carta de correção: texto inválido" }];
    montar(<DetalheDoDocumento id="n1" aoFechar={() => {}} />);
    const d = await screen.findByRole("dialog", { name: "NF-e nº 45" });
    expect(within(d).getByText("Carta de correção nº 1")).toBeInTheDocument();
    await u.click(within(d).getByRole("button", { name: "Carta de correção" }));
    expect(within(d).queryByRole("button", { name: "Cancelar nota" })).toBeNull();
    const form = within(d).getByRole("region", { name: "Carta de correção" });
    expect(within(form).getByRole("heading", { name: "Carta de correção nº 2" })).toBeInTheDocument();
    expect(within(form).getByText(/Esta carta substitui a anterior/)).toBeInTheDocument();
    const texto = within(form).getByLabelText("Texto da correção");
    expect(texto).toHaveValue("Endereço de entrega: Rua das Acácias, 45");
    expect(within(form).getByTestId("contador-da-carta")).toHaveTextContent("40/1000 caracteres (mínimo 15) · 19 cartas restantes");
    await u.type(texto, ", fundos");
    await u.click(within(form).getByRole("button", { name: "Registrar na SEFAZ" }));
    await within(form).findByText("A SEFAZ recusou a carta de correção: texto inválido");
    expect(texto).toHaveValue("Endereço de entrega: Rua das Acácias, 45, fundos");
    await u.click(within(form).getByRole("button", { name: "Registrar na SEFAZ" }));
    // the open form's heading carries the next number too: the registered letter is the one in the events
    const eventos = () => within(within(d).getByRole("list", { name: "Eventos" }));
    await waitFor(() => expect(eventos().getByText("Carta de correção nº 2")).toBeInTheDocument());
    const [a, b] = escritas("/n1/cartas");
    expect(chaveDe(a)).toBe(chaveDe(b));

    await waitFor(() => expect(within(d).getByRole("button", { name: "Carta de correção" })).toBeEnabled());
    await u.click(within(d).getByRole("button", { name: "Carta de correção" }));
    await u.click(within(d).getByRole("button", { name: "Registrar na SEFAZ" }));
    await waitFor(() => expect(eventos().getByText("Carta de correção nº 3")).toBeInTheDocument());
    expect(chaveDe(escritas("/n1/cartas")[2])).not.toBe(chaveDe(a));
  });

  it("carta registrada sem texto guardado mostra o motivo e a próxima começa vazia", async () => {
    const u = usuarioDaTela();
    const perdida = { ...carta(2, ""), justificativa: null, motivo: "Carta já registrada na SEFAZ, cuja resposta não chegou ao sistema: o texto dela não foi guardado" };
    documentos = { n1: documento("n1", { modelo: 55, numero: 45, eventos: [carta(1, "Endereço de entrega: Rua das Acácias, 45"), perdida] }) };
    montar(<DetalheDoDocumento id="n1" aoFechar={() => {}} />);
    const d = await screen.findByRole("dialog", { name: "NF-e nº 45" });
    expect(within(d).getByText("Carta de correção nº 2")).toBeInTheDocument();
    expect(within(d).getByText(perdida.motivo)).toBeInTheDocument();
    await u.click(within(d).getByRole("button", { name: "Carta de correção" }));
    const form = within(d).getByRole("region", { name: "Carta de correção" });
    expect(within(form).getByRole("heading", { name: "Carta de correção nº 3" })).toBeInTheDocument();
    expect(within(form).getByLabelText("Texto da correção")).toHaveValue("");
  });

  it("com 20 cartas o botão fica visível, desligado, com a dica", async () => {
    documentos = { n1: documento("n1", { modelo: 55, eventos: Array.from({ length: 20 }, (_, i) => carta(i + 1, "Correção número " + (i + 1))) }) };
    montar(<DetalheDoDocumento id="n1" aoFechar={() => {}} />);
    const botao = await screen.findByRole("button", { name: "Carta de correção" });
    expect(botao).toBeDisabled();
    expect(botao).toHaveAttribute("title", "A nota já tem 20 cartas, o máximo da SEFAZ");
    expect(screen.getByText("A nota já tem 20 cartas, o máximo da SEFAZ")).toBeInTheDocument();
  });

  it("motivo da rejeição, ações por situação e nada de cupom fora do aplicativo", async () => {
    documentos = {
      r1: documento("r1", { status: "REJEITADO", codigo_retorno: "778", motivo_rejeicao: "Informado NCM inexistente", protocolo: null, autorizado_em: null }),
    };
    montar(<DetalheDoDocumento id="r1" aoFechar={() => {}} />);
    const motivo = await screen.findByTestId("motivo");
    expect(motivo).toHaveTextContent("Motivo (código 778)Informado NCM inexistente");
    expect(screen.getByRole("button", { name: "Consultar na SEFAZ" })).toBeInTheDocument();
    for (const nome of ["Abrir DANFE", "Cancelar nota", "Imprimir cupom", "Carta de correção"]) {
      expect(screen.queryByRole("button", { name: nome })).toBeNull();
    }
  });

  it("eventos aparecem por extenso, com o motivo embaixo; tipo desconhecido aparece como veio", async () => {
    const ev = (id: string, tipo: string, motivo: string | null): EventoFiscal => ({ ...carta(1, ""), id, tipo, status: "REGISTRADO", justificativa: null, motivo });
    documentos = {
      c1: documento("c1", {
        status: "CANCELADO",
        eventos: [ev("a", "AUTORIZACAO", "Autorizado o uso da NF-e"), ev("b", "CONTINGENCIA", null), ev("c", "CANCELAMENTO", "Evento registrado"), ev("d", "NOVO_TIPO", null)],
      }),
    };
    montar(<DetalheDoDocumento id="c1" aoFechar={() => {}} />);
    const lista = await screen.findByRole("list", { name: "Eventos" });
    const linhas = within(lista).getAllByRole("listitem").map((l) => l.querySelector(".font-medium")?.textContent);
    expect(linhas).toEqual(["Autorização", "Contingência", "Cancelamento", "NOVO_TIPO"]);
    expect(within(lista).getByText("Evento registrado")).toBeInTheDocument();
  });

  it("no aplicativo: imprime o registro do /danfe sem mudar nada e salva o PDF pela janela", async () => {
    const u = usuarioDaTela();
    const ImprimirDanfe = vi.fn(async () => {});
    const SalvarPDF = vi.fn(async () => "/home/loja/danfe.pdf");
    (globalThis as Record<string, unknown>)[NOME_DA_PONTE] = { ImprimirDanfe, SalvarPDF };
    documentos = { d1: documento("d1", { status: "CANCELADO" }) };
    montar(<DetalheDoDocumento id="d1" aoFechar={() => {}} />);
    await u.click(await screen.findByRole("button", { name: "Imprimir cupom" }));
    await screen.findByText("Cupom enviado à impressora.");
    expect(ImprimirDanfe).toHaveBeenCalledWith(DANFE);

    await u.click(screen.getByRole("button", { name: "Abrir DANFE" }));
    const visor = await dialogoPronto("DANFE NFC-e nº 17");
    await u.click(within(visor).getByRole("button", { name: "Salvar PDF" }));
    await within(visor).findByText("Salvo em /home/loja/danfe.pdf");
    const [nome, base64] = SalvarPDF.mock.calls[0] as unknown as [string, string];
    expect(nome).toBe("danfe-nfce-17.pdf");
    expect(atob(base64)).toBe(PDF);
  });

  it("copiar a chave mostra copiada por 2 segundos", async () => {
    const u = usuarioDaTela();
    documentos = { d1: documento("d1") };
    montar(<DetalheDoDocumento id="d1" aoFechar={() => {}} />);
    const copiar = await screen.findByRole("button", { name: "copiar" });
    // the two seconds pass on a fake clock, which otherwise follows the real one
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"], shouldAdvanceTime: true });
    try {
      await u.click(copiar);
      await screen.findByRole("button", { name: "copiada" });
      expect(await navigator.clipboard.readText()).toBe(documentos.d1.chave);
      act(() => vi.advanceTimersByTime(2000));
      expect(screen.getByRole("button", { name: "copiar" })).toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("inutilização", { timeout: 20_000 }, () => {
  it("número 57 sozinho: pergunta, trava, manda 57 a 57; chave mantida na recusa e nova depois do sucesso", async () => {
    const u = usuarioDaTela();
    recusas = [{ status: 409, code: "NUMBER_ALREADY_USED", message: "O número 57 já foi usado" }];
    montar(<AbaInutilizacao />);
    await screen.findByText("Nenhuma faixa inutilizada.");
    const form = screen.getByRole("form", { name: "Inutilizar numeração" });
    await u.click(within(form).getByRole("button", { name: "Inutilizar" }));
    expect(within(form).getByText("Informe o primeiro número")).toBeInTheDocument();
    expect(within(form).getByText("Pelo menos 15 caracteres")).toBeInTheDocument();
    await u.type(within(form).getByLabelText(/Do número/), "5a7");
    await colar(u, within(form).getByLabelText(/Justificativa/), "numeração pulada por falha");
    await u.click(within(form).getByRole("button", { name: "Inutilizar" }));
    expect(within(form).getByText("Inutilizar o número 57 da NFC-e? Não se desfaz.")).toBeInTheDocument();
    expect(within(form).getByLabelText(/Do número/)).toBeDisabled();
    await u.click(within(form).getByRole("button", { name: "Confirmar" }));
    await within(form).findByText("O número 57 já foi usado");
    expect(within(form).getByLabelText(/Do número/)).toBeEnabled();
    await u.click(within(form).getByRole("button", { name: "Inutilizar" }));
    await u.click(within(form).getByRole("button", { name: "Confirmar" }));
    await screen.findByText("Homologada");
    expect(within(form).getByLabelText(/Do número/)).toHaveValue("");
    const [a, b] = escritas("/fiscal/inutilizacoes");
    expect(chaveDe(a)).toBe(chaveDe(b));
    expect(JSON.parse(b.corpo)).toEqual({ modelo: 65, numero_inicial: 57, numero_final: 57, justificativa: "numeração pulada por falha" });

    await u.type(within(form).getByLabelText(/Do número/), "60");
    await u.type(within(form).getByLabelText(/Até o número/), "62");
    await colar(u, within(form).getByLabelText(/Justificativa/), "numeração pulada por falha");
    await u.click(within(form).getByRole("button", { name: "Inutilizar" }));
    expect(within(form).getByText("Inutilizar 3 números, de 60 a 62 da NFC-e? Não se desfaz.")).toBeInTheDocument();
    await u.click(within(form).getByRole("button", { name: "Confirmar" }));
    await screen.findByText("60 a 62");
    expect(chaveDe(escritas("/fiscal/inutilizacoes")[2])).not.toBe(chaveDe(a));
  });

  it("sem fiscal.inutilize só a lista", async () => {
    entrar(["fiscal.documents.read"]);
    montar(<AbaInutilizacao />);
    await screen.findByText("Nenhuma faixa inutilizada.");
    expect(screen.queryByRole("form", { name: "Inutilizar numeração" })).toBeNull();
  });
});

describe("moldura e lista", { timeout: 20_000 }, () => {
  it("?status=REJEITADO abre em Rejeitadas, página 1; o modelo troca mantendo a página; paginação só com mais de uma", async () => {
    const u = usuarioDaTela();
    documentos = { d1: documento("d1") };
    totalDaLista = 21;
    montar(<TelaFiscal />, "/fiscal?status=REJEITADO");
    expect(await screen.findByRole("combobox", { name: "Situação" })).toHaveValue("REJEITADO");
    await screen.findByTestId("paginacao");
    const listas = () => servidor.pedidos.filter((p) => p.metodo === "GET" && p.caminho.startsWith("/api/v1/fiscal/documentos?"));
    const ultima = () => new URL(listas().at(-1)!.caminho, "http://x").searchParams;
    expect(Object.fromEntries(ultima())).toEqual({ page: "1", limit: "20", modelo: "65", status: "REJEITADO", order: "desc" });
    expect(screen.getByTestId("paginacao")).toHaveTextContent("21 documentos · página 1 de 2");
    expect(screen.getByRole("button", { name: "Anterior" })).toBeDisabled();
    await u.click(screen.getByRole("button", { name: "Próxima" }));
    await waitFor(() => expect(ultima().get("page")).toBe("2"));
    await u.click(screen.getByRole("radio", { name: "NF-e" }));
    await waitFor(() => expect(ultima().get("modelo")).toBe("55"));
    expect(ultima().get("page")).toBe("2");
    await u.type(screen.getByPlaceholderText("44 dígitos"), "3526.01 12");
    expect(screen.getByPlaceholderText("44 dígitos")).toHaveValue("35260112");
    await u.click(screen.getByRole("button", { name: "Buscar" }));
    await waitFor(() => expect(ultima().get("chave")).toBe("35260112"));
    expect(ultima().get("page")).toBe("1");
  });

  it("uma página não mostra paginação; lista vazia diz o modelo", async () => {
    totalDaLista = 0;
    montar(<TelaFiscal />);
    await screen.findByText("Nenhuma NFC-e nesta seleção");
    expect(screen.queryByTestId("paginacao")).toBeNull();
  });
});

describe("configuração sem permissão de alterar", { timeout: 20_000 }, () => {
  it("mostra o formulário travado e sem botão", async () => {
    entrar(["fiscal.settings.read", "fiscal.documents.read"]);
    montar(<AbaConfiguracao />);
    await screen.findByText("Esta filial ainda não emite: nenhuma configuração salva.");
    expect(screen.getByLabelText(/Série da NFC-e/)).toBeDisabled();
    expect(screen.getByLabelText(/Código do CSC/)).toBeDisabled();
    expect(screen.queryByRole("button", { name: "Salvar configuração" })).toBeNull();
  });
});

describe("tributação fora do Simples", { timeout: 20_000 }, () => {
  it("sem formulário de padrão, com o contador de produtos sem tributação e o link para Produtos", async () => {
    padrao = {
      cfop: "5102", csosn: "102", cst_pis: "49", cst_cofins: "49", cfop_st: "5405", csosn_st: "500",
      regime: "LUCRO_PRESUMIDO", aplica: false, personalizado: false,
      produtos_sem_ncm: 0, produtos_sem_tributacao: 1, produtos_com_st: 2, produtos_sem_cest: 1, produtos_cest_incompativel: 3,
    };
    servidor.pedidos.length = 0;
    const ibscbs = { ativo: false, cst: "000", classificacao: "000001", aliquota_cbs: "0.9000", aliquota_ibs_uf: "0.1000", aliquota_ibs_mun: "0", simples: false };
    const original = responder;
    await servidor.fechar();
    servidor = await servidorDeTeste((p, res) => (p.caminho.endsWith("/fiscal/ibscbs") ? json(res, 200, { success: true, data: ibscbs }) : original(p, res)));
    definirServidor(servidor.endereco);
    montar(<AbaTributacao />);
    expect(await screen.findByTestId("regime")).toHaveTextContent("Lucro Presumido · sem tributação padrão");
    expect(screen.getByText(/Neste regime a alíquota depende da UF/)).toBeInTheDocument();
    expect(screen.getByTestId("sem-ncm")).toHaveTextContent("0 produtos sem NCMTodos os produtos têm NCM.");
    expect(screen.getByTestId("sem-ncm")).toHaveAttribute("data-alerta", "nao");
    expect(screen.getByTestId("sem-tributacao")).toHaveTextContent("1 produto sem tributaçãoSem CFOP ou CST no cadastro");
    expect(screen.getByTestId("cest")).toHaveTextContent(
      "4 produtos para conferir o CEST1 com NCM do Convênio ICMS 142/2018 e sem CEST · 3 com CEST que não combina com o NCM",
    );
    expect(screen.getByTestId("com-st")).toHaveTextContent("2 produtos com ST");
    expect(screen.getByRole("link", { name: "Abrir Produtos" })).toHaveAttribute("href", "/produtos");
    expect(screen.queryByRole("form", { name: "Tributação padrão da venda" })).toBeNull();
    expect(screen.getByLabelText("CBS (%)")).toHaveValue("0,9");
    expect(screen.getByLabelText("IBS municipal (%)")).toHaveValue("0");
    expect(screen.queryByText(/Empresa do Simples Nacional ou MEI/)).toBeNull();
  });
});
