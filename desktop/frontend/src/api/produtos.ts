import { clienteApi, type Lista } from "./cliente";

export interface FiscalDoProduto {
  ncm?: string | null;
  cest?: string | null;
  cfop_padrao?: string | null;
  origem?: number | null;
  cst_icms?: string | null;
  csosn?: string | null;
  aliquota_icms?: string | number | null;
  cst_pis?: string | null;
  aliquota_pis?: string | number | null;
  cst_cofins?: string | null;
  aliquota_cofins?: string | number | null;
  cst_ipi?: string | null;
  aliquota_ipi?: string | number | null;
}

export type Decimal = string | number;

export interface Produto {
  id: string;
  category_id?: string | null;
  brand_id?: string | null;
  codigo: string;
  codigo_barras?: string | null;
  gtin?: string | null;
  descricao: string;
  descricao_curta?: string | null;
  tipo: string;
  unidade: string;
  pesavel: boolean;
  preco_custo: Decimal;
  preco_venda: Decimal;
  preco_promocional?: Decimal | null;
  promocao_inicio?: string | null;
  promocao_fim?: string | null;
  promocao_ativa?: boolean;
  margem_lucro?: Decimal | null;
  estoque_minimo: Decimal;
  estoque_maximo?: Decimal | null;
  controla_estoque: boolean;
  fiscal?: FiscalDoProduto | null;
  ativo: boolean;
  categoria?: string;
  marca?: string;
}

export interface FiltroDeProdutos {
  page?: number;
  limit?: number;
  search?: string;
  category_id?: string;
  ativo?: boolean;
}

/** A category or a brand; `nivel` and `substituicao_tributaria` are the category's. */
export interface Registro {
  id: string;
  nome: string;
  ativo: boolean;
  nivel?: number;
  substituicao_tributaria?: boolean;
}

export interface Saldo {
  product_id: string;
  branch_id: string;
  quantidade_disponivel: Decimal;
}

export interface ItemNcm {
  codigo: string;
  descricao: string;
  caminho: string;
}

export interface ItemNcmDaLoja extends ItemNcm {
  produtos: string[];
}

export interface ResultadoNcm {
  vigencia: string;
  ato: string;
  da_loja: ItemNcmDaLoja[];
  tabela: ItemNcm[];
}

export interface ItemCest {
  cest: string;
  descricao: string;
  segmento: string;
  ncm: string;
}

export interface SugestaoCest {
  exige: boolean;
  sugestoes: ItemCest[];
  consultado: string;
}

export const produtos = {
  listar: (f: FiltroDeProdutos, sinal?: AbortSignal): Promise<Lista<Produto>> =>
    clienteApi.listar<Produto>("/produtos", {
      params: { page: f.page, limit: f.limit, search: f.search, category_id: f.category_id, ativo: f.ativo },
      sinal,
    }),
  /** The picker's search: active products only. */
  buscar: (texto: string, sinal?: AbortSignal): Promise<Lista<Produto>> =>
    clienteApi.listar<Produto>("/produtos", { params: { search: texto.trim(), limit: 20, ativo: true }, sinal }),
  porCodigo: (codigo: string, sinal?: AbortSignal) =>
    clienteApi.get<Produto>("/produtos/codigo-barras/" + encodeURIComponent(codigo), { sinal }),
  criar: (corpo: Record<string, unknown>) => clienteApi.post<Produto>("/produtos", corpo),
  atualizar: (id: string, corpo: Record<string, unknown>) => clienteApi.put<Produto>("/produtos/" + id, corpo),
  excluir: (id: string) => clienteApi.delete("/produtos/" + id),
};

function registros(caminho: string) {
  return {
    listarTodas: (sinal?: AbortSignal) => clienteApi.listar<Registro>(caminho, { params: { limit: 200 }, sinal }),
    listar: (sinal?: AbortSignal) => clienteApi.listar<Registro>(caminho, { params: { limit: 200, ativo: true }, sinal }),
    criar: (corpo: Record<string, unknown>) => clienteApi.post<Registro>(caminho, corpo),
    atualizar: (id: string, corpo: Record<string, unknown>) => clienteApi.put<Registro>(caminho + "/" + id, corpo),
    excluir: (id: string) => clienteApi.delete(caminho + "/" + id),
  };
}

export const categorias = registros("/categorias");
export const marcas = registros("/marcas");

export const estoque = {
  /** Every branch's balance of one product. */
  doProduto: (id: string, sinal?: AbortSignal) => clienteApi.get<Saldo[]>("/estoque/produtos/" + id, { sinal }),
};

export const ncm = {
  pesquisar: (q: string, sinal?: AbortSignal) => clienteApi.get<ResultadoNcm>("/ncm", { params: { q }, sinal }),
  buscar: (codigo: string, sinal?: AbortSignal) => clienteApi.get<ItemNcm>("/ncm/" + codigo, { sinal }),
};

export const cest = {
  sugerir: (ncmDoProduto: string, descricao: string, sinal?: AbortSignal) =>
    clienteApi.get<SugestaoCest>("/cest", { params: { ncm: ncmDoProduto, descricao }, sinal }),
};
