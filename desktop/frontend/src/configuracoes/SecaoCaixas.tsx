import { useEffect, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Loader2, Pencil, Trash2 } from "lucide-react";
import { autenticacao } from "../api/autenticacao";
import { camposDoErro, mensagemDeErro } from "../api/erros";
import { apiDeCaixas, apiDoCaixa, type Caixa, type Sessao } from "../caixa/api";
import { FechamentoDeCaixa } from "../caixa/FechamentoDeCaixa";
import { AlertaDeErro, CaixaDeMarcar, CampoDeSelecao, CampoDeTexto, ConfirmacaoDeExclusao, Espera } from "../componentes/comuns";
import { Dialogo, RodapeDoFormulario } from "../componentes/Dialogo";
import { formatarDataHora, formatarMoeda } from "../formatadores";
import { useSessao } from "../sessao/estadoDaSessao";
import { usePode } from "../sessao/sessao";

/** The chosen branch, else the user's current one, else the first of the list. */
export function filialDaSecao(escolhida: string | null, atual: string | null | undefined, lista: { id: string }[]): string | null {
  return escolhida ?? atual ?? lista[0]?.id ?? null;
}

export function resultadoDoFechamento(s: Pick<Sessao, "caixa" | "diferenca">): string {
  const d = Number(s.diferenca ?? 0);
  const fim = d === 0 ? "Gaveta conferida sem diferença." : `${d > 0 ? "Sobra" : "Falta"} de ${formatarMoeda(Math.abs(d))} registrada.`;
  return `Turno do ${s.caixa ?? ""} fechado. ${fim}`;
}

export default function SecaoCaixas() {
  const pode = usePode();
  const cache = useQueryClient();
  const usuario = useSessao((s) => s.usuario);
  const filiais = useQuery({ queryKey: ["auth", "filiais"], queryFn: ({ signal }) => autenticacao.filiais(signal), staleTime: 10 * 60_000 });
  const [escolhida, setEscolhida] = useState<string | null>(null);
  const branch = filialDaSecao(escolhida, usuario?.branch_id, filiais.data ?? []);
  const caixas = useQuery({
    queryKey: ["configuracoes", "caixas", branch],
    queryFn: ({ signal }) => apiDeCaixas.listar(branch!, signal),
    enabled: !!branch,
  });
  const [editando, setEditando] = useState<Caixa | "novo" | null>(null);
  const [excluindo, setExcluindo] = useState<string | null>(null);
  const [falha, setFalha] = useState<string | null>(null);
  const gerir = pode("cash.registers.manage");
  const invalidar = () => {
    void cache.invalidateQueries({ queryKey: ["configuracoes", "caixas"] });
    void cache.invalidateQueries({ queryKey: ["caixa"] });
  };
  const excluir = async (c: Caixa) => {
    setFalha(null);
    try {
      await apiDeCaixas.excluir(c.id);
      setExcluindo(null);
      invalidar();
    } catch (e) {
      setFalha(mensagemDeErro(e));
    }
  };

  return (
    <div className="space-y-5">
      <div className="flex flex-wrap items-end justify-between gap-3">
        {(filiais.data?.length ?? 0) > 1 ? (
          <CampoDeSelecao
            rotulo="Filial"
            valor={branch ?? ""}
            aoMudar={setEscolhida}
            opcoes={(filiais.data ?? []).map((f) => ({ valor: f.id, rotulo: `${f.codigo} · ${f.nome}` }))}
          />
        ) : <span />}
        {gerir && (
          <button type="button" className="botao-primario" disabled={!branch} onClick={() => setEditando("novo")}>
            Novo caixa
          </button>
        )}
      </div>
      {branch && <TurnosAbertos branchId={branch} />}
      <h2 className="text-lg font-semibold">Caixas da filial</h2>
      {falha && <AlertaDeErro>{falha}</AlertaDeErro>}
      {!branch || caixas.isPending ? (
        <Espera />
      ) : caixas.isError ? (
        <AlertaDeErro>{mensagemDeErro(caixas.error)}</AlertaDeErro>
      ) : caixas.data.itens.length === 0 ? (
        <p className="text-slate-500">Nenhum caixa nesta filial. Sem caixa, não há onde abrir turno, e sem turno não há venda.</p>
      ) : (
        <ul className="cartao divide-y divide-slate-100 dark:divide-slate-700">
          {caixas.data.itens.map((c) => (
            <li key={c.id} className={"flex items-center justify-between gap-3 px-4 py-3 " + (c.ativo ? "" : "opacity-60")}>
              <span>
                <span className="mr-2 font-mono text-sm text-slate-500">{c.codigo}</span>
                <span className="font-medium">{c.nome}</span>
                {c.sessao_aberta_id && <span className="selo ml-2 bg-emerald-100 text-emerald-800">Turno aberto</span>}
                {!c.ativo && <span className="selo ml-2 bg-slate-200 text-slate-700">Inativo</span>}
                {c.descricao && <span className="block text-sm text-slate-500">{c.descricao}</span>}
              </span>
              {gerir && (
                <span className="flex items-center gap-1">
                  {excluindo === c.id ? (
                    <>
                      <span className="mr-2 text-sm">Excluir {c.nome}?</span>
                      <ConfirmacaoDeExclusao aoVoltar={() => setExcluindo(null)} aoExcluir={() => void excluir(c)} />
                    </>
                  ) : (
                    <>
                      <button type="button" className="botao-icone" aria-label={"Editar " + c.nome} onClick={() => setEditando(c)}>
                        <Pencil className="size-4" />
                      </button>
                      <button
                        type="button"
                        className="botao-icone"
                        aria-label={"Excluir " + c.nome}
                        disabled={!!c.sessao_aberta_id}
                        title={c.sessao_aberta_id ? "Feche o turno antes de excluir" : undefined}
                        onClick={() => setExcluindo(c.id)}
                      >
                        <Trash2 className="size-4" />
                      </button>
                    </>
                  )}
                </span>
              )}
            </li>
          ))}
        </ul>
      )}
      <DialogoDoCaixa caixa={editando} branchId={branch} aoFechar={() => setEditando(null)} aoSalvar={() => { setEditando(null); invalidar(); }} />
    </div>
  );
}

