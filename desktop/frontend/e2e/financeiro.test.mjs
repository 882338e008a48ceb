// End-to-end: the financial screen in Debian's Chromium against the real API server and a fresh
// database. The tests run in order and share one browser; each builds on the previous ones.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { encerrar, entrarNaInterface, esperarContagem, pastaDeArtefatos, prepararMercadinho } from "./ambiente.mjs";
import { espacos, moeda } from "./balcao.mjs";

const ADMIN = { nome: "Fernanda Lima", usuario: "fernanda", senha: "Contas2024" };

let amb = null;
let motivo = null;
let api = null;

/** Today in the shop's zone, as YYYY-MM-DD. */
const hoje = () => new Date().toLocaleDateString("sv-SE", { timeZone: "America/Sao_Paulo" });

before(async () => {
  const r = await prepararMercadinho(ADMIN);
  if (r.pular) return void (motivo = r.pular);
  amb = r;
  api = r.cliente;

  await entrarNaInterface(amb, ADMIN.usuario, ADMIN.senha);
  const p = amb.pagina;
  await p.getByRole("navigation", { name: "Menu principal" }).getByRole("link", { name: "Financeiro" }).click();
  await p.getByRole("heading", { level: 1, name: "Financeiro" }).waitFor();
});

after(() => encerrar(amb));

async function foto(nome) {
  await amb.pagina.waitForTimeout(200);
  await amb.pagina.screenshot({ path: join(pastaDeArtefatos, "financeiro-" + nome + ".png") });
}

async function titulos(filtro = "") {
  return (await api.pedir("GET", "/financeiro/contas-pagar?limit=100" + filtro)).corpo.data;
}

const aba = (nome) => amb.pagina.getByRole("tab", { name: nome });

