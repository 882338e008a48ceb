import { useId, useState } from "react";
import { clienteApi } from "../api/cliente";
import { mensagemDeErro } from "../api/erros";
import { Dialogo, RodapeDoDialogo } from "../componentes/Dialogo";
import { AlertaDeErro } from "../componentes/comuns";
import { salvarZip } from "../componentes/arquivos";
import { noAplicativo } from "../ponte";

/** "AAAA-MM" of a local date. */
export function mesDe(data: Date): string {
  return `${data.getFullYear()}-${String(data.getMonth() + 1).padStart(2, "0")}`;
}

/** The month before the given date's, "AAAA-MM". */
export function mesAnterior(hoje: Date): string {
  return mesDe(new Date(hoje.getFullYear(), hoje.getMonth() - 1, 1));
}

/** First and last day of a month "AAAA-MM", as plain dates. */
export function limitesDoMes(mes: string): { inicio: string; fim: string } {
  const [ano, m] = mes.split("-").map(Number);
  const ultimo = new Date(ano, m, 0).getDate();
  return { inicio: `${mes}-01`, fim: `${mes}-${String(ultimo).padStart(2, "0")}` };
}

export function BotaoPacoteDoContador() {
  const [aberto, setAberto] = useState(false);
  return (
    <>
      <button type="button" className="botao-secundario" onClick={() => setAberto(true)}>
        XMLs para o contador
      </button>
      {aberto && <DialogoPacote aoFechar={() => setAberto(false)} />}
    </>
  );
}

function DialogoPacote({ aoFechar }: { aoFechar: () => void }) {
  const id = useId();
  const hoje = new Date();
  const [mes, setMes] = useState(mesAnterior(hoje));
  const [gerando, setGerando] = useState(false);
  const [falha, setFalha] = useState<string | null>(null);
  const [salvoEm, setSalvoEm] = useState<string | null>(null);

  const gerar = async () => {
    if (!mes) return;
    setGerando(true);
    setFalha(null);
    try {
      const blob = await clienteApi.arquivo("/fiscal/xmls", { params: limitesDoMes(mes) });
      const caminho = await salvarZip(blob, `xmls-${mes}.zip`);
      // A browser download or a cancelled save dialog closes; a saved file is reported.
      if (noAplicativo() && caminho) setSalvoEm(caminho);
      else aoFechar();
    } catch (erro) {
      setFalha(mensagemDeErro(erro));
    } finally {
      setGerando(false);
    }
  };

  return (
    <Dialogo
      titulo="XMLs para o contador"
      aberto
      aoFechar={() => !gerando && aoFechar()}
      aoEsc={(e) => gerando && e.preventDefault()}
      largura="w-[min(520px,calc(100vw-2rem))]"
    >
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void gerar();
        }}
      >
        <p className="text-slate-700 dark:text-slate-300">
          Um arquivo zip com as NFC-e e NF-e do mês (autorizadas, canceladas e denegadas), as inutilizações e um resumo
          em planilha.
        </p>
        <p className="mt-2 text-sm text-slate-600 dark:text-slate-400">
          Notas emitidas em homologação (ambiente de testes, sem valor fiscal) não entram no arquivo.
        </p>
        <label htmlFor={id} className="mt-4 block text-sm font-medium">
          Mês <span aria-hidden="true">*</span>
        </label>
        <input
          id={id}
          type="month"
          className="entrada mt-1 w-48"
          required
          value={mes}
          max={mesDe(hoje)}
          disabled={gerando}
          onChange={(e) => setMes(e.target.value)}
        />
        {salvoEm && (
          <p role="status" className="mt-4 text-emerald-700 dark:text-emerald-400">
            Salvo em {salvoEm}. Confira o LEIA-ME dentro do zip: ele diz se faltou algum XML.
          </p>
        )}
        {falha && (
          <div className="mt-4">
            <AlertaDeErro>{falha}</AlertaDeErro>
          </div>
        )}
        <RodapeDoDialogo>
          <button type="button" className="botao-secundario" disabled={gerando} onClick={aoFechar}>
            {salvoEm ? "Fechar" : "Cancelar"}
          </button>
          <button type="submit" className="botao-primario" disabled={gerando || !mes}>
            {gerando ? "Juntando os XMLs…" : "Gerar e salvar"}
          </button>
        </RodapeDoDialogo>
      </form>
    </Dialogo>
  );
}
