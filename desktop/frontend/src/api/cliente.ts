import { configuracaoDaInterface } from "../configuracao";
import { estadoDaSessao, type RespostaDeToken } from "../sessao/estadoDaSessao";
import { ErroApi, ErroDeConexao, type CorpoDeErro } from "./erros";

export interface Paginacao {
  page: number;
  limit: number;
  total: number;
  total_pages: number;
}

export interface Envelope<T = unknown> {
  success: boolean;
  data?: T;
  message?: string;
  error?: CorpoDeErro;
  pagination?: Paginacao;
  request_id?: string;
}

export type Parametros = Record<string, string | number | boolean | null | undefined>;

export interface Opcoes {
  params?: Parametros;
  corpo?: unknown;
  semAutenticacao?: boolean;
  idempotencyKey?: string;
  sinal?: AbortSignal;
}

export interface Lista<T> {
  itens: T[];
  paginacao: Paginacao;
}

type Metodo = "GET" | "POST" | "PUT" | "PATCH" | "DELETE";

function montarUrl(caminho: string, params?: Parametros): string {
  const base = /^http/i.test(caminho) ? caminho : configuracaoDaInterface.api + caminho;
  if (!params) return base;
  const busca = new URLSearchParams();
  for (const [chave, valor] of Object.entries(params)) {
    if (valor === undefined || valor === null || valor === "") continue;
    busca.append(chave, String(valor));
  }
  const texto = busca.toString();
  if (texto === "") return base;
  return base + (base.includes("?") ? "&" : "?") + texto;
}

let renovacaoEmCurso: Promise<boolean> | null = null;

/**
 * Renews the access token. The server treats a second use of a refresh token as theft and
 * ends the whole session, so every caller shares the one renewal in flight.
 */
export function renovarSessao(): Promise<boolean> {
  if (renovacaoEmCurso) return renovacaoEmCurso;
  renovacaoEmCurso = executarRenovacao().finally(() => {
    renovacaoEmCurso = null;
  });
  return renovacaoEmCurso;
}

async function executarRenovacao(): Promise<boolean> {
  const refreshToken = estadoDaSessao.getState().refreshToken;
  if (!refreshToken) return false;
  try {
    const resposta = await fetch(configuracaoDaInterface.api + "/auth/refresh", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ refresh_token: refreshToken }),
    });
    if (!resposta.ok) return false;
    const envelope = (await resposta.json()) as Envelope<RespostaDeToken>;
    if (!envelope?.success || !envelope.data?.access_token) return false;
    estadoDaSessao.getState().atualizarTokens(envelope.data);
    return true;
  } catch {
    return false;
  }
}

async function requisitar<T>(
  metodo: Metodo,
  caminho: string,
  opcoes: Opcoes,
  segundaTentativa = false,
): Promise<Envelope<T>> {
  const cabecalhos: Record<string, string> = { Accept: "application/json" };
  const temCorpo = opcoes.corpo !== undefined;
  if (temCorpo) cabecalhos["Content-Type"] = "application/json";
  const tokenEnviado = opcoes.semAutenticacao ? null : estadoDaSessao.getState().accessToken;
  if (tokenEnviado) cabecalhos.Authorization = "Bearer " + tokenEnviado;
  if (opcoes.idempotencyKey) cabecalhos["Idempotency-Key"] = opcoes.idempotencyKey;

  const controle = new AbortController();
  let estourou = false;
  const relogio = setTimeout(() => {
    estourou = true;
    controle.abort();
  }, configuracaoDaInterface.tempoLimiteMs);
  const sinal = opcoes.sinal;
  const repassarAborto = () => controle.abort();
  if (sinal?.aborted) controle.abort();
  sinal?.addEventListener("abort", repassarAborto);

  let resposta: Response;
  let texto: string;
  try {
    resposta = await fetch(montarUrl(caminho, opcoes.params), {
      method: metodo,
      headers: cabecalhos,
      body: temCorpo ? JSON.stringify(opcoes.corpo) : undefined,
      signal: controle.signal,
    });
    texto = await resposta.text();
  } catch (falha) {
    // A query dropped by its caller is not a failure to show.
    if (sinal?.aborted) throw falha;
    if (estourou) {
      throw new ErroDeConexao(
        "O servidor demorou demais para responder. Confira se a operação foi concluída antes de repetir.",
        falha,
      );
    }
    throw new ErroDeConexao("Não foi possível conectar ao servidor. Verifique a rede e tente novamente.", falha);
  } finally {
    clearTimeout(relogio);
    sinal?.removeEventListener("abort", repassarAborto);
  }

  const idDoCabecalho = resposta.headers.get("X-Request-ID") ?? undefined;
  const envelope: Envelope<T> = texto === "" ? { success: resposta.ok, data: null as T } : JSON.parse(texto);
  if (resposta.ok) return envelope;

  if (resposta.status === 401 && tokenEnviado && !segundaTentativa) {
    // A 401 that arrives after another request already renewed only needs the new token.
    const jaRenovado = estadoDaSessao.getState().accessToken !== tokenEnviado && !!estadoDaSessao.getState().accessToken;
    if (jaRenovado || (await renovarSessao())) return requisitar<T>(metodo, caminho, opcoes, true);
    estadoDaSessao.getState().expirar();
  }
  throw new ErroApi(
    resposta.status,
    envelope?.error ?? { code: "UNKNOWN", message: "" },
    envelope?.request_id ?? idDoCabecalho,
  );
}

