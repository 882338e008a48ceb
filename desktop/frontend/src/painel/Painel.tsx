import { useEffect, useState, type ReactNode } from "react";
import { Link } from "react-router";
import { useQuery } from "@tanstack/react-query";
import { AlertTriangle, CheckCircle2, Circle } from "lucide-react";
import { clienteApi } from "../api/cliente";
import { mensagemDeErro } from "../api/erros";
import { moedaDeTexto as formatarMoeda, numeroDeTexto as formatarNumero } from "../componentes/decimais";
import { dataIso, formatarData, formatarDataHora, formatarHora } from "../formatadores";
import { lerConfiguracaoLocal, noAplicativo } from "../ponte";
import { useCaixaAtual } from "../caixa/api";
import { useSessao } from "../sessao/estadoDaSessao";
import { usePode } from "../sessao/sessao";
import { estadoDoTerminal } from "../sessao/estadoDoTerminal";
import {
  CHAVE_PRIMEIROS_PASSOS,
  NOMES_DAS_FORMAS,
  diaMesAno,
  diasDoGrafico,
  larguraDaBarra,
  plural,
  topoDaEscala,
  type DiaDoGrafico,
} from "./painel";

interface ResumoTitulos {
  em_aberto: string;
  vence_hoje: string;
  vencido: string;
  quantidade_em_aberto: number;
}

export interface Dashboard {
  data: string;
  vendas_do_dia: string;
  quantidade_vendas: number;
  ticket_medio: string;
  desconto_concedido: string;
  vendas_por_forma: { forma: string; valor: string; quantidade: number }[];
  produtos_mais_vendidos: { product_id: string; codigo: string; descricao: string; quantidade: string; valor: string }[];
  estoque_baixo: { product_id: string; codigo: string; descricao: string; filial: string; quantidade: string; estoque_minimo: string }[];
  estoque_baixo_total?: number;
  contas_a_pagar: ResumoTitulos;
  contas_a_receber: ResumoTitulos;
  caixas_abertos: { session_id: string; caixa: string; operador: string | null; aberta_em: string; saldo_esperado: string }[];
  gerado_em: string;
}

const positivo = (v: string | number | null | undefined) => Number(v) > 0;

function Cartao({ titulo, children, acao, className }: { titulo: string; children: ReactNode; acao?: ReactNode; className?: string }) {
  return (
    <section className={"rounded-lg border border-slate-200 bg-white p-4 dark:border-slate-700 dark:bg-slate-900 " + (className ?? "")}>
      <div className="mb-3 flex items-center justify-between gap-2">
        <h2 className="text-base font-semibold">{titulo}</h2>
        {acao}
      </div>
      {children}
    </section>
  );
}

function Espera({ className = "h-7 w-28" }: { className?: string }) {
  return <span className={"inline-block animate-pulse rounded bg-slate-200 dark:bg-slate-700 " + className} aria-hidden />;
}

function Figura(p: { titulo: string; valor: ReactNode; detalhe: ReactNode; alerta?: boolean; grande?: boolean; carregando: boolean }) {
  return (
    <div
      data-figura={p.titulo}
      className={
        "rounded-lg border p-4 " +
        (p.alerta ? "border-amber-400 bg-amber-50 dark:bg-amber-950/40" : "border-slate-200 bg-white dark:border-slate-700 dark:bg-slate-900")
      }
    >
      <div className="text-sm text-slate-600 dark:text-slate-400">{p.titulo}</div>
      <div className={"mt-1 font-semibold tabular-nums " + (p.grande ? "text-3xl" : "text-2xl")} data-valor>
        {p.carregando ? <Espera /> : p.valor}
      </div>
      <div className="mt-1 text-[13px] text-slate-500 dark:text-slate-400" data-detalhe>
        {p.carregando ? <Espera className="h-4 w-36" /> : p.detalhe}
      </div>
    </div>
  );
}

