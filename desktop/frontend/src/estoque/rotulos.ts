/** Labels of the stock movement kinds; the reports screen offers them in its kind filter too. */
export const ROTULOS_DE_MOVIMENTO: Record<string, string> = {
  ENTRADA: "Entrada",
  SAIDA: "Saída",
  AJUSTE: "Ajuste",
  VENDA: "Venda",
  DEVOLUCAO: "Devolução",
  COMPRA: "Compra",
  TRANSFERENCIA: "Transferência",
  RESERVA: "Reserva",
  LIBERACAO: "Liberação",
};

/** A kind without a label shows as its code. */
export function rotuloDoMovimento(tipo: string): string {
  return ROTULOS_DE_MOVIMENTO[tipo] ?? tipo;
}
