import { useEffect, useState, type FormEvent } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Link } from "react-router";
import { Loader2 } from "lucide-react";
import { camposDoErro, mensagemDeErro } from "../api/erros";
import { AlertaDeErro, CaixaDeMarcar, CampoDeTexto, Espera } from "../componentes/comuns";
import { formatarDataHora } from "../formatadores";
import { usePode } from "../sessao/sessao";
import { apiFiscal, chavesFiscais, type CodigosPadrao, type IBSCBS, type SituacaoFiscalPadrao } from "./api";
import { digitarAliquota, enviarAliquota, mostrarAliquota, nomeDoRegime, soDigitos } from "./regras";

export default function AbaTributacao() {
  const padrao = useQuery({ queryKey: chavesFiscais.padrao, queryFn: ({ signal }) => apiFiscal.padrao(signal) });
  const ibscbs = useQuery({ queryKey: chavesFiscais.ibscbs, queryFn: ({ signal }) => apiFiscal.ibscbs(signal) });
  if (padrao.isError) return <AlertaDeErro>{mensagemDeErro(padrao.error)}</AlertaDeErro>;
  if (ibscbs.isError) return <AlertaDeErro>{mensagemDeErro(ibscbs.error)}</AlertaDeErro>;
  if (padrao.isPending || ibscbs.isPending) return <Espera />;
  return (
    <div className="max-w-3xl space-y-8">
      <PadraoFiscal s={padrao.data} />
      <SecaoIBSCBS s={ibscbs.data} />
    </div>
  );
}

function Contador(p: { n: number; um: string; varios: string; detalhe: string; alerta: boolean; teste: string }) {
  return (
    <div
      data-testid={p.teste}
      data-alerta={p.alerta ? "sim" : "nao"}
      className={"cartao p-4 " + (p.alerta ? "border-amber-300 bg-amber-50 dark:border-amber-700 dark:bg-amber-950/40" : "")}
    >
      <p>
        <span className="text-2xl font-semibold tabular-nums">{p.n}</span> <span className="font-medium">{p.n === 1 ? p.um : p.varios}</span>
      </p>
      <p className="text-sm text-slate-600 dark:text-slate-400">{p.detalhe}</p>
    </div>
  );
}

const CAMPOS_DO_PADRAO: { chave: keyof CodigosPadrao; rotulo: string; tamanho: number; ajuda: string }[] = [
  { chave: "cfop", rotulo: "CFOP", tamanho: 4, ajuda: "5102: venda de mercadoria de terceiros" },
  { chave: "csosn", rotulo: "CSOSN", tamanho: 3, ajuda: "102: Simples sem permissão de crédito" },
  { chave: "cst_pis", rotulo: "CST PIS", tamanho: 2, ajuda: "49: outras operações de saída" },
  { chave: "cst_cofins", rotulo: "CST COFINS", tamanho: 2, ajuda: "49: outras operações de saída" },
  { chave: "cfop_st", rotulo: "CFOP com ST", tamanho: 4, ajuda: "5405: ICMS já recolhido por ST" },
  { chave: "csosn_st", rotulo: "CSOSN com ST", tamanho: 3, ajuda: "500: ICMS cobrado anteriormente por ST" },
];

const codigosDe = (s: SituacaoFiscalPadrao): CodigosPadrao => ({
  cfop: s.cfop ?? "",
  csosn: s.csosn ?? "",
  cst_pis: s.cst_pis ?? "",
  cst_cofins: s.cst_cofins ?? "",
  cfop_st: s.cfop_st ?? "",
  csosn_st: s.csosn_st ?? "",
});

