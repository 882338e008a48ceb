// Linking the shop's Gmail from the E-mail section inside the window: the real loopback
// catcher takes the consent page's redirect (after na_interface.js).
const aviso = () => document.querySelector('p[role="status"]')?.textContent.trim();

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
