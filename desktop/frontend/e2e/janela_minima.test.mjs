// End-to-end: the counter's screens at the desktop window's minimum size (1024×700) with the
// side menu shown: the cash screen, the point of sale with a few lines, the payment, the sale
// done and the closing. No control may leave the viewport, be clipped by its container, have
// its text cut or lie over another. Also the purchases product picker's focus.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { encerrar, entrarNaInterface, esperarContagem, pastaDeArtefatos, prepararCaixa } from "./ambiente.mjs";
import { abrirPdv, bipar, linhasDaVenda } from "./balcao.mjs";

const ADMIN = { nome: "Joana Prado", usuario: "joana", senha: "Caixa2024" };
const JANELA = { width: 1024, height: 700 };

let amb = null;
let motivo = null;

before(async () => {
  // long names and wide amounts: the worst a row usually gets
  const r = await prepararCaixa(ADMIN, [
    ["A001", "Arroz parboilizado tipo 1 pacote econômico 5kg", "27.9"],
    ["B001", "Feijão carioca selecionado 1kg", "8.49"],
    ["C001", "Azeite de oliva extra virgem importado 500ml", "1234.56"],
  ]);
  if (r.pular) {
    motivo = r.pular;
    console.log("suíte de ponta a ponta pulada: " + motivo);
    return;
  }
  amb = r;
  await amb.pagina.setViewportSize(JANELA);
  await entrarNaInterface(amb, ADMIN.usuario, ADMIN.senha);
});

after(() => encerrar(amb));

/**
 * Every visible control of the open dialog (or of the page when none is open) that leaves the
 * viewport, is clipped by a scrolling or hidden-overflow ancestor, has its text cut, or lies
 * over another control that is neither its ancestor nor its descendant.
 */
function defeitosDoLeiaute() {
  const dialogos = [...document.querySelectorAll('[role="dialog"], [role="alertdialog"]')];
  const raiz = dialogos.at(-1) ?? document.body;
  const seletor = "button, input, select, textarea, label, th, td, a[href], [role=button], [role=tab]";
  const nome = (e) => {
    const t = (e.getAttribute("aria-label") || e.innerText || e.getAttribute("placeholder") || e.value || "").replace(/\s+/g, " ").trim();
    return e.tagName.toLowerCase() + " «" + t.slice(0, 40) + "»";
  };
  const visivel = (e) => {
    const r = e.getBoundingClientRect();
    if (r.width <= 1 || r.height <= 1) return false;
    const s = getComputedStyle(e);
    if (s.visibility === "hidden" || s.display === "none" || Number(s.opacity) === 0) return false;
    if ((e.tagName === "TD" || e.tagName === "TH") && !e.innerText.trim()) return false;
    return true;
  };
  // the side menu scrolls on its own; what matters is the screen beside it
  const menu = document.querySelector('nav[aria-label="Menu principal"]');
  const controles = [...raiz.querySelectorAll(seletor)].filter((e) => !menu?.contains(e) && visivel(e));
  const defeitos = [];
  const tolerancia = 0.5;
  for (const e of controles) {
    const r = e.getBoundingClientRect();
    if (r.left < -tolerancia || r.top < -tolerancia || r.right > innerWidth + tolerancia || r.bottom > innerHeight + tolerancia) {
      defeitos.push(nome(e) + " fora da janela");
      continue;
    }
    for (let a = e.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === "visible" && s.overflowY === "visible") continue;
      const c = a.getBoundingClientRect();
      if (r.left < c.left - tolerancia || r.right > c.right + tolerancia || r.top < c.top - tolerancia || r.bottom > c.bottom + tolerancia) {
        defeitos.push(nome(e) + " cortado pela caixa que o contém");
        break;
      }
    }
    if (!["INPUT", "SELECT", "TEXTAREA"].includes(e.tagName) && e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflowX !== "visible") {
      defeitos.push(nome(e) + " com o texto cortado");
    }
    // text that spills out of a box with visible overflow: its lines are wider than the box
    if (["BUTTON", "LABEL", "TD", "TH", "A"].includes(e.tagName)) {
      const faixa = document.createRange();
      faixa.selectNodeContents(e);
      const t = faixa.getBoundingClientRect();
      if (t.width > 0 && (t.left < r.left - 1 || t.right > r.right + 1)) defeitos.push(nome(e) + " com o texto para fora");
    }
  }
  for (let i = 0; i < controles.length; i++) {
    for (let j = i + 1; j < controles.length; j++) {
      const a = controles[i];
      const b = controles[j];
      if (a.contains(b) || b.contains(a)) continue;
      // a label and the field it names are one control
      if ((a.tagName === "LABEL" && a.control === b) || (b.tagName === "LABEL" && b.control === a)) continue;
      const ra = a.getBoundingClientRect();
      const rb = b.getBoundingClientRect();
      const largura = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
      const altura = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
      if (largura > 1 && altura > 1) defeitos.push(nome(a) + " sobre " + nome(b));
    }
  }
  return { contados: controles.length, defeitos };
}

