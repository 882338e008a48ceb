import { enderecoPadrao } from "./configuracao";

describe("endereço padrão da instalação", () => {
  test.each([
    [undefined, "http://localhost:8080"],
    ["", "http://localhost:8080"],
    ["http://localhost:56200", "http://localhost:56200"],
    ["  https://caixa.local:9443/ ", "https://caixa.local:9443"],
    // not a bare server address: the built-in default stays
    ["localhost:56200", "http://localhost:8080"],
    ["http://localhost:56200/api/v1", "http://localhost:8080"],
    ["ftp://localhost:21", "http://localhost:8080"],
  ])("%s → %s", (construcao, esperado) => {
    expect(enderecoPadrao(construcao)).toBe(esperado);
  });
});
