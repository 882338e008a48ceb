import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { mensagemDeErro } from "../api/erros";
import { AlertaDeErro, Espera } from "../componentes/comuns";
import { dataIso } from "../formatadores";
import { apiFinanceira } from "./api";
import { centavos, moeda } from "./dinheiro";
import { arredondarParaCima, baldes, type Balde } from "./fluxo";

const HORIZONTES = [30, 60, 90];

export default function FluxoDeCaixa() {
  const [horizonte, setHorizonte] = useState(30);
  const hoje = new Date();
  const inicio = dataIso(hoje);
  const fim = dataIso(new Date(hoje.getFullYear(), hoje.getMonth(), hoje.getDate() + horizonte));
  const relatorio = useQuery({
    queryKey: ["financeiro", "fluxo", inicio, fim],
    queryFn: () => apiFinanceira.fluxo(inicio, fim),
    staleTime: 60_000,
  });
  const entra = centavos(relatorio.data?.totais?.a_receber);
  const sai = centavos(relatorio.data?.totais?.a_pagar);
  const lista = relatorio.data ? baldes(relatorio.data.linhas ?? [], hoje, horizonte) : [];
  const comMovimento = lista.filter((b) => b.entra !== 0 || b.sai !== 0);

  return (
    <div className="space-y-4">
      <div className="flex flex-wrap items-center gap-4">
        <div role="group" aria-label="Horizonte" className="flex gap-1">
          {HORIZONTES.map((h) => (
            <button
              key={h}
              type="button"
              aria-pressed={horizonte === h}
              className={horizonte === h ? "botao-primario h-8" : "botao-secundario h-8"}
              onClick={() => setHorizonte(h)}
            >
              {h} dias
            </button>
          ))}
        </div>
        {relatorio.data && (
          <p className="text-sm" data-testid="totais-do-fluxo">
            Entra {moeda(entra)} · Sai {moeda(sai)} ·{" "}
            <span className={entra - sai < 0 ? "font-semibold text-red-700" : undefined}>Saldo {moeda(entra - sai)}</span>
          </p>
        )}
      </div>
      {relatorio.isPending ? (
        <Espera />
      ) : relatorio.isError ? (
        <AlertaDeErro>{mensagemDeErro(relatorio.error)}</AlertaDeErro>
      ) : comMovimento.length === 0 ? (
        <p className="text-slate-600">Nenhuma conta em aberto vence nos próximos {horizonte} dias.</p>
      ) : (
        <>
          <Grafico baldes={lista} />
          <table className="w-full text-sm" aria-label="Fluxo de caixa">
            <thead>
              <tr className="text-left text-slate-500">
                <th>{horizonte === 30 ? "Dia" : "Semana"}</th>
                <th className="text-right">Entra</th>
                <th className="text-right">Sai</th>
                <th className="text-right">Acumulado</th>
              </tr>
            </thead>
            <tbody>
              {comMovimento.map((b) => (
                <tr key={b.rotulo} className="border-t border-slate-200">
                  <td>{b.rotulo}</td>
                  <td className="text-right tabular-nums">{b.entra ? moeda(b.entra) : "—"}</td>
                  <td className="text-right tabular-nums">{b.sai ? moeda(b.sai) : "—"}</td>
                  <td className={"text-right tabular-nums " + (b.acumulado < 0 ? "font-semibold text-red-700" : "")}>
                    {moeda(b.acumulado)}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </>
      )}
      <p className="text-xs text-slate-500">
        Só contas em aberto com vencimento no período. O que já venceu aparece no resumo do topo.
      </p>
    </div>
  );
}

const L = 720,
  A = 220,
  M = { topo: 12, direita: 8, base: 26, esquerda: 64 };

const compacto = new Intl.NumberFormat("pt-BR", {
  style: "currency",
  currency: "BRL",
  notation: "compact",
  minimumFractionDigits: 1,
  maximumFractionDigits: 1,
});

function Grafico({ baldes: bs }: { baldes: Balde[] }) {
  const [foco, setFoco] = useState<number | null>(null);
  const topo = arredondarParaCima(Math.max(0, ...bs.map((b) => b.entra), ...bs.map((b) => b.acumulado)));
  const fundo = -arredondarParaCima(-Math.min(0, ...bs.map((b) => -b.sai), ...bs.map((b) => b.acumulado)));
  const faixa = topo - fundo || 1;
  const alto = A - M.topo - M.base;
  const y = (v: number) => M.topo + ((topo - v) / faixa) * alto;
  const largura = (L - M.esquerda - M.direita) / bs.length;
  const barra = Math.max(2, Math.min(28, largura * 0.6));
  const x = (i: number) => M.esquerda + largura * i + largura / 2;
  const passo = Math.ceil(bs.length / 10);
  const linha = bs.map((b, i) => `${i === 0 ? "M" : "L"}${x(i)},${y(b.acumulado)}`).join(" ");
  const f = foco !== null ? bs[foco] : null;
  return (
    <figure className="relative">
      <svg viewBox={`0 0 ${L} ${A}`} className="w-full" role="img" aria-label="Gráfico do fluxo de caixa">
        {[topo, 0, fundo].map((v, i) => (
          <g key={i}>
            <line x1={M.esquerda} x2={L - M.direita} y1={y(v)} y2={y(v)} stroke="#cbd5e1" strokeDasharray="4 4" />
            <text x={M.esquerda - 4} y={y(v) + 4} textAnchor="end" fontSize="10" fill="#64748b">
              {compacto.format(v / 100)}
            </text>
          </g>
        ))}
        {bs.map((b, i) => (
          <g key={b.rotulo} onMouseEnter={() => setFoco(i)} onMouseLeave={() => setFoco(null)}>
            <rect x={x(i) - largura / 2} y={M.topo} width={largura} height={alto} fill={foco === i ? "#f1f5f9" : "transparent"} />
            {b.entra > 0 && <rect x={x(i) - barra / 2} y={y(b.entra)} width={barra} height={y(0) - y(b.entra)} fill="#10b981" />}
            {b.sai > 0 && <rect x={x(i) - barra / 2} y={y(0)} width={barra} height={y(-b.sai) - y(0)} fill="#ef4444" />}
            {i % passo === 0 && (
              <text x={x(i)} y={A - 8} textAnchor="middle" fontSize="10" fill="#64748b">
                {b.rotulo}
              </text>
            )}
          </g>
        ))}
        <path d={linha} fill="none" stroke="#1e40af" strokeWidth="2" />
      </svg>
      <figcaption className="flex gap-4 text-xs text-slate-600">
        <span>■ Entra</span>
        <span>■ Sai</span>
        <span>— Saldo acumulado</span>
      </figcaption>
      {f && (
        <div className="absolute top-0 right-0 rounded border bg-white p-2 text-xs shadow">
          <strong>{f.rotulo}</strong>
          <div>Entra {moeda(f.entra)}</div>
          <div>Sai {moeda(f.sai)}</div>
          <div>Acumulado {moeda(f.acumulado)}</div>
        </div>
      )}
    </figure>
  );
}
