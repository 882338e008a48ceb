import type { Decimal, Produto } from "../../api/produtos";
import { lerDecimal, lerNumero } from "../../componentes/numeros";

/** Half away from zero at `casas` places, immune to the binary noise of 1.5 × 1.4. */
export function arredondar(valor: number, casas = 2): number {
  const fator = 10 ** casas;
  const r = Math.round(Math.abs(valor) * fator * (1 + 1e-12)) / fator;
  return valor < 0 ? -r : r;
}

/** A number as the form shows it: comma decimals, no trailing zeros ("2,1", "60"). */
export function numeroParaTexto(n: number): string {
  return String(arredondar(n, 4)).replace(".", ",");
}

/** A stored decimal for a form field; null becomes the empty text. */
export function decimalParaTexto(v: Decimal | null | undefined): string {
  if (v === null || v === undefined || v === "") return "";
  const n = Number(v);
  return Number.isFinite(n) ? numeroParaTexto(n) : String(v);
}

export type CampoDePreco = "preco_custo" | "margem_lucro" | "preco_venda";

export interface Precos {
  preco_custo: string;
  margem_lucro: string;
  preco_venda: string;
}

/**
 * Runs after each edit of cost, margin or sale price. With a cost above zero, a margin drives the
 * sale price unless the sale price was the field edited (or the margin is not a number); then the
 * sale price drives the margin, blank when it would be negative.
 */
export function acoplarPrecos(p: Precos, editado: CampoDePreco): Precos {
  const custo = lerNumero(p.preco_custo);
  if (custo === null || custo <= 0) return p;
  const margem = lerNumero(p.margem_lucro);
  if (editado !== "preco_venda" && margem !== null && margem >= 0) {
    return { ...p, preco_venda: numeroParaTexto(arredondar(custo * (1 + margem / 100), 2)) };
  }
  const venda = lerNumero(p.preco_venda);
  if (venda !== null && venda > 0) {
    const nova = arredondar((venda / custo - 1) * 100, 2);
    return { ...p, margem_lucro: nova < 0 ? "" : numeroParaTexto(nova) };
  }
  return p;
}

const moeda = new Intl.NumberFormat("pt-BR", { style: "currency", currency: "BRL", minimumFractionDigits: 2, maximumFractionDigits: 2 });

/** The profit line under the prices, or null while cost or sale price is missing. */
export function linhaDeLucro(custoTexto: string, vendaTexto: string, unidade: string): string | null {
  const custo = lerNumero(custoTexto);
  const venda = lerNumero(vendaTexto);
  if (custo === null || venda === null || custo <= 0 || venda <= 0) return null;
  const un = unidade.trim() || "UN";
  const lucro = arredondar(venda - custo, 2);
  if (lucro < 0) return "Preço de venda abaixo do custo: prejuízo de " + moeda.format(-lucro) + " por " + un + ".";
  return "Lucro de " + moeda.format(lucro) + " por " + un;
}

/** The price in force now: the promotional one inside its window and switched on, else the sale price. */
export function precoEfetivo(p: Pick<Produto, "preco_venda" | "preco_promocional" | "promocao_ativa" | "promocao_inicio" | "promocao_fim">, agora = new Date()): number {
  const venda = Number(p.preco_venda);
  const promocional = Number(p.preco_promocional ?? 0);
  if (!(promocional > 0) || p.promocao_ativa === false) return venda;
  const t = agora.getTime();
  if (p.promocao_inicio && t < new Date(p.promocao_inicio).getTime()) return venda;
  if (p.promocao_fim && t > new Date(p.promocao_fim).getTime()) return venda;
  return promocional;
}

export const TIPOS = [
  { valor: "SIMPLES", rotulo: "Simples" },
  { valor: "KIT", rotulo: "Kit" },
  { valor: "SERVICO", rotulo: "Serviço" },
];

export const UNIDADES = ["UN", "KG", "G", "L", "ML", "CX", "PC", "M", "M2", "M3", "PAR", "DZ"];

export const ORIGENS = [
  "0 — Nacional",
  "1 — Estrangeira, importação direta",
  "2 — Estrangeira, adquirida no mercado interno",
  "3 — Nacional, conteúdo de importação acima de 40%",
  "4 — Nacional, processos produtivos básicos",
  "5 — Nacional, conteúdo de importação até 40%",
  "6 — Estrangeira, importação direta, sem similar",
  "7 — Estrangeira, mercado interno, sem similar",
  "8 — Nacional, conteúdo de importação acima de 70%",
];

/** One component of a new kit as the dialog holds it: the product chosen and the quantity typed. */
export interface ComponenteDoKit {
  component_id: string;
  codigo: string;
  descricao: string;
  quantidade: string;
}

