import { useEffect, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { useSearchParams } from "react-router";
import { Plus } from "lucide-react";
import { Aba, CabecalhoDaPagina } from "../componentes/comuns";
import { usePode } from "../sessao/sessao";
import AbaAvulsas from "./AbaAvulsas";
import AbaCertificados from "./AbaCertificados";
import AbaConfiguracao from "./AbaConfiguracao";
import AbaDocumentos from "./AbaDocumentos";
import AbaInutilizacao from "./AbaInutilizacao";
import AbaTributacao from "./AbaTributacao";
import EditorDeAvulsa from "./EditorDeAvulsa";
import { apiFiscal, chavesFiscais } from "./api";
import { avisoDoCertificado, statusConhecido } from "./regras";

type Nome = "documentos" | "avulsas" | "inutilizacao" | "tributacao" | "configuracao" | "certificado";

const ABAS: { nome: Nome; rotulo: string; permissao?: string }[] = [
  { nome: "documentos", rotulo: "Documentos" },
  { nome: "avulsas", rotulo: "NF-e avulsa" },
  { nome: "inutilizacao", rotulo: "Inutilização" },
  { nome: "tributacao", rotulo: "Tributação", permissao: "fiscal.settings.read" },
  { nome: "configuracao", rotulo: "Configuração", permissao: "fiscal.settings.read" },
  { nome: "certificado", rotulo: "Certificado digital", permissao: "fiscal.certificate.manage" },
];

function AvisoDoCertificado() {
  const consulta = useQuery({ queryKey: chavesFiscais.certificados, queryFn: ({ signal }) => apiFiscal.certificados(signal), staleTime: 10 * 60_000 });
  const aviso = avisoDoCertificado(consulta.data);
  if (!aviso) return null;
  return (
    <p data-testid="aviso-do-certificado" role={aviso.tom === "aviso" ? "alert" : undefined} className={aviso.tom === "aviso" ? "alerta-aviso" : "text-sm text-slate-600 dark:text-slate-400"}>
      {aviso.texto}
    </p>
  );
}

export default function TelaFiscal() {
  const pode = usePode();
  const [busca] = useSearchParams();
  const status = busca.get("status");
  const statusInicial = statusConhecido(status) ? status! : "";
  const [aba, setAba] = useState<Nome>("documentos");
  // undefined: no editor; null: a new note
  const [editor, setEditor] = useState<string | null | undefined>(undefined);
  // A link with a status (the counter's warnings) always lands on the documents.
  useEffect(() => {
    if (status) setAba("documentos");
  }, [status]);
  const abas = ABAS.filter((a) => !a.permissao || pode(a.permissao));

  return (
    <div className="space-y-5">
      <CabecalhoDaPagina
        titulo="Fiscal"
        descricao="Notas transmitidas à SEFAZ, e o que a empresa precisa para emiti-las."
        acoes={
          pode("fiscal.nfe.emit") && (
            <button
              type="button"
              className="botao-primario"
              onClick={() => {
                setAba("avulsas");
                setEditor(null);
              }}
            >
              <Plus className="size-4" aria-hidden />
              Nova NF-e
            </button>
          )
        }
      />
      {pode("fiscal.certificate.manage") && <AvisoDoCertificado />}
      <div role="tablist" aria-label="Fiscal" className="flex flex-wrap gap-1 border-b border-slate-200 dark:border-slate-700">
        {abas.map((a) => (
          <Aba key={a.nome} ativa={aba === a.nome} aoClicar={() => setAba(a.nome)}>
            {a.rotulo}
          </Aba>
        ))}
      </div>
      <div role="tabpanel">
        {aba === "documentos" && <AbaDocumentos key={statusInicial} statusInicial={statusInicial} />}
        {aba === "avulsas" && <AbaAvulsas aoAbrir={setEditor} />}
        {aba === "inutilizacao" && <AbaInutilizacao />}
        {aba === "tributacao" && <AbaTributacao />}
        {aba === "configuracao" && <AbaConfiguracao />}
        {aba === "certificado" && <AbaCertificados />}
      </div>
      {editor !== undefined && <EditorDeAvulsa key={editor ?? "nova"} id={editor} aoFechar={() => setEditor(undefined)} />}
    </div>
  );
}
