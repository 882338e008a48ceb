import { useState } from "react";
import { keepPreviousData, useQuery, useQueryClient } from "@tanstack/react-query";
import * as Menu from "@radix-ui/react-dropdown-menu";
import { MoreHorizontal } from "lucide-react";
import { mensagemDeErro } from "../api/erros";
import { Aba, AlertaDeErro, CabecalhoDaPagina, Espera, Permitido, RotuloDeFiltro, estiloDeFiltro } from "../componentes/comuns";
import { dataIso, formatarData } from "../formatadores";
import { usePode } from "../sessao/sessao";
import {
  ROTULO_DO_STATUS,
  apiFinanceira,
  emAberto,
  renovarConsultas,
  type Carteira,
  type FiltroTitulos,
  type ResumoCarteira,
  type Titulo,
} from "./api";
import DialogoDeBoleto from "../boletos/DialogoDeBoleto";
import { configuracaoDaInterface } from "../configuracao";
import BaixaDeTitulo from "./BaixaDeTitulo";
import Categorias from "./Categorias";
import DetalheDoTitulo from "./DetalheDoTitulo";
import { centavos, contas, moeda } from "./dinheiro";
import Extrato from "./Extrato";
import FluxoDeCaixa from "./FluxoDeCaixa";
import NovaConta from "./NovaConta";
import { useBaixa } from "./useBaixa";

type AbaDoFinanceiro = "PAGAR" | "RECEBER" | "FLUXO" | "EXTRATO" | "CATEGORIAS";

const FILTRO_INICIAL: FiltroTitulos = { page: 1, limit: 20, em_aberto: true };

type Mostrar = "ABERTO" | "HOJE" | "VENCIDOS" | "TODOS";

function mostrarDe(f: FiltroTitulos, hoje: string): Mostrar {
  if (f.vencidos) return "VENCIDOS";
  if (f.inicio === hoje && f.fim === hoje) return "HOJE";
  if (f.em_aberto) return "ABERTO";
  return "TODOS";
}

export default function Financeiro() {
  const pode = usePode();
  const [aba, setAba] = useState<AbaDoFinanceiro>("PAGAR");
  const [carteira, setCarteira] = useState<Carteira>("PAGAR");
  const [filtro, setFiltro] = useState<FiltroTitulos>(FILTRO_INICIAL);
  const [detalhe, setDetalhe] = useState<string | null>(null);
  const [nova, setNova] = useState<Carteira | null>(null);
  const [erro, setErro] = useState<string | null>(null);
  const [boleto, setBoleto] = useState<Titulo | null>(null);
  const baixa = useBaixa(carteira, setErro);

  const irParaCarteira = (c: Carteira, f?: FiltroTitulos) => {
    setAba(c);
    setCarteira(c);
    setFiltro(f ?? { ...filtro, page: 1 });
    setErro(null);
  };
  const hoje = dataIso();

  return (
    <div className="space-y-5">
      <CabecalhoDaPagina
        titulo="Financeiro"
        descricao="O que a loja tem a pagar e a receber, e para onde o dinheiro vai."
        acoes={
          <Permitido pode="financial.create">
            <button type="button" className="botao-secundario" onClick={() => setNova("RECEBER")}>
              Conta a receber
            </button>
            <button type="button" className="botao-primario" onClick={() => setNova("PAGAR")}>
              Conta a pagar
            </button>
          </Permitido>
        }
      />
      <Cartoes
        aoEscolher={(c, vencidos) =>
          irParaCarteira(
            c,
            vencidos ? { page: 1, limit: 20, vencidos: true } : { page: 1, limit: 20, em_aberto: true, inicio: hoje, fim: hoje },
          )
        }
      />
      <div role="tablist" className="flex gap-1 overflow-x-auto border-b border-slate-200 dark:border-slate-700">
        <Aba ativa={aba === "PAGAR"} aoClicar={() => irParaCarteira("PAGAR")}>
          Contas a pagar
        </Aba>
        <Aba ativa={aba === "RECEBER"} aoClicar={() => irParaCarteira("RECEBER")}>
          Contas a receber
        </Aba>
        <Aba ativa={aba === "FLUXO"} aoClicar={() => setAba("FLUXO")}>
          Fluxo de caixa
        </Aba>
        <Aba ativa={aba === "EXTRATO"} aoClicar={() => setAba("EXTRATO")}>
          Extrato
        </Aba>
        <Aba ativa={aba === "CATEGORIAS"} aoClicar={() => setAba("CATEGORIAS")}>
          Categorias
        </Aba>
      </div>
      {(aba === "PAGAR" || aba === "RECEBER") && (
        <ListaDeTitulos
          carteira={carteira}
          filtro={filtro}
          setFiltro={setFiltro}
          erro={erro}
          setErro={setErro}
          aoAbrir={setDetalhe}
          aoBaixar={(t) => baixa.abrir(t)}
          aoBoleto={configuracaoDaInterface.recursos.boletos ? setBoleto : undefined}
          podeBaixar={pode("financial.settle")}
          podeCancelar={pode("financial.update")}
        />
      )}
      {aba === "FLUXO" && <FluxoDeCaixa />}
      {aba === "EXTRATO" && <Extrato />}
      {aba === "CATEGORIAS" && <Categorias />}
      <DetalheDoTitulo carteira={carteira} id={detalhe} aoFechar={() => setDetalhe(null)} />
      <NovaConta carteira={nova} aoFechar={() => setNova(null)} />
      {configuracaoDaInterface.recursos.boletos && <DialogoDeBoleto titulo={boleto} aoFechar={() => setBoleto(null)} />}
      <BaixaDeTitulo
        titulo={baixa.titulo}
        carteira={carteira}
        aoFechar={baixa.fechar}
        aoConfirmar={(c) => void baixa.confirmar(c)}
        ocupado={baixa.ocupado}
        erro={baixa.erro}
      />
    </div>
  );
}

