import { useState, type FormEvent } from "react";
import { keepPreviousData, useQueries, useQuery, useQueryClient } from "@tanstack/react-query";
import { CheckCircle2, KeyRound, Pencil, Plus, ShieldCheck, Trash2 } from "lucide-react";
import { autenticacao } from "../api/autenticacao";
import { clienteApi } from "../api/cliente";
import { camposDoErro, mensagemDeErro } from "../api/erros";
import {
  AlertaDeErro,
  CaixaDeMarcar,
  CampoDeBusca,
  CampoDeSelecao,
  CampoDeTexto,
  ConfirmacaoDeExclusao,
  Espera,
  Permitido,
} from "../componentes/comuns";
import { Dialogo, RodapeDoFormulario } from "../componentes/Dialogo";
import { useExclusao } from "../componentes/exclusao";
import { useFormulario } from "../componentes/formulario";
import { formatarDataHora } from "../formatadores";
import { useSessao } from "../sessao/estadoDaSessao";
import { usePode } from "../sessao/sessao";
import { agruparPorModulo } from "./SecaoPerfis";
import type { Perfil, Permissao, Usuario } from "./tipos";

type Situacao = "ativos" | "inativos" | "todos";

export interface FormularioDoUsuario {
  nome: string;
  username: string;
  email: string;
  telefone: string;
  branch_id: string;
  comissao: string;
  senha: string;
  perfis: string[];
  ativo: boolean;
}

/** "12.50" → "12,5"; zero shows as empty. */
export function comissaoParaTexto(v: string | number | null | undefined): string {
  const n = Number(v ?? 0);
  if (!Number.isFinite(n) || n === 0) return "";
  return String(n).replace(".", ",");
}

export function usuarioParaFormulario(u: Usuario | null): FormularioDoUsuario {
  return {
    nome: u?.nome ?? "",
    username: u?.username ?? "",
    email: u?.email ?? "",
    telefone: u?.telefone ?? "",
    branch_id: u?.branch_id ?? "",
    comissao: comissaoParaTexto(u?.comissao_percentual),
    senha: "",
    perfis: (u?.roles ?? []).map((r) => r.id),
    ativo: u?.ativo ?? true,
  };
}

const EMAIL = /^\S+@\S+\.\S+$/;

export function validarUsuario(f: FormularioDoUsuario, novo: boolean): Record<string, string> {
  const erros: Record<string, string> = {};
  if (f.nome.trim().length < 3) erros.nome = "Informe o nome (mínimo 3 letras)";
  if (f.username.trim().length < 3) erros.username = "Mínimo 3 caracteres";
  if (!EMAIL.test(f.email.trim())) erros.email = "E-mail inválido";
  if (novo && f.senha.length < 8) erros.password = "A senha tem ao menos 8 caracteres";
  const comissao = lerComissao(f.comissao);
  if (comissao === null) erros.comissao_percentual = "Informe de 0 a 100";
  return erros;
}

/** Empty is zero; a comma is the decimal point; null when not a number from 0 to 100. */
export function lerComissao(texto: string): number | null {
  const t = texto.trim().replace(",", ".");
  if (t === "") return 0;
  if (!/^\d*\.?\d*$/.test(t) || t === ".") return null;
  const n = Number(t);
  return Number.isFinite(n) && n >= 0 && n <= 100 ? n : null;
}

export function corpoDoUsuario(f: FormularioDoUsuario, novo: boolean): Record<string, unknown> {
  const corpo: Record<string, unknown> = {
    nome: f.nome.trim(),
    username: f.username.trim(),
    email: f.email.trim(),
    telefone: f.telefone.trim(),
    ativo: f.ativo,
    comissao_percentual: String(lerComissao(f.comissao) ?? 0),
  };
  // "Nenhuma": a new user simply has no branch; an existing one has it removed.
  if (f.branch_id) corpo.branch_id = f.branch_id;
  else if (!novo) corpo.branch_id = "";
  if (novo) {
    corpo.password = f.senha;
    corpo.role_ids = f.perfis;
  }
  return corpo;
}

function mesmosPerfis(a: string[], b: string[]): boolean {
  return a.length === b.length && a.every((x) => b.includes(x));
}