function PadraoFiscal({ s }: { s: SituacaoFiscalPadrao }) {
  const pode = usePode();
  const editar = pode("fiscal.settings.update");
  const cache = useQueryClient();
  const [form, setForm] = useState<CodigosPadrao>(() => codigosDe(s));
  const [erros, setErros] = useState<Record<string, string>>({});
  const [falha, setFalha] = useState<string | null>(null);
  const [aviso, setAviso] = useState<string | null>(null);
  const [salvando, setSalvando] = useState<"salvar" | "fabrica" | null>(null);
  useEffect(() => setForm(codigosDe(s)), [s]);

  async function gravar(corpo: CodigosPadrao, qual: "salvar" | "fabrica") {
    setFalha(null);
    setAviso(null);
    setSalvando(qual);
    try {
      const nova = await apiFiscal.definirPadrao(corpo);
      cache.setQueryData(chavesFiscais.padrao, nova);
      setErros({});
      setAviso(nova.personalizado ? "Padrão salvo." : "Voltou ao padrão de fábrica.");
    } catch (erro) {
      setErros(camposDoErro(erro));
      setFalha(mensagemDeErro(erro));
    } finally {
      setSalvando(null);
    }
  }

  const semCest = s.produtos_sem_cest + s.produtos_cest_incompativel;
  const abrirProdutos = s.produtos_sem_ncm > 0 || (!s.aplica && s.produtos_sem_tributacao > 0) || semCest > 0;
  const vazio: CodigosPadrao = { cfop: "", csosn: "", cst_pis: "", cst_cofins: "", cfop_st: "", csosn_st: "" };

  return (
    <section className="space-y-4" aria-label="Tributação padrão">
      <div>
        <p className="font-semibold" data-testid="regime">
          {nomeDoRegime(s.regime)}
          {s.aplica ? " · vendendo com a tributação padrão" : " · sem tributação padrão"}
        </p>
        <p className="text-sm text-slate-600 dark:text-slate-400">
          {s.aplica
            ? "Produto sem tributação própria sai na nota com o padrão abaixo. Só preencha no produto o que for diferente (ex.: isento, monofásico)."
            : "Neste regime a alíquota depende da UF e da operação: cada produto precisa da sua tributação (CFOP e CST), definida com o contador."}
        </p>
      </div>
      <div className="grid gap-3 sm:grid-cols-2">
        <Contador
          teste="sem-ncm"
          n={s.produtos_sem_ncm}
          um="produto sem NCM"
          varios="produtos sem NCM"
          detalhe={s.produtos_sem_ncm > 0 ? "A nota deles é recusada. Cadastre o NCM." : "Todos os produtos têm NCM."}
          alerta={s.produtos_sem_ncm > 0}
        />
        {!s.aplica && (
          <Contador
            teste="sem-tributacao"
            n={s.produtos_sem_tributacao}
            um="produto sem tributação"
            varios="produtos sem tributação"
            detalhe="Sem CFOP ou CST no cadastro"
            alerta={s.produtos_sem_tributacao > 0}
          />
        )}
        <Contador
          teste="cest"
          n={semCest}
          um="produto para conferir o CEST"
          varios="produtos para conferir o CEST"
          detalhe={
            semCest > 0
              ? `${s.produtos_sem_cest} com NCM do Convênio ICMS 142/2018 e sem CEST · ${s.produtos_cest_incompativel} com CEST que não combina com o NCM`
              : "CEST de acordo com o Convênio ICMS 142/2018"
          }
          alerta={semCest > 0}
        />
        <Contador
          teste="com-st"
          n={s.produtos_com_st}
          um="produto com ST"
          varios="produtos com ST"
          detalhe="Pela categoria marcada com substituição tributária"
          alerta={false}
        />
      </div>
      {abrirProdutos && (
        <Link to="/produtos" className="inline-block text-sm font-medium text-marca-700 underline dark:text-marca-400">
          Abrir Produtos
        </Link>
      )}

      {s.aplica && (
        <form
          className="cartao space-y-5 p-5"
          aria-label="Tributação padrão da venda"
          noValidate
          onSubmit={(e: FormEvent) => {
            e.preventDefault();
            void gravar(form, "salvar");
          }}
        >
          <fieldset className="space-y-3">
            <legend className="text-base font-semibold">Venda comum ao consumidor, dentro do estado</legend>
            <p className="text-sm text-slate-600 dark:text-slate-400">Vale para todo produto sem tributação própria.</p>
            <div className="grid gap-4 sm:grid-cols-4">
              {CAMPOS_DO_PADRAO.slice(0, 4).map((c) => (
                <CampoDeTexto
                  key={c.chave}
                  rotulo={c.rotulo}
                  valor={form[c.chave]}
                  aoMudar={(v) => setForm((f) => ({ ...f, [c.chave]: v }))}
                  transformar={(v) => soDigitos(v, c.tamanho)}
                  inputMode="numeric"
                  ajuda={c.ajuda}
                  erro={erros[c.chave]}
                  desabilitado={!editar || salvando !== null}
                />
              ))}
            </div>
          </fieldset>
          <fieldset className="space-y-3">
            <legend className="text-base font-semibold">Com substituição tributária (ST)</legend>
            <p className="text-sm text-slate-600 dark:text-slate-400">
              Para produtos de categoria marcada com ST (bebidas, cigarro, autopeças…). Marque a categoria em Produtos &gt; Categorias e marcas.
            </p>
            <div className="grid gap-4 sm:grid-cols-4">
              {CAMPOS_DO_PADRAO.slice(4).map((c) => (
                <CampoDeTexto
                  key={c.chave}
                  rotulo={c.rotulo}
                  valor={form[c.chave]}
                  aoMudar={(v) => setForm((f) => ({ ...f, [c.chave]: v }))}
                  transformar={(v) => soDigitos(v, c.tamanho)}
                  inputMode="numeric"
                  ajuda={c.ajuda}
                  erro={erros[c.chave]}
                  desabilitado={!editar || salvando !== null}
                />
              ))}
            </div>
          </fieldset>
          <p className="text-sm text-slate-600 dark:text-slate-400">
            Confira com o seu contador antes de mudar. IBS e CBS (reforma tributária) passam a ser exigidos na nota do Simples a partir de 04/01/2027.
          </p>
          {falha && <AlertaDeErro>{falha}</AlertaDeErro>}
          <div className="flex flex-wrap items-center gap-3">
            {editar && (
              <button type="submit" className="botao-primario" disabled={salvando !== null}>
                {salvando === "salvar" && <Loader2 className="size-4 animate-spin" aria-hidden />}
                Salvar
              </button>
            )}
            {editar && s.personalizado && (
              <button type="button" className="botao-secundario" disabled={salvando !== null} onClick={() => void gravar(vazio, "fabrica")}>
                {salvando === "fabrica" && <Loader2 className="size-4 animate-spin" aria-hidden />}
                Voltar ao padrão de fábrica
              </button>
            )}
            {s.personalizado && s.atualizado_em && (
              <span className="text-sm text-slate-500">Personalizado em {formatarDataHora(s.atualizado_em)}</span>
            )}
            {aviso && (
              <span role="status" className="text-sm text-emerald-700 dark:text-emerald-400">
                {aviso}
              </span>
            )}
          </div>
        </form>
      )}
    </section>
  );
}

