import { useEffect, useState, type FormEvent, type ReactNode } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Loader2 } from "lucide-react";
import { autenticacao } from "../api/autenticacao";
import { camposDoErro, mensagemDeErro } from "../api/erros";
import { AlertaDeErro, CampoDeSelecao, CampoDeTexto, Espera } from "../componentes/comuns";
import { useSessao } from "../sessao/estadoDaSessao";
import { usePode } from "../sessao/sessao";
import { apiFiscal, chavesFiscais } from "./api";
import { corpoDaConfiguracao, errosDaConfiguracao, formDaConfiguracao, soDigitos, type FormDaConfiguracao } from "./regras";

function Opcao(p: { nome: string; valor: string; atual: string; rotulo: string; ajuda: string; desabilitado: boolean; aoEscolher: (v: string) => void }) {
  return (
    <label className="flex items-start gap-2.5">
      <input
        type="radio"
        name={p.nome}
        className="mt-1"
        value={p.valor}
        checked={p.atual === p.valor}
        disabled={p.desabilitado}
        onChange={() => p.aoEscolher(p.valor)}
      />
      <span>
        <span className="block text-[15px] font-medium">{p.rotulo}</span>
        <span className="block text-[13px] text-slate-500 dark:text-slate-400">{p.ajuda}</span>
      </span>
    </label>
  );
}

function Bloco({ titulo, explicacao, children }: { titulo: string; explicacao?: string; children: ReactNode }) {
  return (
    <fieldset className="space-y-3">
      <legend className="text-base font-semibold">{titulo}</legend>
      {explicacao && <p className="text-sm text-slate-600 dark:text-slate-400">{explicacao}</p>}
      {children}
    </fieldset>
  );
}

