import { useState } from "react";
import { useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { Pencil, Plus, Store, Trash2, TriangleAlert } from "lucide-react";
import { clienteApi } from "../api/cliente";
import { mensagemDeErro } from "../api/erros";
import { AlertaDeErro, CaixaDeMarcar, CampoDeTexto, ConfirmacaoDeExclusao, Espera, Permitido } from "../componentes/comuns";
import { Dialogo, RodapeDoFormulario, Secao } from "../componentes/Dialogo";
import { useExclusao } from "../componentes/exclusao";
import { useFormulario } from "../componentes/formulario";
import { formatarDocumento, normalizarDocumento } from "../formatadores";
import { BlocoDeEndereco, enderecoParaFormulario } from "./BlocoDeEndereco";
import { escritorDeTextos } from "./corpoDeEdicao";
import { CHAVES_DO_ENDERECO, type Filial, type FormularioDeEndereco } from "./tipos";

export interface FormularioDaFilial {
  codigo: string;
  nome: string;
  cnpj: string;
  inscricao_estadual: string;
  inscricao_municipal: string;
  telefone: string;
  email: string;
  permite_estoque_negativo: boolean;
  ativo: boolean;
  endereco: FormularioDeEndereco;
}

export function filialParaFormulario(f: Filial | null): FormularioDaFilial {
  return {
    codigo: f?.codigo ?? "",
    nome: f?.nome ?? "",
    cnpj: f?.cnpj ? formatarDocumento(f.cnpj) : "",
    inscricao_estadual: f?.inscricao_estadual ?? "",
    inscricao_municipal: f?.inscricao_municipal ?? "",
    telefone: f?.telefone ?? "",
    email: f?.email ?? "",
    permite_estoque_negativo: f?.permite_estoque_negativo ?? false,
    ativo: f?.ativo ?? true,
    endereco: enderecoParaFormulario(f?.endereco),
  };
}

/** Field checks made before anything is sent. */
export function validarFilial(f: FormularioDaFilial): Record<string, string> {
  const erros: Record<string, string> = {};
  if (f.codigo.trim() === "") erros.codigo = "Informe o código";
  if (f.nome.trim().length < 2) erros.nome = "Informe o nome";
  const cnpj = normalizarDocumento(f.cnpj);
  if (cnpj !== "" && cnpj.length !== 14) erros.cnpj = "O CNPJ tem 14 posições";
  return erros;
}

/**
 * The create or update body; texts as escritorDeTextos writes them. The head office is the one made
 * at setup, so `matriz` is never sent.
 */
export function corpoDaFilial(f: FormularioDaFilial, original: Filial | null): Record<string, unknown> {
  const corpo: Record<string, unknown> = {
    codigo: f.codigo.trim(),
    nome: f.nome.trim(),
  };
  const por = escritorDeTextos(corpo, original);
  por("cnpj", normalizarDocumento(f.cnpj));
  por("inscricao_estadual", f.inscricao_estadual);
  por("inscricao_municipal", f.inscricao_municipal);
  por("telefone", f.telefone);
  por("email", f.email);
  corpo.permite_estoque_negativo = f.permite_estoque_negativo;
  corpo.ativo = f.ativo;
  for (const chave of CHAVES_DO_ENDERECO) por(chave, f.endereco[chave]);
  return corpo;
}

/** Both lists of branches: the settings one and the one offered at login and in the header. */
function releFiliais(cache: QueryClient) {
  return Promise.all([
    cache.invalidateQueries({ queryKey: ["configuracoes", "filiais"] }),
    cache.invalidateQueries({ queryKey: ["auth", "filiais"] }),
  ]);
}

function DialogoDaFilial({ filial, aoFechar }: { filial: Filial | null; aoFechar: () => void }) {
  const cache = useQueryClient();
  const { form, mudar, erros, falha, salvando, salvar } = useFormulario({
    inicial: () => filialParaFormulario(filial),
    validar: validarFilial,
    gravar: async (f) => {
      const corpo = corpoDaFilial(f, filial);
      if (filial) await clienteApi.put("/filiais/" + filial.id, corpo);
      else await clienteApi.post("/filiais", corpo);
      await releFiliais(cache);
      aoFechar();
    },
  });

  return (
    <Dialogo titulo={filial ? "Filial " + filial.nome : "Nova filial"} aberto aoFechar={aoFechar} largura="w-[min(820px,calc(100vw-2rem))]">
      <form onSubmit={salvar} noValidate>
        <div className="grid gap-4 sm:grid-cols-6">
          <CampoDeTexto className="sm:col-span-2" rotulo="Código" obrigatorio valor={form.codigo} aoMudar={mudar("codigo")} maxLength={20} erro={erros.codigo} autoFocus enterAvanca />
          <CampoDeTexto className="sm:col-span-4" rotulo="Nome" obrigatorio valor={form.nome} aoMudar={mudar("nome")} maxLength={255} erro={erros.nome} enterAvanca />
          <CampoDeTexto
            className="sm:col-span-2"
            rotulo="CNPJ"
            valor={form.cnpj}
            aoMudar={mudar("cnpj")}
            transformar={(t) => t.toUpperCase().replace(/[^0-9A-Z./-]/g, "")}
            maxLength={18}
            ajuda="Necessário para emitir nota"
            erro={erros.cnpj}
            enterAvanca
          />
          <CampoDeTexto className="sm:col-span-2" rotulo="Inscrição estadual" valor={form.inscricao_estadual} aoMudar={mudar("inscricao_estadual")} maxLength={20} erro={erros.inscricao_estadual} enterAvanca />
          <CampoDeTexto className="sm:col-span-2" rotulo="Inscrição municipal" valor={form.inscricao_municipal} aoMudar={mudar("inscricao_municipal")} maxLength={20} erro={erros.inscricao_municipal} enterAvanca />
          <CampoDeTexto className="sm:col-span-2" rotulo="Telefone" tipo="tel" valor={form.telefone} aoMudar={mudar("telefone")} maxLength={20} erro={erros.telefone} enterAvanca />
          <CampoDeTexto className="sm:col-span-4" rotulo="E-mail" tipo="email" valor={form.email} aoMudar={mudar("email")} maxLength={255} erro={erros.email} semCorretor enterAvanca />
        </div>
        <Secao titulo="Endereço">
          <BlocoDeEndereco valor={form.endereco} aoMudar={mudar("endereco")} erros={erros} />
        </Secao>
        <div className="mt-6 grid gap-4 sm:grid-cols-2">
          <CaixaDeMarcar
            rotulo="Permitir estoque negativo"
            ajuda="Vende mesmo sem saldo. Útil quando a entrada da mercadoria atrasa; esconde erros de contagem."
            marcado={form.permite_estoque_negativo}
            aoMudar={mudar("permite_estoque_negativo")}
          />
          <CaixaDeMarcar
            rotulo="Ativa"
            ajuda="Filial inativa não aparece para troca nem recebe venda."
            marcado={form.ativo}
            aoMudar={mudar("ativo")}
          />
        </div>
        <RodapeDoFormulario falha={falha} salvando={salvando} aoCancelar={aoFechar} />
      </form>
    </Dialogo>
  );
}

export default function SecaoFiliais() {
  const cache = useQueryClient();
  const consulta = useQuery({
    queryKey: ["configuracoes", "filiais"],
    queryFn: ({ signal }) => clienteApi.listar<Filial>("/filiais", { params: { limit: 100 }, sinal: signal }),
  });
  const [editando, setEditando] = useState<Filial | null | "nova">(null);
  const { excluindo, recusa, perguntar, desistir, excluir } = useExclusao(
    (f: Filial) => clienteApi.delete("/filiais/" + f.id),
    () => releFiliais(cache),
  );

  return (
    <div className="space-y-4">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <p className="text-slate-600 dark:text-slate-400">Estoque, caixas e numeração fiscal são de cada filial.</p>
        <Permitido pode="branches.create">
          <button type="button" className="botao-primario" onClick={() => setEditando("nova")}>
            <Plus className="size-4" aria-hidden /> Nova filial
          </button>
        </Permitido>
      </div>
      {recusa && <AlertaDeErro>{recusa}</AlertaDeErro>}
      {consulta.isPending ? (
        <Espera />
      ) : consulta.isError ? (
        <AlertaDeErro>{mensagemDeErro(consulta.error)}</AlertaDeErro>
      ) : (
        <ul className="cartao divide-y divide-slate-200 dark:divide-slate-700" aria-label="Filiais">
          {consulta.data.itens.map((f) => {
            const cidade = f.endereco?.cidade;
            const falta = !f.cnpj ? "CNPJ" : !f.endereco?.codigo_ibge ? "código IBGE" : null;
            return (
              <li key={f.id} className="flex items-center gap-4 px-4 py-3.5">
                <Store className="size-6 shrink-0 text-slate-400" aria-hidden />
                <div className="min-w-0 flex-1">
                  <div className="flex flex-wrap items-center gap-2">
                    <span className="font-mono text-sm text-slate-500">{f.codigo}</span>
                    <span className="font-medium">{f.nome}</span>
                    {f.matriz && <span className="selo bg-marca-100 text-marca-800 dark:bg-marca-900 dark:text-marca-200">Matriz</span>}
                    {!f.ativo && <span className="selo bg-slate-200 text-slate-700 dark:bg-slate-700 dark:text-slate-200">Inativa</span>}
                  </div>
                  <div className="mt-0.5 text-sm text-slate-500 dark:text-slate-400">
                    {f.cnpj ? formatarDocumento(f.cnpj) : "Sem CNPJ"}
                    {cidade ? " · " + cidade + "/" + (f.endereco?.uf ?? "") : ""}
                  </div>
                  {falta && (
                    <div className="mt-1 flex items-center gap-1.5 text-sm text-amber-700 dark:text-amber-400">
                      <TriangleAlert className="size-4" aria-hidden />
                      {"Sem " + falta + ": esta filial não consegue emitir nota."}
                    </div>
                  )}
                </div>
                {excluindo === f.id ? (
                  <div className="flex items-center gap-2">
                    <span className="text-sm">{"Excluir " + f.nome + "?"}</span>
                    <ConfirmacaoDeExclusao aoVoltar={desistir} aoExcluir={() => void excluir(f)} />
                  </div>
                ) : (
                  <div className="flex items-center gap-1">
                    <Permitido pode="branches.update">
                      <button type="button" className="botao-icone" aria-label={"Editar " + f.nome} title="Editar" onClick={() => setEditando(f)}>
                        <Pencil className="size-4" />
                      </button>
                    </Permitido>
                    {!f.matriz && (
                      <Permitido pode="branches.delete">
                        <button
                          type="button"
                          className="botao-icone hover:text-red-600"
                          aria-label={"Excluir " + f.nome}
                          title="Excluir"
                          onClick={() => perguntar(f.id)}
                        >
                          <Trash2 className="size-4" />
                        </button>
                      </Permitido>
                    )}
                  </div>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {editando !== null && (
        <DialogoDaFilial filial={editando === "nova" ? null : editando} aoFechar={() => setEditando(null)} />
      )}
    </div>
  );
}
