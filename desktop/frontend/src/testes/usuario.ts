import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { expect, vi } from "vitest";

/**
 * The user of the screen tests. Events follow each other without the default pause, which puts
 * a timer between every two keys and every two pointer steps and only makes a test longer.
 */
export function usuarioDaTela(opcoes: Parameters<typeof userEvent.setup>[0] = {}) {
  return userEvent.setup({ delay: null, ...opcoes });
}

export type UsuarioDaTela = ReturnType<typeof usuarioDaTela>;

/**
 * Fills a text field as a user pasting into it: a click, then the whole text in one input event.
 * For a field a test only needs filled: typing it key by key renders a large form once per key.
 */
export async function colar(u: UsuarioDaTela, campo: HTMLElement, texto: string) {
  await u.click(campo);
  await u.paste(texto);
}

/**
 * Types into a search box whose screen waits for a pause in the typing before it searches, and
 * ends that pause at once instead of waiting it out in real time. Only the typing runs under fake
 * timers, which still follow the clock (the testing library waits a timer after every action);
 * they are real again before the caller awaits the search's answer. Without `campo`, the keys go
 * to the focused element.
 */
export async function digitarNaBusca(u: UsuarioDaTela, texto: string, campo?: HTMLElement) {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"], shouldAdvanceTime: true });
  try {
    if (campo) await u.type(campo, texto);
    else await u.keyboard(texto);
    act(() => void vi.runOnlyPendingTimers());
  } finally {
    vi.useRealTimers();
  }
}

/**
 * The dialog named `nome` once it takes the pointer. A dialog opened over another shows one update
 * before it takes the pointer back from the page behind, and a click in that gap is refused.
 */
export async function dialogoPronto(nome: string | RegExp) {
  const dialogo = await screen.findByRole("dialog", { name: nome });
  await waitFor(() => expect(dialogo).toHaveStyle({ pointerEvents: "auto" }));
  return dialogo;
}
