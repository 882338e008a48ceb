// The grid's rules: cell texts, search and the three-state sort. Numbers serve only sorting:
// every amount shown is formatted from the server's decimal text.
import { decimalEmTexto, moedaDeTexto } from "../componentes/decimais";
import type { TipoDeColuna } from "./catalogo";

export interface Coluna {
  campo: string;
  titulo: string;
  tipo: TipoDeColuna;
}

export type Linha = Record<string, unknown> & { formato?: string; destaque?: boolean };

export interface Relatorio {
  titulo: string;
  periodo?: string;
  colunas: Coluna[];
  linhas: Linha[];
  totais?: Record<string, unknown>;
  gerado_em: string;
}

const VAZIO = "—";

export function valorVazio(v: unknown): boolean {
  return v === null || v === undefined || (typeof v === "string" && v.trim() === "");
}

export function comoNumero(v: unknown): number {
  if (valorVazio(v)) return NaN;
  return typeof v === "number" ? v : Number(String(v).trim());
}

const NUMERICOS = new Set<string>(["numero", "quantidade", "dinheiro", "percentual"]);
export const ehNumerico = (tipo: string) => NUMERICOS.has(tipo);

/** A row's `formato` rules its non-text, non-date cells; else the column's type. */
export function tipoDaCelula(coluna: Coluna, linha: Linha): string {
  if (coluna.tipo !== "texto" && coluna.tipo !== "data" && typeof linha.formato === "string" && linha.formato)
    return linha.formato;
  return coluna.tipo;
}

export function textoDoValor(v: unknown, tipo: string): string {
  if (valorVazio(v)) return VAZIO;
  if (tipo === "texto" || tipo === "data" || !ehNumerico(tipo)) return String(v);
  const texto = decimalEmTexto(v, 0, 3);
  if (texto === null) return String(v);
  if (tipo === "dinheiro") return moedaDeTexto(v);
  if (tipo === "percentual") return texto + "%";
  return texto;
}

export function textoDaCelula(coluna: Coluna, linha: Linha): string {
  return textoDoValor(linha[coluna.campo], tipoDaCelula(coluna, linha));
}

export function negativoEmDinheiro(v: unknown, tipo: string): boolean {
  return tipo === "dinheiro" && comoNumero(v) < 0;
}

/** Trimmed, without accents, blanks folded to one, lower case. */
export function normalizarBusca(texto: string): string {
  return texto
    .normalize("NFD")
    .replace(/\p{Diacritic}/gu, "")
    .replace(/\s+/g, " ")
    .trim()
    .toLowerCase();
}

export function filtrarLinhas(linhas: Linha[], colunas: Coluna[], busca: string): Linha[] {
  const alvo = normalizarBusca(busca);
  if (!alvo) return linhas;
  return linhas.filter((l) => colunas.some((c) => normalizarBusca(textoDaCelula(c, l)).includes(alvo)));
}

// Dates compare as year, month, day, then time: "31/08/2026 23:50" → "2026/08/31 23:50".
export function chaveDeData(texto: string): string {
  const t = texto.trim();
  let m = /^(\d{2})\/(\d{2})\/(\d{4})(.*)$/.exec(t);
  if (m) return `${m[3]}/${m[2]}/${m[1]}${m[4]}`;
  m = /^(\d{2})\/(\d{4})(.*)$/.exec(t);
  if (m) return `${m[2]}/${m[1]}${m[3]}`;
  return t;
}

const colacao = new Intl.Collator("pt-BR", { sensitivity: "base", numeric: true });

export type Direcao = "asc" | "desc";
export interface Ordem {
  campo: string;
  direcao: Direcao;
}

/** First click: descending for numbers, ascending for texts and dates; second reverses; third clears. */
export function proximaOrdem(atual: Ordem | null, coluna: Coluna): Ordem | null {
  const primeira: Direcao = ehNumerico(coluna.tipo) ? "desc" : "asc";
  if (!atual || atual.campo !== coluna.campo) return { campo: coluna.campo, direcao: primeira };
  if (atual.direcao === primeira) return { campo: coluna.campo, direcao: primeira === "asc" ? "desc" : "asc" };
  return null;
}

/** Empty values last in both directions; numbers as numbers; dates as dates; texts in pt-BR collation. */
export function compararValores(a: unknown, b: unknown, tipo: string, direcao: Direcao): number {
  const va = valorVazio(a),
    vb = valorVazio(b);
  if (va || vb) return va === vb ? 0 : va ? 1 : -1;
  let r: number;
  if (ehNumerico(tipo)) {
    const na = comoNumero(a),
      nb = comoNumero(b);
    const fa = Number.isFinite(na),
      fb = Number.isFinite(nb);
    if (!fa || !fb) return fa === fb ? 0 : fa ? -1 : 1;
    r = na - nb;
  } else if (tipo === "data") {
    r = colacao.compare(chaveDeData(String(a)), chaveDeData(String(b)));
  } else {
    r = colacao.compare(String(a), String(b));
  }
  return direcao === "asc" ? r : -r;
}

export function ordenarLinhas(linhas: Linha[], colunas: Coluna[], ordem: Ordem | null): Linha[] {
  if (!ordem) return linhas;
  const coluna = colunas.find((c) => c.campo === ordem.campo);
  if (!coluna) return linhas;
  return linhas
    .map((l, i) => ({ l, i }))
    .sort((x, y) => compararValores(x.l[coluna.campo], y.l[coluna.campo], coluna.tipo, ordem.direcao) || x.i - y.i)
    .map((x) => x.l);
}

export function temDestaque(linhas: Linha[]): boolean {
  return linhas.some((l) => l.destaque === true);
}

/** "Nenhum movimento neste período." or "Nenhum movimento para mostrar." */
export function textoDeVazio(r: Relatorio): string {
  return "Nenhum movimento " + (r.periodo ? "neste período" : "para mostrar") + ".";
}
