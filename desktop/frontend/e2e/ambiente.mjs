// Everything the end-to-end suite runs against: a fresh database on the test cluster, the
// real API server (migrate-up, then serve), the built interface on a small static server and
// Debian's Chromium. `preparar` answers either the running pieces or the reason to skip; on CI
// (TIVRA_CI set) there is no skip: a missing prerequisite fails the suite with its reason.
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { accessSync, constants, createReadStream, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { createServer as createNetServer } from "node:net";
import { tmpdir } from "node:os";
import { basename, delimiter, dirname, extname, join, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const aqui = dirname(fileURLToPath(import.meta.url));
export const raizDaInterface = resolve(aqui, "..");
export const pastaDeArtefatos = process.env.TIVRA_E2E_ARTEFATOS ?? join(aqui, "artefatos");
const binarioPadrao = resolve(raizDaInterface, "../../build-test/backend/tivra-servidor");
const setpriv = "/usr/bin/setpriv";

/**
 * `programa` with `argumentos` as a child that ends with this process however that ends (a file
 * cancelled past its deadline, a crash), never left serving the suite's database: setpriv sets a
 * parent-death signal, which the exec keeps, and the shell between them gives up at once if this
 * process was already gone before the signal was set.
 */
function presoAEsteProcesso(programa, argumentos) {
  if (!existsSync(setpriv)) return [programa, argumentos];
  const seOPaiVive = '[ "$PPID" = "$1" ] || exit 129; shift; exec "$@"';
  return [setpriv, ["--pdeathsig", "KILL", "--", "/bin/sh", "-c", seOPaiVive, "sh", String(process.pid), programa, ...argumentos]];
}
export const naCI = !!process.env.TIVRA_CI && process.env.TIVRA_CI !== "0";

/**
 * A prerequisite this machine lacks: outside CI the suite is skipped and says why; on CI, where
 * everything is installed, it is an error, so a suite that did not run never passes.
 */
export function faltaPreRequisito(motivo) {
  if (naCI) throw new Error("pré-requisito ausente no CI: " + motivo);
  console.log("suíte de ponta a ponta pulada: " + motivo);
  return { pular: motivo };
}

/** Debian's Chromium, found on PATH (or TIVRA_E2E_CHROMIUM); null when there is none. */
export function chromiumDoSistema() {
  if (process.env.TIVRA_E2E_CHROMIUM) return existsSync(process.env.TIVRA_E2E_CHROMIUM) ? process.env.TIVRA_E2E_CHROMIUM : null;
  for (const pasta of (process.env.PATH ?? "").split(delimiter)) {
    if (!pasta) continue;
    const candidato = join(pasta, "chromium");
    try {
      accessSync(candidato, constants.X_OK);
      return candidato;
    } catch {
      // not in this folder
    }
  }
  return null;
}

/**
 * A free port for the API server, which binds the port it is given. Drawn below the kernel's
 * ephemeral range, where bind(0) and outgoing connections take theirs, so with suites side by
 * side only another explicit choice could take it before the server binds it.
 */
async function portaLivre() {
  let efemeras = 32768;
  try {
    efemeras = Number(readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/)[0]) || efemeras;
  } catch {
    // not Linux: keep the usual bound
  }
  const base = 10000;
  const topo = efemeras > base + 1000 ? efemeras - 1 : 30000;
  for (let tentativa = 0; tentativa < 200; tentativa++) {
    const porta = base + Math.floor(Math.random() * (topo - base + 1));
    const livre = await new Promise((ok) => {
      const s = createNetServer();
      s.once("error", () => ok(false));
      s.listen(porta, "127.0.0.1", () => s.close(() => ok(true)));
    });
    if (livre) return porta;
  }
  throw new Error("nenhuma porta livre abaixo da faixa efêmera");
}

const espera = (ms) => new Promise((r) => setTimeout(r, ms));
const logsAbertos = new Set();

function psql(pg, sql) {
  execFileSync("psql", ["-h", pg.host, "-p", String(pg.port), "-U", "postgres", "-d", "postgres", "-v", "ON_ERROR_STOP=1", "-qc", sql], {
    stdio: ["ignore", "ignore", "pipe"],
    env: { ...process.env, PGCONNECT_TIMEOUT: "5" },
  });
}

const TIPOS = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png", ".json": "application/json", ".woff2": "font/woff2" };

/**
 * Serves the built interface; unknown paths get index.html, as the single-page router expects.
 * Listens on a port the system picks, read back from the socket, so suites side by side never race.
 */
function servirInterface(pasta) {
  const raiz = resolve(pasta);
  const servidor = createServer((req, res) => {
    const caminho = decodeURIComponent(new URL(req.url, "http://x").pathname);
    let arquivo = resolve(raiz, "." + caminho);
    if (!arquivo.startsWith(raiz + sep) || !existsSync(arquivo) || statSync(arquivo).isDirectory()) arquivo = join(raiz, "index.html");
    res.writeHead(200, { "Content-Type": TIPOS[extname(arquivo)] ?? "application/octet-stream", "Cache-Control": "no-store" });
    createReadStream(arquivo).pipe(res);
  });
  return new Promise((ok, falha) => {
    servidor.once("error", falha);
    servidor.listen(0, "127.0.0.1", () => ok(servidor));
  });
}

async function esperarSaude(api, processo, limiteMs) {
  const fim = Date.now() + limiteMs;
  while (Date.now() < fim) {
    if (processo.exitCode !== null) return false;
    try {
      const r = await fetch(api + "/health", { signal: AbortSignal.timeout(1000) });
      if (r.ok) return true;
    } catch {
      // not listening yet
    }
    await espera(200);
  }
  return false;
}

function lerLog(caminho) {
  try {
    return execFileSync("tail", ["-c", "4000", caminho], { encoding: "utf8" });
  } catch {
    return "";
  }
}

/**
 * `opcoes.ambiente`: more settings for the server; `opcoes.dist`: another build of the interface;
 * `opcoes.zonaDoNavegador`: the browser's time zone (America/Sao_Paulo, the server's default, if not given).
 * Answers the running pieces; `pastaDoServidor` is the server's working folder (its backups
 * and the fiscal archive, `xml`, are under it).
 */
export async function preparar(opcoes = {}) {
  mkdirSync(pastaDeArtefatos, { recursive: true });
  const pastaDist = opcoes.dist ?? join(raizDaInterface, "dist");
  const dist = join(pastaDist, "index.html");
  if (!existsSync(dist)) throw new Error("a interface não foi construída: rode `npm run build` antes de `npm run e2e`");
  const navegadorDoSistema = chromiumDoSistema();
  if (!navegadorDoSistema) return faltaPreRequisito("Chromium não encontrado no PATH (instale o pacote chromium do Debian)");

  const binario = process.env.TIVRA_SERVIDOR ?? binarioPadrao;
  if (!existsSync(binario)) {
    return faltaPreRequisito("servidor não encontrado em " + binario + ": construa o backend (build-test) antes da suíte de ponta a ponta");
  }

  const pg = { host: process.env.TIVRA_TEST_PGHOST ?? "127.0.0.1", port: Number(process.env.TIVRA_TEST_PGPORT ?? 55432) };
  const banco = "tivra_e2e_web_" + randomBytes(4).toString("hex");
  const limpeza = [];
  const limpar = async () => {
    for (const passo of limpeza.reverse()) {
      try {
        await passo();
      } catch (e) {
        console.error("limpeza:", e?.message ?? e);
      }
    }
  };
  try {
    psql(pg, `CREATE DATABASE ${banco}`);
    limpeza.push(() => psql(pg, `DROP DATABASE IF EXISTS ${banco} WITH (FORCE)`));

    // The interface first, on a port read back from its own socket: the API's allowed origin.
    const estatico = await servirInterface(pastaDist);
    limpeza.push(() => new Promise((ok) => estatico.close(() => ok())));
    const web = `http://127.0.0.1:${estatico.address().port}`;
    let portaApi = await portaLivre();
    let api = `http://127.0.0.1:${portaApi}`;
    const trabalho = mkdtempSync(join(tmpdir(), "tivra-e2e-"));
    limpeza.push(() => rmSync(trabalho, { recursive: true, force: true }));
    const ambiente = { ...process.env };
    delete ambiente.TIVRA_CONFIG;
    Object.assign(ambiente, {
      APP_ENV: "development",
      APP_PORT: String(portaApi),
      DATABASE_HOST: pg.host,
      DATABASE_PORT: String(pg.port),
      DATABASE_NAME: banco,
      DATABASE_USER: "postgres",
      JWT_SECRET: randomBytes(32).toString("hex"),
      CORS_ALLOWED_ORIGINS: web,
      BACKUP_DIR: join(trabalho, "backups"),
      XML_DIR: join(trabalho, "xml"),
      LOOKUP_ENABLED: "false",
      // one browser on one address makes all the calls; keep the per-address limiter out of the way
      APP_RATE_LIMIT: "100000",
      LOG_LEVEL: "warn",
      ...(opcoes.ambiente ?? {}),
    });

    // One log per suite file, since the files run side by side; a second `preparar` of the same file appends.
    const logDoServidor = join(pastaDeArtefatos, "servidor-" + basename(process.argv[1] ?? "e2e", ".test.mjs") + ".log");
    const migrar = spawn(...presoAEsteProcesso(binario, ["migrate-up"]), { cwd: trabalho, env: ambiente, stdio: ["ignore", openSync(logDoServidor, logsAbertos.has(logDoServidor) ? "a" : "w"), openSync(logDoServidor, "a")] });
    logsAbertos.add(logDoServidor);
    const codigo = await new Promise((ok) => migrar.on("exit", ok));
    if (codigo !== 0) throw new Error("migrate-up falhou (código " + codigo + "):\n" + lerLog(logDoServidor));

    // The API server binds the port it is given, and a free port can be taken by another suite
    // before it does: on "Address already in use" it is started again on another.
    let servidor;
    for (let tentativa = 1; ; tentativa++) {
      const processo = spawn(...presoAEsteProcesso(binario, ["serve"]), { cwd: trabalho, env: ambiente, stdio: ["ignore", openSync(logDoServidor, "a"), openSync(logDoServidor, "a")] });
      servidor = processo;
      limpeza.push(async () => {
        if (processo.exitCode !== null) return;
        processo.kill("SIGTERM");
        const saiu = await Promise.race([new Promise((ok) => processo.on("exit", () => ok(true))), espera(25_000).then(() => false)]);
        if (!saiu) processo.kill("SIGKILL");
      });
      if (await esperarSaude(api, processo, 60_000)) break;
      if (tentativa >= 3 || processo.exitCode === null || !/Address already in use/.test(lerLog(logDoServidor))) break;
      portaApi = await portaLivre();
      api = `http://127.0.0.1:${portaApi}`;
      ambiente.APP_PORT = String(portaApi);
    }
    if (servidor.exitCode !== null || !(await esperarSaude(api, servidor, 1_000))) {
      const log = lerLog(logDoServidor);
      if (servidor.exitCode !== null && /ainda não está disponível/.test(log)) {
        await limpar();
        return faltaPreRequisito("o comando serve do servidor ainda não existe nesta versão do backend");
      }
      throw new Error("o servidor não respondeu em /health:\n" + log);
    }
    const sonda = await fetch(api + "/api/v1/auth/login", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ login: "sonda", password: "sonda" }),
    });
    if (sonda.status === 404) {
      await limpar();
      return faltaPreRequisito("o servidor ainda não tem as rotas de acesso (POST /api/v1/auth/login respondeu 404)");
    }

    const perfilDoNavegador = mkdtempSync(join(tmpdir(), "tivra-e2e-chromium-"));
    limpeza.push(() => rmSync(perfilDoNavegador, { recursive: true, force: true }));
    const navegador = await chromium.launchPersistentContext(perfilDoNavegador, {
      executablePath: navegadorDoSistema,
      headless: true,
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
      viewport: { width: 1366, height: 860 },
      locale: "pt-BR",
      timezoneId: opcoes.zonaDoNavegador ?? "America/Sao_Paulo",
    });
    limpeza.push(() => navegador.close());
    const pagina = navegador.pages()[0] ?? (await navegador.newPage());
    pagina.setDefaultTimeout(15_000);
    const erros = [];
    pagina.on("pageerror", (e) => erros.push(e.message));

    return { api, web, pagina, erros, limpar, banco, pastaDoServidor: trabalho };
  } catch (e) {
    await limpar();
    throw e;
  }
}