function Cartoes({ aoEscolher }: { aoEscolher: (c: Carteira, vencidos: boolean) => void }) {
  const resumo = useQuery({ queryKey: ["financeiro", "resumo"], queryFn: apiFinanceira.resumo, staleTime: 30_000 });
  if (resumo.isPending) return <Espera linhas={1} />;
  // A failed summary says so; zeros would read as "nothing to pay".
  if (resumo.isError) return <AlertaDeErro>{mensagemDeErro(resumo.error)}</AlertaDeErro>;
  const r = resumo.data;
  const previsto = centavos(r.previsto_30_dias);
  const cartaoVencido = (c: Carteira, rc: ResumoCarteira, titulo: string) => (
    <Cartao
      titulo={titulo}
      valor={moeda(centavos(rc.vencido))}
      linha={contas(rc.qtd_vencido)}
      alerta={centavos(rc.vencido) > 0}
      aoClicar={() => aoEscolher(c, true)}
    />
  );
  const cartaoHoje = (c: Carteira, rc: ResumoCarteira, titulo: string) => (
    <Cartao
      titulo={titulo}
      valor={moeda(centavos(rc.hoje))}
      linha={`${contas(rc.qtd_hoje)} · 7 dias: ${moeda(centavos(rc.proximos_7_dias))}`}
      aoClicar={() => aoEscolher(c, false)}
    />
  );
  return (
    <div className="grid gap-3 sm:grid-cols-2 xl:grid-cols-5" aria-label="Resumo">
      {cartaoVencido("PAGAR", r.pagar, "A pagar vencido")}
      {cartaoHoje("PAGAR", r.pagar, "A pagar hoje")}
      {cartaoVencido("RECEBER", r.receber, "A receber vencido")}
      {cartaoHoje("RECEBER", r.receber, "A receber hoje")}
      <Cartao
        titulo="Previsto em 30 dias"
        valor={(previsto > 0 ? "+ " : "") + moeda(previsto)}
        linha={`Entra ${moeda(centavos(r.receber.proximos_30_dias))} · sai ${moeda(centavos(r.pagar.proximos_30_dias))}`}
        alerta={previsto < 0}
        ganho={previsto > 0}
      />
    </div>
  );
}

