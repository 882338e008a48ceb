import { useEffect, useRef } from "react";

export type TeclaDoPdv = "F2" | "F3" | "F4" | "F5" | "F6" | "F7" | "F11" | "Escape";

export const TECLAS_DO_PDV: readonly TeclaDoPdv[] = ["F2", "F3", "F4", "F5", "F6", "F7", "F11", "Escape"];

/**
 * One window listener for the counter's keys. Off while any of the screen's dialogs is open, so
 * a key pressed in a dialog never acts on the sale behind it.
 */
export function useTeclasDoPdv(ativo: boolean, acao: (tecla: TeclaDoPdv) => void) {
  const ultima = useRef(acao);
  ultima.current = acao;
  useEffect(() => {
    if (!ativo) return;
    const ouvir = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.altKey || e.metaKey) return;
      if (!(TECLAS_DO_PDV as readonly string[]).includes(e.key)) return;
      e.preventDefault();
      ultima.current(e.key as TeclaDoPdv);
    };
    window.addEventListener("keydown", ouvir);
    return () => window.removeEventListener("keydown", ouvir);
  }, [ativo]);
}
