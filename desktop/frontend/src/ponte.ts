// The one adapter between the interface and the desktop window. Inside the window the host
// puts a bridge object on the page's global object (under NOME_DA_PONTE) whose methods return
// promises that reject with the method's error text; in a plain browser every function here
// falls back to local storage or a browser download, or does nothing.

export const NOME_DA_PONTE = "tivra";

export interface ConfiguracaoLocal {
  servidor?: string;
  impressora?: string;
  colunas_do_cupom?: number;
  pasta_de_backup?: string;
  papel?: string;
  modulos?: string[] | null;
}

export interface EspelhoDoBackup {
  nesta_maquina: boolean;
  pasta: string;
  copiados: string[] | null;
}

interface MetodosDaJanela {
  LerConfiguracao(): Promise<ConfiguracaoLocal>;
  SalvarServidor(endereco: string): Promise<string>;
  SalvarModulos(modulos: string[]): Promise<void>;
  EspelharBackup(caminho: string): Promise<EspelhoDoBackup>;
  SalvarPDF(nome: string, base64: string): Promise<string>;
  SalvarZip(nome: string, base64: string): Promise<string>;
  AbrirGaveta(): Promise<void>;
  ImprimirComprovante(c: Comprovante): Promise<void>;
  ImprimirDanfe(d: unknown): Promise<void>;
  ImprimirFechamento(f: Fechamento): Promise<void>;
  ImprimirPix(p: ImpressaoDoPix): Promise<void>;
}

export interface Comprovante {
  empresa: string;
  filial: string;
  numero: string;
  data: string;
  operador: string;
  cliente: string;
  itens: { codigo: string; descricao: string; quantidade: string; unidade: string; valor_unitario: string; valor_total: string; desconto: string }[];
  subtotal: string;
  desconto: string;
  acrescimo: string;
  total: string;
  pagamentos: { descricao: string; valor: string }[];
  troco: string;
  segunda_via: boolean;
}

export interface Fechamento {
  empresa: string;
  caixa: string;
  operador: string;
  aberta_em: string;
  fechada_em: string;
  abertura: string;
  vendas_dinheiro: string;
  suprimentos: string;
  sangrias: string;
  devolucoes: string;
  cancelamentos: string;
  esperado: string;
  contado: string;
  diferenca: string;
  formas: { descricao: string; quantidade: number; valor: string }[];
  observacao: string;
}

export interface ImpressaoDoPix {
  empresa: string;
  codigo: string;
  valor: string;
  chave: string;
  recebedor: string;
  cidade: string;
}

function janela(): MetodosDaJanela | undefined {
  const ponte = (globalThis as Record<string, unknown>)[NOME_DA_PONTE];
  return ponte && typeof ponte === "object" ? (ponte as MetodosDaJanela) : undefined;
}

/** True inside the desktop window. */
export function noAplicativo(): boolean {
  return janela() !== undefined;
}

function exigirJanela(): MetodosDaJanela {
  const j = janela();
  if (!j) throw new Error("Esta função só existe no aplicativo instalado.");
  return j;
}

export const CHAVE_SERVIDOR = "tivra.servidor";
export const CHAVE_PAPEL = "tivra.papel";
export const CHAVE_MODULOS = "tivra.modulos";

export type Papel = "terminal" | "servidor";

export interface DadosDaMaquina {
  servidor: string | null;
  papel: Papel | null;
  modulos: string[] | null;
}

function papelValido(valor: unknown): Papel | null {
  return valor === "terminal" || valor === "servidor" ? valor : null;
}

function modulosValidos(valor: unknown): string[] | null {
  if (!Array.isArray(valor) || valor.length === 0) return null;
  return valor.filter((m): m is string => typeof m === "string");
}

/** Server address, role and modules of this computer, as the boot sequence needs them. */
export async function lerDadosDaMaquina(): Promise<DadosDaMaquina> {
  const j = janela();
  if (j) {
    const local = await j.LerConfiguracao();
    return {
      servidor: typeof local?.servidor === "string" ? local.servidor : null,
      papel: papelValido(local?.papel),
      modulos: modulosValidos(local?.modulos),
    };
  }
  const modulos = localStorage.getItem(CHAVE_MODULOS);
  return {
    servidor: localStorage.getItem(CHAVE_SERVIDOR),
    papel: papelValido(localStorage.getItem(CHAVE_PAPEL)),
    modulos: modulos === null ? null : modulosValidos(JSON.parse(modulos)),
  };
}

/** Stores the server address for this computer and answers the form actually stored. */
export async function gravarServidor(enderecoNormalizado: string): Promise<string> {
  const j = janela();
  if (j) return j.SalvarServidor(enderecoNormalizado);
  localStorage.setItem(CHAVE_SERVIDOR, enderecoNormalizado);
  return enderecoNormalizado;
}

export async function gravarModulos(modulos: string[] | null): Promise<void> {
  const j = janela();
  if (j) {
    await j.SalvarModulos(modulos ?? []);
    return;
  }
  if (modulos === null) localStorage.removeItem(CHAVE_MODULOS);
  else localStorage.setItem(CHAVE_MODULOS, JSON.stringify(modulos));
}

/** Desktop window only; in a browser there is no folder to mirror into. */
export async function espelharBackup(caminho: string): Promise<EspelhoDoBackup | null> {
  const j = janela();
  return j ? j.EspelharBackup(caminho) : null;
}

export async function salvarPdfNaJanela(nome: string, base64: string): Promise<string> {
  return exigirJanela().SalvarPDF(nome, base64);
}

export async function salvarZipNaJanela(nome: string, base64: string): Promise<string> {
  return exigirJanela().SalvarZip(nome, base64);
}

export const FORA_DO_APLICATIVO = "Impressora e gaveta só funcionam no aplicativo instalado.";

/** Drawer and printer: refuses before any call outside the desktop window. */
export function exigirAplicativo(): MetodosDaJanela {
  const j = janela();
  if (!j) throw new Error(FORA_DO_APLICATIVO);
  return j;
}

/** The window rejects with its error text; a rejection that is not an Error still reads as one. */
async function naJanela<T>(chamada: (j: MetodosDaJanela) => Promise<T>): Promise<T> {
  const j = exigirAplicativo();
  try {
    return await chamada(j);
  } catch (e) {
    throw e instanceof Error ? e : new Error(String(e));
  }
}

export const abrirGaveta = () => naJanela((j) => j.AbrirGaveta());
export const imprimirComprovante = (c: Comprovante) => naJanela((j) => j.ImprimirComprovante(c));
export const imprimirDanfe = (d: unknown) => naJanela((j) => j.ImprimirDanfe(d));
export const imprimirFechamento = (f: Fechamento) => naJanela((j) => j.ImprimirFechamento(f));
export const imprimirPix = (p: ImpressaoDoPix) => naJanela((j) => j.ImprimirPix(p));