async function dados<T>(metodo: Metodo, caminho: string, opcoes: Opcoes): Promise<T> {
  const envelope = await requisitar<T>(metodo, caminho, opcoes);
  return (envelope.data ?? null) as T;
}

export const clienteApi = {
  get<T>(caminho: string, opcoes: Opcoes = {}): Promise<T> {
    return dados<T>("GET", caminho, opcoes);
  },
  delete<T = null>(caminho: string, opcoes: Opcoes = {}): Promise<T> {
    return dados<T>("DELETE", caminho, opcoes);
  },
  post<T>(caminho: string, corpo?: unknown, opcoes: Opcoes = {}): Promise<T> {
    return dados<T>("POST", caminho, { ...opcoes, corpo });
  },
  put<T>(caminho: string, corpo?: unknown, opcoes: Opcoes = {}): Promise<T> {
    return dados<T>("PUT", caminho, { ...opcoes, corpo });
  },
  patch<T>(caminho: string, corpo?: unknown, opcoes: Opcoes = {}): Promise<T> {
    return dados<T>("PATCH", caminho, { ...opcoes, corpo });
  },
  async listar<T>(caminho: string, opcoes: Opcoes = {}): Promise<Lista<T>> {
    const envelope = await requisitar<T[]>("GET", caminho, opcoes);
    return {
      itens: envelope.data ?? [],
      paginacao: envelope.pagination ?? { page: 1, limit: 0, total: 0, total_pages: 0 },
    };
  },
  /** Binary downloads (PDF, XML, ZIP): no time limit and no renewal. */
  async arquivo(caminho: string, opcoes: { params?: Parametros; sinal?: AbortSignal } = {}): Promise<Blob> {
    const cabecalhos: Record<string, string> = {};
    const token = estadoDaSessao.getState().accessToken;
    if (token) cabecalhos.Authorization = "Bearer " + token;
    let resposta: Response;
    try {
      resposta = await fetch(montarUrl(caminho, opcoes.params), { headers: cabecalhos, signal: opcoes.sinal });
    } catch (falha) {
      if (opcoes.sinal?.aborted) throw falha;
      throw new ErroDeConexao("Não foi possível conectar ao servidor. Verifique a rede e tente novamente.", falha);
    }
    if (resposta.ok) return resposta.blob();
    const requestId = resposta.headers.get("X-Request-ID") ?? undefined;
    let corpo: Envelope | null = null;
    try {
      corpo = (await resposta.json()) as Envelope;
    } catch {
      corpo = null;
    }
    if (corpo && typeof corpo === "object" && corpo.error) {
      throw new ErroApi(resposta.status, corpo.error, corpo.request_id ?? requestId);
    }
    throw new ErroApi(
      resposta.status,
      { code: "DOWNLOAD_FAILED", message: "Não foi possível gerar o arquivo." },
      requestId,
    );
  },
};
