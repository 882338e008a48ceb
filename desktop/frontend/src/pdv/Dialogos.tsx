import { useEffect, useRef, useState, type ReactNode } from "react";
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { clientes, type Pessoa } from "../api/clientes";
import { mensagemDeErro } from "../api/erros";
import type { Produto } from "../api/produtos";
import { precoEfetivo } from "../cadastros/produtos/produtos";
import { useAtrasado } from "../cadastros/produtos/AjudasFiscais";
import { AlertaDeErro, CampoDeTexto } from "../componentes/comuns";
import { Dialogo, RodapeDoDialogo } from "../componentes/Dialogo";
import { filtrarDigitacaoNumerica, lerNumero } from "../componentes/numeros";
import { formatarDocumento, formatarMoeda, formatarNumero, formatarTelefone } from "../formatadores";
import type { ItemDaVenda, Venda } from "../vendas/api";
import { calcularDesconto, centavos, lerPeso, quantidadeComVirgula, textoDeCentavos, textoDeQuantidade, type ModoDoDesconto } from "./regras";

/** Keys typed inside a counter dialog stay in it. */
export function Contido({ children }: { children: ReactNode }) {
  return <div onKeyDown={(e) => e.stopPropagation()}>{children}</div>;
}

export function Tecla({ children }: { children: ReactNode }) {
  return (
    <kbd className="rounded border border-slate-300 bg-slate-100 px-1.5 py-0.5 font-mono text-xs text-slate-700 dark:border-slate-600 dark:bg-slate-800 dark:text-slate-200">
      {children}
    </kbd>
  );
}

const reais = (c: number) => formatarMoeda(c / 100);

export function QuantidadeDoItem(p: {
  item: ItemDaVenda | null;
  ocupado: boolean;
  aoFechar: () => void;
  aoConfirmar: (quantidade: string) => void;
}) {
  const [texto, setTexto] = useState("");
  useEffect(() => {
    if (p.item) setTexto(quantidadeComVirgula(p.item.quantidade));
  }, [p.item]);
  const passo = (delta: number) => {
    const atual = lerNumero(texto) ?? 0;
    const novo = Math.max(0.001, Math.round((atual + delta) * 1000) / 1000);
    setTexto(String(novo).replace(".", ","));
  };
  const confirmar = () => {
    const n = lerNumero(texto);
    if (n === null || !(n > 0)) return;
    p.aoConfirmar(textoDeQuantidade(n));
  };
  return (
    <Dialogo titulo="Alterar quantidade" aberto={!!p.item} aoFechar={p.aoFechar} largura="w-[min(440px,calc(100vw-2rem))]">
      <Contido>
        {p.item && (
          <form
            onSubmit={(e) => {
              e.preventDefault();
              confirmar();
            }}
          >
            <p className="font-medium">{p.item.descricao}</p>
            <p className="text-sm text-slate-500">
              {p.item.codigo} · {formatarMoeda(p.item.preco_unitario)} por {p.item.unidade}
            </p>
            <div className="mt-4 flex items-center gap-2">
              <button type="button" className="botao-secundario" aria-label="Diminuir uma unidade" onClick={() => passo(-1)}>
                −
              </button>
              <input
                aria-label="Quantidade"
                className="entrada h-14 text-center text-2xl tabular-nums"
                inputMode="decimal"
                autoFocus
                onFocus={(e) => e.currentTarget.select()}
                value={texto}
                onChange={(e) => setTexto(filtrarDigitacaoNumerica(e.target.value))}
              />
              <button type="button" className="botao-secundario" aria-label="Aumentar uma unidade" onClick={() => passo(1)}>
                +
              </button>
            </div>
            <RodapeDoDialogo>
              <button type="button" className="botao-secundario" onClick={p.aoFechar}>
                Cancelar
              </button>
              <button type="submit" className="botao-primario" disabled={p.ocupado}>
                Confirmar
              </button>
            </RodapeDoDialogo>
          </form>
        )}
      </Contido>
    </Dialogo>
  );
}

