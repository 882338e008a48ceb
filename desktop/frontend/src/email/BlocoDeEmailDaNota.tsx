import { useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { mensagemDeErro } from "../api/erros";
import { AlertaDeErro, CampoDeTexto } from "../componentes/comuns";
import { formatarDataHora } from "../formatadores";
import { apiDoEmail, CHAVES_DO_EMAIL, ROTULO_DO_TIPO } from "./api";
import { SeloDoEnvio } from "./SecaoEmail";

/** The mail of one authorised note in its detail: its sends and the form to mail it. */
export default function BlocoDeEmailDaNota({ documentoId }: { documentoId: string }) {
  const cache = useQueryClient();
  const chave = CHAVES_DO_EMAIL.nota(documentoId);
  const envios = useQuery({ queryKey: chave, queryFn: ({ signal }) => apiDoEmail.daNota(documentoId, signal) });
  const [aberto, setAberto] = useState(false);
  const [para, setPara] = useState("");
  const [enviando, setEnviando] = useState(false);
  const [ok, setOk] = useState<string | null>(null);
  const [erro, setErro] = useState<string | null>(null);

  const enviar = async () => {
    setEnviando(true);
    setErro(null);
    setOk(null);
    try {
      const lista = await apiDoEmail.enviarNota(documentoId, para.trim());
      cache.setQueryData(chave, lista);
      await cache.invalidateQueries({ queryKey: CHAVES_DO_EMAIL.envios });
      setAberto(false);
      setPara("");
      setOk("Nota enviada por e-mail.");
    } catch (e) {
      setErro(mensagemDeErro(e));
    } finally {
      setEnviando(false);
    }
  };

  return (
    <div className="space-y-2" data-testid="email-da-nota">
      {envios.data && envios.data.length > 0 && (
        <>
          <h4 className="font-semibold">E-mails</h4>
          <ul className="space-y-1 text-sm">
            {envios.data.map((e) => (
              <li key={e.id} className="flex items-start justify-between gap-2">
                <div>
                  <div>{e.para || "Sem e-mail do destinatário"}</div>
                  <div className="text-xs text-slate-500">
                    {ROTULO_DO_TIPO[e.tipo] ?? e.tipo}
                    {e.usuario ? " · " + e.usuario : ""}
                    {e.erro ? " · " + e.erro : ""}
                  </div>
                </div>
                <div className="text-right text-xs">
                  <SeloDoEnvio envio={e} />
                  <div>{formatarDataHora(e.enviado_em ?? e.criado_em)}</div>
                </div>
              </li>
            ))}
          </ul>
        </>
      )}
      {envios.isError && <AlertaDeErro>{mensagemDeErro(envios.error)}</AlertaDeErro>}
      {aberto ? (
        <form
          className="flex items-end gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            void enviar();
          }}
        >
          <CampoDeTexto rotulo="Enviar para" valor={para} aoMudar={setPara} placeholder="Vazio: o e-mail do destinatário da nota" inputMode="email" semCorretor className="flex-1" />
          <button type="submit" className="botao-primario" disabled={enviando}>
            Enviar XML e DANFE
          </button>
          <button type="button" className="botao-secundario" onClick={() => setAberto(false)}>
            Voltar
          </button>
        </form>
      ) : (
        <button type="button" className="botao-secundario" onClick={() => setAberto(true)}>
          Enviar por e-mail
        </button>
      )}
      {ok && (
        <p role="status" className="alerta-ok">
          {ok}
        </p>
      )}
      {erro && <AlertaDeErro>{erro}</AlertaDeErro>}
    </div>
  );
}
