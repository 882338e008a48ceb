// End to end: the fiscal screen in Debian's Chromium against the real API server and a fresh
// database. Certificates are made with openssl at test time. The tests run in order and share
// one browser; each builds on the previous ones.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { randomBytes } from "node:crypto";
import { clienteDireto, encerrar, entrarNaInterface, esperarContagem, esperarValor, faltaPreRequisito, pastaDeArtefatos, prepararLoja, sqlNoBanco } from "./ambiente.mjs";

const ADMIN = { nome: "Helena Prado", usuario: "helena", senha: "Fiscal2024" };
const GERENTE = { nome: "Otávio Reis", usuario: "otavio", senha: "Gerente2024", email: "otavio@prado.com.br" };
const CNPJ = "11222333000181";

let amb = null;
let motivo = null;
let api = null;
let pasta = null;
/** Requests the page sent to the fiscal routes, with their bodies. */
const enviados = [];

const sql = (texto, variaveis) => sqlNoBanco(amb.banco, texto, variaveis);

/** A PKCS#12 file for the company's CNPJ, valid for `dias` days, made by openssl now. */
function certificado(nome, senha, dias) {
  const chave = join(pasta, nome + ".key");
  const crt = join(pasta, nome + ".crt");
  const pfx = join(pasta, nome + ".pfx");
  execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", chave, "-out", crt, "-days", String(dias), "-subj", `/C=BR/O=ICP-Brasil/CN=PRADO UTILIDADES LTDA:${CNPJ}`], { stdio: "ignore" });
  execFileSync("openssl", ["pkcs12", "-export", "-inkey", chave, "-in", crt, "-out", pfx, "-passout", "pass:" + senha], { stdio: "ignore" });
  return pfx;
}

let token = null;
/** An access token of the administrator, for calls that need headers of their own. */
async function tokenDoAdmin() {
  if (token) return token;
  const r = await fetch(amb.api + "/api/v1/auth/login", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ login: ADMIN.usuario, password: ADMIN.senha }),
  });
  token = (await r.json()).data.access_token;
  return token;
}

const enviadosPara = (metodo, caminho) => enviados.filter((r) => r.metodo === metodo && r.caminho === "/api/v1/fiscal" + caminho);

const entrar = (usuario) => entrarNaInterface(amb, usuario.usuario, usuario.senha, { esquecer: "tudo" });

async function abrirFiscal(aba, busca = "") {
  const p = amb.pagina;
  await p.goto(amb.web + "/fiscal" + busca);
  await p.getByRole("heading", { level: 1, name: "Fiscal" }).waitFor();
  if (aba) await p.getByRole("tab", { name: aba, exact: true }).click();
}

async function foto(nome) {
  await amb.pagina.waitForTimeout(200);
  await amb.pagina.screenshot({ path: join(pastaDeArtefatos, "fiscal-" + nome + ".png"), fullPage: true });
}

before(async () => {
  const r = await prepararLoja({ cnpj: CNPJ, razao_social: "Prado Utilidades Ltda", email: "contato@prado.com.br", uf: "SP" }, ADMIN, {
    ambiente: { FISCAL_ENCRYPTION_KEY: randomBytes(32).toString("hex") },
  });
  if (r.pular) return void (motivo = r.pular);
  amb = r;
  pasta = mkdtempSync(join(tmpdir(), "tivra-e2e-pfx-"));
  api = clienteDireto(amb.api);
  assert.equal((await api.entrar(ADMIN.usuario, ADMIN.senha)).status, 200);
  const gerente = (await api.pedir("GET", "/perfis")).corpo.data.find((x) => x.nome === "Gerente");
  const u = await api.pedir("POST", "/usuarios", { nome: GERENTE.nome, email: GERENTE.email, username: GERENTE.usuario, password: GERENTE.senha, role_ids: [gerente.id] });
  assert.equal(u.status, 201, JSON.stringify(u.corpo));

  amb.pagina.on("request", (req) => {
    const url = new URL(req.url());
    if (url.pathname.startsWith("/api/v1/fiscal")) enviados.push({ metodo: req.method(), caminho: url.pathname, corpo: req.postData() });
  });
  await entrar(ADMIN);
});

after(async () => {
  if (pasta) rmSync(pasta, { recursive: true, force: true });
  await encerrar(amb);
});

