// The Sistema section inside the window, against the real server (after na_interface.js).
const secao = (titulo) => porTexto("section h2", titulo)?.closest("section");

await espera(1500); // the shell's daily-backup request and its mirror run come and go
history.pushState({}, "", "/configuracoes?secao=sistema");
dispatchEvent(new PopStateEvent("popstate"));
const impressora = await ate(() => secao("Impressora de cupom"), "a seção");
await ate(() => impressora.querySelectorAll('input[name="impressora"]').length >= 3, "as impressoras");
const r = {};
r.titulos = [...document.querySelectorAll("section h2")].map((h) => h.textContent.trim());
r.filas = [...impressora.querySelectorAll('[role="radiogroup"] label')].map((l) => l.textContent.trim());
r.aviso = [...impressora.querySelectorAll("p")].map((p) => p.textContent.trim()).find((t) => t.startsWith("A impressora escolhida"));
[...impressora.querySelectorAll('[role="radiogroup"] label')].find((l) => l.textContent.startsWith("Termica-80")).querySelector("input").click();
await espera(50);
porTexto("button", "Imprimir teste").click();
r.teste = (await ate(() => impressora.querySelector('[role="status"]'), "o aviso do teste")).textContent.trim();

const backup = secao("Backup");
const escolher = await ate(() => porTexto("button", "Escolher pasta"), "Escolher pasta");
escolher.click();
r.backup = (await ate(() => backup.querySelector('[role="status"]'), "o aviso do backup")).textContent.trim();
r.diagnostico = await ate(() => {
  const t = secao("Diagnóstico").innerText;
  return t.includes("respondendo") && t;
}, "o diagnóstico");
backup.scrollIntoView();
await espera(300);
return r;