describe("financeiro de ponta a ponta", () => {
  test("lança 100,00 em 3 parcelas com a prévia da última data", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await p.getByRole("button", { name: "Conta a pagar" }).click();
    const d = p.getByRole("dialog", { name: "Nova conta a pagar" });
    await d.getByLabel("Descrição").fill("Balança nova");
    await d.getByLabel("Valor").fill("100,00");
    await d.getByLabel("Vencimento").fill("2026-12-31");
    await d.getByLabel("Quantas vezes").selectOption("PARCELADO");
    await d.getByLabel("parcelas").fill("3");
    // Months clamp: two months after 31/12 is the last day of February.
    assert.equal(espacos(await d.getByTestId("previa").innerText()), "3 parcelas de R$ 33,33, de 31/12/2026 a 28/02/2027");
    await foto("01-nova-conta");
    await d.getByRole("button", { name: "Lançar" }).click();
    await d.waitFor({ state: "detached" });

    const lancados = (await titulos()).filter((x) => x.descricao === "Balança nova");
    assert.deepEqual(
      lancados.map((x) => [x.valor_original, x.vencimento.slice(0, 10), x.parcela, x.total_parcelas]),
      [
        ["33.34", "2026-12-31", 1, 3],
        ["33.33", "2027-01-31", 2, 3],
        ["33.33", "2027-02-28", 3, 3],
      ],
    );
    await p.getByRole("table", { name: "Contas a pagar" }).getByText("Balança nova").first().waitFor();
  });

  test("um título que vence hoje não aparece vencido e é quitado com juros e multa (total 107,00)", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    const r = await api.pedir("POST", "/financeiro/contas-pagar", { descricao: "Aluguel da loja", valor: "100", vencimento: hoje() });
    assert.equal(r.status, 201);
    await p.reload();
    const linha = p.getByRole("row").filter({ hasText: "Aluguel da loja" });
    await linha.waitFor();
    assert.ok(!(await linha.innerText()).includes("vencido"), "vence hoje: não está vencido");

    await linha.getByRole("button", { name: "Pagar" }).click();
    const d = p.getByRole("dialog", { name: "Registrar pagamento" });
    assert.equal(await d.getByLabel("Principal").inputValue(), "100,00");
    await d.getByLabel("Juros").fill("5");
    await d.getByLabel("Multa").fill("2");
    assert.equal(espacos(await d.getByTestId("total-da-baixa").innerText()), "R$ 107,00");
    await foto("02-baixa");
    await d.getByRole("button", { name: "Quitar título" }).click();
    await d.waitFor({ state: "detached" });

    const [quitado] = (await titulos("&status=QUITADO")).filter((x) => x.descricao === "Aluguel da loja");
    const completo = (await api.pedir("GET", "/financeiro/contas-pagar/" + quitado.id)).corpo.data;
    assert.equal(completo.juros, "5");
    assert.equal(completo.multa, "2");
    assert.equal(completo.transacoes[0].valor_efetivo, "107");
  });

  test("o pagamento é estornado no detalhe do título", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await p.getByRole("combobox").first().selectOption("TODOS");
    await p.getByRole("row").filter({ hasText: "Aluguel da loja" }).getByText("Aluguel da loja").click();
    const d = p.getByRole("dialog", { name: "Aluguel da loja" });
    const pagamento = d.getByTestId("transacao");
    await pagamento.getByRole("button", { name: "Estornar" }).click();
    await d.getByLabel("Motivo do estorno (o valor volta a ficar em aberto)").fill("pagamento lançado em duplicidade");
    await d.getByRole("button", { name: "Estornar" }).click();
    await pagamento.getByText("Estornado", { exact: true }).waitFor();
    await pagamento.getByText(/— pagamento lançado em duplicidade/).waitFor();
    await foto("03-estorno");
    await p.keyboard.press("Escape");

    const [titulo] = (await titulos()).filter((x) => x.descricao === "Aluguel da loja");
    assert.equal(titulo.status, "ABERTO");
    assert.equal(titulo.saldo, "100");
  });

  test("o extrato risca o estorno e seus totais o deixam de fora", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    const [parcela] = (await titulos()).filter((x) => x.descricao === "Balança nova");
    const b = await api.pedir("POST", `/financeiro/contas-pagar/${parcela.id}/baixar`, { valor: "10", forma: "PIX" });
    assert.equal(b.status, 200);

    await aba("Extrato").click();
    const tabela = p.getByRole("table", { name: "Extrato" });
    const estornada = tabela.locator("tr[data-estornada]");
    await estornada.waitFor();
    assert.match(await estornada.innerText(), /Aluguel da loja[\s\S]*Estornado — pagamento lançado em duplicidade/);
    assert.equal(await estornada.getByText("Aluguel da loja").evaluate((e) => getComputedStyle(e).textDecorationLine), "line-through");
    const totais = espacos(await p.getByTestId("totais-do-extrato").innerText());
    assert.equal(totais, "Entrou R$ 0,00 · Saiu R$ 10,00 · Resultado -R$ 10,00");
    const doServidor = (await api.pedir("GET", `/financeiro/transacoes/totais?inicio=${hoje().slice(0, 8)}01&fim=${hoje()}`)).corpo.data;
    assert.deepEqual(doServidor, { entrou: "0", saiu: "10", resultado: "-10" });
    await foto("04-extrato");
  });

  test("os cartões mostram o que /resumo responde", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await p.reload();
    const r = (await api.pedir("GET", "/financeiro/resumo")).corpo.data;
    const cartao = (nome) => p.getByRole("button", { name: nome });
    await cartao("A pagar hoje").waitFor();
    assert.match(espacos(await cartao("A pagar hoje").innerText()), new RegExp(moeda(r.pagar.hoje).replace("$", "\\$")));
    assert.equal(r.pagar.hoje, "100");
    assert.match(espacos(await cartao("A pagar vencido").innerText()), new RegExp(moeda(r.pagar.vencido).replace("$", "\\$") + " " + (r.pagar.qtd_vencido === 0 ? "nenhuma conta" : "")));
    const previsto = espacos(await p.getByRole("group", { name: "Previsto em 30 dias" }).innerText());
    assert.ok(previsto.includes(moeda(r.previsto_30_dias)), previsto + " ≠ " + r.previsto_30_dias);
    assert.ok(previsto.includes("sai " + moeda(r.pagar.proximos_30_dias)), previsto);

    await cartao("A pagar hoje").click();
    const linhas = p.getByRole("table", { name: "Contas a pagar" }).getByRole("row");
    await p.getByRole("table", { name: "Contas a pagar" }).getByText("Aluguel da loja").waitFor();
    // The unfiltered list also holds it: wait for the filter to take, not for the row.
    await esperarContagem(linhas, 2); // header and the one due today
    await foto("05-cartoes");
  });

  test("o fluxo de 90 dias vem em semanas", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await api.pedir("POST", "/financeiro/contas-receber", { descricao: "Serviço de entrega", valor: "250", vencimento: hoje() });
    await aba("Fluxo de caixa").click();
    await p.getByRole("button", { name: "90 dias" }).click();
    const tabela = p.getByRole("table", { name: "Fluxo de caixa" });
    await tabela.getByRole("columnheader", { name: "Semana" }).waitFor();
    const rotulos = await tabela.locator("tbody tr td:first-child").allInnerTexts();
    assert.ok(rotulos.length > 0 && rotulos.every((r) => /^sem\. \d{2}\/\d{2}$/.test(r)), rotulos.join(","));
    await p.getByRole("img", { name: "Gráfico do fluxo de caixa" }).waitFor();
    const d = new Date(hoje() + "T12:00:00Z");
    d.setUTCDate(d.getUTCDate() + 90);
    const fim = d.toISOString().slice(0, 10);
    const rel = (await api.pedir("GET", `/relatorios/financeiro/fluxo?inicio=${hoje()}&fim=${fim}`)).corpo.data;
    const totais = espacos(await p.getByTestId("totais-do-fluxo").innerText());
    assert.ok(totais.startsWith(`Entra ${moeda(rel.totais.a_receber)} · Sai ${moeda(rel.totais.a_pagar)}`), totais);
    await foto("06-fluxo");
  });

  test("uma categoria é criada, renomeada e desativada", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await aba("Categorias").click();
    const despesas = p.getByRole("region", { name: "Despesas" });
    await despesas.getByText("Nenhuma categoria.").waitFor();
    await despesas.getByRole("button", { name: "Nova" }).click();
    await despesas.getByLabel("Nova categoria em Despesas").fill("E");
    assert.equal(await despesas.getByRole("button", { name: "Confirmar" }).isDisabled(), true);
    await despesas.getByLabel("Nova categoria em Despesas").fill("Energia");
    await despesas.getByLabel("Nova categoria em Despesas").press("Enter");
    await despesas.getByText("Energia", { exact: true }).waitFor();

    await despesas.getByRole("button", { name: "Renomear Energia" }).click();
    await despesas.getByLabel("Novo nome de Energia").fill("Energia elétrica");
    await despesas.getByLabel("Novo nome de Energia").press("Enter");
    const nome = despesas.getByText("Energia elétrica", { exact: true });
    await nome.waitFor();
    await despesas.getByRole("button", { name: "Desativar" }).click();
    await despesas.getByRole("button", { name: "Reativar" }).waitFor();
    assert.equal(await nome.evaluate((e) => getComputedStyle(e).textDecorationLine), "line-through");
    const cats = (await api.pedir("GET", "/financeiro/categorias?limit=200")).corpo.data;
    assert.deepEqual(cats.map((c) => [c.nome, c.tipo, c.ativo]), [["Energia elétrica", "DESPESA", false]]);
    await foto("07-categorias");
  });
});
