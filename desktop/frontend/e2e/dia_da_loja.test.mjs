// End to end: a shop's whole day in production mode. From an empty database the owner goes
// through the first-use wizard and the settings screens (company, A1 certificate, production
// with the direct provider, a register, a cashier, a customer with her address); the cashier
// opens the shift and sells from the keyboard in cash with change, by Pix, card, split and on
// credit, each sale with its NFC-e authorised by the fake tax authority over mutual TLS; the
// owner cancels a note and its sale and takes a return; the cashier withdraws cash and closes
// against a count; the owner issues an NF-e to the customer, corrects it by letter and takes
// the accountant's ZIP. Every XML of the day goes through the official schemas (xmllint) and
// xmlsec1, every NFC-e QR is read back from its DANFE and checked against the note.
// The tests run in order and build on each other, one browser throughout.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  clienteDireto,
  encerrar,
  entrarNaInterface,
  esperarContagem,
  esperarFoco,
  esperarLeitura,
  esperarValor,
  paginaNaJanela,
  passarPeloAssistente,
  pastaDeArtefatos,
  preparar,
  sqlNoBanco,
} from "./ambiente.mjs";
import { abrirCaixa, abrirPdv, bipar, espacos, lerQr, linhasDaVenda, moeda } from "./balcao.mjs";
import { SENHA_DO_A1, iniciarFalsaComPki } from "./sefaz_falsa.mjs";
import { campo, conferirQrCode, elementos, validarNoEsquema, verificarAssinaturas } from "./xml_fiscal.mjs";

const CNPJ = "45723174000110";
const EMPRESA = {
  documento: "45.723.174/0001-10",
  razao_social: "Empório Aurora Ltda",
  nome_fantasia: "Empório Aurora",
  email: "contato@emporioaurora.com.br",
  cidade: "São Paulo",
  uf: "SP",
};
const DONA = { nome: "Aurora Mendes", usuario: "aurora", senha: "Emporio2024" };
const CAIXA = { nome: "Bruno Lima", usuario: "bruno", email: "bruno@emporioaurora.com.br", senha: "Balcao2024x" };
const CLIENTE = { cpf: "52998224725", nome: "Lúcia Ferreira", logradouro: "Rua das Acácias", numero: "45", bairro: "Centro", cidade: "São Paulo", uf: "SP", cep: "01002000" };
const CSC = { id: "000001", token: "TOKEN-CSC-DA-AURORA" };
const CORRECAO = "Entrega no portão dos fundos da Rua das Acácias, 45";
// The catalogue, priced so that one of each comes to R$ 27,39.
const PRODUTOS = [
  ["CAF", "Café torrado 500g", "18.90", "09012100"],
  ["BIS", "Biscoito de polvilho", "4.25", "19059090"],
  ["LEI", "Leite integral 1L", "4.24", "04012010"],
];
const FUNDO = 100;
// The shop's zone, the server's: the notes' issue times and the package's dates are written in it.
const ZONA_DO_SERVIDOR = "America/Sao_Paulo";
const SANGRIA = 50;

let amb = null;
let motivo = null;
let sefaz = null; // the fake authority and its PKI
let dona = null; // the owner's API client, to read what the screens did
let pasta = null; // the suite's own temporary files
/** The day's sales by name: { id, numero, total, nfce } as the screens left them. */
const vendas = {};
/** What the cash drawer should hold, from the day's own events. */
let gaveta = FUNDO;

const sql = (texto) => sqlNoBanco(amb.banco, texto);
const p = () => amb.pagina;

async function foto(nome) {
  await p().screenshot({ path: join(pastaDeArtefatos, "dia-" + nome + ".png"), fullPage: true });
}

/** Reais in a screen's text ("R$ 1.234,50", "− R$ 4,25") as a number; the minus kept. */
function reais(texto) {
  const t = espacos(texto);
  const n = Number(t.replace(/[^\d,]/g, "").replace(",", "."));
  return /[−-]/.test(t) ? -n : n;
}
const centavos = (v) => Math.round(Number(v) * 100);

before(async () => {
  const s = await iniciarFalsaComPki(`EMPORIO AURORA LTDA:${CNPJ}`);
  if (s.pular) return void (motivo = s.pular);
  sefaz = s;
  pasta = mkdtempSync(join(tmpdir(), "tivra-e2e-dia-"));
  // The browser keeps UTC, the server the shop's zone: the accountant's month is read as UTC
  // days by the server, so the browser's current month is never behind the notes' month.
  const r = await preparar({
    ambiente: { APP_TIMEZONE: ZONA_DO_SERVIDOR, FISCAL_ENCRYPTION_KEY: randomBytes(32).toString("hex"), ...sefaz.falsa.ambiente },
    zonaDoNavegador: "UTC",
  });
  if (r.pular) return void (motivo = r.pular);
  amb = r;
  dona = clienteDireto(amb.api);
});

after(async () => {
  await encerrar(amb);
  await sefaz?.parar();
  if (pasta) rmSync(pasta, { recursive: true, force: true });
});

/** Signs in through the login page as `quem`, forgetting the previous user's session. */
const entrar = (quem) => entrarNaInterface(amb, quem.usuario, quem.senha, { esquecer: "tudo" });

async function secao(id, titulo) {
  await p().goto(amb.web + "/configuracoes?secao=" + id);
  await p().getByRole("heading", { level: 1, name: titulo }).waitFor();
}

async function abaFiscal(nome) {
  await p().goto(amb.web + "/fiscal");
  await p().getByRole("heading", { level: 1, name: "Fiscal" }).waitFor();
  await p().getByRole("tab", { name: nome }).click();
}

/** Rings up `codigos` at the point of sale from the keyboard and opens the payment dialog. */
async function registrar(codigos, { cliente } = {}) {
  await abrirPdv(amb);
  for (const c of codigos) await bipar(p(), c);
  await esperarContagem(linhasDaVenda(p()), new Set(codigos).size);
  if (cliente) {
    await p().keyboard.press("F3");
    const d = p().getByRole("dialog", { name: "Cliente da venda" });
    await esperarFoco(d.getByLabel("Buscar cliente"));
    await p().keyboard.type(cliente);
    await d.getByRole("option").filter({ hasText: cliente }).waitFor();
    await p().keyboard.press("Enter");
    await d.waitFor({ state: "detached" });
    await p().getByText(cliente).first().waitFor();
  }
  await p().keyboard.press("F2");
  const d = p().getByRole("dialog", { name: "Finalizar venda" });
  await d.waitFor();
  return d;
}

