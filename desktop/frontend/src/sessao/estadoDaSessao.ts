import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";

export interface UsuarioDaSessao {
  id: string;
  nome: string;
  email: string;
  username: string;
  company_id: string;
  empresa: string;
  branch_id?: string | null;
  roles: string[];
  permissions: string[];
}

export interface RespostaDeToken {
  access_token: string;
  refresh_token: string;
  token_type?: string;
  expires_in?: number;
  expires_at?: string;
  usuario?: UsuarioDaSessao | null;
}

interface DadosDaSessao {
  accessToken: string | null;
  refreshToken: string | null;
  usuario: UsuarioDaSessao | null;
  expirouSozinha: boolean;
}

export interface EstadoDaSessao extends DadosDaSessao {
  autenticado: boolean;
  pode(codigo: string): boolean;
  podeAlguma(codigos: string[]): boolean;
  entrar(resposta: RespostaDeToken): void;
  atualizarTokens(resposta: RespostaDeToken): void;
  atualizarUsuario(usuario: UsuarioDaSessao): void;
  sair(): void;
  expirar(): void;
}

const vazio: DadosDaSessao = { accessToken: null, refreshToken: null, usuario: null, expirouSozinha: false };

function comAutenticado(d: DadosDaSessao): DadosDaSessao & { autenticado: boolean } {
  return { ...d, autenticado: !!d.accessToken && !!d.usuario };
}

export function permite(usuario: UsuarioDaSessao | null, codigo: string): boolean {
  const lista = usuario?.permissions ?? [];
  return lista.includes("*") || lista.includes(codigo);
}

export const estadoDaSessao = create<EstadoDaSessao>()(
  persist(
    (set, get) => ({
      ...comAutenticado(vazio),
      pode: (codigo) => permite(get().usuario, codigo),
      podeAlguma: (codigos) => codigos.some((c) => permite(get().usuario, c)),
      entrar: (r) =>
        set(
          comAutenticado({
            accessToken: r.access_token,
            refreshToken: r.refresh_token,
            usuario: r.usuario ?? null,
            expirouSozinha: false,
          }),
        ),
      atualizarTokens: (r) => {
        const atual = get();
        set(
          comAutenticado({
            accessToken: r.access_token,
            refreshToken: r.refresh_token,
            usuario: r.usuario ?? atual.usuario,
            expirouSozinha: atual.expirouSozinha,
          }),
        );
      },
      atualizarUsuario: (usuario) => {
        const atual = get();
        set(comAutenticado({ ...dadosDe(atual), usuario }));
      },
      sair: () => set(comAutenticado({ ...vazio, expirouSozinha: false })),
      expirar: () => set(comAutenticado({ ...vazio, expirouSozinha: true })),
    }),
    {
      name: "pdv.sessao",
      storage: createJSONStorage(() => localStorage),
      partialize: (s) => dadosDe(s),
      merge: (guardado, atual) => ({ ...atual, ...comAutenticado({ ...dadosDe(atual), ...(guardado as Partial<DadosDaSessao>) }) }),
    },
  ),
);

function dadosDe(s: DadosDaSessao): DadosDaSessao {
  return {
    accessToken: s.accessToken,
    refreshToken: s.refreshToken,
    usuario: s.usuario,
    expirouSozinha: s.expirouSozinha,
  };
}

/** Hook form: `useSessao((s) => s.usuario)`. */
export const useSessao = estadoDaSessao;
