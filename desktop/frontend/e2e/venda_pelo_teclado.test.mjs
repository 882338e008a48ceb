// End to end: a cashier who never touches the mouse, from the code field to an authorised NFC-e,
// in production mode (the branch issues "Direto na SEFAZ" to the fake authority over mutual TLS).
// The page counts every pointer press and pointer click it receives; the sale must end with none.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { entrarNaInterface, esperarLeitura, pastaDeArtefatos } from "./ambiente.mjs";
import { abrirPdv, bipar, linhasDaVenda } from "./balcao.mjs";
import { ADMIN_FISCAL as ADMIN } from "./loja_fiscal.mjs";
import { prepararLojaNaSefazFalsa } from "./sefaz_falsa.mjs";

let amb = null;
let api = null;
let falsa = null;
let limpar = null;
let motivo = null;

before(async () => {
  const r = await prepararLojaNaSefazFalsa();
  if (r.pular) return void (motivo = r.pular);
  ({ amb, api, falsa, limpar } = r);
  const filial = (await api.pedir("GET", "/auth/filiais")).corpo.data[0];
  const caixa = await api.pedir("POST", "/caixas", { codigo: "01", nome: "Caixa 1", branch_id: filial.id });
  assert.equal(caixa.status, 201, JSON.stringify(caixa.corpo));
  const turno = await api.chamar("POST", "/caixas/sessoes", { cash_register_id: caixa.corpo.data.id, valor_abertura: "100" });
  assert.equal(turno.status, 201, JSON.stringify(turno.corpo));
  const cafe = (await api.pedir("GET", "/produtos/codigo-barras/CAF")).corpo.data;
  const entrada = await api.pedir("POST", "/estoque/entradas", { branch_id: filial.id, product_id: cafe.id, quantidade: "10", custo_unitario: "12" });
  assert.equal(entrada.status, 201, JSON.stringify(entrada.corpo));
  await entrarNaInterface(amb, ADMIN.usuario, ADMIN.senha, { esquecer: "tudo" });
});

after(() => limpar?.());

const foto = (nome) => amb.pagina.screenshot({ path: join(pastaDeArtefatos, "venda-pelo-teclado-" + nome + ".png") });

/** What has the focus: its label, else its text. */
const focado = () =>
  amb.pagina.evaluate(() => {
    const e = document.activeElement;
    return (e?.getAttribute("aria-label") || e?.labels?.[0]?.textContent || e?.textContent || "").trim();
  });

/** Tab (or Shift+Tab) until the control named `nome` has the focus. */
async function tabularAte(nome, { voltando = false, limite = 15 } = {}) {
  for (let i = 0; i < limite && (await focado()) !== nome; i++) await amb.pagina.keyboard.press(voltando ? "Shift+Tab" : "Tab");
  assert.equal(await focado(), nome);
}

test("venda só pelo teclado: código, Enter, Esc nos diálogos do caixa, F2, Débito, confirmar e Emitir NFC-e autorizada", async (t) => {
  if (motivo) return t.skip(motivo);
  const p = amb.pagina;
  const confirmacoes = [];
  p.on("dialog", (d) => {
    confirmacoes.push(d.message());
    void d.dismiss();
  });
  await abrirPdv(amb);
  // From here on the page counts every press and click of a pointer; a key that activates a
  // button makes a click of detail 0, which is the keyboard's own.
  await p.evaluate(() => {
    window.__ponteiro = [];
    for (const tipo of ["pointerdown", "mousedown", "mouseup", "click", "dblclick", "contextmenu"]) {
      document.addEventListener(tipo, (e) => e.isTrusted && (tipo !== "click" || e.detail > 0) && window.__ponteiro.push(tipo), true);
    }
  });
  const ponteiro = () => p.evaluate(() => window.__ponteiro.length);

  await bipar(p, "CAF");
  const linhas = linhasDaVenda(p);
  await linhas.first().getByText("Café torrado 500g").waitFor();

  // Each counter dialog closes on Esc and the sale stays, with no question about cancelling it.
  const pagamento = p.getByRole("dialog", { name: "Finalizar venda" });
  for (const [tecla, titulo] of [["F6", "Alterar quantidade"], ["F4", "Desconto"], ["F3", "Cliente da venda"], ["F7", "Buscar produto"], ["F2", "Finalizar venda"]]) {
    await p.keyboard.press(tecla);
    const d = p.getByRole("dialog", { name: titulo });
    await d.waitFor();
    await p.keyboard.press("Escape");
    await d.waitFor({ state: "detached" });
    assert.deepEqual(confirmacoes, [], "Esc em " + titulo);
    await esperarLeitura(p, focado, "Código do produto");
  }
  assert.equal(await linhas.count(), 1);

  // F2 again; the form buttons come before the amount, so Shift+Tab reaches Débito.
  await p.keyboard.press("F2");
  await pagamento.waitFor();
  await esperarLeitura(p, focado, "Valor");
  await tabularAte("Débito", { voltando: true });
  await p.keyboard.press("Enter");
  assert.equal(await pagamento.getByRole("button", { name: "Débito" }).getAttribute("aria-pressed"), "true");
  await tabularAte("Valor");
  assert.equal(await pagamento.getByLabel("Valor", { exact: true }).inputValue(), "20,00");
  await p.keyboard.press("Enter");
  await esperarLeitura(p, focado, "CONFIRMAR VENDA");
  await p.keyboard.press("Enter");

  const concluida = p.getByRole("dialog", { name: "Venda realizada com sucesso!" });
  await concluida.waitFor();
  await esperarLeitura(p, focado, "Nova venda");
  await falsa.mandar("autorizacao autorizar");
  await p.keyboard.press("Shift+Tab");
  assert.equal(await focado(), "Emitir NFC-e");
  await p.keyboard.press("Enter");
  const autorizada = concluida.getByText(/^NFC-e autorizada · nº (\d+)$/);
  await autorizada.waitFor({ timeout: 30_000 });
  await foto("autorizada");

  const numero = Number((await autorizada.innerText()).match(/nº (\d+)/)[1]);
  const notas = (await api.pedir("GET", "/fiscal/documentos?limit=5")).corpo.data;
  assert.equal(notas.length, 1, JSON.stringify(notas));
  assert.equal(notas[0].status, "AUTORIZADO");
  assert.equal(notas[0].modelo, 65);
  assert.equal(notas[0].numero, numero);
  assert.equal(await falsa.mandar("pedidos autorizacao"), "1");
  const venda = (await api.pedir("GET", "/vendas/" + notas[0].sale_id)).corpo.data;
  assert.equal(venda.status, "FINALIZADA");
  assert.deepEqual(venda.pagamentos.map((x) => [x.forma, Number(x.valor)]), [["CARTAO_DEBITO", 20]]);

  // Enter outside a button starts the next sale, still without the mouse.
  await p.keyboard.press("Enter");
  await concluida.waitFor({ state: "detached" });
  await p.getByText("Nenhum item na venda").waitFor();
  assert.equal(await ponteiro(), 0);
  assert.deepEqual(amb.erros, []);

  // The count is real: one mouse click on the page shows up in it.
  await p.mouse.click(5, 5);
  await esperarLeitura(p, async () => (await ponteiro()) > 0, true);
});
