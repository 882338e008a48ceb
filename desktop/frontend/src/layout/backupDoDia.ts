import type { QueryClient } from "@tanstack/react-query";
import { clienteApi } from "../api/cliente";
import { espelharBackup, noAplicativo } from "../ponte";

interface EstadoDoBackup {
  status: "PRONTO" | "EM_ANDAMENTO" | "DESLIGADO";
  ultimo?: { caminho?: string } | null;
}

let jaPedido = false;

const espera = (ms: number) => new Promise((r) => setTimeout(r, ms));

/**
 * Asks the server for today's dump once per page load and, inside the desktop window, has the
 * window copy it when the server's folder is on this machine. Nothing is shown to the user.
 */
export async function pedirBackupDoDia(cache: QueryClient, intervaloMs = 10_000, tentativas = 180): Promise<void> {
  if (jaPedido) return;
  jaPedido = true;
  try {
    let estado = await clienteApi.post<EstadoDoBackup>("/sistema/backups/diario");
    for (let i = 0; estado?.status === "EM_ANDAMENTO"; i++) {
      if (i >= tentativas) return;
      await espera(intervaloMs);
      estado = await clienteApi.post<EstadoDoBackup>("/sistema/backups/diario");
    }
    await cache.invalidateQueries({ queryKey: ["sistema", "backups"] });
    const caminho = estado?.ultimo?.caminho;
    if (estado?.status === "PRONTO" && caminho && noAplicativo()) await espelharBackup(caminho);
  } catch (falha) {
    console.error("backup do dia:", falha);
  }
}

/** Tests only: lets a new page load be simulated. */
export function esquecerBackupDoDia() {
  jaPedido = false;
}
