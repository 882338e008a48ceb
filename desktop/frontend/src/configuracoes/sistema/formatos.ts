import type { EnderecosDaMaquina, IPDaMaquina } from "../../ponte";

/** Megabytes with one decimal and a comma from 1 MiB up, else whole kilobytes (at least 1). */
export function formatarTamanho(bytes: number): string {
  if (bytes >= 1048576) return (bytes / 1048576).toFixed(1).replace(".", ",") + " MB";
  return Math.max(1, Math.round(bytes / 1024)) + " KB";
}

/** 2d 3h from a day up, 3h 12min from an hour up, else 12min; "—" when absent. */
export function formatarTempoNoAr(segundos: number | null | undefined): string {
  if (typeof segundos !== "number" || !Number.isFinite(segundos) || segundos < 0) return "—";
  const dias = Math.floor(segundos / 86400);
  const horas = Math.floor((segundos % 86400) / 3600);
  const minutos = Math.floor((segundos % 3600) / 60);
  if (dias > 0) return `${dias}d ${horas}h`;
  if (horas > 0) return `${horas}h ${minutos}min`;
  return `${minutos}min`;
}

/** Name or address with the port, left out when it is 8080. */
export function comPorta(host: string, porta: number): string {
  return porta === 8080 ? host : `${host}:${porta}`;
}

/** The address shown: the first main one, else the first; virtual adapters never. */
export function escolherEnderecos(e: EnderecosDaMaquina): { principal: IPDaMaquina | null; outros: IPDaMaquina[] } {
  const reais = (e.ips ?? []).filter((ip) => !ip.virtual);
  const principal = reais.find((ip) => ip.principal) ?? reais[0] ?? null;
  return { principal, outros: reais.filter((ip) => ip !== principal) };
}
