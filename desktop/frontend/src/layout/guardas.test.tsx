import { describe, expect, it, beforeEach } from "vitest";
import { render, screen } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { Settings, ShoppingCart, Package, LayoutDashboard, Receipt } from "lucide-react";
import { novoCacheDeConsultas } from "../api/consultas";
import { estadoDaSessao, type UsuarioDaSessao } from "../sessao/estadoDaSessao";
import { AreaProtegida, GuardaDeRota, Inicio } from "./guardas";
import {
  ENTRADAS_DO_MENU,
  destinoDoInicio,
  destinoDoPortao,
  filtrarMenu,
  modulosEmVigor,
  type EntradaDoMenu,
} from "./menu";

const tela = () => Promise.resolve({ default: () => null });

/** The whole menu as it will be once every screen exists. */
const menuCompleto: EntradaDoMenu[] = ENTRADAS_DO_MENU.map((e) => ({ ...e, tela }));

function usuarioCom(permissions: string[], roles: string[] = ["Caixa"]): UsuarioDaSessao {
  return {
    id: "u1",
    nome: "Bruno Lima",
    email: "bruno@loja.com.br",
    username: "bruno",
    company_id: "c1",
    empresa: "Mercadinho",
    roles,
    permissions,
  };
}

const podeCom = (codigos: string[]) => (c: string) => codigos.includes("*") || codigos.includes(c);
const CAIXA = ["products.read", "customers.read", "customers.create", "sales.read", "sales.create", "cash.read", "cash.open", "cash.close", "cash.supply", "cash.withdrawal", "fiscal.nfce.emit", "inventory.read", "fiscal.documents.read"];

describe("menu", () => {
  it.each([
    ["superusuário no servidor vê tudo", ["*"], null, null, menuCompleto.map((e) => e.caminho)],
    [
      "o perfil Caixa vê só o que pode abrir",
      CAIXA,
      null,
      null,
      ["/pdv", "/vendas", "/caixa", "/produtos", "/clientes", "/estoque", "/fiscal", "/configuracoes"],
    ],
    ["um terminal sem lista mostra os módulos padrão; sem users.read, nada de Configurações", CAIXA, "terminal", null, ["/pdv", "/vendas", "/caixa", "/produtos"]],
    ["com users.read, Configurações fica no terminal", ["*"], "terminal", null, ["/pdv", "/vendas", "/caixa", "/produtos", "/configuracoes"]],
    ["a lista guardada vale mais que o padrão", ["*"], "terminal", ["/financeiro"], ["/financeiro", "/configuracoes"]],
    ["a lista só mostra o que o perfil permite", CAIXA, null, ["/financeiro", "/pdv"], ["/pdv"]],
  ] as const)("%s", (_caso, permissoes, papel, guardados, esperado) => {
    const modulos = modulosEmVigor(papel, guardados ? [...guardados] : null);
    const menu = filtrarMenu(menuCompleto, podeCom([...permissoes]), modulos);
    expect(menu.map((e) => e.caminho)).toEqual(esperado);
  });

  it("entradas de telas que ainda não existem ficam fora", () => {
    const menu = filtrarMenu(
      [
        { rotulo: "PDV", caminho: "/pdv", permissao: "sales.create", icone: ShoppingCart },
        { rotulo: "Configurações", caminho: "/configuracoes", icone: Settings, tela },
      ].filter((e) => e.tela),
      () => true,
      null,
    );
    expect(menu.map((e) => e.rotulo)).toEqual(["Configurações"]);
  });

  it("portão de módulos: redireciona para o primeiro permitido, salvo com o menu vazio", () => {
    const menu = filtrarMenu(menuCompleto, podeCom(CAIXA), modulosEmVigor("terminal", null));
    const modulos = modulosEmVigor("terminal", null);
    expect(destinoDoPortao("/", menu, modulos)).toBe("/pdv");
    expect(destinoDoPortao("/financeiro", menu, modulos)).toBe("/pdv");
    expect(destinoDoPortao("/configuracoes", menu, modulos)).toBe("/pdv");
    expect(destinoDoPortao("/vendas/123", menu, modulos)).toBeNull();
    expect(destinoDoPortao("/financeiro", [], modulos)).toBeNull();
    expect(destinoDoPortao("/financeiro", menu, null)).toBeNull();
  });

  it("início sem dashboard.read vai para a primeira entrada permitida", () => {
    expect(destinoDoInicio(menuCompleto, podeCom(CAIXA))?.caminho).toBe("/pdv");
    expect(destinoDoInicio(menuCompleto, podeCom([]))?.caminho).toBe("/configuracoes");
    const semConfiguracoes = menuCompleto.filter((e) => e.caminho !== "/configuracoes");
    expect(destinoDoInicio(semConfiguracoes, podeCom([]))).toBeUndefined();
  });
});

