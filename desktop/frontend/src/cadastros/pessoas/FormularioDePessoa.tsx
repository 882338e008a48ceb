import { useEffect, useState, type FormEvent } from "react";
import { Loader2, Search } from "lucide-react";
import { consultas, type Pessoa } from "../../api/clientes";
import { camposDoErro, mensagemDeErro } from "../../api/erros";
import { Aba, AlertaDeErro, CaixaDeMarcar, CampoDeSelecao, CampoDeTexto } from "../../componentes/comuns";
import { Dialogo, RodapeDoDialogo } from "../../componentes/Dialogo";
import { normalizarDocumento } from "../../formatadores";
import {
  abaDoCampo,
  aplicarDadosDaEmpresa,
  aplicarDadosDoCep,
  CAMPOS_DO_FORMULARIO,
  corpoDaPessoa,
  errosLocaisDaPessoa,
  INDICADORES_IE,
  pessoaParaFormulario,
  separarMensagens,
  UFS,
  variantes,
  type FormularioDaPessoa,
  type Variante,
} from "./pessoas";

export interface PropsDoFormularioDePessoa {
  aberto: boolean;
  titulo: string;
  pessoa: Pessoa | null;
  variante: Variante;
  aoFechar: () => void;
  aoSalvar: (corpo: Record<string, unknown>) => void;
  salvando: boolean;
  erro: unknown;
}

function BotaoDeBusca(p: { titulo: string; buscando: boolean; aoClicar: () => void }) {
  return (
    <button type="button" className="botao-secundario h-10 shrink-0 px-3" title={p.titulo} aria-label={p.titulo} disabled={p.buscando} onClick={p.aoClicar}>
      {p.buscando ? <Loader2 className="size-4 animate-spin" aria-hidden /> : <Search className="size-4" aria-hidden />}
    </button>
  );
}

