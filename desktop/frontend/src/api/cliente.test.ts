import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { configuracaoDaInterface, definirServidor } from "../configuracao";
import { estadoDaSessao, type UsuarioDaSessao } from "../sessao/estadoDaSessao";
import { espera, falhaDe, json, servidorDeTeste, type Tratador } from "../testes/servidorDeTeste";
import { clienteApi } from "./cliente";
import { ErroApi, ErroDeConexao, mensagemDeErro } from "./erros";

const usuario: UsuarioDaSessao = {
  id: "u1",
  nome: "Ana Souza",
  email: "ana@loja.com.br",
  username: "ana",
  company_id: "c1",
  empresa: "Mercadinho",
  branch_id: null,
  roles: ["Caixa"],
  permissions: ["sales.create"],
};

function entrarCom(access: string, refresh: string | null) {
  estadoDaSessao.getState().entrar({ access_token: access, refresh_token: refresh as string, usuario });
}

let servidor: Awaited<ReturnType<typeof servidorDeTeste>>;
let tratar: Tratador;

beforeEach(async () => {
  servidor = await servidorDeTeste((p, r) => tratar(p, r));
  definirServidor(servidor.endereco);
  configuracaoDaInterface.tempoLimiteMs = 20_000;
});

afterEach(async () => {
  estadoDaSessao.getState().sair();
  await servidor.fechar();
});

const refreshes = () => servidor.pedidos.filter((p) => p.caminho === "/api/v1/auth/refresh");

/** A server whose access tokens are valid only when they equal `valido`. */
function servidorComTokens(opcoes: { renovacao: "ok" | "recusa"; atrasoDaRenovacaoMs?: number }) {
  let valido = "novo";
  return async (p: Parameters<Tratador>[0], res: Parameters<Tratador>[1]) => {
    if (p.caminho === "/api/v1/auth/refresh") {
      await espera(opcoes.atrasoDaRenovacaoMs ?? 50);
      if (opcoes.renovacao === "recusa") {
        return json(res, 401, { success: false, error: { code: "REFRESH_TOKEN_REUSED", message: "Sessão encerrada" } });
      }
      valido = "novo";
      return json(res, 200, {
        success: true,
        data: { access_token: "novo", refresh_token: "refresh-2", usuario: { ...usuario, nome: "Ana S." } },
      });
    }
    if (p.cabecalhos.authorization !== "Bearer " + valido) {
      return json(res, 401, { success: false, error: { code: "TOKEN_EXPIRED", message: "Token expirado" } });
    }
    return json(res, 200, { success: true, data: { caminho: p.caminho } });
  };
}

