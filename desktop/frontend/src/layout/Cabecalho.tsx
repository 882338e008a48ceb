import { useCallback, useEffect, useState } from "react";
import { useCaixaAtual } from "../caixa/api";
import { Link } from "react-router";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import * as Menu from "@radix-ui/react-dropdown-menu";
import { Building2, Check, ChevronDown, LogOut, Moon, RefreshCw, Sun, User, Wallet } from "lucide-react";
import { autenticacao } from "../api/autenticacao";
import { mensagemDeErro } from "../api/erros";
import { formatarHora } from "../formatadores";
import { estadoDaSessao, useSessao } from "../sessao/estadoDaSessao";
import { estadoDoTema } from "../sessao/preferencias";
import { guardarSessao, sairDoSistema, usePode } from "../sessao/sessao";
import { IndicadorDeConexao } from "./IndicadorDeConexao";
import { telaDisponivel } from "./menu";

const itemDeMenu =
  "flex cursor-default items-center gap-2 rounded-md px-2.5 py-2 text-[15px] outline-none select-none data-[disabled]:opacity-50 data-[highlighted]:bg-slate-100 dark:data-[highlighted]:bg-slate-700";
const conteudoDeMenu =
  "z-50 min-w-64 rounded-lg border border-slate-200 bg-white p-1.5 shadow-lg dark:border-slate-700 dark:bg-slate-800";

