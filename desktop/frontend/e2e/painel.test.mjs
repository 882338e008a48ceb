// End-to-end: the day panel at "/" and the reports screen in Debian's Chromium, against the real
// API server and a fresh database. The tests run in order and share one browser.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { clienteDireto, encerrar, entrarNaInterface, esperarLeitura, pastaDeArtefatos, prepararMercadinho, sqlNoBanco } from "./ambiente.mjs";
import { espacos, moeda } from "./balcao.mjs";

const ADMIN = { nome: "Helena Duarte", usuario: "helena", senha: "Painel2024" };
const ZONA = "America/Sao_Paulo";

let amb = null;
let motivo = null;
let api = null;
let empresa = null;

const diaLocal = (deslocamento = 0) => {
  const d = new Date(Date.now() + deslocamento * 86_400_000);
  return d.toLocaleDateString("sv-SE", { timeZone: ZONA });
};
const dma = (iso) => iso.slice(8, 10) + "/" + iso.slice(5, 7) + "/" + iso.slice(0, 4);

const sql = (texto, variaveis) => sqlNoBanco(amb.banco, texto, variaveis);

const entrar = (usuario, senha) => entrarNaInterface(amb, usuario, senha, { esquecer: ["pdv.sessao"] });

async function foto(nome, inteira = false) {
  await amb.pagina.waitForTimeout(250);
  await amb.pagina.screenshot({ path: join(pastaDeArtefatos, "painel-" + nome + ".png"), fullPage: inteira });
}

async function usuarioDoPerfil(nomeDoPerfil, usuario) {
  const perfil = (await api.pedir("GET", "/perfis")).corpo.data.find((x) => x.nome === nomeDoPerfil);
  const r = await api.pedir("POST", "/usuarios", {
    nome: "Usuário " + usuario,
    email: usuario + "@boavista.com.br",
    username: usuario,
    password: "Limitado2024",
    role_ids: [perfil.id],
  });
  assert.equal(r.status, 201, JSON.stringify(r.corpo));
  return { usuario, senha: "Limitado2024" };
}

