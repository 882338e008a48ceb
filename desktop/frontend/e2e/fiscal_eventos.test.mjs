// End to end: cancelling, correction letters and voiding from the fiscal screen, in Debian's
// Chromium against the real API server (simulated provider) and a fresh database. The tests
// run in order and share one browser.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { encerrar, entrarNaInterface, pastaDeArtefatos } from "./ambiente.mjs";
import { ADMIN_FISCAL as ADMIN, abrirDetalheDaNota, emitirVenda, prepararLojaFiscal } from "./loja_fiscal.mjs";

let amb = null;
let motivo = null;
let api = null;
/** Requests the page sent to the fiscal routes, with their bodies and keys. */
const enviados = [];

async function emitir(numero, modelo) {
  const nota = await emitirVenda(amb, api, numero, modelo);
  assert.equal(nota.status, "AUTORIZADO");
  return nota;
}

const entrar = () => entrarNaInterface(amb, ADMIN.usuario, ADMIN.senha, { esquecer: "tudo" });

async function abrirFiscal(aba) {
  const p = amb.pagina;
  await p.goto(amb.web + "/fiscal");
  await p.getByRole("heading", { level: 1, name: "Fiscal" }).waitFor();
  if (aba) await p.getByRole("tab", { name: aba, exact: true }).click();
}

const abrirDetalhe = (nota) => abrirDetalheDaNota(amb, nota);

async function foto(nome) {
  await amb.pagina.waitForTimeout(200);
  await amb.pagina.screenshot({ path: join(pastaDeArtefatos, "fiscal-eventos-" + nome + ".png"), fullPage: true });
}

before(async () => {
  const r = await prepararLojaFiscal();
  if (r.pular) return void (motivo = r.pular);
  ({ amb, api } = r);

  amb.pagina.on("request", (req) => {
    const url = new URL(req.url());
    if (url.pathname.startsWith("/api/v1/fiscal")) {
      enviados.push({ metodo: req.method(), caminho: url.pathname, corpo: req.postData(), chave: req.headers()["idempotency-key"] });
    }
  });
  await entrar();
});

after(() => encerrar(amb));