export default function AbaConfiguracao() {
  const pode = usePode();
  const editar = pode("fiscal.settings.update");
  const cache = useQueryClient();
  const usuario = useSessao((s) => s.usuario);
  const filiais = useQuery({ queryKey: ["auth", "filiais"], queryFn: ({ signal }) => autenticacao.filiais(signal), staleTime: 10 * 60_000 });
  const configuracoes = useQuery({
    queryKey: chavesFiscais.configuracoes,
    queryFn: ({ signal }) => apiFiscal.configuracoes(signal),
    staleTime: 60_000,
  });
  const [escolhida, setEscolhida] = useState<string | null>(null);
  const lista = filiais.data ?? [];
  const propria = lista.find((f) => f.id === usuario?.branch_id)?.id;
  const branch = escolhida ?? propria ?? lista[0]?.id ?? null;
  const salva = configuracoes.data?.find((c) => c.branch_id === branch);

  const [form, setForm] = useState<FormDaConfiguracao>(() => formDaConfiguracao(undefined));
  const [erros, setErros] = useState<Record<string, string>>({});
  const [falha, setFalha] = useState<string | null>(null);
  const [salvo, setSalvo] = useState(false);
  const [salvando, setSalvando] = useState(false);

  // The form follows the chosen branch's stored settings; the CSC code is never read back.
  const assinatura = branch + "|" + JSON.stringify(salva ?? null);
  useEffect(() => {
    setForm(formDaConfiguracao(salva));
  }, [assinatura]); // eslint-disable-line react-hooks/exhaustive-deps

  const mudar = <K extends keyof FormDaConfiguracao>(k: K) => (v: FormDaConfiguracao[K]) => {
    setForm((f) => ({ ...f, [k]: v }));
    setSalvo(false);
  };

  const trocarFilial = (id: string) => {
    setEscolhida(id);
    setErros({});
    setFalha(null);
    setSalvo(false);
  };

  async function salvar(e: FormEvent) {
    e.preventDefault();
    if (!branch) return;
    setFalha(null);
    setSalvo(false);
    const locais = errosDaConfiguracao(form);
    setErros(locais);
    if (Object.keys(locais).length) return;
    setSalvando(true);
    try {
      await apiFiscal.definirConfiguracao(corpoDaConfiguracao(branch, form));
      setForm((f) => ({ ...f, csc_token: "" }));
      setSalvo(true);
      await cache.invalidateQueries({ queryKey: chavesFiscais.configuracoes });
    } catch (erro) {
      setErros(camposDoErro(erro));
      setFalha(mensagemDeErro(erro));
    } finally {
      setSalvando(false);
    }
  }

  if (filiais.isError) return <AlertaDeErro>{mensagemDeErro(filiais.error)}</AlertaDeErro>;
  if (configuracoes.isError) return <AlertaDeErro>{mensagemDeErro(configuracoes.error)}</AlertaDeErro>;
  if (filiais.isPending || configuracoes.isPending) return <Espera />;

  const bloqueado = !editar || salvando;
  return (
    <form className="max-w-3xl space-y-6" onSubmit={salvar} noValidate aria-label="Configuração fiscal">
      <CampoDeSelecao
        rotulo="Filial"
        valor={branch ?? ""}
        vazio={false}
        aoMudar={trocarFilial}
        opcoes={lista.map((f) => ({ valor: f.id, rotulo: `${f.codigo} · ${f.nome}` }))}
        className="max-w-sm"
      />
      {!salva && <p className="alerta-aviso">Esta filial ainda não emite: nenhuma configuração salva.</p>}

      <Bloco titulo="Ambiente">
        <div role="radiogroup" aria-label="Ambiente" className="space-y-2">
          <Opcao nome="ambiente" valor="HOMOLOGACAO" atual={form.ambiente} rotulo="Homologação" ajuda="Notas de teste, sem valor fiscal. Comece por aqui." desabilitado={bloqueado} aoEscolher={mudar("ambiente")} />
          <Opcao nome="ambiente" valor="PRODUCAO" atual={form.ambiente} rotulo="Produção" ajuda="Notas de verdade, enviadas ao fisco." desabilitado={bloqueado} aoEscolher={mudar("ambiente")} />
        </div>
      </Bloco>

      <Bloco titulo="Numeração">
        <div className="grid gap-4 sm:grid-cols-2">
          <CampoDeTexto
            rotulo="Série da NFC-e"
            obrigatorio
            valor={form.serie_nfce}
            aoMudar={mudar("serie_nfce")}
            transformar={(v) => soDigitos(v, 3)}
            inputMode="numeric"
            ajuda="Cada caixa costuma ter a sua série."
            erro={erros.serie_nfce}
            desabilitado={bloqueado}
          />
          <CampoDeTexto
            rotulo="Série da NF-e"
            obrigatorio
            valor={form.serie_nfe}
            aoMudar={mudar("serie_nfe")}
            transformar={(v) => soDigitos(v, 3)}
            inputMode="numeric"
            erro={erros.serie_nfe}
            desabilitado={bloqueado}
          />
        </div>
      </Bloco>

      <Bloco
        titulo="CSC da NFC-e"
        explicacao="Código de segurança do contribuinte, gerado no portal da SEFAZ do estado. Vai no QR Code de toda NFC-e."
      >
        <div className="grid gap-4 sm:grid-cols-2">
          <CampoDeTexto
            rotulo="Identificador do CSC"
            valor={form.csc_id}
            aoMudar={mudar("csc_id")}
            maxLength={20}
            placeholder="Ex.: 000001"
            erro={erros.csc_id}
            desabilitado={bloqueado}
          />
          <CampoDeTexto
            rotulo="Código do CSC"
            tipo="password"
            autoComplete="new-password"
            valor={form.csc_token}
            aoMudar={mudar("csc_token")}
            maxLength={100}
            placeholder={salva?.csc_definido ? "•••••••• guardado" : "Não informado"}
            ajuda={salva?.csc_definido ? "Em branco mantém o que está guardado." : "Guardado cifrado no servidor."}
            erro={erros.csc_token}
            desabilitado={bloqueado}
          />
        </div>
      </Bloco>

      <Bloco titulo="Emissor" explicacao="Quem transmite a nota à SEFAZ em nome da filial.">
        <div role="radiogroup" aria-label="Emissor" className="space-y-2">
          <Opcao
            nome="provider"
            valor="SEFAZ"
            atual={form.provider}
            rotulo="Direto na SEFAZ"
            ajuda="O Tivra monta a nota pelos schemas oficiais, assina com o certificado A1 da empresa e envia ao estado. Sem intermediário."
            desabilitado={bloqueado}
            aoEscolher={mudar("provider")}
          />
          <Opcao
            nome="provider"
            valor="SIMULADO"
            atual={form.provider}
            rotulo="Simulado"
            ajuda="Para testes: autoriza no próprio Tivra e não transmite nada."
            desabilitado={bloqueado}
            aoEscolher={mudar("provider")}
          />
        </div>
        {form.provider === "SEFAZ" && (
          <p className="text-sm text-slate-600 dark:text-slate-400">
            Precisa do certificado digital A1 ativo (aba Certificado) e, para a NFC-e em produção, do CSC acima.
          </p>
        )}
        {form.ambiente === "PRODUCAO" && form.provider === "SIMULADO" && (
          <p className="alerta-aviso" role="alert">
            O emissor simulado não transmite à SEFAZ: em produção, nenhuma nota será emitida com ele.
          </p>
        )}
      </Bloco>

      {falha && <AlertaDeErro>{falha}</AlertaDeErro>}
      {editar && (
        <div className="flex items-center gap-3">
          <button type="submit" className="botao-primario" disabled={salvando || !branch}>
            {salvando && <Loader2 className="size-4 animate-spin" aria-hidden />}
            Salvar configuração
          </button>
          {salvo && <span role="status" className="text-sm text-emerald-700 dark:text-emerald-400">Configuração salva</span>}
        </div>
      )}
    </form>
  );
}