function Barras({ itens, vazio }: { itens: { chave: string; rotulo: string; valor: string; extra: string }[]; vazio: string }) {
  if (itens.length === 0) return <p className="text-sm text-slate-500">{vazio}</p>;
  const maior = Math.max(...itens.map((i) => Number(i.valor) || 0));
  return (
    <ul className="space-y-2">
      {itens.map((i) => (
        <li key={i.chave} className="text-sm">
          <div className="flex justify-between gap-2">
            <span className="truncate">{i.rotulo}</span>
            <span className="shrink-0 tabular-nums">
              {formatarMoeda(i.valor)} <span className="text-slate-500">{i.extra}</span>
            </span>
          </div>
          <div className="mt-1 h-2 rounded bg-slate-100 dark:bg-slate-800">
            <div className="h-2 rounded bg-marca-600" style={{ width: `${larguraDaBarra(Number(i.valor) || 0, maior)}%` }} data-barra />
          </div>
        </li>
      ))}
    </ul>
  );
}

const compacto = new Intl.NumberFormat("pt-BR", { style: "currency", currency: "BRL", notation: "compact", maximumFractionDigits: 1 });

function GraficoDe14Dias({ dias }: { dias: DiaDoGrafico[] }) {
  const [foco, setFoco] = useState<number | null>(null);
  const L = 720,
    A = 200,
    M = { topo: 10, direita: 10, base: 24, esquerda: 70 };
  const topo = topoDaEscala(Math.max(0, ...dias.map((d) => d.valor)));
  const alto = A - M.topo - M.base;
  const y = (v: number) => M.topo + (1 - v / topo) * alto;
  const passo = (L - M.esquerda - M.direita) / Math.max(1, dias.length - 1);
  const x = (i: number) => M.esquerda + passo * i;
  const linha = dias.map((d, i) => `${i === 0 ? "M" : "L"}${x(i)},${y(d.valor)}`).join(" ");
  const area = `${linha} L${x(dias.length - 1)},${y(0)} L${x(0)},${y(0)} Z`;
  const f = foco !== null ? dias[foco] : null;
  return (
    <figure className="relative" data-grafico>
      <svg viewBox={`0 0 ${L} ${A}`} className="w-full" role="img" aria-label="Faturamento nos últimos 14 dias">
        {[0, topo / 2, topo].map((v) => (
          <g key={v}>
            <line x1={M.esquerda} x2={L - M.direita} y1={y(v)} y2={y(v)} stroke="#cbd5e1" strokeDasharray="4 4" />
            <text x={M.esquerda - 6} y={y(v) + 4} textAnchor="end" fontSize="11" fill="#64748b" data-escala>
              {compacto.format(v)}
            </text>
          </g>
        ))}
        <path d={area} fill="#3b82f633" />
        <path d={linha} fill="none" stroke="#1d4ed8" strokeWidth="2" />
        {dias.map((d, i) => (
          <rect
            key={d.rotulo}
            data-dia={d.rotulo}
            x={x(i) - passo / 2}
            y={M.topo}
            width={passo}
            height={alto}
            fill={foco === i ? "#0f172a14" : "transparent"}
            onMouseEnter={() => setFoco(i)}
            onMouseLeave={() => setFoco(null)}
          />
        ))}
        <text x={M.esquerda} y={A - 6} fontSize="11" fill="#64748b">
          {dias[0]?.rotulo}
        </text>
        <text x={L - M.direita} y={A - 6} fontSize="11" fill="#64748b" textAnchor="end">
          {dias[dias.length - 1]?.rotulo}
        </text>
      </svg>
      {f && (
        <div className="absolute top-0 right-0 rounded border bg-white p-2 text-xs shadow dark:bg-slate-800" role="tooltip">
          <strong>{f.rotulo}</strong>
          <div>{formatarMoeda(f.total)}</div>
          <div>
            {f.vendas} {plural(f.vendas, "venda", "vendas")}
          </div>
        </div>
      )}
    </figure>
  );
}

interface ItemDeAtencao {
  texto: string;
  detalhe?: string;
  serio?: boolean;
  para: string;
}

