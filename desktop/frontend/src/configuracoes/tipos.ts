export interface Endereco {
  logradouro?: string | null;
  numero?: string | null;
  complemento?: string | null;
  bairro?: string | null;
  cidade?: string | null;
  uf?: string | null;
  cep?: string | null;
  codigo_ibge?: string | null;
}

export const CHAVES_DO_ENDERECO = [
  "cep",
  "logradouro",
  "numero",
  "complemento",
  "bairro",
  "cidade",
  "uf",
  "codigo_ibge",
] as const;

export type ChaveDoEndereco = (typeof CHAVES_DO_ENDERECO)[number];
export type FormularioDeEndereco = Record<ChaveDoEndereco, string>;

export interface Empresa {
  id: string;
  razao_social: string;
  nome_fantasia?: string | null;
  cnpj: string;
  inscricao_estadual?: string | null;
  inscricao_municipal?: string | null;
  regime_tributario?: string | null;
  crt?: number | null;
  endereco?: Endereco | null;
  telefone?: string | null;
  email?: string | null;
  ativo: boolean;
}

export interface Filial {
  id: string;
  codigo: string;
  nome: string;
  cnpj?: string | null;
  inscricao_estadual?: string | null;
  inscricao_municipal?: string | null;
  matriz: boolean;
  endereco?: Endereco | null;
  telefone?: string | null;
  email?: string | null;
  permite_estoque_negativo: boolean;
  ativo: boolean;
}

export interface PerfilResumido {
  id: string;
  nome: string;
}

export interface Usuario {
  id: string;
  branch_id?: string | null;
  nome: string;
  email: string;
  username: string;
  telefone?: string | null;
  ativo: boolean;
  superusuario: boolean;
  comissao_percentual?: string | number | null;
  roles?: PerfilResumido[];
  last_login_at?: string | null;
}

export interface Permissao {
  id: string;
  codigo: string;
  modulo: string;
  descricao: string;
}

export interface Perfil {
  id: string;
  company_id?: string | null;
  nome: string;
  descricao?: string | null;
  sistema: boolean;
  permissoes?: Permissao[];
  total_usuarios: number;
}

export interface Alteracao {
  campo: string;
  de: unknown;
  para: unknown;
}

export interface RegistroDeAuditoria {
  id: number;
  user_id?: string | null;
  usuario?: string | null;
  acao: string;
  entidade: string;
  entity_id?: string | null;
  descricao?: string | null;
  rota?: string | null;
  metodo?: string | null;
  ip?: string | null;
  alteracoes?: Alteracao[];
  created_at: string;
}
