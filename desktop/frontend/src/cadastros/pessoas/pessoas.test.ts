import { describe, expect, it } from "vitest";
import type { Pessoa } from "../../api/clientes";
import { pareceDocumento } from "../../api/clientes";
import { formatarDocumento, formatarTelefone } from "../../formatadores";
import { aplicarDadosDaEmpresa, aplicarDadosDoCep, corpoDaPessoa, pessoaParaFormulario, separarMensagens } from "./pessoas";

const guardado: Pessoa = {
  id: "c1",
  tipo_pessoa: "PJ",
  cpf_cnpj: "11222333000181",
  nome: "Mercado Sol",
  nome_fantasia: "Sol",
  inscricao_estadual: null,
  indicador_ie: 9,
  email: null,
  telefone: "1933334444",
  celular: null,
  observacoes: null,
  ativo: true,
  endereco: { cidade: "Campinas", uf: "SP", cep: "13010000", codigo_ibge: "3509502" },
  rg: null,
  limite_credito: "1500.5",
};

describe("máscaras da lista", () => {
  it.each([
    ["52998224725", "529.982.247-25"],
    ["11222333000181", "11.222.333/0001-81"],
    ["12ABC34501DE35", "12.ABC.345/01DE-35"],
    ["123", "123"],
    [null, "—"],
  ])("documento %s → %s", (v, esperado) => expect(formatarDocumento(v)).toBe(esperado));

  it.each([
    ["19987654321", "(19) 98765-4321"],
    ["1933334444", "(19) 3333-4444"],
    ["0800", "0800"],
    [null, "—"],
  ])("telefone %s → %s", (v, esperado) => expect(formatarTelefone(v)).toBe(esperado));

  it("a busca do PDV manda um documento digitado sem pontuação", () => {
    expect(pareceDocumento("529.982.247-25")).toBe(true);
    expect(pareceDocumento("Maria-José")).toBe(false);
    expect(pareceDocumento("12")).toBe(false);
  });
});

describe("corpo do cadastro de pessoas", () => {
  it("um novo registro deixa os vazios de fora e manda o documento só com dígitos e letras maiúsculas", () => {
    const f = { ...pessoaParaFormulario(null, "cliente"), cpf_cnpj: "529.982.247-25", nome: "  Ana Souza ", telefone: "(19) 98765-4321", limite_credito: "1.500,00" };
    expect(corpoDaPessoa(f, "cliente", null)).toEqual({
      tipo_pessoa: "PF",
      cpf_cnpj: "52998224725",
      nome: "Ana Souza",
      indicador_ie: 9,
      telefone: "19987654321",
      ativo: true,
      limite_credito: "1500",
    });
    const pj = { ...pessoaParaFormulario(null, "fornecedor"), tipo_pessoa: "PJ", cpf_cnpj: "12.abc.345/01de-35", nome: "Dist", prazo_entrega_dias: "7" };
    expect(corpoDaPessoa(pj, "fornecedor", null)).toMatchObject({ cpf_cnpj: "12ABC34501DE35", prazo_entrega_dias: 7 });
  });

  it("uma edição esvazia com texto vazio, zera o limite e não manda o que já estava vazio", () => {
    const f = pessoaParaFormulario(guardado, "cliente");
    expect(f.limite_credito).toBe("1500,5");
    expect(f.cidade).toBe("Campinas");
    const corpo = corpoDaPessoa({ ...f, nome_fantasia: "", telefone: " ", limite_credito: "", cidade: "" }, "cliente", guardado);
    expect(corpo).toMatchObject({ nome_fantasia: "", telefone: "", limite_credito: "0", cidade: "", uf: "SP", cep: "13010000" });
    for (const chave of ["email", "celular", "inscricao_estadual", "rg", "logradouro", "data_nascimento", "inscricao_municipal"]) {
      expect(corpo).not.toHaveProperty(chave);
    }
  });

  it("esvaziar o e-mail guardado manda texto vazio para o servidor recusar", () => {
    const comEmail = { ...guardado, email: "a@b.com" };
    expect(corpoDaPessoa({ ...pessoaParaFormulario(comEmail, "cliente"), email: "" }, "cliente", comEmail).email).toBe("");
  });

  it("o prazo de entrega esvaziado vai como texto vazio; um tipo ES guardado volta como está", () => {
    const f: Pessoa = { ...guardado, tipo_pessoa: "ES", cpf_cnpj: null, prazo_entrega_dias: 10, contato: "Rui" };
    const form = pessoaParaFormulario(f, "fornecedor");
    expect(form.rg).toBe("");
    expect(form.limite_credito).toBe("");
    const corpo = corpoDaPessoa({ ...form, prazo_entrega_dias: "" }, "fornecedor", f);
    expect(corpo).toMatchObject({ tipo_pessoa: "ES", prazo_entrega_dias: "" });
    expect(corpo).not.toHaveProperty("limite_credito");
  });

  it("o CEP preenche só o que trouxe; o CNPJ preenche também número, CEP e código IBGE", () => {
    const f = { ...pessoaParaFormulario(null, "cliente"), numero: "10", logradouro: "Rua Velha", codigo_ibge: "3509502", cidade: "Campinas" };
    const cep = aplicarDadosDoCep(f, { cep: "01310100", logradouro: "Avenida Paulista", bairro: null, cidade: "São Paulo", uf: "SP", codigo_ibge: "3550308" });
    expect(cep).toMatchObject({ logradouro: "Avenida Paulista", numero: "10", cidade: "São Paulo", codigo_ibge: "3550308", bairro: "" });
    const cnpj = aplicarDadosDaEmpresa(f, {
      cnpj: "11222333000181",
      razao_social: "Sol Ltda",
      situacao_cadastral: "ATIVA",
      ativa: true,
      email: null,
      endereco: { logradouro: "RUA A", numero: "5", cidade: "Sorocaba", uf: "SP", cep: "18000000", codigo_ibge: "3552205" },
    });
    expect(cnpj).toMatchObject({ nome: "Sol Ltda", numero: "5", cidade: "Sorocaba", codigo_ibge: "3552205", cep: "18000000", email: "" });
  });

  it("mensagens de campos que o formulário não tem vão para a caixa de erro", () => {
    expect(separarMensagens({ cpf_cnpj: "Documento já cadastrado", "fiscal.ncm": "NCM deve conter 8 dígitos", itens_kit: "Um kit deve conter ao menos um componente" }, ["cpf_cnpj", "ncm"])).toEqual({
      sob: { cpf_cnpj: "Documento já cadastrado", ncm: "NCM deve conter 8 dígitos" },
      soltas: ["Um kit deve conter ao menos um componente"],
    });
  });
});
