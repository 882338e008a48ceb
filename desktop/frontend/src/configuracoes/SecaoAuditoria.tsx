import { Fragment, useState } from "react";
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { ChevronDown, ChevronRight } from "lucide-react";
import { clienteApi } from "../api/cliente";
import { mensagemDeErro } from "../api/erros";
import { AlertaDeErro, Espera, RotuloDeFiltro, estiloDeFiltro } from "../componentes/comuns";
import { dataIso, formatarDataHora, inicioDoDiaLocal } from "../formatadores";
import { usePode } from "../sessao/sessao";
import { OPCOES_DE_ACAO, acaoMarcada, rotuloDaAcao } from "./rotulos";
import type { RegistroDeAuditoria, Usuario } from "./tipos";

export interface FiltroDeAuditoria {
  page: number;
  inicio?: string;
  fim?: string;
  acao?: string;
  user_id?: string;
  entidade?: string;
}

/** The days of the filter are this computer's calendar days, sent with its offset. */
export function parametrosDaAuditoria(f: FiltroDeAuditoria) {
  return {
    limit: 50,
    ...f,
    inicio: f.inicio ? inicioDoDiaLocal(f.inicio) : undefined,
    fim: f.fim ? inicioDoDiaLocal(f.fim) : undefined,
  };
}

/** How a changed value reads in the detail table. */
export function valorDeAuditoria(v: unknown): string {
  if (v === null || v === undefined || v === "") return "—";
  if (typeof v === "boolean") return v ? "sim" : "não";
  if (typeof v === "object") return JSON.stringify(v);
  return String(v);
}

export function resumoDoRegistro(r: RegistroDeAuditoria): string {
  if (r.descricao) return " · " + r.descricao;
  const campos = (r.alteracoes ?? []).map((a) => a.campo);
  return campos.length > 0 ? " · " + campos.join(", ") : "";
}

export function rodapeDoRegistro(r: RegistroDeAuditoria): string {
  const partes: string[] = [];
  if (r.metodo || r.rota) partes.push([r.metodo, r.rota].filter(Boolean).join(" "));
  if (r.ip) partes.push("IP " + r.ip);
  if (r.entity_id) partes.push("id " + r.entity_id);
  return partes.join(" · ");
}

