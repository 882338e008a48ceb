export interface CorpoDeErro {
  code: string;
  message: string;
  fields?: Record<string, string>;
}

/** A reply of the server that was not a success. */
export class ErroApi extends Error {
  override readonly name = "ErroApi";
  readonly status: number;
  readonly codigo: string;
  readonly campos?: Record<string, string>;
  readonly requestId?: string;

  constructor(status: number, erro: CorpoDeErro, requestId?: string) {
    super(erro.message ?? "");
    this.status = status;
    this.codigo = erro.code ?? "UNKNOWN";
    this.campos = erro.fields ?? undefined;
    this.requestId = requestId;
  }

  get naoAutenticado(): boolean {
    return this.status === 401;
  }
  get semPermissao(): boolean {
    return this.status === 403;
  }
  get naoEncontrado(): boolean {
    return this.status === 404;
  }
  get conflito(): boolean {
    return this.status === 409;
  }
  get invalido(): boolean {
    return this.status === 422;
  }
}

/** No reply arrived at all. */
export class ErroDeConexao extends Error {
  override readonly name = "ErroDeConexao";
  readonly causa: unknown;

  constructor(mensagem: string, causa?: unknown) {
    super(mensagem);
    this.causa = causa;
  }
}

const mensagemPorStatus: Record<number, string> = {
  401: "Sua sessão expirou. Entre novamente.",
  403: "Você não tem permissão para esta operação.",
  404: "Registro não encontrado.",
  409: "A operação conflita com o estado atual do registro.",
  422: "Existem campos inválidos.",
};

/** The text to show for any failure. */
export function mensagemDeErro(erro: unknown): string {
  if (erro instanceof ErroApi) {
    if (erro.message) return erro.message;
    return mensagemPorStatus[erro.status] ?? "O servidor não conseguiu concluir a operação.";
  }
  if (erro instanceof Error && erro.message) return erro.message;
  if (typeof erro === "string" && erro !== "") return erro;
  return "Não foi possível concluir a operação.";
}

/** Field messages of a server refusal, keyed as the server sends them ("empresa.cnpj"). */
export function camposDoErro(erro: unknown): Record<string, string> {
  return erro instanceof ErroApi && erro.campos ? erro.campos : {};
}
