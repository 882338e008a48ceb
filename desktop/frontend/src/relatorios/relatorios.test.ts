import { describe, expect, it } from "vitest";
import { nomeDoPdf } from "../componentes/arquivos";
import {
  CATALOGO,
  GRUPOS_DE_RELATORIOS,
  OPCOES_PADRAO,
  buscarNoCatalogo,
  escreverGuardado,
  lerGuardado,
  ordemExibida,
  parametrosDaChamada,
  vizinho,
  type Opcoes,
} from "./catalogo";
import {
  chaveDeData,
  compararValores,
  filtrarLinhas,
  normalizarBusca,
  ordenarLinhas,
  proximaOrdem,
  textoDaCelula,
  type Coluna,
} from "./grade";

describe("catálogo", () => {
  it("tem 27 relatórios em 8 grupos, ids únicos, na ordem dos grupos", () => {
    expect(CATALOGO).toHaveLength(27);
    expect(new Set(CATALOGO.map((e) => e.id)).size).toBe(27);
    expect(GRUPOS_DE_RELATORIOS).toEqual(["Vendas", "Produtos", "Clientes", "Estoque", "Compras", "Caixa", "Financeiro", "Fiscal"]);
    expect(ordemExibida().map((e) => e.id)).toEqual(CATALOGO.map((e) => e.id));
    expect(CATALOGO.filter((e) => !e.periodo).map((e) => e.id)).toEqual(["estoque-posicao", "financeiro-inadimplencia"]);
  });

  it("setas: de Comissão para Vendas por produto; nada antes do primeiro nem depois do último", () => {
    expect(vizinho("vendas-comissao", 1)).toBe("vendas-produtos");
    expect(vizinho("vendas-produtos", -1)).toBe("vendas-comissao");
    expect(vizinho("vendas-periodo", -1)).toBe("vendas-periodo");
    expect(vizinho("fiscal-notas", 1)).toBe("fiscal-notas");
  });

  const periodo = { inicio: "2026-09-01", fim: "2026-09-15" };
  const com = (o: Partial<Opcoes>) => ({ ...OPCOES_PADRAO, ...o });
  it.each<[string, Partial<Opcoes>, Record<string, unknown>]>([
    ["vendas-periodo", {}, { agrupamento: "dia" }],
    ["vendas-periodo", { agrupamento: "mes" }, { agrupamento: "mes" }],
    ["vendas-comparativo", {}, { comparar: "anterior" }],
    ["vendas-comparativo", { comparar: "ano" }, { comparar: "ano" }],
    ["vendas-horarios", {}, { por: "hora" }],
    ["vendas-horarios", { porHorario: "dia" }, { por: "dia" }],
    ["fiscal-notas", {}, {}],
    ["fiscal-notas", { modelo: 65 }, { modelo: 65 }],
    ["estoque-movimentacao", {}, {}],
    ["estoque-movimentacao", { tipoMovimento: "DEVOLUCAO" }, { tipo: "DEVOLUCAO" }],
    ["estoque-inventario", {}, {}],
    ["estoque-inventario", { soDiferenca: true }, { so_diferenca: true }],
    // Options of other reports never leak.
    ["vendas-comissao", { agrupamento: "mes", modelo: 55, soDiferenca: true, abaixoDoMinimo: true }, {}],
  ])("%s com %j envia %j além do período", (id, opcoes, esperado) => {
    expect(parametrosDaChamada(buscarNoCatalogo(id), com(opcoes), periodo, "f1")).toEqual({
      inicio: "2026-09-01",
      fim: "2026-09-15",
      branch_id: "f1",
      limite: 500,
      ...esperado,
    });
  });

  it("relatórios sem período não mandam datas; sem filial não manda branch_id", () => {
    expect(parametrosDaChamada(buscarNoCatalogo("estoque-posicao"), OPCOES_PADRAO, periodo, null)).toEqual({ limite: 500 });
    expect(parametrosDaChamada(buscarNoCatalogo("estoque-posicao"), com({ abaixoDoMinimo: true }), periodo, "")).toEqual({
      limite: 500,
      abaixo_do_minimo: true,
    });
    expect(parametrosDaChamada(buscarNoCatalogo("financeiro-inadimplencia"), OPCOES_PADRAO, periodo, "f")).toEqual({
      branch_id: "f",
      limite: 500,
    });
  });

  it("restaura o guardado só com valores que a tela oferece", () => {
    const tudo = {
      id: "estoque-posicao",
      agrupamento: "mes",
      abaixoDoMinimo: true,
      tipoMovimento: "VENDA",
      modelo: 55,
      comparar: "ano",
      porHorario: "dia",
      soDiferenca: true,
    };
    expect(lerGuardado(JSON.stringify(tudo))).toEqual(tudo);
    expect(lerGuardado(escreverGuardado(lerGuardado(JSON.stringify(tudo))))).toEqual(tudo);
    const padrao = { ...OPCOES_PADRAO, id: "vendas-periodo" };
    for (const texto of [null, "", "{", "[]", "42", "null"]) expect(lerGuardado(texto)).toEqual(padrao);
    expect(
      lerGuardado(
        JSON.stringify({
          id: "nao-existe",
          agrupamento: "semana",
          abaixoDoMinimo: "true",
          tipoMovimento: 3,
          modelo: "55",
          comparar: "x",
          porHorario: "mes",
          soDiferenca: 1,
        }),
      ),
    ).toEqual(padrao);
  });

  it("nome do arquivo sem acentos nem símbolos", () => {
    const dia = new Date(2026, 8, 15);
    expect(nomeDoPdf("Vendas por período", dia)).toBe("vendas-por-periodo-2026-09-15.pdf");
    expect(nomeDoPdf("Inventário: contado × sistema", dia)).toBe("inventario-contado-sistema-2026-09-15.pdf");
    expect(nomeDoPdf("Resultado (DRE)", dia)).toBe("resultado-dre-2026-09-15.pdf");
    expect(nomeDoPdf("×××", dia)).toBe("relatorio-2026-09-15.pdf");
  });
});

