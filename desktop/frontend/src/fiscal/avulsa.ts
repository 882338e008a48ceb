/** Rules of the standalone NF-e editor that need no server: labels, exact totals, instalments, the body sent. */
import { lerDecimal } from "../componentes/numeros";
import type { FiscalDaLinha, ItemAvulsaRequest, NotaAvulsa, PagamentoAvulsa, SalvarAvulsaRequest, TipoAvulsa } from "./api";

export const TIPOS: { valor: TipoAvulsa; rotulo: string }[] = [
  { valor: "VENDA", rotulo: "Venda" },
  { valor: "REMESSA", rotulo: "Remessa" },
  { valor: "DEVOLUCAO_COMPRA", rotulo: "Devolução de compra" },
];

export const SUBTIPOS = [
  { valor: "CONSERTO", rotulo: "Conserto/garantia" },
  { valor: "DEMONSTRACAO", rotulo: "Demonstração" },
  { valor: "BONIFICACAO", rotulo: "Bonificação/brinde" },
  { valor: "COMODATO", rotulo: "Comodato" },
  { valor: "OUTRAS", rotulo: "Outras saídas" },
];

export const PRESENCAS = [
  { valor: "1", rotulo: "Presencial" },
  { valor: "2", rotulo: "Internet" },
  { valor: "3", rotulo: "Telefone" },
  { valor: "4", rotulo: "Entrega em domicílio (NFC-e)" },
  { valor: "9", rotulo: "Não presencial, outros" },
  { valor: "0", rotulo: "Não se aplica" },
];

export const FRETES = [
  { valor: "9", rotulo: "9 - Sem frete" },
  { valor: "0", rotulo: "0 - Por conta do emitente (CIF)" },
  { valor: "1", rotulo: "1 - Por conta do destinatário (FOB)" },
  { valor: "2", rotulo: "2 - Por conta de terceiros" },
  { valor: "3", rotulo: "3 - Próprio, do remetente" },
  { valor: "4", rotulo: "4 - Próprio, do destinatário" },
];

export const FORMAS = [
  { valor: "DINHEIRO", rotulo: "Dinheiro" },
  { valor: "PIX", rotulo: "Pix" },
  { valor: "BOLETO", rotulo: "Boleto" },
  { valor: "TRANSFERENCIA", rotulo: "Transferência" },
  { valor: "CARTAO_CREDITO", rotulo: "Cartão de crédito" },
  { valor: "CARTAO_DEBITO", rotulo: "Cartão de débito" },
  { valor: "CHEQUE", rotulo: "Cheque" },
  { valor: "VALE", rotulo: "Vale" },
  { valor: "OUTROS", rotulo: "Outros" },
  { valor: "SEM_PAGAMENTO", rotulo: "Sem pagamento" },
];

const rotuloDe = (lista: { valor: string; rotulo: string }[], v: string | null | undefined) => lista.find((x) => x.valor === v)?.rotulo ?? v ?? "";
export const rotuloDoTipo = (t: string) => rotuloDe(TIPOS, t);
export const rotuloDoSubtipo = (s: string | null | undefined) => rotuloDe(SUBTIPOS, s);
export const rotuloDaForma = (f: string) => rotuloDe(FORMAS, f);

// ---- exact decimals: amounts are scaled integers, never binary fractions ----

const DEZ = 10n;
const pot = (n: number) => DEZ ** BigInt(n);

/** A plain decimal text ("-12.3456") as an integer scaled by 10^casas, rounded half away from zero. */
export function escalar(texto: string, casas: number): bigint | null {
  const m = /^\s*([+-]?)(\d*)(?:\.(\d*))?\s*$/.exec(texto);
  if (!m || (!m[2] && !m[3])) return null;
  const fracao = m[3] ?? "";
  const todos = BigInt((m[2] || "0") + fracao);
  const v = reescalar(todos, fracao.length, casas);
  return m[1] === "-" ? -v : v;
}

/** Changes the scale of a non-negative or negative scaled integer, rounding half away from zero. */
function reescalar(v: bigint, de: number, para: number): bigint {
  if (para >= de) return v * pot(para - de);
  const d = pot(de - para);
  const neg = v < 0n;
  const a = neg ? -v : v;
  let q = a / d;
  if ((a % d) * 2n >= d) q += 1n;
  return neg ? -q : q;
}

/** A scaled integer back to plain decimal text ("1.01"). */
export function textoEscalado(v: bigint, casas: number): string {
  const neg = v < 0n;
  const s = (neg ? -v : v).toString().padStart(casas + 1, "0");
  const texto = casas === 0 ? s : s.slice(0, s.length - casas) + "." + s.slice(s.length - casas);
  return (neg ? "-" : "") + texto;
}

