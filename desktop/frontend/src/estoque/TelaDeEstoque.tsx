import { useState, type FormEvent } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import { keepPreviousData, useQueries, useQuery, useQueryClient } from "@tanstack/react-query";
import { History, Loader2, PackagePlus, ClipboardCheck, X } from "lucide-react";
import { clienteApi } from "../api/cliente";
import { mensagemDeErro } from "../api/erros";
import { AlertaDeErro, CabecalhoDaPagina, CampoDeBusca, CampoDeTexto, Espera, estiloDeFiltro, RotuloDeFiltro } from "../componentes/comuns";
import { RodapeDoDialogo } from "../componentes/Dialogo";
import { formatarDataHora, formatarMoeda, formatarNumero } from "../formatadores";
import { useSessao } from "../sessao/estadoDaSessao";
import { usePode } from "../sessao/sessao";
import { previa, resumir, ROTULOS_DE_SITUACAO, situacao, type Resumo, type SaldoDoProduto, type Situacao, type TipoDeOperacao } from "./calculos";
import { rotuloDoMovimento } from "./rotulos";

interface ProdutoDaLista {
  id: string;
  codigo: string;
  descricao: string;
  unidade: string;
  controla_estoque: boolean;
  estoque_minimo: string | number | null;
  estoque_maximo: string | number | null;
}

interface Categoria {
  id: string;
  nome: string;
}

interface Movimento {
  id: string;
  created_at: string;
  tipo: string;
  motivo: string | null;
  produto_descricao?: string;
  produto_codigo?: string;
  saldo_anterior: string;
  quantidade: string;
  saldo_posterior: string;
}

interface Pedido {
  page: number;
  limit: number;
  search?: string;
  category_id?: string;
}

const PEDIDO_INICIAL: Pedido = { page: 1, limit: 20 };
const TRINTA_SEGUNDOS = 30_000;

const TEXTOS: Record<TipoDeOperacao, { titulo: string; explicacao: string; rotulo: string; acao: string; placeholder: string }> = {
  entrada: {
    titulo: "Entrada de mercadoria",
    explicacao: "Soma ao que já existe. O custo informado entra no custo médio.",
    rotulo: "Quantidade que entrou",
    acao: "Registrar entrada",
    placeholder: "nota do fornecedor, transferência…",
  },
  ajuste: {
    titulo: "Ajuste por contagem",
    explicacao: "Informe o que foi contado na prateleira. O sistema calcula a diferença.",
    rotulo: "Quantidade contada",
    acao: "Registrar ajuste",
    placeholder: "contagem do dia",
  },
};

const CORES_DA_SITUACAO: Record<Situacao, string> = {
  NORMAL: "bg-emerald-100 text-emerald-800 dark:bg-emerald-900/40 dark:text-emerald-200",
  BAIXO: "bg-amber-100 text-amber-800 dark:bg-amber-900/40 dark:text-amber-200",
  SEM_ESTOQUE: "bg-red-100 text-red-800 dark:bg-red-900/40 dark:text-red-200",
};

function numeroOuNulo(v: string | number | null | undefined): number | null {
  if (v === null || v === undefined || v === "") return null;
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
}

function comSinal(n: number): string {
  return (n > 0 ? "+" : "") + formatarNumero(n);
}

/** The reads a stock change makes stale: list, balances, history and the dashboard. */
function descartarLeituras(cache: ReturnType<typeof useQueryClient>) {
  return cache.invalidateQueries({
    predicate: (q) => ["estoque", "produtos", "dashboard"].includes(String(q.queryKey[0])),
  });
}