// A shop's day: sales today and yesterday, low stock beyond the eight shown, titles due and
// overdue, an open drawer, and 520 more balances so that a stock report reaches 500 rows.
function plantarLoja() {
  const inicioDoDia = `(date_trunc('day', now() AT TIME ZONE '${ZONA}') AT TIME ZONE '${ZONA}')`;
  sql(`
    CREATE TEMP TABLE ctx AS SELECT c.id AS c, b.id AS b, u.id AS u FROM companies c
      JOIN branches b ON b.company_id = c.id JOIN users u ON u.company_id = c.id LIMIT 1;
    INSERT INTO products (id, company_id, codigo, descricao, unidade, preco_custo, preco_venda, estoque_minimo)
      SELECT v.id::uuid, ctx.c, v.codigo, v.descricao, 'UN', 1, 2, v.minimo FROM ctx, (VALUES
        ('00000000-0000-4000-8000-00000000a001', 'ACU', 'Açúcar cristal 1kg', 5),
        ('00000000-0000-4000-8000-00000000a002', 'CAF', 'Café torrado 500g', 10)) v(id, codigo, descricao, minimo);
    INSERT INTO products (company_id, codigo, descricao, unidade, preco_custo, preco_venda, estoque_minimo)
      SELECT ctx.c, 'BX' || k, 'Biscoito ' || k, 'UN', 1, 2, 3 FROM ctx, generate_series(1, 10) k;
    INSERT INTO products (company_id, codigo, descricao, unidade, preco_custo, preco_venda, estoque_minimo)
      SELECT ctx.c, 'MX' || lpad(k::text, 3, '0'), 'Miudeza ' || k, 'UN', 1, 2, 0 FROM ctx, generate_series(1, 520) k;
    INSERT INTO inventories (company_id, branch_id, product_id, quantidade)
      SELECT ctx.c, ctx.b, p.id, CASE p.codigo WHEN 'ACU' THEN 2 WHEN 'CAF' THEN 4 ELSE 1 END FROM ctx, products p
       WHERE p.company_id = ctx.c;
    INSERT INTO sales (id, company_id, branch_id, user_id, numero, status, subtotal, desconto, acrescimo, frete, total, finalizada_em)
      SELECT v.id::uuid, ctx.c, ctx.b, ctx.u, v.numero, 'FINALIZADA', v.subtotal, v.desconto, 0, 0, v.total, ${inicioDoDia} + v.quando::interval
        FROM ctx, (VALUES
          ('00000000-0000-4000-8000-00000000b001', 1, 60, 5, 55, '1 minute'),
          ('00000000-0000-4000-8000-00000000b002', 2, 40, 0, 40, '2 minutes'),
          ('00000000-0000-4000-8000-00000000b003', 3, 321, 0, 321, '-12 hours')) v(id, numero, subtotal, desconto, total, quando);
    INSERT INTO sale_items (sale_id, product_id, sequencia, quantidade, preco_unitario, desconto, acrescimo, total, codigo, descricao, unidade) VALUES
      ('00000000-0000-4000-8000-00000000b001', '00000000-0000-4000-8000-00000000a001', 1, 3, 10, 0, 0, 30, 'ACU', 'Açúcar cristal 1kg', 'UN'),
      ('00000000-0000-4000-8000-00000000b001', '00000000-0000-4000-8000-00000000a002', 2, 1, 25, 0, 0, 25, 'CAF', 'Café torrado 500g', 'UN'),
      ('00000000-0000-4000-8000-00000000b002', '00000000-0000-4000-8000-00000000a002', 1, 1.5, 26.67, 0, 0, 40, 'CAF', 'Café torrado 500g', 'UN'),
      ('00000000-0000-4000-8000-00000000b003', '00000000-0000-4000-8000-00000000a002', 1, 10, 32.1, 0, 0, 321, 'CAF', 'Café torrado 500g', 'UN');
    INSERT INTO sale_payments (sale_id, forma, valor) VALUES
      ('00000000-0000-4000-8000-00000000b001', 'DINHEIRO', 55),
      ('00000000-0000-4000-8000-00000000b002', 'PIX', 40),
      ('00000000-0000-4000-8000-00000000b003', 'PIX', 321);
    INSERT INTO accounts_payable (company_id, branch_id, descricao, parcela, total_parcelas, vencimento, valor_original, valor_pago, status)
      SELECT ctx.c, ctx.b, v.d, 1, 1, (now() AT TIME ZONE '${ZONA}')::date + v.dias, v.valor, 0, 'ABERTO'
        FROM ctx, (VALUES ('Luz', -3, 50), ('Aluguel', 0, 80)) v(d, dias, valor);
    INSERT INTO accounts_receivable (company_id, branch_id, descricao, parcela, total_parcelas, vencimento, valor_original, valor_pago, status)
      SELECT ctx.c, ctx.b, 'Fiado', 1, 1, (now() AT TIME ZONE '${ZONA}')::date - 2, 30, 0, 'ABERTO' FROM ctx;
    INSERT INTO cash_registers (id, company_id, branch_id, codigo, nome)
      SELECT '00000000-0000-4000-8000-00000000c001', ctx.c, ctx.b, '01', 'Caixa da frente' FROM ctx;
    INSERT INTO cash_sessions (id, company_id, branch_id, cash_register_id, user_id, status, valor_abertura, aberta_em)
      SELECT '00000000-0000-4000-8000-00000000c002', ctx.c, ctx.b, '00000000-0000-4000-8000-00000000c001', NULL, 'ABERTA', 100, ${inicioDoDia} FROM ctx;
    INSERT INTO cash_movements (company_id, session_id, tipo, forma_pagamento, valor, saldo_posterior)
      SELECT ctx.c, '00000000-0000-4000-8000-00000000c002', v.tipo, v.forma, v.valor, 0 FROM ctx,
        (VALUES ('ABERTURA', 'DINHEIRO', 100), ('VENDA', 'DINHEIRO', 55), ('SANGRIA', NULL, -20)) v(tipo, forma, valor);
  `);
}

before(async () => {
  const r = await prepararMercadinho(ADMIN);
  if (r.pular) return void (motivo = r.pular);
  amb = r;
  api = r.cliente;
  empresa = (await api.pedir("GET", "/auth/me")).corpo.data.company_id;
  assert.ok(empresa);
});

after(() => encerrar(amb));

const figura = (titulo) => amb.pagina.locator(`[data-figura="${titulo}"]`);

