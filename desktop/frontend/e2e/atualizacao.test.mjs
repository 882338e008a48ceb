// End to end: the update banner, dialog and the "Atualização do sistema" block in Debian's
// Chromium against the real API server. What the update source publishes is set per test on
// the server's answer, and the desktop window is a stand-in of its bound methods.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { encerrar, entrarNaInterface, pastaDeArtefatos, prepararLoja } from "./ambiente.mjs";

const ADMIN = { nome: "Olga Vasconcelos", usuario: "olga", senha: "Sistema2024" };
const MB = 1048576;

let amb = null;
let motivo = null;

before(async () => {
  const r = await prepararLoja({ cnpj: "11.222.333/0001-81", razao_social: "Armazém Vasconcelos Ltda", email: "contato@vasconcelos.com.br", uf: "SP" }, ADMIN, { ambiente: { APP_VERSION: "1.0.14" } });
  if (r.pular) return void (motivo = r.pular);
  amb = r;
});

after(() => encerrar(amb));

const publicada = (versao, extra = {}) => ({
  versao,
  url: "https://atualizacoes.exemplo/instaladores/TivraSetup-" + versao + ".run",
  tamanho: Math.round(1.5 * MB),
  sha256: "a".repeat(64),
  assinatura: "",
  notas: "Caixa mais rápido.\nCorreções no estoque.",
  ...extra,
});

/**
 * A page whose GET /api/v1/atualizacao carries `estado()` in place of what the server knows,
 * and, when `janela` is given, a stand-in of the window's bound methods.
 */
async function novaPagina({ estado, janela }) {
  const p = await amb.pagina.context().newPage();
  p.setDefaultTimeout(15_000);
  p.on("pageerror", (e) => amb.erros.push(e.message));
  const pedidos = [];
  await p.route(
    (u) => /\/api\/v1\/atualizacao\/?$/.test(u.pathname),
    async (route) => {
      const url = new URL(route.request().url());
      pedidos.push(url.search);
      const r = await route.fetch();
      const j = await r.json();
      if (r.ok()) j.data = { ...j.data, ...estado(url.searchParams.get("agora") === "true") };
      await route.fulfill({ response: r, json: j });
    },
  );
  if (janela) {
    await p.addInitScript((j) => {
      const esperar = (ms) => new Promise((r) => setTimeout(r, ms));
      window.__chamadas = [];
      window.tivra = {
        LerConfiguracao: () => Promise.resolve({ servidor: localStorage.getItem("tivra.servidor"), papel: j.papel }),
        ObterInfoDoSistema: () => Promise.resolve({ sistema_operacional: "linux", arquitetura: "amd64", versao: j.versao }),
        EnderecosDestaMaquina: () =>
          Promise.resolve({ nome: "caixa-central", porta: j.porta ?? 8080, ips: [{ endereco: "192.168.0.10", interface: "eth0", principal: true, virtual: false }] }),
        ListarImpressoras: () => Promise.resolve([]),
        ExisteNestaMaquina: () => Promise.resolve(false),
        EspelharBackup: () => Promise.resolve(null),
        AtualizarAgora: async (api, token) => {
          window.__chamadas.push({ api, token });
          for (const recebido of [0, 512, 1024]) {
            window.dispatchEvent(new CustomEvent("atualizacao:progresso", { detail: { recebido, total: 2048 } }));
            await esperar(150);
          }
          const falha = sessionStorage.getItem("falha");
          if (falha) throw new Error(falha);
        },
      };
    }, janela);
  }
  return { p, pedidos };
}

const entrar = (pagina, papel) => entrarNaInterface(amb, ADMIN.usuario, ADMIN.senha, { esquecer: "tudo", papel, semMenu: true, pagina });

const aviso = (p) => p.getByRole("status", { name: "Atualização disponível" });
const bloco = (p, titulo) => p.locator("section", { has: p.getByRole("heading", { level: 2, name: titulo, exact: true }) });

async function foto(p, nome) {
  await p.screenshot({ path: join(pastaDeArtefatos, "atualizacao-" + nome + ".png") });
}

