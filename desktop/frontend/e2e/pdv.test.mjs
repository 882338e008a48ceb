// End-to-end: the counter in Debian's Chromium against the real API server and a fresh database:
// the Pix key, a cash shift, a sale rung up from the keyboard and paid in cash and by Pix QR,
// the closing, then the sales history, reopening, the Pix test and the desktop window's drawer
// and printer through a recording stand-in. The tests run in order and share one browser.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { clienteDireto, encerrar, entrarNaInterface, esperarContagem, esperarLeitura, esperarValor, pastaDeArtefatos, prepararCaixa } from "./ambiente.mjs";
import { abrirCaixa as abrirCaixaDoBalcao, abrirPdv, bipar as biparNoBalcao, espacos, lerQr, linhasDaVenda, moeda } from "./balcao.mjs";

const ADMIN = { nome: "Joana Prado", usuario: "joana", senha: "Caixa2024" };
const CPF = "52998224725";

let amb = null;
let motivo = null;
let api = null;
const produtos = {};

before(async () => {
  const r = await prepararCaixa(ADMIN, [
    ["A001", "Arroz tipo 1 5kg", "12.5"],
    ["B001", "Feijão carioca 1kg", "7.25"],
  ]);
  if (r.pular) {
    motivo = r.pular;
    console.log("suíte de ponta a ponta pulada: " + motivo);
    return;
  }
  amb = r;
  api = r.cliente;
  Object.assign(produtos, r.produtos);

  await entrarNaInterface(amb, ADMIN.usuario, ADMIN.senha);
});

after(() => encerrar(amb));

async function foto(nome, alvo = amb.pagina) {
  await amb.pagina.waitForTimeout(150);
  const caminho = join(pastaDeArtefatos, "pdv-" + nome + ".png");
  await alvo.screenshot({ path: caminho });
  return caminho;
}

/** The EMV fields of a BR Code, top level only. */
function campos(codigo) {
  const r = {};
  for (let i = 0; i < codigo.length; ) {
    const id = codigo.slice(i, i + 2);
    const n = Number(codigo.slice(i + 2, i + 4));
    r[id] = codigo.slice(i + 4, i + 4 + n);
    i += 4 + n;
  }
  return r;
}

async function ir(caminho) {
  await amb.pagina.goto(amb.web + caminho);
}

const abrirCaixa = (fundo) => abrirCaixaDoBalcao(amb, fundo);
const bipar = (codigo) => biparNoBalcao(amb.pagina, codigo);
const linhas = () => linhasDaVenda(amb.pagina);

async function vendaPorDinheiro(valorDoProduto) {
  const p = amb.pagina;
  await abrirPdv(amb);
  await bipar("B001");
  await linhas().first().waitFor();
  await p.keyboard.press("F2");
  const d = p.getByRole("dialog", { name: "Finalizar venda" });
  await esperarValor(d.getByRole("textbox").first(), valorDoProduto);
  await p.keyboard.press("Enter");
  await d.getByRole("button", { name: "CONFIRMAR VENDA" }).click();
  const concluida = p.getByRole("dialog", { name: "Venda realizada com sucesso!" });
  await concluida.waitFor();
  return concluida;
}

