import { useId, type KeyboardEvent, type ReactNode } from "react";
import { Search } from "lucide-react";
import { usePode } from "../sessao/sessao";

export function CabecalhoDaPagina({ titulo, descricao, acoes }: { titulo: string; descricao?: string; acoes?: ReactNode }) {
  return (
    <header className="flex flex-wrap items-end justify-between gap-3 border-b border-slate-200 pb-4 dark:border-slate-700">
      <div className="min-w-0">
        <h1 className="text-2xl font-semibold tracking-tight text-slate-900 dark:text-white">{titulo}</h1>
        {descricao && <p className="mt-1 text-[15px] text-slate-600 dark:text-slate-400">{descricao}</p>}
      </div>
      {acoes && <div className="flex flex-wrap items-center gap-2">{acoes}</div>}
    </header>
  );
}

/** Enter jumps to the next enabled, visible field of the same form instead of submitting it. */
export function avancarComEnter(evento: KeyboardEvent<HTMLInputElement>) {
  if (evento.key !== "Enter" || evento.nativeEvent.isComposing) return;
  const atual = evento.currentTarget;
  const formulario = atual.form ?? atual.closest("form");
  if (!formulario) return;
  const campos = Array.from(formulario.querySelectorAll<HTMLElement>("input, select, textarea")).filter(
    (c) =>
      !(c as HTMLInputElement).disabled &&
      (c as HTMLInputElement).type !== "hidden" &&
      (c.offsetParent !== null || c.getClientRects().length > 0),
  );
  const proximo = campos[campos.indexOf(atual) + 1];
  if (proximo) {
    evento.preventDefault();
    proximo.focus();
  }
}

function Rotulo({ para, texto, obrigatorio }: { para: string; texto: string; obrigatorio?: boolean }) {
  return (
    <label htmlFor={para} className="mb-1.5 block text-sm font-medium text-slate-700 dark:text-slate-300">
      {texto}
      {obrigatorio && <span className="ml-0.5 text-red-600" aria-hidden="true">*</span>}
    </label>
  );
}

function Ajuda({ id, ajuda, erro }: { id: string; ajuda?: ReactNode; erro?: string }) {
  if (erro) {
    return (
      <p id={id} role="alert" className="mt-1 text-[13px] text-red-600 dark:text-red-400">
        {erro}
      </p>
    );
  }
  if (!ajuda) return null;
  return (
    <p id={id} className="mt-1 text-[13px] leading-snug text-slate-500 dark:text-slate-400">
      {ajuda}
    </p>
  );
}

export interface PropsCampoDeTexto {
  rotulo: string;
  valor: string;
  aoMudar?: (valor: string) => void;
  ajuda?: ReactNode;
  obrigatorio?: boolean;
  erro?: string;
  placeholder?: string;
  numerico?: boolean;
  maxLength?: number;
  enterAvanca?: boolean;
  tipo?: "text" | "password" | "email" | "tel" | "date" | "search";
  desabilitado?: boolean;
  somenteLeitura?: boolean;
  autoFocus?: boolean;
  autoComplete?: string;
  nome?: string;
  className?: string;
  transformar?: (valor: string) => string;
  semCorretor?: boolean;
  required?: boolean;
  minLength?: number;
  inputMode?: "text" | "tel" | "email" | "numeric" | "decimal";
  aoSair?: () => void;
  aoTeclar?: (e: KeyboardEvent<HTMLInputElement>) => void;
  depois?: ReactNode;
}

export function CampoDeTexto(p: PropsCampoDeTexto) {
  const id = useId();
  const idAjuda = id + "-ajuda";
  const mudar = (texto: string) => {
    let v = p.numerico ? texto.replace(/[^0-9.,]/g, "") : texto;
    if (p.transformar) v = p.transformar(v);
    p.aoMudar?.(v);
  };
  return (
    <div className={p.className}>
      <Rotulo para={id} texto={p.rotulo} obrigatorio={p.obrigatorio} />
      <div className="flex items-center gap-2">
        <input
          id={id}
          name={p.nome}
          type={p.tipo ?? "text"}
          className={"entrada" + (p.numerico ? " tabular-nums" : "")}
          value={p.valor}
          onChange={(e) => mudar(e.target.value)}
          placeholder={p.placeholder}
          maxLength={p.maxLength}
          minLength={p.minLength}
          required={p.required}
          inputMode={p.numerico ? "decimal" : p.inputMode}
          disabled={p.desabilitado}
          readOnly={p.somenteLeitura}
          autoFocus={p.autoFocus}
          autoComplete={p.autoComplete ?? "off"}
          autoCapitalize={p.semCorretor ? "none" : undefined}
          autoCorrect={p.semCorretor ? "off" : undefined}
          spellCheck={p.semCorretor ? false : undefined}
          aria-invalid={p.erro ? true : undefined}
          aria-describedby={p.erro || p.ajuda ? idAjuda : undefined}
          onBlur={p.aoSair}
          onKeyDown={(e) => {
            p.aoTeclar?.(e);
            if (p.enterAvanca && !e.defaultPrevented) avancarComEnter(e);
          }}
        />
        {p.depois}
      </div>
      <Ajuda id={idAjuda} ajuda={p.ajuda} erro={p.erro} />
    </div>
  );
}

export interface Opcao {
  valor: string;
  rotulo: string;
}

