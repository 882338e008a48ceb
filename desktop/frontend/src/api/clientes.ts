import { clienteApi, type Lista } from "./cliente";
import { normalizarDocumento } from "../formatadores";

export interface EnderecoDaPessoa {
  logradouro?: string | null;
  numero?: string | null;
  complemento?: string | null;
  bairro?: string | null;
  cidade?: string | null;
  uf?: string | null;
  cep?: string | null;
  codigo_ibge?: string | null;
}

/** A customer or a supplier as the server answers it; each register fills its own members. */
export interface Pessoa {
  id: string;
  tipo_pessoa: string;
  cpf_cnpj?: string | null;
  nome: string;
  nome_fantasia?: string | null;
  inscricao_estadual?: string | null;
  indicador_ie?: number | null;
  email?: string | null;
  telefone?: string | null;
  celular?: string | null;
  observacoes?: string | null;
  ativo: boolean;
  endereco?: EnderecoDaPessoa | null;
  rg?: string | null;
  limite_credito?: string | number | null;
  contato?: string | null;
  prazo_entrega_dias?: number | null;
}

export interface FiltroDePessoas {
  page?: number;
  limit?: number;
  search?: string;
  tipo_pessoa?: string;
  ativo?: boolean;
}

export interface DadosEndereco {
  cep: string;
  logradouro?: string | null;
  bairro?: string | null;
  cidade?: string | null;
  uf?: string | null;
  codigo_ibge?: string | null;
  fonte?: string;
  cache?: boolean;
}

export interface DadosEmpresa {
  cnpj: string;
  razao_social: string;
  nome_fantasia?: string | null;
  situacao_cadastral: string;
  ativa: boolean;
  telefone?: string | null;
  email?: string | null;
  endereco?: EnderecoDaPessoa | null;
}

/** A typed CPF or CNPJ: at least three digits and one of . - / */
export function pareceDocumento(texto: string): boolean {
  return (texto.match(/\d/g)?.length ?? 0) >= 3 && /[.\-/]/.test(texto);
}

function cadastro(caminho: string) {
  return {
    listar: (filtro: FiltroDePessoas, sinal?: AbortSignal): Promise<Lista<Pessoa>> =>
      clienteApi.listar<Pessoa>(caminho, {
        params: { page: filtro.page, limit: filtro.limit, search: filtro.search, tipo_pessoa: filtro.tipo_pessoa, ativo: filtro.ativo },
        sinal,
      }),
    criar: (corpo: Record<string, unknown>) => clienteApi.post<Pessoa>(caminho, corpo),
    atualizar: (id: string, corpo: Record<string, unknown>) => clienteApi.put<Pessoa>(caminho + "/" + id, corpo),
    excluir: (id: string) => clienteApi.delete(caminho + "/" + id),
  };
}

/** Customers, suppliers and the CNPJ/CEP lookup, as every screen calls them. */
export const clientes = {
  ...cadastro("/clientes"),
  /** The point of sale's search: active only; a typed document goes in its bare form. */
  buscar: (texto: string, limit = 20, sinal?: AbortSignal): Promise<Lista<Pessoa>> =>
    clienteApi.listar<Pessoa>("/clientes", {
      params: { search: pareceDocumento(texto) ? normalizarDocumento(texto) : texto, limit, ativo: true },
      sinal,
    }),
};

export const fornecedores = cadastro("/fornecedores");

export const consultas = {
  cep: (texto: string, sinal?: AbortSignal) => clienteApi.get<DadosEndereco>("/consultas/cep/" + texto.replace(/\D/g, ""), { sinal }),
  cnpj: (texto: string, sinal?: AbortSignal) => clienteApi.get<DadosEmpresa>("/consultas/cnpj/" + normalizarDocumento(texto), { sinal }),
};
