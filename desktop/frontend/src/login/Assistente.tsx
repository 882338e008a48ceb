import { useState, type FormEvent } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { CircleAlert } from "lucide-react";
import { clienteApi } from "../api/cliente";
import { camposDoErro, mensagemDeErro } from "../api/erros";
import { CampoDeSelecao, CampoDeTexto } from "../componentes/comuns";
import { Logo } from "../componentes/Logo";
import { cpfOuCnpjValido, normalizarDocumento } from "../formatadores";
import { entrarNoSistema } from "../sessao/sessao";
import { PainelLateral } from "./PainelLateral";

export const UFS = [
  "AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO", "MA", "MT", "MS", "MG", "PA",
  "PB", "PR", "PE", "PI", "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO",
];

interface Empresa {
  cnpj: string;
  razao_social: string;
  email: string;
  uf: string;
  telefone?: string;
  nome_fantasia?: string;
  cidade?: string;
}

interface Administrador {
  nome: string;
  username: string;
  senha: string;
  confirmacao: string;
}

function Passos({ passo }: { passo: 1 | 2 }) {
  const itens = ["Sua empresa", "Seu acesso"];
  return (
    <ol className="mt-8 space-y-4">
      {itens.map((t, i) => {
        const n = i + 1;
        const atual = n === passo;
        const depois = n > passo;
        return (
          <li key={t} className={"flex items-center gap-3 " + (depois ? "opacity-50" : "")}>
            <span
              className={
                "flex size-8 items-center justify-center rounded-full text-sm font-semibold " +
                (atual ? "bg-marca-500 text-white" : "border border-slate-500 text-slate-300")
              }
            >
              {n}
            </span>
            <span className={atual ? "font-semibold text-white" : "text-slate-300"}>{t}</span>
          </li>
        );
      })}
    </ol>
  );
}

