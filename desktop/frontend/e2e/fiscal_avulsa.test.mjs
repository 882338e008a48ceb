// End to end: the standalone NF-e editor in Debian's Chromium against the real API server, a fresh
// database and the simulated provider in homologation. Products, customers and stock are made here.
// The tests run in order and share one browser.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { join } from "node:path";
import { clienteDireto, encerrar, entrarNaInterface, pastaDeArtefatos, prepararLoja, sqlNoBanco } from "./ambiente.mjs";

const ADMIN = { nome: "Helena Prado", usuario: "helena", senha: "Fiscal2024" };
const LEITOR = { nome: "Lia Campos", usuario: "lia", senha: "Leitura2024", email: "lia@prado.com.br" };
const CNPJ = "11222333000181";

let amb = null;
let motivo = null;
let api = null;
const ids = {};
/** Requests the page sent to the standalone NF-e routes. */
const enviados = [];

const sql = (texto, variaveis) => sqlNoBanco(amb.banco, texto, variaveis);

const entrar = (usuario) => entrarNaInterface(amb, usuario.usuario, usuario.senha, { esquecer: "tudo" });

async function abrirAba() {
  const p = amb.pagina;
  await p.goto(amb.web + "/fiscal");
  await p.getByRole("heading", { level: 1, name: "Fiscal" }).waitFor();
  await p.getByRole("tab", { name: "NF-e avulsa", exact: true }).click();
}

async function foto(nome) {
  await amb.pagina.waitForTimeout(200);
  await amb.pagina.screenshot({ path: join(pastaDeArtefatos, "avulsa-" + nome + ".png"), fullPage: true });
}

/** A product with the fiscal data issuing needs, made through the API and completed in the table. */
async function produto(codigo, descricao, venda, custo) {
  const r = await api.pedir("POST", "/produtos", { codigo, descricao, preco_venda: venda, preco_custo: custo, fiscal: { ncm: "09012100" } });
  assert.equal(r.status, 201, JSON.stringify(r.corpo));
  sql(`UPDATE products SET cfop_padrao = '5102', csosn = '102' WHERE id = '${r.corpo.data.id}'`);
  return r.corpo.data.id;
}

/** Opens "Nova NF-e", picks the type, the customer (F3) and one product (F2) with its quantity. */
async function novaNota(tipo, busca, quantidade) {
  const p = amb.pagina;
  await p.getByRole("button", { name: "Nova NF-e" }).click();
  await p.getByRole("dialog", { name: "Nova nota de venda" }).waitFor();
  // the title follows the type chosen
  const d = p.getByRole("dialog", { name: /^Nova nota de / });
  if (tipo !== "Venda") await d.getByRole("radio", { name: tipo, exact: true }).click();
  await p.keyboard.press("F3");
  const campo = d.getByPlaceholder("F3 · Digite nome, documento ou trecho do cliente");
  assert.equal(await campo.evaluate((el) => el === document.activeElement), true);
  await campo.fill("Paulis");
  await d.getByRole("button", { name: /Cliente Paulista/ }).click();
  await d.getByTestId("participante").getByText("Cliente Paulista").waitFor();
  await p.keyboard.press("F2");
  const picker = p.getByRole("dialog", { name: "Buscar produto" });
  await picker.getByRole("combobox").fill(busca);
  await picker.getByRole("option").first().click();
  await picker.waitFor({ state: "detached" });
  await d.getByLabel("Qtd.", { exact: true }).fill(quantidade);
  await d.getByLabel("Desconto", { exact: true }).press("Enter");
  // adding a line saves the draft, and the server fills its fiscal fields
  const rascunho = p.getByRole("dialog", { name: /^Rascunho de / });
  await rascunho.getByRole("button", { name: /^Fiscal do item / }).filter({ hasNotText: "a calcular" }).waitFor();
  return rascunho;
}

const idDaUltimaNota = () => sql("SELECT id FROM nfe_avulsas ORDER BY created_at DESC LIMIT 1");

