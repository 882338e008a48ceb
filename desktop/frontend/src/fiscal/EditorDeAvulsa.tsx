import { useEffect, useRef, useState, type ReactNode } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Loader2, Plus, Trash2, X } from "lucide-react";
import { clientes, fornecedores } from "../api/clientes";
import { camposDoErro, ErroApi, mensagemDeErro } from "../api/erros";
import type { Produto } from "../api/produtos";
import { useAtrasado } from "../cadastros/produtos/AjudasFiscais";
import { BuscaDeProdutos } from "../cadastros/produtos/BuscaDeProdutos";
import { Dialogo } from "../componentes/Dialogo";
import { AlertaDeErro, CaixaDeMarcar, CampoDeSelecao, CampoDeTexto, Espera } from "../componentes/comuns";
import { moedaDeTexto } from "../componentes/decimais";
import { agruparDe4, formatarData, formatarDocumento } from "../formatadores";
import { usePode } from "../sessao/sessao";
import { apiFiscal, chavesFiscais, type NotaAvulsa, type TipoAvulsa } from "./api";
import {
  CAMPOS_FISCAIS,
  calcularTotais,
  FISCAL_VAZIO,
  FORMAS,
  formDaNota,
  formVazio,
  FRETES,
  gerarParcelas,
  diaLocal,
  lerCampo,
  limparFiscalDasLinhas,
  montarPedido,
  novaChave,
  PRESENCAS,
  refazerPeloTipo,
  restante,
  rotuloDoTipo,
  somaDosPagamentos,
  SUBTIPOS,
  TIPOS,
  escalar,
  textoEscalado,
  type FormDaAvulsa,
  type LinhaDoForm,
  type PagamentoDoForm,
  type ParticipanteDoForm,
} from "./avulsa";

const CAMPOS_COM_LUGAR = new Set(["participante", "customer_id", "supplier_id", "itens", "referencias", "pagamentos", "subtipo", "desconto", "valor_frete", "acrescimo", "volumes", "data_saida", "natureza_operacao"]);

function Rotulo({ children }: { children: ReactNode }) {
  return <span className="mb-1.5 block text-sm font-medium text-slate-700 dark:text-slate-300">{children}</span>;
}

function Erro({ texto }: { texto?: string }) {
  if (!texto) return null;
  return (
    <p role="alert" className="mt-1 text-[13px] text-red-600 dark:text-red-400">
      {texto}
    </p>
  );
}

function tituloDe(nota: NotaAvulsa | null, tipo: TipoAvulsa): string {
  if (nota?.status === "EMITIDA") return `NF-e nº ${nota.documento?.numero ?? ""} · ${rotuloDoTipo(nota.tipo)}`;
  return (nota ? "Rascunho" : "Nova nota") + " de " + rotuloDoTipo(tipo).toLowerCase();
}

