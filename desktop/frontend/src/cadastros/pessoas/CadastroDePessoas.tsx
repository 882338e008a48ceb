import { useState, type FormEvent } from "react";
import { keepPreviousData, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Pencil, Plus, Trash2 } from "lucide-react";
import { clientes, fornecedores, type FiltroDePessoas, type Pessoa } from "../../api/clientes";
import { mensagemDeErro } from "../../api/erros";
import { AlertaDeErro, CabecalhoDaPagina, Espera, Permitido, RotuloDeFiltro, estiloDeFiltro } from "../../componentes/comuns";
import { formatarDocumento, formatarTelefone } from "../../formatadores";
import { FormularioDePessoa } from "./FormularioDePessoa";
import { variantes, type Variante } from "./pessoas";

const api = { cliente: clientes, fornecedor: fornecedores };

const filtroInicial: FiltroDePessoas = { page: 1, limit: 20 };

export function Paginacao(p: { total: number; pagina: number; paginas: number; singular: string; plural: string; aoIr: (pagina: number) => void }) {
  if (p.paginas <= 1) return null;
  return (
    <div className="flex flex-wrap items-center justify-between gap-3 text-sm text-slate-600 dark:text-slate-400">
      <span>
        {p.total} {p.total === 1 ? p.singular : p.plural} · página {p.pagina} de {p.paginas}
      </span>
      <div className="flex gap-2">
        <button type="button" className="botao-secundario h-9" disabled={p.pagina <= 1} onClick={() => p.aoIr(p.pagina - 1)}>
          Anterior
        </button>
        <button type="button" className="botao-secundario h-9" disabled={p.pagina >= p.paginas} onClick={() => p.aoIr(p.pagina + 1)}>
          Próxima
        </button>
      </div>
    </div>
  );
}

