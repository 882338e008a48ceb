import { useEffect, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { camposDoErro, mensagemDeErro } from "../api/erros";
import { AlertaDeErro, CaixaDeMarcar, CampoDeSelecao, CampoDeTexto, Espera } from "../componentes/comuns";
import { lerDecimal } from "../componentes/numeros";
import { formatarData } from "../formatadores";
import { apiBoletos, type ConfiguracaoDeBoletos, type SalvarConfiguracao } from "../boletos/api";

const TESTAR = "Testar conexão";
const UM_MES_MS = 720 * 3600 * 1000;

function Arquivo(p: { rotulo: string; aceita: string; nome: string | null; aoLer: (nome: string, texto: string) => void }) {
  const primeira = p.aceita.split(",")[0];
  return (
    <label className="block text-sm">
      <span className="font-medium">{p.rotulo}</span>
      <span className="botao-secundario mt-1 flex w-fit cursor-pointer">
        {p.nome ?? "Escolher arquivo " + primeira}
        <input
          type="file"
          accept={p.aceita}
          className="sr-only"
          onChange={(e) => {
            const f = e.target.files?.[0];
            if (f) void f.text().then((t) => p.aoLer(f.name, t));
          }}
        />
      </span>
    </label>
  );
}

/** The company's bank account for slips, with sealed credentials on the server. */
export default function SecaoBoletos() {
  const cfg = useQuery({ queryKey: ["boletos", "configuracao"], queryFn: apiBoletos.configuracao });
  const [f, setF] = useState({
    ambiente: "SANDBOX",
    conta: "",
    clientId: "",
    segredo: "",
    multa: "2",
    juros: "1",
    dias: "30",
    mensagem: "",
    ativo: true,
  });
  const [cert, setCert] = useState<{ nome: string; texto: string } | null>(null);
  const [chave, setChave] = useState<{ nome: string; texto: string } | null>(null);
  const [campos, setCampos] = useState<Record<string, string>>({});
  const [aviso, setAviso] = useState<{ ok: boolean; texto: string } | null>(null);
  const [ocupado, setOcupado] = useState(false);

  useEffect(() => {
    const c = cfg.data;
    if (!c?.configurada) return;
    setF({
      ambiente: c.ambiente,
      conta: c.conta_corrente ?? "",
      clientId: c.client_id,
      segredo: "",
      multa: String(Number(c.multa_percentual)),
      juros: String(Number(c.juros_mensal)),
      dias: String(c.dias_agenda),
      mensagem: c.mensagem ?? "",
      ativo: c.ativo,
    });
  }, [cfg.data]);

  if (cfg.isPending) return <Espera />;
  if (cfg.isError) return <AlertaDeErro>{mensagemDeErro(cfg.error)}</AlertaDeErro>;
  const c: ConfiguracaoDeBoletos = cfg.data;

  const salvar = async () => {
    const multa = f.multa.trim() === "" ? "0" : lerDecimal(f.multa);
    const juros = f.juros.trim() === "" ? "0" : lerDecimal(f.juros);
    if (multa === null || juros === null) {
      setCampos({
        ...(multa === null ? { multa_percentual: "Não é um número" } : {}),
        ...(juros === null ? { juros_mensal: "Não é um número" } : {}),
      });
      return;
    }
    const corpo: SalvarConfiguracao = {
      ambiente: f.ambiente,
      client_id: f.clientId.trim(),
      multa_percentual: multa,
      juros_mensal: juros,
      dias_agenda: Number(f.dias),
      ativo: f.ativo,
    };
    if (f.segredo) corpo.client_secret = f.segredo;
    if (cert) corpo.certificado = cert.texto;
    if (chave) corpo.chave = chave.texto;
    if (f.conta.trim()) corpo.conta_corrente = f.conta;
    if (f.mensagem.trim()) corpo.mensagem = f.mensagem.trim();
    setOcupado(true);
    setCampos({});
    setAviso(null);
    try {
      await apiBoletos.salvarConfiguracao(corpo);
      setF((x) => ({ ...x, segredo: "" }));
      setCert(null);
      setChave(null);
      setAviso({ ok: true, texto: `Conta salva. Use "${TESTAR}" para conferir com o Inter.` });
      await cfg.refetch();
    } catch (erro) {
      setCampos(camposDoErro(erro));
      setAviso({ ok: false, texto: mensagemDeErro(erro) });
    } finally {
      setOcupado(false);
    }
  };

  const testar = async () => {
    setOcupado(true);
    setAviso(null);
    try {
      await apiBoletos.testar();
      setAviso({ ok: true, texto: "O Inter aceitou as credenciais. Já dá para gerar boletos." });
    } catch (erro) {
      setAviso({ ok: false, texto: mensagemDeErro(erro) });
    } finally {
      setOcupado(false);
    }
  };

  const validade = c.certificado_validade ? new Date(c.certificado_validade) : null;
  const vencendo = validade !== null && validade.getTime() - Date.now() < UM_MES_MS;
  return (
    <form
      className="space-y-4"
      onSubmit={(e) => {
        e.preventDefault();
        void salvar();
      }}
    >
      {c.configurada ? (
        <div className="rounded-md border border-slate-200 p-3 text-sm">
          <p>Banco Inter configurado · {c.ambiente === "PRODUCAO" ? "produção" : "ambiente de testes (sandbox)"}</p>
          {validade && (
            <p className={vencendo ? "text-amber-700" : undefined}>
              Certificado vale até {formatarData(c.certificado_validade)}
              {vencendo && " — gere um novo no Internet Banking antes de vencer"}.
            </p>
          )}
        </div>
      ) : (
        <div className="rounded-md border border-slate-200 p-3 text-sm">
          <p className="font-medium">Nenhuma conta configurada</p>
          <p>
            No Internet Banking PJ do Inter, crie uma integração com os escopos de boletos (leitura e escrita) e baixe o
            certificado (.crt) e a chave (.key) que ele gera.
          </p>
        </div>
      )}
      <CampoDeSelecao
        rotulo="Ambiente"
        valor={f.ambiente}
        aoMudar={(v) => setF({ ...f, ambiente: v })}
        vazio={false}
        opcoes={[
          { valor: "SANDBOX", rotulo: "Testes (sandbox) — boletos sem valor" },
          { valor: "PRODUCAO", rotulo: "Produção — boletos de verdade" },
        ]}
        erro={campos.ambiente}
      />
      <CampoDeTexto
        rotulo="Conta corrente (opcional)"
        valor={f.conta}
        aoMudar={(v) => setF({ ...f, conta: v })}
        ajuda="Só se a empresa tem mais de uma conta no Inter"
        erro={campos.conta_corrente}
      />
      <CampoDeTexto rotulo="Client ID" valor={f.clientId} aoMudar={(v) => setF({ ...f, clientId: v })} erro={campos.client_id} />
      <CampoDeTexto
        rotulo="Client Secret"
        tipo="password"
        valor={f.segredo}
        aoMudar={(v) => setF({ ...f, segredo: v })}
        ajuda={c.configurada ? "Guardado. Deixe em branco para manter." : undefined}
        erro={campos.client_secret}
      />
      <div className="flex flex-wrap gap-4">
        <Arquivo rotulo="Certificado (.crt)" aceita=".crt,.pem" nome={cert?.nome ?? null} aoLer={(nome, texto) => setCert({ nome, texto })} />
        <Arquivo rotulo="Chave (.key)" aceita=".key,.pem" nome={chave?.nome ?? null} aoLer={(nome, texto) => setChave({ nome, texto })} />
      </div>
      {campos.certificado ? (
        <p className="text-sm text-red-700">{campos.certificado}</p>
      ) : (
        c.configurada &&
        !cert &&
        !chave && <p className="text-sm text-slate-600">Certificado e chave guardados. Escolha os dois arquivos só para trocar.</p>
      )}
      <fieldset className="space-y-3">
        <legend className="text-sm font-semibold">Cobrança</legend>
        <CampoDeTexto rotulo="Multa por atraso (%)" numerico valor={f.multa} aoMudar={(v) => setF({ ...f, multa: v })} ajuda="Até 2%" erro={campos.multa_percentual} />
        <CampoDeTexto rotulo="Juros ao mês (%)" numerico valor={f.juros} aoMudar={(v) => setF({ ...f, juros: v })} ajuda="Cobrados por dia de atraso" erro={campos.juros_mensal} />
        <CampoDeTexto
          rotulo="Pode pagar até (dias após vencer)"
          inputMode="numeric"
          valor={f.dias}
          aoMudar={(v) => setF({ ...f, dias: v.replace(/\D/g, "").slice(0, 2) })}
          ajuda="De 0 a 60"
          erro={campos.dias_agenda}
        />
        <CampoDeTexto
          rotulo="Mensagem no boleto (opcional)"
          valor={f.mensagem}
          maxLength={78}
          aoMudar={(v) => setF({ ...f, mensagem: v })}
          ajuda="Até 78 caracteres"
          erro={campos.mensagem}
        />
        <CaixaDeMarcar rotulo="Emissão de boletos ligada" marcado={f.ativo} aoMudar={(v) => setF({ ...f, ativo: v })} />
      </fieldset>
      {aviso && (aviso.ok ? <p className="text-sm text-emerald-700">{aviso.texto}</p> : <AlertaDeErro>{aviso.texto}</AlertaDeErro>)}
      <div className="flex gap-2">
        <button type="submit" className="botao-primario" disabled={ocupado}>
          Salvar
        </button>
        {c.configurada && (
          <button type="button" className="botao-secundario" disabled={ocupado} onClick={() => void testar()}>
            {TESTAR}
          </button>
        )}
      </div>
    </form>
  );
}
