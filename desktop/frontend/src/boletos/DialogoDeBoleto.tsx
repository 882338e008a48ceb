import { useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Link } from "react-router";
import { mensagemDeErro } from "../api/erros";
import { AlertaDeErro, CampoDeTexto, Espera } from "../componentes/comuns";
import { Dialogo } from "../componentes/Dialogo";
import { VisualizadorDePDF } from "../componentes/VisualizadorDePDF";
import { dataIso, formatarData, formatarDataHora } from "../formatadores";
import { usePode } from "../sessao/sessao";
import { apiFinanceira, renovarConsultas, type Titulo } from "../financeiro/api";
import { centavos, moeda } from "../financeiro/dinheiro";
import { ROTULO_DA_SITUACAO, apiBoletos, pdfDoBase64, recebido, vivo, type Boleto } from "./api";

const DICA_SIMULAR = "Só no ambiente de testes: o Inter marca o boleto como pago";

function BotaoCopiar({ texto }: { texto: string }) {
  const [copiado, setCopiado] = useState(false);
  return (
    <button
      type="button"
      className="botao-secundario h-8"
      onClick={() => {
        navigator.clipboard?.writeText(texto).catch(() => {});
        setCopiado(true);
        setTimeout(() => setCopiado(false), 2000);
      }}
    >
      {copiado ? "Copiado" : "Copiar"}
    </button>
  );
}

/** The slip of a receivable: issue, follow, copy, PDF, cancel and (sandbox) pay. */
export default function DialogoDeBoleto(p: { titulo: Titulo | null; aoFechar: () => void }) {
  // Read again after every action: a settled slip turns the receivable QUITADO.
  const fresco = useQuery({
    queryKey: ["financeiro", "titulo", "RECEBER", p.titulo?.id],
    queryFn: () => apiFinanceira.buscar("RECEBER", p.titulo!.id),
    enabled: !!p.titulo,
  });
  const t = p.titulo && fresco.data?.id === p.titulo.id ? { ...fresco.data, parceiro: fresco.data.parceiro ?? p.titulo.parceiro } : p.titulo;
  const pode = usePode();
  const cache = useQueryClient();
  const [falha, setFalha] = useState<string | null>(null);
  const [ocupado, setOcupado] = useState(false);
  const [novoVencimento, setNovoVencimento] = useState("");
  const [cancelando, setCancelando] = useState(false);
  const [motivo, setMotivo] = useState("");
  const [pdf, setPdf] = useState<{ nome: string; arquivo: Blob } | null>(null);

  const boletos = useQuery({
    queryKey: ["boletos", t?.id],
    queryFn: () => apiBoletos.doTitulo(t!.id),
    enabled: !!t,
    refetchInterval: (q) => ((q.state.data ?? []).some((b) => b.situacao === "EM_PROCESSAMENTO") ? 4000 : false),
  });

  const agir = async (acao: () => Promise<unknown>) => {
    setOcupado(true);
    setFalha(null);
    try {
      await acao();
      renovarConsultas(cache);
      await boletos.refetch();
      return true;
    } catch (erro) {
      setFalha(mensagemDeErro(erro));
      await boletos.refetch();
      return false;
    } finally {
      setOcupado(false);
    }
  };

  if (!t) return null;
  const lista = boletos.data ?? [];
  const atual = lista.find((b) => vivo(b.situacao));
  const pago = lista.find((b) => recebido(b.situacao));
  const anteriores = lista.filter((b) => b !== atual);
  const hoje = dataIso();
  const vencida = t.vencimento.slice(0, 10) < hoje;
  const aberta = t.status === "ABERTO" || t.status === "PARCIAL";

  return (
    <Dialogo titulo="Boleto" aberto={!!t} aoFechar={p.aoFechar}>
      <div className="space-y-4">
        <div className="text-sm text-slate-600">
          <p className="font-medium text-slate-900">{t.descricao}</p>
          <p>
            {t.parceiro ?? "Sem cliente"} · vence {formatarData(t.vencimento)} · saldo {moeda(centavos(t.saldo))}
          </p>
        </div>
        {boletos.isPending ? (
          <Espera />
        ) : atual ? (
          <BoletoVivo
            b={atual}
            ocupado={ocupado}
            podeEmitir={pode("boletos.emit")}
            aoPdf={() =>
              void agir(async () => {
                const r = await apiBoletos.pdf(atual.id);
                setPdf({ nome: r.nome, arquivo: pdfDoBase64(r.pdf) });
              })
            }
            aoAtualizar={() => void agir(() => apiBoletos.atualizar(atual.id))}
            aoSimular={() => void agir(() => apiBoletos.simularPagamento(atual.id, "PIX"))}
            cancelando={cancelando}
            setCancelando={setCancelando}
            motivo={motivo}
            setMotivo={setMotivo}
            aoCancelar={() =>
              void agir(() => apiBoletos.cancelar(atual.id, motivo.trim())).then((ok) => {
                if (ok) {
                  setCancelando(false);
                  setMotivo("");
                }
              })
            }
          />
        ) : aberta ? (
          pode("boletos.emit") ? (
            <form
              className="space-y-3"
              onSubmit={(e) => {
                e.preventDefault();
                void agir(() => apiBoletos.gerar(t.id, vencida ? novoVencimento : undefined));
              }}
            >
              <p className="text-sm">
                O boleto sai com o saldo da conta, código de barras e QR Code Pix, no nome do cliente. Quando o cliente
                pagar, o sistema dá baixa sozinho.
              </p>
              {vencida && (
                <label className="block text-sm">
                  Novo vencimento (a conta já venceu)
                  <input
                    type="date"
                    className="entrada"
                    required
                    min={hoje}
                    value={novoVencimento}
                    onChange={(e) => setNovoVencimento(e.target.value)}
                  />
                </label>
              )}
              <button type="submit" className="botao-primario" disabled={ocupado}>
                {ocupado ? "Registrando no banco…" : "Gerar boleto"}
              </button>
            </form>
          ) : (
            <p className="text-sm">Esta conta não tem boleto em aberto.</p>
          )
        ) : pago ? (
          <p className="text-sm font-medium">
            {"Pago por " + (pago.origem_recebimento === "PIX" ? "Pix" : "boleto") + " em " + formatarData(pago.recebido_em)}
            {" · " + moeda(centavos(pago.valor_recebido ?? pago.valor))}
          </p>
        ) : (
          <p className="text-sm">Esta conta não está em aberto.</p>
        )}
        {falha && (
          <AlertaDeErro>
            {falha}
            {falha.includes("Configurações > Boletos") && (
              <>
                {" "}
                <Link to="/configuracoes?secao=boletos" className="underline">
                  Abrir Configurações &gt; Boletos
                </Link>
              </>
            )}
          </AlertaDeErro>
        )}
        {anteriores.length > 0 && (
          <details>
            <summary className="cursor-pointer text-sm font-medium">Boletos anteriores</summary>
            <ul className="mt-2 space-y-1 text-sm">
              {anteriores.map((b) => (
                <li key={b.id}>
                  {b.seu_numero} · {formatarDataHora(b.created_at)} · {ROTULO_DA_SITUACAO[b.situacao]}
                  {(b.erro ?? b.motivo_cancelamento) && ` · ${b.erro ?? b.motivo_cancelamento}`}
                </li>
              ))}
            </ul>
          </details>
        )}
      </div>
      <VisualizadorDePDF titulo="Boleto" pdf={pdf?.arquivo ?? null} nomeParaSalvar={pdf?.nome} aoFechar={() => setPdf(null)} />
    </Dialogo>
  );
}

