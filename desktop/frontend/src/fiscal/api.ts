import { clienteApi, type Lista } from "../api/cliente";

export type Modelo = 55 | 65;

export interface EventoFiscal {
  id: string;
  document_id: string;
  tipo: string;
  sequencia: number;
  status: string;
  protocolo?: string | null;
  motivo?: string | null;
  justificativa?: string | null;
  created_at: string;
}

export interface Documento {
  id: string;
  branch_id: string;
  sale_id?: string | null;
  modelo: number;
  serie: number;
  numero?: number | null;
  chave?: string | null;
  ambiente: string;
  status: string;
  protocolo?: string | null;
  autorizado_em?: string | null;
  cancelado_em?: string | null;
  motivo_rejeicao?: string | null;
  codigo_retorno?: string | null;
  provider: string;
  danfe_url?: string | null;
  valor_total: string;
  destinatario?: string | null;
  tentativas: number;
  tipo_emissao?: number;
  filial?: string;
  eventos?: EventoFiscal[];
  created_at: string;
}

export interface Inutilizacao {
  id: string;
  modelo: number;
  serie: number;
  numero_inicial: number;
  numero_final: number;
  ambiente: string;
  justificativa: string;
  status: string;
  protocolo?: string | null;
  motivo_rejeicao?: string | null;
  provider: string;
  created_at: string;
}

export interface Pendencias {
  contingencia: number;
  contingencia_desde?: string | null;
  processando: number;
  rejeitadas: number;
}

export interface Configuracao {
  branch_id: string;
  ambiente: "HOMOLOGACAO" | "PRODUCAO";
  serie_nfe: number;
  serie_nfce: number;
  csc_id?: string | null;
  csc_definido: boolean;
  provider: "SIMULADO" | "SEFAZ";
  filial?: string;
}

export interface Certificado {
  id: string;
  nome: string;
  titular?: string | null;
  cnpj?: string | null;
  validade_fim: string;
  ativo: boolean;
  dias_para_vencer: number;
  vencido: boolean;
}

export interface CodigosPadrao {
  cfop: string;
  csosn: string;
  cst_pis: string;
  cst_cofins: string;
  cfop_st: string;
  csosn_st: string;
}

export interface SituacaoFiscalPadrao extends CodigosPadrao {
  regime: string;
  aplica: boolean;
  personalizado: boolean;
  atualizado_em?: string | null;
  produtos_sem_ncm: number;
  produtos_sem_tributacao: number;
  produtos_com_st: number;
  produtos_sem_cest: number;
  produtos_cest_incompativel: number;
}

export interface IBSCBS {
  ativo: boolean;
  cst: string;
  classificacao: string;
  aliquota_cbs: string;
  aliquota_ibs_uf: string;
  aliquota_ibs_mun: string;
  simples: boolean;
  atualizado_em?: string | null;
}

export interface FiltroDeDocumentos {
  page: number;
  limit: number;
  modelo: Modelo;
  status?: string;
  chave?: string;
  inicio?: string;
  fim?: string;
}

export interface ConfiguracaoEnviada {
  branch_id: string;
  ambiente: string;
  provider: string;
  serie_nfce: number;
  serie_nfe: number;
  csc_id?: string;
  csc_token?: string;
}

export interface CertificadoEnviado {
  nome: string;
  arquivo: string;
  senha: string;
  ativar: boolean;
}

export interface IBSCBSEnviado {
  ativo: boolean;
  cst: string;
  classificacao: string;
  aliquota_cbs: string;
  aliquota_ibs_uf: string;
  aliquota_ibs_mun: string;
}

export type TipoAvulsa = "VENDA" | "REMESSA" | "DEVOLUCAO_COMPRA";

export interface ParticipanteAvulsa {
  tipo: "CLIENTE" | "FORNECEDOR";
  nome: string;
  documento?: string | null;
  uf?: string | null;
}

export interface TransportadoraAvulsa {
  documento: string;
  nome: string;
  inscricao_estadual: string;
  endereco: string;
  municipio: string;
  uf: string;
}

export interface VolumeAvulsa {
  quantidade: number;
  especie?: string;
  marca?: string;
  numeracao?: string;
  peso_liquido?: string | null;
  peso_bruto?: string | null;
}

export interface ParcelaAvulsa {
  vencimento: string;
  valor: string;
}

export interface PagamentoAvulsa {
  forma: string;
  valor: string;
  a_prazo: boolean;
  parcelas?: ParcelaAvulsa[] | null;
  observacao?: string;
}