function DialogoDoUsuario({ usuario, aoFechar }: { usuario: Usuario | null; aoFechar: () => void }) {
  const cache = useQueryClient();
  const pode = usePode();
  const eu = useSessao((s) => s.usuario?.id);
  const novo = usuario === null;
  const { form, mudar, erros, falha, salvando, salvar } = useFormulario({
    inicial: () => usuarioParaFormulario(usuario),
    validar: (f) => validarUsuario(f, novo),
    gravar: async (f) => {
      if (novo) {
        await clienteApi.post("/usuarios", corpoDoUsuario(f, true));
      } else {
        await clienteApi.put("/usuarios/" + usuario.id, corpoDoUsuario(f, false));
        const antes = (usuario.roles ?? []).map((r) => r.id);
        if (pode("roles.read") && pode("roles.update") && !mesmosPerfis(antes, f.perfis)) {
          await clienteApi.put("/usuarios/" + usuario.id + "/perfis", { role_ids: f.perfis });
        }
      }
      await Promise.all([
        cache.invalidateQueries({ queryKey: ["configuracoes", "usuarios"] }),
        cache.invalidateQueries({ queryKey: ["configuracoes", "perfis"] }),
        cache.invalidateQueries({ queryKey: ["configuracoes", "perfil"] }),
      ]);
      aoFechar();
    },
  });
  const filiais = useQuery({ queryKey: ["auth", "filiais"], queryFn: ({ signal }) => autenticacao.filiais(signal), staleTime: 10 * 60_000 });
  const perfis = useQuery({
    queryKey: ["configuracoes", "perfis"],
    queryFn: ({ signal }) => clienteApi.listar<Perfil>("/perfis", { params: { limit: 100 }, sinal: signal }),
    enabled: pode("roles.read"),
  });
  const podeMudarPerfis = novo || pode("roles.update");

  const editandoASiMesmo = !novo && usuario.id === eu;
  return (
    <Dialogo titulo={novo ? "Novo usuário" : usuario.nome} aberto aoFechar={aoFechar}>
      <form onSubmit={salvar} noValidate>
        <div className="grid gap-4 sm:grid-cols-2">
          <CampoDeTexto className="sm:col-span-2" rotulo="Nome" obrigatorio valor={form.nome} aoMudar={mudar("nome")} maxLength={255} erro={erros.nome} autoFocus enterAvanca />
          <CampoDeTexto
            rotulo="Usuário"
            obrigatorio
            valor={form.username}
            aoMudar={mudar("username")}
            transformar={(t) => t.replace(/\s/g, "")}
            maxLength={64}
            ajuda="O que se digita para entrar."
            erro={erros.username}
            semCorretor
            enterAvanca
          />
          <CampoDeTexto rotulo="E-mail" obrigatorio tipo="email" valor={form.email} aoMudar={mudar("email")} maxLength={255} erro={erros.email} semCorretor enterAvanca />
          <CampoDeTexto rotulo="Telefone" tipo="tel" valor={form.telefone} aoMudar={mudar("telefone")} maxLength={20} erro={erros.telefone} enterAvanca />
          <CampoDeSelecao
            rotulo="Filial"
            valor={form.branch_id}
            aoMudar={mudar("branch_id")}
            vazio="Nenhuma — escolhe ao entrar"
            opcoes={(filiais.data ?? []).map((f) => ({ valor: f.id, rotulo: f.codigo + " · " + f.nome }))}
            erro={erros.branch_id}
          />
          <CampoDeTexto
            rotulo="Comissão (%)"
            numerico
            valor={form.comissao}
            aoMudar={mudar("comissao")}
            maxLength={6}
            placeholder="0"
            ajuda="Sobre o que este usuário vende, no relatório de comissão. Vazio é sem comissão."
            erro={erros.comissao_percentual}
            enterAvanca
          />
          {novo && (
            <CampoDeTexto
              rotulo="Senha inicial"
              obrigatorio
              tipo="password"
              valor={form.senha}
              aoMudar={mudar("senha")}
              maxLength={72}
              autoComplete="new-password"
              ajuda="Ao menos 8 caracteres. Passe ao usuário para ele trocar no primeiro acesso."
              erro={erros.password}
            />
          )}
        </div>
        <Permitido pode="roles.read">
          <fieldset className="mt-6">
            <legend className="mb-2 text-sm font-semibold tracking-wide text-slate-500 uppercase dark:text-slate-400">Perfis</legend>
            {erros.role_ids && <p className="mb-2 text-[13px] text-red-600">{erros.role_ids}</p>}
            {perfis.isPending ? (
              <Espera linhas={2} />
            ) : perfis.isError ? (
              <AlertaDeErro>{mensagemDeErro(perfis.error)}</AlertaDeErro>
            ) : (
              <div className="grid gap-3 rounded-lg border border-slate-200 p-4 sm:grid-cols-2 dark:border-slate-700">
                {perfis.data.itens.map((p) => (
                  <CaixaDeMarcar
                    key={p.id}
                    rotulo={p.nome}
                    ajuda={p.descricao ?? undefined}
                    marcado={form.perfis.includes(p.id)}
                    desabilitado={!podeMudarPerfis}
                    aoMudar={(m) => mudar("perfis")(m ? [...form.perfis, p.id] : form.perfis.filter((x) => x !== p.id))}
                  />
                ))}
              </div>
            )}
          </fieldset>
        </Permitido>
        {!editandoASiMesmo && (
          <CaixaDeMarcar
            className="mt-5"
            rotulo="Ativo"
            ajuda="Inativo não entra no sistema; o histórico dele continua."
            marcado={form.ativo}
            aoMudar={mudar("ativo")}
          />
        )}
        <RodapeDoFormulario falha={falha} salvando={salvando} aoCancelar={aoFechar} />
      </form>
    </Dialogo>
  );
}

