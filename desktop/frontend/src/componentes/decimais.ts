// Amounts arrive as exact decimal text; they are shown from that text, never through a binary
// number, so no value is ever rounded twice or drifts.

/** "-1234.565" with 2 to 2 places → "-1.234,57" (half away from zero); null when not a decimal. */
export function decimalEmTexto(valor: unknown, minimo: number, maximo: number): string | null {
  if (typeof valor === "number") {
    if (!Number.isFinite(valor)) return null;
    valor = Number.isInteger(valor) ? String(valor) : valor.toFixed(Math.min(20, maximo + 1));
  }
  if (typeof valor !== "string") return null;
  const m = /^\s*([+-]?)(\d*)(?:\.(\d*))?\s*$/.exec(valor);
  if (!m || (!m[2] && !m[3])) return null;
  let negativo = m[1] === "-";
  let inteiro = (m[2] || "0").replace(/^0+(?=\d)/, "");
  let fracao = m[3] ?? "";
  if (fracao.length > maximo) {
    const sobe = fracao.charCodeAt(maximo) >= 53; // the first digit cut is 5 or more
    fracao = fracao.slice(0, maximo);
    if (sobe) {
      const digitos = (inteiro + fracao).split("").map(Number);
      let i = digitos.length - 1;
      for (; i >= 0 && digitos[i] === 9; i--) digitos[i] = 0;
      if (i < 0) digitos.unshift(1);
      else digitos[i]++;
      const s = digitos.join("");
      inteiro = s.slice(0, s.length - fracao.length) || "0";
      fracao = s.slice(s.length - fracao.length);
    }
  }
  fracao = fracao.replace(/0+$/, "");
  while (fracao.length < minimo) fracao += "0";
  if (/^0*$/.test(inteiro + fracao)) negativo = false;
  const agrupado = inteiro.replace(/\B(?=(\d{3})+(?!\d))/g, ".");
  return (negativo ? "-" : "") + agrupado + (fracao ? "," + fracao : "");
}

/** Brazilian currency with 2 places, as Intl writes it ("R$ 1.234,50", "-R$ 10,00"); "R$ 0,00" when empty. */
export function moedaDeTexto(valor: unknown): string {
  const t = decimalEmTexto(valor, 2, 2) ?? "0,00";
  return t.startsWith("-") ? "-R$\u00a0" + t.slice(1) : "R$\u00a0" + t;
}

/** 0 to 3 places; "0" when empty. */
export function numeroDeTexto(valor: unknown): string {
  return decimalEmTexto(valor, 0, 3) ?? "0";
}
