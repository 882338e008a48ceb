// The shop the fiscal suites issue from: one company with its fiscal data, a product, a
// customer for NF-e, the branch's fiscal settings, and finalised sales to issue notes of.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { clienteDireto, prepararLoja, sqlNoBanco } from "./ambiente.mjs";

export const ADMIN_FISCAL = { nome: "Helena Prado", usuario: "helena", senha: "Fiscal2024" };
export const CNPJ_FISCAL = "11222333000181";

/**
 * `prepararLoja` for the fiscal shop, then its fiscal data and the branch settings
 * (`configuracao`, homologation by default). Answers `{ pular }` or `{ amb, api }`, `api`
 * logged in as the administrator.
 */
export async function prepararLojaFiscal({ ambiente = {}, configuracao = { provider: "SIMULADO" } } = {}) {
  const amb = await prepararLoja({ cnpj: CNPJ_FISCAL, razao_social: "Prado Utilidades Ltda", email: "contato@prado.com.br", uf: "SP" }, ADMIN_FISCAL, {
    ambiente: { FISCAL_ENCRYPTION_KEY: randomBytes(32).toString("hex"), ...ambiente },
  });
  if (amb.pular) return amb;
  const api = clienteDireto(amb.api);
  const login = await api.entrar(ADMIN_FISCAL.usuario, ADMIN_FISCAL.senha);
  assert.equal(login.status, 200, JSON.stringify(login.corpo));
  sqlNoBanco(
    amb.banco,
    `UPDATE companies SET inscricao_estadual = '110042490114', codigo_ibge = '3550308', cidade = 'São Paulo',
       logradouro = 'Rua A', numero = '1', bairro = 'Centro', cep = '01001000', regime_tributario = 'SIMPLES_NACIONAL';
     INSERT INTO customers (company_id, nome, cpf_cnpj, logradouro, numero, bairro, cidade, uf, cep, codigo_ibge)
       SELECT id, 'Maria Souza', '52998224725', 'Rua B', '2', 'Centro', 'São Paulo', 'SP', '01002000', '3550308' FROM companies;
     INSERT INTO products (company_id, codigo, descricao, ncm, preco_venda) SELECT id, 'CAF', 'Café torrado 500g', '09012100', 20 FROM companies;`,
  );
  const filial = (await api.pedir("GET", "/auth/filiais")).corpo.data[0];
  const cfg = await api.pedir("PUT", "/fiscal/configuracoes", { branch_id: filial.id, ambiente: "HOMOLOGACAO", ...configuracao });
  assert.equal(cfg.status, 200, JSON.stringify(cfg.corpo));
  return { amb, api };
}

/** A finalised sale of two coffees paid in cash (R$ 40), to the customer when `cliente`; its id. */
export function vendaDeCafe(banco, numero, cliente = false) {
  return sqlNoBanco(
    banco,
    `WITH c AS (SELECT id FROM customers WHERE ${cliente})
     , v AS (INSERT INTO sales (company_id, branch_id, customer_id, numero, serie, status, subtotal, total, finalizada_em)
             SELECT b.company_id, b.id, (SELECT id FROM c), ${numero}, '1', 'FINALIZADA', 40, 40, now() FROM branches b
             RETURNING id)
     , i AS (INSERT INTO sale_items (sale_id, product_id, sequencia, quantidade, preco_unitario, total, codigo, descricao, unidade)
             SELECT v.id, pr.id, 1, 2, 20, 40, 'CAF', 'Café torrado 500g', 'UN' FROM v, products pr WHERE pr.codigo = 'CAF')
     , pg AS (INSERT INTO sale_payments (sale_id, forma, valor) SELECT id, 'DINHEIRO', 40 FROM v)
     SELECT id FROM v`,
  );
}

/** Issues a note of model `modelo` (an NF-e goes to the customer) for a new sale; the note. */
export async function emitirVenda(amb, api, numero, modelo) {
  const r = await api.chamar("POST", "/fiscal/documentos", { sale_id: vendaDeCafe(amb.banco, numero, modelo === 55), modelo });
  assert.equal(r.status, 201, JSON.stringify(r.corpo));
  return r.corpo.data;
}

/** The detail dialog of a note, found by its key in the documents list. */
export async function abrirDetalheDaNota(amb, nota, p = amb.pagina) {
  await p.goto(amb.web + "/fiscal");
  await p.getByRole("heading", { level: 1, name: "Fiscal" }).waitFor();
  if (nota.modelo === 55) await p.getByRole("radio", { name: "NF-e" }).click();
  await p.getByPlaceholder("44 dígitos").fill(nota.chave);
  await p.getByRole("button", { name: "Buscar" }).click();
  const tabela = p.getByRole("table", { name: "Documentos fiscais" });
  await tabela.locator("tbody tr").first().getByText(nota.chave.replace(/(\d{4})(?=\d)/g, "$1 ")).waitFor();
  await tabela.locator("tbody tr").first().click();
  const d = p.getByRole("dialog", { name: (nota.modelo === 55 ? "NF-e" : "NFC-e") + " nº " + nota.numero });
  await d.waitFor();
  return d;
}
