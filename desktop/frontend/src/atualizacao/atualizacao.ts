// The update state shared by the banner and the Sistema block: what the shop's server knows
// about the published version, compared with the version running on this computer.
import { useQuery } from "@tanstack/react-query";
import { clienteApi } from "../api/cliente";
import { noAplicativo, obterInfoDoSistema } from "../ponte";
import { usePode } from "../sessao/sessao";

/** Who may force a check and install: the administrative update permission. */
export const PERMISSAO_DE_ATUALIZAR = "companies.update";

export interface VersaoPublicada {
  versao: string;
  url: string;
  tamanho: number;
  sha256: string;
  assinatura?: string;
  notas?: string;
  publicada_em?: string;
}

export interface RespostaDaAtualizacao {
  versao_instalada: string;
  disponivel: VersaoPublicada | null;
  nova: boolean;
  verificada_em?: string;
  falha_na_consulta?: boolean;
}

export interface EstadoDaAtualizacao {
  versaoLocal: string | null;
  versaoDoServidor: string | null;
  disponivel: VersaoPublicada | null;
  nova: boolean;
}

function partes(v: string): [number, number, number] | null {
  let t = v.trim();
  if (t.startsWith("v")) t = t.slice(1);
  const corte = t.search(/[-+]/);
  if (corte >= 0) t = t.slice(0, corte);
  const p = t.split(".");
  if (p.length !== 3 || p.some((x) => !/^\d+$/.test(x))) return null;
  return [Number(p[0]), Number(p[1]), Number(p[2])];
}

/** 1 when `a` is newer, -1 when older, 0 when equal; an unreadable text counts as 0.0.0. */
export function compararVersoes(a: string, b: string): number {
  const x = partes(a) ?? [0, 0, 0];
  const y = partes(b) ?? [0, 0, 0];
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] > y[i] ? 1 : -1;
  return 0;
}

/** The banner's size: whole megabytes, at least 1. */
export function megabytesInteiros(bytes: number): string {
  return Math.max(1, Math.round(bytes / 1048576)) + " MB";
}

/** The Sistema block's size: one decimal place with a comma. */
export function megabytesComDecimal(bytes: number): string {
  return (bytes / 1048576).toFixed(1).replace(".", ",") + " MB";
}

export function montarEstado(r: RespostaDaAtualizacao, versaoDaJanela: string | null): EstadoDaAtualizacao {
  const versaoLocal = noAplicativo() ? versaoDaJanela : r.versao_instalada;
  const disponivel = r.disponivel ?? null;
  return {
    versaoLocal,
    versaoDoServidor: r.versao_instalada,
    disponivel,
    nova: !!disponivel && compararVersoes(disponivel.versao, versaoLocal ?? "") === 1,
  };
}

export async function consultarAtualizacao(agora: boolean): Promise<{ resposta: RespostaDaAtualizacao; estado: EstadoDaAtualizacao }> {
  const [resposta, info] = await Promise.all([
    clienteApi.get<RespostaDaAtualizacao>("/atualizacao", agora ? { params: { agora: true } } : {}),
    noAplicativo() ? obterInfoDoSistema() : Promise.resolve(null),
  ]);
  return { resposta, estado: montarEstado(resposta, info?.versao ?? null) };
}

export const CHAVE_DA_CONSULTA = ["atualizacao", "estado"] as const;
const QUINZE_MINUTOS = 15 * 60_000;

/** One cached query for the whole page; only holders of the update permission ask. */
export function useEstadoDaAtualizacao() {
  const pode = usePode();
  return useQuery({
    queryKey: CHAVE_DA_CONSULTA,
    queryFn: async () => (await consultarAtualizacao(false)).estado,
    enabled: pode(PERMISSAO_DE_ATUALIZAR),
    staleTime: QUINZE_MINUTOS,
    refetchInterval: QUINZE_MINUTOS,
    retry: false,
  });
}

/** Where "closed today" is kept across restarts of the window. */
export const CHAVE_OCULTO_HOJE = "tivra.atualizacao.oculta";

export function diaLocal(d: Date = new Date()): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

export function ocultoHoje(agora: Date = new Date()): boolean {
  try {
    const v = JSON.parse(localStorage.getItem(CHAVE_OCULTO_HOJE) ?? "null") as { dia?: unknown } | null;
    return !!v && v.dia === diaLocal(agora);
  } catch {
    return false;
  }
}

export function ocultarHoje(agora: Date = new Date()): void {
  localStorage.setItem(CHAVE_OCULTO_HOJE, JSON.stringify({ dia: diaLocal(agora), em: agora.toISOString() }));
}
