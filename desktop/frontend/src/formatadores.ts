// Display helpers shared by every screen. Each answers "—" for an empty value unless its
// comment says otherwise.

const VAZIO = "—";

type Valor = string | number | null | undefined;

function vazio(v: unknown): boolean {
  return v === null || v === undefined || (typeof v === "string" && v.trim() === "");
}

function paraNumero(v: Valor): number {
  if (vazio(v)) return NaN;
  return typeof v === "number" ? v : Number(String(v).trim());
}

const moeda = new Intl.NumberFormat("pt-BR", {
  style: "currency",
  currency: "BRL",
  minimumFractionDigits: 2,
  maximumFractionDigits: 2,
});
const numero = new Intl.NumberFormat("pt-BR", { minimumFractionDigits: 0, maximumFractionDigits: 3 });

/** Empty or not a number shows as zero reais. */
export function formatarMoeda(v: Valor): string {
  const n = paraNumero(v);
  return moeda.format(Number.isFinite(n) ? n : 0);
}

/** Empty or not a number shows as "0". */
export function formatarNumero(v: Valor): string {
  const n = paraNumero(v);
  return numero.format(Number.isFinite(n) ? n : 0);
}

export function formatarPercentual(v: Valor): string {
  return formatarNumero(v) + "%";
}

const dois = (n: number) => String(n).padStart(2, "0");

/**
 * A calendar date ("2025-03-01", or that date at midnight UTC) is that local day, so it never
 * moves with the time zone; anything else goes through the platform's parser.
 */
export function lerData(v: string | Date | null | undefined): Date | null {
  if (v instanceof Date) return Number.isNaN(v.getTime()) ? null : v;
  if (vazio(v)) return null;
  const texto = String(v).trim();
  const soData = /^(\d{4})-(\d{2})-(\d{2})(?:T00:00(?::00(?:\.0+)?)?(?:Z|[+-]00:?00))?$/.exec(texto);
  if (soData) {
    const d = new Date(Number(soData[1]), Number(soData[2]) - 1, Number(soData[3]));
    return Number.isNaN(d.getTime()) ? null : d;
  }
  const d = new Date(texto);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function formatarData(v: string | Date | null | undefined): string {
  const d = lerData(v);
  return d ? `${dois(d.getDate())}/${dois(d.getMonth() + 1)}/${d.getFullYear()}` : VAZIO;
}

export function formatarDataHora(v: string | Date | null | undefined): string {
  const d = lerData(v);
  return d ? `${formatarData(d)} ${dois(d.getHours())}:${dois(d.getMinutes())}` : VAZIO;
}

export function formatarHora(d: Date): string {
  return `${dois(d.getHours())}:${dois(d.getMinutes())}`;
}

/** The local calendar date as YYYY-MM-DD, as date query parameters take it. */
export function dataIso(d: Date = new Date()): string {
  return `${d.getFullYear()}-${dois(d.getMonth() + 1)}-${dois(d.getDate())}`;
}

/**
 * Local midnight of a YYYY-MM-DD day as RFC 3339 with this machine's offset. The server reads a
 * bare date as a UTC day, which in Brazil would cut off the last hours of the local day.
 */
export function inicioDoDiaLocal(dia: string): string {
  const [a, m, d] = dia.split("-").map(Number);
  const minutos = -new Date(a, m - 1, d).getTimezoneOffset();
  const sinal = minutos < 0 ? "-" : "+";
  const abs = Math.abs(minutos);
  return `${dia}T00:00:00${sinal}${dois(Math.floor(abs / 60))}:${dois(abs % 60)}`;
}

/** Upper case, digits and capital letters only (the alphanumeric CNPJ keeps its letters). Empty stays empty. */
export function normalizarDocumento(v: Valor): string {
  if (vazio(v)) return "";
  return String(v).toUpperCase().replace(/[^0-9A-Z]/g, "");
}

// Mod-11 check digit shared by CPF and CNPJ: 0 when the remainder is below 2.
function digitoMod11(soma: number): number {
  const r = soma % 11;
  return r < 2 ? 0 : 11 - r;
}

/** Check digits over the first `n` characters, each worth its code minus "0" (letters 17 to 42). */
function confereDigitos(d: string, pesos: (n: number, i: number) => number, primeiro: number): boolean {
  for (let n = primeiro; n <= primeiro + 1; n++) {
    let soma = 0;
    for (let i = 0; i < n; i++) soma += (d.charCodeAt(i) - 48) * pesos(n, i);
    if (digitoMod11(soma) !== d.charCodeAt(n) - 48) return false;
  }
  return true;
}

const PESOS_CNPJ = [6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2];

/**
 * The server's test of a company document: a CPF of 11 digits or a CNPJ of 14 characters whose
 * first 12 may be letters, check digits right and not all one character.
 */
export function cpfOuCnpjValido(v: Valor): boolean {
  const d = normalizarDocumento(v);
  if (d !== "" && d.split("").every((c) => c === d[0])) return false;
  if (/^\d{11}$/.test(d)) return confereDigitos(d, (n, i) => n + 1 - i, 9);
  if (/^[0-9A-Z]{12}\d{2}$/.test(d)) return confereDigitos(d, (n, i) => PESOS_CNPJ[i + 13 - n], 12);
  return false;
}

export function formatarDocumento(v: Valor): string {
  if (vazio(v)) return VAZIO;
  const d = normalizarDocumento(v);
  if (/^\d{11}$/.test(d)) return d.replace(/^(\d{3})(\d{3})(\d{3})(\d{2})$/, "$1.$2.$3-$4");
  if (/^[0-9A-Z]{12}\d{2}$/.test(d)) return d.replace(/^(.{2})(.{3})(.{3})(.{4})(.{2})$/, "$1.$2.$3/$4-$5");
  return String(v);
}

export function formatarTelefone(v: Valor): string {
  if (vazio(v)) return VAZIO;
  const d = String(v).replace(/\D/g, "");
  if (d.length === 11) return d.replace(/^(\d{2})(\d{5})(\d{4})$/, "($1) $2-$3");
  if (d.length === 10) return d.replace(/^(\d{2})(\d{4})(\d{4})$/, "($1) $2-$3");
  return String(v);
}

/** Access keys: a space after every 4 digits. */
export function agruparDe4(v: Valor): string {
  if (vazio(v)) return VAZIO;
  return String(v).replace(/\D/g, "").replace(/(\d{4})(?=\d)/g, "$1 ");
}
