// End to end: printing the NFC-e receipt and saving a DANFE through the window's bound methods,
// in Debian's Chromium against the real API server and a fresh database. A recording stand-in
// takes the place of the installed window; a plain browser page has no print control.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { encerrar, entrarNaInterface, paginaNaJanela, pastaDeArtefatos, sqlNoBanco } from "./ambiente.mjs";
import { ADMIN_FISCAL as ADMIN, CNPJ_FISCAL as CNPJ, abrirDetalheDaNota, emitirVenda, prepararLojaFiscal } from "./loja_fiscal.mjs";

let amb = null;
let motivo = null;
let api = null;
/** Calls the stand-in received, in order. */
const chamadas = [];

const sql = (texto, variaveis) => sqlNoBanco(amb.banco, texto, variaveis);

async function emitir(numero) {
  const nota = await emitirVenda(amb, api, numero, 65);
  assert.equal(nota.status, "AUTORIZADO");
  return nota;
}

/** A simulated note turned into one the authority authorised, with the smallest stored XML the
 * DANFE reader accepts; the path through the fake authority itself is in fiscal_sefaz. */
function comoAutorizadaNaSefaz(nota) {
  const xml =
    `<nfeProc xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00"><NFe><infNFe Id="NFe${nota.chave}">` +
    `<ide><mod>65</mod><serie>1</serie><nNF>${nota.numero}</nNF><tpAmb>2</tpAmb></ide>` +
    `<emit><CNPJ>${CNPJ}</CNPJ><xNome>Prado Utilidades Ltda</xNome></emit></infNFe></NFe>` +
    `<protNFe versao="4.00"><infProt><chNFe>${nota.chave}</chNFe><nProt>135260000000001</nProt>` +
    `<dhRecbto>2026-01-05T10:00:00-03:00</dhRecbto><cStat>100</cStat></infProt></protNFe></nfeProc>`;
  sql(`UPDATE fiscal_documents SET provider = 'SEFAZ', xml_retorno = '${xml}' WHERE id = '${nota.id}'`);
}

const abrirDetalhe = (p, nota) => abrirDetalheDaNota(amb, nota, p);

async function foto(p, nome) {
  await p.waitForTimeout(200);
  await p.screenshot({ path: join(pastaDeArtefatos, "fiscal-impressao-" + nome + ".png"), fullPage: true });
}

let impressa = null;
let emPdf = null;

before(async () => {
  const r = await prepararLojaFiscal();
  if (r.pular) return void (motivo = r.pular);
  ({ amb, api } = r);
  impressa = await emitir(1);
  emPdf = await emitir(2);
  comoAutorizadaNaSefaz(emPdf);
  await entrarNaInterface(amb, ADMIN.usuario, ADMIN.senha, { esquecer: "tudo" });
});

after(() => encerrar(amb));

describe("impressão e PDF fiscais pela janela do aplicativo", () => {
  test("num navegador comum não há Imprimir cupom e o PDF não passa pela janela", async (t) => {
    if (motivo) return t.skip(motivo);
    const d = await abrirDetalhe(amb.pagina, impressa);
    await d.getByRole("button", { name: "Abrir DANFE" }).waitFor();
    assert.equal(await d.getByRole("button", { name: "Imprimir cupom" }).count(), 0);

    const comPdf = await abrirDetalhe(amb.pagina, emPdf);
    await comPdf.getByRole("button", { name: "Abrir DANFE" }).click();
    const visor = amb.pagina.getByRole("dialog", { name: "DANFE NFC-e nº " + emPdf.numero });
    await visor.locator("iframe").waitFor();
    // Outside the window the viewer offers a download instead of the window's save.
    assert.equal(await visor.getByRole("button", { name: "Salvar PDF" }).count(), 1);
    assert.equal(chamadas.length, 0);
  });

  test("Imprimir cupom entrega o registro /danfe sem mudança; Salvar PDF chama SalvarPDF com danfe-nfce-N.pdf", async (t) => {
    if (motivo) return t.skip(motivo);
    // The same browser as the installed window, its printer and PDF calls recorded.
    const { pagina: p } = await paginaNaJanela(amb, ADMIN, { ImprimirDanfe: () => null, SalvarPDF: (nome) => "/home/loja/" + nome }, chamadas);
    try {
      const d = await abrirDetalhe(p, impressa);
      await d.getByRole("button", { name: "Imprimir cupom" }).click();
      await d.getByRole("status").getByText("Cupom enviado à impressora.").waitFor();
      await foto(p, "cupom");
      const registro = (await api.pedir("GET", `/fiscal/documentos/${impressa.id}/danfe`)).corpo.data;
      assert.deepEqual(
        chamadas.map((c) => c.nome),
        ["ImprimirDanfe"],
      );
      assert.deepEqual(chamadas[0].args[0], registro);

      const comPdf = await abrirDetalhe(p, emPdf);
      await comPdf.getByRole("button", { name: "Abrir DANFE" }).click();
      const visor = p.getByRole("dialog", { name: "DANFE NFC-e nº " + emPdf.numero });
      await visor.getByRole("button", { name: "Salvar PDF" }).click();
      await visor.getByText(`Salvo em /home/loja/danfe-nfce-${emPdf.numero}.pdf`).waitFor();
      await foto(p, "salvar-pdf");
      const salvar = chamadas.filter((c) => c.nome === "SalvarPDF");
      assert.equal(salvar.length, 1);
      assert.equal(salvar[0].args[0], `danfe-nfce-${emPdf.numero}.pdf`);
      assert.equal(Buffer.from(salvar[0].args[1], "base64").subarray(0, 5).toString(), "%PDF-");
    } finally {
      await p.close();
    }
  });
});