function DialogoDeSenha({ usuario, aoFechar }: { usuario: Usuario; aoFechar: () => void }) {
  const [senha, setSenha] = useState("");
  const [falha, setFalha] = useState<string | null>(null);
  const [campo, setCampo] = useState<string | null>(null);
  const [enviando, setEnviando] = useState(false);
  const [feito, setFeito] = useState(false);

  async function redefinir(e: FormEvent) {
    e.preventDefault();
    if (senha.length < 8) {
      setFalha("A senha tem ao menos 8 caracteres.");
      return;
    }
    setFalha(null);
    setCampo(null);
    setEnviando(true);
    try {
      await clienteApi.post("/usuarios/" + usuario.id + "/redefinir-senha", { nova_senha: senha });
      setFeito(true);
    } catch (err) {
      setCampo(camposDoErro(err).password ?? camposDoErro(err).nova_senha ?? null);
      setFalha(mensagemDeErro(err));
    } finally {
      setEnviando(false);
    }
  }

  return (
    <Dialogo titulo={"Redefinir a senha de " + usuario.nome} aberto aoFechar={aoFechar} largura="w-[min(480px,calc(100vw-2rem))]">
      {feito ? (
        <div>
          <div role="status" className="alerta-ok">
            <CheckCircle2 className="mt-0.5 size-4 shrink-0" aria-hidden />
            <span>Senha redefinida. As sessões abertas desse usuário foram encerradas: ele entra de novo com a senha nova.</span>
          </div>
          <div className="mt-5 flex justify-end">
            <button type="button" className="botao-primario" onClick={aoFechar} autoFocus>
              Fechar
            </button>
          </div>
        </div>
      ) : (
        <form onSubmit={redefinir} noValidate>
          <p className="mb-4 text-slate-600 dark:text-slate-400">As sessões abertas desse usuário serão encerradas.</p>
          <input
            type="password"
            className="entrada"
            aria-label="Nova senha"
            value={senha}
            maxLength={72}
            autoFocus
            autoComplete="new-password"
            placeholder="Nova senha (mínimo 8 caracteres)"
            onChange={(e) => setSenha(e.target.value)}
            aria-invalid={campo ? true : undefined}
          />
          {campo && <p className="mt-1 text-[13px] text-red-600 dark:text-red-400">{campo}</p>}
          {falha && (
            <div className="mt-3">
              <AlertaDeErro>{falha}</AlertaDeErro>
            </div>
          )}
          <div className="mt-5 flex justify-end gap-2">
            <button type="button" className="botao-secundario" onClick={aoFechar}>
              Cancelar
            </button>
            <button type="submit" className="botao-primario" disabled={enviando}>
              Redefinir
            </button>
          </div>
        </form>
      )}
    </Dialogo>
  );
}

