import { useEffect, useRef, useState, type FormEvent } from "react";
import { Navigate, useLocation } from "react-router";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { CircleAlert, Eye, EyeOff, Server } from "lucide-react";
import { clienteApi } from "../api/cliente";
import { mensagemDeErro } from "../api/erros";
import { configuracaoDaInterface } from "../configuracao";
import { Logo } from "../componentes/Logo";
import { IndicadorDeConexao } from "../layout/IndicadorDeConexao";
import { useSessao } from "../sessao/estadoDaSessao";
import { entrarNoSistema } from "../sessao/sessao";
import { Assistente } from "./Assistente";
import { DialogoDoServidor } from "./DialogoDoServidor";
import { PainelLateral } from "./PainelLateral";

export interface EstadoDoSetup {
  configurado: boolean;
  local: boolean;
}

export function useDestinoLembrado(): string {
  const local = useLocation();
  const de = (local.state as { de?: string } | null)?.de;
  return de && de.startsWith("/") && !de.startsWith("//") && !de.startsWith("/login") ? de : "/";
}

function LinkDoServidor({ aoAbrir }: { aoAbrir: () => void }) {
  return (
    <button type="button" onClick={aoAbrir} className="botao-fantasma text-sm">
      <Server className="size-4" aria-hidden /> Servidor
    </button>
  );
}

function NaoConfigurado({ aoAbrirServidor }: { aoAbrirServidor: () => void }) {
  return (
    <main className="flex min-h-screen items-center justify-center p-6">
      <div className="cartao max-w-lg p-8 text-center">
        <Logo className="mx-auto size-14" />
        <h1 className="mt-5 text-2xl font-semibold">O servidor ainda não foi configurado</h1>
        <p className="mt-3 text-slate-600 dark:text-slate-400">
          Abra o Tivra no computador onde o servidor foi instalado e conclua o primeiro acesso: cadastro da empresa e do
          administrador. Depois, é só entrar por aqui.
        </p>
        <p className="mt-4 text-sm text-slate-500">Servidor: {configuracaoDaInterface.servidor}</p>
        <div className="mt-4">
          <LinkDoServidor aoAbrir={aoAbrirServidor} />
        </div>
      </div>
    </main>
  );
}