/** A typed field read by the shared reader; empty counts as `vazio`, anything unreadable as null. */
export function lerCampo(texto: string, vazio: string | null = null): string | null {
  if (texto.trim() === "") return vazio;
  return lerDecimal(texto);
}

export interface LinhaParaTotal {
  quantidade: string;
  valor_unitario: string;
  desconto: string;
}

export interface Totais {
  linhas: (string | null)[];
  produtos: string;
  desconto_itens: string;
  nota: string;
}

/**
 * The server's rule on what is typed: gross = quantity (4 places) × unit price (6 places) rounded
 * to 2; line total = gross − discount; note = gross − line discounts − discount + surcharge + freight.
 * A line whose quantity or price does not read yet has no total and adds nothing.
 */
export function calcularTotais(linhas: LinhaParaTotal[], desconto: string, acrescimo: string, frete: string): Totais {
  let produtos = 0n;
  let descontos = 0n;
  const totais = linhas.map((l) => {
    const q = lerCampo(l.quantidade);
    const u = lerCampo(l.valor_unitario);
    const d = escalar(lerCampo(l.desconto, "0") ?? "0", 2) ?? 0n;
    descontos += d;
    if (q === null || u === null) return null;
    const bruto = reescalar(escalar(q, 4)! * escalar(u, 6)!, 10, 2);
    produtos += bruto;
    return textoEscalado(bruto - d, 2);
  });
  const c = (t: string) => escalar(lerCampo(t, "0") ?? "0", 2) ?? 0n;
  const nota = produtos - descontos - c(desconto) + c(acrescimo) + c(frete);
  return { linhas: totais, produtos: textoEscalado(produtos, 2), desconto_itens: textoEscalado(descontos, 2), nota: textoEscalado(nota, 2) };
}

// ---- dates ----

const p2 = (n: number) => String(n).padStart(2, "0");

/** YYYY-MM-DD of a local date. */
export function diaLocal(d: Date): string {
  return `${d.getFullYear()}-${p2(d.getMonth() + 1)}-${p2(d.getDate())}`;
}

export function somarDias(dia: string, dias: number): string {
  const [a, m, d] = dia.split("-").map(Number);
  return diaLocal(new Date(a, m - 1, d + dias));
}

/** A timestamp as the value of a datetime-local field, in local time. */
export function paraDataHoraLocal(iso: string | null | undefined): string {
  if (!iso) return "";
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return "";
  return `${diaLocal(d)}T${p2(d.getHours())}:${p2(d.getMinutes())}`;
}

// ---- instalments ----

export interface ParcelaDoForm {
  vencimento: string;
  valor: string;
}

/**
 * Splits `valor` (plain decimal text) in cents: each instalment gets the cents ÷ count rounded down
 * and the first also the cents left over; due dates step `intervalo` days from `primeiro`.
 */
export function gerarParcelas(valor: string, quantas: number, primeiro: string, intervalo: number): ParcelaDoForm[] {
  const n = Math.min(120, Math.max(1, Math.trunc(quantas)));
  const dias = Math.max(1, Math.trunc(intervalo));
  const centavos = escalar(valor, 2) ?? 0n;
  const base = centavos / BigInt(n);
  const resto = centavos - base * BigInt(n);
  return Array.from({ length: n }, (_, i) => ({
    vencimento: somarDias(primeiro, i * dias),
    valor: virgula(textoEscalado(base + (i === 0 ? resto : 0n), 2)),
  }));
}

// ---- the editor's form ----

export type CampoFiscal = keyof FiscalDaLinha;
export const CAMPOS_FISCAIS: { campo: CampoFiscal; rotulo: string; taxa?: boolean }[] = [
  { campo: "ncm", rotulo: "NCM" },
  { campo: "cest", rotulo: "CEST" },
  { campo: "cfop", rotulo: "CFOP" },
  { campo: "origem", rotulo: "Origem" },
  { campo: "csosn", rotulo: "CSOSN" },
  { campo: "cst_icms", rotulo: "CST ICMS" },
  { campo: "aliquota_icms", rotulo: "% ICMS", taxa: true },
  { campo: "cst_pis", rotulo: "CST PIS" },
  { campo: "aliquota_pis", rotulo: "% PIS", taxa: true },
  { campo: "cst_cofins", rotulo: "CST COFINS" },
  { campo: "aliquota_cofins", rotulo: "% COFINS", taxa: true },
];

