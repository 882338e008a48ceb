import { describe, expect, it } from "vitest";
import type { EventoFiscal } from "./api";
import {
  avisoDoCertificado,
  cartasRegistradas,
  contadorDaCarta,
  corpoDaConfiguracao,
  enviarAliquota,
  errosDaConfiguracao,
  errosDaInutilizacao,
  errosDoEnvio,
  faixaDaInutilizacao,
  formDaConfiguracao,
  mostrarAliquota,
  nomeSemExtensao,
  perguntaDaInutilizacao,
  soDigitos,
  textoInicialDaCarta,
  tomDoCertificado,
  validadeDoCertificado,
} from "./regras";

const evento = (tipo: string, status: string, sequencia: number, justificativa: string | null = null): EventoFiscal => ({
  id: tipo + sequencia + status,
  document_id: "d",
  tipo,
  sequencia,
  status,
  justificativa,
  created_at: "2026-03-01T12:00:00Z",
});

describe("cartas de correção", () => {
  it("conta só as registradas e parte do texto da última", () => {
    const eventos = [
      evento("AUTORIZACAO", "AUTORIZADO", 1),
      evento("CARTA_CORRECAO", "REGISTRADO", 1, "Endereço de entrega: Rua A, 10"),
      evento("CARTA_CORRECAO", "REJEITADO", 2, "texto recusado pela SEFAZ"),
      evento("CARTA_CORRECAO", "REGISTRADO", 2, "Endereço de entrega: Rua B, 20"),
      evento("CONSULTA", "AUTORIZADO", 1),
    ];
    expect(cartasRegistradas(eventos).map((e) => e.sequencia)).toEqual([1, 2]);
    expect(textoInicialDaCarta(eventos)).toBe("Endereço de entrega: Rua B, 20");
    expect(textoInicialDaCarta([evento("CARTA_CORRECAO", "REJEITADO", 1, "recusada")])).toBe("");
    expect(textoInicialDaCarta(undefined)).toBe("");
  });

  it.each([
    ["", 0, "0/1000 caracteres (mínimo 15) · 20 cartas restantes", true],
    ["   abcdefghijklmn   ", 3, "14/1000 caracteres (mínimo 15) · 17 cartas restantes", true],
    ["abcdefghijklmno", 19, "15/1000 caracteres (mínimo 15) · 1 cartas restantes", false],
    ["x".repeat(1000), 0, "1000/1000 caracteres (mínimo 15) · 20 cartas restantes", false],
    ["x".repeat(1001), 0, "1001/1000 caracteres (mínimo 15) · 20 cartas restantes", true],
  ])("contador de %j com %i cartas", (texto, n, esperado, fora) => {
    expect(contadorDaCarta(texto, n)).toEqual({ texto: esperado, fora });
  });
});

describe("inutilização", () => {
  it.each([
    [65, 57, 57, "Inutilizar o número 57 da NFC-e? Não se desfaz."],
    [55, 10, 12, "Inutilizar 3 números, de 10 a 12 da NF-e? Não se desfaz."],
  ])("modelo %i de %i a %i", (modelo, ini, fim, texto) => {
    expect(perguntaDaInutilizacao(modelo, ini, fim)).toBe(texto);
  });

  it("o último número vazio é o primeiro", () => {
    expect(faixaDaInutilizacao({ modelo: "65", serie: "", inicial: "57", final: "", justificativa: "" })).toEqual({ inicial: 57, final: 57 });
  });

  it.each([
    [{ inicial: "" }, { numero_inicial: "Informe o primeiro número" }],
    [{ inicial: "0" }, { numero_inicial: "Informe o primeiro número" }],
    [{ inicial: "10", final: "9" }, { numero_final: "O último número não pode ser menor que o primeiro" }],
    [{ serie: "1000" }, { serie: "Série de 0 a 999" }],
    [{ justificativa: "  curta demais   " }, { justificativa: "Pelo menos 15 caracteres" }],
    [{ serie: "0" }, {}],
  ])("checagem local %j", (mudanca, erros) => {
    const base = { modelo: "65", serie: "", inicial: "5", final: "", justificativa: "numeração pulada por falha" };
    expect(errosDaInutilizacao({ ...base, ...mudanca })).toEqual(erros);
  });
});

