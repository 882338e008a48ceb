import { useEffect, useRef, useState, type ReactNode } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Loader2 } from "lucide-react";
import { mensagemDeErro } from "../api/erros";
import { AlertaDeErro, Espera } from "../componentes/comuns";
import { Dialogo } from "../componentes/Dialogo";
import { VisualizadorDePDF } from "../componentes/VisualizadorDePDF";
import { agruparDe4, formatarDataHora, formatarMoeda } from "../formatadores";
import { imprimirDanfe, noAplicativo } from "../ponte";
import { usePode } from "../sessao/sessao";
import { apiFiscal, chavesFiscais, type Documento, type EventoFiscal } from "./api";
import { cartasRegistradas, contadorDaCarta, MAXIMO_DE_CARTAS, nomeDoEmissor, nomeDoEvento, nomeDoModelo, textoInicialDaCarta } from "./regras";
import { SeloFiscal } from "./SeloFiscal";
import BlocoDeEmailDaNota from "../email/BlocoDeEmailDaNota";

type Acao = "consultar" | "imprimir" | "danfe" | "cancelar" | "carta" | "pdf-carta";
type Visor = { titulo: string; pdf?: Blob; url?: string; nome?: string };

function Fato({ rotulo, children }: { rotulo: string; children: ReactNode }) {
  return (
    <div>
      <dt className="text-xs font-medium tracking-wide text-slate-500 uppercase">{rotulo}</dt>
      <dd className="text-[15px]">{children}</dd>
    </div>
  );
}

/** The clipboard API exists only on secure origins; a shop reaching the server by its LAN address over http has none. */
async function copiar(texto: string): Promise<boolean> {
  try {
    if (navigator.clipboard) {
      await navigator.clipboard.writeText(texto);
      return true;
    }
  } catch {
    // falls back below
  }
  const area = document.createElement("textarea");
  area.value = texto;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  try {
    return document.execCommand("copy");
  } catch {
    return false;
  } finally {
    area.remove();
  }
}

const Giro = ({ ativo }: { ativo: boolean }) => (ativo ? <Loader2 className="size-4 animate-spin" aria-hidden /> : null);

