import { useState } from "react";
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { mensagemDeErro } from "../api/erros";
import { AlertaDeErro, Espera, RotuloDeFiltro, estiloDeFiltro } from "../componentes/comuns";
import { dataIso, formatarData } from "../formatadores";
import { apiFinanceira, rotuloDaForma } from "./api";
import { centavos, moeda } from "./dinheiro";

export default function Extrato() {
  const hoje = new Date();
  const [inicio, setInicio] = useState(dataIso(new Date(hoje.getFullYear(), hoje.getMonth(), 1)));
  const [fim, setFim] = useState(dataIso(hoje));
  const [tipo, setTipo] = useState("");
  const [page, setPage] = useState(1);
  const linhas = useQuery({
    queryKey: ["financeiro", "extrato", inicio, fim, tipo, page],
    queryFn: () => apiFinanceira.transacoes({ inicio: inicio || undefined, fim: fim || undefined, tipo: tipo || undefined, page }),
    placeholderData: keepPreviousData,
  });
  const totais = useQuery({
    queryKey: ["financeiro", "extrato", "totais", inicio, fim],
    queryFn: () => apiFinanceira.totais({ inicio: inicio || undefined, fim: fim || undefined }),
  });
  const entrou = centavos(totais.data?.entrou);
  const saiu = centavos(totais.data?.saiu);
  const pag = linhas.data?.paginacao;

  return (
    <div className="space-y-3">
      <div className="flex flex-wrap items-end gap-3">
        <RotuloDeFiltro texto="De">
          <input type="date" className={estiloDeFiltro} value={inicio} onChange={(e) => (setInicio(e.target.value), setPage(1))} />
        </RotuloDeFiltro>
        <RotuloDeFiltro texto="até">
          <input type="date" className={estiloDeFiltro} value={fim} onChange={(e) => (setFim(e.target.value), setPage(1))} />
        </RotuloDeFiltro>
        <RotuloDeFiltro texto="Mostrar">
          <select className={estiloDeFiltro} value={tipo} onChange={(e) => (setTipo(e.target.value), setPage(1))}>
            <option value="">Entradas e saídas</option>
            <option value="RECEBIMENTO">Só entradas</option>
            <option value="PAGAMENTO">Só saídas</option>
          </select>
        </RotuloDeFiltro>
        {totais.data && (
          <p className="ml-auto text-sm" data-testid="totais-do-extrato">
            Entrou {moeda(entrou)} · Saiu {moeda(saiu)} ·{" "}
            <span className={entrou - saiu < 0 ? "font-semibold text-red-700" : undefined}>Resultado {moeda(entrou - saiu)}</span>
          </p>
        )}
      </div>
      {linhas.isPending ? (
        <Espera />
      ) : linhas.isError ? (
        <AlertaDeErro>{mensagemDeErro(linhas.error)}</AlertaDeErro>
      ) : linhas.data.itens.length === 0 ? (
        <p className="text-slate-600">Nenhum pagamento ou recebimento no período.</p>
      ) : (
        <table className="w-full text-sm" aria-label="Extrato">
          <thead>
            <tr className="text-left text-slate-500">
              <th>Data</th>
              <th>Descrição</th>
              <th>Categoria</th>
              <th>Forma</th>
              <th className="text-right">Valor</th>
            </tr>
          </thead>
          <tbody>
            {linhas.data.itens.map((t) => {
              const estornada = !!t.estornada_em;
              const entrada = t.tipo === "RECEBIMENTO";
              return (
                <tr key={t.id} className={"border-t border-slate-200 " + (estornada ? "opacity-60" : "")} data-estornada={estornada || undefined}>
                  <td>{formatarData(t.data)}</td>
                  <td>
                    <span className={estornada ? "line-through" : undefined}>{t.descricao ?? "—"}</span>
                    {estornada && (
                      <span className="block text-xs">
                        Estornado{t.motivo_estorno ? ` — ${t.motivo_estorno}` : ""}
                      </span>
                    )}
                  </td>
                  <td>{t.categoria ?? "—"}</td>
                  <td>{rotuloDaForma(t.forma)}</td>
                  <td
                    className={
                      "text-right tabular-nums " + (entrada ? "text-emerald-700" : "text-red-700") + (estornada ? " line-through" : "")
                    }
                  >
                    {entrada ? "+ " : "− "}
                    {moeda(centavos(t.valor_efetivo))}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      {pag && pag.total_pages > 1 && (
        <div className="flex items-center justify-between text-sm">
          <span>
            página {pag.page} de {pag.total_pages}
          </span>
          <div className="flex gap-2">
            <button type="button" className="botao-secundario h-8" disabled={page <= 1} onClick={() => setPage(page - 1)}>
              Anterior
            </button>
            <button type="button" className="botao-secundario h-8" disabled={page >= pag.total_pages} onClick={() => setPage(page + 1)}>
              Próxima
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
