import type { DadosEmpresa, DadosEndereco, Pessoa } from "../../api/clientes";
import { lerDecimal, lerNumero } from "../../componentes/numeros";
import { normalizarDocumento } from "../../formatadores";

export type Variante = "cliente" | "fornecedor";

export interface ConfiguracaoDaVariante {
  titulo: string;
  descricao: string;
  singular: string;
  plural: string;
  permissaoCriar: string;
  permissaoEditar: string;
  permissaoExcluir: string;
  chave: string;
  terceiraAba: string;
}

export const variantes: Record<Variante, ConfiguracaoDaVariante> = {
  cliente: {
    titulo: "Clientes",
    descricao: "Quem compra na loja — e quem pode levar a prazo.",
    singular: "cliente",
    plural: "clientes",
    permissaoCriar: "customers.create",
    permissaoEditar: "customers.update",
    permissaoExcluir: "customers.delete",
    chave: "clientes",
    terceiraAba: "Crédito",
  },
  fornecedor: {
    titulo: "Fornecedores",
    descricao: "De quem a loja compra.",
    singular: "fornecedor",
    plural: "fornecedores",
    permissaoCriar: "suppliers.create",
    permissaoEditar: "suppliers.update",
    permissaoExcluir: "suppliers.delete",
    chave: "fornecedores",
    terceiraAba: "Fornecimento",
  },
};

export const UFS = "AC AL AP AM BA CE DF ES GO MA MT MS MG PA PB PR PE PI RJ RN RS RO RR SC SP SE TO".split(" ");

export const INDICADORES_IE = [
  { valor: "1", rotulo: "1 — Contribuinte" },
  { valor: "2", rotulo: "2 — Isento" },
  { valor: "9", rotulo: "9 — Não contribuinte" },
];

export interface FormularioDaPessoa {
  tipo_pessoa: string;
  cpf_cnpj: string;
  nome: string;
  nome_fantasia: string;
  inscricao_estadual: string;
  indicador_ie: string;
  email: string;
  telefone: string;
  celular: string;
  observacoes: string;
  ativo: boolean;
  logradouro: string;
  numero: string;
  complemento: string;
  bairro: string;
  cidade: string;
  uf: string;
  cep: string;
  codigo_ibge: string;
  rg: string;
  limite_credito: string;
  contato: string;
  prazo_entrega_dias: string;
}

const CHAVES_DO_ENDERECO = ["logradouro", "numero", "complemento", "bairro", "cidade", "uf", "cep", "codigo_ibge"] as const;

/** Every member the form shows, so a field message for any of them lands under its field. */
export const CAMPOS_DO_FORMULARIO: Record<Variante, string[]> = {
  cliente: ["tipo_pessoa", "cpf_cnpj", "nome", "nome_fantasia", "telefone", "celular", "email", "ativo", ...CHAVES_DO_ENDERECO, "indicador_ie", "inscricao_estadual", "rg", "limite_credito", "observacoes"],
  fornecedor: ["tipo_pessoa", "cpf_cnpj", "nome", "nome_fantasia", "telefone", "celular", "email", "ativo", ...CHAVES_DO_ENDERECO, "indicador_ie", "inscricao_estadual", "contato", "prazo_entrega_dias", "observacoes"],
};

/** The tab each member sits on: 0 Dados, 1 Endereço, 2 the register's own tab. */
export function abaDoCampo(campo: string): number {
  if ((CHAVES_DO_ENDERECO as readonly string[]).includes(campo)) return 1;
  if (["indicador_ie", "inscricao_estadual", "rg", "limite_credito", "contato", "prazo_entrega_dias", "observacoes"].includes(campo)) return 2;
  return 0;
}

/** "1500.5" → "1500,5": the stored decimal with its first point as a comma. */
function decimalParaTexto(v: string | number | null | undefined): string {
  if (v === null || v === undefined) return "";
  return String(v).replace(".", ",");
}

export function pessoaParaFormulario(p: Pessoa | null, variante: Variante): FormularioDaPessoa {
  const e = p?.endereco ?? {};
  const t = (v: string | null | undefined) => v ?? "";
  return {
    tipo_pessoa: p?.tipo_pessoa ?? "PF",
    cpf_cnpj: t(p?.cpf_cnpj),
    nome: t(p?.nome),
    nome_fantasia: t(p?.nome_fantasia),
    inscricao_estadual: t(p?.inscricao_estadual),
    indicador_ie: String(p?.indicador_ie ?? 9),
    email: t(p?.email),
    telefone: t(p?.telefone),
    celular: t(p?.celular),
    observacoes: t(p?.observacoes),
    ativo: p?.ativo ?? true,
    logradouro: t(e.logradouro),
    numero: t(e.numero),
    complemento: t(e.complemento),
    bairro: t(e.bairro),
    cidade: t(e.cidade),
    uf: t(e.uf),
    cep: t(e.cep),
    codigo_ibge: t(e.codigo_ibge),
    rg: variante === "cliente" ? t(p?.rg) : "",
    limite_credito: variante === "cliente" ? decimalParaTexto(p?.limite_credito) : "",
    contato: variante === "fornecedor" ? t(p?.contato) : "",
    prazo_entrega_dias:
      variante === "fornecedor" && p?.prazo_entrega_dias !== null && p?.prazo_entrega_dias !== undefined ? String(p.prazo_entrega_dias) : "",
  };
}

