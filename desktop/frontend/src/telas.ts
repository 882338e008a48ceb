import { registrarTelas } from "./layout/menu";

// Every screen of this build, by its menu path; a path left out stays out of menu and routes.
registrarTelas({
  "/estoque": () => import("./estoque/TelaDeEstoque"),
  "/configuracoes": () => import("./configuracoes/TelaDeConfiguracoes"),
  "/financeiro": () => import("./financeiro/Financeiro"),
  "/compras": () => import("./compras/Compras"),
});
