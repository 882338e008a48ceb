// The direct provider: the note built from an envelope, the answer's translation, and whole
// authorisations against the fake authority over mutual TLS.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fiscal/documento.h"
#include "fiscal/qrcode.h"
#include "fiscal/sefaz_de_teste.h"
#include "fiscal/sefaz_provider.h"

namespace tivra::fiscal {
namespace {

using namespace teste;

// Writes each amount with two decimals, so the tables below compare cents as text and a failure
// prints readable values.
std::vector<std::string> Textos(const std::vector<Decimal>& v) {
  std::vector<std::string> r;
  for (const auto& d : v) r.push_back(d.Fixed(2));
  return r;
}

// Two parts: a table for how the sale's discount, surcharge and freight are spread over the lines,
// then one envelope changed step by step for the rest of the mapping. Each later step starts from
// the state the previous one left in e, unless Envio() is called again, so their order matters.
TEST(FiscalSefaz, NotaDoEnvioRateiaEPreenche) {
  struct Caso {
    const char* nome;
    std::vector<ItemDocumento> itens;
    const char *desconto, *acrescimo, *frete;
    std::vector<std::string> descontos, outros, fretes, totais;
  };
  // The shares follow each line's net value and the last receiving line takes what rounding left:
  // 10 over three equal lines gives 3.33, 3.33 and 3.34. A line whose own discount equals its
  // value gets no share, so B shows just its own 5.00. In the last case A weighs 1.00 + 0.50 and B
  // 4.00 - 2.00; the surcharge of 1 splits 0.43 and 0.57, and A's own 0.50 brings it to 0.93.
  // ValorTotal stays gross throughout: 3 x 0.3333 is written as 1.00.
  const Caso casos[] = {
      {"desconto 10 sobre 30 e 70",
       {Linha("A", "1", "30"), Linha("B", "1", "70")},
       "10",
       "0",
       "0",
       {"3.00", "7.00"},
       {"0.00", "0.00"},
       {"0.00", "0.00"},
       {"30.00", "70.00"}},
      {"desconto 10 sobre três linhas iguais",
       {Linha("A", "1", "10"), Linha("B", "1", "10"), Linha("C", "1", "10")},
       "10",
       "0",
       "0",
       {"3.33", "3.33", "3.34"},
       {"0.00", "0.00", "0.00"},
       {"0.00", "0.00", "0.00"},
       {"10.00", "10.00", "10.00"}},
      {"linha de líquido zero não recebe",
       {Linha("A", "1", "10"), Linha("B", "1", "5", "5"), Linha("C", "1", "10")},
       "5",
       "0",
       "0",
       {"2.50", "5.00", "2.50"},
       {"0.00", "0.00", "0.00"},
       {"0.00", "0.00", "0.00"},
       {"10.00", "5.00", "10.00"}},
      {"frete de meio centavo",
       {Linha("A", "1", "10"), Linha("B", "1", "10")},
       "0",
       "0",
       "0.005",
       {"0.00", "0.00"},
       {"0.00", "0.00"},
       {"0.01", "0.00"},
       {"10.00", "10.00"}},
      {"quantidade 3 a 0,3333 e desconto e acréscimo próprios",
       {Linha("A", "3", "0.3333", "0", "0.50"), Linha("B", "1", "4", "2")},
       "0",
       "1",
       "0",
       {"0.00", "2.00"},
       {"0.93", "0.57"},
       {"0.00", "0.00"},
       {"1.00", "4.00"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto e = Envio();
    e.Itens = c.itens;
    e.Desconto = D(c.desconto);
    e.Acrescimo = D(c.acrescimo);
    // Half a cent of freight is rounded before it is split: 0.005 becomes 0.01, the first line
    // takes the whole cent and the second gets 0.00, so the lines still add up to the rounded
    // amount.
    e.Frete = D(c.frete);
    auto n = NotaDoEnvio(e, "1.2.3");
    // Fatal on purpose: the vectors below are compared line by line, and a different count would
    // make every later message misleading.
    ASSERT_EQ(n.Itens.size(), c.itens.size());
    std::vector<Decimal> ds, os, fs, ts;
    for (const auto& i : n.Itens) {
      ds.push_back(i.Desconto);
      os.push_back(i.Outros);
      fs.push_back(i.Frete);
      ts.push_back(i.ValorTotal);
    }
    EXPECT_EQ(Textos(ds), c.descontos);
    EXPECT_EQ(Textos(os), c.outros);
    EXPECT_EQ(Textos(fs), c.fretes);
    EXPECT_EQ(Textos(ts), c.totais);
  }

  // The rest of the mapping, on one envelope.
  auto e = Envio();
  // Zero stands for a tax regime that was not set; the mapping is expected to send 1 in its place,
  // as checked below.
  e.Emitente.CRT = 0;
  // Each payment is form, amount kept and change. The two cash lines therefore hand over 1 + 1.00
  // and 1 + 0.50, and the changes add up to a single Troco of 1.50.
  e.Pagamentos = {{"OUTROS", D("50.00"), D("0")}, {"DINHEIRO", D("1"), D("1.00")}, {"DINHEIRO", D("1"), D("0.50")}};
  e.Destinatario = Parte{};
  e.Destinatario->Documento = "12345678909";
  e.Destinatario->Nome = "Consumidor";
  // The street is the only address member filled in. An address this incomplete must be left out
  // as a whole while the recipient's document is kept, which is what the check on
  // Destinatario->Endereco below expects.
  e.Destinatario->Logradouro = "Rua Sem Código";
  IBSCBS reforma;
  reforma.Ativo = true;
  // One setting on the envelope reaches all its items; the checks below compare the groups of the
  // first two.
  e.IBSCBS = reforma;
  auto n = NotaDoEnvio(e, "1.2.3");
  EXPECT_EQ(n.Modelo, 65);
  EXPECT_EQ(n.CodigoNumerico, "87654321");
  EXPECT_EQ(n.Ambiente, 2);
  EXPECT_EQ(n.TipoEmissao, 1);
  EXPECT_EQ(n.VersaoProcesso, "Tivra 1.2.3");
  EXPECT_EQ(n.NaturezaOperacao, "Venda de mercadoria");
  EXPECT_EQ(n.Emitente.CRT, 1);
  EXPECT_EQ(n.Emitente.Fantasia, "Loja Teste");
  EXPECT_EQ(n.Emitente.Endereco.CodigoIBGE, "3550308");
  ASSERT_TRUE(n.Destinatario);
  EXPECT_EQ(n.Destinatario->Documento, "12345678909");
  EXPECT_FALSE(n.Destinatario->Endereco);
  ASSERT_EQ(n.Pagamentos.size(), 3u);
  // OUTROS has no code of its own and falls to 99, which goes with a description. A form that has
  // its code, such as DINHEIRO with 01, goes without one.
  EXPECT_EQ(n.Pagamentos[0].Codigo, "99");
  EXPECT_EQ(n.Pagamentos[0].Descricao, "Outros");
  EXPECT_EQ(n.Pagamentos[1].Codigo, "01");
  EXPECT_EQ(n.Pagamentos[1].Descricao, "");
  // A cash line is written as handed over, its change apart: 50 + 2 + 1.50 less 1.50 is the 52.
  EXPECT_EQ(n.Pagamentos[0].Valor.Fixed(2), "50.00");
  EXPECT_EQ(n.Pagamentos[1].Valor.Fixed(2), "2.00");
  EXPECT_EQ(n.Pagamentos[2].Valor.Fixed(2), "1.50");
  EXPECT_EQ(n.Troco.Fixed(2), "1.50");
  ASSERT_TRUE(n.Itens[0].IBSCBS);
  EXPECT_EQ(n.Itens[0].IBSCBS, n.Itens[1].IBSCBS);
  EXPECT_EQ(n.Itens[0].IBSCBS->CST, "000");
  // Homologation in SP: the version 3 QR code, no CSC needed.
  auto qr = MontarQRCodeNFCe("SP", kHomologacao, e.Chave, "", "");
  // The expected address comes from the same builder the provider uses, so this proves that state,
  // environment and key are passed on properly. The search for "|3|" is what pins the version.
  EXPECT_EQ(n.QRCode, qr.URL);
  EXPECT_EQ(n.URLChave, qr.URLConsulta);
  EXPECT_NE(n.QRCode.find("|3|"), std::string::npos) << n.QRCode;

  // Production without CSC cannot make the QR code; an NF-e has none.
  e.Credenciais.Ambiente = std::string(kProducao);
  EXPECT_THROW(NotaDoEnvio(e, "1"), ErroQRCode);
  auto nfe55 = NotaDoEnvio(Envio(55), "1");
  EXPECT_EQ(nfe55.QRCode, "");
  // Both optionals are tested before the next line dereferences them; an EXPECT here would let the
  // test go on into an empty one.
  ASSERT_TRUE(nfe55.Destinatario && nfe55.Destinatario->Endereco);
  EXPECT_EQ(nfe55.Destinatario->Endereco->UF, "RJ");
  EXPECT_FALSE(nfe55.Itens[0].IBSCBS);

  // Payment lines already in the core's form go as they are: no change, no QR code.
  e = Envio();
  // Envio() gives model 65 by default, as seen above, and nothing but this group is added. Its
  // presence alone decides that the payments are copied as given and that the QR code is not
  // built.
  e.NFe = DetalhesNFe{};
  e.NFe->Natureza = "Remessa";
  e.NFe->Pagamentos = {{"90", "", D("0"), ""}};
  n = NotaDoEnvio(e, "1");
  EXPECT_EQ(n.NaturezaOperacao, "Remessa");
  ASSERT_EQ(n.Pagamentos.size(), 1u);
  EXPECT_EQ(n.Pagamentos[0].Codigo, "90");
  EXPECT_TRUE(n.Troco.IsZero());
  EXPECT_EQ(n.QRCode, "");
}

// The first half checks the text replacement on its own, the second checks it applied to the
// published table of endpoints.
TEST(FiscalSefaz, EnderecoDeTesteTrocaSoAOrigem) {
  struct Caso {
    const char *url, *origem, *esperado;
  };
  // The second row ends the new origin with a slash, which must not be doubled before /x/y. The
  // third has no path to keep, and the last goes from host straight to query, so the host must end
  // at the question mark as well as at a slash.
  const Caso casos[] = {
      {"https://nfce.sefaz.sp.gov.br/ws/NFeAutorizacao4.asmx", "https://127.0.0.1:7443",
       "https://127.0.0.1:7443/ws/NFeAutorizacao4.asmx"},
      {"https://a.b:8443/x/y?wsdl", "https://127.0.0.1:9/", "https://127.0.0.1:9/x/y?wsdl"},
      {"https://so.o.host", "https://127.0.0.1:9", "https://127.0.0.1:9"},
      {"https://h.gov.br?x=1", "https://l:1", "https://l:1?x=1"},
  };
  for (const auto& c : casos) EXPECT_EQ(ComOrigem(c.url, c.origem), c.esperado) << c.url;

  // Every service keeps its operation, method and path; only the origin moves.
  auto busca = EnderecosEm("https://127.0.0.1:7443");
  for (const char* servico : {"NfeAutorizacao", "NfeConsultaProtocolo", "RecepcaoEvento", "NfeInutilizacao"}) {
    auto publicado = nfe::EnderecoDoServico(65, "SP", 2, servico);
    auto movido = busca(65, "SP", 2, servico);
    SCOPED_TRACE(servico);
    EXPECT_EQ(movido.Operacao, publicado.Operacao);
    EXPECT_EQ(movido.Metodo, publicado.Metodo);
    auto caminho = publicado.URL.substr(publicado.URL.find('/', 8));
    EXPECT_EQ(movido.URL, "https://127.0.0.1:7443" + caminho);
  }
  // A state the published table does not know still fails through the moved lookup, rather than
  // giving an address made of the test origin alone.
  EXPECT_ANY_THROW(busca(65, "XX", 2, "NfeAutorizacao"));
}

TEST(FiscalSefaz, CodigosDePagamento) {
  // The match is exact: "dinheiro" in lower case is treated as an unknown form and gets 99, just
  // as CREDIARIO does.
  const std::pair<const char*, const char*> casos[] = {
      {"DINHEIRO", "01"}, {"CHEQUE", "02"},    {"CARTAO_CREDITO", "03"}, {"CARTAO_DEBITO", "04"},
      {"VALE", "05"},     {"BOLETO", "15"},    {"TRANSFERENCIA", "16"},  {"PIX", "17"},
      {"OUTROS", "99"},   {"CREDIARIO", "99"}, {"dinheiro", "99"},       {"", "99"},
  };
  for (const auto& [forma, codigo] : casos) EXPECT_EQ(CodigoTPag(forma), codigo) << forma;
}

TEST(FiscalSefaz, TraducaoDoResultado) {
  // lote is the status of the batch and protocolo that of the note, absent when the authority
  // answered for the batch alone. The remaining members are the expected answer.
  struct Caso {
    int lote;
    std::optional<int> protocolo;
    const char *status, *codigo, *nProt;
    bool autorizado;
  };
  // Without a protocol the batch code decides: 103, 105, 108 and 109 leave the note open, while
  // 225 rejects it. With one, the batch's 104 says just that it was processed and the protocol's
  // code wins, so 104 with 302 is DENEGADO and 104 with 204 is REJEITADO.
  const Caso casos[] = {
      {103, {}, "PROCESSANDO", "103", "", false},
      {105, {}, "PROCESSANDO", "105", "", false},
      {108, {}, "PROCESSANDO", "108", "", false},
      {109, {}, "PROCESSANDO", "109", "", false},
      {225, {}, "REJEITADO", "225", "", false},
      {104, 100, "AUTORIZADO", "100", "135260000012345", true},
      {104, 150, "AUTORIZADO", "150", "135260000012345", true},
      {104, 110, "DENEGADO", "110", "135260000012345", false},
      {104, 301, "DENEGADO", "301", "135260000012345", false},
      {104, 302, "DENEGADO", "302", "135260000012345", false},
      {104, 303, "DENEGADO", "303", "135260000012345", false},
      {104, 204, "REJEITADO", "204", "", false},
  };
  for (const auto& c : casos) {
    nfe::Resultado r;
    r.Status = c.lote;
    r.Motivo = "motivo do lote";
    r.Recibo = "351000000012345";
    r.XML = "<NFe/>";
    // The protocol gets its own reason text, different from the batch's, so the check on Motivo
    // shows which of the two was used.
    if (c.protocolo) {
      nfe::Protocolo p;
      p.Status = *c.protocolo;
      p.Motivo = "motivo do protocolo";
      p.Numero = "135260000012345";
      r.Protocolo = p;
    }
    auto f = TraduzirResultado(r, "chave", "qr", "consulta");
    SCOPED_TRACE(c.codigo);
    EXPECT_EQ(f.Status, c.status);
    EXPECT_EQ(f.Codigo, c.codigo);
    EXPECT_EQ(f.Protocolo, c.nProt);
    EXPECT_EQ(f.Autorizado, c.autorizado);
    EXPECT_EQ(f.Motivo, c.protocolo ? "motivo do protocolo" : "motivo do lote");
    EXPECT_EQ(f.Recibo, "351000000012345");
    EXPECT_EQ(f.Chave, "chave");
    EXPECT_EQ(f.XML, "<NFe/>");
    EXPECT_EQ(f.QRCodeURL, "qr");
    EXPECT_EQ(f.URLConsulta, "consulta");
    // Neither the result nor the protocol was given a time here, so the translation has to supply
    // one itself.
    EXPECT_GT(f.ProcessadoEm.time_since_epoch().count(), 0);
  }
}

TEST(FiscalSefaz, ErrosDoNucleoViramErrosDaAplicacao) {
  // The generic parameter keeps the concrete type of each error. make_exception_ptr copies by
  // static type, so taking a std::exception here would slice the error and ErroDeEmissao could not
  // tell one from another.
  auto erro = [](auto e) { return ErroDeEmissao(std::make_exception_ptr(e)); };
  // All the validator's complaints reach the user in one message, joined by a semicolon.
  auto a = erro(nfe::ErroDeSchema("nfe_v4.00.xsd", {"elemento x inválido", "elemento y ausente"}));
  EXPECT_EQ(a.kind(), apperr::kValidation);
  EXPECT_EQ(a.code(), "NFE_FORA_DO_SCHEMA");
  EXPECT_EQ(a.message(), "A nota não confere com o schema oficial: elemento x inválido; elemento y ausente");
  // The folder given in the error stays out of the message; the user is told what to do instead.
  auto b = erro(nfe::ErrSemSchemas(" (/opt)"));
  EXPECT_EQ(b.kind(), apperr::kInternal);
  EXPECT_EQ(b.code(), "NFE_SEM_SCHEMAS");
  EXPECT_EQ(b.message(), "Os schemas da NF-e não estão na pasta do Tivra: reinstale o Tivra no servidor.");
  // The core's "nfe: " prefix is cut before the text is shown.
  auto c = erro(nfe::ErroDeNota("nfe: NFC-e sem QR Code"));
  EXPECT_EQ(c.code(), "NFE_INVALIDA");
  EXPECT_EQ(c.message(), "NFC-e sem QR Code");
  auto d = erro(ErroQRCode("o QR Code versão 2 exige o CSC e o identificador do CSC configurados"));
  EXPECT_EQ(d.code(), "NFE_INVALIDA");
  EXPECT_EQ(d.message(), "o QR Code versão 2 exige o CSC e o identificador do CSC configurados");
  // An error that already belongs to the application keeps its code instead of being wrapped as
  // NFE_INVALIDA.
  auto e = erro(apperr::Conflict("X", "y"));
  EXPECT_EQ(e.code(), "X");
}

// ---- against the fake authority ---------------------------------------------------------

TEST(FiscalSefaz, AutorizaDenegaEProcessaContraASefazFalsa) {
  // One authority serves four scenarios in turn, each with its own responder. Its list of requests
  // keeps growing, which is why the later ones count from a saved size.
  Autoridade a;
  auto envio = Envio();
  std::string guardada;
  // The provider hands the signed note to this callback; the test keeps it to compare with what
  // the authority received.
  envio.GuardarAssinada = [&](const std::string& x) { guardada = x; };
  auto ctx = Context::Background();

  a.Responder([&](const ts::PedidoRecebido&) { return Protocolo(envio.Chave, 100, "Autorizado o uso da NF-e"); });
  auto r = a.sefaz->Autorizar(ctx, envio);
  EXPECT_EQ(r.Status, kAutorizado);
  EXPECT_TRUE(r.Autorizado);
  EXPECT_EQ(r.Codigo, "100");
  EXPECT_EQ(r.Protocolo, "135260000012345");
  EXPECT_EQ(r.Chave, envio.Chave);
  EXPECT_NE(r.QRCodeURL.find(envio.Chave), std::string::npos);
  EXPECT_FALSE(r.URLConsulta.empty());
  // The XML returned is the note joined with its protocol, hence the procNFe schema and not that
  // of the bare note.
  EXPECT_NO_THROW(nfe::teste::EsquemasDoBuild()->Validar("procNFe_v4.00.xsd", r.XML));
  auto pedidos = a.falsa->Pedidos();
  ASSERT_EQ(pedidos.size(), 1u);
  // The row gets exactly the bytes that left, before they left.
  EXPECT_EQ(NotaEnviada(pedidos[0].Corpo), guardada);
  // The signed text must sit in the final document byte for byte, since a rewritten note would no
  // longer match its signature.
  EXPECT_NE(r.XML.find(guardada), std::string::npos);
  EXPECT_NE(guardada.find("<verProc>Tivra 9.9.9</verProc>"), std::string::npos);
  EXPECT_EQ(nfe::teste::VerificarComXmlsec(guardada, "infNFe"), "");

  // A denial is an ordinary answer with a protocol number, not an exception.
  a.Responder([&](const ts::PedidoRecebido&) { return Protocolo(envio.Chave, 110, "Uso Denegado"); });
  r = a.sefaz->Autorizar(ctx, envio);
  EXPECT_EQ(r.Status, kDenegado);
  EXPECT_FALSE(r.Autorizado);
  EXPECT_EQ(r.Codigo, "110");
  EXPECT_EQ(r.Protocolo, "135260000012345");

  // 103 with a receipt, then 105 on every one of the three queries.
  int pedido = 0;
  a.Responder([&](const ts::PedidoRecebido&) {
    if (pedido++ == 0)
      return ts::RespostaFalsa{200, ts::Envelope("NFeAutorizacao4",
                                                 ts::RetEnviNFe(103, "Lote recebido com sucesso",
                                                                "<infRec><nRec>351000000012345</nRec><tMed>1</tMed>"
                                                                "</infRec>"),
                                                 "")};
    return ts::RespostaFalsa{200,
                             ts::Envelope("NFeRetAutorizacao4", ts::RetConsReciNFe(105, "Lote em processamento", ""))};
  });
  auto antes = a.falsa->Pedidos().size();
  r = a.sefaz->Autorizar(ctx, envio);
  EXPECT_EQ(r.Status, kProcessando);
  EXPECT_EQ(r.Codigo, "105");
  EXPECT_EQ(r.Recibo, "351000000012345");
  EXPECT_FALSE(r.XML.empty());
  pedidos = a.falsa->Pedidos();
  // One submission plus kConsultasDeRecibo queries, 1 + 3. The loop after it starts at antes + 1
  // because the submission went out before any receipt existed.
  ASSERT_EQ(pedidos.size() - antes, 4u);
  for (size_t i = antes + 1; i < pedidos.size(); ++i)
    EXPECT_NE(pedidos[i].Corpo.find("<nRec>351000000012345</nRec>"), std::string::npos);

  // The same, but the caller gives up during the wait: the note left, so the answer stays open.
  pedido = 0;
  // Far longer than the 300 ms before the stop, so the stop lands inside the wait for the first
  // query.
  a.sefaz->esperaRecibo = std::chrono::seconds(30);
  std::stop_source parar;
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    parar.request_stop();
  });
  antes = a.falsa->Pedidos().size();
  r = a.sefaz->Autorizar(ctx.WithStopToken(parar.get_token()), envio);
  t.join();
  EXPECT_EQ(r.Status, kProcessando);
  // The code is still the 103 of the submission, and the single request counted below confirms
  // that no query was made.
  EXPECT_EQ(r.Codigo, "103");
  EXPECT_EQ(a.falsa->Pedidos().size() - antes, 1u);
}

TEST(FiscalSefaz, SemRespostaEEsquemaRecusadoSemEnviar) {
  Autoridade a;
  auto envio = Envio();
  // The gateway's HTML gives no verdict on the note, so Autorizar must return PROCESSANDO and not
  // throw. The key, the QR code and the signed XML come back with it, and the note can be
  // consulted later.
  a.Responder([&](const ts::PedidoRecebido&) { return ts::RespostaFalsa{502, "<html>gateway</html>"}; });
  auto r = a.sefaz->Autorizar(Context::Background(), envio);
  EXPECT_EQ(r.Status, kProcessando);
  EXPECT_EQ(r.Codigo, "SEM_RESPOSTA");
  EXPECT_EQ(r.Motivo, kMotivoSemResposta);
  EXPECT_EQ(r.Chave, envio.Chave);
  EXPECT_NE(r.QRCodeURL.find(envio.Chave), std::string::npos);
  EXPECT_TRUE(r.XML.starts_with("<NFe ")) << r.XML.substr(0, 40);

  // A note the official schema refuses never leaves.
  auto antes = a.falsa->Pedidos().size();
  envio.Itens[0].NCM = "0901";
  bool guardou = false;
  envio.GuardarAssinada = [&](const std::string&) { guardou = true; };
  try {
    a.sefaz->Autorizar(Context::Background(), envio);
    // Without this line the test would pass when nothing is thrown; the same goes for the second
    // try block.
    ADD_FAILURE() << "aceitou NCM de 4 dígitos";
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.code(), "NFE_FORA_DO_SCHEMA");
    EXPECT_EQ(e.status(), 422);
    EXPECT_TRUE(e.message().starts_with("A nota não confere com o schema oficial: ")) << e.message();
  }
  // The schema check comes before the callback, so a refused note is neither kept on the row nor
  // sent.
  EXPECT_FALSE(guardou);
  EXPECT_EQ(a.falsa->Pedidos().size(), antes);

