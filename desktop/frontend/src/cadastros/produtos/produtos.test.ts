import { describe, expect, it } from "vitest";
import type { Produto } from "../../api/produtos";
import { acoplarPrecos, corpoDoProduto, errosLocaisDoProduto, linhaDeLucro, precoEfetivo, produtoParaFormulario } from "./produtos";

describe("acoplamento de preços", () => {
  it("custo 1,5 e margem 40 dão 2,1; depois 2,40 na venda dá margem 60", () => {
    let p = { preco_custo: "1,5", margem_lucro: "", preco_venda: "" };
    p = acoplarPrecos(p, "preco_custo");
    expect(p.preco_venda).toBe("");
    p = acoplarPrecos({ ...p, margem_lucro: "40" }, "margem_lucro");
    expect(p.preco_venda).toBe("2,1");
    p = acoplarPrecos({ ...p, preco_venda: "2,40" }, "preco_venda");
    expect(p.margem_lucro).toBe("60");
  });

  it("venda abaixo do custo deixa a margem vazia; sem custo nada muda", () => {
    expect(acoplarPrecos({ preco_custo: "10", margem_lucro: "5", preco_venda: "8" }, "preco_venda").margem_lucro).toBe("");
    const semCusto = { preco_custo: "", margem_lucro: "40", preco_venda: "3" };
    expect(acoplarPrecos(semCusto, "margem_lucro")).toBe(semCusto);
    // a margin that is not a number lets the sale price drive it
    expect(acoplarPrecos({ preco_custo: "2", margem_lucro: "x", preco_venda: "3" }, "preco_custo").margem_lucro).toBe("50");
    expect(acoplarPrecos({ preco_custo: "1.000,00", margem_lucro: "10", preco_venda: "" }, "preco_custo").preco_venda).toBe("1100");
  });

  it("linha de lucro e de prejuízo", () => {
    expect(linhaDeLucro("10", "8", "")).toBe("Preço de venda abaixo do custo: prejuízo de R$\u00a02,00 por UN.");
    expect(linhaDeLucro("1,5", "2,1", "KG")).toBe("Lucro de R$\u00a00,60 por KG");
    expect(linhaDeLucro("", "2", "UN")).toBeNull();
  });
});

describe("preço efetivo", () => {
  const base = { preco_venda: "10", preco_promocional: "8", promocao_ativa: true, promocao_inicio: null, promocao_fim: null };
  const agora = new Date("2026-06-15T12:00:00Z");
  it.each([
    ["promoção ligada sem datas", base, 8],
    ["desligada", { ...base, promocao_ativa: false }, 10],
    ["sem preço promocional", { ...base, preco_promocional: null }, 10],
    ["promocional zero", { ...base, preco_promocional: "0" }, 10],
    ["antes do início", { ...base, promocao_inicio: "2026-06-16T00:00:00Z" }, 10],
    ["depois do fim", { ...base, promocao_fim: "2026-06-15T11:59:59Z" }, 10],
    ["no instante do fim", { ...base, promocao_fim: "2026-06-15T12:00:00Z" }, 8],
  ])("%s", (_nome, p, esperado) => expect(precoEfetivo(p, agora)).toBe(esperado));
});

const guardado: Produto = {
  id: "p1",
  category_id: "cat1",
  brand_id: "m1",
  codigo: "7",
  codigo_barras: "789",
  gtin: "7891234567895",
  descricao: "Cerveja Lata",
  descricao_curta: "Cerveja",
  tipo: "SIMPLES",
  unidade: "UN",
  pesavel: false,
  preco_custo: "3.5",
  preco_venda: "5",
  preco_promocional: "4.5",
  promocao_ativa: true,
  promocao_inicio: "2026-01-01T00:00:00Z",
  margem_lucro: "42.8571",
  estoque_minimo: "2",
  estoque_maximo: "100",
  controla_estoque: true,
  fiscal: { ncm: "22030000", cest: "0302100", origem: 0, cst_ipi: "99", aliquota_ipi: "5.5", aliquota_icms: "18" },
  ativo: true,
};

