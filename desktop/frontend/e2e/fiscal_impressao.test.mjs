// End to end: printing the NFC-e receipt and saving a DANFE through the window's bound methods,
// in Debian's Chromium against the real API server and a fresh database. A recording stand-in
// takes the place of the installed window; a plain browser page has no print control.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { randomBytes } from "node:crypto";
import { clienteDireto, encerrar, entrarNaInterface, pastaDeArtefatos, prepararLoja, sqlNoBanco } from "./ambiente.mjs";

const ADMIN = { nome: "Helena Prado", usuario: "helena", senha: "Fiscal2024" };
const CNPJ = "11222333000181";

let amb = null;
let motivo = null;
let api = null;
/** Calls the stand-in received, in order. */
const chamadas = [];

const sql = (texto, variaveis) => sqlNoBanco(amb.banco, texto, variaveis);

function venda(numero) {
  return sql(`WITH v AS (INSERT INTO sales (company_id, branch_id, numero, serie, status, subtotal, total, finalizada_em)
                      SELECT b.company_id, b.id, ${numero}, '1', 'FINALIZADA', 40, 40, now() FROM branches b
                      RETURNING id)
              , i AS (INSERT INTO sale_items (sale_id, product_id, sequencia, quantidade, preco_unitario, total, codigo, descricao, unidade)
                      SELECT v.id, pr.id, 1, 2, 20, 40, 'CAF', 'Café torrado 500g', 'UN' FROM v, products pr WHERE pr.codigo = 'CAF')
              , pg AS (INSERT INTO sale_payments (sale_id, forma, valor) SELECT id, 'DINHEIRO', 40 FROM v)
              SELECT id FROM v`);
}

async function emitir(numero) {
  const r = await api.chamar("POST", "/fiscal/documentos", { sale_id: venda(numero), modelo: 65 });
  assert.equal(r.status, 201, JSON.stringify(r.corpo));
  assert.equal(r.corpo.data.status, "AUTORIZADO");
  return r.corpo.data;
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

async function abrirDetalhe(p, nota) {
  await p.goto(amb.web + "/fiscal");
  await p.getByRole("heading", { level: 1, name: "Fiscal" }).waitFor();
  await p.getByPlaceholder("44 dígitos").fill(nota.chave);
  await p.getByRole("button", { name: "Buscar" }).click();
  const tabela = p.getByRole("table", { name: "Documentos fiscais" });
  await tabela.locator("tbody tr").first().getByText(nota.chave.replace(/(\d{4})(?=\d)/g, "$1 ")).waitFor();
  await tabela.locator("tbody tr").first().click();
  const d = p.getByRole("dialog", { name: "NFC-e nº " + nota.numero });
  await d.waitFor();
  return d;
}

async function foto(p, nome) {
  await p.waitForTimeout(200);
  await p.screenshot({ path: join(pastaDeArtefatos, "fiscal-impressao-" + nome + ".png"), fullPage: true });
}

/** A page of the same browser with the recording stand-in installed before any script runs. */
async function paginaNaJanela() {
  const p = await amb.pagina.context().newPage();
  p.setDefaultTimeout(15_000);
  await p.exposeFunction("__gravar", (nome, args) => {
    chamadas.push({ nome, args });
    return nome === "SalvarPDF" ? "/home/loja/" + args[0] : null;
  });
  await p.addInitScript((api) => {
    const proprios = {
      LerConfiguracao: async () => ({ servidor: api, papel: "servidor" }),
      SalvarServidor: async (e) => e,
      ImprimirDanfe: (d) => window.__gravar("ImprimirDanfe", [d]),
      SalvarPDF: (nome, base64) => window.__gravar("SalvarPDF", [nome, base64]),
    };
    window.tivra = new Proxy(proprios, { get: (alvo, nome) => alvo[nome] ?? (async () => null) });
  }, amb.api);
  await entrarNaInterface(amb, ADMIN.usuario, ADMIN.senha, { esquecer: "tudo", pagina: p });
  return p;
}

let impressa = null;
let emPdf = null;

before(async () => {
  const r = await prepararLoja({ cnpj: CNPJ, razao_social: "Prado Utilidades Ltda", email: "contato@prado.com.br", uf: "SP" }, ADMIN, {
    ambiente: { FISCAL_ENCRYPTION_KEY: randomBytes(32).toString("hex") },
  });
  if (r.pular) return void (motivo = r.pular);
  amb = r;
  api = clienteDireto(amb.api);
  await api.entrar(ADMIN.usuario, ADMIN.senha);
  sql(`UPDATE companies SET inscricao_estadual = '110042490114', codigo_ibge = '3550308', cidade = 'São Paulo',
         logradouro = 'Rua A', numero = '1', bairro = 'Centro', cep = '01001000', regime_tributario = 'SIMPLES_NACIONAL'`);
  sql(`INSERT INTO products (company_id, codigo, descricao, ncm, preco_venda) SELECT id, 'CAF', 'Café torrado 500g', '09012100', 20 FROM companies`);
  const filial = (await api.pedir("GET", "/auth/filiais")).corpo.data[0];
  const cfg = await api.pedir("PUT", "/fiscal/configuracoes", { branch_id: filial.id, ambiente: "HOMOLOGACAO", provider: "SIMULADO" });
  assert.equal(cfg.status, 200, JSON.stringify(cfg.corpo));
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
    const p = await paginaNaJanela();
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
