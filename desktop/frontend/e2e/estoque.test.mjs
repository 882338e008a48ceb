// End to end: the stock screen in Debian's Chromium against the real API server and a fresh
// database. The company comes from the first-use setup route; products are written straight into
// the database, as this screen has no way to create them.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { clienteDireto, encerrar, entrarNaInterface, pastaDeArtefatos, prepararLoja, sqlNoBanco } from "./ambiente.mjs";

const ADMIN = { nome: "Rita Moraes", usuario: "rita", senha: "Estoque2024" };
const LEITOR = { nome: "Caio Lima", usuario: "caio", email: "caio@armazem.com.br", senha: "Leitura2024" };
const nb = "\u00a0";

let amb = null;
let motivo = null;
let api = null;
const produtos = {};

const sql = (texto, variaveis) => sqlNoBanco(amb.banco, texto, variaveis);

/**
 * While the products module is not part of this build, its list route (and the categories one)
 * answers 404; the screen then reads the same rows from the database through the browser's
 * request interception, in the shape of those routes. Once the routes exist, this does nothing.
 */
async function listasDoCatalogo() {
  const r = await fetch(amb.api + "/api/v1/produtos");
  const corpo = await r.json().catch(() => null);
  if (!(r.status === 404 && corpo?.error?.code === "ROUTE_NOT_FOUND")) return;
  const cors = { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "*", "Access-Control-Allow-Methods": "GET" };
  await amb.pagina.route(/\/api\/v1\/(produtos|categorias)(\?|$)/, async (rota) => {
    if (rota.request().method() === "OPTIONS") return rota.fulfill({ status: 204, headers: cors });
    const url = new URL(rota.request().url());
    const pagina = Math.max(1, Number(url.searchParams.get("page") ?? 1));
    const limite = Math.min(200, Math.max(1, Number(url.searchParams.get("limit") ?? 50)));
    let dados = [];
    let total = 0;
    if (url.pathname.endsWith("/produtos")) {
      const filtro = "deleted_at IS NULL AND ativo AND (:'busca' = '' OR texto_busca(descricao) LIKE '%' || texto_busca(:'busca') || '%' OR LOWER(codigo) LIKE '%' || LOWER(:'busca') || '%')";
      const busca = url.searchParams.get("search") ?? "";
      total = Number(sql(`SELECT COUNT(*) FROM products WHERE ${filtro}`, { busca }));
      dados = JSON.parse(
        sql(
          `SELECT COALESCE(json_agg(p ORDER BY p.descricao), '[]') FROM (SELECT id, codigo, descricao, unidade, controla_estoque,
             estoque_minimo::text AS estoque_minimo, estoque_maximo::text AS estoque_maximo FROM products WHERE ${filtro}
             ORDER BY descricao LIMIT ${limite} OFFSET ${(pagina - 1) * limite}) p`,
          { busca },
        ),
      );
    }
    const envelope = { success: true, data: dados, pagination: { page: pagina, limit: limite, total, total_pages: Math.ceil(total / limite) } };
    await rota.fulfill({ status: 200, headers: { ...cors, "Content-Type": "application/json" }, body: JSON.stringify(envelope) });
  });
}

function produto(codigo, descricao, minimo = 0) {
  return sql("INSERT INTO products (company_id, codigo, descricao, estoque_minimo) SELECT id, :'c', :'d', :'m' FROM companies RETURNING id", {
    c: codigo,
    d: descricao,
    m: String(minimo),
  });
}

async function foto(nome) {
  await amb.pagina.waitForTimeout(250);
  await amb.pagina.screenshot({ path: join(pastaDeArtefatos, nome + ".png"), fullPage: false });
}

const entrar = (usuario, senha) => entrarNaInterface(amb, usuario, senha);

const linha = (codigo) => amb.pagina.locator(`tr[data-produto="${codigo}"]`);