function DialogoDoCaixa(p: { caixa: Caixa | "novo" | null; branchId: string | null; aoFechar: () => void; aoSalvar: () => void }) {
  const c = p.caixa && p.caixa !== "novo" ? p.caixa : null;
  const [codigo, setCodigo] = useState("");
  const [nome, setNome] = useState("");
  const [descricao, setDescricao] = useState("");
  const [ativo, setAtivo] = useState(true);
  const [erros, setErros] = useState<Record<string, string>>({});
  const [falha, setFalha] = useState<string | null>(null);
  const [salvando, setSalvando] = useState(false);
  useEffect(() => {
    if (!p.caixa) return;
    setCodigo(c?.codigo ?? "");
    setNome(c?.nome ?? "");
    setDescricao(c?.descricao ?? "");
    setAtivo(c?.ativo ?? true);
    setErros({});
    setFalha(null);
  }, [p.caixa]); // eslint-disable-line react-hooks/exhaustive-deps
  const salvar = async () => {
    const locais: Record<string, string> = {};
    if (!codigo.trim()) locais.codigo = "Informe o código";
    if (nome.trim().length < 2) locais.nome = "Informe o nome";
    setErros(locais);
    if (Object.keys(locais).length) return;
    setSalvando(true);
    setFalha(null);
    try {
      const corpo = { codigo: codigo.trim(), nome: nome.trim(), descricao: descricao.trim(), ativo };
      if (c) await apiDeCaixas.atualizar(c.id, corpo);
      else await apiDeCaixas.criar({ ...corpo, branch_id: p.branchId! });
      p.aoSalvar();
    } catch (e) {
      setErros(camposDoErro(e));
      setFalha(mensagemDeErro(e));
    } finally {
      setSalvando(false);
    }
  };
  return (
    <Dialogo titulo={c ? "Caixa " + c.nome : "Novo caixa"} aberto={!!p.caixa} aoFechar={p.aoFechar} largura="w-[min(520px,calc(100vw-2rem))]">
      <form className="space-y-4" onSubmit={(e) => { e.preventDefault(); void salvar(); }}>
        <CampoDeTexto rotulo="Código" obrigatorio valor={codigo} aoMudar={setCodigo} maxLength={20} erro={erros.codigo} autoFocus />
        <CampoDeTexto rotulo="Nome" obrigatorio valor={nome} aoMudar={setNome} maxLength={100} placeholder="Ex.: Caixa 2" erro={erros.nome} />
        <CampoDeTexto rotulo="Descrição" valor={descricao} aoMudar={setDescricao} maxLength={255} placeholder="Ex.: balcão da entrada" erro={erros.descricao} />
        {!c?.sessao_aberta_id && (
          <CaixaDeMarcar rotulo="Ativo" ajuda="Caixa inativo não aparece para abrir turno." marcado={ativo} aoMudar={setAtivo} />
        )}
        <RodapeDoFormulario falha={falha} salvando={salvando} aoCancelar={p.aoFechar} />
      </form>
    </Dialogo>
  );
}

