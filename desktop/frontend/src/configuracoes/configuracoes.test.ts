import { describe, expect, it } from "vitest";
import { SECOES, secaoInicial, secoesVisiveis, type SecaoDasConfiguracoes } from "./secoes";
import { corpoDaFilial, filialParaFormulario, validarFilial } from "./SecaoFiliais";
import { corpoDoUsuario, lerComissao, usuarioParaFormulario, validarUsuario, comissaoParaTexto } from "./SecaoUsuarios";
import { corpoDaEmpresa, empresaParaFormulario } from "./SecaoEmpresa";
import { parametrosDaAuditoria, resumoDoRegistro, rodapeDoRegistro, valorDeAuditoria } from "./SecaoAuditoria";
import { agruparPorModulo } from "./SecaoPerfis";
import { aplicarCep, enderecoParaFormulario } from "./BlocoDeEndereco";
import type { Empresa, Filial } from "./tipos";

const podeCom = (codigos: string[]) => (c: string) => codigos.includes("*") || codigos.includes(c);
const Qualquer = () => null;
/** Every section as it will be once all of them exist. */
const todas: SecaoDasConfiguracoes[] = SECOES.map((s) => ({ ...s, componente: Qualquer }));

describe("seções das configurações", () => {
  it.each([
    ["quem só tem users.read", ["users.read"], null, ["usuarios", "sistema"]],
    ["superusuário no servidor (boletos desligado)", ["*"], "servidor", ["empresa", "filiais", "caixas", "usuarios", "perfis", "pix", "email", "mobile", "auditoria", "sistema"]],
    ["num terminal o Tivra Mobile não aparece", ["*"], "terminal", ["empresa", "filiais", "caixas", "usuarios", "perfis", "pix", "email", "auditoria", "sistema"]],
    ["sem permissão nenhuma", [], null, ["sistema"]],
  ] as const)("%s", (_caso, permissoes, papel, esperado) => {
    expect(secoesVisiveis(todas, podeCom([...permissoes]), papel).map((s) => s.id)).toEqual(esperado);
  });

  it("seções que ainda não existem neste build ficam fora da lista", () => {
    const ids = secoesVisiveis(SECOES, podeCom(["*"]), "servidor").map((s) => s.id);
    expect(ids).toEqual(["empresa", "filiais", "caixas", "usuarios", "perfis", "pix", "email", "mobile", "auditoria", "sistema"]);
  });

  it("secao=perfis sem roles.read abre a primeira visível", () => {
    const visiveis = secoesVisiveis(todas, podeCom(["users.read"]), null);
    expect(secaoInicial(visiveis, "perfis")).toBe("usuarios");
    expect(secaoInicial(visiveis, "sistema")).toBe("sistema");
    expect(secaoInicial([], "sistema")).toBeNull();
  });
});

const empresa: Empresa = {
  id: "e1",
  razao_social: "Mercadinho Boa Vista Ltda",
  nome_fantasia: "Boa Vista",
  cnpj: "11222333000181",
  inscricao_estadual: null,
  inscricao_municipal: null,
  regime_tributario: "SIMPLES_NACIONAL",
  crt: 1,
  endereco: { cidade: "Campinas", uf: null },
  telefone: null,
  email: null,
  ativo: true,
};

describe("formulário da empresa", () => {
  it("manda o que foi esvaziado como texto vazio e deixa de fora o que já era vazio", () => {
    const f = empresaParaFormulario(empresa);
    f.nome_fantasia = "  ";
    f.razao_social = "  Mercadinho Boa Vista Ltda ";
    f.regime_tributario = "MEI";
    f.crt = "4";
    f.endereco = { ...f.endereco, cidade: "" };
    expect(corpoDaEmpresa(f, empresa)).toEqual({
      razao_social: "Mercadinho Boa Vista Ltda",
      nome_fantasia: "",
      regime_tributario: "MEI",
      crt: 4,
      cidade: "",
    });
  });

  it("começa do registro: regime e CRT padrão quando ausentes", () => {
    const f = empresaParaFormulario({ ...empresa, regime_tributario: null, crt: null });
    expect([f.regime_tributario, f.crt, f.email]).toEqual(["SIMPLES_NACIONAL", "1", ""]);
  });
});

