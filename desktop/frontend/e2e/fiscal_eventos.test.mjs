// End to end: cancelling, correction letters and voiding from the fiscal screen, in Debian's
// Chromium against the real API server (simulated provider) and a fresh database. The tests
// run in order and share one browser.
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
/** Requests the page sent to the fiscal routes, with their bodies and keys. */
const enviados = [];

const sql = (texto, variaveis) => sqlNoBanco(amb.banco, texto, variaveis);

/** A finalised sale of one line paid in cash, with a customer when `cliente` is set; its id. */
function venda(numero, cliente = false) {
  return sql(`WITH c AS (INSERT INTO customers (company_id, nome, cpf_cnpj)
                         SELECT id, 'Maria Souza', '52998224725' FROM companies WHERE ${cliente} RETURNING id)
              , v AS (INSERT INTO sales (company_id, branch_id, customer_id, numero, serie, status, subtotal, total, finalizada_em)
                      SELECT b.company_id, b.id, (SELECT id FROM c), ${numero}, '1', 'FINALIZADA', 40, 40, now() FROM branches b
                      RETURNING id)
              , i AS (INSERT INTO sale_items (sale_id, product_id, sequencia, quantidade, preco_unitario, total, codigo, descricao, unidade)
                      SELECT v.id, pr.id, 1, 2, 20, 40, 'CAF', 'Café torrado 500g', 'UN' FROM v, products pr WHERE pr.codigo = 'CAF')
              , pg AS (INSERT INTO sale_payments (sale_id, forma, valor) SELECT id, 'DINHEIRO', 40 FROM v)
              SELECT id FROM v`);
}

async function emitir(numero, modelo) {
  const r = await api.chamar("POST", "/fiscal/documentos", { sale_id: venda(numero, modelo === 55), modelo });
  assert.equal(r.status, 201, JSON.stringify(r.corpo));
  assert.equal(r.corpo.data.status, "AUTORIZADO");
  return r.corpo.data;
}

const entrar = () => entrarNaInterface(amb, ADMIN.usuario, ADMIN.senha, { esquecer: "tudo" });

async function abrirFiscal(aba) {
  const p = amb.pagina;
  await p.goto(amb.web + "/fiscal");
  await p.getByRole("heading", { level: 1, name: "Fiscal" }).waitFor();
  if (aba) await p.getByRole("tab", { name: aba, exact: true }).click();
}

/** The detail dialog of a note, opened from the documents list. */
async function abrirDetalhe(nota) {
  const p = amb.pagina;
  await abrirFiscal();
  if (nota.modelo === 55) await p.getByRole("radio", { name: "NF-e" }).click();
  const chave = p.getByPlaceholder("44 dígitos");
  await chave.fill(nota.chave);
  await p.getByRole("button", { name: "Buscar" }).click();
  const tabela = p.getByRole("table", { name: "Documentos fiscais" });
  await tabela.locator("tbody tr").first().getByText(nota.chave.replace(/(\d{4})(?=\d)/g, "$1 ")).waitFor();
  await tabela.locator("tbody tr").first().click();
  const d = p.getByRole("dialog", { name: (nota.modelo === 55 ? "NF-e" : "NFC-e") + " nº " + nota.numero });
  await d.waitFor();
  return d;
}

async function foto(nome) {
  await amb.pagina.waitForTimeout(200);
  await amb.pagina.screenshot({ path: join(pastaDeArtefatos, "fiscal-eventos-" + nome + ".png"), fullPage: true });
}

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
