import { useQuery, type QueryClient } from "@tanstack/react-query";
import { autenticacao } from "../api/autenticacao";
import { ErroApi } from "../api/erros";
import { estadoDaSessao, permite, useSessao, type RespostaDeToken } from "./estadoDaSessao";

/**
 * Starts a session from a token answer on an empty cache. The answer's user block is the one
 * /auth/me would give, so it seeds that query and the protected area opens without a second read.
 */
export function guardarSessao(cache: QueryClient, resposta: RespostaDeToken): void {
  cache.clear();
  estadoDaSessao.getState().entrar(resposta);
  if (resposta.usuario) cache.setQueryData(["sessao", "me"], resposta.usuario);
}

export async function entrarNoSistema(cache: QueryClient, credenciais: { login: string; password: string }) {
  const resposta = await autenticacao.entrar(credenciais);
  guardarSessao(cache, resposta);
  return resposta;
}

/** Logging out always ends the local session, whatever the server answers. */
export async function sairDoSistema(cache: QueryClient): Promise<void> {
  try {
    await autenticacao.sair(estadoDaSessao.getState().refreshToken);
  } catch {
    // the server may be unreachable; the local session ends anyway
  }
  estadoDaSessao.getState().sair();
  cache.clear();
}

/** Reads the user block again after a restart; true while that first answer is pending. */
export function useRestauracaoDaSessao(): boolean {
  const token = useSessao((s) => s.accessToken);
  const consulta = useQuery({
    queryKey: ["sessao", "me"],
    queryFn: async ({ signal }) => {
      const usuario = await autenticacao.perfil(signal);
      estadoDaSessao.getState().atualizarUsuario(usuario);
      return usuario;
    },
    enabled: !!token,
    staleTime: 5 * 60_000,
    refetchOnWindowFocus: false,
    retry: (falhas, erro) => !(erro instanceof ErroApi) && falhas < 1,
  });
  return !!token && consulta.isPending;
}

/** Permission test bound to the current user, re-rendering when the user changes. */
export function usePode(): (codigo: string) => boolean {
  const usuario = useSessao((s) => s.usuario);
  return (codigo: string) => permite(usuario, codigo);
}