describe("grade", () => {
  const col = (campo: string, tipo: Coluna["tipo"]): Coluna => ({ campo, titulo: campo, tipo });

  it("texto da célula pelo tipo, ou pelo formato da linha nas colunas não textuais", () => {
    const nbsp = (s: string) => s.replace(/\u00a0/g, " ");
    expect(nbsp(textoDaCelula(col("v", "dinheiro"), { v: "1234.5" }))).toBe("R$ 1.234,50");
    expect(nbsp(textoDaCelula(col("v", "dinheiro"), { v: "-10" }))).toBe("-R$ 10,00");
    expect(textoDaCelula(col("v", "quantidade"), { v: "2.12345" })).toBe("2,123");
    expect(textoDaCelula(col("v", "numero"), { v: "1500" })).toBe("1.500");
    expect(textoDaCelula(col("v", "percentual"), { v: "12.5" })).toBe("12,5%");
    expect(textoDaCelula(col("v", "texto"), { v: "0012" })).toBe("0012");
    expect(textoDaCelula(col("v", "data"), { v: "01/09/2026" })).toBe("01/09/2026");
    for (const v of [null, undefined, "", "  "]) expect(textoDaCelula(col("v", "dinheiro"), { v })).toBe("—");
    // A row in percent inside a money column (the income statement's margin lines).
    expect(textoDaCelula(col("v", "dinheiro"), { v: "33.3", formato: "percentual" })).toBe("33,3%");
    expect(textoDaCelula(col("v", "texto"), { v: "33.3", formato: "percentual" })).toBe("33.3");
  });

  it("busca ignora acentos, caixa e espaços repetidos, sobre o texto mostrado", () => {
    expect(normalizarBusca("  Açúcar   CRISTAL\t")).toBe("acucar cristal");
    const colunas = [col("d", "texto"), col("v", "dinheiro")];
    const linhas = [{ d: "Açúcar  Cristal 1kg", v: "4.5" }, { d: "Café", v: "1234.5" }, { d: "Sal", v: null }];
    expect(filtrarLinhas(linhas, colunas, "acucar cristal")).toEqual([linhas[0]]);
    expect(filtrarLinhas(linhas, colunas, "1.234,5")).toEqual([linhas[1]]);
    expect(filtrarLinhas(linhas, colunas, "—")).toEqual([linhas[2]]);
    expect(filtrarLinhas(linhas, colunas, "   ")).toEqual(linhas);
  });

  it("ordem em três estados: números descem primeiro, textos sobem primeiro", () => {
    const n = col("v", "dinheiro"),
      t = col("d", "texto");
    let o = proximaOrdem(null, n);
    expect(o).toEqual({ campo: "v", direcao: "desc" });
    o = proximaOrdem(o, n);
    expect(o).toEqual({ campo: "v", direcao: "asc" });
    expect(proximaOrdem(o, n)).toBeNull();
    expect(proximaOrdem(null, t)).toEqual({ campo: "d", direcao: "asc" });
    expect(proximaOrdem({ campo: "d", direcao: "asc" }, t)).toEqual({ campo: "d", direcao: "desc" });
    expect(proximaOrdem({ campo: "d", direcao: "desc" }, t)).toBeNull();
    expect(proximaOrdem({ campo: "v", direcao: "desc" }, t)).toEqual({ campo: "d", direcao: "asc" });
  });

  it("compara números, datas com hora, textos em pt-BR com números, vazios por último", () => {
    const ordenar = (tipo: Coluna["tipo"], valores: unknown[], direcao: "asc" | "desc") =>
      ordenarLinhas(
        valores.map((v) => ({ v })),
        [col("v", tipo)],
        { campo: "v", direcao },
      ).map((l) => l.v);
    expect(ordenar("dinheiro", ["10", null, "9.5", "-3", ""], "desc")).toEqual(["10", "9.5", "-3", null, ""]);
    expect(ordenar("dinheiro", ["10", null, "9.5", "-3"], "asc")).toEqual(["-3", "9.5", "10", null]);
    expect(ordenar("texto", ["Item 10", "item 9", "", "Ábaco", "abacate", "Zebra"], "asc")).toEqual([
      "abacate",
      "Ábaco",
      "item 9",
      "Item 10",
      "Zebra",
      "",
    ]);
    expect(ordenar("data", ["01/09/2026 08:00", "31/08/2026 23:50", null, "15/01/2025"], "asc")).toEqual([
      "15/01/2025",
      "31/08/2026 23:50",
      "01/09/2026 08:00",
      null,
    ]);
    expect(ordenar("data", ["12/2025", "01/2026", "11/2026"], "desc")).toEqual(["11/2026", "01/2026", "12/2025"]);
    expect(chaveDeData("31/08/2026 23:50")).toBe("2026/08/31 23:50");
    expect(compararValores("2", "10", "numero", "asc")).toBeLessThan(0);
  });
});
