import { useEffect, useRef, useState, type FormEvent } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Loader2, Plus, Search, Trash2, X } from "lucide-react";
import { camposDoErro, mensagemDeErro } from "../../api/erros";
import { categorias, marcas, produtos, type Produto } from "../../api/produtos";
import { Aba, AlertaDeErro, avancarComEnter, CaixaDeMarcar, CampoDeSelecao, CampoDeTexto, Permitido, type Opcao } from "../../componentes/comuns";
import { Dialogo, RodapeDoDialogo } from "../../componentes/Dialogo";
import { usePode } from "../../sessao/sessao";
import { separarMensagens } from "../pessoas/pessoas";
import { BuscaDeNcm, ConselhoDeCest, VerificacaoDeNcm } from "./AjudasFiscais";
import { BuscaDeProdutos } from "./BuscaDeProdutos";
import {
  ABA_DO_CAMPO,
  acoplarPrecos,
  adicionarComponente,
  corpoDoProduto,
  errosLocaisDoProduto,
  linhaDeLucro,
  ofereceEstoqueInicial,
  ORIGENS,
  produtoParaFormulario,
  recebeComponentes,
  TIPOS,
  UNIDADES,
  type CampoDePreco,
  type ComponenteDoKit,
  type FormularioDoProduto,
} from "./produtos";

const CAMPOS_DO_FORMULARIO = Object.keys(ABA_DO_CAMPO);
const ABAS = ["Geral", "Preços", "Estoque", "Fiscal"];

/** The active records for a select; a stored one the list lacks (inactive, past 200) stays offered. */
function opcoesCom(lista: { id: string; nome: string }[] | undefined, atual: string, nomeAtual: string | undefined): Opcao[] {
  const opcoes = (lista ?? []).map((r) => ({ valor: r.id, rotulo: r.nome }));
  if (atual && !opcoes.some((o) => o.valor === atual)) opcoes.unshift({ valor: atual, rotulo: nomeAtual ?? "(atual)" });
  return opcoes;
}

/** The components of a new kit: products chosen in the picker, each with its quantity. */
function ComponentesDoKit(p: { itens: ComponenteDoKit[]; erro?: string; aoMudar: (itens: ComponenteDoKit[]) => void }) {
  const [buscando, setBuscando] = useState(false);
  return (
    <fieldset className="sm:col-span-6" aria-label="Componentes do kit">
      <legend className="mb-1.5 text-sm font-medium text-slate-700 dark:text-slate-300">Componentes do kit</legend>
      {p.itens.length > 0 && (
        <ul className="mb-2 divide-y divide-slate-200 rounded-md border border-slate-200 dark:divide-slate-700 dark:border-slate-700">
          {p.itens.map((i) => (
            <li key={i.component_id} className="flex items-center gap-3 px-3 py-2">
              <span className="min-w-0 flex-1">
                <span className="block">{i.descricao}</span>
                <span className="text-sm text-slate-500">{i.codigo}</span>
              </span>
              <input
                aria-label={"Quantidade de " + i.descricao}
                className="entrada w-24 text-right tabular-nums"
                inputMode="decimal"
                value={i.quantidade}
                onKeyDown={avancarComEnter}
                onChange={(e) => p.aoMudar(p.itens.map((x) => (x === i ? { ...x, quantidade: e.target.value.replace(/[^0-9.,]/g, "") } : x)))}
              />
              <button type="button" className="botao-icone" aria-label={"Tirar " + i.descricao + " do kit"} onClick={() => p.aoMudar(p.itens.filter((x) => x !== i))}>
                <X className="size-4" />
              </button>
            </li>
          ))}
        </ul>
      )}
      <button type="button" className="botao-secundario" onClick={() => setBuscando(true)}>
        <Plus className="size-4" aria-hidden /> Adicionar componente
      </button>
      {p.erro && (
        <p role="alert" className="mt-1 text-[13px] text-red-600 dark:text-red-400">
          {p.erro}
        </p>
      )}
      <BuscaDeProdutos
        aberta={buscando}
        aoFechar={() => setBuscando(false)}
        aoEscolher={(produto) => {
          setBuscando(false);
          p.aoMudar(adicionarComponente(p.itens, produto));
        }}
      />
    </fieldset>
  );
}

