// End-to-end: bank slips in Debian's Chromium against the real API server. As shipped the
// slip screens are switched off; a test build switches them on and drives the whole chain
// against a fake bank on 127.0.0.1 that requires a client certificate (made here).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { MERCADINHO, entrarNaInterface, pastaDeArtefatos, prepararLoja, raizDaInterface } from "./ambiente.mjs";
import { espacos } from "./balcao.mjs";
import { autoridade, certificado } from "./certificados.mjs";

const ADMIN = { nome: "Fernanda Lima", usuario: "fernanda", senha: "Contas2024" };
const hoje = () => new Date().toLocaleDateString("sv-SE", { timeZone: "America/Sao_Paulo" });

/** The bank's authority and its server, and the shops' authority and the shop's client certificate, in `pasta`. */
function certificados(pasta) {
  const acBanco = autoridade(pasta, "ac-banco", "AC do banco de teste");
  const banco = certificado(pasta, "banco", "ac-banco", "127.0.0.1");
  const acLojas = autoridade(pasta, "ac-lojas", "AC das lojas de teste");
  const loja = certificado(pasta, "loja", "ac-lojas", "Mercadinho Boa Vista", 30);
  return { acBanco, banco, acLojas, loja };
}

/** The fake bank: token and the five calls, one state per slip. */
function bancoFalso(c) {
  const cobrancas = new Map();
  const vistos = [];
  const servidor = createServer({ key: c.banco.key, cert: c.banco.cert, ca: [c.acLojas], requestCert: true, rejectUnauthorized: true }, (req, res) => {
    let corpo = "";
    req.on("data", (d) => (corpo += d));
    req.on("end", () => {
      vistos.push({ metodo: req.method, url: req.url, sujeito: req.socket.getPeerCertificate()?.subject?.CN });
      const responder = (status, j) => {
        res.writeHead(status, { "Content-Type": "application/json" });
        res.end(j === undefined ? "" : JSON.stringify(j));
      };
      const base = "/cobranca/v3/cobrancas";
      if (req.url === "/oauth/v2/token") return responder(200, { access_token: "tk-e2e", expires_in: 3600 });
      if (req.headers.authorization !== "Bearer tk-e2e") return responder(401, { title: "sem token" });
      if (req.url === base && req.method === "POST") {
        const e = JSON.parse(corpo);
        const codigo = "e2e-" + (cobrancas.size + 1);
        cobrancas.set(codigo, { e, situacao: "A_RECEBER" });
        return responder(200, { codigoSolicitacao: codigo });
      }
      const [codigo, acao] = decodeURIComponent(req.url.slice(base.length + 1)).split("/");
      const cob = cobrancas.get(codigo);
      if (!cob) return responder(404, { title: "Cobrança não encontrada" });
      if (acao === "pdf") return responder(200, { pdf: Buffer.from("%PDF-1.4\n%%EOF\n").toString("base64") });
      if (acao === "cancelar") return (cob.situacao = "CANCELADO"), responder(202);
      if (acao === "pagar") {
        Object.assign(cob, { situacao: "RECEBIDO", origem: JSON.parse(corpo).pagarCom, data: hoje() });
        return responder(204);
      }
      return responder(200, {
        cobranca: { codigoSolicitacao: codigo, situacao: cob.situacao, dataSituacao: cob.data, valorTotalRecebido: cob.origem ? String(cob.e.valorNominal) : undefined, origemRecebimento: cob.origem },
        boleto: { nossoNumero: "123", codigoBarras: "07790000", linhaDigitavel: "07790.00009 01234.567890 12345.678901 1 99990000005000" },
        pix: { txid: "tx1", pixCopiaECola: "00020101021226990014br.gov.bcb.pix" },
      });
    });
  });
  return new Promise((ok) => servidor.listen(0, "127.0.0.1", () => ok({ servidor, vistos, url: "https://127.0.0.1:" + servidor.address().port })));
}

const entrar = (amb) => entrarNaInterface(amb, ADMIN.usuario, ADMIN.senha);

/** A customer with a full address and an open receivable of R$ 50,00. */
function contaComCliente(amb) {
  const pg = ["-h", process.env.TIVRA_TEST_PGHOST ?? "127.0.0.1", "-p", process.env.TIVRA_TEST_PGPORT ?? "55432", "-U", "postgres", "-d", amb.banco, "-v", "ON_ERROR_STOP=1", "-qc"];
  execFileSync("psql", [
    ...pg,
    `WITH c AS (INSERT INTO customers (company_id, tipo_pessoa, cpf_cnpj, nome, logradouro, numero, bairro, cidade, uf, cep)
       SELECT id, 'PF', '52998224725', 'Maria Souza', 'Rua das Flores', '10', 'Centro', 'São Paulo', 'SP', '01310100' FROM companies LIMIT 1
       RETURNING id, company_id)
     INSERT INTO accounts_receivable (company_id, customer_id, descricao, vencimento, valor_original)
       SELECT company_id, id, 'Fiado da Maria', CURRENT_DATE + 10, 50 FROM c`,
  ]);
}

async function foto(amb, nome) {
  await amb.pagina.waitForTimeout(200);
  await amb.pagina.screenshot({ path: join(pastaDeArtefatos, "boletos-" + nome + ".png") });
}

async function abrirContasAReceber(p) {
  await p.getByRole("navigation", { name: "Menu principal" }).getByRole("link", { name: "Financeiro" }).click();
  await p.getByRole("tab", { name: "Contas a receber" }).click();
  await p.getByRole("table", { name: "Contas a receber" }).getByText("Fiado da Maria").waitFor();
}

