import type { Opcao } from "../componentes/comuns";

export const REGIMES: Opcao[] = [
  { valor: "SIMPLES_NACIONAL", rotulo: "Simples Nacional" },
  { valor: "SIMPLES_NACIONAL_EXCESSO", rotulo: "Simples Nacional — excesso de sublimite" },
  { valor: "LUCRO_PRESUMIDO", rotulo: "Lucro Presumido" },
  { valor: "LUCRO_REAL", rotulo: "Lucro Real" },
  { valor: "MEI", rotulo: "MEI" },
];

export const OPCOES_DE_CRT: Opcao[] = [
  { valor: "1", rotulo: "1 — Simples Nacional" },
  { valor: "2", rotulo: "2 — Simples Nacional, excesso de sublimite" },
  { valor: "3", rotulo: "3 — Regime normal" },
  { valor: "4", rotulo: "4 — MEI" },
];

/** The CRT the company form puts in when a regime is chosen. */
export const CRT_DO_REGIME: Record<string, string> = {
  SIMPLES_NACIONAL: "1",
  MEI: "4",
  SIMPLES_NACIONAL_EXCESSO: "2",
  LUCRO_PRESUMIDO: "3",
  LUCRO_REAL: "3",
};

const MODULOS: Record<string, string> = {
  audit: "Auditoria",
  branches: "Filiais",
  brands: "Marcas",
  cash: "Caixa",
  categories: "Categorias",
  companies: "Empresa",
  customers: "Clientes",
  dashboard: "Painel",
  financial: "Financeiro",
  fiscal: "Fiscal",
  inventory: "Estoque",
  products: "Produtos",
  purchases: "Compras",
  reports: "Relatórios",
  roles: "Perfis e permissões",
  sales: "Vendas",
  suppliers: "Fornecedores",
  users: "Usuários",
};

export function rotuloDoModulo(modulo: string): string {
  return MODULOS[modulo] ?? modulo;
}

const ACOES: Record<string, { rotulo: string; marcada?: boolean }> = {
  CREATE: { rotulo: "Criação" },
  UPDATE: { rotulo: "Alteração" },
  DELETE: { rotulo: "Exclusão", marcada: true },
  LOGIN: { rotulo: "Entrada" },
  LOGOUT: { rotulo: "Saída" },
  LOGIN_FAILED: { rotulo: "Entrada recusada", marcada: true },
  PASSWORD_CHANGED: { rotulo: "Senha alterada" },
  BRANCH_SWITCHED: { rotulo: "Troca de filial" },
  READ: { rotulo: "Consulta" },
  CANCEL: { rotulo: "Cancelamento", marcada: true },
  RETURN: { rotulo: "Devolução" },
  STOCK_ADJUST: { rotulo: "Ajuste de estoque", marcada: true },
  CASH_OPEN: { rotulo: "Abertura de caixa" },
  CASH_CLOSE: { rotulo: "Fechamento de caixa" },
  CASH_WITHDRAWAL: { rotulo: "Sangria", marcada: true },
  FINANCIAL_SETTLE: { rotulo: "Baixa financeira" },
  FISCAL_EMISSION: { rotulo: "Emissão fiscal" },
  AUDIT_PURGE: { rotulo: "Expurgo da auditoria", marcada: true },
};

export const OPCOES_DE_ACAO: Opcao[] = Object.entries(ACOES).map(([valor, a]) => ({ valor, rotulo: a.rotulo }));

export function rotuloDaAcao(acao: string): string {
  return ACOES[acao]?.rotulo ?? acao;
}

export function acaoMarcada(acao: string): boolean {
  return !!ACOES[acao]?.marcada;
}
