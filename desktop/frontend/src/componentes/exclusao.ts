import { useState } from "react";
import { mensagemDeErro } from "../api/erros";

/**
 * A list's delete in two steps: the row asks first (`excluindo` is the id being asked about), and
 * the server's refusal stays in `recusa`, above the list, until the next attempt. `aoExcluir` runs
 * after the confirmation has closed, to refresh what the list shows.
 */
export function useExclusao<T extends { id: string }>(excluirNoServidor: (item: T) => Promise<unknown>, aoExcluir: () => Promise<unknown>) {
  const [excluindo, setExcluindo] = useState<string | null>(null);
  const [recusa, setRecusa] = useState<string | null>(null);

  function perguntar(id: string) {
    setRecusa(null);
    setExcluindo(id);
  }

  async function excluir(item: T) {
    setRecusa(null);
    try {
      await excluirNoServidor(item);
      setExcluindo(null);
      await aoExcluir();
    } catch (e) {
      setExcluindo(null);
      setRecusa(mensagemDeErro(e));
    }
  }

  return { excluindo, recusa, perguntar, desistir: () => setExcluindo(null), excluir };
}