/** One fiscal document with its events and what can still be done with it. */
export default function DetalheDoDocumento({ id, aoFechar }: { id: string | null; aoFechar: () => void }) {
  const pode = usePode();
  const cache = useQueryClient();
  const consulta = useQuery({
    queryKey: chavesFiscais.documento(id ?? ""),
    queryFn: ({ signal }) => apiFiscal.buscar(id!, signal),
    enabled: !!id,
  });
  const [acao, setAcao] = useState<Acao | null>(null);
  const [erro, setErro] = useState<string | null>(null);
  const [aviso, setAviso] = useState<string | null>(null);
  const [copiada, setCopiada] = useState(false);
  const [formulario, setFormulario] = useState<"cancelar" | "carta" | null>(null);
  const [justificativa, setJustificativa] = useState("");
  const [correcao, setCorrecao] = useState("");
  const [erroDaCarta, setErroDaCarta] = useState<string | null>(null);
  const [visor, setVisor] = useState<Visor | null>(null);
  // The cancellation key lives as long as the dialog shows one document; the letter's, one open form.
  const chaveDoCancelamento = useRef(crypto.randomUUID());
  const chaveDaCarta = useRef(crypto.randomUUID());

  useEffect(() => {
    chaveDoCancelamento.current = crypto.randomUUID();
    setErro(null);
    setAviso(null);
    setFormulario(null);
    setJustificativa("");
    setCorrecao("");
    setErroDaCarta(null);
    setCopiada(false);
  }, [id]);

  useEffect(() => {
    if (!copiada) return;
    const t = setTimeout(() => setCopiada(false), 2000);
    return () => clearTimeout(t);
  }, [copiada]);

  const d = consulta.data;
  const cartas = cartasRegistradas(d?.eventos);
  const n = cartas.length;
  const noApp = noAplicativo();

  async function executar(qual: Acao, passo: () => Promise<void>) {
    setErro(null);
    setAviso(null);
    setAcao(qual);
    try {
      await passo();
    } catch (e) {
      setErro(mensagemDeErro(e));
    } finally {
      setAcao(null);
    }
  }

  const atualizarTudo = () => cache.invalidateQueries({ queryKey: ["fiscal"] });

  const consultar = (doc: Documento) =>
    executar("consultar", async () => {
      await apiFiscal.consultar(doc.id);
      await atualizarTudo();
    });

  const imprimir = (doc: Documento) =>
    executar("imprimir", async () => {
      const danfe = await apiFiscal.danfe(doc.id);
      await imprimirDanfe(danfe);
      setAviso("Cupom enviado à impressora.");
    });

  const abrirDanfe = (doc: Documento) =>
    executar("danfe", async () => {
      const pdf = await apiFiscal.danfePDF(doc.id);
      const tipo = doc.modelo === 55 ? "nfe" : "nfce";
      setVisor({ titulo: `DANFE ${nomeDoModelo(doc.modelo)} nº ${doc.numero ?? "—"}`, pdf, nome: `danfe-${tipo}-${doc.numero}.pdf` });
    });

  const abrirCarta = (doc: Documento, ev: EventoFiscal) =>
    executar("pdf-carta", async () => {
      const pdf = await apiFiscal.cartaPDF(doc.id, ev.id);
      setVisor({
        titulo: `Carta de correção nº ${ev.sequencia} da NF-e nº ${doc.numero ?? "—"}`,
        pdf,
        nome: `cce-nfe-${doc.numero}-${ev.sequencia}.pdf`,
      });
    });

  const cancelar = (doc: Documento) =>
    executar("cancelar", async () => {
      await apiFiscal.cancelar(doc.id, justificativa.trim(), chaveDoCancelamento.current);
      setFormulario(null);
      setJustificativa("");
      await atualizarTudo();
    });

  async function registrarCarta(doc: Documento) {
    setErroDaCarta(null);
    setAcao("carta");
    try {
      await apiFiscal.cartaDeCorrecao(doc.id, correcao.trim(), chaveDaCarta.current);
      setFormulario(null);
      await atualizarTudo();
    } catch (e) {
      setErroDaCarta(mensagemDeErro(e));
    } finally {
      setAcao(null);
    }
  }

  const abrirFormularioDaCarta = (doc: Documento) => {
    chaveDaCarta.current = crypto.randomUUID();
    setCorrecao(textoInicialDaCarta(doc.eventos));
    setErroDaCarta(null);
    setFormulario("carta");
  };

  const titulo = d ? `${nomeDoModelo(d.modelo)} nº ${d.numero ?? "—"}` : "Documento fiscal";
  const valida = d?.status === "AUTORIZADO" || d?.status === "CANCELADO";

  return (
    <>
      <Dialogo titulo={titulo} aberto={!!id} aoFechar={aoFechar} largura="w-[min(860px,calc(100vw-2rem))]">
        {consulta.isPending ? (
          <Espera />
        ) : consulta.isError ? (
          <AlertaDeErro>{mensagemDeErro(consulta.error)}</AlertaDeErro>
        ) : d ? (
          <div className="space-y-5">
            <div data-testid="situacao-do-documento">
              <SeloFiscal status={d.status} />
            </div>
            <dl className="grid gap-x-6 gap-y-3 sm:grid-cols-4">
              <Fato rotulo="Série">{d.serie}</Fato>
              <Fato rotulo="Valor">{formatarMoeda(d.valor_total)}</Fato>
              <Fato rotulo="Destinatário">{d.destinatario || "Consumidor não identificado"}</Fato>
              <Fato rotulo="Ambiente">{d.ambiente === "PRODUCAO" ? "Produção" : "Homologação"}</Fato>
              <Fato rotulo="Autorizada em">{d.autorizado_em ? formatarDataHora(d.autorizado_em) : "—"}</Fato>
              <Fato rotulo="Protocolo">{d.protocolo || "—"}</Fato>
              <Fato rotulo="Transmissões">{d.tentativas}</Fato>
              <Fato rotulo="Emissor">{nomeDoEmissor(d.provider)}</Fato>
            </dl>
            {d.chave && (
              <div className="cartao p-3">
                <div className="flex items-center justify-between gap-2">
                  <span className="text-xs font-medium tracking-wide text-slate-500 uppercase">Chave de acesso</span>
                  <button
                    type="button"
                    className="text-sm font-medium text-marca-700 underline dark:text-marca-400"
                    onClick={() => void copiar(d.chave!).then((ok) => ok && setCopiada(true))}
                  >
                    {copiada ? "copiada" : "copiar"}
                  </button>
                </div>
                <p className="font-mono text-[15px] tabular-nums" data-testid="chave-de-acesso">
                  {agruparDe4(d.chave)}
                </p>
              </div>
            )}
            {d.motivo_rejeicao && (
              <div className="alerta-erro" data-testid="motivo">
                <p className="font-semibold">Motivo {d.codigo_retorno ? `(código ${d.codigo_retorno})` : ""}</p>
                <p>{d.motivo_rejeicao}</p>
              </div>
            )}
            {(d.eventos ?? []).length > 0 && (
              <section>
                <h3 className="mb-2 font-semibold">Eventos</h3>
                <ul className="divide-y divide-slate-100 text-sm dark:divide-slate-700" aria-label="Eventos">
                  {d.eventos!.map((ev) => {
                    const carta = ev.tipo === "CARTA_CORRECAO" && ev.status === "REGISTRADO";
                    return (
                      <li key={ev.id} className="flex items-start justify-between gap-3 py-2">
                        <span className="min-w-0">
                          {carta ? (
                            <>
                              <span className="font-medium">Carta de correção nº {ev.sequencia}</span>
                              {/* a letter whose answer was lost has no text here: its reason says so */}
                              <span className="block text-slate-600 dark:text-slate-400">{ev.justificativa ?? ev.motivo}</span>
                              <button
                                type="button"
                                className="text-sm font-medium text-marca-700 underline dark:text-marca-400"
                                disabled={acao !== null}
                                onClick={() => void abrirCarta(d, ev)}
                              >
                                PDF
                              </button>
                            </>
                          ) : (
                            <>
                              <span className="font-medium">{nomeDoEvento(ev.tipo)}</span>
                              {ev.motivo && <span className="block text-slate-600 dark:text-slate-400">{ev.motivo}</span>}
                            </>
                          )}
                        </span>
                        <span className="shrink-0 text-slate-500">{formatarDataHora(ev.created_at)}</span>
                      </li>
                    );
                  })}
                </ul>
              </section>
            )}

            {erro && <AlertaDeErro>{erro}</AlertaDeErro>}
            {aviso && (
              <p role="status" className="text-sm text-emerald-700 dark:text-emerald-400">
                {aviso}
              </p>
            )}

            <div className="flex flex-wrap items-center gap-2">
              {pode("fiscal.documents.read") && (
                <button type="button" className="botao-secundario" disabled={acao !== null} onClick={() => void consultar(d)}>
                  <Giro ativo={acao === "consultar"} />
                  Consultar na SEFAZ
                </button>
              )}
              {d.modelo === 65 && valida && noApp && (
                <button type="button" className="botao-secundario" disabled={acao !== null} onClick={() => void imprimir(d)}>
                  <Giro ativo={acao === "imprimir"} />
                  Imprimir cupom
                </button>
              )}
              {valida && (
                <button type="button" className="botao-secundario" disabled={acao !== null} onClick={() => void abrirDanfe(d)}>
                  <Giro ativo={acao === "danfe"} />
                  Abrir DANFE
                </button>
              )}
              {d.modelo === 65 && d.danfe_url && (
                <button type="button" className="botao-secundario" onClick={() => setVisor({ titulo: `DANFE ${nomeDoModelo(d.modelo)} nº ${d.numero ?? "—"}`, url: d.danfe_url! })}>
                  DANFE do emissor antigo
                </button>
              )}
              {d.modelo === 55 && d.status === "AUTORIZADO" && formulario === null && pode("fiscal.nfe.cce") && (
                <span className="inline-flex items-center gap-2">
                  <button
                    type="button"
                    className="botao-secundario"
                    disabled={acao !== null || n >= MAXIMO_DE_CARTAS}
                    title={n >= MAXIMO_DE_CARTAS ? "A nota já tem 20 cartas, o máximo da SEFAZ" : undefined}
                    onClick={() => abrirFormularioDaCarta(d)}
                  >
                    Carta de correção
                  </button>
                  {n >= MAXIMO_DE_CARTAS && <span className="text-sm text-slate-500">A nota já tem 20 cartas, o máximo da SEFAZ</span>}
                </span>
              )}
              {d.status === "AUTORIZADO" && formulario === null && pode("fiscal.nfce.cancel") && (
                <button type="button" className="botao-perigo" disabled={acao !== null} onClick={() => setFormulario("cancelar")}>
                  Cancelar nota
                </button>
              )}
            </div>

            {formulario === "cancelar" && (
              <FormularioDoCancelamento
                texto={justificativa}
                aoMudar={setJustificativa}
                enviando={acao === "cancelar"}
                aoVoltar={() => {
                  setFormulario(null);
                  setJustificativa("");
                }}
                aoConfirmar={() => void cancelar(d)}
              />
            )}
            {formulario === "carta" && (
              <FormularioDaCarta
                registradas={n}
                texto={correcao}
                aoMudar={setCorrecao}
                erro={erroDaCarta}
                enviando={acao === "carta"}
                aoVoltar={() => setFormulario(null)}
                aoRegistrar={() => void registrarCarta(d)}
              />
            )}
            {d.status === "AUTORIZADO" && formulario === null && <BlocoDeEmailDaNota documentoId={d.id} />}
          </div>
        ) : null}
      </Dialogo>
      <VisualizadorDePDF titulo={visor?.titulo ?? ""} pdf={visor?.pdf} url={visor?.url} nomeParaSalvar={visor?.nome} aoFechar={() => setVisor(null)} />
    </>
  );
}

