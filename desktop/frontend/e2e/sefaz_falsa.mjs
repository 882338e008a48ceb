// The fake tax authority of the fiscal suites in production mode: `tivra-sefaz-falsa` over
// mutual TLS, with a PKI made by openssl at test time, and the settings that point the real
// API server at it.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { raizDaInterface } from "./ambiente.mjs";

export const SENHA_DO_A1 = "senha-do-a1";
const FALSA = process.env.TIVRA_SEFAZ_FALSA ?? resolve(raizDaInterface, "../../build-test/backend/tivra-sefaz-falsa");

/**
 * The two sides of the mutual TLS: a root the server is told to trust and the fake's
 * certificate for 127.0.0.1 under it; a client authority the fake trusts and the shop's A1
 * under it (subject `titular`, as PKCS#12 `loja.p12`). `apagar` removes the folder.
 */
export function fazerPki(titular) {
  const d = mkdtempSync(join(tmpdir(), "tivra-e2e-pki-"));
  try {
    const ossl = (...args) => execFileSync("openssl", args, { cwd: d, stdio: ["ignore", "ignore", "pipe"] });
    const raiz = (nome, cn) =>
      ossl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", nome + ".key", "-out", nome + ".pem", "-days", "2", "-subj", "/C=BR/O=Teste/CN=" + cn,
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign");
    const folha = (nome, ac, subj, extensoes) => {
      ossl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", nome + ".key", "-out", nome + ".csr", "-subj", subj);
      writeFileSync(join(d, nome + ".ext"), extensoes);
      ossl("x509", "-req", "-in", nome + ".csr", "-CA", ac + ".pem", "-CAkey", ac + ".key", "-CAcreateserial", "-out", nome + ".pem", "-days", "2", "-extfile", nome + ".ext");
    };
    raiz("raiz-sefaz", "RAIZ DA SEFAZ DE TESTE");
    folha("sefaz", "raiz-sefaz", "/C=BR/O=Teste/CN=127.0.0.1", "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n");
    raiz("ac-clientes", "AC DE TESTE");
    folha("loja", "ac-clientes", `/C=BR/O=ICP-Brasil/OU=Certificado PJ A1/CN=${titular}`, "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=clientAuth\n");
    ossl("pkcs12", "-export", "-inkey", "loja.key", "-in", "loja.pem", "-certfile", "ac-clientes.pem", "-passout", "pass:" + SENHA_DO_A1, "-out", "loja.p12");
  } catch (e) {
    rmSync(d, { recursive: true, force: true });
    throw e;
  }
  return { pasta: d, arquivo: (nome) => join(d, nome), apagar: () => rmSync(d, { recursive: true, force: true }) };
}

/** Null when the fake is built, else why the suite cannot run. */
export function faltaAFalsa() {
  return existsSync(FALSA) ? null : "SEFAZ falsa não encontrada em " + FALSA + ": construa o backend (build-test) antes da suíte de ponta a ponta";
}

/** Starts the fake; answers its port, a `mandar(linha)` that waits for the fake's reply, and `parar`. */
export async function iniciarFalsa(pki) {
  const processo = spawn(FALSA, ["--certificado", pki.arquivo("sefaz.pem"), "--chave", pki.arquivo("sefaz.key"), "--ac-clientes", pki.arquivo("ac-clientes.pem")], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const linhas = createInterface({ input: processo.stdout });
  const fila = [];
  const esperando = [];
  linhas.on("line", (l) => (esperando.length ? esperando.shift()(l) : fila.push(l)));
  const proxima = () =>
    new Promise((ok, falha) => {
      if (fila.length) return ok(fila.shift());
      const prazo = setTimeout(() => falha(new Error("a SEFAZ falsa não respondeu")), 30_000);
      esperando.push((l) => {
        clearTimeout(prazo);
        ok(l);
      });
    });
  const parar = async () => {
    if (processo.exitCode !== null) return;
    processo.stdin.end("sair\n");
    await new Promise((ok) => processo.once("exit", ok));
  };
  let porta;
  try {
    porta = /^porta (\d+)$/.exec(await proxima())?.[1];
    assert.ok(porta, "a SEFAZ falsa não disse a porta");
  } catch (e) {
    processo.kill("SIGKILL");
    throw e;
  }
  return {
    porta,
    /** What the API server needs to reach the fake and trust it. */
    ambiente: { TESTE_SEFAZ_URL: "https://127.0.0.1:" + porta, TESTE_RAIZES_TLS: pki.arquivo("raiz-sefaz.pem") },
    async mandar(linha) {
      processo.stdin.write(linha + "\n");
      const r = await proxima();
      assert.ok(!r.startsWith("erro"), r);
      return r;
    },
    parar,
  };
}