export function SeletorDeFilial() {
  const cache = useQueryClient();
  const usuario = useSessao((s) => s.usuario);
  const autenticado = useSessao((s) => s.autenticado);
  const [trocando, setTrocando] = useState(false);
  const [falha, setFalha] = useState<string | null>(null);
  const filiais = useQuery({
    queryKey: ["auth", "filiais"],
    queryFn: ({ signal }) => autenticacao.filiais(signal),
    enabled: autenticado,
    staleTime: 10 * 60_000,
  });
  const lista = filiais.data ?? [];
  const atual = lista.find((f) => f.id === usuario?.branch_id);
  let linha: string;
  if (trocando) linha = "Trocando de filial…";
  else if (!usuario?.branch_id) linha = "Sem filial definida";
  else if (atual) linha = atual.codigo + " · " + atual.nome;
  else linha = filiais.isPending ? "Carregando filial…" : "Filial não identificada";

  async function trocar(id: string) {
    setFalha(null);
    const refresh = estadoDaSessao.getState().refreshToken;
    if (!refresh) {
      setFalha("Sessão sem refresh token; entre novamente.");
      return;
    }
    setTrocando(true);
    try {
      guardarSessao(cache, await autenticacao.trocarFilial(id, refresh));
    } catch (e) {
      setFalha(mensagemDeErro(e));
    } finally {
      setTrocando(false);
    }
  }

  const conteudo = (
    <span className="flex min-w-0 items-center gap-2.5 text-left">
      <Building2 className="size-5 shrink-0 text-slate-500" aria-hidden />
      <span className="min-w-0 leading-tight">
        <span className="block truncate text-[15px] font-semibold text-slate-900 dark:text-white" data-teste="empresa">
          {usuario?.empresa || "Empresa"}
        </span>
        <span className="block truncate text-[13px] text-slate-500 dark:text-slate-400">{linha}</span>
      </span>
    </span>
  );

  if (lista.length <= 1) return <div className="flex min-w-0 items-center px-2">{conteudo}</div>;
  return (
    <Menu.Root onOpenChange={() => setFalha(null)}>
      <Menu.Trigger className="flex min-w-0 items-center gap-1.5 rounded-md px-2 py-1 hover:bg-slate-200/70 dark:hover:bg-slate-700/60">
        {conteudo}
        <ChevronDown className="size-4 shrink-0 text-slate-500" aria-hidden />
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content align="start" sideOffset={6} className={conteudoDeMenu}>
          <Menu.Label className="px-2.5 py-1.5 text-xs font-semibold tracking-wide text-slate-500 uppercase">
            Operar em outra filial
          </Menu.Label>
          {lista.map((f) => (
            <Menu.Item
              key={f.id}
              className={itemDeMenu}
              disabled={trocando || f.id === usuario?.branch_id}
              onSelect={(e) => {
                e.preventDefault();
                void trocar(f.id);
              }}
            >
              <span className="w-4">{f.id === usuario?.branch_id && <Check className="size-4" aria-hidden />}</span>
              <span className="min-w-0 flex-1">
                <span className="block">
                  {f.codigo} · {f.nome}
                </span>
                {f.matriz && <span className="block text-xs text-slate-500">Matriz</span>}
              </span>
            </Menu.Item>
          ))}
          {falha && <p className="mx-1 mt-1 rounded-md bg-red-50 px-2 py-1.5 text-sm text-red-700 dark:bg-red-950/50 dark:text-red-300">{falha}</p>}
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

function IndicadorDeCaixa() {
  const { sessao, carregando } = useCaixaAtual();
  if (carregando) return <span className="h-8 w-28 animate-pulse rounded-md bg-slate-200 dark:bg-slate-700" />;
  const aberta = sessao?.status === "ABERTA";
  const nome = sessao?.caixa ?? "";
  return (
    <Link
      to="/caixa"
      title={aberta ? "Caixa aberto" + (nome ? " · " + nome : "") : "Nenhum caixa aberto. Abra para começar a vender."}
      className={
        "inline-flex h-9 items-center gap-2 rounded-md px-2.5 text-sm font-medium " +
        (aberta
          ? "bg-emerald-50 text-emerald-800 dark:bg-emerald-950/50 dark:text-emerald-300"
          : "bg-slate-200/70 text-slate-700 dark:bg-slate-800 dark:text-slate-300")
      }
    >
      <Wallet className="size-4" aria-hidden />
      {aberta ? "Caixa aberto" : "Caixa fechado"}
    </Link>
  );
}

export function BotaoAtualizar() {
  const cache = useQueryClient();
  const [sincronizando, setSincronizando] = useState(false);
  const [ultima, setUltima] = useState<Date | null>(null);

  const atualizar = useCallback(async () => {
    if (sincronizando) return;
    setSincronizando(true);
    try {
      cache.removeQueries({ type: "inactive" });
      await cache.refetchQueries({ type: "active" }, { throwOnError: false });
    } catch {
      // failures show on the screens themselves
    } finally {
      setUltima(new Date());
      setSincronizando(false);
    }
  }, [cache, sincronizando]);

  useEffect(() => {
    const tecla = (e: KeyboardEvent) => {
      if (e.ctrlKey && e.key === "F1") {
        e.preventDefault();
        void atualizar();
      }
    };
    window.addEventListener("keydown", tecla);
    return () => window.removeEventListener("keydown", tecla);
  }, [atualizar]);

  const texto = sincronizando ? "Atualizando…" : ultima ? "Atualizado " + formatarHora(ultima) : "Atualizar";
  return (
    <button
      type="button"
      className="botao-fantasma text-sm"
      onClick={() => void atualizar()}
      title={"Atualizar os dados com o servidor (Ctrl+F1)" + (ultima ? " · última vez às " + formatarHora(ultima) : "")}
    >
      <RefreshCw className={"size-4 " + (sincronizando ? "animate-spin" : "")} aria-hidden />
      <span className="hidden lg:inline">{texto}</span>
      <kbd className="hidden rounded border border-slate-300 px-1 font-sans text-[11px] text-slate-500 xl:inline dark:border-slate-600">
        Ctrl+F1
      </kbd>
    </button>
  );
}

function BotaoDeTema() {
  const tema = estadoDoTema((s) => s.tema);
  const alternar = estadoDoTema((s) => s.alternar);
  return (
    <button
      type="button"
      className="botao-icone"
      onClick={alternar}
      aria-label="Alternar tema"
      title={tema === "escuro" ? "Usar tema claro" : "Usar tema escuro"}
    >
      {tema === "escuro" ? <Sun className="size-5" /> : <Moon className="size-5" />}
    </button>
  );
}

export function iniciais(nome: string | undefined): string {
  return (nome ?? "")
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((p) => p[0].toUpperCase())
    .join("");
}

function MenuDoUsuario() {
  const cache = useQueryClient();
  const usuario = useSessao((s) => s.usuario);
  const [saindo, setSaindo] = useState(false);
  const siglas = iniciais(usuario?.nome);
  return (
    <Menu.Root>
      <Menu.Trigger className="flex items-center gap-2.5 rounded-md py-1 pr-2 pl-1 hover:bg-slate-200/70 dark:hover:bg-slate-700/60">
        <span className="flex size-9 items-center justify-center rounded-full bg-marca-700 text-sm font-semibold text-white">
          {siglas || <User className="size-4" aria-hidden />}
        </span>
        <span className="hidden min-w-0 text-left leading-tight md:block">
          <span className="block max-w-40 truncate text-sm font-medium">{usuario?.nome ?? "Não autenticado"}</span>
          <span className="block max-w-40 truncate text-xs text-slate-500 dark:text-slate-400">
            {usuario ? "@" + usuario.username : "Faça login para operar"}
          </span>
        </span>
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content align="end" sideOffset={6} className={conteudoDeMenu}>
          <div className="px-2.5 py-2">
            <div className="font-medium">{usuario?.nome}</div>
            <div className="text-sm text-slate-500 dark:text-slate-400">{usuario?.email}</div>
            {(usuario?.roles?.length ?? 0) > 0 && (
              <div className="mt-1 text-xs text-slate-500 dark:text-slate-400">{usuario!.roles.join(", ")}</div>
            )}
          </div>
          <Menu.Separator className="my-1 h-px bg-slate-200 dark:bg-slate-700" />
          <Menu.Item
            className={itemDeMenu}
            disabled={saindo}
            onSelect={(e) => {
              e.preventDefault();
              setSaindo(true);
              void sairDoSistema(cache);
            }}
          >
            <LogOut className="size-4" aria-hidden />
            {saindo ? "Saindo…" : "Sair do sistema"}
          </Menu.Item>
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

export function Cabecalho() {
  const pode = usePode();
  const mostrarCaixa = telaDisponivel("/caixa") && pode("cash.read");
  return (
    <header className="arrastavel flex h-16 shrink-0 items-center gap-3 border-b border-slate-200 bg-white px-4 dark:border-slate-800 dark:bg-slate-900">
      <div className="min-w-0 flex-1">
        <SeletorDeFilial />
      </div>
      {mostrarCaixa && <IndicadorDeCaixa />}
      <BotaoAtualizar />
      <IndicadorDeConexao />
      <BotaoDeTema />
      <MenuDoUsuario />
    </header>
  );
}
