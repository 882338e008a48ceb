import { useEffect, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { camposDoErro, mensagemDeErro } from "../api/erros";
import { AlertaDeErro, CaixaDeMarcar, CampoDeTexto, Espera } from "../componentes/comuns";
import { Dialogo, RodapeDoDialogo } from "../componentes/Dialogo";
import { formatarDataHora } from "../formatadores";
import {
  apiNuvem,
  PERMISSOES_DO_APP,
  rotuloDaPermissao,
  type AcessoAoApp,
  type Conexao,
  type StatusDaNuvem,
} from "../nuvem/api";

const grupo = new Intl.NumberFormat("pt-BR");

/** The status line under the status box's title. */
export function textoDaFila(s: StatusDaNuvem): string {
  let t = s.ultimo_envio_em ? `Último envio em ${formatarDataHora(s.ultimo_envio_em)}. ` : "Nada enviado ainda. ";
  if (s.pendentes > 0) {
    t += `${grupo.format(s.pendentes)} ${s.pendentes === 1 ? "mudança esperando" : "mudanças esperando"} envio.`;
    if (!s.ligada) t += " Elas vão quando o envio for ligado.";
  } else {
    t += "Nada na fila.";
  }
  return t;
}

function CaixaDeStatus({ s }: { s: StatusDaNuvem }) {
  const comErro = s.ligada && !!s.ultimo_erro;
  const titulo = !s.ligada ? "Envio desligado" : comErro ? "A nuvem não está recebendo" : "Enviando para a nuvem";
  return (
    <div
      data-testid="status-da-nuvem"
      className={
        "rounded-md border p-3 text-sm " +
        (comErro ? "border-red-300 bg-red-50 text-red-900 dark:border-red-800 dark:bg-red-950/40 dark:text-red-200" : "border-slate-200 dark:border-slate-700")
      }
    >
      <p className="font-medium">{titulo}</p>
      <p>{textoDaFila(s)}</p>
      {comErro && (
        <p>
          {formatarDataHora(s.ultimo_erro_em)}: {s.ultimo_erro}
        </p>
      )}
      {s.rejeitadas > 0 && (
        <p className="mt-1 text-amber-800 dark:text-amber-300">
          {grupo.format(s.rejeitadas)} {s.rejeitadas === 1 ? "registro foi recusado" : "registros foram recusados"} pela
          nuvem. Fale com o suporte da Norvel.
        </p>
      )}
    </div>
  );
}

function Conectar({ s, aoMudar }: { s: StatusDaNuvem; aoMudar: () => Promise<void> }) {
  const [ocupado, setOcupado] = useState(false);
  const [aviso, setAviso] = useState<{ ok: boolean; texto: string } | null>(null);
  const [confirmar, setConfirmar] = useState(false);
  const conectado = !!s.empresa_codigo;

  const conectar = async (novo: boolean) => {
    setConfirmar(false);
    setOcupado(true);
    setAviso(null);
    try {
      const c: Conexao = await apiNuvem.conectar(novo);
      const texto = novo
        ? `Código novo: ${c.codigo}. Quem já está no app continua; quem entrar de novo usa este.`
        : c.nova
          ? `Conectado. A loja ${c.nome} foi criada na nuvem e o Tivra está enviando os produtos, clientes e vendas dos últimos 90 dias.`
          : `Conectado à loja ${c.nome} (${c.codigo}).`;
      setAviso({ ok: true, texto });
      await aoMudar();
    } catch (erro) {
      setAviso({ ok: false, texto: mensagemDeErro(erro) });
    } finally {
      setOcupado(false);
    }
  };

  return (
    <div className="space-y-3">
      {conectado ? (
        <>
          <p className="text-sm">
            Este PDV está ligado ao Tivra Mobile. Se trocar de computador ou reinstalar, conecte de novo: a loja e os
            dados continuam.
          </p>
          <div className="flex flex-wrap gap-2">
            <button type="button" className="botao-secundario" disabled={ocupado} onClick={() => void conectar(false)}>
              Conectar de novo
            </button>
            <button type="button" className="botao-secundario" disabled={ocupado} onClick={() => setConfirmar(true)}>
              Gerar novo código
            </button>
          </div>
        </>
      ) : (
        <>
          <p className="text-sm">
            Ligue este PDV ao aplicativo do celular. Não precisa digitar chave: o Tivra pede à nuvem e guarda tudo.
          </p>
          <button type="button" className="botao-primario" disabled={ocupado} onClick={() => void conectar(false)}>
            Conectar ao Tivra Mobile
          </button>
        </>
      )}
      {aviso &&
        (aviso.ok ? (
          <p role="status" className="text-sm text-emerald-800 dark:text-emerald-300">
            {aviso.texto}
          </p>
        ) : (
          <AlertaDeErro>{aviso.texto}</AlertaDeErro>
        ))}
      <Dialogo titulo="Gerar novo código" aberto={confirmar} aoFechar={() => setConfirmar(false)} largura="w-[min(440px,calc(100vw-2rem))]">
        <p>Gerar um código novo? Quem ainda não entrou no app vai precisar dele.</p>
        <RodapeDoDialogo>
          <button type="button" className="botao-secundario" onClick={() => setConfirmar(false)}>
            Cancelar
          </button>
          <button type="button" className="botao-primario" onClick={() => void conectar(true)}>
            Gerar
          </button>
        </RodapeDoDialogo>
      </Dialogo>
    </div>
  );
}

function ConfiguracaoManual({ aoMudar }: { aoMudar: () => Promise<void> }) {
  const cfg = useQuery({ queryKey: ["nuvem", "config"], queryFn: apiNuvem.configuracao });
  const [url, setUrl] = useState("");
  const [chave, setChave] = useState("");
  const [ativo, setAtivo] = useState(true);
  const [campos, setCampos] = useState<Record<string, string>>({});
  const [aviso, setAviso] = useState<{ ok: boolean; texto: string } | null>(null);
  const [ocupado, setOcupado] = useState(false);

  useEffect(() => {
    const c = cfg.data;
    if (!c) return;
    setUrl(c.url);
    setAtivo(c.configurada ? c.ativo : true);
  }, [cfg.data]);

  if (cfg.isPending) return <Espera linhas={2} />;
  if (cfg.isError) return <AlertaDeErro>{mensagemDeErro(cfg.error)}</AlertaDeErro>;
  const c = cfg.data;

  const salvar = async () => {
    setOcupado(true);
    setCampos({});
    setAviso(null);
    try {
      await apiNuvem.salvarConfiguracao({ url: url.trim(), chave: chave.trim(), ativo });
      setChave("");
      setAviso({ ok: true, texto: "Configuração salva. O envio começa em alguns segundos, sem reiniciar o Tivra." });
      await aoMudar();
    } catch (erro) {
      setCampos(camposDoErro(erro));
      setAviso({ ok: false, texto: mensagemDeErro(erro) });
    } finally {
      setOcupado(false);
    }
  };

  const remover = async () => {
    setOcupado(true);
    setAviso(null);
    try {
      await apiNuvem.removerConfiguracao();
      setUrl("");
      setAviso({ ok: true, texto: "Configuração removida." });
      await aoMudar();
    } catch (erro) {
      setAviso({ ok: false, texto: mensagemDeErro(erro) });
    } finally {
      setOcupado(false);
    }
  };

  return (
    <form
      className="space-y-3 pt-3"
      onSubmit={(e) => {
        e.preventDefault();
        void salvar();
      }}
    >
      {c.origem === "env" && (
        <p className="text-sm text-slate-600 dark:text-slate-400">
          Hoje a ligação vem do arquivo de configuração do servidor (.env). Salvar aqui passa a valer no lugar dele.
        </p>
      )}
      <CampoDeTexto
        rotulo="Endereço da nuvem"
        valor={url}
        aoMudar={setUrl}
        placeholder="https://"
        ajuda="Fornecido pela Norvel, começa com https://"
        erro={campos.url}
        semCorretor
      />
      <CampoDeTexto
        rotulo="Chave de sincronização"
        tipo="password"
        valor={chave}
        aoMudar={setChave}
        placeholder={c.tem_chave ? "••••••••••••" : undefined}
        ajuda={
          c.tem_chave
            ? "Já existe uma chave salva. Deixe em branco para mantê-la."
            : "Começa com tsk_ e vem junto com o código da empresa."
        }
        erro={campos.chave}
        semCorretor
      />
      <CaixaDeMarcar rotulo="Enviar os dados da loja para o Tivra Mobile" marcado={ativo} aoMudar={setAtivo} />
      {aviso &&
        (aviso.ok ? (
          <p role="status" className="text-sm text-emerald-800 dark:text-emerald-300">
            {aviso.texto}
          </p>
        ) : (
          <AlertaDeErro>{aviso.texto}</AlertaDeErro>
        ))}
      <div className="flex flex-wrap gap-2">
        <button type="submit" className="botao-primario" disabled={ocupado}>
          Salvar
        </button>
        {c.origem === "tela" && (
          <button type="button" className="botao-secundario" disabled={ocupado} onClick={() => void remover()}>
            Remover configuração
          </button>
        )}
      </div>
    </form>
  );
}

function DialogoDeAcesso(p: { usuario: AcessoAoApp; aoFechar: () => void; aoMudar: () => Promise<void> }) {
  const primeiro = !p.usuario.liberado;
  const [senha, setSenha] = useState("");
  const [marcadas, setMarcadas] = useState<string[]>(
    primeiro ? ["mobile.dashboard", "mobile.vendas.ler"] : p.usuario.permissoes,
  );
  const [ativo, setAtivo] = useState(primeiro ? true : p.usuario.ativo);
  const [campos, setCampos] = useState<Record<string, string>>({});
  const [falha, setFalha] = useState<string | null>(null);
  const [ocupado, setOcupado] = useState(false);

  const alternar = (codigo: string, sim: boolean) =>
    setMarcadas((m) => (sim ? [...m.filter((c) => c !== codigo), codigo] : m.filter((c) => c !== codigo)));

  const enviar = async () => {
    const erros: Record<string, string> = {};
    if (primeiro && senha === "") erros.senha = "Defina a senha do aplicativo";
    if (marcadas.length === 0) erros.permissoes = "Marque ao menos uma tela.";
    setCampos(erros);
    setFalha(null);
    if (Object.keys(erros).length > 0) return;
    setOcupado(true);
    try {
      await apiNuvem.habilitar(p.usuario.user_id, { senha, permissoes: marcadas, ativo });
      await p.aoMudar();
      p.aoFechar();
    } catch (erro) {
      setCampos(camposDoErro(erro));
      setFalha(mensagemDeErro(erro));
    } finally {
      setOcupado(false);
    }
  };

  const removerAcesso = async () => {
    setOcupado(true);
    setFalha(null);
    try {
      await apiNuvem.remover(p.usuario.user_id);
      await p.aoMudar();
      p.aoFechar();
    } catch (erro) {
      setFalha(mensagemDeErro(erro));
    } finally {
      setOcupado(false);
    }
  };

  const grupoDeCaixas = (acao: boolean) =>
    PERMISSOES_DO_APP.filter((x) => x.acao === acao).map((x) => (
      <CaixaDeMarcar
        key={x.codigo}
        rotulo={x.rotulo}
        ajuda={x.dica}
        marcado={marcadas.includes(x.codigo)}
        aoMudar={(sim) => alternar(x.codigo, sim)}
      />
    ));

  return (
    <Dialogo titulo={primeiro ? "Liberar no aplicativo" : "Acesso ao aplicativo"} aberto aoFechar={p.aoFechar}>
      <form
        className="space-y-4"
        onSubmit={(e) => {
          e.preventDefault();
          void enviar();
        }}
      >
        <p>
          {p.usuario.nome} entra no aplicativo como {p.usuario.username}
        </p>
        <CampoDeTexto
          rotulo={primeiro ? "Senha do aplicativo" : "Nova senha do aplicativo"}
          tipo="password"
          valor={senha}
          aoMudar={setSenha}
          ajuda={
            primeiro
              ? "Segue a mesma regra das senhas do Tivra. Passe para a pessoa; ela não é a senha do PDV."
              : "Deixe em branco para manter a atual."
          }
          erro={campos.senha}
          autoComplete="new-password"
        />
        <fieldset className="space-y-2">
          <legend className="mb-1 text-sm font-semibold">O que pode ver</legend>
          {grupoDeCaixas(false)}
        </fieldset>
        <fieldset className="space-y-2">
          <legend className="mb-1 text-sm font-semibold">O que pode pedir à loja</legend>
          {grupoDeCaixas(true)}
        </fieldset>
        {campos.permissoes && <p className="text-sm text-red-700">{campos.permissoes}</p>}
        {!primeiro && <CaixaDeMarcar rotulo="Pode entrar no aplicativo" marcado={ativo} aoMudar={setAtivo} />}
        {falha && <AlertaDeErro>{falha}</AlertaDeErro>}
        <RodapeDoDialogo>
          {!primeiro && (
            <button type="button" className="botao-perigo mr-auto" disabled={ocupado} onClick={() => void removerAcesso()}>
              Remover acesso
            </button>
          )}
          <button type="button" className="botao-secundario" onClick={p.aoFechar}>
            Cancelar
          </button>
          <button type="submit" className="botao-primario" disabled={ocupado}>
            {primeiro ? "Liberar" : "Salvar"}
          </button>
        </RodapeDoDialogo>
      </form>
    </Dialogo>
  );
}

function Usuarios({ aoMudar }: { aoMudar: () => Promise<void> }) {
  const acessos = useQuery({ queryKey: ["nuvem", "acessos"], queryFn: apiNuvem.acessos });
  const [editando, setEditando] = useState<AcessoAoApp | null>(null);
  if (acessos.isPending) return <Espera />;
  if (acessos.isError) return <AlertaDeErro>{mensagemDeErro(acessos.error)}</AlertaDeErro>;
  return (
    <>
      <div className="cartao overflow-x-auto">
      <table className="w-full text-left text-[15px]">
        <thead className="border-b border-slate-200 text-xs tracking-wide text-slate-500 uppercase dark:border-slate-700">
          <tr>
            <th className="px-4 py-2.5 font-semibold">Usuário</th>
            <th className="px-4 py-2.5 font-semibold">No aplicativo</th>
            <th className="px-4 py-2.5" />
          </tr>
        </thead>
        <tbody className="divide-y divide-slate-200 dark:divide-slate-700">
          {acessos.data.map((u) => (
            <tr key={u.user_id} className="align-top">
              <td className="px-4 py-3">
                <div className="font-medium">{u.nome}</div>
                <div className="text-slate-500">{u.username}</div>
              </td>
              <td className="px-4 py-3">
                {u.liberado ? (
                  <div className="flex flex-wrap gap-1">
                    {!u.ativo && <span className="selo bg-slate-200 text-slate-700 dark:bg-slate-700 dark:text-slate-200">Desligado</span>}
                    {u.permissoes.map((c) => (
                      <span key={c} className="selo bg-marca-50 text-marca-800 dark:bg-marca-900/60 dark:text-marca-200">
                        {rotuloDaPermissao(c)}
                      </span>
                    ))}
                  </div>
                ) : (
                  <span className="text-slate-500">Sem acesso</span>
                )}
              </td>
              <td className="px-4 py-3 text-right">
                <button type="button" className="botao-secundario h-9" onClick={() => setEditando(u)}>
                  {u.liberado ? "Editar" : "Liberar"}
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      </div>
      {editando && <DialogoDeAcesso usuario={editando} aoFechar={() => setEditando(null)} aoMudar={aoMudar} />}
    </>
  );
}

/** The mobile app: this server's link to the cloud and who may follow the shop on the phone. */
export default function SecaoMobile() {
  const cache = useQueryClient();
  const status = useQuery({ queryKey: ["nuvem", "status"], queryFn: apiNuvem.status, refetchInterval: 10_000 });
  const config = useQuery({ queryKey: ["nuvem", "config"], queryFn: apiNuvem.configuracao });
  const aoMudar = () => cache.invalidateQueries({ queryKey: ["nuvem"] });

  return (
    <div className="space-y-8">
      <section className="space-y-4">
        <h2 className="text-lg font-semibold">Conexão com a nuvem</h2>
        {config.isPending || status.isPending ? (
          <Espera />
        ) : config.isError ? (
          <AlertaDeErro>{mensagemDeErro(config.error)}</AlertaDeErro>
        ) : status.isError ? (
          <AlertaDeErro>{mensagemDeErro(status.error)}</AlertaDeErro>
        ) : (
          <>
            <CaixaDeStatus s={status.data} />
            {status.data.empresa_codigo && (
              <div className="rounded-lg border-2 border-marca-300 bg-marca-50 p-4 dark:border-marca-700 dark:bg-marca-950/40">
                <p className="text-sm font-medium">Código da empresa no aplicativo</p>
                <p data-testid="codigo-da-empresa" className="text-3xl font-bold tracking-widest">
                  {status.data.empresa_codigo}
                </p>
                <p className="text-sm">
                  {status.data.empresa_nome ? `${status.data.empresa_nome} na nuvem. ` : ""}É o que se digita no app,
                  junto com o usuário do Tivra e a senha do aplicativo.
                </p>
              </div>
            )}
            <Conectar s={status.data} aoMudar={aoMudar} />
            <details className="rounded-md border border-slate-200 p-3 dark:border-slate-700">
              <summary className="cursor-pointer text-sm font-medium">Configuração manual (suporte)</summary>
              <ConfiguracaoManual aoMudar={aoMudar} />
            </details>
          </>
        )}
      </section>
      <section className="space-y-4">
        <h2 className="text-lg font-semibold">Quem usa o aplicativo</h2>
        <p className="text-sm text-slate-600 dark:text-slate-400">
          Para entrar, a pessoa usa o código da empresa, o usuário do Tivra e a senha do aplicativo definida aqui (não é
          a senha do PDV). Desligar um usuário derruba o acesso dele no celular na hora.
        </p>
        <Usuarios aoMudar={aoMudar} />
      </section>
    </div>
  );
}
