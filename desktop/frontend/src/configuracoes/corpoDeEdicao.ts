import type { Endereco } from "./tipos";

/**
 * Returns the writer of text keys on an update body: trimmed, an emptied text as empty text (the
 * server stores it as null). A key that is empty and was already empty in `original` (address keys
 * included) is left out: it changes nothing, and keys with a format rule (e-mail, state) would
 * otherwise be refused for a value nobody typed.
 */
export function escritorDeTextos(
  corpo: Record<string, unknown>,
  original: { endereco?: Endereco | null } | null,
): (chave: string, valor: string) => void {
  const antes: Record<string, unknown> = original ? { ...original, ...(original.endereco ?? {}) } : {};
  return (chave, valor) => {
    const t = valor.trim();
    if (t === "" && (antes[chave] === null || antes[chave] === undefined || antes[chave] === "")) return;
    corpo[chave] = t;
  };
}
