// The reports the screen offers: titles, descriptions, options, and the totals shown beside
// the grid. Everything else comes from the server's record.

export type TipoDeColuna = "texto" | "data" | "numero" | "quantidade" | "dinheiro" | "percentual";

export type Opcao = "agrupamento" | "soDiferenca" | "porHorario" | "comparar" | "modelo" | "tipoMovimento" | "abaixoDoMinimo";

export interface ItemDeResumo {
  chave: string;
  titulo: string;
  tipo: TipoDeColuna;
}

export interface EntradaDoCatalogo {
  id: string;
  grupo: string;
  titulo: string;
  descricao: string;
  caminho: string;
  periodo: boolean;
  opcoes: Opcao[];
  resumo: ItemDeResumo[];
}

export const GRUPOS_DE_RELATORIOS = ["Vendas", "Produtos", "Clientes", "Estoque", "Compras", "Caixa", "Financeiro", "Fiscal"];

const r = (
  grupo: string,
  id: string,
  titulo: string,
  caminho: string,
  periodo: boolean,
  opcoes: Opcao[],
  resumo: ItemDeResumo[],
  descricao: string,
): EntradaDoCatalogo => ({ id, grupo, titulo, caminho, periodo, opcoes, resumo, descricao });
const i = (chave: string, titulo: string, tipo: TipoDeColuna): ItemDeResumo => ({ chave, titulo, tipo });