before(async () => {
  const r = await prepararLoja({ cnpj: CNPJ, razao_social: "Prado Utilidades Ltda", email: "contato@prado.com.br", uf: "SP" }, ADMIN, {
    ambiente: { FISCAL_ENCRYPTION_KEY: randomBytes(32).toString("hex") },
  });
  if (r.pular) return void (motivo = r.pular);
  amb = r;
  sql(
    "UPDATE companies SET inscricao_estadual = '110042490114', codigo_ibge = '3550308', uf = 'SP', regime_tributario = 'SIMPLES_NACIONAL', " +
      "logradouro = 'Rua das Flores', numero = '100', bairro = 'Centro', cidade = 'São Paulo', cep = '01001000'",
  );
  sql(
    "UPDATE branches SET inscricao_estadual = '110042490114', codigo_ibge = '3550308', uf = 'SP', logradouro = 'Rua das Flores', " +
      "numero = '100', bairro = 'Centro', cidade = 'São Paulo', cep = '01001000'",
  );
  api = clienteDireto(amb.api);
  assert.equal((await api.entrar(ADMIN.usuario, ADMIN.senha)).status, 200);
  const filial = (await api.pedir("GET", "/auth/filiais")).corpo.data[0];
  const cfg = await api.pedir("PUT", "/fiscal/configuracoes", { branch_id: filial.id, ambiente: "HOMOLOGACAO", provider: "SIMULADO", serie_nfce: 1, serie_nfe: 1 });
  assert.equal(cfg.status, 200, JSON.stringify(cfg.corpo));
  sql(
    "INSERT INTO customers (company_id, nome, cpf_cnpj, logradouro, numero, bairro, cidade, codigo_ibge, uf, cep) " +
      "SELECT id, 'Cliente Paulista', '12345678909', 'Rua A', '10', 'Centro', 'São Paulo', '3550308', 'SP', '01001000' FROM companies",
  );
  ids.cafe = await produto("CAFE", "Café torrado 500g", "10.00", "4.00");
  ids.parafuso = await produto("PARA", "Parafuso sextavado", "0.335", "0.10");
  ids.vela = await produto("VELA", "Vela aromática", "8.00", "3.00");
  for (const [id, q] of [[ids.cafe, "50"], [ids.parafuso, "100"]]) {
    const e = await api.pedir("POST", "/estoque/entradas", { product_id: id, quantidade: q, custo_unitario: "1" });
    assert.equal(e.status, 201, JSON.stringify(e.corpo));
  }

  const perfil = await api.pedir("POST", "/perfis", { nome: "Leitura fiscal", permission_codes: ["fiscal.documents.read"] });
  assert.equal(perfil.status, 201, JSON.stringify(perfil.corpo));
  const u = await api.pedir("POST", "/usuarios", { nome: LEITOR.nome, email: LEITOR.email, username: LEITOR.usuario, password: LEITOR.senha, role_ids: [perfil.corpo.data.id] });
  assert.equal(u.status, 201, JSON.stringify(u.corpo));

  amb.pagina.on("request", (req) => {
    const url = new URL(req.url());
    if (url.pathname.startsWith("/api/v1/fiscal/avulsas")) enviados.push({ metodo: req.method(), caminho: url.pathname, corpo: req.postData(), chave: req.headers()["idempotency-key"] });
  });
  await entrar(ADMIN);
});

after(() => encerrar(amb));

