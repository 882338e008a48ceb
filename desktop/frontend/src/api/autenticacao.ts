import { clienteApi } from "./cliente";
import type { RespostaDeToken, UsuarioDaSessao } from "../sessao/estadoDaSessao";

export interface FilialDaSessao {
  id: string;
  codigo: string;
  nome: string;
  matriz: boolean;
}

export const autenticacao = {
  entrar: (credenciais: { login: string; password: string }) =>
    clienteApi.post<RespostaDeToken>("/auth/login", credenciais, { semAutenticacao: true }),
  sair: (refreshToken: string | null) =>
    clienteApi.post<null>("/auth/logout", refreshToken ? { refresh_token: refreshToken } : {}),
  perfil: (sinal?: AbortSignal) => clienteApi.get<UsuarioDaSessao>("/auth/me", { sinal }),
  filiais: (sinal?: AbortSignal) => clienteApi.get<FilialDaSessao[]>("/auth/filiais", { sinal }),
  trocarFilial: (branchId: string, refreshToken: string) =>
    clienteApi.post<RespostaDeToken>("/auth/filial", { branch_id: branchId, refresh_token: refreshToken }),
};
