// End to end: a request the server refuses before any route sees it (a login whose body is past
// the route's limit) reaches the interface, served from another origin, as the server's answer:
// the screen shows the server's message, not a network failure.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { encerrar, prepararLoja } from "./ambiente.mjs";

const ADMIN = { nome: "Rita Albuquerque", usuario: "rita", senha: "Recusa2024" };

let amb = null;
let motivo = null;

before(async () => {
  const r = await prepararLoja({ cnpj: "11.222.333/0001-81", razao_social: "Armazém Albuquerque Ltda", email: "contato@albuquerque.com.br", uf: "SP" }, ADMIN);
  if (r.pular) return void (motivo = r.pular);
  amb = r;
});

after(() => encerrar(amb));

test("um login de 70 kB mostra a mensagem da recusa do servidor", async (t) => {
  if (!amb) return t.skip(motivo);
  const p = amb.pagina;
  await p.goto(amb.web + "/login");
  await p.evaluate((api) => localStorage.setItem("tivra.servidor", api), amb.api);
  await p.reload();
  await p.getByLabel("Usuário").fill(ADMIN.usuario);
  // The login route takes 64 KiB at most; this body is refused on its declared length.
  await p.getByLabel("Senha", { exact: true }).fill("x".repeat(70_000));
  // Without the CORS headers the page never gets the answer, and this event does not come.
  const resposta = p
    .waitForResponse((r) => r.url() === amb.api + "/api/v1/auth/login" && r.request().method() === "POST")
    .catch(() => null);
  await p.getByRole("button", { name: "Entrar" }).click();
  const alerta = p.getByRole("alert");
  await alerta.waitFor();
  assert.equal((await alerta.innerText()).trim(), "O corpo da requisição excede o tamanho máximo permitido");
  assert.equal((await resposta)?.status(), 413);
  // The form is usable again: the right password still signs in.
  await p.getByLabel("Senha", { exact: true }).fill(ADMIN.senha);
  await p.getByRole("button", { name: "Entrar" }).click();
  await p.waitForURL((u) => !u.pathname.endsWith("/login"));
});
