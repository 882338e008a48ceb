// The counter's arithmetic and rules that need no screen: payment cents, discount limits, the
// weight reading, the merge rule and the records handed to the desktop window.
import { lerDecimal, lerNumero } from "../componentes/numeros";
import { rotuloDaForma, FORMAS_A_PRAZO } from "../caixa/rotulos";
import type { Decimal, Sessao } from "../caixa/api";
import type { Comprovante, Fechamento } from "../ponte";
import type { PagamentoDaVendaRegistrado, PagamentoPedido, Venda } from "../vendas/api";

/** Typed text or a server decimal in whole cents; empty is 0, text that is not a number is null. */
export function centavos(v: Decimal | null | undefined): number | null {
  if (v === null || v === undefined) return 0;
  if (typeof v === "number") return Number.isFinite(v) ? Math.round(v * 100) : null;
  if (v.trim() === "") return 0;
  // server decimals use a point ("10.5"); the shared reader takes both forms
  const d = /^-?\d+(\.\d+)?$/.test(v.trim()) ? v.trim() : lerDecimal(v);
  if (d === null) return null;
  return Math.round(Number(d) * 100);
}

/** Cents as a decimal string with two places ("1234.50"). */
export function textoDeCentavos(c: number): string {
  const sinal = c < 0 ? "-" : "";
  const a = Math.abs(c);
  return `${sinal}${Math.floor(a / 100)}.${String(a % 100).padStart(2, "0")}`;
}

export function somaDecimal(...vs: (Decimal | null | undefined)[]): number {
  return vs.reduce<number>((t, v) => t + (centavos(v) ?? 0), 0);
}

export interface EstadoDoPagamento {
  total: number;
  pago: number;
  restante: number;
  troco: number;
}

export function estadoDoPagamento(totalDaVenda: Decimal, linhas: PagamentoPedido[]): EstadoDoPagamento {
  const total = centavos(totalDaVenda) ?? 0;
  const pago = linhas.reduce((t, l) => t + (centavos(l.valor) ?? 0), 0);
  const troco = linhas.reduce((t, l) => t + Math.max((centavos(l.valor_recebido) ?? 0) - (centavos(l.valor) ?? 0), 0), 0);
  return { total, pago, restante: total - pago, troco };
}

export function formaExigeCliente(forma: string): boolean {
  return FORMAS_A_PRAZO.includes(forma);
}

/** Why the typed value cannot be added, or null when it can. */
export function podeAdicionarPagamento(valor: number | null, restante: number, forma: string, temCliente: boolean): boolean {
  if (formaExigeCliente(forma) && !temCliente) return false;
  return valor !== null && valor > 0 && valor <= restante;
}

export const RECEBIDO_ABAIXO_DO_VALOR = "O valor recebido não pode ser menor que o valor do pagamento";

/** Cash whose typed received amount is below its value: refused, never dropped in silence. */
export function recebidoAbaixoDoValor(forma: string, recebido: string, valor: number): boolean {
  if (forma !== "DINHEIRO" || recebido.trim() === "") return false;
  const c = centavos(recebido);
  return c !== null && c < valor;
}

/** A payment line; the received amount goes only with cash above the value. */
export function linhaDePagamento(forma: string, valor: number, recebido: number | null): PagamentoPedido {
  const linha: PagamentoPedido = { forma, valor: textoDeCentavos(valor) };
  if (forma === "DINHEIRO" && recebido !== null && recebido > valor) linha.valor_recebido = textoDeCentavos(recebido);
  return linha;
}

export type ModoDoDesconto = "percentual" | "valor";

export interface CalculoDoDesconto {
  desconto: number;
  totalPrevisto: number;
  erro: string | null;
  valido: boolean;
}

/** Empty is 0; text that is not a number is invalid without a message of its own. */
export function calcularDesconto(subtotal: number, modo: ModoDoDesconto, texto: string, formatar: (c: number) => string): CalculoDoDesconto {
  const lido = texto.trim() === "" ? 0 : lerNumero(texto);
  if (lido === null) return { desconto: 0, totalPrevisto: subtotal, erro: null, valido: false };
  let erro: string | null = null;
  if (modo === "percentual" && lido > 100) erro = "O desconto não pode passar de 100%.";
  if (modo === "valor" && Math.round(lido * 100) > subtotal)
    erro = "O desconto não pode passar do subtotal (" + formatar(subtotal) + ").";
  const bruto = modo === "percentual" ? Math.round((subtotal * lido) / 100) : Math.round(lido * 100);
  const desconto = Math.min(bruto, subtotal);
  return { desconto, totalPrevisto: Math.max(subtotal - desconto, 0), erro, valido: erro === null };
}

