// Rules of the day panel kept apart from the screen so they can be tested alone.

/** The chart's top: the smallest 1, 2, 3, 4, 5, 6, 8 or 10 × 10^k reaching 1.1 × the largest day; 100 when all are 0. */
export function topoDaEscala(maior: number): number {
  if (!(maior > 0)) return 100;
  const alvo = maior * 1.1;
  const base = Math.pow(10, Math.floor(Math.log10(alvo)));
  for (const f of [1, 2, 3, 4, 5, 6, 8, 10]) {
    const v = f * base;
    // Compare with a little slack so 10^k computed as 999.9999… still counts as reaching it.
    if (v >= alvo * (1 - 1e-12)) return v;
  }
  return 10 * base;
}

/** A bar's width in percent of the largest: at least 2 % when above 0. */
export function larguraDaBarra(valor: number, maior: number): number {
  if (!(valor > 0) || !(maior > 0)) return 0;
  return Math.max(2, (valor / maior) * 100);
}

export const NOMES_DAS_FORMAS: Record<string, string> = {
  DINHEIRO: "Dinheiro",
  PIX: "Pix",
  CARTAO_CREDITO: "Crédito",
  CARTAO_DEBITO: "Débito",
  BOLETO: "Boleto",
  TRANSFERENCIA: "Transferência",
  CHEQUE: "Cheque",
  VALE: "Vale",
  OUTROS: "Outros",
};

const dois = (n: number) => String(n).padStart(2, "0");
export const diaMesAno = (d: Date) => `${dois(d.getDate())}/${dois(d.getMonth() + 1)}/${d.getFullYear()}`;

/** The `n` local days ending today, oldest first. */
export function ultimosDias(hoje: Date, n: number): Date[] {
  return Array.from({ length: n }, (_, i) => new Date(hoje.getFullYear(), hoje.getMonth(), hoje.getDate() - (n - 1 - i)));
}

export interface DiaDoGrafico {
  dia: Date;
  rotulo: string;
  total: string;
  valor: number;
  vendas: number;
}

/** One entry per day of the window, taken from the report's rows by their period text. */
export function diasDoGrafico(linhas: Record<string, unknown>[], hoje: Date, n = 14): DiaDoGrafico[] {
  const porDia = new Map<string, Record<string, unknown>>();
  for (const l of linhas) if (typeof l.periodo === "string") porDia.set(l.periodo, l);
  return ultimosDias(hoje, n).map((dia) => {
    const rotulo = diaMesAno(dia);
    const l = porDia.get(rotulo);
    const total = l && l.total != null ? String(l.total) : "0";
    return { dia, rotulo, total, valor: Number(total) || 0, vendas: Number(l?.quantidade ?? 0) || 0 };
  });
}

export const plural = (n: number, um: string, varios: string) => (n === 1 ? um : varios);

export const CHAVE_PRIMEIROS_PASSOS = "tivra.primeirosPassos.dispensado.";
