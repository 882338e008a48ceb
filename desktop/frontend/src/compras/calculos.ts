/** Rules of the purchases screen that need no server: instalments, resolved import lines. */

export interface ParcelaGerada {
  vencimento: string; // AAAA-MM-DD
  valor: string; // two decimals
}

function inteiroOu(texto: string, padrao: number): number {
  const n = /^\d+$/.test(texto.trim()) ? Number(texto.trim()) : NaN;
  return Number.isFinite(n) && n > 0 ? n : padrao;
}

function somarDias(dia: string, dias: number): string {
  const [a, m, d] = dia.split("-").map(Number);
  const data = new Date(Date.UTC(a, m - 1, d + dias));
  return data.toISOString().slice(0, 10);
}

/**
 * Instalments of `total` (decimal text): the count between 1 and 60 (not a number or 0 gives 1),
 * the interval at least 1 day (not a number or 0 gives 30); every instalment gets the cents ÷ n
 * rounded down and the first one the remainder, so it is the largest.
 */
export function gerarParcelas(total: string, contagem: string, primeiro: string, intervalo: string): ParcelaGerada[] {
  const n = Math.min(60, Math.max(1, inteiroOu(contagem, 1)));
  const dias = Math.max(1, inteiroOu(intervalo, 30));
  const cents = Math.round(Number(total) * 100);
  const base = Math.floor(cents / n);
  const resto = cents - base * n;
  const out: ParcelaGerada[] = [];
  for (let j = 0; j < n; j++) {
    const c = base + (j === 0 ? resto : 0);
    out.push({ vencimento: somarDias(primeiro, j * dias), valor: (c / 100).toFixed(2) });
  }
  return out;
}

/** "1 conta de X", "3 contas de X" or "3 contas: X na primeira e Y nas demais". */
export function resumirParcelas(parcelas: ParcelaGerada[], moeda: (v: string) => string): string {
  if (parcelas.length === 0) return "";
  if (parcelas.length === 1) return "1 conta de " + moeda(parcelas[0].valor);
  if (parcelas[0].valor === parcelas[1].valor) return parcelas.length + " contas de " + moeda(parcelas[0].valor);
  return parcelas.length + " contas: " + moeda(parcelas[0].valor) + " na primeira e " + moeda(parcelas[1].valor) + " nas demais";
}

/** A factor field's value: a number above zero, else null. */
export function fatorValido(texto: string, ler: (t: string) => string | null): string | null {
  const d = ler(texto);
  return d !== null && Number(d) > 0 ? d : null;
}

/** The date `dias` after today, AAAA-MM-DD in local time. */
export function hojeMais(dias: number, hoje = new Date()): string {
  const d = new Date(hoje.getFullYear(), hoje.getMonth(), hoje.getDate() + dias);
  const p = (x: number) => String(x).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}
