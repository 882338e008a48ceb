import { clienteApi } from "../api/cliente";

export interface StatusDaNuvem {
  ligada: boolean;
  pendentes: number;
  rejeitadas: number;
  ultimo_envio_em: string | null;
  ultimo_erro: string | null;
  ultimo_erro_em: string | null;
  empresa_codigo: string | null;
  empresa_nome: string | null;
}

export interface ConfiguracaoDaNuvem {
  configurada: boolean;
  url: string;
  tem_chave: boolean;
  ativo: boolean;
  updated_at?: string;
  origem: "tela" | "env" | "nenhuma";
}

export interface Conexao {
  codigo: string;
  nome: string;
  nova: boolean;
}

export interface AcessoAoApp {
  user_id: string;
  nome: string;
  username: string;
  permissoes: string[];
  ativo: boolean;
  liberado: boolean;
}

/** The app permissions the screen offers, in display order; `acao` marks what the app asks of the shop. */
export const PERMISSOES_DO_APP: { codigo: string; rotulo: string; dica: string; acao: boolean }[] = [
  { codigo: "mobile.dashboard", rotulo: "Painel", dica: "Faturamento do dia e do mês, gráficos e ranking de vendedores", acao: false },
  { codigo: "mobile.vendas.ler", rotulo: "Vendas", dica: "Lista e detalhe de cada venda", acao: false },
  { codigo: "mobile.produtos.ler", rotulo: "Produtos", dica: "Preço, promoção, custo e margem", acao: false },
  { codigo: "mobile.estoque.ler", rotulo: "Estoque", dica: "Saldo, estoque baixo, valor em estoque e movimentações", acao: false },
  { codigo: "mobile.clientes.ler", rotulo: "Clientes", dica: "Contato e histórico de compras", acao: false },
  { codigo: "mobile.relatorios.ler", rotulo: "Relatórios", dica: "Relatório de vendas com lucro, em PDF ou planilha", acao: false },
  { codigo: "mobile.caixa.ler", rotulo: "Caixa", dica: "Caixas abertos, operador e totais; sobra ou falta no fechamento", acao: false },
  { codigo: "mobile.financeiro.ler", rotulo: "Financeiro", dica: "Contas a pagar e a receber do dia e clientes em atraso", acao: false },
  {
    codigo: "mobile.vendas.cancelar",
    rotulo: "Cancelar vendas",
    dica: "Pede à loja o cancelamento de uma venda, com motivo. Precisa também poder cancelar no PDV",
    acao: true,
  },
  {
    codigo: "mobile.produtos.preco",
    rotulo: "Mudar preços",
    dica: "Pede à loja um preço novo ou uma promoção. Precisa também poder editar produtos no PDV",
    acao: true,
  },
];

/** The label of a permission code; a code the catalogue lacks shows as itself. */
export function rotuloDaPermissao(codigo: string): string {
  return PERMISSOES_DO_APP.find((p) => p.codigo === codigo)?.rotulo ?? codigo;
}

export const apiNuvem = {
  status: () => clienteApi.get<StatusDaNuvem>("/nuvem/status"),
  configuracao: () => clienteApi.get<ConfiguracaoDaNuvem>("/nuvem/config"),
  salvarConfiguracao: (c: { url: string; chave: string; ativo: boolean }) =>
    clienteApi.put<ConfiguracaoDaNuvem>("/nuvem/config", c),
  removerConfiguracao: () => clienteApi.delete("/nuvem/config"),
  conectar: (novoCodigo: boolean) => clienteApi.post<Conexao>("/nuvem/conectar", { novo_codigo: novoCodigo }),
  acessos: () => clienteApi.get<AcessoAoApp[]>("/nuvem/usuarios"),
  habilitar: (usuario: string, corpo: { senha: string; permissoes: string[]; ativo: boolean }) =>
    clienteApi.put<AcessoAoApp>(`/nuvem/usuarios/${usuario}`, corpo),
  remover: (usuario: string) => clienteApi.delete(`/nuvem/usuarios/${usuario}`),
};