describe("certificados", () => {
  const fim = "2027-03-10T15:00:00Z";
  it.each([
    [{ vencido: true, dias_para_vencer: -2 }, "perigo", "Venceu em 10/03/2027"],
    [{ vencido: false, dias_para_vencer: 30 }, "aviso", "Válido até 10/03/2027 · vence em 30 dias"],
    [{ vencido: false, dias_para_vencer: 1 }, "aviso", "Válido até 10/03/2027 · vence em 1 dia"],
    [{ vencido: false, dias_para_vencer: 0 }, "aviso", "Válido até 10/03/2027 · vence em 0 dias"],
    [{ vencido: false, dias_para_vencer: 31 }, "normal", "Válido até 10/03/2027"],
  ])("%j", (c, tom, texto) => {
    expect(tomDoCertificado(c)).toBe(tom);
    expect(validadeDoCertificado({ ...c, validade_fim: fim })).toBe(texto);
  });

  it("o aviso da moldura: nenhum, vencido, perto de vencer, em dia", () => {
    const c = { id: "1", nome: "A1 2026", validade_fim: fim, ativo: true, vencido: false, dias_para_vencer: 200 };
    expect(avisoDoCertificado([{ ...c, ativo: false }])?.texto).toBe("Nenhum certificado digital ativo. Sem ele não é possível transmitir nota à SEFAZ.");
    expect(avisoDoCertificado([{ ...c, vencido: true, dias_para_vencer: -1 }])?.texto).toBe("O certificado digital venceu em 10/03/2027. Renove-o antes de emitir.");
    expect(avisoDoCertificado([{ ...c, dias_para_vencer: 5 }])).toEqual({ tom: "aviso", texto: "Certificado A1 2026 · válido até 10/03/2027 · vence em 5 dias" });
    expect(avisoDoCertificado([c])).toEqual({ tom: "normal", texto: "Certificado A1 2026 · válido até 10/03/2027" });
    expect(avisoDoCertificado(undefined)).toBeNull();
  });

  it("checa o envio e tira a extensão do nome", () => {
    const arquivo = (n: number) => new File([new Uint8Array(n)], "x.pfx");
    expect(errosDoEnvio({ arquivo: null, nome: " a ", senha: "" })).toEqual({
      arquivo: "Escolha o arquivo do certificado",
      nome: "Dê um nome para reconhecer o certificado",
      senha: "Informe a senha do certificado",
    });
    expect(errosDoEnvio({ arquivo: arquivo(524_289), nome: "Loja", senha: "s" })).toEqual({ arquivo: "Arquivo maior que 512 KB" });
    expect(errosDoEnvio({ arquivo: arquivo(524_288), nome: "Loja", senha: "s" })).toEqual({});
    expect(nomeSemExtensao("Certificado 2026.PFX")).toBe("Certificado 2026");
    expect(nomeSemExtensao("a.p12")).toBe("a");
    expect(nomeSemExtensao("a.pfx.bak")).toBe("a.pfx.bak");
  });
});

describe("alíquotas", () => {
  it.each([
    ["0,9", "0.9"],
    [" 0,10 ", "0.1"],
    ["12.5", "12.5"],
    ["", "0"],
    ["   ", "0"],
    ["1,2,3", null],
    ["abc", null],
  ])("%j sai como %j", (texto, enviado) => {
    expect(enviarAliquota(texto)).toBe(enviado);
  });

  it.each([
    ["0.9000", "0,9"],
    ["0.10", "0,1"],
    ["0", "0"],
    ["17.25", "17,25"],
    [null, ""],
  ])("%j aparece como %j", (valor, tela) => {
    expect(mostrarAliquota(valor)).toBe(tela);
  });
});

describe("configuração da filial", () => {
  it("sem configuração parte do padrão e manda as duas séries 1", () => {
    const f = formDaConfiguracao(undefined);
    expect(errosDaConfiguracao(f)).toEqual({});
    expect(corpoDaConfiguracao("b1", f)).toEqual({ branch_id: "b1", ambiente: "HOMOLOGACAO", provider: "SIMULADO", serie_nfce: 1, serie_nfe: 1 });
  });

  it.each(["0", "1000", "", "00"])("série %j é recusada", (serie) => {
    expect(errosDaConfiguracao({ ...formDaConfiguracao(undefined), serie_nfe: serie })).toEqual({ serie_nfe: "Série de 1 a 999" });
  });

  it("CSC aparado e deixado de fora quando vazio; o código guardado nunca volta ao formulário", () => {
    const salva = { branch_id: "b1", ambiente: "PRODUCAO" as const, serie_nfe: 3, serie_nfce: 7, csc_id: "000002", csc_definido: true, provider: "SEFAZ" as const };
    const f = formDaConfiguracao(salva);
    expect(f.csc_token).toBe("");
    expect(corpoDaConfiguracao("b1", { ...f, csc_id: "  " })).toEqual({ branch_id: "b1", ambiente: "PRODUCAO", provider: "SEFAZ", serie_nfce: 7, serie_nfe: 3 });
    expect(corpoDaConfiguracao("b1", { ...f, csc_id: " 01 ", csc_token: " ABC " })).toMatchObject({ csc_id: "01", csc_token: "ABC" });
  });

  it("chave de acesso digitada guarda só os dígitos, até 44", () => {
    expect(soDigitos("3526.01 12", 44)).toBe("35260112");
    expect(soDigitos("1".repeat(50), 44)).toHaveLength(44);
  });
});