export type FiscalDoForm = Record<CampoFiscal, string>;

export const FISCAL_VAZIO: FiscalDoForm = {
  ncm: "", cest: "", cfop: "", origem: "", cst_icms: "", csosn: "", aliquota_icms: "", cst_pis: "", aliquota_pis: "", cst_cofins: "", aliquota_cofins: "",
};

export interface LinhaDoForm extends LinhaParaTotal {
  chave: string;
  product_id: string;
  codigo: string;
  descricao: string;
  unidade: string;
  /** The unit price is the one the server filled (sale price or cost by the note's type). */
  preco_automatico: boolean;
  fiscal: FiscalDoForm;
}

export interface PagamentoDoForm {
  forma: string;
  valor: string;
  a_prazo: boolean;
  parcelas: ParcelaDoForm[];
  observacao: string;
}

export interface VolumeDoForm {
  quantidade: string;
  especie: string;
  marca: string;
  numeracao: string;
  peso_liquido: string;
  peso_bruto: string;
}

export interface ParticipanteDoForm {
  tipo: "CLIENTE" | "FORNECEDOR";
  id: string;
  nome: string;
  documento: string;
  uf: string;
}

export interface FormDaAvulsa {
  tipo: TipoAvulsa;
  subtipo: string;
  natureza: string;
  participante: ParticipanteDoForm | null;
  data_saida: string;
  presenca: string;
  consumidor_final: boolean;
  modalidade_frete: string;
  valor_frete: string;
  desconto: string;
  acrescimo: string;
  transportadora: { documento: string; nome: string; inscricao_estadual: string; municipio: string; uf: string; endereco: string };
  volumes: VolumeDoForm[];
  referencias: string[];
  pagamentos: PagamentoDoForm[];
  observacao: string;
  itens: LinhaDoForm[];
}

export function formVazio(): FormDaAvulsa {
  return {
    tipo: "VENDA",
    subtipo: "CONSERTO",
    natureza: "",
    participante: null,
    data_saida: "",
    presenca: "",
    consumidor_final: false,
    modalidade_frete: "9",
    valor_frete: "",
    desconto: "",
    acrescimo: "",
    transportadora: { documento: "", nome: "", inscricao_estadual: "", municipio: "", uf: "", endereco: "" },
    volumes: [],
    referencias: [""],
    pagamentos: [],
    observacao: "",
    itens: [],
  };
}

/** A decimal from the server shown the way people type it ("10.500000" → "10,5"), so the reader never takes its point for thousands. */
export function virgula(v: string | number | null | undefined): string {
  if (v === null || v === undefined || v === "") return "";
  const t = String(v);
  if (!/^-?\d+(\.\d+)?$/.test(t)) return t;
  const [i, f = ""] = t.split(".");
  const fr = f.replace(/0+$/, "");
  return fr ? `${i},${fr}` : i;
}

/** An amount from the server with its two places ("100.5" → "100,50"). */
export function virgula2(v: string | null | undefined): string {
  const e = escalar(v ?? "0", 2) ?? 0n;
  return textoEscalado(e, 2).replace(".", ",");
}

let contador = 0;
export const novaChave = () => "l" + ++contador;

function linhaDoServidor(i: NotaAvulsa["itens"][number]): LinhaDoForm {
  return {
    chave: novaChave(),
    product_id: i.product_id,
    codigo: i.codigo,
    descricao: i.descricao,
    unidade: i.unidade,
    quantidade: virgula(i.quantidade),
    valor_unitario: virgula(i.valor_unitario),
    preco_automatico: !!i.preco_automatico,
    desconto: Number(i.desconto) === 0 ? "" : virgula2(i.desconto),
    fiscal: {
      ncm: i.ncm ?? "",
      cest: i.cest ?? "",
      cfop: i.cfop ?? "",
      origem: i.origem === null || i.origem === undefined ? "" : String(i.origem),
      cst_icms: i.cst_icms ?? "",
      csosn: i.csosn ?? "",
      aliquota_icms: virgula(i.aliquota_icms),
      cst_pis: i.cst_pis ?? "",
      aliquota_pis: virgula(i.aliquota_pis),
      cst_cofins: i.cst_cofins ?? "",
      aliquota_cofins: virgula(i.aliquota_cofins),
    },
  };
}

const valorOuVazio = (v: string | null | undefined) => (v && Number(v) !== 0 ? virgula2(v) : "");

