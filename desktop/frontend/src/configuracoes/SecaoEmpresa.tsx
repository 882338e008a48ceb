import { useEffect, useState, type FormEvent } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { CheckCircle2 } from "lucide-react";
import { autenticacao } from "../api/autenticacao";
import { clienteApi } from "../api/cliente";
import { camposDoErro, mensagemDeErro } from "../api/erros";
import { AlertaDeErro, CampoDeSelecao, CampoDeTexto, Espera } from "../componentes/comuns";
import { Secao } from "../componentes/Dialogo";
import { formatarDocumento, normalizarDocumento } from "../formatadores";
import { estadoDaSessao } from "../sessao/estadoDaSessao";
import { usePode } from "../sessao/sessao";
import { BlocoDeEndereco, enderecoParaFormulario } from "./BlocoDeEndereco";
import { escritorDeTextos } from "./corpoDeEdicao";
import { CRT_DO_REGIME, OPCOES_DE_CRT, REGIMES } from "./rotulos";
import { CHAVES_DO_ENDERECO, type Empresa, type FormularioDeEndereco } from "./tipos";

export interface FormularioDaEmpresa {
  razao_social: string;
  nome_fantasia: string;
  inscricao_estadual: string;
  inscricao_municipal: string;
  regime_tributario: string;
  crt: string;
  telefone: string;
  email: string;
  endereco: FormularioDeEndereco;
}

export function empresaParaFormulario(e: Empresa): FormularioDaEmpresa {
  return {
    razao_social: e.razao_social ?? "",
    nome_fantasia: e.nome_fantasia ?? "",
    inscricao_estadual: e.inscricao_estadual ?? "",
    inscricao_municipal: e.inscricao_municipal ?? "",
    regime_tributario: e.regime_tributario || "SIMPLES_NACIONAL",
    crt: e.crt ? String(e.crt) : "1",
    telefone: e.telefone ?? "",
    email: e.email ?? "",
    endereco: enderecoParaFormulario(e.endereco),
  };
}

/** The update body: every key; texts as escritorDeTextos writes them. */
export function corpoDaEmpresa(f: FormularioDaEmpresa, original: Empresa): Record<string, unknown> {
  const corpo: Record<string, unknown> = {};
  const por = escritorDeTextos(corpo, original);
  corpo.razao_social = f.razao_social.trim();
  por("nome_fantasia", f.nome_fantasia);
  por("inscricao_estadual", f.inscricao_estadual);
  por("inscricao_municipal", f.inscricao_municipal);
  corpo.regime_tributario = f.regime_tributario;
  corpo.crt = Number(f.crt);
  por("telefone", f.telefone);
  por("email", f.email);
  for (const chave of CHAVES_DO_ENDERECO) por(chave, f.endereco[chave]);
  return corpo;
}

