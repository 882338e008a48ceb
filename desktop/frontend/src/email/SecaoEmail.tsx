import { useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Loader2 } from "lucide-react";
import { mensagemDeErro } from "../api/erros";
import { AlertaDeErro, CaixaDeMarcar, CampoDeTexto, Espera } from "../componentes/comuns";
import { formatarDataHora } from "../formatadores";
import { abrirRetornoGoogle, aguardarRetornoGoogle, cancelarRetornoGoogle, noAplicativo } from "../ponte";
import {
  apiDoEmail,
  CHAVES_DO_EMAIL,
  oQue,
  ROTULO_DA_SITUACAO,
  ROTULO_DO_TIPO,
  type EnvioDeEmail,
  type SituacaoDoEmail,
} from "./api";

const LIGADA = "Conta ligada. Mande um e-mail de teste para conferir.";

export function SeloDoEnvio({ envio }: { envio: EnvioDeEmail }) {
  const cor =
    envio.status === "ENVIADO"
      ? "bg-emerald-100 text-emerald-800"
      : envio.status === "FALHOU"
        ? "bg-red-100 text-red-800"
        : envio.status === "IGNORADO"
          ? "bg-slate-200 text-slate-700"
          : "bg-amber-100 text-amber-800";
  return (
    <span className={"selo " + cor} title={envio.erro ?? undefined}>
      {ROTULO_DA_SITUACAO[envio.status] ?? envio.status}
    </span>
  );
}

/** Runs the sign-in through the window's loopback catcher; returns the success text. */
async function ligarPeloGoogle(sugestao: string | undefined): Promise<string> {
  if (!noAplicativo()) throw new Error("A conta Gmail só pode ser ligada pelo aplicativo instalado.");
  const retorno = await abrirRetornoGoogle();
  let inicio: { url: string; estado: string };
  try {
    inicio = await apiDoEmail.inicio(retorno, sugestao);
  } catch (e) {
    await cancelarRetornoGoogle();
    throw e;
  }
  let volta;
  try {
    volta = await aguardarRetornoGoogle(inicio.url);
  } catch (e) {
    const texto = mensagemDeErro(e);
    throw new Error(texto.includes("cancelado") ? "Login cancelado." : texto);
  }
  if (volta.erro) {
    throw new Error(
      volta.erro === "access_denied" ? "O acesso não foi autorizado na tela do Google." : "O Google recusou: " + volta.erro,
    );
  }
  if (volta.estado !== inicio.estado) throw new Error("A volta do Google não corresponde a este login. Tente de novo.");
  await apiDoEmail.conectar(volta.estado, volta.codigo);
  return LIGADA;
}

function BotaoDeLigar({ conta, rotulo, principal, aoTerminar }: {
  conta: SituacaoDoEmail;
  rotulo: string;
  principal: boolean;
  aoTerminar: (r: { ok?: string; erro?: string }) => void;
}) {
  const [aguardando, setAguardando] = useState(false);
  if (!noAplicativo()) {
    return <p className="text-sm text-slate-600 dark:text-slate-400">A conta só pode ser ligada pelo aplicativo Tivra instalado.</p>;
  }
  const ligar = async () => {
    setAguardando(true);
    try {
      aoTerminar({ ok: await ligarPeloGoogle(conta.email) });
    } catch (e) {
      aoTerminar({ erro: mensagemDeErro(e) });
    } finally {
      setAguardando(false);
    }
  };
  if (aguardando) {
    return (
      <div className="flex gap-2">
        <button type="button" className="botao-primario gap-2" disabled>
          <Loader2 className="size-4 animate-spin" />
          Aguardando o Google…
        </button>
        <button type="button" className="botao-secundario" onClick={() => void cancelarRetornoGoogle()}>
          Cancelar
        </button>
      </div>
    );
  }
  return (
    <button type="button" className={principal ? "botao-primario" : "botao-secundario"} onClick={() => void ligar()}>
      {rotulo}
    </button>
  );
}