function Cartao(p: { titulo: string; valor: string; linha: string; alerta?: boolean; ganho?: boolean; aoClicar?: () => void }) {
  const cor = p.alerta ? "border-red-300 bg-red-50" : p.ganho ? "border-emerald-300 bg-emerald-50" : "border-slate-200 bg-white";
  const corpo = (
    <>
      <span className="block text-sm text-slate-600">{p.titulo}</span>
      <span className={"block text-xl font-semibold tabular-nums " + (p.alerta ? "text-red-700" : "")}>{p.valor}</span>
      <span className="block text-xs text-slate-500">{p.linha}</span>
    </>
  );
  const classe = "rounded-lg border p-3 text-left " + cor;
  if (!p.aoClicar)
    return (
      <div className={classe} role="group" aria-label={p.titulo}>
        {corpo}
      </div>
    );
  return (
    <button type="button" className={classe + " hover:shadow"} aria-label={p.titulo} onClick={p.aoClicar}>
      {corpo}
    </button>
  );
}

function ListaDeTitulos(p: {
  carteira: Carteira;
  filtro: FiltroTitulos;
  setFiltro: (f: FiltroTitulos) => void;
  erro: string | null;
  setErro: (e: string | null) => void;
  aoAbrir: (id: string) => void;
  aoBaixar: (t: Titulo) => void;
  /** Opens the slip dialog; absent while slips are switched off. */
  aoBoleto?: (t: Titulo) => void;
  podeBaixar: boolean;
  podeCancelar: boolean;
}) {
  const cache = useQueryClient();
  const { carteira, filtro } = p;
  const pagar = carteira === "PAGAR";
  const hoje = dataIso();
  const lista = useQuery({
    queryKey: ["financeiro", "titulos", carteira, filtro],
    queryFn: () => apiFinanceira.listar(carteira, filtro),
    placeholderData: keepPreviousData,
    staleTime: 30_000,
  });
  const mostrar = mostrarDe(filtro, hoje);
  const escolher = (m: Mostrar) => {
    const f: FiltroTitulos = { page: 1, limit: filtro.limit, inicio: filtro.inicio, fim: filtro.fim };
    if (m === "ABERTO" || m === "HOJE") f.em_aberto = true;
    if (m === "VENCIDOS") f.vencidos = true;
    if (m === "HOJE") {
      f.inicio = hoje;
      f.fim = hoje;
    } else if (mostrar === "HOJE") {
      f.inicio = undefined;
      f.fim = undefined;
    }
    p.setFiltro(f);
  };
  const cancelar = async (t: Titulo) => {
    const resposta = window.prompt(`Cancelar o título "${t.descricao}"?\n\nMotivo:`);
    const motivo = (resposta ?? "").trim();
    if (motivo.length < 3) return;
    p.setErro(null);
    try {
      await apiFinanceira.cancelar(carteira, t.id, motivo);
      renovarConsultas(cache);
    } catch (e) {
      p.setErro(mensagemDeErro(e));
    }
  };

  const pag = lista.data?.paginacao;
  return (
    <div className="space-y-3">
      <div className="flex flex-wrap items-end gap-3">
        <RotuloDeFiltro texto="Mostrar">
          <select className={estiloDeFiltro} value={mostrar} onChange={(e) => escolher(e.target.value as Mostrar)}>
            <option value="ABERTO">Em aberto</option>
            <option value="HOJE">Vencem hoje</option>
            <option value="VENCIDOS">Só vencidos</option>
            <option value="TODOS">Todos</option>
          </select>
        </RotuloDeFiltro>
        <RotuloDeFiltro texto="Vence de">
          <input
            type="date"
            className={estiloDeFiltro}
            value={filtro.inicio ?? ""}
            onChange={(e) => p.setFiltro({ ...filtro, page: 1, inicio: e.target.value || undefined })}
          />
        </RotuloDeFiltro>
        <RotuloDeFiltro texto="até">
          <input
            type="date"
            className={estiloDeFiltro}
            value={filtro.fim ?? ""}
            onChange={(e) => p.setFiltro({ ...filtro, page: 1, fim: e.target.value || undefined })}
          />
        </RotuloDeFiltro>
        <button type="button" className="botao-secundario h-9" onClick={() => p.setFiltro(FILTRO_INICIAL)}>
          Limpar
        </button>
      </div>
      {p.erro && <AlertaDeErro>{p.erro}</AlertaDeErro>}
      {lista.isPending ? (
        <Espera />
      ) : lista.isError ? (
        <AlertaDeErro>{mensagemDeErro(lista.error)}</AlertaDeErro>
      ) : lista.data.itens.length === 0 ? (
        <div className="rounded-lg border border-dashed border-slate-300 p-6 text-center">
          <p className="font-medium">Nenhum título {pagar ? "a pagar" : "a receber"} nesta seleção</p>
          <p className="text-sm text-slate-600">
            As contas nascem das compras {pagar ? "" : "e das vendas "}a prazo, ou pelo botão{" "}
            {pagar ? "Conta a pagar" : "Conta a receber"} no topo.
          </p>
        </div>
      ) : (
        <table className="w-full text-sm" aria-label={pagar ? "Contas a pagar" : "Contas a receber"}>
          <thead>
            <tr className="text-left text-slate-500">
              <th className="py-2">Descrição</th>
              <th>{pagar ? "Fornecedor" : "Cliente"}</th>
              <th>Vencimento</th>
              <th>Situação</th>
              <th className="text-right">Saldo</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {lista.data.itens.map((t) => (
              <tr key={t.id} className="cursor-pointer border-t border-slate-200 hover:bg-slate-50" onClick={() => p.aoAbrir(t.id)}>
                <td className="py-2">
                  <span className="block font-medium">{t.descricao}</span>
                  <span className="block text-xs text-slate-500">
                    {t.documento ?? "sem documento"}
                    {t.total_parcelas > 1 && ` · parcela ${t.parcela}/${t.total_parcelas}`}
                    {t.categoria && ` · ${t.categoria}`}
                  </span>
                </td>
                <td>{t.parceiro ?? "—"}</td>
                <td className={t.vencido ? "font-semibold text-red-700" : undefined}>
                  {formatarData(t.vencimento)}
                  {t.vencido && " vencido"}
                </td>
                <td>{ROTULO_DO_STATUS[t.status]}</td>
                <td className="text-right tabular-nums">
                  {moeda(centavos(t.saldo))}
                  {centavos(t.valor_pago) > 0 && (
                    <span className="block text-xs text-slate-500">de {moeda(centavos(t.valor_original))}</span>
                  )}
                </td>
                <td className="text-right" onClick={(e) => e.stopPropagation()}>
                  {emAberto(t) && (
                    <div className="flex justify-end gap-1">
                      {!pagar && p.aoBoleto && (
                        <button type="button" className="botao-secundario h-8" onClick={() => p.aoBoleto?.(t)}>
                          Boleto
                        </button>
                      )}
                      {p.podeBaixar && (
                        <button type="button" className="botao-secundario h-8" onClick={() => p.aoBaixar(t)}>
                          {pagar ? "Pagar" : "Receber"}
                        </button>
                      )}
                      {p.podeCancelar && (
                        <Menu.Root>
                          <Menu.Trigger className="botao-icone" aria-label="Mais ações">
                            <MoreHorizontal className="size-4" />
                          </Menu.Trigger>
                          <Menu.Portal>
                            <Menu.Content className="z-50 rounded-md border border-slate-200 bg-white p-1 shadow-lg">
                              <Menu.Item
                                className="cursor-pointer rounded px-3 py-1.5 text-sm outline-none data-[highlighted]:bg-slate-100"
                                onSelect={() => void cancelar(t)}
                              >
                                Cancelar título
                              </Menu.Item>
                            </Menu.Content>
                          </Menu.Portal>
                        </Menu.Root>
                      )}
                    </div>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {pag && pag.total_pages > 1 && (
        <div className="flex items-center justify-between text-sm">
          <span>
            {pag.total} {pag.total === 1 ? "conta" : "contas"} · página {pag.page} de {pag.total_pages}
          </span>
          <div className="flex gap-2">
            <button
              type="button"
              className="botao-secundario h-8"
              disabled={filtro.page <= 1}
              onClick={() => p.setFiltro({ ...filtro, page: filtro.page - 1 })}
            >
              Anterior
            </button>
            <button
              type="button"
              className="botao-secundario h-8"
              disabled={filtro.page >= pag.total_pages}
              onClick={() => p.setFiltro({ ...filtro, page: filtro.page + 1 })}
            >
              Próxima
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
