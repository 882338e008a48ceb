import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { novoCacheDeConsultas } from "../api/consultas";
import { definirServidor } from "../configuracao";
import { estadoDaSessao } from "../sessao/estadoDaSessao";
import { json, servidorDeTeste, type Tratador } from "../testes/servidorDeTeste";
import { colar, usuarioDaTela, type UsuarioDaTela } from "../testes/usuario";
import { Assistente } from "./Assistente";

let servidor: Awaited<ReturnType<typeof servidorDeTeste>>;
let tratar: Tratador;

beforeEach(async () => {
  tratar = (_p, res) => json(res, 500, { success: false, error: { code: "X", message: "inesperado" } });
  servidor = await servidorDeTeste((p, r) => tratar(p, r));
  definirServidor(servidor.endereco);
  estadoDaSessao.getState().sair();
});

afterEach(async () => {
  estadoDaSessao.getState().sair();
  await servidor.fechar();
});

function montar() {
  const u = usuarioDaTela();
  render(
    <QueryClientProvider client={novoCacheDeConsultas()}>
      <Assistente aoFinalizar={vi.fn()} />
    </QueryClientProvider>,
  );
  return u;
}

async function preencherEmpresa(u: UsuarioDaTela, documento: string) {
  await u.type(screen.getByLabelText(/CPF ou CNPJ/), documento);
  await colar(u, screen.getByLabelText(/Razão social/), "Armazém Moreira Ltda");
  await colar(u, screen.getByLabelText(/E-mail/), "contato@armazem.com.br");
}

const documento = () => screen.getByLabelText(/CPF ou CNPJ/) as HTMLInputElement;
const pedidosDeSetup = () => servidor.pedidos.filter((p) => p.caminho === "/api/v1/setup");

describe("assistente do primeiro acesso", () => {
  it("um dígito verificador errado fica no passo 1 com a mensagem do campo", async () => {
    const u = montar();
    await preencherEmpresa(u, "45.723.174/0001-11");
    await u.click(screen.getByRole("button", { name: "Continuar" }));
    expect(screen.getByRole("heading", { name: "Sua empresa" })).toBeInTheDocument();
    expect(documento()).toHaveAccessibleDescription("CPF ou CNPJ inválido");
    expect(documento()).toHaveAttribute("aria-invalid", "true");
    expect(documento()).toHaveFocus();

    await u.clear(documento());
    await u.type(documento(), "45.723.174/0001-10");
    await u.keyboard("{Enter}");
    expect(await screen.findByRole("heading", { name: "Seu acesso" })).toBeInTheDocument();
    expect(pedidosDeSetup()).toHaveLength(0);
  });

  it("o passo 2 começa em Seu nome; Voltar leva ao passo 1 com o que foi digitado", async () => {
    const u = montar();
    await preencherEmpresa(u, "529.982.247-25");
    await u.click(screen.getByRole("button", { name: "Continuar" }));
    await screen.findByRole("heading", { name: "Seu acesso" });
    expect(screen.getByLabelText(/Seu nome/)).toHaveFocus();
    await u.keyboard("Rita Moreira");
    await u.click(screen.getByRole("button", { name: "Voltar" }));
    expect(screen.getByRole("heading", { name: "Sua empresa" })).toBeInTheDocument();
    expect(documento()).toHaveValue("529.982.247-25");
    expect(documento()).toHaveFocus();

    await u.click(screen.getByRole("button", { name: "Continuar" }));
    expect(await screen.findByLabelText(/Seu nome/)).toHaveValue("Rita Moreira");
    expect(pedidosDeSetup()).toHaveLength(0);
  });

  it("uma recusa do servidor para a empresa volta ao passo 1 com a mensagem sob o campo", async () => {
    tratar = (_p, res) =>
      json(res, 422, {
        success: false,
        error: { code: "VALIDATION_ERROR", message: "Existem campos inválidos", fields: { "empresa.email": "E-mail inválido" } },
      });
    const u = montar();
    await preencherEmpresa(u, "11.222.333/0001-81");
    await u.click(screen.getByRole("button", { name: "Continuar" }));
    await colar(u, await screen.findByLabelText(/Seu nome/), "Rita Moreira");
    await colar(u, screen.getByLabelText("Senha"), "Loja2024x");
    await colar(u, screen.getByLabelText("Confirme a senha"), "Loja2024x");
    await u.click(screen.getByRole("button", { name: "Concluir" }));
    expect(await screen.findByRole("heading", { name: "Sua empresa" })).toBeInTheDocument();
    expect(screen.getByLabelText(/E-mail/)).toHaveAccessibleDescription("E-mail inválido");
    await waitFor(() => expect(pedidosDeSetup()).toHaveLength(1));
    expect(JSON.parse(pedidosDeSetup()[0].corpo).empresa.cnpj).toBe("11.222.333/0001-81");
  });
});