before(async () => {
  const r = await prepararLoja({ cnpj: "11.222.333/0001-81", razao_social: "Armazém Central Ltda", email: "contato@armazem.com.br", uf: "SP" }, ADMIN);
  if (r.pular) return void (motivo = r.pular);
  amb = r;
  api = clienteDireto(amb.api);
  await api.entrar(ADMIN.usuario, ADMIN.senha);
  const caixa = (await api.pedir("GET", "/perfis")).corpo.data.find((p) => p.nome === "Caixa");
  const novo = await api.pedir("POST", "/usuarios", {
    nome: LEITOR.nome,
    email: LEITOR.email,
    username: LEITOR.usuario,
    password: LEITOR.senha,
    role_ids: [caixa.id],
  });
  assert.equal(novo.status, 201, JSON.stringify(novo.corpo));

  produtos.arroz = produto("ARZ", "Arroz Agulhinha 5kg", 2);
  produtos.feijao = produto("FJO", "Feijão Carioca 1kg");
  // 205 balances that sort before the last product, so its balance lies past row 200.
  sql(`INSERT INTO products (company_id, codigo, descricao)
         SELECT c.id, 'XAR' || g, 'Xarope ' || lpad(g::text, 3, '0') FROM companies c, generate_series(1, 205) g;
       INSERT INTO inventories (company_id, branch_id, product_id, quantidade)
         SELECT p.company_id, b.id, p.id, 1 FROM products p JOIN branches b ON b.company_id = p.company_id
          WHERE p.codigo LIKE 'XAR%'`);
  produtos.ultimo = produto("ZZZ", "Zimbro em grão 100g");
  const e = await api.pedir("POST", "/estoque/entradas", { product_id: produtos.ultimo, quantidade: "7", custo_unitario: "3" });
  assert.equal(e.status, 201, JSON.stringify(e.corpo));
  await listasDoCatalogo();
});

after(() => encerrar(amb));

