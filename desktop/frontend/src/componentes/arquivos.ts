import { noAplicativo, salvarPdfNaJanela, salvarZipNaJanela } from "../ponte";
import { dataIso } from "../formatadores";

function baixarNoNavegador(blob: Blob, nome: string): null {
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = nome;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
  return null;
}

/** The bytes of a file as base64 text; reads any Blob, in the window, a browser or a test. */
export async function emBase64(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let texto = "";
  for (let i = 0; i < bytes.length; i += 0x8000) texto += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(texto);
}

async function lerComoBase64(blob: Blob): Promise<string> {
  try {
    return await emBase64(blob);
  } catch {
    throw new Error("Não foi possível ler o arquivo recebido.");
  }
}

async function salvar(
  blob: Blob,
  nome: string,
  naJanela: (nome: string, base64: string) => Promise<string>,
): Promise<string | null> {
  if (!noAplicativo()) return baixarNoNavegador(blob, nome);
  const caminho = await naJanela(nome, await lerComoBase64(blob));
  return caminho ? caminho : null;
}

/** Browser: a download, answering null. Desktop window: the save dialog, answering the path (null when cancelled). */
export function salvarPdf(blob: Blob, nome: string): Promise<string | null> {
  return salvar(blob, nome, salvarPdfNaJanela);
}

export function salvarZip(blob: Blob, nome: string): Promise<string | null> {
  return salvar(blob, nome, salvarZipNaJanela);
}

/** "Relatório de Vendas" on 2025-03-01 → "relatorio-de-vendas-2025-03-01.pdf". */
export function nomeDoPdf(texto: string, data: Date = new Date()): string {
  const base =
    texto
      .normalize("NFD")
      .replace(/\p{Diacritic}/gu, "")
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, "-")
      .replace(/^-+|-+$/g, "") || "relatorio";
  return `${base}-${dataIso(data)}.pdf`;
}