/**
 * One payment line: the form's button, then the value typed over the remaining amount and, for
 * cash, what was handed over; Enter adds it.
 */
async function pagar(d, forma, valor, recebido) {
  if (forma !== "Dinheiro") await d.getByRole("button", { name: forma, exact: true }).click();
  const campoValor = d.getByLabel("Valor", { exact: true });
  await campoValor.focus();
  if (valor) await p().keyboard.type(valor);
  if (recebido) {
    await p().keyboard.press("Tab");
    await p().keyboard.type(recebido);
  }
  const linhas = d.getByRole("list", { name: "Pagamentos" }).getByRole("listitem");
  const antes = await linhas.count();
  await p().keyboard.press("Enter");
  await esperarContagem(linhas, antes + 1);
}

/**
 * Confirms the sale with Enter and records it under `nome`; `dinheiro` (what stays in the
 * drawer) goes into the day's count. Answers the post-sale dialog.
 */
async function confirmar(d, nome, dinheiro = 0) {
  await esperarFoco(d.getByRole("button", { name: "CONFIRMAR VENDA" }));
  await p().keyboard.press("Enter");
  const concluida = p().getByRole("dialog", { name: "Venda realizada com sucesso!" });
  await concluida.waitFor();
  const numero = Number((await concluida.getByText(/^Venda nº \d+/).innerText()).match(/nº (\d+)/)[1]);
  const [venda] = (await dona.pedir("GET", "/vendas?numero=" + numero)).corpo.data;
  assert.equal(venda?.status, "FINALIZADA", JSON.stringify(venda));
  const inteira = (await dona.pedir("GET", "/vendas/" + venda.id)).corpo.data;
  vendas[nome] = { id: venda.id, numero, total: inteira.total, troco: inteira.troco, venda: inteira };
  gaveta += dinheiro;
  return concluida;
}

/** Closes the post-sale dialog with Enter, as the next customer steps up. */
async function proximo(concluida) {
  await p().keyboard.press("Enter");
  await concluida.waitFor({ state: "detached" });
}

/**
 * Asks for the sale's NFC-e in the post-sale dialog, waits for the authority's answer and
 * leaves the dialog; the note is recorded with the sale.
 */
async function emitirNfce(concluida, nome) {
  await concluida.getByRole("button", { name: "Emitir NFC-e" }).click();
  await concluida.getByText(/^NFC-e (autorizada|rejeitada|denegada|emitida em contingência)|^Venda registrada\. A NFC-e não foi emitida\./).first().waitFor({ timeout: 30_000 });
  await foto(nome);
  const texto = espacos(await concluida.innerText());
  await proximo(concluida);
  const [nota] = (await dona.pedir("GET", `/fiscal/documentos?sale_id=${vendas[nome].id}&limit=20`)).corpo.data.filter((n) => n.modelo === 65);
  vendas[nome].nfce = nota;
  assert.match(texto, /NFC-e autorizada · nº \d+/, `a NFC-e da venda ${nome} não saiu: ${texto}`);
}

/**
 * The owner's first morning: the wizard from an empty database, then the settings screens
 * (company, A1 certificate, production through the direct provider, a register, a cashier, a
 * customer with her address) and the catalogue.
 */
