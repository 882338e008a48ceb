import type { ComponentType } from "react";
import {
  ArrowLeftRight,
  BarChart3,
  Boxes,
  FileText,
  LayoutDashboard,
  Package,
  Receipt,
  Settings,
  ShoppingCart,
  Truck,
  Users,
  Wallet,
  Warehouse,
  type LucideIcon,
} from "lucide-react";
import type { Papel } from "../ponte";

export type CarregadorDeTela = () => Promise<{ default: ComponentType }>;

export type Grupo = "Vender" | "Cadastros" | "Estoque" | "Gestão";

export interface EntradaDoMenu {
  rotulo: string;
  caminho: string;
  permissao?: string;
  grupo?: Grupo;
  atalho?: string;
  icone: LucideIcon;
  /** Present only for screens that exist in this build; the others stay out of menu and routes. */
  tela?: CarregadorDeTela;
}

export const GRUPOS: Grupo[] = ["Vender", "Cadastros", "Estoque", "Gestão"];

export const CAMINHO_DAS_CONFIGURACOES = "/configuracoes";

export const ENTRADAS_DO_MENU: EntradaDoMenu[] = [
  { rotulo: "Dashboard", caminho: "/", permissao: "dashboard.read", icone: LayoutDashboard },
  { rotulo: "PDV", caminho: "/pdv", permissao: "sales.create", grupo: "Vender", atalho: "F2", icone: ShoppingCart },
  { rotulo: "Vendas", caminho: "/vendas", permissao: "sales.read", grupo: "Vender", icone: Receipt },
  { rotulo: "Caixa", caminho: "/caixa", permissao: "cash.read", grupo: "Vender", icone: Wallet },
  { rotulo: "Produtos", caminho: "/produtos", permissao: "products.read", grupo: "Cadastros", icone: Package },
  { rotulo: "Clientes", caminho: "/clientes", permissao: "customers.read", grupo: "Cadastros", icone: Users },
  { rotulo: "Fornecedores", caminho: "/fornecedores", permissao: "suppliers.read", grupo: "Cadastros", icone: Truck },
  { rotulo: "Estoque", caminho: "/estoque", permissao: "inventory.read", grupo: "Estoque", icone: Warehouse },
  { rotulo: "Compras", caminho: "/compras", permissao: "purchases.read", grupo: "Estoque", icone: Boxes },
  { rotulo: "Financeiro", caminho: "/financeiro", permissao: "financial.read", grupo: "Gestão", icone: ArrowLeftRight },
  { rotulo: "Fiscal", caminho: "/fiscal", permissao: "fiscal.documents.read", grupo: "Gestão", icone: FileText },
  { rotulo: "Relatórios", caminho: "/relatorios", permissao: "reports.read", grupo: "Gestão", icone: BarChart3 },
  { rotulo: "Configurações", caminho: CAMINHO_DAS_CONFIGURACOES, icone: Settings },
];

/**
 * Screens are attached by the top of the app (telas.ts), so this list never imports a screen
 * and a screen may read the menu without a cycle.
 */
export function registrarTelas(telas: Record<string, CarregadorDeTela>): void {
  for (const e of ENTRADAS_DO_MENU) {
    const tela = telas[e.caminho];
    if (tela) e.tela = tela;
  }
}

export const MODULOS_PADRAO_DO_TERMINAL = ["/pdv", "/vendas", "/caixa", "/produtos"];

/** With a module list in force, the settings stay reachable only for whoever manages users. */
export const PERMISSAO_DAS_CONFIGURACOES_COM_MODULOS = "users.read";

export type Pode = (codigo: string) => boolean;

export function entradasDisponiveis(entradas: EntradaDoMenu[] = ENTRADAS_DO_MENU): EntradaDoMenu[] {
  return entradas.filter((e) => e.tela !== undefined);
}

export function telaDisponivel(caminho: string, entradas: EntradaDoMenu[] = ENTRADAS_DO_MENU): boolean {
  return entradas.some((e) => e.caminho === caminho && e.tela !== undefined);
}

/** The stored list when it has something; else the terminal's default on a terminal; else none. */
export function modulosEmVigor(papel: Papel | null, guardados: string[] | null): string[] | null {
  if (guardados && guardados.length > 0) return guardados;
  if (papel === "terminal") return MODULOS_PADRAO_DO_TERMINAL;
  return null;
}

export function filtrarMenu(entradas: EntradaDoMenu[], pode: Pode, modulos: string[] | null): EntradaDoMenu[] {
  return entradas.filter((e) => {
    if (e.permissao && !pode(e.permissao)) return false;
    if (!modulos) return true;
    if (e.caminho === CAMINHO_DAS_CONFIGURACOES) return pode(PERMISSAO_DAS_CONFIGURACOES_COM_MODULOS);
    return modulos.includes(e.caminho);
  });
}

/** Where the module gate sends the current location, or null to stay. */
export function destinoDoPortao(pathname: string, menuFiltrado: EntradaDoMenu[], modulos: string[] | null): string | null {
  if (!modulos || menuFiltrado.length === 0) return null;
  const segmento = pathname.split("/")[1] ?? "";
  const atual = "/" + segmento;
  if (menuFiltrado.some((e) => e.caminho === atual)) return null;
  return menuFiltrado[0].caminho;
}

/** Where "/" leads a user who may not see the dashboard. */
export function destinoDoInicio(entradas: EntradaDoMenu[], pode: Pode): EntradaDoMenu | undefined {
  return entradas.find((e) => e.caminho !== "/" && (!e.permissao || pode(e.permissao)));
}