/** The recipient picker: F3 focuses it; customers or suppliers, active only, at most 8. */
function Participante(p: {
  tipoDaNota: TipoAvulsa;
  valor: ParticipanteDoForm | null;
  aoEscolher: (v: ParticipanteDoForm | null) => void;
  campo: React.RefObject<HTMLInputElement | null>;
  erro?: string;
  travado: boolean;
}) {
  const [tipo, setTipo] = useState<"CLIENTE" | "FORNECEDOR">(p.tipoDaNota === "DEVOLUCAO_COMPRA" ? "FORNECEDOR" : "CLIENTE");
  const [texto, setTexto] = useState("");
  useEffect(() => setTipo(p.tipoDaNota === "DEVOLUCAO_COMPRA" ? "FORNECEDOR" : "CLIENTE"), [p.tipoDaNota]);
  const termo = useAtrasado(texto.trim(), 250);
  const busca = useQuery({
    queryKey: [tipo === "CLIENTE" ? "clientes" : "fornecedores", "busca-avulsa", termo],
    queryFn: ({ signal }) => (tipo === "CLIENTE" ? clientes : fornecedores).listar({ search: termo, limit: 8, ativo: true }, signal),
    enabled: termo.length >= 2 && !p.valor,
    staleTime: 30_000,
  });
  const ordem: ("CLIENTE" | "FORNECEDOR")[] = p.tipoDaNota === "DEVOLUCAO_COMPRA" ? ["FORNECEDOR", "CLIENTE"] : ["CLIENTE", "FORNECEDOR"];
  const nomeDoTipo = tipo === "CLIENTE" ? "cliente" : "fornecedor";

  return (
    <div>
      <Rotulo>Participante</Rotulo>
      {p.valor ? (
        <div className="cartao flex items-center justify-between gap-3 px-3 py-2" data-testid="participante">
          <div>
            <span className="block font-medium">{p.valor.nome}</span>
            <span className="block text-sm text-slate-500">
              {p.valor.tipo === "FORNECEDOR" ? "Fornecedor" : "Cliente"}
              {p.valor.documento ? " · " + formatarDocumento(p.valor.documento) : ""}
              {p.valor.uf ? " · " + p.valor.uf : ""}
            </span>
          </div>
          <button type="button" className="botao-secundario h-9" disabled={p.travado} onClick={() => p.aoEscolher(null)}>
            Trocar
          </button>
        </div>
      ) : (
        <div className="space-y-2">
          <div className="flex flex-wrap items-center gap-2">
            <input
              ref={p.campo}
              type="search"
              className="entrada flex-1"
              aria-label="Participante"
              placeholder={"F3 · Digite nome, documento ou trecho do " + nomeDoTipo}
              value={texto}
              disabled={p.travado}
              onChange={(e) => setTexto(e.target.value)}
            />
            {ordem.map((t) => (
              <button
                key={t}
                type="button"
                aria-pressed={tipo === t}
                disabled={p.travado}
                className={"rounded-md border px-3 py-1.5 text-sm " + (tipo === t ? "border-marca-700 bg-marca-700 text-white" : "border-slate-300")}
                onClick={() => setTipo(t)}
              >
                {t === "CLIENTE" ? "Cliente" : "Fornecedor"}
              </button>
            ))}
          </div>
          {texto.trim().length >= 2 &&
            (busca.isFetching && !busca.data ? (
              <p className="text-sm text-slate-500">Buscando…</p>
            ) : busca.isError ? (
              <AlertaDeErro>{mensagemDeErro(busca.error)}</AlertaDeErro>
            ) : (busca.data?.itens ?? []).length === 0 ? (
              termo === texto.trim() && !busca.isFetching ? <p className="text-sm text-slate-500">Nada encontrado.</p> : <p className="text-sm text-slate-500">Buscando…</p>
            ) : (
              <ul className="cartao divide-y divide-slate-100 dark:divide-slate-700" aria-label="Resultados">
                {busca.data!.itens.map((r) => (
                  <li key={r.id}>
                    <button
                      type="button"
                      className="flex w-full items-center justify-between gap-3 px-3 py-2 text-left hover:bg-slate-50 dark:hover:bg-slate-800"
                      onClick={() => {
                        p.aoEscolher({ tipo, id: r.id, nome: r.nome, documento: r.cpf_cnpj ?? "", uf: r.endereco?.uf ?? "" });
                        setTexto("");
                      }}
                    >
                      <span>{r.nome}</span>
                      <span className="text-sm text-slate-500">
                        {r.cpf_cnpj ? formatarDocumento(r.cpf_cnpj) : ""} {r.endereco?.uf ?? ""}
                      </span>
                    </button>
                  </li>
                ))}
              </ul>
            ))}
        </div>
      )}
      <Erro texto={p.erro} />
    </div>
  );
}

const SO_INTEIRO = (v: string) => v.replace(/\D/g, "");

/** The cent-exact instalment generator of one payment. */
function GeradorDeParcelas({ valor, aoGerar, aoFechar }: { valor: string; aoGerar: (p: PagamentoDoForm["parcelas"]) => void; aoFechar: () => void }) {
  const [quantas, setQuantas] = useState("2");
  const [primeiro, setPrimeiro] = useState(() => {
    const d = new Date();
    return diaLocal(new Date(d.getFullYear(), d.getMonth(), d.getDate() + 30));
  });
  const [intervalo, setIntervalo] = useState("30");
  const n = Math.min(120, Math.max(1, Number(quantas || "1")));
  const dias = Math.max(1, Number(intervalo || "30"));
  const total = lerCampo(valor, "0");
  return (
    <div className="mt-2 flex flex-wrap items-end gap-3 rounded-md border border-slate-200 p-3 dark:border-slate-700" role="group" aria-label="Lançar parcelas">
      <CampoDeTexto rotulo="Parcelas" valor={quantas} aoMudar={setQuantas} transformar={(v) => SO_INTEIRO(v).slice(0, 3)} inputMode="numeric" className="w-24" />
      <div>
        <label className="mb-1.5 block text-sm font-medium text-slate-700 dark:text-slate-300">
          1º vencimento
          <input type="date" className="entrada mt-1.5" value={primeiro} onChange={(e) => setPrimeiro(e.target.value)} />
        </label>
      </div>
      <CampoDeTexto rotulo="A cada (dias)" valor={intervalo} aoMudar={setIntervalo} transformar={(v) => SO_INTEIRO(v).slice(0, 3)} inputMode="numeric" className="w-28" />
      <button type="button" className="botao-primario h-10" disabled={total === null || !primeiro} onClick={() => aoGerar(gerarParcelas(total!, n, primeiro, dias))}>
        Gerar
      </button>
      <button type="button" className="botao-fantasma h-10" onClick={aoFechar}>
        Cancelar
      </button>
    </div>
  );
}

function celulaFiscal(l: LinhaDoForm): string {
  if (!l.fiscal.cfop) return "a calcular";
  return l.fiscal.cfop + " · " + (l.fiscal.csosn ? "CSOSN " + l.fiscal.csosn : "CST " + l.fiscal.cst_icms);
}

