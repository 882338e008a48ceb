import { clienteApi } from "../api/cliente";

export type Situacao =
  | "EM_PROCESSAMENTO"
  | "A_RECEBER"
  | "ATRASADO"
  | "PROTESTO"
  | "RECEBIDO"
  | "MARCADO_RECEBIDO"
  | "CANCELADO"
  | "EXPIRADO"
  | "FALHA_EMISSAO";

export interface Boleto {
  id: string;
  titulo_id: string;
  banco: string;
  ambiente: "SANDBOX" | "PRODUCAO";
  seu_numero: string;
  codigo_solicitacao: string | null;
  situacao: Situacao;
  valor: string;
  vencimento: string;
  nosso_numero: string | null;
  linha_digitavel: string | null;
  codigo_barras: string | null;
  pix_copia_e_cola: string | null;
  valor_recebido: string | null;
  recebido_em: string | null;
  origem_recebimento: string | null;
  baixado: boolean;
  motivo_cancelamento: string | null;
  erro: string | null;
  consultado_em: string | null;
  created_at: string;
  updated_at: string;
}

export interface ConfiguracaoDeBoletos {
  configurada: boolean;
  banco: string;
  ambiente: "SANDBOX" | "PRODUCAO";
  client_id: string;
  conta_corrente: string | null;
  multa_percentual: string;
  juros_mensal: string;
  dias_agenda: number;
  mensagem: string | null;
  certificado_validade: string | null;
  ativo: boolean;
  updated_at: string | null;
}

export interface SalvarConfiguracao {
  ambiente: string;
  client_id: string;
  client_secret?: string;
  certificado?: string;
  chave?: string;
  conta_corrente?: string;
  multa_percentual: string;
  juros_mensal: string;
  dias_agenda: number;
  mensagem?: string;
  ativo: boolean;
}

export const ROTULO_DA_SITUACAO: Record<Situacao, string> = {
  EM_PROCESSAMENTO: "Registrando no banco",
  A_RECEBER: "Aguardando pagamento",
  ATRASADO: "Vencido, em aberto",
  RECEBIDO: "Pago",
  MARCADO_RECEBIDO: "Pago (marcado no banco)",
  CANCELADO: "Cancelado",
  EXPIRADO: "Expirado",
  FALHA_EMISSAO: "Recusado pelo banco",
  PROTESTO: "Em protesto",
};

export function vivo(s: Situacao): boolean {
  return s === "EM_PROCESSAMENTO" || s === "A_RECEBER" || s === "ATRASADO" || s === "PROTESTO";
}

export function recebido(s: Situacao): boolean {
  return s === "RECEBIDO" || s === "MARCADO_RECEBIDO";
}

/** The server's Base64 PDF as a file for the PDF viewer. */
export function pdfDoBase64(base64: string): Blob {
  const binario = atob(base64);
  const bytes = new Uint8Array(binario.length);
  for (let i = 0; i < binario.length; i++) bytes[i] = binario.charCodeAt(i);
  return new Blob([bytes], { type: "application/pdf" });
}

export const apiBoletos = {
  configuracao: () => clienteApi.get<ConfiguracaoDeBoletos>("/boletos/configuracao"),
  salvarConfiguracao: (c: SalvarConfiguracao) => clienteApi.put<ConfiguracaoDeBoletos>("/boletos/configuracao", c),
  testar: () => clienteApi.post<{ ok: boolean }>("/boletos/configuracao/testar"),
  doTitulo: (tituloId: string) => clienteApi.get<Boleto[]>("/boletos", { params: { titulo_id: tituloId } }),
  gerar: (tituloId: string, vencimento?: string) =>
    clienteApi.post<Boleto>("/boletos", vencimento ? { titulo_id: tituloId, vencimento } : { titulo_id: tituloId }),
  atualizar: (id: string) => clienteApi.post<Boleto>(`/boletos/${id}/atualizar`),
  pdf: (id: string) => clienteApi.get<{ nome: string; pdf: string }>(`/boletos/${id}/pdf`),
  cancelar: (id: string, motivo: string) => clienteApi.post<Boleto>(`/boletos/${id}/cancelar`, { motivo }),
  simularPagamento: (id: string, pagarCom: "BOLETO" | "PIX") =>
    clienteApi.post<Boleto>(`/boletos/${id}/simular-pagamento`, { pagar_com: pagarCom }),
};
