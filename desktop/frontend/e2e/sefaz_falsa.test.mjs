// End to end, the fake tax authority the fiscal suites stand on: it starts with the PKI it is
// given and nothing else (no key of its own to make, however loaded the machine), serves the
// shop's A1 over mutual TLS, and a fake that cannot start fails its suite with its exit code
// instead of after the wait for its port.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { request } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { faltaPreRequisito } from "./ambiente.mjs";
import { SENHA_DO_A1, faltaAFalsa, fazerPki, iniciarFalsa } from "./sefaz_falsa.mjs";

/** A POST over mutual TLS with the shop's A1, trusting the fake's root; its status. */
function postarComA1(pki, porta, corpo) {
  return new Promise((ok, falha) => {
    const r = request(
      {
        host: "127.0.0.1",
        port: porta,
        method: "POST",
        path: "/",
        ca: readFileSync(pki.arquivo("raiz-sefaz.pem")),
        pfx: readFileSync(pki.arquivo("loja.p12")),
        passphrase: SENHA_DO_A1,
      },
      (res) => {
        res.resume();
        res.on("end", () => ok(res.statusCode));
      },
    );
    r.on("error", falha);
    r.end(corpo);
  });
}

test("a SEFAZ falsa sobe só com a PKI que recebe: sem openssl no PATH, sem nada na pasta temporária, e atende o A1", async (t) => {
  const falta = faltaAFalsa();
  if (falta) return t.skip(faltaPreRequisito(falta).pular);
  const pki = fazerPki("LOJA DE TESTE LTDA:11222333000181");
  const vazia = mkdtempSync(join(tmpdir(), "tivra-e2e-falsa-"));
  let falsa = null;
  try {
    falsa = await iniciarFalsa(pki, { ...process.env, PATH: vazia, TMPDIR: vazia });
    // a message it does not know: answered, and counted as such
    assert.equal(await postarComA1(pki, falsa.porta, "<consStatServ/>"), 500);
    assert.equal(await falsa.mandar("pedidos outro"), "1");
    // the consultation's list of the note's events is switched like every behaviour
    assert.equal(await falsa.mandar("eventos-na-consulta nao"), "ok");
    assert.equal(await falsa.mandar("eventos-na-consulta sim"), "ok");
    await assert.rejects(falsa.mandar("eventos-na-consulta talvez"), /erro comando desconhecido/);
    assert.deepEqual(readdirSync(vazia), []);
  } finally {
    await falsa?.parar();
    pki.apagar();
    rmSync(vazia, { recursive: true, force: true });
  }
});

test("uma SEFAZ falsa que não consegue subir falha com o código de saída", async (t) => {
  const falta = faltaAFalsa();
  if (falta) return t.skip(faltaPreRequisito(falta).pular);
  const vazia = mkdtempSync(join(tmpdir(), "tivra-e2e-falsa-"));
  try {
    // a PKI whose files are not there: the exit, not the wait for a port that never comes
    await assert.rejects(iniciarFalsa({ arquivo: (nome) => join(vazia, nome) }), { message: "a SEFAZ falsa saiu (código 1)" });
  } finally {
    rmSync(vazia, { recursive: true, force: true });
  }
});
