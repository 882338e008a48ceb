import { useEffect, useRef, useState, type DragEvent } from "react";
import { keepPreviousData, useQuery, useQueryClient } from "@tanstack/react-query";
import { Trash2 } from "lucide-react";
import { clienteApi } from "../api/cliente";
import { mensagemDeErro } from "../api/erros";
import { AlertaDeErro, CabecalhoDaPagina, CampoDeSelecao, CampoDeTexto, Espera } from "../componentes/comuns";
import { Dialogo, RodapeDoDialogo } from "../componentes/Dialogo";
import { lerDecimal } from "../componentes/numeros";
import TitulosDaOrigem from "../financeiro/TitulosDaOrigem";
import { formatarData, formatarDataHora, formatarDocumento, formatarMoeda, formatarNumero } from "../formatadores";
import { usePode } from "../sessao/sessao";
import type { Produto as ProdutoEscolhido } from "../api/produtos";
import { BuscaDeProdutos } from "../cadastros/produtos/BuscaDeProdutos";
import { fatorValido, gerarParcelas, hojeMais, resumirParcelas } from "./calculos";

type Status = "ABERTA" | "CONFIRMADA" | "CANCELADA";

interface Item {
  id: string;
  product_id: string;
  codigo: string;
  descricao: string;
  quantidade: string;
  custo_unitario: string;
  rateio: string;
  custo_total: string;
  custo_unitario_final: string;
}
interface Parcela {
  parcela: number;
  vencimento: string;
  valor: string;
}
interface Compra {
  id: string;
  numero: number | null;
  numero_reservado?: number;
  status: Status;
  supplier_id: string | null;
  fornecedor?: string;
  documento: { numero: string | null; serie: string | null; chave: string | null; emissao: string | null };
  subtotal: string;
  desconto: string;
  frete: string;
  seguro: string;
  outras_despesas: string;
  total: string;
  confirmada_em: string | null;
  itens?: Item[];
  parcelas?: Parcela[];
}
interface Sugestao {
  product_id: string;
  codigo: string;
  descricao: string;
  custo_novo: string;
  preco_atual: string;
  preco_sugerido: string;
}
interface Fornecedor {
  id: string;
  nome: string;
}

const ROTULO: Record<Status, string> = { ABERTA: "Aberta", CONFIRMADA: "Confirmada", CANCELADA: "Cancelada" };
const COR: Record<Status, string> = {
  ABERTA: "bg-amber-100 text-amber-800",
  CONFIRMADA: "bg-emerald-100 text-emerald-800",
  CANCELADA: "bg-slate-200 text-slate-700",
};
const novaChave = () => crypto.randomUUID();
/** Typed numbers go to the server as their decimal text; text that is not a number stays as typed. */
const enviar = (texto: string, vazio = "0") => (texto.trim() === "" ? vazio : (lerDecimal(texto) ?? texto.trim()));
const virgula = (v: string | number) => String(v).replace(".", ",");
/** "Número inválido" for typed text that the shared reader does not take as a number. */
const invalido = (texto: string) => (texto.trim() !== "" && lerDecimal(texto) === null ? "Número inválido" : undefined);

function Selo({ status }: { status: Status }) {
  return <span className={"rounded px-2 py-0.5 text-sm font-medium " + COR[status]}>{ROTULO[status]}</span>;
}

