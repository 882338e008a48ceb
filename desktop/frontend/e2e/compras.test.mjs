// End to end: the purchases screen in Debian's Chromium against the real API server and a fresh
// database: a supplier's NF-e imported through the dialog, paid in instalments, confirmed into
// stock and payables, refused when imported again, and reversed.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { clienteDireto, encerrar, entrarNaInterface, pastaDeArtefatos, prepararLoja, sqlNoBanco } from "./ambiente.mjs";

const ADMIN = { nome: "Rita Moraes", usuario: "rita", senha: "Compras2024" };
const nb = "\u00a0";
const CHAVE = "35260955666777000177550010000045671000045678";

let amb = null;
let motivo = null;
let api = null;
let produto = null;

const sql = (texto, variaveis) => sqlNoBanco(amb.banco, texto, variaveis);

// A supplier's note: 10 cans matched by barcode (100.00) and a line the buyer ignores.
const NOTA = `<?xml version="1.0" encoding="UTF-8"?>
<nfeProc xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00"><NFe><infNFe Id="NFe${CHAVE}" versao="4.00">
<ide><mod>55</mod><serie>1</serie><nNF>4567</nNF><dhEmi>2026-09-20T10:00:00-03:00</dhEmi></ide>
<emit><CNPJ>55666777000181</CNPJ><xNome>Distribuidora Gama Ltda</xNome><enderEmit><xLgr>Rua das Flores</xLgr><nro>100</nro>
<xBairro>Centro</xBairro><cMun>3550308</cMun><xMun>São Paulo</xMun><UF>SP</UF><CEP>01001000</CEP></enderEmit><IE>ISENTO</IE></emit>
<dest><CNPJ>11222333000181</CNPJ></dest>
<det nItem="1"><prod><cProd>OL-900</cProd><cEAN>7891000315507</cEAN><xProd>Oleo de soja 900ml</xProd><NCM>15079011</NCM><CFOP>5102</CFOP>
<uCom>UN</uCom><qCom>10</qCom><vUnCom>10.00</vUnCom><vProd>100.00</vProd><cEANTrib>7891000315507</cEANTrib><uTrib>UN</uTrib><qTrib>10</qTrib></prod>
<imposto><ICMS><ICMS00><orig>0</orig><CST>00</CST></ICMS00></ICMS></imposto></det>
<det nItem="2"><prod><cProd>BRINDE</cProd><cEAN>SEM GTIN</cEAN><xProd>Display de papelão</xProd><CFOP>5949</CFOP>
<uCom>UN</uCom><qCom>1</qCom><vUnCom>30.00</vUnCom><vProd>30.00</vProd><cEANTrib>SEM GTIN</cEANTrib><uTrib>UN</uTrib><qTrib>1</qTrib></prod>
<imposto><ICMS><ICMS00><orig>0</orig><CST>00</CST></ICMS00></ICMS></imposto></det>
<total><ICMSTot><vProd>130.00</vProd><vNF>130.00</vNF></ICMSTot></total>
</infNFe></NFe><protNFe><infProt><chNFe>${CHAVE}</chNFe></infProt></protNFe></nfeProc>`;

async function foto(nome) {
  await amb.pagina.waitForTimeout(250);
  await amb.pagina.screenshot({ path: join(pastaDeArtefatos, nome + ".png"), fullPage: false });
}

const entrar = (usuario, senha) => entrarNaInterface(amb, usuario, senha);

async function escolherArquivo(dialogo, nome, conteudo) {
  await dialogo.locator('input[type="file"]').setInputFiles({ name: nome, mimeType: "text/xml", buffer: Buffer.from(conteudo) });
}

before(async () => {
  const r = await prepararLoja({ cnpj: "11.222.333/0001-81", razao_social: "Mercado Bom Preço Ltda", email: "contato@bompreco.com.br", uf: "SP" }, ADMIN);
  if (r.pular) return void (motivo = r.pular);
  amb = r;
  api = clienteDireto(amb.api);
  await api.entrar(ADMIN.usuario, ADMIN.senha);
  produto = sql(
    `INSERT INTO products (company_id, codigo, descricao, codigo_barras, margem_lucro, preco_venda)
     SELECT id, 'OLEO', 'Óleo de soja 900ml', '7891000315507', 30, 1 FROM companies RETURNING id`,
  );
});

after(() => encerrar(amb));

