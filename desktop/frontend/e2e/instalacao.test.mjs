// The installation window's page in Chromium, with a mock of the window's `instalacao`
// object: the test drives the stage and records what the page calls.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import { chromiumDoSistema, faltaPreRequisito } from "./ambiente.mjs";

const aqui = dirname(fileURLToPath(import.meta.url));
const pagina = pathToFileURL(resolve(aqui, "../../instalacao/index.html")).href;
let navegador;
let perfil;

let motivo;

before(async () => {
  const executavel = chromiumDoSistema();
  if (!executavel) return void (motivo = faltaPreRequisito("Chromium não encontrado no PATH (instale o pacote chromium do Debian)").pular);
  perfil = mkdtempSync(join(tmpdir(), "tivra-e2e-instalacao-"));
  navegador = await chromium.launchPersistentContext(perfil, {
    executablePath: executavel,
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--allow-file-access-from-files"],
    viewport: { width: 580, height: 520 },
    locale: "pt-BR",
  });
});

after(async () => {
  await navegador?.close();
  if (perfil) rmSync(perfil, { recursive: true, force: true });
});

// The mock: stage in window.__estado, calls in window.__chamadas, server test answered per address.
async function abrir(info) {
  const p = await navegador.newPage();
  p.setDefaultTimeout(10_000);
  const erros = [];
  p.on("pageerror", (e) => erros.push(e.message));
  await p.addInitScript((info) => {
    window.__estado = { etapa: "iniciando" };
    window.__chamadas = [];
    window.__escolhaFalha = null;
    const registrar = (m, a) => window.__chamadas.push([m, ...a]);
    window.instalacao = {
      Info: async () => info,
      Progresso: async () => ({ ...window.__estado }),
      TestarServidor: async (e) => {
        registrar("TestarServidor", [e]);
        return e.includes("10.0.0.9") ? { ok: true, endereco: "http://10.0.0.9:8080" } : { ok: false, endereco: "http://" + e.trim() + ":8080", mensagem: "sem resposta" };
      },
      Escolher: async (papel, end) => {
        registrar("Escolher", [papel, end]);
        if (window.__escolhaFalha) throw new Error(window.__escolhaFalha);
        return null;
      },
      Cancelar: async () => registrar("Cancelar", []),
      AbrirTivra: async () => registrar("AbrirTivra", []),
      Fechar: async () => registrar("Fechar", []),
    };
  }, info);
  await p.goto(pagina);
  return { p, erros };
}

const etapa = (p, e) => p.evaluate((e) => { window.__estado = typeof e === "string" ? { etapa: e } : e; }, e);
const chamadas = (p) => p.evaluate(() => window.__chamadas);
const texto = (p, id) => p.locator("#" + id).textContent();
const largura = (p) => p.evaluate(() => document.getElementById("preenchido").style.width);

