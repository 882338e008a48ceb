import { useState, type FormEvent } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Check, Loader2, Pencil, Plus, Trash2, X } from "lucide-react";
import { mensagemDeErro } from "../../api/erros";
import { categorias, marcas, type Registro } from "../../api/produtos";
import { Aba, Espera, Permitido } from "../../componentes/comuns";
import { Dialogo } from "../../componentes/Dialogo";

type Chave = "categorias" | "marcas";

const cadastros = {
  categorias: { rotulo: "Categorias", singular: "categoria", api: categorias, criar: "categories.create", editar: "categories.update", excluir: "categories.delete" },
  marcas: { rotulo: "Marcas", singular: "marca", api: marcas, criar: "brands.create", editar: "brands.update", excluir: "brands.delete" },
} as const;

const TITULO_ST = "Substituição tributária: os produtos desta categoria saem na nota com CFOP e CSOSN de ST (Fiscal > Tributação)";

function PainelDoCadastro({ chave }: { chave: Chave }) {
  const c = cadastros[chave];
  const cache = useQueryClient();
  const [novo, setNovo] = useState("");
  const [editando, setEditando] = useState<string | null>(null);
  const [textoDaEdicao, setTextoDaEdicao] = useState("");
  const [erro, setErro] = useState<string | null>(null);

  const lista = useQuery({
    queryKey: [chave, "todas"],
    queryFn: ({ signal }) => c.api.listarTodas(signal),
    staleTime: 60_000,
  });

  const recarregar = () => cache.invalidateQueries({ queryKey: [chave] });
  const comErro = { onMutate: () => setErro(null), onError: (e: unknown) => setErro(mensagemDeErro(e)) };

  const adicionar = useMutation({
    mutationFn: (nome: string) => c.api.criar({ nome, ativo: true }),
    ...comErro,
    onSuccess: async () => {
      setNovo("");
      await recarregar();
    },
  });
  const atualizar = useMutation({
    mutationFn: (p: { id: string; corpo: Record<string, unknown> }) => c.api.atualizar(p.id, p.corpo),
    ...comErro,
    onSuccess: async (_r, p) => {
      if (p.id === editando && "nome" in p.corpo && Object.keys(p.corpo).length === 1) setEditando(null);
      await recarregar();
    },
  });
  const excluir = useMutation({
    mutationFn: (id: string) => c.api.excluir(id),
    ...comErro,
    onSuccess: recarregar,
  });

  function enviarNovo(e: FormEvent) {
    e.preventDefault();
    const nome = novo.trim();
    if (nome === "" || adicionar.isPending) return;
    adicionar.mutate(nome);
  }

  function salvarNome(r: Registro) {
    const nome = textoDaEdicao.trim();
    if (nome === "") return;
    atualizar.mutate({ id: r.id, corpo: { nome } });
  }

  return (
    <div className="space-y-3">
      <Permitido pode={c.criar}>
        <form onSubmit={enviarNovo} className="flex gap-2">
          <input
            className="entrada"
            placeholder={"Nome da nova " + c.singular}
            aria-label={"Nome da nova " + c.singular}
            maxLength={100}
            value={novo}
            onChange={(e) => setNovo(e.target.value)}
          />
          <button type="submit" className="botao-primario shrink-0" disabled={novo.trim() === "" || adicionar.isPending}>
            {adicionar.isPending ? <Loader2 className="size-4 animate-spin" aria-hidden /> : <Plus className="size-4" aria-hidden />} Adicionar
          </button>
        </form>
      </Permitido>
      {erro && (
        <div role="alert" className="alerta-erro">
          {erro}
        </div>
      )}
      {lista.isPending ? (
        <Espera />
      ) : lista.isError ? (
        <p className="py-6 text-center text-red-600">{mensagemDeErro(lista.error)}</p>
      ) : lista.data.itens.length === 0 ? (
        <p className="py-6 text-center text-slate-500">{"Nenhuma " + c.singular + " cadastrada ainda."}</p>
      ) : (
        <ul className="max-h-[50vh] divide-y divide-slate-200 overflow-y-auto dark:divide-slate-700" aria-label={c.rotulo}>
          {lista.data.itens.map((r) =>
            editando === r.id ? (
              <li key={r.id} className="flex items-center gap-2 py-2">
                <input
                  className="entrada"
                  autoFocus
                  data-renomear=""
                  aria-label={"Novo nome de " + r.nome}
                  value={textoDaEdicao}
                  onChange={(e) => setTextoDaEdicao(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") {
                      e.preventDefault();
                      salvarNome(r);
                    } else if (e.key === "Escape") {
                      e.preventDefault();
                      e.stopPropagation();
                      setEditando(null);
                    }
                  }}
                />
                <button type="button" className="botao-icone" aria-label="Salvar" disabled={atualizar.isPending} onClick={() => salvarNome(r)}>
                  <Check className="size-4" />
                </button>
                <button type="button" className="botao-icone" aria-label="Cancelar" onClick={() => setEditando(null)}>
                  <X className="size-4" />
                </button>
              </li>
            ) : (
              <li key={r.id} className="flex flex-wrap items-center gap-2 py-2">
                <span className={"min-w-0 flex-1 " + (r.ativo ? "" : "text-slate-400 dark:text-slate-500")}>
                  {r.nome}
                  {(r.nivel ?? 0) > 0 && <span className="selo ml-2 bg-slate-100 text-slate-600">subcategoria</span>}
                </span>
                <Permitido pode={c.editar}>
                  {chave === "categorias" && (
                    <button
                      type="button"
                      title={TITULO_ST}
                      disabled={atualizar.isPending}
                      className={"selo " + (r.substituicao_tributaria ? "bg-amber-100 text-amber-800" : "bg-slate-100 text-slate-600")}
                      onClick={() => atualizar.mutate({ id: r.id, corpo: { nome: r.nome, substituicao_tributaria: !r.substituicao_tributaria } })}
                    >
                      {r.substituicao_tributaria ? "Com ST" : "Sem ST"}
                    </button>
                  )}
                  <button
                    type="button"
                    title={r.ativo ? "Desativar" : "Reativar"}
                    disabled={atualizar.isPending}
                    className={"selo " + (r.ativo ? "bg-emerald-100 text-emerald-800" : "bg-slate-100 text-slate-600")}
                    onClick={() => atualizar.mutate({ id: r.id, corpo: { nome: r.nome, ativo: !r.ativo } })}
                  >
                    {r.ativo ? "Ativa" : "Inativa"}
                  </button>
                  <button
                    type="button"
                    className="botao-icone"
                    aria-label={"Renomear " + r.nome}
                    onClick={() => {
                      setEditando(r.id);
                      setTextoDaEdicao(r.nome);
                    }}
                  >
                    <Pencil className="size-4" />
                  </button>
                </Permitido>
                <Permitido pode={c.excluir}>
                  <button
                    type="button"
                    className="botao-icone"
                    aria-label={"Excluir " + r.nome}
                    disabled={excluir.isPending}
                    onClick={() => {
                      if (window.confirm("Excluir a " + c.singular + ' "' + r.nome + '"?')) excluir.mutate(r.id);
                    }}
                  >
                    <Trash2 className="size-4" />
                  </button>
                </Permitido>
              </li>
            ),
          )}
        </ul>
      )}
    </div>
  );
}

export function DialogoDeCategoriasEMarcas({ aberta, aoFechar }: { aberta: boolean; aoFechar: () => void }) {
  const [aba, setAba] = useState<Chave>("categorias");
  return (
    <Dialogo
      titulo="Categorias e marcas"
      aberto={aberta}
      aoFechar={aoFechar}
      largura="w-[min(640px,calc(100vw-2rem))]"
      // Escape in the rename editor leaves the editor, not the dialog.
      aoEsc={(e) => {
        if ((e.target as HTMLElement | null)?.dataset?.renomear !== undefined) e.preventDefault();
      }}
    >
      <div role="tablist" className="mb-4 flex gap-1 border-b border-slate-200 dark:border-slate-700">
        <Aba ativa={aba === "categorias"} aoClicar={() => setAba("categorias")}>
          Categorias
        </Aba>
        <Aba ativa={aba === "marcas"} aoClicar={() => setAba("marcas")}>
          Marcas
        </Aba>
      </div>
      <PainelDoCadastro key={aba} chave={aba} />
    </Dialogo>
  );
}
