import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { ArrowDown, ArrowUp, FileDown, Loader2, Mail, Printer, RefreshCw, X } from "lucide-react";
import { clienteApi } from "../api/cliente";
import { autenticacao } from "../api/autenticacao";
import { mensagemDeErro } from "../api/erros";
import { nomeDoPdf, salvarPdf } from "../componentes/arquivos";
import { VisualizadorDePDF } from "../componentes/VisualizadorDePDF";
import { dataIso, formatarDataHora } from "../formatadores";
import { useSessao } from "../sessao/estadoDaSessao";
import {
  CHAVE_DO_EMAIL,
  CHAVE_DOS_RELATORIOS,
  GRUPOS_DE_RELATORIOS,
  CATALOGO,
  buscarNoCatalogo,
  escreverGuardado,
  lerGuardado,
  parametrosDaChamada,
  vizinho,
  LIMITE_DE_LINHAS,
  type Opcoes,
} from "./catalogo";
import {
  filtrarLinhas,
  negativoEmDinheiro,
  ordenarLinhas,
  proximaOrdem,
  temDestaque,
  textoDaCelula,
  textoDeVazio,
  textoDoValor,
  tipoDaCelula,
  type Ordem,
  type Relatorio,
} from "./grade";

type Periodo = { inicio: string; fim: string };

function predefinidos(agora: Date): { rotulo: string; periodo: Periodo }[] {
  const a = agora.getFullYear(),
    m = agora.getMonth(),
    d = agora.getDate();
  const hoje = dataIso(agora);
  return [
    { rotulo: "Hoje", periodo: { inicio: hoje, fim: hoje } },
    { rotulo: "7 dias", periodo: { inicio: dataIso(new Date(a, m, d - 6)), fim: hoje } },
    { rotulo: "Este mês", periodo: { inicio: dataIso(new Date(a, m, 1)), fim: hoje } },
    { rotulo: "Mês passado", periodo: { inicio: dataIso(new Date(a, m - 1, 1)), fim: dataIso(new Date(a, m, 0)) } },
  ];
}

function lerArmazenado(chave: string): string | null {
  try {
    return localStorage.getItem(chave);
  } catch {
    return null;
  }
}

function Painel({ titulo, children, className }: { titulo: ReactNode; children: ReactNode; className?: string }) {
  return (
    <section className={"rounded-lg border border-slate-200 bg-white p-3 dark:border-slate-700 dark:bg-slate-900 " + (className ?? "")}>
      <h2 className="mb-2 text-sm font-semibold text-slate-700 dark:text-slate-300">{titulo}</h2>
      {children}
    </section>
  );
}

function Radio<T extends string | number>(p: { nome: string; valor: T; atual: T; rotulo: string; aoMudar: (v: T) => void }) {
  return (
    <label className="flex items-center gap-2 text-sm">
      <input type="radio" name={p.nome} checked={p.atual === p.valor} onChange={() => p.aoMudar(p.valor)} />
      {p.rotulo}
    </label>
  );
}

const TIPOS_DE_MOVIMENTO: [string, string][] = [
  ["", "Todos"],
  ["ENTRADA", "Entrada"],
  ["SAIDA", "Saída"],
  ["AJUSTE", "Ajuste"],
  ["VENDA", "Venda"],
  ["DEVOLUCAO", "Devolução"],
  ["COMPRA", "Compra"],
];

type Acao = "imprimir" | "pdf" | "email";

