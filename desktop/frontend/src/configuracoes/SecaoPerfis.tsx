import { useEffect, useMemo, useState, type FormEvent } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { CheckCircle2, Copy, Info, Lock, Plus, Trash2 } from "lucide-react";
import { clienteApi } from "../api/cliente";
import { camposDoErro, mensagemDeErro } from "../api/erros";
import { AlertaDeErro, CaixaDeMarcar, CampoDeTexto, ConfirmacaoDeExclusao, Espera, Permitido } from "../componentes/comuns";
import { useFormulario } from "../componentes/formulario";
import { usePode } from "../sessao/sessao";
import { rotuloDoModulo } from "./rotulos";
import type { Perfil, Permissao } from "./tipos";

export interface GrupoDePermissoes {
  modulo: string;
  rotulo: string;
  permissoes: Permissao[];
}

export function agruparPorModulo(permissoes: Permissao[]): GrupoDePermissoes[] {
  const grupos = new Map<string, Permissao[]>();
  for (const p of permissoes) grupos.set(p.modulo, [...(grupos.get(p.modulo) ?? []), p]);
  return [...grupos.entries()]
    .map(([modulo, lista]) => ({ modulo, rotulo: rotuloDoModulo(modulo), permissoes: lista }))
    .sort((a, b) => a.rotulo.localeCompare(b.rotulo, "pt-BR"));
}

function ehAdministradorDoSistema(p: Perfil): boolean {
  return p.sistema && p.nome === "Administrador";
}

/** The one check made before a profile is created or saved. */
function validarPerfil(nome: string): Record<string, string> {
  return nome.trim().length < 3 ? { nome: "Mínimo 3 caracteres" } : {};
}

function GradeDePermissoes(p: {
  permissoes: Permissao[];
  marcadas: Set<string>;
  aoMudar: (m: Set<string>) => void;
  editavel: boolean;
}) {
  const grupos = useMemo(() => agruparPorModulo(p.permissoes), [p.permissoes]);
  const alternar = (codigos: string[], marcar: boolean) => {
    const nova = new Set(p.marcadas);
    for (const c of codigos) {
      if (marcar) nova.add(c);
      else nova.delete(c);
    }
    p.aoMudar(nova);
  };
  return (
    <div className="columns-1 gap-4 xl:columns-2">
      {grupos.map((g) => {
        const codigos = g.permissoes.map((x) => x.codigo);
        const marcados = codigos.filter((c) => p.marcadas.has(c)).length;
        return (
          <div key={g.modulo} className="mb-4 break-inside-avoid rounded-lg border border-slate-200 p-3 dark:border-slate-700">
            <CaixaDeMarcar
              rotulo={
                <span className="font-semibold">
                  {g.rotulo} <span className="font-normal text-slate-500 tabular-nums">{marcados}/{codigos.length}</span>
                </span>
              }
              marcado={marcados === codigos.length}
              indeterminado={marcados > 0}
              desabilitado={!p.editavel}
              aoMudar={(m) => alternar(codigos, m)}
            />
            <div className="mt-2 space-y-1.5 border-t border-slate-100 pt-2 pl-6 dark:border-slate-700/60">
              {g.permissoes.map((x) => (
                <CaixaDeMarcar
                  key={x.codigo}
                  titulo={x.codigo}
                  className={p.marcadas.has(x.codigo) ? "" : "opacity-60"}
                  rotulo={<span className="text-sm">{x.descricao}</span>}
                  marcado={p.marcadas.has(x.codigo)}
                  desabilitado={!p.editavel}
                  aoMudar={(m) => alternar([x.codigo], m)}
                />
              ))}
            </div>
          </div>
        );
      })}
    </div>
  );
}

function usePermissoes() {
  return useQuery({
    queryKey: ["configuracoes", "permissoes"],
    queryFn: async ({ signal }) => (await clienteApi.listar<Permissao>("/permissoes", { params: { limit: 500 }, sinal: signal })).itens,
    staleTime: Infinity,
  });
}

interface Criacao {
  titulo: string;
  nome: string;
  codigos: Set<string>;
}