export const CATALOGO: EntradaDoCatalogo[] = [
  r("Vendas", "vendas-periodo", "Vendas por período", "vendas/periodo", true, ["agrupamento"], [],
    "Faturamento, descontos e ticket médio por dia ou por mês."),
  r("Vendas", "vendas-operadores", "Vendas por operador", "vendas/operadores", true, [], [],
    "Quanto cada operador vendeu e quanto concedeu de desconto."),
  r("Vendas", "vendas-cancelamentos", "Cancelamentos e devoluções", "vendas/cancelamentos", true, [],
    [i("valor_cancelado", "Cancelado", "dinheiro"), i("valor_devolvido", "Devolvido", "dinheiro"), i("vendas_abertas", "Vendas abertas canceladas", "numero")],
    "Vendas canceladas e devolvidas, com quem fez, quem vendeu e o motivo."),
  r("Vendas", "vendas-itens-removidos", "Itens tirados do cupom", "vendas/itens-removidos", true, [],
    [i("remocoes", "Remoções", "numero")],
    "O que passou no leitor e saiu da venda antes de fechar, por operador."),
  r("Vendas", "vendas-descontos", "Descontos concedidos", "vendas/descontos", true, [],
    [i("vendas", "Vendas com desconto", "numero")],
    "Cada venda com desconto, no item e na venda, do maior para o menor."),
  r("Vendas", "vendas-comparativo", "Comparativo de períodos", "vendas/comparativo", true, ["comparar"],
    [i("variacao_faturamento", "Variação do faturamento", "percentual"), i("variacao_lucro", "Variação do lucro", "percentual"), i("comparado_com", "Comparado com", "texto")],
    "Este período contra o anterior (ou o do ano passado), indicador por indicador."),
  r("Vendas", "vendas-horarios", "Vendas por horário", "vendas/horarios", true, ["porHorario"],
    [i("pico", "Melhor momento", "texto")],
    "Em que hora do dia e em que dia da semana a loja vende mais."),
  r("Vendas", "vendas-comissao", "Comissão", "vendas/comissao", true, [], [],
    "Quanto cada um ganha sobre o que vendeu, pelo % do cadastro do usuário."),
  r("Produtos", "vendas-produtos", "Vendas por produto", "vendas/produtos", true, [], [],
    "O que mais saiu, com custo, lucro e margem de cada produto."),
  r("Produtos", "vendas-categorias", "Margem por categoria", "vendas/categorias", true, [], [],
    "Quanto cada categoria fatura e quanto deixa de lucro."),
  r("Produtos", "curva-abc", "Curva ABC", "estoque/curva-abc", true, [],
    [i("classe_a", "Classe A", "numero"), i("classe_b", "Classe B", "numero"), i("classe_c", "Classe C", "numero")],
    "Os produtos que respondem pela maior parte do faturamento."),
  r("Produtos", "produtos-parados", "Produtos parados", "estoque/parados", true, [],
    [i("produtos", "Produtos", "numero"), i("nunca_vendidos", "Nunca vendidos", "numero")],
    "O que tem estoque e não vendeu no período, pelo valor que está parado."),
  r("Clientes", "vendas-clientes", "Vendas por cliente", "vendas/clientes", true, [], [],
    "Quem compra mais, com que frequência e quando comprou por último."),
  r("Clientes", "clientes-sumidos", "Clientes sumidos", "clientes/sumidos", true, [],
    [i("clientes", "Clientes", "numero")],
    "Quem comprava antes e não voltou no período, do que mais gastava para o que menos."),
  r("Estoque", "estoque-posicao", "Posição de estoque", "estoque/posicao", false, ["abaixoDoMinimo"],
    [i("itens", "Itens", "numero"), i("abaixo_do_minimo", "Abaixo do mínimo", "numero")],
    "Saldo, reservado e valor em estoque de cada produto, agora."),
  r("Estoque", "estoque-movimentacao", "Movimentação de estoque", "estoque/movimentacao", true, ["tipoMovimento"],
    [i("movimentos", "Movimentos", "numero"), i("entradas", "Entradas", "quantidade"), i("saidas", "Saídas", "quantidade"), i("saldo", "Saldo do período", "quantidade")],
    "Cada entrada e saída, com saldo antes e depois e quem fez."),
  r("Estoque", "estoque-inventario", "Inventário: contado × sistema", "estoque/inventario", true, ["soDiferenca"],
    [i("itens", "Itens contados", "numero"), i("com_diferenca", "Com diferença", "numero"), i("sobras", "Sobras", "dinheiro"), i("faltas", "Faltas", "dinheiro")],
    "O que as contagens finalizadas acharam de sobra e de falta, e quanto vale."),
  r("Compras", "compras-fornecedores", "Compras por fornecedor", "compras/fornecedores", true, [],
    [i("fornecedores", "Fornecedores", "numero")],
    "Quanto foi comprado de cada fornecedor e que parte do total isso é."),
  r("Compras", "compras-custos", "Variação de custo", "compras/custos", true, [],
    [i("produtos", "Produtos", "numero"), i("subiram", "Subiram", "numero"), i("cairam", "Caíram", "numero")],
    "O último custo de cada produto comprado contra o de antes do período."),
  r("Caixa", "caixa-fechamentos", "Fechamentos de caixa", "caixa/fechamentos", true, [],
    [i("fechamentos", "Fechamentos", "numero"), i("sobras", "Sobras", "dinheiro"), i("faltas", "Faltas", "dinheiro")],
    "Cada turno fechado, com o calculado, o contado e a diferença."),
  r("Caixa", "caixa-recebimentos", "Recebimentos por forma", "financeiro/recebimentos", true, [], [],
    "Quanto entrou em dinheiro, Pix, cartão e as demais formas."),
  r("Financeiro", "financeiro-resultado", "Resultado (DRE)", "financeiro/resultado", true, [],
    [i("receita_liquida", "Receita líquida", "dinheiro"), i("lucro_bruto", "Lucro bruto", "dinheiro"), i("despesas", "Despesas pagas", "dinheiro"), i("lucro_liquido", "Lucro líquido", "dinheiro"), i("margem_liquida", "Margem líquida", "percentual")],
    "Vendas menos custo e despesas pagas: quanto sobrou no período."),
  r("Financeiro", "financeiro-inadimplencia", "Clientes em atraso", "financeiro/inadimplencia", false, [],
    [i("clientes", "Clientes", "numero")],
    "Quem deve, quanto e há quanto tempo, por faixa de atraso. Retrato de hoje."),
  r("Financeiro", "financeiro-pagar", "Contas a pagar", "financeiro/contas-pagar", true, [],
    [i("titulos", "Títulos", "numero"), i("vencido", "Vencido", "dinheiro"), i("a_vencer", "A vencer", "dinheiro")],
    "Títulos a pagar com vencimento no período, pagos e em aberto."),
  r("Financeiro", "financeiro-receber", "Contas a receber", "financeiro/contas-receber", true, [],
    [i("titulos", "Títulos", "numero"), i("vencido", "Vencido", "dinheiro"), i("a_vencer", "A vencer", "dinheiro")],
    "Títulos a receber com vencimento no período, recebidos e em aberto."),
  r("Financeiro", "financeiro-fluxo", "Fluxo de caixa previsto", "financeiro/fluxo", true, [],
    [i("saldo", "Saldo do período", "dinheiro")],
    "O que entra e o que sai por dia de vencimento, com o acumulado."),
  r("Fiscal", "fiscal-notas", "Notas emitidas", "fiscal/notas", true, ["modelo"], [],
    "Cada NF-e e NFC-e do período, em ordem de número, para o contador conferir."),
];

export const RELATORIO_INICIAL = "vendas-periodo";