/**
 * Calls the API straight, outside the browser, to check what a screen did. `chamar` is `pedir`
 * with an idempotency key of its own, as the routes that issue or change notes ask.
 */
export function clienteDireto(api) {
  let token = null;
  const pedir = async (metodo, caminho, corpo, chave) => {
    const r = await fetch(api + "/api/v1" + caminho, {
      method: metodo,
      headers: {
        Accept: "application/json",
        ...(corpo ? { "Content-Type": "application/json" } : {}),
        ...(token ? { Authorization: "Bearer " + token } : {}),
        ...(chave ? { "Idempotency-Key": chave } : {}),
      },
      body: corpo ? JSON.stringify(corpo) : undefined,
    });
    const texto = await r.text();
    return { status: r.status, corpo: texto ? JSON.parse(texto) : null };
  };
  return {
    pedir,
    /** A file route's bytes (a PDF, a ZIP); fails on any answer but 200. */
    async baixar(caminho) {
      const r = await fetch(api + "/api/v1" + caminho, { headers: token ? { Authorization: "Bearer " + token } : {} });
      const bytes = Buffer.from(await r.arrayBuffer());
      assert.equal(r.status, 200, caminho + ": " + bytes.toString("utf8", 0, 500));
      return bytes;
    },
    chamar: (metodo, caminho, corpo) => pedir(metodo, caminho, corpo, "e2e-" + randomBytes(8).toString("hex")),
    async entrar(login, password) {
      const r = await pedir("POST", "/auth/login", { login, password });
      token = r.corpo?.data?.access_token ?? null;
      return r;
    },
  };
}