describe("NF-e avulsa de ponta a ponta", () => {
  test("remessa: F3 cliente, F2 produto, um clique duplo em Emitir emite uma vez", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await abrirAba();
    await p.getByText('Nenhuma NF-e avulsa ainda. Use "Nova NF-e" para remessa, devolução de compra ou venda fora do PDV.').waitFor();
    const d = await novaNota("Remessa", "Café", "2");
    await d.getByRole("button", { name: /^Fiscal do item CAFE$/ }).getByText("5915 · CSOSN 900").waitFor();
    await foto("remessa-rascunho");

    const antes = enviados.length;
    await d.getByRole("button", { name: "Emitir NF-e" }).dblclick();
    const emitida = p.getByTestId("nota-emitida");
    await emitida.waitFor({ timeout: 30_000 });
    assert.match(await emitida.innerText(), /^NF-e nº \d+ autorizada · chave (\d{4} ){10}\d{4}\. O DANFE e o XML estão na lista de NF-e, em Documentos\.$/);
    const novos = enviados.slice(antes);
    assert.equal(novos.filter((r) => r.metodo === "POST" && r.caminho.endsWith("/emitir")).length, 1);
    assert.equal(novos.filter((r) => r.metodo === "PUT").length, 1);
    assert.equal(await d.getByRole("button", { name: "Emitir NF-e" }).count(), 0);
    await p.getByRole("dialog", { name: /^NF-e nº \d+ · Remessa$/ }).waitFor();
    await foto("remessa-emitida");

    const id = idDaUltimaNota();
    assert.equal(sql(`SELECT status FROM nfe_avulsas WHERE id = '${id}'`), "EMITIDA");
    assert.equal(sql(`SELECT count(*) FROM fiscal_documents WHERE nfe_avulsa_id = '${id}'`), "1");
    assert.equal(sql(`SELECT count(*) FROM inventory_movements WHERE product_id = '${ids.cafe}' AND tipo = 'SAIDA'`), "1");
    await p.getByRole("button", { name: "Fechar" }).first().click();
    const linha = p.getByRole("table", { name: "Notas avulsas" }).getByRole("row").filter({ hasText: "Remessa · Conserto/garantia" });
    await linha.getByText(/^nº \d+$/).waitFor();
  });

  test("3 × 0,335 mostra R$ 1,01 como o servidor", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await abrirAba();
    const d = await novaNota("Venda", "Parafuso", "3");
    await d.getByTestId("total-da-linha").getByText("R$ 1,01").waitFor();
    assert.equal((await d.getByLabel("Total da nota").innerText()).replace(/\s/g, " "), "R$ 1,01");
    const nota = (await api.pedir("GET", "/fiscal/avulsas/" + idDaUltimaNota())).corpo.data;
    assert.equal(nota.totais.nota, "1.01");
    assert.equal(nota.itens[0].total, "1.01");
    // a typed "1.500" is fifteen hundred, as on every screen
    await d.getByLabel(/^Qtd\. do item /).fill("1.500");
    await d.getByTestId("total-da-linha").getByText("R$ 502,50").waitFor();
    await p.getByRole("button", { name: "Fechar" }).first().click();
  });

  test("100,00 em 3 parcelas vira 33,34/33,33/33,33; VENDA → REMESSA mantém o NCM digitado", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await abrirAba();
    const d = await novaNota("Venda", "Café", "10");
    await d.getByLabel("Total da nota").getByText("R$ 100,00").waitFor();
    await d.getByRole("button", { name: "Adicionar pagamento" }).click();
    const pg = d.getByRole("group", { name: "Pagamento 1" });
    assert.equal(await pg.getByLabel("Valor").inputValue(), "100,00");
    await pg.getByLabel("Forma de pagamento").selectOption("BOLETO");
    await pg.getByLabel("A prazo?").check();
    await pg.getByText("Sem parcelas: uma em 30 dias.").waitFor();
    await pg.getByRole("button", { name: "Lançar parcelas" }).click();
    const gerador = pg.getByRole("group", { name: "Lançar parcelas" });
    await gerador.getByLabel("Parcelas").fill("3");
    await gerador.getByRole("button", { name: "Gerar" }).click();
    const parcelas = (await pg.getByTestId("parcela").allInnerTexts()).map((x) => x.replace(/\s/g, " "));
    assert.equal(parcelas.length, 3);
    assert.deepEqual(parcelas.map((x) => x.split(" · ")[2]), ["R$ 33,34", "R$ 33,33", "R$ 33,33"]);
    assert.deepEqual(parcelas.map((x) => x.split(" · ")[0]), ["001", "002", "003"]);

    await d.getByRole("button", { name: /^Fiscal do item CAFE$/ }).click();
    const campos = d.getByRole("group", { name: "Fiscal do item CAFE (campos)" });
    await campos.getByLabel("NCM").fill("21011110");
    await d.getByRole("radio", { name: "Remessa", exact: true }).click();
    await d.getByRole("button", { name: /^Fiscal do item CAFE$/ }).getByText("a calcular").waitFor();
    await d.getByRole("button", { name: "Salvar rascunho" }).click();
    await p.getByRole("dialog", { name: "Rascunho de remessa" }).getByRole("button", { name: /^Fiscal do item CAFE$/ }).getByText("5915 · CSOSN 900").waitFor();
    assert.equal(await campos.getByLabel("NCM").inputValue(), "21011110");
    await foto("remessa-ncm");

    const nota = (await api.pedir("GET", "/fiscal/avulsas/" + idDaUltimaNota())).corpo.data;
    assert.equal(nota.tipo, "REMESSA");
    assert.equal(nota.itens[0].ncm, "21011110");
    assert.equal(nota.itens[0].cfop, "5915");
    assert.equal(nota.itens[0].csosn, "900");
    assert.deepEqual(nota.pagamentos[0].parcelas.map((x) => x.valor), ["33.34", "33.33", "33.33"]);
    await p.getByRole("button", { name: "Fechar" }).first().click();
  });

  test("venda sem estoque: emitida com pendência; depois da entrada, Tentar de novo registra a venda", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await abrirAba();
    const d = await novaNota("Venda", "Vela", "4");
    // the server's check before issuing comes back under the payments
    await d.getByRole("button", { name: "Emitir NF-e" }).click();
    await d.getByRole("region", { name: "Pagamentos" }).getByText("Informe como a venda foi paga").waitFor();
    await d.getByRole("button", { name: "Adicionar pagamento" }).click();
    assert.equal(await d.getByRole("group", { name: "Pagamento 1" }).getByLabel("Valor").inputValue(), "32,00");
    await d.getByRole("button", { name: "Emitir NF-e" }).click();
    const dialogo = p.getByRole("dialog", { name: /^NF-e nº \d+ · Venda$/ });
    await dialogo.waitFor({ timeout: 30_000 }).catch(async (e) => {
      console.log(await p.getByRole("dialog").innerText());
      throw e;
    });
    const aviso = dialogo.getByRole("alert").filter({ has: p.getByRole("button", { name: "Tentar de novo" }) });
    await aviso.waitFor();
    const id = idDaUltimaNota();
    const pendencia = sql(`SELECT pendencia FROM nfe_avulsas WHERE id = '${id}'`);
    assert.ok(pendencia.length > 0);
    assert.ok((await aviso.innerText()).includes(pendencia));
    assert.equal(sql(`SELECT count(*) FROM sales s JOIN nfe_avulsas n ON n.sale_id = s.id WHERE n.id = '${id}'`), "0");
    await foto("pendencia");

    const e = await api.pedir("POST", "/estoque/entradas", { product_id: ids.vela, quantidade: "10", custo_unitario: "3" });
    assert.equal(e.status, 201, JSON.stringify(e.corpo));
    await aviso.getByRole("button", { name: "Tentar de novo" }).click();
    await aviso.waitFor({ state: "detached" });
    assert.equal(sql(`SELECT pendencia IS NULL FROM nfe_avulsas WHERE id = '${id}'`), "t");
    assert.equal(sql(`SELECT s.status FROM sales s JOIN nfe_avulsas n ON n.sale_id = s.id WHERE n.id = '${id}'`), "FINALIZADA");
    assert.equal(enviados.filter((r) => r.caminho.endsWith(id + "/efeitos")).length, 1);
    await p.getByRole("button", { name: "Fechar" }).first().click();
  });

  test("usuário só de leitura vê a lista e abre a nota, sem Nova NF-e, excluir, salvar ou emitir", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await entrar(LEITOR);
    await abrirAba();
    const tabela = p.getByRole("table", { name: "Notas avulsas" });
    await tabela.waitFor();
    assert.equal(await p.getByRole("button", { name: "Nova NF-e" }).count(), 0);
    assert.equal(await p.getByRole("button", { name: "Excluir rascunho" }).count(), 0);
    await tabela.getByRole("row").filter({ hasText: "rascunho" }).first().click();
    const d = p.getByRole("dialog", { name: /^Rascunho de / });
    await d.getByRole("button", { name: /^Fiscal do item / }).first().waitFor();
    assert.equal(await d.getByRole("button", { name: "Salvar rascunho" }).count(), 0);
    assert.equal(await d.getByRole("button", { name: "Emitir NF-e" }).count(), 0);
    await foto("leitura");
    await entrar(ADMIN);
  });
});