async function preparoDaLoja() {
  assert.equal(sql("SELECT count(*) FROM companies"), "0");
  await passarPeloAssistente(amb, EMPRESA, DONA);
  assert.equal((await dona.entrar(DONA.usuario, DONA.senha)).status, 200);

  // The company's fiscal data; no lookup in this shop, so the city's IBGE code is typed.
  await secao("empresa", "Empresa");
  await p().getByLabel("Inscrição estadual").fill("110042490114");
  await p().getByLabel("CEP", { exact: true }).fill("01001-000");
  await p().getByLabel("Logradouro").fill("Praça da Sé");
  await p().getByLabel("Número").fill("100");
  await p().getByLabel("Bairro").fill("Sé");
  await p().getByLabel("Código IBGE").fill("3550308");
  await p().getByRole("button", { name: "Salvar" }).click();
  await p().getByText("Dados da empresa salvos").waitFor();

  // The A1 certificate, then production through the direct provider with the CSC.
  await abaFiscal("Certificado digital");
  await p().getByRole("button", { name: "Enviar certificado" }).click();
  const envio = p().getByRole("form", { name: "Enviar certificado A1" });
  const a1 = join(pasta, "aurora.pfx");
  writeFileSync(a1, readFileSync(sefaz.pki.arquivo("loja.p12")));
  await envio.getByLabel("Arquivo do certificado").setInputFiles(a1);
  await envio.getByLabel("Senha").fill(SENHA_DO_A1);
  await envio.getByRole("button", { name: "Enviar", exact: true }).click();
  await envio.waitFor({ state: "detached" });
  await p().getByRole("list", { name: "Certificados" }).getByText("Em uso").waitFor();

  await p().getByRole("tab", { name: "Configuração" }).click();
  const cfg = p().getByRole("form", { name: "Configuração fiscal" });
  await cfg.getByRole("radio", { name: /Produção/ }).check();
  await cfg.getByRole("radio", { name: /Direto na SEFAZ/ }).check();
  await cfg.getByLabel("Identificador do CSC").fill(CSC.id);
  await cfg.getByLabel("Código do CSC").fill(CSC.token);
  await cfg.getByRole("button", { name: "Salvar configuração" }).click();
  await cfg.getByText("Configuração salva", { exact: true }).waitFor();
  await foto("01-configuracao");
  const [salva] = (await dona.pedir("GET", "/fiscal/configuracoes")).corpo.data;
  assert.equal(salva.ambiente, "PRODUCAO");
  assert.equal(salva.provider, "SEFAZ");

  // A register and its cashier.
  await secao("caixas", "Caixas");
  await p().getByRole("button", { name: "Novo caixa" }).click();
  const novoCaixa = p().getByRole("dialog", { name: "Novo caixa" });
  await novoCaixa.getByLabel(/^Código\*?$/).fill("01");
  await novoCaixa.getByLabel(/^Nome\*?$/).fill("Caixa 1");
  await novoCaixa.getByRole("button", { name: "Salvar" }).click();
  await novoCaixa.waitFor({ state: "detached" });
  await p().getByText("Caixa 1").first().waitFor();

  await secao("usuarios", "Usuários");
  await p().getByRole("button", { name: "Novo usuário" }).click();
  const u = p().getByRole("dialog", { name: "Novo usuário" });
  await u.getByRole("textbox", { name: "Nome", exact: true }).fill(CAIXA.nome);
  await u.getByLabel("Usuário").fill(CAIXA.usuario);
  await u.getByLabel("E-mail").fill(CAIXA.email);
  await u.getByLabel("Senha inicial").fill(CAIXA.senha);
  await u.getByLabel("Caixa", { exact: true }).check();
  await u.getByRole("button", { name: "Salvar" }).click();
  await u.waitFor({ state: "detached" });
  await p().getByRole("row").filter({ hasText: CAIXA.nome }).waitFor();

  // The customer who buys on credit and asks for an NF-e, with her address (no IBGE code:
  // the screen has no such field and the lookup is off).
  await p().goto(amb.web + "/clientes");
  await p().getByRole("button", { name: "Novo cliente" }).click();
  const c = p().getByRole("dialog", { name: "Novo cliente" });
  await c.getByLabel("CPF").fill(CLIENTE.cpf);
  await c.getByLabel(/^Nome\*?$/).fill(CLIENTE.nome);
  await c.getByRole("tab", { name: "Endereço" }).click();
  await c.getByLabel("CEP", { exact: true }).fill(CLIENTE.cep);
  await c.getByLabel("Logradouro").fill(CLIENTE.logradouro);
  await c.getByLabel("Número").fill(CLIENTE.numero);
  await c.getByLabel("Bairro").fill(CLIENTE.bairro);
  await c.getByLabel("Cidade").fill(CLIENTE.cidade);
  await c.getByLabel("UF").selectOption(CLIENTE.uf);
  await c.getByRole("button", { name: "Cadastrar" }).click();
  await c.waitFor({ state: "detached" });

  // The catalogue (its screens are another suite's).
  for (const [codigo, descricao, preco, ncm] of PRODUTOS) {
    const r = await dona.pedir("POST", "/produtos", { codigo, descricao, preco_venda: preco, fiscal: { ncm }, controla_estoque: false });
    assert.equal(r.status, 201, JSON.stringify(r.corpo));
  }
}

/**
 * A step the rest of the day stands on: when it fails, the later steps are skipped with its
 * reason instead of each waiting out its own time limits.
 */
async function alicerce(passo) {
  try {
    await passo();
  } catch (e) {
    await foto("parou").catch(() => {});
    motivo = "o dia parou num passo de que os outros dependem: " + (e?.message ?? e).split("\n")[0];
    throw e;
  }
}