/** A weight on the scale: a number above 0 and below 1000, or null. */
export function lerPeso(texto: string): number | null {
  if (texto.trim() === "") return null;
  const n = lerNumero(texto);
  if (n === null || !Number.isFinite(n) || n <= 0 || n >= 1000) return null;
  return n;
}

/** Plain decimal notation with up to three places ("0.75", "2"). */
export function textoDeQuantidade(n: number): string {
  return String(Math.round(n * 1000) / 1000);
}

/** The quantity as the quantity dialog writes it: a decimal comma, up to three places, no dots. */
export function quantidadeComVirgula(q: Decimal): string {
  const n = Math.round(Number(q) * 1000) / 1000;
  return String(n).replace(".", ",");
}

const zero = (v: Decimal | null | undefined) => (centavos(v) ?? 0) === 0 && Number(v ?? 0) === 0;

/** The last plain line of the product (no discount, surcharge or returned quantity), to merge a scan into. */
export function linhaParaMesclar(venda: Venda | null | undefined, productId: string) {
  const itens = venda?.itens ?? [];
  for (let i = itens.length - 1; i >= 0; i--) {
    const l = itens[i];
    if (l.product_id === productId && zero(l.desconto) && zero(l.acrescimo) && zero(l.quantidade_devolvida)) return l;
  }
  return undefined;
}

const texto = (v: unknown) => (v === null || v === undefined ? "" : String(v));

export function pagouEmDinheiro(venda: Venda): boolean {
  return (venda.pagamentos ?? []).some((p) => p.forma === "DINHEIRO");
}

/**
 * The paid value a receipt prints for a stored payment: what the customer handed over, the part
 * applied to the sale plus its change, so that the payments less the change make the total.
 */
export function valorEntregue(p: PagamentoDaVendaRegistrado): string {
  const troco = centavos(p.troco) ?? 0;
  return troco > 0 ? textoDeCentavos((centavos(p.valor) ?? 0) + troco) : texto(p.valor);
}

/** The non-fiscal receipt the desktop window prints. */
export function montarComprovante(venda: Venda, empresa: string | null | undefined, segundaVia: boolean, agora = new Date()): Comprovante {
  return {
    empresa: empresa ?? "",
    filial: "",
    numero: venda.numero === null || venda.numero === undefined ? "—" : String(venda.numero),
    data: venda.finalizada_em || agora.toISOString(),
    operador: venda.operador ?? "",
    cliente: venda.cliente ?? "",
    itens: (venda.itens ?? []).map((i) => ({
      codigo: texto(i.codigo),
      descricao: texto(i.descricao),
      quantidade: texto(i.quantidade),
      unidade: texto(i.unidade),
      valor_unitario: texto(i.preco_unitario),
      valor_total: texto(i.total),
      desconto: texto(i.desconto),
    })),
    subtotal: texto(venda.subtotal),
    desconto: texto(venda.desconto),
    acrescimo: texto(venda.acrescimo),
    total: texto(venda.total),
    pagamentos: (venda.pagamentos ?? []).map((p) => ({ descricao: rotuloDaForma(p.forma), valor: valorEntregue(p) })),
    troco: venda.troco === null || venda.troco === undefined || venda.troco === "" ? "0" : String(venda.troco),
    segunda_via: segundaVia,
  };
}

const ou = (...vs: (Decimal | null | undefined)[]) => {
  for (const v of vs) if (v !== null && v !== undefined && v !== "") return String(v);
  return "0";
};

/** The cash-closing record the desktop window prints. */
export function montarFechamento(s: Sessao, empresa: string | null | undefined, agora = new Date()): Fechamento {
  const r = s.resumo ?? {};
  return {
    empresa: empresa ?? "",
    caixa: s.caixa ?? "",
    operador: s.operador ?? "",
    aberta_em: s.aberta_em ?? "",
    fechada_em: s.fechada_em || agora.toISOString(),
    abertura: ou(r.valor_abertura, s.valor_abertura),
    vendas_dinheiro: ou(r.vendas_dinheiro),
    suprimentos: ou(r.suprimentos),
    sangrias: ou(r.sangrias),
    devolucoes: ou(r.devolucoes),
    cancelamentos: ou(r.cancelamentos),
    esperado: ou(s.valor_fechamento_calculado, r.saldo_esperado),
    contado: ou(s.valor_fechamento_informado),
    diferenca: ou(s.diferenca),
    formas: (r.por_forma ?? []).map((f) => ({ descricao: rotuloDaForma(f.forma), quantidade: f.quantidade, valor: String(f.valor) })),
    observacao: s.observacao_fechamento ?? "",
  };
}
