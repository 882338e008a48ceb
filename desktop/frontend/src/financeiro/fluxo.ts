import type { LinhaDoFluxo } from "./api";
import { centavos } from "./dinheiro";

export interface Balde {
  rotulo: string;
  entra: number; // cents
  sai: number;
  acumulado: number;
}

const dois = (n: number) => String(n).padStart(2, "0");
const ddmm = (d: Date) => `${dois(d.getDate())}/${dois(d.getMonth() + 1)}`;

function rotuloDoDia(d: Date, horizonte: number): string {
  if (horizonte <= 30) return ddmm(d);
  const segunda = new Date(d.getFullYear(), d.getMonth(), d.getDate() - ((d.getDay() + 6) % 7));
  return "sem. " + ddmm(segunda);
}

/** One bucket per day (30 days) or per week starting Monday (60 and 90), with the running balance. */
export function baldes(linhas: LinhaDoFluxo[], hoje: Date, horizonte: number): Balde[] {
  const ordem: Balde[] = [];
  const porRotulo = new Map<string, Balde>();
  for (let i = 0; i <= horizonte; i++) {
    const d = new Date(hoje.getFullYear(), hoje.getMonth(), hoje.getDate() + i);
    const r = rotuloDoDia(d, horizonte);
    if (!porRotulo.has(r)) {
      const b = { rotulo: r, entra: 0, sai: 0, acumulado: 0 };
      porRotulo.set(r, b);
      ordem.push(b);
    }
  }
  for (const l of linhas) {
    const m = /^(\d{2})\/(\d{2})\/(\d{4})$/.exec(l.vencimento ?? "");
    if (!m) continue;
    const b = porRotulo.get(rotuloDoDia(new Date(Number(m[3]), Number(m[2]) - 1, Number(m[1])), horizonte));
    if (!b) continue;
    b.entra += centavos(l.a_receber);
    b.sai += centavos(l.a_pagar);
  }
  let saldo = 0;
  for (const b of ordem) {
    saldo += b.entra - b.sai;
    b.acumulado = saldo;
  }
  return ordem;
}

/** The first of 1, 2, 2.5, 5 and 10 times the power of ten at or below v that reaches v. */
export function arredondarParaCima(v: number): number {
  if (v <= 0) return 0;
  const p = Math.pow(10, Math.floor(Math.log10(v)));
  for (const f of [1, 2, 2.5, 5, 10]) if (f * p >= v) return f * p;
  return 10 * p;
}