export interface FormularioDoProduto {
  codigo: string;
  codigo_barras: string;
  descricao: string;
  descricao_curta: string;
  category_id: string;
  brand_id: string;
  tipo: string;
  unidade: string;
  estoque_inicial: string;
  pesavel: boolean;
  ativo: boolean;
  preco_custo: string;
  margem_lucro: string;
  preco_venda: string;
  preco_promocional: string;
  promocao_ativa: boolean;
  estoque_minimo: string;
  estoque_maximo: string;
  controla_estoque: boolean;
  ncm: string;
  cest: string;
  cfop_padrao: string;
  origem: string;
  cst_icms: string;
  csosn: string;
  aliquota_icms: string;
  cst_pis: string;
  cst_cofins: string;
  aliquota_pis: string;
  aliquota_cofins: string;
  itens_kit: ComponenteDoKit[];
}

export const CAMPOS_NUMERICOS = [
  "estoque_inicial",
  "preco_custo",
  "margem_lucro",
  "preco_venda",
  "preco_promocional",
  "estoque_minimo",
  "estoque_maximo",
  "aliquota_icms",
  "aliquota_pis",
  "aliquota_cofins",
] as const;

/** The tab of each field: 0 Geral, 1 Preços, 2 Estoque, 3 Fiscal. */
export const ABA_DO_CAMPO: Record<string, number> = {
  codigo: 0, codigo_barras: 0, descricao: 0, descricao_curta: 0, category_id: 0, brand_id: 0, tipo: 0, unidade: 0, estoque_inicial: 0, pesavel: 0, ativo: 0, itens_kit: 0,
  preco_custo: 1, margem_lucro: 1, preco_venda: 1, preco_promocional: 1, promocao_ativa: 1,
  estoque_minimo: 2, estoque_maximo: 2, controla_estoque: 2,
  ncm: 3, cest: 3, cfop_padrao: 3, origem: 3, cst_icms: 3, csosn: 3, aliquota_icms: 3, cst_pis: 3, cst_cofins: 3, aliquota_pis: 3, aliquota_cofins: 3,
};

export function produtoParaFormulario(p: Produto | null): FormularioDoProduto {
  const f = p?.fiscal ?? {};
  const t = (v: string | null | undefined) => v ?? "";
  return {
    codigo: t(p?.codigo),
    codigo_barras: t(p?.codigo_barras),
    descricao: t(p?.descricao),
    descricao_curta: t(p?.descricao_curta),
    category_id: t(p?.category_id),
    brand_id: t(p?.brand_id),
    tipo: p?.tipo ?? "SIMPLES",
    unidade: p?.unidade ?? "UN",
    estoque_inicial: "",
    pesavel: p?.pesavel ?? false,
    ativo: p?.ativo ?? true,
    preco_custo: p ? decimalParaTexto(p.preco_custo) : "",
    margem_lucro: decimalParaTexto(p?.margem_lucro),
    preco_venda: p ? decimalParaTexto(p.preco_venda) : "",
    preco_promocional: decimalParaTexto(p?.preco_promocional),
    promocao_ativa: p?.promocao_ativa ?? true,
    estoque_minimo: p ? decimalParaTexto(p.estoque_minimo) : "",
    estoque_maximo: decimalParaTexto(p?.estoque_maximo),
    controla_estoque: p?.controla_estoque ?? true,
    ncm: t(f.ncm),
    cest: t(f.cest),
    cfop_padrao: t(f.cfop_padrao),
    origem: f.origem === null || f.origem === undefined ? "" : String(f.origem),
    cst_icms: t(f.cst_icms),
    csosn: t(f.csosn),
    aliquota_icms: decimalParaTexto(f.aliquota_icms),
    cst_pis: t(f.cst_pis),
    cst_cofins: t(f.cst_cofins),
    aliquota_pis: decimalParaTexto(f.aliquota_pis),
    aliquota_cofins: decimalParaTexto(f.aliquota_cofins),
    itens_kit: [],
  };
}

/**
 * Whether the dialog takes the kit's components: only while creating one, the one moment the
 * server takes them with the product; an edit leaves the stored components alone.
 */
export function recebeComponentes(f: FormularioDoProduto, novo: boolean): boolean {
  return novo && f.tipo === "KIT";
}

/** A chosen product joins the kit once; choosing it again adds one to its quantity. */
export function adicionarComponente(itens: ComponenteDoKit[], p: Pick<Produto, "id" | "codigo" | "descricao">): ComponenteDoKit[] {
  const existente = itens.find((i) => i.component_id === p.id);
  if (!existente) return [...itens, { component_id: p.id, codigo: p.codigo, descricao: p.descricao, quantidade: "1" }];
  const atual = lerNumero(existente.quantidade);
  return itens.map((i) => (i === existente ? { ...i, quantidade: atual === null ? "1" : numeroParaTexto(atual + 1) } : i));
}

