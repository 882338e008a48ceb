import { useState, type ReactNode } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { mensagemDeErro } from "../api/erros";
import { AlertaDeErro, Espera } from "../componentes/comuns";
import { Dialogo } from "../componentes/Dialogo";
import { formatarData, formatarDataHora } from "../formatadores";
import { usePode } from "../sessao/sessao";
import { apiFinanceira, renovarConsultas, rotuloDaForma, type Carteira, type Titulo } from "./api";
import { centavos, moeda } from "./dinheiro";

/** A title with its payments; a payment not yet reversed can be reversed here. */
export default function DetalheDoTitulo(p: { carteira: Carteira; id: string | null; aoFechar: () => void }) {
  const pode = usePode();
  const cache = useQueryClient();
  const [substituto, setSubstituto] = useState<Titulo | null>(null);
  const [estornando, setEstornando] = useState<string | null>(null);
  const [motivo, setMotivo] = useState("");
  const [enviando, setEnviando] = useState(false);
  const [erro, setErro] = useState<string | null>(null);
  const consulta = useQuery({
    queryKey: ["financeiro", "titulo", p.carteira, p.id],
    queryFn: () => apiFinanceira.buscar(p.carteira, p.id!),
    enabled: !!p.id,
  });
  const t = substituto && substituto.id === p.id ? substituto : consulta.data;
  const pagar = p.carteira === "PAGAR";

  const fechar = () => {
    if (enviando) return;
    setEstornando(null);
    setMotivo("");
    setErro(null);
    setSubstituto(null);
    p.aoFechar();
  };

  const estornar = async (transacao: string) => {
    if (!t || enviando || motivo.trim().length < 3) return;
    setEnviando(true);
    setErro(null);
    try {
      const novo = await apiFinanceira.estornar(p.carteira, t.id, transacao, motivo.trim());
      setSubstituto(novo);
      setEstornando(null);
      setMotivo("");
      renovarConsultas(cache);
    } catch (e) {
      setErro(mensagemDeErro(e));
    } finally {
      setEnviando(false);
    }
  };

  const item = (rotulo: string, valor: ReactNode, marcado = false) => (
    <div>
      <dt className="text-xs text-slate-500 uppercase">{rotulo}</dt>
      <dd className={"tabular-nums " + (marcado ? "font-semibold text-red-700" : "")}>{valor}</dd>
    </div>
  );

  return (
    <Dialogo
      titulo={t?.descricao ?? (pagar ? "Conta a pagar" : "Conta a receber")}
      aberto={!!p.id}
      aoFechar={fechar}
    >
      {!t ? (
        consulta.isError ? <AlertaDeErro>{mensagemDeErro(consulta.error)}</AlertaDeErro> : <Espera />
      ) : (
        <div className="space-y-4">
          <dl className="grid grid-cols-2 gap-3 sm:grid-cols-4">
            {item(pagar ? "Fornecedor" : "Cliente", t.parceiro ?? "—")}
            {item("Categoria", t.categoria ?? "—")}
            {item("Vencimento", formatarData(t.vencimento), t.vencido)}
            {item("Parcela", t.total_parcelas > 1 ? `${t.parcela}/${t.total_parcelas}` : "única")}
            {item("Valor", moeda(centavos(t.valor_original)))}
            {item(pagar ? "Pago" : "Recebido", moeda(centavos(t.valor_pago)))}
            {item("Juros e multa", moeda(centavos(t.juros) + centavos(t.multa)))}
            {item("Falta", <strong>{moeda(centavos(t.saldo))}</strong>)}
          </dl>
          {t.documento && <p className="text-sm">Documento {t.documento}</p>}
          {t.observacao && <p className="text-sm text-slate-600">{t.observacao}</p>}
          <section aria-label={pagar ? "Pagamentos" : "Recebimentos"}>
            <h3 className="mb-2 font-semibold">{pagar ? "Pagamentos" : "Recebimentos"}</h3>
            {!t.transacoes?.length ? (
              <p className="text-sm text-slate-600">Nenhum {pagar ? "pagamento" : "recebimento"} registrado.</p>
            ) : (
              <ul className="divide-y divide-slate-200">
                {t.transacoes.map((x) => {
                  const acrescimo = centavos(x.juros) + centavos(x.multa);
                  const estornada = !!x.estornada_em;
                  return (
                    <li key={x.id} className="py-2" data-testid="transacao">
                      <div className={"flex flex-wrap items-center gap-2 " + (estornada ? "opacity-60" : "")}>
                        <span className={estornada ? "line-through" : undefined}>
                          {formatarData(x.data)} · {rotuloDaForma(x.forma)} · {moeda(centavos(x.valor_efetivo))}
                          {acrescimo > 0 && ` (com ${moeda(acrescimo)} de juros/multa)`}
                        </span>
                        {estornada ? (
                          <>
                            <span className="text-sm">
                              Estornado em {formatarDataHora(x.estornada_em)}
                              {x.motivo_estorno && ` — ${x.motivo_estorno}`}
                            </span>
                            <span className="rounded bg-slate-200 px-1.5 text-xs">Estornado</span>
                          </>
                        ) : (
                          x.usuario && <span className="text-sm text-slate-500">por {x.usuario}</span>
                        )}
                        {!estornada && t.status !== "CANCELADO" && pode("financial.settle") && estornando !== x.id && (
                          <button
                            type="button"
                            className="botao-secundario ml-auto h-8"
                            onClick={() => {
                              setEstornando(x.id);
                              setMotivo("");
                              setErro(null);
                            }}
                          >
                            Estornar
                          </button>
                        )}
                      </div>
                      {estornando === x.id && (
                        <div className="mt-2 flex flex-wrap items-end gap-2">
                          <label className="flex min-w-64 flex-1 flex-col text-sm">
                            Motivo do estorno (o valor volta a ficar em aberto)
                            <input
                              className="entrada"
                              maxLength={255}
                              placeholder="Ex.: pagamento lançado em duplicidade"
                              value={motivo}
                              onChange={(e) => setMotivo(e.target.value)}
                            />
                          </label>
                          <button type="button" className="botao-secundario" disabled={enviando} onClick={() => setEstornando(null)}>
                            Voltar
                          </button>
                          <button
                            type="button"
                            className="botao-perigo"
                            disabled={enviando || motivo.trim().length < 3}
                            onClick={() => void estornar(x.id)}
                          >
                            Estornar
                          </button>
                        </div>
                      )}
                    </li>
                  );
                })}
              </ul>
            )}
          </section>
          {erro && <AlertaDeErro>{erro}</AlertaDeErro>}
        </div>
      )}
    </Dialogo>
  );
}
