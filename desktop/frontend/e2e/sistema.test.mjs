// End to end: the settings screen's Sistema section in Debian's Chromium (a plain browser, so
// every function of the desktop window shows its browser text) against the real API server.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { encerrar, entrarNaInterface, pastaDeArtefatos, prepararLoja } from "./ambiente.mjs";

const ADMIN = { nome: "Marta Quintela", usuario: "marta", senha: "Sistema2024" };

let amb = null;
let motivo = null;

before(async () => {
  const r = await prepararLoja({ cnpj: "11.222.333/0001-81", razao_social: "Mercearia Quintela Ltda", email: "contato@quintela.com.br", uf: "SP" }, ADMIN);
  if (r.pular) return void (motivo = r.pular);
  amb = r;
});

after(() => encerrar(amb));

async function abrirSistema(papel) {
  const p = amb.pagina;
  await entrarNaInterface(amb, ADMIN.usuario, ADMIN.senha, { esquecer: "tudo", papel, semMenu: true });
  await p.goto(amb.web + "/configuracoes?secao=sistema");
  try {
    await p.getByRole("heading", { level: 2, name: "Diagnóstico" }).waitFor();
  } catch (e) {
    await p.screenshot({ path: join(pastaDeArtefatos, "sistema-falha.png") });
    throw e;
  }
}

const bloco = (titulo) => amb.pagina.locator("section", { has: amb.pagina.getByRole("heading", { level: 2, name: titulo, exact: true }) });

async function valorDoDiagnostico(rotulo) {
  return (await bloco("Diagnóstico").locator("tr", { has: amb.pagina.getByRole("rowheader", { name: rotulo, exact: true }) }).locator("td").innerText()).trim();
}

describe("Sistema no navegador", () => {
  test("cada subseção com o texto do navegador, e o diagnóstico ao vivo", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await abrirSistema(null);
    const titulos = await p.locator("section h2").allInnerTexts();
    assert.deepEqual(titulos, ["Atualização do sistema", "Endereço para os caixas", "Servidor", "Impressora de cupom", "Módulos deste computador", "Backup", "Diagnóstico"]);
    await bloco("Endereço para os caixas").getByText("Disponível no aplicativo instalado.").waitFor();
    await bloco("Impressora de cupom")
      .getByText("As impressoras aparecem no aplicativo instalado; no navegador não há acesso a elas.")
      .waitFor();
    await bloco("Backup").getByText(/No servidor, em .+ — ficam os \d+ mais recentes\./).waitFor();
    // in a browser there is no mirror folder to offer
    assert.equal(await bloco("Backup").getByRole("button", { name: "Escolher pasta" }).count(), 0);

    await bloco("Diagnóstico").getByText("respondendo").waitFor();
    const saude = (await (await fetch(amb.api + "/health")).json()).data;
    assert.equal(await valorDoDiagnostico("Esta máquina"), "navegador");
    assert.equal(await valorDoDiagnostico("Aplicativo"), "Tivra 1.0.14");
    assert.equal(await valorDoDiagnostico("Servidor"), amb.api);
    assert.equal(await valorDoDiagnostico("Versão da API"), saude.version);
    assert.equal(await valorDoDiagnostico("Ambiente"), saude.env);
    assert.equal(await valorDoDiagnostico("Banco de dados"), "conectado");
    assert.match(await valorDoDiagnostico("Servidor no ar há"), /^\d+min$/);
    assert.match(await valorDoDiagnostico("Conexões com o banco"), /^\d+ em uso de \d+$/);
    assert.equal(await valorDoDiagnostico("Usuário"), ADMIN.nome + " · Mercearia Quintela Ltda");
    await p.waitForTimeout(250);
    await p.screenshot({ path: join(pastaDeArtefatos, "sistema-navegador.png"), fullPage: true });
  });

  test("num terminal não há Endereço para os caixas", async (t) => {
    if (motivo) return t.skip(motivo);
    await abrirSistema("terminal");
    assert.equal(await amb.pagina.getByRole("heading", { level: 2, name: "Endereço para os caixas" }).count(), 0);
    await bloco("Impressora de cupom").waitFor();
  });
});
