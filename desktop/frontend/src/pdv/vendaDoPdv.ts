import { useCallback, useEffect, useRef } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { ErroApi } from "../api/erros";
import { apiDeVendas, vendaAberta, type PagamentoPedido, type Venda } from "../vendas/api";

/** Whose open sale the counter may carry on with: the operator's, in the open cash session. */
export interface Operador {
  sessaoId: string | null;
  usuarioId: string | null;
}

/**
 * The sale being rung up, kept by id in local storage and by value in the query cache. Every
 * sales call answers the whole recalculated sale, which replaces the cached one.
 */
export function useVendaDoPdv(operador: Operador = { sessaoId: null, usuarioId: null }) {
  const vendaId = vendaAberta((s) => s.vendaId);
  const definir = vendaAberta((s) => s.definir);
  const cache = useQueryClient();

  // A terminal that lost the stored id (another browser profile, a cleared cache) would leave its
  // open sale on the server, holding stock, never offered again. Once per screen, while no sale
  // is held, the server is asked for this operator's open sale in this session; the first item
  // or customer waits for that answer rather than open a second sale beside it.
  const perguntou = useRef(false);
  const procura = useRef<Promise<void> | null>(null);
  const { sessaoId, usuarioId } = operador;
  useEffect(() => {
    if (vendaId || perguntou.current || !sessaoId || !usuarioId) return;
    perguntou.current = true;
    procura.current = apiDeVendas
      .abertaDoOperador(sessaoId, usuarioId)
      .then(
        (v) => {
          if (v && !vendaAberta.getState().vendaId) definir(v.id);
        },
        () => {
          // without an answer the counter simply starts a new sale
        },
      )
      .finally(() => {
        procura.current = null;
      });
  }, [vendaId, sessaoId, usuarioId, definir]);
  const idAtual = async () => {
    if (procura.current) await procura.current;
    return vendaAberta.getState().vendaId;
  };
  const consulta = useQuery({
    queryKey: ["venda", vendaId],
    queryFn: ({ signal }) => apiDeVendas.buscar(vendaId!, signal),
    enabled: !!vendaId,
    staleTime: Infinity,
    refetchOnWindowFocus: false,
    retry: false,
  });

  const soltar = useCallback(() => {
    definir(null);
    cache.removeQueries({ queryKey: ["venda"] });
  }, [definir, cache]);

  const absorver = useCallback(
    (v: Venda) => {
      cache.setQueryData(["venda", v.id], v);
      definir(v.id);
      return v;
    },
    [definir, cache],
  );

  const erro = consulta.error;
  const perdida = erro instanceof ErroApi && (erro.naoEncontrado || erro.semPermissao);
  const encerrada = !!consulta.data && consulta.data.status !== "ABERTA";
  useEffect(() => {
    if (vendaId && (perdida || encerrada)) soltar();
  }, [vendaId, perdida, encerrada, soltar]);

  const venda = vendaId && consulta.data && !encerrada ? consulta.data : null;

  return {
    venda,
    carregando: !!vendaId && consulta.isPending,
    soltar,
    async adicionarItem(productId: string, quantidade: string) {
      const id = (await idAtual()) ?? (await apiDeVendas.abrir()).id;
      return absorver(await apiDeVendas.adicionarItem(id, productId, quantidade));
    },
    /** The customer of a sale not yet open: the resumed one takes it, else a new sale opens with it. */
    async abrirComCliente(customerId: string) {
      const id = await idAtual();
      return absorver(await (id ? apiDeVendas.alterar(id, { customer_id: customerId }) : apiDeVendas.abrir(customerId)));
    },
    async alterarItem(itemId: string, quantidade: string) {
      return absorver(await apiDeVendas.alterarItem(vendaAberta.getState().vendaId!, itemId, quantidade));
    },
    async removerItem(itemId: string) {
      return absorver(await apiDeVendas.removerItem(vendaAberta.getState().vendaId!, itemId));
    },
    async alterar(corpo: Parameters<typeof apiDeVendas.alterar>[1]) {
      return absorver(await apiDeVendas.alterar(vendaAberta.getState().vendaId!, corpo));
    },
    /**
     * Finalises the sale. A refusal saying it is no longer open may answer a confirmation whose
     * own answer was lost (a time-out, a server that died before recording it): the sale is read,
     * and a finalised one is the answer.
     */
    async finalizar(pagamentos: PagamentoPedido[], chave: string) {
      const atual = venda!;
      let feita: Venda;
      try {
        feita = await apiDeVendas.finalizar(
          atual.id,
          {
            pagamentos,
            desconto: String(atual.desconto ?? "0"),
            acrescimo: String(atual.acrescimo ?? "0"),
            frete: String(atual.frete ?? "0"),
          },
          chave,
        );
      } catch (e) {
        if (!(e instanceof ErroApi && (e.codigo === "SALE_NOT_OPEN" || e.codigo === "IDEMPOTENCY_ANSWER_LOST"))) throw e;
        const lida = await apiDeVendas.buscar(atual.id).catch(() => null);
        if (lida?.status !== "FINALIZADA") throw e;
        feita = lida;
      }
      soltar();
      void cache.invalidateQueries({ queryKey: ["caixa"] });
      void cache.invalidateQueries({ queryKey: ["dashboard"] });
      return feita;
    },
    async cancelar(motivo: string) {
      const feita = await apiDeVendas.cancelar(vendaAberta.getState().vendaId!, motivo);
      soltar();
      return feita;
    },
  };
}
