import { useEffect, useRef, useState } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import { useQueryClient } from "@tanstack/react-query";
import { CheckCircle2, Loader2, Trash2 } from "lucide-react";
import { apiFiscal } from "../fiscal/api";
import { ErroApi, mensagemDeErro } from "../api/erros";
import { apiDoPix, type QrDoPix } from "../caixa/api";
import QrCodeDoPix from "../caixa/QrCodeDoPix";
import { FORMAS_DE_PAGAMENTO, rotuloDaForma, rotuloDoTipoDeChave } from "../caixa/rotulos";
import { AlertaDeErro } from "../componentes/comuns";
import { Dialogo, escapeDoDialogo } from "../componentes/Dialogo";
import { filtrarDigitacaoNumerica } from "../componentes/numeros";
import { agruparDe4, formatarDataHora, formatarMoeda } from "../formatadores";
import { abrirGaveta, exigirAplicativo, imprimirComprovante, imprimirDanfe, imprimirPix, noAplicativo } from "../ponte";
import { useSessao } from "../sessao/estadoDaSessao";
import { usePode } from "../sessao/sessao";
import type { PagamentoPedido, Venda } from "../vendas/api";
import { Contido } from "./Dialogos";
import {
  centavos,
  estadoDoPagamento,
  formaExigeCliente,
  linhaDePagamento,
  montarComprovante,
  pagouEmDinheiro,
  podeAdicionarPagamento,
  RECEBIDO_ABAIXO_DO_VALOR,
  recebidoAbaixoDoValor,
  textoDeCentavos,
} from "./regras";

const reais = (c: number) => formatarMoeda(c / 100);

/**
 * Whether the server answered the finalisation: its refusals are recorded under the key, so the
 * next try needs a new one. No answer, a server failure (the key is released) or the key still
 * running keep it.
 */
function respondida(err: unknown): boolean {
  return err instanceof ErroApi && err.status < 500 && err.codigo !== "IDEMPOTENCY_IN_PROGRESS";
}