/** First use on the server machine: the company, its head office and the administrator in one go. */
export function Assistente({ aoFinalizar }: { aoFinalizar: (emCurso: boolean) => void }) {
  const cache = useQueryClient();
  const [passo, setPasso] = useState<1 | 2>(1);
  const [empresa, setEmpresa] = useState<Empresa>({ cnpj: "", razao_social: "", email: "", uf: "" });
  const [adm, setAdm] = useState<Administrador>({ nome: "", username: "admin", senha: "", confirmacao: "" });
  const [campos, setCampos] = useState<Record<string, string>>({});
  const [geral, setGeral] = useState<string | null>(null);
  const [ocupado, setOcupado] = useState(false);

  const mudarEmpresa = (chave: keyof Empresa) => (v: string) => setEmpresa((e) => ({ ...e, [chave]: v }));
  const mudarAdm = (chave: keyof Administrador) => (v: string) => setAdm((a) => ({ ...a, [chave]: v }));
  const erroDe = (chave: string) => campos[chave];

  // The server would refuse a wrong check digit only after step 2; say it here, under the field.
  function continuar(e: FormEvent<HTMLFormElement>) {
    e.preventDefault();
    const outros = { ...campos };
    delete outros["empresa.cnpj"];
    if (!cpfOuCnpjValido(empresa.cnpj)) {
      setCampos({ ...outros, "empresa.cnpj": "CPF ou CNPJ inválido" });
      (e.currentTarget.elements.namedItem("cnpj") as HTMLInputElement | null)?.focus();
      return;
    }
    setCampos(outros);
    setPasso(2);
  }

  async function concluir(e: FormEvent) {
    e.preventDefault();
    if (adm.senha !== adm.confirmacao) {
      setCampos({ "administrador.confirmacao": "As senhas não conferem" });
      return;
    }
    setOcupado(true);
    setCampos({});
    setGeral(null);
    const blocoDaEmpresa: Partial<Empresa> = { ...empresa };
    if (!blocoDaEmpresa.uf) delete blocoDaEmpresa.uf;
    try {
      await clienteApi.post(
        "/setup",
        { empresa: blocoDaEmpresa, administrador: { nome: adm.nome, username: adm.username, senha: adm.senha } },
        { semAutenticacao: true },
      );
    } catch (falha) {
      const recebidos = camposDoErro(falha);
      const chaves = Object.keys(recebidos);
      setCampos(recebidos);
      if (chaves.some((c) => c.startsWith("empresa."))) setPasso(1);
      if (chaves.length === 0) setGeral(mensagemDeErro(falha));
      setOcupado(false);
      return;
    }
    // From here the server is configured: keep this screen until the login settles.
    aoFinalizar(true);
    await cache.invalidateQueries({ queryKey: ["setup"] });
    try {
      await entrarNoSistema(cache, { login: adm.username.trim().toLowerCase(), password: adm.senha });
    } catch (falha) {
      setGeral(mensagemDeErro(falha));
      setOcupado(false);
    }
  }

  const documento = normalizarDocumento(empresa.cnpj);

  return (
    <main className="flex min-h-screen">
      <PainelLateral rodape="Primeiro acesso deste computador">
        <h2 className="text-3xl leading-tight font-semibold text-white">Bem-vindo ao Tivra.</h2>
        <Passos passo={passo} />
      </PainelLateral>
      <div className="flex min-w-0 flex-1 items-center justify-center overflow-y-auto p-6">
        <div className="w-full max-w-xl">
          <div className="mb-6 lg:hidden">
            <Logo className="size-12" />
          </div>
          {/* Each step is a form of its own: sharing one element, "Continuar" would become "Voltar"
              with the focus on it, and a click on "Voltar" would submit step 1 again. */}
          {passo === 1 ? (
            <form key="empresa" onSubmit={continuar}>
              <h1 className="text-3xl font-semibold tracking-tight">Sua empresa</h1>
              <p className="mt-1.5 text-slate-600 dark:text-slate-400">
                Dá para completar o cadastro fiscal depois, em Configurações.
              </p>
              <div className="mt-6 grid gap-4 sm:grid-cols-2">
                <CampoDeTexto
                  rotulo="CPF ou CNPJ"
                  nome="cnpj"
                  valor={empresa.cnpj}
                  aoMudar={mudarEmpresa("cnpj")}
                  placeholder="CNPJ da loja ou seu CPF"
                  required
                  obrigatorio
                  autoFocus
                  erro={erroDe("empresa.cnpj")}
                  ajuda={
                    documento.length === 11
                      ? "Com CPF o Tivra vende normalmente. A NFC-e exige o CNPJ da loja (informe depois em Configurações → Filiais); produtor rural com inscrição estadual emite NF-e com o CPF."
                      : undefined
                  }
                />
                <CampoDeTexto
                  rotulo="Telefone"
                  valor={empresa.telefone ?? ""}
                  aoMudar={mudarEmpresa("telefone")}
                  tipo="tel"
                  inputMode="tel"
                  placeholder="(11) 90000-0000"
                  erro={erroDe("empresa.telefone")}
                />
                <CampoDeTexto
                  className="sm:col-span-2"
                  rotulo="Razão social"
                  valor={empresa.razao_social}
                  aoMudar={mudarEmpresa("razao_social")}
                  required
                  minLength={3}
                  obrigatorio
                  erro={erroDe("empresa.razao_social")}
                />
                <CampoDeTexto
                  className="sm:col-span-2"
                  rotulo="Nome fantasia"
                  valor={empresa.nome_fantasia ?? ""}
                  aoMudar={mudarEmpresa("nome_fantasia")}
                  erro={erroDe("empresa.nome_fantasia")}
                />
                <CampoDeTexto
                  className="sm:col-span-2"
                  rotulo="E-mail"
                  tipo="email"
                  valor={empresa.email}
                  aoMudar={mudarEmpresa("email")}
                  required
                  obrigatorio
                  semCorretor
                  erro={erroDe("empresa.email")}
                />
                <CampoDeTexto
                  rotulo="Cidade"
                  valor={empresa.cidade ?? ""}
                  aoMudar={mudarEmpresa("cidade")}
                  erro={erroDe("empresa.cidade")}
                />
                <CampoDeSelecao
                  rotulo="UF"
                  valor={empresa.uf}
                  aoMudar={mudarEmpresa("uf")}
                  vazio="—"
                  opcoes={UFS.map((u) => ({ valor: u, rotulo: u }))}
                  erro={erroDe("empresa.uf")}
                />
              </div>
              <div className="mt-8 flex justify-end">
                <button type="submit" className="botao-primario h-11 px-6">
                  Continuar
                </button>
              </div>
            </form>
          ) : (
            <form key="acesso" onSubmit={concluir}>
              <h1 className="text-3xl font-semibold tracking-tight">Seu acesso</h1>
              <p className="mt-1.5 text-slate-600 dark:text-slate-400">
                O administrador pode tudo, inclusive cadastrar os usuários dos caixas.
              </p>
              <div className="mt-6 space-y-4">
                {geral && (
                  <div role="alert" className="alerta-erro">
                    <CircleAlert className="mt-0.5 size-4 shrink-0" aria-hidden />
                    <span>{geral}</span>
                  </div>
                )}
                <CampoDeTexto
                  rotulo="Seu nome"
                  valor={adm.nome}
                  aoMudar={mudarAdm("nome")}
                  required
                  obrigatorio
                  autoFocus
                  erro={erroDe("administrador.nome")}
                />
                <CampoDeTexto
                  rotulo="Usuário"
                  valor={adm.username}
                  aoMudar={mudarAdm("username")}
                  required
                  obrigatorio
                  semCorretor
                  ajuda="É com ele que você entra no sistema"
                  erro={erroDe("administrador.username")}
                />
                <div className="grid gap-4 sm:grid-cols-2">
                  <CampoDeTexto
                    rotulo="Senha"
                    tipo="password"
                    valor={adm.senha}
                    aoMudar={mudarAdm("senha")}
                    autoComplete="new-password"
                    ajuda="Mínimo de 8 caracteres, com letra e número"
                    erro={erroDe("administrador.senha")}
                  />
                  <CampoDeTexto
                    rotulo="Confirme a senha"
                    tipo="password"
                    valor={adm.confirmacao}
                    aoMudar={mudarAdm("confirmacao")}
                    autoComplete="new-password"
                    erro={erroDe("administrador.confirmacao")}
                  />
                </div>
              </div>
              <div className="mt-8 flex justify-between gap-3">
                <button type="button" className="botao-secundario h-11" onClick={() => setPasso(1)} disabled={ocupado}>
                  Voltar
                </button>
                <button type="submit" className="botao-primario h-11 px-6" disabled={ocupado}>
                  Concluir
                </button>
              </div>
            </form>
          )}
        </div>
      </div>
    </main>
  );
}
