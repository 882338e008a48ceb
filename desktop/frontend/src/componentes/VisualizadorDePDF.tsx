import { useEffect, useState } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import { Download, X } from "lucide-react";
import { mensagemDeErro } from "../api/erros";
import { salvarPdf } from "./arquivos";
import { escapeDoDialogo } from "./Dialogo";

export function VisualizadorDePDF(p: {
  titulo: string;
  pdf?: Blob | null;
  url?: string | null;
  nomeParaSalvar?: string;
  aoFechar: () => void;
}) {
  const aberto = !!p.pdf || !!p.url;
  const [endereco, setEndereco] = useState<string | null>(null);
  const [resultado, setResultado] = useState<{ ok: boolean; texto: string } | null>(null);
  const [salvando, setSalvando] = useState(false);

  useEffect(() => {
    setResultado(null);
    if (p.pdf) {
      const url = URL.createObjectURL(p.pdf);
      setEndereco(url);
      return () => URL.revokeObjectURL(url);
    }
    setEndereco(p.url ?? null);
    return undefined;
  }, [p.pdf, p.url]);

  async function salvar() {
    if (!p.pdf || !p.nomeParaSalvar) return;
    setSalvando(true);
    try {
      const caminho = await salvarPdf(p.pdf, p.nomeParaSalvar);
      setResultado(caminho ? { ok: true, texto: "Salvo em " + caminho } : null);
    } catch (e) {
      setResultado({ ok: false, texto: mensagemDeErro(e) });
    } finally {
      setSalvando(false);
    }
  }

  return (
    <Dialog.Root open={aberto} onOpenChange={(a) => !a && p.aoFechar()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-40 bg-slate-950/60" />
        <Dialog.Content onEscapeKeyDown={escapeDoDialogo()} className="fixed inset-4 z-50 flex flex-col overflow-hidden rounded-xl bg-white shadow-2xl md:inset-8 dark:bg-slate-900">
          <div className="flex items-center gap-3 border-b border-slate-200 px-4 py-3 dark:border-slate-700">
            <Dialog.Title className="min-w-0 flex-1 truncate text-lg font-semibold">{p.titulo}</Dialog.Title>
            {resultado && (
              <span className={"text-sm " + (resultado.ok ? "text-emerald-700 dark:text-emerald-400" : "text-red-600")}>
                {resultado.texto}
              </span>
            )}
            {p.pdf && p.nomeParaSalvar && (
              <button type="button" className="botao-secundario h-9" onClick={salvar} disabled={salvando}>
                <Download className="size-4" aria-hidden /> Salvar PDF
              </button>
            )}
            <Dialog.Close className="botao-icone" aria-label="Fechar">
              <X className="size-5" />
            </Dialog.Close>
          </div>
          <Dialog.Description className="sr-only">{p.titulo}</Dialog.Description>
          {endereco && <iframe title={p.titulo} src={endereco} className="min-h-0 flex-1 bg-slate-200" />}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
