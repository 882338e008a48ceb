import { useEffect, useRef, useState } from "react";
import { Link } from "react-router";
import { Loader2, Maximize2, Menu as IconeMenu, Pencil, Search, Trash2 } from "lucide-react";
import { ErroApi, mensagemDeErro } from "../api/erros";
import { produtos, type Produto } from "../api/produtos";
import type { Pessoa } from "../api/clientes";
import { useCaixaAtual } from "../caixa/api";
import { BuscaDeProdutos } from "../cadastros/produtos/BuscaDeProdutos";
import { formatarMoeda, formatarNumero } from "../formatadores";
import { BotaoAtualizar, SeletorDeFilial } from "../layout/Cabecalho";
import { useSessao } from "../sessao/estadoDaSessao";
import { estadoDoTerminal } from "../sessao/estadoDoTerminal";
import { modoCaixa } from "../sessao/preferencias";
import { usePode } from "../sessao/sessao";
import type { ItemDaVenda, Venda } from "../vendas/api";
import { AvisoFiscal } from "./AvisoFiscal";
import { ClienteDaVenda, DescontoDaVenda, DicaDosAtalhos, InformarPeso, QuantidadeDoItem, Tecla, dicaJaVista } from "./Dialogos";
import { PagamentoDaVenda, VendaConcluida } from "./Pagamento";
import { centavos, linhaParaMesclar } from "./regras";
import { useTeclasDoPdv, type TeclaDoPdv } from "./teclas";
import { useVendaDoPdv } from "./vendaDoPdv";

function CaixaFechado() {
  return (
    <div className="mx-auto mt-16 max-w-lg text-center">
      <h1 className="text-2xl font-semibold">Caixa fechado</h1>
      <p className="mt-2 text-slate-600 dark:text-slate-400">
        Não é possível vender sem um caixa aberto. Abra o caixa com o fundo de troco para começar o turno.
      </p>
      <Link to="/caixa" className="botao-primario mt-6">
        Ir para o caixa
      </Link>
    </div>
  );
}

export default function PDV() {
  const caixa = useCaixaAtual();
  if (!caixa.carregando && !caixa.aberto) return <CaixaFechado />;
  return <TelaDeVenda nomeDoCaixa={caixa.sessao?.caixa ?? null} sessaoId={caixa.aberto ? caixa.sessao!.id : null} />;
}

const qtd = (v: string | number) => formatarNumero(v);

function TotaisDaVenda({ venda }: { venda: Venda | null }) {
  const n = venda?.itens?.length ?? 0;
  return (
    <dl className="space-y-1 text-[15px]" aria-label="Totais da venda">
      <div className="flex justify-between">
        <dt>Subtotal{n > 0 && ` · ${n} ${n === 1 ? "item" : "itens"}`}</dt>
        <dd className="tabular-nums">{formatarMoeda(venda?.subtotal ?? 0)}</dd>
      </div>
      {(centavos(venda?.desconto) ?? 0) > 0 && (
        <div className="flex justify-between"><dt>Desconto</dt><dd className="tabular-nums">− {formatarMoeda(venda!.desconto)}</dd></div>
      )}
      {(centavos(venda?.acrescimo) ?? 0) > 0 && (
        <div className="flex justify-between"><dt>Acréscimo</dt><dd className="tabular-nums">+ {formatarMoeda(venda!.acrescimo)}</dd></div>
      )}
      <div className="flex items-baseline justify-between border-t border-slate-200 pt-2 dark:border-slate-700">
        <dt className="font-semibold">Total</dt>
        <dd className="text-4xl font-bold tabular-nums" data-testid="total-da-venda">{formatarMoeda(venda?.total ?? 0)}</dd>
      </div>
    </dl>
  );
}

