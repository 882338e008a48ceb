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
    // the viewer parses ~10 k lines and draws every operation: slow on a loaded machine
    await p.locator("h3[data-tag]").first().waitFor({ timeout: 90_000 });
  } finally {
    await p.screenshot({ path: join(pastaDeArtefatos, "docs.png") });
  }
  const texto = await p.locator("#swagger-ui").innerText();
  assert.doesNotMatch(texto, /Parser error|Could not render|Failed to load API definition/i);
  // The viewer draws only the tags near the screen: walk down the page and note every tag seen
  // with at least one operation under it.
  const comOperacoes = await p.evaluate(async (tags) => {
    const vistas = new Set();
    const resumos = new Set();
    for (let passo = 0; passo < 2000; passo++) {
      // an operation's element id is "operations-<tag>-<operation>"
      for (const op of document.querySelectorAll(".opblock[id^='operations-']")) {
        const tag = tags.find((t) => op.id.startsWith("operations-" + t + "-"));
        if (tag) vistas.add(tag);
        resumos.add(op.querySelector(".opblock-summary-description")?.textContent ?? "");
      }
      if (window.innerHeight + window.scrollY >= document.body.scrollHeight - 2) break;
      window.scrollBy(0, window.innerHeight / 2);
      await new Promise((ok) => setTimeout(ok, 60));
    }
    return { tags: [...vistas], resumos: [...resumos] };
  }, tags);
  for (const tag of tags) assert.ok(comOperacoes.tags.includes(tag), "nenhuma operação na tag " + tag + " (vistas: " + comOperacoes.tags.join(", ") + ")");
  // the summaries whose unquoted colon once broke the whole page
  for (const resumo of ["Confirmar a compra: estoque, custos e contas a pagar", "Inventário: contado × sistema"]) {
    assert.ok(comOperacoes.resumos.includes(resumo), resumo);
  }
  assert.deepEqual(amb.erros, []);
});
