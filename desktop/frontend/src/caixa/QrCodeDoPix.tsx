import { useMemo } from "react";
import qrcode from "qrcode-generator";

const MARGEM = 4;

export interface DesenhoDoQr {
  /** Side in modules, quiet zone included. */
  lado: number;
  /** One rectangle per run of dark modules in a row: [x, y, width]. */
  faixas: [number, number, number][];
}

/** Level M, smallest version that holds the text (type 0) and the library's lowest-penalty mask. */
export function desenharQr(texto: string): DesenhoDoQr {
  const qr = qrcode(0, "M");
  qr.addData(texto, "Byte");
  qr.make();
  const n = qr.getModuleCount();
  const faixas: [number, number, number][] = [];
  for (let y = 0; y < n; y++) {
    let inicio = -1;
    for (let x = 0; x <= n; x++) {
      const escuro = x < n && qr.isDark(y, x);
      if (escuro && inicio < 0) inicio = x;
      if (!escuro && inicio >= 0) {
        faixas.push([inicio + MARGEM, y + MARGEM, x - inicio]);
        inicio = -1;
      }
    }
  }
  return { lado: n + 2 * MARGEM, faixas };
}

/** The largest whole multiple of the module count that fits, at least one pixel per module. */
export function tamanhoDoQr(lado: number, pedido: number): number {
  return Math.max(1, Math.floor(pedido / lado)) * lado;
}

export function QrCodeDoPix({ codigo, tamanho = 240 }: { codigo: string; tamanho?: number }) {
  const desenho = useMemo(() => desenharQr(codigo), [codigo]);
  const px = tamanhoDoQr(desenho.lado, tamanho);
  const caminho = desenho.faixas.map(([x, y, w]) => `M${x} ${y}h${w}v1h-${w}z`).join("");
  return (
    <svg
      role="img"
      aria-label="QR Code do Pix"
      width={px}
      height={px}
      viewBox={`0 0 ${desenho.lado} ${desenho.lado}`}
      shapeRendering="crispEdges"
      data-modulos={desenho.lado}
    >
      <rect width={desenho.lado} height={desenho.lado} fill="#fff" />
      <path d={caminho} fill="#000" />
    </svg>
  );
}

export default QrCodeDoPix;