/**
 * `preparar`, then the shop's first company and its administrator (`{ nome, usuario, senha }`)
 * through the setup route. Answers as `preparar` does; the skip reason is also logged.
 */
export async function prepararLoja(empresa, administrador, opcoes = {}) {
  const r = await preparar(opcoes);
  if (r.pular) return r;
  const setup = await fetch(r.api + "/api/v1/setup", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ empresa, administrador: { nome: administrador.nome, username: administrador.usuario, senha: administrador.senha } }),
  });
  if (setup.status !== 201) {
    const texto = await setup.text();
    await r.limpar();
    throw new Error(`setup respondeu ${setup.status}: ${texto}`);
  }
  return r;
}

/** The demonstration company, as the setup route takes it. */
export const MERCADINHO = { cnpj: "11222333000181", razao_social: "Mercadinho Boa Vista Ltda", email: "contato@boavista.com.br" };

/**
 * `prepararLoja` of the demonstration company. Answers the environment with `cliente`, an API
 * client signed in as the administrator, or the reason to skip.
 */
export async function prepararMercadinho(administrador, opcoes = {}) {
  const r = await prepararLoja(MERCADINHO, administrador, opcoes);
  if (r.pular) return r;
  try {
    const api = clienteDireto(r.api);
    const login = await api.entrar(administrador.usuario, administrador.senha);
    assert.equal(login.status, 200, JSON.stringify(login.corpo));
    return Object.assign(r, { cliente: api });
  } catch (e) {
    await r.limpar();
    throw e;
  }
}

