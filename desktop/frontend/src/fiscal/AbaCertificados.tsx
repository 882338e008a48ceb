import { useRef, useState, type FormEvent } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Loader2, Trash2 } from "lucide-react";
import { camposDoErro, mensagemDeErro } from "../api/erros";
import { emBase64 } from "../componentes/arquivos";
import { AlertaDeErro, CaixaDeMarcar, CampoDeTexto, Espera } from "../componentes/comuns";
import { formatarDocumento } from "../formatadores";
import { apiFiscal, chavesFiscais, type Certificado } from "./api";
import { errosDoEnvio, nomeSemExtensao, tomDoCertificado, validadeDoCertificado } from "./regras";

const COR_DO_TOM = { perigo: "text-red-700 dark:text-red-400", aviso: "text-amber-700 dark:text-amber-400", normal: "text-slate-500 dark:text-slate-400" };

/** The chosen file as base64 text; a failed read has its own message. */
export async function lerArquivoEmBase64(arquivo: Blob): Promise<string> {
  try {
    return await emBase64(arquivo);
  } catch {
    throw new Error("Não foi possível ler o arquivo.");
  }
}

export default function AbaCertificados() {
  const cache = useQueryClient();
  const consulta = useQuery({ queryKey: chavesFiscais.certificados, queryFn: ({ signal }) => apiFiscal.certificados(signal), staleTime: 60_000 });
  const [enviando, setEnviando] = useState(false);
  const [ocupado, setOcupado] = useState(false);
  const [perguntando, setPerguntando] = useState<string | null>(null);
  const [falha, setFalha] = useState<string | null>(null);

  const agir = async (acao: () => Promise<unknown>) => {
    setFalha(null);
    setOcupado(true);
    try {
      await acao();
      setPerguntando(null);
      await cache.invalidateQueries({ queryKey: chavesFiscais.certificados });
    } catch (e) {
      setFalha(mensagemDeErro(e));
    } finally {
      setOcupado(false);
    }
  };

  if (consulta.isError) return <AlertaDeErro>{mensagemDeErro(consulta.error)}</AlertaDeErro>;
  if (consulta.isPending) return <Espera />;
  const lista = consulta.data ?? [];

  return (
    <div className="max-w-3xl space-y-5">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <p className="max-w-xl text-sm text-slate-600 dark:text-slate-400">
          O certificado ativo assina as notas de todas as filiais. Ao enviar um novo, ele toma o lugar do anterior.
        </p>
        {!enviando && (
          <button type="button" className="botao-primario" onClick={() => setEnviando(true)}>
            Enviar certificado
          </button>
        )}
      </div>
      {enviando && (
        <FormularioDeEnvio
          aoFechar={() => setEnviando(false)}
          aoEnviar={async () => {
            setEnviando(false);
            await cache.invalidateQueries({ queryKey: chavesFiscais.certificados });
          }}
        />
      )}
      {falha && <AlertaDeErro>{falha}</AlertaDeErro>}
      {lista.length === 0 ? (
        <div className="cartao space-y-1 p-5">
          <p className="font-semibold">Nenhum certificado enviado</p>
          <p className="text-sm text-slate-600 dark:text-slate-400">
            Sem certificado não há assinatura, e sem assinatura a SEFAZ não recebe nota nenhuma. Envie o arquivo .pfx do certificado A1 da empresa.
          </p>
        </div>
      ) : (
        <ul className="cartao divide-y divide-slate-100 dark:divide-slate-700" aria-label="Certificados">
          {lista.map((c) => (
            <LinhaDoCertificado
              key={c.id}
              c={c}
              ocupado={ocupado}
              perguntando={perguntando === c.id}
              aoPerguntar={(sim) => setPerguntando(sim ? c.id : null)}
              aoAtivar={() => void agir(() => apiFiscal.ativarCertificado(c.id))}
              aoExcluir={() => void agir(() => apiFiscal.excluirCertificado(c.id))}
            />
          ))}
        </ul>
      )}
    </div>
  );
}

