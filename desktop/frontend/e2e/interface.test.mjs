// End-to-end: the built interface in Debian's Chromium against the real API server and a fresh
// database. The tests run in order and share one browser: each one builds on what the previous
// ones created (company, branch, user).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { clienteDireto, encerrar, pastaDeArtefatos, preparar } from "./ambiente.mjs";

const ADMIN = { nome: "Marina Duarte", usuario: "marina", senha: "Balcao2024" };
const CAIXA = { nome: "Carlos Pereira", usuario: "carlos", email: "carlos@boavista.com.br", senha: "Caixa2024x", nova: "NovaSenha2025" };
const EMPRESA = { cnpj: "11.222.333/0001-81", razao: "Mercadinho Boa Vista Ltda", fantasia: "Boa Vista", email: "contato@boavista.com.br" };
const FILIAL = { codigo: "002", nome: "Loja Centro", cnpj: "11.444.777/0001-61" };

// Menu paths and the permission each needs, as the layout draws them.
const PERMISSAO_DO_MENU = {
  "/": "dashboard.read",
  "/pdv": "sales.create",
  "/vendas": "sales.read",
  "/caixa": "cash.read",
  "/produtos": "products.read",
  "/clientes": "customers.read",
  "/fornecedores": "suppliers.read",
  "/estoque": "inventory.read",
  "/compras": "purchases.read",
  "/financeiro": "financial.read",
  "/fiscal": "fiscal.documents.read",
  "/relatorios": "reports.read",
  "/configuracoes": null,
};

let amb = null;
let motivo = null;

before(async () => {
  const r = await preparar();
  if (r.pular) {
    motivo = r.pular;
    console.log("suíte de ponta a ponta pulada: " + motivo);
  } else {
    amb = r;
  }
});

after(() => encerrar(amb));

async function foto(nome) {
  await amb.pagina.waitForTimeout(250);
  await amb.pagina.screenshot({ path: join(pastaDeArtefatos, nome + ".png"), fullPage: false });
}

const menu = () => amb.pagina.getByRole("navigation", { name: "Menu principal" });
const secoes = () => amb.pagina.getByRole("navigation", { name: "Seções das configurações" });

async function sair() {
  const p = amb.pagina;
  await p.getByRole("banner").getByRole("button").last().click();
  await p.getByRole("menuitem", { name: "Sair do sistema" }).click();
  await p.waitForURL(/\/login$/);
}

async function entrar(usuario, senha) {
  const p = amb.pagina;
  await p.getByLabel("Usuário").fill(usuario);
  await p.getByLabel("Senha", { exact: true }).fill(senha);
  await p.getByRole("button", { name: "Entrar" }).click();
}

async function abrirSecao(titulo) {
  const p = amb.pagina;
  if (!p.url().includes("/configuracoes")) {
    await menu().getByRole("link", { name: "Configurações" }).click();
  }
  await secoes().getByRole("button", { name: titulo }).click();
  await p.getByRole("heading", { level: 1, name: titulo }).waitFor();
}

