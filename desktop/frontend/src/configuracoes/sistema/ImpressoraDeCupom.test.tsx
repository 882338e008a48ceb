import { afterEach, describe, expect, it } from "vitest";
import { render, screen } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { NOME_DA_PONTE, SO_NO_APLICATIVO_IMPRESSAO, imprimirTeste, type ConfiguracaoLocal, type Impressora } from "../../ponte";
import { usuarioDaTela } from "../../testes/usuario";
import { ImpressoraDeCupom } from "./Subsecoes";

// A stand-in for the window's bridge: the configuration file and the spooler in memory.
function ponte(impressoras: Impressora[], local: ConfiguracaoLocal) {
  const chamadas: unknown[][] = [];
  const p = {
    LerConfiguracao: async () => ({ ...local }),
    ListarImpressoras: async () => impressoras,
    SalvarImpressora: async (nome: string, colunas: number) => {
      chamadas.push(["SalvarImpressora", nome, colunas]);
      local = { ...local, impressora: nome, colunas_do_cupom: colunas };
    },
    ImprimirTeste: async (nome: string, colunas: number) => {
      chamadas.push(["ImprimirTeste", nome, colunas]);
      if (!nome) throw new Error("nenhuma impressora de cupom escolhida");
    },
  };
  (globalThis as Record<string, unknown>)[NOME_DA_PONTE] = p;
  return chamadas;
}

function renderizar() {
  const cache = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={cache}>
      <ImpressoraDeCupom />
    </QueryClientProvider>,
  );
}

afterEach(() => {
  delete (globalThis as Record<string, unknown>)[NOME_DA_PONTE];
});

const termica: Impressora = { nome: "Termica-80", padrao: true, rede: false, cupom: true };
const escritorio: Impressora = { nome: "Escritorio", padrao: false, rede: true, cupom: false };

describe("impressora de cupom", () => {
  it("no navegador só explica, e imprimir falha com a mensagem do aplicativo", async () => {
    renderizar();
    expect(screen.getByText("As impressoras aparecem no aplicativo instalado; no navegador não há acesso a elas.")).toBeInTheDocument();
    await expect(imprimirTeste("x", 48)).rejects.toThrow(SO_NO_APLICATIVO_IMPRESSAO);
  });

  it("avisa da impressora desinstalada, salva só quando algo muda e aceita Nenhuma", async () => {
    const u = usuarioDaTela();
    const chamadas = ponte([termica, escritorio], { impressora: "Antiga", colunas_do_cupom: 0 });
    renderizar();
    expect(await screen.findByText("A impressora escolhida, Antiga, não está mais instalada neste computador.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Usar para o cupom" })).toBeDisabled();
    expect(screen.getByLabelText("80 mm — 48 colunas")).toBeChecked(); // 0 reads as 48
    expect(screen.getByText("padrão do sistema")).toBeInTheDocument();
    expect(screen.getByText("rede")).toHaveAttribute("title", "Compartilhada por outra máquina: se ela desligar, o cupom não sai.");

    await u.click(screen.getByLabelText("58 mm — 32 colunas"));
    await u.click(screen.getByRole("button", { name: "Imprimir teste" }));
    expect(await screen.findByText("Página de teste enviada para Antiga.")).toBeInTheDocument();
    await u.click(screen.getByRole("radio", { name: /Termica-80/ }));
    await u.click(screen.getByRole("button", { name: "Usar para o cupom" }));
    expect(await screen.findByText("O cupom sai em Termica-80.")).toBeInTheDocument();

    await u.click(screen.getByRole("button", { name: "Nenhuma" }));
    await u.click(screen.getByRole("button", { name: "Usar para o cupom" }));
    expect(await screen.findByText("Nenhuma impressora de cupom definida.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Imprimir teste" })).toBeDisabled();
    expect(chamadas).toEqual([
      ["ImprimirTeste", "Antiga", 32],
      ["SalvarImpressora", "Termica-80", 32],
      ["SalvarImpressora", "", 32],
    ]);
  });
});