/** Local checks: typed numbers that are not numbers keep the save disabled. */
export function errosLocaisDaPessoa(f: FormularioDaPessoa, variante: Variante): Record<string, string> {
  const erros: Record<string, string> = {};
  if (variante === "cliente" && f.limite_credito.trim() !== "" && lerNumero(f.limite_credito) === null) {
    erros.limite_credito = "Valor inválido";
  }
  return erros;
}

const digitos = (t: string) => t.replace(/\D/g, "");

/**
 * The create or update body. A new record leaves blank members out. An edit sends every member
 * the form shows, so an emptied field clears: empty text for texts and the delivery time, 0 for
 * the credit limit. A member that was empty before and is still empty is left out, since e-mail
 * and state refuse empty text. What the form does not show (birth date, municipal registration)
 * is never sent.
 */
export function corpoDaPessoa(f: FormularioDaPessoa, variante: Variante, original: Pessoa | null): Record<string, unknown> {
  const antes: Record<string, unknown> = original ? { ...original, ...(original.endereco ?? {}) } : {};
  const estavaVazio = (chave: string) => antes[chave] === null || antes[chave] === undefined || antes[chave] === "";
  const corpo: Record<string, unknown> = { tipo_pessoa: f.tipo_pessoa, nome: f.nome.trim() };
  const texto = (chave: string, valor: string) => {
    if (valor !== "") corpo[chave] = valor;
    else if (original && !estavaVazio(chave)) corpo[chave] = "";
  };
  texto("cpf_cnpj", normalizarDocumento(f.cpf_cnpj));
  for (const chave of ["nome_fantasia", "inscricao_estadual", "email", "observacoes"] as const) texto(chave, f[chave].trim());
  const indicador = Number.parseInt(f.indicador_ie, 10);
  corpo.indicador_ie = Number.isFinite(indicador) ? indicador : 9;
  texto("telefone", digitos(f.telefone));
  texto("celular", digitos(f.celular));
  corpo.ativo = f.ativo;
  for (const chave of ["logradouro", "numero", "complemento", "bairro", "cidade", "uf", "codigo_ibge"] as const) texto(chave, f[chave].trim());
  texto("cep", digitos(f.cep));
  if (variante === "cliente") {
    texto("rg", f.rg.trim());
    const limite = lerDecimal(f.limite_credito);
    if (limite !== null) corpo.limite_credito = limite;
    else if (original && f.limite_credito.trim() === "") corpo.limite_credito = "0";
  } else {
    texto("contato", f.contato.trim());
    const prazo = f.prazo_entrega_dias.trim();
    if (prazo !== "") corpo.prazo_entrega_dias = Number.parseInt(prazo, 10);
    else if (original && !estavaVazio("prazo_entrega_dias")) corpo.prazo_entrega_dias = "";
  }
  return corpo;
}

/** The CEP answer fills what it brings; number and complement stay as typed. */
export function aplicarDadosDoCep(f: FormularioDaPessoa, r: DadosEndereco): FormularioDaPessoa {
  const v = (novo: string | null | undefined, atual: string) => (novo === null || novo === undefined ? atual : novo);
  return {
    ...f,
    logradouro: v(r.logradouro, f.logradouro),
    bairro: v(r.bairro, f.bairro),
    cidade: v(r.cidade, f.cidade),
    uf: v(r.uf, f.uf),
    codigo_ibge: v(r.codigo_ibge, f.codigo_ibge),
  };
}

/**
 * The CNPJ answer fills name, trade name, contacts and the whole address, municipality code
 * included, so a new city never sits beside the old city's code.
 */
export function aplicarDadosDaEmpresa(f: FormularioDaPessoa, r: DadosEmpresa): FormularioDaPessoa {
  const v = (novo: string | null | undefined, atual: string) => (novo === null || novo === undefined || novo === "" ? atual : novo);
  const e = r.endereco ?? {};
  return {
    ...f,
    nome: v(r.razao_social, f.nome),
    nome_fantasia: v(r.nome_fantasia, f.nome_fantasia),
    email: v(r.email, f.email),
    telefone: v(r.telefone, f.telefone),
    logradouro: v(e.logradouro, f.logradouro),
    numero: v(e.numero, f.numero),
    complemento: v(e.complemento, f.complemento),
    bairro: v(e.bairro, f.bairro),
    cidade: v(e.cidade, f.cidade),
    uf: v(e.uf, f.uf),
    cep: v(e.cep, f.cep),
    codigo_ibge: v(e.codigo_ibge, f.codigo_ibge),
  };
}

/**
 * Field messages of a refusal split into those shown under a field of the form and the rest,
 * which the error box shows with their own text.
 */
export function separarMensagens(campos: Record<string, string>, doFormulario: string[]): { sob: Record<string, string>; soltas: string[] } {
  const sob: Record<string, string> = {};
  const soltas: string[] = [];
  for (const [chave, mensagem] of Object.entries(campos)) {
    const semPrefixo = chave.startsWith("fiscal.") ? chave.slice(7) : chave;
    if (doFormulario.includes(chave)) sob[chave] = mensagem;
    else if (doFormulario.includes(semPrefixo)) sob[semPrefixo] = mensagem;
    else soltas.push(mensagem);
  }
  return { sob, soltas };
}