describe("Atualização", () => {
  test("no navegador: aviso com Baixar, fechado até a meia-noite, e o bloco sem instalação", async (t) => {
    if (motivo) return t.skip(motivo);
    let falhou = false;
    const { p, pedidos } = await novaPagina({
      estado: (agora) => ({ disponivel: publicada("1.1.0"), nova: true, ...(agora && falhou ? { falha_na_consulta: true } : {}) }),
    });
    try {
      await entrar(p, null);
      await aviso(p).waitFor();
      const texto = (await aviso(p).innerText()).replace(/\s+/g, " ");
      assert.match(texto, /Tivra 1\.1\.0 disponível\. Este computador está na 1\.0\.14\. Instalador de 2 MB; feche o Tivra antes de instalar\./);
      assert.equal(await aviso(p).getByRole("button", { name: "Atualizar agora" }).count(), 0);
      await p.context().route("https://atualizacoes.exemplo/**", (r) => r.fulfill({ status: 200, contentType: "text/plain", body: "instalador" }));
      const [aberta] = await Promise.all([p.context().waitForEvent("page"), aviso(p).getByRole("button", { name: "Baixar" }).click()]);
      await aberta.waitForURL(publicada("1.1.0").url);
      await aberta.close();
      await foto(p, "aviso-navegador");

      // Closed today: gone, also after a reload; a closing from yesterday no longer counts.
      await aviso(p).getByRole("button", { name: "Fechar aviso" }).click();
      await aviso(p).waitFor({ state: "detached" });
      const guardado = await p.evaluate(() => JSON.parse(localStorage.getItem("tivra.atualizacao.oculta")));
      const hoje = await p.evaluate(() => {
        const d = new Date();
        return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
      });
      assert.equal(guardado.dia, hoje);
      await p.reload();
      await p.getByRole("navigation", { name: "Menu principal" }).waitFor();
      await p.waitForTimeout(500);
      assert.equal(await aviso(p).count(), 0);
      await p.evaluate(() => localStorage.setItem("tivra.atualizacao.oculta", JSON.stringify({ dia: "2000-01-01", em: "2000-01-01T12:00:00Z" })));
      await p.reload();
      await aviso(p).waitFor();

      // The Sistema block: newer version with size and notes, but no installation in a browser.
      await p.goto(amb.web + "/configuracoes?secao=sistema");
      const b = bloco(p, "Atualização do sistema");
      await b.getByText("Versão deste computador: 1.0.14").waitFor();
      await b.getByText("Tivra 1.1.0 disponível · 1,5 MB").waitFor();
      await b.getByText("A instalação funciona no aplicativo instalado.").waitFor();
      assert.equal(await b.getByRole("button", { name: "Instalar agora" }).count(), 0);
      assert.equal((await b.getByText("Caixa mais rápido.").innerText()).trim(), "Caixa mais rápido.\nCorreções no estoque.");

      falhou = true;
      await b.getByRole("button", { name: "Buscar atualização" }).click();
      await b
        .getByText(
          "Não foi possível falar com o servidor de atualizações. Confira a internet do computador servidor da loja e tente de novo. A última versão conhecida é a 1.1.0.",
        )
        .waitFor();
      await b.getByText(/^Verificado às \d\d:\d\d:\d\d$/).waitFor();
      assert.ok(pedidos.includes("?agora=true"), pedidos.join(","));
      await foto(p, "bloco-navegador");
    } finally {
      await p.close();
    }
  });

  test("sem versão nova o bloco diz que está em dia e não há aviso", async (t) => {
    if (motivo) return t.skip(motivo);
    const { p } = await novaPagina({ estado: () => ({ disponivel: publicada("1.0.14"), nova: false }) });
    try {
      await entrar(p, null);
      await p.goto(amb.web + "/configuracoes?secao=sistema");
      const b = bloco(p, "Atualização do sistema");
      await b.getByRole("button", { name: "Buscar atualização" }).click();
      await b.getByText("Este computador já está na versão mais recente.").waitFor();
      assert.equal(await aviso(p).count(), 0);
      assert.equal(await b.getByText(/disponível/).count(), 0);
    } finally {
      await p.close();
    }
  });

  test("na janela do servidor: o diálogo baixa, mostra o progresso e entrega ao instalador", async (t) => {
    if (motivo) return t.skip(motivo);
    const { p } = await novaPagina({
      estado: () => ({ disponivel: publicada("1.1.0"), nova: true }),
      janela: { papel: "servidor", versao: "1.0.14", porta: 9000 },
    });
    try {
      await entrar(p, null);
      await aviso(p).waitFor();
      assert.match((await aviso(p).innerText()).replace(/\s+/g, " "), /Atualização de 2 MB, sem perder nada\./);
      await aviso(p).getByRole("button", { name: "Atualizar agora" }).click();
      const d = p.getByRole("dialog", { name: "Atualizar para o Tivra 1.1.0" });
      await d.getByText("Leva uns dois minutos. Vendas, estoque e configurações continuam como estão.").waitFor();
      const itens = await d.getByRole("listitem").allInnerTexts();
      assert.deepEqual(itens, [
        "Finalize a venda em andamento: o Tivra fecha durante a atualização.",
        "O sistema vai pedir a senha de um administrador para o instalador fazer alterações.",
        "Este é o computador servidor: os caixas ficam sem sistema por um ou dois minutos. Depois, atualize cada caixa pelo mesmo aviso.",
      ]);

      // First a failure (the person dismissed the system's prompt), then it works.
      await p.evaluate(() => sessionStorage.setItem("falha", "a atualização foi cancelada no pedido de permissão do sistema"));
      await d.getByRole("button", { name: "Atualizar agora" }).click();
      await d.getByText(/^Baixando \((0|25|50)%\)$/).waitFor();
      assert.equal(await d.getByRole("button", { name: "Agora não" }).isDisabled(), true);
      await d.getByText("a atualização foi cancelada no pedido de permissão do sistema").waitFor();
      await p.evaluate(() => sessionStorage.removeItem("falha"));
      await d.getByRole("button", { name: "Tentar de novo" }).click();
      await d
        .getByText("Instalador conferido. Digite a senha de administrador no aviso do sistema; o Tivra fecha e volta sozinho.")
        .waitFor();
      assert.equal(await d.getByRole("progressbar").getAttribute("aria-valuenow"), "100");
      assert.equal(await d.getByRole("button", { name: /Atualizar agora|Tentar de novo/ }).count(), 0);
      await foto(p, "dialogo-abrindo");
      const chamadas = await p.evaluate(() => window.__chamadas);
      const token = await p.evaluate(
        () => JSON.parse(sessionStorage.getItem("pdv.sessao") ?? localStorage.getItem("pdv.sessao") ?? "{}")?.state?.accessToken ?? null,
      );
      assert.equal(chamadas.length, 2);
      assert.equal(chamadas[1].api, amb.api + "/api/v1");
      assert.ok(token);
      assert.equal(chamadas[1].token, token);
      await d.getByRole("button", { name: "Fechar" }).last().click();
      await d.waitFor({ state: "detached" });

      // The address block in the window: port 9000 on both cards and no sentence about 8080.
      await p.goto(amb.web + "/configuracoes?secao=sistema");
      const e = bloco(p, "Endereço para os caixas");
      await e.getByText("caixa-central:9000").waitFor();
      await e.getByText("192.168.0.10:9000").waitFor();
      const dica = await e.getByText(/No instalador do Tivra no caixa/).innerText();
      assert.equal(
        dica,
        "No instalador do Tivra no caixa, escolha Terminal e digite o nome ou o IP acima. Se o nome não conectar, use o IP. Para o IP não mudar, reserve-o para este computador no roteador.",
      );
      assert.equal(await e.locator("strong", { hasText: "Terminal" }).count(), 1);
      const titulos = await p.locator("section h2").allInnerTexts();
      assert.equal(titulos[0], "Atualização do sistema");
      await bloco(p, "Atualização do sistema").getByRole("button", { name: "Instalar agora" }).waitFor();
    } finally {
      await p.close();
    }
  });

  test("num caixa atrás do servidor, só o aviso para atualizar o servidor primeiro", async (t) => {
    if (motivo) return t.skip(motivo);
    const { p } = await novaPagina({
      estado: () => ({ versao_instalada: "1.0.14", disponivel: publicada("1.1.0"), nova: true }),
      janela: { papel: "terminal", versao: "1.0.14" },
    });
    try {
      await entrar(p, "terminal");
      await p.goto(amb.web + "/configuracoes?secao=sistema");
      const b = bloco(p, "Atualização do sistema");
      await b.getByText("Servidor da loja: 1.0.14").waitFor();
      await b.getByRole("button", { name: "Instalar agora" }).click();
      const d = p.getByRole("dialog", { name: "Atualizar para o Tivra 1.1.0" });
      await d.getByText("O computador servidor da loja ainda está na 1.0.14. Atualize ele primeiro; depois, os caixas.").waitFor();
      assert.equal(await d.getByRole("button", { name: "Atualizar agora" }).count(), 0);
      assert.equal(await d.getByRole("listitem").count(), 0);
      await foto(p, "dialogo-terminal");
      assert.equal((await p.evaluate(() => window.__chamadas)).length, 0);
    } finally {
      await p.close();
    }
  });
});