/**
 * A shop ready for the counter: `prepararMercadinho`, one cash register on its head office and
 * the products given as [codigo, descricao, preco] (stock not controlled). Answers the
 * environment with `cliente` and `produtos` (the created records by code), or the reason to skip.
 */
export async function prepararCaixa(administrador, itens, opcoes = {}) {
  const r = await prepararMercadinho(administrador, opcoes);
  if (r.pular) return r;
  try {
    const api = r.cliente;
    const filiais = (await api.pedir("GET", "/filiais?limit=10")).corpo.data;
    const caixa = await api.pedir("POST", "/caixas", { codigo: "01", nome: "Caixa 1", branch_id: filiais[0].id });
    assert.equal(caixa.status, 201, JSON.stringify(caixa.corpo));
    const produtos = {};
    for (const [codigo, descricao, preco] of itens) {
      const p = await api.pedir("POST", "/produtos", { codigo, descricao, preco_venda: preco, controla_estoque: false });
      assert.equal(p.status, 201, JSON.stringify(p.corpo));
      produtos[codigo] = p.corpo.data;
    }
    return Object.assign(r, { produtos });
  } catch (e) {
    await r.limpar();
    throw e;
  }
}

/** Ends a suite: the page's errors to the log, then everything `preparar` started. */
export async function encerrar(amb) {
  if (!amb) return;
  if (amb.erros.length) console.log("erros de página:\n" + amb.erros.join("\n"));
  await amb.limpar();
}

