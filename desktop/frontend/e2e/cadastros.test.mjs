// End-to-end: the catalogue screens (customers, suppliers, products, categories and brands) in
// Debian's Chromium against the real API server and a fresh database, with the CNPJ/CEP lookup
// pointed at a small fake on 127.0.0.1. The tests run in order and build on each other.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { join } from "node:path";
import { clienteDireto, encerrar, entrarNaInterface, esperarContagem, esperarValor, faltaPreRequisito, pastaDeArtefatos, preparar } from "./ambiente.mjs";

const ADMIN = { nome: "Marina Duarte", usuario: "marina", senha: "Balcao2024" };

/** Check digits of CPF (9 digits) and CNPJ (12 digits) bases. */
function comDigitos(base, pesos) {
  let s = base;
  for (const p of pesos) {
    const soma = [...s].reduce((t, c, i) => t + Number(c) * p[i], 0);
    const r = soma % 11;
    s += r < 2 ? "0" : String(11 - r);
  }
  return s;
}
const cpf = (base9) => comDigitos(base9, [[10, 9, 8, 7, 6, 5, 4, 3, 2], [11, 10, 9, 8, 7, 6, 5, 4, 3, 2]]);
const cnpj = (base12) => comDigitos(base12, [[5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2], [6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2]]);

const CNPJ_ATIVO = "11222333000181";
const CNPJ_BAIXADO = cnpj("445566770001");
const CNPJ_DA_LOJA = cnpj("998877660001");

// The outside lookup service, as the server's provider reads it.
function respostaCnpj(numero) {
  const ativo = numero === CNPJ_ATIVO;
  return {
    cnpj: numero,
    razao_social: ativo ? "Distribuidora Serra Azul Ltda" : "Comercial Antiga Ltda",
    nome_fantasia: ativo ? "Serra Azul" : "",
    descricao_situacao_cadastral: ativo ? "ATIVA" : "BAIXADA",
    situacao_cadastral: ativo ? 2 : 8,
    identificador_matriz_filial: 1,
    data_inicio_atividade: "2010-03-01",
    natureza_juridica: "Sociedade Empresária Limitada",
    porte: "DEMAIS",
    cnae_fiscal: 4639701,
    cnae_fiscal_descricao: "Comércio atacadista de produtos alimentícios em geral",
    opcao_pelo_simples: false,
    opcao_pelo_mei: false,
    ddd_telefone_1: "1533221100",
    email: ativo ? "compras@serraazul.com.br" : null,
    descricao_tipo_de_logradouro: "RUA",
    logradouro: "DAS PALMEIRAS",
    numero: "250",
    complemento: "",
    bairro: "CENTRO",
    municipio: "SOROCABA",
    uf: "SP",
    cep: "18010-000",
    codigo_municipio_ibge: 3552205,
  };
}

function iniciarConsultaFalsa() {
  const pedidos = [];
  const servidor = createServer((req, res) => {
    pedidos.push(req.url);
    const responder = (status, corpo) => {
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(JSON.stringify(corpo));
    };
    const cnpjPedido = /^\/api\/cnpj\/v1\/([0-9A-Z]{14})$/.exec(req.url);
    if (cnpjPedido && [CNPJ_ATIVO, CNPJ_BAIXADO].includes(cnpjPedido[1])) return responder(200, respostaCnpj(cnpjPedido[1]));
    if (req.url === "/api/cep/v2/01310100") {
      return responder(200, { cep: "01310100", state: "SP", city: "São Paulo", neighborhood: "Bela Vista", street: "Avenida Paulista", ibge: { city: "3550308" } });
    }
    responder(404, { message: "não encontrado" });
  });
  return new Promise((ok) => servidor.listen(0, "127.0.0.1", () => ok({ servidor, pedidos, endereco: "http://127.0.0.1:" + servidor.address().port })));
}

let amb = null;
let motivo = null;
let consulta = null;
let api = null;

