import { afterEach, beforeEach } from "vitest";
import { definirServidor } from "../configuracao";
import { estadoDaSessao } from "../sessao/estadoDaSessao";
import { servidorDeTeste, type Tratador } from "./servidorDeTeste";

/** The signed-in user of the screen tests: every permission. */
export const USUARIO_DE_TESTE = {
  id: "u1",
  nome: "Ana",
  email: "a@loja.com",
  username: "ana",
  company_id: "c1",
  empresa: "Boa Vista",
  roles: [],
  permissions: ["*"],
};

/**
 * For each test of the suite (or `describe`) that calls it: a `servidorDeTeste` answering with
 * `tratar`, the interface pointed at it and `USUARIO_DE_TESTE` signed in; all undone after the
 * test. `servidor` is the current test's.
 */
export function comServidorEUsuario(tratar: Tratador) {
  const atual = {} as { servidor: Awaited<ReturnType<typeof servidorDeTeste>> };
  beforeEach(async () => {
    atual.servidor = await servidorDeTeste(tratar);
    definirServidor(atual.servidor.endereco);
    estadoDaSessao.getState().entrar({ access_token: "a", refresh_token: "r", usuario: USUARIO_DE_TESTE });
  });
  afterEach(async () => {
    estadoDaSessao.getState().sair();
    await atual.servidor.fechar();
  });
  return atual;
}
