import { useEffect, useMemo, useState } from "react";
import { NavLink, Outlet, useLocation, useNavigate, useRouteError, isRouteErrorResponse, Link } from "react-router";
import { useQueryClient } from "@tanstack/react-query";
import { PanelLeftClose, PanelLeftOpen, TriangleAlert } from "lucide-react";
import { AvisoDeAtualizacao } from "../atualizacao/AvisoDeAtualizacao";
import { Marca } from "../componentes/Logo";
import { estadoDoTerminal } from "../sessao/estadoDoTerminal";
import { modoCaixa } from "../sessao/preferencias";
import { usePode } from "../sessao/sessao";
import { pedirBackupDoDia } from "./backupDoDia";
import { BlocosDeEspera } from "./guardas";
import { Cabecalho } from "./Cabecalho";
import {
  CAMINHO_DAS_CONFIGURACOES,
  GRUPOS,
  destinoDoPortao,
  entradasDisponiveis,
  filtrarMenu,
  modulosEmVigor,
  type EntradaDoMenu,
} from "./menu";

/** The menu this user sees on this computer (screens that exist, permitted, enabled here). */
export function useMenuFiltrado(): { menu: EntradaDoMenu[]; modulos: string[] | null } {
  const pode = usePode();
  const papel = estadoDoTerminal((s) => s.papel);
  const guardados = estadoDoTerminal((s) => s.modulos);
  const modulos = modulosEmVigor(papel, guardados);
  const menu = filtrarMenu(entradasDisponiveis(), pode, modulos);
  return { menu, modulos };
}

function ItemDoMenu({ e, recolhido }: { e: EntradaDoMenu; recolhido: boolean }) {
  const Icone = e.icone;
  return (
    <NavLink
      to={e.caminho}
      end={e.caminho === "/"}
      title={recolhido ? e.rotulo : undefined}
      className={({ isActive }) =>
        "flex h-10 items-center gap-3 rounded-md px-3 text-[15px] transition-colors " +
        (isActive
          ? "bg-marca-700 font-medium text-white"
          : "text-slate-300 hover:bg-white/10 hover:text-white") +
        (recolhido ? " justify-center px-0" : "")
      }
    >
      <Icone className="size-5 shrink-0" aria-hidden />
      {!recolhido && <span className="flex-1 truncate">{e.rotulo}</span>}
      {!recolhido && e.atalho && (
        <kbd className="rounded border border-white/20 px-1 font-sans text-[11px] text-slate-400">{e.atalho}</kbd>
      )}
    </NavLink>
  );
}

function MenuLateral({ menu }: { menu: EntradaDoMenu[] }) {
  const [recolhido, setRecolhido] = useState(false);
  const soltos = menu.filter((e) => !e.grupo && e.caminho !== CAMINHO_DAS_CONFIGURACOES);
  const configuracoes = menu.find((e) => e.caminho === CAMINHO_DAS_CONFIGURACOES);
  return (
    <nav
      aria-label="Menu principal"
      className={
        "flex shrink-0 flex-col bg-janela text-slate-200 transition-[width] " + (recolhido ? "w-[68px]" : "w-60")
      }
    >
      <div className={"arrastavel flex h-16 items-center border-b border-white/10 " + (recolhido ? "justify-center" : "px-4")}>
        <Marca claro recolhida={recolhido} />
      </div>
      <div className="flex-1 space-y-1 overflow-y-auto px-2.5 py-3">
        {soltos.map((e) => (
          <ItemDoMenu key={e.caminho} e={e} recolhido={recolhido} />
        ))}
        {GRUPOS.map((g) => {
          const itens = menu.filter((e) => e.grupo === g);
          if (itens.length === 0) return null;
          return (
            <div key={g} className="pt-3">
              {recolhido ? (
                <hr className="mx-2 mb-2 border-white/10" />
              ) : (
                <div className="px-3 pb-1.5 text-xs font-semibold tracking-wider text-slate-500 uppercase">{g}</div>
              )}
              <div className="space-y-1">
                {itens.map((e) => (
                  <ItemDoMenu key={e.caminho} e={e} recolhido={recolhido} />
                ))}
              </div>
            </div>
          );
        })}
      </div>
      <div className="space-y-1 border-t border-white/10 px-2.5 py-3">
        {configuracoes && <ItemDoMenu e={configuracoes} recolhido={recolhido} />}
        <button
          type="button"
          onClick={() => setRecolhido(!recolhido)}
          className={
            "flex h-9 w-full items-center gap-3 rounded-md px-3 text-sm text-slate-400 hover:bg-white/10 hover:text-white " +
            (recolhido ? "justify-center px-0" : "")
          }
          title={recolhido ? "Expandir menu" : undefined}
        >
          {recolhido ? <PanelLeftOpen className="size-5" aria-hidden /> : <PanelLeftClose className="size-5" aria-hidden />}
          {!recolhido ? "Recolher menu" : <span className="sr-only">Expandir menu</span>}
        </button>
      </div>
    </nav>
  );
}

export function Layout() {
  const cache = useQueryClient();
  const local = useLocation();
  const navegar = useNavigate();
  const { menu, modulos } = useMenuFiltrado();
  const telaCheia = modoCaixa((s) => s.telaCheia);
  const semMoldura = telaCheia && local.pathname === "/pdv";

  const destino = useMemo(() => destinoDoPortao(local.pathname, menu, modulos), [local.pathname, menu, modulos]);
  useEffect(() => {
    if (destino) navegar(destino, { replace: true });
  }, [destino, navegar]);

  useEffect(() => {
    void pedirBackupDoDia(cache);
  }, [cache]);

  return (
    <div className="flex h-screen overflow-hidden">
      {!semMoldura && <MenuLateral menu={menu} />}
      <div className="flex min-w-0 flex-1 flex-col">
        {!semMoldura && <Cabecalho />}
        <main className="min-h-0 flex-1 overflow-y-auto">
          <div className={semMoldura ? "h-full" : "mx-auto max-w-[1400px] p-6"}>
            {!semMoldura && <AvisoDeAtualizacao />}
            {destino ? <BlocosDeEspera /> : <Outlet />}
          </div>
        </main>
      </div>
    </div>
  );
}

/** A failure of the router itself while opening a route (a screen module that did not load). */
export function ErroDeRota() {
  const erro = useRouteError();
  let detalhe: string;
  if (isRouteErrorResponse(erro)) detalhe = `${erro.status} ${erro.statusText}`;
  else if (erro instanceof Error) detalhe = erro.message;
  else detalhe = String(erro);
  return (
    <div className="mx-auto mt-12 max-w-xl px-4">
      <div className="cartao p-6">
        <div className="flex items-center gap-3">
          <TriangleAlert className="size-6 text-amber-600" aria-hidden />
          <h1 className="text-xl font-semibold">Esta tela não pôde ser aberta</h1>
        </div>
        <p className="mt-3 text-slate-700 dark:text-slate-300">
          O restante do sistema continua funcionando. Volte ao início e tente de novo; se insistir, mostre esta mensagem a
          quem dá suporte.
        </p>
        <pre className="mt-4 overflow-auto rounded-md bg-slate-100 p-3 text-xs whitespace-pre-wrap dark:bg-slate-900">{detalhe}</pre>
        <div className="mt-4 flex gap-2">
          <Link to="/" className="botao-primario">
            Voltar ao início
          </Link>
          <button type="button" className="botao-secundario" onClick={() => window.location.reload()}>
            Recarregar
          </button>
        </div>
      </div>
    </div>
  );
}