function DialogoDePermissoes({ usuario, aoFechar }: { usuario: Usuario; aoFechar: () => void }) {
  const pode = usePode();
  const perfis = usuario.roles ?? [];
  const leituras = useQueries({
    queries: perfis.map((r) => ({
      queryKey: ["configuracoes", "perfil", r.id],
      queryFn: ({ signal }: { signal: AbortSignal }) => clienteApi.get<Perfil>("/perfis/" + r.id, { sinal: signal }),
      enabled: !usuario.superusuario && pode("roles.read"),
    })),
  });
  let conteudo;
  if (usuario.superusuario) {
    conteudo = <p>Superusuário: tem todas as permissões do sistema, independentemente dos perfis.</p>;
  } else if (!pode("roles.read")) {
    conteudo = <p>Seu perfil não pode ler perfis, e por isso não vê as permissões deles.</p>;
  } else if (perfis.length === 0) {
    conteudo = <p>Sem nenhum perfil, este usuário entra mas não acessa nada.</p>;
  } else {
    const falha = leituras.find((l) => l.isError);
    if (falha) conteudo = <AlertaDeErro>{mensagemDeErro(falha.error)}</AlertaDeErro>;
    else if (leituras.some((l) => l.isPending)) conteudo = <Espera />;
    else {
      const porCodigo = new Map<string, Permissao>();
      for (const l of leituras) for (const p of l.data?.permissoes ?? []) porCodigo.set(p.codigo, p);
      const grupos = agruparPorModulo([...porCodigo.values()]);
      conteudo = (
        <div>
          <p className="mb-4 text-slate-600 dark:text-slate-400">
            {"Soma dos perfis " + perfis.map((r) => r.nome).join(", ") + " · " + porCodigo.size + " permissões"}
          </p>
          <div className="columns-1 gap-6 sm:columns-2">
            {grupos.map((g) => (
              <div key={g.modulo} className="mb-4 break-inside-avoid">
                <h3 className="mb-1 font-semibold">{g.rotulo}</h3>
                <ul className="space-y-0.5 text-sm text-slate-700 dark:text-slate-300">
                  {g.permissoes.map((p) => (
                    <li key={p.codigo} title={p.codigo}>
                      {p.descricao}
                    </li>
                  ))}
                </ul>
              </div>
            ))}
          </div>
        </div>
      );
    }
  }
  return (
    <Dialogo titulo={"O que " + usuario.nome + " pode fazer"} aberto aoFechar={aoFechar}>
      {conteudo}
    </Dialogo>
  );
}

