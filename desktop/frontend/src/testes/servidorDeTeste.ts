import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface Pedido {
  metodo: string;
  caminho: string;
  cabecalhos: IncomingMessage["headers"];
  corpo: string;
}

export type Tratador = (pedido: Pedido, resposta: ServerResponse) => unknown;

/** A real HTTP server on the loopback interface that records every request it gets. */
export async function servidorDeTeste(tratar: Tratador) {
  const pedidos: Pedido[] = [];
  const servidor = createServer((req, res) => {
    let corpo = "";
    req.on("data", (c) => (corpo += c));
    req.on("end", () => {
      const pedido = { metodo: req.method ?? "", caminho: req.url ?? "", cabecalhos: req.headers, corpo };
      pedidos.push(pedido);
      void tratar(pedido, res);
    });
  });
  await new Promise<void>((r) => servidor.listen(0, "127.0.0.1", r));
  const porta = (servidor.address() as AddressInfo).port;
  return {
    endereco: `http://127.0.0.1:${porta}`,
    pedidos,
    fechar: () =>
      new Promise<void>((r) => {
        servidor.closeAllConnections();
        servidor.close(() => r());
      }),
  };
}

export function json(res: ServerResponse, status: number, corpo: unknown, extra: Record<string, string> = {}) {
  res.writeHead(status, { "Content-Type": "application/json", ...extra });
  res.end(JSON.stringify(corpo));
}

export const espera = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** The rejection of a promise that must fail. */
export async function falhaDe(promessa: Promise<unknown>): Promise<any> {
  try {
    await promessa;
  } catch (e) {
    return e;
  }
  throw new Error("esperava uma falha");
}