export function DialogoDeProduto({ aberto, produto, aoFechar }: { aberto: boolean; produto: Produto | null; aoFechar: () => void }) {
  const cache = useQueryClient();
  const pode = usePode();
  const novo = produto === null;
  const [form, setForm] = useState<FormularioDoProduto>(() => produtoParaFormulario(produto));
  const [aba, setAba] = useState(0);
  const [buscandoNcm, setBuscandoNcm] = useState(false);

  const listaDeCategorias = useQuery({ queryKey: ["categorias"], queryFn: ({ signal }) => categorias.listar(signal), staleTime: 10 * 60_000, enabled: aberto });
  const listaDeMarcas = useQuery({ queryKey: ["marcas"], queryFn: ({ signal }) => marcas.listar(signal), staleTime: 10 * 60_000, enabled: aberto });

  const estoqueInicial = ofereceEstoqueInicial(form, novo, pode("inventory.move"));

  const salvar = useMutation({
    mutationFn: (corpo: Record<string, unknown>) => (produto ? produtos.atualizar(produto.id, corpo) : produtos.criar(corpo)),
    onSuccess: async () => {
      await Promise.all([cache.invalidateQueries({ queryKey: ["produtos"] }), cache.invalidateQueries({ queryKey: ["estoque"] })]);
      aoFechar();
    },
    onError: (e) => {
      const primeiro = Object.keys(camposDoErro(e)).map((c) => ABA_DO_CAMPO[c.replace(/^fiscal\./, "")])[0];
      if (primeiro !== undefined) setAba(primeiro);
    },
  });
  const excluir = useMutation({
    mutationFn: (id: string) => produtos.excluir(id),
    onSuccess: async () => {
      await cache.invalidateQueries({ queryKey: ["produtos"] });
      aoFechar();
    },
    onError: (e) => window.alert(mensagemDeErro(e)),
  });

  useEffect(() => {
    if (!aberto) return;
    setForm(produtoParaFormulario(produto));
    setAba(0);
    salvar.reset();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [aberto, produto]);

  const mudar =
    <K extends keyof FormularioDoProduto>(chave: K) =>
    (valor: FormularioDoProduto[K]) =>
      setForm((f) => ({ ...f, [chave]: valor }));
  const mudarPreco = (campo: CampoDePreco) => (valor: string) => setForm((f) => ({ ...f, ...acoplarPrecos({ ...f, [campo]: valor }, campo) }));

  const { sob, soltas } = separarMensagens(camposDoErro(salvar.error), CAMPOS_DO_FORMULARIO);
  const locais = errosLocaisDoProduto(form, novo);
  const erros: Record<string, string> = { ...sob, ...locais };
  const faltaObrigatorio = form.descricao.trim() === "" || form.preco_venda.trim() === "" || (!novo && form.codigo.trim() === "");
  const bloqueado = faltaObrigatorio || Object.keys(locais).length > 0 || salvar.isPending;
  const caixaDeErro = salvar.error ? (Object.keys(camposDoErro(salvar.error)).length === 0 ? mensagemDeErro(salvar.error) : soltas.join(" ")) : "";
  const lucro = linhaDeLucro(form.preco_custo, form.preco_venda, form.unidade);
  const componentes = recebeComponentes(form, novo);

  // A refusal is shown where it belongs, which may be below the fold of a long tab: bring it up.
  const formulario = useRef<HTMLFormElement>(null);
  useEffect(() => {
    if (!salvar.error) return;
    const alertas = Array.from(formulario.current?.querySelectorAll<HTMLElement>('[role="alert"]') ?? []);
    alertas.find((a) => !a.closest("[hidden]"))?.scrollIntoView?.({ block: "nearest" });
  }, [salvar.error]);

  function enviar(e: FormEvent) {
    e.preventDefault();
    if (bloqueado) return;
    salvar.mutate(corpoDoProduto(form, produto, { estoqueInicial }));
  }

  const numerico = (chave: keyof FormularioDoProduto & string, rotulo: string, extra: Partial<Parameters<typeof CampoDeTexto>[0]> = {}) => (
    <CampoDeTexto rotulo={rotulo} numerico valor={form[chave] as string} aoMudar={mudar(chave) as (v: string) => void} erro={erros[chave]} enterAvanca {...extra} />
  );

  return (
    <Dialogo
      titulo={novo ? "Novo produto" : "Editar produto"}
      aberto={aberto}
      aoFechar={() => !salvar.isPending && aoFechar()}
      largura="w-[min(860px,calc(100vw-2rem))]"
    >
      <form ref={formulario} onSubmit={enviar} noValidate>
        <div role="tablist" className="mb-5 flex gap-1 border-b border-slate-200 dark:border-slate-700">
          {ABAS.map((rotulo, i) => (
            <Aba key={rotulo} ativa={aba === i} aoClicar={() => setAba(i)}>
              {rotulo}
              {Object.keys(erros).some((c) => ABA_DO_CAMPO[c] === i) && <span className="ml-1.5 inline-block size-2 rounded-full bg-red-600 align-middle" aria-label="com erro" />}
            </Aba>
          ))}
        </div>

        <div hidden={aba !== 0} className="grid gap-4 sm:grid-cols-6">
          <CampoDeTexto
            className="sm:col-span-3"
            rotulo="Código"
            obrigatorio={!novo}
            placeholder={novo ? "Automático" : undefined}
            ajuda={novo ? "Deixe em branco para o sistema numerar (1, 2, 3…). Também serve para bipar." : "Como o produto é chamado no dia a dia. Também serve para bipar."}
            valor={form.codigo}
            aoMudar={mudar("codigo")}
            maxLength={50}
            erro={erros.codigo}
            autoFocus
            enterAvanca
          />
          <CampoDeTexto
            className="sm:col-span-3"
            rotulo="Código de barras"
            ajuda="Bipe a embalagem aqui. O EAN, quando houver."
            valor={form.codigo_barras}
            aoMudar={mudar("codigo_barras")}
            maxLength={20}
            erro={erros.codigo_barras}
            enterAvanca
          />
          <CampoDeTexto className="sm:col-span-6" rotulo="Descrição" obrigatorio valor={form.descricao} aoMudar={mudar("descricao")} maxLength={255} erro={erros.descricao} enterAvanca />
          <CampoDeTexto
            className="sm:col-span-6"
            rotulo="Descrição curta"
            ajuda="Usada onde o espaço é pouco, como no cupom."
            valor={form.descricao_curta}
            aoMudar={mudar("descricao_curta")}
            maxLength={100}
            erro={erros.descricao_curta}
            enterAvanca
          />
          <CampoDeSelecao
            className="sm:col-span-3"
            rotulo="Categoria"
            valor={form.category_id}
            aoMudar={mudar("category_id")}
            vazio="Sem categoria"
            opcoes={opcoesCom(listaDeCategorias.data?.itens, produto?.category_id ?? "", produto?.categoria)}
            erro={erros.category_id}
          />
          <CampoDeSelecao
            className="sm:col-span-3"
            rotulo="Marca"
            valor={form.brand_id}
            aoMudar={mudar("brand_id")}
            vazio="Sem marca"
            opcoes={opcoesCom(listaDeMarcas.data?.itens, produto?.brand_id ?? "", produto?.marca)}
            erro={erros.brand_id}
          />
          <CampoDeSelecao
            className="sm:col-span-2"
            rotulo="Tipo"
            valor={form.tipo === "SIMPLES" ? "" : form.tipo}
            aoMudar={(t) => mudar("tipo")(t || "SIMPLES")}
            vazio="Simples"
            opcoes={TIPOS.filter((t) => t.valor !== "SIMPLES").concat(TIPOS.some((t) => t.valor === form.tipo) ? [] : [{ valor: form.tipo, rotulo: form.tipo }])}
            erro={erros.tipo}
          />
          <CampoDeSelecao
            className="sm:col-span-2"
            rotulo="Unidade"
            valor={form.unidade === "UN" ? "" : form.unidade}
            aoMudar={(t) => mudar("unidade")(t || "UN")}
            vazio="UN"
            opcoes={UNIDADES.filter((u) => u !== "UN")
              .concat(UNIDADES.includes(form.unidade) ? [] : [form.unidade])
              .map((u) => ({ valor: u, rotulo: u }))}
            erro={erros.unidade}
          />
          {componentes && <ComponentesDoKit itens={form.itens_kit} erro={erros.itens_kit} aoMudar={mudar("itens_kit")} />}
          {estoqueInicial &&
            numerico("estoque_inicial", "Estoque inicial", {
              className: "sm:col-span-2",
              placeholder: "0",
              ajuda: "Quanto já tem na loja. Entra no estoque pelo preço de custo ao salvar.",
            })}
          <CaixaDeMarcar className="sm:col-span-3" rotulo="Vendido por peso" ajuda="A quantidade aceita casas decimais, como 0,750 kg." marcado={form.pesavel} aoMudar={mudar("pesavel")} />
          <CaixaDeMarcar className="sm:col-span-3" rotulo="Produto ativo" ajuda="Inativo some da busca do PDV, mas continua no histórico." marcado={form.ativo} aoMudar={mudar("ativo")} />
        </div>

        <div hidden={aba !== 1} className="grid gap-4 sm:grid-cols-3">
          <CampoDeTexto rotulo="Preço de custo" numerico ajuda="A compra atualiza o custo médio sozinha." valor={form.preco_custo} aoMudar={mudarPreco("preco_custo")} erro={erros.preco_custo} enterAvanca />
          <CampoDeTexto
            rotulo="Margem (%)"
            numerico
            ajuda="Sobre o custo. Com o custo preenchido, calcula o preço de venda."
            valor={form.margem_lucro}
            aoMudar={mudarPreco("margem_lucro")}
            erro={erros.margem_lucro}
            enterAvanca
          />
          <CampoDeTexto
            rotulo="Preço de venda"
            obrigatorio
            numerico
            ajuda="Mudou o preço à mão? A margem se ajusta ao novo valor."
            valor={form.preco_venda}
            aoMudar={mudarPreco("preco_venda")}
            erro={erros.preco_venda}
            enterAvanca
          />
          <p role="status" className={"sm:col-span-3 text-[15px] " + (lucro?.startsWith("Preço") ? "text-red-600" : "text-emerald-700 dark:text-emerald-400")}>
            {lucro}
          </p>
          {numerico("preco_promocional", "Preço promocional", { ajuda: "Quando preenchido e ligado, é ele que o PDV cobra." })}
          <CaixaDeMarcar
            className="sm:col-span-2 self-center"
            rotulo="Promoção ligada"
            ajuda="Desligue para voltar ao preço de venda sem perder o preço promocional."
            marcado={form.promocao_ativa}
            aoMudar={mudar("promocao_ativa")}
          />
        </div>

        <div hidden={aba !== 2} className="grid gap-4 sm:grid-cols-2">
          {numerico("estoque_minimo", "Estoque mínimo", { ajuda: "Abaixo disso o produto entra no alerta do painel." })}
          {numerico("estoque_maximo", "Estoque máximo", { ajuda: "Referência para a compra. Opcional." })}
          <CaixaDeMarcar
            className="sm:col-span-2"
            rotulo="Controla estoque"
            ajuda="Desmarque para serviços e itens sem saldo — sem isto, a venda é recusada por falta de estoque."
            marcado={form.controla_estoque}
            aoMudar={mudar("controla_estoque")}
          />
          <p className="sm:col-span-2 rounded-md bg-slate-100 px-4 py-3 text-[15px] text-slate-700 dark:bg-slate-800 dark:text-slate-300">
            {novo
              ? "O saldo de partida vai no campo Estoque inicial, na aba Geral. Depois do cadastro, a quantidade muda pelas entradas, vendas e ajustes."
              : "A quantidade em estoque não se edita aqui: ela vem das entradas, das vendas e dos ajustes, para que todo saldo tenha um movimento que o explique."}
          </p>
        </div>

        <div hidden={aba !== 3} className="grid gap-4 sm:grid-cols-6">
          <div className="alerta-aviso sm:col-span-6">
            <div>
            <p className="font-medium">NCM é obrigatório para emitir nota.</p>
            <p className="mt-1 text-[13px]">
              No Simples Nacional e no MEI, CFOP, CSOSN e CST de PIS/COFINS em branco usam a tributação padrão da empresa (Fiscal &gt; Tributação) — preencha só o que for
              diferente, como produto isento ou monofásico. Nos outros regimes, quem informa é a contabilidade.
            </p>
            </div>
          </div>
          <div className="sm:col-span-6">
            <CampoDeTexto
              rotulo="NCM"
              placeholder="8 dígitos"
              inputMode="numeric"
              transformar={(t) => t.replace(/\D/g, "")}
              maxLength={8}
              valor={form.ncm}
              aoMudar={mudar("ncm")}
              erro={erros.ncm}
              enterAvanca
              depois={
                <button type="button" className="botao-secundario shrink-0" onClick={() => setBuscandoNcm(true)}>
                  <Search className="size-4" aria-hidden /> Buscar NCM
                </button>
              }
            />
            <VerificacaoDeNcm codigo={form.ncm} />
            <ConselhoDeCest ncm={form.ncm} descricao={form.descricao} cestDigitado={form.cest} aoUsar={mudar("cest")} />
          </div>
          <CampoDeTexto
            className="sm:col-span-2"
            rotulo="CEST"
            inputMode="numeric"
            transformar={(t) => t.replace(/\D/g, "")}
            maxLength={7}
            ajuda="Só se o NCM estiver no Convênio ICMS 142/2018 (com ou sem ST); fora dele, deixe vazio"
            valor={form.cest}
            aoMudar={mudar("cest")}
            erro={erros.cest}
            enterAvanca
          />
          <CampoDeTexto
            className="sm:col-span-2"
            rotulo="CFOP padrão"
            placeholder="padrão"
            inputMode="numeric"
            transformar={(t) => t.replace(/\D/g, "")}
            maxLength={4}
            valor={form.cfop_padrao}
            aoMudar={mudar("cfop_padrao")}
            erro={erros.cfop_padrao}
            enterAvanca
          />
          <CampoDeSelecao
            className="sm:col-span-2"
            rotulo="Origem"
            valor={form.origem}
            aoMudar={mudar("origem")}
            vazio="0 — Nacional"
            opcoes={ORIGENS.map((rotulo, i) => ({ valor: String(i), rotulo }))}
            erro={erros.origem}
          />
          <CampoDeTexto className="sm:col-span-2" rotulo="CST do ICMS" ajuda="Regime normal" maxLength={3} valor={form.cst_icms} aoMudar={mudar("cst_icms")} erro={erros.cst_icms} enterAvanca />
          <CampoDeTexto className="sm:col-span-2" rotulo="CSOSN" placeholder="padrão" ajuda="Simples Nacional" maxLength={4} valor={form.csosn} aoMudar={mudar("csosn")} erro={erros.csosn} enterAvanca />
          {numerico("aliquota_icms", "Alíquota do ICMS", { className: "sm:col-span-2", ajuda: "Em %" })}
          <CampoDeTexto className="sm:col-span-2" rotulo="CST do PIS" placeholder="padrão" maxLength={2} valor={form.cst_pis} aoMudar={mudar("cst_pis")} erro={erros.cst_pis} enterAvanca />
          <CampoDeTexto className="sm:col-span-2" rotulo="CST do COFINS" placeholder="padrão" maxLength={2} valor={form.cst_cofins} aoMudar={mudar("cst_cofins")} erro={erros.cst_cofins} enterAvanca />
          <div className="hidden sm:col-span-2 sm:block" />
          {numerico("aliquota_pis", "Alíquota do PIS", { className: "sm:col-span-2" })}
          {numerico("aliquota_cofins", "Alíquota do COFINS", { className: "sm:col-span-2" })}
        </div>

        {caixaDeErro && (
          <div className="mt-5">
            <AlertaDeErro>{caixaDeErro}</AlertaDeErro>
          </div>
        )}
        <RodapeDoDialogo>
          <p className="mr-auto self-center text-sm text-slate-500 dark:text-slate-400">
            {faltaObrigatorio
              ? novo
                ? "Descrição e preço de venda são obrigatórios."
                : "Código, descrição e preço de venda são obrigatórios."
              : locais.itens_kit
                ? locais.itens_kit + "."
                : "Tudo pronto para salvar."}
          </p>
          {produto && (
            <Permitido pode="products.delete">
              <button
                type="button"
                className="botao-perigo"
                disabled={excluir.isPending || salvar.isPending}
                onClick={() => {
                  if (window.confirm('Excluir o produto "' + produto.descricao + '"?')) excluir.mutate(produto.id);
                }}
              >
                <Trash2 className="size-4" aria-hidden /> Excluir produto
              </button>
            </Permitido>
          )}
          <button type="button" className="botao-secundario" disabled={salvar.isPending} onClick={aoFechar}>
            Cancelar
          </button>
          <button type="submit" className="botao-primario" disabled={bloqueado}>
            {salvar.isPending && <Loader2 className="size-4 animate-spin" aria-hidden />}
            {novo ? "Cadastrar produto" : "Salvar alterações"}
          </button>
        </RodapeDoDialogo>
      </form>
      <BuscaDeNcm aberta={buscandoNcm} inicial={form.descricao} aoFechar={() => setBuscandoNcm(false)} aoEscolher={mudar("ncm")} />
    </Dialogo>
  );
}