describe("renovação do token", () => {
  it("401 simultâneos causam uma única renovação e cada pedido é repetido uma vez", async () => {
    tratar = servidorComTokens({ renovacao: "ok" });
    entrarCom("velho", "refresh-1");

    const resultados = await Promise.all([
      clienteApi.get<{ caminho: string }>("/produtos"),
      clienteApi.get<{ caminho: string }>("/clientes"),
      clienteApi.post<{ caminho: string }>("/vendas", { total: "10" }),
    ]);

    expect(resultados.map((r) => r.caminho)).toEqual(["/api/v1/produtos", "/api/v1/clientes", "/api/v1/vendas"]);
    expect(refreshes()).toHaveLength(1);
    expect(JSON.parse(refreshes()[0].corpo)).toEqual({ refresh_token: "refresh-1" });
    expect(refreshes()[0].cabecalhos.authorization).toBeUndefined();
    for (const caminho of ["/api/v1/produtos", "/api/v1/clientes", "/api/v1/vendas"]) {
      const tentativas = servidor.pedidos.filter((p) => p.caminho === caminho).map((p) => p.cabecalhos.authorization);
      expect(tentativas).toEqual(["Bearer velho", "Bearer novo"]);
    }
    const s = estadoDaSessao.getState();
    expect([s.accessToken, s.refreshToken, s.usuario?.nome]).toEqual(["novo", "refresh-2", "Ana S."]);
  });

  it("um 401 que chega depois da renovação usa o token novo sem renovar de novo", async () => {
    const base = servidorComTokens({ renovacao: "ok", atrasoDaRenovacaoMs: 10 });
    tratar = async (p, res) => {
      if (p.caminho === "/api/v1/lento" && p.cabecalhos.authorization === "Bearer velho") await espera(200);
      return base(p, res);
    };
    entrarCom("velho", "refresh-1");
    const [a, b] = await Promise.all([clienteApi.get("/rapido"), clienteApi.get("/lento")]);
    expect(a).toBeTruthy();
    expect(b).toBeTruthy();
    expect(refreshes()).toHaveLength(1);
  });

  it("uma renovação recusada expira a sessão e cada pedido falha com o seu 401", async () => {
    tratar = servidorComTokens({ renovacao: "recusa" });
    entrarCom("velho", "refresh-1");
    const falhas = await Promise.allSettled([clienteApi.get("/a"), clienteApi.get("/b")]);
    expect(refreshes()).toHaveLength(1);
    for (const f of falhas) {
      expect(f.status).toBe("rejected");
      const erro = (f as PromiseRejectedResult).reason;
      expect(erro).toBeInstanceOf(ErroApi);
      expect(erro.status).toBe(401);
      expect(erro.codigo).toBe("TOKEN_EXPIRED");
    }
    const s = estadoDaSessao.getState();
    expect([s.accessToken, s.usuario, s.autenticado, s.expirouSozinha]).toEqual([null, null, false, true]);
  });

  it("sem refresh token a renovação falha sem chamar o servidor", async () => {
    tratar = servidorComTokens({ renovacao: "ok" });
    entrarCom("velho", null);
    await expect(clienteApi.get("/a")).rejects.toMatchObject({ status: 401 });
    expect(refreshes()).toHaveLength(0);
    expect(estadoDaSessao.getState().expirouSozinha).toBe(true);
  });

  it("um 401 no login (sem autenticação) não tenta renovar", async () => {
    tratar = (_p, res) =>
      json(res, 401, { success: false, error: { code: "INVALID_CREDENTIALS", message: "Credenciais inválidas" } });
    entrarCom("velho", "refresh-1");
    const erro = await falhaDe(
      clienteApi.post("/auth/login", { login: "ana", password: "x" }, { semAutenticacao: true }),
    );
    expect(mensagemDeErro(erro)).toBe("Credenciais inválidas");
    expect(refreshes()).toHaveLength(0);
    expect(servidor.pedidos[0].cabecalhos.authorization).toBeUndefined();
    expect(estadoDaSessao.getState().autenticado).toBe(true);
  });

  it("um 401 na segunda tentativa não renova outra vez", async () => {
    tratar = async (p, res) => {
      if (p.caminho === "/api/v1/auth/refresh") {
        return json(res, 200, { success: true, data: { access_token: "novo", refresh_token: "r2" } });
      }
      return json(res, 401, { success: false, error: { code: "TOKEN_EXPIRED", message: "" } });
    };
    entrarCom("velho", "refresh-1");
    const erro = await falhaDe(clienteApi.get("/a"));
    expect(erro).toBeInstanceOf(ErroApi);
    expect(mensagemDeErro(erro)).toBe("Sua sessão expirou. Entre novamente.");
    expect(refreshes()).toHaveLength(1);
    expect(servidor.pedidos.filter((p) => p.caminho === "/api/v1/a")).toHaveLength(2);
  });
});

