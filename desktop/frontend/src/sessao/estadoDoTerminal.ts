import { create } from "zustand";
import { gravarModulos, type Papel } from "../ponte";

export interface EstadoDoTerminal {
  papel: Papel | null;
  modulos: string[] | null;
  definir(papel: Papel | null, modulos: string[] | null): void;
  salvarModulos(modulos: string[] | null): Promise<void>;
}

export const estadoDoTerminal = create<EstadoDoTerminal>()((set) => ({
  papel: null,
  modulos: null,
  definir: (papel, modulos) => set({ papel, modulos }),
  salvarModulos: async (modulos) => {
    await gravarModulos(modulos);
    set({ modulos: modulos && modulos.length > 0 ? modulos : null });
  },
}));
