// End-to-end: the shop's mail section in Debian's Chromium against the real API server, with a
// fake Google over HTTPS on 127.0.0.1 (a CA made here) and a stand-in for the window's three
// sign-in methods that follows the fake's redirect the way the loopback catcher would.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer, request } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { MERCADINHO, entrarNaInterface, pastaDeArtefatos, prepararLoja, sqlNoBanco } from "./ambiente.mjs";
import { autoridade, certificado } from "./certificados.mjs";

const ADMIN = { nome: "Fernanda Lima", usuario: "fernanda", senha: "Contas2024" };
const CLIENTE = { id: "cliente-e2e.apps.exemplo", segredo: "segredo-e2e-" + randomBytes(6).toString("hex") };
const CONTA = "Loja.E2E@Gmail.com";

/** The fake Google's authority (ac.crt) and its server certificate, in `pasta`. */
function certificados(pasta) {
  const ac = autoridade(pasta, "ac", "AC do Google de teste");
  const { key, cert } = certificado(pasta, "google", "ac", "127.0.0.1");
  return { ac, chave: key, cert };
}

const b64url = (b) => Buffer.from(b).toString("base64url");

/** Consent page, token endpoint (both grants, PKCE checked), revocation and Gmail's send call. */
function googleFalso(c) {
  const codigos = new Map();
  const renovacoes = new Set();
  const acessos = new Set();
  const mensagens = [];
  const servidor = createServer({ key: c.chave, cert: c.cert }, (req, res) => {
    let corpo = "";
    req.on("data", (d) => (corpo += d));
    req.on("end", () => {
      const url = new URL(req.url, "https://127.0.0.1");
      const json = (status, j) => {
        res.writeHead(status, { "Content-Type": "application/json" });
        res.end(JSON.stringify(j));
      };
      if (req.method === "GET" && url.pathname === "/o/oauth2/v2/auth") {
        const q = url.searchParams;
        if (q.get("client_id") !== CLIENTE.id || q.get("response_type") !== "code" || q.get("code_challenge_method") !== "S256" || !q.get("state"))
          return json(400, { error: "invalid_request" });
        const codigo = "codigo-" + randomBytes(6).toString("hex");
        codigos.set(codigo, { desafio: q.get("code_challenge"), redirect: q.get("redirect_uri") });
        const destino = new URL(q.get("redirect_uri"));
        destino.searchParams.set("code", codigo);
        destino.searchParams.set("state", q.get("state"));
        res.writeHead(302, { Location: destino.toString() });
        return res.end();
      }
      if (req.method === "POST" && url.pathname === "/token") {
        const f = new URLSearchParams(corpo);
        if (f.get("client_id") !== CLIENTE.id || f.get("client_secret") !== CLIENTE.segredo) return json(401, { error: "invalid_client" });
        const acesso = "acesso-" + randomBytes(6).toString("hex");
        if (f.get("grant_type") === "authorization_code") {
          const cod = codigos.get(f.get("code"));
          codigos.delete(f.get("code"));
          if (!cod || cod.redirect !== f.get("redirect_uri") || b64url(createHash("sha256").update(f.get("code_verifier") ?? "").digest()) !== cod.desafio)
            return json(400, { error: "invalid_grant" });
          const renovacao = "renovacao-" + randomBytes(6).toString("hex");
          renovacoes.add(renovacao);
          acessos.add(acesso);
          const idToken = [b64url('{"alg":"none"}'), b64url(JSON.stringify({ email: CONTA, email_verified: true })), "x"].join(".");
          return json(200, { access_token: acesso, expires_in: 3599, refresh_token: renovacao, id_token: idToken, scope: "openid https://www.googleapis.com/auth/gmail.send email" });
        }
        if (f.get("grant_type") === "refresh_token" && renovacoes.has(f.get("refresh_token"))) {
          acessos.add(acesso);
          return json(200, { access_token: acesso, expires_in: 3599 });
        }
        return json(400, { error: "invalid_grant" });
      }
      if (req.method === "POST" && url.pathname === "/revoke") {
        renovacoes.delete(new URLSearchParams(corpo).get("token"));
        return json(200, {});
      }
      if (req.method === "POST" && url.pathname === "/gmail/v1/users/me/messages/send") {
        if (!acessos.has((req.headers.authorization ?? "").replace(/^Bearer /, ""))) return json(401, { error: { code: 401, message: "Invalid Credentials" } });
        mensagens.push(Buffer.from(JSON.parse(corpo).raw, "base64url").toString("utf8"));
        return json(200, { id: "m" + mensagens.length });
      }
      json(404, { error: "not_found" });
    });
  });
  return new Promise((ok) => servidor.listen(0, "127.0.0.1", () => ok({ servidor, mensagens, url: "https://127.0.0.1:" + servidor.address().port })));
}