/** The form for a note as the server answered it. */
export function formDaNota(n: NotaAvulsa): FormDaAvulsa {
  const t = n.transportadora;
  return {
    tipo: n.tipo,
    subtipo: n.subtipo ?? "CONSERTO",
    natureza: n.natureza_operacao ?? "",
    participante:
      n.participante && (n.customer_id || n.supplier_id)
        ? {
            tipo: n.supplier_id ? "FORNECEDOR" : "CLIENTE",
            id: (n.supplier_id ?? n.customer_id)!,
            nome: n.participante.nome,
            documento: n.participante.documento ?? "",
            uf: n.participante.uf ?? "",
          }
        : null,
    data_saida: paraDataHoraLocal(n.data_saida),
    presenca: n.presenca ?? "",
    consumidor_final: n.consumidor_final,
    modalidade_frete: String(n.modalidade_frete ?? 9),
    valor_frete: valorOuVazio(n.valor_frete),
    desconto: valorOuVazio(n.desconto),
    acrescimo: valorOuVazio(n.acrescimo),
    transportadora: {
      documento: t?.documento ?? "",
      nome: t?.nome ?? "",
      inscricao_estadual: t?.inscricao_estadual ?? "",
      municipio: t?.municipio ?? "",
      uf: t?.uf ?? "",
      endereco: t?.endereco ?? "",
    },
    volumes: (n.volumes ?? []).map((v) => ({
      quantidade: String(v.quantidade ?? 0),
      especie: v.especie ?? "",
      marca: v.marca ?? "",
      numeracao: v.numeracao ?? "",
      peso_liquido: virgula(v.peso_liquido),
      peso_bruto: virgula(v.peso_bruto),
    })),
    referencias: n.referencias?.length ? [...n.referencias] : [""],
    pagamentos: (n.pagamentos ?? []).map((p) => ({
      forma: p.forma,
      valor: virgula2(p.valor),
      a_prazo: p.a_prazo,
      parcelas: (p.parcelas ?? []).map((x) => ({ vencimento: x.vencimento, valor: virgula2(x.valor) })),
      observacao: p.observacao ?? "",
    })),
    observacao: n.observacao ?? "",
    itens: (n.itens ?? []).map(linhaDoServidor),
  };
}

/** Empties what the server derives from type, subtype and recipient, keeping NCM and CEST typed by hand. */
export function limparFiscalDasLinhas(itens: LinhaDoForm[]): LinhaDoForm[] {
  return itens.map((l) => ({ ...l, fiscal: { ...FISCAL_VAZIO, ncm: l.fiscal.ncm, cest: l.fiscal.cest } }));
}

/**
 * A change of type or subtype: besides the fiscal fields, the prices the server filled are
 * emptied, so that the next save fills them for the new type; a typed price stays.
 */
export function refazerPeloTipo(itens: LinhaDoForm[]): LinhaDoForm[] {
  return limparFiscalDasLinhas(itens).map((l) => (l.preco_automatico ? { ...l, valor_unitario: "" } : l));
}

/** Payments that count toward the note: all but the "no payment" placeholder. */
export function somaDosPagamentos(pagamentos: PagamentoDoForm[]): string {
  let s = 0n;
  for (const p of pagamentos) {
    if (p.forma === "SEM_PAGAMENTO") continue;
    s += escalar(lerCampo(p.valor, "0") ?? "0", 2) ?? 0n;
  }
  return textoEscalado(s, 2);
}

/** The remaining amount, never below 0, as typed text. */
export function restante(totalDaNota: string, pagamentos: PagamentoDoForm[]): string {
  const r = (escalar(totalDaNota, 2) ?? 0n) - (escalar(somaDosPagamentos(pagamentos), 2) ?? 0n);
  return virgula2(textoEscalado(r > 0n ? r : 0n, 2));
}

export type Pedido = { corpo: SalvarAvulsaRequest; erros: null } | { corpo: null; erros: Record<string, string> };

const NAO_NUMERO = "Não é um número";

/**
 * The body of a save. Every typed number goes through the shared reader; one that does not read
 * is reported on its field and nothing is sent.
 */