describe("formulário da filial", () => {
  it("um CNPJ digitado com pontuação vai com 14 posições e a matriz nunca é enviada", () => {
    const f = filialParaFormulario(null);
    Object.assign(f, { codigo: " 002 ", nome: " Loja Centro ", cnpj: "12.abc.345/01de-35" });
    expect(validarFilial(f)).toEqual({});
    const corpo = corpoDaFilial(f, null);
    expect(corpo).toEqual({ codigo: "002", nome: "Loja Centro", cnpj: "12ABC34501DE35", permite_estoque_negativo: false, ativo: true });
    expect(corpo).not.toHaveProperty("matriz");
  });

  it.each([
    [{ codigo: " ", nome: "Loja", cnpj: "" }, { codigo: "Informe o código" }],
    [{ codigo: "1", nome: "L ", cnpj: "" }, { nome: "Informe o nome" }],
    [{ codigo: "1", nome: "Loja", cnpj: "529.982.247-25" }, { cnpj: "O CNPJ tem 14 posições" }],
  ])("validação antes de enviar %#", (campos, esperado) => {
    expect(validarFilial({ ...filialParaFormulario(null), ...campos })).toEqual(esperado);
  });

  it("ao editar, um campo apagado vai vazio para o servidor limpar", () => {
    const original: Filial = {
      id: "f1",
      codigo: "002",
      nome: "Centro",
      cnpj: "11222333000181",
      matriz: false,
      endereco: { cep: "13010000", uf: "SP" },
      telefone: "1934567890",
      permite_estoque_negativo: true,
      ativo: true,
    };
    const f = filialParaFormulario(original);
    expect(f.cnpj).toBe("11.222.333/0001-81");
    f.cnpj = "";
    f.telefone = "";
    const corpo = corpoDaFilial(f, original);
    expect(corpo).toMatchObject({ cnpj: "", telefone: "", cep: "13010000", uf: "SP", permite_estoque_negativo: true });
    expect(corpo).not.toHaveProperty("email");
  });
});

describe("formulário do usuário", () => {
  it.each([
    ["", 0],
    ["12,5", 12.5],
    ["100", 100],
    ["100,01", null],
    ["-1", null],
    ["1,2,3", null],
    ["abc", null],
  ])("comissão %j", (texto, esperado) => expect(lerComissao(texto)).toBe(esperado));

  it("mostra a comissão com vírgula, sem zeros à direita, e zero como vazio", () => {
    expect([comissaoParaTexto("12.50"), comissaoParaTexto("0.00"), comissaoParaTexto(null)]).toEqual(["12,5", "", ""]);
  });

  it("valida antes de enviar", () => {
    const f = { ...usuarioParaFormulario(null), nome: "Al", username: "ab", email: "ana@loja", senha: "1234567", comissao: "101" };
    expect(validarUsuario(f, true)).toEqual({
      nome: "Informe o nome (mínimo 3 letras)",
      username: "Mínimo 3 caracteres",
      email: "E-mail inválido",
      password: "A senha tem ao menos 8 caracteres",
      comissao_percentual: "Informe de 0 a 100",
    });
    expect(validarUsuario({ ...f, nome: "Ana", username: "ana", email: "ana@loja.com", comissao: "" }, false)).toEqual({});
  });

  it("filial “Nenhuma”: ausente para um novo usuário, vazia para um existente", () => {
    const f = { ...usuarioParaFormulario(null), nome: " Ana ", username: "ana", email: "ana@loja.com", senha: "segredo123", perfis: ["p1"], comissao: "2,5" };
    expect(corpoDoUsuario(f, true)).toEqual({
      nome: "Ana",
      username: "ana",
      email: "ana@loja.com",
      telefone: "",
      ativo: true,
      comissao_percentual: "2.5",
      password: "segredo123",
      role_ids: ["p1"],
    });
    const existente = corpoDoUsuario(f, false);
    expect(existente.branch_id).toBe("");
    expect(existente).not.toHaveProperty("password");
    expect(existente).not.toHaveProperty("role_ids");
    expect(corpoDoUsuario({ ...f, branch_id: "b1" }, false).branch_id).toBe("b1");
  });
});