function TelaDeVenda({ nomeDoCaixa, sessaoId }: { nomeDoCaixa: string | null; sessaoId: string | null }) {
  const pode = usePode();
  const usuario = useSessao((s) => s.usuario);
  const papel = estadoDoTerminal((s) => s.papel);
  const telaCheia = modoCaixa((s) => s.telaCheia);
  const alternarTela = modoCaixa((s) => s.alternar);
  const v = useVendaDoPdv({ sessaoId, usuarioId: usuario?.id ?? null });
  const venda = v.venda;
  const itens = venda?.itens ?? [];
  const temItens = itens.length > 0;

  const [codigo, setCodigo] = useState("");
  const [erro, setErro] = useState<string | null>(null);
  const [ocupado, setOcupado] = useState(false);
  const [selecionado, setSelecionado] = useState<string | null>(null);
  const [busca, setBusca] = useState<{ termo: string } | null>(null);
  const [pesando, setPesando] = useState<Produto | null>(null);
  const [quantidadeDe, setQuantidadeDe] = useState<ItemDaVenda | null>(null);
  const [cliente, setCliente] = useState(false);
  const [desconto, setDesconto] = useState(false);
  const [pagando, setPagando] = useState(false);
  const [concluida, setConcluida] = useState<Venda | null>(null);
  const [dica, setDica] = useState(() => papel === "terminal" && !dicaJaVista());
  const campo = useRef<HTMLInputElement>(null);

  const algumDialogo = !!busca || !!pesando || !!quantidadeDe || cliente || desconto || pagando || !!concluida || dica;
  const focar = () => setTimeout(() => campo.current?.focus(), 0);
  useEffect(() => {
    if (!algumDialogo) focar();
  }, [algumDialogo]);

  const linhaAlvo = (): ItemDaVenda | undefined => itens.find((i) => i.id === selecionado) ?? itens[itens.length - 1];
  const ultimo = itens.find((i) => i.id === selecionado) ?? itens[itens.length - 1];

  /** Runs one sale operation at a time; failures go to the error line. */
  const operar = async (fn: () => Promise<unknown>): Promise<boolean> => {
    setErro(null);
    setOcupado(true);
    try {
      await fn();
      return true;
    } catch (e) {
      setErro(mensagemDeErro(e));
      return false;
    } finally {
      setOcupado(false);
      focar();
    }
  };

  const adicionar = (produto: Produto, quantidade: string, mesclar: boolean) =>
    operar(async () => {
      const linha = mesclar ? linhaParaMesclar(venda, produto.id) : undefined;
      if (linha) {
        // quantities carry up to four decimals; round away the binary noise of the sum
        await v.alterarItem(linha.id, String(Math.round((Number(linha.quantidade) + Number(quantidade)) * 10000) / 10000));
        setSelecionado(linha.id);
      } else {
        const nova = await v.adicionarItem(produto.id, quantidade);
        const ls = nova.itens ?? [];
        setSelecionado(ls.length ? ls[ls.length - 1].id : null);
      }
    });

  const escolherProduto = (produto: Produto) => {
    setErro(null);
    if (produto.pesavel) setPesando(produto);
    else void adicionar(produto, "1", true);
  };

  const bipar = async (texto: string) => {
    setErro(null);
    setOcupado(true);
    try {
      const produto = await produtos.porCodigo(texto);
      setOcupado(false);
      escolherProduto(produto);
    } catch (e) {
      setOcupado(false);
      if (e instanceof ErroApi && e.naoEncontrado) setBusca({ termo: texto });
      else setErro(mensagemDeErro(e));
    } finally {
      focar();
    }
  };

  const remover = (linha: ItemDaVenda | undefined) => {
    if (!linha) {
      setErro("Nenhum item na venda.");
      return;
    }
    void operar(async () => {
      await v.removerItem(linha.id);
      setSelecionado(null);
    });
  };

  const cancelarVenda = () => {
    if (!window.confirm("Cancelar esta venda e descartar todos os itens?")) {
      focar();
      return;
    }
    void operar(async () => {
      await v.cancelar("Cancelada no PDV pelo operador");
      setSelecionado(null);
    });
  };

  const abrirPagamento = () => temItens && setPagando(true);
  const abrirDesconto = () => {
    if (!temItens) return;
    if (!pode("sales.discount")) setErro("Seu perfil não permite aplicar desconto.");
    else setDesconto(true);
  };
  const abrirQuantidade = () => {
    const l = linhaAlvo();
    if (!l) setErro("Nenhum item na venda.");
    else {
      setSelecionado(l.id);
      setQuantidadeDe(l);
    }
  };

  const tecla = (t: TeclaDoPdv) => {
    switch (t) {
      case "F2": return abrirPagamento();
      case "F3": return setCliente(true);
      case "F4": return abrirDesconto();
      case "F5": return remover(linhaAlvo());
      case "F6": return abrirQuantidade();
      case "F7": return setBusca({ termo: "" });
      case "F11": return alternarTela();
      case "Escape": return temItens ? cancelarVenda() : campo.current?.focus();
    }
  };
  useTeclasDoPdv(!algumDialogo, tecla);

  const escolherCliente = async (c: Pessoa) => {
    // With no sale yet the customer opens it, and the first item lands on a sale that has one.
    const ok = await operar(() => (venda ? v.alterar({ customer_id: c.id }) : v.abrirComCliente(c.id)));
    if (ok) setCliente(false);
  };

  const barra: [TeclaDoPdv | "F2", string, () => void, boolean][] = [
    ["F2", "Finalizar", abrirPagamento, !temItens],
    ["F3", "Cliente", () => setCliente(true), false],
    ["F4", "Desconto", abrirDesconto, !temItens || !pode("sales.discount")],
    ["F5", "Cancelar item", () => remover(linhaAlvo()), !temItens],
    ["F6", "Quantidade", abrirQuantidade, !temItens],
    ["F7", "Buscar produto", () => setBusca({ termo: "" }), false],
  ];

  return (
    <div
      className={"@container flex min-h-full flex-col gap-3 " + (telaCheia ? "p-3" : "")}
      onClick={(e) => {
        if (e.target === e.currentTarget) campo.current?.focus();
      }}
    >
      <header
        className={"flex flex-wrap items-center justify-between gap-3 " + (telaCheia ? "arrastavel min-h-14 rounded-lg bg-white px-3 dark:bg-slate-900" : "")}
        onClick={(e) => e.stopPropagation()}
      >
        {telaCheia ? <SeletorDeFilial /> : <h1 className="text-2xl font-semibold">PDV</h1>}
        <div className="flex flex-wrap items-center gap-3 text-sm">
          <AvisoFiscal />
          <span>Caixa: <strong>{nomeDoCaixa || "—"}</strong></span>
          <span>Operador: <strong>{usuario?.nome || "—"}</strong></span>
          {venda?.cliente && <strong>{venda.cliente}</strong>}
          {venda?.numero_reservado ? (
            <span className="selo bg-amber-100 text-amber-900">Editando a venda nº {venda.numero_reservado}</span>
          ) : temItens ? (
            <span className="selo bg-emerald-100 text-emerald-800">Venda em atendimento</span>
          ) : null}
          {telaCheia && <BotaoAtualizar />}
          <button
            type="button"
            className="botao-secundario h-9"
            title={telaCheia ? "Sair da tela cheia e voltar ao menu (F11)" : "Tela cheia: só o caixa (F11)"}
            onClick={alternarTela}
          >
            {telaCheia ? <IconeMenu className="size-4" /> : <Maximize2 className="size-4" />}
            {telaCheia ? "Menu" : "Tela cheia"} <Tecla>F11</Tecla>
          </button>
        </div>
      </header>

      <form
        className="flex gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          const t = codigo.trim();
          if (!t || ocupado) return;
          setCodigo("");
          void bipar(t);
        }}
      >
        <input
          ref={campo}
          aria-label="Código do produto"
          className="entrada h-14 flex-1 text-xl"
          placeholder="Bipe o código de barras ou digite o código do produto"
          autoComplete="off"
          autoCapitalize="none"
          autoCorrect="off"
          spellCheck={false}
          autoFocus
          value={codigo}
          onChange={(e) => setCodigo(e.target.value)}
        />
        <button type="submit" className="botao-primario h-14 px-6">
          {ocupado && <Loader2 className="size-4 animate-spin" />}
          Adicionar
        </button>
        <button type="button" className="botao-secundario h-14" title="Buscar produto (F7)" onClick={() => setBusca({ termo: "" })}>
          <Search className="size-5" /> <span className="hidden lg:inline"><Tecla>F7</Tecla></span>
        </button>
      </form>
      {erro && <div role="alert" className="alerta-erro">{erro}</div>}

      <div className="flex min-h-0 flex-1 gap-4">
        <div className="cartao relative min-w-0 flex-1 overflow-auto">
          {ocupado && <Loader2 className="absolute top-2 right-2 size-4 animate-spin text-slate-400" aria-hidden />}
          {!temItens ? (
            <div className="p-10 text-center text-slate-500">
              <p className="text-lg font-medium">Nenhum item na venda</p>
              <p>Bipe o código de barras do primeiro produto para começar.</p>
            </div>
          ) : (
            <table className="w-full text-[15px]" aria-label="Itens da venda">
              <thead className="text-left text-sm text-slate-500">
                <tr><th className="px-3 py-2">#</th><th className="px-3">Produto</th><th className="px-3 text-right">Qtd</th><th className="px-3 text-right">Unitário</th><th className="px-3 text-right">Total</th><th /></tr>
              </thead>
              <tbody>
                {itens.map((i) => (
                  <tr
                    key={i.id}
                    onClick={() => setSelecionado(i.id)}
                    aria-selected={i.id === selecionado}
                    className={"border-t border-slate-100 dark:border-slate-700 " + (i.id === selecionado ? "bg-marca-50 dark:bg-slate-700/60" : "")}
                  >
                    <td className="px-3 py-2">{i.sequencia}</td>
                    <td className="px-3 py-2 break-words">
                      <span className="block">{i.descricao}</span>
                      <span className="text-sm text-slate-500">
                        {i.codigo}
                        {(centavos(i.desconto) ?? 0) > 0 && " · desconto de " + formatarMoeda(i.desconto)}
                      </span>
                    </td>
                    <td className="px-3 text-right whitespace-nowrap tabular-nums">{qtd(i.quantidade)} {i.unidade}</td>
                    <td className="px-3 text-right whitespace-nowrap tabular-nums">{formatarMoeda(i.preco_unitario)}</td>
                    <td className="px-3 text-right font-medium whitespace-nowrap tabular-nums">{formatarMoeda(i.total)}</td>
                    <td className="pr-2 text-right whitespace-nowrap">
                      <button type="button" className="botao-icone" aria-label={"Alterar quantidade de " + i.descricao} onClick={(e) => { e.stopPropagation(); setSelecionado(i.id); setQuantidadeDe(i); }}>
                        <Pencil className="size-4" />
                      </button>
                      <button type="button" className="botao-icone" aria-label={"Remover " + i.descricao} onClick={(e) => { e.stopPropagation(); remover(i); }}>
                        <Trash2 className="size-4" />
                      </button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
          <div className="border-t border-slate-200 p-4 @4xl:hidden dark:border-slate-700">
            <TotaisDaVenda venda={venda} />
          </div>
        </div>
        <aside className="hidden w-80 shrink-0 flex-col gap-4 @4xl:flex @6xl:w-96">
          <div className="cartao p-4">
            <h2 className="text-sm font-semibold text-slate-500 uppercase">Último item</h2>
            {ultimo ? (
              <>
                <p className="mt-1 font-medium">{ultimo.descricao}</p>
                <p className="text-sm text-slate-500">{ultimo.codigo}</p>
                <p className="text-sm">{qtd(ultimo.quantidade)} {ultimo.unidade} × {formatarMoeda(ultimo.preco_unitario)}</p>
                <p className="text-3xl font-bold tabular-nums">{formatarMoeda(ultimo.total)}</p>
              </>
            ) : (
              <p className="mt-1 text-slate-500">Bipe o primeiro produto.</p>
            )}
          </div>
          {venda?.cliente && <p className="cartao p-3">{venda.cliente}</p>}
          <div className="cartao p-4"><TotaisDaVenda venda={venda} /></div>
          <button type="button" className="botao-primario h-16 text-xl" disabled={!temItens} onClick={(e) => { e.stopPropagation(); abrirPagamento(); }}>
            Finalizar venda <Tecla>F2</Tecla>
          </button>
        </aside>
      </div>

      <nav className="grid grid-cols-3 gap-2 @4xl:grid-cols-6" aria-label="Atalhos">
        {barra.map(([k, rotulo, fn, desligado]) => (
          <button key={k} type="button" className={(k === "F2" ? "botao-primario" : "botao-secundario") + " h-12"} disabled={desligado} onClick={fn}>
            <Tecla>{k}</Tecla> {rotulo}
          </button>
        ))}
      </nav>

      <BuscaDeProdutos
        aberta={!!busca}
        textoInicial={busca?.termo ?? ""}
        aoFechar={() => setBusca(null)}
        aoEscolher={(p) => {
          setBusca(null);
          escolherProduto(p);
        }}
      />
      <InformarPeso
        produto={pesando}
        ocupado={ocupado}
        aoFechar={() => setPesando(null)}
        aoLancar={async (peso) => {
          if (await adicionar(pesando!, peso, false)) setPesando(null);
        }}
      />
      <QuantidadeDoItem
        item={quantidadeDe}
        ocupado={ocupado}
        aoFechar={() => setQuantidadeDe(null)}
        aoConfirmar={async (q) => {
          const l = quantidadeDe!;
          if (await operar(() => v.alterarItem(l.id, q))) setQuantidadeDe(null);
        }}
      />
      <ClienteDaVenda
        aberto={cliente}
        venda={venda}
        ocupado={ocupado}
        aoFechar={() => setCliente(false)}
        aoEscolher={(c) => void escolherCliente(c)}
        aoRemover={async () => {
          if (await operar(() => v.alterar({ remover_cliente: true }))) setCliente(false);
        }}
      />
      <DescontoDaVenda
        aberto={desconto}
        venda={venda}
        ocupado={ocupado}
        aoFechar={() => setDesconto(false)}
        aoAplicar={async (d) => {
          if (await operar(() => v.alterar({ desconto: d }))) setDesconto(false);
        }}
      />
      {pagando && (
        <PagamentoDaVenda
          venda={venda}
          aoFechar={() => setPagando(false)}
          aoConfirmar={async (pagamentos, chave) => {
            const feita = await v.finalizar(pagamentos, chave);
            setPagando(false);
            setSelecionado(null);
            setErro(null);
            setConcluida(feita);
          }}
        />
      )}
      {concluida && <VendaConcluida venda={concluida} aoFechar={() => setConcluida(null)} />}
      <DicaDosAtalhos aberta={dica} aoFechar={() => setDica(false)} />
    </div>
  );
}
