import { lerDecimal } from "../componentes/numeros";

export interface SaldoDoProduto {
  branch_id: string;
  product_id: string;
  quantidade: string;
  quantidade_reservada: string;
  quantidade_disponivel: string;
  custo_medio: string;
}

export interface Resumo {
  /** Available quantity summed over every branch of the company. */
  quantidade: number;
  reservada: number;
  /** The average of the last balance row; null for a product without any. */
  custo: number | null;
  /** On-hand quantity in the caller's branch: what an entry or adjustment from this screen changes. */
  naFilial: number;
}

export function resumir(saldos: SaldoDoProduto[], filialDoUsuario: string | null | undefined): Resumo {
  let quantidade = 0;
  let reservada = 0;
  let custo: number | null = null;
  let naFilial = 0;
  for (const s of saldos) {
    quantidade += Number(s.quantidade_disponivel);
    reservada += Number(s.quantidade_reservada);
    custo = Number(s.custo_medio);
    if (s.branch_id === filialDoUsuario) naFilial = Number(s.quantidade);
  }
  return { quantidade, reservada, custo, naFilial };
}

export type Situacao = "NORMAL" | "BAIXO" | "SEM_ESTOQUE";

export const ROTULOS_DE_SITUACAO: Record<Situacao, string> = {
  NORMAL: "Normal",
  BAIXO: "Estoque baixo",
  SEM_ESTOQUE: "Sem estoque",
};

export function situacao(quantidade: number, minimo: number | null | undefined): Situacao {
  const m = minimo ?? 0;
  if (quantidade <= 0) return "SEM_ESTOQUE";
  if (m > 0 && quantidade <= m) return "BAIXO";
  return "NORMAL";
}

export type TipoDeOperacao = "entrada" | "ajuste";

export interface Previa {
  /** Quantity typed, as decimal text; null while blank or not a number. */
  quantidade: string | null;
  custo: string | null;
  quantidadeInvalida: boolean;
  custoInvalido: boolean;
  diferenca: number | null;
  saldoDepois: number | null;
  valorDaEntrada: number | null;
  podeEnviar: boolean;
}

/**
 * Preview and checks of the operation dialog, measured against `naFilial`, the on-hand quantity
 * of the caller's branch, which is what the server changes.
 */
export function previa(
  tipo: TipoDeOperacao,
  campos: { quantidade: string; custo: string; motivo: string },
  naFilial: number,
): Previa {
  const branco = campos.quantidade.trim() === "";
  const quantidade = branco ? null : lerDecimal(campos.quantidade);
  const custoBranco = campos.custo.trim() === "";
  const custo = custoBranco ? null : lerDecimal(campos.custo);
  const quantidadeInvalida = !branco && quantidade === null;
  const custoInvalido = tipo === "entrada" && !custoBranco && custo === null;
  const x = quantidade === null ? null : Number(quantidade);
  let diferenca: number | null = null;
  let saldoDepois: number | null = null;
  let valorDaEntrada: number | null = null;
  let podeEnviar = false;
  if (x !== null) {
    if (tipo === "ajuste") {
      diferenca = arredondar(x - naFilial);
      saldoDepois = x;
      podeEnviar = diferenca !== 0 && campos.motivo.trim().length >= 3;
    } else {
      saldoDepois = arredondar(naFilial + x);
      if (custo !== null) valorDaEntrada = x * Number(custo);
      podeEnviar = x > 0 && !custoInvalido;
    }
  }
  return { quantidade, custo, quantidadeInvalida, custoInvalido, diferenca, saldoDepois, valorDaEntrada, podeEnviar };
}

/** Quantities keep four places on the server; float noise must not show or count as a difference. */
function arredondar(n: number): number {
  return Math.round(n * 10000) / 10000;
}
