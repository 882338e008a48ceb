import { useState } from "react";
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { mensagemDeErro } from "../api/erros";
import { AlertaDeErro, Espera } from "../componentes/comuns";
import { agruparDe4, formatarDataHora, formatarMoeda } from "../formatadores";
import { apiFiscal, chavesFiscais, type Modelo } from "./api";
import DetalheDoDocumento from "./DetalheDoDocumento";
import { BotaoPacoteDoContador } from "./PacoteDoContador";
import { nomeDoModelo, soDigitos, STATUS_DO_DOCUMENTO } from "./regras";
import { SeloFiscal } from "./SeloFiscal";

export const POR_PAGINA = 20;

interface Filtros {
  status: string;
  chave: string;
  inicio: string;
  fim: string;
}

export default function AbaDocumentos({ statusInicial = "" }: { statusInicial?: string }) {
  const [modelo, setModelo] = useState<Modelo>(65);
  const [pagina, setPagina] = useState(1);
  const [filtros, setFiltros] = useState<Filtros>({ status: statusInicial, chave: "", inicio: "", fim: "" });
  const [chaveDigitada, setChaveDigitada] = useState("");
  const [aberto, setAberto] = useState<string | null>(null);
  const filtrar = (m: Partial<Filtros>) => {
    setFiltros((f) => ({ ...f, ...m }));
    setPagina(1);
  };
  const chaveDaConsulta = { ...filtros, page: pagina };
  const lista = useQuery({
    queryKey: chavesFiscais.documentos(modelo, chaveDaConsulta),
    queryFn: ({ signal }) => apiFiscal.documentos({ ...chaveDaConsulta, modelo, limit: POR_PAGINA }, signal),
    staleTime: 30_000,
    refetchInterval: 60_000,
    placeholderData: keepPreviousData,
  });
  const pag = lista.data?.paginacao;

  return (
    <div className="space-y-4">
      <div role="radiogroup" aria-label="Modelo" className="inline-flex rounded-lg border border-slate-300 p-0.5 dark:border-slate-600">
        {([65, 55] as Modelo[]).map((m) => (
          <button
            key={m}
            type="button"
            role="radio"
            aria-checked={modelo === m}
            className={"rounded-md px-4 py-1.5 text-sm font-medium " + (modelo === m ? "bg-marca-700 text-white" : "text-slate-700 dark:text-slate-300")}
            onClick={() => setModelo(m)}
          >
            {nomeDoModelo(m)}
          </button>
        ))}
      </div>
      <div className="flex flex-wrap items-end gap-3">
        <form
          className="flex items-end gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            filtrar({ chave: chaveDigitada });
          }}
        >
          <label className="block">
            <span className="mb-1 block text-sm font-medium">Chave de acesso</span>
            <input
              className="entrada w-[26rem] max-w-full font-mono tabular-nums"
              inputMode="numeric"
              placeholder="44 dígitos"
              value={chaveDigitada}
              onChange={(e) => setChaveDigitada(soDigitos(e.target.value, 44))}
            />
          </label>
          <button type="submit" className="botao-secundario">
            Buscar
          </button>
        </form>
        <label className="block">
          <span className="mb-1 block text-sm font-medium">Situação</span>
          <select className="entrada" value={filtros.status} onChange={(e) => filtrar({ status: e.target.value })}>
            <option value="">Todas</option>
            {STATUS_DO_DOCUMENTO.map((s) => (
              <option key={s.valor} value={s.valor}>
                {s.rotulo}
              </option>
            ))}
          </select>
        </label>
        <label className="block">
          <span className="mb-1 block text-sm font-medium">De</span>
          <input type="date" className="entrada" value={filtros.inicio} onChange={(e) => filtrar({ inicio: e.target.value })} />
        </label>
        <label className="block">
          <span className="mb-1 block text-sm font-medium">Até</span>
          <input type="date" className="entrada" value={filtros.fim} onChange={(e) => filtrar({ fim: e.target.value })} />
        </label>
        <button
          type="button"
          className="botao-secundario"
          onClick={() => {
            setChaveDigitada("");
            filtrar({ status: "", chave: "", inicio: "", fim: "" });
          }}
        >
          Limpar
        </button>
        <BotaoPacoteDoContador />
      </div>

      {lista.isPending ? (
        <Espera />
      ) : lista.isError ? (
        <AlertaDeErro>{mensagemDeErro(lista.error)}</AlertaDeErro>
      ) : lista.data.itens.length === 0 ? (
        <div className="cartao p-10 text-center">
          <p className="font-medium">Nenhuma {nomeDoModelo(modelo)} nesta seleção</p>
          <p className="text-slate-500">As notas nascem da venda; este é o acompanhamento do que já foi transmitido.</p>
        </div>
      ) : (
        <div className="cartao overflow-x-auto">
          <table className="w-full text-[15px]" aria-label="Documentos fiscais">
            <thead className="text-left text-sm text-slate-500">
              <tr>
                <th className="px-3 py-2">Número</th>
                <th>Série</th>
                <th>Data</th>
                <th>Destinatário</th>
                <th className="text-right">Valor</th>
                <th className="pl-4">Situação</th>
              </tr>
            </thead>
            <tbody>
              {lista.data.itens.map((d) => (
                <tr
                  key={d.id}
                  className="cursor-pointer border-t border-slate-100 hover:bg-slate-50 dark:border-slate-700 dark:hover:bg-slate-800"
                  onClick={() => setAberto(d.id)}
                >
                  <td className="px-3 py-2 font-medium tabular-nums">{d.numero ?? "—"}</td>
                  <td className="tabular-nums">{d.serie}</td>
                  <td>{formatarDataHora(d.autorizado_em || d.created_at)}</td>
                  <td>
                    <span className="block">{d.destinatario || "Consumidor não identificado"}</span>
                    {d.chave && <span className="block font-mono text-xs text-slate-500">{agruparDe4(d.chave)}</span>}
                  </td>
                  <td className="text-right tabular-nums">{formatarMoeda(d.valor_total)}</td>
                  <td className="pl-4">
                    <span className="flex flex-wrap items-center gap-1.5">
                      <SeloFiscal status={d.status} />
                      {d.ambiente === "HOMOLOGACAO" && <span className="text-xs text-slate-500">homologação</span>}
                    </span>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {pag && pag.total_pages > 1 && (
        <div className="flex items-center justify-between text-sm">
          <span data-testid="paginacao">
            {pag.total} {pag.total === 1 ? "documento" : "documentos"} · página {pag.page} de {pag.total_pages}
          </span>
          <span className="flex gap-2">
            <button type="button" className="botao-secundario" disabled={pagina <= 1} onClick={() => setPagina((p) => p - 1)}>
              Anterior
            </button>
            <button type="button" className="botao-secundario" disabled={pagina >= pag.total_pages} onClick={() => setPagina((p) => p + 1)}>
              Próxima
            </button>
          </span>
        </div>
      )}
      <p className="text-sm text-slate-500">Notas de serviço (NFS-e) não são emitidas por este sistema.</p>
      <DetalheDoDocumento id={aberto} aoFechar={() => setAberto(null)} />
    </div>
  );
}
