import { fireEvent, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { useTeclasDoPdv } from "./teclas";

function Tela({ ativo, acao }: { ativo: boolean; acao: (t: string) => void }) {
  useTeclasDoPdv(ativo, acao);
  return <input aria-label="campo" />;
}

describe("counter keys", () => {
  it("act and keep the browser's default away while no dialog is open", () => {
    const acao = vi.fn();
    render(<Tela ativo acao={acao} />);
    for (const k of ["F2", "F3", "F4", "F5", "F6", "F7", "F11", "Escape"]) {
      const e = new KeyboardEvent("keydown", { key: k, cancelable: true });
      window.dispatchEvent(e);
      expect(e.defaultPrevented).toBe(true);
    }
    expect(acao.mock.calls.map((c) => c[0])).toEqual(["F2", "F3", "F4", "F5", "F6", "F7", "F11", "Escape"]);
    fireEvent.keyDown(window, { key: "Enter" });
    fireEvent.keyDown(window, { key: "F1", ctrlKey: true });
    expect(acao).toHaveBeenCalledTimes(8);
  });

  it("are off while a dialog is open, and back when it closes", () => {
    const acao = vi.fn();
    const { rerender } = render(<Tela ativo={false} acao={acao} />);
    const e = new KeyboardEvent("keydown", { key: "F2", cancelable: true });
    window.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(false);
    expect(acao).not.toHaveBeenCalled();
    rerender(<Tela ativo acao={acao} />);
    fireEvent.keyDown(window, { key: "F5" });
    expect(acao).toHaveBeenCalledWith("F5");
  });
});