export function CadastroDePessoas({ variante }: { variante: Variante }) {
  const v = variantes[variante];
  const cache = useQueryClient();
  const [filtro, setFiltro] = useState<FiltroDePessoas>(filtroInicial);
  const [texto, setTexto] = useState("");
  const [dialogo, setDialogo] = useState<{ pessoa: Pessoa | null } | null>(null);

  const consulta = useQuery({
    queryKey: [v.chave, filtro],
    queryFn: ({ signal }) => api[variante].listar(filtro, signal),
    staleTime: 30_000,
    placeholderData: keepPreviousData,
  });

  const salvar = useMutation({
    mutationFn: (corpo: Record<string, unknown>) =>
      dialogo?.pessoa ? api[variante].atualizar(dialogo.pessoa.id, corpo) : api[variante].criar(corpo),
    onSuccess: async () => {
      await cache.invalidateQueries({ queryKey: [v.chave] });
      setDialogo(null);
    },
  });

  const excluir = useMutation({
    mutationFn: (p: Pessoa) => api[variante].excluir(p.id),
    onSuccess: () => cache.invalidateQueries({ queryKey: [v.chave] }),
    onError: (e) => window.alert(mensagemDeErro(e)),
  });

  function abrir(pessoa: Pessoa | null) {
    salvar.reset();
    setDialogo({ pessoa });
  }

  function buscar(e: FormEvent) {
    e.preventDefault();
    const t = texto.trim();
    setFiltro((f) => ({ ...f, search: t === "" ? undefined : t, page: 1 }));
  }

  function pedirExclusao(p: Pessoa) {
    if (window.confirm("Excluir " + v.singular + ' "' + p.nome + '"?')) excluir.mutate(p);
  }

  const itens = consulta.data?.itens ?? [];
  const pag = consulta.data?.paginacao;

  return (
    <div className="space-y-5">
      <CabecalhoDaPagina
        titulo={v.titulo}
        descricao={v.descricao}
        acoes={
          <Permitido pode={v.permissaoCriar}>
            <button type="button" className="botao-primario" onClick={() => abrir(null)}>
              <Plus className="size-4" aria-hidden /> Novo {v.singular}
            </button>
          </Permitido>
        }
      />

      <div className="flex flex-wrap items-end gap-3">
        <form onSubmit={buscar} className="flex min-w-72 flex-1 items-end gap-2" role="search">
          <RotuloDeFiltro texto="Buscar">
            <input type="search" className={estiloDeFiltro + " min-w-72"} placeholder="nome, CPF ou CNPJ" value={texto} onChange={(e) => setTexto(e.target.value)} />
          </RotuloDeFiltro>
          <button type="submit" className="botao-secundario h-9">
            Buscar
          </button>
        </form>
        <RotuloDeFiltro texto="Tipo">
          <select
            className={estiloDeFiltro}
            value={filtro.tipo_pessoa ?? ""}
            onChange={(e) => setFiltro((f) => ({ ...f, tipo_pessoa: e.target.value || undefined, page: 1 }))}
          >
            <option value="">Todos</option>
            <option value="PF">Pessoa física</option>
            <option value="PJ">Pessoa jurídica</option>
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

      {consulta.isPending ? (
        <Espera linhas={5} />
      ) : consulta.isError ? (
        <AlertaDeErro>{mensagemDeErro(consulta.error)}</AlertaDeErro>
      ) : itens.length === 0 ? (
        <div className="cartao px-6 py-10 text-center">
          <p className="text-lg font-medium">Nenhum {v.singular} encontrado</p>
          <p className="mt-1 text-slate-500">{filtro.search ? "Ajuste a busca." : "Cadastre o primeiro " + v.singular + "."}</p>
        </div>
      ) : (
        <div className="cartao overflow-x-auto">
          <table className="w-full text-left text-[15px]" aria-label={v.titulo}>
            <thead className="border-b border-slate-200 text-xs tracking-wide text-slate-500 uppercase dark:border-slate-700">
              <tr>
                <th className="px-4 py-2.5 font-medium">Nome</th>
                <th className="px-4 py-2.5 font-medium">CPF / CNPJ</th>
                <th className="px-4 py-2.5 font-medium">Telefone</th>
                <th className="px-4 py-2.5 font-medium">Cidade</th>
                <th className="px-4 py-2.5 font-medium">Situação</th>
                <th className="px-4 py-2.5">
                  <span className="sr-only">Ações</span>
                </th>
              </tr>
            </thead>
            <tbody className="divide-y divide-slate-200 dark:divide-slate-700">
              {itens.map((p) => {
                const cidade = p.endereco?.cidade;
                const uf = p.endereco?.uf;
                return (
                  <tr key={p.id}>
                    <td className="px-4 py-3">
                      <div className="font-medium">{p.nome}</div>
                      <div className="text-sm text-slate-500">{p.nome_fantasia || (p.tipo_pessoa === "PJ" ? "Pessoa jurídica" : "Pessoa física")}</div>
                    </td>
                    <td className="px-4 py-3 font-mono text-sm whitespace-nowrap">{formatarDocumento(p.cpf_cnpj)}</td>
                    <td className="px-4 py-3 whitespace-nowrap">{formatarTelefone(p.telefone || p.celular)}</td>
                    <td className="px-4 py-3">{cidade ? cidade + (uf ? "/" + uf : "") : "—"}</td>
                    <td className="px-4 py-3">
                      {p.ativo ? (
                        <span className="selo bg-emerald-100 text-emerald-800 dark:bg-emerald-900 dark:text-emerald-200">Ativo</span>
                      ) : (
                        <span className="selo bg-slate-200 text-slate-700 dark:bg-slate-700 dark:text-slate-200">Inativo</span>
                      )}
                    </td>
                    <td className="px-4 py-3">
                      <div className="flex justify-end gap-1">
                        <Permitido pode={v.permissaoEditar}>
                          <button type="button" className="botao-icone" title={"Editar " + p.nome} aria-label={"Editar " + p.nome} onClick={() => abrir(p)}>
                            <Pencil className="size-4" />
                          </button>
                        </Permitido>
                        <Permitido pode={v.permissaoExcluir}>
                          <button
                            type="button"
                            className="botao-icone"
                            title={"Excluir " + p.nome}
                            aria-label={"Excluir " + p.nome}
                            disabled={excluir.isPending}
                            onClick={() => pedirExclusao(p)}
                          >
                            <Trash2 className="size-4" />
                          </button>
                        </Permitido>
                      </div>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}

      {pag && (
        <Paginacao
          total={pag.total}
          pagina={pag.page}
          paginas={pag.total_pages}
          singular={v.singular}
          plural={v.plural}
          aoIr={(page) => setFiltro((f) => ({ ...f, page }))}
        />
      )}

      <FormularioDePessoa
        aberto={dialogo !== null}
        titulo={(dialogo?.pessoa ? "Editar " : "Novo ") + v.singular}
        pessoa={dialogo?.pessoa ?? null}
        variante={variante}
        aoFechar={() => setDialogo(null)}
        aoSalvar={(corpo) => salvar.mutate(corpo)}
        salvando={salvar.isPending}
        erro={salvar.error}
      />
    </div>
  );
}

export function Clientes() {
  return <CadastroDePessoas variante="cliente" />;
}

export function Fornecedores() {
  return <CadastroDePessoas variante="fornecedor" />;
}

export default Clientes;
