import { useEffect, useRef, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { ArrowDownCircle, ArrowUpCircle, Ban, DoorOpen, Lock, RotateCcw, ShoppingCart, Unlock, Loader2 } from "lucide-react";
import { mensagemDeErro } from "../api/erros";
import { AlertaDeErro, CabecalhoDaPagina, Espera } from "../componentes/comuns";
import { Dialogo, RodapeDoDialogo } from "../componentes/Dialogo";
import { filtrarDigitacaoNumerica } from "../componentes/numeros";
import { formatarDataHora, formatarMoeda } from "../formatadores";
import { centavos, montarFechamento, textoDeCentavos } from "../pdv/regras";
import { abrirGaveta, exigirAplicativo, imprimirFechamento, noAplicativo } from "../ponte";
import { useSessao } from "../sessao/estadoDaSessao";
import { usePode } from "../sessao/sessao";
import { apiDoCaixa, useCaixaAtual, type Sessao } from "./api";
import { FechamentoDeCaixa, linhasDoResumo } from "./FechamentoDeCaixa";
import { rotuloDaForma, TIPOS_DE_MOVIMENTO } from "./rotulos";

const ICONES = {
  ABERTURA: Unlock,
  SUPRIMENTO: ArrowDownCircle,
  SANGRIA: ArrowUpCircle,
  VENDA: ShoppingCart,
  CANCELAMENTO: Ban,
  DEVOLUCAO: RotateCcw,
  FECHAMENTO: Lock,
} as const;

const reais = (c: number) => formatarMoeda(c / 100);

/** The drawer with a reason: recorded in the audit trail, then kicked by the window. */
export async function abrirGavetaComMotivo(sessaoId: string, motivo: string) {
  exigirAplicativo();
  await apiDoCaixa.registrarGaveta(sessaoId, motivo);
  await abrirGaveta();
}

export async function imprimirFechamentoDoCaixa(sessao: Sessao, empresa: string | null | undefined) {
  exigirAplicativo();
  await imprimirFechamento(montarFechamento(sessao, empresa));
}

export default function Caixa() {
  const atual = useCaixaAtual({ staleTime: 15_000 });
  const [fechada, setFechada] = useState<Sessao | null>(null);
  let corpo;
  if (atual.carregando) corpo = <Espera />;
  else if (atual.erro) corpo = <AlertaDeErro>{mensagemDeErro(atual.erro)}</AlertaDeErro>;
  else if (atual.aberto && atual.sessao) corpo = <CaixaAberto sessao={atual.sessao} aoFechar={setFechada} />;
  else corpo = <CaixaFechado fechada={fechada} aoAbrir={() => setFechada(null)} />;
  return <div className="space-y-5">{corpo}</div>;
}

function useInvalidarCaixa() {
  const cache = useQueryClient();
  return () => {
    void cache.invalidateQueries({ queryKey: ["caixa"] });
    void cache.invalidateQueries({ queryKey: ["dashboard"] });
  };
}

function CaixaAberto({ sessao, aoFechar }: { sessao: Sessao; aoFechar: (s: Sessao) => void }) {
  const pode = usePode();
  const invalidar = useInvalidarCaixa();
  const r = sessao.resumo ?? {};
  const [dialogo, setDialogo] = useState<"suprimento" | "sangria" | "gaveta" | "fechar" | null>(null);
  const [erro, setErro] = useState<string | null>(null);
  const [ocupado, setOcupado] = useState(false);
  const [erroGaveta, setErroGaveta] = useState<string | null>(null);
  const movimentos = useQuery({
    queryKey: ["caixa", "movimentos", sessao.id],
    queryFn: ({ signal }) => apiDoCaixa.movimentos(sessao.id, signal),
    staleTime: 15_000,
  });
  const total = r.total_movimentos ?? 0;
  const fecharDialogo = () => {
    setDialogo(null);
    setErro(null);
  };

  const fechar = async (contado: string, observacao: string) => {
    setErro(null);
    setOcupado(true);
    try {
      const s = await apiDoCaixa.fechar(sessao.id, contado, observacao);
      aoFechar(s);
      setDialogo(null);
      invalidar();
    } catch (e) {
      setErro(mensagemDeErro(e));
    } finally {
      setOcupado(false);
    }
  };

  return (
    <>
      <CabecalhoDaPagina
        titulo="Caixa"
        descricao={`${sessao.caixa || "—"} · ${sessao.operador || "—"} · aberto desde ${formatarDataHora(sessao.aberta_em)}`}
        acoes={
          <>
            {noAplicativo() && <button type="button" className="botao-secundario" onClick={() => setDialogo("gaveta")}><DoorOpen className="size-4" /> Abrir gaveta</button>}
            {pode("cash.supply") && <button type="button" className="botao-secundario" onClick={() => setDialogo("suprimento")}>Suprimento</button>}
            {pode("cash.withdrawal") && <button type="button" className="botao-secundario" onClick={() => setDialogo("sangria")}>Sangria</button>}
            {pode("cash.close") && <button type="button" className="botao-primario" onClick={() => setDialogo("fechar")}>Fechar caixa</button>}
          </>
        }
      />
      {erroGaveta && <div className="alerta-aviso">{erroGaveta}</div>}
      <section className="cartao p-5">
        <h2 className="text-sm text-slate-500">Dinheiro esperado na gaveta</h2>
        <p className="text-4xl font-bold tabular-nums" data-testid="saldo-esperado">{formatarMoeda(r.saldo_esperado)}</p>
        <p className="text-sm text-slate-500">{total} {total === 1 ? "movimento" : "movimentos"} no turno</p>
        <dl className="mt-4 grid grid-cols-2 gap-3 sm:grid-cols-4">
          {linhasDoResumo(sessao).map(([rot, v]) => (
            <div key={rot}><dt className="text-sm text-slate-500">{rot}</dt><dd className="font-semibold tabular-nums">{formatarMoeda(v)}</dd></div>
          ))}
        </dl>
      </section>
      {(r.por_forma ?? []).length > 0 && (
        <section className="cartao p-5" aria-label="Recebimentos por forma">
          <h2 className="mb-2 font-semibold">Recebimentos por forma</h2>
          <ul className="space-y-1">
            {r.por_forma!.map((f) => (
              <li key={f.forma} className="flex justify-between" data-forma={f.forma}>
                <span>{rotuloDaForma(f.forma)} <span className="text-slate-500">{f.quantidade}×</span></span>
                <span className="tabular-nums">{formatarMoeda(f.valor)}</span>
              </li>
            ))}
          </ul>
        </section>
      )}
      <section className="cartao p-5">
        <h2 className="mb-2 font-semibold">Movimentações do turno</h2>
        {movimentos.isPending ? (
          <Espera />
        ) : movimentos.isError ? (
          <AlertaDeErro>{mensagemDeErro(movimentos.error)}</AlertaDeErro>
        ) : movimentos.data.length === 0 ? (
          <p className="text-slate-500">Nenhuma movimentação além da abertura.</p>
        ) : (
          <ul className="divide-y divide-slate-100 dark:divide-slate-700">
            {movimentos.data.map((m) => {
              const Icone = ICONES[m.tipo as keyof typeof ICONES] ?? ShoppingCart;
              const c = centavos(m.valor) ?? 0;
              return (
                <li key={m.id} className="flex items-center justify-between gap-3 py-2">
                  <span className="flex items-center gap-2">
                    <Icone className="size-4 text-slate-500" aria-hidden />
                    <span>
                      <span className="block">
                        {TIPOS_DE_MOVIMENTO[m.tipo] ?? m.tipo}
                        {m.forma_pagamento ? " · " + rotuloDaForma(m.forma_pagamento) : ""}
                      </span>
                      <span className="text-sm text-slate-500">
                        {formatarDataHora(m.created_at)}
                        {m.motivo ? " · " + m.motivo : ""}
                      </span>
                    </span>
                  </span>
                  <span className="text-right">
                    <span className={"block font-semibold tabular-nums " + (c < 0 ? "text-red-600" : "text-emerald-700")}>
                      {c < 0 ? "−" : "+"}{reais(Math.abs(c))}
                    </span>
                    <span className="hidden text-xs text-slate-500 sm:block">saldo {formatarMoeda(m.saldo_posterior)}</span>
                  </span>
                </li>
              );
            })}
          </ul>
        )}
      </section>

      <DialogoDeMovimento
        tipo={dialogo === "suprimento" || dialogo === "sangria" ? dialogo : null}
        esperado={centavos(r.saldo_esperado) ?? 0}
        sessaoId={sessao.id}
        aoFechar={fecharDialogo}
        aoRegistrar={() => {
          setDialogo(null);
          invalidar();
          if (noAplicativo()) {
            setErroGaveta(null);
            abrirGaveta().catch((e) => setErroGaveta("A gaveta não abriu: " + mensagemDeErro(e)));
          }
        }}
      />
      <DialogoDaGaveta aberto={dialogo === "gaveta"} sessaoId={sessao.id} aoFechar={fecharDialogo} />
      <FechamentoDeCaixa
        sessao={dialogo === "fechar" ? sessao : null}
        ocupado={ocupado}
        erro={erro}
        aoFechar={fecharDialogo}
        aoConfirmar={(c, o) => void fechar(c, o)}
      />
    </>
  );
}

const TEXTOS = {
  suprimento: { titulo: "Suprimento", texto: "Dinheiro colocado na gaveta — troco trazido do cofre, por exemplo.", placeholder: "troco do cofre", botao: "Registrar suprimento" },
  sangria: { titulo: "Sangria", texto: "Dinheiro retirado da gaveta — enviado ao cofre ou ao banco.", placeholder: "enviado ao cofre", botao: "Registrar sangria" },
};

function DialogoDeMovimento(p: { tipo: "suprimento" | "sangria" | null; esperado: number; sessaoId: string; aoFechar: () => void; aoRegistrar: () => void }) {
  const [valor, setValor] = useState("");
  const [motivo, setMotivo] = useState("");
  const [erro, setErro] = useState<string | null>(null);
  const [ocupado, setOcupado] = useState(false);
  useEffect(() => {
    if (p.tipo) {
      setValor("");
      setMotivo("");
      setErro(null);
    }
  }, [p.tipo]);
  const t = TEXTOS[p.tipo ?? "suprimento"];
  const c = centavos(valor);
  const acima = p.tipo === "sangria" && c !== null && c > p.esperado;
  const valido = c !== null && c > 0 && motivo.trim().length >= 3 && !acima && !ocupado;
  const enviar = async () => {
    if (!valido || !p.tipo || c === null) return;
    setErro(null);
    setOcupado(true);
    try {
      await (p.tipo === "sangria" ? apiDoCaixa.sangria : apiDoCaixa.suprimento)(p.sessaoId, textoDeCentavos(c), motivo.trim());
      p.aoRegistrar();
    } catch (e) {
      setErro(mensagemDeErro(e));
    } finally {
      setOcupado(false);
    }
  };
  return (
    <Dialogo titulo={t.titulo} descricao={t.texto} aberto={!!p.tipo} aoFechar={() => !ocupado && p.aoFechar()} aoEsc={(e) => ocupado && e.preventDefault()} largura="w-[min(480px,calc(100vw-2rem))]">
      <form onSubmit={(e) => { e.preventDefault(); void enviar(); }}>
        <label className="block">
          <span className="mb-1 block text-sm font-medium">Valor</span>
          <input className="entrada tabular-nums" inputMode="decimal" autoFocus value={valor} onChange={(e) => setValor(filtrarDigitacaoNumerica(e.target.value))} />
        </label>
        {acima && <p role="alert" className="mt-1 text-sm text-red-600">A gaveta tem {reais(p.esperado)}. Não é possível retirar mais do que isso.</p>}
        <label className="mt-3 block">
          <span className="mb-1 block text-sm font-medium">Motivo</span>
          <input className="entrada" maxLength={255} placeholder={t.placeholder} value={motivo} onChange={(e) => setMotivo(e.target.value)} />
        </label>
        {erro && <div className="mt-3"><AlertaDeErro>{erro}</AlertaDeErro></div>}
        <RodapeDoDialogo>
          <button type="button" className="botao-secundario" disabled={ocupado} onClick={p.aoFechar}>Cancelar</button>
          <button type="submit" className="botao-primario" disabled={!valido}>{t.botao}</button>
        </RodapeDoDialogo>
      </form>
    </Dialogo>
  );
}

function DialogoDaGaveta(p: { aberto: boolean; sessaoId: string; aoFechar: () => void }) {
  const [motivo, setMotivo] = useState("");
  const [erro, setErro] = useState<string | null>(null);
  const [ocupado, setOcupado] = useState(false);
  useEffect(() => {
    if (p.aberto) {
      setMotivo("");
      setErro(null);
    }
  }, [p.aberto]);
  const valido = motivo.trim().length >= 3 && !ocupado;
  return (
    <Dialogo titulo="Abrir a gaveta" descricao="Sem venda, a abertura fica registrada na auditoria com o motivo." aberto={p.aberto} aoFechar={p.aoFechar} largura="w-[min(480px,calc(100vw-2rem))]">
      <form
        onSubmit={async (e) => {
          e.preventDefault();
          if (!valido) return;
          setOcupado(true);
          setErro(null);
          try {
            await abrirGavetaComMotivo(p.sessaoId, motivo.trim());
            p.aoFechar();
          } catch (err) {
            setErro(mensagemDeErro(err));
          } finally {
            setOcupado(false);
          }
        }}
      >
        <input className="entrada" aria-label="Motivo" autoFocus maxLength={255} placeholder="Motivo — ex.: troco para o caixa 2" value={motivo} onChange={(e) => setMotivo(e.target.value)} />
        {erro && <div className="mt-3"><AlertaDeErro>{erro}</AlertaDeErro></div>}
        <RodapeDoDialogo>
          <button type="button" className="botao-secundario" onClick={p.aoFechar}>Cancelar</button>
          <button type="submit" className="botao-primario" disabled={!valido}>Abrir gaveta</button>
        </RodapeDoDialogo>
      </form>
    </Dialogo>
  );
}

function CaixaFechado({ fechada, aoAbrir }: { fechada: Sessao | null; aoAbrir: () => void }) {
  const pode = usePode();
  return (
    <>
      <CabecalhoDaPagina titulo="Caixa" descricao="Nenhum turno aberto neste terminal." />
      {fechada && noAplicativo() && <ImpressaoDoFechamento sessao={fechada} />}
      {pode("cash.open") ? (
        <FormularioDeAbertura aoAbrir={aoAbrir} />
      ) : (
        <p className="text-slate-600">Seu perfil não permite abrir o caixa. Procure quem faz a abertura do turno.</p>
      )}
    </>
  );
}

function ImpressaoDoFechamento({ sessao }: { sessao: Sessao }) {
  const empresa = useSessao((s) => s.usuario?.empresa);
  const [estado, setEstado] = useState<{ fase: "antes" | "imprimindo" | "ok" | "erro"; erro?: string }>({ fase: "antes" });
  const impressa = useRef<string | null>(null);
  const imprimir = async () => {
    setEstado({ fase: "imprimindo" });
    try {
      await imprimirFechamentoDoCaixa(sessao, empresa);
      setEstado({ fase: "ok" });
    } catch (e) {
      setEstado({ fase: "erro", erro: mensagemDeErro(e) });
    }
  };
  useEffect(() => {
    // once per closed session, however often the box is drawn
    if (impressa.current === sessao.id) return;
    impressa.current = sessao.id;
    void imprimir();
  }, [sessao.id]); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <div className={estado.fase === "erro" ? "alerta-aviso" : "cartao flex items-center justify-between gap-3 p-4"}>
      <span role="status">
        {estado.fase === "antes" && `Turno do ${sessao.caixa ?? ""} fechado.`}
        {estado.fase === "imprimindo" && "Imprimindo o fechamento…"}
        {estado.fase === "ok" && "Fechamento enviado à impressora."}
        {estado.fase === "erro" && "O fechamento não foi impresso: " + estado.erro}
      </span>
      <button type="button" className="botao-secundario" disabled={estado.fase === "imprimindo"} onClick={() => void imprimir()}>
        {estado.fase === "erro" ? "Tentar de novo" : "Imprimir de novo"}
      </button>
    </div>
  );
}