function itensDeAtencao(d: Dashboard, rejeitadas: number, baixos: number): ItemDeAtencao[] {
  const itens: ItemDeAtencao[] = [];
  if (positivo(d.contas_a_pagar.vencido))
    itens.push({ texto: formatarMoeda(d.contas_a_pagar.vencido) + " a pagar vencido", detalhe: "Evite juros e multa", serio: true, para: "/financeiro" });
  if (positivo(d.contas_a_pagar.vence_hoje))
    itens.push({ texto: formatarMoeda(d.contas_a_pagar.vence_hoje) + " a pagar vence hoje", para: "/financeiro" });
  if (positivo(d.contas_a_receber.vencido))
    itens.push({ texto: formatarMoeda(d.contas_a_receber.vencido) + " a receber vencido", detalhe: "Cobre os clientes em atraso", para: "/financeiro" });
  if (rejeitadas > 0)
    itens.push({
      texto: `${rejeitadas} ${plural(rejeitadas, "nota rejeitada", "notas rejeitadas")} pela SEFAZ`,
      detalhe: "Últimos 7 dias · confira se foram reenviadas",
      serio: true,
      para: "/fiscal",
    });
  if (baixos > 0)
    itens.push({ texto: `${baixos} ${plural(baixos, "produto", "produtos")} no estoque mínimo`, detalhe: "Repor antes de faltar", para: "/estoque" });
  return itens;
}

function PedindoAtencao({ itens }: { itens: ItemDeAtencao[] }) {
  return (
    <Cartao titulo="Pedindo atenção">
      {itens.length === 0 ? (
        <p className="text-sm text-slate-600">Nada pedindo atenção agora: contas em dia, notas aceitas e estoque acima do mínimo.</p>
      ) : (
        <ul className="divide-y divide-slate-100 dark:divide-slate-800" data-atencao>
          {itens.map((i) => (
            <li key={i.texto}>
              <Link to={i.para} className="flex items-start gap-2 py-2 hover:underline">
                <AlertTriangle className={"mt-0.5 size-4 shrink-0 " + (i.serio ? "text-red-600" : "text-amber-500")} aria-hidden />
                <span>
                  <span className={"block font-medium " + (i.serio ? "text-red-700 dark:text-red-400" : "")}>{i.texto}</span>
                  {i.detalhe && <span className="block text-[13px] text-slate-500">{i.detalhe}</span>}
                </span>
              </Link>
            </li>
          ))}
        </ul>
      )}
    </Cartao>
  );
}

interface Passo {
  id: string;
  titulo: string;
  dica: string;
  acao: string;
  para: string;
  feito: boolean;
}

