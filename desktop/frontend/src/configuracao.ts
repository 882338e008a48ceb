// Settings of the whole interface. `servidor` changes at boot and through the server
// dialog; `api` and `saude` are read each time so they always follow it.

// The installation's own server: plain HTTP on this machine at port 8080, unless the build was
// told otherwise (scripts/run builds the interface for the port it serves on).
export const servidorPadrao = enderecoPadrao(import.meta.env.VITE_SERVIDOR_PADRAO);

export function enderecoPadrao(construcao: string | undefined): string {
  const limpo = (construcao ?? "").trim().replace(/\/+$/, "");
  return /^https?:\/\/[^/\s?#]+$/i.test(limpo) ? limpo : "http://localhost:8080";
}

export const configuracaoDaInterface = {
  servidor: servidorPadrao,
  get api(): string {
    return this.servidor + "/api/v1";
  },
  get saude(): string {
    return this.servidor + "/health";
  },
  nome: "Tivra",
  versao: "1.0.14",
  // Bank slips ship switched off; a test build turns them on with VITE_RECURSOS_BOLETOS=1.
  recursos: { boletos: import.meta.env.VITE_RECURSOS_BOLETOS === "1" },
  intervaloDeSaudeMs: 30_000,
  tempoLimiteMs: 20_000,
};

/** Trims blanks and trailing slashes; an empty result restores the default address. */
export function limparEndereco(endereco: string): string {
  return endereco.trim().replace(/\/+$/, "");
}

export function definirServidor(endereco: string): void {
  const limpo = limparEndereco(endereco);
  configuracaoDaInterface.servidor = limpo === "" ? servidorPadrao : limpo;
}

/** What the server dialog stores: a bare host gets "http://" in front. */
export function normalizarEnderecoDigitado(endereco: string): string {
  const limpo = limparEndereco(endereco);
  if (limpo === "") return limpo;
  return /^[a-z][a-z0-9+.-]*:\/\//i.test(limpo) ? limpo : "http://" + limpo;
}
