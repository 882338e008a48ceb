import { useState, type FormEvent, type ReactNode } from "react";
import { keepPreviousData, useMutation, useQueries, useQuery, useQueryClient } from "@tanstack/react-query";
import { Pencil, Plus, Tags } from "lucide-react";
import { mensagemDeErro } from "../../api/erros";
import { categorias, estoque, produtos, type FiltroDeProdutos, type Produto } from "../../api/produtos";
import { AlertaDeErro, CabecalhoDaPagina, Espera, Permitido, RotuloDeFiltro, estiloDeFiltro } from "../../componentes/comuns";
import { formatarMoeda, formatarNumero } from "../../formatadores";
import { usePode } from "../../sessao/sessao";
import { Paginacao } from "../pessoas/CadastroDePessoas";
import { DialogoDeCategoriasEMarcas } from "./DialogoDeCategoriasEMarcas";
import { DialogoDeProduto } from "./DialogoDeProduto";
import { precoEfetivo } from "./produtos";

const filtroInicial: FiltroDeProdutos = { page: 1, limit: 20 };

export function CelulaDePreco({ produto, podeMudar, aoAlternar, alternando }: { produto: Produto; podeMudar: boolean; aoAlternar?: () => void; alternando?: boolean }) {
  const venda = Number(produto.preco_venda);
  const efetivo = precoEfetivo(produto);
  const promocional = Number(produto.preco_promocional ?? 0);
  const ligada = produto.promocao_ativa !== false;
  return (
    <div className="text-right">
      {efetivo !== venda ? (
        <div className="whitespace-nowrap">
          <span className="font-semibold text-emerald-700 tabular-nums dark:text-emerald-400">{formatarMoeda(efetivo)}</span>{" "}
          <s className="text-sm text-slate-400 tabular-nums">{formatarMoeda(venda)}</s>
        </div>
      ) : (
        <div className="whitespace-nowrap tabular-nums">{formatarMoeda(venda)}</div>
      )}
      {promocional > 0 && aoAlternar && (
        <button
          type="button"
          role="switch"
          aria-checked={ligada}
          disabled={!podeMudar || alternando}
          title={(ligada ? "Desligar a promoção de " : "Ligar a promoção de ") + formatarMoeda(promocional)}
          onClick={aoAlternar}
          className={"selo mt-1 " + (ligada ? "bg-emerald-100 text-emerald-800" : "bg-slate-100 text-slate-600")}
        >
          {"Promoção " + (ligada ? "ligada" : "desligada")}
        </button>
      )}
    </div>
  );
}

