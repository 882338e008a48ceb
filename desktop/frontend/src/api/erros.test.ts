import { describe, expect, it } from "vitest";
import { ErroApi, ErroDeConexao, camposDoErro, mensagemDeErro } from "./erros";

const api = (status: number, message = "", fields?: Record<string, string>) =>
  new ErroApi(status, { code: "X", message, fields });

describe("mensagemDeErro", () => {
  it.each([
    ["ErroApi com mensagem", api(422, "Existem campos inválidos"), "Existem campos inválidos"],
    ["401 sem mensagem", api(401), "Sua sessão expirou. Entre novamente."],
    ["403 sem mensagem", api(403), "Você não tem permissão para esta operação."],
    ["404 sem mensagem", api(404), "Registro não encontrado."],
    ["409 sem mensagem", api(409), "A operação conflita com o estado atual do registro."],
    ["422 sem mensagem", api(422), "Existem campos inválidos."],
    ["500 sem mensagem", api(500), "O servidor não conseguiu concluir a operação."],
    ["502 sem mensagem", api(502), "O servidor não conseguiu concluir a operação."],
    ["falha de conexão", new ErroDeConexao("Não foi possível conectar ao servidor."), "Não foi possível conectar ao servidor."],
    ["erro qualquer com mensagem", new TypeError("JSON inválido"), "JSON inválido"],
    ["texto", "informe o endereço do servidor", "informe o endereço do servidor"],
    ["texto vazio", "", "Não foi possível concluir a operação."],
    ["erro sem mensagem", new Error(""), "Não foi possível concluir a operação."],
    ["nada", undefined, "Não foi possível concluir a operação."],
    ["objeto qualquer", { a: 1 }, "Não foi possível concluir a operação."],
  ])("%s", (_caso, erro, esperado) => {
    expect(mensagemDeErro(erro)).toBe(esperado);
  });
});

describe("camposDoErro", () => {
  it("dá os campos de um ErroApi e um registro vazio para o resto", () => {
    expect(camposDoErro(api(422, "x", { "empresa.cnpj": "CPF ou CNPJ inválido" }))).toEqual({
      "empresa.cnpj": "CPF ou CNPJ inválido",
    });
    expect(camposDoErro(api(422, "x"))).toEqual({});
    expect(camposDoErro(new ErroDeConexao("x"))).toEqual({});
    expect(camposDoErro(null)).toEqual({});
  });

  it("os testes de status do ErroApi", () => {
    const e = api(403);
    expect([e.name, e.naoAutenticado, e.semPermissao, e.naoEncontrado, e.conflito, e.invalido]).toEqual([
      "ErroApi",
      false,
      true,
      false,
      false,
      false,
    ]);
    expect(new ErroDeConexao("x", "causa").causa).toBe("causa");
  });
});