export function montarPedido(f: FormDaAvulsa): Pedido {
  const erros: Record<string, string> = {};
  const num = (campo: string, texto: string, vazio: string | null): string | undefined => {
    const v = lerCampo(texto, vazio);
    if (v === null) {
      if (texto.trim() !== "") erros[campo] ??= NAO_NUMERO;
      return undefined;
    }
    return v;
  };
  const texto = (t: string) => (t.trim() === "" ? undefined : t.trim());

  const itens: ItemAvulsaRequest[] = f.itens.map((l, i) => {
    const campo = "itens";
    const rotulo = `Item ${i + 1}: `;
    const q = lerCampo(l.quantidade);
    if (q === null) erros[campo] ??= rotulo + "quantidade inválida";
    const u = lerCampo(l.valor_unitario, "");
    if (u === null) erros[campo] ??= rotulo + "valor unitário inválido";
    const d = lerCampo(l.desconto, "0");
    if (d === null) erros[campo] ??= rotulo + "desconto inválido";
    const item: ItemAvulsaRequest = { product_id: l.product_id, quantidade: q ?? "0", desconto: d ?? "0" };
    if (u) {
      item.valor_unitario = u;
      if (l.preco_automatico) item.preco_automatico = true;
    }
    for (const { campo: c, taxa } of CAMPOS_FISCAIS) {
      const v = l.fiscal[c].trim();
      if (v === "") continue;
      if (c === "origem") {
        if (/^\d$/.test(v)) item.origem = Number(v);
        else erros[campo] ??= rotulo + "origem inválida";
      } else if (taxa) {
        const t = lerDecimal(v);
        if (t === null) erros[campo] ??= rotulo + "alíquota inválida";
        else (item as Record<string, unknown>)[c] = t;
      } else {
        (item as Record<string, unknown>)[c] = v;
      }
    }
    return item;
  });

  const pagamentos: PagamentoAvulsa[] = f.pagamentos.map((p) => {
    const valor = num("pagamentos", p.valor, "0") ?? "0";
    const saida: PagamentoAvulsa = { forma: p.forma, valor, a_prazo: p.a_prazo };
    if (p.a_prazo && p.parcelas.length > 0) {
      saida.parcelas = p.parcelas.map((x) => ({ vencimento: x.vencimento, valor: num("pagamentos", x.valor, "0") ?? "0" }));
    }
    if (p.observacao.trim()) saida.observacao = p.observacao.trim();
    return saida;
  });

  const volumes = f.volumes.map((v) => {
    let quantidade = 0;
    if (v.quantidade.trim() !== "") {
      if (/^\d+$/.test(v.quantidade.trim())) quantidade = Number(v.quantidade.trim());
      else erros.volumes ??= NAO_NUMERO;
    }
    const volume: SalvarAvulsaRequest["volumes"][number] = { quantidade, especie: v.especie.trim(), marca: v.marca.trim(), numeracao: v.numeracao.trim() };
    const pl = num("volumes", v.peso_liquido, null);
    const pb = num("volumes", v.peso_bruto, null);
    if (pl !== undefined) volume.peso_liquido = pl;
    if (pb !== undefined) volume.peso_bruto = pb;
    return volume;
  });

  const corpo: SalvarAvulsaRequest = {
    tipo: f.tipo,
    consumidor_final: f.consumidor_final,
    modalidade_frete: Number(f.modalidade_frete),
    valor_frete: num("valor_frete", f.valor_frete, "0") ?? "0",
    desconto: num("desconto", f.desconto, "0") ?? "0",
    acrescimo: num("acrescimo", f.acrescimo, "0") ?? "0",
    volumes,
    pagamentos,
    referencias: f.referencias.map((r) => r.replace(/\D/g, "")).filter((r) => r !== ""),
    itens,
  };
  if (f.tipo === "REMESSA") corpo.subtipo = f.subtipo;
  const natureza = texto(f.natureza);
  if (natureza) corpo.natureza_operacao = natureza;
  if (f.participante) {
    if (f.participante.tipo === "FORNECEDOR") corpo.supplier_id = f.participante.id;
    else corpo.customer_id = f.participante.id;
  }
  if (f.data_saida) {
    const d = new Date(f.data_saida);
    if (Number.isNaN(d.getTime())) erros.data_saida = "Data inválida";
    else corpo.data_saida = d.toISOString();
  }
  if (f.presenca) corpo.presenca = f.presenca;
  const t = f.transportadora;
  if (t.nome.trim() || t.documento.trim()) {
    corpo.transportadora = {
      documento: t.documento.trim(),
      nome: t.nome.trim(),
      inscricao_estadual: t.inscricao_estadual.trim(),
      endereco: t.endereco.trim(),
      municipio: t.municipio.trim(),
      uf: t.uf.trim().toUpperCase(),
    };
  }
  const obs = texto(f.observacao);
  if (obs) corpo.observacao = obs;
  return Object.keys(erros).length ? { corpo: null, erros } : { corpo, erros: null };
}
