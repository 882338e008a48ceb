import { useState } from "react";
import { useSearchParams } from "react-router";
import { Aba, CabecalhoDaPagina } from "../componentes/comuns";
import { estadoDoTerminal } from "../sessao/estadoDoTerminal";
import { usePode } from "../sessao/sessao";
import { SECOES, secaoInicial, secoesVisiveis } from "./secoes";

export default function TelaDeConfiguracoes() {
  const pode = usePode();
  const papel = estadoDoTerminal((s) => s.papel);
  const [params] = useSearchParams();
  const visiveis = secoesVisiveis(SECOES, pode, papel);
  const [escolhida, setEscolhida] = useState(() => secaoInicial(visiveis, params.get("secao")));

  if (visiveis.length === 0) {
    return (
      <div className="space-y-4">
        <CabecalhoDaPagina titulo="Configurações" />
        <p className="text-slate-600 dark:text-slate-400">Seu perfil não tem acesso a nenhuma configuração.</p>
      </div>
    );
  }
  const atual = visiveis.find((s) => s.id === escolhida) ?? visiveis[0];
  const Componente = atual.componente!;
  const escolher = (id: string) => setEscolhida(id);
  return (
    <div className="grid gap-6 xl:grid-cols-[240px_minmax(0,1fr)]">
      <nav aria-label="Seções das configurações">
        <h1 className="mb-3 px-2 text-xl font-semibold">Configurações</h1>
        {/* narrow windows: the same list as tabs across the top */}
        <div role="tablist" className="flex gap-1 overflow-x-auto border-b border-slate-200 xl:hidden dark:border-slate-700">
          {visiveis.map((s) => (
            <Aba key={s.id} ativa={s.id === atual.id} aoClicar={() => escolher(s.id)}>
              <span className="whitespace-nowrap">{s.titulo}</span>
            </Aba>
          ))}
        </div>
        <ul className="hidden space-y-0.5 xl:block">
          {visiveis.map((s) => {
            const Icone = s.icone;
            const ativa = s.id === atual.id;
            return (
              <li key={s.id}>
                <button
                  type="button"
                  onClick={() => escolher(s.id)}
                  aria-current={ativa ? "page" : undefined}
                  className={
                    "flex h-10 w-full items-center gap-3 rounded-md px-3 text-left text-[15px] transition-colors " +
                    (ativa
                      ? "bg-white font-medium text-marca-800 shadow-xs ring-1 ring-slate-200 dark:bg-slate-800 dark:text-marca-200 dark:ring-slate-700"
                      : "text-slate-700 hover:bg-slate-200/70 dark:text-slate-300 dark:hover:bg-slate-800")
                  }
                >
                  <Icone className="size-[18px] shrink-0" aria-hidden />
                  <span className="truncate">{s.titulo}</span>
                </button>
              </li>
            );
          })}
        </ul>
      </nav>
      <div className="min-w-0 space-y-5">
        <CabecalhoDaPagina titulo={atual.titulo} descricao={atual.descricao} />
        <Componente key={atual.id} />
      </div>
    </div>
  );
}