function BoletoVivo(p: {
  b: Boleto;
  ocupado: boolean;
  podeEmitir: boolean;
  aoPdf: () => void;
  aoAtualizar: () => void;
  aoSimular: () => void;
  cancelando: boolean;
  setCancelando: (v: boolean) => void;
  motivo: string;
  setMotivo: (v: string) => void;
  aoCancelar: () => void;
}) {
  const { b } = p;
  const processando = b.situacao === "EM_PROCESSAMENTO";
  return (
    <div className="space-y-3">
      <p className="text-sm">
        <span className="font-semibold">{ROTULO_DA_SITUACAO[b.situacao]}</span>
        {b.ambiente === "SANDBOX" && " · Teste (sandbox)"} · {moeda(centavos(b.valor))} · vence {formatarData(b.vencimento)}
      </p>
      {processando ? (
        <p className="text-sm">O banco está registrando o boleto. A linha digitável aparece aqui em alguns segundos.</p>
      ) : (
        <div className="space-y-2 text-sm">
          <div>
            <p className="font-medium">Linha digitável</p>
            <div className="flex items-center gap-2">
              <code className="break-all">{b.linha_digitavel}</code>
              {b.linha_digitavel && <BotaoCopiar texto={b.linha_digitavel} />}
            </div>
          </div>
          <div>
            <p className="font-medium">Pix copia e cola</p>
            <div className="flex items-center gap-2">
              <code className="break-all">{b.pix_copia_e_cola}</code>
              {b.pix_copia_e_cola && <BotaoCopiar texto={b.pix_copia_e_cola} />}
            </div>
          </div>
        </div>
      )}
      <div className="flex flex-wrap gap-2">
        {!processando && (
          <button type="button" className="botao-secundario" disabled={p.ocupado} onClick={p.aoPdf}>
            Abrir PDF
          </button>
        )}
        <button type="button" className="botao-secundario" disabled={p.ocupado} onClick={p.aoAtualizar}>
          Atualizar
        </button>
        {p.podeEmitir && b.ambiente === "SANDBOX" && !processando && (
          <button type="button" className="botao-secundario" title={DICA_SIMULAR} disabled={p.ocupado} onClick={p.aoSimular}>
            Simular pagamento
          </button>
        )}
        {p.podeEmitir && !p.cancelando && (
          <button type="button" className="botao-secundario" onClick={() => p.setCancelando(true)}>
            Cancelar boleto
          </button>
        )}
      </div>
      {p.cancelando && (
        <form
          className="space-y-2"
          onSubmit={(e) => {
            e.preventDefault();
            p.aoCancelar();
          }}
        >
          <CampoDeTexto
            rotulo="Motivo do cancelamento"
            valor={p.motivo}
            aoMudar={p.setMotivo}
            maxLength={50}
            placeholder="Ex.: cliente pagou em dinheiro"
          />
          <div className="flex gap-2">
            <button type="button" className="botao-secundario" onClick={() => p.setCancelando(false)}>
              Voltar
            </button>
            <button type="submit" className="botao-primario" disabled={p.ocupado || p.motivo.trim().length < 3}>
              Cancelar boleto
            </button>
          </div>
        </form>
      )}
      {b.consultado_em && <p className="text-xs text-slate-500">Situação conferida no banco em {formatarDataHora(b.consultado_em)}.</p>}
    </div>
  );
}
