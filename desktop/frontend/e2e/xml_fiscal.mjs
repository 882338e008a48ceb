// Independent checks of the fiscal XML a suite collects: the official schemas the server ships
// (read by xmllint, not by the server's own validator), the enveloped signatures (xmlsec1
// against the authority that issued the shop's A1), and the NFC-e QR code's fields.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { raizDaInterface } from "./ambiente.mjs";

const ESQUEMAS = resolve(raizDaInterface, "../../backend/internal/nfe/esquemas");
const NS = "http://www.portalfiscal.inf.br/nfe";

/** The text of the first element `tag` (no namespace prefix), CDATA unwrapped; null when absent. */
export function campo(xml, tag) {
  const m = new RegExp(`<${tag}(?:\\s[^>]*)?>([\\s\\S]*?)</${tag}>`).exec(xml);
  if (!m) return null;
  const c = /^<!\[CDATA\[([\s\S]*)\]\]>$/.exec(m[1].trim());
  return c ? c[1] : m[1];
}

/** Every element `tag` of `xml`, whole. */
export function elementos(xml, tag) {
  return [...xml.matchAll(new RegExp(`<${tag}(?:\\s[^>]*)?>[\\s\\S]*?</${tag}>`, "g"))].map((m) => m[0]);
}

function comArquivos(xmls, fazer) {
  const d = mkdtempSync(join(tmpdir(), "tivra-e2e-xml-"));
  try {
    const nomes = Object.entries(xmls).map(([nome, xml], i) => {
      const arquivo = join(d, `${i}.xml`);
      writeFileSync(arquivo, xml);
      return [nome, arquivo];
    });
    return fazer(nomes);
  } finally {
    rmSync(d, { recursive: true, force: true });
  }
}

/**
 * Validates each XML of `xmls` (name → text) against the schema file `esquema` with xmllint,
 * one run for all of them; a failure names the XML and quotes xmllint.
 */
export function validarNoEsquema(esquema, xmls) {
  comArquivos(xmls, (arquivos) => {
    if (!arquivos.length) return;
    const r = spawnSync("xmllint", ["--noout", "--nonet", "--schema", join(ESQUEMAS, esquema), ...arquivos.map(([, a]) => a)], { encoding: "utf8" });
    if (r.status === 0) return;
    const porArquivo = Object.fromEntries(arquivos.map(([nome, a]) => [a, nome]));
    const saida = r.stderr.replace(/\S+\/(\d+)\.xml/g, (t) => porArquivo[t] ?? t);
    assert.fail(`${esquema} recusou:\n${saida}`);
  });
}

/**
 * xmlsec1 checks each XML's enveloped signature, the reference to the element `elemento` by
 * its Id, and the signer's chain up to the authority in `acPem`.
 */
export function verificarAssinaturas(elemento, acPem, xmls) {
  comArquivos(xmls, (arquivos) => {
    for (const [nome, arquivo] of arquivos) {
      const r = spawnSync("xmlsec1", ["--verify", "--id-attr:Id", `${NS}:${elemento}`, "--trusted-pem", acPem, arquivo], { encoding: "utf8" });
      assert.equal(r.status, 0, `xmlsec1 não verificou ${nome}:\n${r.stderr}`);
    }
  });
}

/**
 * The parameters of an online NFC-e QR code, checked against the note: version 2 in
 * production (with the CSC's hash) or 3 in homologation, the note's key and environment.
 */
export function conferirQrCode(qr, { chave, ambiente, cscId, cscToken }) {
  const [, parametros] = /\?p=(.*)$/.exec(qr) ?? [];
  assert.ok(parametros, "QR sem parâmetros: " + qr);
  const p = parametros.split("|");
  assert.equal(p[0], chave, "chave do QR");
  if (ambiente === "PRODUCAO") {
    assert.equal(p.length, 5, qr);
    assert.deepEqual(p.slice(1, 4), ["2", "1", String(Number(cscId))], qr);
    const hash = createHash("sha1").update(p.slice(0, 4).join("|") + cscToken).digest("hex").toUpperCase();
    assert.equal(p[4], hash, "hash do QR");
  } else {
    assert.deepEqual(p.slice(1), ["3", "2"], qr);
  }
}
