/**
 * The one reader of typed numbers (amounts, quantities, weights, factors, percentages) for every
 * screen. Shops type "1.234,56", "1.500", "2,5" or "2.50"; each must mean what the person meant,
 * and text that is not a number must never count as 0.
 *
 * Rules: blanks and every character other than digits, "." and "," are dropped. With a comma, the
 * points before it group thousands and the comma is the decimal mark. Without a comma, points group
 * thousands only when every point is followed by exactly three digits and the integer part is not
 * 0; otherwise a single point is the decimal mark. Two commas, a point after the comma, several
 * points that are not thousands groups, or no digit at all: not a number.
 */

/** The number as plain decimal text with a point ("1234.56"), or null when the text is not one. */
export function lerDecimal(texto: string): string | null {
  const limpo = texto.trim().replace(/[^0-9.,]/g, "");
  if (!/[0-9]/.test(limpo)) return null;
  let inteira: string;
  let fracao: string;
  const virgulas = limpo.split(",").length - 1;
  if (virgulas > 1) return null;
  if (virgulas === 1) {
    const [antes, depois] = limpo.split(",");
    if (depois.includes(".")) return null;
    inteira = antes.replace(/\./g, "");
    fracao = depois;
  } else {
    const partes = limpo.split(".");
    if (partes.length === 1) {
      inteira = limpo;
      fracao = "";
    } else {
      const grupos = partes.slice(1).every((p) => p.length === 3) && /[1-9]/.test(partes[0]);
      if (grupos) {
        inteira = partes.join("");
        fracao = "";
      } else if (partes.length === 2) {
        [inteira, fracao] = partes;
      } else {
        return null;
      }
    }
  }
  inteira = inteira.replace(/^0+(?=\d)/, "") || "0";
  fracao = fracao.replace(/0+$/, "");
  return fracao ? `${inteira}.${fracao}` : inteira;
}

/** The number read by lerDecimal, or null. For display maths; send lerDecimal's text. */
export function lerNumero(texto: string): number | null {
  const d = lerDecimal(texto);
  return d === null ? null : Number(d);
}

/** What a numeric field keeps while typing: digits, points and commas. */
export function filtrarDigitacaoNumerica(texto: string): string {
  return texto.replace(/[^0-9.,]/g, "");
}
