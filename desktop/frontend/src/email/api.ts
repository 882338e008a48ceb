import { clienteApi } from "../api/cliente";

export interface SituacaoDoEmail {
  disponivel: boolean;
  conectada: boolean;
  email?: string;
  situacao?: "ATIVA" | "RECONECTAR";
  ultimo_erro?: string;
  enviar_nfe_cliente: boolean;
  conectada_em?: string;
}

export interface EnvioDeEmail {
  id: string;
  document_id: string | null;
  modelo: number | null;
  numero: number | null;
  tipo: string;
  para: string;
  assunto: string;
  status: string;
  tentativas: number;
  erro: string | null;
  usuario: string | null;
  criado_em: string;
  enviado_em: string | null;
}

export const CHAVES_DO_EMAIL = {
  conta: ["email", "conta"] as const,
  envios: ["email", "envios"] as const,
  nota: (id: string) => ["email", "nota", id] as const,
};

export const apiDoEmail = {
  conta: (sinal?: AbortSignal) => clienteApi.get<SituacaoDoEmail>("/email/conta", { sinal }),
  alterar: (enviar: boolean) => clienteApi.patch<SituacaoDoEmail>("/email/conta", { enviar_nfe_cliente: enviar }),
  desligar: () => clienteApi.delete("/email/conta"),
  inicio: (redirect: string, sugestao?: string) =>
    clienteApi.post<{ url: string; estado: string }>("/email/google/inicio", {
      redirect_uri: redirect,
      ...(sugestao ? { sugestao } : {}),
    }),
  conectar: (estado: string, codigo: string) =>
    clienteApi.post<SituacaoDoEmail>("/email/google/conectar", { estado, codigo }),
  teste: (para: string) => clienteApi.post("/email/teste", { para }),
  envios: (sinal?: AbortSignal) => clienteApi.get<EnvioDeEmail[]>("/email/envios", { sinal }),
  daNota: (id: string, sinal?: AbortSignal) => clienteApi.get<EnvioDeEmail[]>(`/email/notas/${id}`, { sinal }),
  enviarNota: (id: string, para: string) => clienteApi.post<EnvioDeEmail[]>(`/email/notas/${id}`, { para }),
};

export const ROTULO_DO_TIPO: Record<string, string> = {
  NFE: "Automático",
  NFE_MANUAL: "Pela tela",
  TESTE: "Teste",
  RELATORIO: "Relatório",
};

export const ROTULO_DA_SITUACAO: Record<string, string> = {
  PENDENTE: "Na fila",
  ENVIANDO: "Enviando",
  ENVIADO: "Enviado",
  FALHOU: "Falhou",
  IGNORADO: "Não enviado",
};

/** What a send was about, as the list of latest sends shows it. */
export function oQue(e: EnvioDeEmail): string {
  if (e.tipo === "TESTE") return "Teste";
  if (e.tipo === "RELATORIO") {
    const i = e.assunto.lastIndexOf(" - ");
    if (i >= 0 && !e.assunto.slice(i + 3).includes("-")) return e.assunto.slice(0, i);
    return e.assunto;
  }
  return `${e.modelo === 65 ? "NFC-e" : "NF-e"} nº ${e.numero ?? "—"}`;
}