export function buscarNoCatalogo(id: string): EntradaDoCatalogo {
  return CATALOGO.find((e) => e.id === id) ?? CATALOGO[0];
}

/** The list in its displayed order: group by group, each group in catalogue order. */
export function ordemExibida(): EntradaDoCatalogo[] {
  return GRUPOS_DE_RELATORIOS.flatMap((g) => CATALOGO.filter((e) => e.grupo === g));
}

/** The previous or next report of the displayed list; the same one past either end. */
export function vizinho(id: string, passo: 1 | -1): string {
  const lista = ordemExibida();
  const i = lista.findIndex((e) => e.id === id);
  const j = i + passo;
  return j < 0 || j >= lista.length ? id : lista[j].id;
}

export interface Opcoes {
  agrupamento: "dia" | "mes";
  abaixoDoMinimo: boolean;
  tipoMovimento: string;
  modelo: 0 | 55 | 65;
  comparar: "anterior" | "ano";
  porHorario: "hora" | "dia";
  soDiferenca: boolean;
}

export const OPCOES_PADRAO: Opcoes = {
  agrupamento: "dia",
  abaixoDoMinimo: false,
  tipoMovimento: "",
  modelo: 0,
  comparar: "anterior",
  porHorario: "hora",
  soDiferenca: false,
};

export type Parametros = Record<string, string | number | boolean>;

/** The query parameters of a report's own options: some always, the others only when set. */
export function parametrosDasOpcoes(e: EntradaDoCatalogo, o: Opcoes): Parametros {
  const p: Parametros = {};
  for (const opcao of e.opcoes) {
    switch (opcao) {
      case "agrupamento":
        p.agrupamento = o.agrupamento;
        break;
      case "comparar":
        p.comparar = o.comparar;
        break;
      case "porHorario":
        p.por = o.porHorario;
        break;
      case "modelo":
        if (o.modelo === 55 || o.modelo === 65) p.modelo = o.modelo;
        break;
      case "tipoMovimento":
        if (o.tipoMovimento) p.tipo = o.tipoMovimento;
        break;
      case "abaixoDoMinimo":
        if (o.abaixoDoMinimo) p.abaixo_do_minimo = true;
        break;
      case "soDiferenca":
        if (o.soDiferenca) p.so_diferenca = true;
        break;
    }
  }
  return p;
}

/** Every parameter of a call: the period (reports with one), the branch, the limit, the options. */
export function parametrosDaChamada(
  e: EntradaDoCatalogo,
  o: Opcoes,
  periodo: { inicio: string; fim: string },
  filial: string | null | undefined,
): Parametros {
  const p: Parametros = {};
  if (e.periodo) {
    p.inicio = periodo.inicio;
    p.fim = periodo.fim;
  }
  if (filial) p.branch_id = filial;
  p.limite = LIMITE_DE_LINHAS;
  return { ...p, ...parametrosDasOpcoes(e, o) };
}

export const LIMITE_DE_LINHAS = 500;

export const CHAVE_DOS_RELATORIOS = "tivra.relatorios";
export const CHAVE_DO_EMAIL = "tivra.relatorios.email";

export interface Guardado extends Opcoes {
  id: string;
}

/** The stored choice, each value taken only when it is one the screen offers. */
export function lerGuardado(texto: string | null): Guardado {
  let v: Record<string, unknown> = {};
  try {
    const lido: unknown = texto ? JSON.parse(texto) : null;
    if (lido && typeof lido === "object" && !Array.isArray(lido)) v = lido as Record<string, unknown>;
  } catch {
    v = {};
  }
  const id = typeof v.id === "string" && CATALOGO.some((e) => e.id === v.id) ? v.id : RELATORIO_INICIAL;
  return {
    id,
    agrupamento: v.agrupamento === "mes" ? "mes" : "dia",
    abaixoDoMinimo: v.abaixoDoMinimo === true,
    tipoMovimento: typeof v.tipoMovimento === "string" ? v.tipoMovimento : "",
    modelo: v.modelo === 55 || v.modelo === 65 ? v.modelo : 0,
    comparar: v.comparar === "ano" ? "ano" : "anterior",
    porHorario: v.porHorario === "dia" ? "dia" : "hora",
    soDiferenca: v.soDiferenca === true,
  };
}

export function escreverGuardado(g: Guardado): string {
  return JSON.stringify({
    id: g.id,
    agrupamento: g.agrupamento,
    abaixoDoMinimo: g.abaixoDoMinimo,
    tipoMovimento: g.tipoMovimento,
    modelo: g.modelo,
    comparar: g.comparar,
    porHorario: g.porHorario,
    soDiferenca: g.soDiferenca,
  });
}
