import { useState } from "react";
import { CheckCircle2, CircleAlert } from "lucide-react";
import { mensagemDeErro } from "../api/erros";
import {
  configuracaoDaInterface,
  definirServidor,
  limparEndereco,
  normalizarEnderecoDigitado,
  servidorPadrao,
} from "../configuracao";
import { gravarServidor } from "../ponte";
import { estadoDaSessao, useSessao } from "../sessao/estadoDaSessao";
import { AlertaDeErro, CampoDeTexto } from "../componentes/comuns";

interface Resultado {
  ok: boolean;
  mensagem: string;
}

const NADA_RESPONDEU =
  "Nada respondeu nesse endereço. Confira o IP e a porta, e se o servidor está ligado e na mesma rede.";

/** Asks a candidate address for its health answer, straight, with a 5 s limit. */
export async function testarEndereco(endereco: string): Promise<Resultado> {
  let resposta: Response;
  try {
    resposta = await fetch(endereco + "/health", { signal: AbortSignal.timeout(5_000) });
  } catch {
    return { ok: false, mensagem: NADA_RESPONDEU };
  }
  if (!resposta.ok) return { ok: false, mensagem: "O endereço respondeu, mas com erro " + resposta.status + "." };
  let corpo: { data?: { status?: string; version?: string } };
  try {
    corpo = await resposta.json();
  } catch {
    return { ok: false, mensagem: NADA_RESPONDEU };
  }
  if (corpo?.data?.status !== "ok") {
    return { ok: false, mensagem: "O endereço respondeu, mas não parece ser um servidor Tivra." };
  }
  const versao = corpo.data.version;
  return { ok: true, mensagem: "Servidor encontrado." + (versao ? " Versão " + versao + "." : "") };
}

/** Address form shared by the server dialog and the "Sistema" settings section. */
export function FormularioDoServidor() {
  const emUso = configuracaoDaInterface.servidor;
  const autenticado = useSessao((s) => s.autenticado);
  const [texto, setTexto] = useState(emUso);
  const [testando, setTestando] = useState(false);
  const [resultado, setResultado] = useState<Resultado | null>(null);
  const [usando, setUsando] = useState(false);
  const [falha, setFalha] = useState<string | null>(null);

  const normalizado = normalizarEnderecoDigitado(texto);
  const diferente = normalizado !== "" && normalizado !== limparEndereco(emUso);

  async function testar() {
    setTestando(true);
    setFalha(null);
    setResultado(await testarEndereco(normalizado));
    setTestando(false);
  }

  async function usar() {
    setUsando(true);
    setFalha(null);
    try {
      const gravado = await gravarServidor(normalizado);
      definirServidor(gravado);
      estadoDaSessao.getState().sair();
      window.location.reload();
    } catch (e) {
      setFalha(mensagemDeErro(e));
      setUsando(false);
    }
  }

  return (
    <form
      className="space-y-3"
      onSubmit={(e) => {
        e.preventDefault();
        if (!testando && texto.trim() !== "") void testar();
      }}
    >
      <CampoDeTexto
        rotulo="Endereço do servidor"
        valor={texto}
        aoMudar={(v) => {
          setTexto(v);
          setResultado(null);
          setFalha(null);
        }}
        placeholder="http://192.168.0.10:8080"
        semCorretor
        autoFocus
        ajuda={
          <>
            Em uso: {emUso}
            {limparEndereco(emUso) !== servidorPadrao && " · padrão desta instalação: " + servidorPadrao}
          </>
        }
        depois={
          <button type="submit" className="botao-secundario" disabled={testando || texto.trim() === ""}>
            Testar
          </button>
        }
      />
      {resultado && (
        <div role="status" className={resultado.ok ? "alerta-ok" : "alerta-aviso"}>
          {resultado.ok ? (
            <CheckCircle2 className="mt-0.5 size-4 shrink-0" aria-hidden />
          ) : (
            <CircleAlert className="mt-0.5 size-4 shrink-0" aria-hidden />
          )}
          <span>{resultado.mensagem}</span>
        </div>
      )}
      {resultado && diferente && (
        <div className="flex flex-wrap items-center gap-3">
          <button type="button" className="botao-primario" onClick={() => void usar()} disabled={usando}>
            {resultado.ok ? "Usar este servidor" : "Usar mesmo assim"}
          </button>
          <span className="text-sm text-slate-500 dark:text-slate-400">
            O aplicativo reabre{autenticado ? " e pede o login de novo" : ""}.
          </span>
        </div>
      )}
      <AlertaDeErro>{falha}</AlertaDeErro>
    </form>
  );
}