function FormularioDeCriacao({ criacao, aoCriar, aoCancelar }: { criacao: Criacao; aoCriar: (id: string) => void; aoCancelar: () => void }) {
  const cache = useQueryClient();
  const permissoes = usePermissoes();
  const { form, mudar, erros, falha, salvando, salvar } = useFormulario({
    inicial: () => ({ nome: criacao.nome, descricao: "", codigos: criacao.codigos }),
    validar: (f) => validarPerfil(f.nome),
    gravar: async (f) => {
      const corpo: Record<string, unknown> = { nome: f.nome.trim(), permission_codes: [...f.codigos] };
      if (f.descricao.trim() !== "") corpo.descricao = f.descricao.trim();
      const criado = await clienteApi.post<Perfil>("/perfis", corpo);
      await cache.invalidateQueries({ queryKey: ["configuracoes", "perfis"] });
      aoCriar(criado.id);
    },
  });

  return (
    <form onSubmit={salvar} noValidate className="space-y-4">
      <h2 className="text-xl font-semibold">{criacao.titulo}</h2>
      <div className="grid gap-4 sm:grid-cols-2">
        <CampoDeTexto rotulo="Nome" obrigatorio valor={form.nome} aoMudar={mudar("nome")} maxLength={64} erro={erros.nome} autoFocus />
        <CampoDeTexto rotulo="Descrição" valor={form.descricao} aoMudar={mudar("descricao")} maxLength={255} erro={erros.descricao} />
      </div>
      {permissoes.isPending ? (
        <Espera />
      ) : permissoes.isError ? (
        <AlertaDeErro>{mensagemDeErro(permissoes.error)}</AlertaDeErro>
      ) : (
        <GradeDePermissoes permissoes={permissoes.data} marcadas={form.codigos} aoMudar={mudar("codigos")} editavel />
      )}
      {falha && <AlertaDeErro>{falha}</AlertaDeErro>}
      <div className="flex justify-end gap-2">
        <button type="button" className="botao-secundario" onClick={aoCancelar}>
          Cancelar
        </button>
        <button type="submit" className="botao-primario" disabled={salvando}>
          Criar perfil
        </button>
      </div>
    </form>
  );
}

