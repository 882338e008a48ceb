import { registrarTelas } from "./layout/menu";

// Every screen of this build, by its menu path; a path left out stays out of menu and routes.
registrarTelas({
  "/": () => import("./painel/Painel"),
  "/produtos": () => import("./cadastros/produtos/Produtos"),
  "/clientes": () => import("./cadastros/pessoas/CadastroDePessoas").then((m) => ({ default: m.Clientes })),
  "/fornecedores": () => import("./cadastros/pessoas/CadastroDePessoas").then((m) => ({ default: m.Fornecedores })),
  "/estoque": () => import("./estoque/TelaDeEstoque"),
  "/compras": () => import("./compras/Compras"),
  "/financeiro": () => import("./financeiro/Financeiro"),
  "/fiscal": () => import("./fiscal/TelaFiscal"),
  "/pdv": () => import("./pdv/PDV"),
  "/vendas": () => import("./vendas/Vendas"),
  "/caixa": () => import("./caixa/Caixa"),
  "/relatorios": () => import("./relatorios/Relatorios"),
  "/configuracoes": () => import("./configuracoes/TelaDeConfiguracoes"),
});
