import { useEffect, useState, type ReactNode } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Copy, Printer } from "lucide-react";
import { clienteApi } from "../../api/cliente";
import { configuracaoDaInterface } from "../../configuracao";
import { formatarDataHora } from "../../formatadores";
import { estadoDaSessao } from "../../sessao/estadoDaSessao";
import {
  enderecosDestaMaquina,
  escolherPastaDeBackup,
  espelharBackup,
  esquecerPastaDeBackup,
  existeNestaMaquina,
  imprimirTeste,
  lerConfiguracaoLocal,
  listarImpressoras,
  noAplicativo,
  obterInfoDoSistema,
  salvarImpressora,
} from "../../ponte";
import { comPorta, escolherEnderecos, formatarTamanho, formatarTempoNoAr } from "./formatos";

function mensagem(erro: unknown): string {
  if (erro instanceof Error) return erro.message;
  return String(erro);
}

function Erro({ children }: { children: ReactNode }) {
  return <p className="text-sm text-red-600 dark:text-red-400">{children}</p>;
}

function useCopiar(): [boolean, (texto: string) => void] {
  const [copiado, setCopiado] = useState(false);
  useEffect(() => {
    if (!copiado) return;
    const t = setTimeout(() => setCopiado(false), 2000);
    return () => clearTimeout(t);
  }, [copiado]);
  return [
    copiado,
    (texto: string) => {
      void navigator.clipboard?.writeText(texto).catch(() => undefined);
      setCopiado(true);
    },
  ];
}

function BotaoCopiar({ texto }: { texto: string }) {
  const [copiado, copiar] = useCopiar();
  return (
    <button type="button" className="botao-secundario inline-flex items-center gap-1.5 text-sm" onClick={() => copiar(texto)}>
      <Copy className="h-4 w-4" aria-hidden />
      {copiado ? "Copiado" : "Copiar"}
    </button>
  );
}

/** "Endereço para os caixas": how the other cash desks reach this server. */
export function EnderecoParaOsCaixas() {
  const dentro = noAplicativo();
  const consulta = useQuery({ queryKey: ["maquina", "enderecos"], queryFn: enderecosDestaMaquina, enabled: dentro, staleTime: 60_000, gcTime: 60_000 });
  if (!dentro) return <p className="text-slate-600 dark:text-slate-400">Disponível no aplicativo instalado.</p>;
  if (consulta.error) return <Erro>{mensagem(consulta.error)}</Erro>;
  const e = consulta.data;
  if (!e) return null;
  const { principal, outros } = escolherEnderecos(e);
  return (
    <div className="space-y-3">
      <div className="grid gap-3 sm:grid-cols-2">
        <div className="rounded-md border border-slate-200 p-3 dark:border-slate-700">
          <div className="text-sm text-slate-500">Nome do computador</div>
          <div className="text-lg font-semibold">{comPorta(e.nome, e.porta)}</div>
          <div className="mb-2 text-sm text-slate-500">Continua valendo se o IP mudar</div>
          <BotaoCopiar texto={comPorta(e.nome, e.porta)} />
        </div>
        <div className="rounded-md border border-slate-200 p-3 dark:border-slate-700">
          <div className="text-sm text-slate-500">IP na rede da loja</div>
          {principal ? (
            <>
              <div className="text-lg font-semibold">{comPorta(principal.endereco, e.porta)}</div>
              <div className="mb-2 text-sm text-slate-500">{"Placa " + principal.interface}</div>
              <BotaoCopiar texto={comPorta(principal.endereco, e.porta)} />
            </>
          ) : (
            <div className="text-sm">Este computador não está conectado a uma rede.</div>
          )}
        </div>
      </div>
      {outros.length > 0 && (
        <p className="text-sm text-slate-600 dark:text-slate-400">
          {"Outros IPs desta máquina: " + outros.map((ip) => `${ip.endereco} (${ip.interface})`).join(", ") + "."}
        </p>
      )}
      <p className="text-sm text-slate-600 dark:text-slate-400">
        {"No instalador do Tivra no caixa, escolha "}
        <strong>Terminal</strong>
        {" e digite o nome ou o IP acima" +
          (e.porta === 8080 ? " (a porta 8080 é a padrão, não precisa digitar)" : "") +
          ". Se o nome não conectar, use o IP. Para o IP não mudar, reserve-o para este computador no roteador."}
      </p>
    </div>
  );
}

const PAPEIS: [number, string][] = [
  [48, "80 mm — 48 colunas"],
  [42, "80 mm, fonte maior — 42 colunas"],
  [32, "58 mm — 32 colunas"],
];

