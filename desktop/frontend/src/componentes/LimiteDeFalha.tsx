import { Component, type ErrorInfo, type ReactNode } from "react";
import { TriangleAlert } from "lucide-react";

/** Screen modules that fail to load are the router's to report, not a drawing failure. */
export class ErroAoCarregarTela extends Error {
  override readonly name = "ErroAoCarregarTela";
  readonly causa: unknown;
  constructor(causa: unknown) {
    super(causa instanceof Error ? causa.message : String(causa));
    this.causa = causa;
  }
}

interface Estado {
  erro: unknown;
}

export class LimiteDeFalha extends Component<{ children: ReactNode }, Estado> {
  override state: Estado = { erro: null };

  static getDerivedStateFromError(erro: unknown): Estado {
    return { erro };
  }

  override componentDidCatch(erro: unknown, info: ErrorInfo) {
    if (erro instanceof ErroAoCarregarTela) return;
    console.error("Falha não tratada na interface:", erro, info.componentStack);
  }

  override render() {
    const { erro } = this.state;
    if (erro === null) return this.props.children;
    if (erro instanceof ErroAoCarregarTela) throw erro;
    const texto = erro instanceof Error ? `${erro.message}\n\n${erro.stack ?? ""}` : String(erro);
    return (
      <div className="mx-auto my-10 max-w-2xl px-4">
        <div className="cartao p-6">
          <div className="flex items-center gap-3">
            <TriangleAlert className="size-6 text-amber-600" aria-hidden />
            <h1 className="text-xl font-semibold">O sistema encontrou uma falha</h1>
          </div>
          <p className="mt-3 text-slate-700 dark:text-slate-300">
            A tela não pôde ser montada. Reabrir o aplicativo costuma resolver; se insistir, mostre esta mensagem a quem
            dá suporte.
          </p>
          <pre className="mt-4 max-h-64 overflow-auto rounded-md bg-slate-100 p-3 text-xs whitespace-pre-wrap text-slate-700 dark:bg-slate-900 dark:text-slate-300">
            {texto}
          </pre>
          <button type="button" className="botao-primario mt-4" onClick={() => window.location.reload()}>
            Recarregar
          </button>
        </div>
      </div>
    );
  }
}