describe("compras de ponta a ponta", () => {
  test("nota importada, paga em 3 vezes, confirmada, recusada de novo e estornada", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    const analises = [];
    p.on("request", (r) => r.url().includes("/compras/xml/analisar") && analises.push(r.url()));
    await entrar(ADMIN.usuario, ADMIN.senha);
    await p.goto(amb.web + "/compras");
    await p.getByRole("heading", { level: 1, name: "Compras" }).waitFor();
    await p.getByText("Nenhuma compra registrada").waitFor();

    // A 5 MB file never reaches the server.
    await p.getByRole("button", { name: "Importar XML" }).click();
    let imp = p.getByRole("dialog", { name: "Importar XML da nota" });
    await escolherArquivo(imp, "grande.xml", "x".repeat(5 * 1024 * 1024));
    await imp.getByText("O arquivo passa de 4 MB e não parece ser o XML de uma nota.").waitFor();
    assert.equal(analises.length, 0);

    await escolherArquivo(imp, "nota.xml", NOTA);
    await imp.getByText("novo — será cadastrado").waitFor();
    const l1 = imp.locator('tr[data-linha="1"]');
    await l1.getByText("pelo código de barras").waitFor();
    const criar = imp.getByRole("button", { name: "Criar compra" });
    assert.equal(await criar.isDisabled(), true);
    await imp.locator('tr[data-linha="2"]').getByRole("button", { name: "Ignorar" }).click();
    await imp.getByText("2 de 2 itens resolvidos", { exact: false }).waitFor();
    await foto("compras-01-importacao");
    await criar.click();
    await imp.waitFor({ state: "detached" });

    const d = p.getByRole("dialog", { name: /^Nova compra · Distribuidora Gama Ltda/ });
    await d.locator('tr[data-item="OLEO"]').waitFor();
    assert.equal((await d.locator('[data-total="compra"]').innerText()).trim(), `Total da compra R$${nb}100,00`);
    await d.getByLabel("A prazo").check();
    await d.getByLabel("Parcelas").fill("3");
    await d.getByLabel("A cada (dias)").fill("30");
    assert.equal(
      (await d.locator('[data-resumo="parcelas"]').innerText()).trim(),
      `3 contas: R$${nb}33,34 na primeira e R$${nb}33,33 nas demais`,
    );
    await foto("compras-02-parcelas");
    await d.getByRole("button", { name: "Confirmar e dar entrada" }).click();

    const s = p.getByRole("dialog", { name: "Compra confirmada" });
    assert.equal((await s.locator('[data-sugerido="OLEO"]').innerText()).trim(), `R$${nb}13,00`);
    await foto("compras-03-sugestoes");
    await s.getByRole("button", { name: "Entendi" }).click();

    const titulos = sql(`SELECT string_agg(valor_original::text || ' ' || descricao, ', ' ORDER BY parcela) FROM accounts_payable`);
    assert.equal(titulos, "33.34 Compra 1 - parcela 1/3, 33.33 Compra 1 - parcela 2/3, 33.33 Compra 1 - parcela 3/3");
    assert.equal(sql(`SELECT quantidade::text FROM inventories WHERE product_id = :'p'`, { p: produto }), "10.0000");

    await p.getByText("Confirmada", { exact: true }).first().waitFor();
    await p.locator("tr[data-compra]").first().click();
    const c = p.getByRole("dialog", { name: /^Compra nº 1/ });
    await c.getByRole("heading", { name: "Contas a pagar desta compra" }).waitFor();
    await c.getByText("1/3").waitFor();

    // The same note again is refused while its purchase stands.
    await c.getByRole("button", { name: "Fechar" }).click();
    await p.getByRole("button", { name: "Importar XML" }).click();
    imp = p.getByRole("dialog", { name: "Importar XML da nota" });
    await escolherArquivo(imp, "nota.xml", NOTA);
    await imp.getByText("Esta nota já foi lançada em outra compra").waitFor();
    await imp.getByRole("button", { name: "Fechar" }).click();

    await p.locator("tr[data-compra]").first().click();
    const e = p.getByRole("dialog", { name: /^Compra nº 1/ });
    await e.getByRole("button", { name: "Estornar compra" }).click();
    const estornar = e.getByRole("button", { name: "Estornar", exact: true });
    assert.equal(await estornar.isDisabled(), true);
    await e.getByLabel("Motivo").fill("nota lançada em duplicidade");
    await estornar.click();
    await e.getByText("Compra cancelada").waitFor();
    await foto("compras-04-estorno");
    assert.equal(sql(`SELECT quantidade::text FROM inventories WHERE product_id = :'p'`, { p: produto }), "0.0000");
    assert.equal(sql(`SELECT string_agg(DISTINCT status, ',') FROM accounts_payable`), "CANCELADO");
    assert.deepEqual(amb.erros, []);
  });
});
