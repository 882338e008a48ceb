import { useQuery } from "@tanstack/react-query";
import { useNavigate } from "react-router";
import { Loader2 } from "lucide-react";
import { apiFiscal, chavesFiscais } from "../fiscal/api";

const VINTE_HORAS = 72_000_000;

/** Pending fiscal work of the branch; nothing while the route answers nothing or all is zero. */
export function AvisoFiscal() {
  const navegar = useNavigate();
  const consulta = useQuery({
    queryKey: chavesFiscais.pendencias,
    queryFn: async ({ signal }) => ({ p: await apiFiscal.pendencias(signal), em: Date.now() }),
    refetchInterval: 60_000,
    staleTime: 30_000,
    retry: false,
  });
  const d = consulta.data;
  if (!d || !d.p) return null;
  const { contingencia = 0, processando = 0, rejeitadas = 0, contingencia_desde } = d.p;
  if (contingencia + processando + rejeitadas === 0) return null;
  const desde = contingencia_desde ? new Date(contingencia_desde).getTime() : NaN;
  const atrasada = Number.isFinite(desde) && d.em - desde > VINTE_HORAS;
  const horas = Number.isFinite(desde) ? Math.floor((d.em - desde) / 3_600_000) : 0;
  const ir = (status: string) => navegar("/fiscal?status=" + status);
  const chip = "selo h-7 gap-1 px-2 cursor-pointer ";
  return (
    <div role="status" className="flex items-center gap-1.5" onClick={(e) => e.stopPropagation()}>
      {contingencia > 0 && (
        <button
          type="button"
          className={chip + (atrasada ? "animate-pulse bg-red-100 text-red-800" : "bg-amber-100 text-amber-900")}
          title={
            Number.isFinite(desde)
              ? `A mais antiga foi emitida há ${horas} h. O prazo para transmitir é de 24 h; o Tivra envia sozinho quando a SEFAZ responder.`
              : "O Tivra envia sozinho quando a SEFAZ responder."
          }
          onClick={() => ir("CONTINGENCIA")}
        >
          {contingencia} NFC-e em contingência
        </button>
      )}
      {rejeitadas > 0 && (
        <button
          type="button"
          className={chip + "bg-red-100 text-red-800"}
          title="Vendas cuja nota a SEFAZ recusou e que ainda estão sem nota. Abra para ver o motivo e emitir de novo."
          onClick={() => ir("REJEITADO")}
        >
          {rejeitadas === 1 ? "1 nota rejeitada" : `${rejeitadas} notas rejeitadas`}
        </button>
      )}
      {processando > 0 && (
        <button
          type="button"
          className={chip + "bg-slate-200 text-slate-800"}
          title="Transmitidas sem resposta da SEFAZ. O Tivra consulta sozinho a cada minuto."
          onClick={() => ir("PROCESSANDO")}
        >
          <Loader2 className="size-3.5 animate-spin" aria-hidden />
          {processando} aguardando a SEFAZ
        </button>
      )}
    </div>
  );
}