  // A certificate that does not open with the stored password.
  envio = Envio();
  envio.Credenciais.SenhaCertificado = "errada";
  try {
    a.sefaz->Autorizar(Context::Background(), envio);
    ADD_FAILURE();
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.code(), "CERTIFICATE_INVALID");
  }
  EXPECT_EQ(a.falsa->Pedidos().size(), antes);
}

TEST(FiscalSefaz, GrupoDaReformaEmCadaItemEnviado) {
  Autoridade a;
  auto envio = Envio(55, 77);
  envio.Itens.push_back(Linha("LEITE", "3", "4.99"));
  // 46.42 kept and 3.58 of change, so the cash handed over is 50.00.
  envio.Pagamentos = {{"DINHEIRO", D("46.42"), D("3.58")}};
  IBSCBS reforma;
  reforma.Ativo = true;
  envio.IBSCBS = reforma;
  a.Responder([&](const ts::PedidoRecebido&) { return Protocolo(envio.Chave, 100, "Autorizado o uso da NF-e"); });
  auto r = a.sefaz->Autorizar(Context::Background(), envio);
  EXPECT_EQ(r.Status, kAutorizado);
  EXPECT_EQ(r.QRCodeURL, "");
  auto nota = NotaEnviada(a.falsa->Pedidos().at(0).Corpo);
  size_t dets = 0, grupos = 0;
  // The space in "<det " keeps the payment element <detPag> from being counted as an item.
  for (auto p = nota.find("<det "); p != std::string::npos; p = nota.find("<det ", p + 1)) {
    ++dets;
    auto fim = nota.find("</det>", p);
    // The search is limited to the text of this item, so a group elsewhere in the note does not
    // count for it.
    if (nota.substr(p, fim - p).find("<IBSCBS>") != std::string::npos) ++grupos;
  }
  EXPECT_EQ(dets, 3u);
  EXPECT_EQ(grupos, 3u);
}

