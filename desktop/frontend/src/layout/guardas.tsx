import { lazy, Suspense, type ReactNode } from "react";
import { Link, Navigate, Outlet, useLocation } from "react-router";
import { ShieldX } from "lucide-react";
import { TelaDeEspera } from "../componentes/Logo";
import { ErroAoCarregarTela, LimiteDeFalha } from "../componentes/LimiteDeFalha";
import { useSessao } from "../sessao/estadoDaSessao";
import { usePode, useRestauracaoDaSessao } from "../sessao/sessao";
import { destinoDoInicio, entradasDisponiveis, type CarregadorDeTela, type EntradaDoMenu } from "./menu";

/** A screen module loaded on first use; a failed load is reported by the router. */
export function telaSobDemanda(carregar: CarregadorDeTela) {
  return lazy(() =>
    carregar().catch((falha: unknown) => {
      throw new ErroAoCarregarTela(falha);
    }),
  );
}

/** Every route but /login: waits for the session to be restored, sends strangers to the login. */
export function AreaProtegida() {
  const restaurando = useRestauracaoDaSessao();
  const autenticado = useSessao((s) => s.autenticado);
  const local = useLocation();
  if (restaurando) return <TelaDeEspera texto="Restaurando sessão…" />;
  if (!autenticado) return <Navigate to="/login" replace state={{ de: local.pathname + local.search }} />;
  return <Outlet />;
}

export function AcessoNaoLiberado({ permissao }: { permissao: string }) {
  const usuario = useSessao((s) => s.usuario);
  const perfis = usuario?.roles ?? [];
  return (
    <div className="mx-auto mt-12 max-w-lg px-4 text-center">
      <ShieldX className="mx-auto size-12 text-slate-400" aria-hidden />
      <h1 className="mt-4 text-2xl font-semibold">Acesso não liberado</h1>
      <p className="mt-2 text-slate-600 dark:text-slate-400">
        Seu perfil não inclui esta área do sistema. Peça a liberação a quem administra o sistema.
      </p>
      <p className="mt-4 text-sm text-slate-600 dark:text-slate-400">
        Permissão necessária: <code className="rounded bg-slate-200 px-1.5 py-0.5 font-mono dark:bg-slate-800">{permissao}</code>
      </p>
      <p className="mt-1 text-sm text-slate-600 dark:text-slate-400">
        Conectado como {usuario?.nome}
        {perfis.length > 0 && " · " + perfis.join(", ")}
      </p>
      <Link to="/" className="botao-primario mt-6">
        Voltar ao início
      </Link>
    </div>
  );
}

export function GuardaDeRota({ permissao, children }: { permissao?: string; children: ReactNode }) {
  const pode = usePode();
  if (permissao && !pode(permissao)) return <AcessoNaoLiberado permissao={permissao} />;
  return <>{children}</>;
}

/** "/": the dashboard for who may see it, else the first screen the user may open. */
export function Inicio({ entradas, Painel }: { entradas: EntradaDoMenu[]; Painel?: React.ComponentType }) {
  const pode = usePode();
  if (Painel && pode("dashboard.read")) return <Painel />;
  const destino = destinoDoInicio(entradasDisponiveis(entradas), pode);
  if (destino) return <Navigate to={destino.caminho} replace />;
  return <AcessoNaoLiberado permissao="dashboard.read" />;
}

export function BlocosDeEspera() {
  return (
    <div className="space-y-4" aria-busy="true">
      <div className="h-16 animate-pulse rounded-lg bg-slate-200 dark:bg-slate-800" />
      <div className="h-72 animate-pulse rounded-lg bg-slate-200 dark:bg-slate-800" />
    </div>
  );
}

/**
 * Wraps each screen: its own failure boundary, renewed on every path change so a failed
 * screen is left by navigating, and the placeholder while its module loads.
 */
export function MolduraDaTela({ children }: { children: ReactNode }) {
  const { pathname } = useLocation();
  return (
    <LimiteDeFalha key={pathname}>
      <Suspense fallback={<BlocosDeEspera />}>{children}</Suspense>
    </LimiteDeFalha>
  );
}