function FormularioDeLogin({ focarAgora, aoAbrirServidor }: { focarAgora: unknown; aoAbrirServidor: () => void }) {
  const cache = useQueryClient();
  const expirouSozinha = useSessao((s) => s.expirouSozinha);
  const [usuario, setUsuario] = useState("");
  const [senha, setSenha] = useState("");
  const [mostrar, setMostrar] = useState(false);
  const [capsLock, setCapsLock] = useState(false);
  const [entrando, setEntrando] = useState(false);
  const [erro, setErro] = useState<string | null>(null);
  const campoUsuario = useRef<HTMLInputElement>(null);

  // The setup answer can arrive while someone is already typing: only an unfocused form takes the focus.
  useEffect(() => {
    const ativo = document.activeElement;
    if (ativo === null || ativo === document.body) campoUsuario.current?.focus();
  }, [focarAgora]);

  const podeEnviar = !entrando && usuario.trim() !== "" && senha !== "";

  async function enviar(e: FormEvent) {
    e.preventDefault();
    if (!podeEnviar) return;
    setEntrando(true);
    setErro(null);
    try {
      await entrarNoSistema(cache, { login: usuario.trim(), password: senha });
      setSenha("");
    } catch (falha) {
      setErro(mensagemDeErro(falha));
      setEntrando(false);
    }
  }

  const lerCapsLock = (ev: React.KeyboardEvent) => setCapsLock(ev.getModifierState("CapsLock"));

  return (
    <main className="flex min-h-screen">
      <PainelLateral
        rodape={
          <>
            Versão {configuracaoDaInterface.versao} · {configuracaoDaInterface.servidor}
          </>
        }
      >
        <h2 className="text-3xl leading-tight font-semibold text-white">O balcão inteiro em uma tela.</h2>
        <p className="mt-4 text-[17px] leading-relaxed text-slate-300">
          Venda, caixa, estoque e fiscal no mesmo lugar, pensados para quem atende de pé e com fila esperando.
        </p>
      </PainelLateral>
      <div className="flex min-w-0 flex-1 flex-col">
        <div className="flex flex-1 items-center justify-center p-6">
          <form onSubmit={enviar} className="w-full max-w-sm" noValidate>
            <div className="mb-6 lg:hidden">
              <Logo className="size-12" />
            </div>
            <h1 className="text-3xl font-semibold tracking-tight">Entrar</h1>
            <p className="mt-1.5 text-slate-600 dark:text-slate-400">Identifique-se para abrir o caixa e operar.</p>

            <div className="mt-6 space-y-4">
              {erro ? (
                <div role="alert" className="alerta-erro">
                  <CircleAlert className="mt-0.5 size-4 shrink-0" aria-hidden />
                  <span>{erro}</span>
                </div>
              ) : (
                expirouSozinha && (
                  <div role="status" className="alerta-aviso">
                    <CircleAlert className="mt-0.5 size-4 shrink-0" aria-hidden />
                    <span>Sua sessão expirou por inatividade. Entre novamente para continuar.</span>
                  </div>
                )
              )}
              <div>
                <label htmlFor="login-usuario" className="mb-1.5 block text-sm font-medium text-slate-700 dark:text-slate-300">
                  Usuário
                </label>
                <input
                  id="login-usuario"
                  ref={campoUsuario}
                  className="entrada h-11 text-base"
                  value={usuario}
                  onChange={(e) => setUsuario(e.target.value)}
                  placeholder="usuário ou e-mail"
                  autoCapitalize="none"
                  autoCorrect="off"
                  spellCheck={false}
                  autoComplete="username"
                  disabled={entrando}
                />
              </div>
              <div>
                <label htmlFor="login-senha" className="mb-1.5 block text-sm font-medium text-slate-700 dark:text-slate-300">
                  Senha
                </label>
                <div className="relative">
                  <input
                    id="login-senha"
                    type={mostrar ? "text" : "password"}
                    className="entrada h-11 pr-11 text-base"
                    value={senha}
                    onChange={(e) => setSenha(e.target.value)}
                    placeholder="sua senha"
                    autoComplete="current-password"
                    disabled={entrando}
                    onKeyDown={lerCapsLock}
                    onKeyUp={lerCapsLock}
                    onBlur={() => setCapsLock(false)}
                  />
                  <button
                    type="button"
                    className="botao-icone absolute top-1/2 right-1 -translate-y-1/2"
                    onClick={() => setMostrar(!mostrar)}
                    aria-label={mostrar ? "Ocultar senha" : "Mostrar senha"}
                    title={mostrar ? "Ocultar senha" : "Mostrar senha"}
                  >
                    {mostrar ? <EyeOff className="size-5" /> : <Eye className="size-5" />}
                  </button>
                </div>
                {capsLock && <p className="mt-1.5 text-[13px] font-medium text-amber-700 dark:text-amber-400">Caps Lock está ligado.</p>}
              </div>
              <button type="submit" className="botao-primario h-11 w-full text-base" disabled={!podeEnviar}>
                {entrando ? "Entrando…" : "Entrar"}
              </button>
            </div>
          </form>
        </div>
        <footer className="flex items-center justify-between gap-2 border-t border-slate-200 px-4 py-2 dark:border-slate-800">
          <IndicadorDeConexao />
          <div className="flex items-center gap-2">
            <span className="text-sm text-slate-500 lg:hidden">Versão {configuracaoDaInterface.versao}</span>
            <LinkDoServidor aoAbrir={aoAbrirServidor} />
          </div>
        </footer>
      </div>
    </main>
  );
}

export default function TelaDeLogin() {
  const autenticado = useSessao((s) => s.autenticado);
  const destino = useDestinoLembrado();
  const [dialogo, setDialogo] = useState(false);
  const [assistenteFixo, setAssistenteFixo] = useState(false);
  const setup = useQuery({
    queryKey: ["setup", configuracaoDaInterface.servidor],
    queryFn: ({ signal }) => clienteApi.get<EstadoDoSetup>("/setup", { semAutenticacao: true, sinal: signal }),
    retry: false,
    staleTime: Infinity,
  });

  if (autenticado) return <Navigate to={destino} replace />;

  const semUsuarios = setup.data && !setup.data.configurado;
  let tela;
  if (assistenteFixo || (semUsuarios && setup.data?.local)) {
    tela = <Assistente aoFinalizar={setAssistenteFixo} />;
  } else if (semUsuarios) {
    tela = <NaoConfigurado aoAbrirServidor={() => setDialogo(true)} />;
  } else {
    tela = <FormularioDeLogin focarAgora={setup.data} aoAbrirServidor={() => setDialogo(true)} />;
  }
  return (
    <>
      {tela}
      <DialogoDoServidor aberto={dialogo} aoMudar={setDialogo} />
    </>
  );
}