function DetalheDoPerfil({
  id,
  aoDuplicar,
  aoExcluir,
}: {
  id: string;
  aoDuplicar: (p: Perfil) => void;
  aoExcluir: () => void;
}) {
  const cache = useQueryClient();
  const pode = usePode();
  const permissoes = usePermissoes();
  const consulta = useQuery({
    queryKey: ["configuracoes", "perfil", id],
    queryFn: ({ signal }) => clienteApi.get<Perfil>("/perfis/" + id, { sinal: signal }),
  });
  const perfil = consulta.data;
  const [nome, setNome] = useState("");
  const [descricao, setDescricao] = useState("");
  const [codigos, setCodigos] = useState<Set<string>>(new Set());
  const [erros, setErros] = useState<Record<string, string>>({});
  const [falha, setFalha] = useState<string | null>(null);
  const [aviso, setAviso] = useState<string | null>(null);
  const [salvando, setSalvando] = useState(false);
  const [confirmando, setConfirmando] = useState(false);

  useEffect(() => {
    if (!perfil) return;
    setNome(perfil.nome);
    setDescricao(perfil.descricao ?? "");
    setCodigos(new Set((perfil.permissoes ?? []).map((p) => p.codigo)));
    setErros({});
    setFalha(null);
    setConfirmando(false);
  }, [perfil]);

  useEffect(() => setAviso(null), [id]);

  if (consulta.isPending || permissoes.isPending) return <Espera linhas={6} />;
  if (consulta.isError) return <AlertaDeErro>{mensagemDeErro(consulta.error)}</AlertaDeErro>;
  if (permissoes.isError) return <AlertaDeErro>{mensagemDeErro(permissoes.error)}</AlertaDeErro>;
  if (!perfil) return null;

  const textosEditaveis = pode("roles.update") && !perfil.sistema;
  const gradeEditavel = pode("roles.update") && !ehAdministradorDoSistema(perfil);
  const originais = new Set((perfil.permissoes ?? []).map((p) => p.codigo));
  const conjuntoMudou = originais.size !== codigos.size || [...codigos].some((c) => !originais.has(c));
  const textosMudaram = nome !== perfil.nome || descricao !== (perfil.descricao ?? "");

  async function salvar(e: FormEvent) {
    e.preventDefault();
    if (!perfil) return;
    setFalha(null);
    setAviso(null);
    const locais = validarPerfil(nome);
    setErros(locais);
    if (Object.keys(locais).length > 0) return;
    setSalvando(true);
    try {
      if (textosEditaveis && textosMudaram) {
        await clienteApi.put("/perfis/" + perfil.id, { nome: nome.trim(), descricao: descricao.trim() });
      }
      if (conjuntoMudou) {
        await clienteApi.put("/perfis/" + perfil.id + "/permissoes", { permission_codes: [...codigos] });
      }
      setAviso(
        perfil.total_usuarios > 0
          ? "Perfil salvo. Quem já está logado recebe as permissões novas em até 15 minutos, quando a sessão se renova."
          : "Perfil salvo.",
      );
      await Promise.all([
        cache.invalidateQueries({ queryKey: ["configuracoes", "perfis"] }),
        cache.invalidateQueries({ queryKey: ["configuracoes", "perfil", perfil.id] }),
      ]);
    } catch (err) {
      setErros(camposDoErro(err));
      setFalha(mensagemDeErro(err));
    } finally {
      setSalvando(false);
    }
  }

  async function excluir() {
    if (!perfil) return;
    setFalha(null);
    try {
      await clienteApi.delete("/perfis/" + perfil.id);
      await cache.invalidateQueries({ queryKey: ["configuracoes", "perfis"] });
      aoExcluir();
    } catch (err) {
      setConfirmando(false);
      setFalha(mensagemDeErro(err));
    }
  }

  return (
    <form onSubmit={salvar} noValidate className="space-y-4">
      {perfil.sistema && (
        <div className="alerta-aviso">
          <Info className="mt-0.5 size-4 shrink-0" aria-hidden />
          <span>
            {ehAdministradorDoSistema(perfil)
              ? "O Administrador tem acesso a tudo e não se altera: é ele que garante que alguém sempre possa desfazer um ajuste errado nos outros perfis."
              : "Perfil do sistema: as permissões se ajustam, mas o nome fica e ele não se exclui. Para uma variação ao lado deste, duplique-o."}
          </span>
        </div>
      )}
      <div className="grid gap-4 sm:grid-cols-2">
        <CampoDeTexto
          rotulo="Nome"
          obrigatorio
          valor={nome}
          aoMudar={(v) => {
            setNome(v);
            setAviso(null);
          }}
          maxLength={64}
          erro={erros.nome}
          somenteLeitura={!textosEditaveis}
        />
        <CampoDeTexto
          rotulo="Descrição"
          valor={descricao}
          aoMudar={(v) => {
            setDescricao(v);
            setAviso(null);
          }}
          maxLength={255}
          erro={erros.descricao}
          somenteLeitura={!textosEditaveis}
        />
      </div>
      <GradeDePermissoes
        permissoes={permissoes.data}
        marcadas={codigos}
        aoMudar={(m) => {
          setCodigos(m);
          setAviso(null);
        }}
        editavel={gradeEditavel}
      />
      {falha && <AlertaDeErro>{falha}</AlertaDeErro>}
      <div className="flex flex-wrap items-center gap-3 border-t border-slate-200 pt-4 dark:border-slate-700">
        {!perfil.sistema && (
          <Permitido pode="roles.delete">
            {perfil.total_usuarios > 0 ? (
              <span className="text-sm text-slate-500">
                {"Em uso por " + perfil.total_usuarios + (perfil.total_usuarios === 1 ? " usuário" : " usuários") + ": não se exclui."}
              </span>
            ) : confirmando ? (
              <span className="inline-flex items-center gap-2">
                <span className="text-sm">{"Excluir o perfil " + perfil.nome + "?"}</span>
                <ConfirmacaoDeExclusao aoVoltar={() => setConfirmando(false)} aoExcluir={() => void excluir()} />
              </span>
            ) : (
              <button type="button" className="botao-fantasma text-red-700 dark:text-red-400" onClick={() => setConfirmando(true)}>
                <Trash2 className="size-4" aria-hidden /> Excluir perfil
              </button>
            )}
          </Permitido>
        )}
        <div className="flex-1" />
        {aviso && (
          <span role="status" className="inline-flex items-center gap-1.5 text-sm text-emerald-700 dark:text-emerald-400">
            <CheckCircle2 className="size-4 shrink-0" aria-hidden />
            {aviso}
          </span>
        )}
        <Permitido pode="roles.create">
          <button type="button" className="botao-secundario" onClick={() => aoDuplicar(perfil)}>
            <Copy className="size-4" aria-hidden /> Duplicar
          </button>
        </Permitido>
        {gradeEditavel && (
          <button type="submit" className="botao-primario" disabled={salvando || (!textosMudaram && !conjuntoMudou)}>
            Salvar
          </button>
        )}
      </div>
    </form>
  );
}