/** What the window's loopback catcher yields: Google's page is "opened" and its redirect read. */
function seguirConsentimento(url, ac) {
  return new Promise((ok, falha) => {
    const r = request(url, { ca: ac }, (res) => {
      res.resume();
      if (res.statusCode !== 302) return falha(new Error("o Google falso respondeu " + res.statusCode));
      const volta = new URL(res.headers.location);
      ok({ codigo: volta.searchParams.get("code") ?? "", estado: volta.searchParams.get("state") ?? "", erro: volta.searchParams.get("error") ?? "" });
    });
    r.on("error", falha);
    r.end();
  });
}

/** The stand-in bridge: the three sign-in methods go to Node; the rest answer nothing. */
async function comPonte(amb, google, ac) {
  const estado = { segurar: false, cancelar: null, retornos: 0 };
  const p = amb.pagina;
  await p.exposeFunction("__abrirRetornoGoogle", async () => {
    estado.retornos++;
    return "http://127.0.0.1:" + (40000 + estado.retornos) + "/";
  });
  await p.exposeFunction("__aguardarRetornoGoogle", async (url) => {
    assert.ok(url.startsWith(google.url + "/o/oauth2/v2/auth?"), url);
    if (estado.segurar) {
      await new Promise((_, falha) => (estado.cancelar = () => falha(new Error("Login cancelado pelo usuário"))));
    }
    return seguirConsentimento(url, ac);
  });
  await p.exposeFunction("__cancelarRetornoGoogle", async () => {
    estado.cancelar?.();
    estado.cancelar = null;
  });
  await p.addInitScript((api) => {
    const proprios = {
      LerConfiguracao: async () => ({ servidor: api, papel: "servidor" }),
      SalvarServidor: async (e) => e,
      AbrirRetornoGoogle: () => window.__abrirRetornoGoogle(),
      AguardarRetornoGoogle: (u) => window.__aguardarRetornoGoogle(u),
      CancelarRetornoGoogle: () => window.__cancelarRetornoGoogle(),
    };
    window.tivra = new Proxy(proprios, { get: (alvo, nome) => alvo[nome] ?? (async () => null) });
  }, amb.api);
  return estado;
}

let bancoDoTeste = null;
const sql = (texto, variaveis) => sqlNoBanco(bancoDoTeste, texto, variaveis);

const entrar = (amb) => entrarNaInterface(amb, ADMIN.usuario, ADMIN.senha);