interface LinhaNova {
  produto: Produto | null;
  quantidade: string;
  valor: string;
  desconto: string;
}

const LINHA_NOVA: LinhaNova = { produto: null, quantidade: "1", valor: "", desconto: "" };

/** Writes, saves, issues and retries a standalone NF-e. `id` null starts a new note. */
export default function EditorDeAvulsa({ id, aoFechar }: { id: string | null; aoFechar: () => void }) {
  const pode = usePode();
  const cache = useQueryClient();
  const [nota, setNota] = useState<NotaAvulsa | null>(null);
  const [form, setForm] = useState<FormDaAvulsa>(formVazio);
  const [erros, setErros] = useState<Record<string, string>>({});
  const [falha, setFalha] = useState<string | null>(null);
  const [ocupado, setOcupado] = useState(false);
  const emCurso = useRef(false);
  const [linha, setLinha] = useState<LinhaNova>(LINHA_NOVA);
  const [buscandoProduto, setBuscandoProduto] = useState(false);
  // by position: a save answers the same lines in the same order
  const [fiscalAberto, setFiscalAberto] = useState<number | null>(null);
  const [gerador, setGerador] = useState<number | null>(null);
  const campoParticipante = useRef<HTMLInputElement>(null);
  const carregada = useRef(false);

  const consulta = useQuery({
    queryKey: chavesFiscais.avulsa(id ?? ""),
    queryFn: ({ signal }) => apiFiscal.avulsa(id!, signal),
    enabled: id !== null,
    staleTime: 0,
    gcTime: 0,
    refetchOnWindowFocus: false,
  });
  useEffect(() => {
    if (consulta.data && !carregada.current) {
      carregada.current = true;
      setNota(consulta.data);
      setForm(formDaNota(consulta.data));
    }
  }, [consulta.data]);

  const emitida = nota?.status === "EMITIDA";
  const travado = emitida || !pode("fiscal.nfe.emit");
  const mudar = (m: Partial<FormDaAvulsa>) => setForm((f) => ({ ...f, ...m }));
  const totais = calcularTotais(form.itens, form.desconto, form.acrescimo, form.valor_frete);
  const venda = form.tipo === "VENDA";

  function recarregarTudo() {
    for (const k of [["fiscal"], ["estoque"], ["financeiro"], ["vendas"], ["venda"], ["produtos"]]) void cache.invalidateQueries({ queryKey: k });
  }

  function mostrar(n: NotaAvulsa) {
    setNota(n);
    setForm(formDaNota(n));
  }

  function mostrarErro(e: unknown) {
    const campos = camposDoErro(e);
    setErros(campos);
    const soltos = Object.entries(campos)
      .filter(([k]) => !CAMPOS_COM_LUGAR.has(k))
      .map(([, v]) => v);
    const temCampos = Object.keys(campos).length > 0;
    if (soltos.length) setFalha(soltos.join(" "));
    else if (!temCampos || !(e instanceof ErroApi)) setFalha(mensagemDeErro(e));
  }

  /** Runs one request at a time: a second click while one runs does nothing. */
  async function executar(fn: () => Promise<void>) {
    if (emCurso.current) return;
    emCurso.current = true;
    setOcupado(true);
    setFalha(null);
    setErros({});
    try {
      await fn();
    } catch (e) {
      mostrarErro(e);
    } finally {
      emCurso.current = false;
      setOcupado(false);
    }
  }

  async function gravar(f: FormDaAvulsa): Promise<NotaAvulsa | null> {
    const pedido = montarPedido(f);
    if (pedido.erros) {
      setErros(pedido.erros);
      return null;
    }
    const salva = await apiFiscal.salvarAvulsa(nota?.id ?? null, pedido.corpo);
    mostrar(salva);
    void cache.invalidateQueries({ queryKey: ["fiscal", "avulsas"] });
    return salva;
  }

  const salvar = (f: FormDaAvulsa = form) =>
    executar(async () => {
      await gravar(f);
    });

  const emitir = () =>
    executar(async () => {
      const salva = await gravar(form);
      if (!salva) return;
      const n = await apiFiscal.emitirAvulsa(salva.id, crypto.randomUUID());
      mostrar(n);
      if (n.status !== "EMITIDA") setFalha(n.documento?.motivo_rejeicao || "A SEFAZ não autorizou a nota.");
      recarregarTudo();
    });

  const tentarDeNovo = () =>
    executar(async () => {
      mostrar(await apiFiscal.reaplicarEfeitos(nota!.id));
      recarregarTudo();
    });

  function lancar() {
    const q = lerCampo(linha.quantidade);
    if (!linha.produto || q === null || Number(q) <= 0) return;
    const p = linha.produto;
    const nova: LinhaDoForm = {
      chave: novaChave(),
      product_id: p.id,
      codigo: p.codigo,
      descricao: p.descricao,
      unidade: p.unidade,
      quantidade: linha.quantidade,
      valor_unitario: linha.valor,
      preco_automatico: false,
      desconto: linha.desconto,
      fiscal: { ...FISCAL_VAZIO },
    };
    const f = { ...form, itens: [...form.itens, nova] };
    setForm(f);
    setLinha(LINHA_NOVA);
    void salvar(f);
  }

  function removerLinha(chave: string) {
    setFiscalAberto(null);
    const f = { ...form, itens: form.itens.filter((l) => l.chave !== chave) };
    setForm(f);
    void salvar(f);
  }

  const mudarLinha = (chave: string, m: (l: LinhaDoForm) => LinhaDoForm) => setForm((f) => ({ ...f, itens: f.itens.map((l) => (l.chave === chave ? m(l) : l)) }));
  const mudarPagamento = (i: number, m: Partial<PagamentoDoForm>) => setForm((f) => ({ ...f, pagamentos: f.pagamentos.map((p, j) => (j === i ? { ...p, ...m } : p)) }));

  // On the window: focus may sit on the body after a field it was in went away.
  const atalhos = useRef({ ativo: false });
  atalhos.current.ativo = !travado && !ocupado && !buscandoProduto;
  useEffect(() => {
    function teclar(e: globalThis.KeyboardEvent) {
      if (!atalhos.current.ativo) return;
      if (e.key === "F2") {
        e.preventDefault();
        setBuscandoProduto(true);
      } else if (e.key === "F3") {
        e.preventDefault();
        campoParticipante.current?.focus();
      }
    }
    window.addEventListener("keydown", teclar);
    return () => window.removeEventListener("keydown", teclar);
  }, []);

  const pago = somaDosPagamentos(form.pagamentos);
  const temPagos = form.pagamentos.some((p) => p.forma !== "SEM_PAGAMENTO");
  const diferenca = (escalar(totais.nota, 2) ?? 0n) - (escalar(pago, 2) ?? 0n);
  const carregando = id !== null && !nota && consulta.isPending;
  const erroDeCarga = id !== null && !nota && consulta.isError;

  return (
    <Dialogo
      titulo={tituloDe(nota, form.tipo)}
      aberto
      aoFechar={() => !emCurso.current && aoFechar()}
      aoEsc={(e) => emCurso.current && e.preventDefault()}
      largura="w-[min(1180px,calc(100vw-2rem))]"
    >
      {carregando ? (
        <Espera />
      ) : erroDeCarga ? (
        <AlertaDeErro>{mensagemDeErro(consulta.error)}</AlertaDeErro>
      ) : (
        <div className="space-y-5">
          {nota?.pendencia && (
            <div className="alerta-aviso flex flex-wrap items-center gap-3" role="alert">
              <span className="flex-1">{nota.pendencia}</span>
              {pode("fiscal.nfe.emit") && (
                <button type="button" className="botao-secundario" disabled={ocupado} onClick={() => void tentarDeNovo()}>
                  Tentar de novo
                </button>
              )}
            </div>
          )}
          {emitida && nota?.documento && (
            <p className="rounded-md bg-emerald-50 px-3 py-2 text-emerald-900 dark:bg-emerald-950 dark:text-emerald-200" data-testid="nota-emitida">
              NF-e nº {nota.documento.numero} autorizada · chave {agruparDe4(nota.documento.chave)}. O DANFE e o XML estão na lista de NF-e, em Documentos.
            </p>
          )}

          <fieldset disabled={travado || ocupado} className="min-w-0 space-y-5">
            {/* 1. type */}
            <div className="flex flex-wrap items-center gap-3">
              <span className="text-sm font-medium">Tipo da operação:</span>
              <div role="radiogroup" aria-label="Tipo da operação" className="flex flex-wrap gap-1">
                {TIPOS.map((t) => (
                  <button
                    key={t.valor}
                    type="button"
                    role="radio"
                    aria-checked={form.tipo === t.valor}
                    className={"rounded-full border px-3 py-1 text-sm " + (form.tipo === t.valor ? "border-marca-700 bg-marca-700 text-white" : "border-slate-300")}
                    onClick={() => form.tipo !== t.valor && mudar({ tipo: t.valor, natureza: "", presenca: "", itens: refazerPeloTipo(form.itens) })}
                  >
                    {t.rotulo}
                  </button>
                ))}
              </div>
              <span className="text-sm text-slate-600 dark:text-slate-400">
                {venda
                  ? "Ao autorizar: registra a venda, baixa o estoque e lança as parcelas a prazo em contas a receber."
                  : "Ao autorizar: baixa o estoque. Pagamentos informados aqui vão só para a nota, sem financeiro."}
              </span>
            </div>

            {/* 4. dates, subtype, nature */}
            <div className="grid gap-4 sm:grid-cols-3">
              <div>
                <label className="mb-1.5 block text-sm font-medium text-slate-700 dark:text-slate-300">
                  Data de saída
                  <input type="datetime-local" className="entrada mt-1.5" value={form.data_saida} onChange={(e) => mudar({ data_saida: e.target.value })} />
                </label>
                <Erro texto={erros.data_saida} />
              </div>
              {form.tipo === "REMESSA" && (
                <CampoDeSelecao
                  rotulo="Tipo da remessa"
                  valor={form.subtipo}
                  vazio={false}
                  opcoes={SUBTIPOS}
                  erro={erros.subtipo}
                  aoMudar={(v) => mudar({ subtipo: v, natureza: "", itens: refazerPeloTipo(form.itens) })}
                />
              )}
              <CampoDeTexto rotulo="Natureza da operação" valor={form.natureza} maxLength={60} placeholder="automática pelo tipo" erro={erros.natureza_operacao} aoMudar={(v) => mudar({ natureza: v })} />
            </div>

            {/* 5. recipient */}
            <Participante
              tipoDaNota={form.tipo}
              valor={form.participante}
              campo={campoParticipante}
              travado={travado || ocupado}
              erro={erros.participante ?? erros.customer_id ?? erros.supplier_id}
              aoEscolher={(v) => mudar({ participante: v, itens: limparFiscalDasLinhas(form.itens) })}
            />

            {/* 6. presence, final consumer, freight */}
            <div className="grid gap-4 sm:grid-cols-3">
              <CampoDeSelecao
                rotulo="Venda presencial?"
                valor={form.presenca}
                vazio={"Automático (" + (venda ? "presencial" : "não se aplica") + ")"}
                opcoes={PRESENCAS}
                aoMudar={(v) => mudar({ presenca: v })}
              />
              <CampoDeSelecao
                rotulo="Consumidor final?"
                valor={form.consumidor_final ? "S" : "N"}
                vazio={false}
                opcoes={[
                  { valor: "N", rotulo: "Não (empresa, revenda)" },
                  { valor: "S", rotulo: "Sim" },
                ]}
                aoMudar={(v) => mudar({ consumidor_final: v === "S" })}
              />
              <CampoDeSelecao
                rotulo="Modalidade do frete"
                valor={form.modalidade_frete}
                vazio={false}
                opcoes={FRETES}
                aoMudar={(v) => mudar({ modalidade_frete: v, ...(v === "9" ? { valor_frete: "" } : {}) })}
              />
            </div>

            {/* 7. lines */}
            <section aria-label="Itens" className="space-y-3">
              <div className="flex flex-wrap items-end gap-3">
                <div>
                  <Rotulo>Código / pesquisa</Rotulo>
                  <button type="button" className="botao-secundario h-10" onClick={() => setBuscandoProduto(true)}>
                    F2 Localizar
                  </button>
                </div>
                <CampoDeTexto rotulo="Descrição" valor={linha.produto?.descricao ?? ""} somenteLeitura className="min-w-56 flex-1" />
                <CampoDeTexto rotulo="Qtd." numerico valor={linha.quantidade} aoMudar={(v) => setLinha((l) => ({ ...l, quantidade: v }))} className="w-24" />
                <div className="w-32" title="Vazio: preço de venda na venda; custo na remessa e na devolução">
                  <CampoDeTexto rotulo="Unitário" numerico placeholder="automático" valor={linha.valor} aoMudar={(v) => setLinha((l) => ({ ...l, valor: v }))} />
                </div>
                <CampoDeTexto
                  rotulo="Desconto"
                  numerico
                  valor={linha.desconto}
                  aoMudar={(v) => setLinha((l) => ({ ...l, desconto: v }))}
                  aoTeclar={(e) => {
                    if (e.key === "Enter") {
                      e.preventDefault();
                      lancar();
                    }
                  }}
                  className="w-28"
                />
                <button type="button" className="botao-primario h-10" disabled={!linha.produto || !(Number(lerCampo(linha.quantidade)) > 0)} onClick={lancar}>
                  <Plus className="size-4" aria-hidden />
                  Lançar
                </button>
              </div>
              {form.itens.length === 0 ? (
                <p className="text-slate-500">Nenhum item lançado ainda.</p>
              ) : (
                <div className="overflow-x-auto">
                  <table className="w-full text-[15px]" aria-label="Itens da nota">
                    <thead className="text-left text-sm text-slate-500">
                      <tr>
                        <th className="py-2">Código</th>
                        <th>Descrição</th>
                        <th>Fiscal</th>
                        <th>Un.</th>
                        <th>Qtd.</th>
                        <th>Unitário</th>
                        <th>Desconto</th>
                        <th className="text-right">Total</th>
                        <th />
                      </tr>
                    </thead>
                    <tbody>
                      {form.itens.map((l, i) => (
                        <LinhaDaTabela
                          key={l.chave}
                          l={l}
                          total={totais.linhas[i]}
                          aberto={fiscalAberto === i}
                          aoAlternar={() => setFiscalAberto((a) => (a === i ? null : i))}
                          aoMudar={(m) => mudarLinha(l.chave, m)}
                          aoRemover={() => removerLinha(l.chave)}
                        />
                      ))}
                    </tbody>
                  </table>
                </div>
              )}
              <Erro texto={erros.itens} />
            </section>

            {/* 8. totals */}
            <section aria-label="Totais" className="grid gap-4 sm:grid-cols-6">
              <Mostrador rotulo="Total dos produtos" valor={totais.produtos} />
              <Mostrador rotulo="Desc. itens" valor={totais.desconto_itens} />
              <CampoDeTexto rotulo="Desconto total" numerico valor={form.desconto} erro={erros.desconto} aoMudar={(v) => mudar({ desconto: v })} />
              <CampoDeTexto rotulo="Acréscimo total" numerico valor={form.acrescimo} erro={erros.acrescimo} aoMudar={(v) => mudar({ acrescimo: v })} />
              <div title={form.modalidade_frete === "9" ? "Escolha a modalidade do frete" : undefined}>
                <CampoDeTexto rotulo="Valor do frete" numerico valor={form.valor_frete} erro={erros.valor_frete} desabilitado={form.modalidade_frete === "9"} aoMudar={(v) => mudar({ valor_frete: v })} />
              </div>
              <Mostrador rotulo="Total da nota" valor={totais.nota} destaque />
            </section>

            {/* 9. carrier and volumes */}
            {form.modalidade_frete !== "9" && (
              <section aria-label="Transportador e volumes" className="space-y-3">
                <h3 className="font-semibold">Transportador e volumes</h3>
                <div className="grid gap-3 sm:grid-cols-6">
                  {(
                    [
                      ["documento", "CNPJ/CPF", 18],
                      ["nome", "Nome", 60],
                      ["inscricao_estadual", "Inscrição estadual", 20],
                      ["municipio", "Município", 60],
                      ["uf", "UF", 2],
                      ["endereco", "Endereço", 60],
                    ] as const
                  ).map(([k, r, max]) => (
                    <CampoDeTexto
                      key={k}
                      rotulo={r}
                      maxLength={max}
                      valor={form.transportadora[k]}
                      transformar={k === "uf" ? (v) => v.toUpperCase() : undefined}
                      aoMudar={(v) => mudar({ transportadora: { ...form.transportadora, [k]: v } })}
                    />
                  ))}
                </div>
                {form.volumes.map((v, i) => (
                  <div key={i} className="grid items-end gap-3 sm:grid-cols-7" role="group" aria-label={"Volume " + (i + 1)}>
                    {(
                      [
                        ["quantidade", "Qtd. volumes", undefined],
                        ["especie", "Espécie", "Caixa"],
                        ["marca", "Marca", undefined],
                        ["numeracao", "Numeração", undefined],
                        ["peso_liquido", "Peso líquido (kg)", undefined],
                        ["peso_bruto", "Peso bruto (kg)", undefined],
                      ] as const
                    ).map(([k, r, ph]) => (
                      <CampoDeTexto
                        key={k}
                        rotulo={r}
                        placeholder={ph}
                        numerico={k === "quantidade" || k.startsWith("peso")}
                        maxLength={60}
                        valor={v[k]}
                        aoMudar={(x) => mudar({ volumes: form.volumes.map((w, j) => (j === i ? { ...w, [k]: x } : w)) })}
                      />
                    ))}
                    <button type="button" className="botao-icone" aria-label="Remover volume" onClick={() => mudar({ volumes: form.volumes.filter((_, j) => j !== i) })}>
                      <X className="size-4" />
                    </button>
                  </div>
                ))}
                <Erro texto={erros.volumes} />
                <button
                  type="button"
                  className="botao-secundario"
                  onClick={() => mudar({ volumes: [...form.volumes, { quantidade: "1", especie: "", marca: "", numeracao: "", peso_liquido: "", peso_bruto: "" }] })}
                >
                  Informar volumes
                </button>
              </section>
            )}

            {/* 10. referenced keys */}
            {form.tipo === "DEVOLUCAO_COMPRA" && (
              <section aria-label="Nota de compra devolvida" className="space-y-2">
                <h3 className="font-semibold">
                  Nota de compra devolvida<span className="ml-0.5 text-red-600">*</span>
                </h3>
                <p className="text-sm text-slate-500">a chave de acesso da NF-e do fornecedor</p>
                {form.referencias.map((r, i) => (
                  <div key={i} className="flex items-center gap-2">
                    <input
                      className="entrada flex-1 tabular-nums"
                      aria-label={"Chave " + (i + 1)}
                      value={r}
                      onChange={(e) => mudar({ referencias: form.referencias.map((x, j) => (j === i ? e.target.value.replace(/[^\d ]/g, "") : x)) })}
                    />
                    <span className="w-14 text-sm text-slate-500 tabular-nums">{r.replace(/\D/g, "").length}/44</span>
                    {form.referencias.length > 1 && (
                      <button type="button" className="botao-icone" aria-label="Remover chave" onClick={() => mudar({ referencias: form.referencias.filter((_, j) => j !== i) })}>
                        <X className="size-4" />
                      </button>
                    )}
                  </div>
                ))}
                <Erro texto={erros.referencias} />
                <button type="button" className="botao-secundario" onClick={() => mudar({ referencias: [...form.referencias, ""] })}>
                  Outra nota
                </button>
              </section>
            )}

            {/* 11. payments */}
            <section aria-label="Pagamentos" className="space-y-3">
              <div className="flex flex-wrap items-baseline gap-3">
                <h3 className="font-semibold">Pagamentos</h3>
                <span className="text-sm" data-testid="pago">
                  Pago {moedaDeTexto(pago)}
                  {temPagos && diferenca !== 0n && (diferenca > 0n ? " · faltam " : " · sobram ") + moedaDeTexto(textoEscalado(diferenca > 0n ? diferenca : -diferenca, 2))}
                </span>
              </div>
              <p className="text-sm text-slate-500">
                {venda
                  ? "Entram na venda; as parcelas a prazo viram contas a receber do cliente."
                  : 'Na remessa e na devolução vão só para a nota, sem financeiro. Sem nenhum, a nota sai "sem pagamento".'}
              </p>
              {form.pagamentos.map((p, i) => (
                <div key={i} className="rounded-md border border-slate-200 p-3 dark:border-slate-700" role="group" aria-label={"Pagamento " + (i + 1)}>
                  <div className="flex flex-wrap items-end gap-3">
                    <CampoDeSelecao
                      rotulo="Forma de pagamento"
                      valor={p.forma}
                      vazio={false}
                      opcoes={venda ? FORMAS.filter((f) => f.valor !== "SEM_PAGAMENTO") : FORMAS}
                      aoMudar={(v) => mudarPagamento(i, v === "SEM_PAGAMENTO" ? { forma: v, valor: "0,00", parcelas: [] } : { forma: v })}
                    />
                    <CampoDeTexto rotulo="Valor" numerico valor={p.valor} className="w-32" aoMudar={(v) => mudarPagamento(i, { valor: v })} />
                    <CaixaDeMarcar rotulo="A prazo?" marcado={p.a_prazo} aoMudar={(m) => mudarPagamento(i, m ? { a_prazo: true } : { a_prazo: false, parcelas: [] })} className="mb-2" />
                    {p.a_prazo && (
                      <button type="button" className="botao-secundario h-10" onClick={() => setGerador(i)}>
                        Lançar parcelas
                      </button>
                    )}
                    <button type="button" className="botao-icone mb-1" aria-label="Remover pagamento" onClick={() => mudar({ pagamentos: form.pagamentos.filter((_, j) => j !== i) })}>
                      <Trash2 className="size-4" />
                    </button>
                  </div>
                  {p.a_prazo && (
                    <div className="mt-2" aria-label="Parcelas">
                      <Rotulo>Parcelas</Rotulo>
                      {p.parcelas.length === 0 ? (
                        <p className="text-sm text-slate-500">Sem parcelas: uma em 30 dias.</p>
                      ) : (
                        <ol className="space-y-1 text-sm tabular-nums">
                          {p.parcelas.map((x, k) => (
                            <li key={k} data-testid="parcela">
                              {String(k + 1).padStart(3, "0")} · {formatarData(x.vencimento)} · {moedaDeTexto(lerCampo(x.valor, "0"))}
                            </li>
                          ))}
                        </ol>
                      )}
                    </div>
                  )}
                  {gerador === i && (
                    <GeradorDeParcelas
                      valor={p.valor}
                      aoFechar={() => setGerador(null)}
                      aoGerar={(parcelas) => {
                        mudarPagamento(i, { parcelas });
                        setGerador(null);
                      }}
                    />
                  )}
                </div>
              ))}
              <Erro texto={erros.pagamentos} />
              <button
                type="button"
                className="botao-secundario"
                onClick={() =>
                  mudar({ pagamentos: [...form.pagamentos, { forma: venda ? "PIX" : "SEM_PAGAMENTO", valor: restante(totais.nota, form.pagamentos), a_prazo: false, parcelas: [], observacao: "" }] })
                }
              >
                Adicionar pagamento
              </button>
            </section>

            {/* 12. additional information */}
            <div>
              <label className="mb-1.5 block text-sm font-medium text-slate-700 dark:text-slate-300">
                Informações complementares (vão impressas no DANFE)
                <textarea className="entrada mt-1.5 min-h-20" maxLength={5000} value={form.observacao} onChange={(e) => mudar({ observacao: e.target.value })} />
              </label>
            </div>
          </fieldset>

          {/* 13–14. messages and buttons */}
          {falha && <AlertaDeErro>{falha}</AlertaDeErro>}
          <div className="flex flex-wrap items-center justify-end gap-2 border-t border-slate-200 pt-4 dark:border-slate-700">
            {!emitida && nota?.documento && (
              <span className="mr-auto text-sm text-slate-600 dark:text-slate-400">
                Última tentativa: nº {nota.documento.numero ?? "—"} · {nota.documento.status}
              </span>
            )}
            {ocupado && <Loader2 className="size-4 animate-spin" aria-label="Enviando" />}
            <button type="button" className="botao-secundario" disabled={ocupado} onClick={aoFechar}>
              Fechar
            </button>
            {!emitida && pode("fiscal.nfe.emit") && (
              <>
                <button type="button" className="botao-secundario" disabled={ocupado} onClick={() => void salvar()}>
                  Salvar rascunho
                </button>
                <button type="button" className="botao-primario" disabled={ocupado || form.itens.length === 0} onClick={() => void emitir()}>
                  Emitir NF-e
                </button>
              </>
            )}
          </div>
          <BuscaDeProdutos
            aberta={buscandoProduto}
            aoFechar={() => setBuscandoProduto(false)}
            aoEscolher={(p) => {
              setLinha((l) => ({ ...l, produto: p }));
              setBuscandoProduto(false);
            }}
          />
        </div>
      )}
    </Dialogo>
  );
}

