import { useEffect, useState } from "react";
import { AlertaDeErro, CampoDeSelecao, CampoDeTexto } from "../componentes/comuns";
import { Dialogo, RodapeDoDialogo } from "../componentes/Dialogo";
import { formatarData } from "../formatadores";
import { FORMAS, type Carteira, type CorpoDaBaixa, type Titulo } from "./api";
import { centavos, centavosDigitados, comVirgula, decimal, moeda } from "./dinheiro";

/** The settlement dialog: principal, form, interest, fine, discount. Closed while `titulo` is absent. */
export default function BaixaDeTitulo(p: {
  titulo: Titulo | null;
  carteira: Carteira;
  aoFechar: () => void;
  aoConfirmar: (corpo: CorpoDaBaixa) => void;
  ocupado: boolean;
  erro?: string | null;
}) {
  const saldo = centavos(p.titulo?.saldo);
  const [principal, setPrincipal] = useState("");
  const [forma, setForma] = useState("DINHEIRO");
  const [juros, setJuros] = useState("");
  const [multa, setMulta] = useState("");
  const [desconto, setDesconto] = useState("");
  const [observacao, setObservacao] = useState("");

  useEffect(() => {
    if (!p.titulo) return;
    setPrincipal(comVirgula(centavos(p.titulo.saldo)));
    setForma("DINHEIRO");
    setJuros("");
    setMulta("");
    setDesconto("");
    setObservacao("");
  }, [p.titulo?.id]); // eslint-disable-line react-hooks/exhaustive-deps

  const pagar = p.carteira === "PAGAR";
  const cp = centavosDigitados(principal);
  const opcional = (t: string) => (t.trim() === "" ? 0 : centavosDigitados(t));
  const cj = opcional(juros);
  const cm = opcional(multa);
  const cd = opcional(desconto);
  const legiveis = cp !== null && cj !== null && cm !== null && cd !== null;
  const excede = legiveis && cp + cd > saldo;
  const depois = legiveis ? Math.max(0, saldo - cp - cd) : saldo;
  const total = legiveis ? cp + cj + cm - cd : 0;
  const pode = legiveis && cp > 0 && !excede && !p.ocupado;
  const invalido = (t: string, c: number | null) => (t.trim() !== "" && c === null ? "Valor inválido" : undefined);

  const confirmar = () => {
    if (!pode || !legiveis) return;
    const corpo: CorpoDaBaixa = { valor: decimal(cp), forma };
    if (cj > 0) corpo.juros = decimal(cj);
    if (cm > 0) corpo.multa = decimal(cm);
    if (cd > 0) corpo.desconto = decimal(cd);
    if (observacao.trim()) corpo.observacao = observacao.trim();
    p.aoConfirmar(corpo);
  };

  const t = p.titulo;
  return (
    <Dialogo
      titulo={pagar ? "Registrar pagamento" : "Registrar recebimento"}
      aberto={!!t}
      aoFechar={() => !p.ocupado && p.aoFechar()}
      largura="w-[min(560px,calc(100vw-2rem))]"
    >
      {t && (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            confirmar();
          }}
        >
          <div className="rounded-md bg-slate-50 p-3 dark:bg-slate-800">
            <p className="font-medium">{t.descricao}</p>
            <p className="text-sm text-slate-600 dark:text-slate-400">
              {t.parceiro ?? "Sem parceiro"} · vence {formatarData(t.vencimento)}
              {t.total_parcelas > 1 && ` · parcela ${t.parcela}/${t.total_parcelas}`}
            </p>
            <p className="mt-1 text-sm">
              Saldo devedor <strong className="tabular-nums">{moeda(saldo)}</strong>
            </p>
          </div>
          <div className="mt-4 grid grid-cols-2 gap-3">
            <div onFocus={(e) => (e.target as HTMLInputElement).select?.()}>
              <CampoDeTexto
                rotulo="Principal"
                valor={principal}
                aoMudar={setPrincipal}
                numerico
                erro={excede ? " " : invalido(principal, cp)}
              />
            </div>
            <CampoDeSelecao rotulo="Forma" valor={forma} aoMudar={setForma} opcoes={FORMAS} vazio={false} />
            <CampoDeTexto rotulo="Juros" valor={juros} aoMudar={setJuros} numerico placeholder="0,00" erro={invalido(juros, cj)} />
            <CampoDeTexto rotulo="Multa" valor={multa} aoMudar={setMulta} numerico placeholder="0,00" erro={invalido(multa, cm)} />
            <CampoDeTexto
              rotulo="Desconto"
              valor={desconto}
              aoMudar={setDesconto}
              numerico
              placeholder="0,00"
              erro={invalido(desconto, cd)}
            />
            <CampoDeTexto rotulo="Observação" valor={observacao} aoMudar={setObservacao} maxLength={255} />
          </div>
          {excede && (
            <p role="alert" className="mt-2 text-sm text-red-600">
              O principal mais o desconto não podem passar do saldo ({moeda(saldo)}).
            </p>
          )}
          <dl className="mt-4 grid grid-cols-2 gap-2 text-sm">
            <dt>{pagar ? "Total a desembolsar" : "Total a receber"}</dt>
            <dd className="text-right font-semibold tabular-nums" data-testid="total-da-baixa">
              {moeda(total)}
            </dd>
            <dt>Saldo depois</dt>
            <dd className="text-right tabular-nums">{depois === 0 ? "Quitado" : moeda(depois)}</dd>
          </dl>
          {p.erro && (
            <div className="mt-4">
              <AlertaDeErro>{p.erro}</AlertaDeErro>
            </div>
          )}
          <RodapeDoDialogo>
            <button type="button" className="botao-secundario" disabled={p.ocupado} onClick={p.aoFechar}>
              Cancelar
            </button>
            <button type="submit" className="botao-primario" disabled={!pode}>
              {depois === 0 ? "Quitar título" : "Baixar parcialmente"}
            </button>
          </RodapeDoDialogo>
        </form>
      )}
    </Dialogo>
  );
}
