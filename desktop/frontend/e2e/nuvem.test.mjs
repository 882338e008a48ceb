// End to end: the Tivra Mobile section of the settings in Debian's Chromium, against the real
// API server and a fake cloud over HTTPS on 127.0.0.1 (its CA made here and trusted by the
// server through TESTE_RAIZES_TLS).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { encerrar, entrarNaInterface, pastaDeArtefatos, prepararLoja } from "./ambiente.mjs";

const ADMIN = { nome: "Renata Prado", usuario: "renata", senha: "Nuvem2024x" };
const CREDENCIAL = "credencial-da-loja-e2e";

function certificados(pasta) {
  const openssl = (...a) => execFileSync("openssl", a, { cwd: pasta, stdio: ["ignore", "ignore", "pipe"] });
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"];
  openssl("req", "-x509", ...ec, "-keyout", "ac.key", "-out", "ac.crt", "-subj", "/CN=AC da nuvem de teste", "-days", "2");
  openssl("req", ...ec, "-keyout", "nuvem.key", "-out", "nuvem.csr", "-subj", "/CN=127.0.0.1");
  writeFileSync(join(pasta, "san.ext"), "subjectAltName=IP:127.0.0.1\n");
  openssl("x509", "-req", "-in", "nuvem.csr", "-CA", "ac.crt", "-CAkey", "ac.key", "-CAcreateserial", "-out", "nuvem.crt", "-days", "2", "-extfile", "san.ext");
  const ler = (n) => readFileSync(join(pasta, n));
  return { ac: join(pasta, "ac.crt"), key: ler("nuvem.key"), cert: ler("nuvem.crt") };
}

/** The fake cloud: connection, identification, events and (empty) commands. */
function nuvemFalsa(c) {
  const estado = { chave: null, eventos: new Map(), conexoes: 0 };
  const servidor = createServer({ key: c.key, cert: c.cert }, (req, res) => {
    let corpo = "";
    req.on("data", (d) => (corpo += d));
    req.on("end", () => {
      const responder = (status, j) => {
        res.writeHead(status, { "Content-Type": "application/json" });
        res.end(j === undefined ? "" : JSON.stringify(j));
      };
      if (req.url === "/api/v1/sync/conectar" && req.method === "POST") {
        if (req.headers.authorization !== "Bearer " + CREDENCIAL) return responder(401, { success: false, error: { code: "UNAUTHORIZED", message: "credencial" } });
        estado.conexoes++;
        estado.chave = "tsk_e2e-" + estado.conexoes;
        return responder(200, { success: true, data: { codigo: "K7P2Q9", nome: JSON.parse(corpo).nome, chave: estado.chave, nova: estado.conexoes === 1 } });
      }
      if (req.headers.authorization !== "Bearer " + estado.chave) return responder(401, { success: false, error: { code: "UNAUTHORIZED", message: "chave" } });
      if (req.url === "/api/v1/sync/loja") return responder(200, { success: true, data: { codigo: "K7P2Q9", nome: "Loja" } });
      if (req.url === "/api/v1/sync/comandos") return responder(204);
      if (req.url === "/api/v1/sync/eventos") {
        const aceitos = [];
        const duplicados = [];
        for (const e of JSON.parse(corpo).eventos) {
          if (estado.eventos.has(e.id)) duplicados.push(e.id);
          else estado.eventos.set(e.id, e), aceitos.push(e.id);
        }
        return responder(200, { success: true, data: { aceitos, duplicados, rejeitados: [] } });
      }
      responder(404, { success: false, error: { code: "NOT_FOUND", message: req.url } });
    });
  });
  return new Promise((ok) => servidor.listen(0, "127.0.0.1", () => ok({ servidor, estado, url: "https://127.0.0.1:" + servidor.address().port })));
}

let amb = null;
let motivo = null;
let nuvem = null;
let pasta = null;

function sql(comando) {
  const pg = ["-h", process.env.TIVRA_TEST_PGHOST ?? "127.0.0.1", "-p", process.env.TIVRA_TEST_PGPORT ?? "55432", "-U", "postgres", "-d", amb.banco, "-v", "ON_ERROR_STOP=1", "-qAtc"];
  return execFileSync("psql", [...pg, comando]).toString().trim();
}

before(async () => {
  pasta = mkdtempSync(join(tmpdir(), "tivra-e2e-nuvem-"));
  const c = certificados(pasta);
  nuvem = await nuvemFalsa(c);
  const r = await prepararLoja({ cnpj: "11222333000181", razao_social: "Empório Prado Ltda", email: "contato@prado.com.br" }, ADMIN, {
    ambiente: {
      TESTE_RAIZES_TLS: c.ac,
      NUVEM_URL_PADRAO: nuvem.url,
      NUVEM_CREDENCIAL: CREDENCIAL,
      NUVEM_INTERVALO: "1s",
      FISCAL_ENCRYPTION_KEY: "chave-de-criptografia-e2e-com-32-bytes+",
    },
  });
  if (r.pular) return void (motivo = r.pular);
  amb = r;
});

after(async () => {
  await encerrar(amb);
  if (nuvem) await new Promise((ok) => nuvem.servidor.close(() => ok()));
  if (pasta) rmSync(pasta, { recursive: true, force: true });
});

async function abrirMobile(papel) {
  const p = amb.pagina;
  await entrarNaInterface(amb, ADMIN.usuario, ADMIN.senha, { esquecer: "tudo", papel, semMenu: true });
  await p.goto(amb.web + "/configuracoes?secao=mobile");
}

