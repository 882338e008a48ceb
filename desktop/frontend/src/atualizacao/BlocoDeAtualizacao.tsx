import { useState } from "react";
import { Loader2 } from "lucide-react";
import { useQueryClient } from "@tanstack/react-query";
import { mensagemDeErro } from "../api/erros";
import { noAplicativo } from "../ponte";
import { estadoDoTerminal } from "../sessao/estadoDoTerminal";
import { DialogoDeAtualizacao } from "./DialogoDeAtualizacao";
import {
  CHAVE_DA_CONSULTA,
  compararVersoes,
  consultarAtualizacao,
  megabytesComDecimal,
  useEstadoDaAtualizacao,
  type EstadoDaAtualizacao,
  type RespostaDaAtualizacao,
} from "./atualizacao";

function hora(d: Date): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

/** "Atualização do sistema": search now and install on this computer. */
export function BlocoDeAtualizacao() {
  const cache = useQueryClient();
  const compartilhado = useEstadoDaAtualizacao();
  const papel = estadoDoTerminal((s) => s.papel);
  const dentro = noAplicativo();
  const [buscando, setBuscando] = useState(false);
  const [busca, setBusca] = useState<{ resposta: RespostaDaAtualizacao; estado: EstadoDaAtualizacao; em: Date } | null>(null);
  const [erro, setErro] = useState<string | null>(null);
  const [dialogo, setDialogo] = useState(false);

  const e = busca?.estado ?? compartilhado.data ?? null;

  async function buscar() {
    setBuscando(true);
    setErro(null);
    try {
      const r = await consultarAtualizacao(true);
      setBusca({ ...r, em: new Date() });
      cache.setQueryData(CHAVE_DA_CONSULTA, r.estado);
    } catch (falha) {
      setErro(mensagemDeErro(falha));
    } finally {
      setBuscando(false);
    }
  }

  const disponivel = e?.disponivel ?? null;
  const nova = !!disponivel && compararVersoes(disponivel.versao, e?.versaoLocal ?? "") === 1;

  return (
    <div className="space-y-3">
      <p className="text-slate-600 dark:text-slate-400">
        Procura agora uma versão nova do Tivra e instala neste computador. No servidor da loja primeiro; depois, em cada
        caixa.
      </p>
      <p>
        {"Versão deste computador: " + (e?.versaoLocal ?? "—")}
        {papel === "terminal" && e?.versaoDoServidor && (
          <span className="ml-3 text-slate-600 dark:text-slate-400">{"Servidor da loja: " + e.versaoDoServidor}</span>
        )}
      </p>
      <div className="flex flex-wrap items-center gap-3">
        <button type="button" className="botao-secundario" disabled={buscando} onClick={() => void buscar()}>
          {buscando && <Loader2 className="size-4 animate-spin" aria-hidden />}
          Buscar atualização
        </button>
        {busca && <span className="text-sm text-slate-500">{"Verificado às " + hora(busca.em)}</span>}
      </div>
      {erro && <p role="alert" className="text-red-700 dark:text-red-400">{erro}</p>}
      {busca?.resposta.falha_na_consulta && (
        <p role="alert" className="text-amber-700 dark:text-amber-400">
          {"Não foi possível falar com o servidor de atualizações. Confira a internet do computador servidor da loja e tente de novo." +
            (disponivel ? " A última versão conhecida é a " + disponivel.versao + "." : "")}
        </p>
      )}
      {nova && disponivel ? (
        <div className="rounded-md border border-sky-200 bg-sky-50 p-3 dark:border-sky-900 dark:bg-sky-950">
          <p className="font-semibold">
            {"Tivra " + disponivel.versao + " disponível" + (disponivel.tamanho > 0 ? " · " + megabytesComDecimal(disponivel.tamanho) : "")}
          </p>
          {disponivel.notas && <p className="mt-1 whitespace-pre-line text-slate-700 dark:text-slate-300">{disponivel.notas}</p>}
          {dentro ? (
            <button type="button" className="botao-primario mt-3" onClick={() => setDialogo(true)}>
              Instalar agora
            </button>
          ) : (
            <p className="mt-2 text-sm text-slate-600 dark:text-slate-400">A instalação funciona no aplicativo instalado.</p>
          )}
        </div>
      ) : (
        busca &&
        !erro &&
        !busca.resposta.falha_na_consulta && <p className="text-slate-700 dark:text-slate-300">Este computador já está na versão mais recente.</p>
      )}
      {dentro && disponivel && (
        <DialogoDeAtualizacao
          aberto={dialogo}
          aoFechar={() => setDialogo(false)}
          versaoOferecida={disponivel.versao}
          versaoDoServidor={e?.versaoDoServidor ?? null}
        />
      )}
    </div>
  );
}
