/**
 * The one reader of typed numbers (amounts, quantities, percentages). With a comma, points
 * before it group thousands ("1.234,56" → 1234.56). Without one, points group thousands only
 * when each is followed by exactly three digits and the integer part is not 0 ("1.500" → 1500);
 * otherwise a single point is the decimal point ("2.50" → 2.5). Anything else is not a number.
 */
export function lerNumero(texto: string): number | null {
  const t = texto.trim().replace(/[^0-9.,]/g, "");
  if (!/\d/.test(t)) return null;
  const virgulas = (t.match(/,/g) ?? []).length;
  if (virgulas > 1) return null;
  if (virgulas === 1) {
    const [inteira, fracao] = t.split(",");
    if (fracao.includes(".")) return null;
    if (inteira.includes(".") && !/^\d{1,3}(\.\d{3})+$/.test(inteira)) return null;
    const n = Number((inteira.replace(/\./g, "") || "0") + "." + (fracao || "0"));
    return Number.isFinite(n) ? n : null;
  }
  const pontos = (t.match(/\./g) ?? []).length;
  if (pontos === 0) return Number(t);
  if (/^[1-9]\d{0,2}(\.\d{3})+$/.test(t)) return Number(t.replace(/\./g, ""));
  if (pontos > 1) return null;
  const n = Number(t.startsWith(".") ? "0" + t : t);
  return Number.isFinite(n) ? n : null;
}