/** A line's fiscal fields: as answered they are the effective ones; as sent, overrides. */
export interface FiscalDaLinha {
  ncm: string;
  cest: string;
  cfop: string;
  origem: number;
  cst_icms: string;
  csosn: string;
  aliquota_icms: string;
  cst_pis: string;
  aliquota_pis: string;
  cst_cofins: string;
  aliquota_cofins: string;
}

export interface ItemAvulsa extends FiscalDaLinha {
  sequencia: number;
  product_id: string;
  codigo: string;
  descricao: string;
  unidade: string;
  quantidade: string;
  valor_unitario: string;
  /** The price is the one the server filled for the note's type, not one typed. */
  preco_automatico?: boolean;
  desconto: string;
  total: string;
}

export interface DocumentoResumo {
  id: string;
  numero?: number | null;
  serie?: number | null;
  status: string;
  chave?: string | null;
  motivo_rejeicao?: string | null;
}

export interface NotaAvulsa {
  id: string;
  branch_id: string;
  tipo: TipoAvulsa;
  subtipo?: string | null;
  natureza_operacao: string;
  status: "RASCUNHO" | "EMITIDA";
  customer_id?: string | null;
  supplier_id?: string | null;
  participante?: ParticipanteAvulsa | null;
  data_saida?: string | null;
  presenca: string;
  consumidor_final: boolean;
  modalidade_frete: number;
  valor_frete: string;
  desconto: string;
  acrescimo: string;
  transportadora?: TransportadoraAvulsa | null;
  volumes: VolumeAvulsa[];
  pagamentos: PagamentoAvulsa[];
  referencias: string[];
  observacao?: string | null;
  itens: ItemAvulsa[];
  totais: { produtos: string; desconto_itens: string; nota: string };
  documento?: DocumentoResumo | null;
  sale_id?: string | null;
  emitida_em?: string | null;
  pendencia?: string | null;
  created_at: string;
  updated_at: string;
}

/** The body of creating and replacing a draft. */
export interface SalvarAvulsaRequest {
  tipo: TipoAvulsa;
  subtipo?: string;
  natureza_operacao?: string;
  customer_id?: string;
  supplier_id?: string;
  data_saida?: string;
  presenca?: string;
  consumidor_final: boolean;
  modalidade_frete: number;
  valor_frete: string;
  desconto: string;
  acrescimo: string;
  transportadora?: TransportadoraAvulsa;
  volumes: VolumeAvulsa[];
  pagamentos: PagamentoAvulsa[];
  referencias: string[];
  observacao?: string;
  itens: ItemAvulsaRequest[];
}

export type ItemAvulsaRequest = {
  product_id: string;
  quantidade: string;
  valor_unitario?: string;
  /** The price sent is the one an earlier save filled. */
  preco_automatico?: boolean;
  desconto: string;
} & Partial<FiscalDaLinha>;

const doc = (id: string) => "/fiscal/documentos/" + encodeURIComponent(id);
const avulsa = (id: string) => "/fiscal/avulsas/" + encodeURIComponent(id);