interface FormIBSCBS {
  ativo: boolean;
  cst: string;
  classificacao: string;
  aliquota_cbs: string;
  aliquota_ibs_uf: string;
  aliquota_ibs_mun: string;
}

const formDe = (s: IBSCBS): FormIBSCBS => ({
  ativo: s.ativo,
  cst: s.cst ?? "",
  classificacao: s.classificacao ?? "",
  aliquota_cbs: mostrarAliquota(s.aliquota_cbs),
  aliquota_ibs_uf: mostrarAliquota(s.aliquota_ibs_uf),
  aliquota_ibs_mun: mostrarAliquota(s.aliquota_ibs_mun),
});

const ALIQUOTAS: { chave: "aliquota_cbs" | "aliquota_ibs_uf" | "aliquota_ibs_mun"; rotulo: string }[] = [
  { chave: "aliquota_cbs", rotulo: "CBS (%)" },
  { chave: "aliquota_ibs_uf", rotulo: "IBS estadual (%)" },
  { chave: "aliquota_ibs_mun", rotulo: "IBS municipal (%)" },
];

function SecaoIBSCBS({ s }: { s: IBSCBS }) {
  const pode = usePode();
  const editar = pode("fiscal.settings.update");
  const cache = useQueryClient();
  const [form, setForm] = useState<FormIBSCBS>(() => formDe(s));
  const [erros, setErros] = useState<Record<string, string>>({});
  const [falha, setFalha] = useState<string | null>(null);
  const [aviso, setAviso] = useState<string | null>(null);
  const [salvando, setSalvando] = useState(false);
  useEffect(() => setForm(formDe(s)), [s]);
  const mudar = <K extends keyof FormIBSCBS>(k: K) => (v: FormIBSCBS[K]) => setForm((f) => ({ ...f, [k]: v }));

  async function salvar(e: FormEvent) {
    e.preventDefault();
    setFalha(null);
    setAviso(null);
    const locais: Record<string, string> = {};
    const taxas: Record<string, string> = {};
    for (const a of ALIQUOTAS) {
      const lida = enviarAliquota(form[a.chave]);
      if (lida === null) locais[a.chave] = "Número inválido";
      else taxas[a.chave] = lida;
    }
    setErros(locais);
    if (Object.keys(locais).length) return;
    setSalvando(true);
    try {
      const nova = await apiFiscal.definirIBSCBS({
        ativo: form.ativo,
        cst: form.cst.trim(),
        classificacao: form.classificacao.trim(),
        aliquota_cbs: taxas.aliquota_cbs,
        aliquota_ibs_uf: taxas.aliquota_ibs_uf,
        aliquota_ibs_mun: taxas.aliquota_ibs_mun,
      });
      cache.setQueryData(chavesFiscais.ibscbs, nova);
      setAviso(nova.ativo ? "Salvo. As próximas notas levam o IBS e a CBS." : "Salvo. As notas seguem sem o IBS e a CBS.");
    } catch (erro) {
      setErros(camposDoErro(erro));
      setFalha(mensagemDeErro(erro));
    } finally {
      setSalvando(false);
    }
  }

  const bloqueado = !editar || salvando;
  return (
    <form className="cartao space-y-4 p-5" aria-label="IBS e CBS" noValidate onSubmit={salvar}>
      <h2 className="text-lg font-semibold">IBS e CBS (reforma tributária)</h2>
      <p className="text-sm text-slate-600 dark:text-slate-400">
        Os tributos novos, informados em cada item da nota. Em 2026 é o ano de teste: alíquotas de 0,9% (CBS) e 0,1% (IBS estadual), compensadas com PIS/COFINS no regime normal.
      </p>
      {s.simples && (
        <p className="alerta-aviso">
          Empresa do Simples Nacional ou MEI: em 2026 o IBS e a CBS não se aplicam (LC 214/2025, art. 348). Pode deixar desligado; ligue quando o contador orientar.
        </p>
      )}
      <CaixaDeMarcar
        rotulo="Informar IBS e CBS nas notas"
        ajuda="Vale para todos os produtos, com a classificação abaixo."
        marcado={form.ativo}
        aoMudar={mudar("ativo")}
        desabilitado={bloqueado}
      />
      <div className="grid gap-4 sm:grid-cols-2">
        <CampoDeTexto
          rotulo="CST do IBS/CBS"
          valor={form.cst}
          aoMudar={mudar("cst")}
          transformar={(v) => soDigitos(v, 3)}
          inputMode="numeric"
          ajuda="000: tributação integral"
          erro={erros.cst}
          desabilitado={bloqueado}
        />
        <CampoDeTexto
          rotulo="Classificação tributária (cClassTrib)"
          valor={form.classificacao}
          aoMudar={mudar("classificacao")}
          transformar={(v) => soDigitos(v, 6)}
          inputMode="numeric"
          ajuda="000001: situações tributadas integralmente"
          erro={erros.classificacao}
          desabilitado={bloqueado}
        />
      </div>
      <div className="grid gap-4 sm:grid-cols-3">
        {ALIQUOTAS.map((a) => (
          <CampoDeTexto
            key={a.chave}
            rotulo={a.rotulo}
            valor={form[a.chave]}
            aoMudar={mudar(a.chave)}
            transformar={digitarAliquota}
            inputMode="decimal"
            maxLength={8}
            erro={erros[a.chave]}
            desabilitado={bloqueado}
          />
        ))}
      </div>
      {falha && <AlertaDeErro>{falha}</AlertaDeErro>}
      <div className="flex flex-wrap items-center gap-3">
        {editar && (
          <button type="submit" className="botao-primario" disabled={salvando}>
            {salvando && <Loader2 className="size-4 animate-spin" aria-hidden />}
            Salvar
          </button>
        )}
        {s.atualizado_em && <span className="text-sm text-slate-500">Alterado em {formatarDataHora(s.atualizado_em)}</span>}
        {aviso && (
          <span role="status" className="text-sm text-emerald-700 dark:text-emerald-400">
            {aviso}
          </span>
        )}
      </div>
    </form>
  );
}