describe("o caixa de ponta a ponta", () => {
  test("um turno inteiro: chave Pix, abertura, venda pelo teclado com dinheiro e Pix por QR, fechamento que confere", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;

    // 1. The shop's CPF Pix key.
    await ir("/configuracoes?secao=pix");
    await p.getByLabel("Tipo de chave").selectOption("CPF");
    await p.getByLabel("Chave", { exact: true }).fill(CPF);
    await p.getByLabel("Nome do recebedor").fill("Mercadinho Boa Vista");
    await p.getByLabel("Cidade").fill("São Paulo");
    await p.getByRole("button", { name: "Salvar" }).click();
    await p.getByText("Chave salva. O Pix do caixa já mostra o QR Code.").waitFor();
    await p.getByText("Chave CPF configurada").waitFor();

    // 2. The shift opens with a float of 100,00.
    await abrirCaixa("100,00");
    assert.equal(espacos(await p.getByTestId("saldo-esperado").innerText()), moeda(100));

    // 3. Keyboard only: A twice merges into one line of 2, then B.
    await abrirPdv(amb);
    await bipar("A001");
    await bipar("A001");
    await bipar("B001");
    // The busy mark and the sale the server answered reach the screen in separate renders.
    await esperarContagem(linhas(), 2);
    assert.match(espacos(await linhas().nth(0).innerText()), /Arroz tipo 1 5kg.*2 UN.*R\$ 25,00/);
    assert.match(espacos(await linhas().nth(1).innerText()), /Feijão carioca 1kg.*1 UN.*R\$ 7,25/);
    assert.equal(espacos(await p.getByTestId("total-da-venda").first().innerText()), moeda(32.25));
    await foto("01-venda");

    // 4. F2: 20,00 in cash with 50,00 received, the rest by Pix.
    await p.keyboard.press("F2");
    const d = p.getByRole("dialog", { name: "Finalizar venda" });
    const valor = d.getByLabel("Valor", { exact: true });
    await esperarValor(valor, "32,25");
    await valor.fill("20,00");
    // Less than the value handed over is refused where it was typed, and nothing is added.
    const recebido = d.getByLabel("Recebido");
    await recebido.fill("10,00");
    await p.keyboard.press("Enter");
    await d.getByRole("alert").filter({ hasText: "O valor recebido não pode ser menor que o valor do pagamento" }).waitFor();
    assert.equal(await recebido.evaluate((e) => e === document.activeElement), true);
    assert.equal(await d.getByRole("list", { name: "Pagamentos" }).count(), 0);
    await recebido.fill("50,00");
    await d.getByText("Troco").first().waitFor();
    await p.keyboard.press("Enter");
    await d.getByText(/recebido R\$\s50,00 · troco R\$\s30,00/).waitFor();
    await esperarValor(valor, "12,25");
    await d.getByRole("button", { name: "Pix", exact: true }).click();
    await d.getByRole("button", { name: "Adicionar pagamento" }).click();

    // 5. The QR on the screen is exactly the server's code for this amount and sale.
    const qr = d.getByTestId("qr-do-pix");
    await qr.waitFor();
    const vendaId = await p.evaluate(() => JSON.parse(localStorage.getItem("pdv.venda-aberta")).state.vendaId);
    const doServidor = await api.pedir("GET", `/pix/qrcode?valor=12.25&venda_id=${vendaId}`);
    assert.equal(doServidor.status, 200, JSON.stringify(doServidor.corpo));
    const lido = lerQr(await foto("02-qr", qr));
    assert.equal(lido, doServidor.corpo.data.codigo);
    assert.equal(campos(lido)["54"], "12.25");

    // 6. Pix received: the change to hand back is shown.
    await d.getByRole("button", { name: "Pix recebido" }).click();
    assert.equal(espacos(await d.getByTestId("troco-a-devolver").innerText()), moeda(30));
    await foto("03-troco");

    // 7. Confirmed: the post-sale dialog shows the server's change.
    await d.getByRole("button", { name: "CONFIRMAR VENDA" }).click();
    const concluida = p.getByRole("dialog", { name: "Venda realizada com sucesso!" });
    await concluida.waitFor();
    const venda = (await api.pedir("GET", "/vendas/" + vendaId)).corpo.data;
    assert.equal(venda.status, "FINALIZADA");
    assert.equal(Number(venda.troco), 30);
    assert.equal(espacos(await concluida.getByTestId("troco-da-venda").innerText()), moeda(venda.troco));
    // outside the desktop window: no drawer, no print button
    assert.equal(await concluida.getByRole("button", { name: /Imprimir/ }).count(), 0);

    // 8. Enter leaves an empty sale.
    await p.keyboard.press("Enter");
    await concluida.waitFor({ state: "detached" });
    await p.getByText("Nenhum item na venda").waitFor();
    assert.equal(await p.evaluate(() => JSON.parse(localStorage.getItem("pdv.venda-aberta")).state.vendaId), null);

    // 9. The closing: float plus the cash part, one cash and one Pix receipt, counted amount agrees.
    await ir("/caixa");
    await p.getByText("Dinheiro esperado na gaveta").waitFor();
    assert.equal(espacos(await p.getByTestId("saldo-esperado").innerText()), moeda(120));
    const formas = p.getByRole("region", { name: "Recebimentos por forma" });
    assert.match(espacos(await formas.locator("[data-forma=DINHEIRO]").innerText()), /^Dinheiro 1×/);
    assert.match(espacos(await formas.locator("[data-forma=PIX]").innerText()), /^Pix 1×/);
    assert.equal(await p.getByRole("button", { name: "Abrir gaveta" }).count(), 0);
    await p.getByRole("button", { name: "Fechar caixa" }).click();
    const f = p.getByRole("dialog", { name: "Fechar caixa" });
    await f.getByLabel("Dinheiro contado na gaveta").fill("120,00");
    assert.equal(espacos(await f.getByTestId("diferenca").innerText()), "Confere " + moeda(0));
    await f.getByRole("button", { name: "Fechar caixa" }).click();
    await f.getByText(/O turno será encerrado com R\$\s120,00 contados\. Não há como reabrir/).waitFor();
    await foto("04-fechamento");
    await f.getByRole("button", { name: "Confirmar fechamento" }).click();
    await p.getByText("Nenhum turno aberto neste terminal.").waitFor();
    const sessoes = (await api.pedir("GET", "/caixas/sessoes?status=FECHADA&limit=5")).corpo.data;
    assert.equal(sessoes.length, 1);
    assert.equal(Number(sessoes[0].diferenca), 0);
    assert.equal(Number(sessoes[0].valor_fechamento_informado), 120);
  });

  test("Testar com R$ 0,01 mostra um QR de um centavo", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await ir("/configuracoes?secao=pix");
    await p.getByRole("button", { name: "Testar com R$ 0,01" }).click();
    const qr = p.getByTestId("qr-de-teste");
    await qr.waitFor();
    const lido = lerQr(await foto("05-teste-pix", qr.getByRole("img", { name: "QR Code do Pix" })));
    assert.equal(campos(lido)["54"], "0.01");
  });

  test("com o turno aberto, a venda aparece em Vendas, reabre no PDV com o mesmo número e finaliza de novo", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await abrirCaixa("50,00");
    const concluida = await vendaPorDinheiro("7,25");
    const numero = Number((await concluida.getByText(/^Venda nº/).innerText()).match(/nº (\d+)/)[1]);
    await p.keyboard.press("Enter");

    await ir("/vendas");
    const linha = p.getByRole("row", { name: new RegExp(`^${numero} `) });
    await linha.waitFor();
    await linha.click();
    const det = p.getByRole("dialog", { name: `Venda nº ${numero}` });
    await det.getByText("Finalizada").first().waitFor();
    p.once("dialog", (dlg) => dlg.accept());
    await det.getByRole("button", { name: "Reabrir para editar no PDV" }).click();
    await p.waitForURL(/\/pdv$/);
    await p.getByText(`Editando a venda nº ${numero}`).waitFor();
    await p.keyboard.press("F2");
    const d = p.getByRole("dialog", { name: "Finalizar venda" });
    await d.getByLabel("Valor", { exact: true }).waitFor();
    await p.keyboard.press("Enter");
    await d.getByRole("button", { name: "CONFIRMAR VENDA" }).click();
    const de_novo = p.getByRole("dialog", { name: "Venda realizada com sucesso!" });
    await de_novo.getByText(new RegExp(`^Venda nº ${numero} ·`)).waitFor();
    await p.keyboard.press("Enter");
  });

  test("uma venda aberta cujo registro o terminal perdeu volta ao PDV com os seus itens", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await abrirPdv(amb);
    await bipar("A001");
    await linhas().first().waitFor();
    const guardada = () => p.evaluate(() => JSON.parse(localStorage.getItem("pdv.venda-aberta") ?? "null")?.state?.vendaId ?? null);
    const vendaId = await guardada();
    assert.ok(vendaId);
    // another browser profile, or a cleared cache: the terminal no longer knows its sale
    await p.evaluate(() => localStorage.removeItem("pdv.venda-aberta"));
    await p.reload();
    await linhas().first().getByText("Arroz tipo 1 5kg").waitFor();
    assert.equal(await guardada(), vendaId);
    await bipar("B001");
    await esperarContagem(linhas(), 2);
    const abertas = (await api.pedir("GET", "/vendas?status=ABERTA")).corpo.data;
    assert.deepEqual(abertas.map((v) => v.id), [vendaId]);

    await p.keyboard.press("F2");
    const d = p.getByRole("dialog", { name: "Finalizar venda" });
    await esperarValor(d.getByLabel("Valor", { exact: true }), "19,75");
    await p.keyboard.press("Enter");
    await d.getByRole("button", { name: "CONFIRMAR VENDA" }).click();
    const concluida = p.getByRole("dialog", { name: "Venda realizada com sucesso!" });
    await concluida.waitFor();
    await p.keyboard.press("Enter");
    await concluida.waitFor({ state: "detached" });
    assert.equal((await api.pedir("GET", "/vendas/" + vendaId)).corpo.data.status, "FINALIZADA");
  });

  test("nas configurações, um supervisor fecha o turno de outro operador com a gaveta conferida", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    const filiais = (await api.pedir("GET", "/filiais?limit=10")).corpo.data;
    const caixa2 = await api.pedir("POST", "/caixas", { codigo: "02", nome: "Caixa 2", branch_id: filiais[0].id });
    assert.equal(caixa2.status, 201, JSON.stringify(caixa2.corpo));
    const perfil = await api.pedir("POST", "/perfis", { nome: "Operador de caixa", permission_codes: ["cash.read", "cash.open", "sales.create"] });
    assert.equal(perfil.status, 201, JSON.stringify(perfil.corpo));
    const u = await api.pedir("POST", "/usuarios", {
      nome: "Rui Teixeira",
      email: "rui@boavista.com.br",
      username: "rui",
      password: "Operador2024",
      role_ids: [perfil.corpo.data.id],
      branch_id: filiais[0].id,
    });
    assert.equal(u.status, 201, JSON.stringify(u.corpo));
    const rui = clienteDireto(amb.api);
    assert.equal((await rui.entrar("rui", "Operador2024")).status, 200);
    const aberta = await rui.pedir("POST", "/caixas/sessoes", { cash_register_id: caixa2.corpo.data.id, valor_abertura: "30" });
    assert.equal(aberta.status, 201, JSON.stringify(aberta.corpo));

    await ir("/configuracoes?secao=caixas");
    const linha = p.getByRole("listitem").filter({ hasText: "Caixa 2 · Rui Teixeira" });
    await linha.waitFor();
    await p.getByRole("listitem").filter({ hasText: "Caixa 1 · " + ADMIN.nome + " (você)" }).waitFor();
    await linha.getByRole("button", { name: "Fechar turno" }).click();
    const f = p.getByRole("dialog", { name: "Fechar turno · Caixa 2" });
    await f.getByText("Você está fechando o turno de Rui Teixeira.", { exact: false }).waitFor();
    await f.getByLabel("Dinheiro contado na gaveta").fill("30");
    await f.getByRole("button", { name: "Fechar caixa" }).click();
    await f.getByRole("button", { name: "Confirmar fechamento" }).click();
    await p.getByText("Turno do Caixa 2 fechado. Gaveta conferida sem diferença.").waitFor();
    await foto("06-turno-de-outro");
    const s = (await api.pedir("GET", "/caixas/sessoes/" + aberta.corpo.data.id)).corpo.data;
    assert.equal(s.status, "FECHADA");
    assert.equal(Number(s.diferenca), 0);
    // The message comes before the open shifts are read again; only Rui's leaves the list.
    await esperarContagem(p.getByRole("listitem").filter({ hasText: "Caixa 2 · Rui Teixeira" }), 0);
    await p.getByRole("listitem").filter({ hasText: "Caixa 1 · " + ADMIN.nome + " (você)" }).waitFor();
  });

  test("na janela do aplicativo, a venda em dinheiro abre a gaveta uma vez e o fechamento imprime uma vez", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    // A recording stand-in for the window's bound methods, present from the first script on.
    await p.addInitScript(() => {
      const chamadas = JSON.parse(sessionStorage.getItem("chamadas") ?? "[]");
      const gravar = (nome, arg) => {
        chamadas.push({ nome, arg });
        sessionStorage.setItem("chamadas", JSON.stringify(chamadas));
        return Promise.resolve();
      };
      window.tivra = {
        LerConfiguracao: () => Promise.resolve({ servidor: localStorage.getItem("tivra.servidor") }),
        AbrirGaveta: () => gravar("AbrirGaveta"),
        ImprimirComprovante: (c) => gravar("ImprimirComprovante", c),
        ImprimirDanfe: (c) => gravar("ImprimirDanfe", c),
        ImprimirFechamento: (c) => gravar("ImprimirFechamento", c),
        ImprimirPix: (c) => gravar("ImprimirPix", c),
      };
    });
    const chamadas = () => p.evaluate(() => JSON.parse(sessionStorage.getItem("chamadas") ?? "[]"));
    const concluida = await vendaPorDinheiro("7,25");
    await concluida.getByRole("button", { name: "Imprimir comprovante (não fiscal)" }).waitFor();
    // The drawer opens from an effect of the finished sale; then nothing else may follow.
    const nomes = async () => JSON.stringify((await chamadas()).map((c) => c.nome));
    await esperarLeitura(p, nomes, JSON.stringify(["AbrirGaveta"]));
    await p.waitForTimeout(300);
    assert.deepEqual((await chamadas()).map((c) => c.nome), ["AbrirGaveta"]);
    await p.keyboard.press("Enter");

    await ir("/caixa");
    await p.getByRole("button", { name: "Abrir gaveta" }).waitFor();
    const sessao = (await api.pedir("GET", "/caixas/sessoes/atual")).corpo.data;
    await p.getByRole("button", { name: "Fechar caixa" }).click();
    const f = p.getByRole("dialog", { name: "Fechar caixa" });
    await f.getByLabel("Dinheiro contado na gaveta").fill("70,00");
    await f.getByRole("button", { name: "Fechar caixa" }).click();
    await f.getByRole("button", { name: "Confirmar fechamento" }).click();
    await p.getByText("Fechamento enviado à impressora.").waitFor();
    await p.waitForTimeout(300);
    const impressoes = (await chamadas()).filter((c) => c.nome === "ImprimirFechamento");
    assert.equal(impressoes.length, 1);
    const reg = impressoes[0].arg;
    const fechada = (await api.pedir("GET", "/caixas/sessoes/" + sessao.id)).corpo.data;
    const r = fechada.resumo ?? {};
    assert.equal(fechada.status, "FECHADA");
    assert.equal(reg.empresa, "Mercadinho Boa Vista Ltda");
    assert.equal(reg.caixa, "Caixa 1");
    assert.equal(reg.operador, ADMIN.nome);
    assert.equal(reg.aberta_em, fechada.aberta_em);
    assert.equal(Number(reg.abertura), 50);
    assert.equal(Number(reg.vendas_dinheiro), Number(r.vendas_dinheiro));
    assert.equal(Number(reg.esperado), Number(fechada.valor_fechamento_calculado));
    assert.equal(Number(reg.contado), 70);
    assert.equal(Number(reg.diferenca), Number(fechada.diferenca));
    assert.equal(Number(reg.diferenca), 70 - Number(fechada.valor_fechamento_calculado));
    assert.deepEqual(
      reg.formas.map((x) => [x.descricao, x.quantidade, Number(x.valor)]),
      (r.por_forma ?? []).map((x) => [x.forma === "DINHEIRO" ? "Dinheiro" : x.forma, x.quantidade, Number(x.valor)]),
    );
    await p.getByRole("button", { name: "Imprimir de novo" }).waitFor();
  });
});
