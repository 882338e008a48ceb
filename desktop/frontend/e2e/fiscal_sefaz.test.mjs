// End to end against a fake tax authority: the real API server issues through its direct
// provider over mutual TLS to `tivra-sefaz-falsa`, with a PKI made by openssl at test time, and
// the fiscal screen in Debian's Chromium shows what the authority answered. The tests run in
// order, share one browser and switch the fake's behaviour between them.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { entrarNaInterface, pastaDeArtefatos } from "./ambiente.mjs";
import { ADMIN_FISCAL as ADMIN, abrirDetalheDaNota, emitirVenda } from "./loja_fiscal.mjs";
import { prepararLojaNaSefazFalsa } from "./sefaz_falsa.mjs";

let amb = null;
let motivo = null;
let api = null;
let falsa = null;
let limpar = null;

let vendas = 0;
const emitir = (modelo) => emitirVenda(amb, api, ++vendas, modelo);
const abrirDetalhe = (nota) => abrirDetalheDaNota(amb, nota);

const situacao = (d) => d.getByTestId("situacao-do-documento");

async function foto(nome) {
  await amb.pagina.waitForTimeout(200);
  await amb.pagina.screenshot({ path: join(pastaDeArtefatos, "fiscal-sefaz-" + nome + ".png"), fullPage: true });
}

before(async () => {
  const r = await prepararLojaNaSefazFalsa();
  if (r.pular) return void (motivo = r.pular);
  ({ amb, api, falsa, limpar } = r);
  await entrarNaInterface(amb, ADMIN.usuario, ADMIN.senha, { esquecer: "tudo" });
});

after(() => limpar?.());

describe("telas fiscais diante da SEFAZ falsa", () => {
  test("Abrir DANFE de uma NFC-e autorizada mostra o PDF do servidor", async (t) => {
    if (motivo) return t.skip(motivo);
    await falsa.mandar("autorizacao autorizar");
    const nota = await emitir(65);
    assert.equal(nota.status, "AUTORIZADO", JSON.stringify(nota));
    assert.equal(await falsa.mandar("pedidos autorizacao"), "1");
    const d = await abrirDetalhe(nota);
    await situacao(d).getByText("Autorizada").waitFor();
    await d.getByRole("button", { name: "Abrir DANFE" }).click();
    const visor = amb.pagina.getByRole("dialog", { name: "DANFE NFC-e nº " + nota.numero });
    const quadro = visor.locator("iframe");
    await quadro.waitFor();
    // The frame shows what the server sent: read its bytes back from the page.
    const inicio = await quadro.evaluate(async (f) => {
      const bytes = new Uint8Array(await (await fetch(f.src)).arrayBuffer());
      return String.fromCharCode(...bytes.subarray(0, 5)) + " " + bytes.length;
    });
    assert.match(inicio, /^%PDF- \d+$/);
    assert.ok(Number(inicio.split(" ")[1]) > 1000, inicio);
    // the viewer draws the page a moment after the bytes arrive; the picture is the artefact
    await amb.pagina.waitForTimeout(3000);
    await foto("danfe");
    await amb.pagina.keyboard.press("Escape");
  });

  test("uma NF-e sem resposta fica Processando e vira Autorizada depois de Consultar na SEFAZ", async (t) => {
    if (motivo) return t.skip(motivo);
    await falsa.mandar("autorizacao autorizar-e-derrubar");
    const nfe = await emitir(55);
    assert.equal(nfe.status, "PROCESSANDO", JSON.stringify(nfe));
    await falsa.mandar("autorizacao autorizar");
    const d = await abrirDetalhe(nfe);
    await situacao(d).getByText("Processando").waitFor();
    await foto("processando");
    const consultas = Number(await falsa.mandar("pedidos consulta"));
    await d.getByRole("button", { name: "Consultar na SEFAZ" }).click();
    await situacao(d).getByText("Autorizada").waitFor();
    assert.equal(Number(await falsa.mandar("pedidos consulta")), consultas + 1);
    const salva = (await api.pedir("GET", "/fiscal/documentos/" + nfe.id)).corpo.data;
    assert.equal(salva.status, "AUTORIZADO");
    assert.ok(salva.protocolo, JSON.stringify(salva));
    await foto("consultada");
    await amb.pagina.keyboard.press("Escape");
  });

  test("uma carta recusada pela SEFAZ deixa o formulário aberto com o motivo", async (t) => {
    if (motivo) return t.skip(motivo);
    await falsa.mandar("autorizacao autorizar");
    const nfe = await emitir(55);
    assert.equal(nfe.status, "AUTORIZADO", JSON.stringify(nfe));
    await falsa.mandar("evento 574");
    const d = await abrirDetalhe(nfe);
    await d.getByRole("button", { name: "Carta de correção" }).click();
    const carta = d.getByRole("region", { name: "Carta de correção" });
    const texto = "Endereço de entrega correto: Rua das Acácias, 45, fundos";
    await carta.getByLabel("Texto da correção").fill(texto);
    await carta.getByRole("button", { name: "Registrar na SEFAZ" }).click();
    await carta.getByText(/^A SEFAZ recusou a carta de correção: .*O autor do evento diverge do emissor da NF-e/).waitFor();
    // Still open, with the text as typed, ready to try again.
    assert.equal(await carta.getByLabel("Texto da correção").inputValue(), texto);
    assert.equal(await carta.getByRole("button", { name: "Registrar na SEFAZ" }).isDisabled(), false);
    assert.equal(Number(await falsa.mandar("pedidos 110110")), 1);
    const salva = (await api.pedir("GET", "/fiscal/documentos/" + nfe.id)).corpo.data;
    assert.equal(salva.eventos.filter((e) => e.tipo === "CARTA_CORRECAO" && e.status === "REGISTRADO").length, 0, JSON.stringify(salva.eventos));
    await foto("carta-recusada");
    await falsa.mandar("evento 135");
    await amb.pagina.keyboard.press("Escape");
  });

  test("uma NFC-e que a SEFAZ não respondeu sai em contingência e aparece Em contingência", async (t) => {
    if (motivo) return t.skip(motivo);
    // The connection drops on every authorisation from here on, so the offline note stays offline.
    await falsa.mandar("autorizacao derrubar");
    const nota = await emitir(65);
    assert.equal(nota.status, "CONTINGENCIA", JSON.stringify(nota));
    assert.equal(nota.tipo_emissao, 9);
    const d = await abrirDetalhe(nota);
    await situacao(d).getByText("Em contingência").waitFor();
    await foto("contingencia");
    await amb.pagina.keyboard.press("Escape");
    // The list shows it too.
    const linha = amb.pagina.getByRole("table", { name: "Documentos fiscais" }).locator("tbody tr").first();
    await linha.getByText("Em contingência").waitFor();
  });
});