describe("fiscal de ponta a ponta", () => {
  test("a moldura: abas na ordem e o aviso de nenhum certificado", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await abrirFiscal();
    assert.deepEqual(await p.getByRole("tab").allInnerTexts(), ["Documentos", "NF-e avulsa", "Inutilização", "Tributação", "Configuração", "Certificado digital"]);
    assert.equal(await p.getByRole("tab", { name: "Documentos" }).getAttribute("aria-selected"), "true");
    await p.getByText("Nenhum certificado digital ativo. Sem ele não é possível transmitir nota à SEFAZ.").waitFor();
    await p.getByText("Notas de serviço (NFS-e) não são emitidas por este sistema.").waitFor();
    await p.getByRole("tab", { name: "Inutilização" }).click();
    const form = p.getByRole("form", { name: "Inutilizar numeração" });
    await form.getByLabel("Do número").fill("5a7");
    assert.equal(await form.getByLabel("Do número").inputValue(), "57");
    await form.getByRole("button", { name: "Inutilizar" }).click();
    await form.getByText("Pelo menos 15 caracteres").waitFor();
    await foto("inutilizacao");
  });

  test("Configuração: filial sem configuração, séries, CSC guardado e o aviso do simulado em produção", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await abrirFiscal("Configuração");
    const form = p.getByRole("form", { name: "Configuração fiscal" });
    await form.getByText("Esta filial ainda não emite: nenhuma configuração salva.").waitFor();
    const filial = (await api.pedir("GET", "/auth/filiais")).corpo.data[0];
    assert.match(await form.getByLabel("Filial").locator("option:checked").innerText(), new RegExp("^" + filial.codigo + " · "));
    assert.equal(await form.getByLabel("Série da NFC-e").inputValue(), "1");
    assert.equal(await form.getByLabel("Série da NF-e").inputValue(), "1");
    assert.equal(await form.getByLabel("Código do CSC").getAttribute("placeholder"), "Não informado");
    await foto("configuracao-nova");

    // series 0: refused on the screen, nothing sent
    await form.getByLabel("Série da NFC-e").fill("0");
    await form.getByRole("button", { name: "Salvar configuração" }).click();
    await form.getByText("Série de 1 a 999").waitFor();
    assert.equal(enviadosPara("PUT", "/configuracoes").length, 0);

    await form.getByLabel("Série da NFC-e").fill("1");
    await form.getByRole("button", { name: "Salvar configuração" }).click();
    await form.getByText("Configuração salva", { exact: true }).waitFor();
    let corpo = JSON.parse(enviadosPara("PUT", "/configuracoes")[0].corpo);
    assert.deepEqual(corpo, { branch_id: filial.id, ambiente: "HOMOLOGACAO", provider: "SIMULADO", serie_nfce: 1, serie_nfe: 1 });
    await form.getByText("Esta filial ainda não emite: nenhuma configuração salva.").waitFor({ state: "detached" });

    // a CSC: sent once, never shown again
    const token = "TOKENCSC" + randomBytes(8).toString("hex").toUpperCase();
    await form.getByLabel("Identificador do CSC").fill(" 000001 ");
    await form.getByLabel("Código do CSC").fill(token);
    await form.getByRole("button", { name: "Salvar configuração" }).click();
    await form.getByText("Configuração salva", { exact: true }).waitFor();
    corpo = JSON.parse(enviadosPara("PUT", "/configuracoes")[1].corpo);
    assert.equal(corpo.csc_id, "000001");
    assert.equal(corpo.csc_token, token);
    assert.equal("emissao_automatica" in corpo, false);
    await p.waitForFunction(() => document.querySelector("input[placeholder='•••••••• guardado']") !== null);
    assert.equal(await form.getByLabel("Código do CSC").inputValue(), "");
    await form.getByText("Em branco mantém o que está guardado.").waitFor();
    assert.equal((await p.content()).includes(token), false);
    let salva = (await api.pedir("GET", "/fiscal/configuracoes")).corpo.data.find((c) => c.branch_id === filial.id);
    assert.equal(salva.csc_definido, true);
    assert.equal(JSON.stringify(salva).includes(token), false);

    // saving with the code empty keeps the stored one
    await form.getByLabel("Série da NF-e").fill("2");
    await form.getByRole("button", { name: "Salvar configuração" }).click();
    await form.getByText("Configuração salva", { exact: true }).waitFor();
    corpo = JSON.parse(enviadosPara("PUT", "/configuracoes")[2].corpo);
    assert.equal("csc_token" in corpo, false);
    salva = (await api.pedir("GET", "/fiscal/configuracoes")).corpo.data.find((c) => c.branch_id === filial.id);
    assert.equal(salva.csc_definido, true);
    assert.equal(salva.serie_nfe, 2);

    // production with the simulated provider warns, and still saves
    await form.getByRole("radio", { name: /Produção/ }).check();
    await form.getByText("O emissor simulado não transmite à SEFAZ: em produção, nenhuma nota será emitida com ele.").waitFor();
    await form.getByRole("radio", { name: /Direto na SEFAZ/ }).check();
    await form.getByText("Precisa do certificado digital A1 ativo (aba Certificado) e, para a NFC-e em produção, do CSC acima.").waitFor();
    assert.equal(await form.getByText("O emissor simulado não transmite à SEFAZ", { exact: false }).count(), 0);
    await form.getByRole("radio", { name: /Simulado/ }).check();
    await foto("configuracao-producao-simulado");
    await form.getByRole("button", { name: "Salvar configuração" }).click();
    await form.getByText("Configuração salva", { exact: true }).waitFor();
    salva = (await api.pedir("GET", "/fiscal/configuracoes")).corpo.data.find((c) => c.branch_id === filial.id);
    assert.equal(salva.ambiente, "PRODUCAO");
  });

  test("Certificado digital: arquivo grande, senha errada, envio, e o aviso da moldura", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await abrirFiscal("Certificado digital");
    await p.getByText("Nenhum certificado enviado").waitFor();
    await p.getByRole("button", { name: "Enviar certificado" }).click();
    const form = p.getByRole("form", { name: "Enviar certificado A1" });
    assert.equal(await p.getByRole("button", { name: "Enviar certificado" }).count(), 0);

    // one byte over 512 KB: refused before anything is read or sent
    const grande = join(pasta, "grande.pfx");
    writeFileSync(grande, Buffer.alloc(524_289, 1));
    await form.getByLabel("Arquivo do certificado").setInputFiles(grande);
    assert.equal(await form.getByLabel("Nome").inputValue(), "grande");
    await form.getByLabel("Senha").fill("qualquer");
    await form.getByRole("button", { name: "Enviar", exact: true }).click();
    await form.getByText("Arquivo maior que 512 KB").waitFor();
    assert.equal(enviadosPara("POST", "/certificados").length, 0);

    // a wrong password: the message under Senha, which is emptied
    const pfx = certificado("Loja 2026", "segredo-certo", 20);
    await form.getByLabel("Nome").fill("");
    await form.getByLabel("Arquivo do certificado").setInputFiles(pfx);
    assert.equal(await form.getByLabel("Nome").inputValue(), "Loja 2026");
    await form.getByText("Loja 2026.pfx").waitFor();
    await form.getByLabel("Senha").fill("senha-errada");
    await form.getByRole("button", { name: "Enviar", exact: true }).click();
    await form.getByText("Senha incorreta para este certificado").waitFor();
    assert.equal(await form.getByLabel("Senha").inputValue(), "");
    assert.equal(await form.getByLabel("Senha").getAttribute("aria-invalid"), "true");
    await foto("certificado-senha-errada");

    await form.getByLabel("Senha").fill("segredo-certo");
    await form.getByRole("button", { name: "Enviar", exact: true }).click();
    await form.waitFor({ state: "detached" });
    const lista = p.getByRole("list", { name: "Certificados" });
    const linha = lista.getByRole("listitem").filter({ hasText: "Loja 2026" });
    await linha.getByText("Em uso").waitFor();
    await linha.getByText("PRADO UTILIDADES LTDA · 11.222.333/0001-81").waitFor();
    await linha.getByText(/^Válido até \d{2}\/\d{2}\/\d{4} · vence em \d+ dias$/).waitFor();
    const sent = JSON.parse(enviadosPara("POST", "/certificados").at(-1).corpo);
    assert.equal(sent.arquivo, readFileSync(pfx).toString("base64"));
    assert.equal(sent.ativar, true);
    // the frame's warning follows the certificate list
    await p.getByTestId("aviso-do-certificado").getByText(/^Certificado Loja 2026 · válido até \d{2}\/\d{2}\/\d{4} · vence em \d+ dias$/).waitFor();
    await foto("certificado");

    // a second one, not activated, can be used or deleted with its prompt
    const outro = certificado("Reserva", "outra-senha", 400);
    await p.getByRole("button", { name: "Enviar certificado" }).click();
    await form.getByLabel("Arquivo do certificado").setInputFiles(outro);
    await form.getByLabel("Senha").fill("outra-senha");
    await form.getByText("Passar a usar este certificado").click();
    await form.getByRole("button", { name: "Enviar", exact: true }).click();
    await form.waitFor({ state: "detached" });
    const reserva = lista.getByRole("listitem").filter({ hasText: "Reserva" });
    // The form closes before the list is read again: look for "Em uso" once the new one is listed.
    await reserva.getByText(/^Válido até \d{2}\/\d{2}\/\d{4}$/).waitFor();
    assert.equal(await reserva.getByText("Em uso").count(), 0);
    assert.equal(await linha.getByRole("button", { name: "Usar este" }).count(), 0);
    await reserva.getByRole("button", { name: "Usar este" }).click();
    await reserva.getByText("Em uso").waitFor();
    await linha.getByRole("button", { name: "Usar este" }).waitFor();
    await p.getByTestId("aviso-do-certificado").getByText(/^Certificado Reserva · válido até \d{2}\/\d{2}\/\d{4}$/).waitFor();
    await linha.getByRole("button", { name: "Excluir Loja 2026" }).click();
    await linha.getByText("Excluir de vez?").waitFor();
    await linha.getByRole("button", { name: "Voltar" }).click();

    // expired: the warning says so, and the list offers no activation
    sql("UPDATE certificates SET validade_fim = now() - interval '3 days'");
    await p.reload();
    await p.getByRole("heading", { level: 1, name: "Fiscal" }).waitFor();
    await p.getByText(/^O certificado digital venceu em \d{2}\/\d{2}\/\d{4}\. Renove-o antes de emitir\.$/).waitFor();
    await p.getByRole("tab", { name: "Certificado digital" }).click();
    await reserva.getByText(/^Venceu em /).waitFor();
    assert.equal(await lista.getByRole("button", { name: "Usar este" }).count(), 0);
    await reserva.getByRole("button", { name: "Excluir Reserva" }).click();
    await reserva.getByText("Excluir o certificado em uso para a emissão.").waitFor();
    await reserva.getByRole("button", { name: "Excluir", exact: true }).click();
    await lista.getByText("Reserva").waitFor({ state: "detached" });
    await p.getByText("Nenhum certificado digital ativo. Sem ele não é possível transmitir nota à SEFAZ.").waitFor();
  });

  test("Tributação: contadores, padrão de fábrica e IBS/CBS", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    sql(`INSERT INTO products (company_id, codigo, descricao) SELECT id, 'SN' || g, 'Sem NCM ' || g FROM companies, generate_series(1, 3) g`);
    const resumo = (await api.pedir("GET", "/fiscal/padrao")).corpo.data;
    assert.equal(resumo.produtos_sem_ncm, 3);
    await abrirFiscal("Tributação");
    await p.getByTestId("regime").getByText(/ · vendendo com a tributação padrão$/).waitFor();
    const semNcm = p.getByTestId("sem-ncm");
    assert.equal((await semNcm.innerText()).replace(/\s+/g, " ").trim(), "3 produtos sem NCM A nota deles é recusada. Cadastre o NCM.");
    assert.equal(await semNcm.getAttribute("data-alerta"), "sim");
    assert.equal(await p.getByTestId("com-st").getAttribute("data-alerta"), "nao");
    assert.equal(await p.getByTestId("sem-tributacao").count(), 0);
    await p.getByRole("link", { name: "Abrir Produtos" }).waitFor();

    const form = p.getByRole("form", { name: "Tributação padrão da venda" });
    assert.equal(await form.getByRole("button", { name: "Voltar ao padrão de fábrica" }).count(), 0);
    await form.getByLabel("CFOP", { exact: true }).fill("51.01");
    assert.equal(await form.getByLabel("CFOP", { exact: true }).inputValue(), "5101");
    await form.getByRole("button", { name: "Salvar", exact: true }).click();
    await form.getByText("Padrão salvo.").waitFor();
    await form.getByText(/^Personalizado em /).waitFor();
    await foto("tributacao");
    await form.getByRole("button", { name: "Voltar ao padrão de fábrica" }).click();
    await form.getByText("Voltou ao padrão de fábrica.").waitFor();
    // The message and the stored answer reach the screen in separate renders.
    await esperarContagem(form.getByRole("button", { name: "Voltar ao padrão de fábrica" }), 0);
    assert.deepEqual(JSON.parse(enviadosPara("PUT", "/padrao").at(-1).corpo), { cfop: "", csosn: "", cst_pis: "", cst_cofins: "", cfop_st: "", csosn_st: "" });
    await esperarValor(form.getByLabel("CFOP", { exact: true }), "5102");

    const ibs = p.getByRole("form", { name: "IBS e CBS" });
    await ibs.getByText("Empresa do Simples Nacional ou MEI", { exact: false }).waitFor();
    await ibs.getByLabel("CBS (%)").fill("1,2,3");
    await ibs.getByRole("button", { name: "Salvar", exact: true }).click();
    await ibs.getByText("Número inválido").waitFor();
    assert.equal(enviadosPara("PUT", "/ibscbs").length, 0);
    assert.equal(await ibs.getByLabel("CBS (%)").inputValue(), "1,2,3");

    await ibs.getByText("Informar IBS e CBS nas notas").click();
    await ibs.getByLabel("CST do IBS/CBS").fill("000");
    await ibs.getByLabel("Classificação tributária (cClassTrib)").fill("000001");
    await ibs.getByLabel("CBS (%)").fill("0,9");
    await ibs.getByLabel("IBS estadual (%)").fill("0,1");
    await ibs.getByLabel("IBS municipal (%)").fill("");
    await ibs.getByRole("button", { name: "Salvar", exact: true }).click();
    await ibs.getByText("Salvo. As próximas notas levam o IBS e a CBS.").waitFor();
    const corpo = JSON.parse(enviadosPara("PUT", "/ibscbs")[0].corpo);
    assert.deepEqual(corpo, { ativo: true, cst: "000", classificacao: "000001", aliquota_cbs: "0.9", aliquota_ibs_uf: "0.1", aliquota_ibs_mun: "0" });
    const salvo = (await api.pedir("GET", "/fiscal/ibscbs")).corpo.data;
    assert.equal(salvo.ativo, true);
    assert.equal(Number(salvo.aliquota_cbs), 0.9);
    assert.equal(await ibs.getByLabel("CBS (%)").inputValue(), "0,9");
    await ibs.getByText(/^Alterado em /).waitFor();
    await foto("ibscbs");
  });

  test("Documentos: notas emitidas pela API, filtro por situação, chave digitada, paginação e detalhe", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    const sonda = await api.pedir("GET", "/fiscal/documentos");
    if (sonda.status === 404) return t.skip(faltaPreRequisito("as rotas de documentos ainda não existem neste servidor").pular);
    sql(`UPDATE companies SET inscricao_estadual = '110042490114', codigo_ibge = '3550308', cidade = 'São Paulo',
           logradouro = 'Rua A', numero = '1', bairro = 'Centro', cep = '01001000', regime_tributario = 'SIMPLES_NACIONAL'`);
    const filial = (await api.pedir("GET", "/auth/filiais")).corpo.data[0];
    const cfg = await api.pedir("PUT", "/fiscal/configuracoes", { branch_id: filial.id, ambiente: "HOMOLOGACAO", provider: "SIMULADO" });
    assert.equal(cfg.status, 200, JSON.stringify(cfg.corpo));
    // 21 finalised sales of one line each, paid in cash
    const produto = sql(`INSERT INTO products (company_id, codigo, descricao, ncm, preco_venda)
                           SELECT id, 'CAF', 'Café torrado 500g', '09012100', 12.5 FROM companies RETURNING id`);
    const vendas = sql(`WITH v AS (
                          INSERT INTO sales (company_id, branch_id, numero, serie, status, subtotal, total, finalizada_em)
                          SELECT b.company_id, b.id, g, '1', 'FINALIZADA', 12.5 + g, 12.5 + g, now() FROM branches b, generate_series(1, 21) g
                          RETURNING id, total)
                        , i AS (INSERT INTO sale_items (sale_id, product_id, sequencia, quantidade, preco_unitario, total, codigo, descricao, unidade)
                                SELECT id, '${produto}', 1, 1, total, total, 'CAF', 'Café torrado 500g', 'UN' FROM v)
                        , pg AS (INSERT INTO sale_payments (sale_id, forma, valor) SELECT id, 'DINHEIRO', total FROM v)
                        SELECT id FROM v`).split("\n");
    const notas = [];
    for (const venda of vendas) {
      const r = await fetch(amb.api + "/api/v1/fiscal/documentos", {
        method: "POST",
        headers: { "Content-Type": "application/json", "Idempotency-Key": "e2e-" + venda, Authorization: "Bearer " + (await tokenDoAdmin()) },
        body: JSON.stringify({ sale_id: venda, modelo: 65 }),
      });
      const corpo = await r.json();
      assert.equal(r.status, 201, JSON.stringify(corpo));
      notas.push(corpo.data);
    }
    assert.ok(notas.every((n) => n.status === "AUTORIZADO"));

    await abrirFiscal();
    const tabela = p.getByRole("table", { name: "Documentos fiscais" });
    await tabela.getByRole("row").nth(20).waitFor();
    assert.equal(await tabela.locator("tbody tr").count(), 20);
    assert.equal(await p.getByTestId("paginacao").innerText(), "21 documentos · página 1 de 2");
    await tabela.getByText("homologação").first().waitFor();
    await foto("documentos");
    await p.getByRole("button", { name: "Próxima" }).click();
    await p.getByTestId("paginacao").getByText("21 documentos · página 2 de 2").waitFor();
    assert.equal(await tabela.locator("tbody tr").count(), 1);
    // the NF-e list is empty, and switching keeps the page number
    await p.getByRole("radio", { name: "NF-e" }).click();
    await p.getByText("Nenhuma NF-e nesta seleção").waitFor();
    await p.getByRole("radio", { name: "NFC-e" }).click();
    await p.getByTestId("paginacao").getByText("página 2 de 2", { exact: false }).waitFor();

    // a typed key keeps its digits; the full key finds its note
    const chave = p.getByPlaceholder("44 dígitos");
    await chave.fill("3526.01 12");
    assert.equal(await chave.inputValue(), "35260112");
    const alvo = notas[4];
    await chave.fill(alvo.chave.replace(/(\d{4})/g, "$1 "));
    await p.getByRole("button", { name: "Buscar" }).click();
    await p.getByTestId("paginacao").waitFor({ state: "detached" });
    await tabela.locator("tbody tr").first().getByText(alvo.chave.replace(/(\d{4})(?=\d)/g, "$1 ")).waitFor();
    assert.equal(await tabela.locator("tbody tr").count(), 1);

    // a rejected note is found from the counter's link, and its detail shows the reason
    sql(`UPDATE fiscal_documents SET status = 'REJEITADO', codigo_retorno = '778', motivo_rejeicao = 'Informado NCM inexistente' WHERE id = '${notas[0].id}'`);
    await abrirFiscal(null, "?status=REJEITADO");
    assert.equal(await p.getByLabel("Situação").inputValue(), "REJEITADO");
    await tabela.locator("tbody tr").first().waitFor();
    assert.equal(await tabela.locator("tbody tr").count(), 1);
    assert.equal(await p.getByTestId("paginacao").count(), 0);
    await tabela.locator("tbody tr").first().click();
    const d = p.getByRole("dialog", { name: "NFC-e nº " + notas[0].numero });
    await d.getByTestId("situacao-do-documento").getByText("Rejeitada").waitFor();
    assert.equal((await d.getByTestId("motivo").innerText()).replace(/\s+/g, " ").trim(), "Motivo (código 778) Informado NCM inexistente");
    assert.equal(await d.getByRole("button", { name: "Cancelar nota" }).count(), 0);
    await foto("detalhe-rejeitada");
    await p.keyboard.press("Escape");

    // an authorised one: facts, key and the actions it allows
    await p.getByLabel("Situação").selectOption("AUTORIZADO");
    await tabela.getByRole("row").nth(20).waitFor();
    await tabela.locator("tbody tr").first().click();
    const primeira = p.getByRole("dialog", { name: /^NFC-e nº \d+$/ });
    await primeira.getByText("Autorizada").first().waitFor();
    await primeira.getByText("Simulado", { exact: true }).waitFor();
    await primeira.getByText("Homologação", { exact: true }).waitFor();
    assert.match(await primeira.getByTestId("chave-de-acesso").innerText(), /^(\d{4} ){10}\d{4}$/);
    await primeira.getByRole("button", { name: "Cancelar nota" }).waitFor();
    await primeira.getByRole("button", { name: "Abrir DANFE" }).waitFor();
    // a plain browser is not the terminal window: no print control
    assert.equal(await primeira.getByRole("button", { name: "Imprimir cupom" }).count(), 0);
    await foto("detalhe");
    await p.keyboard.press("Escape");
  });

  test("A venda abre o detalhe da sua nota", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    if ((await api.pedir("GET", "/fiscal/documentos")).status === 404) return t.skip(faltaPreRequisito("as rotas de documentos ainda não existem neste servidor").pular);
    await p.goto(amb.web + "/vendas");
    await p.getByRole("heading", { level: 1, name: "Vendas" }).waitFor();
    // rows made in one statement share their time, so find the sale by its number
    await p.getByPlaceholder("nº do cupom").fill("21");
    await p.locator("tbody tr", { has: p.locator("td", { hasText: /^21$/ }) }).click();
    const venda = p.getByRole("dialog", { name: "Venda nº 21" });
    const nota = venda.getByRole("button", { name: /^NFC-e nº \d+ série 1 Autorizada$/ });
    const numero = (await nota.innerText()).match(/nº (\d+)/)[1];
    await nota.click();
    const d = p.getByRole("dialog", { name: "NFC-e nº " + numero });
    await d.getByTestId("situacao-do-documento").getByText("Autorizada").waitFor();
    await d.getByRole("button", { name: "Consultar na SEFAZ" }).waitFor();
    await p.keyboard.press("Escape");
    await d.waitFor({ state: "detached" });
    await venda.waitFor();
    await p.keyboard.press("Escape");
  });

  test("Detalhe de uma NF-e: os dois formulários, nunca juntos, com contadores e limites", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    if ((await api.pedir("GET", "/fiscal/documentos")).status === 404) return t.skip(faltaPreRequisito("as rotas de documentos ainda não existem neste servidor").pular);
    const venda = sql(`WITH c AS (INSERT INTO customers (company_id, nome, cpf_cnpj) SELECT id, 'Maria Souza', '52998224725' FROM companies RETURNING id, company_id)
                       , v AS (INSERT INTO sales (company_id, branch_id, customer_id, numero, serie, status, subtotal, total, finalizada_em)
                               SELECT c.company_id, b.id, c.id, 100, '1', 'FINALIZADA', 40, 40, now() FROM c JOIN branches b ON b.company_id = c.company_id
                               RETURNING id)
                       , i AS (INSERT INTO sale_items (sale_id, product_id, sequencia, quantidade, preco_unitario, total, codigo, descricao, unidade)
                               SELECT v.id, pr.id, 1, 2, 20, 40, 'CAF', 'Café torrado 500g', 'UN' FROM v, products pr WHERE pr.codigo = 'CAF')
                       , pg AS (INSERT INTO sale_payments (sale_id, forma, valor) SELECT id, 'DINHEIRO', 40 FROM v)
                       SELECT id FROM v`);
    const r = await fetch(amb.api + "/api/v1/fiscal/documentos", {
      method: "POST",
      headers: { "Content-Type": "application/json", "Idempotency-Key": "e2e-nfe-" + venda, Authorization: "Bearer " + (await tokenDoAdmin()) },
      body: JSON.stringify({ sale_id: venda, modelo: 55 }),
    });
    const nfe = (await r.json()).data;
    assert.equal(r.status, 201, JSON.stringify(nfe));
    assert.equal(nfe.status, "AUTORIZADO");

    await abrirFiscal();
    await p.getByRole("radio", { name: "NF-e" }).click();
    const tabela = p.getByRole("table", { name: "Documentos fiscais" });
    await tabela.getByText("Maria Souza").click();
    const d = p.getByRole("dialog", { name: "NF-e nº " + nfe.numero });
    await d.getByText("Maria Souza").waitFor();
    // print is for the NFC-e only, and a browser is not the terminal window anyway
    assert.equal(await d.getByRole("button", { name: "Imprimir cupom" }).count(), 0);

    await d.getByRole("button", { name: "Carta de correção" }).click();
    const carta = d.getByRole("region", { name: "Carta de correção" });
    assert.equal(await carta.getByRole("heading").innerText(), "Carta de correção");
    assert.equal(await carta.getByLabel("Texto da correção").inputValue(), "");
    assert.equal(await carta.getByTestId("contador-da-carta").innerText(), "0/1000 caracteres (mínimo 15) · 20 cartas restantes");
    assert.equal(await d.getByRole("button", { name: "Cancelar nota" }).count(), 0);
    const registrar = carta.getByRole("button", { name: "Registrar na SEFAZ" });
    assert.equal(await registrar.isDisabled(), true);
    await carta.getByLabel("Texto da correção").fill("Endereço de entrega correto — Rua das Acácias, 45, fundos");
    assert.equal(await registrar.isDisabled(), false);
    await foto("carta-de-correcao");
    await carta.getByRole("button", { name: "Voltar" }).click();

    await d.getByRole("button", { name: "Cancelar nota" }).click();
    const cancelamento = d.getByRole("region", { name: "Cancelar esta nota junto à SEFAZ" });
    assert.equal(await d.getByRole("button", { name: "Carta de correção" }).count(), 0);
    const confirmar = cancelamento.getByRole("button", { name: "Confirmar cancelamento" });
    await cancelamento.getByLabel("Justificativa do cancelamento").fill("  cliente errado!  ");
    await cancelamento.getByText("15/15 caracteres no mínimo").waitFor();
    assert.equal(await confirmar.isDisabled(), false);
    await cancelamento.getByLabel("Justificativa do cancelamento").fill("  cliente errado  ");
    await cancelamento.getByText("14/15 caracteres no mínimo").waitFor();
    assert.equal(await confirmar.isDisabled(), true);
    await foto("cancelamento");
    await cancelamento.getByRole("button", { name: "Voltar" }).click();
    await d.getByRole("button", { name: "Cancelar nota" }).click();
    assert.equal(await d.getByLabel("Justificativa do cancelamento").inputValue(), "");
    await p.keyboard.press("Escape");
  });

  test("XMLs para o contador: o mês anterior baixado como zip", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await abrirFiscal("Documentos");
    await p.getByRole("button", { name: "XMLs para o contador" }).click();
    const d = p.getByRole("dialog", { name: "XMLs para o contador" });
    // the month before the shop's today, not the test runner's (its zone may be a day apart)
    const [ano, mesHoje] = new Date().toLocaleDateString("sv-SE", { timeZone: "America/Sao_Paulo" }).split("-").map(Number);
    const anterior = new Date(Date.UTC(ano, mesHoje - 2, 1));
    const mes = `${anterior.getUTCFullYear()}-${String(anterior.getUTCMonth() + 1).padStart(2, "0")}`;
    assert.equal(await d.getByLabel("Mês").inputValue(), mes);
    const ultimo = new Date(Date.UTC(ano, mesHoje - 1, 0)).getUTCDate();
    const pedido = p.waitForRequest((r) => new URL(r.url()).pathname === "/api/v1/fiscal/xmls");
    const baixa = p.waitForEvent("download");
    await d.getByRole("button", { name: "Gerar e salvar" }).click();
    const url = new URL((await pedido).url());
    assert.equal(url.searchParams.get("inicio"), mes + "-01");
    assert.equal(url.searchParams.get("fim"), `${mes}-${String(ultimo).padStart(2, "0")}`);
    assert.equal(url.searchParams.get("ambiente"), null);
    const arquivo = await baixa;
    assert.equal(arquivo.suggestedFilename(), `xmls-${mes}.zip`);
    const destino = join(pasta, "pacote.zip");
    await arquivo.saveAs(destino);
    const conteudo = execFileSync("python3", [
      "-c",
      "import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); print(z.namelist()); print(z.read('LEIA-ME.txt').decode())",
      destino,
    ]).toString();
    assert.match(conteudo, /\['resumo.csv', 'LEIA-ME.txt'\]/);
    assert.match(conteudo, /Nenhuma nota no período\./);
    await d.waitFor({ state: "detached" });
  });

  test("Gerente: sem a aba de certificado nem o aviso", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await entrar(GERENTE);
    const antes = enviados.length;
    await abrirFiscal();
    assert.deepEqual(await p.getByRole("tab").allInnerTexts(), ["Documentos", "NF-e avulsa", "Inutilização", "Tributação", "Configuração"]);
    assert.equal(await p.getByTestId("aviso-do-certificado").count(), 0);
    await p.getByRole("tab", { name: "Configuração" }).click();
    await p.getByRole("button", { name: "Salvar configuração" }).waitFor();
    // the screen never asks for the list it may not read
    assert.equal(enviados.slice(antes).filter((r) => r.caminho.endsWith("/certificados")).length, 0);
    await entrar(ADMIN);
  });
});
