import { Loader2 } from "lucide-react";

type Tom = "neutro" | "aviso" | "sucesso" | "perigo";

const CORES: Record<Tom, string> = {
  neutro: "bg-slate-200 text-slate-800 dark:bg-slate-700 dark:text-slate-100",
  aviso: "bg-amber-100 text-amber-900",
  sucesso: "bg-emerald-100 text-emerald-800",
  perigo: "bg-red-100 text-red-800",
};

export const SITUACOES_FISCAIS: Record<string, [string, Tom]> = {
  PENDENTE: ["Pendente", "neutro"],
  PROCESSANDO: ["Processando", "aviso"],
  AUTORIZADO: ["Autorizada", "sucesso"],
  REJEITADO: ["Rejeitada", "perigo"],
  DENEGADO: ["Denegada", "perigo"],
  CANCELADO: ["Cancelada", "neutro"],
  CONTINGENCIA: ["Em contingência", "aviso"],
  SUBSTITUIDO: ["Substituída", "neutro"],
};

const SITUACOES_DA_INUTILIZACAO: Record<string, [string, Tom]> = {
  HOMOLOGADA: ["Homologada", "sucesso"],
  PENDENTE: ["Pendente", "neutro"],
  REJEITADA: ["Rejeitada", "perigo"],
};

/** The status of a fiscal document, the same on the lists, the detail and the sales screen. */
export function SeloFiscal({ status }: { status: string }) {
  const [rotulo, tom] = SITUACOES_FISCAIS[status] ?? [status, "neutro"];
  return (
    <span className={"selo gap-1 " + CORES[tom]} data-tom={tom}>
      {status === "PROCESSANDO" && <Loader2 className="size-3 animate-spin" aria-hidden />}
      {rotulo}
    </span>
  );
}

export function SeloDaInutilizacao({ status }: { status: string }) {
  const [rotulo, tom] = SITUACOES_DA_INUTILIZACAO[status] ?? [status, "neutro"];
  return (
    <span className={"selo " + CORES[tom]} data-tom={tom}>
      {rotulo}
    </span>
  );
}
