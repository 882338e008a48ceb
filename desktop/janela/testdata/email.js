// Linking the shop's Gmail from the E-mail section inside the window: the real loopback
// catcher takes the consent page's redirect. `P` holds the login.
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
const aviso = () => document.querySelector('p[role="status"]')?.textContent.trim();

await ate(() => porTexto("button", "Entrar"), "a tela de login");
preencher("Usuário", P.usuario);
preencher("Senha", P.senha);
await ate(() => !porTexto("button", "Entrar").disabled, "o botão Entrar");
porTexto("button", "Entrar").click();
await ate(() => document.querySelector('nav[aria-label="Menu principal"]'), "o menu");
history.pushState({}, "", "/configuracoes?secao=email");
dispatchEvent(new PopStateEvent("popstate"));
(await ate(() => porTexto("button", "Ligar conta Gmail"), "o botão de ligar")).click();
const r = {};
r.ligada = await ate(() => aviso(), "a conta ligada");
r.conta = (await ate(() => document.querySelector('[data-testid="conta-de-email"] p'), "a conta")).textContent.trim();
preencher("Enviar o teste para", "dono@loja.com");
porTexto("button", "Enviar teste").click();
r.teste = await ate(() => aviso() !== r.ligada && aviso(), "o aviso do teste");
return r;