describe("pedido", () => {
  it("manda só os cabeçalhos previstos", async () => {
    tratar = (_p, res) => json(res, 201, { success: true, data: { id: 1 } });
    entrarCom("tok", "r");
    await clienteApi.post("/vendas", { a: 1 }, { idempotencyKey: "chave-1", params: { page: 2, busca: "", x: undefined } });
    await clienteApi.get("/vendas");
    const [post, get] = servidor.pedidos;
    expect(post.caminho).toBe("/api/v1/vendas?page=2");
    expect(post.cabecalhos).toMatchObject({
      accept: "application/json",
      "content-type": "application/json",
      authorization: "Bearer tok",
      "idempotency-key": "chave-1",
    });
    expect(JSON.parse(post.corpo)).toEqual({ a: 1 });
    expect(get.cabecalhos["content-type"]).toBeUndefined();
    expect(get.cabecalhos["x-request-id"]).toBeUndefined();
  });

  it("respostas vazias e erros sem envelope", async () => {
    tratar = (p, res) => {
      if (p.caminho.endsWith("/vazio")) {
        res.writeHead(204);
        return res.end();
      }
      res.writeHead(409, { "X-Request-ID": "req-9" });
      res.end();
    };
    expect(await clienteApi.delete("/vazio")).toBeNull();
    const erro = await falhaDe(clienteApi.put("/conflito", {}));
    expect(erro).toBeInstanceOf(ErroApi);
    expect([erro.status, erro.codigo, erro.message, erro.requestId]).toEqual([409, "UNKNOWN", "", "req-9"]);
    expect(erro.conflito).toBe(true);
    expect(mensagemDeErro(erro)).toBe("A operação conflita com o estado atual do registro.");
  });

  it("o erro do envelope chega inteiro, com os campos", async () => {
    tratar = (_p, res) =>
      json(res, 422, {
        success: false,
        error: { code: "VALIDATION_ERROR", message: "Existem campos inválidos", fields: { "empresa.cnpj": "CPF ou CNPJ inválido" } },
        request_id: "abc",
      });
    const erro = await falhaDe(clienteApi.post("/setup", {}));
    expect(erro).toMatchObject({ name: "ErroApi", status: 422, codigo: "VALIDATION_ERROR", requestId: "abc" });
    expect(erro.campos).toEqual({ "empresa.cnpj": "CPF ou CNPJ inválido" });
    expect(erro.invalido).toBe(true);
  });

  it("listar preenche os padrões quando a resposta não traz lista nem paginação", async () => {
    tratar = (_p, res) => json(res, 200, { success: true });
    expect(await clienteApi.listar("/x")).toEqual({
      itens: [],
      paginacao: { page: 1, limit: 0, total: 0, total_pages: 0 },
    });
  });

  it("estoura o tempo limite com a mensagem de demora", async () => {
    configuracaoDaInterface.tempoLimiteMs = 100;
    tratar = async (_p, res) => {
      await espera(400);
      json(res, 200, { success: true });
    };
    const erro = await falhaDe(clienteApi.get("/lento"));
    expect(erro).toBeInstanceOf(ErroDeConexao);
    expect(erro.message).toBe(
      "O servidor demorou demais para responder. Confira se a operação foi concluída antes de repetir.",
    );
  });

  it("um pedido cancelado pelo chamador falha com a falha original", async () => {
    tratar = async (_p, res) => {
      await espera(400);
      json(res, 200, { success: true });
    };
    const controle = new AbortController();
    const pedido = falhaDe(clienteApi.get("/lento", { sinal: controle.signal }));
    setTimeout(() => controle.abort(), 30);
    const erro = await pedido;
    expect(erro).not.toBeInstanceOf(ErroDeConexao);
    expect(erro.name).toBe("AbortError");
  });

  it("sem servidor a falha é de conexão", async () => {
    await servidor.fechar();
    const erro = await falhaDe(clienteApi.get("/x"));
    expect(erro).toBeInstanceOf(ErroDeConexao);
    expect(erro.message).toBe("Não foi possível conectar ao servidor. Verifique a rede e tente novamente.");
  });

  it("downloads: o corpo binário, ou o erro do envelope, ou a falha genérica", async () => {
    tratar = (p, res) => {
      if (p.caminho.includes("ok")) {
        res.writeHead(200, { "Content-Type": "application/pdf" });
        return res.end("%PDF-1.4");
      }
      if (p.caminho.includes("negado")) {
        return json(res, 403, { success: false, error: { code: "FORBIDDEN", message: "Sem permissão" } });
      }
      res.writeHead(500, { "Content-Type": "text/html" });
      res.end("<h1>erro</h1>");
    };
    entrarCom("tok", "r");
    const blob = await clienteApi.arquivo("/ok");
    expect(await blob.text()).toBe("%PDF-1.4");
    expect(servidor.pedidos[0].cabecalhos.authorization).toBe("Bearer tok");
    await expect(clienteApi.arquivo("/negado")).rejects.toMatchObject({ status: 403, codigo: "FORBIDDEN" });
    await expect(clienteApi.arquivo("/quebrado")).rejects.toMatchObject({
      status: 500,
      codigo: "DOWNLOAD_FAILED",
      message: "Não foi possível gerar o arquivo.",
    });
  });
});