describe("painel do dia", () => {
  test("uma loja vazia: zeros, nada pedindo atenção, os primeiros passos em 1 de 5", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await entrar(ADMIN.usuario, ADMIN.senha);
    await p.getByRole("heading", { level: 1, name: "Painel do dia" }).waitFor();
    assert.equal(new URL(p.url()).pathname, "/");
    await p.getByText("Nada pedindo atenção agora: contas em dia, notas aceitas e estoque acima do mínimo.").waitFor();
    assert.equal(espacos(await figura("Faturamento hoje").locator("[data-valor]").innerText()), moeda(0));
    assert.equal(espacos(await figura("Estoque baixo").locator("[data-detalhe]").innerText()), "Nenhum produto abaixo do mínimo");
    await p.getByText("Nenhum pagamento recebido hoje.").waitFor();
    await p.getByText("Nenhum produto vendido hoje.").waitFor();
    await p.getByText("Nenhuma venda finalizada no período.").waitFor();
    assert.equal(await p.getByRole("heading", { name: "Caixas abertos" }).count(), 0);
    assert.equal(espacos(await p.locator("[data-progresso]").innerText()), "1 de 5");
    assert.equal(espacos(await p.locator("[data-subtitulo]").innerText()).startsWith(dma(diaLocal()) + " · atualizado às "), true);
    await foto("01-vazio", true);
  });

  test("com a loja em movimento, as figuras são as do GET /dashboard e os avisos vêm na ordem", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    plantarLoja();
    // The fiscal document list is not part of this build yet: a stand-in answers its count.
    const pedidosFiscais = [];
    const sonda = await api.pedir("GET", "/fiscal/documentos?status=REJEITADO&page=1&limit=1");
    if (sonda.status === 404) {
      await p.route("**/api/v1/fiscal/documentos?**", (rota) => {
        pedidosFiscais.push(new URL(rota.request().url()).searchParams);
        rota.fulfill({
          status: 200,
          contentType: "application/json",
          body: JSON.stringify({ success: true, data: [], pagination: { page: 1, limit: 1, total: 2, total_pages: 2 } }),
        });
      });
    }
    await p.reload();
    await p.getByRole("heading", { level: 1, name: "Painel do dia" }).waitFor();
    const d = (await api.pedir("GET", "/dashboard")).corpo.data;
    assert.equal(d.vendas_do_dia, "95");
    assert.equal(d.estoque_baixo_total, 12);

    await p.locator('[data-figura="Faturamento hoje"] [data-detalhe]', { hasText: "Ontem" }).waitFor();
    assert.equal(espacos(await figura("Faturamento hoje").locator("[data-valor]").innerText()), moeda(d.vendas_do_dia));
    assert.equal(
      espacos(await figura("Faturamento hoje").locator("[data-detalhe]").innerText()),
      `Ontem: ${moeda(321)} no dia todo · ${moeda(d.desconto_concedido)} em descontos`,
    );
    assert.equal(espacos(await figura("Vendas").locator("[data-valor]").innerText()), String(d.quantidade_vendas));
    assert.equal(espacos(await figura("Ticket médio").locator("[data-valor]").innerText()), moeda(d.ticket_medio));
    assert.equal(espacos(await figura("Estoque baixo").locator("[data-valor]").innerText()), "12");
    assert.equal(espacos(await figura("Estoque baixo").locator("[data-detalhe]").innerText()), "Produtos no ou abaixo do mínimo");

    // 14 days on the chart, oldest 13 days ago; pointing at yesterday tells its total.
    const dias = await p.locator("[data-grafico] rect[data-dia]").evaluateAll((rs) => rs.map((r) => r.getAttribute("data-dia")));
    assert.equal(dias.length, 14);
    assert.equal(dias[0], dma(diaLocal(-13)));
    assert.equal(dias[13], dma(diaLocal()));
    await p.locator(`[data-grafico] rect[data-dia="${dma(diaLocal(-1))}"]`).hover();
    assert.equal(espacos(await p.getByRole("tooltip").innerText()), `${dma(diaLocal(-1))} ${moeda(321)} 1 venda`);

    // the rejected notes' count is a query of its own, read after the panel's figures
    if (sonda.status === 404) await p.locator("[data-atencao] li", { hasText: "notas rejeitadas pela SEFAZ" }).waitFor();
    const avisos = await p.locator("[data-atencao] li").allInnerTexts();
    const esperados = [`${moeda(50)} a pagar vencido`, `${moeda(80)} a pagar vence hoje`, `${moeda(30)} a receber vencido`];
    const primeiras = avisos.map((a) => espacos(a.split("\n")[0]));
    assert.deepEqual(primeiras.slice(0, 3), esperados);
    if (sonda.status === 404) {
      assert.equal(primeiras[3], "2 notas rejeitadas pela SEFAZ");
      const q = pedidosFiscais[0];
      assert.deepEqual([q.get("status"), q.get("inicio"), q.get("page"), q.get("limit")], ["REJEITADO", diaLocal(-6), "1", "1"]);
    }
    assert.equal(primeiras[primeiras.length - 1], "12 produtos no estoque mínimo");

    await p.getByText("Caixa da frente").waitFor();
    await p.getByText("Sem operador · desde").waitFor();
    await p.getByText(moeda(135)).first().waitFor(); // 100 + 55 in cash − 20 withdrawn
    assert.equal(await p.locator("[data-estoque-baixo] li").count(), 8);
    await p.getByText("e mais 4.").waitFor();
    await p.getByText("Dinheiro").first().waitFor();
    await p.getByText("1 título", { exact: true }).waitFor(); // receivables
    await p.getByText("2 títulos", { exact: true }).waitFor(); // payables

    // Products and a sale exist; only the cashier is missing.
    assert.equal(espacos(await p.locator("[data-progresso]").innerText()), "4 de 5");
    await foto("02-cheio", true);
    await p.getByRole("button", { name: "Dispensar a lista" }).click();
    await p.locator("[data-primeiros-passos]").waitFor({ state: "detached" });
    assert.equal(await p.evaluate((k) => localStorage.getItem(k), "tivra.primeirosPassos.dispensado." + empresa), "1");
    await p.reload();
    await p.getByRole("heading", { level: 1, name: "Painel do dia" }).waitFor();
    await figura("Vendas").locator("[data-valor]", { hasText: "2" }).waitFor();
    assert.equal(await p.locator("[data-primeiros-passos]").count(), 0);
    await p.unroute("**/api/v1/fiscal/documentos?**");
  });

  test("quem não vê o painel abre / e cai na primeira tela que pode usar", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    const caixa = await usuarioDoPerfil("Caixa", "caixa1");
    const estoque = await usuarioDoPerfil("Estoque", "estoque1");
    for (const [u, destino] of [
      [caixa, "/pdv"],
      [estoque, "/produtos"],
    ]) {
      await entrar(u.usuario, u.senha);
      await p.goto(amb.web + "/");
      await p.waitForURL((url) => url.pathname === destino);
      assert.equal(await p.getByRole("heading", { level: 1, name: "Painel do dia" }).count(), 0);
    }
    // The stock profile reads reports without the panel.
    const direto = clienteDireto(amb.api);
    await direto.entrar(estoque.usuario, estoque.senha);
    assert.equal((await direto.pedir("GET", "/dashboard")).status, 403);
    assert.equal((await direto.pedir("GET", "/relatorios/estoque/posicao")).status, 200);
  });
});