// The caller's deadline and its stop request both expire while the authority is still answering,
// and the authorisation must come back all the same.
TEST(FiscalSefaz, ARespostaNaoSePerdeQuandoOPedidoDesiste) {
  Autoridade a;
  auto envio = Envio();
  // Set by the fake authority's thread and read by the stopping one, hence atomic.
  std::atomic<bool> chegou{false};
  a.Responder([&](const ts::PedidoRecebido&) {
    chegou = true;
    // Much longer than the 200 ms deadline given to the context below, so the answer arrives after
    // the caller has given up.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return Protocolo(envio.Chave, 100, "Autorizado o uso da NF-e");
  });
  std::stop_source parar;
  // The stop waits until the request has arrived. Stopping earlier would test a note that had not
  // left yet, which is another case.
  std::thread t([&] {
    while (!chegou) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    parar.request_stop();
  });
  auto ctx = Context::Background().WithTimeout(std::chrono::milliseconds(200)).WithStopToken(parar.get_token());
  auto r = a.sefaz->Autorizar(ctx, envio);
  t.join();
  EXPECT_EQ(r.Status, kAutorizado);
  EXPECT_NO_THROW(nfe::teste::EsquemasDoBuild()->Validar("procNFe_v4.00.xsd", r.XML));
}

}  // namespace
}  // namespace tivra::fiscal