/** "Impressora de cupom": the receipt printer of this computer and its paper. */
export function ImpressoraDeCupom() {
  const dentro = noAplicativo();
  const cache = useQueryClient();
  const impressoras = useQuery({ queryKey: ["sistema", "impressoras"], queryFn: listarImpressoras, enabled: dentro });
  const configuracao = useQuery({ queryKey: ["sistema", "configuracao-local"], queryFn: lerConfiguracaoLocal, enabled: dentro });
  const salva = configuracao.data?.impressora ?? "";
  const papelSalvo = configuracao.data?.colunas_do_cupom || 48;
  const [escolhida, setEscolhida] = useState<string | null>(null);
  const [papel, setPapel] = useState<number | null>(null);
  const [aviso, setAviso] = useState<string | null>(null);
  const [erro, setErro] = useState<string | null>(null);
  if (!dentro)
    return (
      <p className="text-slate-600 dark:text-slate-400">
        As impressoras aparecem no aplicativo instalado; no navegador não há acesso a elas.
      </p>
    );
  const atual = escolhida ?? salva;
  const papelAtual = papel ?? papelSalvo;
  const lista = impressoras.data ?? [];
  const sumiu = salva !== "" && impressoras.isSuccess && !lista.some((i) => i.nome === salva);
  const mudou = atual !== salva || papelAtual !== papelSalvo;

  async function usar() {
    setErro(null);
    setAviso(null);
    try {
      await salvarImpressora(atual, papelAtual);
      await cache.invalidateQueries({ queryKey: ["sistema", "configuracao-local"] });
      setEscolhida(null);
      setPapel(null);
      setAviso(atual ? "O cupom sai em " + atual + "." : "Nenhuma impressora de cupom definida.");
    } catch (e) {
      setErro(mensagem(e));
    }
  }
  async function testar() {
    setErro(null);
    setAviso(null);
    try {
      await imprimirTeste(atual, papelAtual);
      setAviso("Página de teste enviada para " + atual + ".");
    } catch (e) {
      setErro(mensagem(e));
    }
  }

  return (
    <div className="space-y-4">
      <p className="text-slate-600 dark:text-slate-400">Também é deste computador: cada caixa escolhe a sua.</p>
      {sumiu && (
        <p className="text-sm text-amber-700 dark:text-amber-400">
          {"A impressora escolhida, " + salva + ", não está mais instalada neste computador."}
        </p>
      )}
      {impressoras.error && <Erro>{mensagem(impressoras.error)}</Erro>}
      {configuracao.error && <Erro>{mensagem(configuracao.error)}</Erro>}
      <div role="radiogroup" aria-label="Impressoras" className="space-y-2">
        {lista.map((i) => (
          <label key={i.nome} className="flex cursor-pointer items-center gap-2.5">
            <input type="radio" name="impressora" checked={atual === i.nome} onChange={() => setEscolhida(i.nome)} />
            <Printer className={"h-4 w-4 " + (i.cupom ? "text-marca-600" : "text-slate-400")} aria-hidden />
            <span>{i.nome}</span>
            {i.cupom && <span className="rounded bg-marca-600/10 px-1.5 text-xs text-marca-700">cupom</span>}
            {i.rede && (
              <span className="rounded bg-amber-500/10 px-1.5 text-xs text-amber-700" title="Compartilhada por outra máquina: se ela desligar, o cupom não sai.">
                rede
              </span>
            )}
            {i.padrao && <span className="rounded bg-slate-500/10 px-1.5 text-xs text-slate-600">padrão do sistema</span>}
          </label>
        ))}
      </div>
      <fieldset className="space-y-1.5">
        <legend className="mb-1 text-sm font-medium">Papel</legend>
        {PAPEIS.map(([colunas, rotulo]) => (
          <label key={colunas} className="flex cursor-pointer items-center gap-2.5">
            <input type="radio" name="papel" checked={papelAtual === colunas} onChange={() => setPapel(colunas)} />
            {rotulo}
          </label>
        ))}
      </fieldset>
      <div className="flex flex-wrap items-center gap-3">
        <button type="button" className="botao-primario" disabled={!mudou} onClick={() => void usar()}>
          Usar para o cupom
        </button>
        <button type="button" className="botao-secundario" disabled={!atual} onClick={() => void testar()}>
          Imprimir teste
        </button>
        <button type="button" className="botao-secundario" onClick={() => void impressoras.refetch()}>
          Procurar de novo
        </button>
        {salva !== "" && (
          <button type="button" className="botao-secundario" onClick={() => setEscolhida("")}>
            Nenhuma
          </button>
        )}
      </div>
      {aviso && <p role="status" className="text-sm text-slate-600 dark:text-slate-400">{aviso}</p>}
      {erro && <Erro>{erro}</Erro>}
    </div>
  );
}

