// End to end: a shop's first day as the default set-up leaves it — a database with no company.
// The interface opens the first-use wizard, the company is made with the CNPJ typed there, and
// the first sale's NFC-e is issued under that CNPJ.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { clienteDireto, encerrar, passarPeloAssistente, pastaDeArtefatos, preparar, sqlNoBanco } from "./ambiente.mjs";
import { abrirCaixa, abrirPdv, bipar, linhasDaVenda } from "./balcao.mjs";

const ADMIN = { nome: "Rita Moreira", usuario: "rita", senha: "Loja2024x" };
const CNPJ = "45723174000110";

let amb = null;
let motivo = null;

before(async () => {
  const r = await preparar();
  if (r.pular) return void (motivo = r.pular);
  amb = r;
});

after(() => encerrar(amb));

const foto = (nome) => amb.pagina.screenshot({ path: join(pastaDeArtefatos, "primeiro-dia-" + nome + ".png") });

test("do banco vazio ao assistente e à primeira NFC-e com o CNPJ digitado", async (t) => {
  if (!amb) return t.skip(motivo);
  const p = amb.pagina;
  const api = clienteDireto(amb.api);
  assert.equal(sqlNoBanco(amb.banco, "SELECT count(*) FROM companies"), "0");

  // The wizard opens by itself: no company yet.
  await passarPeloAssistente(
    amb,
    {
      documento: "45.723.174/0001-10",
      razao_social: "Armazém Moreira Ltda",
      nome_fantasia: "Armazém Moreira",
      email: "contato@armazemmoreira.com.br",
      cidade: "São Paulo",
      uf: "SP",
    },
    ADMIN,
    {
      depoisDaEmpresa: () => foto("01-empresa"),
      // The name has the focus; Voltar goes back to step 1 and stays there, keeping what was typed.
      antesDoAcesso: async () => {
        await p.keyboard.type(ADMIN.nome);
        assert.equal(await p.getByLabel("Seu nome").inputValue(), ADMIN.nome);
        await p.getByRole("button", { name: "Voltar" }).click();
        await p.getByRole("heading", { name: "Sua empresa" }).waitFor();
        assert.equal(await p.getByRole("heading", { name: "Seu acesso" }).count(), 0);
        assert.equal(await p.getByLabel("Razão social").inputValue(), "Armazém Moreira Ltda");
        await p.getByRole("button", { name: "Continuar" }).click();
        await p.getByRole("heading", { name: "Seu acesso" }).waitFor();
        assert.equal(await p.getByLabel("Seu nome").inputValue(), ADMIN.nome);
      },
    },
  );
  assert.equal(sqlNoBanco(amb.banco, "SELECT cnpj FROM companies"), CNPJ);

  // What the shop fills in later on its settings screens: fiscal address, the simulated
  // provider, a register and a product.
  assert.equal((await api.entrar(ADMIN.usuario, ADMIN.senha)).status, 200);
  sqlNoBanco(
    amb.banco,
    `UPDATE companies SET inscricao_estadual = '110042490114', codigo_ibge = '3550308', logradouro = 'Rua A',
       numero = '1', bairro = 'Centro', cep = '01001000', regime_tributario = 'SIMPLES_NACIONAL'`,
  );
  const filial = (await api.pedir("GET", "/auth/filiais")).corpo.data[0];
  const cfg = await api.pedir("PUT", "/fiscal/configuracoes", { branch_id: filial.id, ambiente: "HOMOLOGACAO", provider: "SIMULADO" });
  assert.equal(cfg.status, 200, JSON.stringify(cfg.corpo));
  const caixa = await api.pedir("POST", "/caixas", { codigo: "01", nome: "Caixa 1", branch_id: filial.id });
  assert.equal(caixa.status, 201, JSON.stringify(caixa.corpo));
  sqlNoBanco(
    amb.banco,
    `INSERT INTO products (company_id, codigo, descricao, ncm, preco_venda, controla_estoque)
       SELECT id, 'CAF', 'Café torrado 500g', '09012100', 20, false FROM companies`,
  );

  // The first sale, from the keyboard, paid in cash, and its NFC-e.
  await abrirCaixa(amb, "50,00");
  await abrirPdv(amb);
  await bipar(p, "CAF");
  await linhasDaVenda(p).first().waitFor();
  await p.keyboard.press("F2");
  const d = p.getByRole("dialog", { name: "Finalizar venda" });
  await d.waitFor();
  await p.keyboard.press("Enter");
  await d.getByRole("button", { name: "CONFIRMAR VENDA" }).click();
  const concluida = p.getByRole("dialog", { name: "Venda realizada com sucesso!" });
  await concluida.waitFor();
  await concluida.getByRole("button", { name: "Emitir NFC-e" }).click();
  await concluida.getByText(/NFC-e autorizada · nº \d+/).waitFor({ timeout: 30_000 });
  await foto("02-nfce");

  // The note's key carries the issuer's CNPJ (digits 7 to 20), and so does the stored XML.
  const [chave, xml] = sqlNoBanco(amb.banco, "SELECT chave || '|' || xml_retorno FROM fiscal_documents WHERE modelo = 65").split("|");
  assert.equal(chave.slice(6, 20), CNPJ, "chave " + chave);
  assert.ok(xml.includes(chave), "o XML guardado traz a chave: " + xml.slice(0, 200));
  assert.doesNotMatch(xml, /11222333000181/);
  assert.deepEqual(amb.erros, []);
});
