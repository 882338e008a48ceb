// End to end: the accountant's package inside the desktop window, with a recording stand-in for
// the window's bound methods, against the real API server. The server's temporary folder is
// one of the test's own, so taking it away makes the package fail on the server for real.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { randomBytes } from "node:crypto";
import { encerrar, entrarNaInterface, prepararLoja } from "./ambiente.mjs";

const ADMIN = { nome: "Helena Prado", usuario: "helena", senha: "Fiscal2024" };

let amb = null;
let motivo = null;
let pasta = null;
let temporaria = null;
/** Every SalvarZip call, and what the stand-in answers next. */
const salvos = [];
let respostaDoSalvar = "";

/** The month before the shop's today (the browser's zone), whatever zone the runner has. */
function mesAnterior() {
  const [ano, mes] = new Date().toLocaleDateString("sv-SE", { timeZone: "America/Sao_Paulo" }).split("-").map(Number);
  const d = new Date(Date.UTC(ano, mes - 2, 1));
  return `${d.getUTCFullYear()}-${String(d.getUTCMonth() + 1).padStart(2, "0")}`;
}

async function abrirDialogo() {
  const p = amb.pagina;
  await p.goto(amb.web + "/fiscal");
  await p.getByRole("heading", { level: 1, name: "Fiscal" }).waitFor();
  await p.getByRole("button", { name: "XMLs para o contador" }).click();
  return p.getByRole("dialog", { name: "XMLs para o contador" });
}

before(async () => {
  pasta = mkdtempSync(join(tmpdir(), "tivra-e2e-pacote-"));
  temporaria = join(pasta, "tmp");
  mkdirSync(temporaria);
  const r = await prepararLoja({ cnpj: "11222333000181", razao_social: "Prado Utilidades Ltda", email: "contato@prado.com.br", uf: "SP" }, ADMIN, {
    ambiente: { FISCAL_ENCRYPTION_KEY: randomBytes(32).toString("hex"), TMPDIR: temporaria },
  });
  if (r.pular) return void (motivo = r.pular);
  amb = r;

  const p = amb.pagina;
  await p.exposeFunction("__salvarZip", async (nome, base64) => {
    salvos.push({ nome, base64 });
    return respostaDoSalvar;
  });
  // The window's bridge: its configuration points at the test server, SalvarZip records; the
  // rest answer nothing.
  await p.addInitScript((api) => {
    const proprios = {
      LerConfiguracao: async () => ({ servidor: api, papel: "servidor" }),
      SalvarServidor: async (e) => e,
      SalvarZip: (nome, base64) => window.__salvarZip(nome, base64),
    };
    window.tivra = new Proxy(proprios, { get: (alvo, nome) => alvo[nome] ?? (async () => null) });
  }, amb.api);
  await entrarNaInterface(amb, ADMIN.usuario, ADMIN.senha);
});

after(async () => {
  await encerrar(amb);
  if (pasta) rmSync(pasta, { recursive: true, force: true });
});

describe("XMLs para o contador no aplicativo", () => {
  test("SalvarZip recebe o nome do mês e o zip; o caminho salvo aparece e o botão vira Fechar", async (t) => {
    if (motivo) return t.skip(motivo);
    respostaDoSalvar = "/home/loja/xmls.zip";
    const d = await abrirDialogo();
    await d.getByText("Notas emitidas em homologação (ambiente de testes, sem valor fiscal) não entram no arquivo.").waitFor();
    await d.getByRole("button", { name: "Gerar e salvar" }).click();
    await d.getByText("Salvo em /home/loja/xmls.zip. Confira o LEIA-ME dentro do zip: ele diz se faltou algum XML.").waitFor();
    assert.equal(salvos.length, 1);
    assert.equal(salvos[0].nome, `xmls-${mesAnterior()}.zip`);
    assert.ok(salvos[0].base64.startsWith("UEsDB"), salvos[0].base64.slice(0, 16));
    assert.equal(Buffer.from(salvos[0].base64, "base64").subarray(0, 2).toString(), "PK");
    // the footer button that replaced "Cancelar", not the title bar's close icon
    await d.getByText("Fechar", { exact: true }).click();
    await d.waitFor({ state: "detached" });
  });

  test("uma resposta vazia (o usuário desistiu de salvar) fecha o diálogo", async (t) => {
    if (motivo) return t.skip(motivo);
    respostaDoSalvar = "";
    const d = await abrirDialogo();
    await d.getByRole("button", { name: "Gerar e salvar" }).click();
    await d.waitFor({ state: "detached" });
    assert.equal(salvos.length, 2);
  });

  test("um erro do servidor aparece no diálogo e nada é salvo", async (t) => {
    if (motivo) return t.skip(motivo);
    // Without its temporary folder the server cannot build the zip.
    rmSync(temporaria, { recursive: true, force: true });
    try {
      const d = await abrirDialogo();
      const resposta = amb.pagina.waitForResponse((r) => new URL(r.url()).pathname === "/api/v1/fiscal/xmls");
      await d.getByRole("button", { name: "Gerar e salvar" }).click();
      assert.equal((await resposta).status(), 500);
      await d.getByText("Erro interno do servidor").waitFor();
      assert.equal(await d.getByRole("button", { name: "Gerar e salvar" }).isDisabled(), false);
      assert.equal(salvos.length, 2);
    } finally {
      mkdirSync(temporaria, { recursive: true });
    }
  });
});