describe("auditoria", () => {
  it.each([
    [null, "—"],
    ["", "—"],
    [true, "sim"],
    [false, "não"],
    [{ a: 1 }, '{"a":1}'],
    [12.5, "12.5"],
    ["Loja", "Loja"],
  ])("valor %j", (v, esperado) => expect(valorDeAuditoria(v)).toBe(esperado));

  it("o dia do filtro é o dia local inteiro, com o fuso desta máquina", () => {
    expect(parametrosDaAuditoria({ page: 2, inicio: "2025-03-01", fim: "2025-03-31", acao: "UPDATE" })).toEqual({
      limit: 50,
      page: 2,
      inicio: "2025-03-01T00:00:00-03:00",
      fim: "2025-03-31T00:00:00-03:00",
      acao: "UPDATE",
    });
    expect(parametrosDaAuditoria({ page: 1 })).toMatchObject({ inicio: undefined, fim: undefined });
  });

  it("resumo e rodapé da linha", () => {
    const base = { id: 1, acao: "UPDATE", entidade: "companies", created_at: "2025-01-01T10:00:00Z" };
    expect(resumoDoRegistro({ ...base, descricao: "Troca para a filial x" })).toBe(" · Troca para a filial x");
    expect(resumoDoRegistro({ ...base, alteracoes: [{ campo: "nome_fantasia", de: "a", para: "b" }, { campo: "email", de: null, para: "x" }] })).toBe(
      " · nome_fantasia, email",
    );
    expect(resumoDoRegistro(base)).toBe("");
    expect(rodapeDoRegistro({ ...base, metodo: "PUT", rota: "/api/v1/empresas/e1", ip: "127.0.0.1", entity_id: "e1" })).toBe(
      "PUT /api/v1/empresas/e1 · IP 127.0.0.1 · id e1",
    );
    expect(rodapeDoRegistro(base)).toBe("");
  });
});

describe("perfis e endereço", () => {
  it("agrupa as permissões pelo rótulo do módulo, em ordem do português", () => {
    const grupos = agruparPorModulo([
      { id: "1", codigo: "users.read", modulo: "users", descricao: "Visualizar usuários" },
      { id: "2", codigo: "audit.read", modulo: "audit", descricao: "Consultar auditoria" },
      { id: "3", codigo: "email.manage", modulo: "email", descricao: "Ligar a conta" },
      { id: "4", codigo: "dashboard.read", modulo: "dashboard", descricao: "Visualizar dashboard" },
    ]);
    expect(grupos.map((g) => g.rotulo)).toEqual(["Auditoria", "email", "Painel", "Usuários"]);
  });

  it("a busca do CEP mantém o que a resposta não traz", () => {
    const atual = { ...enderecoParaFormulario(null), numero: "10", complemento: "fundos", bairro: "Centro" };
    expect(aplicarCep(atual, { cep: "01001000", logradouro: "Praça da Sé", bairro: null, cidade: "São Paulo", uf: "SP", codigo_ibge: "3550308" })).toEqual({
      cep: "01001000",
      logradouro: "Praça da Sé",
      numero: "10",
      complemento: "fundos",
      bairro: "Centro",
      cidade: "São Paulo",
      uf: "SP",
      codigo_ibge: "3550308",
    });
  });
});
