import { QueryClient } from "@tanstack/react-query";
import { ErroApi } from "./erros";

/** A server answer is final; only connection failures are worth another try. */
export function repetirSeNaoForDoServidor(maximo: number) {
  return (falhas: number, erro: unknown) => !(erro instanceof ErroApi) && falhas < maximo;
}

export function novoCacheDeConsultas(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: 15_000,
        gcTime: 5 * 60_000,
        refetchOnWindowFocus: true,
        retry: repetirSeNaoForDoServidor(2),
      },
      mutations: { retry: false },
    },
  });
}

export const cacheDeConsultas = novoCacheDeConsultas();
