import { useState } from "react";
import { Info, X } from "lucide-react";
import { noAplicativo } from "../ponte";
import { DialogoDeAtualizacao } from "./DialogoDeAtualizacao";
import { megabytesInteiros, ocultarHoje, ocultoHoje, useEstadoDaAtualizacao } from "./atualizacao";

/** One line above every page while a newer version is published, until closed for the day. */
export function AvisoDeAtualizacao() {
  const consulta = useEstadoDaAtualizacao();
  const [oculto, setOculto] = useState(() => ocultoHoje());
  const [dialogo, setDialogo] = useState(false);
  const e = consulta.data;
  // Closed on another day: it comes back.
  const escondido = oculto && ocultoHoje();
  if (!e || !e.nova || !e.disponivel || escondido) return null;
  const v = e.disponivel;
  const dentro = noAplicativo();
  return (
    <div role="status" aria-label="Atualização disponível" className="mb-4 flex items-center gap-3 rounded-md border border-sky-200 bg-sky-50 px-4 py-2.5 text-sky-900 dark:border-sky-900 dark:bg-sky-950 dark:text-sky-100">
      <Info className="size-5 shrink-0" aria-hidden />
      <p className="flex-1">
        <strong>{"Tivra " + v.versao + " disponível."}</strong>{" "}
        {"Este computador está na " + (e.versaoLocal ?? "—") + "."}{" "}
        {dentro
          ? "Atualização de " + megabytesInteiros(v.tamanho) + ", sem perder nada."
          : "Instalador de " + megabytesInteiros(v.tamanho) + "; feche o Tivra antes de instalar."}
      </p>
      {dentro ? (
        <button type="button" className="botao-primario h-8" onClick={() => setDialogo(true)}>
          Atualizar agora
        </button>
      ) : (
        <button type="button" className="botao-primario h-8" onClick={() => window.open(v.url, "_blank", "noopener")}>
          Baixar
        </button>
      )}
      <button
        type="button"
        className="botao-icone"
        aria-label="Fechar aviso"
        onClick={() => {
          ocultarHoje();
          setOculto(true);
        }}
      >
        <X className="size-4" />
      </button>
      {dentro && (
        <DialogoDeAtualizacao
          aberto={dialogo}
          aoFechar={() => setDialogo(false)}
          versaoOferecida={v.versao}
          versaoDoServidor={e.versaoDoServidor}
        />
      )}
    </div>
  );
}