export default function SecaoEmpresa() {
  const cache = useQueryClient();
  const pode = usePode();
  const editavel = pode("companies.update");
  const consulta = useQuery({
    queryKey: ["configuracoes", "empresa"],
    queryFn: ({ signal }) => clienteApi.get<Empresa>("/empresas", { sinal: signal }),
  });
  const [form, setForm] = useState<FormularioDaEmpresa | null>(null);
  const [erros, setErros] = useState<Record<string, string>>({});
  const [falha, setFalha] = useState<string | null>(null);
  const [salvo, setSalvo] = useState(false);
  const [salvando, setSalvando] = useState(false);

  useEffect(() => {
    if (consulta.data && form === null) setForm(empresaParaFormulario(consulta.data));
  }, [consulta.data, form]);

  if (consulta.isPending) return <Espera linhas={6} />;
  if (consulta.isError) return <AlertaDeErro>{mensagemDeErro(consulta.error)}</AlertaDeErro>;
  if (!form) return <Espera linhas={6} />;
  const empresa = consulta.data;

  const mudar = <K extends keyof FormularioDaEmpresa>(chave: K, valor: FormularioDaEmpresa[K]) => {
    setSalvo(false);
    setForm((f) => (f ? { ...f, [chave]: valor } : f));
  };
  const texto = (chave: keyof Omit<FormularioDaEmpresa, "endereco">) => (v: string) => mudar(chave, v);

  async function salvar(e: FormEvent) {
    e.preventDefault();
    if (!form || !editavel) return;
    setFalha(null);
    if (form.razao_social.trim().length < 3) {
      setErros({ razao_social: "Informe a razão social" });
      return;
    }
    setErros({});
    setSalvando(true);
    try {
      await clienteApi.put("/empresas/" + empresa.id, corpoDaEmpresa(form, empresa));
      setSalvo(true);
      const atualizada = await cache.fetchQuery({
        queryKey: ["configuracoes", "empresa"],
        queryFn: () => clienteApi.get<Empresa>("/empresas"),
        staleTime: 0,
      });
      setForm(empresaParaFormulario(atualizada));
      try {
        estadoDaSessao.getState().atualizarUsuario(await autenticacao.perfil());
      } catch {
        // the header keeps the old name until the next read of the user
      }
    } catch (falhaAoSalvar) {
      setErros(camposDoErro(falhaAoSalvar));
      setFalha(mensagemDeErro(falhaAoSalvar));
    } finally {
      setSalvando(false);
    }
  }

  const documento = normalizarDocumento(empresa.cnpj);
  const ro = !editavel;
  return (
    <form onSubmit={salvar} className="cartao max-w-4xl p-6" noValidate>
      <div className="grid gap-4 sm:grid-cols-3">
        <CampoDeTexto
          className="sm:col-span-2"
          rotulo="Razão social"
          obrigatorio
          valor={form.razao_social}
          aoMudar={texto("razao_social")}
          maxLength={255}
          erro={erros.razao_social}
          somenteLeitura={ro}
          enterAvanca
        />
        <CampoDeTexto rotulo={documento.length === 11 ? "CPF" : "CNPJ"} valor={formatarDocumento(empresa.cnpj)} desabilitado />
        <CampoDeTexto
          className="sm:col-span-3"
          rotulo="Nome fantasia"
          valor={form.nome_fantasia}
          aoMudar={texto("nome_fantasia")}
          maxLength={255}
          ajuda="É o nome que aparece no cabeçalho do sistema e no cupom."
          erro={erros.nome_fantasia}
          somenteLeitura={ro}
          enterAvanca
        />
        <CampoDeTexto rotulo="Inscrição estadual" valor={form.inscricao_estadual} aoMudar={texto("inscricao_estadual")} maxLength={20} erro={erros.inscricao_estadual} somenteLeitura={ro} enterAvanca />
        <CampoDeTexto rotulo="Inscrição municipal" valor={form.inscricao_municipal} aoMudar={texto("inscricao_municipal")} maxLength={20} erro={erros.inscricao_municipal} somenteLeitura={ro} enterAvanca />
      </div>
      <Secao titulo="Tributação">
        <div className="grid gap-4 sm:grid-cols-2">
          <CampoDeSelecao
            rotulo="Regime tributário"
            valor={form.regime_tributario}
            vazio={false}
            opcoes={REGIMES}
            desabilitado={ro}
            erro={erros.regime_tributario}
            aoMudar={(regime) => {
              setSalvo(false);
              setForm((f) => (f ? { ...f, regime_tributario: regime, crt: CRT_DO_REGIME[regime] ?? f.crt } : f));
            }}
          />
          <CampoDeSelecao
            rotulo="CRT"
            valor={form.crt}
            vazio={false}
            opcoes={OPCOES_DE_CRT}
            desabilitado={ro}
            ajuda="Código de regime tributário que vai em toda nota."
            erro={erros.crt}
            aoMudar={(v) => mudar("crt", v)}
          />
        </div>
      </Secao>
      <Secao titulo="Contato">
        <div className="grid gap-4 sm:grid-cols-2">
          <CampoDeTexto rotulo="Telefone" tipo="tel" valor={form.telefone} aoMudar={texto("telefone")} maxLength={20} erro={erros.telefone} somenteLeitura={ro} enterAvanca />
          <CampoDeTexto rotulo="E-mail" tipo="email" valor={form.email} aoMudar={texto("email")} maxLength={255} erro={erros.email} somenteLeitura={ro} semCorretor enterAvanca />
        </div>
      </Secao>
      <Secao titulo="Endereço">
        <BlocoDeEndereco valor={form.endereco} aoMudar={(v) => mudar("endereco", v)} erros={erros} somenteLeitura={ro} />
      </Secao>
      {falha && (
        <div className="mt-6">
          <AlertaDeErro>{falha}</AlertaDeErro>
        </div>
      )}
      {editavel && (
        <div className="mt-6 flex items-center justify-end gap-3 border-t border-slate-200 pt-5 dark:border-slate-700">
          {salvo && (
            <span role="status" className="inline-flex items-center gap-1.5 text-sm text-emerald-700 dark:text-emerald-400">
              <CheckCircle2 className="size-4" aria-hidden /> Dados da empresa salvos
            </span>
          )}
          <button type="submit" className="botao-primario" disabled={salvando}>
            Salvar
          </button>
        </div>
      )}
    </form>
  );
}