/**
 * Logs in through the login page, pointed at the test server. `esquecer`: local storage keys
 * removed first, or "tudo" for both storages; `papel`: the terminal's role; `semMenu`: wait
 * only for the login page to go (a terminal lands on the counter, which has no main menu).
 */
export async function entrarNaInterface(amb, usuario, senha, { esquecer = [], papel, semMenu = false, pagina = amb.pagina } = {}) {
  const p = pagina;
  await p.goto(amb.web + "/login");
  await p.evaluate(
    ([api, esquecer, papel]) => {
      if (esquecer === "tudo") {
        localStorage.clear();
        sessionStorage.clear();
      } else {
        for (const chave of esquecer) localStorage.removeItem(chave);
      }
      localStorage.setItem("tivra.servidor", api);
      if (papel) localStorage.setItem("tivra.papel", papel);
    },
    [amb.api, esquecer, papel ?? null],
  );
  await p.reload();
  await p.getByLabel("Usuário").fill(usuario);
  await p.getByLabel("Senha", { exact: true }).fill(senha);
  await p.getByRole("button", { name: "Entrar" }).click();
  if (semMenu) await p.waitForURL((u) => !u.pathname.endsWith("/login"));
  else await p.getByRole("navigation", { name: "Menu principal" }).waitFor();
}

/**
 * A page of the suite's browser as the installed window: a recording stand-in for the window's
 * bound methods is there before any script runs, and `quem` ({ usuario, senha }) is signed in.
 * A call of a method named in `gravados` is pushed onto `chamadas` as { nome, args } and
 * answered by its function (of the same args); any other method answers null. Close the page
 * when done.
 */
export async function paginaNaJanela(amb, quem, gravados, chamadas = []) {
  const p = await amb.pagina.context().newPage();
  try {
    p.setDefaultTimeout(15_000);
    await p.exposeFunction("__gravar", (nome, args) => {
      chamadas.push({ nome, args });
      return gravados[nome](...args) ?? null;
    });
    await p.addInitScript(
      ([api, nomes]) => {
        const proprios = { LerConfiguracao: async () => ({ servidor: api, papel: "servidor" }), SalvarServidor: async (e) => e };
        for (const nome of nomes) proprios[nome] = (...args) => window.__gravar(nome, args);
        window.tivra = new Proxy(proprios, { get: (alvo, nome) => alvo[nome] ?? (async () => null) });
      },
      [amb.api, Object.keys(gravados)],
    );
    await entrarNaInterface(amb, quem.usuario, quem.senha, { esquecer: "tudo", pagina: p });
  } catch (e) {
    await p.close();
    throw e;
  }
  return { pagina: p, chamadas };
}

