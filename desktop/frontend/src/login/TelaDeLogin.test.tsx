import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { MemoryRouter, Route, Routes } from "react-router";
import { novoCacheDeConsultas } from "../api/consultas";
import { definirServidor } from "../configuracao";
import { estadoDaSessao } from "../sessao/estadoDaSessao";
import { sairDoSistema } from "../sessao/sessao";
import { json, servidorDeTeste, type Tratador } from "../testes/servidorDeTeste";
import { usuarioDaTela } from "../testes/usuario";
import TelaDeLogin from "./TelaDeLogin";

const usuario = {
  id: "u1",
  nome: "Marina Duarte",
  email: "m@loja.com.br",
  username: "marina",
  company_id: "c1",
  empresa: "Boa Vista",
  branch_id: null,
  roles: [],
  permissions: ["*"],
};

let servidor: Awaited<ReturnType<typeof servidorDeTeste>>;
let tratar: Tratador;

beforeEach(async () => {
  servidor = await servidorDeTeste((p, r) => tratar(p, r));
  definirServidor(servidor.endereco);
  estadoDaSessao.getState().sair();
});

afterEach(async () => {
  await servidor.fechar();
});

function montar(cache = novoCacheDeConsultas()) {
  render(
    <QueryClientProvider client={cache}>
      <MemoryRouter initialEntries={[{ pathname: "/login", state: { de: "/configuracoes?secao=filiais" } }]}>
        <Routes>
          <Route path="/login" element={<TelaDeLogin />} />
          <Route path="/configuracoes" element={<p>dentro</p>} />
        </Routes>
      </MemoryRouter>
    </QueryClientProvider>,
  );
  return cache;
}

/** Answers the setup state and the health check; true when it answered. */
const configurado = (p: Parameters<Tratador>[0], res: Parameters<Tratador>[1]): boolean => {
  if (p.caminho === "/api/v1/setup") json(res, 200, { success: true, data: { configurado: true, local: true } });
  else if (p.caminho === "/health") json(res, 200, { success: true, data: { status: "ok" } });
  else return false;
  return true;
};

describe("tela de login", () => {
  it("uma senha errada mostra a mensagem do servidor; a certa leva ao destino lembrado", async () => {
    tratar = (p, res) => {
      if (configurado(p, res)) return;
      if (p.caminho !== "/api/v1/auth/login") return json(res, 200, { success: true, data: { status: "ok" } });
      const { password } = JSON.parse(p.corpo);
      if (password !== "Balcao2024") {
        return json(res, 401, { success: false, error: { code: "INVALID_CREDENTIALS", message: "Credenciais inválidas" } });
      }
      json(res, 200, { success: true, data: { access_token: "a", refresh_token: "r", usuario } });
    };
    const u = usuarioDaTela();
    montar();
    const entrar = screen.getByRole("button", { name: "Entrar" });
    expect(entrar).toBeDisabled();
    await u.type(screen.getByLabelText("Usuário"), "  Marina ");
    await u.type(screen.getByLabelText("Senha"), "errada");
    await u.click(entrar);
    expect(await screen.findByRole("alert")).toHaveTextContent("Credenciais inválidas");
    const pedido = servidor.pedidos.find((p) => p.caminho === "/api/v1/auth/login")!;
    expect(JSON.parse(pedido.corpo)).toEqual({ login: "Marina", password: "errada" });
    expect(pedido.cabecalhos.authorization).toBeUndefined();

    await u.clear(screen.getByLabelText("Senha"));
    await u.type(screen.getByLabelText("Senha"), "Balcao2024");
    await u.click(entrar);
    expect(await screen.findByText("dentro")).toBeInTheDocument();
    expect(estadoDaSessao.getState()).toMatchObject({ accessToken: "a", autenticado: true, expirouSozinha: false });
  });

  it("a resposta do servidor que chega durante a digitação não tira o foco da senha", async () => {
    let responder: () => void = () => {};
    const respondeu = new Promise<void>((r) => (responder = r));
    tratar = async (p, res) => {
      if (p.caminho === "/api/v1/setup") await respondeu;
      configurado(p, res);
    };
    const u = usuarioDaTela();
    const cache = montar();
    expect(screen.getByLabelText("Usuário")).toHaveFocus();
    await u.type(screen.getByLabelText("Usuário"), "marina");
    await u.click(screen.getByLabelText("Senha"));
    responder();
    await waitFor(() => expect(cache.getQueryData(["setup", servidor.endereco])).toBeDefined());
    await u.keyboard("Balcao2024");
    expect(screen.getByLabelText("Senha")).toHaveValue("Balcao2024");
    expect(screen.getByLabelText("Usuário")).toHaveValue("marina");
    expect(screen.getByRole("button", { name: "Entrar" })).toBeEnabled();
  });

  it("depois de uma renovação recusada mostra o aviso de sessão expirada", async () => {
    tratar = (p, res) => configurado(p, res) || json(res, 404, {});
    estadoDaSessao.getState().expirar();
    montar();
    expect(await screen.findByText("Sua sessão expirou por inatividade. Entre novamente para continuar.")).toBeInTheDocument();
  });

  it("num servidor sem usuários, fora da máquina do servidor, explica que falta configurar", async () => {
    tratar = (_p, res) => json(res, 200, { success: true, data: { configurado: false, local: false } });
    montar();
    expect(await screen.findByText("O servidor ainda não foi configurado")).toBeInTheDocument();
    expect(screen.getByText("Servidor: " + servidor.endereco)).toBeInTheDocument();
  });

  it("sair encerra a sessão local mesmo sem resposta do servidor", async () => {
    estadoDaSessao.getState().entrar({ access_token: "a", refresh_token: "r", usuario });
    const cache = novoCacheDeConsultas();
    cache.setQueryData(["configuracoes", "empresa"], { id: "x" });
    await servidor.fechar();
    await sairDoSistema(cache);
    expect(estadoDaSessao.getState()).toMatchObject({ accessToken: null, usuario: null, expirouSozinha: false });
    expect(cache.getQueryData(["configuracoes", "empresa"])).toBeUndefined();
  });
});
