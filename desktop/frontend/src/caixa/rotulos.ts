// Labels of the counter: payment forms in the order of the payment dialog's buttons, the deferred
// forms that need a customer, Pix key types and cash movement types.

export const FORMAS_DE_PAGAMENTO = [
  ["DINHEIRO", "Dinheiro"],
  ["CARTAO_DEBITO", "Débito"],
  ["CARTAO_CREDITO", "Crédito"],
  ["PIX", "Pix"],
  ["BOLETO", "Boleto"],
  ["CHEQUE", "Cheque"],
  ["VALE", "Vale"],
  ["TRANSFERENCIA", "Transferência"],
  ["OUTROS", "Outros"],
] as const;

export type FormaDePagamento = (typeof FORMAS_DE_PAGAMENTO)[number][0];

const ROTULO_DA_FORMA: Record<string, string> = Object.fromEntries(FORMAS_DE_PAGAMENTO);

/** A code without a label shows as itself. */
export function rotuloDaForma(forma: string | null | undefined): string {
  if (!forma) return "";
  return ROTULO_DA_FORMA[forma] ?? forma;
}

export const FORMAS_A_PRAZO: readonly string[] = ["BOLETO", "CHEQUE", "VALE"];

export const TIPOS_DE_CHAVE: Record<string, string> = {
  CPF: "CPF",
  CNPJ: "CNPJ",
  EMAIL: "E-mail",
  TELEFONE: "Celular",
  ALEATORIA: "Chave aleatória",
};

export function rotuloDoTipoDeChave(tipo: string | null | undefined): string {
  if (!tipo) return "";
  return TIPOS_DE_CHAVE[tipo] ?? tipo;
}

export const TIPOS_DE_MOVIMENTO: Record<string, string> = {
  ABERTURA: "Abertura",
  SUPRIMENTO: "Suprimento",
  SANGRIA: "Sangria",
  VENDA: "Venda",
  CANCELAMENTO: "Cancelamento",
  DEVOLUCAO: "Devolução",
  FECHAMENTO: "Fechamento",
};