describe("relatórios", () => {
  const pedidos = [];
  const ultimo = () => pedidos[pedidos.length - 1];
  const doRelatorio = (caminho) => pedidos.filter((u) => u.pathname === "/api/v1/relatorios/" + caminho);
  const escolher = async (titulo) => {
    await amb.pagina.locator("[data-lista-de-relatorios] label", { hasText: new RegExp("^" + titulo.replace(/[()]/g, "\\$&") + "$") }).click();
    await amb.pagina.locator("[data-titulo-relatorio]", { hasText: titulo }).waitFor();
  };
  const esperarGrade = () => amb.pagina.locator("[data-grade] table, [data-grade] p").first().waitFor();

  test("abre em Vendas por período, este mês, por dia; as setas trocam de relatório", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    p.on("request", (r) => {
      const u = new URL(r.url());
      if (u.pathname.startsWith("/api/v1/relatorios/") && r.method() === "GET" && !u.searchParams.has("formato")) pedidos.push(u);
    });
    await entrar(ADMIN.usuario, ADMIN.senha);
    await p.evaluate(() => localStorage.removeItem("tivra.relatorios"));
    await p.goto(amb.web + "/relatorios");
    await p.locator("[data-titulo-relatorio]", { hasText: "Vendas por período" }).waitFor();
    await p.locator("[data-grade] tr[data-linha]").first().waitFor();
    assert.equal(await p.getByRole("button", { name: "Este mês" }).getAttribute("aria-pressed"), "true");
    assert.equal(await p.getByRole("radio", { name: "Dia", exact: true }).isChecked(), true);
    const q = ultimo().searchParams;
    const hoje = diaLocal();
    assert.deepEqual(
      [q.get("inicio"), q.get("fim"), q.get("agrupamento"), q.get("limite")],
      [hoje.slice(0, 8) + "01", hoje, "dia", "500"],
    );
    await foto("03-relatorios-periodo");

    await p.getByRole("radio", { name: "Comissão" }).check();
    await p.locator("[data-titulo-relatorio]", { hasText: "Comissão" }).click(); // focus leaves the radio
    await p.keyboard.press("ArrowDown");
    await p.locator("[data-titulo-relatorio]", { hasText: "Vendas por produto" }).waitFor();
    await escolher("Vendas por período");
    await p.locator("[data-titulo-relatorio]").click();
    await p.keyboard.press("ArrowUp");
    await p.waitForTimeout(200);
    assert.equal(espacos(await p.locator("[data-titulo-relatorio]").innerText()), "Vendas por período");
  });

  test("as opções mandam os parâmetros da tabela; sem período nada de datas; data vazia não chama", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await escolher("Posição de estoque");
    await p.getByText("Retrato de agora: este relatório não usa período.").waitFor();
    await esperarGrade();
    let q = doRelatorio("estoque/posicao").at(-1).searchParams;
    assert.ok(!q.has("inicio") && !q.has("fim") && !q.has("abaixo_do_minimo"), q.toString());
    await p.getByLabel("Só abaixo do mínimo?").check();
    await esperarLeitura(p, () => doRelatorio("estoque/posicao").at(-1).searchParams.get("abaixo_do_minimo"), "true");
    await p.getByLabel("Só abaixo do mínimo?").uncheck();

    for (const [titulo, caminho, esperado] of [
      ["Comparativo de períodos", "vendas/comparativo", { comparar: "anterior" }],
      ["Vendas por horário", "vendas/horarios", { por: "hora" }],
      ["Notas emitidas", "fiscal/notas", {}],
      ["Movimentação de estoque", "estoque/movimentacao", {}],
      ["Inventário: contado × sistema", "estoque/inventario", {}],
    ]) {
      await escolher(titulo);
      await esperarGrade();
      q = doRelatorio(caminho).at(-1).searchParams;
      const opcoes = Object.fromEntries([...q].filter(([k]) => !["inicio", "fim", "limite", "branch_id"].includes(k)));
      assert.deepEqual(opcoes, esperado, titulo);
    }
    await escolher("Notas emitidas");
    await p.getByRole("radio", { name: "NFC-e" }).check();
    await esperarLeitura(p, () => doRelatorio("fiscal/notas").at(-1).searchParams.get("modelo"), "65");
    await p.getByRole("radio", { name: "Todas" }).check();

    await escolher("Vendas por período");
    await esperarGrade();
    const antes = pedidos.length;
    await p.getByLabel("Data inicial").fill("");
    await p.getByText("Informe a data inicial e a final.").waitFor();
    await p.waitForTimeout(400);
    assert.equal(pedidos.length, antes);
    await p.getByRole("button", { name: "Este mês" }).click();
    await p.locator("[data-grade] tr[data-linha]").first().waitFor();
  });

  test("ordem: DRE não ordena, Comissão em três estados; busca sem acento; 500 linhas e o total de todas", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await escolher("Resultado (DRE)");
    await p.locator("[data-grade] thead th").first().waitFor();
    assert.equal(await p.locator("[data-grade] thead button").count(), 0);
    await foto("04-relatorios-dre");

    await escolher("Comissão");
    const cabecalho = p.locator("[data-grade] thead th").nth(1);
    await cabecalho.getByRole("button").waitFor();
    assert.equal(await cabecalho.getByRole("button").getAttribute("title"), "Clique para ordenar");
    const estados = [];
    for (let i = 0; i < 3; i++) {
      await cabecalho.getByRole("button").click();
      estados.push(await cabecalho.getAttribute("aria-sort"));
    }
    assert.equal(estados[2], null);
    assert.deepEqual(new Set(estados.slice(0, 2)), new Set(["ascending", "descending"]));

    await escolher("Vendas por produto");
    await p.locator("[data-grade] tr[data-linha]").first().waitFor();
    await p.getByPlaceholder("Procurar na grade…").fill("acucar");
    await p.waitForTimeout(200);
    const achadas = await p.locator("[data-grade] tr[data-linha]").allInnerTexts();
    assert.equal(achadas.length, 1);
    assert.ok(achadas[0].includes("Açúcar cristal 1kg"), achadas[0]);
    await p.getByPlaceholder("Procurar na grade…").press("Escape");
    assert.equal(await p.getByPlaceholder("Procurar na grade…").inputValue(), "");

    await escolher("Posição de estoque");
    await p.getByText("Mostrando as primeiras 500 linhas; estreite o período para ver o restante.").waitFor();
    assert.equal(espacos(await p.locator("[data-rodape]").first().innerText()), "Total");
    await p.getByPlaceholder("Procurar na grade…").fill("Miudeza 12");
    await p.locator("[data-linhas]", { hasText: " de 500" }).waitFor();
    assert.equal(espacos(await p.locator("[data-rodape]").first().innerText()), "Total (de todas as linhas)");
    await foto("05-relatorios-500");
    await p.getByRole("button", { name: "Limpar a busca" }).click();
  });

  test("F5 busca de novo sem recarregar; Ctrl+P abre o PDF; PDF baixa ou salva pela janela; e-mail; recarga restaura", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await escolher("Vendas por período");
    await p.locator("[data-grade] tr[data-linha]").first().waitFor();
    await p.evaluate(() => (window.__marca = "mesma página"));
    const antes = doRelatorio("vendas/periodo").length;
    await p.locator("[data-titulo-relatorio]").click();
    await p.keyboard.press("F5");
    await esperarLeitura(p, () => doRelatorio("vendas/periodo").length, antes + 1);
    // and only one
    await p.waitForTimeout(500);
    assert.equal(doRelatorio("vendas/periodo").length, antes + 1);
    assert.equal(await p.evaluate(() => window.__marca), "mesma página");

    await p.keyboard.press("Control+p");
    const visor = p.getByRole("dialog", { name: "Vendas por período" });
    await visor.waitFor();
    // The PDF the viewer shows, read back from its frame.
    const base64 = await visor.locator("iframe").evaluate(async (f) => {
      const bytes = new Uint8Array(await (await fetch(f.src)).arrayBuffer());
      let s = "";
      for (const b of bytes) s += String.fromCharCode(b);
      return btoa(s);
    });
    const pdf = Buffer.from(base64, "base64");
    const arquivo = join(pastaDeArtefatos, "painel-relatorio.pdf");
    writeFileSync(arquivo, pdf);
    assert.match(execFileSync("pdftotext", [arquivo, "-"], { encoding: "utf8" }), /Vendas por período/);
    await foto("06-visualizador");
    await p.keyboard.press("Escape");
    await visor.waitFor({ state: "detached" });

    const nome = `vendas-por-periodo-${diaLocal()}.pdf`;
    const baixa = p.waitForEvent("download");
    await p.getByRole("button", { name: "PDF", exact: true }).click();
    assert.equal((await baixa).suggestedFilename(), nome);

    // The desktop window's save call, recorded by a stand-in.
    await p.evaluate(() => {
      window.tivra = {
        SalvarPDF: async (n, b64) => {
          window.__salvo = { n, inicio: atob(b64).slice(0, 5) };
          return "/home/loja/Documentos/" + n;
        },
      };
    });
    await p.getByRole("button", { name: "PDF", exact: true }).click();
    await p.locator("[data-situacao]", { hasText: "Salvo em /home/loja/Documentos/" + nome }).waitFor();
    assert.deepEqual(await p.evaluate(() => window.__salvo), { n: nome, inicio: "%PDF-" });
    await p.evaluate(() => delete window.tivra);

    await p.getByRole("button", { name: "Enviar por e-mail" }).click();
    const campo = p.getByLabel("Enviar o relatório para");
    await campo.fill("contador@boavista.com.br");
    await p.getByRole("button", { name: "Enviar o PDF" }).click();
    await p.locator("[data-situacao]", { hasText: "O envio por Gmail não está configurado neste servidor" }).waitFor();
    assert.equal(await campo.isVisible(), true);
    await foto("07-email");
    await campo.press("Escape");
    await campo.waitFor({ state: "detached" });

    await escolher("Vendas por horário");
    await p.getByRole("radio", { name: "Dia da semana" }).check();
    await p.reload();
    await p.locator("[data-titulo-relatorio]", { hasText: "Vendas por horário" }).waitFor();
    assert.equal(await p.getByRole("radio", { name: "Dia da semana" }).isChecked(), true);
  });
});