test("primeira instalação: escolha do papel, progresso e fim", async (t) => {
  if (motivo) return t.skip(motivo);
  const { p, erros } = await abrir({ modo: "instalar", de: "", para: "1.0.14" });
  await p.waitForFunction(() => document.getElementById("titulo").textContent === "Instalando o Tivra");
  assert.equal(await texto(p, "versao"), "Versão 1.0.14");
  await etapa(p, "copiando");
  await p.waitForFunction(() => document.getElementById("preenchido").style.width === "25%");
  await p.waitForFunction(() => document.getElementById("frase").textContent === "Copiando os arquivos do Tivra…");

  await etapa(p, "escolhendo");
  await p.locator("#escolha").waitFor({ state: "visible" });
  assert.equal(await p.getByText("Qual é o papel deste computador na loja?").count(), 1);
  assert.equal(await p.getByText("Instala em /opt/tivra").count(), 1);
  assert.equal(await p.locator("#instalar").isEnabled(), true, "Servidor vem marcado");

  await p.locator("#opTerminal b").click();
  await p.waitForFunction(() => document.activeElement?.id === "endereco");
  assert.equal(await p.locator("#instalar").isEnabled(), false, "terminal sem endereço");
  await p.locator("#testar").click();
  assert.deepEqual(await chamadas(p), [], "teste com endereço vazio só foca");

  await p.locator("#endereco").fill("10.0.0.5");
  await p.locator("#testar").click();
  await p.waitForFunction(() => document.getElementById("teste").textContent.startsWith("Não encontrei o servidor em http://10.0.0.5:8080."));
  await p.locator("#endereco").fill("10.0.0.9");
  assert.equal(await texto(p, "teste"), "", "digitar limpa o resultado");
  await p.locator("#testar").click();
  await p.waitForFunction(() => document.getElementById("teste").textContent === "✓ Servidor encontrado em http://10.0.0.9:8080");

  // A failed answer shows its text and lets the person try again.
  await p.evaluate(() => { window.__escolhaFalha = "disco cheio"; });
  await p.locator("#endereco").press("Enter");
  await p.waitForFunction(() => document.getElementById("teste").textContent === "disco cheio");
  assert.equal(await p.locator("#instalar").isEnabled(), true);
  await p.evaluate(() => { window.__escolhaFalha = null; });
  await p.locator("#instalar").click();
  await p.locator("#progresso").waitFor({ state: "visible" });
  assert.deepEqual((await chamadas(p)).filter((c) => c[0] === "Escolher").at(-1), ["Escolher", "terminal", "10.0.0.9"]);

  await etapa(p, "preparando");
  await p.waitForFunction(() => document.getElementById("frase").textContent === "Configurando a conexão com o servidor…");
  assert.equal(await largura(p), "60%");
  await etapa(p, "pronto");
  await p.waitForFunction(() => document.getElementById("titulo").textContent === "Tivra instalado");
  assert.equal(await texto(p, "detalhe"), "Entre com um usuário criado no computador servidor.");
  assert.equal(await p.evaluate(() => document.activeElement?.id), "botaoAbrir");
  await p.locator("#botaoAbrir").click();
  await p.waitForFunction(() => window.__chamadas.some((c) => c[0] === "AbrirTivra"));
  assert.deepEqual(erros, []);
  await p.close();
});

test("atualização: versões, erro com a chave e o cancelamento", async (t) => {
  if (motivo) return t.skip(motivo);
  const { p, erros } = await abrir({ modo: "atualizar", de: "1.0.13", para: "1.0.14" });
  await p.waitForFunction(() => document.getElementById("titulo").textContent === "Atualizando o Tivra");
  assert.equal(await texto(p, "versao"), "Versão 1.0.13 → 1.0.14");
  await etapa(p, "copiando");
  await p.waitForFunction(() => document.getElementById("preenchido").style.width === "45%");
  await etapa(p, { etapa: "erro", mensagem: "Não foi possível copiar os arquivos do Tivra." });
  await p.waitForFunction(() => document.getElementById("titulo").textContent === "A atualização não terminou");
  assert.equal(await texto(p, "frase"), "Não foi possível copiar os arquivos do Tivra.");
  assert.match(await texto(p, "detalhe"), /\/var\/lib\/tivra\/logs\/instalacao\.log/);
  assert.equal(await p.locator("#selo.erro").count(), 1, "o selo vira um x");
  await p.locator("#fechar").click();
  await p.waitForFunction(() => window.__chamadas.some((c) => c[0] === "Cancelar"));
  assert.equal(await p.locator("#fechar").getAttribute("title"), "Cancelar a instalação");
  await p.close();

  // Same version: only the new one; pronto opens the program by itself.
  const b = await abrir({ modo: "atualizar", de: "1.0.14", para: "1.0.14" });
  await b.p.waitForFunction(() => document.getElementById("versao").textContent === "Versão 1.0.14");
  await etapa(b.p, "pronto");
  await b.p.waitForFunction(() => document.getElementById("titulo").textContent === "Tivra atualizado");
  // the page opens it 2.2 s after "pronto": leave a loaded machine the page's own timeout for that
  await b.p.waitForFunction(() => window.__chamadas.some((c) => c[0] === "AbrirTivra"));
  assert.deepEqual([...erros, ...b.erros], []);
  await b.p.close();
});
