import { useQuery } from "@tanstack/react-query";
import { mensagemDeErro } from "../api/erros";
import { AlertaDeErro, Espera } from "../componentes/comuns";
import { formatarData } from "../formatadores";
import { usePode } from "../sessao/sessao";
import { apiFinanceira, emAberto, type Carteira, type Status } from "./api";
import BaixaDeTitulo from "./BaixaDeTitulo";
import { centavos, moeda } from "./dinheiro";
import { useBaixa } from "./useBaixa";

const ROTULO: Record<Status, string> = { ABERTO: "Em aberto", PARCIAL: "Parcial", QUITADO: "Pago", CANCELADO: "Cancelado" };

/** The titles of one purchase (PAGAR) or sale (RECEBER), with their settlement. */
export default function TitulosDaOrigem({ carteira, origemId }: { carteira: Carteira; origemId: string }) {
  const pode = usePode();
  const podeLer = pode("financial.read");
  const baixa = useBaixa(carteira);
  const consulta = useQuery({
    queryKey: ["financeiro", "origem", carteira, origemId],
    queryFn: () => apiFinanceira.listar(carteira, { page: 1, limit: 100, origem_id: origemId }),
    enabled: podeLer,
  });
  if (!podeLer) return null;
  const pagar = carteira === "PAGAR";
  const todos = consulta.data?.itens ?? [];
  const vivos = todos.filter((t) => t.status !== "CANCELADO");
  const mostrados = vivos.length > 0 ? vivos : todos;

  return (
    <section aria-label={pagar ? "Contas a pagar desta compra" : "Contas a receber desta venda"} className="space-y-3">
      <h2 className="text-lg font-semibold">{pagar ? "Contas a pagar desta compra" : "Contas a receber desta venda"}</h2>
      {consulta.isPending ? (
        <Espera linhas={2} />
      ) : consulta.isError ? (
        <AlertaDeErro>{mensagemDeErro(consulta.error)}</AlertaDeErro>
      ) : mostrados.length === 0 ? (
        <p className="text-slate-600">
          {pagar ? "Esta compra não gerou conta a pagar." : "Esta venda foi paga na hora e não gerou conta a receber."}
        </p>
      ) : (
        <table className="w-full text-sm">
          <thead>
            <tr className="text-left text-slate-500">
              <th>Parcela</th>
              <th>Vencimento</th>
              <th className="text-right">Valor</th>
              <th className="text-right">Falta</th>
              <th>Situação</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {mostrados.map((t) => (
              <tr key={t.id} className="border-t border-slate-200">
                <td>
                  {t.parcela}/{t.total_parcelas}
                </td>
                <td className={t.vencido ? "font-semibold text-red-700" : undefined}>{formatarData(t.vencimento)}</td>
                <td className="text-right tabular-nums">{moeda(centavos(t.valor_original))}</td>
                <td className="text-right tabular-nums">{emAberto(t) ? moeda(centavos(t.saldo)) : "—"}</td>
                <td>{ROTULO[t.status]}</td>
                <td className="text-right">
                  {emAberto(t) && pode("financial.settle") && (
                    <button type="button" className="botao-secundario h-8" onClick={() => baixa.abrir(t)}>
                      {pagar ? "Registrar pagamento" : "Registrar recebimento"}
                    </button>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <BaixaDeTitulo
        titulo={baixa.titulo}
        carteira={carteira}
        aoFechar={baixa.fechar}
        aoConfirmar={(c) => void baixa.confirmar(c)}
        ocupado={baixa.ocupado}
        erro={baixa.erro}
      />
    </section>
  );
}