describe("um dia inteiro da loja em produção, diante da SEFAZ falsa", () => {
  test("do banco vazio: o assistente, os dados fiscais, o certificado, a produção direto na SEFAZ, o caixa, o operador e a cliente", async (t) => {
    if (motivo) return t.skip(motivo);
    await alicerce(preparoDaLoja);
  });

  test("o operador entra e abre o caixa com R$ 100,00 de fundo de troco", async (t) => {
    if (motivo) return t.skip(motivo);
    await alicerce(async () => {
      await entrar(CAIXA);
      await abrirCaixa(amb, "100,00");
    });
  });

  test("o operador vende R$ 27,39 em dinheiro, recebe R$ 50,00, devolve R$ 22,61, e a NFC-e sai", async (t) => {
    if (motivo) return t.skip(motivo);
    const d = await registrar(["CAF", "BIS", "LEI"]);
    await esperarValor(d.getByLabel("Valor", { exact: true }), "27,39");
    await pagar(d, "Dinheiro", null, "50,00");
    await d.getByText(/recebido R\$\s50,00 · troco R\$\s22,61/).waitFor();
    assert.equal(espacos(await d.getByTestId("troco-a-devolver").innerText()), moeda(22.61));
    const concluida = await confirmar(d, "troco", 27.39);
    assert.equal(espacos(await concluida.getByTestId("troco-da-venda").innerText()), moeda(22.61));
    assert.equal(Number(vendas.troco.troco), 22.61);
    await emitirNfce(concluida, "troco");
  });

  test("uma venda por Pix e a NFC-e", async (t) => {
    if (motivo) return t.skip(motivo);
    const d = await registrar(["CAF"]);
    await pagar(d, "Pix");
    await emitirNfce(await confirmar(d, "pix"), "pix");
  });

  test("uma venda no cartão de débito e a NFC-e", async (t) => {
    if (motivo) return t.skip(motivo);
    const d = await registrar(["BIS", "BIS"]);
    await pagar(d, "Débito");
    await emitirNfce(await confirmar(d, "cartao"), "cartao");
  });

  test("R$ 23,14 divididos: R$ 10,00 em dinheiro de uma nota de R$ 20,00 e o resto no crédito, e a NFC-e", async (t) => {
    if (motivo) return t.skip(motivo);
    const d = await registrar(["CAF", "LEI"]);
    const valor = d.getByLabel("Valor", { exact: true });
    await esperarValor(valor, "23,14");
    await pagar(d, "Dinheiro", "10,00", "20,00");
    await esperarValor(valor, "13,14");
    await pagar(d, "Crédito");
    assert.equal(espacos(await d.getByTestId("troco-a-devolver").innerText()), moeda(10));
    await emitirNfce(await confirmar(d, "dividida", 10), "dividida");
  });

  test("a prazo: a cliente escolhida com F3 leva no vale da loja, a conta a receber nasce e a NFC-e traz o CPF dela", async (t) => {
    if (motivo) return t.skip(motivo);
    const d = await registrar(["LEI", "BIS"], { cliente: CLIENTE.nome });
    await pagar(d, "Vale");
    const concluida = await confirmar(d, "prazo");
    assert.equal(sql(`SELECT count(*) FROM accounts_receivable WHERE sale_id = '${vendas.prazo.id}' AND status = 'ABERTO'`), "1");
    await emitirNfce(concluida, "prazo");
  });

  test("a venda que vai ser cancelada e a que vai ter devolução, com as suas NFC-e", async (t) => {
    if (motivo) return t.skip(motivo);
    let d = await registrar(["BIS"]);
    await pagar(d, "Dinheiro");
    await emitirNfce(await confirmar(d, "cancelada", 4.25), "cancelada");

    d = await registrar(["LEI", "LEI"]);
    await pagar(d, "Dinheiro");
    await emitirNfce(await confirmar(d, "devolvida", 8.48), "devolvida");
  });

  test("a cliente leva dois cafés em dinheiro e quer NF-e: a nota fica para o escritório", async (t) => {
    if (motivo) return t.skip(motivo);
    const d = await registrar(["CAF", "CAF"], { cliente: CLIENTE.nome });
    await pagar(d, "Dinheiro");
    await proximo(await confirmar(d, "nfe", 37.8));
    // The counter ends its sales with nothing left for the tax authority.
    const pendencias = (await dona.pedir("GET", "/fiscal/pendencias")).corpo.data;
    assert.deepEqual([pendencias.contingencia, pendencias.processando, pendencias.rejeitadas], [0, 0, 0], JSON.stringify(pendencias));
  });

  test("a dona cancela a NFC-e e a venda, e registra a devolução de um leite", async (t) => {
    if (motivo) return t.skip(motivo);
    await entrar(DONA);
    const cancelada = vendas.cancelada;
    await p().goto(amb.web + "/vendas");
    await p().getByRole("row", { name: new RegExp(`^${cancelada.numero} `) }).click();
    const det = p().getByRole("dialog", { name: `Venda nº ${cancelada.numero}` });
    await det.getByText("Finalizada").first().waitFor();
    await det.getByText(/NFC-e nº \d+/).click();
    const nota = p().getByRole("dialog", { name: `NFC-e nº ${cancelada.nfce.numero}` });
    await nota.getByRole("button", { name: "Cancelar nota" }).click();
    const form = nota.getByRole("region", { name: "Cancelar esta nota junto à SEFAZ" });
    await form.getByLabel("Justificativa do cancelamento").fill("Cliente desistiu da compra no caixa");
    await form.getByRole("button", { name: "Confirmar cancelamento" }).click();
    await nota.getByTestId("situacao-do-documento").getByText("Cancelada").waitFor({ timeout: 30_000 });
    await foto("nfce-cancelada");
    await p().keyboard.press("Escape");
    await nota.waitFor({ state: "detached" });

    p().once("dialog", (dlg) => dlg.accept("Cliente desistiu da compra"));
    await det.getByRole("button", { name: "Cancelar venda" }).click();
    await det.waitFor({ state: "detached" });
    await esperarLeitura(p(), async () => (await dona.pedir("GET", "/vendas/" + cancelada.id)).corpo.data.status, "CANCELADA");
    gaveta -= 4.25;

    // The counter's screens offer no return: the manager's request goes to the API.
    const devolvida = (await dona.pedir("GET", "/vendas/" + vendas.devolvida.id)).corpo.data;
    const r = await dona.chamar("POST", `/vendas/${devolvida.id}/devolucoes`, { itens: [{ sale_item_id: devolvida.itens[0].id, quantidade: "1" }], motivo: "Embalagem amassada" });
    assert.equal(r.status, 201, JSON.stringify(r.corpo));
    assert.equal(Number(r.corpo.data.valor_total), 4.24);
    gaveta -= 4.24;

    // The sales screen shows both: the cancelled sale, and the returned unit on its line.
    await p().goto(amb.web + "/vendas");
    await p().getByRole("row", { name: new RegExp(`^${cancelada.numero} `) }).getByText("Cancelada").waitFor();
    await p().getByRole("row", { name: new RegExp(`^${vendas.devolvida.numero} `) }).click();
    const detalhe = p().getByRole("dialog", { name: `Venda nº ${vendas.devolvida.numero}` });
    await detalhe.getByText(/· devolvido 1$/).waitFor();
    await p().keyboard.press("Escape");
  });

  test("o operador faz a sangria e fecha o caixa: as linhas do fechamento somam o esperado e a contagem confere", async (t) => {
    if (motivo) return t.skip(motivo);
    await entrar(CAIXA);
    await p().goto(amb.web + "/caixa");
    await p().getByText("Dinheiro esperado na gaveta").waitFor();
    await p().getByRole("button", { name: "Sangria" }).click();
    const s = p().getByRole("dialog", { name: "Sangria" });
    await esperarFoco(s.getByLabel("Valor"));
    await p().keyboard.type("50,00");
    await s.getByLabel("Motivo").fill("Enviado ao cofre");
    await p().keyboard.press("Enter");
    await s.waitFor({ state: "detached" });
    gaveta -= SANGRIA;

    const esperado = Math.round(gaveta * 100) / 100;
    await esperarLeitura(p(), async () => reais(await p().getByTestId("saldo-esperado").innerText()), esperado);
    // The shift's movements, as the cashier reads them: every cash event of the day, in order.
    const movimentos = p()
      .locator("section", { has: p().getByRole("heading", { name: "Movimentações do turno" }) })
      .getByRole("listitem");
    const lidos = async () =>
      JSON.stringify(
        (await movimentos.evaluateAll((ls) => ls.map((l) => [l.querySelector("span.block").textContent, l.querySelector("span.text-right span").textContent]))).map(
          (m) => m.map(espacos),
        ),
      );
    const dinheiro = (v) => (v < 0 ? "−" : "+") + moeda(Math.abs(v));
    const emDinheiro = [27.39, 10, 4.25, 8.48, 37.8];
    await esperarLeitura(
      p(),
      lidos,
      JSON.stringify([
        ["Abertura", dinheiro(FUNDO)],
        ...emDinheiro.map((v) => ["Venda · Dinheiro", dinheiro(v)]),
        ["Cancelamento · Dinheiro", dinheiro(-4.25)],
        ["Devolução · Dinheiro", dinheiro(-4.24)],
        ["Sangria", dinheiro(-SANGRIA)],
      ]),
    );
    // The card and the closing dialog list the same lines, each signed as it moves the drawer,
    // the cancelled sale and the return included, and they add up to the expected cash.
    const resumo = [
      ["Abertura", FUNDO],
      ["Vendas em dinheiro", emDinheiro.reduce((s, v) => s + centavos(v), 0) / 100],
      ["Suprimentos", 0],
      ["Sangrias", -SANGRIA],
      ["Devoluções", -4.24],
      ["Cancelamentos", -4.25],
    ];
    assert.equal(resumo.reduce((s, [, v]) => s + centavos(v), 0), centavos(esperado));
    const lerLinhas = (dl) => dl.locator(":scope > div").evaluateAll((ds) => ds.map((x) => [x.querySelector("dt").textContent.trim(), x.querySelector("dd").textContent]));
    const noCartao = await lerLinhas(p().locator("section", { has: p().getByTestId("saldo-esperado") }).locator("dl"));
    assert.deepEqual(noCartao.map(([rot, v]) => [rot, reais(v)]), resumo, "o cartão do caixa");

    await p().getByRole("button", { name: "Fechar caixa" }).click();
    const f = p().getByRole("dialog", { name: "Fechar caixa" });
    await esperarFoco(f.getByLabel("Dinheiro contado na gaveta"));
    const linhas = await lerLinhas(f.locator("dl"));
    await foto("fechamento");
    assert.deepEqual(linhas.map(([rot, v]) => [rot, reais(v)]), [...resumo, ["Dinheiro esperado", esperado]], "o diálogo de fechamento");

    // The count, typed from the keyboard, agrees; the shift closes in two steps.
    await p().keyboard.type(esperado.toFixed(2).replace(".", ","));
    await esperarLeitura(p(), async () => espacos(await f.getByTestId("diferenca").innerText()), "Confere " + moeda(0));
    await p().keyboard.press("Enter");
    await f.getByRole("button", { name: "Confirmar fechamento" }).waitFor();
    await p().keyboard.press("Enter");
    await p().getByText("Nenhum turno aberto neste terminal.").waitFor();
    const [sessao] = (await dona.pedir("GET", "/caixas/sessoes?status=FECHADA&limit=5")).corpo.data;
    assert.equal(Number(sessao.diferenca), 0);
    assert.equal(Number(sessao.valor_fechamento_informado), esperado);
    assert.equal(Number(sessao.valor_fechamento_calculado), esperado);

  });

  test("na janela do aplicativo, o comprovante e o cupom das vendas com troco trazem o dinheiro entregue e o troco à parte", async (t) => {
    if (motivo) return t.skip(motivo);
    const chamadas = [];
    const { pagina: j } = await paginaNaJanela(amb, DONA, { ImprimirComprovante: () => null, ImprimirDanfe: () => null }, chamadas);
    try {
      // The sale, its payments (the receipt's label, the coupon's label, the amount handed over)
      // and its change. The receipt names a form as the counter's buttons do, the coupon as the
      // fiscal documents do.
      const casos = [
        ["troco", [["Dinheiro", "Dinheiro", 50]], 22.61],
        ["dividida", [["Dinheiro", "Dinheiro", 20], ["Crédito", "Cartão de crédito", 13.14]], 10],
      ];
      for (const [nome, pagamentos, troco] of casos) {
        const venda = vendas[nome];
        chamadas.length = 0;
        await j.goto(amb.web + "/vendas");
        await j.getByRole("row", { name: new RegExp(`^${venda.numero} `) }).click();
        const det = j.getByRole("dialog", { name: `Venda nº ${venda.numero}` });
        await det.getByRole("button", { name: "Comprovante (2ª via)" }).click();
        await esperarLeitura(j, () => chamadas.length, 1);
        await det.getByRole("button", { name: "Cupom da NFC-e" }).click();
        await esperarLeitura(j, () => chamadas.length, 2);
        assert.deepEqual(chamadas.map((c) => c.nome), ["ImprimirComprovante", "ImprimirDanfe"]);
        const [comprovante, cupom] = chamadas.map((c) => c.args[0]);
        for (const [impresso, o, rotulo] of [["comprovante", comprovante, 0], ["cupom da NFC-e", cupom, 1]]) {
          const esperados = pagamentos.map((x) => [x[rotulo], x[2]]);
          assert.deepEqual(o.pagamentos.map((x) => [x.descricao, Number(x.valor)]), esperados, `${impresso} da venda ${nome}`);
          assert.equal(Number(o.troco), troco, `troco no ${impresso} da venda ${nome}`);
        }
        assert.equal(Number(comprovante.total), Number(venda.total));
        assert.equal(Number(cupom.valor_total), Number(venda.total));
      }
    } finally {
      await j.close();
    }
  });

  test("a NF-e da cliente sai com o endereço dela, e a carta de correção é registrada", async (t) => {
    if (motivo) return t.skip(motivo);
    await entrar(DONA);
    await p().goto(amb.web + "/vendas");
    await p().getByRole("row", { name: new RegExp(`^${vendas.nfe.numero} `) }).click();
    const det = p().getByRole("dialog", { name: `Venda nº ${vendas.nfe.numero}` });
    await det.getByRole("button", { name: "Emitir NF-e" }).click();
    const nota = p().getByRole("dialog", { name: /^NF-e nº \d+/ });
    await nota.getByTestId("situacao-do-documento").getByText(/Autorizada|Rejeitada|Processando|Denegada/).waitFor({ timeout: 30_000 });
    await foto("nfe");
    const [nfe] = (await dona.pedir("GET", `/fiscal/documentos?sale_id=${vendas.nfe.id}&limit=20`)).corpo.data.filter((n) => n.modelo === 55);
    vendas.nfe.nfe = nfe;
    assert.equal(nfe?.status, "AUTORIZADO", JSON.stringify(nfe));

    await nota.getByRole("button", { name: "Carta de correção" }).click();
    const carta = nota.getByRole("region", { name: "Carta de correção" });
    await carta.getByLabel("Texto da correção").fill(CORRECAO);
    await carta.getByRole("button", { name: "Registrar na SEFAZ" }).click();
    await carta.waitFor({ state: "detached", timeout: 30_000 });
    await nota.getByRole("list", { name: "Eventos" }).getByText("Carta de correção nº 1").waitFor();
    await foto("carta");
    await p().keyboard.press("Escape");

    const xml = sql(`SELECT xml_retorno FROM fiscal_documents WHERE id = '${nfe.id}'`);
    assert.deepEqual(elementos(campo(xml, "pag"), "detPag").map((x) => [campo(x, "tPag"), campo(x, "vPag")]), [["01", "37.80"]]);
    const dest = campo(xml, "dest");
    assert.ok(dest, "NF-e sem destinatário");
    assert.equal(campo(dest, "CPF"), CLIENTE.cpf);
    assert.equal(campo(dest, "xNome"), CLIENTE.nome);
    const ender = campo(dest, "enderDest");
    assert.ok(ender, "a NF-e saiu sem o endereço da cliente: " + dest);
    assert.deepEqual(
      ["xLgr", "nro", "xBairro", "cMun", "xMun", "UF", "CEP"].map((c) => campo(ender, c)),
      [CLIENTE.logradouro, CLIENTE.numero, CLIENTE.bairro, "3550308", CLIENTE.cidade, CLIENTE.uf, CLIENTE.cep],
    );
    // Her printed DANFE: a production note, with its key, her name and her street.
    const arquivo = join(pasta, "nfe.pdf");
    writeFileSync(arquivo, await dona.baixar(`/fiscal/documentos/${nfe.id}/pdf`));
    const texto = execFileSync("pdftotext", ["-layout", arquivo, "-"], { encoding: "utf8" });
    assert.doesNotMatch(texto, /homologa|sem valor fiscal/i);
    assert.ok(texto.replace(/\s/g, "").includes(nfe.chave), texto);
    for (const t of [CLIENTE.nome, CLIENTE.logradouro]) assert.ok(texto.includes(t), `${t} fora do DANFE:\n${texto}`);
  });

  test("cada XML do dia passa no schema e no xmlsec1, e cada QR da NFC-e lido do DANFE confere com a nota", async (t) => {
    if (motivo) return t.skip(motivo);
    const notas = JSON.parse(
      sql(`SELECT json_agg(json_build_object('id', id, 'venda', sale_id, 'modelo', modelo, 'chave', chave, 'status', status, 'ambiente', ambiente,
             'xml', xml_retorno, 'canc', xml_cancelamento, 'qr', qrcode_url, 'total', valor_total) ORDER BY modelo, numero)
             FROM fiscal_documents WHERE status IN ('AUTORIZADO', 'CANCELADO')`) || "[]",
    );
    const ac = sefaz.pki.arquivo("ac-clientes.pem");
    // The day's XML beside its screenshots, for whoever reads a failure.
    for (const n of notas) {
      writeFileSync(join(pastaDeArtefatos, `dia-${n.modelo}-${n.chave}.xml`), n.xml);
      if (n.canc) writeFileSync(join(pastaDeArtefatos, `dia-${n.modelo}-${n.chave}-canc.xml`), n.canc);
    }
    const autorizacoes = Object.fromEntries(notas.map((n) => [`${n.modelo}/${n.chave}`, n.xml]));
    validarNoEsquema("procNFe_v4.00.xsd", autorizacoes);
    verificarAssinaturas("infNFe", ac, autorizacoes);
    for (const n of notas) {
      assert.equal(campo(n.xml, "tpAmb"), "1", `${n.chave} fora de produção`);
      assert.equal(campo(campo(n.xml, "total"), "vNF"), Number(n.total).toFixed(2), n.chave);
    }
    // Each note carries its sale: its lines, and the instant it was finalised in the shop's zone.
    for (const venda of Object.values(vendas).map((v) => v.venda)) {
      for (const n of notas.filter((x) => x.venda === venda.id)) {
        assert.deepEqual(
          elementos(n.xml, "prod").map((x) => [campo(x, "cProd"), Number(campo(x, "qCom")), campo(x, "vProd")]),
          venda.itens.map((i) => [i.codigo, Number(i.quantidade), Number(i.total).toFixed(2)]),
          `itens da nota ${n.chave}`,
        );
        const dhEmi = campo(n.xml, "dhEmi");
        const finalizada = new Date(venda.finalizada_em);
        assert.ok(Math.abs(new Date(dhEmi) - finalizada) < 1000, `emissão ${dhEmi}, venda finalizada em ${venda.finalizada_em}`);
        assert.equal(dhEmi.slice(0, 19).replace("T", " "), finalizada.toLocaleString("sv-SE", { timeZone: ZONA_DO_SERVIDOR }), `emissão ${dhEmi} fora da zona da loja`);
      }
    }

    const cancelamentos = Object.fromEntries(notas.filter((n) => n.canc).map((n) => [`cancelamento ${n.chave}`, n.canc]));
    for (const n of notas.filter((x) => x.canc)) {
      assert.deepEqual(
        ["tpEvento", "chNFe", "nProt", "xJust"].map((c) => campo(campo(n.canc, "evento"), c)),
        ["110111", n.chave, campo(campo(n.xml, "protNFe"), "nProt"), "Cliente desistiu da compra no caixa"],
      );
      assert.equal(campo(campo(n.canc, "retEvento"), "cStat"), "135");
    }
    assert.deepEqual(Object.keys(cancelamentos), vendas.cancelada?.nfce ? [`cancelamento ${vendas.cancelada.nfce.chave}`] : []);
    validarNoEsquema("procEventoCancNFe_v1.00.xsd", cancelamentos);
    verificarAssinaturas("infEvento", ac, cancelamentos);
    const cartas = Object.fromEntries(
      sql(`SELECT id || '|' || xml FROM fiscal_events WHERE tipo = 'CARTA_CORRECAO' AND status = 'REGISTRADO'`)
        .split("\n")
        .filter(Boolean)
        .map((l) => [`carta ${l.slice(0, 36)}`, l.slice(37)]),
    );
    assert.equal(Object.keys(cartas).length, vendas.nfe?.nfe ? 1 : 0);
    for (const carta of Object.values(cartas)) {
      assert.deepEqual(
        ["tpEvento", "chNFe", "nSeqEvento", "xCorrecao"].map((c) => campo(campo(carta, "evento"), c)),
        ["110110", vendas.nfe.nfe.chave, "1", CORRECAO],
      );
    }
    validarNoEsquema("procCCeNFe_v1.00.xsd", cartas);
    verificarAssinaturas("infEvento", ac, cartas);

    // Each NFC-e: the payments as the counter took them, and the QR of its DANFE.
    const pagamentos = {
      troco: [["01", "50.00"]],
      pix: [["17", "18.90"]],
      cartao: [["04", "8.50"]],
      dividida: [["01", "20.00"], ["03", "13.14"]],
      prazo: [["05", "8.49"]],
      cancelada: [["01", "4.25"]],
      devolvida: [["01", "8.48"]],
    };
    const trocos = { troco: "22.61", dividida: "10.00" };
    const semNota = [];
    for (const [nome, esperados] of Object.entries(pagamentos)) {
      const doc = notas.find((n) => n.id === vendas[nome]?.nfce?.id);
      if (!doc) {
        semNota.push(nome);
        continue;
      }
      const pag = campo(doc.xml, "pag");
      assert.deepEqual(elementos(pag, "detPag").map((x) => [campo(x, "tPag"), campo(x, "vPag")]), esperados, `pagamentos da NFC-e ${nome}`);
      assert.equal(campo(pag, "vTroco"), trocos[nome] ?? null, `troco da NFC-e ${nome}`);
      if (nome === "prazo") assert.equal(campo(campo(doc.xml, "dest"), "CPF"), CLIENTE.cpf);

      const qrNoXml = campo(doc.xml, "qrCode");
      assert.equal(qrNoXml, doc.qr);
      conferirQrCode(qrNoXml, { chave: doc.chave, ambiente: doc.ambiente, cscId: CSC.id, cscToken: CSC.token });
      const arquivo = join(pasta, nome + ".pdf");
      writeFileSync(arquivo, await dona.baixar(`/fiscal/documentos/${doc.id}/pdf`));
      execFileSync("pdftoppm", ["-r", "200", "-png", "-singlefile", arquivo, join(pasta, nome)]);
      assert.equal(lerQr(join(pasta, nome + ".png")), qrNoXml, `o QR do DANFE da NFC-e ${nome}`);
      // The printed note is a production one, with its key and total.
      const texto = execFileSync("pdftotext", ["-layout", arquivo, "-"], { encoding: "utf8" });
      assert.doesNotMatch(texto, /homologa|sem valor fiscal/i, `DANFE da NFC-e ${nome}`);
      assert.ok(texto.replace(/\s/g, "").includes(doc.chave), `a chave no DANFE da NFC-e ${nome}:\n${texto}`);
      assert.ok(texto.includes(Number(doc.total).toFixed(2).replace(".", ",")), `o total no DANFE da NFC-e ${nome}:\n${texto}`);
    }
    assert.deepEqual(semNota, [], "vendas do dia sem NFC-e autorizada");
  });

  test("o arquivo fiscal do servidor guarda o XML e o PDF de cada nota, o cancelamento e a carta", async (t) => {
    if (motivo) return t.skip(motivo);
    const raiz = join(amb.pastaDoServidor, "xml");
    const ler = (caminho) => {
      try {
        return readFileSync(join(raiz, caminho));
      } catch {
        return null;
      }
    };
    const esperados = [];
    const notas = JSON.parse(
      sql(`SELECT json_agg(json_build_object('modelo', modelo, 'chave', chave, 'xml', xml_retorno, 'canc', xml_cancelamento))
             FROM fiscal_documents WHERE status IN ('AUTORIZADO', 'CANCELADO')`) || "[]",
    );
    for (const { modelo, chave, xml, canc } of notas) {
      const tipo = modelo === 55 ? "nfe" : "nfce";
      esperados.push([`${tipo}/${chave}-${tipo}.xml`, xml], [`${tipo}/${chave}-${tipo}.pdf`, null]);
      if (canc) esperados.push([`${tipo}/${chave}-canc.xml`, canc]);
    }
    const cartas = JSON.parse(
      sql(`SELECT json_agg(json_build_object('chave', d.chave, 'seq', lpad(e.sequencia::text, 2, '0'), 'xml', e.xml))
             FROM fiscal_events e JOIN fiscal_documents d ON d.id = e.document_id WHERE e.tipo = 'CARTA_CORRECAO' AND e.status = 'REGISTRADO'`) || "[]",
    );
    for (const { chave, seq, xml } of cartas) esperados.push([`cce/${chave}-cce-${seq}.xml`, xml], [`cce/${chave}-cce-${seq}.pdf`, null]);
    // The worker writes after each issue's nudge, on its own time.
    const faltando = () => esperados.filter(([caminho]) => ler(caminho) === null).map(([c]) => c).join(", ");
    await esperarLeitura(p(), faltando, "", 90_000);
    for (const [caminho, xml] of esperados) {
      const bytes = ler(caminho);
      if (xml === null) assert.equal(bytes.subarray(0, 5).toString(), "%PDF-", caminho);
      else assert.equal(bytes.toString("utf8"), xml, caminho);
    }
  });

  test("o pacote do contador traz as notas do dia, datadas, íntegras e conferidas pelo LEIA-ME", async (t) => {
    if (motivo) return t.skip(motivo);
    // The documents tab lists the day's NFC-e as the authority left them, none as a test note.
    await p().goto(amb.web + "/fiscal");
    const tabela = p().getByRole("table", { name: "Documentos fiscais" });
    await esperarContagem(tabela.locator("tbody tr"), Number(sql("SELECT count(*) FROM fiscal_documents WHERE modelo = 65")));
    assert.equal(await tabela.getByText("homologação").count(), 0);
    assert.equal(await tabela.getByText("Cancelada").count(), vendas.cancelada?.nfce ? 1 : 0);

    // The months the server's package reads the notes in (plain dates are UTC days).
    const meses = sql(`SELECT string_agg(DISTINCT to_char(created_at AT TIME ZONE 'UTC', 'YYYY-MM'), ' ') FROM fiscal_documents`).split(" ");
    const entradas = new Map();
    let leiaMe = "";
    let resumo = "";
    for (const mes of meses) {
      await p().goto(amb.web + "/fiscal");
      await p().getByRole("heading", { level: 1, name: "Fiscal" }).waitFor();
      await p().getByRole("button", { name: "XMLs para o contador" }).click();
      const d = p().getByRole("dialog", { name: "XMLs para o contador" });
      await d.getByLabel("Mês").fill(mes);
      const baixa = p().waitForEvent("download");
      await d.getByRole("button", { name: "Gerar e salvar" }).click();
      const arquivo = join(pasta, `xmls-${mes}.zip`);
      const download = await baixa;
      assert.equal(download.suggestedFilename(), `xmls-${mes}.zip`);
      await download.saveAs(arquivo);
      await d.waitFor({ state: "detached" });
      assert.match(execFileSync("unzip", ["-t", arquivo], { encoding: "utf8" }), /No errors detected/);
      // zipinfo -T: the entry's date and time as yyyymmdd.hhmmss
      for (const l of execFileSync("zipinfo", ["-T", arquivo], { encoding: "utf8" }).split("\n")) {
        const m = /(\d{8}\.\d{6}) (\S+)$/.exec(l);
        if (m) entradas.set(m[2], { data: m[1], zip: arquivo });
      }
      leiaMe += execFileSync("unzip", ["-p", arquivo, "LEIA-ME.txt"], { encoding: "utf8" });
      resumo += execFileSync("unzip", ["-p", arquivo, "resumo.csv"], { encoding: "utf8" });
    }
    // The notes as stored; `quando` and `cancelada` are the instants of the note and of its
    // cancellation, in seconds since the epoch.
    const notas = JSON.parse(
      sql(`SELECT json_agg(json_build_object('modelo', modelo, 'serie', serie, 'numero', numero, 'chave', chave, 'status', status, 'total', valor_total,
             'xml', xml_retorno, 'canc', xml_cancelamento, 'quando', extract(epoch FROM created_at), 'cancelada', extract(epoch FROM cancelado_em)))
             FROM fiscal_documents WHERE status IN ('AUTORIZADO', 'CANCELADO', 'DENEGADO')`) || "[]",
    );
    const esperadas = [];
    for (const n of notas) {
      const modelo = n.modelo === 65 ? "NFC-e" : "NF-e";
      const situacao = { CANCELADO: "Canceladas", DENEGADO: "Denegadas" }[n.status] ?? "Autorizadas";
      esperadas.push([`${modelo}/${situacao}/${n.chave}-${modelo.toLowerCase()}.xml`, n.xml, n.quando]);
      if (n.canc) esperadas.push([`${modelo}/${situacao}/${n.chave}-canc.xml`, n.canc, n.cancelada]);
    }
    for (const [nome, xml] of esperadas) {
      const e = entradas.get(nome);
      assert.ok(e, `falta ${nome} no pacote: ${[...entradas.keys()].join(", ")}`);
      assert.equal(execFileSync("unzip", ["-p", e.zip, nome], { encoding: "utf8" }), xml, nome);
    }
    assert.deepEqual([...entradas.keys()].filter((e) => /\.xml$/.test(e)).sort(), esperadas.map(([nome]) => nome).sort());
    const xmls = Object.fromEntries(esperadas.filter(([nome]) => !nome.endsWith("-canc.xml")).map(([nome, xml]) => [nome, xml]));
    validarNoEsquema("procNFe_v4.00.xsd", xmls);
    verificarAssinaturas("infNFe", sefaz.pki.arquivo("ac-clientes.pem"), xmls);

    // The spreadsheet: one line per note with its situation and amount.
    for (const n of notas) {
      const modelo = n.modelo === 65 ? "NFC-e" : "NF-e";
      const linha = `;${modelo};${n.serie};${n.numero};${n.chave};`;
      const achada = resumo.split("\r\n").find((l) => l.includes(linha));
      assert.ok(achada, `${linha} fora do resumo.csv:\n${resumo}`);
      assert.ok(achada.includes(`;${n.status};${Number(n.total).toFixed(2).replace(".", ",")};`), achada);
    }
    // What the day issued, and nothing missing.
    assert.match(leiaMe, /^NFC-e autorizado: 6\r$/m);
    assert.match(leiaMe, /^NFC-e cancelado: 1\r$/m);
    assert.match(leiaMe, /^NF-e autorizado: 1\r$/m);
    assert.doesNotMatch(leiaMe, /ATENÇÃO|Nenhuma nota|homologa/i, leiaMe);

    // Each entry is dated with its document's time (a cancellation with its own), on the
    // server's clock in the shop's zone (a DOS time keeps even seconds and no zone).
    const datas = [];
    for (const [nome, , quando] of esperadas) {
      const d = entradas.get(nome).data;
      const naZona = new Date(Number(quando) * 1000).toLocaleString("sv-SE", { timeZone: ZONA_DO_SERVIDOR }).replace(/[-: ]/g, "");
      const emSegundos = (t) => Date.UTC(t.slice(0, 4), t.slice(4, 6) - 1, t.slice(6, 8), t.slice(8, 10), t.slice(10, 12), t.slice(12, 14)) / 1000;
      if (Math.abs(emSegundos(d.replace(".", "")) - emSegundos(naZona)) > 2) datas.push(`${nome} datado ${d}, a nota é de ${naZona}`);
    }
    assert.deepEqual(datas, [], "entradas do pacote com data errada");
  });
});
