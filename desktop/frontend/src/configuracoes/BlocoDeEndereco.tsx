import { useState } from "react";
import { Search } from "lucide-react";
import { consultas } from "../api/clientes";
import { mensagemDeErro } from "../api/erros";
import { CampoDeTexto } from "../componentes/comuns";
import type { Endereco, FormularioDeEndereco } from "./tipos";

export function enderecoParaFormulario(e: Endereco | null | undefined): FormularioDeEndereco {
  return {
    cep: e?.cep ?? "",
    logradouro: e?.logradouro ?? "",
    numero: e?.numero ?? "",
    complemento: e?.complemento ?? "",
    bairro: e?.bairro ?? "",
    cidade: e?.cidade ?? "",
    uf: e?.uf ?? "",
    codigo_ibge: e?.codigo_ibge ?? "",
  };
}

interface RespostaDoCep {
  cep: string;
  logradouro?: string | null;
  bairro?: string | null;
  cidade?: string | null;
  uf?: string | null;
  codigo_ibge?: string | null;
}

/** Keeps the current value of anything the lookup did not bring. */
export function aplicarCep(atual: FormularioDeEndereco, r: RespostaDoCep): FormularioDeEndereco {
  return {
    ...atual,
    cep: r.cep || atual.cep,
    logradouro: r.logradouro || atual.logradouro,
    bairro: r.bairro || atual.bairro,
    cidade: r.cidade || atual.cidade,
    uf: r.uf || atual.uf,
    codigo_ibge: r.codigo_ibge || atual.codigo_ibge,
  };
}

export function BlocoDeEndereco(p: {
  valor: FormularioDeEndereco;
  aoMudar: (v: FormularioDeEndereco) => void;
  erros: Record<string, string>;
  somenteLeitura?: boolean;
}) {
  const [buscando, setBuscando] = useState(false);
  const [nota, setNota] = useState<string | null>(null);
  const v = p.valor;
  const mudar = (chave: keyof FormularioDeEndereco) => (texto: string) => p.aoMudar({ ...v, [chave]: texto });

  async function buscar() {
    const digitos = v.cep.replace(/\D/g, "");
    if (digitos.length !== 8) {
      setNota("O CEP tem 8 dígitos.");
      return;
    }
    setNota(null);
    setBuscando(true);
    try {
      const r = await consultas.cep(digitos);
      p.aoMudar(aplicarCep(v, r));
    } catch (e) {
      setNota(mensagemDeErro(e));
    } finally {
      setBuscando(false);
    }
  }

  const ro = p.somenteLeitura;
  return (
    <div className="grid gap-4 sm:grid-cols-6">
      <div className="sm:col-span-2">
        <CampoDeTexto
          rotulo="CEP"
          valor={v.cep}
          aoMudar={mudar("cep")}
          transformar={(t) => t.replace(/[^0-9-]/g, "")}
          maxLength={9}
          inputMode="numeric"
          erro={p.erros.cep}
          somenteLeitura={ro}
          enterAvanca
          depois={
            !ro && (
              <button type="button" className="botao-secundario" onClick={() => void buscar()} disabled={buscando}>
                <Search className="size-4" aria-hidden /> Buscar
              </button>
            )
          }
        />
        {nota && <p className="mt-1 text-[13px] text-amber-700 dark:text-amber-400">{nota}</p>}
      </div>
      <CampoDeTexto className="sm:col-span-4" rotulo="Logradouro" valor={v.logradouro} aoMudar={mudar("logradouro")} maxLength={255} erro={p.erros.logradouro} somenteLeitura={ro} enterAvanca />
      <CampoDeTexto className="sm:col-span-2" rotulo="Número" valor={v.numero} aoMudar={mudar("numero")} maxLength={20} erro={p.erros.numero} somenteLeitura={ro} enterAvanca />
      <CampoDeTexto className="sm:col-span-4" rotulo="Complemento" valor={v.complemento} aoMudar={mudar("complemento")} maxLength={100} erro={p.erros.complemento} somenteLeitura={ro} enterAvanca />
      <CampoDeTexto className="sm:col-span-3" rotulo="Bairro" valor={v.bairro} aoMudar={mudar("bairro")} maxLength={100} erro={p.erros.bairro} somenteLeitura={ro} enterAvanca />
      <CampoDeTexto className="sm:col-span-3" rotulo="Cidade" valor={v.cidade} aoMudar={mudar("cidade")} maxLength={100} erro={p.erros.cidade} somenteLeitura={ro} enterAvanca />
      <CampoDeTexto
        className="sm:col-span-2"
        rotulo="UF"
        valor={v.uf}
        aoMudar={mudar("uf")}
        transformar={(t) => t.toUpperCase().replace(/[^A-Z]/g, "")}
        maxLength={2}
        erro={p.erros.uf}
        somenteLeitura={ro}
        enterAvanca
      />
      <CampoDeTexto
        className="sm:col-span-2"
        rotulo="Código IBGE"
        valor={v.codigo_ibge}
        aoMudar={mudar("codigo_ibge")}
        transformar={(t) => t.replace(/\D/g, "")}
        maxLength={7}
        ajuda="Vem com o CEP"
        erro={p.erros.codigo_ibge}
        somenteLeitura={ro}
        enterAvanca
      />
    </div>
  );
}