before(async () => {
  consulta = await iniciarConsultaFalsa();
  const r = await preparar({ ambiente: { LOOKUP_ENABLED: "true", LOOKUP_BRASILAPI_URL: consulta.endereco + "/api", LOOKUP_RATE_LIMIT: "1000" } });
  if (r.pular) {
    motivo = r.pular;
    console.log("suíte de cadastros pulada: " + motivo);
    return;
  }
  amb = r;
  api = clienteDireto(amb.api);
  const setup = await api.pedir("POST", "/setup", {
    empresa: { cnpj: CNPJ_DA_LOJA, razao_social: "Mercadinho Boa Vista Ltda", email: "contato@boavista.com.br", cidade: "Campinas", uf: "SP" },
    administrador: { nome: ADMIN.nome, username: ADMIN.usuario, senha: ADMIN.senha },
  });
  assert.equal(setup.status, 201, JSON.stringify(setup.corpo));
  const login = await api.entrar(ADMIN.usuario, ADMIN.senha);
  assert.equal(login.status, 200);
  // Routes this suite needs; a backend without them skips it rather than failing on a missing module.
  for (const rota of ["/clientes", "/fornecedores", "/produtos", "/categorias", "/marcas"]) {
    const r = await api.pedir("GET", rota);
    if (r.status === 404) {
      motivo = faltaPreRequisito("o servidor ainda não tem " + rota).pular;
      return;
    }
  }
});

after(async () => {
  await encerrar(amb);
  consulta?.servidor.close();
});

async function foto(nome) {
  await amb.pagina.waitForTimeout(250);
  await amb.pagina.screenshot({ path: join(pastaDeArtefatos, "cadastros-" + nome + ".png"), fullPage: false });
}

const menu = () => amb.pagina.getByRole("navigation", { name: "Menu principal" });

const entrar = (usuario, senha) => entrarNaInterface(amb, usuario, senha, { esquecer: "tudo" });

async function abrir(rotulo) {
  await menu().getByRole("link", { name: rotulo }).click();
  await amb.pagina.getByRole("heading", { level: 1, name: rotulo }).waitFor();
}

/** The one record of a register whose name matches, read straight from the API. */
async function registro(caminho, nome) {
  const r = await api.pedir("GET", caminho + "?limit=200&search=" + encodeURIComponent(nome));
  assert.equal(r.status, 200, JSON.stringify(r.corpo));
  const achados = r.corpo.data.filter((x) => (x.nome ?? x.descricao) === nome);
  assert.equal(achados.length, 1, "esperava um registro " + nome + " em " + caminho);
  return achados[0];
}

/** The message shown under a field (the text its input points to with aria-describedby). */
async function mensagemDoCampo(campo) {
  await campo.and(amb.pagina.locator('[aria-invalid="true"]')).waitFor();
  const id = await campo.getAttribute("aria-describedby");
  return (await amb.pagina.locator('[id="' + id + '"]').textContent()).trim();
}

async function esperarFechar(dialogo) {
  await dialogo.waitFor({ state: "hidden" });
}

/** A user holding only the given permissions, through a company profile of their own. */
async function usuarioCom(usuario, permissoes) {
  const perfil = await api.pedir("POST", "/perfis", { nome: "Perfil " + usuario, permission_codes: permissoes });
  assert.equal(perfil.status, 201, JSON.stringify(perfil.corpo));
  const u = await api.pedir("POST", "/usuarios", {
    nome: "Usuário " + usuario,
    email: usuario + "@boavista.com.br",
    username: usuario,
    password: "Limitado2024",
    role_ids: [perfil.corpo.data.id],
  });
  assert.equal(u.status, 201, JSON.stringify(u.corpo));
  return { usuario, senha: "Limitado2024" };
}

