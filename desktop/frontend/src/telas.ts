import { registrarTelas } from "./layout/menu";

// Every screen of this build, by its menu path; a path left out stays out of menu and routes.
registrarTelas({
  "/estoque": () => import("./estoque/TelaDeEstoque"),
  "/configuracoes": () => import("./configuracoes/TelaDeConfiguracoes"),
  "/produtos": () => import("./cadastros/produtos/Produtos"),
  "/clientes": () => import("./cadastros/pessoas/CadastroDePessoas").then((m) => ({ default: m.Clientes })),
  "/fornecedores": () => import("./cadastros/pessoas/CadastroDePessoas").then((m) => ({ default: m.Fornecedores })),
});