describe("eventos fiscais de ponta a ponta", () => {
  test("Cancelar uma NFC-e: 15 caracteres sem os espaços, depois Cancelada e o DANFE simulado recusado", async (t) => {
    if (motivo) return t.skip(motivo);
    const nota = await emitir(1, 65);
    const d = await abrirDetalhe(nota);
    await d.getByRole("button", { name: "Cancelar nota" }).click();
    const form = d.getByRole("region", { name: "Cancelar esta nota junto à SEFAZ" });
    const confirmar = form.getByRole("button", { name: "Confirmar cancelamento" });
    await form.getByLabel("Justificativa do cancelamento").fill("  cliente errado  ");
    assert.equal(await confirmar.isDisabled(), true);
    await form.getByLabel("Justificativa do cancelamento").fill("  cliente errado!  ");
    assert.equal(await confirmar.isDisabled(), false);
    await confirmar.click();
    await d.getByTestId("situacao-do-documento").getByText("Cancelada").waitFor();
    const pedido = enviados.filter((r) => r.metodo === "POST" && r.caminho.endsWith("/cancelar"));
    assert.equal(pedido.length, 1);
    assert.deepEqual(JSON.parse(pedido[0].corpo), { justificativa: "cliente errado!" });
    assert.ok(pedido[0].chave, "o cancelamento leva Idempotency-Key");
    assert.equal(await d.getByRole("button", { name: "Cancelar nota" }).count(), 0);
    await d.getByRole("button", { name: "Abrir DANFE" }).click();
    await d.getByText("Nota emitida em simulação não tem DANFE: ela não existe para a SEFAZ").waitFor();
    const salva = (await api.pedir("GET", "/fiscal/documentos/" + nota.id)).corpo.data;
    assert.equal(salva.status, "CANCELADO");
    assert.deepEqual(salva.eventos.map((e) => e.tipo + ":" + e.status), ["AUTORIZACAO:AUTORIZADO", "CANCELAMENTO:CANCELADO"]);
    await foto("cancelada");
    await amb.pagina.keyboard.press("Escape");
  });

  test("Cartas de uma NF-e: a nº 2 vem com o texto da primeira, e na 20ª o botão se apaga com a dica", async (t) => {
    if (motivo) return t.skip(motivo);
    const nfe = await emitir(2, 55);
    const primeira = "Endereço de entrega correto — Rua das Acácias, 45, fundos";
    const r = await api.chamar("POST", "/fiscal/documentos/" + nfe.id + "/cartas", { correcao: primeira });
    assert.equal(r.status, 200, JSON.stringify(r.corpo));

    let d = await abrirDetalhe(nfe);
    await d.getByText("Carta de correção nº 1").waitFor();
    await d.getByRole("button", { name: "Carta de correção" }).click();
    const carta = d.getByRole("region", { name: "Carta de correção" });
    assert.equal(await carta.getByRole("heading").innerText(), "Carta de correção nº 2");
    assert.equal(await carta.getByLabel("Texto da correção").inputValue(), primeira);
    await carta.getByLabel("Texto da correção").fill(primeira + "; complemento: casa 2");
    await carta.getByRole("button", { name: "Registrar na SEFAZ" }).click();
    await carta.waitFor({ state: "detached" });
    await d.getByText("Carta de correção nº 2").waitFor();
    const enviada = enviados.filter((x) => x.metodo === "POST" && x.caminho.endsWith("/cartas"));
    assert.equal(enviada.length, 1);
    assert.deepEqual(JSON.parse(enviada[0].corpo), { correcao: primeira + "; complemento: casa 2" });
    await foto("carta-2");
    await amb.pagina.keyboard.press("Escape");

    for (let i = 3; i <= 20; i++) {
      const x = await api.chamar("POST", "/fiscal/documentos/" + nfe.id + "/cartas", { correcao: primeira + " (" + i + ")" });
      assert.equal(x.status, 200, JSON.stringify(x.corpo));
    }
    d = await abrirDetalhe(nfe);
    await d.getByText("Carta de correção nº 20").waitFor();
    const botao = d.getByRole("button", { name: "Carta de correção" });
    assert.equal(await botao.isDisabled(), true);
    assert.equal(await botao.getAttribute("title"), "A nota já tem 20 cartas, o máximo da SEFAZ");
    await d.getByText("A nota já tem 20 cartas, o máximo da SEFAZ", { exact: true }).waitFor();
    // the server agrees: a 21st never goes out
    const x = await api.chamar("POST", "/fiscal/documentos/" + nfe.id + "/cartas", { correcao: primeira });
    assert.equal(x.status, 409);
    assert.equal(x.corpo.error.code, "CCE_LIMIT_REACHED");
    await foto("vinte-cartas");
    await amb.pagina.keyboard.press("Escape");
  });

  test("Inutilizar o número 57 sozinho: a pergunta, o pedido, Homologada e uma chave nova na próxima", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await abrirFiscal("Inutilização");
    const form = p.getByRole("form", { name: "Inutilizar numeração" });
    await form.getByLabel("Do número").fill("57");
    await form.getByLabel("Justificativa").fill("Numeração pulada por falha de comunicação");
    await form.getByRole("button", { name: "Inutilizar" }).click();
    const pergunta = form.getByRole("alertdialog", { name: "Confirmar inutilização" });
    await pergunta.getByText("Inutilizar o número 57 da NFC-e? Não se desfaz.").waitFor();
    assert.equal(await form.getByLabel("Do número").isDisabled(), true);
    await pergunta.getByRole("button", { name: "Confirmar" }).click();
    const tabela = p.getByRole("table", { name: "Faixas inutilizadas" });
    await tabela.locator("tbody tr").first().getByText("Homologada").waitFor();
    await tabela.locator("tbody tr").first().getByText("57", { exact: true }).waitFor();
    const pedidos = () => enviados.filter((x) => x.metodo === "POST" && x.caminho === "/api/v1/fiscal/inutilizacoes");
    assert.equal(pedidos().length, 1);
    const corpo = JSON.parse(pedidos()[0].corpo);
    assert.equal(corpo.numero_inicial, 57);
    assert.equal(corpo.numero_final, 57);
    assert.equal(corpo.modelo, 65);
    await foto("inutilizada");

    await form.getByLabel("Do número").fill("58");
    await form.getByLabel("Até o número").fill("59");
    await form.getByLabel("Justificativa").fill("Numeração pulada por falha de comunicação");
    await form.getByRole("button", { name: "Inutilizar" }).click();
    await pergunta.getByRole("button", { name: "Confirmar" }).click();
    await tabela.locator("tbody tr").first().getByText("58 a 59").waitFor();
    assert.equal(pedidos().length, 2);
    assert.ok(pedidos()[0].chave && pedidos()[1].chave);
    assert.notEqual(pedidos()[1].chave, pedidos()[0].chave);
    // the next NFC-e skips the voided numbers
    const nota = await emitir(3, 65);
    assert.ok(nota.numero > 59, "número " + nota.numero);
  });
});