export function DescontoDaVenda(p: {
  aberto: boolean;
  venda: Venda | null;
  ocupado: boolean;
  aoFechar: () => void;
  aoAplicar: (desconto: string) => void;
}) {
  const [modo, setModo] = useState<ModoDoDesconto>("percentual");
  const [texto, setTexto] = useState("");
  useEffect(() => {
    if (p.aberto) {
      setModo("percentual");
      setTexto("");
    }
  }, [p.aberto]);
  const subtotal = centavos(p.venda?.subtotal) ?? 0;
  const c = calcularDesconto(subtotal, modo, texto, reais);
  return (
    <Dialogo titulo="Desconto" aberto={p.aberto} aoFechar={p.aoFechar} largura="w-[min(440px,calc(100vw-2rem))]">
      <Contido>
        <form
          onSubmit={(e) => {
            e.preventDefault();
            if (c.valido && !p.ocupado) p.aoAplicar(textoDeCentavos(c.desconto));
          }}
        >
          <div className="mb-3 flex gap-2" role="group">
            {(["percentual", "valor"] as const).map((m) => (
              <button
                key={m}
                type="button"
                aria-pressed={modo === m}
                className={modo === m ? "botao-primario" : "botao-secundario"}
                onClick={() => setModo(m)}
              >
                {m === "percentual" ? "Percentual" : "Valor"}
              </button>
            ))}
          </div>
          <input
            aria-label={modo === "percentual" ? "Desconto em %" : "Desconto em R$"}
            className="entrada h-12 text-xl tabular-nums"
            inputMode="decimal"
            autoFocus
            placeholder={modo === "percentual" ? "0" : "0,00"}
            value={texto}
            onChange={(e) => setTexto(filtrarDigitacaoNumerica(e.target.value))}
          />
          {c.erro && <p role="alert" className="mt-1 text-sm text-red-600">{c.erro}</p>}
          <dl className="mt-4 space-y-1 text-sm">
            <div className="flex justify-between"><dt>Subtotal</dt><dd>{reais(subtotal)}</dd></div>
            <div className="flex justify-between"><dt>Desconto</dt><dd>− {reais(c.desconto)}</dd></div>
            <div className="flex justify-between font-semibold"><dt>Total previsto</dt><dd>{reais(c.totalPrevisto)}</dd></div>
          </dl>
          <RodapeDoDialogo>
            <button type="button" className="botao-secundario" onClick={p.aoFechar}>
              Cancelar
            </button>
            <button type="submit" className="botao-primario" disabled={!c.valido || p.ocupado}>
              Aplicar
            </button>
          </RodapeDoDialogo>
        </form>
      </Contido>
    </Dialogo>
  );
}

export function ClienteDaVenda(p: {
  aberto: boolean;
  venda: Venda | null;
  ocupado: boolean;
  aoFechar: () => void;
  aoEscolher: (c: Pessoa) => void;
  aoRemover: () => void;
}) {
  const [texto, setTexto] = useState("");
  const [destaque, setDestaque] = useState(0);
  const lista = useRef<HTMLUListElement>(null);
  useEffect(() => {
    if (p.aberto) setTexto("");
  }, [p.aberto]);
  const termo = useAtrasado(texto.trim(), 250);
  const consulta = useQuery({
    queryKey: ["clientes", "pdv", termo],
    queryFn: ({ signal }) => clientes.buscar(termo, 20, signal),
    enabled: p.aberto && termo.length >= 2,
    staleTime: 60_000,
    placeholderData: keepPreviousData,
  });
  const itens = termo.length >= 2 ? (consulta.data?.itens ?? []) : [];
  useEffect(() => setDestaque(0), [itens.length]);
  useEffect(() => {
    lista.current?.children[destaque]?.scrollIntoView?.({ block: "nearest" });
  }, [destaque]);
  const teclar = (e: React.KeyboardEvent) => {
    if (e.key === "ArrowDown") {
      e.preventDefault();
      setDestaque((d) => Math.min(d + 1, Math.max(itens.length - 1, 0)));
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      setDestaque((d) => Math.max(d - 1, 0));
    } else if (e.key === "Enter") {
      e.preventDefault();
      const c = itens[destaque];
      if (c && !p.ocupado) p.aoEscolher(c);
    }
  };
  return (
    <Dialogo titulo="Cliente da venda" aberto={p.aberto} aoFechar={p.aoFechar}>
      <Contido>
        {p.venda?.cliente && (
          <div className="mb-3 flex items-center justify-between rounded-md bg-slate-100 px-3 py-2 dark:bg-slate-800">
            <span className="font-medium">{p.venda.cliente}</span>
            <button type="button" className="botao-secundario h-8" disabled={p.ocupado} onClick={p.aoRemover}>
              Remover
            </button>
          </div>
        )}
        <input
          aria-label="Buscar cliente"
          className="entrada"
          autoFocus
          placeholder="Nome, CPF ou CNPJ"
          value={texto}
          onChange={(e) => setTexto(e.target.value)}
          onKeyDown={teclar}
        />
        <div className="mt-3 min-h-24">
          {termo.length < 2 ? (
            <p className="text-sm text-slate-500">Digite ao menos duas letras, ou o começo do documento.</p>
          ) : consulta.isError ? (
            <AlertaDeErro>{mensagemDeErro(consulta.error)}</AlertaDeErro>
          ) : consulta.isSuccess && itens.length === 0 ? (
            <p className="text-sm text-slate-500">Nenhum cliente encontrado para “{texto.trim()}”.</p>
          ) : (
            <ul ref={lista} role="listbox" aria-label="Clientes" className="max-h-72 overflow-y-auto">
              {itens.map((c, i) => (
                <li
                  key={c.id}
                  role="option"
                  aria-selected={i === destaque}
                  onMouseEnter={() => setDestaque(i)}
                  onClick={() => !p.ocupado && p.aoEscolher(c)}
                  className={"flex cursor-pointer justify-between rounded-md px-3 py-2 " + (i === destaque ? "bg-marca-50 dark:bg-slate-700" : "")}
                >
                  <span>
                    <span className="block font-medium">{c.nome}</span>
                    <span className="text-sm text-slate-500">
                      {c.cpf_cnpj ? formatarDocumento(c.cpf_cnpj) : "Sem documento"}
                      {c.telefone ? " · " + formatarTelefone(c.telefone) : ""}
                    </span>
                  </span>
                  <span className="text-xs text-slate-500">{c.tipo_pessoa}</span>
                </li>
              ))}
            </ul>
          )}
        </div>
        <p className="mt-3 flex gap-3 text-xs text-slate-500">
          <span><Tecla>↑</Tecla> <Tecla>↓</Tecla> escolher</span>
          <span><Tecla>Enter</Tecla> vincular</span>
          <span><Tecla>Esc</Tecla> voltar</span>
        </p>
      </Contido>
    </Dialogo>
  );
}

