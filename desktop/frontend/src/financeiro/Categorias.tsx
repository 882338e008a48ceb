import { useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { mensagemDeErro } from "../api/erros";
import { AlertaDeErro, Espera } from "../componentes/comuns";
import { usePode } from "../sessao/sessao";
import { apiFinanceira, type Categoria } from "./api";

type Tipo = "DESPESA" | "RECEITA";

export default function Categorias() {
  const pode = usePode();
  const cache = useQueryClient();
  const [nova, setNova] = useState<{ tipo: Tipo; nome: string } | null>(null);
  const [renomeando, setRenomeando] = useState<{ id: string; nome: string } | null>(null);
  const [erro, setErro] = useState<string | null>(null);
  const lista = useQuery({ queryKey: ["financeiro", "categorias", "todas"], queryFn: () => apiFinanceira.categorias() });

  const executar = async (acao: () => Promise<unknown>, depois: () => void) => {
    setErro(null);
    try {
      await acao();
      await cache.invalidateQueries({ queryKey: ["financeiro", "categorias"] });
      depois();
    } catch (e) {
      setErro(mensagemDeErro(e));
    }
  };
  const criar = () => {
    if (!nova || nova.nome.trim().length < 2) return;
    void executar(() => apiFinanceira.criarCategoria(nova.tipo, nova.nome.trim()), () => setNova(null));
  };
  const renomear = () => {
    if (!renomeando || renomeando.nome.trim().length < 2) return;
    void executar(() => apiFinanceira.alterarCategoria(renomeando.id, { nome: renomeando.nome.trim() }), () => setRenomeando(null));
  };

  if (lista.isPending) return <Espera />;
  if (lista.isError) return <AlertaDeErro>{mensagemDeErro(lista.error)}</AlertaDeErro>;

  const secao = (tipo: Tipo, titulo: string, linha: string, exemplo: string) => {
    const cats = lista.data.itens
      .filter((c) => c.tipo === tipo)
      .sort((a, b) => Number(b.ativo) - Number(a.ativo) || a.nome.localeCompare(b.nome, "pt-BR"));
    const digitando = nova?.tipo === tipo;
    return (
      <section aria-label={titulo} className="space-y-2 rounded-lg border border-slate-200 p-4">
        <div className="flex items-center justify-between">
          <div>
            <h2 className="font-semibold">{titulo}</h2>
            <p className="text-xs text-slate-500">{linha}</p>
          </div>
          {pode("financial.create") && !digitando && (
            <button type="button" className="botao-secundario h-8" onClick={() => setNova({ tipo, nome: "" })}>
              Nova
            </button>
          )}
        </div>
        {digitando && (
          <Edicao
            valor={nova.nome}
            rotulo={"Nova categoria em " + titulo}
            exemplo={exemplo}
            aoMudar={(nome) => setNova({ tipo, nome })}
            aoConfirmar={criar}
            aoDesistir={() => setNova(null)}
          />
        )}
        {cats.length === 0 && !digitando ? (
          <p className="text-sm text-slate-600">Nenhuma categoria.</p>
        ) : (
          <ul className="divide-y divide-slate-100">
            {cats.map((c: Categoria) => (
              <li key={c.id} className="flex items-center gap-2 py-1.5">
                {renomeando?.id === c.id ? (
                  <Edicao
                    valor={renomeando.nome}
                    rotulo={"Novo nome de " + c.nome}
                    aoMudar={(nome) => setRenomeando({ id: c.id, nome })}
                    aoConfirmar={renomear}
                    aoDesistir={() => setRenomeando(null)}
                  />
                ) : (
                  <>
                    <span className={"flex-1 " + (c.ativo ? "" : "text-slate-400 line-through")}>{c.nome}</span>
                    {pode("financial.update") && (
                      <>
                        <button
                          type="button"
                          className="botao-secundario h-7 text-xs"
                          aria-label={"Renomear " + c.nome}
                          onClick={() => setRenomeando({ id: c.id, nome: c.nome })}
                        >
                          Renomear
                        </button>
                        <button
                          type="button"
                          className="botao-secundario h-7 text-xs"
                          onClick={() => void executar(() => apiFinanceira.alterarCategoria(c.id, { ativo: !c.ativo }), () => {})}
                        >
                          {c.ativo ? "Desativar" : "Reativar"}
                        </button>
                      </>
                    )}
                  </>
                )}
              </li>
            ))}
          </ul>
        )}
      </section>
    );
  };

  return (
    <div className="space-y-3">
      {erro && <AlertaDeErro>{erro}</AlertaDeErro>}
      <div className="grid gap-4 lg:grid-cols-2">
        {secao("DESPESA", "Despesas", "para onde o dinheiro vai", "Ex.: Energia")}
        {secao("RECEITA", "Receitas", "de onde o dinheiro vem", "Ex.: Serviços")}
      </div>
    </div>
  );
}

function Edicao(p: {
  valor: string;
  rotulo: string;
  exemplo?: string;
  aoMudar: (v: string) => void;
  aoConfirmar: () => void;
  aoDesistir: () => void;
}) {
  const pronto = p.valor.trim().length >= 2;
  return (
    <div className="flex flex-1 items-center gap-2">
      <input
        className="entrada h-8 flex-1"
        aria-label={p.rotulo}
        autoFocus
        maxLength={100}
        placeholder={p.exemplo}
        value={p.valor}
        onChange={(e) => p.aoMudar(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            if (pronto) p.aoConfirmar();
          } else if (e.key === "Escape") {
            e.preventDefault();
            p.aoDesistir();
          }
        }}
      />
      <button type="button" className="botao-primario h-8" disabled={!pronto} onClick={p.aoConfirmar}>
        Confirmar
      </button>
      <button type="button" className="botao-secundario h-8" onClick={p.aoDesistir}>
        Desistir
      </button>
    </div>
  );
}