function Mostrador({ rotulo, valor, destaque }: { rotulo: string; valor: string; destaque?: boolean }) {
  return (
    <div>
      <Rotulo>{rotulo}</Rotulo>
      <output aria-label={rotulo} className={"block py-2 tabular-nums " + (destaque ? "text-lg font-semibold" : "")}>
        {moedaDeTexto(valor)}
      </output>
    </div>
  );
}

function LinhaDaTabela(p: {
  l: LinhaDoForm;
  total: string | null;
  aberto: boolean;
  aoAlternar: () => void;
  aoMudar: (m: (l: LinhaDoForm) => LinhaDoForm) => void;
  aoRemover: () => void;
}) {
  const { l } = p;
  const campo = (k: "quantidade" | "valor_unitario" | "desconto", rotulo: string) => (
    <input
      className="entrada h-9 w-24 tabular-nums"
      aria-label={rotulo + " do item " + l.codigo}
      inputMode="decimal"
      value={l[k]}
      placeholder={k === "valor_unitario" ? "automático" : undefined}
      onChange={(e) => {
        const v = e.target.value.replace(/[^0-9.,]/g, "");
        // a price typed here is the clerk's, whatever the note's type becomes
        p.aoMudar((x) => ({ ...x, [k]: v, ...(k === "valor_unitario" ? { preco_automatico: false } : {}) }));
      }}
    />
  );
  return (
    <>
      <tr className="border-t border-slate-100 dark:border-slate-700">
        <td className="py-1.5">{l.codigo}</td>
        <td>{l.descricao}</td>
        <td>
          <button type="button" className="botao-fantasma h-8 px-2 text-sm" aria-expanded={p.aberto} aria-label={"Fiscal do item " + l.codigo} onClick={p.aoAlternar}>
            {celulaFiscal(l)}
          </button>
        </td>
        <td>{l.unidade}</td>
        <td>{campo("quantidade", "Qtd.")}</td>
        <td>{campo("valor_unitario", "Unitário")}</td>
        <td>{campo("desconto", "Desconto")}</td>
        <td className="text-right tabular-nums" data-testid="total-da-linha">
          {p.total === null ? "—" : moedaDeTexto(p.total)}
        </td>
        <td className="text-right">
          <button type="button" className="botao-icone" aria-label={"Remover item " + l.codigo} onClick={p.aoRemover}>
            <Trash2 className="size-4" />
          </button>
        </td>
      </tr>
      {p.aberto && (
        <tr>
          <td colSpan={9} className="bg-slate-50 px-2 py-3 dark:bg-slate-800">
            <div className="grid gap-3 sm:grid-cols-6" role="group" aria-label={"Fiscal do item " + l.codigo + " (campos)"}>
              {CAMPOS_FISCAIS.map(({ campo: c, rotulo, taxa }) => (
                <CampoDeTexto
                  key={c}
                  rotulo={rotulo}
                  numerico={taxa}
                  valor={l.fiscal[c]}
                  transformar={taxa ? undefined : (v) => v.replace(/\D/g, "").slice(0, c === "ncm" ? 8 : c === "cest" ? 7 : c === "origem" ? 1 : 4)}
                  aoMudar={(v) => p.aoMudar((x) => ({ ...x, fiscal: { ...x.fiscal, [c]: v } }))}
                />
              ))}
            </div>
            <p className="mt-2 text-sm text-slate-500">
              Vale só para esta nota; o cadastro do produto não muda. Campo vazio volta ao padrão do produto e do tipo da nota ao salvar.
            </p>
          </td>
        </tr>
      )}
    </>
  );
}

