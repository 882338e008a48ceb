import { useRef, useState } from "react";
import { keepPreviousData, useQuery, useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "react-router";
import { Loader2 } from "lucide-react";
import { mensagemDeErro } from "../api/erros";
import { FORMAS_A_PRAZO, rotuloDaForma } from "../caixa/rotulos";
import { AlertaDeErro, CabecalhoDaPagina, Espera } from "../componentes/comuns";
import { Dialogo } from "../componentes/Dialogo";
import TitulosDaOrigem from "../financeiro/TitulosDaOrigem";
import { dataIso, formatarDataHora, formatarMoeda, formatarNumero } from "../formatadores";
import { imprimirNfce, StatusDaImpressao, useImpressao } from "../pdv/Pagamento";
import { centavos, montarComprovante } from "../pdv/regras";
import { imprimirComprovante, noAplicativo } from "../ponte";
import { useSessao } from "../sessao/estadoDaSessao";
import { usePode } from "../sessao/sessao";
import { apiDeVendas, vendaAberta, vendaAbertaConferida, type Venda } from "./api";
import { apiFiscal } from "../fiscal/api";
import DetalheDoDocumento from "../fiscal/DetalheDoDocumento";
import { SeloFiscal } from "../fiscal/SeloFiscal";

const SITUACOES: [string, string][] = [
  ["", "Todas"],
  ["FINALIZADA", "Finalizadas"],
  ["ABERTA", "Abertas"],
  ["CANCELADA", "Canceladas"],
  ["DEVOLVIDA", "Devolvidas"],
];

const SELOS: Record<string, [string, string]> = {
  ABERTA: ["Aberta", "bg-amber-100 text-amber-900"],
  FINALIZADA: ["Finalizada", "bg-emerald-100 text-emerald-800"],
  CANCELADA: ["Cancelada", "bg-red-100 text-red-800"],
  DEVOLVIDA: ["Devolvida", "bg-slate-200 text-slate-700"],
};

function SeloDaVenda({ status }: { status: string }) {
  const [rot, cor] = SELOS[status] ?? [status, "bg-slate-200"];
  return <span className={"selo " + cor}>{rot}</span>;
}

/** Six days ago to today, in the shop's local days. */
export function periodoPadrao(hoje = new Date()): { inicio: string; fim: string } {
  const antes = new Date(hoje.getFullYear(), hoje.getMonth(), hoje.getDate() - 6);
  return { inicio: dataIso(antes), fim: dataIso(hoje) };
}

export function numeroDaLista(v: Pick<Venda, "numero" | "numero_reservado">): string {
  if (v.numero) return String(v.numero);
  if (v.numero_reservado) return v.numero_reservado + "*";
  return "—";
}

export default function Vendas() {
  const [filtros, setFiltros] = useState(() => ({ ...periodoPadrao(), status: "", numero: "", page: 1 }));
  const [aberta, setAberta] = useState<string | null>(null);
  const mudar = (m: Partial<typeof filtros>) => setFiltros((f) => ({ ...f, ...m, page: 1 }));
  const lista = useQuery({
    queryKey: ["vendas", "lista", filtros],
    queryFn: ({ signal }) => apiDeVendas.listar({ ...filtros, limit: 20 }, signal),
    staleTime: 30_000,
    placeholderData: keepPreviousData,
  });
  const pag = lista.data?.paginacao;
  return (
    <div className="space-y-5">
      <CabecalhoDaPagina titulo="Vendas" descricao="Histórico do movimento, com o detalhe de cada cupom." />
      <div className="flex flex-wrap items-end gap-3">
        <label className="block">
          <span className="mb-1 block text-sm font-medium">De</span>
          <input type="date" className="entrada" value={filtros.inicio} onChange={(e) => mudar({ inicio: e.target.value })} />
        </label>
        <label className="block">
          <span className="mb-1 block text-sm font-medium">Até</span>
          <input type="date" className="entrada" value={filtros.fim} onChange={(e) => mudar({ fim: e.target.value })} />
        </label>
        <label className="block">
          <span className="mb-1 block text-sm font-medium">Situação</span>
          <select className="entrada" value={filtros.status} onChange={(e) => mudar({ status: e.target.value })}>
            {SITUACOES.map(([v, r]) => <option key={v} value={v}>{r}</option>)}
          </select>
        </label>
        <label className="block">
          <span className="mb-1 block text-sm font-medium">Número</span>
          <input className="entrada w-36" inputMode="numeric" placeholder="nº do cupom" value={filtros.numero} onChange={(e) => mudar({ numero: e.target.value.replace(/\D/g, "") })} />
        </label>
        <button type="button" className="botao-secundario" onClick={() => setFiltros({ ...periodoPadrao(), status: "", numero: "", page: 1 })}>Limpar</button>
      </div>
      {lista.isPending ? (
        <Espera />
      ) : lista.isError ? (
        <AlertaDeErro>{mensagemDeErro(lista.error)}</AlertaDeErro>
      ) : lista.data.itens.length === 0 ? (
        <div className="cartao p-10 text-center">
          <p className="font-medium">Nenhuma venda no período</p>
          <p className="text-slate-500">Ajuste as datas ou a situação para encontrar o que procura.</p>
        </div>
      ) : (
        <div className="cartao overflow-x-auto">
          <table className="w-full text-[15px]">
            <thead className="text-left text-sm text-slate-500">
              <tr><th className="px-3 py-2">Nº</th><th>Data</th><th>Cliente</th><th>Operador</th><th>Situação</th><th className="pr-3 text-right">Total</th></tr>
            </thead>
            <tbody>
              {lista.data.itens.map((v) => (
                <tr key={v.id} className="cursor-pointer border-t border-slate-100 hover:bg-slate-50 dark:border-slate-700 dark:hover:bg-slate-800" onClick={() => setAberta(v.id)}>
                  <td className="px-3 py-2 font-medium">{numeroDaLista(v)}</td>
                  <td>{formatarDataHora(v.finalizada_em || v.created_at)}</td>
                  <td>{v.cliente || "Não identificado"}</td>
                  <td>{v.operador || "—"}</td>
                  <td><SeloDaVenda status={v.status} /></td>
                  <td className="pr-3 text-right tabular-nums">{formatarMoeda(v.total)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {pag && pag.total_pages > 1 && (
        <div className="flex items-center justify-between text-sm">
          <span>{pag.total} {pag.total === 1 ? "venda" : "vendas"} · página {pag.page} de {pag.total_pages}</span>
          <span className="flex gap-2">
            <button type="button" className="botao-secundario" disabled={filtros.page <= 1} onClick={() => setFiltros((f) => ({ ...f, page: f.page - 1 }))}>Anterior</button>
            <button type="button" className="botao-secundario" disabled={filtros.page >= pag.total_pages} onClick={() => setFiltros((f) => ({ ...f, page: f.page + 1 }))}>Próxima</button>
          </span>
        </div>
      )}
      {aberta && <DetalheDaVenda id={aberta} aoFechar={() => setAberta(null)} />}
    </div>
  );
}

interface DocumentoDaVenda {
  id: string;
  modelo: number;
  numero?: number | null;
  serie?: number | null;
  status: string;
}

const VIVOS = ["AUTORIZADO", "PENDENTE", "PROCESSANDO", "CONTINGENCIA"];
function DetalheDaVenda({ id, aoFechar }: { id: string; aoFechar: () => void }) {
  const pode = usePode();
  const cache = useQueryClient();
  const navegar = useNavigate();
  const empresa = useSessao((s) => s.usuario?.empresa);
  const consulta = useQuery({ queryKey: ["venda", "detalhe", id], queryFn: ({ signal }) => apiDeVendas.buscar(id, signal) });
  const podeFiscal = pode("fiscal.documents.read");
  const docs = useQuery({
    queryKey: ["fiscal", "documentos", id],
    queryFn: ({ signal }) => apiFiscal.daVenda(id, signal),
    enabled: podeFiscal && !!consulta.data && consulta.data.status !== "ABERTA",
    retry: false,
  });
  const [erro, setErro] = useState<string | null>(null);
  const [erroEmissao, setErroEmissao] = useState<string | null>(null);
  const [emitindo, setEmitindo] = useState<number | null>(null);
  const [acao, setAcao] = useState<"reabrir" | "cancelar" | null>(null);
  const [documentoAberto, setDocumentoAberto] = useState<string | null>(null);
  const chaves = useRef<Record<number, string>>({ 65: crypto.randomUUID(), 55: crypto.randomUUID() });
  const { impressao, imprimir, imprimindo } = useImpressao();
  const v = consulta.data;
  const lista: DocumentoDaVenda[] = docs.data ?? [];
  const vivo = (modelo?: number) => lista.some((d) => VIVOS.includes(d.status) && (modelo === undefined || d.modelo === modelo));
  const temVivo = vivo();
  const finalizada = v?.status === "FINALIZADA";
  const noApp = noAplicativo();

  const invalidar = (grupos: string[]) => grupos.forEach((g) => void cache.invalidateQueries({ queryKey: [g] }));

  const reabrir = async () => {
    if (!v) return;
    setErro(null);
    const outra = await vendaAbertaConferida();
    if (outra && outra !== v.id) {
      setErro("Há outra venda em andamento no PDV. Finalize ou cancele aquela antes de reabrir esta.");
      return;
    }
    if (!window.confirm(`Reabrir a venda nº ${v.numero ?? "—"} para editar? O estoque volta, o dinheiro sai do caixa e ela vai para o PDV para ser finalizada de novo.`)) return;
    setAcao("reabrir");
    try {
      const r = await apiDeVendas.reabrir(v.id);
      invalidar(["vendas", "venda", "estoque", "financeiro", "caixa", "dashboard"]);
      vendaAberta.getState().definir(r.id);
      aoFechar();
      navegar("/pdv");
    } catch (e) {
      setErro(mensagemDeErro(e));
    } finally {
      setAcao(null);
    }
  };

  const cancelar = async () => {
    if (!v) return;
    setErro(null);
    const motivo = window.prompt(`Cancelar a venda nº ${v.numero ?? "—"}? O estoque volta e o valor sai do caixa.\n\nMotivo:`);
    if (!motivo || motivo.trim().length < 3) return;
    setAcao("cancelar");
    try {
      await apiDeVendas.cancelar(v.id, motivo.trim());
      invalidar(["vendas", "venda", "dashboard", "caixa"]);
      aoFechar();
    } catch (e) {
      setErro(mensagemDeErro(e));
    } finally {
      setAcao(null);
    }
  };

  const emitir = async (modelo: 65 | 55) => {
    if (!v) return;
    setErroEmissao(null);
    setEmitindo(modelo);
    try {
      const d = await apiFiscal.emitir(v.id, modelo, chaves.current[modelo]);
      chaves.current[d.modelo ?? modelo] = crypto.randomUUID();
      invalidar(["fiscal"]);
      // a rejection's reason, or the new note's actions, are in the note's own detail
      setDocumentoAberto(d.id);
    } catch (e) {
      setErroEmissao(mensagemDeErro(e));
    } finally {
      setEmitindo(null);
    }
  };

  const nfceAutorizada = lista.find((d) => d.modelo === 65 && d.status === "AUTORIZADO");
  const pagamentos = v?.pagamentos ?? [];
  const aPrazo = pagamentos.some((x) => FORMAS_A_PRAZO.includes(x.forma));

  return (
    <Dialogo titulo={`Venda nº ${v?.numero ?? "—"}`} aberto aoFechar={aoFechar} largura="w-[min(960px,calc(100vw-2rem))]">
      {consulta.isPending ? (
        <Espera />
      ) : consulta.isError ? (
        <AlertaDeErro>{mensagemDeErro(consulta.error)}</AlertaDeErro>
      ) : (
        <div className="space-y-5">
          <div className="flex flex-wrap items-center gap-x-6 gap-y-1 text-sm">
            <SeloDaVenda status={v!.status} />
            <span>Data: {formatarDataHora(v!.finalizada_em || v!.created_at)}</span>
            <span>Cliente: {v!.cliente || "Não identificado"}</span>
            <span>Operador: {v!.operador || "—"}</span>
            <span>Caixa: {v!.caixa || "—"}</span>
          </div>
          <table className="w-full text-sm">
            <thead className="text-left text-slate-500">
              <tr><th>#</th><th>Produto</th><th className="text-right">Qtd</th><th className="text-right">Unitário</th><th className="text-right">Total</th></tr>
            </thead>
            <tbody>
              {(v!.itens ?? []).map((i) => (
                <tr key={i.id} className="border-t border-slate-100 dark:border-slate-700">
                  <td className="py-1">{i.sequencia}</td>
                  <td>
                    <span className="block">{i.descricao}</span>
                    <span className="text-xs text-slate-500">
                      {i.codigo}
                      {(centavos(i.desconto) ?? 0) > 0 && " · desconto " + formatarMoeda(i.desconto)}
                      {Number(i.quantidade_devolvida) > 0 && " · devolvido " + formatarNumero(i.quantidade_devolvida)}
                    </span>
                  </td>
                  <td className="text-right">{formatarNumero(i.quantidade)} {i.unidade}</td>
                  <td className="text-right">{formatarMoeda(i.preco_unitario)}</td>
                  <td className="text-right">{formatarMoeda(i.total)}</td>
                </tr>
              ))}
            </tbody>
          </table>
          <div className="grid gap-4 sm:grid-cols-2">
            <div>
              <h3 className="font-semibold">Pagamentos</h3>
              {pagamentos.length === 0 ? (
                <p className="text-sm text-slate-500">Nenhum pagamento registrado.</p>
              ) : (
                <ul className="text-sm">
                  {pagamentos.map((x, i) => (
                    <li key={i} className="flex justify-between">
                      <span>{rotuloDaForma(x.forma)}{(x.parcelas ?? 1) > 1 ? ` · ${x.parcelas}×` : ""}</span>
                      <span>{formatarMoeda(x.valor)}</span>
                    </li>
                  ))}
                </ul>
              )}
              {(centavos(v!.troco) ?? 0) > 0 && <p className="flex justify-between text-sm"><span>Troco</span><span>{formatarMoeda(v!.troco)}</span></p>}
            </div>
            <dl className="text-sm">
              <div className="flex justify-between"><dt>Subtotal</dt><dd>{formatarMoeda(v!.subtotal)}</dd></div>
              {(centavos(v!.desconto) ?? 0) > 0 && <div className="flex justify-between"><dt>Desconto</dt><dd>− {formatarMoeda(v!.desconto)}</dd></div>}
              {(centavos(v!.acrescimo) ?? 0) > 0 && <div className="flex justify-between"><dt>Acréscimo</dt><dd>+ {formatarMoeda(v!.acrescimo)}</dd></div>}
              <div className="flex justify-between font-semibold"><dt>Total</dt><dd>{formatarMoeda(v!.total)}</dd></div>
            </dl>
          </div>
          {finalizada && aPrazo && <TitulosDaOrigem carteira="RECEBER" origemId={v!.id} />}
          {v!.status === "CANCELADA" && v!.motivo_cancelamento && <p className="text-sm">Motivo do cancelamento: {v!.motivo_cancelamento}</p>}
          {erro && <AlertaDeErro>{erro}</AlertaDeErro>}
          {finalizada && (
            <section className="cartao space-y-2 p-4">
              <h3 className="font-semibold">Reimprimir</h3>
              <div className="flex flex-wrap gap-2">
                {nfceAutorizada && (
                  <button type="button" className="botao-secundario" disabled={!noApp || imprimindo} onClick={() => void imprimir("o cupom da NFC-e", () => imprimirNfce(nfceAutorizada.id))}>
                    Cupom da NFC-e
                  </button>
                )}
                <button type="button" className="botao-secundario" disabled={!noApp || imprimindo} onClick={() => void imprimir("o comprovante (2ª via)", () => imprimirComprovante(montarComprovante(v!, empresa, true)))}>
                  Comprovante (2ª via)
                </button>
              </div>
              {!noApp && <p className="text-sm text-slate-500">A impressão funciona no aplicativo instalado.</p>}
              <StatusDaImpressao impressao={impressao} />
            </section>
          )}
          {podeFiscal && v!.status !== "ABERTA" && (
            <section className="space-y-2">
              <h3 className="font-semibold">Notas fiscais</h3>
              {docs.isPending ? (
                <p className="text-sm">Carregando…</p>
              ) : docs.isError ? (
                <AlertaDeErro>{mensagemDeErro(docs.error)}</AlertaDeErro>
              ) : lista.length === 0 ? (
                <p className="text-sm text-slate-500">Nenhuma nota emitida para esta venda.</p>
              ) : (
                <ul className="text-sm">
                  {lista.map((d) => (
                    <li key={d.id}>
                      <button type="button" className="flex items-center gap-2 hover:underline" onClick={() => setDocumentoAberto(d.id)}>
                        {d.modelo === 55 ? "NF-e" : "NFC-e"} nº {d.numero ?? "—"} série {d.serie ?? "—"} <SeloFiscal status={d.status} />
                      </button>
                    </li>
                  ))}
                </ul>
              )}
              {erroEmissao && <AlertaDeErro>A nota não foi emitida. {erroEmissao}</AlertaDeErro>}
              {finalizada && pode("fiscal.nfce.emit") && docs.isSuccess && (
                <div className="flex flex-wrap items-center gap-2">
                  {!vivo(65) && (
                    <button type="button" className="botao-secundario" disabled={emitindo !== null} onClick={() => void emitir(65)}>
                      {emitindo === 65 && <Loader2 className="size-4 animate-spin" />}Emitir NFC-e
                    </button>
                  )}
                  {!vivo(55) && (
                    <button type="button" className="botao-secundario" disabled={emitindo !== null || !v!.customer_id} title={v!.customer_id ? undefined : "A NF-e exige cliente identificado na venda"} onClick={() => void emitir(55)}>
                      {emitindo === 55 && <Loader2 className="size-4 animate-spin" />}Emitir NF-e
                    </button>
                  )}
                  {!v!.customer_id && !vivo(55) && <span className="text-sm text-slate-500">A NF-e exige cliente identificado na venda.</span>}
                  {emitindo !== null && <span className="text-sm">Aguardando o retorno da SEFAZ…</span>}
                </div>
              )}
            </section>
          )}
          {finalizada && pode("sales.cancel") && (
            temVivo ? (
              <p className="alerta-aviso">Para cancelar ou reabrir esta venda, cancele antes a nota fiscal dela — ou, se a nota ainda está sem resposta, consulte a situação na SEFAZ.</p>
            ) : (
              <div className="flex flex-wrap gap-2">
                <button type="button" className="botao-secundario" disabled={acao !== null} onClick={() => void reabrir()}>
                  {acao === "reabrir" && <Loader2 className="size-4 animate-spin" />}Reabrir para editar no PDV
                </button>
                <button type="button" className="botao-perigo" disabled={acao === "cancelar"} onClick={() => void cancelar()}>
                  {acao === "cancelar" && <Loader2 className="size-4 animate-spin" />}Cancelar venda
                </button>
              </div>
            )
          )}
        </div>
      )}
      <DetalheDoDocumento id={documentoAberto} aoFechar={() => setDocumentoAberto(null)} />
    </Dialogo>
  );
}