function PrimeirosPassos({ empresa }: { empresa: string }) {
  const chave = CHAVE_PRIMEIROS_PASSOS + empresa;
  const [dispensado, setDispensado] = useState(() => localStorage.getItem(chave) === "1");
  const naJanela = noAplicativo();
  const produtos = useQuery({
    queryKey: ["painel", "passos", "produtos"],
    queryFn: ({ signal }) => clienteApi.listar("/produtos", { params: { page: 1, limit: 1 }, sinal: signal }),
    enabled: !dispensado,
  });
  const usuarios = useQuery({
    queryKey: ["painel", "passos", "usuarios"],
    queryFn: ({ signal }) => clienteApi.listar<{ ativo?: boolean }>("/usuarios", { params: { page: 1, limit: 2, ativo: true }, sinal: signal }),
    enabled: !dispensado,
  });
  const vendas = useQuery({
    queryKey: ["painel", "passos", "vendas"],
    queryFn: ({ signal }) => clienteApi.listar("/vendas", { params: { status: "FINALIZADA", page: 1, limit: 1 }, sinal: signal }),
    enabled: !dispensado,
  });
  const configuracao = useQuery({
    queryKey: ["painel", "passos", "configuracao-local"],
    queryFn: () => lerConfiguracaoLocal(),
    enabled: !dispensado && naJanela,
  });
  const { aberto } = useCaixaAtual();
  if (dispensado) return null;
  if (produtos.isPending || usuarios.isPending || vendas.isPending) return null;
  const houveVenda = (vendas.data?.paginacao.total ?? 0) > 0;
  const passos: Passo[] = [
    { id: "empresa", titulo: "Empresa cadastrada", dica: "Feito na instalação.", acao: "Ver dados", para: "/configuracoes?secao=empresa", feito: true },
    {
      id: "produto",
      titulo: "Cadastrar o primeiro produto",
      dica: "Um a um, ou pelo XML da nota do fornecedor em Compras.",
      acao: "Cadastrar produto",
      para: "/produtos",
      feito: (produtos.data?.paginacao.total ?? 0) > 0,
    },
    {
      id: "operador",
      titulo: "Cadastrar um operador de caixa",
      dica: "Cada um entra com o seu usuário: o caixa e as vendas ficam no nome de quem fez.",
      acao: "Cadastrar operador",
      para: "/configuracoes?secao=usuarios",
      feito: (usuarios.data?.paginacao.total ?? 0) > 1,
    },
    { id: "caixa", titulo: "Abrir o caixa", dica: "Com o fundo de troco que está na gaveta.", acao: "Abrir caixa", para: "/caixa", feito: aberto || houveVenda },
    {
      id: "venda",
      titulo: "Fazer uma venda de teste",
      dica: "Bipe um produto no PDV e finalize. Depois dá para cancelar em Vendas.",
      acao: "Ir para o PDV",
      para: "/pdv",
      feito: houveVenda,
    },
  ];
  if (naJanela)
    passos.push({
      id: "impressora",
      titulo: "Configurar a impressora de cupom",
      dica: "Escolha a térmica e imprima uma página de teste.",
      acao: "Configurar",
      para: "/configuracoes?secao=sistema",
      feito: !!configuracao.data?.impressora,
    });
  const feitos = passos.filter((p) => p.feito).length;
  if (feitos === passos.length) return null;
  return (
    <section className="rounded-lg border border-marca-200 bg-marca-50/50 p-4 dark:border-slate-700 dark:bg-slate-900" data-primeiros-passos>
      <div className="flex flex-wrap items-start justify-between gap-2">
        <div>
          <h2 className="text-base font-semibold">Primeiros passos</h2>
          <p className="text-sm text-slate-600 dark:text-slate-400">O que falta para a loja começar a vender. Cada item se marca sozinho quando é feito.</p>
        </div>
        <button
          type="button"
          className="botao-secundario h-8 text-sm"
          onClick={() => {
            localStorage.setItem(chave, "1");
            setDispensado(true);
          }}
        >
          Dispensar a lista
        </button>
      </div>
      <div className="mt-3 flex items-center gap-3 text-sm">
        <span data-progresso>
          {feitos} de {passos.length}
        </span>
        <div className="h-2 flex-1 rounded bg-slate-200 dark:bg-slate-700">
          <div className="h-2 rounded bg-emerald-500" style={{ width: `${(feitos / passos.length) * 100}%` }} />
        </div>
      </div>
      <ul className="mt-3 space-y-2">
        {passos.map((p) => (
          <li key={p.id} data-passo={p.id} data-feito={p.feito ? "sim" : "nao"} className="flex items-start gap-2 text-sm">
            {p.feito ? <CheckCircle2 className="mt-0.5 size-4 text-emerald-600" aria-hidden /> : <Circle className="mt-0.5 size-4 text-slate-400" aria-hidden />}
            <div className="flex-1">
              <span className={p.feito ? "text-slate-500 line-through" : "font-medium"}>{p.titulo}</span>
              {!p.feito && <span className="block text-[13px] text-slate-500">{p.dica}</span>}
            </div>
            <Link to={p.para} className="shrink-0 text-marca-700 underline dark:text-marca-300">
              {p.acao}
            </Link>
          </li>
        ))}
      </ul>
    </section>
  );
}