describe("corpo do produto", () => {
  it("um novo produto deixa os vazios de fora, manda o código vazio e o estoque inicial só quando cabe", () => {
    const f = { ...produtoParaFormulario(null), descricao: " Pão ", preco_venda: "1.500,00", estoque_inicial: "12,5" };
    const corpo = corpoDoProduto(f, null, { estoqueInicial: true });
    expect(corpo).toEqual({
      codigo: "",
      descricao: "Pão",
      tipo: "SIMPLES",
      unidade: "UN",
      pesavel: false,
      promocao_ativa: true,
      controla_estoque: true,
      ativo: true,
      preco_venda: "1500",
      estoque_inicial: "12.5",
      fiscal: { ncm: null, cest: null, cfop_padrao: null, cst_icms: null, csosn: null, cst_pis: null, cst_cofins: null, aliquota_icms: null, aliquota_pis: null, aliquota_cofins: null, origem: 0 },
    });
    expect(corpoDoProduto({ ...f, tipo: "KIT" }, null, { estoqueInicial: true })).not.toHaveProperty("estoque_inicial");
    expect(corpoDoProduto(f, null, { estoqueInicial: false })).not.toHaveProperty("estoque_inicial");
  });

  it("uma edição limpa o que foi esvaziado e devolve o IPI guardado", () => {
    const f = produtoParaFormulario(guardado);
    expect(f.margem_lucro).toBe("42,8571");
    const corpo = corpoDoProduto({ ...f, category_id: "", estoque_maximo: "", preco_promocional: "", margem_lucro: "", descricao_curta: "", preco_custo: "", preco_venda: "6" }, guardado);
    expect(corpo).toMatchObject({
      category_id: "",
      brand_id: "m1",
      estoque_maximo: "",
      preco_promocional: "0",
      margem_lucro: "0",
      preco_custo: "0",
      descricao_curta: "",
      preco_venda: "6",
      estoque_minimo: "2",
    });
    expect(corpo.fiscal).toMatchObject({ ncm: "22030000", cest: "0302100", cst_ipi: "99", aliquota_ipi: "5.5", aliquota_icms: "18" });
    for (const chave of ["gtin", "promocao_inicio", "promocao_fim", "peso_liquido", "peso_bruto", "estoque_inicial"]) expect(corpo).not.toHaveProperty(chave);
  });

  it("os componentes vão só na criação de um kit; a edição não toca nos guardados", () => {
    const componente = { component_id: "c1", codigo: "10", descricao: "Arroz", quantidade: "2,5" };
    const novo = { ...produtoParaFormulario(null), descricao: "Cesta", preco_venda: "50", tipo: "KIT", itens_kit: [componente] };
    expect(corpoDoProduto(novo, null).itens_kit).toEqual([{ component_id: "c1", quantidade: "2.5" }]);
    expect(corpoDoProduto({ ...novo, tipo: "SIMPLES" }, null)).not.toHaveProperty("itens_kit");
    expect(corpoDoProduto({ ...produtoParaFormulario(guardado), tipo: "KIT", itens_kit: [componente] }, guardado)).not.toHaveProperty("itens_kit");
    expect(errosLocaisDoProduto({ ...novo, itens_kit: [] }, true)).toEqual({ itens_kit: "Um kit deve conter ao menos um componente" });
    expect(errosLocaisDoProduto({ ...novo, itens_kit: [] }, false)).toEqual({});
  });

  it("um número que não é número é recusado no formulário, nunca lido como zero", () => {
    expect(errosLocaisDoProduto({ ...produtoParaFormulario(null), preco_venda: "1,2,3", preco_custo: "2" }, true)).toEqual({ preco_venda: "Número inválido" });
  });
});
