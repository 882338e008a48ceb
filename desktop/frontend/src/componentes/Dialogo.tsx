import type { ReactNode, RefObject } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { AlertaDeErro } from "./comuns";

/**
 * The Escape handler of every dialog. The dialog sees the key on the document before anything
 * else and closes at once, so the key would go on to listeners of the screen behind it (the
 * counter's Escape cancels the sale): one the dialog takes stops here. One it declines
 * (`preventDefault` in `aoEsc`) goes on to the control inside the dialog that wants it.
 */
export function escapeDoDialogo(aoEsc?: (evento: KeyboardEvent) => void) {
  return (evento: KeyboardEvent) => {
    aoEsc?.(evento);
    if (!evento.defaultPrevented) evento.stopPropagation();
  };
}

/** A centred dialog for forms; closes on Escape and on the close button. */
export function Dialogo(p: {
  titulo: string;
  aberto: boolean;
  aoFechar: () => void;
  children: ReactNode;
  largura?: string;
  descricao?: string;
  /** Sees Escape before the dialog closes on it; preventDefault keeps it open. */
  aoEsc?: (evento: KeyboardEvent) => void;
  /** Takes the focus on opening instead of the first control (the close button). */
  focoInicial?: RefObject<HTMLElement | null>;
}) {
  return (
    <Dialog.Root open={p.aberto} onOpenChange={(a) => !a && p.aoFechar()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-slate-950/60" />
        <Dialog.Content
          onEscapeKeyDown={escapeDoDialogo(p.aoEsc)}
          onOpenAutoFocus={(e) => {
            const alvo = p.focoInicial?.current;
            if (!alvo) return;
            e.preventDefault();
            alvo.focus();
          }}
          className={
            "fixed top-1/2 left-1/2 z-50 flex max-h-[calc(100vh-2rem)] -translate-x-1/2 -translate-y-1/2 flex-col rounded-xl bg-white shadow-2xl dark:bg-slate-900 " +
            (p.largura ?? "w-[min(720px,calc(100vw-2rem))]")
          }
        >
          <div className="flex items-start justify-between gap-4 border-b border-slate-200 px-6 py-4 dark:border-slate-700">
            <div>
              <Dialog.Title className="text-xl font-semibold">{p.titulo}</Dialog.Title>
              {p.descricao ? (
                <Dialog.Description className="mt-1 text-slate-600 dark:text-slate-400">{p.descricao}</Dialog.Description>
              ) : (
                <Dialog.Description className="sr-only">{p.titulo}</Dialog.Description>
              )}
            </div>
            <Dialog.Close className="botao-icone -mr-2" aria-label="Fechar">
              <X className="size-5" />
            </Dialog.Close>
          </div>
          <div className="min-h-0 overflow-y-auto px-6 py-5">{p.children}</div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export function RodapeDoDialogo({ children }: { children: ReactNode }) {
  return (
    <div className="sticky -bottom-5 -mx-6 -mb-5 mt-6 flex justify-end gap-2 border-t border-slate-200 bg-white px-6 py-4 dark:border-slate-700 dark:bg-slate-900">
      {children}
    </div>
  );
}

/** The end of a form dialog: the save failure, when there is one, then Cancelar and the submit button. */
export function RodapeDoFormulario(p: { falha: string | null; salvando: boolean; aoCancelar: () => void }) {
  return (
    <>
      {p.falha && (
        <div className="mt-5">
          <AlertaDeErro>{p.falha}</AlertaDeErro>
        </div>
      )}
      <RodapeDoDialogo>
        <button type="button" className="botao-secundario" onClick={p.aoCancelar}>
          Cancelar
        </button>
        <button type="submit" className="botao-primario" disabled={p.salvando}>
          Salvar
        </button>
      </RodapeDoDialogo>
    </>
  );
}

export function Secao({ titulo, children }: { titulo: string; children: ReactNode }) {
  return (
    <fieldset className="mt-6 first:mt-0">
      <legend className="mb-3 text-sm font-semibold tracking-wide text-slate-500 uppercase dark:text-slate-400">{titulo}</legend>
      {children}
    </fieldset>
  );
}