interface ArquivoDeBackup {
  nome: string;
  caminho: string;
  data?: string;
  tamanho: number;
  criado_em: string;
}

interface SituacaoDoBackup {
  ligado: boolean;
  pasta?: string;
  manter: number;
  rodando: boolean;
  ultimo?: ArquivoDeBackup | null;
  ultimo_erro?: string;
  erro_em?: string;
  backups: ArquivoDeBackup[];
}

/** "Backup": the server's daily dumps and, on the server computer, the mirror folder. */
export function BackupDoSistema() {
  const cache = useQueryClient();
  const situacao = useQuery({
    queryKey: ["sistema", "backups"],
    queryFn: () => clienteApi.get<SituacaoDoBackup>("/sistema/backups"),
    refetchInterval: (q) => (q.state.data?.rodando ? 5000 : false),
  });
  const pastaDoServidor = situacao.data?.pasta ?? "";
  const dentro = noAplicativo();
  const nestaMaquina = useQuery({
    queryKey: ["sistema", "backup-nesta-maquina", pastaDoServidor],
    queryFn: () => existeNestaMaquina(pastaDoServidor),
    enabled: dentro && pastaDoServidor !== "",
  });
  const configuracao = useQuery({ queryKey: ["sistema", "configuracao-local"], queryFn: lerConfiguracaoLocal, enabled: dentro });
  const [aviso, setAviso] = useState<string | null>(null);
  const [erro, setErro] = useState<string | null>(null);

  if (situacao.error) return <Erro>{mensagem(situacao.error)}</Erro>;
  const s = situacao.data;
  if (!s) return null;
  if (!s.ligado)
    return (
      <p className="text-slate-600 dark:text-slate-400">
        O backup está desligado neste servidor. Na instalação do Tivra ele é feito todo dia em /opt/tivra/bkp.
      </p>
    );
  const pastaDoEspelho = configuracao.data?.pasta_de_backup ?? "";

  async function escolher() {
    setErro(null);
    setAviso(null);
    try {
      const pasta = await escolherPastaDeBackup();
      if (!pasta) return;
      await cache.invalidateQueries({ queryKey: ["sistema", "configuracao-local"] });
      const ultimo = s?.ultimo?.caminho;
      if (!ultimo) {
        setAviso("Os próximos backups também vão para " + pasta + ".");
        return;
      }
      const r = await espelharBackup(ultimo);
      const n = r?.copiados?.length ?? 0;
      setAviso(n + " " + (n === 1 ? "backup copiado" : "backups copiados") + " para " + pasta + ".");
    } catch (e) {
      setErro(mensagem(e));
    }
  }
  async function parar() {
    setErro(null);
    setAviso(null);
    try {
      await esquecerPastaDeBackup();
      await cache.invalidateQueries({ queryKey: ["sistema", "configuracao-local"] });
      setAviso("Os backups ficam só na pasta do servidor. Os já copiados continuam lá.");
    } catch (e) {
      setErro(mensagem(e));
    }
  }

  return (
    <div className="space-y-3">
      <p className="text-slate-600 dark:text-slate-400">Feito todo dia, na primeira vez que o Tivra abre em qualquer caixa.</p>
      <p>
        {s.rodando
          ? "Fazendo o backup de hoje…"
          : s.ultimo
            ? "Último backup: " + formatarDataHora(s.ultimo.criado_em) + " · " + formatarTamanho(s.ultimo.tamanho)
            : "Nenhum backup feito ainda."}
      </p>
      {s.pasta && (
        <p className="text-sm text-slate-600 dark:text-slate-400">
          {"No servidor, em " + s.pasta + " — ficam os " + s.manter + " mais recentes."}
        </p>
      )}
      {s.ultimo_erro && (
        <Erro>
          {"Último erro" +
            (s.erro_em ? " (" + formatarDataHora(s.erro_em) + ")" : "") +
            ": " +
            s.ultimo_erro +
            ". O app tenta de novo na próxima abertura."}
        </Erro>
      )}
      {s.backups.length > 1 && (
        <div className="flex flex-wrap gap-2">
          {s.backups.map((b) => (
            <span key={b.nome} className="rounded-full bg-slate-500/10 px-2.5 py-0.5 text-xs">
              {(b.data ?? b.nome) + " · " + formatarTamanho(b.tamanho)}
            </span>
          ))}
        </div>
      )}
      {dentro && nestaMaquina.data === true && (
        <div className="space-y-2">
          <p className="text-sm">
            {pastaDoEspelho
              ? "Cópia também em " + pastaDoEspelho + "."
              : "Escolha uma segunda pasta — um pendrive, um HD externo — para ter uma cópia fora do disco do banco."}
          </p>
          <div className="flex flex-wrap gap-3">
            <button type="button" className="botao-secundario" onClick={() => void escolher()}>
              {pastaDoEspelho ? "Trocar pasta" : "Escolher pasta"}
            </button>
            {pastaDoEspelho && (
              <button type="button" className="botao-secundario" onClick={() => void parar()}>
                Parar de copiar
              </button>
            )}
          </div>
        </div>
      )}
      {dentro && nestaMaquina.data === false && (
        <p className="text-sm text-slate-600 dark:text-slate-400">
          Uma pasta extra para os backups se escolhe no computador do servidor, onde eles ficam.
        </p>
      )}
      {aviso && <p role="status" className="text-sm text-slate-600 dark:text-slate-400">{aviso}</p>}
      {erro && <Erro>{erro}</Erro>}
    </div>
  );
}

