// End to end: the API page served under /docs renders the embedded API description in Chromium,
// with the operations of every module's tag, and no parser error.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { encerrar, pastaDeArtefatos, preparar } from "./ambiente.mjs";

let amb = null;
let motivo = null;

before(async () => {
  const r = await preparar();
  if (r.pular) return void (motivo = r.pular);
  amb = r;
});

after(() => encerrar(amb));

// The tags the document declares at its top level ("tags:" then "  - name: x" lines).
function tagsDeclaradas(yaml) {
  const bloco = yaml.split(/\n(?=\S)/).find((b) => b.startsWith("tags:")) ?? "";
  return [...bloco.matchAll(/^ {2}- name: (\S+)$/gm)].map((m) => m[1]);
}

test("a página da API mostra as operações de cada módulo", async (t) => {
  if (!amb) return t.skip(motivo);
  const p = amb.pagina;
  const yaml = await (await fetch(amb.api + "/docs/openapi.yaml")).text();
  const tags = tagsDeclaradas(yaml);
  assert.ok(tags.length >= 20, "tags declaradas: " + tags.join(", "));

  await p.goto(amb.api + "/docs");
  try {
    await p.locator(".opblock-tag-section").first().waitFor({ timeout: 30_000 });
  } finally {
    await p.screenshot({ path: join(pastaDeArtefatos, "docs.png") });
  }
  const texto = await p.locator("#swagger-ui").innerText();
  assert.doesNotMatch(texto, /Parser error|Could not render|Failed to load API definition/i);
  for (const tag of tags) {
    const secao = p.locator(`#operations-tag-${tag}`).locator("xpath=ancestor::div[contains(@class,'opblock-tag-section')]");
    assert.equal(await secao.count(), 1, "seção da tag " + tag);
    assert.ok((await secao.locator(".opblock").count()) > 0, "nenhuma operação na tag " + tag);
  }
  // one operation read as a person would: the purchase confirmation, whose summary broke the page
  await p.getByText("Confirmar a compra: estoque, custos e contas a pagar").first().waitFor();
  assert.deepEqual(amb.erros, []);
});
