import { render, screen } from "@testing-library/react";
import qrcode from "qrcode-generator";
import { describe, expect, it } from "vitest";
import { QrCodeDoPix, desenharQr, tamanhoDoQr } from "./QrCodeDoPix";

// A BR Code of a CPF key and a value, as the server builds it (ASCII only).
const BRCODE =
  "00020126330014BR.GOV.BCB.PIX01111234567890952040000530398654041.505802BR5913LOJA EXEMPLO6009SAO PAULO62070503***6304ABCD";

describe("QrCodeDoPix", () => {
  it("draws every dark module of the level-M code once, inside a 4-module quiet zone", () => {
    const d = desenharQr(BRCODE);
    const qr = qrcode(0, "M");
    qr.addData(BRCODE, "Byte");
    qr.make();
    const n = qr.getModuleCount();
    expect(d.lado).toBe(n + 8);
    const grade = Array.from({ length: d.lado }, () => Array(d.lado).fill(false));
    for (const [x, y, w] of d.faixas) for (let i = 0; i < w; i++) {
      expect(grade[y][x + i]).toBe(false);
      grade[y][x + i] = true;
    }
    for (let y = 0; y < d.lado; y++)
      for (let x = 0; x < d.lado; x++) {
        const dentro = x >= 4 && y >= 4 && x < n + 4 && y < n + 4;
        expect(grade[y][x]).toBe(dentro && qr.isDark(y - 4, x - 4));
      }
  });

  it.each([
    // byte-mode capacities at level M: version 5 holds 84, version 6 holds 106
    [84, 37 + 8],
    [85, 41 + 8],
    [106, 41 + 8],
  ])("takes the smallest version for %i characters", (tamanho, lado) => {
    expect(desenharQr("A".repeat(tamanho)).lado).toBe(lado);
  });

  it.each([
    [49, 240, 196],
    [57, 240, 228],
    [45, 176, 135],
    [300, 240, 300],
  ])("fits %i modules into %i px as a whole multiple (%i)", (lado, pedido, esperado) => {
    expect(tamanhoDoQr(lado, pedido)).toBe(esperado);
  });

  it("is an accessible square image with crisp edges", () => {
    render(<QrCodeDoPix codigo={BRCODE} />);
    const svg = screen.getByRole("img", { name: "QR Code do Pix" });
    const lado = Number(svg.getAttribute("data-modulos"));
    expect(svg.getAttribute("width")).toBe(svg.getAttribute("height"));
    expect(Number(svg.getAttribute("width")) % lado).toBe(0);
    expect(svg.getAttribute("shape-rendering")).toBe("crispEdges");
  });
});
