import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { ErroApi, mensagemDeErro } from "../../api/erros";
import { cest, ncm, type ItemNcm } from "../../api/produtos";
import { Dialogo } from "../../componentes/Dialogo";

/** A value that follows `valor` once it has stopped changing for `ms`. */
export function useAtrasado<T>(valor: T, ms: number): T {
  const [atrasado, setAtrasado] = useState(valor);
  useEffect(() => {
    const relogio = setTimeout(() => setAtrasado(valor), ms);
    return () => clearTimeout(relogio);
  }, [valor, ms]);
  return atrasado;
}

/** 22030000 → 2203.00.00 */
export function formatarNcm(codigo: string): string {
  return /^\d{8}$/.test(codigo) ? codigo.slice(0, 4) + "." + codigo.slice(4, 6) + "." + codigo.slice(6) : codigo;
}

const SEPARADOR = " \u203a ";

function caminhoSemFolha(caminho: string): string {
  const partes = caminho.split(SEPARADOR);
  return partes.slice(0, -1).join(SEPARADOR);
}

/** Under the NCM field: the code's path in the table, or why the invoice would be refused. */
export function VerificacaoDeNcm({ codigo }: { codigo: string }) {
  const valido = /^\d{8}$/.test(codigo);
  const consulta = useQuery({
    queryKey: ["ncm", "codigo", codigo],
    queryFn: ({ signal }) => ncm.buscar(codigo, signal),
    enabled: valido,
    retry: false,
    staleTime: Infinity,
  });
  if (!valido || consulta.isPending) return null;
  if (consulta.isError) {
    const texto =
      consulta.error instanceof ErroApi && consulta.error.status === 404
        ? "Este NCM não existe na tabela vigente: a nota seria recusada."
        : mensagemDeErro(consulta.error);
    return (
      <p role="status" className="mt-1 text-[13px] text-red-600 dark:text-red-400">
        {texto}
      </p>
    );
  }
  return (
    <p role="status" className="mt-1 text-[13px] text-slate-600 dark:text-slate-400">
      {consulta.data.caminho}
    </p>
  );
}

function EntradaDeNcm(p: { item: ItemNcm; extra?: string; destacada: boolean; aoDestacar: () => void; aoEscolher: (codigo: string) => void }) {
  const acima = caminhoSemFolha(p.item.caminho);
  return (
    <li
      role="option"
      aria-selected={p.destacada}
      onMouseEnter={p.aoDestacar}
      onClick={() => p.aoEscolher(p.item.codigo)}
      className={"cursor-pointer rounded-md px-3 py-2 " + (p.destacada ? "bg-marca-100 dark:bg-marca-900/50" : "hover:bg-slate-100 dark:hover:bg-slate-800")}
    >
      <span className="font-mono text-sm font-semibold">{formatarNcm(p.item.codigo)}</span> <span>{p.item.descricao}</span>
      {acima && <span className="block text-[13px] text-slate-500">{acima}</span>}
      {p.extra && <span className="block text-[13px] text-marca-700 dark:text-marca-300">{p.extra}</span>}
    </li>
  );
}

/**
 * "Buscar NCM": the shop's own codes first, then the official table. Worked from its search
 * field: the arrows move through both lists as one, Enter picks.
 */
