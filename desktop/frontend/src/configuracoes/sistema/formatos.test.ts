import { describe, expect, it } from "vitest";
import { comPorta, escolherEnderecos, formatarTamanho, formatarTempoNoAr } from "./formatos";

describe("formatos do Sistema", () => {
  it("tamanhos", () => {
    expect([0, 100, 1536, 1048575, 1048576, 5_400_000].map(formatarTamanho)).toEqual([
      "1 KB",
      "1 KB",
      "2 KB",
      "1024 KB",
      "1,0 MB",
      "5,1 MB",
    ]);
  });
  it("tempo no ar", () => {
    expect([undefined, 59, 720, 3600 * 3 + 720, 86400 * 2 + 3600 * 3 + 59].map(formatarTempoNoAr)).toEqual([
      "—",
      "0min",
      "12min",
      "3h 12min",
      "2d 3h",
    ]);
  });
  it("porta e endereços", () => {
    expect(comPorta("CAIXA", 8080)).toBe("CAIXA");
    expect(comPorta("10.0.0.2", 9090)).toBe("10.0.0.2:9090");
    const ip = (endereco: string, principal = false, virtual = false) => ({ endereco, interface: "eth", principal, virtual });
    const r = escolherEnderecos({ nome: "X", porta: 8080, ips: [ip("172.17.0.1", true, true), ip("10.0.0.5"), ip("192.168.0.9", true)] });
    expect(r.principal?.endereco).toBe("192.168.0.9");
    expect(r.outros.map((i) => i.endereco)).toEqual(["10.0.0.5"]);
    expect(escolherEnderecos({ nome: "X", porta: 8080, ips: null }).principal).toBeNull();
  });
});
