import { beforeEach, describe, expect, it } from "vitest";
import { render, screen } from "@testing-library/react";
import { Package, Receipt, ShoppingCart, Settings, Wallet, BarChart3 } from "lucide-react";
import { estadoDoTerminal } from "../sessao/estadoDoTerminal";
import type { EntradaDoMenu } from "../layout/menu";
import { usuarioDaTela } from "../testes/usuario";
import { ModulosDoComputador } from "./SecaoSistema";

const tela = () => Promise.resolve({ default: () => null });
const entradas: EntradaDoMenu[] = [
  { rotulo: "PDV", caminho: "/pdv", permissao: "sales.create", icone: ShoppingCart, tela },
  { rotulo: "Vendas", caminho: "/vendas", permissao: "sales.read", icone: Receipt, tela },
  { rotulo: "Caixa", caminho: "/caixa", permissao: "cash.read", icone: Wallet, tela },
  { rotulo: "Produtos", caminho: "/produtos", permissao: "products.read", icone: Package, tela },
  { rotulo: "Relatórios", caminho: "/relatorios", permissao: "reports.read", icone: BarChart3, tela },
  { rotulo: "Configurações", caminho: "/configuracoes", icone: Settings, tela },
];

describe("módulos deste computador", () => {
  beforeEach(() => estadoDoTerminal.getState().definir("terminal", null));

  it("num terminal sem lista parte do padrão e grava a escolha no navegador", async () => {
    const u = usuarioDaTela();
    render(<ModulosDoComputador entradas={entradas} />);
    expect(screen.getByText(/Este computador é um terminal \(caixa da loja\)\. Por padrão mostra só PDV/)).toBeInTheDocument();
    expect(screen.queryByLabelText("Configurações")).toBeNull();
    expect(screen.getByLabelText("Relatórios")).not.toBeChecked();
    expect(screen.getByLabelText("PDV")).toBeChecked();
    expect(screen.getByRole("button", { name: "Salvar módulos" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Voltar ao padrão" })).toBeDisabled();

    await u.click(screen.getByLabelText("Relatórios"));
    await u.click(screen.getByRole("button", { name: "Salvar módulos" }));
    expect(await screen.findByText("Salvo. O menu já mudou.")).toBeInTheDocument();
    expect(JSON.parse(localStorage.getItem("tivra.modulos")!)).toEqual(["/pdv", "/vendas", "/caixa", "/produtos", "/relatorios"]);
    expect(estadoDoTerminal.getState().modulos).toContain("/relatorios");

    await u.click(screen.getByRole("button", { name: "Voltar ao padrão" }));
    expect(await screen.findByText("Salvo. O menu já mudou.")).toBeInTheDocument();
    expect(localStorage.getItem("tivra.modulos")).toBeNull();
    expect(estadoDoTerminal.getState().modulos).toBeNull();
    expect(screen.getByLabelText("Relatórios")).not.toBeChecked();
  });

  it("com nada marcado não deixa salvar", async () => {
    const u = usuarioDaTela();
    render(<ModulosDoComputador entradas={entradas} />);
    for (const r of ["PDV", "Vendas", "Caixa", "Produtos"]) await u.click(screen.getByLabelText(r));
    expect(screen.getByText("Marque ao menos um módulo.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Salvar módulos" })).toBeDisabled();
  });
});