function FormularioDeAbertura({ aoAbrir }: { aoAbrir: () => void }) {
  const invalidar = useInvalidarCaixa();
  const caixas = useQuery({ queryKey: ["caixa", "registros"], queryFn: ({ signal }) => apiDoCaixa.caixas(signal), staleTime: 10 * 60_000 });
  const [escolhido, setEscolhido] = useState<string | null>(null);
  const [fundo, setFundo] = useState("");
  const [erro, setErro] = useState<string | null>(null);
  const [ocupado, setOcupado] = useState(false);
  const lista = caixas.data?.itens ?? [];
  const caixaId = lista.length === 1 ? lista[0].id : escolhido;
  const fundoC = centavos(fundo);
  return (
    <section className="cartao max-w-xl p-5">
      <h2 className="text-lg font-semibold">Abrir o caixa</h2>
      <p className="text-slate-600 dark:text-slate-400">Informe o fundo de troco que já está na gaveta. Sem caixa aberto não é possível vender.</p>
      {caixas.isPending ? (
        <Espera linhas={2} />
      ) : caixas.isError ? (
        <AlertaDeErro>{mensagemDeErro(caixas.error)}</AlertaDeErro>
      ) : lista.length === 0 ? (
        <p className="mt-3 alerta-aviso">Nenhum caixa cadastrado nesta filial. O cadastro de caixas fica nas configurações.</p>
      ) : (
        <form
          className="mt-4 space-y-4"
          onSubmit={async (e) => {
            e.preventDefault();
            if (!caixaId || ocupado || fundoC === null) return;
            setErro(null);
            setOcupado(true);
            try {
              await apiDoCaixa.abrirSessao(caixaId, textoDeCentavos(fundoC));
              aoAbrir();
              invalidar();
            } catch (err) {
              setErro(mensagemDeErro(err));
            } finally {
              setOcupado(false);
            }
          }}
        >
          {lista.length > 1 && (
            <div role="group" aria-label="Caixa">
              <span className="mb-1 block text-sm font-medium">Caixa</span>
              <div className="flex flex-wrap gap-2">
                {lista.map((c) => (
                  <button key={c.id} type="button" aria-pressed={caixaId === c.id} className={caixaId === c.id ? "botao-primario h-auto py-2" : "botao-secundario h-auto py-2"} onClick={() => setEscolhido(c.id)}>
                    <span className="text-left"><span className="block">{c.nome}</span><span className="text-xs opacity-80">{c.codigo}</span></span>
                  </button>
                ))}
              </div>
            </div>
          )}
          <label className="block">
            <span className="mb-1 block text-sm font-medium">Fundo de troco</span>
            <input className="entrada tabular-nums" inputMode="decimal" autoFocus placeholder="0,00" value={fundo} onChange={(e) => setFundo(filtrarDigitacaoNumerica(e.target.value))} />
          </label>
          {fundoC === null && <p role="alert" className="text-sm text-red-600">Valor inválido.</p>}
          {erro && <AlertaDeErro>{erro}</AlertaDeErro>}
          <button type="submit" className="botao-primario" disabled={!caixaId || ocupado || fundoC === null}>
            {ocupado && <Loader2 className="size-4 animate-spin" />}
            Abrir caixa
          </button>
        </form>
      )}
    </section>
  );
}