export function PagamentoDaVenda(p: {
  venda: Venda | null;
  aoFechar: () => void;
  /** Finalises with the lines under the idempotency key; rejects with the failure to show. */
  aoConfirmar: (pagamentos: PagamentoPedido[], chave: string) => Promise<void>;
}) {
  const venda = p.venda;
  const [linhas, setLinhas] = useState<PagamentoPedido[]>([]);
  const [forma, setForma] = useState("DINHEIRO");
  const [valor, setValor] = useState("");
  const [recebido, setRecebido] = useState("");
  const [pix, setPix] = useState<{ valor: string; qr: QrDoPix | null; erro: string | null } | null>(null);
  const [buscandoQr, setBuscandoQr] = useState(false);
  const [finalizando, setFinalizando] = useState(false);
  const [falha, setFalha] = useState<string | null>(null);
  const [recebidoRecusado, setRecebidoRecusado] = useState(false);
  const campoValor = useRef<HTMLInputElement>(null);
  const campoRecebido = useRef<HTMLInputElement>(null);
  // One key for these lines until the server answers: a confirmation repeated after a time-out
  // or a dropped connection is the same request, which the server runs once.
  const chave = useRef<string | null>(null);
  useEffect(() => {
    chave.current = null;
  }, [linhas]);

  useEffect(() => {
    if (venda) {
      setLinhas([]);
      setForma("DINHEIRO");
      setRecebido("");
      setPix(null);
      setFalha(null);
    }
  }, [venda?.id, !!venda]); // eslint-disable-line react-hooks/exhaustive-deps

  const e = estadoDoPagamento(venda?.total ?? "0", linhas);
  useEffect(() => {
    setValor(e.restante > 0 ? textoDeCentavos(e.restante).replace(".", ",") : "");
  }, [e.restante]);

  if (!venda) return null;
  const temCliente = !!venda.customer_id;
  const valorC = centavos(valor);
  const recebidoC = centavos(recebido);
  const completo = e.restante === 0 && (linhas.length > 0 || e.total === 0);
  const podeAdicionar = podeAdicionarPagamento(valorC, e.restante, forma, temCliente) && !finalizando && !buscandoQr;

  const adicionar = async () => {
    if (!podeAdicionar || valorC === null) return;
    if (recebidoAbaixoDoValor(forma, recebido, valorC)) {
      setRecebidoRecusado(true);
      campoRecebido.current?.focus();
      return;
    }
    if (forma !== "PIX") {
      setLinhas((l) => [...l, linhaDePagamento(forma, valorC, recebidoC)]);
      setRecebido("");
      return;
    }
    const texto = textoDeCentavos(valorC);
    setBuscandoQr(true);
    try {
      const qr = await apiDoPix.qrcode(texto, venda.id);
      setPix({ valor: texto, qr, erro: null });
    } catch (err) {
      if (err instanceof ErroApi && err.codigo === "PIX_NAO_CONFIGURADO") setLinhas((l) => [...l, { forma: "PIX", valor: texto }]);
      else setPix({ valor: texto, qr: null, erro: mensagemDeErro(err) });
    } finally {
      setBuscandoQr(false);
    }
  };

  const confirmar = async () => {
    setFalha(null);
    setFinalizando(true);
    chave.current ??= crypto.randomUUID();
    try {
      await p.aoConfirmar(linhas, chave.current);
    } catch (err) {
      if (respondida(err)) chave.current = null;
      setFalha(mensagemDeErro(err));
    } finally {
      setFinalizando(false);
    }
  };

  return (
    <Dialogo titulo="Finalizar venda" aberto aoFechar={() => !finalizando && p.aoFechar()} aoEsc={(ev) => finalizando && ev.preventDefault()}>
      <Contido>
        <dl className="space-y-1 text-[15px]">
          <div className="flex justify-between"><dt>Subtotal</dt><dd>{formatarMoeda(venda.subtotal)}</dd></div>
          {(centavos(venda.desconto) ?? 0) > 0 && (
            <div className="flex justify-between"><dt>Desconto</dt><dd>− {formatarMoeda(venda.desconto)}</dd></div>
          )}
          {(centavos(venda.acrescimo) ?? 0) > 0 && (
            <div className="flex justify-between"><dt>Acréscimo</dt><dd>+ {formatarMoeda(venda.acrescimo)}</dd></div>
          )}
          <div className="flex items-baseline justify-between">
            <dt className="font-semibold">Total</dt>
            <dd className="text-3xl font-bold tabular-nums" data-testid="total-a-pagar">{formatarMoeda(venda.total)}</dd>
          </div>
        </dl>

        {linhas.length > 0 && (
          <ul aria-label="Pagamentos" className="mt-4 divide-y divide-slate-200 rounded-md border border-slate-200 dark:divide-slate-700 dark:border-slate-700">
            {linhas.map((l, i) => {
              const rot = rotuloDaForma(l.forma);
              const troco = (centavos(l.valor_recebido) ?? 0) - (centavos(l.valor) ?? 0);
              return (
                <li key={i} className="flex items-center justify-between gap-2 px-3 py-2">
                  <span>
                    {rot}
                    {troco > 0 && (
                      <span className="ml-2 text-sm text-slate-500">
                        recebido {formatarMoeda(l.valor_recebido)} · troco {reais(troco)}
                      </span>
                    )}
                  </span>
                  <span className="flex items-center gap-2">
                    <span className="tabular-nums">{formatarMoeda(l.valor)}</span>
                    <button
                      type="button"
                      className="botao-icone"
                      aria-label={"Remover pagamento em " + rot}
                      disabled={finalizando}
                      onClick={() => setLinhas((ls) => ls.filter((_, j) => j !== i))}
                    >
                      <Trash2 className="size-4" />
                    </button>
                  </span>
                </li>
              );
            })}
          </ul>
        )}

        {pix ? (
          <PixNoCaixa
            {...pix}
            aoVoltar={() => setPix(null)}
            aoConfirmar={() => {
              setLinhas((l) => [...l, { forma: "PIX", valor: pix.valor }]);
              setPix(null);
            }}
          />
        ) : !completo ? (
          <form
            className="mt-4"
            onSubmit={(ev) => {
              ev.preventDefault();
              void adicionar();
            }}
          >
            <div className="grid grid-cols-3 gap-2" role="group" aria-label="Forma de pagamento">
              {FORMAS_DE_PAGAMENTO.map(([f, rot]) => (
                <button
                  key={f}
                  type="button"
                  aria-pressed={forma === f}
                  className={forma === f ? "botao-primario" : "botao-secundario"}
                  onClick={() => {
                    setForma(f);
                    setRecebidoRecusado(false);
                  }}
                >
                  {rot}
                </button>
              ))}
            </div>
            {formaExigeCliente(forma) && !temCliente && (
              <div className="alerta-aviso mt-3">
                Pagamento a prazo vira conta a receber e exige cliente identificado. Escolha o cliente com F3 antes de continuar.
              </div>
            )}
            <div className="mt-3 grid grid-cols-2 gap-3">
              <label className="block">
                <span className="mb-1 block text-sm font-medium">Valor</span>
                <input
                  ref={campoValor}
                  className="entrada h-12 text-xl tabular-nums"
                  inputMode="decimal"
                  autoFocus
                  onFocus={(ev) => ev.currentTarget.select()}
                  value={valor}
                  onChange={(ev) => {
                    setValor(filtrarDigitacaoNumerica(ev.target.value));
                    setRecebidoRecusado(false);
                  }}
                />
              </label>
              {forma === "DINHEIRO" && (
                <label className="block">
                  <span className="mb-1 block text-sm font-medium">Recebido</span>
                  <input
                    ref={campoRecebido}
                    className="entrada h-12 text-xl tabular-nums"
                    inputMode="decimal"
                    placeholder="opcional"
                    aria-invalid={recebidoRecusado || undefined}
                    value={recebido}
                    onChange={(ev) => {
                      setRecebido(filtrarDigitacaoNumerica(ev.target.value));
                      setRecebidoRecusado(false);
                    }}
                  />
                </label>
              )}
            </div>
            {forma === "DINHEIRO" && recebidoRecusado && (
              <p role="alert" className="mt-2 text-sm text-red-600 dark:text-red-400">
                {RECEBIDO_ABAIXO_DO_VALOR}
              </p>
            )}
            {forma === "DINHEIRO" && valorC !== null && recebidoC !== null && recebidoC > valorC && (
              <p className="mt-2 flex justify-between"><span>Troco</span><span className="font-semibold">{reais(recebidoC - valorC)}</span></p>
            )}
            <p className="mt-2 flex justify-between">
              <span>Restante</span>
              <span className={"font-semibold tabular-nums " + (e.restante > 0 ? "text-red-600" : "")} data-testid="restante">
                {reais(e.restante)}
              </span>
            </p>
            <button type="submit" className="botao-primario mt-3 w-full" disabled={!podeAdicionar}>
              {buscandoQr && <Loader2 className="size-4 animate-spin" />}
              Adicionar pagamento
            </button>
          </form>
        ) : (
          <div className="mt-4 space-y-3">
            {e.troco > 0 && (
              <p className="flex items-baseline justify-between rounded-md bg-emerald-50 px-3 py-2 dark:bg-emerald-950/40">
                <span>Troco a devolver</span>
                <span className="text-2xl font-bold tabular-nums" data-testid="troco-a-devolver">{reais(e.troco)}</span>
              </p>
            )}
            <div className="flex gap-2">
              <button type="button" className="botao-secundario" disabled={finalizando} onClick={p.aoFechar}>
                Voltar
              </button>
              <button type="button" className="botao-primario h-12 flex-1 text-lg" autoFocus disabled={finalizando} onClick={() => void confirmar()}>
                {finalizando ? (
                  <>
                    <Loader2 className="size-5 animate-spin" /> Finalizando…
                  </>
                ) : (
                  "CONFIRMAR VENDA"
                )}
              </button>
            </div>
          </div>
        )}
        {falha && <div className="mt-3"><AlertaDeErro>{falha}</AlertaDeErro></div>}
      </Contido>
    </Dialogo>
  );
}

