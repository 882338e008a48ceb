import { useEffect, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { clienteApi } from "../api/cliente";
import { camposDoErro, mensagemDeErro } from "../api/erros";
import { AlertaDeErro, CampoDeSelecao, CampoDeTexto } from "../componentes/comuns";
import { Dialogo, RodapeDoDialogo } from "../componentes/Dialogo";
import { dataIso, formatarData } from "../formatadores";
import { apiFinanceira, renovarConsultas, type Carteira, type CorpoDoLancamento } from "./api";
import { centavosDigitados, decimal, moeda, somarMeses } from "./dinheiro";

type Vezes = "UMA" | "PARCELADO" | "REPETIR";

interface Parceiro {
  id: string;
  nome: string;
}

/** "Conta a pagar" / "Conta a receber": one title, instalments or a monthly repetition. */
export default function NovaConta({ carteira, aoFechar }: { carteira: Carteira | null; aoFechar: () => void }) {
  const cache = useQueryClient();
  const [descricao, setDescricao] = useState("");
  const [valor, setValor] = useState("");
  const [vencimento, setVencimento] = useState(dataIso());
  const [categoria, setCategoria] = useState("");
  const [parceiro, setParceiro] = useState("");
  const [vezes, setVezes] = useState<Vezes>("UMA");
  const [contagem, setContagem] = useState("2");
  const [documento, setDocumento] = useState("");
  const [observacao, setObservacao] = useState("");
  const [enviando, setEnviando] = useState(false);
  const [falha, setFalha] = useState<string | null>(null);
  const [campos, setCampos] = useState<Record<string, string>>({});

  useEffect(() => {
    if (!carteira) return;
    setDescricao("");
    setValor("");
    setVencimento(dataIso());
    setCategoria("");
    setParceiro("");
    setVezes("UMA");
    setContagem("2");
    setDocumento("");
    setObservacao("");
    setFalha(null);
    setCampos({});
  }, [carteira]);

  const pagar = carteira === "PAGAR";
  const tipo = pagar ? "DESPESA" : "RECEITA";
  const categorias = useQuery({
    queryKey: ["financeiro", "categorias", "ativas"],
    queryFn: () => apiFinanceira.categorias(true),
    enabled: !!carteira,
    staleTime: 5 * 60_000,
  });
  const rotaParceiros = pagar ? "/fornecedores" : "/clientes";
  const parceiros = useQuery({
    queryKey: ["financeiro", "parceiros", rotaParceiros],
    queryFn: () => clienteApi.listar<Parceiro>(rotaParceiros, { params: { limit: 200, ativo: "true" } }),
    enabled: !!carteira,
    staleTime: 5 * 60_000,
    retry: false,
  });

  const cv = centavosDigitados(valor);
  const n = Math.min(60, Math.max(2, Number.parseInt(contagem, 10) || 2));
  const valido = descricao.trim().length >= 2 && cv !== null && cv > 0 && vencimento !== "";
  let previa = "";
  if (valido && cv !== null && vezes !== "UMA") {
    const ultima = formatarData(somarMeses(vencimento, n - 1));
    const primeira = formatarData(vencimento);
    previa =
      vezes === "PARCELADO"
        ? `${n} parcelas de ${moeda(Math.floor(cv / n))}, de ${primeira} a ${ultima}`
        : `${n} contas de ${moeda(cv)}, de ${primeira} a ${ultima} — total ${moeda(cv * n)}`;
  }

  const lancar = async () => {
    if (!carteira || !valido || cv === null || enviando) return;
    const corpo: CorpoDoLancamento = { descricao: descricao.trim(), valor: decimal(cv), vencimento };
    if (categoria) corpo.category_id = categoria;
    if (parceiro) corpo.parceiro_id = parceiro;
    if (documento.trim()) corpo.documento = documento.trim();
    if (observacao.trim()) corpo.observacao = observacao.trim();
    if (vezes === "PARCELADO") corpo.parcelas = n;
    if (vezes === "REPETIR") corpo.repetir = n;
    setEnviando(true);
    setFalha(null);
    setCampos({});
    try {
      await apiFinanceira.lancar(carteira, corpo);
      renovarConsultas(cache);
      aoFechar();
    } catch (e) {
      const c = camposDoErro(e);
      if (Object.keys(c).length > 0) setCampos(c);
      if (!c.descricao && !c.valor) setFalha(mensagemDeErro(e));
    } finally {
      setEnviando(false);
    }
  };

  return (
    <Dialogo
      titulo={pagar ? "Nova conta a pagar" : "Nova conta a receber"}
      descricao={
        pagar
          ? "Luz, aluguel, salário, fornecedor sem nota: o que a loja vai pagar."
          : "Serviço prestado, venda fora do PDV, empréstimo: o que a loja vai receber."
      }
      aberto={!!carteira}
      aoFechar={() => !enviando && aoFechar()}
    >
      <form
        className="grid gap-3 sm:grid-cols-2"
        onSubmit={(e) => {
          e.preventDefault();
          void lancar();
        }}
      >
        <CampoDeTexto
          className="sm:col-span-2"
          rotulo="Descrição "
          obrigatorio
          valor={descricao}
          aoMudar={setDescricao}
          maxLength={255}
          placeholder={pagar ? "Ex.: Conta de luz" : "Ex.: Conserto de balança"}
          erro={campos.descricao}
        />
        <CampoDeTexto
          rotulo={vezes === "PARCELADO" ? "Valor total" : "Valor"}
          obrigatorio
          valor={valor}
          aoMudar={setValor}
          numerico
          placeholder="0,00"
          erro={campos.valor ?? (valor.trim() !== "" && cv === null ? "Valor inválido" : undefined)}
        />
        <CampoDeTexto
          rotulo={vezes === "REPETIR" ? "1º vencimento" : "Vencimento"}
          obrigatorio
          tipo="date"
          valor={vencimento}
          aoMudar={setVencimento}
        />
        <CampoDeSelecao
          rotulo="Categoria"
          valor={categoria}
          aoMudar={setCategoria}
          vazio="Sem categoria"
          opcoes={(categorias.data?.itens ?? [])
            .filter((c) => c.tipo === tipo && c.ativo)
            .map((c) => ({ valor: c.id, rotulo: c.nome }))}
        />
        <CampoDeSelecao
          rotulo={pagar ? "Fornecedor" : "Cliente"}
          valor={parceiro}
          aoMudar={setParceiro}
          vazio={pagar ? "Nenhum fornecedor" : "Nenhum cliente"}
          opcoes={(parceiros.data?.itens ?? []).map((x) => ({ valor: x.id, rotulo: x.nome }))}
        />
        <CampoDeSelecao
          rotulo="Quantas vezes"
          valor={vezes}
          aoMudar={(v) => setVezes(v as Vezes)}
          vazio={false}
          opcoes={[
            { valor: "UMA", rotulo: "Uma vez" },
            { valor: "PARCELADO", rotulo: "Parcelado" },
            { valor: "REPETIR", rotulo: "Repetir todo mês" },
          ]}
        />
        {vezes !== "UMA" && (
          <CampoDeTexto
            rotulo={vezes === "PARCELADO" ? "parcelas" : "meses"}
            valor={contagem}
            aoMudar={(v) => setContagem(v.replace(/\D/g, ""))}
            inputMode="numeric"
          />
        )}
        <CampoDeTexto rotulo="Documento" valor={documento} aoMudar={setDocumento} maxLength={50} placeholder="Nº da fatura" />
        <CampoDeTexto rotulo="Observação" valor={observacao} aoMudar={setObservacao} maxLength={1000} />
        {previa && (
          <p className="text-sm text-slate-700 sm:col-span-2" data-testid="previa">
            {previa}
          </p>
        )}
        {falha && (
          <div className="sm:col-span-2">
            <AlertaDeErro>{falha}</AlertaDeErro>
          </div>
        )}
        <div className="sm:col-span-2">
          <RodapeDoDialogo>
            <button type="button" className="botao-secundario" disabled={enviando} onClick={aoFechar}>
              Cancelar
            </button>
            <button type="submit" className="botao-primario" disabled={!valido || enviando}>
              Lançar
            </button>
          </RodapeDoDialogo>
        </div>
      </form>
    </Dialogo>
  );
}
