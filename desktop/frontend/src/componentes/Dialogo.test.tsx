import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render, screen } from "@testing-library/react";
import { usuarioDaTela } from "../testes/usuario";
import { Dialogo } from "./Dialogo";

// What the screen behind a dialog hears: the counter listens on the window.
let ouvidas: string[] = [];
const ouvir = (e: KeyboardEvent) => ouvidas.push(e.key);
beforeEach(() => {
  ouvidas = [];
  window.addEventListener("keydown", ouvir);
});
afterEach(() => window.removeEventListener("keydown", ouvir));

describe("Escape num diálogo", () => {
  it("fecha o diálogo e não chega à tela de trás", async () => {
    const aoFechar = vi.fn();
    render(
      <Dialogo titulo="Desconto" aberto aoFechar={aoFechar}>
        <input aria-label="Valor" autoFocus />
      </Dialogo>,
    );
    expect(screen.getByLabelText("Valor")).toHaveFocus();
    await usuarioDaTela().keyboard("{Escape}");
    expect(aoFechar).toHaveBeenCalledTimes(1);
    expect(ouvidas).toEqual([]);
    // other keys still reach it: only the Escape the dialog took is kept in
    await usuarioDaTela().keyboard("{F2}");
    expect(ouvidas).toEqual(["F2"]);
  });

  it("recusado pelo diálogo, segue para o controle de dentro que o quer", async () => {
    const aoFechar = vi.fn();
    const doCampo = vi.fn();
    render(
      <Dialogo titulo="Categorias e marcas" aberto aoFechar={aoFechar} aoEsc={(e) => e.preventDefault()}>
        <input aria-label="Novo nome" autoFocus onKeyDown={(e) => doCampo(e.key)} />
      </Dialogo>,
    );
    await usuarioDaTela().keyboard("{Escape}");
    expect(aoFechar).not.toHaveBeenCalled();
    expect(doCampo).toHaveBeenCalledWith("Escape");
  });
});