export function PixNoCaixa(p: { valor: string; qr: QrDoPix | null; erro: string | null; aoVoltar: () => void; aoConfirmar: () => void }) {
  const empresa = useSessao((s) => s.usuario?.empresa);
  const [imprimindo, setImprimindo] = useState(false);
  const [aviso, setAviso] = useState<string | null>(null);
  const valor = formatarMoeda(p.valor);
  const imprimir = async () => {
    if (!p.qr) return;
    setImprimindo(true);
    setAviso(null);
    try {
      await imprimirPix({
        empresa: empresa ?? "",
        codigo: p.qr.codigo,
        valor: String(p.qr.valor),
        chave: p.qr.chave,
        recebedor: p.qr.recebedor,
        cidade: p.qr.cidade,
      });
    } catch (err) {
      setAviso("Não foi possível imprimir: " + mensagemDeErro(err));
    } finally {
      setImprimindo(false);
    }
  };
  const copiar = async () => {
    try {
      await navigator.clipboard.writeText(p.qr!.codigo);
      setAviso("Código copiado.");
    } catch {
      setAviso("Não foi possível copiar o código.");
    }
  };
  return (
    <section className="mt-4 space-y-3" aria-label="Pix">
      {p.qr ? (
        <div className="flex flex-col items-center gap-2 sm:flex-row sm:items-start sm:gap-5">
          <div data-testid="qr-do-pix" className="bg-white p-1">
            <QrCodeDoPix codigo={p.qr.codigo} tamanho={240} />
          </div>
          <div className="space-y-1 text-[15px]">
            <p>Valor do Pix <strong className="block text-2xl">{valor}</strong></p>
            <p>O cliente vai ver <strong className="block">{p.qr.recebedor} · {p.qr.cidade}</strong></p>
            <p>{rotuloDoTipoDeChave(p.qr.tipo_chave)} <span className="block font-mono text-sm">{p.qr.chave}</span></p>
            <div className="flex flex-wrap gap-2 pt-2">
              {noAplicativo() && (
                <button type="button" className="botao-secundario" disabled={imprimindo} onClick={() => void imprimir()}>
                  {imprimindo && <Loader2 className="size-4 animate-spin" />}
                  Imprimir QR
                </button>
              )}
              <button type="button" className="botao-secundario" onClick={() => void copiar()}>
                Copia e cola
              </button>
            </div>
            {aviso && <p className="text-sm">{aviso}</p>}
          </div>
        </div>
      ) : (
        <div className="alerta-aviso">
          {p.erro} Se o cliente pagou por outro meio (maquininha), confira e lance o Pix de {valor}.
        </div>
      )}
      <p className="text-sm text-slate-600 dark:text-slate-400">
        Confira no aplicativo do banco da loja que o Pix de {valor} chegou antes de confirmar.
      </p>
      <div className="flex gap-2">
        <button type="button" className="botao-secundario" onClick={p.aoVoltar}>
          Voltar
        </button>
        <button type="button" className="botao-primario flex-1" onClick={p.aoConfirmar}>
          Pix recebido
        </button>
      </div>
    </section>
  );
}

