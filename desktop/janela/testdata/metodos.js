// Calls every bound method through window.tivra. `P` (prepended by the test) holds the
// paths and records; the answer is one record per call: {ok: result} or {erro: text}.
const t = window.tivra;
const r = {};
const chamar = async (chave, metodo, ...args) => {
  try {
    r[chave] = { ok: (await t[metodo](...args)) ?? null };
  } catch (e) {
    r[chave] = { erro: e && e.message !== undefined ? e.message : String(e) };
  }
};
r.nomes = Object.keys(t);
await chamar("ler", "LerConfiguracao");
await chamar("servidor", "SalvarServidor", "  192.168.0.10:9090 ");
await chamar("modulos", "SalvarModulos", ["/pdv", "/caixa"]);
await chamar("impressora", "SalvarImpressora", " Termica ", 48);
await chamar("listar", "ListarImpressoras");
await chamar("gaveta", "AbrirGaveta");
await chamar("danfe", "ImprimirDanfe", P.danfe);
await chamar("comprovante", "ImprimirComprovante", P.comprovante);
await chamar("fechamento", "ImprimirFechamento", P.fechamento);
await chamar("pix", "ImprimirPix", P.pix);
await chamar("pixNumero", "ImprimirPix", { ...P.pix, valor: 12.5 });
await chamar("teste", "ImprimirTeste", "Termica", 48);
await chamar("pdf", "SalvarPDF", "Relatório: março?", btoa("%PDF-1.4\n%fim\n"));
await chamar("pdfTexto", "SalvarPDF", "texto", btoa("só texto"));
await chamar("pdfNumero", "SalvarPDF", "a", 12);
await chamar("zip", "SalvarZip", "xmls-2026-03.zip", btoa("PK\x03\x04resto"));
await chamar("escolher", "EscolherPastaDeBackup");
await chamar("espelhar", "EspelharBackup", P.ultimo);
await chamar("existe", "ExisteNestaMaquina", P.bkp);
await chamar("naoExiste", "ExisteNestaMaquina", "/nao/existe");
await chamar("esquecer", "EsquecerPastaDeBackup");
await chamar("lerDepois", "LerConfiguracao");
await chamar("enderecos", "EnderecosDestaMaquina");
await chamar("info", "ObterInfoDoSistema");
const eventos = [];
const ouvir = (e) => eventos.push(e.detail);
window.addEventListener("atualizacao:progresso", ouvir);
await chamar("atualizar", "AtualizarAgora", "http://127.0.0.1:9/api/v1", "token");
// events travel through the main loop after the call: give them a moment
for (let i = 0; i < 50 && eventos.length < 4; i++) await new Promise((ok) => setTimeout(ok, 20));
window.removeEventListener("atualizacao:progresso", ouvir);
r.eventos = eventos;
await chamar("abrirRetorno", "AbrirRetornoGoogle");
if (r.abrirRetorno.ok) await chamar("aguardar", "AguardarRetornoGoogle", r.abrirRetorno.ok + "?code=c&state=e");
await chamar("cancelar", "CancelarRetornoGoogle");
return r;
