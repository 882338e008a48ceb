import { useEffect, useState } from "react";
import { CheckCircle2, Loader2 } from "lucide-react";
import { clienteApi } from "../api/cliente";
import { mensagemDeErro } from "../api/erros";
import { configuracaoDaInterface } from "../configuracao";
import { Dialogo, RodapeDoDialogo } from "../componentes/Dialogo";
import { AlertaDeErro } from "../componentes/comuns";
import { aoEvento, atualizarAgora, noAplicativo, type ProgressoDaAtualizacao } from "../ponte";
import { estadoDaSessao } from "../sessao/estadoDaSessao";
import { estadoDoTerminal } from "../sessao/estadoDoTerminal";
import { compararVersoes } from "./atualizacao";

type Fase = "confirmar" | "baixando" | "abrindo" | "falhou";

export function percentual(p: ProgressoDaAtualizacao | null): number | null {
  if (!p || p.total <= 0) return null;
  return Math.min(100, Math.round((p.recebido / p.total) * 100));
}

/** Downloads, checks and starts the installer on this computer through the window. */
export function DialogoDeAtualizacao(p: {
  aberto: boolean;
  aoFechar: () => void;
  versaoOferecida: string;
  versaoDoServidor: string | null;
}) {
  const papel = estadoDoTerminal((s) => s.papel);
  const terminal = papel === "terminal";
  const [fase, setFase] = useState<Fase>("confirmar");
  const [progresso, setProgresso] = useState<ProgressoDaAtualizacao | null>(null);
  const [erro, setErro] = useState<string | null>(null);

  useEffect(() => {
    if (p.aberto) {
      setFase("confirmar");
      setProgresso(null);
      setErro(null);
    }
  }, [p.aberto]);

  useEffect(() => {
    if (!p.aberto || !noAplicativo()) return;
    return aoEvento<ProgressoDaAtualizacao>("atualizacao:progresso", (d) => setProgresso(d));
  }, [p.aberto]);

  const servidorAtras =
    terminal && !!p.versaoDoServidor && compararVersoes(p.versaoDoServidor, p.versaoOferecida) < 0;
  const ocupado = fase === "baixando";

  async function atualizar() {
    setFase("baixando");
    setErro(null);
    setProgresso(null);
    try {
      // Any request first, so that an expired access token is renewed before it is handed over.
      await clienteApi.get("/atualizacao");
      await atualizarAgora(configuracaoDaInterface.api, estadoDaSessao.getState().accessToken ?? "");
      setFase("abrindo");
    } catch (e) {
      setErro(mensagemDeErro(e));
      setFase("falhou");
    }
  }

  const pct = percentual(progresso);
  const largura = fase === "abrindo" ? 100 : (pct ?? 5);

  return (
    <Dialogo
      titulo={"Atualizar para o Tivra " + p.versaoOferecida}
      descricao="Leva uns dois minutos. Vendas, estoque e configurações continuam como estão."
      aberto={p.aberto}
      aoFechar={() => {
        if (!ocupado) p.aoFechar();
      }}
      aoEsc={(e) => {
        if (ocupado) e.preventDefault();
      }}
      largura="w-[min(560px,calc(100vw-2rem))]"
    >
      {servidorAtras ? (
        <p role="status" className="alerta-aviso rounded-md bg-amber-50 p-3 text-amber-900 dark:bg-amber-950 dark:text-amber-200">
          {"O computador servidor da loja ainda está na " +
            p.versaoDoServidor +
            ". Atualize ele primeiro; depois, os caixas."}
        </p>
      ) : (
        <>
          {(fase === "confirmar" || fase === "falhou") && (
            <ul className="list-disc space-y-1.5 pl-5 text-slate-700 dark:text-slate-300">
              <li>Finalize a venda em andamento: o Tivra fecha durante a atualização.</li>
              <li>O sistema vai pedir a senha de um administrador para o instalador fazer alterações.</li>
              {!terminal && (
                <li>
                  Este é o computador servidor: os caixas ficam sem sistema por um ou dois minutos. Depois, atualize cada
                  caixa pelo mesmo aviso.
                </li>
              )}
            </ul>
          )}
          {(fase === "baixando" || fase === "abrindo") && (
            <div className="space-y-2">
              <div
                role="progressbar"
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={largura}
                className="h-2.5 overflow-hidden rounded-full bg-slate-200 dark:bg-slate-700"
              >
                <div className="h-full bg-marca-600 transition-[width]" style={{ width: largura + "%" }} />
              </div>
              {fase === "baixando" ? (
                <p className="flex items-center gap-2 text-slate-700 dark:text-slate-300">
                  <Loader2 className="size-4 animate-spin" aria-hidden />
                  {"Baixando " + (pct === null ? "…" : "(" + pct + "%)")}
                </p>
              ) : (
                <p className="flex items-center gap-2 text-slate-700 dark:text-slate-300">
                  <CheckCircle2 className="size-4 text-emerald-600" aria-hidden />
                  Instalador conferido. Digite a senha de administrador no aviso do sistema; o Tivra fecha e volta sozinho.
                </p>
              )}
            </div>
          )}
        </>
      )}
      {erro && (
        <div className="mt-4">
          <AlertaDeErro>{erro}</AlertaDeErro>
        </div>
      )}
      <RodapeDoDialogo>
        <button type="button" className="botao-secundario" disabled={ocupado} onClick={p.aoFechar}>
          {fase === "abrindo" ? "Fechar" : "Agora não"}
        </button>
        {fase !== "abrindo" && !servidorAtras && (
          <button type="button" className="botao-primario" disabled={ocupado} onClick={() => void atualizar()}>
            {fase === "falhou" ? "Tentar de novo" : "Atualizar agora"}
          </button>
        )}
      </RodapeDoDialogo>
    </Dialogo>
  );
}