async function foto(nome) {
  await amb.pagina.waitForTimeout(200);
  await amb.pagina.screenshot({ path: join(pastaDeArtefatos, "nuvem-" + nome + ".png"), fullPage: true });
}

const status = () => amb.pagina.getByTestId("status-da-nuvem");

describe("Tivra Mobile nas configurações", () => {
  test("fila, recusados, conexão e código da empresa", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    sql("DELETE FROM nuvem_pendencias");
    sql("INSERT INTO customers (company_id, tipo_pessoa, nome) SELECT id, 'PF', 'Cliente Um' FROM companies");
    await abrirMobile(null);
    await p.getByRole("heading", { level: 2, name: "Conexão com a nuvem" }).waitFor();
    await status().getByText("Envio desligado").waitFor();
    await status().getByText("Nada enviado ainda. 1 mudança esperando envio. Elas vão quando o envio for ligado.").waitFor();
    // The status is fetched again every 10 s, without reloading.
    sql("INSERT INTO customers (company_id, tipo_pessoa, nome) SELECT id, 'PF', 'Cliente Dois' FROM companies");
    sql("INSERT INTO nuvem_pendencias (tipo, chave, versao, rejeitada_versao, ultimo_erro) VALUES ('cliente', gen_random_uuid(), 5, 5, 'inválido')");
    await status().getByText(/2 mudanças esperando envio\./).waitFor({ timeout: 15_000 });
    await status().getByText("1 registro foi recusado pela nuvem. Fale com o suporte da Norvel.").waitFor();
    await foto("antes-de-conectar");

    await p.getByRole("button", { name: "Conectar ao Tivra Mobile" }).click();
    await p.getByText("Conectado. A loja Empório Prado Ltda foi criada na nuvem e o Tivra está enviando os produtos, clientes e vendas dos últimos 90 dias.").waitFor();
    assert.equal(await p.getByTestId("codigo-da-empresa").innerText(), "K7P2Q9");
    await p.getByText("Este PDV está ligado ao Tivra Mobile.", { exact: false }).waitFor();
    // The agent sends within seconds; the status follows on its own.
    await status().getByText("Enviando para a nuvem").waitFor({ timeout: 15_000 });
    await status().getByText(/Último envio em .* Nada na fila\./).waitFor({ timeout: 25_000 });
    const nomes = [...nuvem.estado.eventos.values()].filter((e) => e.tipo === "cliente.upsert").map((e) => e.dados.nome);
    assert.deepEqual(nomes.sort(), ["Cliente Dois", "Cliente Um"]);
    await foto("conectado");

    // A new code asks first.
    await p.getByRole("button", { name: "Gerar novo código" }).click();
    await p.getByText("Gerar um código novo? Quem ainda não entrou no app vai precisar dele.").waitFor();
    await p.getByRole("button", { name: "Cancelar" }).click();
    assert.equal(nuvem.estado.conexoes, 1);
  });

  test("liberar, editar e remover um usuário; código desconhecido aparece cru", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await abrirMobile(null);
    const linha = () => p.locator("tr", { hasText: ADMIN.usuario });
    await linha().getByText("Sem acesso").waitFor();
    await linha().getByRole("button", { name: "Liberar" }).click();
    const dialogo = p.getByRole("dialog", { name: "Liberar no aplicativo" });
    await dialogo.getByText(ADMIN.nome + " entra no aplicativo como " + ADMIN.usuario).waitFor();
    await dialogo.getByRole("button", { name: "Liberar" }).click();
    await dialogo.getByText("Defina a senha do aplicativo").waitFor();
    await dialogo.getByLabel("Senha do aplicativo").fill("App2024senha");
    await dialogo.getByRole("button", { name: "Liberar" }).click();
    await linha().getByText("Painel").waitFor();
    await linha().getByText("Vendas", { exact: true }).waitFor();

    await linha().getByRole("button", { name: "Editar" }).click();
    const edicao = p.getByRole("dialog", { name: "Acesso ao aplicativo" });
    await edicao.getByLabel("Vendas", { exact: true }).uncheck();
    await edicao.getByLabel("Cancelar vendas").check();
    await edicao.getByLabel("Pode entrar no aplicativo").uncheck();
    await edicao.getByRole("button", { name: "Salvar" }).click();
    await linha().getByText("Desligado").waitFor();
    await linha().getByText("Cancelar vendas").waitFor();
    assert.equal(await linha().getByText("Vendas", { exact: true }).count(), 0);
    assert.equal(sql("SELECT array_to_string(permissoes, ',') || '|' || ativo FROM mobile_acessos"), "mobile.dashboard,mobile.vendas.cancelar|false");

    sql("UPDATE mobile_acessos SET permissoes = permissoes || '{mobile.dispositivos.gerenciar}'");
    await p.reload();
    await linha().getByText("mobile.dispositivos.gerenciar").waitFor();
    await foto("usuarios");

    await linha().getByRole("button", { name: "Editar" }).click();
    await p.getByRole("dialog", { name: "Acesso ao aplicativo" }).getByRole("button", { name: "Remover acesso" }).click();
    await linha().getByText("Sem acesso").waitFor();
    assert.equal(sql("SELECT count(*) FROM mobile_acessos"), "0");
  });

  test("num terminal a seção não aparece", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await abrirMobile("terminal");
    await p.getByRole("navigation", { name: "Seções das configurações" }).waitFor();
    assert.equal(await p.getByRole("button", { name: "Tivra Mobile" }).count(), 0);
    assert.equal(await p.getByRole("heading", { level: 2, name: "Conexão com a nuvem" }).count(), 0);
  });
});
