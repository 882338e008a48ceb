import type { ReactNode } from "react";
import { Marca } from "../componentes/Logo";

/** The dark side panel of the login and first-use screens, shown on wide screens only. */
export function PainelLateral({ children, rodape }: { children: ReactNode; rodape?: ReactNode }) {
  return (
    <aside className="arrastavel relative hidden w-[420px] shrink-0 flex-col justify-between overflow-hidden bg-janela p-10 text-slate-200 lg:flex xl:w-[480px]">
      <div
        className="pointer-events-none absolute -top-32 -right-32 size-96 rounded-full bg-marca-700/25 blur-3xl"
        aria-hidden
      />
      <Marca claro />
      <div className="relative">{children}</div>
      <div className="relative text-sm text-slate-400">{rodape}</div>
    </aside>
  );
}