export default function TelaDeEstoque() {
  const pode = usePode();
  const filialDoUsuario = useSessao((s) => s.usuario?.branch_id ?? null);
  const [pedido, setPedido] = useState<Pedido>(PEDIDO_INICIAL);
  const [busca, setBusca] = useState("");
  const [filtroSituacao, setFiltroSituacao] = useState<"" | Situacao>("");
  const [operacao, setOperacao] = useState<{ tipo: TipoDeOperacao; produto: ProdutoDaLista } | null>(null);
  const [historico, setHistorico] = useState<{ produto?: { id: string; descricao: string } } | null>(null);
  const [falha, setFalha] = useState<string | null>(null);

  const produtos = useQuery({
    queryKey: ["produtos", "estoque", pedido],
    queryFn: () => clienteApi.listar<ProdutoDaLista>("/produtos", { params: { ...pedido, ativo: true } }),
    staleTime: TRINTA_SEGUNDOS,
    placeholderData: keepPreviousData,
  });
  const categorias = useQuery({
    queryKey: ["categorias"],
    queryFn: () => clienteApi.listar<Categoria>("/categorias", { params: { limit: 200, ativo: true } }),
    staleTime: 10 * 60_000,
  });

  const controlados = (produtos.data?.itens ?? []).filter((p) => p.controla_estoque);
  // Each shown product's balances are read on their own, so none is cut off by a list cap.
  const saldos = useQueries({
    queries: controlados.map((p) => ({
      queryKey: ["estoque", "saldos", p.id],
      queryFn: () => clienteApi.get<SaldoDoProduto[]>(`/estoque/produtos/${p.id}`),
      staleTime: TRINTA_SEGUNDOS,
    })),
  });

  const linhas = controlados.map((p, i) => {
    const consulta = saldos[i];
    const resumo = consulta?.data ? resumir(consulta.data, filialDoUsuario) : null;
    const sit = resumo ? situacao(resumo.quantidade, numeroOuNulo(p.estoque_minimo)) : null;
    return { produto: p, consulta, resumo, situacao: sit };
  });
  const visiveis = filtroSituacao === "" ? linhas : linhas.filter((l) => l.situacao === filtroSituacao);
  const paginacao = produtos.data?.paginacao;

  const aplicarBusca = () => {
    const t = busca.trim();
    setPedido((p) => ({ ...p, page: 1, search: t || undefined }));
  };

  return (
    <div className="space-y-5">
      <CabecalhoDaPagina
        titulo="Estoque"
        descricao="Quanto existe de cada produto, e por quê."
        acoes={
          pode("inventory.read") && (
            <button type="button" className="botao-secundario" onClick={() => setHistorico({})}>
              <History className="size-4" /> Movimentações
            </button>
          )
        }
      />

      <div className="cartao grid gap-3 p-4 sm:grid-cols-2 lg:grid-cols-[2fr_1fr_1fr_auto]">
        <RotuloDeFiltro texto="Buscar">
          <div className="flex gap-2">
            <div className="min-w-0 flex-1">
              <CampoDeBusca valor={busca} aoMudar={setBusca} aoConfirmar={aplicarBusca} placeholder="código ou descrição" rotulo="Buscar" />
            </div>
            <button type="button" className="botao-secundario h-9" onClick={aplicarBusca}>
              Buscar
            </button>
          </div>
        </RotuloDeFiltro>
        <RotuloDeFiltro texto="Categoria">
          <select
            className={estiloDeFiltro}
            value={pedido.category_id ?? ""}
            onChange={(e) => setPedido((p) => ({ ...p, page: 1, category_id: e.target.value || undefined }))}
          >
            <option value="">Todas</option>
            {(categorias.data?.itens ?? []).map((c) => (
              <option key={c.id} value={c.id}>
                {c.nome}
              </option>
            ))}
          </select>
        </RotuloDeFiltro>
        <RotuloDeFiltro texto="Situação">
          <select className={estiloDeFiltro} value={filtroSituacao} onChange={(e) => setFiltroSituacao(e.target.value as "" | Situacao)}>
            <option value="">Todas</option>
            <option value="NORMAL">Normal</option>
            <option value="BAIXO">Estoque baixo</option>
            <option value="SEM_ESTOQUE">Sem estoque</option>
          </select>
        </RotuloDeFiltro>
        <div className="flex items-end">
          <button
            type="button"
            className="botao-secundario h-9"
            onClick={() => {
              setBusca("");
              setFiltroSituacao("");
              setPedido(PEDIDO_INICIAL);
            }}
          >
            Limpar
          </button>
        </div>
      </div>

      {falha && <AlertaDeErro>{falha}</AlertaDeErro>}

      {produtos.isError ? (
        <AlertaDeErro>{mensagemDeErro(produtos.error)}</AlertaDeErro>
      ) : produtos.isPending ? (
        <Espera />
      ) : visiveis.length === 0 ? (
        <div className="cartao px-4 py-8 text-center">
          <p className="font-medium">Nenhum produto nesta situação</p>
          <p className="mt-1 text-slate-500">
            {filtroSituacao
              ? "Ajuste o filtro de situação."
              : "Cadastre produtos que controlam estoque para acompanhá-los aqui."}
          </p>
        </div>
      ) : (
        <div className="cartao overflow-x-auto">
          <table className="w-full min-w-[860px] text-left text-[15px]" aria-label="Estoque">
            <thead className="border-b border-slate-200 text-xs tracking-wide text-slate-500 uppercase dark:border-slate-700">
              <tr>
                <th className="px-4 py-2.5 font-semibold">Produto</th>
                <th className="px-4 py-2.5 text-right font-semibold">Atual</th>
                <th className="px-4 py-2.5 text-right font-semibold">Mínimo</th>
                <th className="px-4 py-2.5 text-right font-semibold">Máximo</th>
                <th className="px-4 py-2.5 text-right font-semibold">Custo médio</th>
                <th className="px-4 py-2.5 font-semibold">Situação</th>
                <th className="px-4 py-2.5" />
              </tr>
            </thead>
            <tbody className="divide-y divide-slate-200 dark:divide-slate-700">
              {visiveis.map(({ produto: p, consulta, resumo, situacao: sit }) => {
                const minimo = numeroOuNulo(p.estoque_minimo);
                const maximo = numeroOuNulo(p.estoque_maximo);
                return (
                  <tr key={p.id} data-produto={p.codigo}>
                    <td className="px-4 py-2.5">
                      <div className="font-medium">{p.descricao}</div>
                      <div className="text-[13px] text-slate-500">
                        {p.codigo}
                        {resumo && resumo.reservada > 0 && ` · ${formatarNumero(resumo.reservada)} reservado em vendas abertas`}
                      </div>
                    </td>
                    {consulta?.isError ? (
                      <td colSpan={1} className="px-4 py-2.5 text-right text-red-700 dark:text-red-400" role="alert">
                        {mensagemDeErro(consulta.error)}
                      </td>
                    ) : (
                      <td className="px-4 py-2.5 text-right tabular-nums" data-coluna="atual">
                        {resumo ? `${formatarNumero(resumo.quantidade)} ${p.unidade}` : "…"}
                      </td>
                    )}
                    <td className="px-4 py-2.5 text-right tabular-nums">{minimo && minimo > 0 ? formatarNumero(minimo) : "—"}</td>
                    <td className="px-4 py-2.5 text-right tabular-nums">{maximo !== null ? formatarNumero(maximo) : "—"}</td>
                    <td className="px-4 py-2.5 text-right tabular-nums" data-coluna="custo">
                      {resumo ? (resumo.custo !== null ? formatarMoeda(resumo.custo) : "—") : consulta?.isError ? "" : "…"}
                    </td>
                    <td className="px-4 py-2.5">
                      {sit && (
                        <span className={"rounded-full px-2.5 py-0.5 text-[13px] font-medium " + CORES_DA_SITUACAO[sit]}>
                          {ROTULOS_DE_SITUACAO[sit]}
                        </span>
                      )}
                    </td>
                    <td className="px-4 py-2.5">
                      <div className="flex justify-end gap-1.5">
                        <button
                          type="button"
                          className="botao-secundario h-8 px-2.5"
                          title="Ver movimentações"
                          onClick={() => setHistorico({ produto: { id: p.id, descricao: p.descricao } })}
                        >
                          Histórico
                        </button>
                        {pode("inventory.adjust") && (
                          <>
                            <button
                              type="button"
                              className="botao-secundario h-8 px-2.5"
                              title="Entrada de mercadoria"
                              onClick={() => {
                                setFalha(null);
                                setOperacao({ tipo: "entrada", produto: p });
                              }}
                            >
                              <PackagePlus className="size-4" /> Entrada
                            </button>
                            <button
                              type="button"
                              className="botao-secundario h-8 px-2.5"
                              title="Ajuste por contagem"
                              onClick={() => {
                                setFalha(null);
                                setOperacao({ tipo: "ajuste", produto: p });
                              }}
                            >
                              <ClipboardCheck className="size-4" /> Contagem
                            </button>
                          </>
                        )}
                      </div>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}

      {paginacao && paginacao.total_pages > 1 && (
        <div className="flex items-center justify-between text-sm text-slate-600 dark:text-slate-400">
          <span>
            página {paginacao.page} de {paginacao.total_pages}
            {filtroSituacao && " · o filtro de situação vale para esta página"}
          </span>
          <div className="flex gap-2">
            <button type="button" className="botao-secundario h-8" disabled={pedido.page <= 1} onClick={() => setPedido((p) => ({ ...p, page: p.page - 1 }))}>
              Anterior
            </button>
            <button
              type="button"
              className="botao-secundario h-8"
              disabled={pedido.page >= paginacao.total_pages}
              onClick={() => setPedido((p) => ({ ...p, page: p.page + 1 }))}
            >
              Próxima
            </button>
          </div>
        </div>
      )}

      {operacao && (
        <DialogoDeOperacao
          tipo={operacao.tipo}
          produto={operacao.produto}
          resumo={linhas.find((l) => l.produto.id === operacao.produto.id)?.resumo ?? null}
          aoFalhar={setFalha}
          aoFechar={() => {
            setOperacao(null);
            setFalha(null);
          }}
        />
      )}
      {historico && <DialogoDeHistorico produto={historico.produto} aoFechar={() => setHistorico(null)} />}
    </div>
  );
}

function DialogoDeOperacao(p: {
  tipo: TipoDeOperacao;
  produto: ProdutoDaLista;
  resumo: Resumo | null;
  aoFalhar: (texto: string | null) => void;
  aoFechar: () => void;
}) {
  const cache = useQueryClient();
  const textos = TEXTOS[p.tipo];
  const [quantidade, setQuantidade] = useState("");
  const [custo, setCusto] = useState("");
  const [motivo, setMotivo] = useState("");
  const [enviando, setEnviando] = useState(false);
  const [falha, setFalha] = useState<string | null>(null);
  const naFilial = p.resumo?.naFilial ?? 0;
  const pv = previa(p.tipo, { quantidade, custo, motivo }, naFilial);
  const unidade = p.produto.unidade;

  const enviar = async (e: FormEvent) => {
    e.preventDefault();
    if (!pv.podeEnviar || enviando || pv.quantidade === null) return;
    setEnviando(true);
    setFalha(null);
    p.aoFalhar(null);
    try {
      const chave = crypto.randomUUID();
      if (p.tipo === "entrada") {
        const corpo: Record<string, string> = {
          product_id: p.produto.id,
          quantidade: pv.quantidade,
          motivo: motivo.trim() || "Entrada manual",
        };
        if (pv.custo !== null) corpo.custo_unitario = pv.custo;
        await clienteApi.post("/estoque/entradas", corpo, { idempotencyKey: chave });
      } else {
        await clienteApi.post(
          "/estoque/ajustes",
          { product_id: p.produto.id, quantidade_contada: pv.quantidade, motivo: motivo.trim() },
          { idempotencyKey: chave },
        );
      }
      await descartarLeituras(cache);
      p.aoFechar();
    } catch (erro) {
      const texto = mensagemDeErro(erro);
      setFalha(texto);
      p.aoFalhar(texto);
      setEnviando(false);
    }
  };

  return (
    <Dialog.Root open onOpenChange={(aberto) => !aberto && !enviando && p.aoFechar()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-slate-950/60" />
        <Dialog.Content
          className="fixed top-1/2 left-1/2 z-50 flex max-h-[calc(100vh-2rem)] w-[min(520px,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col rounded-xl bg-white shadow-2xl dark:bg-slate-900"
          onEscapeKeyDown={(e) => enviando && e.preventDefault()}
          onPointerDownOutside={(e) => enviando && e.preventDefault()}
        >
          <div className="flex items-start justify-between gap-4 border-b border-slate-200 px-6 py-4 dark:border-slate-700">
            <Dialog.Title className="text-xl font-semibold">{textos.titulo}</Dialog.Title>
            <Dialog.Close className="botao-icone -mr-2" aria-label="Fechar" disabled={enviando}>
              <X className="size-5" />
            </Dialog.Close>
          </div>
          <form className="min-h-0 space-y-4 overflow-y-auto px-6 py-5" onSubmit={enviar}>
            <div className="rounded-lg bg-slate-100 px-4 py-3 dark:bg-slate-800">
              <div className="font-medium">{p.produto.descricao}</div>
              <div className="text-sm text-slate-600 dark:text-slate-400">
                {p.produto.codigo} · saldo atual {formatarNumero(p.resumo?.quantidade ?? 0)} {unidade}
              </div>
            </div>
            <Dialog.Description className="text-slate-600 dark:text-slate-400">{textos.explicacao}</Dialog.Description>
            <CampoDeTexto
              rotulo={textos.rotulo}
              valor={quantidade}
              aoMudar={setQuantidade}
              numerico
              autoFocus
              placeholder="0"
              erro={pv.quantidadeInvalida ? "Número inválido" : undefined}
            />
            {p.tipo === "entrada" && (
              <CampoDeTexto
                rotulo="Custo unitário"
                valor={custo}
                aoMudar={setCusto}
                numerico
                placeholder="opcional"
                depois={<span className="order-first text-slate-500">R$</span>}
                erro={pv.custoInvalido ? "Número inválido" : undefined}
                ajuda="Sem custo informado, o custo médio fica como está."
              />
            )}
            <CampoDeTexto
              rotulo="Motivo"
              valor={motivo}
              aoMudar={setMotivo}
              maxLength={255}
              obrigatorio={p.tipo === "ajuste"}
              placeholder={textos.placeholder}
            />
            {pv.saldoDepois !== null && (
              <dl className="grid grid-cols-2 gap-x-4 gap-y-1 rounded-lg border border-slate-200 px-4 py-3 text-sm dark:border-slate-700" aria-label="Prévia">
                {p.tipo === "ajuste" && pv.diferenca !== null && (
                  <>
                    <dt>Diferença</dt>
                    <dd className="text-right tabular-nums" data-previa="diferenca">
                      {comSinal(pv.diferenca)}
                    </dd>
                  </>
                )}
                <dt>Saldo depois</dt>
                <dd className="text-right tabular-nums" data-previa="saldo-depois">
                  {formatarNumero(pv.saldoDepois)} {unidade}
                </dd>
                {pv.valorDaEntrada !== null && (
                  <>
                    <dt>Valor da entrada</dt>
                    <dd className="text-right tabular-nums">{formatarMoeda(pv.valorDaEntrada)}</dd>
                  </>
                )}
                {p.tipo === "ajuste" && pv.diferenca === 0 && (
                  <p className="col-span-2 mt-1 text-slate-600">A contagem bate com o saldo atual — não há nada a ajustar.</p>
                )}
              </dl>
            )}
            {falha && <AlertaDeErro>{falha}</AlertaDeErro>}
            <RodapeDoDialogo>
              <button type="button" className="botao-secundario" onClick={p.aoFechar} disabled={enviando}>
                Cancelar
              </button>
              <button type="submit" className="botao-primario" disabled={!pv.podeEnviar || enviando}>
                {enviando && <Loader2 className="size-4 animate-spin" aria-hidden />}
                {textos.acao}
              </button>
            </RodapeDoDialogo>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function DialogoDeHistorico(p: { produto?: { id: string; descricao: string }; aoFechar: () => void }) {
  const [pagina, setPagina] = useState(1);
  const limite = 25;
  const consulta = useQuery({
    queryKey: ["estoque", "movimentacoes", pagina, limite, p.produto?.id ?? null],
    queryFn: () =>
      clienteApi.listar<Movimento>("/estoque/movimentacoes", {
        params: { page: pagina, limit: limite, product_id: p.produto?.id, order: "desc" },
      }),
    staleTime: TRINTA_SEGUNDOS,
    placeholderData: keepPreviousData,
  });
  const titulo = "Movimentações" + (p.produto ? " · " + p.produto.descricao : "");
  const pag = consulta.data?.paginacao;
  return (
    <Dialog.Root open onOpenChange={(a) => !a && p.aoFechar()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-slate-950/60" />
        <Dialog.Content className="fixed top-1/2 left-1/2 z-50 flex max-h-[calc(100vh-2rem)] w-[min(960px,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col rounded-xl bg-white shadow-2xl dark:bg-slate-900">
          <div className="flex items-start justify-between gap-4 border-b border-slate-200 px-6 py-4 dark:border-slate-700">
            <Dialog.Title className="text-xl font-semibold">{titulo}</Dialog.Title>
            <Dialog.Description className="sr-only">{titulo}</Dialog.Description>
            <Dialog.Close className="botao-icone -mr-2" aria-label="Fechar">
              <X className="size-5" />
            </Dialog.Close>
          </div>
          <div className="min-h-0 overflow-y-auto px-6 py-5">
            {consulta.isPending ? (
              <Espera />
            ) : consulta.isError ? (
              <AlertaDeErro>{mensagemDeErro(consulta.error)}</AlertaDeErro>
            ) : consulta.data.itens.length === 0 ? (
              <p className="py-6 text-center text-slate-500">Nenhuma movimentação registrada{p.produto ? " para este produto" : ""}.</p>
            ) : (
              <table className="w-full text-left text-[15px]" aria-label="Movimentações">
                <thead className="border-b border-slate-200 text-xs tracking-wide text-slate-500 uppercase dark:border-slate-700">
                  <tr>
                    <th className="py-2 pr-3 font-semibold">Quando</th>
                    <th className="py-2 pr-3 font-semibold">Tipo</th>
                    {!p.produto && <th className="py-2 pr-3 font-semibold">Produto</th>}
                    <th className="py-2 pr-3 text-right font-semibold">Antes</th>
                    <th className="py-2 pr-3 text-right font-semibold">Mudança</th>
                    <th className="py-2 text-right font-semibold">Depois</th>
                  </tr>
                </thead>
                <tbody className="divide-y divide-slate-200 dark:divide-slate-700">
                  {consulta.data.itens.map((m) => {
                    const q = Number(m.quantidade);
                    return (
                      <tr key={m.id}>
                        <td className="py-2 pr-3 whitespace-nowrap">{formatarDataHora(m.created_at)}</td>
                        <td className="py-2 pr-3">
                          <div>{rotuloDoMovimento(m.tipo)}</div>
                          {m.motivo && <div className="text-[13px] text-slate-500">{m.motivo}</div>}
                        </td>
                        {!p.produto && (
                          <td className="py-2 pr-3">
                            <div>{m.produto_descricao || "—"}</div>
                            <div className="text-[13px] text-slate-500">{m.produto_codigo}</div>
                          </td>
                        )}
                        <td className="py-2 pr-3 text-right tabular-nums">{formatarNumero(m.saldo_anterior)}</td>
                        <td
                          className={"py-2 pr-3 text-right tabular-nums " + (q < 0 ? "text-red-700 dark:text-red-400" : "text-emerald-700 dark:text-emerald-400")}
                          aria-label={q < 0 ? "perda" : "ganho"}
                        >
                          {comSinal(q)}
                        </td>
                        <td className="py-2 text-right tabular-nums">{formatarNumero(m.saldo_posterior)}</td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            )}
            {pag && pag.total_pages > 1 && (
              <div className="mt-4 flex items-center justify-between text-sm text-slate-600">
                <span>
                  {pag.total} movimentos · página {pag.page} de {pag.total_pages}
                </span>
                <div className="flex gap-2">
                  <button type="button" className="botao-secundario h-8" disabled={pagina <= 1} onClick={() => setPagina(pagina - 1)}>
                    Anterior
                  </button>
                  <button type="button" className="botao-secundario h-8" disabled={pagina >= pag.total_pages} onClick={() => setPagina(pagina + 1)}>
                    Próxima
                  </button>
                </div>
              </div>
            )}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