describe("estoque de ponta a ponta", () => {
  test("uma entrada de 5 a R$ 2 muda o Atual e o Custo médio", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await entrar(ADMIN.usuario, ADMIN.senha);
    await p.goto(amb.web + "/estoque");
    await p.getByRole("heading", { level: 1, name: "Estoque" }).waitFor();
    const arroz = linha("ARZ");
    await arroz.getByText("Sem estoque").waitFor();
    assert.equal((await arroz.locator('[data-coluna="custo"]').innerText()).trim(), "—");

    await arroz.getByRole("button", { name: "Entrada" }).click();
    const d = p.getByRole("dialog", { name: "Entrada de mercadoria" });
    await d.getByLabel("Quantidade que entrou").fill("5");
    await d.getByLabel("Custo unitário").fill("2");
    await d.getByText("Valor da entrada").waitFor();
    assert.equal((await d.locator('[data-previa="saldo-depois"]').innerText()).trim(), "5 UN");
    await foto("estoque-01-entrada");
    await d.getByRole("button", { name: "Registrar entrada" }).click();
    await d.waitFor({ state: "detached" });
    await arroz.locator('[data-coluna="atual"]', { hasText: "5 UN" }).waitFor();
    assert.equal((await arroz.locator('[data-coluna="custo"]').innerText()).trim(), `R$${nb}2,00`);
    await arroz.getByText("Normal").waitFor();

    const [m] = (await api.pedir("GET", "/estoque/movimentacoes?product_id=" + produtos.arroz)).corpo.data;
    assert.equal(m.tipo, "ENTRADA");
    assert.equal(m.custo_medio_posterior, "2");
    assert.equal(m.motivo, "Entrada manual");
  });

  test("a prévia do ajuste mede contra o saldo em mãos da filial e texto que não é número bloqueia", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    // 5 on hand, 2 of them held by an open sale.
    sql(`WITH i AS (UPDATE inventories SET quantidade_reservada = 2 WHERE product_id = :'p' RETURNING id)
         INSERT INTO inventory_reservations (inventory_id, documento_tipo, documento_id, quantidade)
         SELECT id, 'VENDA', gen_random_uuid(), 2 FROM i`, { p: produtos.arroz });
    await p.reload();
    const arroz = linha("ARZ");
    await arroz.getByText("ARZ · 2 reservado em vendas abertas").waitFor();
    assert.equal((await arroz.locator('[data-coluna="atual"]').innerText()).trim(), "3 UN");

    await arroz.getByRole("button", { name: "Contagem" }).click();
    const d = p.getByRole("dialog", { name: "Ajuste por contagem" });
    const botao = d.getByRole("button", { name: "Registrar ajuste" });
    await d.getByLabel("Motivo").fill("contagem do dia");
    await d.getByLabel("Quantidade contada").fill("5");
    await d.getByText("A contagem bate com o saldo atual — não há nada a ajustar.").waitFor();
    assert.equal(await botao.isDisabled(), true);
    await d.getByLabel("Quantidade contada").fill("1,2,3");
    await d.getByText("Número inválido").waitFor();
    assert.equal(await botao.isDisabled(), true);
    await d.getByLabel("Quantidade contada").fill("1.234,5");
    assert.equal((await d.locator('[data-previa="diferenca"]').innerText()).trim(), "+1.229,5");
    await d.getByLabel("Quantidade contada").fill("4");
    assert.equal((await d.locator('[data-previa="diferenca"]').innerText()).trim(), "-1");
    assert.equal((await d.locator('[data-previa="saldo-depois"]').innerText()).trim(), "4 UN");
    await foto("estoque-02-ajuste");
    await botao.click();
    await d.waitFor({ state: "detached" });
    await arroz.locator('[data-coluna="atual"]', { hasText: "2 UN" }).waitFor();
    const [m] = (await api.pedir("GET", "/estoque/movimentacoes?product_id=" + produtos.arroz)).corpo.data;
    assert.equal(m.tipo, "AJUSTE");
    assert.equal(m.quantidade, "-1");
  });

  test("o histórico mostra o mais recente primeiro", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await linha("ARZ").getByRole("button", { name: "Histórico" }).click();
    const d = p.getByRole("dialog", { name: "Movimentações · Arroz Agulhinha 5kg" });
    const linhas = d.getByRole("row");
    await linhas.nth(2).waitFor();
    const textos = await linhas.allInnerTexts();
    assert.match(textos[1], /Ajuste\s+contagem do dia\s+5\s+-1\s+4/);
    assert.match(textos[2], /Entrada\s+Entrada manual\s+0\s+\+5\s+5/);
    await foto("estoque-03-historico");
    await p.keyboard.press("Escape");
    await d.waitFor({ state: "detached" });
  });

  test("um produto cujo saldo fica além da linha 200 mostra o estoque real", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    const lista = (await api.pedir("GET", "/estoque?limit=500")).corpo;
    assert.equal(lista.pagination.total, 207);
    assert.ok(!lista.data.some((s) => s.product_id === produtos.ultimo), "o saldo do último não vem nas 200 primeiras linhas");
    await p.getByRole("searchbox", { name: "Buscar" }).fill("zimbro");
    await p.getByRole("button", { name: "Buscar", exact: true }).click();
    const ultimo = linha("ZZZ");
    await ultimo.locator('[data-coluna="atual"]', { hasText: "7 UN" }).waitFor();
    assert.equal((await ultimo.locator('[data-coluna="custo"]').innerText()).trim(), `R$${nb}3,00`);
    await ultimo.getByText("Normal").waitFor();
  });

  test("uma leitura de saldo que falha mostra o erro, não zero nem Sem estoque", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    const falha = new RegExp("/api/v1/estoque/produtos/" + produtos.feijao + "$");
    await p.route(falha, (rota) =>
      rota.request().method() === "OPTIONS"
        ? rota.fulfill({ status: 204, headers: { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "*" } })
        : rota.fulfill({
            status: 500,
            headers: { "Access-Control-Allow-Origin": "*", "Content-Type": "application/json" },
            body: JSON.stringify({ success: false, error: { code: "DATABASE_ERROR", message: "Erro ao acessar o banco de dados" } }),
          }),
    );
    await p.reload();
    const feijao = linha("FJO");
    await feijao.getByText("Erro ao acessar o banco de dados").waitFor();
    assert.equal(await feijao.getByText("Sem estoque").count(), 0);
    assert.equal(await feijao.getByText(/^0 UN$/).count(), 0);
    await linha("ARZ").locator('[data-coluna="atual"]', { hasText: "2 UN" }).waitFor();
    await foto("estoque-04-falha");
    await p.unroute(falha);
  });

  test("quem só lê o estoque não vê as ações", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await p.evaluate(() => localStorage.removeItem("pdv.sessao"));
    await entrar(LEITOR.usuario, LEITOR.senha);
    await p.goto(amb.web + "/estoque");
    const arroz = linha("ARZ");
    await arroz.getByRole("button", { name: "Histórico" }).waitFor();
    assert.equal(await p.getByRole("button", { name: "Entrada" }).count(), 0);
    assert.equal(await p.getByRole("button", { name: "Contagem" }).count(), 0);
    await p.getByRole("button", { name: "Movimentações" }).waitFor();
    await foto("estoque-05-leitor");
  });
});
