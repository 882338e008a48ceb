import { useState, type ReactNode } from "react";
import { FormularioDoServidor } from "../login/FormularioDoServidor";
import { CaixaDeMarcar, Permitido } from "../componentes/comuns";
import { entradasDisponiveis, modulosEmVigor, CAMINHO_DAS_CONFIGURACOES, type EntradaDoMenu } from "../layout/menu";
import { estadoDoTerminal } from "../sessao/estadoDoTerminal";
import { BlocoDeAtualizacao } from "../atualizacao/BlocoDeAtualizacao";
import { PERMISSAO_DE_ATUALIZAR } from "../atualizacao/atualizacao";
import { BackupDoSistema, Diagnostico, EnderecoParaOsCaixas, ImpressoraDeCupom } from "./sistema/Subsecoes";

function Bloco({ titulo, children }: { titulo: string; children: ReactNode }) {
  return (
    <section className="cartao p-5">
      <h2 className="mb-3 text-lg font-semibold">{titulo}</h2>
      {children}
    </section>
  );
}

/** Which menu modules this computer shows; the switches list only screens that exist. */
export function ModulosDoComputador({ entradas = entradasDisponiveis() }: { entradas?: EntradaDoMenu[] }) {
  const papel = estadoDoTerminal((s) => s.papel);
  const guardados = estadoDoTerminal((s) => s.modulos);
  const salvarModulos = estadoDoTerminal((s) => s.salvarModulos);
  const opcoes = entradas.filter((e) => e.caminho !== CAMINHO_DAS_CONFIGURACOES);
  const emVigor = modulosEmVigor(papel, guardados);
  const inicial = emVigor ?? opcoes.map((e) => e.caminho);
  const [marcados, setMarcados] = useState<string[]>(inicial);
  const [salvando, setSalvando] = useState(false);
  const [resultado, setResultado] = useState<string | null>(null);
  const terminal = papel === "terminal";

  const mudou = marcados.length !== inicial.length || marcados.some((m) => !inicial.includes(m));
  const nenhum = marcados.length === 0;

  async function salvar(lista: string[] | null) {
    setSalvando(true);
    setResultado(null);
    try {
      await salvarModulos(lista);
      const efetiva = modulosEmVigor(papel, lista) ?? opcoes.map((e) => e.caminho);
      setMarcados(efetiva);
      setResultado("Salvo. O menu já mudou.");
    } catch {
      setResultado("Não foi possível salvar.");
    } finally {
      setSalvando(false);
    }
  }

  return (
    <div className="space-y-4">
      <p className="text-slate-600 dark:text-slate-400">
        {"Este computador é " +
          (terminal ? "um terminal (caixa da loja)" : "o servidor da loja") +
          ". " +
          (terminal ? "Por padrão mostra só PDV, Vendas, Caixa e Produtos." : "Por padrão mostra todos.")}
      </p>
      <div className="grid gap-2.5 sm:grid-cols-3">
        {opcoes.map((e) => (
          <CaixaDeMarcar
            key={e.caminho}
            rotulo={e.rotulo}
            marcado={marcados.includes(e.caminho)}
            aoMudar={(m) => {
              setResultado(null);
              setMarcados((l) => (m ? [...l, e.caminho] : l.filter((x) => x !== e.caminho)));
            }}
          />
        ))}
      </div>
      {nenhum && <p className="text-sm text-amber-700 dark:text-amber-400">Marque ao menos um módulo.</p>}
      <div className="flex flex-wrap items-center gap-3">
        <button type="button" className="botao-primario" disabled={!mudou || salvando || nenhum} onClick={() => void salvar(marcados)}>
          Salvar módulos
        </button>
        <button
          type="button"
          className="botao-secundario"
          disabled={guardados === null || salvando}
          title={"Voltar ao padrão: " + (terminal ? "PDV, Vendas, Caixa e Produtos" : "todos")}
          onClick={() => void salvar(null)}
        >
          Voltar ao padrão
        </button>
        {resultado && <span role="status" className="text-sm text-slate-600 dark:text-slate-400">{resultado}</span>}
      </div>
    </div>
  );
}

export default function SecaoSistema() {
  const haModulos = entradasDisponiveis().some((e) => e.caminho !== CAMINHO_DAS_CONFIGURACOES);
  const papel = estadoDoTerminal((s) => s.papel);
  return (
    <div className="max-w-3xl space-y-5">
      <Permitido pode={PERMISSAO_DE_ATUALIZAR}>
        <Bloco titulo="Atualização do sistema">
          <BlocoDeAtualizacao />
        </Bloco>
      </Permitido>
      {papel !== "terminal" && (
        <Bloco titulo="Endereço para os caixas">
          <p className="mb-3 text-slate-600 dark:text-slate-400">
            Este computador é o servidor da loja. Para instalar o Tivra em outro caixa, use o nome ou o IP abaixo.
          </p>
          <EnderecoParaOsCaixas />
        </Bloco>
      )}
      <Bloco titulo="Servidor">
        <FormularioDoServidor />
      </Bloco>
      <Bloco titulo="Impressora de cupom">
        <ImpressoraDeCupom />
      </Bloco>
      {haModulos && (
        <Permitido pode="users.read">
          <Bloco titulo="Módulos deste computador">
            <ModulosDoComputador />
          </Bloco>
        </Permitido>
      )}
      <Permitido pode="companies.read">
        <Bloco titulo="Backup">
          <BackupDoSistema />
        </Bloco>
      </Permitido>
      <Bloco titulo="Diagnóstico">
        <Diagnostico />
      </Bloco>
    </div>
  );
}
