import { useEffect, useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { camposDoErro, mensagemDeErro } from "../api/erros";
import { apiDoPix, type QrDoPix } from "../caixa/api";
import QrCodeDoPix from "../caixa/QrCodeDoPix";
import { rotuloDoTipoDeChave } from "../caixa/rotulos";
import { AlertaDeErro, CaixaDeMarcar, CampoDeSelecao, CampoDeTexto, Espera } from "../componentes/comuns";
import { formatarData } from "../formatadores";

const TIPOS: [string, string][] = [
  ["CNPJ", "Só os números, ou com pontos, barra e traço"],
  ["CPF", "Só os números, ou com pontos e traço"],
  ["TELEFONE", "Com DDD; o +55 entra sozinho"],
  ["EMAIL", "O e-mail cadastrado como chave no banco"],
  ["ALEATORIA", "A chave de 32 letras e números, com os hífens"],
];

export default function SecaoPix() {
  const cache = useQueryClient();
  const consulta = useQuery({ queryKey: ["configuracoes", "pix"], queryFn: ({ signal }) => apiDoPix.configuracao(signal) });
  const [tipo, setTipo] = useState("CNPJ");
  const [chave, setChave] = useState("");
  const [recebedor, setRecebedor] = useState("");
  const [cidade, setCidade] = useState("");
  const [ativo, setAtivo] = useState(true);
  const [campos, setCampos] = useState<Record<string, string>>({});
  const [falha, setFalha] = useState<string | null>(null);
  const [ok, setOk] = useState<string | null>(null);
  const [salvando, setSalvando] = useState(false);
  const [teste, setTeste] = useState<{ qr: QrDoPix | null; erro: string | null } | null>(null);

  const c = consulta.data;
  useEffect(() => {
    if (!c) return;
    setTipo(c.tipo_chave || "CNPJ");
    setChave(c.chave ?? "");
    setRecebedor(c.recebedor ?? "");
    setCidade(c.cidade ?? "");
    setAtivo(c.ativo ?? true);
  }, [c]);

  if (consulta.isPending) return <Espera />;
  if (consulta.isError) return <AlertaDeErro>{mensagemDeErro(consulta.error)}</AlertaDeErro>;

  const configurada = c?.configurada && c.tipo_chave;
  const salvar = async () => {
    setSalvando(true);
    setFalha(null);
    setOk(null);
    try {
      await apiDoPix.salvarConfiguracao({ tipo_chave: tipo, chave: chave.trim(), recebedor: recebedor.trim(), cidade: cidade.trim(), ativo });
      setCampos({});
      setTeste(null);
      setOk("Chave salva. O Pix do caixa já mostra o QR Code.");
      await cache.invalidateQueries({ queryKey: ["configuracoes", "pix"] });
    } catch (e) {
      setCampos(camposDoErro(e));
      setFalha(mensagemDeErro(e));
    } finally {
      setSalvando(false);
    }
  };
  const testar = async () => {
    try {
      setTeste({ qr: await apiDoPix.qrcode("0.01"), erro: null });
    } catch (e) {
      setTeste({ qr: null, erro: mensagemDeErro(e) });
    }
  };
  const campo = (nome: string) => campos[nome] ?? campos["pix." + nome];

  return (
    <div className="max-w-2xl space-y-5">
      <div className="cartao p-4">
        <p className="font-semibold">
          {configurada ? `Chave ${rotuloDoTipoDeChave(c!.tipo_chave)} configurada${c!.ativo ? "" : " · desligada"}` : "Nenhuma chave configurada"}
        </p>
        <p className="text-sm text-slate-600 dark:text-slate-400">
          {configurada && c!.atualizada_em ? `Alterada em ${formatarData(c!.atualizada_em)}. ` : "Sem chave, o Pix do caixa é lançado sem QR Code, como o da maquininha. "}
          O QR leva a chave e o valor da venda; quem confirma o recebimento é o operador, no app do banco.
        </p>
      </div>
      <form
        className="space-y-4"
        onSubmit={(e) => {
          e.preventDefault();
          void salvar();
        }}
      >
        <CampoDeSelecao
          rotulo="Tipo de chave"
          valor={tipo}
          aoMudar={setTipo}
          opcoes={TIPOS.map(([t]) => ({ valor: t, rotulo: rotuloDoTipoDeChave(t) }))}
          erro={campo("tipo_chave")}
        />
        <CampoDeTexto rotulo="Chave" valor={chave} aoMudar={setChave} ajuda={TIPOS.find(([t]) => t === tipo)?.[1]} erro={campo("chave")} semCorretor />
        <CampoDeTexto
          rotulo="Nome do recebedor"
          valor={recebedor}
          aoMudar={setRecebedor}
          maxLength={60}
          ajuda="O que o cliente vê no app antes de pagar; vai sem acento, até 25 letras"
          erro={campo("recebedor")}
        />
        <CampoDeTexto rotulo="Cidade" valor={cidade} aoMudar={setCidade} maxLength={60} ajuda="Vai sem acento, até 15 letras" erro={campo("cidade")} />
        <CaixaDeMarcar rotulo="Mostrar o QR Code no Pix do caixa" marcado={ativo} aoMudar={setAtivo} />
        {falha && <AlertaDeErro>{falha}</AlertaDeErro>}
        {ok && <p role="status" className="alerta-ok">{ok}</p>}
        <div className="flex gap-2">
          <button type="submit" className="botao-primario" disabled={salvando}>Salvar</button>
          {configurada && c!.ativo && (
            <button type="button" className="botao-secundario" onClick={() => void testar()}>Testar com R$ 0,01</button>
          )}
        </div>
      </form>
      {teste && (teste.qr ? (
        <div className="cartao flex items-center gap-4 p-4" data-testid="qr-de-teste">
          <div className="bg-white p-1"><QrCodeDoPix codigo={teste.qr.codigo} tamanho={176} /></div>
          <p>Pague este Pix de R$ 0,01 pelo celular. Se o app do banco mostrar o nome certo e o centavo cair na conta da loja, o caixa está pronto.</p>
        </div>
      ) : (
        <AlertaDeErro>{teste.erro}</AlertaDeErro>
      ))}
    </div>
  );
}
