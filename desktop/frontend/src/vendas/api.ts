import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { clienteApi, type Lista } from "../api/cliente";
import { ErroApi } from "../api/erros";
import type { Decimal } from "../caixa/api";

export interface ItemDaVenda {
  id: string;
  product_id: string;
  sequencia: number;
  codigo: string;
  descricao: string;
  unidade: string;
  quantidade: Decimal;
  preco_unitario: Decimal;
  desconto: Decimal;
  acrescimo: Decimal;
  quantidade_devolvida: Decimal;
  total: Decimal;
}

export interface PagamentoDaVendaRegistrado {
  id?: string;
  forma: string;
  valor: Decimal;
  valor_recebido?: Decimal | null;
  troco?: Decimal | null;
  parcelas?: number | null;
}

export interface Venda {
  id: string;
  status: "ABERTA" | "FINALIZADA" | "CANCELADA" | "DEVOLVIDA" | string;
  numero?: number | null;
  numero_reservado?: number | null;
  serie?: number | string | null;
  customer_id?: string | null;
  cliente?: string | null;
  caixa?: string | null;
  subtotal: Decimal;
  desconto: Decimal;
  acrescimo: Decimal;
  frete?: Decimal;
  total: Decimal;
  troco?: Decimal | null;
  finalizada_em?: string | null;
  created_at?: string;
  operador?: string | null;
  motivo_cancelamento?: string | null;
  itens?: ItemDaVenda[] | null;
  pagamentos?: PagamentoDaVendaRegistrado[] | null;
}

export interface PagamentoPedido {
  forma: string;
  valor: string;
  valor_recebido?: string;
}

export interface FiltroDeVendas {
  page?: number;
  limit?: number;
  inicio?: string;
  fim?: string;
  status?: string;
  numero?: string;
}

const base = "/vendas";

export const apiDeVendas = {
  listar: (f: FiltroDeVendas, sinal?: AbortSignal): Promise<Lista<Venda>> =>
    clienteApi.listar<Venda>(base, { params: { ...f, order: "desc" }, sinal }),
  abrir: (customerId?: string | null, chave?: string) =>
    clienteApi.post<Venda>(base, customerId ? { customer_id: customerId } : {}, { idempotencyKey: chave }),
  buscar: (id: string, sinal?: AbortSignal) => clienteApi.get<Venda>(`${base}/${id}`, { sinal }),
  /** The newest sale still open that this operator rang up in this cash session, if any. */
  abertaDoOperador: async (sessaoId: string, usuarioId: string, sinal?: AbortSignal): Promise<Venda | null> => {
    const r = await clienteApi.listar<Venda>(base, { params: { status: "ABERTA", session_id: sessaoId, user_id: usuarioId, limit: 1 }, sinal });
    return r.itens[0] ?? null;
  },
  adicionarItem: (id: string, productId: string, quantidade: string) =>
    clienteApi.post<Venda>(`${base}/${id}/itens`, { product_id: productId, quantidade }),
  alterarItem: (id: string, itemId: string, quantidade: string) =>
    clienteApi.patch<Venda>(`${base}/${id}/itens/${itemId}`, { quantidade }),
  removerItem: (id: string, itemId: string) => clienteApi.delete<Venda>(`${base}/${id}/itens/${itemId}`),
  alterar: (id: string, corpo: { customer_id: string } | { remover_cliente: true } | { desconto: string }) =>
    clienteApi.patch<Venda>(`${base}/${id}`, corpo),
  finalizar: (
    id: string,
    corpo: { pagamentos: PagamentoPedido[]; desconto: string; acrescimo: string; frete: string },
    chave: string,
  ) => clienteApi.post<Venda>(`${base}/${id}/finalizar`, corpo, { idempotencyKey: chave }),
  reabrir: (id: string) => clienteApi.post<Venda>(`${base}/${id}/reabrir`, {}, { idempotencyKey: crypto.randomUUID() }),
  cancelar: (id: string, motivo: string) => clienteApi.post<Venda>(`${base}/${id}/cancelar`, { motivo }),
};

export const CHAVE_VENDA_ABERTA = "pdv.venda-aberta";

interface VendaAberta {
  vendaId: string | null;
  definir(id: string | null): void;
}

/** The sale being rung up on this terminal; per browser profile, survives reloads and logouts. */
export const vendaAberta = create<VendaAberta>()(
  persist(
    (set) => ({
      vendaId: null,
      definir: (vendaId) => set({ vendaId }),
    }),
    {
      name: CHAVE_VENDA_ABERTA,
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: (s) => ({ vendaId: s.vendaId }),
    },
  ),
);

/**
 * The stored open sale's id once the server confirms the sale is still open. An id left behind
 * by a sale cancelled or finalised elsewhere (or gone) is dropped; any other failure keeps it.
 */
export async function vendaAbertaConferida(sinal?: AbortSignal): Promise<string | null> {
  const id = vendaAberta.getState().vendaId;
  if (!id) return null;
  try {
    const v = await apiDeVendas.buscar(id, sinal);
    if (v.status === "ABERTA") return id;
  } catch (e) {
    if (!(e instanceof ErroApi && (e.naoEncontrado || e.semPermissao))) return id;
  }
  // another tab may have stored a new sale meanwhile
  if (vendaAberta.getState().vendaId === id) vendaAberta.getState().definir(null);
  return null;
}