export default function TelaDeCompras() {
  const pode = usePode();
  const cache = useQueryClient();
  const [filtro, setFiltro] = useState({ page: 1, limit: 20, status: "" });
  const [aberta, setAberta] = useState<string | null>(null);
  const [importando, setImportando] = useState(false);
  const [sugestoes, setSugestoes] = useState<Sugestao[]>([]);
  const [erro, setErro] = useState<string | null>(null);
  const lista = useQuery({
    queryKey: ["compras", filtro],
    queryFn: () => clienteApi.listar<Compra>("/compras", { params: { ...filtro, order: "desc" } }),
    staleTime: 30_000,
    placeholderData: keepPreviousData,
  });

  const nova = async () => {
    setErro(null);
    try {
      const c = await clienteApi.post<Compra>("/compras", {});
      await cache.invalidateQueries({ queryKey: ["compras"] });
      cache.setQueryData(["compra", c.id], c);
      setAberta(c.id);
    } catch (e) {
      setErro(mensagemDeErro(e));
    }
  };

  const pag = lista.data?.paginacao;
  return (
    <div className="space-y-5">
      <CabecalhoDaPagina
        titulo="Compras"
        descricao="Entrada de mercadoria com nota, rateio de despesas e custo atualizado."
        acoes={
          pode("purchases.create") && (
            <>
              <button type="button" className="botao-secundario" onClick={() => setImportando(true)}>
                Importar XML
              </button>
              <button type="button" className="botao-primario" onClick={nova}>
                Nova compra
              </button>
            </>
          )
        }
      />
      {erro && <AlertaDeErro>{erro}</AlertaDeErro>}
      <div className="flex items-end gap-3">
        <CampoDeSelecao
          rotulo="Situação"
          valor={filtro.status}
          vazio={false}
          aoMudar={(v) => setFiltro((f) => ({ ...f, status: v, page: 1 }))}
          opcoes={[
            { valor: "", rotulo: "Todas" },
            { valor: "ABERTA", rotulo: "Abertas" },
            { valor: "CONFIRMADA", rotulo: "Confirmadas" },
            { valor: "CANCELADA", rotulo: "Canceladas" },
          ]}
        />
        <button type="button" className="botao-secundario" onClick={() => setFiltro({ page: 1, limit: 20, status: "" })}>
          Limpar
        </button>
      </div>
      {lista.isPending ? (
        <Espera />
      ) : lista.isError ? (
        <AlertaDeErro>{mensagemDeErro(lista.error)}</AlertaDeErro>
      ) : lista.data.itens.length === 0 ? (
        <div className="text-slate-600">
          <p className="font-medium">Nenhuma compra registrada</p>
          <p>Importe o XML da nota do fornecedor ou abra uma compra para lançá-la à mão.</p>
        </div>
      ) : (
        <table className="w-full text-sm">
          <thead>
            <tr className="text-left text-slate-500">
              <th>Nº</th>
              <th>Documento</th>
              <th>Fornecedor</th>
              <th>Confirmada</th>
              <th>Situação</th>
              <th className="text-right">Total</th>
            </tr>
          </thead>
          <tbody>
            {lista.data.itens.map((c) => (
              <tr key={c.id} data-compra={c.id} className="cursor-pointer border-t border-slate-200 hover:bg-slate-50" onClick={() => setAberta(c.id)}>
                <td>{c.numero ?? (c.numero_reservado ? c.numero_reservado + "*" : "—")}</td>
                <td>{c.documento.numero ? c.documento.numero + (c.documento.serie ? "/" + c.documento.serie : "") : "—"}</td>
                <td>{c.fornecedor ?? "Sem fornecedor informado"}</td>
                <td>{c.confirmada_em ? formatarDataHora(c.confirmada_em) : "—"}</td>
                <td>
                  <Selo status={c.status} />
                </td>
                <td className="text-right tabular-nums">{formatarMoeda(c.total)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {pag && pag.total_pages > 1 && (
        <div className="flex items-center gap-3 text-sm">
          <span>
            {pag.total} {pag.total === 1 ? "compra" : "compras"} · página {pag.page} de {pag.total_pages}
          </span>
          <button type="button" className="botao-secundario" disabled={pag.page <= 1} onClick={() => setFiltro((f) => ({ ...f, page: f.page - 1 }))}>
            Anterior
          </button>
          <button
            type="button"
            className="botao-secundario"
            disabled={pag.page >= pag.total_pages}
            onClick={() => setFiltro((f) => ({ ...f, page: f.page + 1 }))}
          >
            Próxima
          </button>
        </div>
      )}
      {aberta && (
        <DialogoDaCompra
          id={aberta}
          aoFechar={() => setAberta(null)}
          aoConfirmar={(s) => {
            setAberta(null);
            setSugestoes(s.filter((x) => Number(x.preco_sugerido) !== Number(x.preco_atual)));
          }}
        />
      )}
      <DialogoDeImportacao
        aberto={importando}
        aoFechar={() => setImportando(false)}
        aoCriar={(c) => {
          setImportando(false);
          cache.setQueryData(["compra", c.id], c);
          setAberta(c.id);
        }}
      />
      <Dialogo titulo="Compra confirmada" aberto={sugestoes.length > 0} aoFechar={() => setSugestoes([])}>
        <p className="mb-4 text-slate-600">
          O estoque entrou e o custo dos produtos foi atualizado. Estes preços de venda ficaram fora da margem cadastrada — a
          alteração é sua, o sistema não mexeu em nenhum preço.
        </p>
        <table className="w-full text-sm">
          <thead>
            <tr className="text-left text-slate-500">
              <th>Produto</th>
              <th className="text-right">Custo novo</th>
              <th className="text-right">Preço atual</th>
              <th className="text-right">Sugerido</th>
            </tr>
          </thead>
          <tbody>
            {sugestoes.map((s) => (
              <tr key={s.product_id + s.codigo} className="border-t border-slate-200">
                <td>
                  {s.descricao || s.product_id} <span className="text-slate-500">{s.codigo}</span>
                </td>
                <td className="text-right">{formatarMoeda(s.custo_novo)}</td>
                <td className="text-right">{formatarMoeda(s.preco_atual)}</td>
                <td className="text-right font-semibold" data-sugerido={s.codigo}>
                  {formatarMoeda(s.preco_sugerido)}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
        <RodapeDoDialogo>
          <button type="button" className="botao-primario" onClick={() => setSugestoes([])}>
            Entendi
          </button>
        </RodapeDoDialogo>
      </Dialogo>
    </div>
  );
}

function DialogoDaCompra({ id, aoFechar, aoConfirmar }: { id: string; aoFechar: () => void; aoConfirmar: (s: Sugestao[]) => void }) {
  const pode = usePode();
  const cache = useQueryClient();
  const consulta = useQuery({ queryKey: ["compra", id], queryFn: () => clienteApi.get<Compra>("/compras/" + id), staleTime: Infinity });
  const fornecedores = useQuery({
    queryKey: ["fornecedores", "ativos"],
    queryFn: () => clienteApi.listar<Fornecedor>("/fornecedores", { params: { limit: 200, ativo: true } }),
    staleTime: 300_000,
  });
  const c = consulta.data;
  const [cab, setCab] = useState({ supplier: "", numero: "", serie: "" });
  const [custos, setCustos] = useState({ frete: "", seguro: "", outras: "", desconto: "" });
  const [linha, setLinha] = useState<{ produto: ProdutoEscolhido | null; quantidade: string; custo: string }>({ produto: null, quantidade: "", custo: "" });
  const [modo, setModo] = useState<"vista" | "prazo" | "nota">("vista");
  const [prazo, setPrazo] = useState({ n: "1", primeiro: hojeMais(30), intervalo: "30" });
  const [motivo, setMotivo] = useState<string | null>(null);
  const [erro, setErro] = useState<string | null>(null);
  const [rodando, setRodando] = useState(false);
  const [salvo, setSalvo] = useState<"" | "Salvando…" | "Salvo">("");
  const [buscando, setBuscando] = useState(false);
  const iniciado = useRef<string | null>(null);

  useEffect(() => {
    if (!c || iniciado.current === c.id + c.status) return;
    iniciado.current = c.id + c.status;
    setCab({ supplier: c.supplier_id ?? "", numero: c.documento.numero ?? "", serie: c.documento.serie ?? "" });
    const v = (x: string) => (Number(x) > 0 ? virgula(x) : "");
    setCustos({ frete: v(c.frete), seguro: v(c.seguro), outras: v(c.outras_despesas), desconto: v(c.desconto) });
    setModo((c.parcelas?.length ?? 0) > 0 ? "nota" : "vista");
  }, [c]);

  const aplicar = (nova: Compra) => {
    cache.setQueryData(["compra", id], nova);
    void cache.invalidateQueries({ queryKey: ["compras"] });
  };
  const acao = async (fn: () => Promise<void>) => {
    setErro(null);
    setRodando(true);
    try {
      await fn();
    } catch (e) {
      setErro(mensagemDeErro(e));
    } finally {
      setRodando(false);
    }
  };
  const salvarCabecalho = (prox = cab) => {
    if (!c || c.status !== "ABERTA") return;
    if (prox.supplier === (c.supplier_id ?? "") && prox.numero === (c.documento.numero ?? "") && prox.serie === (c.documento.serie ?? "")) return;
    void acao(async () => {
      setSalvo("Salvando…");
      const corpo: Record<string, unknown> = {
        documento: {
          numero: prox.numero.trim(),
          serie: prox.serie.trim(),
          chave: c.documento.chave ?? "",
          emissao: (c.documento.emissao ?? "").slice(0, 10),
        },
      };
      if (prox.supplier) corpo.supplier_id = prox.supplier;
      aplicar(await clienteApi.put<Compra>("/compras/" + id, corpo));
      setSalvo("Salvo");
    });
  };

  if (!c)
    return (
      <Dialogo titulo="Compra" aberto aoFechar={aoFechar}>
        {consulta.isError ? <AlertaDeErro>{mensagemDeErro(consulta.error)}</AlertaDeErro> : <Espera />}
      </Dialogo>
    );

  const aberta = c.status === "ABERTA";
  const itens = c.itens ?? [];
  const parcelas = c.parcelas ?? [];
  const geradas = gerarParcelas(c.total, prazo.n, prazo.primeiro, prazo.intervalo);
  const titulo =
    (c.numero ? "Compra nº " + c.numero : c.numero_reservado ? "Compra nº " + c.numero_reservado + " (reaberta)" : "Nova compra") +
    (c.fornecedor ? " · " + c.fornecedor : "");

  const confirmar = () =>
    acao(async () => {
      if (modo === "prazo")
        await clienteApi.put("/compras/" + id + "/parcelas", { parcelas: geradas.map((p) => ({ ...p, forma: "BOLETO" })) });
      if (modo === "vista" && parcelas.length > 0) await clienteApi.put("/compras/" + id + "/parcelas", { parcelas: [] });
      const r = await clienteApi.post<{ compra: Compra; precos_sugeridos?: Sugestao[] }>("/compras/" + id + "/confirmar", {}, { idempotencyKey: novaChave() });
      aplicar(r.compra);
      for (const k of [["estoque"], ["produtos"], ["financeiro"]]) void cache.invalidateQueries({ queryKey: k });
      aoConfirmar(r.precos_sugeridos ?? []);
    });

  return (
    <Dialogo titulo={titulo} aberto aoFechar={() => !rodando && aoFechar()} largura="w-[min(1000px,calc(100vw-2rem))]">
      <div className="space-y-5">
        <div className="grid grid-cols-[2fr_1fr_1fr_auto] items-end gap-3">
          <CampoDeSelecao
            rotulo="Fornecedor"
            obrigatorio
            valor={cab.supplier}
            vazio="Escolher fornecedor…"
            desabilitado={!aberta}
            opcoes={(fornecedores.data?.itens ?? []).map((f) => ({ valor: f.id, rotulo: f.nome }))}
            aoMudar={(v) => {
              const prox = { ...cab, supplier: v };
              setCab(prox);
              salvarCabecalho(prox);
            }}
          />
          <CampoDeTexto rotulo="Nota nº" valor={cab.numero} maxLength={20} desabilitado={!aberta} aoMudar={(v) => setCab({ ...cab, numero: v })} aoSair={() => salvarCabecalho()} />
          <CampoDeTexto rotulo="Série" valor={cab.serie} maxLength={5} desabilitado={!aberta} aoMudar={(v) => setCab({ ...cab, serie: v })} aoSair={() => salvarCabecalho()} />
          <span className="pb-2 text-sm text-slate-500">{salvo}</span>
        </div>

        {aberta && (
          <div className="grid grid-cols-[2fr_1fr_1fr_auto] items-end gap-3">
            <div>
              <span className="block text-sm font-medium">Produto</span>
              <button type="button" className="botao-secundario w-full text-left" onClick={() => setBuscando(true)}>
                {linha.produto ? linha.produto.descricao : "Escolher produto…"}
              </button>
            </div>
            <CampoDeTexto rotulo="Quantidade" numerico erro={invalido(linha.quantidade)} valor={linha.quantidade} aoMudar={(v) => setLinha({ ...linha, quantidade: v })} />
            <CampoDeTexto rotulo="Custo unitário" numerico placeholder="0,00" erro={invalido(linha.custo)} valor={linha.custo} aoMudar={(v) => setLinha({ ...linha, custo: v })} />
            <button
              type="button"
              className="botao-primario"
              disabled={
                !linha.produto ||
                lerDecimal(linha.quantidade) === null ||
                lerDecimal(linha.custo) === null ||
                rodando
              }
              onClick={() =>
                acao(async () => {
                  aplicar(
                    await clienteApi.post<Compra>("/compras/" + id + "/itens", {
                      product_id: linha.produto!.id,
                      quantidade: enviar(linha.quantidade),
                      custo_unitario: enviar(linha.custo),
                    }),
                  );
                  setLinha({ produto: null, quantidade: "", custo: "" });
                })
              }
            >
              Lançar
            </button>
            <BuscaDeProdutos
              aberta={buscando}
              aoFechar={() => setBuscando(false)}
              aoEscolher={(p) => {
                setLinha((l) => ({ ...l, produto: p, custo: l.custo || (p.preco_custo !== null ? virgula(p.preco_custo) : "") }));
                setBuscando(false);
              }}
            />
          </div>
        )}

        {itens.length === 0 ? (
          <p className="text-slate-600">Nenhum item lançado. Comece pelo primeiro produto da nota.</p>
        ) : (
          <table className="w-full text-sm">
            <thead>
              <tr className="text-left text-slate-500">
                <th>Produto</th>
                <th className="text-right">Qtd</th>
                <th className="text-right">Custo</th>
                <th className="text-right">Rateio</th>
                <th className="text-right">Total</th>
                {aberta && <th />}
              </tr>
            </thead>
            <tbody>
              {itens.map((i) => (
                <tr key={i.id} data-item={i.codigo} className="border-t border-slate-200">
                  <td>
                    {i.descricao || i.product_id}
                    <div className="text-xs text-slate-500">
                      {i.codigo}
                      {Number(i.rateio) > 0 && " · custo final " + formatarMoeda(i.custo_unitario_final)}
                    </div>
                  </td>
                  <td className="text-right">{formatarNumero(i.quantidade)}</td>
                  <td className="text-right">{formatarMoeda(i.custo_unitario)}</td>
                  <td className="text-right">{Number(i.rateio) > 0 ? formatarMoeda(i.rateio) : "—"}</td>
                  <td className="text-right">{formatarMoeda(i.custo_total)}</td>
                  {aberta && (
                    <td>
                      <button
                        type="button"
                        className="botao-icone"
                        aria-label="Remover item"
                        disabled={rodando}
                        onClick={() => acao(async () => aplicar(await clienteApi.delete<Compra>("/compras/" + id + "/itens/" + i.id)))}
                      >
                        <Trash2 className="size-4" />
                      </button>
                    </td>
                  )}
                </tr>
              ))}
            </tbody>
          </table>
        )}

        {aberta && (
          <div className="grid grid-cols-5 items-end gap-3">
            <CampoDeTexto rotulo="Frete" numerico erro={invalido(custos.frete)} valor={custos.frete} aoMudar={(v) => setCustos({ ...custos, frete: v })} />
            <CampoDeTexto rotulo="Seguro" numerico erro={invalido(custos.seguro)} valor={custos.seguro} aoMudar={(v) => setCustos({ ...custos, seguro: v })} />
            <CampoDeTexto rotulo="Outras despesas" numerico erro={invalido(custos.outras)} valor={custos.outras} aoMudar={(v) => setCustos({ ...custos, outras: v })} />
            <CampoDeTexto rotulo="Desconto" numerico erro={invalido(custos.desconto)} valor={custos.desconto} aoMudar={(v) => setCustos({ ...custos, desconto: v })} />
            <button
              type="button"
              className="botao-secundario"
              disabled={itens.length === 0 || rodando || Object.values(custos).some((v) => invalido(v) !== undefined)}
              onClick={() =>
                acao(async () =>
                  aplicar(
                    await clienteApi.put<Compra>("/compras/" + id, {
                      frete: enviar(custos.frete),
                      seguro: enviar(custos.seguro),
                      outras_despesas: enviar(custos.outras),
                      desconto: enviar(custos.desconto),
                    }),
                  ),
                )
              }
            >
              Aplicar
            </button>
          </div>
        )}

        {aberta && itens.length > 0 && (
          <fieldset className="space-y-3">
            <legend className="font-semibold">Pagamento</legend>
            <div className="flex gap-4">
              {parcelas.length > 0 && (
                <label>
                  <input type="radio" checked={modo === "nota"} onChange={() => setModo("nota")} /> Manter as parcelas ({parcelas.length})
                </label>
              )}
              <label>
                <input type="radio" checked={modo === "vista"} onChange={() => setModo("vista")} /> À vista (já pago)
              </label>
              <label>
                <input type="radio" checked={modo === "prazo"} onChange={() => setModo("prazo")} /> A prazo
              </label>
            </div>
            {modo === "prazo" && (
              <div className="grid grid-cols-3 items-end gap-3">
                <CampoDeTexto rotulo="Parcelas" valor={prazo.n} transformar={(v) => v.replace(/\D/g, "")} aoMudar={(v) => setPrazo({ ...prazo, n: v })} />
                <CampoDeTexto rotulo="1º vencimento" tipo="date" valor={prazo.primeiro} aoMudar={(v) => setPrazo({ ...prazo, primeiro: v })} />
                <CampoDeTexto rotulo="A cada (dias)" valor={prazo.intervalo} transformar={(v) => v.replace(/\D/g, "")} aoMudar={(v) => setPrazo({ ...prazo, intervalo: v })} />
                <p className="col-span-3 text-sm" data-resumo="parcelas">
                  {resumirParcelas(geradas, formatarMoeda)}
                </p>
              </div>
            )}
          </fieldset>
        )}

        <div className="flex items-center justify-between border-t border-slate-200 pt-3">
          <div className="space-x-4">
            <span>Subtotal {formatarMoeda(c.subtotal)}</span>
            <span className="font-semibold" data-total="compra">
              Total da compra {formatarMoeda(c.total)}
            </span>
          </div>
          {aberta && (
            <button type="button" className="botao-primario" disabled={itens.length === 0 || !c.supplier_id || rodando} onClick={confirmar}>
              Confirmar e dar entrada
            </button>
          )}
          {c.status === "CANCELADA" && <span className="rounded bg-slate-200 px-2 py-0.5">Compra cancelada</span>}
        </div>

        {aberta && !c.supplier_id && <p className="text-sm text-amber-700">Escolha o fornecedor antes de confirmar — é ele que amarra a compra às contas a pagar.</p>}
        {aberta && (
          <p className="text-sm text-slate-600">
            A confirmação rateia frete e despesas entre os itens, dá entrada no estoque pelo custo final de cada linha e atualiza o custo do
            produto. O preço de venda não é alterado — apenas sugerido.
          </p>
        )}

        {c.status === "CONFIRMADA" && (
          <>
            <TitulosDaOrigem carteira="PAGAR" origemId={c.id} />
            {pode("purchases.cancel") &&
              (motivo === null ? (
                <div className="flex items-center gap-3">
                  <p className="text-sm text-slate-600">
                    Reabrir desfaz a entrada e as contas para você corrigir a compra e confirmar de novo, com o mesmo número.
                  </p>
                  <button
                    type="button"
                    className="botao-secundario"
                    disabled={rodando}
                    onClick={() =>
                      acao(async () => {
                        const r = await clienteApi.post<Compra>("/compras/" + id + "/reabrir", {}, { idempotencyKey: novaChave() });
                        aplicar(r);
                        for (const k of [["estoque"], ["produtos"], ["financeiro"]]) void cache.invalidateQueries({ queryKey: k });
                        setModo((r.parcelas?.length ?? 0) > 0 ? "nota" : "vista");
                      })
                    }
                  >
                    Reabrir para editar
                  </button>
                  <button type="button" className="botao-perigo" onClick={() => setMotivo("")}>
                    Estornar compra
                  </button>
                </div>
              ) : (
                <div className="space-y-3 rounded border border-red-200 p-3">
                  <p className="text-sm">
                    O estorno tira do estoque a mercadoria desta compra e cancela as contas a pagar dela. Não dá para estornar se a mercadoria já foi
                    vendida ou se alguma conta já tem pagamento registrado.
                  </p>
                  <CampoDeTexto rotulo="Motivo" valor={motivo} maxLength={255} placeholder="Ex.: nota lançada em duplicidade" aoMudar={setMotivo} />
                  <div className="flex gap-2">
                    <button type="button" className="botao-secundario" onClick={() => setMotivo(null)}>
                      Voltar
                    </button>
                    <button
                      type="button"
                      className="botao-perigo"
                      disabled={motivo.trim().length < 3 || rodando}
                      onClick={() =>
                        acao(async () => {
                          aplicar(await clienteApi.post<Compra>("/compras/" + id + "/cancelar", { motivo: motivo.trim() }));
                          for (const k of [["estoque"], ["produtos"], ["financeiro"]]) void cache.invalidateQueries({ queryKey: k });
                          setMotivo(null);
                        })
                      }
                    >
                      Estornar
                    </button>
                  </div>
                </div>
              ))}
          </>
        )}
        {erro && <AlertaDeErro>{erro}</AlertaDeErro>}
      </div>
    </Dialogo>
  );
}

// ---- Import

interface ItemPrevia {
  item: number;
  codigo: string;
  ean?: string;
  ean_tributavel?: string;
  descricao: string;
  unidade: string;
  unidade_tributavel?: string;
  quantidade: string;
  valor_unitario: string;
  valor_total: string;
  impostos: string;
  produto: { id: string; codigo: string; descricao: string; unidade: string; controla_estoque: boolean } | null;
  fator: string;
  origem?: "VINCULO" | "CODIGO_BARRAS";
}
interface Previa {
  chave: string;
  numero: string;
  serie: string;
  emissao: string | null;
  fornecedor: { id: string | null; nome: string; emitente: { documento: string; cidade?: string; uf?: string } };
  itens: ItemPrevia[];
  totais: { nota: string };
  duplicatas: unknown[];
  avisos: string[];
}
type Decisao =
  | { tipo: "pendente"; fator: string }
  | { tipo: "produto"; fator: string; produto: NonNullable<ItemPrevia["produto"]>; origem?: string }
  | { tipo: "novo"; fator: string; codigo: string; descricao: string; unidade: string; preco: string }
  | { tipo: "ignorar"; fator: string };

const LIMITE = 4 * 1024 * 1024;

function resolvida(d: Decisao): boolean {
  if (d.tipo === "ignorar") return true;
  if (!fatorValido(d.fator, lerDecimal)) return false;
  if (d.tipo === "produto") return d.produto.controla_estoque;
  if (d.tipo === "novo") {
    const preco = lerDecimal(d.preco);
    return d.codigo.trim() !== "" && d.descricao.trim().length >= 2 && preco !== null && Number(preco) >= 0;
  }
  return false;
}

function DialogoDeImportacao({ aberto, aoFechar, aoCriar }: { aberto: boolean; aoFechar: () => void; aoCriar: (c: Compra) => void }) {
  const pode = usePode();
  const cache = useQueryClient();
  const [arquivo, setArquivo] = useState<{ nome: string; xml: string } | null>(null);
  const [previa, setPrevia] = useState<Previa | null>(null);
  const [decisoes, setDecisoes] = useState<Decisao[]>([]);
  const [buscando, setBuscando] = useState<number | null>(null);
  const [erro, setErro] = useState<string | null>(null);
  const [rodando, setRodando] = useState(false);
  const chave = useRef(novaChave());
  const entrada = useRef<HTMLInputElement>(null);

  const limpar = () => {
    setArquivo(null);
    setPrevia(null);
    setDecisoes([]);
    setErro(null);
  };
  const ler = async (f: File | undefined) => {
    if (!f || rodando) return;
    setErro(null);
    if (f.size > LIMITE) {
      setErro("O arquivo passa de 4 MB e não parece ser o XML de uma nota.");
      return;
    }
    const xml = await f.text();
    setArquivo({ nome: f.name, xml });
    setRodando(true);
    try {
      const p = await clienteApi.post<Previa>("/compras/xml/analisar", { xml });
      setPrevia(p);
      setDecisoes(
        p.itens.map((i) =>
          i.produto ? { tipo: "produto", fator: virgula(i.fator), produto: i.produto, origem: i.origem } : { tipo: "pendente", fator: virgula(i.fator) },
        ),
      );
    } catch (e) {
      setErro(mensagemDeErro(e));
    } finally {
      setRodando(false);
    }
  };
  const mudar = (k: number, d: Decisao) => setDecisoes((l) => l.map((x, i) => (i === k ? d : x)));
  const resolvidas = decisoes.filter(resolvida).length;
  const todasIgnoradas = decisoes.length > 0 && decisoes.every((d) => d.tipo === "ignorar");
  const podeCriar = previa && resolvidas === decisoes.length && !todasIgnoradas && !rodando;

  const criar = async () => {
    if (!previa || !arquivo) return;
    setErro(null);
    setRodando(true);
    try {
      const itens = previa.itens.map((i, k) => {
        const d = decisoes[k];
        if (d.tipo === "ignorar") return { item: i.item, ignorar: true };
        const base = { item: i.item, fator: lerDecimal(d.fator) };
        if (d.tipo === "produto") return { ...base, product_id: d.produto.id };
        if (d.tipo === "novo")
          return {
            ...base,
            novo_produto: { codigo: d.codigo.trim(), descricao: d.descricao.trim(), unidade: d.unidade.trim() || undefined, preco_venda: lerDecimal(d.preco) },
          };
        return base;
      });
      const c = await clienteApi.post<Compra>("/compras/xml", { xml: arquivo.xml, itens }, { idempotencyKey: chave.current });
      for (const k of [["compras"], ["fornecedores"], ["produtos"]]) void cache.invalidateQueries({ queryKey: k });
      limpar();
      aoCriar(c);
    } catch (e) {
      setErro(mensagemDeErro(e));
    } finally {
      chave.current = novaChave();
      setRodando(false);
    }
  };

  const soltar = (e: DragEvent) => {
    e.preventDefault();
    void ler(e.dataTransfer.files[0]);
  };
  const emitente = previa?.fornecedor.emitente;
  return (
    <Dialogo
      titulo="Importar XML da nota"
      aberto={aberto}
      aoFechar={() => {
        if (rodando) return;
        limpar();
        aoFechar();
      }}
      largura="w-[min(1100px,calc(100vw-2rem))]"
    >
      {!previa ? (
        <div
          className="rounded-lg border-2 border-dashed border-slate-300 p-8 text-center"
          onDragOver={(e) => e.preventDefault()}
          onDrop={soltar}
          onClick={() => entrada.current?.click()}
          role="button"
          tabIndex={0}
        >
          {rodando && arquivo ? (
            <p>Lendo {arquivo.nome}…</p>
          ) : (
            <>
              <p className="font-semibold">Escolher o arquivo XML da NF-e</p>
              <p className="text-sm text-slate-600">
                O XML que o fornecedor manda junto com a nota (ou que se baixa pela chave de acesso). Pode arrastar o arquivo para cá.
              </p>
            </>
          )}
          <input
            ref={entrada}
            type="file"
            accept=".xml,text/xml,application/xml"
            className="hidden"
            aria-label="Arquivo XML"
            onChange={(e) => {
              void ler(e.target.files?.[0]);
              e.target.value = "";
            }}
          />
        </div>
      ) : (
        <div className="space-y-4">
          <div className="grid grid-cols-3 gap-4 text-sm">
            <div>
              <div className="text-slate-500">Fornecedor</div>
              <div className="font-medium">
                {previa.fornecedor.nome} {!previa.fornecedor.id && <span className="rounded bg-sky-100 px-1 text-sky-800">novo — será cadastrado</span>}
              </div>
              <div>
                {formatarDocumento(emitente?.documento ?? "")}
                {emitente?.cidade ? " · " + emitente.cidade + (emitente.uf ? "/" + emitente.uf : "") : ""}
              </div>
            </div>
            <div>
              <div className="text-slate-500">Nota</div>
              <div>
                {previa.numero}
                {previa.serie ? "/" + previa.serie : ""} · {previa.emissao ? formatarData(previa.emissao) : "—"}
              </div>
            </div>
            <div>
              <div className="text-slate-500">Total da nota</div>
              <div>
                {formatarMoeda(previa.totais.nota)} ·{" "}
                {previa.duplicatas.length === 0 ? "sem duplicatas" : previa.duplicatas.length + (previa.duplicatas.length === 1 ? " duplicata" : " duplicatas")}
              </div>
            </div>
          </div>
          {previa.avisos.map((a) => (
            <p key={a} className="text-sm text-amber-700">
              {a}
            </p>
          ))}
          <table className="w-full text-sm">
            <thead>
              <tr className="text-left text-slate-500">
                <th>#</th>
                <th>Na nota</th>
                <th>Produto na loja</th>
                <th>Fator</th>
              </tr>
            </thead>
            <tbody>
              {previa.itens.map((i, k) => {
                const d = decisoes[k];
                const fator = fatorValido(d.fator, lerDecimal);
                const unidade = d.tipo === "produto" ? d.produto.unidade : d.tipo === "novo" ? d.unidade || "UN" : "UN";
                return (
                  <tr key={i.item} data-linha={i.item} className={"border-t border-slate-200 align-top " + (d.tipo === "ignorar" ? "opacity-50" : "")}>
                    <td>{i.item}</td>
                    <td>
                      <div className="font-medium">{i.descricao}</div>
                      <div className="text-xs text-slate-500">
                        Cód. {i.codigo}
                        {i.ean ? " · EAN " + i.ean : ""}
                      </div>
                      <div className="text-xs">
                        {formatarNumero(i.quantidade)} {i.unidade} × {formatarMoeda(i.valor_unitario)} = {formatarMoeda(i.valor_total)}
                        {Number(i.impostos) > 0 && " + " + formatarMoeda(i.impostos) + " de IPI/ST"}
                      </div>
                    </td>
                    <td>
                      {d.tipo === "produto" && (
                        <div>
                          <div>
                            {d.produto.descricao} · {d.produto.codigo} · {d.produto.unidade}
                            {d.origem === "VINCULO" && <span className="ml-1 text-xs text-emerald-700">vinculado antes</span>}
                            {d.origem === "CODIGO_BARRAS" && <span className="text-xs text-emerald-700"> · pelo código de barras</span>}
                          </div>
                          <button type="button" className="text-sm underline" onClick={() => setBuscando(k)}>
                            Trocar o produto
                          </button>
                          {!d.produto.controla_estoque && <p className="text-xs text-red-700">Este produto não controla estoque. Escolha outro ou ignore o item.</p>}
                        </div>
                      )}
                      {d.tipo === "novo" && (
                        <div className="grid grid-cols-2 gap-2">
                          <CampoDeTexto rotulo="Descrição" valor={d.descricao} aoMudar={(v) => mudar(k, { ...d, descricao: v })} />
                          <CampoDeTexto rotulo="Código" valor={d.codigo} aoMudar={(v) => mudar(k, { ...d, codigo: v })} />
                          <CampoDeTexto rotulo="Unidade" valor={d.unidade} maxLength={6} placeholder="UN" transformar={(v) => v.toUpperCase()} aoMudar={(v) => mudar(k, { ...d, unidade: v })} />
                          <CampoDeTexto rotulo="Preço de venda" numerico valor={d.preco} aoMudar={(v) => mudar(k, { ...d, preco: v })} />
                          <button type="button" className="text-sm underline" onClick={() => mudar(k, { tipo: "pendente", fator: d.fator })}>
                            Desistir do cadastro
                          </button>
                        </div>
                      )}
                      {d.tipo === "pendente" && (
                        <div className="flex flex-wrap gap-2">
                          <button type="button" className="botao-secundario" onClick={() => setBuscando(k)}>
                            Escolher produto
                          </button>
                          {pode("products.create") && (
                            <button
                              type="button"
                              className="botao-secundario"
                              onClick={() => {
                                const um = d.fator.replace(",", ".") === "1";
                                const codigo = (um ? i.ean : i.ean_tributavel) || i.ean_tributavel || i.codigo;
                                mudar(k, {
                                  tipo: "novo",
                                  fator: d.fator,
                                  codigo,
                                  descricao: i.descricao,
                                  unidade: um ? i.unidade : i.unidade_tributavel || "UN",
                                  preco: "",
                                });
                              }}
                            >
                              Cadastrar novo
                            </button>
                          )}
                          <button type="button" className="botao-secundario" title="Não lançar este item no estoque" onClick={() => mudar(k, { tipo: "ignorar", fator: d.fator })}>
                            Ignorar
                          </button>
                        </div>
                      )}
                      {d.tipo === "ignorar" && (
                        <button type="button" className="text-sm underline" onClick={() => mudar(k, { tipo: "pendente", fator: d.fator })}>
                          Voltar a lançar
                        </button>
                      )}
                    </td>
                    <td>
                      {d.tipo !== "ignorar" && (
                        <>
                          <CampoDeTexto
                            rotulo={"Fator do item " + i.item}
                            numerico
                            valor={d.fator}
                            erro={fator ? undefined : "maior que zero"}
                            aoMudar={(v) => mudar(k, { ...d, fator: v })}
                          />
                          {fator && (
                            <p className="text-xs">
                              entram {formatarNumero(Number(i.quantidade) * Number(fator))} {unidade}
                            </p>
                          )}
                        </>
                      )}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
          <BuscaDeProdutos
            aberta={buscando !== null}
            aoFechar={() => setBuscando(null)}
            aoEscolher={(p) => {
              if (buscando !== null) mudar(buscando, { tipo: "produto", fator: decisoes[buscando].fator, produto: p });
              setBuscando(null);
            }}
          />
        </div>
      )}
      {erro && (
        <div className="mt-4">
          <AlertaDeErro>{erro}</AlertaDeErro>
        </div>
      )}
      {previa && (
        <RodapeDoDialogo>
          <span className="mr-auto text-sm">
            {resolvidas} de {decisoes.length} {decisoes.length === 1 ? "item resolvido" : "itens resolvidos"} · A compra fica aberta para conferir; o estoque só
            entra na confirmação.
          </span>
          <button type="button" className="botao-secundario" onClick={limpar} disabled={rodando}>
            Outro arquivo
          </button>
          <button type="button" className="botao-primario" disabled={!podeCriar} onClick={criar}>
            Criar compra
          </button>
        </RodapeDoDialogo>
      )}
    </Dialogo>
  );
}