export default function Relatorios() {
  const usuario = useSessao((s) => s.usuario);
  const [inicial] = useState(() => lerGuardado(lerArmazenado(CHAVE_DOS_RELATORIOS)));
  const [id, setId] = useState(inicial.id);
  const [opcoes, setOpcoes] = useState<Opcoes>(inicial);
  const [periodo, setPeriodo] = useState<Periodo>(() => predefinidos(new Date())[2].periodo);
  const [filial, setFilial] = useState<string>(usuario?.branch_id ?? "");
  const [busca, setBusca] = useState("");
  const [ordem, setOrdem] = useState<Ordem | null>(null);
  const [marcada, setMarcada] = useState<number | null>(null);
  const [acao, setAcao] = useState<Acao | null>(null);
  const [situacao, setSituacao] = useState<{ ok: boolean; texto: string } | null>(null);
  const [visualizar, setVisualizar] = useState<Blob | null>(null);
  const [formEmail, setFormEmail] = useState(false);
  const [email, setEmail] = useState(() => lerArmazenado(CHAVE_DO_EMAIL) ?? "");
  const listaRef = useRef<HTMLDivElement>(null);

  const entrada = buscarNoCatalogo(id);

  useEffect(() => {
    try {
      localStorage.setItem(CHAVE_DOS_RELATORIOS, escreverGuardado({ ...opcoes, id }));
    } catch {
      /* storage full or blocked: the choice just is not remembered */
    }
  }, [id, opcoes]);

  const filiais = useQuery({
    queryKey: ["auth", "filiais"],
    queryFn: ({ signal }) => autenticacao.filiais(signal),
    staleTime: 10 * 60_000,
  });

  const periodoCompleto = !entrada.periodo || (!!periodo.inicio && !!periodo.fim);
  const parametros = useMemo(
    () => parametrosDaChamada(entrada, opcoes, periodo, filial || usuario?.branch_id),
    [entrada, opcoes, periodo, filial, usuario?.branch_id],
  );
  const consulta = useQuery({
    queryKey: ["relatorio", entrada.caminho, parametros],
    queryFn: ({ signal }) => clienteApi.get<Relatorio>("/relatorios/" + entrada.caminho, { params: parametros, sinal: signal }),
    enabled: periodoCompleto,
    staleTime: 30_000,
    // The previous answer stays while the same report reloads; another report shows the placeholder.
    placeholderData: (anterior, consultaAnterior) =>
      consultaAnterior && consultaAnterior.queryKey[1] === entrada.caminho ? keepPreviousData(anterior) : undefined,
  });
  const rel = periodoCompleto ? consulta.data : undefined;

  function trocarRelatorio(novo: string) {
    if (novo === id) return;
    setId(novo);
    setBusca("");
    setOrdem(null);
    setMarcada(null);
    setSituacao(null);
  }
  const mudarOpcao = <K extends keyof Opcoes>(k: K, v: Opcoes[K]) => setOpcoes((o) => ({ ...o, [k]: v }));

  const atualizar = () => {
    if (periodoCompleto && !consulta.isFetching) void consulta.refetch();
  };

  async function baixarPdf(): Promise<Blob> {
    return clienteApi.arquivo("/relatorios/" + entrada.caminho, { params: { ...parametros, formato: "pdf" } });
  }
  async function executar(qual: Acao, fn: () => Promise<void>) {
    setAcao(qual);
    setSituacao(null);
    try {
      await fn();
    } catch (e) {
      setSituacao({ ok: false, texto: mensagemDeErro(e) });
    } finally {
      setAcao(null);
    }
  }
  const imprimir = () =>
    executar("imprimir", async () => {
      setVisualizar(await baixarPdf());
    });
  const salvar = () =>
    executar("pdf", async () => {
      const caminho = await salvarPdf(await baixarPdf(), nomeDoPdf(entrada.titulo));
      if (caminho) setSituacao({ ok: true, texto: "Salvo em " + caminho });
    });
  const enviar = () => {
    const para = email.trim();
    if (!para) return;
    return executar("email", async () => {
      await clienteApi.post("/relatorios/" + entrada.caminho, { para }, { params: parametros });
      try {
        localStorage.setItem(CHAVE_DO_EMAIL, para);
      } catch {
        /* not remembered */
      }
      setFormEmail(false);
      setSituacao({ ok: true, texto: "Enviado para " + para });
    });
  };

  const podeAgir = !!rel && acao === null;

  // Keys: F5, Ctrl+P and the arrows; none while the viewer is open.
  const teclas = useRef({ atualizar, imprimir, podeAgir, id, visualizando: false });
  teclas.current = { atualizar, imprimir, podeAgir, id, visualizando: !!visualizar };
  useEffect(() => {
    function aoTeclar(e: KeyboardEvent) {
      const t = teclas.current;
      if (t.visualizando) return;
      if (e.key === "F5" && !e.ctrlKey) {
        e.preventDefault();
        t.atualizar();
        return;
      }
      if ((e.ctrlKey || e.metaKey) && (e.key === "p" || e.key === "P")) {
        e.preventDefault();
        if (t.podeAgir) void t.imprimir();
        return;
      }
      if ((e.key === "ArrowDown" || e.key === "ArrowUp") && !e.ctrlKey && !e.altKey) {
        const alvo = e.target as HTMLElement | null;
        if (alvo && (alvo.closest("input, select, textarea") || alvo.isContentEditable)) return;
        e.preventDefault();
        trocarRelatorio(vizinho(t.id, e.key === "ArrowDown" ? 1 : -1));
      }
    }
    window.addEventListener("keydown", aoTeclar);
    return () => window.removeEventListener("keydown", aoTeclar);
    // trocarRelatorio only sets state
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    listaRef.current?.querySelector(`[data-relatorio="${id}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [id]);

  const linhasVisiveis = useMemo(() => {
    if (!rel) return [];
    return ordenarLinhas(filtrarLinhas(rel.linhas ?? [], rel.colunas, busca), rel.colunas, ordem);
  }, [rel, busca, ordem]);
  const total = rel?.linhas?.length ?? 0;
  const escondidas = !!rel && linhasVisiveis.length < total;
  const ordenavel = !!rel && !temDestaque(rel.linhas ?? []);
  const totais = rel?.totais ?? {};
  const comRodape = !!rel && rel.colunas.some((c) => c.campo in totais);
  const agora = new Date();
  const presets = predefinidos(agora);
  const listaDeFiliais = filiais.data ?? [];

  return (
    <div className="flex h-full min-h-0 flex-col gap-3">
      <Painel titulo="Filtrar por">
        <div className="flex flex-wrap items-end gap-3">
          {entrada.periodo ? (
            <>
              <label className="text-sm">
                <span className="mb-1 block">Data inicial</span>
                <input type="date" className="entrada h-9" aria-label="Data inicial" value={periodo.inicio} onChange={(e) => setPeriodo((p) => ({ ...p, inicio: e.target.value }))} />
              </label>
              <label className="text-sm">
                <span className="mb-1 block">Data final</span>
                <input type="date" className="entrada h-9" aria-label="Data final" value={periodo.fim} onChange={(e) => setPeriodo((p) => ({ ...p, fim: e.target.value }))} />
              </label>
              <div className="flex gap-1">
                {presets.map((p) => {
                  const ativo = p.periodo.inicio === periodo.inicio && p.periodo.fim === periodo.fim;
                  return (
                    <button
                      key={p.rotulo}
                      type="button"
                      aria-pressed={ativo}
                      className={(ativo ? "botao-primario" : "botao-secundario") + " h-9 text-sm"}
                      onClick={() => setPeriodo(predefinidos(new Date()).find((x) => x.rotulo === p.rotulo)!.periodo)}
                    >
                      {p.rotulo}
                    </button>
                  );
                })}
              </div>
            </>
          ) : (
            <p className="text-sm text-slate-600">Retrato de agora: este relatório não usa período.</p>
          )}
          {listaDeFiliais.length > 1 && (
            <label className="text-sm">
              <span className="mb-1 block">Filial</span>
              <select className="entrada h-9" aria-label="Filial" value={filial} onChange={(e) => setFilial(e.target.value)}>
                {!filial && <option value="">—</option>}
                {listaDeFiliais.map((f) => (
                  <option key={f.id} value={f.id}>
                    {f.codigo + " · " + f.nome}
                  </option>
                ))}
              </select>
            </label>
          )}
          <button type="button" className="botao-secundario h-9" title="Atualizar (F5)" onClick={atualizar} disabled={!periodoCompleto || consulta.isFetching}>
            <RefreshCw className={"size-4 " + (consulta.isFetching ? "animate-spin" : "")} aria-hidden /> Atualizar <kbd className="text-[11px] text-slate-500">F5</kbd>
          </button>
        </div>
      </Painel>

      <div className="flex min-h-0 flex-1 gap-3">
        <div className="flex min-w-0 flex-1 flex-col gap-2">
          <div className="flex flex-wrap items-end justify-between gap-2">
            <div className="min-w-0">
              <h1 className="text-xl font-semibold" data-titulo-relatorio>
                {entrada.titulo}
              </h1>
              <p className="text-sm text-slate-600 dark:text-slate-400">{entrada.descricao}</p>
            </div>
            <div className="relative">
              <input
                type="search"
                className="entrada h-9 w-64 pr-8"
                placeholder="Procurar na grade…"
                aria-label="Procurar na grade…"
                value={busca}
                onChange={(e) => setBusca(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Escape") {
                    e.preventDefault();
                    setBusca("");
                  }
                }}
              />
              {busca && (
                <button type="button" className="absolute top-1.5 right-1.5" aria-label="Limpar a busca" title="Limpar a busca" onClick={() => setBusca("")}>
                  <X className="size-4" />
                </button>
              )}
            </div>
          </div>

          <div className="min-h-0 flex-1 overflow-auto rounded-lg border border-slate-200 bg-white dark:border-slate-700 dark:bg-slate-900" data-grade>
            {!periodoCompleto ? (
              <p className="p-4 text-sm text-amber-700" role="alert">
                Informe a data inicial e a final.
              </p>
            ) : consulta.isError && !rel ? (
              <p className="p-4 text-sm text-red-600" role="alert">
                {mensagemDeErro(consulta.error)}
              </p>
            ) : !rel ? (
              <div className="space-y-2 p-4" aria-busy="true">
                {Array.from({ length: 6 }, (_, i) => (
                  <div key={i} className="h-6 animate-pulse rounded bg-slate-100 dark:bg-slate-800" />
                ))}
              </div>
            ) : consulta.isError ? (
              <p className="p-4 text-sm text-red-600" role="alert">
                {mensagemDeErro(consulta.error)}
              </p>
            ) : total === 0 ? (
              <p className="p-4 text-sm text-slate-600">{textoDeVazio(rel)}</p>
            ) : (
              <table className="w-full text-sm">
                <thead className="sticky top-0 z-10 bg-slate-50 dark:bg-slate-800">
                  <tr>
                    {rel.colunas.map((c) => {
                      const direita = c.tipo !== "texto" && c.tipo !== "data";
                      const estado = ordem?.campo === c.campo ? ordem.direcao : null;
                      return (
                        <th
                          key={c.campo}
                          className={"px-3 py-2 font-medium whitespace-nowrap " + (direita ? "text-right" : "text-left")}
                          aria-sort={estado === "asc" ? "ascending" : estado === "desc" ? "descending" : undefined}
                        >
                          {ordenavel ? (
                            <button type="button" title="Clique para ordenar" className="inline-flex items-center gap-1" onClick={() => setOrdem((o) => proximaOrdem(o, c))}>
                              {c.titulo}
                              {estado === "desc" && <ArrowDown className="size-3.5" aria-hidden />}
                              {estado === "asc" && <ArrowUp className="size-3.5" aria-hidden />}
                            </button>
                          ) : (
                            c.titulo
                          )}
                        </th>
                      );
                    })}
                  </tr>
                </thead>
                <tbody>
                  {linhasVisiveis.length === 0 ? (
                    <tr>
                      <td colSpan={rel.colunas.length} className="p-4 text-slate-600">
                        Nenhuma linha com o que foi procurado.
                      </td>
                    </tr>
                  ) : (
                    linhasVisiveis.map((l, i) => (
                      <tr
                        key={i}
                        data-linha
                        onClick={() => setMarcada((m) => (m === i ? null : i))}
                        aria-selected={marcada === i}
                        className={
                          "border-t border-slate-100 dark:border-slate-800 " +
                          (l.destaque === true ? "bg-slate-100 font-semibold dark:bg-slate-800 " : "") +
                          (marcada === i ? "bg-marca-100 dark:bg-marca-900" : "hover:bg-slate-50 dark:hover:bg-slate-800/50")
                        }
                      >
                        {rel.colunas.map((c) => {
                          const tipo = tipoDaCelula(c, l);
                          const texto = textoDaCelula(c, l);
                          const direita = c.tipo !== "texto" && c.tipo !== "data";
                          return (
                            <td
                              key={c.campo}
                              title={c.tipo === "texto" ? texto : undefined}
                              className={
                                "px-3 py-1.5 " +
                                (direita ? "text-right tabular-nums whitespace-nowrap " : "") +
                                (c.tipo === "texto" ? "max-w-72 truncate " : "") +
                                (negativoEmDinheiro(l[c.campo], tipo) ? "text-red-600" : "")
                              }
                            >
                              {texto}
                            </td>
                          );
                        })}
                      </tr>
                    ))
                  )}
                </tbody>
                {comRodape && (
                  <tfoot className="sticky bottom-0 bg-slate-50 font-semibold dark:bg-slate-800">
                    <tr>
                      {rel.colunas.map((c, i) => {
                        const tem = c.campo in totais;
                        const direita = c.tipo !== "texto" && c.tipo !== "data";
                        return (
                          <td
                            key={c.campo}
                            data-rodape={c.campo}
                            className={"px-3 py-2 " + (direita ? "text-right tabular-nums " : "") + (tem && negativoEmDinheiro(totais[c.campo], c.tipo) ? "text-red-600" : "")}
                          >
                            {tem ? textoDoValor(totais[c.campo], c.tipo) : i === 0 ? (escondidas ? "Total (de todas as linhas)" : "Total") : ""}
                          </td>
                        );
                      })}
                    </tr>
                  </tfoot>
                )}
              </table>
            )}
          </div>

          {rel && (
            <div className="flex flex-wrap items-center gap-x-4 gap-y-1 text-sm" data-resumo>
              {entrada.resumo
                .filter((item) => item.chave in totais && !rel.colunas.some((c) => c.campo === item.chave))
                .map((item) => (
                  <span key={item.chave}>
                    {item.titulo}:{" "}
                    <strong className={negativoEmDinheiro(totais[item.chave], item.tipo) ? "text-red-600" : ""}>{textoDoValor(totais[item.chave], item.tipo)}</strong>
                  </span>
                ))}
              <span data-linhas>{escondidas ? `Linhas: ${linhasVisiveis.length} de ${total}` : `Linhas: ${total}`}</span>
              <span className="ml-auto text-slate-500">
                {(rel.periodo ? rel.periodo + " · " : "") + "gerado em " + formatarDataHora(rel.gerado_em)}
              </span>
              {total >= LIMITE_DE_LINHAS && (
                <p className="w-full text-amber-700" role="status">
                  Mostrando as primeiras {LIMITE_DE_LINHAS} linhas; estreite o período para ver o restante.
                </p>
              )}
            </div>
          )}
        </div>

        <aside className="flex w-72 shrink-0 flex-col gap-3 overflow-auto">
          <Painel titulo={"Tipo de relatório  ·  ↑ ↓ troca"}>
            <div ref={listaRef} className="max-h-[50vh] space-y-2 overflow-auto pr-1" data-lista-de-relatorios>
              {GRUPOS_DE_RELATORIOS.map((g) => (
                <fieldset key={g}>
                  <legend className="text-xs font-semibold tracking-wide text-slate-500 uppercase">{g}</legend>
                  {CATALOGO.filter((e) => e.grupo === g).map((e) => (
                    <label key={e.id} data-relatorio={e.id} title={e.descricao} className={"flex items-center gap-2 rounded px-1 py-0.5 text-sm " + (e.id === id ? "bg-marca-50 font-medium dark:bg-slate-800" : "")}>
                      <input type="radio" name="relatorio" checked={e.id === id} onChange={() => trocarRelatorio(e.id)} />
                      {e.titulo}
                    </label>
                  ))}
                </fieldset>
              ))}
            </div>
          </Painel>
          <Painel titulo="Opções">
            {entrada.opcoes.length === 0 ? (
              <p className="text-sm text-slate-500">Este relatório não tem opções.</p>
            ) : (
              <div className="space-y-2">
                {entrada.opcoes.includes("agrupamento") && (
                  <fieldset>
                    <legend className="text-sm font-medium">Agrupar por</legend>
                    <Radio nome="agrupamento" valor="dia" atual={opcoes.agrupamento} rotulo="Dia" aoMudar={(v) => mudarOpcao("agrupamento", v)} />
                    <Radio nome="agrupamento" valor="mes" atual={opcoes.agrupamento} rotulo="Mês" aoMudar={(v) => mudarOpcao("agrupamento", v)} />
                  </fieldset>
                )}
                {entrada.opcoes.includes("soDiferenca") && (
                  <label className="flex items-center gap-2 text-sm">
                    <input type="checkbox" checked={opcoes.soDiferenca} onChange={(e) => mudarOpcao("soDiferenca", e.target.checked)} />
                    Só os itens com diferença?
                  </label>
                )}
                {entrada.opcoes.includes("porHorario") && (
                  <fieldset>
                    <legend className="text-sm font-medium">Agrupar por</legend>
                    <Radio nome="por" valor="hora" atual={opcoes.porHorario} rotulo="Hora do dia" aoMudar={(v) => mudarOpcao("porHorario", v)} />
                    <Radio nome="por" valor="dia" atual={opcoes.porHorario} rotulo="Dia da semana" aoMudar={(v) => mudarOpcao("porHorario", v)} />
                  </fieldset>
                )}
                {entrada.opcoes.includes("comparar") && (
                  <fieldset title="Começando no dia 1, o anterior é o mesmo trecho do mês anterior (setembro inteiro contra agosto inteiro). Fora isso, os mesmos dias logo antes.">
                    <legend className="text-sm font-medium">Comparar com</legend>
                    <Radio nome="comparar" valor="anterior" atual={opcoes.comparar} rotulo="O período anterior" aoMudar={(v) => mudarOpcao("comparar", v)} />
                    <Radio nome="comparar" valor="ano" atual={opcoes.comparar} rotulo="O mesmo período do ano passado" aoMudar={(v) => mudarOpcao("comparar", v)} />
                  </fieldset>
                )}
                {entrada.opcoes.includes("modelo") && (
                  <fieldset>
                    <legend className="text-sm font-medium">Modelo</legend>
                    <Radio nome="modelo" valor={0} atual={opcoes.modelo} rotulo="Todas" aoMudar={(v) => mudarOpcao("modelo", v)} />
                    <Radio nome="modelo" valor={55} atual={opcoes.modelo} rotulo="NF-e" aoMudar={(v) => mudarOpcao("modelo", v)} />
                    <Radio nome="modelo" valor={65} atual={opcoes.modelo} rotulo="NFC-e" aoMudar={(v) => mudarOpcao("modelo", v)} />
                  </fieldset>
                )}
                {entrada.opcoes.includes("tipoMovimento") && (
                  <label className="block text-sm">
                    <span className="mb-1 block font-medium">Tipo de movimento</span>
                    <select className="entrada h-9" value={opcoes.tipoMovimento} onChange={(e) => mudarOpcao("tipoMovimento", e.target.value)}>
                      {TIPOS_DE_MOVIMENTO.map(([v, r]) => (
                        <option key={v} value={v}>
                          {r}
                        </option>
                      ))}
                    </select>
                  </label>
                )}
                {entrada.opcoes.includes("abaixoDoMinimo") && (
                  <label className="flex items-center gap-2 text-sm">
                    <input type="checkbox" checked={opcoes.abaixoDoMinimo} onChange={(e) => mudarOpcao("abaixoDoMinimo", e.target.checked)} />
                    Só abaixo do mínimo?
                  </label>
                )}
              </div>
            )}
          </Painel>
          <Painel titulo="Impressão">
            <div className="flex flex-wrap gap-2">
              <button
                type="button"
                className="botao-secundario h-9"
                title="Abre o PDF aqui mesmo, de onde se imprime (Ctrl+P). Sai o relatório inteiro, sem a busca e a ordem da grade."
                disabled={!podeAgir}
                onClick={imprimir}
              >
                {acao === "imprimir" ? <Loader2 className="size-4 animate-spin" aria-hidden /> : <Printer className="size-4" aria-hidden />} Imprimir
              </button>
              <button type="button" className="botao-secundario h-9" title="Salvar em PDF" disabled={!podeAgir} onClick={salvar}>
                {acao === "pdf" ? <Loader2 className="size-4 animate-spin" aria-hidden /> : <FileDown className="size-4" aria-hidden />} PDF
              </button>
              <button
                type="button"
                className="botao-secundario h-9"
                title="Enviar por e-mail"
                aria-expanded={formEmail}
                disabled={!podeAgir}
                onClick={() => setFormEmail((f) => !f)}
              >
                {acao === "email" ? <Loader2 className="size-4 animate-spin" aria-hidden /> : <Mail className="size-4" aria-hidden />} Enviar por e-mail
              </button>
            </div>
            {formEmail && (
              <form
                noValidate
                className="mt-2 space-y-2"
                onSubmit={(e) => {
                  e.preventDefault();
                  void enviar();
                }}
              >
                <label className="block text-sm">
                  <span className="mb-1 block">Enviar o relatório para</span>
                  <input
                    type="email"
                    required
                    autoFocus
                    className="entrada h-9 w-full"
                    placeholder="contador@exemplo.com.br"
                    value={email}
                    onChange={(e) => setEmail(e.target.value)}
                    onKeyDown={(e) => {
                      if (e.key === "Escape") {
                        e.preventDefault();
                        setFormEmail(false);
                      }
                    }}
                  />
                </label>
                <button type="submit" className="botao-primario h-9" disabled={!email.trim() || acao !== null}>
                  Enviar o PDF
                </button>
              </form>
            )}
            {situacao && (
              <p
                role="status"
                data-situacao
                title={situacao.texto}
                className={"mt-2 truncate text-sm " + (situacao.ok ? "text-emerald-700 dark:text-emerald-400" : "text-red-600")}
              >
                {situacao.texto}
              </p>
            )}
          </Painel>
        </aside>
      </div>

      <VisualizadorDePDF titulo={entrada.titulo} pdf={visualizar} nomeParaSalvar={nomeDoPdf(entrada.titulo)} aoFechar={() => setVisualizar(null)} />
    </div>
  );
}