interface Saude {
  version?: string;
  env?: string;
  database?: string;
  uptime_seconds?: number;
  pool?: { acquired_conns?: number; max_conns?: number };
}

async function lerSaude(): Promise<Saude | null> {
  try {
    const r = await fetch(configuracaoDaInterface.saude, { signal: AbortSignal.timeout(5000), headers: { Accept: "application/json" } });
    const corpo = await r.json().catch(() => null);
    const dados = (corpo?.data ?? corpo) as Saude | null;
    return dados && typeof dados === "object" ? dados : {};
  } catch {
    return null;
  }
}

/** "Diagnóstico": what support asks first. */
export function Diagnostico() {
  const info = useQuery({ queryKey: ["sistema", "maquina"], queryFn: obterInfoDoSistema, staleTime: Infinity });
  const saude = useQuery({ queryKey: ["sistema", "servidor"], queryFn: lerSaude, staleTime: Infinity });
  const usuario = estadoDaSessao((s) => s.usuario);
  const [copiado, copiar] = useCopiar();
  const h = saude.data;
  const maquina = info.data ? info.data.sistema_operacional + " " + info.data.arquitetura : "navegador";
  const conexao = saude.isFetching ? "verificando…" : h ? "respondendo" : "sem resposta";
  const banco = !h?.database ? "—" : h.database === "connected" ? "conectado" : h.database;
  const pool =
    h?.pool && typeof h.pool.acquired_conns === "number" && typeof h.pool.max_conns === "number"
      ? h.pool.acquired_conns + " em uso de " + h.pool.max_conns
      : "—";
  const linhas: [string, string, boolean?][] = [
    ["Aplicativo", "Tivra " + configuracaoDaInterface.versao],
    ["Esta máquina", maquina],
    ["Servidor", configuracaoDaInterface.servidor],
    ["Conexão", conexao, conexao === "sem resposta"],
    ["Versão da API", h?.version ?? "—"],
    ["Ambiente", h?.env ?? "—"],
    ["Banco de dados", banco, banco !== "—" && banco !== "conectado"],
    ["Servidor no ar há", formatarTempoNoAr(h?.uptime_seconds)],
    ["Conexões com o banco", pool],
    ["Usuário", usuario ? usuario.nome + " · " + usuario.empresa : "—"],
  ];
  return (
    <div className="space-y-3">
      <table className="w-full text-sm">
        <tbody>
          {linhas.map(([rotulo, valor, vermelho]) => (
            <tr key={rotulo} className="border-b border-slate-100 last:border-0 dark:border-slate-800">
              <th scope="row" className="py-1.5 pr-4 text-left font-normal text-slate-500">
                {rotulo}
              </th>
              <td className={"py-1.5 " + (vermelho ? "text-red-600 dark:text-red-400" : "")}>{valor}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <div className="flex flex-wrap gap-3">
        <button type="button" className="botao-secundario" onClick={() => void saude.refetch()}>
          Verificar de novo
        </button>
        <button
          type="button"
          className="botao-secundario"
          onClick={() => copiar(linhas.map(([r, v]) => r + ": " + v).join("\n"))}
        >
          {copiado ? "Copiado" : "Copiar para o suporte"}
        </button>
      </div>
    </div>
  );
}