export default function SecaoEmail() {
  const cache = useQueryClient();
  const consulta = useQuery({ queryKey: CHAVES_DO_EMAIL.conta, queryFn: ({ signal }) => apiDoEmail.conta(signal) });
  const conta = consulta.data;
  const envios = useQuery({
    queryKey: CHAVES_DO_EMAIL.envios,
    queryFn: ({ signal }) => apiDoEmail.envios(signal),
    enabled: !!conta?.conectada,
    refetchInterval: 30_000,
  });
  const [resultado, setResultado] = useState<{ ok?: string; erro?: string } | null>(null);
  const [confirmando, setConfirmando] = useState(false);
  const [salvando, setSalvando] = useState(false);
  const [testando, setTestando] = useState(false);
  const [para, setPara] = useState("");

  if (consulta.isPending) return <Espera />;
  if (consulta.isError) return <AlertaDeErro>{mensagemDeErro(consulta.error)}</AlertaDeErro>;
  const c = consulta.data;
  if (!c.disponivel) {
    return (
      <p className="alerta-aviso max-w-2xl">
        O envio por Gmail não está disponível neste servidor. Atualize o Tivra; se continuar assim, fale com o suporte.
      </p>
    );
  }

  const recarregar = () => cache.invalidateQueries({ queryKey: ["email"] });
  const terminar = async (r: { ok?: string; erro?: string }) => {
    setResultado(r);
    if (r.ok) await recarregar();
  };
  const desligar = async () => {
    try {
      await apiDoEmail.desligar();
      setConfirmando(false);
      await terminar({ ok: "Conta desligada. Nenhum e-mail sai até ligar outra." });
    } catch (e) {
      setResultado({ erro: mensagemDeErro(e) });
    }
  };
  const alterar = async (enviar: boolean) => {
    setSalvando(true);
    try {
      await apiDoEmail.alterar(enviar);
      await recarregar();
    } catch (e) {
      setResultado({ erro: mensagemDeErro(e) });
    } finally {
      setSalvando(false);
    }
  };
  const testar = async () => {
    setTestando(true);
    try {
      await apiDoEmail.teste(para.trim() || c.email || "");
      setResultado({ ok: "E-mail de teste enviado. Confira a caixa de entrada." });
    } catch (e) {
      setResultado({ erro: mensagemDeErro(e) });
    } finally {
      setTestando(false);
      await recarregar();
    }
  };
  const reconectar = c.situacao === "RECONECTAR";

  return (
    <div className="max-w-3xl space-y-5">
      {c.conectada ? (
        <div className={"cartao p-4 space-y-2 " + (reconectar ? "alerta-aviso" : "alerta-ok")} data-testid="conta-de-email">
          <p className="font-semibold">
            {c.email}
            {reconectar ? " · precisa ligar de novo" : " · ligada"}
          </p>
          <p className="text-sm">
            {reconectar
              ? (c.ultimo_erro ?? "O Google não aceita mais o acesso guardado.") +
                " Isso acontece quando a senha da conta muda ou o acesso é removido no Google. Os envios esperam até a conta ser ligada de novo."
              : `Ligada em ${formatarDataHora(c.conectada_em)}. Os e-mails saem por esta conta e ficam em "Enviados" no Gmail.`}
          </p>
          <div className="flex flex-wrap gap-2">
            <BotaoDeLigar conta={c} rotulo={reconectar ? "Ligar de novo" : "Trocar de conta"} principal={reconectar} aoTerminar={(r) => void terminar(r)} />
            {confirmando ? (
              <>
                <button type="button" className="botao-perigo" onClick={() => void desligar()}>
                  Confirmar: desligar
                </button>
                <button type="button" className="botao-secundario" onClick={() => setConfirmando(false)}>
                  Manter
                </button>
              </>
            ) : (
              <button type="button" className="botao-secundario" onClick={() => setConfirmando(true)}>
                Desligar conta
              </button>
            )}
          </div>
        </div>
      ) : (
        <div className="cartao p-4 space-y-3">
          <p className="font-semibold">Nenhuma conta ligada</p>
          <p className="text-sm">
            Ligue a conta Gmail da loja para mandar a NF-e ao cliente por e-mail. O Tivra não vê a sua senha nem lê os
            seus e-mails: só recebe a permissão de enviar.
          </p>
          <ol className="list-decimal pl-5 text-sm space-y-1">
            <li>A página do Google abre no navegador.</li>
            <li>Escolha a conta da loja e entre, se pedir.</li>
            <li>
              Deixe marcada a permissão <strong>Enviar e-mail em seu nome</strong> e clique em Continuar.
            </li>
            <li>Volte para o Tivra: a conta aparece ligada aqui.</li>
          </ol>
          <BotaoDeLigar conta={c} rotulo="Ligar conta Gmail" principal aoTerminar={(r) => void terminar(r)} />
        </div>
      )}
      {resultado?.ok && (
        <p role="status" className="alerta-ok">
          {resultado.ok}
        </p>
      )}
      {resultado?.erro && <AlertaDeErro>{resultado.erro}</AlertaDeErro>}

      {c.conectada && (
        <>
          <section className="space-y-2">
            <h3 className="font-semibold">Envios automáticos</h3>
            <CaixaDeMarcar
              rotulo="Enviar a NF-e autorizada ao e-mail do cliente, com o XML e o DANFE em PDF"
              ajuda="Vale para a NF-e da venda e a avulsa. Vai para o e-mail do cadastro do cliente (ou do fornecedor, na devolução); sem e-mail no cadastro, a nota não é enviada. Notas de antes de a conta ser ligada não são enviadas."
              marcado={c.enviar_nfe_cliente}
              desabilitado={salvando}
              aoMudar={(v) => void alterar(v)}
            />
          </section>
          <section className="space-y-2">
            <h3 className="font-semibold">Testar</h3>
            <form
              className="flex items-end gap-2"
              onSubmit={(e) => {
                e.preventDefault();
                void testar();
              }}
            >
              <CampoDeTexto rotulo="Enviar o teste para" valor={para} aoMudar={setPara} placeholder={c.email} inputMode="email" semCorretor className="flex-1" />
              <button type="submit" className="botao-primario" disabled={testando || reconectar}>
                Enviar teste
              </button>
            </form>
            <p className="text-sm text-slate-500">Vazio, o teste vai para a própria conta.</p>
          </section>
          <section className="space-y-2">
            <h3 className="font-semibold">Últimos envios</h3>
            {envios.isPending ? (
              <Espera />
            ) : envios.isError ? (
              <AlertaDeErro>{mensagemDeErro(envios.error)}</AlertaDeErro>
            ) : envios.data.length === 0 ? (
              <p className="text-sm text-slate-500">Nenhum e-mail enviado ainda.</p>
            ) : (
              <table className="w-full text-sm" data-testid="ultimos-envios">
                <thead>
                  <tr className="text-left">
                    <th>Quando</th>
                    <th>O quê</th>
                    <th>Para</th>
                    <th>Situação</th>
                  </tr>
                </thead>
                <tbody>
                  {envios.data.map((e) => (
                    <tr key={e.id} className="align-top">
                      <td>{formatarDataHora(e.enviado_em ?? e.criado_em)}</td>
                      <td>
                        <div>{oQue(e)}</div>
                        <div className="text-xs text-slate-500">
                          {ROTULO_DO_TIPO[e.tipo] ?? e.tipo}
                          {e.usuario ? " · " + e.usuario : ""}
                        </div>
                      </td>
                      <td>{e.para || "—"}</td>
                      <td>
                        <SeloDoEnvio envio={e} />
                        {e.erro && <div className="text-xs text-red-700">{e.erro}</div>}
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            )}
          </section>
        </>
      )}
    </div>
  );
}
