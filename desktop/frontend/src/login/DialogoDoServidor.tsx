import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { escapeDoDialogo } from "../componentes/Dialogo";
import { FormularioDoServidor } from "./FormularioDoServidor";

export function DialogoDoServidor({ aberto, aoMudar }: { aberto: boolean; aoMudar: (aberto: boolean) => void }) {
  return (
    <Dialog.Root open={aberto} onOpenChange={aoMudar}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-slate-950/60" />
        <Dialog.Content onEscapeKeyDown={escapeDoDialogo()} className="fixed top-1/2 left-1/2 z-50 w-[min(560px,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 rounded-xl bg-white p-6 shadow-2xl dark:bg-slate-900">
          <div className="flex items-start justify-between gap-4">
            <Dialog.Title className="text-xl font-semibold">Servidor</Dialog.Title>
            <Dialog.Close className="botao-icone -mt-1 -mr-2" aria-label="Fechar">
              <X className="size-5" />
            </Dialog.Close>
          </div>
          <Dialog.Description className="mt-1 mb-4 text-slate-600 dark:text-slate-400">
            O endereço da máquina onde o servidor Tivra está instalado. Vale só para este computador.
          </Dialog.Description>
          <FormularioDoServidor />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