/** Every call the fiscal screens make; the shell's client adds the token and reads the envelope. */
export const apiFiscal = {
  documentos: (f: FiltroDeDocumentos, sinal?: AbortSignal): Promise<Lista<Documento>> =>
    clienteApi.listar<Documento>("/fiscal/documentos", { params: { ...f, order: "desc" }, sinal }),
  buscar: (id: string, sinal?: AbortSignal) => clienteApi.get<Documento>(doc(id), { sinal }),
  emitir: (saleId: string, modelo: Modelo = 65, chave?: string) =>
    clienteApi.post<Documento>("/fiscal/documentos", { sale_id: saleId, modelo }, { idempotencyKey: chave }),
  daVenda: async (saleId: string, sinal?: AbortSignal): Promise<Documento[]> =>
    (await clienteApi.listar<Documento>("/fiscal/documentos", { params: { sale_id: saleId, limit: 20 }, sinal })).itens,
  consultar: (id: string) => clienteApi.post<Documento>(doc(id) + "/consultar", {}),
  cancelar: (id: string, justificativa: string, chave: string) =>
    clienteApi.post<Documento>(doc(id) + "/cancelar", { justificativa }, { idempotencyKey: chave }),
  cartaDeCorrecao: (id: string, correcao: string, chave: string) =>
    clienteApi.post<Documento>(doc(id) + "/cartas", { correcao }, { idempotencyKey: chave }),
  cartaPDF: (id: string, eventoId: string) => clienteApi.arquivo(doc(id) + "/cartas/" + encodeURIComponent(eventoId) + "/pdf"),
  danfe: (id: string) => clienteApi.get<unknown>(doc(id) + "/danfe"),
  danfePDF: (id: string) => clienteApi.arquivo(doc(id) + "/pdf"),
  inutilizacoes: (sinal?: AbortSignal) => clienteApi.get<Inutilizacao[]>("/fiscal/inutilizacoes", { sinal }),
  inutilizar: (
    corpo: { modelo: number; serie?: number; numero_inicial: number; numero_final: number; justificativa: string },
    chave: string,
  ) => clienteApi.post<Inutilizacao>("/fiscal/inutilizacoes", corpo, { idempotencyKey: chave }),
  pendencias: (sinal?: AbortSignal) => clienteApi.get<Pendencias>("/fiscal/pendencias", { sinal }),

  configuracoes: (sinal?: AbortSignal) => clienteApi.get<Configuracao[]>("/fiscal/configuracoes", { sinal }),
  definirConfiguracao: (corpo: ConfiguracaoEnviada) => clienteApi.put<unknown>("/fiscal/configuracoes", corpo),
  certificados: (sinal?: AbortSignal) => clienteApi.get<Certificado[]>("/fiscal/certificados", { sinal }),
  enviarCertificado: (corpo: CertificadoEnviado) => clienteApi.post<unknown>("/fiscal/certificados", corpo),
  ativarCertificado: (id: string) => clienteApi.post<unknown>("/fiscal/certificados/" + encodeURIComponent(id) + "/ativar", {}),
  excluirCertificado: (id: string) => clienteApi.delete("/fiscal/certificados/" + encodeURIComponent(id)),
  padrao: (sinal?: AbortSignal) => clienteApi.get<SituacaoFiscalPadrao>("/fiscal/padrao", { sinal }),
  definirPadrao: (corpo: CodigosPadrao) => clienteApi.put<SituacaoFiscalPadrao>("/fiscal/padrao", corpo),
  ibscbs: (sinal?: AbortSignal) => clienteApi.get<IBSCBS>("/fiscal/ibscbs", { sinal }),
  definirIBSCBS: (corpo: IBSCBSEnviado) => clienteApi.put<IBSCBS>("/fiscal/ibscbs", corpo),

  avulsas: (status: string, sinal?: AbortSignal) =>
    clienteApi.get<NotaAvulsa[]>("/fiscal/avulsas", { params: { status: status || undefined }, sinal }),
  avulsa: (id: string, sinal?: AbortSignal) => clienteApi.get<NotaAvulsa>(avulsa(id), { sinal }),
  salvarAvulsa: (id: string | null, corpo: SalvarAvulsaRequest) =>
    id ? clienteApi.put<NotaAvulsa>(avulsa(id), corpo) : clienteApi.post<NotaAvulsa>("/fiscal/avulsas", corpo),
  excluirAvulsa: (id: string) => clienteApi.delete(avulsa(id)),
  emitirAvulsa: (id: string, chave: string) => clienteApi.post<NotaAvulsa>(avulsa(id) + "/emitir", undefined, { idempotencyKey: chave }),
  reaplicarEfeitos: (id: string) => clienteApi.post<NotaAvulsa>(avulsa(id) + "/efeitos", undefined),
};

/** Query keys; everything starts with "fiscal" so one invalidation refreshes the whole screen. */
export const chavesFiscais = {
  documentos: (modelo: Modelo, filtros: object) => ["fiscal", "documentos", modelo, filtros] as const,
  documento: (id: string) => ["fiscal", "documento", id] as const,
  daVenda: (saleId: string) => ["fiscal", "documentos", "venda", saleId] as const,
  inutilizacoes: ["fiscal", "inutilizacoes"] as const,
  certificados: ["fiscal", "certificados"] as const,
  configuracoes: ["fiscal", "configuracoes"] as const,
  padrao: ["fiscal", "padrao"] as const,
  ibscbs: ["fiscal", "ibscbs"] as const,
  pendencias: ["fiscal", "pendencias"] as const,
  avulsas: (status: string) => ["fiscal", "avulsas", status] as const,
  avulsa: (id: string) => ["fiscal", "avulsa", id] as const,
};