function LinhaDoCertificado(p: {
  c: Certificado;
  ocupado: boolean;
  perguntando: boolean;
  aoPerguntar: (sim: boolean) => void;
  aoAtivar: () => void;
  aoExcluir: () => void;
}) {
  const { c } = p;
  const tom = tomDoCertificado(c);
  return (
    <li className="flex flex-wrap items-center justify-between gap-3 px-4 py-3">
      <span className="min-w-0">
        <span className="font-medium">{c.nome}</span>
        {c.ativo && <span className="selo ml-2 bg-emerald-100 text-emerald-800">Em uso</span>}
        <span className="block text-sm text-slate-600 dark:text-slate-400">
          {c.titular || "Titular não identificado"}
          {c.cnpj ? " · " + formatarDocumento(c.cnpj) : ""}
        </span>
        <span className={"block text-sm " + COR_DO_TOM[tom]} data-tom={tom}>
          {validadeDoCertificado(c)}
        </span>
      </span>
      <span className="flex items-center gap-2">
        {p.perguntando ? (
          <>
            <span className="text-sm">{c.ativo ? "Excluir o certificado em uso para a emissão." : "Excluir de vez?"}</span>
            <button type="button" className="botao-secundario h-9" disabled={p.ocupado} onClick={() => p.aoPerguntar(false)}>
              Voltar
            </button>
            <button type="button" className="botao-perigo h-9" disabled={p.ocupado} onClick={p.aoExcluir}>
              Excluir
            </button>
          </>
        ) : (
          <>
            {!c.ativo && !c.vencido && (
              <button type="button" className="botao-secundario h-9" disabled={p.ocupado} onClick={p.aoAtivar}>
                Usar este
              </button>
            )}
            <button type="button" className="botao-icone" aria-label={"Excluir " + c.nome} disabled={p.ocupado} onClick={() => p.aoPerguntar(true)}>
              <Trash2 className="size-4" />
            </button>
          </>
        )}
      </span>
    </li>
  );
}

function FormularioDeEnvio(p: { aoFechar: () => void; aoEnviar: () => Promise<void> }) {
  const entrada = useRef<HTMLInputElement>(null);
  const [arquivo, setArquivo] = useState<File | null>(null);
  const [nome, setNome] = useState("");
  const [senha, setSenha] = useState("");
  const [ativar, setAtivar] = useState(true);
  const [erros, setErros] = useState<Record<string, string>>({});
  const [falha, setFalha] = useState<string | null>(null);
  const [enviando, setEnviando] = useState(false);

  const escolher = (f: File | null) => {
    setArquivo(f);
    if (f && nome.trim() === "") setNome(nomeSemExtensao(f.name));
  };

  async function enviar(e: FormEvent) {
    e.preventDefault();
    setFalha(null);
    const locais = errosDoEnvio({ arquivo, nome, senha });
    setErros(locais);
    if (Object.keys(locais).length) return;
    setEnviando(true);
    try {
      const base64 = await lerArquivoEmBase64(arquivo!);
      await apiFiscal.enviarCertificado({ nome: nome.trim(), arquivo: base64, senha, ativar });
      await p.aoEnviar();
    } catch (erro) {
      const campos = camposDoErro(erro);
      setErros(campos);
      setFalha(Object.keys(campos).length ? null : mensagemDeErro(erro));
      setSenha("");
      setEnviando(false);
    }
  }

  return (
    <form className="cartao space-y-4 p-5" onSubmit={enviar} noValidate aria-label="Enviar certificado A1">
      <h2 className="text-lg font-semibold">Enviar certificado A1</h2>
      <div>
        <span className="mb-1.5 block text-sm font-medium text-slate-700 dark:text-slate-300">
          Arquivo<span className="ml-0.5 text-red-600" aria-hidden="true">*</span>
        </span>
        <div className="flex items-center gap-3">
          <input
            ref={entrada}
            type="file"
            accept=".pfx,.p12"
            className="sr-only"
            aria-label="Arquivo do certificado"
            tabIndex={-1}
            onChange={(e) => escolher(e.target.files?.[0] ?? null)}
          />
          <button type="button" className="botao-secundario" disabled={enviando} onClick={() => entrada.current?.click()}>
            Escolher .pfx
          </button>
          <span className="text-sm text-slate-600 dark:text-slate-400">{arquivo ? arquivo.name : "Nenhum arquivo escolhido"}</span>
        </div>
        {erros.arquivo && (
          <p role="alert" className="mt-1 text-[13px] text-red-600 dark:text-red-400">
            {erros.arquivo}
          </p>
        )}
      </div>
      <CampoDeTexto rotulo="Nome" obrigatorio valor={nome} aoMudar={setNome} maxLength={100} placeholder="Ex.: Certificado 2026" erro={erros.nome} desabilitado={enviando} />
      <CampoDeTexto rotulo="Senha" obrigatorio tipo="password" autoComplete="new-password" valor={senha} aoMudar={setSenha} erro={erros.senha} desabilitado={enviando} />
      <CaixaDeMarcar
        rotulo="Passar a usar este certificado"
        ajuda="O que estiver em uso hoje deixa de assinar as notas."
        marcado={ativar}
        aoMudar={setAtivar}
        desabilitado={enviando}
      />
      {falha && <AlertaDeErro>{falha}</AlertaDeErro>}
      <div className="flex justify-end gap-2">
        <button type="button" className="botao-secundario" onClick={p.aoFechar} disabled={enviando}>
          Cancelar
        </button>
        <button type="submit" className="botao-primario" disabled={enviando}>
          {enviando && <Loader2 className="size-4 animate-spin" aria-hidden />}
          Enviar
        </button>
      </div>
    </form>
  );
}
