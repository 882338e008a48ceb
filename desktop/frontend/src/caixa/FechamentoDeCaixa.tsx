import { useEffect, useState } from "react";
import { Loader2 } from "lucide-react";
import { AlertaDeErro } from "../componentes/comuns";
import { Dialogo, RodapeDoDialogo } from "../componentes/Dialogo";
import { filtrarDigitacaoNumerica } from "../componentes/numeros";
import { formatarMoeda } from "../formatadores";
import { centavos, textoDeCentavos } from "../pdv/regras";
import type { Decimal, Sessao } from "./api";
import { rotuloDaForma } from "./rotulos";

const reais = (c: number) => formatarMoeda(c / 100);

/**
 * The lines the expected cash is made of: the float, cash sales, supplies and withdrawals always,
 * then returns and cancellations when there were any, so the lines always add up to it.
 */
export function linhasDoResumo(s: Sessao): [string, Decimal | undefined][] {
  const r = s.resumo ?? {};
  const linhas: [string, Decimal | undefined][] = [
    ["Abertura", r.valor_abertura ?? s.valor_abertura],
    ["Vendas em dinheiro", r.vendas_dinheiro],
    ["Suprimentos", r.suprimentos],
    ["Sangrias", r.sangrias],
  ];
  if (centavos(r.devolucoes)) linhas.push(["Devoluções", r.devolucoes]);
  if (centavos(r.cancelamentos)) linhas.push(["Cancelamentos", r.cancelamentos]);
  return linhas;
}

/** Counted minus expected, as the closing dialog words it. */
export function diferencaDoFechamento(contado: number, esperado: number): { rotulo: "Confere" | "Falta" | "Sobra"; valor: number } {
  const d = contado - esperado;
  return { rotulo: d === 0 ? "Confere" : d < 0 ? "Falta" : "Sobra", valor: Math.abs(d) };
}

export function FechamentoDeCaixa(p: {
  sessao: Sessao | null;
  ocupado: boolean;
  erro: string | null;
  titulo?: string;
  aviso?: string;
  aoFechar: () => void;
  aoConfirmar: (valorContado: string, observacao: string) => void;
}) {
  const [contado, setContado] = useState("");
  const [observacao, setObservacao] = useState("");
  const [confirmando, setConfirmando] = useState(false);
  useEffect(() => {
    if (p.sessao) {
      setContado("");
      setObservacao("");
      setConfirmando(false);
    }
  }, [p.sessao?.id]); // eslint-disable-line react-hooks/exhaustive-deps
  const r = p.sessao?.resumo ?? {};
  const esperado = centavos(r.saldo_esperado) ?? 0;
  const contadoC = contado.trim() === "" ? null : centavos(contado);
  const d = contadoC === null ? null : diferencaDoFechamento(contadoC, esperado);
  const outras = (r.por_forma ?? []).filter((f) => f.forma !== "DINHEIRO");
  return (
    <Dialogo titulo={p.titulo ?? "Fechar caixa"} aberto={!!p.sessao} aoFechar={() => !p.ocupado && p.aoFechar()} aoEsc={(e) => p.ocupado && e.preventDefault()}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (contadoC === null || p.ocupado) return;
          if (!confirmando) setConfirmando(true);
          else p.aoConfirmar(textoDeCentavos(contadoC), observacao.trim());
        }}
      >
        {p.aviso && <div className="alerta-aviso mb-4">{p.aviso}</div>}
        <dl className="space-y-1 text-[15px]">
          {p.sessao &&
            linhasDoResumo(p.sessao).map(([rotulo, valor]) => (
              <div key={rotulo} className="flex justify-between"><dt>{rotulo}</dt><dd>{formatarMoeda(valor)}</dd></div>
            ))}
          <div className="flex justify-between font-semibold"><dt>Dinheiro esperado</dt><dd data-testid="dinheiro-esperado">{reais(esperado)}</dd></div>
        </dl>
        <label className="mt-4 block">
          <span className="mb-1 block text-sm font-medium">Dinheiro contado na gaveta</span>
          <input
            className="entrada h-12 text-xl tabular-nums"
            inputMode="decimal"
            autoFocus
            value={contado}
            onChange={(e) => {
              setContado(filtrarDigitacaoNumerica(e.target.value));
              setConfirmando(false);
            }}
          />
        </label>
        {d && (
          <p className="mt-2 flex justify-between font-semibold" data-testid="diferenca">
            <span>{d.rotulo}</span>
            <span>{reais(d.valor)}</span>
          </p>
        )}
        {outras.length > 0 && (
          <div className="mt-4">
            <h3 className="text-sm font-semibold">Conferir à parte — não está na gaveta</h3>
            <ul className="text-sm">
              {outras.map((f) => (
                <li key={f.forma}>
                  {rotuloDaForma(f.forma)} · {f.quantidade}× {formatarMoeda(f.valor)}
                </li>
              ))}
            </ul>
          </div>
        )}
        <label className="mt-4 block">
          <span className="mb-1 block text-sm font-medium">Observação {d && d.rotulo !== "Confere" ? "— explique a diferença" : ""}</span>
          <input className="entrada" maxLength={255} value={observacao} onChange={(e) => setObservacao(e.target.value)} />
        </label>
        {confirmando && contadoC !== null && (
          <div className="alerta-aviso mt-4">
            O turno será encerrado com {reais(contadoC)} contados
            {d && d.rotulo !== "Confere" ? ` e ${d.rotulo === "Falta" ? "falta" : "sobra"} de ${reais(d.valor)}` : ""}. Não há como reabrir esta sessão.
          </div>
        )}
        {p.erro && <div className="mt-4"><AlertaDeErro>{p.erro}</AlertaDeErro></div>}
        <RodapeDoDialogo>
          <button type="button" className="botao-secundario" disabled={p.ocupado} onClick={p.aoFechar}>
            Cancelar
          </button>
          <button type="submit" className={confirmando ? "botao-perigo" : "botao-primario"} disabled={contadoC === null || p.ocupado}>
            {p.ocupado && <Loader2 className="size-4 animate-spin" />}
            {confirmando ? "Confirmar fechamento" : "Fechar caixa"}
          </button>
        </RodapeDoDialogo>
      </form>
    </Dialogo>
  );
}

export default FechamentoDeCaixa;
