import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { ErroApi, mensagemDeErro } from "../../api/erros";
import { produtos, type Produto } from "../../api/produtos";
import { Dialogo } from "../../componentes/Dialogo";
import { formatarMoeda } from "../../formatadores";
import { useAtrasado } from "./AjudasFiscais";
import { precoEfetivo } from "./produtos";

export interface PropsDaBuscaDeProdutos {
  aberta: boolean;
  textoInicial?: string;
  aoEscolher: (produto: Produto) => void;
  aoFechar: () => void;
}

/**
 * The product picker of the counter, purchases and invoices. A scanner types faster than the
 * search pause, so an Enter that arrives before the list caught up looks the code up directly.
 */
export function BuscaDeProdutos(p: PropsDaBuscaDeProdutos) {
  const [texto, setTexto] = useState(p.textoInicial ?? "");
  const [destaque, setDestaque] = useState(0);
  const [erro, setErro] = useState<string | null>(null);
  const lista = useRef<HTMLUListElement>(null);
  const campo = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!p.aberta) return;
    setTexto(p.textoInicial ?? "");
    setDestaque(0);
    setErro(null);
  }, [p.aberta, p.textoInicial]);

  const digitado = texto.trim();
  const termo = useAtrasado(digitado, 250);
  const consulta = useQuery({
    queryKey: ["produtos", "busca", termo],
    queryFn: ({ signal }) => produtos.buscar(termo, signal),
    enabled: p.aberta && termo.length >= 2,
    staleTime: 60_000,
    placeholderData: keepPreviousData,
  });
  const itens = digitado.length >= 2 ? (consulta.data?.itens ?? []) : [];
  const quantos = itens.length;

  useEffect(() => setDestaque(0), [quantos]);
  useEffect(() => {
    lista.current?.querySelector<HTMLElement>('[aria-selected="true"]')?.scrollIntoView?.({ block: "nearest" });
  }, [destaque]);

  function escolher(produto: Produto) {
    p.aoEscolher(produto);
  }

  async function porCodigo(codigo: string) {
    setErro(null);
    try {
      escolher(await produtos.porCodigo(codigo));
    } catch (e) {
      if (e instanceof ErroApi && e.status === 404) return;
      setErro(mensagemDeErro(e));
    }
  }

  function teclar(e: KeyboardEvent<HTMLElement>) {
    // The screen behind has its own shortcuts; none may fire while the picker is open.
    if (e.key !== "Escape") e.stopPropagation();
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (quantos === 0) return;
      setDestaque((d) => Math.min(quantos - 1, Math.max(0, d + (e.key === "ArrowDown" ? 1 : -1))));
      return;
    }
    if (e.key !== "Enter") return;
    e.preventDefault();
    if (digitado === "") return;
    const atrasada = termo !== digitado || digitado.length < 2 || consulta.isPlaceholderData || !consulta.data;
    if (atrasada) {
      void porCodigo(digitado);
      return;
    }
    const exato = itens.find((i) => i.codigo_barras === digitado || i.codigo === digitado);
    const escolhido = exato ?? itens[destaque];
    if (escolhido) escolher(escolhido);
  }

  return (
    <Dialogo titulo="Buscar produto" aberto={p.aberta} aoFechar={p.aoFechar} largura="w-[min(720px,calc(100vw-2rem))]" focoInicial={campo}>
      <div onKeyDown={teclar}>
        <input
          ref={campo}
          type="search"
          className="entrada"
          autoFocus
          aria-label="Buscar produto"
          placeholder="Nome, código ou código de barras"
          value={texto}
          onChange={(e) => setTexto(e.target.value)}
          role="combobox"
          aria-expanded={quantos > 0}
          aria-controls="resultados-da-busca-de-produtos"
        />
        {erro && (
          <div role="alert" className="alerta-erro mt-3">
            {erro}
          </div>
        )}
        <div className="mt-3 min-h-48">
          {digitado.length < 2 ? (
            <p className="py-6 text-center text-slate-500">Digite ao menos duas letras para buscar.</p>
          ) : consulta.isError ? (
            <p className="alerta-erro">{mensagemDeErro(consulta.error)}</p>
          ) : consulta.data && quantos === 0 && !consulta.isPlaceholderData ? (
            <p className="py-6 text-center text-slate-500">{"Nenhum produto encontrado para “" + digitado + "”."}</p>
          ) : (
            <ul ref={lista} id="resultados-da-busca-de-produtos" role="listbox" aria-label="Produtos encontrados" className="max-h-[55vh] overflow-y-auto">
              {itens.map((item, i) => {
                const venda = Number(item.preco_venda);
                const efetivo = precoEfetivo(item);
                return (
                  <li
                    key={item.id}
                    role="option"
                    aria-selected={i === destaque}
                    onMouseEnter={() => setDestaque(i)}
                    onClick={() => escolher(item)}
                    className={"flex cursor-pointer items-center gap-4 rounded-md px-3 py-2 " + (i === destaque ? "bg-marca-100 dark:bg-marca-900/50" : "")}
                  >
                    <div className="min-w-0 flex-1">
                      <div className="font-medium">{item.descricao}</div>
                      <div className="text-sm text-slate-500">
                        {item.codigo}
                        {item.codigo_barras ? " · " + item.codigo_barras : ""}
                        {item.marca ? " · " + item.marca : ""}
                      </div>
                    </div>
                    <div className="text-right whitespace-nowrap tabular-nums">
                      <div className="font-semibold">{formatarMoeda(efetivo)}</div>
                      {efetivo !== venda && <s className="text-sm text-slate-400">{formatarMoeda(venda)}</s>}
                    </div>
                  </li>
                );
              })}
            </ul>
          )}
        </div>
        <p className="mt-3 border-t border-slate-200 pt-2 text-[13px] text-slate-500 dark:border-slate-700">
          <kbd>↑</kbd> <kbd>↓</kbd> escolher · <kbd>Enter</kbd> adicionar · <kbd>Esc</kbd> voltar
        </p>
      </div>
    </Dialogo>
  );
}

export default BuscaDeProdutos;
