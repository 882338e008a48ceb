import { configuracaoDaInterface } from "../configuracao";

export function Logo({ className = "size-9" }: { className?: string }) {
  return <img src="/logo.svg" alt={configuracaoDaInterface.nome} className={className} draggable={false} />;
}

export function Marca({ claro = false, recolhida = false }: { claro?: boolean; recolhida?: boolean }) {
  return (
    <div className="flex items-center gap-2.5">
      <Logo />
      {!recolhida && (
        <div className="leading-tight">
          <div className={"text-lg font-semibold " + (claro ? "text-white" : "text-slate-900 dark:text-white")}>
            {configuracaoDaInterface.nome}
          </div>
          <div className={"text-xs " + (claro ? "text-slate-300" : "text-slate-500 dark:text-slate-400")}>Ponto de venda</div>
        </div>
      )}
    </div>
  );
}

export function TelaDeEspera({ texto = "Carregando…" }: { texto?: string }) {
  return (
    <div className="flex min-h-screen flex-col items-center justify-center gap-4" role="status">
      <Logo className="size-14" />
      <div className="size-7 animate-spin rounded-full border-[3px] border-slate-300 border-t-marca-600" aria-hidden />
      <p className="text-slate-600 dark:text-slate-400">{texto}</p>
    </div>
  );
}
