import { useState } from "react";
import { keepPreviousData, useQuery, useQueryClient } from "@tanstack/react-query";
import { Trash2 } from "lucide-react";
import { mensagemDeErro } from "../api/erros";
import { AlertaDeErro, Espera } from "../componentes/comuns";
import { moedaDeTexto } from "../componentes/decimais";
import { formatarDataHora } from "../formatadores";
import { usePode } from "../sessao/sessao";
import { apiFiscal, chavesFiscais, type NotaAvulsa } from "./api";
import { rotuloDoSubtipo, rotuloDoTipo } from "./avulsa";

const FILTROS = [
  { status: "", rotulo: "Todas", vazio: "ainda" },
  { status: "RASCUNHO", rotulo: "Rascunhos", vazio: "em rascunho" },
  { status: "EMITIDA", rotulo: "Emitidas", vazio: "emitida" },
];

const REJEITADAS = new Set(["REJEITADO", "DENEGADO"]);

function CelulaDaNota({ n }: { n: NotaAvulsa }) {
  if (n.status === "EMITIDA" && n.documento) {
    return (
      <span>
        nº {n.documento.numero}
        {n.pendencia && (
          <span className="ml-2 rounded bg-amber-100 px-1.5 text-xs font-medium text-amber-900" title={n.pendencia}>
            pendência
          </span>
        )}
      </span>
    );
  }
  if (n.documento && REJEITADAS.has(n.documento.status)) {
    return <span title={n.documento.motivo_rejeicao ?? undefined}>rascunho · rejeitada na última tentativa</span>;
  }
  return <span>rascunho</span>;
}

/** The standalone NF-e list; the editor itself is opened by the page, which also owns "Nova NF-e". */
export default function AbaAvulsas({ aoAbrir }: { aoAbrir: (id: string) => void }) {
  const pode = usePode();
  const cache = useQueryClient();
  const [filtro, setFiltro] = useState("");
  const [falha, setFalha] = useState<string | null>(null);
  const lista = useQuery({
    queryKey: chavesFiscais.avulsas(filtro),
    queryFn: ({ signal }) => apiFiscal.avulsas(filtro, signal),
    staleTime: 15_000,
    placeholderData: keepPreviousData,
  });
  const vazio = FILTROS.find((f) => f.status === filtro)!.vazio;

  async function excluir(id: string) {
    setFalha(null);
    try {
      await apiFiscal.excluirAvulsa(id);
      await cache.invalidateQueries({ queryKey: ["fiscal", "avulsas"] });
    } catch (e) {
      setFalha(mensagemDeErro(e));
    }
  }

  return (
    <div className="space-y-4">
      <div role="radiogroup" aria-label="Situação" className="inline-flex rounded-lg border border-slate-300 p-0.5 dark:border-slate-600">
        {FILTROS.map((f) => (
          <button
            key={f.status}
            type="button"
            role="radio"
            aria-checked={filtro === f.status}
            className={"rounded-md px-4 py-1.5 text-sm font-medium " + (filtro === f.status ? "bg-marca-700 text-white" : "text-slate-700 dark:text-slate-300")}
            onClick={() => setFiltro(f.status)}
          >
            {f.rotulo}
          </button>
        ))}
      </div>
      {falha && <AlertaDeErro>{falha}</AlertaDeErro>}
      {lista.isPending ? (
        <Espera />
      ) : lista.isError ? (
        <AlertaDeErro>{mensagemDeErro(lista.error)}</AlertaDeErro>
      ) : (lista.data ?? []).length === 0 ? (
        <p className="text-slate-500">
          Nenhuma NF-e avulsa {vazio}. Use "Nova NF-e" para remessa, devolução de compra ou venda fora do PDV.
        </p>
      ) : (
        <div className="cartao overflow-x-auto">
          <table className="w-full text-[15px]" aria-label="Notas avulsas">
            <thead className="text-left text-sm text-slate-500">
              <tr>
                <th className="px-3 py-2">Operação</th>
                <th>Destinatário</th>
                <th>Nota</th>
                <th className="text-right">Total</th>
                <th className="px-3">Alterada</th>
                <th className="pr-3" />
              </tr>
            </thead>
            <tbody>
              {lista.data!.map((n) => (
                <tr key={n.id} className="cursor-pointer border-t border-slate-100 hover:bg-slate-50 dark:border-slate-700 dark:hover:bg-slate-800" onClick={() => aoAbrir(n.id)}>
                  <td className="px-3 py-2">
                    <span className="block">
                      {rotuloDoTipo(n.tipo)}
                      {n.tipo === "REMESSA" && n.subtipo ? " · " + rotuloDoSubtipo(n.subtipo) : ""}
                    </span>
                    <span className="block text-sm text-slate-500">{n.natureza_operacao}</span>
                  </td>
                  <td>{n.participante?.nome ?? "—"}</td>
                  <td>
                    <CelulaDaNota n={n} />
                  </td>
                  <td className="text-right tabular-nums">{moedaDeTexto(n.totais?.nota)}</td>
                  <td className="px-3">{formatarDataHora(n.updated_at)}</td>
                  <td className="pr-3 text-right">
                    {n.status === "RASCUNHO" && pode("fiscal.nfe.emit") && (
                      <button
                        type="button"
                        className="botao-icone"
                        aria-label="Excluir rascunho"
                        title="Excluir rascunho"
                        onClick={(e) => {
                          e.stopPropagation();
                          void excluir(n.id);
                        }}
                      >
                        <Trash2 className="size-4" />
                      </button>
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}
