import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { clienteApi } from "../api/cliente";
import { mensagemDeErro } from "../api/erros";
import { AlertaDeErro, CampoDeTexto, Espera } from "../componentes/comuns";
import { Dialogo } from "../componentes/Dialogo";

export interface ProdutoEscolhido {
  id: string;
  codigo: string;
  descricao: string;
  unidade: string;
  controla_estoque: boolean;
  preco_custo: string | number | null;
}

/** The product search: name, code or barcode; gives the chosen product. */
export default function BuscaDeProdutos(p: {
  aberto: boolean;
  aoFechar: () => void;
  aoEscolher: (produto: ProdutoEscolhido) => void;
  termoInicial?: string;
}) {
  const [termo, setTermo] = useState(p.termoInicial ?? "");
  const busca = termo.trim();
  const consulta = useQuery({
    queryKey: ["produtos", "busca", busca],
    queryFn: () => clienteApi.listar<ProdutoEscolhido>("/produtos", { params: { search: busca, limit: 20, ativo: true } }),
    enabled: p.aberto && busca.length >= 2,
  });
  return (
    <Dialogo titulo="Buscar produto" aberto={p.aberto} aoFechar={p.aoFechar}>
      <CampoDeTexto rotulo="Nome, código ou código de barras" valor={termo} aoMudar={setTermo} autoFocus />
      <div className="mt-4">
        {busca.length < 2 ? (
          <p className="text-slate-600">Digite ao menos duas letras para buscar.</p>
        ) : consulta.isPending ? (
          <Espera linhas={2} />
        ) : consulta.isError ? (
          <AlertaDeErro>{mensagemDeErro(consulta.error)}</AlertaDeErro>
        ) : consulta.data.itens.length === 0 ? (
          <p className="text-slate-600">Nenhum produto encontrado.</p>
        ) : (
          <ul className="divide-y divide-slate-200">
            {consulta.data.itens.map((x) => (
              <li key={x.id}>
                <button
                  type="button"
                  className="w-full py-2 text-left hover:bg-slate-50"
                  onClick={() => {
                    p.aoEscolher(x);
                    p.aoFechar();
                  }}
                >
                  <span className="font-medium">{x.descricao}</span>
                  <span className="ml-2 text-sm text-slate-500">
                    {x.codigo} · {x.unidade}
                  </span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </Dialogo>
  );
}