/** Whether the form offers the initial stock: a new simple product that keeps a balance. */
export function ofereceEstoqueInicial(f: FormularioDoProduto, novo: boolean, podeMovimentar: boolean): boolean {
  return novo && podeMovimentar && (f.tipo || "SIMPLES") === "SIMPLES" && f.controla_estoque;
}

/**
 * Numeric fields whose text is not a number, and a new kit without components or with a quantity
 * that is not above zero (what the server would refuse); each keeps the save disabled.
 */
export function errosLocaisDoProduto(f: FormularioDoProduto, novo: boolean): Record<string, string> {
  const erros: Record<string, string> = {};
  for (const c of CAMPOS_NUMERICOS) {
    if (f[c].trim() !== "" && lerNumero(f[c]) === null) erros[c] = "Número inválido";
  }
  if (recebeComponentes(f, novo)) {
    if (f.itens_kit.length === 0) erros.itens_kit = "Um kit deve conter ao menos um componente";
    else if (f.itens_kit.some((i) => !((lerNumero(i.quantidade) ?? 0) > 0))) erros.itens_kit = "A quantidade de cada componente deve ser maior que zero";
  }
  return erros;
}

/**
 * The create or update body. A new product leaves blank members out. An edit sends every member
 * the form shows, an emptied one as its clearing value: empty text for texts, category, brand and
 * maximum stock; 0 for cost, minimum stock, promotional price and margin. The tax block replaces
 * every tax column, so the IPI members the form does not show go back as stored. Weights,
 * promotion dates and GTIN are not in the form and are never sent.
 */
export function corpoDoProduto(
  f: FormularioDoProduto,
  original: Produto | null,
  opcoes: { estoqueInicial: boolean } = { estoqueInicial: false },
): Record<string, unknown> {
  const novo = original === null;
  const numero = (t: string) => lerDecimal(t);
  const corpo: Record<string, unknown> = {
    codigo: f.codigo.trim(),
    descricao: f.descricao.trim(),
    tipo: f.tipo || "SIMPLES",
    unidade: f.unidade.trim() || "UN",
    pesavel: f.pesavel,
    promocao_ativa: f.promocao_ativa,
    controla_estoque: f.controla_estoque,
    ativo: f.ativo,
  };
  const texto = (chave: string, valor: string) => {
    const t = valor.trim();
    if (t !== "" || !novo) corpo[chave] = t;
  };
  texto("descricao_curta", f.descricao_curta);
  texto("codigo_barras", f.codigo_barras);
  texto("category_id", f.category_id);
  texto("brand_id", f.brand_id);
  const decimal = (chave: keyof FormularioDoProduto & string, limpar: string) => {
    const n = numero(f[chave] as string);
    if (n !== null) corpo[chave] = n;
    else if (!novo) corpo[chave] = limpar;
  };
  decimal("preco_custo", "0");
  decimal("preco_venda", "0");
  decimal("preco_promocional", "0");
  decimal("margem_lucro", "0");
  decimal("estoque_minimo", "0");
  decimal("estoque_maximo", "");
  if (recebeComponentes(f, novo)) {
    corpo.itens_kit = f.itens_kit.map((i) => ({ component_id: i.component_id, quantidade: numero(i.quantidade) }));
  }
  if (novo && opcoes.estoqueInicial && (f.tipo || "SIMPLES") === "SIMPLES" && f.controla_estoque) {
    const n = numero(f.estoque_inicial);
    if (n !== null) corpo.estoque_inicial = n;
  }
  const ouNulo = (t: string) => (t.trim() === "" ? null : t.trim());
  const fiscal: Record<string, unknown> = {
    ncm: ouNulo(f.ncm),
    cest: ouNulo(f.cest),
    cfop_padrao: ouNulo(f.cfop_padrao),
    cst_icms: ouNulo(f.cst_icms),
    csosn: ouNulo(f.csosn),
    cst_pis: ouNulo(f.cst_pis),
    cst_cofins: ouNulo(f.cst_cofins),
    aliquota_icms: numero(f.aliquota_icms),
    aliquota_pis: numero(f.aliquota_pis),
    aliquota_cofins: numero(f.aliquota_cofins),
    origem: Number.parseInt(f.origem, 10) || 0,
  };
  if (original?.fiscal) {
    const ipi = original.fiscal;
    if (ipi.cst_ipi !== null && ipi.cst_ipi !== undefined) fiscal.cst_ipi = ipi.cst_ipi;
    if (ipi.aliquota_ipi !== null && ipi.aliquota_ipi !== undefined) fiscal.aliquota_ipi = String(ipi.aliquota_ipi);
  }
  corpo.fiscal = fiscal;
  return corpo;
}