/**
 * The first-use wizard from an empty database, as the owner fills it in: opens the interface on
 * the test server, types the company (`documento` as typed, `razao_social`, `nome_fantasia`,
 * `email`, `cidade`, `uf`) and the administrator (`{ nome, usuario, senha }`), and waits for the
 * signed-in header with `nome_fantasia`. `depoisDaEmpresa` runs before step 1 is left (a
 * screenshot), `antesDoAcesso` once step 2 shows, before its fields are filled.
 */
export async function passarPeloAssistente(amb, empresa, administrador, { depoisDaEmpresa, antesDoAcesso } = {}) {
  const p = amb.pagina;
  await p.goto(amb.web + "/login");
  await p.evaluate((s) => localStorage.setItem("tivra.servidor", s), amb.api);
  await p.goto(amb.web + "/");
  await p.getByRole("heading", { name: "Sua empresa" }).waitFor();
  await p.getByLabel("CPF ou CNPJ").fill(empresa.documento);
  await p.getByLabel("Razão social").fill(empresa.razao_social);
  await p.getByLabel("Nome fantasia").fill(empresa.nome_fantasia);
  await p.getByLabel("E-mail").fill(empresa.email);
  await p.getByLabel("Cidade").fill(empresa.cidade);
  await p.getByLabel("UF").selectOption(empresa.uf);
  await depoisDaEmpresa?.();
  await p.getByRole("button", { name: "Continuar" }).click();
  await p.getByRole("heading", { name: "Seu acesso" }).waitFor();
  await antesDoAcesso?.();
  await p.getByLabel("Seu nome").fill(administrador.nome);
  await p.getByLabel("Usuário").fill(administrador.usuario);
  await p.getByLabel("Senha", { exact: true }).fill(administrador.senha);
  await p.getByLabel("Confirme a senha").fill(administrador.senha);
  await p.getByRole("button", { name: "Concluir" }).click();
  await p.getByRole("banner").getByText(empresa.nome_fantasia).waitFor();
}

/**
 * Polls `ler` until it returns `esperado`; on timeout asserts the last reading against it. For
 * what the suite itself records (requests seen, calls to a stand-in) as well as what a page shows.
 */
export async function esperarLeitura(pagina, ler, esperado, limiteMs = 10_000) {
  const fim = Date.now() + limiteMs;
  let atual = null;
  while (Date.now() < fim) {
    atual = await ler();
    if (atual === esperado) return;
    await pagina.waitForTimeout(100);
  }
  assert.equal(atual, esperado);
}

/**
 * Waits until an input shows the given value: fields filled by a lookup, a calculation or an
 * effect after the render that changed what they derive from.
 */
export function esperarValor(campo, valor, limiteMs = 10_000) {
  return esperarLeitura(campo.page(), () => campo.inputValue(), valor, limiteMs);
}

/** Waits until a field has the focus, before the keyboard types into it. */
export function esperarFoco(campo, limiteMs = 10_000) {
  return esperarLeitura(campo.page(), () => campo.evaluate((e) => e === document.activeElement), true, limiteMs);
}

/** Waits until a locator matches `n` elements: a list that a click filters again after the render. */
export function esperarContagem(alvo, n, limiteMs = 10_000) {
  return esperarLeitura(alvo.page(), () => alvo.count(), n, limiteMs);
}

/** Runs SQL on a suite's database through psql; `variaveis` become psql variables. */
export function sqlNoBanco(banco, texto, variaveis = {}) {
  const args = ["-h", process.env.TIVRA_TEST_PGHOST ?? "127.0.0.1", "-p", process.env.TIVRA_TEST_PGPORT ?? "55432", "-U", "postgres"];
  args.push("-d", banco, "-v", "ON_ERROR_STOP=1", "-qAt");
  for (const [k, v] of Object.entries(variaveis)) args.push("-v", `${k}=${v}`);
  return execFileSync("psql", args, { input: texto, encoding: "utf8" }).trim();
}