describe("e-mail da loja", () => {
  let amb, google, pasta, cert;
  before(async () => {
    pasta = mkdtempSync(join(tmpdir(), "tivra-e2e-email-"));
    cert = certificados(pasta);
    google = await googleFalso(cert);
    amb = await prepararLoja(MERCADINHO, ADMIN, {
      ambiente: {
        GOOGLE_CLIENT_ID: CLIENTE.id,
        GOOGLE_CLIENT_SECRET: CLIENTE.segredo,
        TESTE_GOOGLE_URL: google.url,
        TESTE_RAIZES_TLS: join(pasta, "ac.crt"),
        FISCAL_ENCRYPTION_KEY: randomBytes(24).toString("hex"),
      },
    });
    if (!amb.pular) bancoDoTeste = amb.banco;
  });
  after(async () => {
    await amb?.limpar?.();
    google?.servidor.close();
    if (pasta) rmSync(pasta, { recursive: true, force: true });
  });

  test("fora do aplicativo a conta não se liga", async (t) => {
    if (amb.pular) return t.skip(amb.pular);
    await entrar(amb);
    const p = amb.pagina;
    await p.goto(amb.web + "/configuracoes?secao=email");
    await p.getByText("Nenhuma conta ligada").waitFor();
    await p.getByText("A conta só pode ser ligada pelo aplicativo Tivra instalado.").waitFor();
    assert.equal(await p.getByRole("button", { name: "Ligar conta Gmail" }).count(), 0);
  });

  test("ligar, testar, ver os envios, cancelar um login e desligar", async (t) => {
    if (amb.pular) return t.skip(amb.pular);
    const p = amb.pagina;
    const ponte = await comPonte(amb, google, cert.ac);
    await p.goto(amb.web + "/configuracoes?secao=email");
    await p.getByText("Nenhuma conta ligada").waitFor();
    await p.getByText("Enviar e-mail em seu nome").waitFor();
    await p.getByRole("button", { name: "Ligar conta Gmail" }).click();
    await p.getByText("Conta ligada. Mande um e-mail de teste para conferir.").waitFor();
    await p.getByText("loja.e2e@gmail.com · ligada").waitFor();
    await p.getByText(/^Ligada em \d\d\/\d\d\/\d{4} \d\d:\d\d\. Os e-mails saem por esta conta/).waitFor();
    await p.getByRole("checkbox", { name: /Enviar a NF-e autorizada/ }).waitFor();
    assert.equal(await p.getByRole("checkbox", { name: /Enviar a NF-e autorizada/ }).isChecked(), true);
    await p.getByText("Nenhum e-mail enviado ainda.").waitFor();

    // The test goes to the account itself when the field is empty.
    await p.getByRole("button", { name: "Enviar teste" }).click();
    await p.getByText("E-mail de teste enviado. Confira a caixa de entrada.").waitFor();
    assert.equal(google.mensagens.length, 1);
    assert.match(google.mensagens[0], /^To: <loja\.e2e@gmail\.com>\r$/m);
    const tabela = p.getByTestId("ultimos-envios");
    await tabela.getByText("Enviado").waitFor();
    await tabela.getByRole("cell", { name: "loja.e2e@gmail.com" }).waitFor();
    assert.match(await tabela.locator("tbody tr").first().innerText(), /Teste[\s\S]*Teste · Fernanda Lima/);

    // Switching automatic mailing off is saved.
    await p.getByRole("checkbox", { name: /Enviar a NF-e autorizada/ }).click();
    await p.waitForFunction(() => document.querySelector('input[type="checkbox"]')?.checked === false);
    await p.reload();
    await p.getByText("loja.e2e@gmail.com · ligada").waitFor();
    assert.equal(await p.getByRole("checkbox", { name: /Enviar a NF-e autorizada/ }).isChecked(), false);

    // A login cancelled while waiting for Google.
    ponte.segurar = true;
    await p.getByRole("button", { name: "Trocar de conta" }).click();
    await p.getByRole("button", { name: "Aguardando o Google…" }).waitFor();
    assert.equal(await p.getByRole("button", { name: "Aguardando o Google…" }).isDisabled(), true);
    // The button shows before the screen has reached the wait; cancel once it is waiting.
    for (let i = 0; !ponte.cancelar && i < 300; i++) await new Promise((ok) => setTimeout(ok, 50));
    assert.ok(ponte.cancelar, "a tela não chegou a esperar o Google");
    await p.getByRole("button", { name: "Cancelar" }).click();
    await p.getByText("Login cancelado.").waitFor();
    ponte.segurar = false;


    // The mail block of an authorised note's detail: the form, and the server's answer shown as it came.
    sql(`INSERT INTO fiscal_documents (company_id, branch_id, modelo, serie, numero, chave, ambiente, status, provider,
           protocolo, autorizado_em, valor_total)
         SELECT company_id, id, 65, 1, 7, '35260111222333000181650010000000071000000070', 'HOMOLOGACAO', 'AUTORIZADO',
           'SEFAZ', '135260000000007', now(), 12.5 FROM branches LIMIT 1`);
    await p.goto(amb.web + "/fiscal");
    await p.getByRole("heading", { level: 1, name: "Fiscal" }).waitFor();
    await p.getByRole("table", { name: "Documentos fiscais" }).locator("tbody tr").first().click();
    const detalhe = p.getByRole("dialog", { name: "NFC-e nº 7" });
    const bloco = detalhe.getByTestId("email-da-nota");
    await bloco.getByRole("button", { name: "Enviar por e-mail" }).click();
    await bloco.getByLabel("Enviar para").fill("cliente@exemplo.com.br");
    assert.equal(await bloco.getByLabel("Enviar para").getAttribute("placeholder"), "Vazio: o e-mail do destinatário da nota");
    const resposta = p.waitForResponse((r) => r.url().endsWith("/api/v1/email/notas/" + sql("SELECT id FROM fiscal_documents WHERE numero = 7")));
    await bloco.getByRole("button", { name: "Enviar XML e DANFE" }).click();
    const r = await resposta;
    const corpo = await r.json();
    assert.equal(r.request().postDataJSON().para, "cliente@exemplo.com.br");
    if (r.ok()) await bloco.getByText("Nota enviada por e-mail.").waitFor();
    else await bloco.getByText(corpo.error.message).waitFor();
    await p.screenshot({ path: join(pastaDeArtefatos, "email-bloco-da-nota.png") });
    await p.keyboard.press("Escape");
    await p.goto(amb.web + "/configuracoes?secao=email");
    await p.getByText("loja.e2e@gmail.com · ligada").waitFor();
    await p.getByRole("button", { name: "Desligar conta" }).click();
    await p.getByRole("button", { name: "Manter" }).click();
    await p.getByRole("button", { name: "Desligar conta" }).click();
    await p.getByRole("button", { name: "Confirmar: desligar" }).click();
    await p.getByText("Conta desligada. Nenhum e-mail sai até ligar outra.").waitFor();
    await p.getByText("Nenhuma conta ligada").waitFor();
    await p.screenshot({ path: join(pastaDeArtefatos, "email-desligada.png") });
    assert.equal(amb.erros.length, 0, amb.erros.join("\n"));
  });
});