function FormularioDoCancelamento(p: { texto: string; aoMudar: (v: string) => void; enviando: boolean; aoVoltar: () => void; aoConfirmar: () => void }) {
  const l = p.texto.trim().length;
  return (
    <section className="cartao space-y-3 p-4" aria-label="Cancelar esta nota junto à SEFAZ">
      <h3 className="font-semibold">Cancelar esta nota junto à SEFAZ</h3>
      <p className="text-sm text-slate-600 dark:text-slate-400">O cancelamento não se desfaz. A venda continua registrada; só a nota deixa de valer.</p>
      <textarea
        className="entrada min-h-20 w-full"
        aria-label="Justificativa do cancelamento"
        maxLength={255}
        placeholder="Justificativa — ex.: nota emitida com o cliente errado"
        value={p.texto}
        disabled={p.enviando}
        onChange={(e) => p.aoMudar(e.target.value)}
      />
      <p className={"text-sm " + (l < 15 ? "text-amber-700 dark:text-amber-400" : "text-slate-500")}>{l}/15 caracteres no mínimo</p>
      <div className="flex justify-end gap-2">
        <button type="button" className="botao-secundario" disabled={p.enviando} onClick={p.aoVoltar}>
          Voltar
        </button>
        <button type="button" className="botao-perigo" disabled={p.enviando || l < 15} onClick={p.aoConfirmar}>
          <Giro ativo={p.enviando} />
          Confirmar cancelamento
        </button>
      </div>
    </section>
  );
}

