import { describe, expect, it } from "vitest";
import { previa, resumir, situacao } from "./calculos";
import { rotuloDoMovimento } from "./rotulos";

const saldo = (branch: string, q: string, r: string, c: string) => ({
  branch_id: branch,
  product_id: "p",
  quantidade: q,
  quantidade_reservada: r,
  quantidade_disponivel: String(Number(q) - Number(r)),
  custo_medio: c,
});

describe("resumo e situação", () => {
  it("soma o disponível de todas as filiais e guarda o saldo da filial do usuário", () => {
    const r = resumir([saldo("a", "10", "4", "2"), saldo("b", "3", "0", "5")], "a");
    expect(r).toEqual({ quantidade: 9, reservada: 4, custo: 5, naFilial: 10 });
    expect(resumir([], "a")).toEqual({ quantidade: 0, reservada: 0, custo: null, naFilial: 0 });
  });

  it.each([
    [0, 5, "SEM_ESTOQUE"],
    [-1, 0, "SEM_ESTOQUE"],
    [5, 5, "BAIXO"],
    [6, 5, "NORMAL"],
    [1, 0, "NORMAL"],
    [1, null, "NORMAL"],
  ])("situacao(%j, %j) = %s", (q, m, esperado) => expect(situacao(q, m)).toBe(esperado));

  it("rótulos dos tipos, com o código para os sem rótulo", () => {
    expect(rotuloDoMovimento("DEVOLUCAO")).toBe("Devolução");
    expect(rotuloDoMovimento("INVENTARIO")).toBe("INVENTARIO");
  });
});

describe("prévia da operação", () => {
  const campos = (quantidade: string, custo = "", motivo = "") => ({ quantidade, custo, motivo });

  it("o ajuste mede contra o saldo em mãos da filial do usuário", () => {
    // 10 on hand with 4 reserved: a count of 6 is a real difference of −4.
    const p = previa("ajuste", campos("6", "", "contagem"), 10);
    expect(p.diferenca).toBe(-4);
    expect(p.saldoDepois).toBe(6);
    expect(p.podeEnviar).toBe(true);
    expect(previa("ajuste", campos("10", "", "contagem"), 10).podeEnviar).toBe(false);
    expect(previa("ajuste", campos("8", "", "ab"), 10).podeEnviar).toBe(false);
    expect(previa("ajuste", campos("0", "", "zerou"), 10).diferenca).toBe(-10);
  });

  it("números com milhar e vírgula são lidos; texto que não é número bloqueia", () => {
    const p = previa("entrada", campos("1.234,5", "2"), 10);
    expect(p.quantidade).toBe("1234.5");
    expect(p.saldoDepois).toBe(1244.5);
    expect(p.valorDaEntrada).toBe(2469);
    expect(p.podeEnviar).toBe(true);

    const ruim = previa("ajuste", campos("1,2,3", "", "contagem"), 10);
    expect(ruim.quantidadeInvalida).toBe(true);
    expect(ruim.saldoDepois).toBeNull();
    expect(ruim.podeEnviar).toBe(false);

    expect(previa("entrada", campos("2", "1,2,3"), 0).podeEnviar).toBe(false);
    expect(previa("entrada", campos("0"), 0).podeEnviar).toBe(false);
    expect(previa("entrada", campos(""), 0).podeEnviar).toBe(false);
  });
});
