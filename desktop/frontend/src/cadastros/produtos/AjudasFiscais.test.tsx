import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { render, screen } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { novoCacheDeConsultas } from "../../api/consultas";
import { comServidorEUsuario } from "../../testes/comServidor";
import { espera, json } from "../../testes/servidorDeTeste";
import { usuarioDaTela } from "../../testes/usuario";
import { BuscaDeNcm, ConselhoDeCest, VerificacaoDeNcm } from "./AjudasFiscais";

const cervejas = ["03.021.03 Cerveja em lata", "03.021.00 Cerveja em garrafa", "03.021.01 Cerveja descartável", "03.021.02 Cerveja alumínio", "03.021.04 Cerveja barril", "03.023.00 Chope", "03.022.00 Cerveja sem álcool"].map((t) => ({
  cest: t.slice(0, 9),
  descricao: t.slice(10),
  segmento: "Cervejas, chopes, refrigerantes",
  ncm: "2203",
}));

const entradaNcm = (codigo: string, descricao: string) => ({ codigo, descricao, caminho: "Bebidas \u203a " + descricao });
/** The picker's answers by search text; the shop's own code first, then two table entries. */
const buscasNcm: Record<string, unknown> = {
  cerveja: {
    vigencia: "Vigente a partir de 01/04/2022",
    ato: "Resolução Gecex nº 272/2021",
    da_loja: [{ ...entradaNcm("22030000", "Cervejas de malte."), produtos: ["Cerveja Pilsen lata"] }],
    tabela: [entradaNcm("22030000", "Cervejas de malte."), entradaNcm("22029900", "Outras")],
  },
};

const teste = comServidorEUsuario((p, res) => {
  const url = new URL(p.caminho, "http://x");
  if (url.pathname === "/api/v1/ncm/22030000") return json(res, 200, { success: true, data: { codigo: "22030000", descricao: "Cervejas de malte.", caminho: "Cervejas de malte." } });
  if (url.pathname === "/api/v1/ncm") {
    const q = url.searchParams.get("q") ?? "";
    const r = buscasNcm[q] ?? { vigencia: "Vigente", ato: "Ato", da_loja: [], tabela: [] };
    return json(res, 200, { success: true, data: r });
  }
  if (url.pathname.startsWith("/api/v1/ncm/")) return json(res, 404, { success: false, error: { code: "NCM_INEXISTENTE", message: "Este NCM não existe na tabela vigente" } });
  const exige = url.searchParams.get("ncm") === "22030000";
  return json(res, 200, { success: true, data: { exige, sugestoes: exige ? cervejas : [], consultado: "01/07/2026" } });
});

function montar(no: ReactNode) {
  return render(<QueryClientProvider client={novoCacheDeConsultas()}>{no}</QueryClientProvider>);
}

describe("verificação do NCM", () => {
  it("com 7 dígitos não pergunta nada; um código fora da tabela diz que a nota seria recusada", async () => {
    const { rerender } = montar(<VerificacaoDeNcm codigo="2203000" />);
    await espera(100);
    expect(teste.servidor.pedidos).toHaveLength(0);
    expect(screen.queryByRole("status")).toBeNull();
    rerender(
      <QueryClientProvider client={novoCacheDeConsultas()}>
        <VerificacaoDeNcm codigo="99999999" />
      </QueryClientProvider>,
    );
    expect(await screen.findByRole("status")).toHaveTextContent("Este NCM não existe na tabela vigente: a nota seria recusada.");
    expect(teste.servidor.pedidos).toHaveLength(1);
  });
});

describe("busca de NCM", () => {
  it("abre no campo de busca; as setas percorrem as duas listas e Enter escolhe", async () => {
    const aoEscolher = vi.fn();
    const aoFechar = vi.fn();
    montar(<BuscaDeNcm aberta inicial="cerveja" aoEscolher={aoEscolher} aoFechar={aoFechar} />);
    const campo = screen.getByRole("combobox", { name: "Buscar NCM" });
    expect(campo).toHaveFocus();
    const opcoes = await screen.findAllByRole("option");
    expect(opcoes).toHaveLength(3);
    expect(opcoes[0]).toHaveAttribute("aria-selected", "true");
    const u = usuarioDaTela();
    await u.keyboard("{ArrowDown}{ArrowDown}{ArrowDown}");
    expect(screen.getAllByRole("option")[2]).toHaveAttribute("aria-selected", "true");
    await u.keyboard("{ArrowUp}");
    expect(screen.getAllByRole("option")[1]).toHaveAttribute("aria-selected", "true");
    expect(aoFechar).not.toHaveBeenCalled();
    await u.keyboard("{ArrowDown}{Enter}");
    expect(aoEscolher).toHaveBeenCalledWith("22029900");
    expect(aoFechar).toHaveBeenCalledTimes(1);
  });

  it("Enter antes de chegar a resposta do texto digitado não escolhe a lista anterior", async () => {
    const aoEscolher = vi.fn();
    montar(<BuscaDeNcm aberta inicial="cerveja" aoEscolher={aoEscolher} aoFechar={() => {}} />);
    await screen.findAllByRole("option");
    const u = usuarioDaTela();
    await u.keyboard(" preta{Enter}");
    expect(aoEscolher).not.toHaveBeenCalled();
    expect(await screen.findByText(/^Nada encontrado/)).toBeInTheDocument();
    await u.keyboard("{Enter}");
    expect(aoEscolher).not.toHaveBeenCalled();
  });
});

describe("conselho de CEST", () => {
  it("sem CEST digitado lista os cinco primeiros e quantos faltam; usar um põe só os dígitos", async () => {
    const aoUsar = vi.fn();
    montar(<ConselhoDeCest ncm="22030000" descricao="Cerveja lata" cestDigitado="" aoUsar={aoUsar} />);
    await screen.findByText("Este NCM está no Convênio ICMS 142/2018. Se o produto for um destes, o CEST é obrigatório na nota:");
    const botoes = screen.getAllByTitle("Usar este CEST");
    expect(botoes).toHaveLength(5);
    expect(screen.getByText("e mais 2; afine a descrição do produto para ordenar.")).toBeInTheDocument();
    expect(screen.getByText("Se não for nenhum deles, deixe o CEST vazio.")).toBeInTheDocument();
    await usuarioDaTela().click(botoes[0]);
    expect(aoUsar).toHaveBeenCalledWith("0302103");
  });

  it.each([
    ["03.021.03", "22030000", "CEST 03.021.03: Cerveja em lata", false],
    ["0302200", "22030000", "CEST 03.022.00: Cerveja sem álcool", false],
    ["0101500", "22030000", "O CEST informado não corresponde a este NCM. Os deste NCM são:", false],
    ["0101500", "84149039", "Este NCM não está no Convênio ICMS 142/2018: o CEST deve ficar vazio.", true],
    ["", "84149039", "Este NCM não exige CEST.", false],
  ])("CEST %j com NCM %s", async (cest, ncm, texto, limpa) => {
    const aoUsar = vi.fn();
    montar(<ConselhoDeCest ncm={ncm} descricao="" cestDigitado={cest} aoUsar={aoUsar} />);
    expect(await screen.findByText(texto)).toBeInTheDocument();
    const limpar = screen.queryByRole("button", { name: "Limpar CEST" });
    expect(!!limpar).toBe(limpa);
    if (limpar) {
      await usuarioDaTela().click(limpar);
      expect(aoUsar).toHaveBeenCalledWith("");
    }
  });
});
