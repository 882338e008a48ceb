import { lerDecimal } from "../componentes/numeros";
import { formatarData } from "../formatadores";
import type { Certificado, Configuracao, ConfiguracaoEnviada, EventoFiscal } from "./api";

export const soDigitos = (texto: string, maximo: number) => texto.replace(/\D/g, "").slice(0, maximo);

export const nomeDoModelo = (modelo: number) => (modelo === 55 ? "NF-e" : "NFC-e");

const dias = (n: number) => n + (n === 1 ? " dia" : " dias");

// ---------------------------------------------------------------- branch settings

export interface FormDaConfiguracao {
  ambiente: string;
  provider: string;
  serie_nfce: string;
  serie_nfe: string;
  csc_id: string;
  csc_token: string;
}

export function formDaConfiguracao(c: Configuracao | undefined): FormDaConfiguracao {
  if (!c) return { ambiente: "HOMOLOGACAO", provider: "SIMULADO", serie_nfce: "1", serie_nfe: "1", csc_id: "", csc_token: "" };
  return {
    ambiente: c.ambiente,
    provider: c.provider,
    serie_nfce: String(c.serie_nfce),
    serie_nfe: String(c.serie_nfe),
    csc_id: c.csc_id ?? "",
    csc_token: "",
  };
}

const serieValida = (t: string) => /^\d{1,3}$/.test(t) && Number(t) >= 1 && Number(t) <= 999;

export function errosDaConfiguracao(f: FormDaConfiguracao): Record<string, string> {
  const erros: Record<string, string> = {};
  if (!serieValida(f.serie_nfce)) erros.serie_nfce = "Série de 1 a 999";
  if (!serieValida(f.serie_nfe)) erros.serie_nfe = "Série de 1 a 999";
  return erros;
}

/** An empty CSC code keeps the stored one, and an empty id never clears it: both are left out. */
export function corpoDaConfiguracao(branchId: string, f: FormDaConfiguracao): ConfiguracaoEnviada {
  const corpo: ConfiguracaoEnviada = {
    branch_id: branchId,
    ambiente: f.ambiente,
    provider: f.provider,
    serie_nfce: Number(f.serie_nfce),
    serie_nfe: Number(f.serie_nfe),
  };
  if (f.csc_id.trim()) corpo.csc_id = f.csc_id.trim();
  if (f.csc_token.trim()) corpo.csc_token = f.csc_token.trim();
  return corpo;
}

// ---------------------------------------------------------------- certificates

export const LIMITE_DO_CERTIFICADO = 524_288;

export type Tom = "perigo" | "aviso" | "normal";

export function tomDoCertificado(c: Pick<Certificado, "vencido" | "dias_para_vencer">): Tom {
  if (c.vencido) return "perigo";
  if (c.dias_para_vencer <= 30) return "aviso";
  return "normal";
}

export function validadeDoCertificado(c: Pick<Certificado, "vencido" | "dias_para_vencer" | "validade_fim">): string {
  if (c.vencido) return "Venceu em " + formatarData(c.validade_fim);
  const base = "Válido até " + formatarData(c.validade_fim);
  return c.dias_para_vencer <= 30 ? base + " · vence em " + dias(c.dias_para_vencer) : base;
}

/** "Cert 2026.pfx" → "Cert 2026". */
export const nomeSemExtensao = (arquivo: string) => arquivo.replace(/\.(pfx|p12)$/i, "");

export function errosDoEnvio(f: { arquivo: File | null; nome: string; senha: string }): Record<string, string> {
  const erros: Record<string, string> = {};
  if (!f.arquivo) erros.arquivo = "Escolha o arquivo do certificado";
  else if (f.arquivo.size > LIMITE_DO_CERTIFICADO) erros.arquivo = "Arquivo maior que 512 KB";
  if (f.nome.trim().length < 2) erros.nome = "Dê um nome para reconhecer o certificado";
  if (!f.senha) erros.senha = "Informe a senha do certificado";
  return erros;
}

export type AvisoDoCertificado = { tom: "aviso" | "normal"; texto: string } | null;

/** The frame's line about the active certificate. */
export function avisoDoCertificado(lista: Certificado[] | undefined): AvisoDoCertificado {
  if (!lista) return null;
  const ativo = lista.find((c) => c.ativo);
  if (!ativo) return { tom: "aviso", texto: "Nenhum certificado digital ativo. Sem ele não é possível transmitir nota à SEFAZ." };
  if (ativo.vencido) {
    return { tom: "aviso", texto: "O certificado digital venceu em " + formatarData(ativo.validade_fim) + ". Renove-o antes de emitir." };
  }
  let texto = "Certificado " + ativo.nome + " · válido até " + formatarData(ativo.validade_fim);
  if (ativo.dias_para_vencer <= 30) texto += " · vence em " + dias(ativo.dias_para_vencer);
  return { tom: ativo.dias_para_vencer <= 30 ? "aviso" : "normal", texto };
}