export default function SecaoUsuarios() {
  const cache = useQueryClient();
  const eu = useSessao((s) => s.usuario?.id);
  const [texto, setTexto] = useState("");
  const [busca, setBusca] = useState("");
  const [situacao, setSituacao] = useState<Situacao>("ativos");
  const [editando, setEditando] = useState<Usuario | null | "novo">(null);
  const [senhaDe, setSenhaDe] = useState<Usuario | null>(null);
  const [permissoesDe, setPermissoesDe] = useState<Usuario | null>(null);
  const { excluindo, recusa, perguntar, desistir, excluir } = useExclusao(
    (u: Usuario) => clienteApi.delete("/usuarios/" + u.id),
    () =>
      Promise.all([
        cache.invalidateQueries({ queryKey: ["configuracoes", "usuarios"] }),
        cache.invalidateQueries({ queryKey: ["configuracoes", "perfis"] }),
      ]),
  );

  const ativo = situacao === "ativos" ? true : situacao === "inativos" ? false : undefined;
  const consulta = useQuery({
    queryKey: ["configuracoes", "usuarios", { busca, ativo }],
    queryFn: ({ signal }) =>
      clienteApi.listar<Usuario>("/usuarios", { params: { limit: 50, search: busca, ativo }, sinal: signal }),
    placeholderData: keepPreviousData,
  });

  const opcoesDeSituacao: { id: Situacao; rotulo: string }[] = [
    { id: "ativos", rotulo: "Ativos" },
    { id: "inativos", rotulo: "Inativos" },
    { id: "todos", rotulo: "Todos" },
  ];

  return (
    <div className="space-y-4">
      <div className="flex flex-wrap items-center gap-3">
        <div className="w-72">
          <CampoDeBusca
            valor={texto}
            aoMudar={setTexto}
            aoConfirmar={() => setBusca(texto.trim())}
            placeholder="Nome, usuário ou e-mail"
          />
        </div>
        <div className="inline-flex rounded-md border border-slate-300 bg-white p-0.5 dark:border-slate-600 dark:bg-slate-900" role="radiogroup" aria-label="Situação">
          {opcoesDeSituacao.map((o) => (
            <button
              key={o.id}
              type="button"
              role="radio"
              aria-checked={situacao === o.id}
              onClick={() => setSituacao(o.id)}
              className={
                "h-8 rounded px-3 text-sm " +
                (situacao === o.id ? "bg-marca-700 font-medium text-white" : "text-slate-700 hover:bg-slate-100 dark:text-slate-300 dark:hover:bg-slate-800")
              }
            >
              {o.rotulo}
            </button>
          ))}
        </div>
        <div className="flex-1" />
        <Permitido pode="users.create">
          <button type="button" className="botao-primario" onClick={() => setEditando("novo")}>
            <Plus className="size-4" aria-hidden /> Novo usuário
          </button>
        </Permitido>
      </div>
      {recusa && <AlertaDeErro>{recusa}</AlertaDeErro>}
      {consulta.isPending ? (
        <Espera />
      ) : consulta.isError ? (
        <AlertaDeErro>{mensagemDeErro(consulta.error)}</AlertaDeErro>
      ) : consulta.data.itens.length === 0 ? (
        <p className="cartao px-4 py-8 text-center text-slate-500">Nenhum usuário nesta seleção.</p>
      ) : (
        <div className="cartao overflow-x-auto">
          <table className="w-full text-left text-[15px]">
            <thead className="border-b border-slate-200 text-xs tracking-wide text-slate-500 uppercase dark:border-slate-700">
              <tr>
                <th className="px-4 py-2.5 font-semibold">Usuário</th>
                <th className="px-4 py-2.5 font-semibold">Perfis</th>
                <th className="px-4 py-2.5 font-semibold">Último acesso</th>
                <th className="px-4 py-2.5" />
              </tr>
            </thead>
            <tbody className="divide-y divide-slate-200 dark:divide-slate-700">
              {consulta.data.itens.map((u) => (
                <tr key={u.id} className="align-top">
                  <td className="px-4 py-3">
                    <div className="flex flex-wrap items-center gap-2 font-medium">
                      {u.nome}
                      {u.id === eu && <span className="text-sm font-normal text-slate-500">(você)</span>}
                      {!u.ativo && <span className="selo bg-slate-200 text-slate-700 dark:bg-slate-700 dark:text-slate-200">Inativo</span>}
                    </div>
                    <div className="text-sm text-slate-500 dark:text-slate-400">
                      {u.username} · {u.email}
                    </div>
                  </td>
                  <td className="px-4 py-3">
                    <div className="flex flex-wrap gap-1.5">
                      {u.superusuario && <span className="selo bg-amber-100 text-amber-900 dark:bg-amber-900/50 dark:text-amber-200">Superusuário</span>}
                      {(u.roles ?? []).map((r) => (
                        <span key={r.id} className="selo bg-marca-50 text-marca-800 dark:bg-marca-900/60 dark:text-marca-200">
                          {r.nome}
                        </span>
                      ))}
                      {!u.superusuario && (u.roles ?? []).length === 0 && (
                        <span className="text-sm text-red-700 dark:text-red-400">Sem perfil: não acessa nada</span>
                      )}
                    </div>
                  </td>
                  <td className="px-4 py-3 whitespace-nowrap text-slate-600 tabular-nums dark:text-slate-400">
                    {u.last_login_at ? formatarDataHora(u.last_login_at) : "Nunca"}
                  </td>
                  <td className="px-4 py-2 text-right whitespace-nowrap">
                    {excluindo === u.id ? (
                      <div className="inline-flex items-center gap-2">
                        <ConfirmacaoDeExclusao aoVoltar={desistir} aoExcluir={() => void excluir(u)} />
                      </div>
                    ) : (
                      <div className="inline-flex items-center gap-0.5">
                        <button type="button" className="botao-icone" title="Ver permissões" aria-label="Ver permissões" onClick={() => setPermissoesDe(u)}>
                          <ShieldCheck className="size-4" />
                        </button>
                        <Permitido pode="users.update">
                          <button type="button" className="botao-icone" title="Redefinir senha" aria-label="Redefinir senha" onClick={() => setSenhaDe(u)}>
                            <KeyRound className="size-4" />
                          </button>
                          <button type="button" className="botao-icone" title="Editar" aria-label="Editar" onClick={() => setEditando(u)}>
                            <Pencil className="size-4" />
                          </button>
                        </Permitido>
                        {u.id !== eu && (
                          <Permitido pode="users.delete">
                            <button
                              type="button"
                              className="botao-icone hover:text-red-600"
                              title="Excluir"
                              aria-label="Excluir"
                              onClick={() => perguntar(u.id)}
                            >
                              <Trash2 className="size-4" />
                            </button>
                          </Permitido>
                        )}
                      </div>
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {editando !== null && <DialogoDoUsuario usuario={editando === "novo" ? null : editando} aoFechar={() => setEditando(null)} />}
      {senhaDe && <DialogoDeSenha usuario={senhaDe} aoFechar={() => setSenhaDe(null)} />}
      {permissoesDe && <DialogoDePermissoes usuario={permissoesDe} aoFechar={() => setPermissoesDe(null)} />}
    </div>
  );
}
