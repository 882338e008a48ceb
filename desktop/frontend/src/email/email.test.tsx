import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { novoCacheDeConsultas } from "../api/consultas";
import { definirServidor } from "../configuracao";
import { estadoDaSessao } from "../sessao/estadoDaSessao";
import { json, servidorDeTeste, type Pedido } from "../testes/servidorDeTeste";
import { usuarioDaTela } from "../testes/usuario";
import { oQue, type EnvioDeEmail, type SituacaoDoEmail } from "./api";
import BlocoDeEmailDaNota from "./BlocoDeEmailDaNota";
import SecaoEmail from "./SecaoEmail";

const envio: EnvioDeEmail = {
  id: "e1",
  document_id: "d1",
  modelo: 55,
  numero: 12,
  tipo: "NFE",
  para: "cliente@x.com",
  assunto: "NF-e nº 12 - Boa Vista",
  status: "FALHOU",
  tentativas: 1,
  erro: "Não deu para enviar: o Gmail recusou o envio: 500 Internal Server Error",
  usuario: null,
  criado_em: "2026-12-17T10:00:00Z",
  enviado_em: null,
};

describe("o quê de cada envio", () => {
  it.each([
    [{ tipo: "TESTE" }, "Teste"],
    [{ tipo: "RELATORIO", assunto: "Vendas por produto - Boa Vista" }, "Vendas por produto"],
    [{ tipo: "RELATORIO", assunto: "Vendas por produto - Boa-Vista" }, "Vendas por produto - Boa-Vista"],
    [{ tipo: "NFE_MANUAL", modelo: 65, numero: 7 }, "NFC-e nº 7"],
    [{ tipo: "NFE", numero: null }, "NF-e nº —"],
  ] as const)("%o", (parte, esperado) => {
    expect(oQue({ ...envio, ...parte } as EnvioDeEmail)).toBe(esperado);
  });
});

let servidor: Awaited<ReturnType<typeof servidorDeTeste>>;
let conta: SituacaoDoEmail;
let daNota: EnvioDeEmail[];

function responder(p: Pedido, res: Parameters<typeof json>[0]) {
  if (p.caminho === "/api/v1/email/conta") return json(res, 200, { success: true, data: conta });
  if (p.caminho.startsWith("/api/v1/email/envios")) return json(res, 200, { success: true, data: [envio] });
  if (p.caminho === "/api/v1/email/notas/d1" && p.metodo === "POST") {
    const para = JSON.parse(p.corpo).para;
    if (para === "ruim") return json(res, 422, { success: false, error: { code: "VALIDATION_ERROR", message: "Existem campos inválidos", fields: { para: "E-mail inválido" } } });
    daNota = [{ ...envio, id: "e2", tipo: "NFE_MANUAL", status: "ENVIADO", erro: null, usuario: "Ana", para: para || "cliente@x.com" }, ...daNota];
    return json(res, 200, { success: true, data: daNota, message: "Nota enviada por e-mail" });
  }
  if (p.caminho === "/api/v1/email/notas/d1") return json(res, 200, { success: true, data: daNota });
  return json(res, 404, { success: false, error: { code: "NOT_FOUND", message: "?" } });
}

beforeEach(async () => {
  conta = { disponivel: true, conectada: false, enviar_nfe_cliente: true };
  daNota = [];
  servidor = await servidorDeTeste(responder);
  definirServidor(servidor.endereco);
  estadoDaSessao.getState().entrar({
    access_token: "a",
    refresh_token: "r",
    usuario: { id: "u1", nome: "Ana", email: "a@loja.com", username: "ana", company_id: "c1", empresa: "Boa Vista", roles: [], permissions: ["*"] },
  });
});

afterEach(async () => {
  cleanup();
  estadoDaSessao.getState().sair();
  await servidor.fechar();
});

const montar = (n: React.ReactNode) => render(<QueryClientProvider client={novoCacheDeConsultas()}>{n}</QueryClientProvider>);

describe("seção E-mail", () => {
  it("sem Google configurado só avisa", async () => {
    conta = { disponivel: false, conectada: false, enviar_nfe_cliente: true };
    montar(<SecaoEmail />);
    await screen.findByText(/O envio por Gmail não está disponível neste servidor/);
    expect(screen.queryByText("Nenhuma conta ligada")).toBeNull();
  });

  it("no navegador não liga a conta", async () => {
    montar(<SecaoEmail />);
    await screen.findByText("Nenhuma conta ligada");
    screen.getByText("A conta só pode ser ligada pelo aplicativo Tivra instalado.");
    expect(screen.queryByRole("button", { name: "Ligar conta Gmail" })).toBeNull();
  });

  it("conta a religar: aviso, teste bloqueado e os envios com o erro", async () => {
    conta = { disponivel: true, conectada: true, email: "loja@gmail.com", situacao: "RECONECTAR", enviar_nfe_cliente: true };
    montar(<SecaoEmail />);
    await screen.findByText("loja@gmail.com · precisa ligar de novo");
    screen.getByText(/^O Google não aceita mais o acesso guardado\. Isso acontece quando a senha/);
    expect(screen.getByRole("button", { name: "Enviar teste" })).toHaveProperty("disabled", true);
    await screen.findByText("NF-e nº 12");
    screen.getByText("Automático");
    expect(screen.getByText("Falhou").getAttribute("title")).toBe(envio.erro);
  });
});

describe("e-mail da nota", () => {
  it("envia ao destinatário e mostra a lista nova; o erro do servidor aparece como veio", async () => {
    montar(<BlocoDeEmailDaNota documentoId="d1" />);
    const u = usuarioDaTela();
    await u.click(await screen.findByRole("button", { name: "Enviar por e-mail" }));
    await u.type(screen.getByLabelText("Enviar para"), "ruim");
    await u.click(screen.getByRole("button", { name: "Enviar XML e DANFE" }));
    await screen.findByText("Existem campos inválidos");
    await u.clear(screen.getByLabelText("Enviar para"));
    await u.click(screen.getByRole("button", { name: "Enviar XML e DANFE" }));
    await screen.findByText("Nota enviada por e-mail.");
    screen.getByText("E-mails");
    screen.getByText("Pela tela · Ana");
    const post = servidor.pedidos.filter((p) => p.metodo === "POST");
    expect(post.map((p) => JSON.parse(p.corpo))).toEqual([{ para: "ruim" }, { para: "" }]);
  });
});