describe("boletos como saem de fábrica", () => {
  let amb = null;
  let motivo = "";
  before(async () => {
    const r = await prepararLoja(MERCADINHO, ADMIN);
    if (r.pular) return void (motivo = r.pular);
    amb = r;
    await entrar(amb);
    contaComCliente(amb);
  });
  after(async () => amb && (await amb.limpar()));

  test("sem seção Boletos e sem ação de boleto nas contas a receber", async (t) => {
    if (!amb) return t.skip(motivo);
    const p = amb.pagina;
    await abrirContasAReceber(p);
    const linha = p.getByRole("row").filter({ hasText: "Fiado da Maria" });
    await linha.getByRole("button", { name: "Receber" }).waitFor();
    assert.equal(await linha.getByRole("button", { name: "Boleto" }).count(), 0);
    await foto(amb, "desligado-financeiro");
    await p.getByRole("navigation", { name: "Menu principal" }).getByRole("link", { name: "Configurações" }).click();
    const secoes = p.getByRole("navigation", { name: "Seções das configurações" });
    await secoes.getByText("Empresa", { exact: true }).last().waitFor();
    assert.equal(await secoes.getByText("Boletos", { exact: true }).count(), 0);
    await foto(amb, "desligado-configuracoes");
    assert.deepEqual(amb.erros, []);
  });
});

describe("boletos ligados numa construção de teste", () => {
  let amb = null;
  let motivo = "";
  let banco = null;
  let pasta = null;
  let dist = null;
  before(async () => {
    pasta = mkdtempSync(join(tmpdir(), "tivra-e2e-boletos-"));
    dist = join(pasta, "dist");
    execFileSync("npx", ["vite", "build", "--outDir", dist, "--emptyOutDir", "--logLevel", "error"], {
      cwd: raizDaInterface,
      env: { ...process.env, VITE_RECURSOS_BOLETOS: "1" },
      stdio: ["ignore", "ignore", "inherit"],
    });
    const c = certificados(pasta);
    banco = await bancoFalso(c);
    writeFileSync(join(pasta, "raizes.pem"), c.acBanco);
    amb = null;
    const r = await prepararLoja(MERCADINHO, ADMIN, {
      dist,
      ambiente: {
        FISCAL_ENCRYPTION_KEY: "chave-de-criptografia-do-e2e-com-32-ou-mais",
        TESTE_INTER_URL: banco.url,
        TESTE_RAIZES_TLS: join(pasta, "raizes.pem"),
        BOLETOS_SINCRONIZACAO: "0",
      },
    });
    if (r.pular) return void (motivo = r.pular);
    amb = r;
    amb.certificados = c;
    await entrar(amb);
    contaComCliente(amb);
  });
  after(async () => {
    if (amb) await amb.limpar();
    if (banco) await new Promise((ok) => banco.servidor.close(ok));
    if (pasta) rmSync(pasta, { recursive: true, force: true });
  });

  test("configura a conta, testa, emite, copia e paga no sandbox", async (t) => {
    if (!amb) return t.skip(motivo);
    const p = amb.pagina;
    await p.goto(amb.web + "/configuracoes?secao=boletos");
    await p.getByText("Nenhuma conta configurada").waitFor();
    await p.getByLabel("Client ID").fill("app-da-loja");
    await p.getByLabel("Client Secret").fill("segredo-da-loja");
    await p.locator('input[type=file][accept=".crt,.pem"]').setInputFiles({ name: "loja.crt", mimeType: "application/x-pem-file", buffer: amb.certificados.loja.cert });
    await p.locator('input[type=file][accept=".key,.pem"]').setInputFiles({ name: "loja.key", mimeType: "application/x-pem-file", buffer: amb.certificados.loja.key });
    await p.getByText("loja.key").waitFor();
    await foto(amb, "configuracao");
    await p.getByRole("button", { name: "Salvar" }).click();
    await p.getByText('Conta salva. Use "Testar conexão" para conferir com o Inter.').waitFor();
    await p.getByText("Banco Inter configurado · ambiente de testes (sandbox)").waitFor();
    await p.getByRole("button", { name: "Testar conexão" }).click();
    await p.getByText("O Inter aceitou as credenciais. Já dá para gerar boletos.").waitFor();
    assert.equal(banco.vistos.at(-1).sujeito, "Mercadinho Boa Vista");

    await abrirContasAReceber(p);
    await p.getByRole("row").filter({ hasText: "Fiado da Maria" }).getByRole("button", { name: "Boleto" }).click();
    const d = p.getByRole("dialog", { name: "Boleto" });
    await d.getByRole("button", { name: "Gerar boleto" }).click();
    await d.getByText("Aguardando pagamento").waitFor();
    await d.getByText("07790.00009 01234.567890 12345.678901 1 99990000005000").waitFor();
    await foto(amb, "emitido");
    await d.getByRole("button", { name: "Copiar" }).first().click();
    await d.getByRole("button", { name: "Copiado" }).waitFor();
    await d.getByRole("button", { name: "Simular pagamento" }).click();
    const pago = d.getByText(/^Pago por Pix em/);
    await pago.waitFor();
    const [a, m, dia] = hoje().split("-");
    assert.equal(espacos(await pago.innerText()), `Pago por Pix em ${dia}/${m}/${a} · R$ 50,00`);
    await foto(amb, "pago");
    assert.deepEqual(amb.erros, []);
  });
});
