import { useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { mensagemDeErro } from "../api/erros";
import { apiFinanceira, novaChave, renovarConsultas, type Carteira, type CorpoDaBaixa, type Titulo } from "./api";

/**
 * The owner's side of BaixaDeTitulo: each confirmation is sent with a key of its own, a second
 * click while one runs does nothing, success drops the caches and closes, failure stays open.
 */
export function useBaixa(carteira: Carteira, aoFalhar?: (texto: string) => void) {
  const cache = useQueryClient();
  const [titulo, setTitulo] = useState<Titulo | null>(null);
  const [ocupado, setOcupado] = useState(false);
  const [erro, setErro] = useState<string | null>(null);

  const confirmar = async (corpo: CorpoDaBaixa) => {
    if (!titulo || ocupado) return;
    setOcupado(true);
    setErro(null);
    try {
      await apiFinanceira.baixar(carteira, titulo.id, corpo, novaChave());
      renovarConsultas(cache);
      setTitulo(null);
    } catch (e) {
      const texto = mensagemDeErro(e);
      setErro(texto);
      aoFalhar?.(texto);
    } finally {
      setOcupado(false);
    }
  };

  return {
    titulo,
    ocupado,
    erro,
    abrir: (t: Titulo) => {
      setErro(null);
      setTitulo(t);
    },
    fechar: () => setTitulo(null),
    confirmar,
  };
}
