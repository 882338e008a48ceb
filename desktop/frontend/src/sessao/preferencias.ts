import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";

export const CHAVE_MODO_CAIXA = "pdv.modo-caixa";
export const CHAVE_TEMA = "pdv.tema";

interface ModoCaixa {
  telaCheia: boolean;
  definir(valor: boolean): void;
  alternar(): void;
}

/** The cashier's full-screen switch; the point-of-sale screen flips it. */
export const modoCaixa = create<ModoCaixa>()(
  persist(
    (set, get) => ({
      telaCheia: false,
      definir: (telaCheia) => set({ telaCheia }),
      alternar: () => set({ telaCheia: !get().telaCheia }),
    }),
    {
      name: CHAVE_MODO_CAIXA,
      storage: createJSONStorage(() => localStorage),
      partialize: (s) => ({ telaCheia: s.telaCheia }),
    },
  ),
);

export type Tema = "claro" | "escuro";

interface EstadoDoTema {
  tema: Tema;
  definir(tema: Tema): void;
  alternar(): void;
}

export function aplicarTema(tema: Tema): void {
  document.documentElement.classList.toggle("dark", tema === "escuro");
}

export const estadoDoTema = create<EstadoDoTema>()(
  persist(
    (set, get) => ({
      tema: "claro",
      definir: (tema) => {
        aplicarTema(tema);
        set({ tema });
      },
      alternar: () => get().definir(get().tema === "escuro" ? "claro" : "escuro"),
    }),
    {
      name: CHAVE_TEMA,
      storage: createJSONStorage(() => localStorage),
      partialize: (s) => ({ tema: s.tema }),
      onRehydrateStorage: () => (estado) => aplicarTema(estado?.tema ?? "claro"),
    },
  ),
);