function Onde() {
  const l = useLocation();
  return <div data-testid="onde">{l.pathname + "|" + ((l.state as { de?: string } | null)?.de ?? "")}</div>;
}

function montar(inicial: string, rotas: React.ReactNode) {
  const cache = novoCacheDeConsultas();
  return render(
    <QueryClientProvider client={cache}>
      <MemoryRouter initialEntries={[inicial]}>
        <Routes>{rotas}</Routes>
      </MemoryRouter>
    </QueryClientProvider>,
  );
}

describe("guardas de rota", () => {
  beforeEach(() => estadoDaSessao.getState().sair());

  it("sem sessão, a área protegida manda para /login lembrando o caminho e a consulta", () => {
    montar(
      "/configuracoes?secao=usuarios",
      <>
        <Route path="/login" element={<Onde />} />
        <Route element={<AreaProtegida />}>
          <Route path="/configuracoes" element={<p>configurações</p>} />
        </Route>
      </>,
    );
    expect(screen.getByTestId("onde").textContent).toBe("/login|/configuracoes?secao=usuarios");
  });

  it("com token e sem resposta de /auth/me, mostra a restauração da sessão", () => {
    estadoDaSessao.getState().entrar({ access_token: "t", refresh_token: "r", usuario: usuarioCom(["*"]) });
    montar(
      "/",
      <Route element={<AreaProtegida />}>
        <Route path="/" element={<p>dentro</p>} />
      </Route>,
    );
    expect(screen.getByText("Restaurando sessão…")).toBeInTheDocument();
    expect(screen.queryByText("dentro")).toBeNull();
  });

  it("a guarda mostra a tela a quem pode e explica a recusa a quem não pode", () => {
    estadoDaSessao.getState().entrar({ access_token: "t", refresh_token: "r", usuario: usuarioCom(CAIXA, ["Caixa", "Estoque"]) });
    montar(
      "/financeiro",
      <>
        <Route path="/financeiro" element={<GuardaDeRota permissao="financial.read"><p>financeiro</p></GuardaDeRota>} />
      </>,
    );
    expect(screen.queryByText("financeiro")).toBeNull();
    expect(screen.getByText("Acesso não liberado")).toBeInTheDocument();
    expect(screen.getByText("financial.read")).toBeInTheDocument();
    expect(screen.getByText("Conectado como Bruno Lima · Caixa, Estoque")).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "Voltar ao início" })).toHaveAttribute("href", "/");
  });

  it("com a permissão, a guarda deixa passar", () => {
    estadoDaSessao.getState().entrar({ access_token: "t", refresh_token: "r", usuario: usuarioCom(["*"]) });
    montar("/x", <Route path="/x" element={<GuardaDeRota permissao="financial.read"><p>financeiro</p></GuardaDeRota>} />);
    expect(screen.getByText("financeiro")).toBeInTheDocument();
  });

  it("o início leva quem não vê o dashboard à primeira tela permitida", () => {
    estadoDaSessao.getState().entrar({ access_token: "t", refresh_token: "r", usuario: usuarioCom(CAIXA) });
    const entradas: EntradaDoMenu[] = [
      { rotulo: "Dashboard", caminho: "/", permissao: "dashboard.read", icone: LayoutDashboard, tela },
      { rotulo: "Vendas", caminho: "/vendas", permissao: "financial.read", icone: Receipt, tela },
      { rotulo: "Produtos", caminho: "/produtos", permissao: "products.read", icone: Package, tela },
    ];
    montar(
      "/",
      <>
        <Route path="/" element={<Inicio entradas={entradas} Painel={() => <p>painel</p>} />} />
        <Route path="/produtos" element={<Onde />} />
      </>,
    );
    expect(screen.getByTestId("onde").textContent).toBe("/produtos|");
  });

  it("o início mostra o dashboard a quem pode, e a recusa quando não há para onde ir", () => {
    estadoDaSessao.getState().entrar({ access_token: "t", refresh_token: "r", usuario: usuarioCom(["dashboard.read"]) });
    const { unmount } = montar("/", <Route path="/" element={<Inicio entradas={[]} Painel={() => <p>painel</p>} />} />);
    expect(screen.getByText("painel")).toBeInTheDocument();
    unmount();
    estadoDaSessao.getState().entrar({ access_token: "t", refresh_token: "r", usuario: usuarioCom([]) });
    montar("/", <Route path="/" element={<Inicio entradas={[]} Painel={() => <p>painel</p>} />} />);
    expect(screen.getByText("dashboard.read")).toBeInTheDocument();
  });
});