// ---------------------------------------------------------------- tax defaults and IBS/CBS

const REGIMES: Record<string, string> = {
  SIMPLES_NACIONAL: "Simples Nacional",
  SIMPLES_NACIONAL_EXCESSO: "Simples Nacional (excesso de sublimite)",
  LUCRO_PRESUMIDO: "Lucro Presumido",
  LUCRO_REAL: "Lucro Real",
  MEI: "MEI",
};

export const nomeDoRegime = (regime: string) => REGIMES[regime] ?? regime;

/** A stored rate ("0.9000") as the shop reads it ("0,9"). */
export function mostrarAliquota(valor: string | null | undefined): string {
  if (valor === null || valor === undefined || String(valor).trim() === "") return "";
  const d = lerDecimal(String(valor));
  return (d ?? String(valor)).replace(".", ",");
}

/** A typed rate as the server takes it: decimal text, "0" when empty, null when not a number. */
export function enviarAliquota(texto: string): string | null {
  if (texto.trim() === "") return "0";
  return lerDecimal(texto);
}

/** What a rate field keeps while typing. */
export const digitarAliquota = (texto: string) => texto.replace(/[^0-9.,]/g, "").slice(0, 8);

// ---------------------------------------------------------------- documents

export const STATUS_DO_DOCUMENTO: { valor: string; rotulo: string }[] = [
  { valor: "AUTORIZADO", rotulo: "Autorizadas" },
  { valor: "PROCESSANDO", rotulo: "Processando" },
  { valor: "CONTINGENCIA", rotulo: "Em contingência" },
  { valor: "SUBSTITUIDO", rotulo: "Substituídas" },
  { valor: "REJEITADO", rotulo: "Rejeitadas" },
  { valor: "DENEGADO", rotulo: "Denegadas" },
  { valor: "CANCELADO", rotulo: "Canceladas" },
  { valor: "PENDENTE", rotulo: "Pendentes" },
];

export const statusConhecido = (s: string | null) => !!s && STATUS_DO_DOCUMENTO.some((x) => x.valor === s);

export const MAXIMO_DE_CARTAS = 20;

/** The registered correction letters, in event order. */
export const cartasRegistradas = (eventos: EventoFiscal[] | undefined) =>
  (eventos ?? []).filter((e) => e.tipo === "CARTA_CORRECAO" && e.status === "REGISTRADO");

/** The last registered letter's text, which the next one replaces and so starts from. */
export function textoInicialDaCarta(eventos: EventoFiscal[] | undefined): string {
  const cartas = cartasRegistradas(eventos);
  return cartas.length ? (cartas[cartas.length - 1].justificativa ?? "") : "";
}

export function contadorDaCarta(texto: string, registradas: number): { texto: string; fora: boolean } {
  const l = texto.trim().length;
  return {
    texto: `${l}/1000 caracteres (mínimo 15) · ${MAXIMO_DE_CARTAS - registradas} cartas restantes`,
    fora: l < 15 || l > 1000,
  };
}

export const nomeDoEmissor = (p: string) =>
  ({ SEFAZ: "Direto na SEFAZ", SIMULADO: "Simulado", FOCUS: "Focus NFe" })[p] ?? p;

const EVENTOS: Record<string, string> = {
  AUTORIZACAO: "Autorização",
  CANCELAMENTO: "Cancelamento",
  CARTA_CORRECAO: "Carta de correção",
  CONSULTA: "Consulta",
  CONTINGENCIA: "Contingência",
};

/** An event type in words; a type this screen does not know yet shows as it came. */
export const nomeDoEvento = (tipo: string) => EVENTOS[tipo] ?? tipo;

// ---------------------------------------------------------------- voiding

export interface FormDaInutilizacao {
  modelo: string;
  serie: string;
  inicial: string;
  final: string;
  justificativa: string;
}

export function errosDaInutilizacao(f: FormDaInutilizacao): Record<string, string> {
  const erros: Record<string, string> = {};
  const ini = Number(f.inicial);
  if (f.inicial === "" || !(ini >= 1)) erros.numero_inicial = "Informe o primeiro número";
  else if (f.final !== "" && Number(f.final) < ini) erros.numero_final = "O último número não pode ser menor que o primeiro";
  if (f.serie !== "" && Number(f.serie) > 999) erros.serie = "Série de 0 a 999";
  if (f.justificativa.trim().length < 15) erros.justificativa = "Pelo menos 15 caracteres";
  return erros;
}

export function faixaDaInutilizacao(f: FormDaInutilizacao): { inicial: number; final: number } {
  const inicial = Number(f.inicial);
  return { inicial, final: f.final === "" ? inicial : Number(f.final) };
}

export function perguntaDaInutilizacao(modelo: number, inicial: number, final: number): string {
  const faixa =
    inicial === final ? "o número " + inicial : `${final - inicial + 1} números, de ${inicial} a ${final}`;
  return `Inutilizar ${faixa} da ${nomeDoModelo(modelo)}? Não se desfaz.`;
}
