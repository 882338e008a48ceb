/**
 * The one reader of typed numbers (amounts, quantities, percentages) for every screen.
 * With a comma, points before it group thousands ("1.234,56" → 1234.56). Without one, points
 * group thousands only when each is followed by exactly three digits and the integer part is not
 * 0 ("1.500" → 1500); otherwise a single point is the decimal point ("2.50" → 2.5, "0.750" → 0.75).
 * Anything else (two commas, a point after the comma, no digit) is not a number: null, never 0.
 */
export function lerNumero(texto: string): number | null {
  const t = texto.trim();
  if (t === "" || !/^[0-9.,]+$/.test(t) || !/[0-9]/.test(t)) return null;
  const virgulas = t.split(",").length - 1;
  if (virgulas > 1) return null;
  let normal: string;
  if (virgulas === 1) {
    const [inteira, fracao] = t.split(",");
    if (fracao.includes(".")) return null;
    if (inteira.includes(".") && !/^\d{1,3}(\.\d{3})+$/.test(inteira)) return null;
    normal = inteira.replace(/\./g, "") + "." + fracao;
  } else if (/^[1-9]\d{0,2}(\.\d{3})+$/.test(t)) {
    normal = t.replace(/\./g, "");
  } else {
    if (t.split(".").length - 1 > 1) return null;
    normal = t;
  }
  if (normal.startsWith(".")) normal = "0" + normal;
  if (normal.endsWith(".")) normal += "0";
  const n = Number(normal);
  return Number.isFinite(n) ? n : null;
}
