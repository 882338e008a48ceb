import { definirServidor } from "./configuracao";
import { lerDadosDaMaquina } from "./ponte";
import { estadoDoTerminal } from "./sessao/estadoDoTerminal";
import { CHAVE_MODO_CAIXA, modoCaixa } from "./sessao/preferencias";

/**
 * What must be known before the first screen is drawn: the server address, and the role and
 * modules of this computer. Each step keeps its defaults when it fails.
 */
export async function prepararInterface(): Promise<void> {
  const leitura = lerDadosDaMaquina();
  await Promise.allSettled([
    leitura.then((d) => {
      if (d.servidor && d.servidor.trim() !== "") definirServidor(d.servidor);
    }),
    leitura.then((d) => estadoDoTerminal.getState().definir(d.papel, d.modulos)),
  ]);
  // A terminal whose cashier never chose starts in full screen.
  if (estadoDoTerminal.getState().papel === "terminal" && localStorage.getItem(CHAVE_MODO_CAIXA) === null) {
    modoCaixa.getState().definir(true);
  }
}
