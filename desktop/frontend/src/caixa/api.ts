import { useQuery } from "@tanstack/react-query";
import { clienteApi, type Lista } from "../api/cliente";
import { ErroApi } from "../api/erros";
import { useSessao } from "../sessao/estadoDaSessao";
import { permite } from "../sessao/estadoDaSessao";

export type Decimal = string | number;

export interface TotalPorForma {
  forma: string;
  quantidade: number;
  valor: Decimal;
}

export interface Resumo {
  valor_abertura?: Decimal;
  vendas_dinheiro?: Decimal;
  suprimentos?: Decimal;
  sangrias?: Decimal;
  devolucoes?: Decimal;
  cancelamentos?: Decimal;
  saldo_esperado?: Decimal;
  total_movimentos?: number;
  por_forma?: TotalPorForma[] | null;
}

export interface Sessao {
  id: string;
  status: "ABERTA" | "FECHADA" | string;
  cash_register_id?: string;
  caixa?: string | null;
  operador?: string | null;
  user_id?: string | null;
  aberta_em?: string | null;
  fechada_em?: string | null;
  valor_abertura?: Decimal;
  valor_fechamento_informado?: Decimal | null;
  valor_fechamento_calculado?: Decimal | null;
  diferenca?: Decimal | null;
  observacao_fechamento?: string | null;
  resumo?: Resumo | null;
}

export interface Movimento {
  id: string;
  tipo: string;
  forma_pagamento?: string | null;
  valor: Decimal;
  saldo_posterior?: Decimal;
  motivo?: string | null;
  created_at?: string;
}

export interface Caixa {
  id: string;
  codigo: string;
  nome: string;
  descricao?: string | null;
  ativo: boolean;
  branch_id?: string;
  sessao_aberta_id?: string | null;
}

const novaChave = () => crypto.randomUUID();

export const apiDoCaixa = {
  /** The user's open session, or null when the server answers 404. */
  async sessaoAtual(sinal?: AbortSignal): Promise<Sessao | null> {
    try {
      return await clienteApi.get<Sessao>("/caixas/sessoes/atual", { sinal });
    } catch (e) {
      if (e instanceof ErroApi && e.naoEncontrado) return null;
      throw e;
    }
  },
  caixas: (sinal?: AbortSignal): Promise<Lista<Caixa>> =>
    clienteApi.listar<Caixa>("/caixas", { params: { ativo: true, limit: 50 }, sinal }),
  abrirSessao: (caixaId: string, valorAbertura: string) =>
    clienteApi.post<Sessao>("/caixas/sessoes", { cash_register_id: caixaId, valor_abertura: valorAbertura }, { idempotencyKey: novaChave() }),
  suprimento: (id: string, valor: string, motivo: string) =>
    clienteApi.post<Movimento>(`/caixas/sessoes/${id}/suprimento`, { valor, motivo }, { idempotencyKey: novaChave() }),
  sangria: (id: string, valor: string, motivo: string) =>
    clienteApi.post<Movimento>(`/caixas/sessoes/${id}/sangria`, { valor, motivo }, { idempotencyKey: novaChave() }),
  /** The server answers the whole list of the session; limit is sent as the other clients do. */
  movimentos: async (id: string, sinal?: AbortSignal): Promise<Movimento[]> =>
    (await clienteApi.listar<Movimento>(`/caixas/sessoes/${id}/movimentos`, { params: { limit: 200 }, sinal })).itens,
  fechar: (id: string, valorContado: string, observacao: string) =>
    clienteApi.post<Sessao>(
      `/caixas/sessoes/${id}/fechar`,
      observacao ? { valor_contado: valorContado, observacao } : { valor_contado: valorContado },
      { idempotencyKey: novaChave() },
    ),
  sessoesAbertas: (branchId: string, sinal?: AbortSignal) =>
    clienteApi.listar<Sessao>("/caixas/sessoes", { params: { status: "ABERTA", branch_id: branchId, limit: 50 }, sinal }),
  buscarSessao: (id: string, sinal?: AbortSignal) => clienteApi.get<Sessao>(`/caixas/sessoes/${id}`, { sinal }),
  registrarGaveta: (id: string, motivo: string) => clienteApi.post<unknown>(`/caixas/sessoes/${id}/gaveta`, { motivo }),
};

export const apiDeCaixas = {
  listar: (branchId: string, sinal?: AbortSignal) =>
    clienteApi.listar<Caixa>("/caixas", { params: { branch_id: branchId, limit: 100 }, sinal }),
  criar: (corpo: { codigo: string; nome: string; descricao: string; ativo: boolean; branch_id: string }) =>
    clienteApi.post<Caixa>("/caixas", corpo),
  atualizar: (id: string, corpo: { codigo: string; nome: string; descricao: string; ativo: boolean }) =>
    clienteApi.put<Caixa>("/caixas/" + id, corpo),
  excluir: (id: string) => clienteApi.delete("/caixas/" + id),
};

export interface ConfiguracaoPix {
  configurada: boolean;
  tipo_chave?: string | null;
  chave?: string | null;
  recebedor?: string | null;
  cidade?: string | null;
  ativo: boolean;
  atualizada_em?: string | null;
}

export interface QrDoPix {
  codigo: string;
  valor: Decimal;
  chave: string;
  tipo_chave: string;
  recebedor: string;
  cidade: string;
}

export const apiDoPix = {
  configuracao: (sinal?: AbortSignal) => clienteApi.get<ConfiguracaoPix>("/pix/configuracao", { sinal }),
  salvarConfiguracao: (c: { tipo_chave: string; chave: string; recebedor: string; cidade: string; ativo: boolean }) =>
    clienteApi.put<ConfiguracaoPix>("/pix/configuracao", c),
  qrcode: (valor: string, vendaId?: string) =>
    clienteApi.get<QrDoPix>("/pix/qrcode", { params: { valor, venda_id: vendaId } }),
};

export const CHAVE_SESSAO_ATUAL = ["caixa", "sessao-atual"] as const;

/**
 * The signed-in user's open cash session, shared by the header, the point of sale and the cash
 * screen. "No session" is the 404 of the route, never an error code seen elsewhere.
 */
export function useCaixaAtual(opcoes: { staleTime?: number } = {}) {
  const usuario = useSessao((s) => s.usuario);
  const aplicavel = permite(usuario, "cash.read");
  const consulta = useQuery({
    queryKey: CHAVE_SESSAO_ATUAL,
    queryFn: ({ signal }) => apiDoCaixa.sessaoAtual(signal),
    enabled: aplicavel,
    refetchInterval: 60_000,
    staleTime: opcoes.staleTime ?? 30_000,
  });
  const sessao = consulta.data ?? null;
  return {
    sessao,
    aberto: sessao?.status === "ABERTA",
    carregando: aplicavel && consulta.isPending,
    aplicavel,
    erro: consulta.error,
  };
}