interface DocumentoFiscal {
  id: string;
  numero?: number | null;
  chave?: string | null;
  status: string;
  codigo_retorno?: string | null;
  motivo_rejeicao?: string | null;
}

type Impressao = { estado: "imprimindo" | "ok" | "erro"; texto: string };

export function textoDaImpressao(i: Impressao): string {
  if (i.estado === "imprimindo") return "Imprimindo " + i.texto + "…";
  if (i.estado === "ok") return i.texto.charAt(0).toUpperCase() + i.texto.slice(1) + " enviado à impressora.";
  return i.texto;
}

export function useImpressao() {
  const [impressao, setImpressao] = useState<Impressao | null>(null);
  const imprimir = async (oque: string, acao: () => Promise<unknown>) => {
    setImpressao({ estado: "imprimindo", texto: oque });
    try {
      await acao();
      setImpressao({ estado: "ok", texto: oque });
    } catch (err) {
      setImpressao({ estado: "erro", texto: mensagemDeErro(err) });
    }
  };
  return { impressao, setImpressao, imprimir, imprimindo: impressao?.estado === "imprimindo" };
}

export function StatusDaImpressao({ impressao }: { impressao: Impressao | null }) {
  if (!impressao) return null;
  return (
    <p role="status" className={"text-sm " + (impressao.estado === "erro" ? "text-red-600" : "text-slate-600 dark:text-slate-300")}>
      {impressao.estado === "imprimindo" && <Loader2 className="mr-1 inline size-4 animate-spin" />}
      {textoDaImpressao(impressao)}
    </p>
  );
}