describe("telas de cadastro de ponta a ponta", () => {
  test("clientes: CPF mascarado vira dígitos, limite 1.500,00 vira 1500, a Receita e o CEP preenchem, esvaziar limpa", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await entrar(ADMIN.usuario, ADMIN.senha);
    await abrir("Clientes");
    await p.getByText("Nenhum cliente encontrado").waitFor();
    await p.getByText("Cadastre o primeiro cliente.").waitFor();
    await foto("01-clientes-vazio");

    // A PF with its CPF masked and a credit limit with a thousands point.
    await p.getByRole("button", { name: "Novo cliente" }).click();
    let d = p.getByRole("dialog", { name: "Novo cliente" });
    await d.getByText("O nome é obrigatório.").waitFor();
    assert.equal(await d.getByRole("button", { name: "Cadastrar" }).isDisabled(), true);
    await d.getByLabel("CPF").fill("529.982.247-25");
    await d.getByLabel(/^Nome\*?$/).fill("Ana Souza");
    await d.getByLabel("Telefone").fill("(19) 98765-4321");
    await d.getByRole("tab", { name: "Crédito" }).click();
    await d.getByLabel("Limite de crédito").fill("1.500,00");
    await foto("02-cliente-aba-credito");
    await d.getByRole("button", { name: "Cadastrar" }).click();
    await esperarFechar(d);
    const ana = await registro("/clientes", "Ana Souza");
    assert.equal(ana.cpf_cnpj, "52998224725");
    assert.equal(Number(ana.limite_credito), 1500);
    const linhaAna = p.getByRole("row", { name: /Ana Souza/ });
    await linhaAna.getByText("529.982.247-25").waitFor();
    await linhaAna.getByText("(19) 98765-4321").waitFor();

    // A PJ filled from the registry: name, address and the municipality code.
    await p.getByRole("button", { name: "Novo cliente" }).click();
    d = p.getByRole("dialog", { name: "Novo cliente" });
    await d.getByRole("button", { name: "Pessoa jurídica" }).click();
    await d.getByLabel("CNPJ").fill("11.222.333/0001-81");
    await d.getByRole("button", { name: "Buscar dados na Receita" }).click();
    await esperarValor(d.getByLabel(/^Razão social\*?$/), "Distribuidora Serra Azul Ltda");
    assert.equal(await d.getByLabel("Nome fantasia").inputValue(), "Serra Azul");
    assert.equal(await d.getByRole("status").count(), 0);
    await d.getByRole("tab", { name: "Endereço" }).click();
    assert.equal(await d.getByLabel("Cidade").inputValue(), "SOROCABA");
    assert.equal(await d.getByLabel("Logradouro").inputValue(), "RUA DAS PALMEIRAS");
    await foto("03-cliente-endereco-da-receita");
    await d.getByRole("button", { name: "Cadastrar" }).click();
    await esperarFechar(d);
    const serra = await registro("/clientes", "Distribuidora Serra Azul Ltda");
    assert.equal(serra.endereco.codigo_ibge, "3552205");
    assert.equal(serra.endereco.cep, "18010000");
    assert.equal(serra.telefone, "1533221100");

    // Emptying the trade name and the phone clears both.
    await p.getByRole("button", { name: "Editar Distribuidora Serra Azul Ltda" }).click();
    d = p.getByRole("dialog", { name: "Editar cliente" });
    await d.getByLabel("Nome fantasia").fill("");
    await d.getByLabel("Telefone").fill("");
    await d.getByRole("button", { name: "Salvar alterações" }).click();
    await esperarFechar(d);
    const semFantasia = await registro("/clientes", "Distribuidora Serra Azul Ltda");
    assert.equal(semFantasia.nome_fantasia, null);
    assert.equal(semFantasia.telefone, null);
    assert.equal(semFantasia.email, "compras@serraazul.com.br");

    // Emptying the e-mail is refused by the server, under the field, and nothing changes.
    await p.getByRole("button", { name: "Editar Distribuidora Serra Azul Ltda" }).click();
    d = p.getByRole("dialog", { name: "Editar cliente" });
    await d.getByLabel("E-mail").fill("");
    await d.getByRole("button", { name: "Salvar alterações" }).click();
    assert.notEqual(await mensagemDoCampo(d.getByLabel("E-mail")), "");
    await foto("04-cliente-email-recusado");
    await d.getByRole("button", { name: "Cancelar" }).click();
    await esperarFechar(d);
    assert.equal((await registro("/clientes", "Distribuidora Serra Azul Ltda")).email, "compras@serraazul.com.br");

    // A company whose registration is not active fills the form and warns; the CEP fills the address.
    await p.getByRole("button", { name: "Novo cliente" }).click();
    d = p.getByRole("dialog", { name: "Novo cliente" });
    await d.getByRole("button", { name: "Pessoa jurídica" }).click();
    await d.getByLabel("CNPJ").fill(CNPJ_BAIXADO);
    await d.getByRole("button", { name: "Buscar dados na Receita" }).click();
    await d.getByText("Atenção: CNPJ com situação BAIXADA na Receita.").waitFor();
    assert.equal(await d.getByLabel(/^Razão social\*?$/).inputValue(), "Comercial Antiga Ltda");
    await foto("05-cliente-cnpj-baixado");
    await d.getByRole("tab", { name: "Endereço" }).click();
    await d.getByLabel("CEP", { exact: true }).fill("0131");
    await d.getByRole("button", { name: "Buscar endereço pelo CEP" }).click();
    await d.getByText("Informe os 8 dígitos do CEP.").waitFor();
    await d.getByLabel("CEP", { exact: true }).fill("01310-100");
    await d.getByLabel("Número").fill("1000");
    await d.getByRole("button", { name: "Buscar endereço pelo CEP" }).click();
    await esperarValor(d.getByLabel("Logradouro"), "Avenida Paulista");
    assert.equal(await d.getByLabel("Cidade").inputValue(), "São Paulo");
    assert.equal(await d.getByLabel("Número").inputValue(), "1000");
    assert.equal(await d.getByLabel("UF").inputValue(), "SP");
    await d.getByRole("button", { name: "Cadastrar" }).click();
    await esperarFechar(d);
    const antiga = await registro("/clientes", "Comercial Antiga Ltda");
    assert.equal(antiga.endereco.codigo_ibge, "3550308");
    assert.equal(antiga.endereco.logradouro, "Avenida Paulista");

    // A document another customer holds.
    await p.getByRole("button", { name: "Novo cliente" }).click();
    d = p.getByRole("dialog", { name: "Novo cliente" });
    await d.getByLabel("CPF").fill("52998224725");
    await d.getByLabel(/^Nome\*?$/).fill("Outra Ana");
    await d.getByRole("button", { name: "Cadastrar" }).click();
    assert.equal(await mensagemDoCampo(d.getByLabel("CPF")), "Documento já cadastrado");
    await foto("06-cliente-documento-duplicado");
    await d.getByRole("button", { name: "Cancelar" }).click();
    await esperarFechar(d);
  });

  test("clientes: 21 registros dão duas páginas; excluir pede confirmação; sem customers.delete não há botão de excluir", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    for (let i = 1; i <= 18; i++) {
      const r = await api.pedir("POST", "/clientes", { nome: "Cliente " + String(i).padStart(2, "0"), cpf_cnpj: cpf(String(100000000 + i * 7919)) });
      assert.equal(r.status, 201, JSON.stringify(r.corpo));
    }
    await p.reload();
    await p.getByText("21 clientes · página 1 de 2").waitFor();
    assert.equal(await p.getByRole("button", { name: "Anterior" }).isDisabled(), true);
    await foto("07-clientes-pagina-1");
    await p.getByRole("button", { name: "Próxima" }).click();
    await p.getByText("21 clientes · página 2 de 2").waitFor();
    assert.equal(await p.getByRole("button", { name: "Próxima" }).isDisabled(), true);
    assert.equal(await p.getByRole("table", { name: "Clientes" }).getByRole("row").count(), 2);

    // Sorted by name, the 21st is the last company.
    await p.getByRole("row", { name: /Distribuidora Serra Azul/ }).waitFor();
    await p.getByRole("button", { name: "Anterior" }).click();
    await p.getByText("21 clientes · página 1 de 2").waitFor();

    let pergunta = null;
    p.once("dialog", (caixa) => {
      pergunta = caixa.message();
      void caixa.accept();
    });
    await p.getByRole("button", { name: "Excluir Cliente 18" }).click();
    await p.getByText("21 clientes").waitFor({ state: "detached" });
    assert.equal(pergunta, 'Excluir cliente "Cliente 18"?');
    const depois = await api.pedir("GET", "/clientes?limit=1");
    assert.equal(depois.corpo.pagination.total, 20);

    // Searching by name, then the type filter.
    await p.getByPlaceholder("nome, CPF ou CNPJ").fill("serra");
    await p.getByRole("button", { name: "Buscar", exact: true }).click();
    // The unfiltered page holds the company too: the search has applied once the person is gone.
    await esperarContagem(p.getByRole("row", { name: /Ana Souza/ }), 0);
    await p.getByRole("row", { name: /Distribuidora Serra Azul/ }).waitFor();
    await p.getByRole("button", { name: "Limpar" }).click();
    await p.getByRole("row", { name: /Ana Souza/ }).waitFor();
    await p.getByLabel("Tipo").selectOption("PJ");
    // The unfiltered page holds the company too: the filter has applied once the person is gone.
    await esperarContagem(p.getByRole("row", { name: /Ana Souza/ }), 0);
    await p.getByRole("row", { name: /Comercial Antiga/ }).waitFor();

    const limitado = await usuarioCom("vitor", ["customers.read", "customers.create", "customers.update"]);
    await entrar(limitado.usuario, limitado.senha);
    await abrir("Clientes");
    await p.getByRole("button", { name: "Editar Ana Souza" }).waitFor();
    assert.equal(await p.getByRole("button", { name: /^Excluir / }).count(), 0);
    await foto("08-clientes-sem-exclusao");
  });

  test("fornecedores: a aba Fornecimento e o prazo de entrega esvaziado que se limpa", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await entrar(ADMIN.usuario, ADMIN.senha);
    await abrir("Fornecedores");
    await p.getByRole("button", { name: "Novo fornecedor" }).click();
    let d = p.getByRole("dialog", { name: "Novo fornecedor" });
    await d.getByLabel(/^Nome\*?$/).fill("Atacado Leste");
    await d.getByRole("tab", { name: "Fornecimento" }).click();
    await d.getByLabel("Contato").fill("Rui");
    await d.getByLabel("Prazo de entrega (dias)").fill("7");
    await d.getByText("Quem atende na empresa.").waitFor();
    await foto("09-fornecedor-fornecimento");
    await d.getByRole("button", { name: "Cadastrar" }).click();
    await esperarFechar(d);
    const leste = await registro("/fornecedores", "Atacado Leste");
    assert.equal(leste.prazo_entrega_dias, 7);
    assert.equal(leste.tipo_pessoa, "PF");

    await p.getByRole("button", { name: "Editar Atacado Leste" }).click();
    d = p.getByRole("dialog", { name: "Editar fornecedor" });
    await d.getByRole("tab", { name: "Fornecimento" }).click();
    assert.equal(await d.getByLabel("Prazo de entrega (dias)").inputValue(), "7");
    await d.getByLabel("Prazo de entrega (dias)").fill("");
    await d.getByRole("button", { name: "Salvar alterações" }).click();
    await esperarFechar(d);
    const semPrazo = await registro("/fornecedores", "Atacado Leste");
    assert.equal(semPrazo.prazo_entrega_dias, null);
    assert.equal(semPrazo.contato, "Rui");
    await foto("10-fornecedores");
  });

  test("produtos: código automático, preços acoplados, NCM e CEST, IPI preservado, limpar categoria e estoque máximo, promoção, kit com componentes", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await abrir("Produtos");
    await p.getByText("Cadastre o primeiro produto para começar a vender.").waitFor();
    await p.getByRole("button", { name: "Novo produto" }).click();
    let d = p.getByRole("dialog", { name: "Novo produto" });
    await d.getByLabel(/^Descrição\*?$/).fill("Cerveja Pilsen lata 350ml");
    await d.getByText("Descrição e preço de venda são obrigatórios.").waitFor();
    await foto("11-produto-geral");
    await d.getByRole("tab", { name: "Preços" }).click();
    await d.getByLabel("Preço de custo").fill("1,5");
    await d.getByLabel("Margem (%)").fill("40");
    assert.equal(await d.getByLabel(/^Preço de venda\*?$/).inputValue(), "2,1");
    await d.getByLabel(/^Preço de venda\*?$/).fill("2,40");
    assert.equal(await d.getByLabel("Margem (%)").inputValue(), "60");
    await d.getByText(/^Lucro de R\$\s0,90 por UN$/).waitFor();
    await foto("12-produto-precos");

    await d.getByRole("tab", { name: "Fiscal" }).click();
    await d.getByLabel("NCM").fill("2203000");
    await d.getByRole("button", { name: "Buscar NCM" }).click();
    const picker = p.getByRole("dialog", { name: "Buscar NCM" });
    await picker.getByLabel("Buscar NCM").fill("cerveja");
    const entrada = picker.getByRole("option", { name: /^2203\.00\.00/ });
    await entrada.waitFor();
    await picker.getByText(/^Tabela NCM /).waitFor();
    await foto("13-buscar-ncm");
    await entrada.click();
    await esperarFechar(picker);
    assert.equal(await d.getByLabel("NCM").inputValue(), "22030000");
    await d.getByText(/Cervejas de malte/).first().waitFor();
    await d.getByText("Este NCM está no Convênio ICMS 142/2018. Se o produto for um destes, o CEST é obrigatório na nota:").waitFor();
    const usar = d.getByRole("button", { name: /^03\./ }).and(d.getByTitle("Usar este CEST"));
    assert.ok((await usar.count()) >= 1);
    const escolhido = (await usar.first().textContent()).trim();
    await foto("14-produto-fiscal-cest");
    await usar.first().click();
    assert.equal(await d.getByLabel("CEST").inputValue(), escolhido.replace(/\D/g, ""));
    await d.getByText("CEST " + escolhido + ":", { exact: false }).waitFor();
    await d.getByRole("button", { name: "Cadastrar produto" }).click();
    await esperarFechar(d);
    const cerveja = await registro("/produtos", "Cerveja Pilsen lata 350ml");
    assert.equal(cerveja.codigo, "1");
    assert.equal(Number(cerveja.preco_venda), 2.4);
    assert.equal(Number(cerveja.margem_lucro), 60);
    assert.equal(cerveja.fiscal.ncm, "22030000");
    assert.equal(cerveja.fiscal.cest, escolhido.replace(/\D/g, ""));
    await p.getByRole("row", { name: /Cerveja Pilsen/ }).getByText("R$ 2,40").waitFor();
    // The stock column reads each shown product's own balances.
    const movimento = await api.pedir("POST", "/estoque/entradas", { product_id: cerveja.id, quantidade: "24", custo_unitario: "1.5" });
    assert.equal(movimento.status, 201, JSON.stringify(movimento.corpo));
    await p.reload();
    await p.getByRole("row", { name: /Cerveja Pilsen/ }).getByRole("cell", { name: "24", exact: true }).waitFor();

    // A product whose IPI was set through the API keeps it after a price change in the dialog;
    // emptying category and maximum stock clears them.
    const vinhos = await api.pedir("POST", "/categorias", { nome: "Vinhos", ativo: true });
    assert.equal(vinhos.status, 201, JSON.stringify(vinhos.corpo));
    const vinho = await api.pedir("POST", "/produtos", {
      codigo: "VT01",
      descricao: "Vinho tinto seco",
      preco_venda: "30",
      estoque_maximo: "50",
      category_id: vinhos.corpo.data.id,
      fiscal: { ncm: "22042100", cst_ipi: "50", aliquota_ipi: "10" },
    });
    assert.equal(vinho.status, 201, JSON.stringify(vinho.corpo));
    await p.reload();
    await p.getByRole("button", { name: "Editar Vinho tinto seco" }).click();
    d = p.getByRole("dialog", { name: "Editar produto" });
    await d.getByLabel("Categoria").selectOption({ label: "Sem categoria" });
    await d.getByRole("tab", { name: "Preços" }).click();
    await d.getByLabel(/^Preço de venda\*?$/).fill("32");
    await d.getByRole("tab", { name: "Estoque" }).click();
    await d.getByLabel("Estoque máximo").fill("");
    await foto("15-produto-estoque");
    await d.getByRole("button", { name: "Salvar alterações" }).click();
    await esperarFechar(d);
    const vinhoDepois = (await api.pedir("GET", "/produtos/" + vinho.corpo.data.id)).corpo.data;
    assert.equal(Number(vinhoDepois.preco_venda), 32);
    assert.equal(vinhoDepois.fiscal.cst_ipi, "50");
    assert.equal(Number(vinhoDepois.fiscal.aliquota_ipi), 10);
    assert.equal(vinhoDepois.fiscal.ncm, "22042100");
    assert.equal(vinhoDepois.category_id, null);
    assert.equal(vinhoDepois.estoque_maximo, null);

    // The promotion switch.
    const refri = await api.pedir("POST", "/produtos", { descricao: "Refrigerante cola 2L", preco_venda: "10", preco_promocional: "8" });
    assert.equal(refri.status, 201, JSON.stringify(refri.corpo));
    await p.reload();
    const linha = p.getByRole("row", { name: /Refrigerante cola 2L/ });
    await linha.getByText("R$ 8,00").waitFor();
    const chave = linha.getByRole("switch", { name: "Promoção ligada" });
    assert.equal((await chave.getAttribute("title")).replace(/\s/g, " "), "Desligar a promoção de R$ 8,00");
    await foto("16-produtos-lista");
    await chave.click();
    await linha.getByRole("switch", { name: "Promoção desligada" }).waitFor();
    await linha.getByText("R$ 8,00").waitFor({ state: "detached" });
    assert.equal((await api.pedir("GET", "/produtos/" + refri.corpo.data.id)).corpo.data.promocao_ativa, false);

    // A new kit takes its components in the dialog: none yet keeps the save off and says why.
    await p.getByRole("button", { name: "Novo produto" }).click();
    d = p.getByRole("dialog", { name: "Novo produto" });
    await d.getByLabel(/^Descrição\*?$/).fill("Kit churrasco");
    await d.getByLabel("Tipo").selectOption("KIT");
    await d.getByRole("tab", { name: "Preços" }).click();
    await d.getByLabel(/^Preço de venda\*?$/).fill("50");
    await d.getByText("Um kit deve conter ao menos um componente.").waitFor();
    assert.equal(await d.getByRole("button", { name: "Cadastrar produto" }).isDisabled(), true);
    await d.getByRole("tab", { name: /^Geral/ }).click();
    await d.getByRole("button", { name: "Adicionar componente" }).click();
    const busca = p.getByRole("dialog", { name: "Buscar produto" });
    await busca.getByRole("combobox", { name: "Buscar produto" }).waitFor();
    await p.keyboard.type("Cerveja Pilsen");
    await busca.getByRole("option", { name: /Cerveja Pilsen lata 350ml/ }).waitFor();
    await p.keyboard.press("Enter");
    await esperarFechar(busca);
    const quantidade = d.getByLabel("Quantidade de Cerveja Pilsen lata 350ml");
    await quantidade.fill("6");
    await d.getByText("Tudo pronto para salvar.").waitFor();
    await foto("17-kit-componentes");
    await d.getByRole("button", { name: "Cadastrar produto" }).click();
    await esperarFechar(d);
    const kit = await registro("/produtos", "Kit churrasco");
    const completo = (await api.pedir("GET", "/produtos/" + kit.id)).corpo.data;
    assert.equal(completo.tipo, "KIT");
    assert.deepEqual(completo.itens_kit.map((i) => [i.component_id, Number(i.quantidade)]), [[cerveja.id, 6]]);
  });

  test("categorias e marcas: adicionar, nome repetido, ST, ativa, renomear, excluir com filhas recusado, nova categoria no formulário", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    await p.getByRole("button", { name: "Categorias e marcas" }).click();
    const d = p.getByRole("dialog", { name: "Categorias e marcas" });
    const nome = d.getByPlaceholder("Nome da nova categoria");
    const adicionar = d.getByRole("button", { name: "Adicionar" });
    assert.equal(await adicionar.isDisabled(), true);
    await nome.fill("   ");
    assert.equal(await adicionar.isDisabled(), true);
    await nome.fill("Bebidas");
    await adicionar.click();
    const lista = d.getByRole("list", { name: "Categorias" });
    await lista.getByText("Bebidas", { exact: true }).waitFor();
    assert.equal(await nome.inputValue(), "");
    await nome.fill("bebidas");
    await adicionar.click();
    await d.getByRole("alert").filter({ hasText: "Já existe uma categoria com este nome no mesmo nível" }).waitFor();
    assert.equal(await nome.inputValue(), "bebidas");
    await foto("18-categorias-nome-repetido");

    const bebidas = await registro("/categorias", "Bebidas");
    const filha = await api.pedir("POST", "/categorias", { nome: "Cervejas", parent_id: bebidas.id, ativo: true });
    assert.equal(filha.status, 201, JSON.stringify(filha.corpo));

    const linhaBebidas = lista.getByRole("listitem").filter({ hasText: /^Bebidas/ });
    await linhaBebidas.getByRole("button", { name: "Sem ST" }).click();
    await linhaBebidas.getByRole("button", { name: "Com ST" }).waitFor();
    assert.equal((await registro("/categorias", "Bebidas")).substituicao_tributaria, true);
    await lista.getByText("Cervejas", { exact: true }).waitFor();
    await linhaBebidas.getByRole("button", { name: "Ativa" }).click();
    await linhaBebidas.getByRole("button", { name: "Inativa" }).waitFor();
    assert.equal((await registro("/categorias", "Bebidas")).ativo, false);
    await linhaBebidas.getByRole("button", { name: "Inativa" }).click();
    await linhaBebidas.getByRole("button", { name: "Ativa" }).waitFor();

    await d.getByRole("button", { name: "Renomear Bebidas" }).click();
    const editor = d.getByLabel("Novo nome de Bebidas");
    await editor.fill("Bebidas e sucos");
    await editor.press("Enter");
    await lista.getByText("Bebidas e sucos", { exact: true }).waitFor();
    // Escape leaves the rename editor, not the dialog.
    await d.getByRole("button", { name: "Renomear Vinhos" }).click();
    await d.getByLabel("Novo nome de Vinhos").press("Escape");
    await d.getByLabel("Novo nome de Vinhos").waitFor({ state: "detached" });
    assert.equal(await d.isVisible(), true);
    await foto("19-categorias");

    let pergunta = null;
    p.once("dialog", (caixa) => {
      pergunta = caixa.message();
      void caixa.accept();
    });
    await d.getByRole("button", { name: "Excluir Bebidas e sucos" }).click();
    await d.getByRole("alert").filter({ hasText: "Não é possível excluir uma categoria que possui subcategorias" }).waitFor();
    assert.equal(pergunta, 'Excluir a categoria "Bebidas e sucos"?');

    await nome.fill("Mercearia");
    await adicionar.click();
    await lista.getByText("Mercearia", { exact: true }).waitFor();
    await d.getByRole("tab", { name: "Marcas" }).click();
    await d.getByText("Nenhuma marca cadastrada ainda.").waitFor();
    await d.getByPlaceholder("Nome da nova marca").fill("Serra");
    await d.getByRole("button", { name: "Adicionar" }).click();
    await d.getByRole("list", { name: "Marcas" }).getByText("Serra", { exact: true }).waitFor();
    await d.getByRole("button", { name: "Fechar" }).click();
    await esperarFechar(d);

    await p.getByRole("button", { name: "Novo produto" }).click();
    const form = p.getByRole("dialog", { name: "Novo produto" });
    await form.getByLabel("Categoria").locator("option", { hasText: "Mercearia" }).waitFor({ state: "attached" });
    await form.getByLabel("Marca").locator("option", { hasText: "Serra" }).waitFor({ state: "attached" });
    await form.getByRole("button", { name: "Cancelar" }).click();
  });

  test("quem só lê categorias vê a lista sem nenhum controle", async (t) => {
    if (motivo) return t.skip(motivo);
    const p = amb.pagina;
    const leitor = await usuarioCom("lia", ["products.read", "categories.read"]);
    await entrar(leitor.usuario, leitor.senha);
    await abrir("Produtos");
    assert.equal(await p.getByRole("button", { name: "Novo produto" }).count(), 0);
    await p.getByRole("button", { name: "Categorias e marcas" }).click();
    const d = p.getByRole("dialog", { name: "Categorias e marcas" });
    await d.getByRole("list", { name: "Categorias" }).getByText("Mercearia", { exact: true }).waitFor();
    assert.equal(await d.getByRole("button", { name: "Adicionar" }).count(), 0);
    assert.equal(await d.getByRole("button", { name: /^Renomear / }).count(), 0);
    assert.equal(await d.getByRole("button", { name: /^Excluir / }).count(), 0);
    assert.equal(await d.getByRole("button", { name: /^(Com|Sem) ST$/ }).count(), 0);
    await foto("20-categorias-somente-leitura");
    // Brands need their own permission: the refusal is shown, not an empty list.
    await d.getByRole("tab", { name: "Marcas" }).click();
    await d.getByText("Você não possui permissão para executar esta operação").waitFor();
  });
});
