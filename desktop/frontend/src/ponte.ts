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

export interface Impressora {
  nome: string;
  padrao: boolean;
  rede: boolean;
  cupom: boolean;
}

export interface IPDaMaquina {
  endereco: string;
  interface: string;
  principal: boolean;
  virtual: boolean;
}

export interface EnderecosDaMaquina {
  nome: string;
  porta: number;
  ips: IPDaMaquina[] | null;
}

export interface InfoDoSistema {
  sistema_operacional: string;
  arquitetura: string;
  versao: string;
}

export interface RetornoDoGoogle {
  codigo: string;
  estado: string;
  erro: string;
}

export interface ProgressoDaAtualizacao {
  recebido: number;
  total: number;
}

/** Every bound method of the window; the names must match the window's dispatch table. */
export interface MetodosDaJanela {
  LerConfiguracao(): Promise<ConfiguracaoLocal>;
  SalvarServidor(endereco: string): Promise<string>;
  SalvarModulos(modulos: string[]): Promise<void>;
  SalvarImpressora(nome: string, colunas: number): Promise<void>;
  ListarImpressoras(): Promise<Impressora[]>;
  AbrirGaveta(): Promise<void>;
  ImprimirDanfe(danfe: unknown): Promise<void>;
  ImprimirComprovante(comprovante: unknown): Promise<void>;
  ImprimirFechamento(fechamento: unknown): Promise<void>;
  ImprimirPix(pix: unknown): Promise<void>;
  ImprimirTeste(impressora: string, colunas: number): Promise<void>;
  SalvarPDF(nome: string, base64: string): Promise<string>;
  SalvarZip(nome: string, base64: string): Promise<string>;
  EscolherPastaDeBackup(): Promise<string>;
  EsquecerPastaDeBackup(): Promise<void>;
  EspelharBackup(caminho: string): Promise<EspelhoDoBackup>;
  ExisteNestaMaquina(caminho: string): Promise<boolean>;
  EnderecosDestaMaquina(): Promise<EnderecosDaMaquina>;
  ObterInfoDoSistema(): Promise<InfoDoSistema>;
  AtualizarAgora(api: string, token: string): Promise<void>;
  AbrirRetornoGoogle(): Promise<string>;
  AguardarRetornoGoogle(consentimento: string): Promise<RetornoDoGoogle>;
  CancelarRetornoGoogle(): Promise<void>;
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

export const SO_NO_APLICATIVO_IMPRESSAO = FORA_DO_APLICATIVO;

/** The per-user configuration merged with the machine's defaults; null in a browser. */
export async function lerConfiguracaoLocal(): Promise<ConfiguracaoLocal | null> {
  const j = janela();
  return j ? j.LerConfiguracao() : null;
}

export async function salvarImpressora(nome: string, colunas: number): Promise<void> {
  await exigirJanela().SalvarImpressora(nome, colunas);
}

export async function listarImpressoras(): Promise<Impressora[]> {
  return (await exigirJanela().ListarImpressoras()) ?? [];
}

export async function imprimirTeste(impressora: string, colunas: number): Promise<void> {
  await exigirAplicativo().ImprimirTeste(impressora, colunas);
}

export async function escolherPastaDeBackup(): Promise<string> {
  return exigirJanela().EscolherPastaDeBackup();
}

export async function esquecerPastaDeBackup(): Promise<void> {
  await exigirJanela().EsquecerPastaDeBackup();
}

/** Whether a path of the server exists on this computer; always false in a browser. */
export async function existeNestaMaquina(caminho: string): Promise<boolean> {
  const j = janela();
  return j ? j.ExisteNestaMaquina(caminho) : false;
}

export async function enderecosDestaMaquina(): Promise<EnderecosDaMaquina> {
  return exigirJanela().EnderecosDestaMaquina();
}

/** The window's system facts; null in a browser. */
export async function obterInfoDoSistema(): Promise<InfoDoSistema | null> {
  const j = janela();
  return j ? j.ObterInfoDoSistema() : null;
}

export async function atualizarAgora(api: string, token: string): Promise<void> {
  await exigirJanela().AtualizarAgora(api, token);
}

export async function abrirRetornoGoogle(): Promise<string> {
  return exigirJanela().AbrirRetornoGoogle();
}

export async function aguardarRetornoGoogle(consentimento: string): Promise<RetornoDoGoogle> {
  return exigirJanela().AguardarRetornoGoogle(consentimento);
}

export async function cancelarRetornoGoogle(): Promise<void> {
  const j = janela();
  if (j) await j.CancelarRetornoGoogle();
}

/**
 * Listens to an event of the window (a CustomEvent on `window`, the record in `detail`).
 * Returns the function that stops listening.
 */
export function aoEvento<T>(nome: string, ouvir: (detalhe: T) => void): () => void {
  const f = (e: Event) => ouvir((e as CustomEvent<T>).detail);
  window.addEventListener(nome, f);
  return () => window.removeEventListener(nome, f);
}
