// The counter as the browser suites drive it: the shift's opening, scans at the point of sale,
// amounts as the screens write them, and the QR codes read back from screenshots.
import { execFileSync } from "node:child_process";
import { esperarFoco } from "./ambiente.mjs";

/** Text with every run of blanks (the currency's no-break space included) as one space. */
export const espacos = (t) => t.replace(/\s+/g, " ").trim();

/** An amount as the screens write it: "R$ 1.234,50". */
export const moeda = (v) => espacos(new Intl.NumberFormat("pt-BR", { style: "currency", currency: "BRL" }).format(Number(v)));

/** What zbarimg reads in a picture (PNG, PPM): the one QR text, or a failure. */
export function lerQr(caminho) {
  return execFileSync("zbarimg", ["--raw", "-q", caminho], { encoding: "utf8" }).replace(/\n$/, "");
}

/** Opens the signed-in user's shift on the cash screen with the float typed as `fundo`. */
export async function abrirCaixa(amb, fundo, p = amb.pagina) {
  await p.goto(amb.web + "/caixa");
  await p.getByLabel("Fundo de troco").fill(fundo);
  await p.getByRole("button", { name: "Abrir caixa" }).click();
  await p.getByText("Dinheiro esperado na gaveta").waitFor();
}

/** Opens the point of sale and waits until its code field has the focus the cashier types into. */
export async function abrirPdv(amb, p = amb.pagina) {
  await p.goto(amb.web + "/pdv");
  await esperarFoco(p.getByLabel("Código do produto"));
}

/** Types a code into the point of sale's focused code field and waits for the server's answer. */
export async function bipar(p, codigo) {
  await p.keyboard.type(codigo);
  await p.keyboard.press("Enter");
  // the field empties at once; wait for the answer before the next scan
  await p.getByRole("button", { name: "Adicionar" }).locator("svg").waitFor({ state: "detached" });
}

/** The rows of the sale being rung up. */
export const linhasDaVenda = (p) => p.getByRole("table", { name: "Itens da venda" }).locator("tbody tr");