export default function Produtos() {
  const cache = useQueryClient();
  const pode = usePode();
  const [filtro, setFiltro] = useState<FiltroDeProdutos>(filtroInicial);
  const [texto, setTexto] = useState("");
  const [dialogo, setDialogo] = useState<{ produto: Produto | null } | null>(null);
  const [categoriasAbertas, setCategoriasAbertas] = useState(false);

  const lista = useQuery({
    queryKey: ["produtos", filtro],
    queryFn: ({ signal }) => produtos.listar(filtro, signal),
    staleTime: 30_000,
    placeholderData: keepPreviousData,
  });
  const ativas = useQuery({ queryKey: ["categorias"], queryFn: ({ signal }) => categorias.listar(signal), staleTime: 10 * 60_000 });

  const itens = lista.data?.itens ?? [];
  // Each shown product's own balances: a capped list of every balance would show 0 past its end.
  const lerSaldos = pode("inventory.read");
  const saldos = useQueries({
    queries: itens.map((p) => ({
      queryKey: ["estoque", "produto", p.id],
      queryFn: ({ signal }: { signal: AbortSignal }) => estoque.doProduto(p.id, signal),
      enabled: lerSaldos && p.controla_estoque,
      staleTime: 30_000,
    })),
  });

  const alternar = useMutation({
    mutationFn: (p: Produto) => produtos.atualizar(p.id, { promocao_ativa: p.promocao_ativa === false }),
    onSettled: () => cache.invalidateQueries({ queryKey: ["produtos"] }),
    onError: (e) => window.alert(mensagemDeErro(e)),
  });

  function buscar(e: FormEvent) {
    e.preventDefault();
    const t = texto.trim();
    setFiltro((f) => ({ ...f, search: t === "" ? undefined : t, page: 1 }));
  }

  const pag = lista.data?.paginacao;
  const filtrando = !!filtro.search || !!filtro.category_id;

  return (
    <div className="space-y-5">
      <CabecalhoDaPagina
        titulo="Produtos"
        descricao="O que a loja vende, com preço, estoque e dados fiscais."
        acoes={
          <>
            <Permitido pode="categories.read">
              <button type="button" className="botao-secundario" onClick={() => setCategoriasAbertas(true)}>
                <Tags className="size-4" aria-hidden /> Categorias e marcas
              </button>
            </Permitido>
            <Permitido pode="products.create">
              <button type="button" className="botao-primario" onClick={() => setDialogo({ produto: null })}>
                <Plus className="size-4" aria-hidden /> Novo produto
              </button>
            </Permitido>
          </>
        }
      />

      <div className="flex flex-wrap items-end gap-3">
        <form onSubmit={buscar} className="flex min-w-72 flex-1 items-end gap-2" role="search">
          <RotuloDeFiltro texto="Buscar">
            <input
              type="search"
              className={estiloDeFiltro + " min-w-80"}
              placeholder="código, descrição ou código de barras"
              value={texto}
              onChange={(e) => setTexto(e.target.value)}
            />
          </RotuloDeFiltro>
          <button type="submit" className="botao-secundario h-9">
            Buscar
          </button>
        </form>
        <RotuloDeFiltro texto="Categoria">
          <select className={estiloDeFiltro} value={filtro.category_id ?? ""} onChange={(e) => setFiltro((f) => ({ ...f, category_id: e.target.value || undefined, page: 1 }))}>
            <option value="">Todas</option>
            {(ativas.data?.itens ?? []).map((c) => (
              <option key={c.id} value={c.id}>
                {c.nome}
              </option>
            ))}
          </select>
        </RotuloDeFiltro>
        <RotuloDeFiltro texto="Situação">
          <select
            className={estiloDeFiltro}
            value={filtro.ativo === undefined ? "" : String(filtro.ativo)}
            onChange={(e) => setFiltro((f) => ({ ...f, ativo: e.target.value === "" ? undefined : e.target.value === "true", page: 1 }))}
          >
            <option value="">Todos</option>
            <option value="true">Ativos</option>
            <option value="false">Inativos</option>
          </select>
        </RotuloDeFiltro>
        <button
          type="button"
          className="botao-fantasma h-9"
          onClick={() => {
            setTexto("");
            setFiltro(filtroInicial);
          }}
        >
          Limpar
        </button>
      </div>

      {lista.isPending ? (
        <Espera linhas={6} />
      ) : lista.isError ? (
        <AlertaDeErro>{mensagemDeErro(lista.error)}</AlertaDeErro>
      ) : itens.length === 0 ? (
        <div className="cartao px-6 py-10 text-center">
          <p className="text-lg font-medium">Nenhum produto encontrado</p>
          <p className="mt-1 text-slate-500">{filtrando ? "Ajuste a busca ou os filtros." : "Cadastre o primeiro produto para começar a vender."}</p>
        </div>
      ) : (
        <div className="cartao overflow-x-auto">
          <table className="w-full text-left text-[15px]" aria-label="Produtos">
            <thead className="border-b border-slate-200 text-xs tracking-wide text-slate-500 uppercase dark:border-slate-700">
              <tr>
                <th className="px-4 py-2.5 font-medium">Código</th>
                <th className="px-4 py-2.5 font-medium">Produto</th>
                <th className="px-4 py-2.5 font-medium">Categoria</th>
                <th className="px-4 py-2.5 text-right font-medium">Estoque</th>
                <th className="px-4 py-2.5 text-right font-medium">Preço</th>
                <th className="px-4 py-2.5 font-medium">Situação</th>
                <th className="px-4 py-2.5">
                  <span className="sr-only">Ações</span>
                </th>
              </tr>
            </thead>
            <tbody className="divide-y divide-slate-200 dark:divide-slate-700">
              {itens.map((p, i) => {
                const saldo = saldos[i];
                let estoqueCelula: ReactNode;
                if (!p.controla_estoque) estoqueCelula = <span className="text-sm text-slate-400">não controla</span>;
                else if (!lerSaldos) estoqueCelula = "—";
                else if (saldo?.isError) estoqueCelula = <span className="text-sm text-red-600" title={mensagemDeErro(saldo.error)}>erro</span>;
                else if (!saldo?.data) estoqueCelula = <span className="text-slate-400">…</span>;
                else {
                  const soma = saldo.data.reduce((t, s) => t + Number(s.quantidade_disponivel), 0);
                  const baixo = soma <= Number(p.estoque_minimo);
                  estoqueCelula = <span className={"tabular-nums " + (baixo ? "rounded bg-red-100 px-1.5 font-semibold text-red-700 dark:bg-red-900/60 dark:text-red-200" : "")}>{formatarNumero(soma)}</span>;
                }
                return (
                  <tr key={p.id}>
                    <td className="px-4 py-3 font-mono text-sm">{p.codigo}</td>
                    <td className="px-4 py-3">
                      <div className="font-medium">{p.descricao}</div>
                      <div className="text-sm text-slate-500">
                        {p.codigo_barras || "sem código de barras"}
                        {p.marca ? " · " + p.marca : ""}
                        {p.tipo !== "SIMPLES" ? " · " + p.tipo : ""}
                      </div>
                    </td>
                    <td className="px-4 py-3">{p.categoria || "—"}</td>
                    <td className="px-4 py-3 text-right">{estoqueCelula}</td>
                    <td className="px-4 py-3">
                      <CelulaDePreco produto={p} podeMudar={pode("products.update")} aoAlternar={() => alternar.mutate(p)} alternando={alternar.isPending} />
                    </td>
                    <td className="px-4 py-3">
                      {p.ativo ? (
                        <span className="selo bg-emerald-100 text-emerald-800 dark:bg-emerald-900 dark:text-emerald-200">Ativo</span>
                      ) : (
                        <span className="selo bg-slate-200 text-slate-700 dark:bg-slate-700 dark:text-slate-200">Inativo</span>
                      )}
                    </td>
                    <td className="px-4 py-3 text-right">
                      <Permitido pode="products.update">
                        <button type="button" className="botao-icone" aria-label={"Editar " + p.descricao} title={"Editar " + p.descricao} onClick={() => setDialogo({ produto: p })}>
                          <Pencil className="size-4" />
                        </button>
                      </Permitido>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}

      {pag && <Paginacao total={pag.total} pagina={pag.page} paginas={pag.total_pages} singular="produto" plural="produtos" aoIr={(page) => setFiltro((f) => ({ ...f, page }))} />}

      <DialogoDeProduto aberto={dialogo !== null} produto={dialogo?.produto ?? null} aoFechar={() => setDialogo(null)} />
      <DialogoDeCategoriasEMarcas aberta={categoriasAbertas} aoFechar={() => setCategoriasAbertas(false)} />
    </div>
  );
}
