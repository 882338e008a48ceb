import { useRef, useState, type FormEvent } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Loader2 } from "lucide-react";
import { camposDoErro, mensagemDeErro } from "../api/erros";
import { AlertaDeErro, CampoDeSelecao, CampoDeTexto, Espera } from "../componentes/comuns";
import { formatarDataHora } from "../formatadores";
import { usePode } from "../sessao/sessao";
import { apiFiscal, chavesFiscais } from "./api";
import { errosDaInutilizacao, faixaDaInutilizacao, nomeDoModelo, perguntaDaInutilizacao, soDigitos, type FormDaInutilizacao } from "./regras";
import { SeloDaInutilizacao } from "./SeloFiscal";

export default function AbaInutilizacao() {
  const pode = usePode();
  const lista = useQuery({ queryKey: chavesFiscais.inutilizacoes, queryFn: ({ signal }) => apiFiscal.inutilizacoes(signal), staleTime: 60_000 });
  return (
    <div className="space-y-6">
      {pode("fiscal.inutilize") && <FormularioDeInutilizacao />}
      {lista.isPending ? (
        <Espera />
      ) : lista.isError ? (
        <AlertaDeErro>{mensagemDeErro(lista.error)}</AlertaDeErro>
      ) : (lista.data ?? []).length === 0 ? (
        <p className="text-slate-500">Nenhuma faixa inutilizada.</p>
      ) : (
        <div className="cartao overflow-x-auto">
          <table className="w-full text-[15px]" aria-label="Faixas inutilizadas">
            <thead className="text-left text-sm text-slate-500">
              <tr>
                <th className="px-3 py-2">Modelo</th>
                <th>Série</th>
                <th>Faixa</th>
                <th>Justificativa</th>
                <th>Data</th>
                <th className="pr-3">Situação</th>
              </tr>
            </thead>
            <tbody>
              {lista.data!.map((i) => (
                <tr key={i.id} className="border-t border-slate-100 dark:border-slate-700">
                  <td className="px-3 py-2">{nomeDoModelo(i.modelo)}</td>
                  <td className="tabular-nums">{i.serie}</td>
                  <td className="tabular-nums">{i.numero_inicial === i.numero_final ? i.numero_inicial : `${i.numero_inicial} a ${i.numero_final}`}</td>
                  <td>
                    <span className="block">{i.justificativa}</span>
                    {i.motivo_rejeicao && <span className="block text-sm text-red-700 dark:text-red-400">{i.motivo_rejeicao}</span>}
                  </td>
                  <td>{formatarDataHora(i.created_at)}</td>
                  <td className="pr-3">
                    <SeloDaInutilizacao status={i.status} />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}

const VAZIO: FormDaInutilizacao = { modelo: "65", serie: "", inicial: "", final: "", justificativa: "" };

function FormularioDeInutilizacao() {
  const cache = useQueryClient();
  // One key per voiding: kept through refusals so a retry cannot void twice, renewed after a success.
  const chave = useRef<string>(crypto.randomUUID());
  const [form, setForm] = useState<FormDaInutilizacao>(VAZIO);
  const [erros, setErros] = useState<Record<string, string>>({});
  const [falha, setFalha] = useState<string | null>(null);
  const [confirmando, setConfirmando] = useState(false);
  const [enviando, setEnviando] = useState(false);
  const mudar = <K extends keyof FormDaInutilizacao>(k: K) => (v: string) => setForm((f) => ({ ...f, [k]: v }));

  function pedir(e: FormEvent) {
    e.preventDefault();
    setFalha(null);
    const locais = errosDaInutilizacao(form);
    setErros(locais);
    if (Object.keys(locais).length === 0) setConfirmando(true);
  }

  async function confirmar() {
    const { inicial, final } = faixaDaInutilizacao(form);
    setEnviando(true);
    setFalha(null);
    try {
      await apiFiscal.inutilizar(
        {
          modelo: Number(form.modelo),
          ...(form.serie !== "" ? { serie: Number(form.serie) } : {}),
          numero_inicial: inicial,
          numero_final: final,
          justificativa: form.justificativa.trim(),
        },
        chave.current,
      );
      chave.current = crypto.randomUUID();
      setForm((f) => ({ ...f, inicial: "", final: "", justificativa: "" }));
      setErros({});
      await cache.invalidateQueries({ queryKey: chavesFiscais.inutilizacoes });
    } catch (erro) {
      setErros(camposDoErro(erro));
      setFalha(mensagemDeErro(erro));
    } finally {
      setConfirmando(false);
      setEnviando(false);
    }
  }

  const travado = confirmando || enviando;
  const faixa = faixaDaInutilizacao(form);
  return (
    <form className="cartao max-w-3xl space-y-4 p-5" onSubmit={pedir} noValidate aria-label="Inutilizar numeração">
      <div>
        <h2 className="text-lg font-semibold">Inutilizar numeração</h2>
        <p className="text-sm text-slate-600 dark:text-slate-400">
          Para números que foram pulados e nunca viraram nota. Número de nota já emitida não se inutiliza — o servidor recusa.
        </p>
      </div>
      <div className="grid gap-4 sm:grid-cols-4">
        <CampoDeSelecao
          rotulo="Modelo"
          valor={form.modelo}
          vazio={false}
          aoMudar={mudar("modelo")}
          opcoes={[
            { valor: "65", rotulo: "NFC-e" },
            { valor: "55", rotulo: "NF-e" },
          ]}
          desabilitado={travado}
          erro={erros.modelo}
        />
        <CampoDeTexto rotulo="Série" valor={form.serie} aoMudar={mudar("serie")} transformar={(v) => soDigitos(v, 3)} inputMode="numeric" placeholder="Da configuração" erro={erros.serie} desabilitado={travado} />
        <CampoDeTexto rotulo="Do número" obrigatorio valor={form.inicial} aoMudar={mudar("inicial")} transformar={(v) => soDigitos(v, 9)} inputMode="numeric" erro={erros.numero_inicial} desabilitado={travado} />
        <CampoDeTexto rotulo="Até o número" valor={form.final} aoMudar={mudar("final")} transformar={(v) => soDigitos(v, 9)} inputMode="numeric" placeholder="Só um número" erro={erros.numero_final} desabilitado={travado} />
      </div>
      <CampoDeTexto
        rotulo="Justificativa"
        obrigatorio
        valor={form.justificativa}
        aoMudar={mudar("justificativa")}
        maxLength={255}
        placeholder="Ex.: numeração pulada por falha de comunicação"
        ajuda={`${form.justificativa.trim().length}/15 caracteres no mínimo`}
        erro={erros.justificativa}
        desabilitado={travado}
      />
      {falha && <AlertaDeErro>{falha}</AlertaDeErro>}
      {confirmando ? (
        <div className="alerta-aviso flex flex-wrap items-center gap-3" role="alertdialog" aria-label="Confirmar inutilização">
          <span className="flex-1">{perguntaDaInutilizacao(Number(form.modelo), faixa.inicial, faixa.final)}</span>
          <button type="button" className="botao-secundario" disabled={enviando} onClick={() => setConfirmando(false)}>
            Voltar
          </button>
          <button type="button" className="botao-perigo" disabled={enviando} onClick={() => void confirmar()}>
            {enviando && <Loader2 className="size-4 animate-spin" aria-hidden />}
            Confirmar
          </button>
        </div>
      ) : (
        <button type="submit" className="botao-primario">
          Inutilizar
        </button>
      )}
    </form>
  );
}