describe("interface de ponta a ponta", () => {
  test("o diálogo do servidor aponta o navegador para a API e o assistente, num banco vazio, entra logado em /", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    // A dead address first, so the login form (and its server link) is what opens.
    await p.goto(amb.web + "/login");
    await p.evaluate(() => localStorage.setItem("tivra.servidor", "http://127.0.0.1:9"));
    await p.reload();
    await p.getByRole("heading", { name: "Entrar" }).waitFor();
    await p.getByText("Sem conexão").waitFor();
    await foto("01-login");

    await p.getByRole("button", { name: "Servidor" }).click();
    const dialogo = p.getByRole("dialog", { name: "Servidor" });
    await dialogo.getByLabel("Endereço do servidor").fill(amb.api.replace("http://", ""));
    await dialogo.getByRole("button", { name: "Testar" }).click();
    await dialogo.getByText(/^Servidor encontrado\./).waitFor();
    await foto("02-dialogo-do-servidor");
    await dialogo.getByRole("button", { name: "Usar este servidor" }).click();

    await p.getByRole("heading", { name: "Sua empresa" }).waitFor();
    assert.equal(await p.evaluate(() => localStorage.getItem("tivra.servidor")), amb.api);
    await p.getByLabel("CPF ou CNPJ").fill(EMPRESA.cnpj);
    await p.getByLabel("Telefone").fill("(19) 3456-7890");
    await p.getByLabel("Razão social").fill(EMPRESA.razao);
    await p.getByLabel("Nome fantasia").fill(EMPRESA.fantasia);
    await p.getByLabel("E-mail").fill(EMPRESA.email);
    await p.getByLabel("Cidade").fill("Campinas");
    await p.getByLabel("UF").selectOption("SP");
    await foto("03-assistente-empresa");
    await p.getByRole("button", { name: "Continuar" }).click();

    await p.getByRole("heading", { name: "Seu acesso" }).waitFor();
    await p.getByLabel("Seu nome").fill(ADMIN.nome);
    await p.getByLabel("Usuário").fill("  Marina ");
    await p.getByLabel("Senha", { exact: true }).fill(ADMIN.senha);
    await p.getByLabel("Confirme a senha").fill(ADMIN.senha + "x");
    await p.getByRole("button", { name: "Concluir" }).click();
    await p.getByText("As senhas não conferem").waitFor();
    await p.getByLabel("Confirme a senha").fill(ADMIN.senha);
    await foto("04-assistente-acesso");

    const caminhos = [];
    p.on("framenavigated", (f) => {
      if (f === p.mainFrame()) caminhos.push(new URL(f.url()).pathname);
    });
    await p.getByRole("button", { name: "Concluir" }).click();
    await p.getByRole("banner").getByText(EMPRESA.fantasia).waitFor();
    assert.ok(caminhos.includes("/"), "o login do assistente vai para / (caminhos: " + caminhos.join(", ") + ")");
    assert.equal(await p.evaluate(() => JSON.parse(localStorage.getItem("pdv.sessao")).state.usuario.username), ADMIN.usuario);
    await menu().waitFor();
    // "/" opens the first screen the user may see; which one depends on the screens built.
    await p.getByRole("heading", { level: 1 }).first().waitFor();
    await foto("05-inicio");
  });

  test("uma senha errada mostra a mensagem do servidor", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await sair();
    const esperado = (await clienteDireto(amb.api).entrar(ADMIN.usuario, "errada123")).corpo.error.message;
    await entrar(ADMIN.usuario, "senhaerrada1");
    const alerta = p.getByRole("alert");
    await alerta.waitFor();
    assert.equal((await alerta.innerText()).trim(), esperado);
    await foto("06-login-recusado");
    await entrar(ADMIN.usuario.toUpperCase(), ADMIN.senha);
    await menu().waitFor();
  });

  test("uma filial nova é gravada no servidor", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await abrirSecao("Filiais");
    await p.getByRole("button", { name: "Nova filial" }).click();
    const d = p.getByRole("dialog", { name: "Nova filial" });
    await d.getByRole("textbox", { name: "Código", exact: true }).fill(FILIAL.codigo);
    await d.getByRole("textbox", { name: "Nome", exact: true }).fill(FILIAL.nome);
    await d.getByLabel("CNPJ").fill(FILIAL.cnpj);
    await d.getByLabel("Cidade").fill("Campinas");
    await d.getByLabel("UF").fill("sp");
    await d.getByRole("button", { name: "Salvar" }).click();
    await d.waitFor({ state: "detached" });
    const lista = p.getByRole("list", { name: "Filiais" });
    await lista.getByText(FILIAL.nome).waitFor();
    await foto("07-filiais");

    const api = clienteDireto(amb.api);
    await api.entrar(ADMIN.usuario, ADMIN.senha);
    const filiais = (await api.pedir("GET", "/filiais")).corpo.data;
    const nova = filiais.find((f) => f.codigo === FILIAL.codigo);
    assert.ok(nova, "a filial 002 está no servidor");
    assert.equal(nova.nome, FILIAL.nome);
    assert.equal(nova.cnpj, FILIAL.cnpj.replace(/\D/g, ""));
    assert.equal(nova.endereco.uf, "SP");
    assert.equal(nova.matriz, false);
  });

  test("um usuário novo com o perfil Caixa, e a redefinição da senha dele", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await abrirSecao("Usuários");
    await p.getByRole("button", { name: "Novo usuário" }).click();
    const d = p.getByRole("dialog", { name: "Novo usuário" });
    await d.getByRole("textbox", { name: "Nome", exact: true }).fill(CAIXA.nome);
    await d.getByLabel("Usuário").fill(CAIXA.usuario);
    await d.getByLabel("E-mail").fill(CAIXA.email);
    await d.getByLabel("Filial").selectOption({ label: FILIAL.codigo + " · " + FILIAL.nome });
    await d.getByLabel("Senha inicial").fill(CAIXA.senha);
    await d.getByLabel("Caixa", { exact: true }).check();
    await foto("08-usuario-novo");
    await d.getByRole("button", { name: "Salvar" }).click();
    await d.waitFor({ state: "detached" });
    const linha = p.getByRole("row").filter({ hasText: CAIXA.nome });
    await linha.getByText("Caixa", { exact: true }).waitFor();
    await foto("09-usuarios");

    const api = clienteDireto(amb.api);
    await api.entrar(ADMIN.usuario, ADMIN.senha);
    const [usuario] = (await api.pedir("GET", "/usuarios?search=" + CAIXA.usuario)).corpo.data;
    const filial = (await api.pedir("GET", "/filiais")).corpo.data.find((f) => f.codigo === FILIAL.codigo);
    assert.deepEqual(usuario.roles.map((r) => r.nome), ["Caixa"]);
    assert.equal(usuario.branch_id, filial.id);
    assert.equal(usuario.email, CAIXA.email);
    assert.equal((await clienteDireto(amb.api).entrar(CAIXA.usuario, CAIXA.senha)).status, 200);

    await linha.getByRole("button", { name: "Redefinir senha" }).click();
    const r = p.getByRole("dialog", { name: "Redefinir a senha de " + CAIXA.nome });
    await r.getByLabel("Nova senha").fill("curta");
    await r.getByRole("button", { name: "Redefinir" }).click();
    await r.getByText("A senha tem ao menos 8 caracteres.").waitFor();
    await r.getByLabel("Nova senha").fill(CAIXA.nova);
    await r.getByRole("button", { name: "Redefinir" }).click();
    await r.getByText(/^Senha redefinida\./).waitFor();
    await r.getByRole("button", { name: "Fechar" }).first().click();
    assert.equal((await clienteDireto(amb.api).entrar(CAIXA.usuario, CAIXA.senha)).status, 401);
    assert.equal((await clienteDireto(amb.api).entrar(CAIXA.usuario, CAIXA.nova)).status, 200);
  });

  test("quem só tem o perfil Caixa vê só o que pode usar", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await sair();
    await entrar(CAIXA.usuario, CAIXA.nova);
    await menu().waitFor();
    const api = clienteDireto(amb.api);
    await api.entrar(CAIXA.usuario, CAIXA.nova);
    const permissoes = (await api.pedir("GET", "/auth/me")).corpo.data.permissions;
    assert.ok(!permissoes.includes("users.read") && !permissoes.includes("*"));

    const links = await menu().getByRole("link").evaluateAll((as) => as.map((a) => new URL(a.href).pathname));
    assert.ok(links.includes("/configuracoes"));
    for (const caminho of links) {
      const precisa = PERMISSAO_DO_MENU[caminho];
      assert.ok(precisa === null || permissoes.includes(precisa), caminho + " exige " + precisa);
    }
    await p.goto(amb.web + "/configuracoes?secao=usuarios");
    // the cashier reads the registers (cash.read), so that section comes first
    await p.getByRole("heading", { level: 1, name: "Caixas" }).waitFor();
    const visiveis = await secoes().getByRole("button").allInnerTexts();
    assert.deepEqual(visiveis.map((s) => s.trim()), ["Caixas", "Sistema"]);
    await p.getByRole("banner").getByText(FILIAL.codigo + " · " + FILIAL.nome).waitFor();
    await foto("10-caixa");
  });

  test("o nome fantasia editado vai ao servidor e aparece no cabeçalho", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await sair();
    await entrar(ADMIN.usuario, ADMIN.senha);
    await menu().waitFor();
    await abrirSecao("Empresa");
    const campo = p.getByLabel("Nome fantasia");
    assert.equal(await campo.inputValue(), EMPRESA.fantasia);
    await campo.fill("Mercadinho Boa Vista");
    await p.getByLabel("Regime tributário").selectOption("MEI");
    assert.equal(await p.getByLabel("CRT").inputValue(), "4");
    await p.getByLabel("Regime tributário").selectOption("SIMPLES_NACIONAL");
    await p.getByRole("button", { name: "Salvar" }).click();
    await p.getByText("Dados da empresa salvos").waitFor();
    await p.getByRole("banner").getByText("Mercadinho Boa Vista").waitFor();
    await foto("11-empresa");

    const api = clienteDireto(amb.api);
    await api.entrar(ADMIN.usuario, ADMIN.senha);
    const empresa = (await api.pedir("GET", "/empresas")).corpo.data;
    assert.equal(empresa.nome_fantasia, "Mercadinho Boa Vista");
    assert.equal(empresa.razao_social, EMPRESA.razao);
    assert.equal(empresa.crt, 1);
    await p.reload();
    await p.getByRole("banner").getByText("Mercadinho Boa Vista").waitFor();
  });

  test("a auditoria lista as mudanças de hoje e abre uma", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await abrirSecao("Auditoria");
    const linha = p.getByRole("row").filter({ hasText: "companies" }).filter({ hasText: "nome_fantasia" }).first();
    await linha.waitFor();
    assert.match(await linha.innerText(), /Alteração/);
    assert.match(await linha.innerText(), new RegExp(ADMIN.usuario));
    await p.getByRole("row").filter({ hasText: "branches" }).first().waitFor();
    await linha.click();
    const detalhe = p.getByRole("cell").filter({ hasText: "→" }).first();
    await detalhe.waitFor();
    const mudanca = p.getByRole("cell", { name: "nome_fantasia", exact: true }).locator("xpath=..");
    assert.match(await mudanca.innerText(), /Boa Vista\s+→\s+Mercadinho Boa Vista/);
    await foto("12-auditoria");
  });

  test("os perfis mostram as permissões de cada um", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await abrirSecao("Perfis e permissões");
    await p.getByRole("list", { name: "Perfis" }).getByRole("button", { name: /^Caixa/ }).click();
    await p.getByLabel("Registrar vendas").waitFor();
    assert.equal(await p.getByLabel("Registrar vendas").isChecked(), true);
    assert.equal(await p.getByLabel("Excluir usuários").isChecked(), false);
    await foto("13-perfis");
    assert.deepEqual(amb.erros, []);
  });
});
