// The fiscal shop in production mode: the real API server issues through its direct provider
// over mutual TLS to `tivra-sefaz-falsa`, with a PKI made by openssl at test time. Shared by the
// suites that take a note all the way to the (fake) tax authority.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { encerrar, faltaPreRequisito, raizDaInterface } from "./ambiente.mjs";
import { openssl } from "./certificados.mjs";
import { CNPJ_FISCAL, prepararLojaFiscal } from "./loja_fiscal.mjs";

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
    const ossl = (...args) => openssl(d, ...args);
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

/**
 * Starts the fake (`ambiente`: its environment, this process's by default); answers its port, a
 * `mandar(linha)` that waits for the fake's reply, and `parar`. A fake that exits fails the
 * reply it owes at once, with its exit code.
 */
export async function iniciarFalsa(pki, ambiente = process.env) {
  const processo = spawn(FALSA, ["--certificado", pki.arquivo("sefaz.pem"), "--chave", pki.arquivo("sefaz.key"), "--ac-clientes", pki.arquivo("ac-clientes.pem")], {
    stdio: ["pipe", "pipe", "inherit"],
    env: ambiente,
  });
  const linhas = createInterface({ input: processo.stdout });
  const fila = [];
  const esperando = [];
  let saida = null;
  linhas.on("line", (l) => (esperando.length ? esperando.shift().ok(l) : fila.push(l)));
  // stdout is read to its end before "close", so every line it wrote is in by then
  processo.once("close", (codigo, sinal) => {
    saida = new Error(`a SEFAZ falsa saiu (${sinal ?? "código " + codigo})`);
    for (const e of esperando.splice(0)) e.falha(saida);
  });
  const proxima = () =>
    new Promise((ok, falha) => {
      if (fila.length) return ok(fila.shift());
      if (saida) return falha(saida);
      const prazo = setTimeout(() => falha(new Error("a SEFAZ falsa não respondeu")), 30_000);
      const fim = (f) => (v) => {
        clearTimeout(prazo);
        f(v);
      };
      esperando.push({ ok: fim(ok), falha: fim(falha) });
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

/**
 * The fake started with its own PKI, the shop's A1 made for `titular`. Answers `{ pular }` when
 * the fake is not built, else `{ pki, falsa, parar }`; `parar` stops the fake and removes the
 * PKI, and is also run here when the fake does not start.
 */
export async function iniciarFalsaComPki(titular) {
  const falta = faltaAFalsa();
  if (falta) return faltaPreRequisito(falta);
  const pki = fazerPki(titular);
  let falsa = null;
  const parar = async () => {
    try {
      await falsa?.parar();
    } finally {
      pki.apagar();
    }
  };
  try {
    falsa = await iniciarFalsa(pki);
  } catch (e) {
    await parar();
    throw e;
  }
  return { pki, falsa, parar };
}

/**
 * `prepararLojaFiscal` with the branch issuing "Direto na SEFAZ" to the fake, and the shop's A1
 * uploaded. Answers `{ pular }` or `{ amb, api, falsa, limpar }`; `limpar` ends the shop, the fake
 * and the PKI, and is also run here when the set-up fails half-way.
 */
export async function prepararLojaNaSefazFalsa() {
  const sefaz = await iniciarFalsaComPki(`PRADO UTILIDADES LTDA:${CNPJ_FISCAL}`);
  if (sefaz.pular) return sefaz;
  let amb = null;
  const limpar = async () => {
    try {
      await encerrar(amb);
    } finally {
      await sefaz.parar();
    }
  };
  try {
    const r = await prepararLojaFiscal({
      ambiente: sefaz.falsa.ambiente,
      configuracao: { provider: "SEFAZ", csc_id: "000001", csc_token: "TOKEN-CSC-DE-TESTE" },
    });
    if (r.pular) {
      await limpar();
      return r;
    }
    amb = r.amb;
    const a1 = await r.api.chamar("POST", "/fiscal/certificados", {
      nome: "A1 da loja",
      arquivo: readFileSync(sefaz.pki.arquivo("loja.p12")).toString("base64"),
      senha: SENHA_DO_A1,
    });
    assert.equal(a1.status, 201, JSON.stringify(a1.corpo));
    return { amb, api: r.api, falsa: sefaz.falsa, limpar };
  } catch (e) {
    await limpar();
    throw e;
  }
}