export function InformarPeso(p: {
  produto: Produto | null;
  ocupado: boolean;
  aoFechar: () => void;
  aoLancar: (peso: string) => void;
}) {
  const [texto, setTexto] = useState("");
  useEffect(() => {
    if (p.produto) setTexto("");
  }, [p.produto]);
  const unidade = (p.produto?.unidade ?? "").toLowerCase() || "kg";
  const preco = p.produto ? precoEfetivo(p.produto) : 0;
  const peso = lerPeso(texto);
  return (
    <Dialogo titulo="Informar peso" aberto={!!p.produto} aoFechar={p.aoFechar} largura="w-[min(440px,calc(100vw-2rem))]">
      <Contido>
        {p.produto && (
          <form
            onSubmit={(e) => {
              e.preventDefault();
              if (peso !== null && !p.ocupado) p.aoLancar(textoDeQuantidade(peso));
            }}
          >
            <p className="font-medium">{p.produto.descricao}</p>
            <p className="text-sm text-slate-500">
              {p.produto.codigo} · {formatarMoeda(preco)} por {unidade}
            </p>
            <CampoDeTexto
              className="mt-4"
              rotulo={`Peso na balança (${unidade})`}
              valor={texto}
              aoMudar={setTexto}
              numerico
              autoFocus
              placeholder="0,000"
              ajuda="Ex.: 0,750 para 750 gramas."
            />
            <p className="mt-3 flex justify-between font-semibold">
              <span>Total do item</span>
              <span>{peso === null ? "—" : formatarMoeda(Math.round(peso * preco * 100) / 100)}</span>
            </p>
            <RodapeDoDialogo>
              <button type="button" className="botao-secundario" onClick={p.aoFechar}>
                Cancelar
              </button>
              <button type="submit" className="botao-primario" disabled={peso === null || p.ocupado}>
                Lançar
              </button>
            </RodapeDoDialogo>
          </form>
        )}
      </Contido>
    </Dialogo>
  );
}

export const CHAVE_DICA_VISTA = "tivra.dicaDosAtalhos.vista";

const DICAS: [string, string][] = [
  ["Enter", "Bipe ou digite o código e confirme"],
  ["F7", "Buscar produto pelo nome"],
  ["F6", "Mudar a quantidade do item"],
  ["F5", "Cancelar o item selecionado"],
  ["F4", "Desconto"],
  ["F3", "Identificar o cliente (CPF na nota, venda a prazo)"],
  ["F2", "Finalizar a venda e receber"],
  ["Esc", "Cancelar a venda em andamento"],
  ["F11", "Tela cheia: só o caixa"],
  ["Ctrl+F1", "Atualizar os dados com o servidor"],
];

/** A storage that cannot be read counts as seen. */
export function dicaJaVista(): boolean {
  try {
    return localStorage.getItem(CHAVE_DICA_VISTA) === "1";
  } catch {
    return true;
  }
}

export function DicaDosAtalhos({ aberta, aoFechar }: { aberta: boolean; aoFechar: () => void }) {
  const fechar = () => {
    try {
      localStorage.setItem(CHAVE_DICA_VISTA, "1");
    } catch {
      // a full or blocked storage only means the tips show again
    }
    aoFechar();
  };
  return (
    <Dialogo titulo="As teclas do caixa" aberto={aberta} aoFechar={fechar} descricao="Tudo no PDV se faz pelo teclado. As teclas também ficam no rodapé da tela.">
      <Contido>
        <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-2">
          {DICAS.map(([k, t]) => (
            <div key={k} className="contents">
              <dt><Tecla>{k}</Tecla></dt>
              <dd>{t}</dd>
            </div>
          ))}
        </dl>
        <RodapeDoDialogo>
          <button type="button" className="botao-primario" autoFocus onClick={fechar}>
            Entendi, começar a vender
          </button>
        </RodapeDoDialogo>
      </Contido>
    </Dialogo>
  );
}

export { formatarNumero };