export function BuscaDeNcm(p: { aberta: boolean; inicial: string; aoFechar: () => void; aoEscolher: (codigo: string) => void }) {
  const [texto, setTexto] = useState(p.inicial);
  const [destaque, setDestaque] = useState(0);
  const campo = useRef<HTMLInputElement>(null);
  const lista = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!p.aberta) return;
    setTexto(p.inicial);
    setDestaque(0);
  }, [p.aberta, p.inicial]);
  const digitado = texto.trim();
  const termo = useAtrasado(digitado, 300);
  const curto = digitado.length < 2;
  const consulta = useQuery({
    queryKey: ["ncm", "busca", termo],
    queryFn: ({ signal }) => ncm.pesquisar(termo, signal),
    enabled: p.aberta && termo.length >= 2,
    staleTime: 5 * 60_000,
    placeholderData: keepPreviousData,
  });
  const r = consulta.data;
  const entradas: { item: ItemNcm; extra?: string }[] = r
    ? [...r.da_loja.map((i) => ({ item: i, extra: "Em: " + i.produtos.join(", ") })), ...r.tabela.map((i) => ({ item: i }))]
    : [];
  const quantas = entradas.length;
  useEffect(() => setDestaque(0), [r]);
  useEffect(() => {
    lista.current?.querySelector<HTMLElement>('[aria-selected="true"]')?.scrollIntoView?.({ block: "nearest" });
  }, [destaque]);

  const escolher = (codigo: string) => {
    p.aoEscolher(codigo);
    p.aoFechar();
  };
  function teclar(e: KeyboardEvent<HTMLInputElement>) {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (quantas > 0) setDestaque((d) => Math.min(quantas - 1, Math.max(0, d + (e.key === "ArrowDown" ? 1 : -1))));
    } else if (e.key === "Enter") {
      e.preventDefault();
      // an answer for an older text would pick a code the user is no longer looking at
      const emDia = !curto && termo === digitado && !consulta.isPlaceholderData;
      const entrada = emDia ? entradas[destaque] : undefined;
      if (entrada) escolher(entrada.item.codigo);
    }
  }
  const entrada = (e: { item: ItemNcm; extra?: string }, i: number, chave: string) => (
    <EntradaDeNcm key={chave + e.item.codigo} item={e.item} extra={e.extra} destacada={i === destaque} aoDestacar={() => setDestaque(i)} aoEscolher={escolher} />
  );
  const daLoja = r?.da_loja.length ?? 0;
  return (
    <Dialogo titulo="Buscar NCM" aberto={p.aberta} aoFechar={p.aoFechar} largura="w-[min(760px,calc(100vw-2rem))]" focoInicial={campo}>
      <input
        ref={campo}
        type="search"
        className="entrada"
        autoFocus
        aria-label="Buscar NCM"
        role="combobox"
        aria-expanded={quantas > 0}
        aria-controls="resultados-da-busca-de-ncm"
        placeholder="Descrição do produto ou código (ex.: cerveja, 2203)"
        value={texto}
        onChange={(e) => setTexto(e.target.value)}
        onKeyDown={teclar}
      />
      <div className="mt-4 min-h-40" ref={lista} id="resultados-da-busca-de-ncm">
        {curto ? (
          <p className="text-slate-500">Digite a descrição do produto.</p>
        ) : consulta.isError ? (
          <p className="alerta-erro">{mensagemDeErro(consulta.error)}</p>
        ) : !r ? (
          <p className="text-slate-500" aria-busy="true">
            Buscando…
          </p>
        ) : (
          <>
            {daLoja > 0 && (
              <section aria-label="Já usado na loja" className="mb-4">
                <h3 className="mb-1 text-sm font-semibold tracking-wide text-slate-500 uppercase">Já usado na loja</h3>
                <ul role="listbox" aria-label="Já usado na loja">{entradas.slice(0, daLoja).map((e, i) => entrada(e, i, "l"))}</ul>
              </section>
            )}
            <section aria-label="Tabela oficial">
              <h3 className="mb-1 text-sm font-semibold tracking-wide text-slate-500 uppercase">Tabela oficial</h3>
              {r.tabela.length === 0 ? (
                <p className="text-slate-500">Nada encontrado. Tente o nome genérico do produto (ex.: "biscoito" em vez da marca).</p>
              ) : (
                <ul role="listbox" aria-label="Tabela oficial">{entradas.slice(daLoja).map((e, i) => entrada(e, daLoja + i, "t"))}</ul>
              )}
            </section>
            <p className="mt-4 border-t border-slate-200 pt-3 text-[13px] text-slate-500 dark:border-slate-700">
              {"Tabela NCM " + r.vigencia.toLowerCase() + " (" + r.ato + "). Na dúvida entre dois códigos, confirme com o contador ou pelo XML de compra do fornecedor."}
            </p>
          </>
        )}
      </div>
    </Dialogo>
  );
}

const digitos = (t: string) => t.replace(/\D/g, "");

/** Which CEST codes fit the NCM, and whether the typed one is one of them. */
export function ConselhoDeCest(p: { ncm: string; descricao: string; cestDigitado: string; aoUsar: (cest: string) => void }) {
  const descricao = useAtrasado(p.descricao.trim(), 500);
  const valido = /^\d{8}$/.test(p.ncm);
  const consulta = useQuery({
    queryKey: ["cest", p.ncm, descricao],
    queryFn: ({ signal }) => cest.sugerir(p.ncm, descricao, signal),
    enabled: valido,
    staleTime: Infinity,
    placeholderData: keepPreviousData,
  });
  if (!valido || !consulta.data) {
    return consulta.isError ? <p className="mt-2 text-[13px] text-red-600">{mensagemDeErro(consulta.error)}</p> : null;
  }
  const s = consulta.data;
  const digitado = digitos(p.cestDigitado);
  if (!s.exige) {
    return digitado ? (
      <div role="status" className="alerta-aviso mt-2 flex flex-wrap items-center gap-2">
        <span>Este NCM não está no Convênio ICMS 142/2018: o CEST deve ficar vazio.</span>
        <button type="button" className="botao-secundario h-8" onClick={() => p.aoUsar("")}>
          Limpar CEST
        </button>
      </div>
    ) : (
      <p role="status" className="mt-2 text-[13px] text-slate-500">
        Este NCM não exige CEST.
      </p>
    );
  }
  const certo = digitado ? s.sugestoes.find((i) => digitos(i.cest) === digitado) : undefined;
  if (certo) {
    return (
      <p role="status" className="mt-2 text-[13px] text-emerald-700 dark:text-emerald-400">
        {"CEST " + certo.cest + ": " + certo.descricao}
      </p>
    );
  }
  const primeiros = s.sugestoes.slice(0, 5);
  const resto = s.sugestoes.length - primeiros.length;
  return (
    <div role="status" className="alerta-aviso mt-2">
      <div className="min-w-0">
      <p className="font-medium">
        {digitado
          ? "O CEST informado não corresponde a este NCM. Os deste NCM são:"
          : "Este NCM está no Convênio ICMS 142/2018. Se o produto for um destes, o CEST é obrigatório na nota:"}
      </p>
      <ul className="mt-1.5 space-y-1">
        {primeiros.map((i) => (
          <li key={i.cest} className="flex items-start gap-2">
            <button type="button" className="botao-secundario h-7 shrink-0 px-2 font-mono text-sm" title="Usar este CEST" onClick={() => p.aoUsar(digitos(i.cest))}>
              {i.cest}
            </button>
            <span className="text-[13px]">{i.descricao}</span>
          </li>
        ))}
      </ul>
      {resto > 0 && <p className="mt-1.5 text-[13px]">{"e mais " + resto + "; afine a descrição do produto para ordenar."}</p>}
      {!digitado && <p className="mt-1.5 text-[13px]">Se não for nenhum deles, deixe o CEST vazio.</p>}
      </div>
    </div>
  );
}
