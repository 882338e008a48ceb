import { useQuery } from "@tanstack/react-query";
import { configuracaoDaInterface } from "../configuracao";

interface Saude {
  online: boolean;
  versao?: string;
  ms?: number;
}

async function verificarSaude(sinal: AbortSignal): Promise<Saude> {
  const inicio = performance.now();
  try {
    const resposta = await fetch(configuracaoDaInterface.saude, { signal: sinal, headers: { Accept: "application/json" } });
    const ms = Math.round(performance.now() - inicio);
    if (!resposta.ok) return { online: false, ms };
    let versao: string | undefined;
    try {
      const corpo = await resposta.json();
      versao = corpo?.data?.version ?? corpo?.version;
    } catch {
      versao = undefined;
    }
    return { online: true, versao, ms };
  } catch {
    return { online: false };
  }
}

export function IndicadorDeConexao() {
  const consulta = useQuery({
    queryKey: ["saude", configuracaoDaInterface.servidor],
    queryFn: ({ signal }) => verificarSaude(signal),
    refetchInterval: configuracaoDaInterface.intervaloDeSaudeMs,
    refetchIntervalInBackground: true,
    staleTime: 0,
    retry: false,
  });
  const saude = consulta.data;
  const primeira = consulta.isPending;
  const online = !!saude?.online;
  const dica = online
    ? ["Servidor respondendo", saude?.versao && "versão " + saude.versao, saude?.ms !== undefined && saude.ms + " ms"]
        .filter(Boolean)
        .join(" · ")
    : "Sem resposta do servidor. Clique para tentar de novo.";
  return (
    <button
      type="button"
      onClick={() => consulta.refetch()}
      title={primeira ? undefined : dica}
      className={
        "inline-flex h-9 items-center gap-2 rounded-md px-2.5 text-sm transition-colors hover:bg-slate-200/70 dark:hover:bg-slate-700/60 " +
        (online ? "text-slate-700 dark:text-slate-300" : "text-red-700 dark:text-red-400")
      }
    >
      {primeira ? (
        <span className="size-3 animate-spin rounded-full border-2 border-slate-300 border-t-slate-600" aria-hidden />
      ) : (
        <span className="relative flex size-2.5" aria-hidden>
          {!online && <span className="absolute inline-flex size-full animate-ping rounded-full bg-red-400 opacity-75" />}
          <span className={"relative inline-flex size-2.5 rounded-full " + (online ? "bg-emerald-500" : "bg-red-500")} />
        </span>
      )}
      {!primeira && <span>{online ? "Conectado" : "Sem conexão"}</span>}
    </button>
  );
}
