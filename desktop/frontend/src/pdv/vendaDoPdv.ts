import { useCallback, useEffect } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { ErroApi } from "../api/erros";
import { apiDeVendas, vendaAberta, type PagamentoPedido, type Venda } from "../vendas/api";

/**
 * The sale being rung up, kept by id in local storage and by value in the query cache. Every
 * sales call answers the whole recalculated sale, which replaces the cached one.
 */
export function useVendaDoPdv() {
  const vendaId = vendaAberta((s) => s.vendaId);
  const definir = vendaAberta((s) => s.definir);
  const cache = useQueryClient();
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
      let id = vendaAberta.getState().vendaId;
      if (!id) id = (await apiDeVendas.abrir()).id;
      return absorver(await apiDeVendas.adicionarItem(id, productId, quantidade));
    },
    async abrirComCliente(customerId: string) {
      return absorver(await apiDeVendas.abrir(customerId));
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
    async finalizar(pagamentos: PagamentoPedido[], chave: string) {
      const atual = venda!;
      const feita = await apiDeVendas.finalizar(
        atual.id,
        {
          pagamentos,
          desconto: String(atual.desconto ?? "0"),
          acrescimo: String(atual.acrescimo ?? "0"),
          frete: String(atual.frete ?? "0"),
        },
        chave,
      );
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