export default function Painel() {
  const usuario = useSessao((s) => s.usuario);
  const pode = usePode();
  const papel = estadoDoTerminal((s) => s.papel);
  const [hoje, setHoje] = useState(() => new Date());
  useEffect(() => {
    const t = setInterval(() => setHoje(new Date()), 60_000);
    return () => clearInterval(t);
  }, []);
  const diaDeHoje = dataIso(hoje);

  const painel = useQuery({
    queryKey: ["dashboard"],
    queryFn: ({ signal }) => clienteApi.get<Dashboard>("/dashboard", { sinal: signal }),
    staleTime: 30_000,
    refetchInterval: 60_000,
  });
  const comRelatorios = pode("reports.read");
  const inicio14 = dataIso(new Date(hoje.getFullYear(), hoje.getMonth(), hoje.getDate() - 13));
  const grafico = useQuery({
    queryKey: ["dashboard", "14-dias", inicio14, diaDeHoje],
    queryFn: ({ signal }) =>
      clienteApi.get<{ linhas: Record<string, unknown>[] }>("/relatorios/vendas/periodo", {
        params: { inicio: inicio14, fim: diaDeHoje, agrupamento: "dia" },
        sinal: signal,
      }),
    staleTime: 5 * 60_000,
    enabled: comRelatorios,
  });
  const comFiscal = pode("fiscal.documents.read");
  const inicio7 = dataIso(new Date(hoje.getFullYear(), hoje.getMonth(), hoje.getDate() - 6));
  const rejeitadas = useQuery({
    queryKey: ["dashboard", "rejeitadas", inicio7],
    queryFn: ({ signal }) =>
      clienteApi.listar("/fiscal/documentos", { params: { status: "REJEITADO", inicio: inicio7, page: 1, limit: 1 }, sinal: signal }),
    staleTime: 60_000,
    enabled: comFiscal,
    retry: false,
  });

  // A failed background refetch keeps the last figures; only a panel never loaded shows the error.
  if (painel.isError && !painel.data)
    return (
      <div className="space-y-4">
        <h1 className="text-2xl font-semibold tracking-tight">Painel do dia</h1>
        <p className="text-red-600" role="alert">
          {mensagemDeErro(painel.error)}
        </p>
      </div>
    );

  const d = painel.data;
  const carregando = !d;
  const dias = grafico.data ? diasDoGrafico(grafico.data.linhas ?? [], hoje) : null;
  const ontem = diaMesAno(new Date(hoje.getFullYear(), hoje.getMonth(), hoje.getDate() - 1));
  const diaDeOntem = dias?.find((x) => x.rotulo === ontem);
  const baixos = d ? (d.estoque_baixo_total ?? d.estoque_baixo.length) : 0;
  const detalheFaturamento = d
    ? [
        diaDeOntem ? "Ontem: " + formatarMoeda(diaDeOntem.total) + " no dia todo" : null,
        positivo(d.desconto_concedido) ? formatarMoeda(d.desconto_concedido) + " em descontos" : null,
      ]
        .filter(Boolean)
        .join(" · ")
    : "";
  const primeiroNome = (usuario?.nome ?? "").trim().split(/\s+/)[0] ?? "";
  const mostrarPassos = pode("users.create") && papel !== "terminal" && !!usuario?.company_id;

  return (
    <div className="space-y-4">
      <header className="border-b border-slate-200 pb-3 dark:border-slate-700">
        <h1 className="text-2xl font-semibold tracking-tight">Painel do dia</h1>
        <p className="text-slate-600 dark:text-slate-400" data-subtitulo>
          {d ? formatarData(d.data) + " · atualizado às " + formatarHora(new Date(d.gerado_em)) : "Bom trabalho, " + primeiroNome}
        </p>
      </header>

      {mostrarPassos && <PrimeirosPassos empresa={usuario!.company_id} />}
      {d && <PedindoAtencao itens={itensDeAtencao(d, rejeitadas.data?.paginacao.total ?? 0, baixos)} />}

      <div className="grid gap-3 sm:grid-cols-2 xl:grid-cols-4">
        <Figura titulo="Faturamento hoje" grande carregando={carregando} valor={d && formatarMoeda(d.vendas_do_dia)} detalhe={detalheFaturamento} />
        <Figura titulo="Vendas" carregando={carregando} valor={d && formatarNumero(d.quantidade_vendas)} detalhe="Finalizadas hoje" />
        <Figura titulo="Ticket médio" carregando={carregando} valor={d && formatarMoeda(d.ticket_medio)} detalhe="Por venda finalizada" />
        <Figura
          titulo="Estoque baixo"
          alerta={baixos > 0}
          carregando={carregando}
          valor={d && formatarNumero(baixos)}
          detalhe={baixos > 0 ? "Produtos no ou abaixo do mínimo" : "Nenhum produto abaixo do mínimo"}
        />
      </div>

      {comRelatorios && (
        <Cartao
          titulo="Faturamento nos últimos 14 dias"
          acao={
            <Link to="/relatorios" className="text-sm text-marca-700 underline dark:text-marca-300">
              Ver relatórios
            </Link>
          }
        >
          {!dias ? (
            grafico.isError ? (
              <p className="text-sm text-red-600">{mensagemDeErro(grafico.error)}</p>
            ) : (
              <Espera className="h-40 w-full" />
            )
          ) : (grafico.data?.linhas ?? []).length === 0 ? (
            <p className="text-sm text-slate-500">Nenhuma venda finalizada no período.</p>
          ) : (
            <GraficoDe14Dias dias={dias} />
          )}
        </Cartao>
      )}

      {d && (
        <div className="grid gap-4 lg:grid-cols-2">
          <Cartao titulo="Formas de pagamento hoje">
            <Barras
              vazio="Nenhum pagamento recebido hoje."
              itens={d.vendas_por_forma.map((f) => ({
                chave: f.forma,
                rotulo: NOMES_DAS_FORMAS[f.forma] ?? f.forma,
                valor: f.valor,
                extra: `${f.quantidade}×`,
              }))}
            />
          </Cartao>
          <Cartao titulo="Produtos mais vendidos hoje">
            <Barras
              vazio="Nenhum produto vendido hoje."
              itens={d.produtos_mais_vendidos.map((p) => ({
                chave: p.product_id + p.codigo + p.descricao,
                rotulo: p.descricao,
                valor: p.valor,
                extra: formatarNumero(p.quantidade) + " un",
              }))}
            />
          </Cartao>
          {(
            [
              ["Contas a receber", d.contas_a_receber],
              ["Contas a pagar", d.contas_a_pagar],
            ] as const
          ).map(([titulo, t]) => (
            <Cartao key={titulo} titulo={titulo}>
              <div className="text-sm text-slate-600" data-titulos={titulo}>
                {t.quantidade_em_aberto} {plural(t.quantidade_em_aberto, "título", "títulos")}
              </div>
              <dl className="mt-2 grid grid-cols-3 gap-2 text-sm">
                <div>
                  <dt className="text-slate-500">Em aberto</dt>
                  <dd className="font-semibold tabular-nums">{formatarMoeda(t.em_aberto)}</dd>
                </div>
                <div>
                  <dt className="text-slate-500">Vence hoje</dt>
                  <dd className="font-semibold tabular-nums">{formatarMoeda(t.vence_hoje)}</dd>
                </div>
                <div>
                  <dt className="text-slate-500">Vencido</dt>
                  <dd className={"font-semibold tabular-nums " + (positivo(t.vencido) ? "text-red-600" : "")}>{formatarMoeda(t.vencido)}</dd>
                </div>
              </dl>
            </Cartao>
          ))}
          {d.caixas_abertos.length > 0 && (
            <Cartao titulo="Caixas abertos">
              <ul className="divide-y divide-slate-100 text-sm dark:divide-slate-800">
                {d.caixas_abertos.map((c) => (
                  <li key={c.session_id} className="flex items-center justify-between gap-2 py-2">
                    <div>
                      <div className="font-medium">{c.caixa}</div>
                      <div className="text-[13px] text-slate-500">
                        {(c.operador ?? "Sem operador") + " · desde " + formatarDataHora(c.aberta_em)}
                      </div>
                    </div>
                    <div className="text-right">
                      <div className="font-semibold tabular-nums">{formatarMoeda(c.saldo_esperado)}</div>
                      <div className="text-[12px] text-slate-500">Esperado em dinheiro</div>
                    </div>
                  </li>
                ))}
              </ul>
            </Cartao>
          )}
          {d.estoque_baixo.length > 0 && (
            <Cartao
              titulo="Estoque baixo"
              acao={
                <Link to="/estoque" className="text-sm text-marca-700 underline dark:text-marca-300">
                  Ver estoque
                </Link>
              }
            >
              <ul className="divide-y divide-slate-100 text-sm dark:divide-slate-800" data-estoque-baixo>
                {d.estoque_baixo.slice(0, 8).map((e) => (
                  <li key={e.product_id + e.filial} className="flex items-center justify-between gap-2 py-1.5">
                    <div className="min-w-0">
                      <div className="truncate">{e.descricao}</div>
                      <div className="text-[12px] text-slate-500">{e.codigo + " · " + e.filial}</div>
                    </div>
                    <div className="shrink-0 tabular-nums">
                      <span className="text-red-600">{formatarNumero(e.quantidade)}</span>
                      {" / " + formatarNumero(e.estoque_minimo)}
                    </div>
                  </li>
                ))}
              </ul>
              {baixos > 8 && <p className="mt-2 text-sm text-slate-500">{"e mais " + (baixos - 8) + "."}</p>}
            </Cartao>
          )}
        </div>
      )}
    </div>
  );
}