function TurnosAbertos({ branchId }: { branchId: string }) {
  const pode = usePode();
  const cache = useQueryClient();
  const usuario = useSessao((s) => s.usuario);
  const sessoes = useQuery({
    queryKey: ["caixa", "sessoes-abertas", branchId],
    queryFn: ({ signal }) => apiDoCaixa.sessoesAbertas(branchId, signal),
    refetchInterval: 30_000,
  });
  const [carregando, setCarregando] = useState<string | null>(null);
  const [fechando, setFechando] = useState<Sessao | null>(null);
  const [ocupado, setOcupado] = useState(false);
  const [erro, setErro] = useState<string | null>(null);
  const [falha, setFalha] = useState<string | null>(null);
  const [resultado, setResultado] = useState<string | null>(null);

  const abrir = async (s: Sessao) => {
    setFalha(null);
    setCarregando(s.id);
    try {
      setErro(null);
      setFechando(await apiDoCaixa.buscarSessao(s.id));
    } catch (e) {
      setFalha(mensagemDeErro(e));
    } finally {
      setCarregando(null);
    }
  };
  const fechar = async (contado: string, observacao: string) => {
    if (!fechando) return;
    setErro(null);
    setOcupado(true);
    try {
      const s = await apiDoCaixa.fechar(fechando.id, contado, observacao);
      setFechando(null);
      setResultado(resultadoDoFechamento({ caixa: s.caixa ?? fechando.caixa, diferenca: s.diferenca }));
      void cache.invalidateQueries({ queryKey: ["caixa"] });
      void cache.invalidateQueries({ queryKey: ["configuracoes", "caixas"] });
      void cache.invalidateQueries({ queryKey: ["dashboard"] });
    } catch (e) {
      setErro(mensagemDeErro(e));
    } finally {
      setOcupado(false);
    }
  };
  const outro = fechando && fechando.user_id !== usuario?.id;
  const nomeDe = (s: Sessao) => s.operador || "outro operador";

  return (
    <section className="space-y-2">
      <h2 className="text-lg font-semibold">Turnos abertos</h2>
      {resultado && <p role="status" className="alerta-ok">{resultado}</p>}
      {falha && <AlertaDeErro>{falha}</AlertaDeErro>}
      {sessoes.isPending ? (
        <Espera linhas={1} />
      ) : sessoes.isError ? (
        <AlertaDeErro>{mensagemDeErro(sessoes.error)}</AlertaDeErro>
      ) : sessoes.data.itens.length === 0 ? (
        <p className="text-slate-500">Nenhum turno aberto nesta filial.</p>
      ) : (
        <ul className="cartao divide-y divide-slate-100 dark:divide-slate-700">
          {sessoes.data.itens.map((s) => {
            const meu = s.user_id === usuario?.id;
            return (
              <li key={s.id} className="flex items-center justify-between gap-3 px-4 py-3">
                <span>
                  <span className="font-medium">{s.caixa} · {s.operador || "sem operador"}{meu ? " (você)" : ""}</span>
                  <span className="block text-sm text-slate-500">Aberto em {formatarDataHora(s.aberta_em)} com {formatarMoeda(s.valor_abertura)}</span>
                </span>
                {pode("cash.close") && (
                  <button
                    type="button"
                    className="botao-secundario"
                    disabled={carregando !== null || ocupado}
                    title={meu ? undefined : `Fecha o turno de ${nomeDe(s)}: quem estiver vendendo nesse caixa vai precisar abri-lo de novo`}
                    onClick={() => void abrir(s)}
                  >
                    {carregando === s.id && <Loader2 className="size-4 animate-spin" />}
                    Fechar turno
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
      <FechamentoDeCaixa
        sessao={fechando}
        ocupado={ocupado}
        erro={erro}
        titulo={fechando ? "Fechar turno · " + (fechando.caixa ?? "") : undefined}
        aviso={
          outro
            ? `Você está fechando o turno de ${nomeDe(fechando!)}. Conte a gaveta deste caixa. Se alguém estiver vendendo nele, a próxima venda vai pedir para abrir o caixa de novo.`
            : undefined
        }
        aoFechar={() => { setFechando(null); setErro(null); }}
        aoConfirmar={(c, o) => void fechar(c, o)}
      />
    </section>
  );
}
