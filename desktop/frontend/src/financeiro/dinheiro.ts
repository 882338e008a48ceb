// Money on screen is whole cents: server decimals and typed amounts become integers before any
// sum, and go back to the server as decimal strings.
import { lerNumero } from "../componentes/numeros";
import { formatarMoeda } from "../formatadores";

/** Cents of a server decimal ("33.34", "-20", "150"); an unreadable value counts as 0. */
export function centavos(v: string | number | null | undefined): number {
  if (v === null || v === undefined) return 0;
  const m = /^\s*(-?)(\d*)(?:\.(\d*))?\s*$/.exec(String(v));
  if (!m || (m[2] === "" && (m[3] ?? "") === "")) return 0;
  const frac = ((m[3] ?? "") + "00").slice(0, 2);
  const resto = (m[3] ?? "").slice(2);
  let c = Number(m[2] || "0") * 100 + Number(frac);
  if (resto !== "" && Number(resto[0]) >= 5) c += 1;
  return m[1] === "-" ? -c : c;
}

/** Cents of a typed amount, or null when the text is not a number (see lerNumero). */
export function centavosDigitados(texto: string): number | null {
  if (texto.trim() === "") return null;
  const n = lerNumero(texto);
  return n === null ? null : Math.round(n * 100);
}

/** Cents as the decimal string the server reads ("1234.50"). */
export function decimal(c: number): string {
  const sinal = c < 0 ? "-" : "";
  const a = Math.abs(c);
  return `${sinal}${Math.floor(a / 100)}.${String(a % 100).padStart(2, "0")}`;
}

/** Cents written with a decimal comma, no grouping ("1234,50"), for an editable field. */
export function comVirgula(c: number): string {
  return decimal(c).replace(".", ",");
}

export const moeda = (c: number) => formatarMoeda(decimal(c));

/**
 * `primeira` (YYYY-MM-DD) plus `meses` calendar months, on the same day or the month's last day
 * when shorter, always counted from the first date: the server's rule.
 */
export function somarMeses(primeira: string, meses: number): string {
  const [a, m, d] = primeira.split("-").map(Number);
  const total = a * 12 + (m - 1) + meses;
  const na = Math.floor(total / 12);
  const nm = (total % 12) + 1;
  const ultimo = new Date(na, nm, 0).getDate();
  const dia = Math.min(d, ultimo);
  return `${String(na).padStart(4, "0")}-${String(nm).padStart(2, "0")}-${String(dia).padStart(2, "0")}`;
}

export function contas(n: number): string {
  if (n === 0) return "nenhuma conta";
  if (n === 1) return "1 conta";
  return `${n} contas`;
}