export default function SecaoPerfis() {
  const lista = useQuery({
    queryKey: ["configuracoes", "perfis"],
    queryFn: ({ signal }) => clienteApi.listar<Perfil>("/perfis", { params: { limit: 100 }, sinal: signal }),
  });
  const [selecionado, setSelecionado] = useState<string | null>(null);
  const [criacao, setCriacao] = useState<Criacao | null>(null);

  if (lista.isPending) return <Espera />;
  if (lista.isError) return <AlertaDeErro>{mensagemDeErro(lista.error)}</AlertaDeErro>;
  const perfis = lista.data.itens;
  const atual = perfis.find((p) => p.id === selecionado)?.id ?? perfis[0]?.id ?? null;

  return (
    <div className="grid gap-5 lg:grid-cols-[280px_minmax(0,1fr)]">
      <div>
        <ul className="cartao divide-y divide-slate-200 overflow-hidden dark:divide-slate-700" aria-label="Perfis">
          {perfis.map((p) => (
            <li key={p.id}>
              <button
                type="button"
                onClick={() => {
                  setCriacao(null);
                  setSelecionado(p.id);
                }}
                aria-current={!criacao && p.id === atual ? "true" : undefined}
                className={
                  "flex w-full items-center gap-2 px-3.5 py-2.5 text-left " +
                  (!criacao && p.id === atual
                    ? "bg-marca-50 font-medium text-marca-900 dark:bg-marca-900/40 dark:text-marca-100"
                    : "hover:bg-slate-50 dark:hover:bg-slate-700/40")
                }
              >
                <span className="min-w-0 flex-1 truncate">{p.nome}</span>
                {ehAdministradorDoSistema(p) && <Lock className="size-3.5 text-slate-400" aria-label="não se altera" />}
                <span className="rounded-full bg-slate-100 px-2 text-xs text-slate-600 tabular-nums dark:bg-slate-700 dark:text-slate-300">
                  {p.total_usuarios}
                </span>
              </button>
            </li>
          ))}
        </ul>
        <p className="mt-2 flex items-center gap-1 px-1 text-xs text-slate-500">
          <Lock className="size-3" aria-hidden /> não se altera · o número é de usuários
        </p>
        <Permitido pode="roles.create">
          <button type="button" className="botao-secundario mt-3 w-full" onClick={() => setCriacao({ titulo: "Novo perfil", nome: "", codigos: new Set() })}>
            <Plus className="size-4" aria-hidden /> Novo perfil
          </button>
        </Permitido>
      </div>
      <div className="cartao min-w-0 p-5">
        {criacao ? (
          <FormularioDeCriacao
            key={criacao.titulo + criacao.nome}
            criacao={criacao}
            aoCancelar={() => setCriacao(null)}
            aoCriar={(id) => {
              setCriacao(null);
              setSelecionado(id);
            }}
          />
        ) : atual ? (
          <DetalheDoPerfil
            key={atual}
            id={atual}
            aoDuplicar={(p) =>
              setCriacao({
                titulo: "Duplicar perfil",
                nome: "Cópia de " + p.nome,
                codigos: new Set((p.permissoes ?? []).map((x) => x.codigo)),
              })
            }
            aoExcluir={() => setSelecionado(null)}
          />
        ) : null}
      </div>
    </div>
  );
}
