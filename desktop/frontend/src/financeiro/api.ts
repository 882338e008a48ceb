// The financial API client shared by the financial screens and by the screens that embed
// BaixaDeTitulo and TitulosDaOrigem.
import type { QueryClient } from "@tanstack/react-query";
import { clienteApi, type Lista } from "../api/cliente";

export type Carteira = "PAGAR" | "RECEBER";
export type Status = "ABERTO" | "PARCIAL" | "QUITADO" | "CANCELADO";

export interface Transacao {
  id: string;
  tipo: "PAGAMENTO" | "RECEBIMENTO";
  titulo_id: string;
  carteira: Carteira;
  data: string;
  valor: string;
  juros: string;
  multa: string;
  desconto: string;
  valor_efetivo: string;
  forma: string;
  observacao: string | null;
  usuario?: string;
  created_at: string;
  descricao?: string;
  categoria?: string;
  estornada_em?: string;
  motivo_estorno?: string;
}

export interface Titulo {
  id: string;
  carteira: Carteira;
  parceiro_id: string | null;
  origem_id: string | null;
  category_id: string | null;
  documento: string | null;
  descricao: string;
  parcela: number;
  total_parcelas: number;
  vencimento: string;
  valor_original: string;
  valor_pago: string;
  juros: string;
  multa: string;
  desconto: string;
  saldo: string;
  status: Status;
  quitado_em: string | null;
  observacao: string | null;
  parceiro?: string;
  categoria?: string;
  vencido: boolean;
  transacoes?: Transacao[];
}

export interface ResumoCarteira {
  vencido: string;
  qtd_vencido: number;
  hoje: string;
  qtd_hoje: number;
  proximos_7_dias: string;
  em_aberto: string;
  proximos_30_dias: string;
}

export interface Resumo {
  pagar: ResumoCarteira;
  receber: ResumoCarteira;
  previsto_30_dias: string;
}

export interface Totais {
  entrou: string;
  saiu: string;
  resultado: string;
}

export interface Categoria {
  id: string;
  parent_id: string | null;
  nome: string;
  tipo: "RECEITA" | "DESPESA";
  ativo: boolean;
}

export interface FiltroTitulos {
  page: number;
  limit: number;
  em_aberto?: boolean;
  vencidos?: boolean;
  inicio?: string;
  fim?: string;
  status?: string;
  parceiro_id?: string;
  origem_id?: string;
  category_id?: string;
}

export interface CorpoDaBaixa {
  valor: string;
  juros?: string;
  multa?: string;
  desconto?: string;
  forma: string;
  observacao?: string;
}

export interface CorpoDoLancamento {
  descricao: string;
  valor: string;
  vencimento: string;
  category_id?: string;
  parceiro_id?: string;
  documento?: string;
  observacao?: string;
  parcelas?: number;
  repetir?: number;
}

export interface LinhaDoFluxo {
  vencimento: string;
  a_receber: string;
  a_pagar: string;
}

export interface RelatorioDoFluxo {
  linhas: LinhaDoFluxo[];
  totais?: { a_receber?: string; a_pagar?: string; saldo?: string };
}

export const caminhoDaCarteira = (c: Carteira) =>
  c === "PAGAR" ? "/financeiro/contas-pagar" : "/financeiro/contas-receber";

/** A fresh key per confirmation, a retry after an error included. */
export function novaChave(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export const apiFinanceira = {
  listar(c: Carteira, f: FiltroTitulos): Promise<Lista<Titulo>> {
    return clienteApi.listar<Titulo>(caminhoDaCarteira(c), {
      params: {
        page: f.page,
        limit: f.limit,
        status: f.status,
        em_aberto: f.em_aberto ? "true" : undefined,
        vencidos: f.vencidos ? "true" : undefined,
        inicio: f.inicio,
        fim: f.fim,
        parceiro_id: f.parceiro_id,
        origem_id: f.origem_id,
        category_id: f.category_id,
      },
    });
  },
  buscar: (c: Carteira, id: string) => clienteApi.get<Titulo>(`${caminhoDaCarteira(c)}/${id}`),
  baixar: (c: Carteira, id: string, corpo: CorpoDaBaixa, chave: string) =>
    clienteApi.post<Titulo>(`${caminhoDaCarteira(c)}/${id}/baixar`, corpo, { idempotencyKey: chave }),
  cancelar: (c: Carteira, id: string, motivo: string) =>
    clienteApi.post<Titulo>(`${caminhoDaCarteira(c)}/${id}/cancelar`, { motivo }),
  estornar: (c: Carteira, id: string, transacao: string, motivo: string) =>
    clienteApi.post<Titulo>(
      `${caminhoDaCarteira(c)}/${id}/transacoes/${transacao}/estornar`,
      { motivo },
      { idempotencyKey: novaChave() },
    ),
  lancar: (c: Carteira, corpo: CorpoDoLancamento) =>
    clienteApi.post<Titulo[]>(`${caminhoDaCarteira(c)}/lancamentos`, corpo, { idempotencyKey: novaChave() }),
  resumo: () => clienteApi.get<Resumo>("/financeiro/resumo"),
  transacoes: (p: { inicio?: string; fim?: string; tipo?: string; page: number }) =>
    clienteApi.listar<Transacao>("/financeiro/transacoes", { params: { ...p, limit: 50, order: "desc" } }),
  totais: (p: { inicio?: string; fim?: string }) => clienteApi.get<Totais>("/financeiro/transacoes/totais", { params: p }),
  categorias: (ativo?: boolean) =>
    clienteApi.listar<Categoria>("/financeiro/categorias", { params: { limit: 200, ativo: ativo ? "true" : undefined } }),
  criarCategoria: (tipo: string, nome: string) => clienteApi.post<Categoria>("/financeiro/categorias", { tipo, nome }),
  alterarCategoria: (id: string, corpo: { nome?: string; ativo?: boolean }) =>
    clienteApi.put<Categoria>(`/financeiro/categorias/${id}`, corpo),
  fluxo: (inicio: string, fim: string) =>
    clienteApi.get<RelatorioDoFluxo>("/relatorios/financeiro/fluxo", { params: { inicio, fim } }),
};

/** After every write: lists, the summary and the dashboard are read again. */
export function renovarConsultas(cache: QueryClient): void {
  void cache.invalidateQueries({ queryKey: ["financeiro"] });
  void cache.invalidateQueries({ queryKey: ["dashboard"] });
}

export const FORMAS: { valor: string; rotulo: string }[] = [
  { valor: "DINHEIRO", rotulo: "Dinheiro" },
  { valor: "PIX", rotulo: "Pix" },
  { valor: "TRANSFERENCIA", rotulo: "Transferência" },
  { valor: "BOLETO", rotulo: "Boleto" },
  { valor: "CARTAO_DEBITO", rotulo: "Débito" },
  { valor: "CARTAO_CREDITO", rotulo: "Crédito" },
  { valor: "CHEQUE", rotulo: "Cheque" },
  { valor: "OUTROS", rotulo: "Outros" },
];

export function rotuloDaForma(forma: string): string {
  if (forma === "VALE") return "Vale";
  return FORMAS.find((f) => f.valor === forma)?.rotulo ?? forma;
}

export const ROTULO_DO_STATUS: Record<Status, string> = {
  ABERTO: "Aberto",
  PARCIAL: "Parcial",
  QUITADO: "Quitado",
  CANCELADO: "Cancelado",
};

export const emAberto = (t: Titulo) => t.status === "ABERTO" || t.status === "PARCIAL";