async function conferir(nome, minimo = 4) {
  const p = amb.pagina;
  await p.waitForTimeout(200);
  await p.screenshot({ path: join(pastaDeArtefatos, "janela-minima-" + nome + ".png") });
  const { contados, defeitos } = await p.evaluate(defeitosDoLeiaute);
  assert.ok(contados >= minimo, nome + ": a tela não mostrou seus controles (" + contados + ")");
  assert.deepEqual(defeitos, [], nome);
}

describe("o caixa na janela mínima (1024×700, menu lateral aberto)", () => {
  test("caixa, PDV, pagamento, venda concluída e fechamento ficam inteiros", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    assert.deepEqual(p.viewportSize(), JANELA);
    const menu = await p.getByRole("navigation", { name: "Menu principal" }).boundingBox();
    assert.ok(menu.width >= 200, "o menu lateral está recolhido: " + menu.width);

    await p.goto(amb.web + "/caixa");
    await p.getByLabel("Fundo de troco").waitFor();
    await conferir("01-caixa-fechado");
    await p.getByLabel("Fundo de troco").fill("100,00");
    await p.getByRole("button", { name: "Abrir caixa" }).click();
    await p.getByText("Dinheiro esperado na gaveta").waitFor();
    await conferir("02-caixa-aberto");

    await abrirPdv(amb);
    await conferir("03-pdv-vazio");
    for (const c of ["A001", "B001", "C001", "A001"]) await bipar(p, c);
    const linhas = linhasDaVenda(p);
    // the busy mark can leave a render before the sale's lines arrive
    await esperarContagem(linhas, 3);
    await conferir("04-pdv-com-itens");

    await p.keyboard.press("F2");
    const d = p.getByRole("dialog", { name: "Finalizar venda" });
    await d.waitFor();
    await conferir("05-pagamento");
    await d.getByLabel("Recebido").fill("2000,00");
    await p.keyboard.press("Enter");
    await d.getByRole("button", { name: "CONFIRMAR VENDA" }).waitFor();
    await conferir("06-pagamento-com-troco");
    await d.getByRole("button", { name: "CONFIRMAR VENDA" }).click();
    const concluida = p.getByRole("dialog", { name: "Venda realizada com sucesso!" });
    await concluida.waitFor();
    await conferir("07-venda-concluida", 2);
    await p.keyboard.press("Enter");
    await concluida.waitFor({ state: "detached" });

    await p.goto(amb.web + "/caixa");
    await p.getByText("Dinheiro esperado na gaveta").waitFor();
    await conferir("08-caixa-com-venda");
    await p.getByRole("button", { name: "Fechar caixa" }).click();
    const f = p.getByRole("dialog", { name: "Fechar caixa" });
    await f.getByLabel("Dinheiro contado na gaveta").fill("150,00");
    await f.getByRole("button", { name: "Fechar caixa" }).click();
    await f.getByRole("button", { name: "Confirmar fechamento" }).waitFor();
    await conferir("09-fechamento");
  });

  test("Compras: “Escolher produto…” abre a busca com o foco no campo de busca", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await p.goto(amb.web + "/compras");
    await p.getByRole("button", { name: "Nova compra" }).click();
    await p.getByRole("button", { name: "Escolher produto…" }).click();
    const busca = p.getByRole("dialog", { name: "Buscar produto" });
    await busca.waitFor();
    await p.waitForTimeout(100);
    assert.equal(await p.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Buscar produto");
    // typing goes to the search and Enter picks, never closes the picker
    await p.keyboard.type("Feijão");
    await busca.getByRole("option", { name: /Feijão carioca/ }).waitFor();
    await p.keyboard.press("Enter");
    await busca.waitFor({ state: "detached" });
    await p.getByRole("button", { name: "Feijão carioca selecionado 1kg" }).waitFor();
  });
});