function FormularioDaCarta(p: {
  registradas: number;
  texto: string;
  aoMudar: (v: string) => void;
  erro: string | null;
  enviando: boolean;
  aoVoltar: () => void;
  aoRegistrar: () => void;
}) {
  const n = p.registradas;
  const contador = contadorDaCarta(p.texto, n);
  return (
    <section className="cartao space-y-3 p-4" aria-label="Carta de correção">
      <h3 className="font-semibold">Carta de correção {n > 0 ? `nº ${n + 1}` : ""}</h3>
      <p className="text-sm text-slate-600 dark:text-slate-400">
        Não corrige valores, impostos, quantidades, dados que mudem quem vende ou quem compra, nem a data de emissão ou de saída — para isso, cancele e emita outra nota.
        {n > 0 && " Esta carta substitui a anterior: mantenha no texto o que ainda vale das outras."}
      </p>
      <textarea
        className="entrada min-h-28 w-full"
        aria-label="Texto da correção"
        maxLength={1000}
        placeholder="Ex.: endereço de entrega correto — Rua das Acácias, 45, fundos"
        value={p.texto}
        disabled={p.enviando}
        onChange={(e) => p.aoMudar(e.target.value)}
      />
      <p data-testid="contador-da-carta" className={"text-sm " + (contador.fora ? "text-amber-700 dark:text-amber-400" : "text-slate-500")}>
        {contador.texto}
      </p>
      {p.erro && <AlertaDeErro>{p.erro}</AlertaDeErro>}
      <div className="flex justify-end gap-2">
        <button type="button" className="botao-secundario" disabled={p.enviando} onClick={p.aoVoltar}>
          Voltar
        </button>
        <button type="button" className="botao-primario" disabled={p.enviando || contador.fora} onClick={p.aoRegistrar}>
          <Giro ativo={p.enviando} />
          Registrar na SEFAZ
        </button>
      </div>
    </section>
  );
}