function Detalhe({ r }: { r: RegistroDeAuditoria }) {
  const rodape = rodapeDoRegistro(r);
  return (
    <div className="space-y-3 bg-slate-50 px-4 py-3 dark:bg-slate-900/50">
      {(r.alteracoes ?? []).length > 0 && (
        <table className="text-sm">
          <tbody>
            {(r.alteracoes ?? []).map((a) => (
              <tr key={a.campo}>
                <td className="py-0.5 pr-4 align-top font-mono text-slate-600 dark:text-slate-400">{a.campo}</td>
                <td className="py-0.5 pr-2 align-top break-all text-red-700 line-through decoration-red-400 dark:text-red-400">{valorDeAuditoria(a.de)}</td>
                <td className="py-0.5 pr-2 text-slate-400">→</td>
                <td className="py-0.5 align-top break-all text-emerald-800 dark:text-emerald-400">{valorDeAuditoria(a.para)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {rodape && <div className="font-mono text-xs break-all text-slate-500">{rodape}</div>}
    </div>
  );
}

export default function SecaoAuditoria() {
  const pode = usePode();
  const hoje = dataIso();
  const [filtro, setFiltro] = useState<FiltroDeAuditoria>({ page: 1, inicio: hoje, fim: hoje });
  const [entidade, setEntidade] = useState("");
  const [aberto, setAberto] = useState<number | null>(null);

  const mudar = (parte: Partial<FiltroDeAuditoria>) => {
    setAberto(null);
    setFiltro((f) => ({ ...f, ...parte, page: parte.page ?? 1 }));
  };

  const consulta = useQuery({
    queryKey: ["configuracoes", "auditoria", filtro],
    queryFn: ({ signal }) =>
      clienteApi.listar<RegistroDeAuditoria>("/auditoria", { params: parametrosDaAuditoria(filtro), sinal: signal }),
    placeholderData: keepPreviousData,
  });
  const usuarios = useQuery({
    queryKey: ["configuracoes", "usuarios", { limite: 50 }],
    queryFn: ({ signal }) => clienteApi.listar<Usuario>("/usuarios", { params: { limit: 50 }, sinal: signal }),
    enabled: pode("users.read"),
  });

  const aplicarEntidade = () => {
    const t = entidade.trim();
    if (t !== (filtro.entidade ?? "")) mudar({ entidade: t || undefined });
  };

  return (
    <div className="space-y-4">
      <div className="cartao grid gap-3 p-4 sm:grid-cols-2 lg:grid-cols-5">
        <RotuloDeFiltro texto="De">
          <input type="date" className={estiloDeFiltro} value={filtro.inicio ?? ""} onChange={(e) => mudar({ inicio: e.target.value || undefined })} />
        </RotuloDeFiltro>
        <RotuloDeFiltro texto="Até">
          <input type="date" className={estiloDeFiltro} value={filtro.fim ?? ""} onChange={(e) => mudar({ fim: e.target.value || undefined })} />
        </RotuloDeFiltro>
        <RotuloDeFiltro texto="Ação">
          <select className={estiloDeFiltro} value={filtro.acao ?? ""} onChange={(e) => mudar({ acao: e.target.value || undefined })}>
            <option value="">Todas</option>
            {OPCOES_DE_ACAO.map((o) => (
              <option key={o.valor} value={o.valor}>
                {o.rotulo}
              </option>
            ))}
          </select>
        </RotuloDeFiltro>
        {pode("users.read") && (
          <RotuloDeFiltro texto="Usuário">
            <select className={estiloDeFiltro} value={filtro.user_id ?? ""} onChange={(e) => mudar({ user_id: e.target.value || undefined })}>
              <option value="">Todos</option>
              {(usuarios.data?.itens ?? []).map((u) => (
                <option key={u.id} value={u.id}>
                  {u.nome}
                </option>
              ))}
            </select>
          </RotuloDeFiltro>
        )}
        <RotuloDeFiltro texto="Entidade">
          <input
            className={estiloDeFiltro}
            value={entidade}
            placeholder="products, sales…"
            onChange={(e) => setEntidade(e.target.value)}
            onBlur={aplicarEntidade}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                aplicarEntidade();
              }
            }}
          />
        </RotuloDeFiltro>
      </div>
      {consulta.isPending ? (
        <Espera />
      ) : consulta.isError ? (
        <AlertaDeErro>{mensagemDeErro(consulta.error)}</AlertaDeErro>
      ) : consulta.data.itens.length === 0 ? (
        <p className="cartao px-4 py-8 text-center text-slate-500">Nenhum registro nesta seleção.</p>
      ) : (
        <div className="cartao overflow-x-auto">
          <table className="w-full min-w-[640px] table-fixed text-left text-[15px]">
            <thead className="border-b border-slate-200 text-xs tracking-wide text-slate-500 uppercase dark:border-slate-700">
              <tr>
                <th className="w-40 px-4 py-2.5 font-semibold">Quando</th>
                <th className="w-32 px-4 py-2.5 font-semibold">Usuário</th>
                <th className="w-44 px-4 py-2.5 font-semibold">Ação</th>
                <th className="px-4 py-2.5 font-semibold">O quê</th>
                <th className="w-10" />
              </tr>
            </thead>
            <tbody className="divide-y divide-slate-200 dark:divide-slate-700">
              {consulta.data.itens.map((r) => {
                const estaAberto = aberto === r.id;
                return (
                  <Fragment key={r.id}>
                    <tr
                      className="cursor-pointer hover:bg-slate-50 dark:hover:bg-slate-700/30"
                      onClick={() => setAberto(estaAberto ? null : r.id)}
                      aria-expanded={estaAberto}
                      tabIndex={0}
                      onKeyDown={(e) => {
                        if (e.key === "Enter" || e.key === " ") {
                          e.preventDefault();
                          setAberto(estaAberto ? null : r.id);
                        }
                      }}
                    >
                      <td className="px-4 py-2.5 whitespace-nowrap text-slate-600 tabular-nums dark:text-slate-400">{formatarDataHora(r.created_at)}</td>
                      <td className="truncate px-4 py-2.5">{r.usuario || "sistema"}</td>
                      <td className="px-4 py-2.5">
                        <span
                          className={
                            "selo " +
                            (acaoMarcada(r.acao)
                              ? "bg-red-100 text-red-800 dark:bg-red-900/50 dark:text-red-200"
                              : "bg-slate-100 text-slate-700 dark:bg-slate-700 dark:text-slate-200")
                          }
                        >
                          {rotuloDaAcao(r.acao)}
                        </span>
                      </td>
                      <td className="truncate px-4 py-2.5" title={r.entidade + resumoDoRegistro(r)}>
                        <span className="font-mono text-sm">{r.entidade}</span>
                        <span className="text-slate-600 dark:text-slate-400">{resumoDoRegistro(r)}</span>
                      </td>
                      <td className="px-2 text-slate-400">
                        {estaAberto ? <ChevronDown className="size-4" aria-hidden /> : <ChevronRight className="size-4" aria-hidden />}
                      </td>
                    </tr>
                    {estaAberto && (
                      <tr>
                        <td colSpan={5} className="p-0">
                          <Detalhe r={r} />
                        </td>
                      </tr>
                    )}
                  </Fragment>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
      {consulta.data && consulta.data.paginacao.total_pages > 1 && (
        <div className="flex items-center justify-between gap-3 text-sm text-slate-600 dark:text-slate-400">
          <span>
            {consulta.data.paginacao.total + " registros · página " + filtro.page + " de " + consulta.data.paginacao.total_pages}
          </span>
          <div className="flex gap-2">
            <button type="button" className="botao-secundario h-9" disabled={filtro.page <= 1} onClick={() => mudar({ page: filtro.page - 1 })}>
              Anterior
            </button>
            <button
              type="button"
              className="botao-secundario h-9"
              disabled={filtro.page >= consulta.data.paginacao.total_pages}
              onClick={() => mudar({ page: filtro.page + 1 })}
            >
              Próxima
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
