import { useState, type FormEvent } from "react";
import { camposDoErro, mensagemDeErro } from "../api/erros";

type Erros = Record<string, string>;

/**
 * A form that is sent once and then left (a dialog that closes, a creation that opens what it
 * made): local checks first, and nothing is sent while any fails; then `gravar`, which ends with
 * leaving the form. A refusal keeps the form with the server's message and field errors, and the
 * submit button usable again.
 */
export function useFormulario<F extends object>(p: {
  inicial: () => F;
  validar: (form: F) => Erros;
  gravar: (form: F) => Promise<unknown>;
}) {
  const [form, setForm] = useState<F>(p.inicial);
  const [erros, setErros] = useState<Erros>({});
  const [falha, setFalha] = useState<string | null>(null);
  const [salvando, setSalvando] = useState(false);
  const mudar =
    <K extends keyof F>(chave: K) =>
    (v: F[K]) =>
      setForm((f) => ({ ...f, [chave]: v }));

  async function salvar(e: FormEvent) {
    e.preventDefault();
    setFalha(null);
    const locais = p.validar(form);
    setErros(locais);
    if (Object.keys(locais).length > 0) return;
    setSalvando(true);
    try {
      await p.gravar(form);
    } catch (falhaAoSalvar) {
      setErros(camposDoErro(falhaAoSalvar));
      setFalha(mensagemDeErro(falhaAoSalvar));
      setSalvando(false);
    }
  }

  return { form, mudar, erros, falha, salvando, salvar };
}