/** GET the print record of an NFC-e and hand it to the window unchanged. */
export async function imprimirNfce(documentoId: string) {
  exigirAplicativo();
  const danfe = await apiFiscal.danfe(documentoId);
  await imprimirDanfe(danfe);
}

export function VendaConcluida(p: { venda: Venda | null; aoFechar: () => void }) {
  const venda = p.venda;
  const pode = usePode();
  const cache = useQueryClient();
  const empresa = useSessao((s) => s.usuario?.empresa);
  const [doc, setDoc] = useState<DocumentoFiscal | null>(null);
  const [erro, setErro] = useState<string | null>(null);
  const [emitindo, setEmitindo] = useState(false);
  const [erroGaveta, setErroGaveta] = useState<string | null>(null);
  const chave = useRef("");
  const novaVenda = useRef<HTMLButtonElement>(null);
  const { impressao, setImpressao, imprimir, imprimindo } = useImpressao();
  const noApp = noAplicativo();

  useEffect(() => {
    if (!venda) return;
    setDoc(null);
    setErro(null);
    setImpressao(null);
    setErroGaveta(null);
    chave.current = crypto.randomUUID();
    if (noAplicativo() && pagouEmDinheiro(venda)) {
      abrirGaveta().catch((err) => setErroGaveta("A gaveta não abriu: " + mensagemDeErro(err)));
    }
  }, [venda?.id]); // eslint-disable-line react-hooks/exhaustive-deps

  if (!venda) return null;

  const emitir = async () => {
    setDoc(null);
    setErro(null);
    setEmitindo(true);
    try {
      const d: DocumentoFiscal = await apiFiscal.emitir(venda.id, 65, chave.current);
      setDoc(d);
      void cache.invalidateQueries({ queryKey: ["fiscal"] });
      if (d.status === "AUTORIZADO" || d.status === "CONTINGENCIA") {
        if (noAplicativo()) void imprimir("o cupom da NFC-e", () => imprimirNfce(d.id));
      } else {
        chave.current = crypto.randomUUID();
      }
    } catch (err) {
      void cache.invalidateQueries({ queryKey: ["fiscal"] });
      setErro(mensagemDeErro(err));
    } finally {
      setEmitindo(false);
    }
  };

  const valida = doc?.status === "AUTORIZADO" || doc?.status === "CONTINGENCIA";
  const formas = (venda.pagamentos ?? []).map((x) => rotuloDaForma(x.forma)).join(" + ") || "—";
  const troco = centavos(venda.troco) ?? 0;
  const botaoImprimirCupom =
    noApp && !imprimindo && doc ? (
      <button type="button" className="botao-secundario" onClick={() => void imprimir("o cupom da NFC-e", () => imprimirNfce(doc.id))}>
        {impressao ? "Imprimir de novo" : "Imprimir cupom"}
      </button>
    ) : null;

  return (
    <Dialog.Root open onOpenChange={(a) => !a && p.aoFechar()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-slate-950/60" />
        <Dialog.Content
          className="fixed top-1/2 left-1/2 z-50 max-h-[calc(100vh-2rem)] w-[min(560px,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 overflow-y-auto rounded-xl bg-white p-6 shadow-2xl dark:bg-slate-900"
          onEscapeKeyDown={escapeDoDialogo()}
          onKeyDown={(ev) => {
            ev.stopPropagation();
            if (ev.key !== "Enter" && ev.key !== " ") return;
            // A cashier on the keyboard reaches "Emitir NFC-e" or a print button with Tab: the
            // key presses the focused button; anywhere else it starts the next sale.
            const alvo = ev.target;
            if (alvo instanceof HTMLButtonElement && alvo !== novaVenda.current) return;
            ev.preventDefault();
            p.aoFechar();
          }}
        >
          <div className="text-center">
            <CheckCircle2 className="mx-auto size-12 text-emerald-600" aria-hidden />
            <Dialog.Title className="mt-2 text-xl font-semibold">Venda realizada com sucesso!</Dialog.Title>
            <Dialog.Description className="text-slate-600 dark:text-slate-400">
              Venda nº {venda.numero ?? "—"} · série {venda.serie ?? ""}
            </Dialog.Description>
            {troco > 0 && (
              <p className="mt-3">
                Troco <strong className="block text-4xl tabular-nums" data-testid="troco-da-venda">{formatarMoeda(venda.troco)}</strong>
              </p>
            )}
          </div>
          <dl className="mt-4 grid grid-cols-2 gap-2 text-sm">
            <dt>Valor</dt><dd className="text-right">{formatarMoeda(venda.total)}</dd>
            <dt>Pagamento</dt><dd className="text-right">{formas}</dd>
            <dt>Cliente</dt><dd className="text-right">{venda.cliente || "Não identificado"}</dd>
            <dt>Data</dt><dd className="text-right">{formatarDataHora(venda.finalizada_em)}</dd>
          </dl>
          {erroGaveta && <p className="alerta-aviso mt-3">{erroGaveta}</p>}
          <div className="mt-4 space-y-2">
            {!doc && !erro ? (
              pode("fiscal.nfce.emit") ? (
                <button type="button" className="botao-secundario w-full" disabled={emitindo} onClick={() => void emitir()}>
                  {emitindo ? (
                    <>
                      <Loader2 className="size-4 animate-spin" /> Emitindo NFC-e… aguarde o retorno da SEFAZ
                    </>
                  ) : (
                    "Emitir NFC-e"
                  )}
                </button>
              ) : (
                <p className="text-sm text-slate-600">Venda registrada. Seu perfil não emite NFC-e.</p>
              )
            ) : doc?.status === "AUTORIZADO" ? (
              <div className="alerta-ok flex-col">
                <p>NFC-e autorizada · nº {doc.numero}</p>
                <p className="font-mono text-xs">{agruparDe4(doc.chave)}</p>
                {botaoImprimirCupom}
              </div>
            ) : doc?.status === "CONTINGENCIA" ? (
              <div className="alerta-aviso flex-col">
                <p>NFC-e emitida em contingência · nº {doc.numero}</p>
                <p>A SEFAZ não respondeu. A nota vale e o cupom sai com o aviso; o Tivra transmite sozinho quando ela voltar.</p>
                {botaoImprimirCupom}
              </div>
            ) : doc ? (
              <div className="alerta-erro flex-col">
                <p>
                  {doc.status === "DENEGADO" ? "NFC-e denegada" : doc.status === "REJEITADO" ? "NFC-e rejeitada" : "NFC-e sem resposta da SEFAZ"}
                  {" · a venda continua registrada"}
                </p>
                {doc.codigo_retorno && <p>Código: {doc.codigo_retorno}</p>}
                {doc.motivo_rejeicao && <p>Motivo: {doc.motivo_rejeicao}</p>}
                {doc.status === "REJEITADO" && (
                  <button type="button" className="botao-secundario" disabled={emitindo} onClick={() => void emitir()}>
                    Tentar de novo
                  </button>
                )}
              </div>
            ) : (
              <div className="alerta-erro flex-col">
                <p>Venda registrada. A NFC-e não foi emitida.</p>
                <p>{erro}</p>
                <button type="button" className="botao-secundario" disabled={emitindo} onClick={() => void emitir()}>
                  Tentar de novo
                </button>
              </div>
            )}
            {noApp && !valida && (
              <button
                type="button"
                className="botao-secundario w-full"
                disabled={imprimindo}
                onClick={() => void imprimir("o comprovante", () => imprimirComprovante(montarComprovante(venda, empresa, false)))}
              >
                Imprimir comprovante (não fiscal)
              </button>
            )}
            <StatusDaImpressao impressao={impressao} />
          </div>
          <button ref={novaVenda} type="button" className="botao-primario mt-5 h-12 w-full text-lg" autoFocus onClick={p.aoFechar}>
            Nova venda
          </button>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
