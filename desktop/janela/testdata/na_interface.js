// Prepended to the window scripts that work in the interface: waiting, finding by text, typing
// into a labelled field, then the login with `P.usuario` and `P.senha` up to the main menu.
const espera = (ms) => new Promise((ok) => setTimeout(ok, ms));
async function ate(teste, oQue, ms = 20000) {
  for (const fim = Date.now() + ms; Date.now() < fim; await espera(50)) {
    const v = teste();
    if (v) return v;
  }
  throw new Error("esperou demais: " + oQue);
}
const porTexto = (seletor, texto) => [...document.querySelectorAll(seletor)].find((e) => e.textContent.trim() === texto);
function preencher(rotulo, valor) {
  const label = [...document.querySelectorAll("label")].find((l) => l.textContent.trim() === rotulo);
  const campo = label.control ?? document.getElementById(label.htmlFor);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(campo, valor);
  campo.dispatchEvent(new Event("input", { bubbles: true }));
}

await ate(() => porTexto("button", "Entrar"), "a tela de login");
preencher("Usuário", P.usuario);
preencher("Senha", P.senha);
await ate(() => !porTexto("button", "Entrar").disabled, "o botão Entrar");
porTexto("button", "Entrar").click();
await ate(() => document.querySelector('nav[aria-label="Menu principal"]'), "o menu");