export function CampoDeSelecao(p: {
  rotulo: string;
  valor: string;
  aoMudar?: (valor: string) => void;
  opcoes: Opcao[];
  ajuda?: ReactNode;
  vazio?: string | false;
  erro?: string;
  desabilitado?: boolean;
  obrigatorio?: boolean;
  className?: string;
}) {
  const id = useId();
  return (
    <div className={p.className}>
      <Rotulo para={id} texto={p.rotulo} obrigatorio={p.obrigatorio} />
      <select
        id={id}
        className="entrada pr-8"
        value={p.valor}
        disabled={p.desabilitado}
        onChange={(e) => p.aoMudar?.(e.target.value)}
        aria-invalid={p.erro ? true : undefined}
        aria-describedby={p.erro || p.ajuda ? id + "-ajuda" : undefined}
      >
        {p.vazio !== false && <option value="">{p.vazio ?? "Não informado"}</option>}
        {p.opcoes.map((o) => (
          <option key={o.valor} value={o.valor}>
            {o.rotulo}
          </option>
        ))}
      </select>
      <Ajuda id={id + "-ajuda"} ajuda={p.ajuda} erro={p.erro} />
    </div>
  );
}

export function CaixaDeMarcar(p: {
  rotulo: ReactNode;
  ajuda?: ReactNode;
  marcado: boolean;
  aoMudar?: (marcado: boolean) => void;
  desabilitado?: boolean;
  indeterminado?: boolean;
  titulo?: string;
  className?: string;
}) {
  const id = useId();
  return (
    <div className={"flex items-start gap-2.5 " + (p.className ?? "")} title={p.titulo}>
      <input
        id={id}
        type="checkbox"
        className="mt-0.5 shrink-0"
        checked={p.marcado}
        disabled={p.desabilitado}
        ref={(el) => {
          if (el) el.indeterminate = !!p.indeterminado && !p.marcado;
        }}
        onChange={(e) => p.aoMudar?.(e.target.checked)}
        aria-describedby={p.ajuda ? id + "-ajuda" : undefined}
      />
      <div className="min-w-0">
        <label htmlFor={id} className="text-[15px] leading-tight text-slate-800 dark:text-slate-200">
          {p.rotulo}
        </label>
        {p.ajuda && (
          <p id={id + "-ajuda"} className="mt-0.5 text-[13px] leading-snug text-slate-500 dark:text-slate-400">
            {p.ajuda}
          </p>
        )}
      </div>
    </div>
  );
}

export function Aba({ ativa, aoClicar, children }: { ativa: boolean; aoClicar: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      role="tab"
      aria-selected={ativa}
      onClick={aoClicar}
      className={
        "-mb-px border-b-2 px-3 py-2 text-[15px] transition-colors " +
        (ativa
          ? "border-marca-700 font-semibold text-slate-900 dark:border-marca-400 dark:text-white"
          : "border-transparent text-slate-600 hover:text-slate-900 dark:text-slate-400 dark:hover:text-white")
      }
    >
      {children}
    </button>
  );
}

/** Shows its content only when the user holds every condition given. */
export function Permitido(p: {
  pode?: string;
  alguma?: string[];
  todas?: string[];
  senao?: ReactNode;
  children: ReactNode;
}) {
  const pode = usePode();
  const ok =
    (p.pode === undefined || pode(p.pode)) &&
    (p.alguma === undefined || p.alguma.some(pode)) &&
    (p.todas === undefined || p.todas.every(pode));
  return <>{ok ? p.children : (p.senao ?? null)}</>;
}

const estiloDeFiltro =
  "h-9 w-full rounded-md border border-slate-300 bg-white px-2.5 text-sm text-slate-900 focus:border-marca-600 focus:ring-2 focus:ring-marca-600/20 focus:outline-none dark:border-slate-600 dark:bg-slate-900 dark:text-slate-100";

export { estiloDeFiltro };

export function RotuloDeFiltro({ texto, children }: { texto: string; children: ReactNode }) {
  return (
    <label className="flex min-w-0 flex-col gap-1">
      <span className="text-xs font-medium tracking-wide text-slate-500 uppercase dark:text-slate-400">{texto}</span>
      {children}
    </label>
  );
}

export function CampoDeBusca(p: {
  valor: string;
  aoMudar: (v: string) => void;
  aoConfirmar?: () => void;
  placeholder?: string;
  rotulo?: string;
}) {
  return (
    <div className="relative">
      <Search className="pointer-events-none absolute top-1/2 left-2.5 size-4 -translate-y-1/2 text-slate-400" aria-hidden />
      <input
        type="search"
        className={estiloDeFiltro + " pl-8"}
        value={p.valor}
        placeholder={p.placeholder}
        aria-label={p.rotulo ?? p.placeholder}
        onChange={(e) => p.aoMudar(e.target.value)}
        onBlur={() => p.aoConfirmar?.()}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            p.aoConfirmar?.();
          }
        }}
      />
    </div>
  );
}

export function AlertaDeErro({ children }: { children: ReactNode }) {
  if (!children) return null;
  return (
    <div role="alert" className="alerta-erro">
      {children}
    </div>
  );
}

/** Voltar and Excluir, shown in place of an item's actions once its delete was asked for. */
export function ConfirmacaoDeExclusao({ aoVoltar, aoExcluir }: { aoVoltar: () => void; aoExcluir: () => void }) {
  return (
    <>
      <button type="button" className="botao-secundario h-9" onClick={aoVoltar}>
        Voltar
      </button>
      <button type="button" className="botao-perigo h-9" onClick={aoExcluir}>
        Excluir
      </button>
    </>
  );
}

export function Espera({ linhas = 3 }: { linhas?: number }) {
  return (
    <div className="space-y-3" aria-busy="true" aria-label="Carregando">
      {Array.from({ length: linhas }, (_, i) => (
        <div key={i} className="h-10 animate-pulse rounded-md bg-slate-200 dark:bg-slate-700/60" />
      ))}
    </div>
  );
}