export function FormularioDePessoa(p: PropsDoFormularioDePessoa) {
  const v = variantes[p.variante];
  const [form, setForm] = useState<FormularioDaPessoa>(() => pessoaParaFormulario(p.pessoa, p.variante));
  const [aba, setAba] = useState(0);
  const [aviso, setAviso] = useState<string | null>(null);
  const [buscandoCep, setBuscandoCep] = useState(false);
  const [buscandoCnpj, setBuscandoCnpj] = useState(false);

  useEffect(() => {
    if (!p.aberto) return;
    setForm(pessoaParaFormulario(p.pessoa, p.variante));
    setAba(0);
    setAviso(null);
  }, [p.aberto, p.pessoa, p.variante]);

  const { sob, soltas } = separarMensagens(camposDoErro(p.erro), CAMPOS_DO_FORMULARIO[p.variante]);
  const locais = errosLocaisDaPessoa(form, p.variante);
  const erros: Record<string, string> = { ...sob, ...locais };

  // A refusal shows the tab of its first field, so the message is never out of sight.
  useEffect(() => {
    const primeiro = Object.keys(camposDoErro(p.erro)).map((c) => abaDoCampo(c.replace(/^fiscal\./, "")))[0];
    if (primeiro !== undefined) setAba(primeiro);
  }, [p.erro]);

  const mudar =
    <K extends keyof FormularioDaPessoa>(chave: K) =>
    (valor: FormularioDaPessoa[K]) =>
      setForm((f) => ({ ...f, [chave]: valor }));

  const pj = form.tipo_pessoa === "PJ";
  const nomeVazio = form.nome.trim() === "";
  const temLocais = Object.keys(locais).length > 0;

  async function buscarCep() {
    if (form.cep.replace(/\D/g, "").length !== 8) {
      setAviso("Informe os 8 dígitos do CEP.");
      return;
    }
    setAviso(null);
    setBuscandoCep(true);
    try {
      const r = await consultas.cep(form.cep);
      setForm((f) => aplicarDadosDoCep(f, r));
    } catch (e) {
      setAviso(mensagemDeErro(e));
    } finally {
      setBuscandoCep(false);
    }
  }

  async function buscarCnpj() {
    if (normalizarDocumento(form.cpf_cnpj).length !== 14) {
      setAviso("Informe as 14 posições do CNPJ.");
      return;
    }
    setAviso(null);
    setBuscandoCnpj(true);
    try {
      const r = await consultas.cnpj(form.cpf_cnpj);
      setForm((f) => aplicarDadosDaEmpresa(f, r));
      if (r.ativa === false) setAviso("Atenção: CNPJ com situação " + r.situacao_cadastral + " na Receita.");
    } catch (e) {
      setAviso(mensagemDeErro(e));
    } finally {
      setBuscandoCnpj(false);
    }
  }

  function enviar(e: FormEvent) {
    e.preventDefault();
    if (nomeVazio || p.salvando || temLocais) return;
    p.aoSalvar(corpoDaPessoa(form, p.variante, p.pessoa));
  }

  const abas = ["Dados", "Endereço", v.terceiraAba];
  const abaComErro = (i: number) => Object.keys(erros).some((c) => abaDoCampo(c) === i);
  const caixaDeErro = p.erro ? (Object.keys(camposDoErro(p.erro)).length === 0 ? mensagemDeErro(p.erro) : soltas.join(" ")) : "";

  return (
    <Dialogo titulo={p.titulo} aberto={p.aberto} aoFechar={() => !p.salvando && p.aoFechar()} largura="w-[min(780px,calc(100vw-2rem))]">
      <form onSubmit={enviar} noValidate>
        <div role="tablist" className="mb-5 flex gap-1 border-b border-slate-200 dark:border-slate-700">
          {abas.map((rotulo, i) => (
            <Aba key={rotulo} ativa={aba === i} aoClicar={() => setAba(i)}>
              {rotulo}
              {abaComErro(i) && <span className="ml-1.5 inline-block size-2 rounded-full bg-red-600 align-middle" aria-label="com erro" />}
            </Aba>
          ))}
        </div>

        <div hidden={aba !== 0} className="grid gap-4 sm:grid-cols-6">
          <div className="sm:col-span-6">
            <span className="mb-1.5 block text-sm font-medium text-slate-700 dark:text-slate-300">Tipo de pessoa</span>
            <div className="flex gap-2" role="group" aria-label="Tipo de pessoa">
              {[
                ["PF", "Pessoa física"],
                ["PJ", "Pessoa jurídica"],
              ].map(([valor, rotulo]) => (
                <button
                  key={valor}
                  type="button"
                  aria-pressed={form.tipo_pessoa === valor}
                  className={form.tipo_pessoa === valor ? "botao-primario" : "botao-secundario"}
                  onClick={() => mudar("tipo_pessoa")(valor)}
                >
                  {rotulo}
                </button>
              ))}
            </div>
          </div>
          <CampoDeTexto
            className="sm:col-span-3"
            rotulo={pj ? "CNPJ" : "CPF"}
            valor={form.cpf_cnpj}
            aoMudar={mudar("cpf_cnpj")}
            placeholder={pj ? "00.000.000/0000-00" : "000.000.000-00"}
            inputMode={pj ? "text" : "numeric"}
            maxLength={20}
            erro={erros.cpf_cnpj}
            semCorretor
            enterAvanca
            depois={pj && <BotaoDeBusca titulo="Buscar dados na Receita" buscando={buscandoCnpj} aoClicar={() => void buscarCnpj()} />}
          />
          <CampoDeTexto className="sm:col-span-6" rotulo={pj ? "Razão social" : "Nome"} obrigatorio valor={form.nome} aoMudar={mudar("nome")} maxLength={255} erro={erros.nome} enterAvanca />
          {pj && <CampoDeTexto className="sm:col-span-6" rotulo="Nome fantasia" valor={form.nome_fantasia} aoMudar={mudar("nome_fantasia")} maxLength={255} erro={erros.nome_fantasia} enterAvanca />}
          <CampoDeTexto className="sm:col-span-3" rotulo="Telefone" tipo="tel" placeholder="(11) 3333-3333" valor={form.telefone} aoMudar={mudar("telefone")} maxLength={20} erro={erros.telefone} enterAvanca />
          <CampoDeTexto className="sm:col-span-3" rotulo="Celular" tipo="tel" placeholder="(11) 99999-9999" valor={form.celular} aoMudar={mudar("celular")} maxLength={20} erro={erros.celular} enterAvanca />
          <CampoDeTexto className="sm:col-span-6" rotulo="E-mail" tipo="email" valor={form.email} aoMudar={mudar("email")} maxLength={255} erro={erros.email} semCorretor enterAvanca />
          <CaixaDeMarcar className="sm:col-span-6" rotulo="Cadastro ativo" ajuda="Inativo some das buscas, mas continua no histórico." marcado={form.ativo} aoMudar={mudar("ativo")} />
        </div>

        <div hidden={aba !== 1} className="grid gap-4 sm:grid-cols-6">
          <CampoDeTexto
            className="sm:col-span-2"
            rotulo="CEP"
            placeholder="00000-000"
            inputMode="numeric"
            valor={form.cep}
            aoMudar={mudar("cep")}
            transformar={(t) => t.replace(/[^0-9-]/g, "")}
            maxLength={9}
            erro={erros.cep}
            enterAvanca
            depois={<BotaoDeBusca titulo="Buscar endereço pelo CEP" buscando={buscandoCep} aoClicar={() => void buscarCep()} />}
          />
          <CampoDeTexto className="sm:col-span-4" rotulo="Logradouro" valor={form.logradouro} aoMudar={mudar("logradouro")} maxLength={255} erro={erros.logradouro} enterAvanca />
          <CampoDeTexto className="sm:col-span-2" rotulo="Número" valor={form.numero} aoMudar={mudar("numero")} maxLength={20} erro={erros.numero} enterAvanca />
          <CampoDeTexto className="sm:col-span-4" rotulo="Complemento" valor={form.complemento} aoMudar={mudar("complemento")} maxLength={100} erro={erros.complemento} enterAvanca />
          <CampoDeTexto className="sm:col-span-3" rotulo="Bairro" valor={form.bairro} aoMudar={mudar("bairro")} maxLength={100} erro={erros.bairro} enterAvanca />
          <CampoDeTexto className="sm:col-span-3" rotulo="Cidade" valor={form.cidade} aoMudar={mudar("cidade")} maxLength={100} erro={erros.cidade} enterAvanca />
          <CampoDeSelecao className="sm:col-span-2" rotulo="UF" valor={form.uf} aoMudar={mudar("uf")} vazio="—" opcoes={UFS.map((uf) => ({ valor: uf, rotulo: uf }))} erro={erros.uf} />
          {erros.codigo_ibge && <p className="text-[13px] text-red-600 sm:col-span-4">{erros.codigo_ibge}</p>}
        </div>

        <div hidden={aba !== 2} className="grid gap-4 sm:grid-cols-6">
          <CampoDeSelecao
            className="sm:col-span-3"
            rotulo="Indicador de inscrição estadual"
            valor={form.indicador_ie === "9" ? "9" : form.indicador_ie}
            aoMudar={(t) => mudar("indicador_ie")(t === "" ? "9" : t)}
            vazio="9 — Não contribuinte"
            opcoes={INDICADORES_IE}
            ajuda="Vai na nota fiscal."
            erro={erros.indicador_ie}
          />
          <CampoDeTexto className="sm:col-span-3" rotulo="Inscrição estadual" valor={form.inscricao_estadual} aoMudar={mudar("inscricao_estadual")} maxLength={20} erro={erros.inscricao_estadual} enterAvanca />
          {p.variante === "cliente" ? (
            <>
              <CampoDeTexto className="sm:col-span-3" rotulo="RG" valor={form.rg} aoMudar={mudar("rg")} maxLength={20} erro={erros.rg} enterAvanca />
              <CampoDeTexto
                className="sm:col-span-3"
                rotulo="Limite de crédito"
                numerico
                placeholder="0,00"
                ajuda="Quanto este cliente pode levar a prazo."
                valor={form.limite_credito}
                aoMudar={mudar("limite_credito")}
                erro={erros.limite_credito}
                enterAvanca
              />
            </>
          ) : (
            <>
              <CampoDeTexto className="sm:col-span-3" rotulo="Contato" ajuda="Quem atende na empresa." valor={form.contato} aoMudar={mudar("contato")} maxLength={100} erro={erros.contato} enterAvanca />
              <CampoDeTexto
                className="sm:col-span-3"
                rotulo="Prazo de entrega (dias)"
                placeholder="0"
                inputMode="numeric"
                transformar={(t) => t.replace(/\D/g, "")}
                maxLength={3}
                valor={form.prazo_entrega_dias}
                aoMudar={mudar("prazo_entrega_dias")}
                erro={erros.prazo_entrega_dias}
                enterAvanca
              />
            </>
          )}
          <div className="sm:col-span-6">
            <label htmlFor="observacoes-da-pessoa" className="mb-1.5 block text-sm font-medium text-slate-700 dark:text-slate-300">
              Observações
            </label>
            <textarea id="observacoes-da-pessoa" className="entrada min-h-20" maxLength={1000} value={form.observacoes} onChange={(e) => mudar("observacoes")(e.target.value)} />
            {erros.observacoes && <p className="mt-1 text-[13px] text-red-600">{erros.observacoes}</p>}
          </div>
        </div>

        {aviso && (
          <div role="status" className="alerta-aviso mt-5">
            {aviso}
          </div>
        )}
        {caixaDeErro && (
          <div className="mt-5">
            <AlertaDeErro>{caixaDeErro}</AlertaDeErro>
          </div>
        )}
        <RodapeDoDialogo>
          <p className="mr-auto self-center text-sm text-slate-500 dark:text-slate-400">{nomeVazio ? "O nome é obrigatório." : "Tudo pronto para salvar."}</p>
          <button type="button" className="botao-secundario" disabled={p.salvando} onClick={p.aoFechar}>
            Cancelar
          </button>
          <button type="submit" className="botao-primario" disabled={nomeVazio || p.salvando || temLocais}>
            {p.salvando && <Loader2 className="size-4 animate-spin" aria-hidden />}
            {p.pessoa ? "Salvar alterações" : "Cadastrar"}
          </button>
        </RodapeDoDialogo>
      </form>
    </Dialogo>
  );
}
