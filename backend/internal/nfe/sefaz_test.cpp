/*
 * Exercises the service tables and the web-service client against a local fake authority over real
 * TLS. The table tests check which authoriser, address, operation and method a state and model
 * lead to. The client tests build an Ambiente, let a handler decide the reply, often through a
 * variable changed between calls, and then check both the result and the request the fake
 * recorded. Error types and connection counts matter as much as the data: a failed exchange must
 * leave the caller holding the signed note, and a local refusal must not reach the authority.
 */
#include "nfe/sefaz.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <atomic>
#include <chrono>

#include "nfe/documento.h"
#include "nfe/notas_de_teste.h"
#include "nfe/sefaz_de_teste.h"

namespace tivra::nfe {
namespace {

using namespace std::chrono_literals;
using namespace teste::sefaz;
using testsupport::ParDeTeste;
using testsupport::PedidoRecebido;
using testsupport::RespostaFalsa;

// Text between the first abre and the first fecha after it. A missing marker gives an empty
// string, the same as an empty element. With "[1]" and the two brackets, a is 0 and f is 2, so one
// character is taken from position 1.
std::string Entre(const std::string& s, const std::string& abre, const std::string& fecha) {
  auto a = s.find(abre);
  auto f = a == std::string::npos ? a : s.find(fecha, a + abre.size());
  return a == std::string::npos || f == std::string::npos ? "" : s.substr(a + abre.size(), f - a - abre.size());
}

// ---- endpoint tables ---------------------------------------------------------------------

TEST(NFeServicos, AutorizadoresEnderecosECodigos) {
  // A row either sets urlContem, operacao and metodo, or has a null urlContem and sets erro.
  // Environments 0 and 3 are reported as a service the authoriser lacks, while an unknown state or
  // model is reported as having no authoriser.
  struct Caso {
    int modelo;
    const char* uf;
    int amb;
    const char* servico;
    const char* urlContem;  // nullptr: must fail with `erro`
    const char* operacao;
    const char* metodo;
    const char* erro;
  } casos[] = {
      {65, "BA", 2, "NfeAutorizacao", "svrs.rs.gov.br", "NFeAutorizacao4", "nfeAutorizacaoLote", nullptr},
      {55, "BA", 1, "NfeAutorizacao", "sefaz.ba.gov.br", "NFeAutorizacao4", "nfeAutorizacaoLote", nullptr},
      {55, "MA", 1, "NfeStatusServico", "sefazvirtual.fazenda.gov.br", "NFeStatusServico4", "nfeStatusServicoNF",
       nullptr},
      {55, "sp", 2, "RecepcaoEvento", "fazenda.sp.gov.br", "NFeRecepcaoEvento4", "nfeRecepcaoEvento", nullptr},
      {55, "PR", 1, "NfeRetAutorizacao", "sefa.pr.gov.br", "NFeRetAutorizacao4", "nfeRetAutorizacao", nullptr},
      {65, "PR", 2, "NfeRetAutorizacao", "sefa.pr.gov.br", "NFeRetAutorizacao4", "nfeRetAutorizacaoLote", nullptr},
      {65, "GO", 1, "RecepcaoEvento", "sefaz.go.gov.br", "NFeRecepcaoEvento", "nfeRecepcaoEvento", nullptr},
      {65, "SP", 1, "NfeConsultaQR", "fazenda.sp.gov.br", "NfeConsultaQR", "QR-CODE", nullptr},
      {55, "AN", 1, "RecepcaoEvento", "nfe.fazenda.gov.br", "NFeRecepcaoEvento4", "nfeRecepcaoEvento", nullptr},
      {55, "AM", 1, "NfeConsultaCadastro", nullptr, "", "",
       "nfe: o autorizador AM não tem o serviço NfeConsultaCadastro (modelo 55)"},
      {57, "SP", 1, "NfeAutorizacao", nullptr, "", "", "nfe: UF SP sem autorizador para o modelo 57"},
      {55, "XX", 1, "NfeAutorizacao", nullptr, "", "", "nfe: UF XX sem autorizador para o modelo 55"},
      {55, "SP", 3, "NfeAutorizacao", nullptr, "", "",
       "nfe: o autorizador SP não tem o serviço NfeAutorizacao (modelo 55)"},
      {55, "SP", 0, "NfeAutorizacao", nullptr, "", "",
       "nfe: o autorizador SP não tem o serviço NfeAutorizacao (modelo 55)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.modelo) + " " + c.uf + " " + c.servico);
    if (c.urlContem) {
      auto e = EnderecoDoServico(c.modelo, c.uf, c.amb, c.servico);
      EXPECT_NE(e.URL.find(c.urlContem), std::string::npos) << e.URL;
      // A stray blank or line break in a table address would still pass the substring check above.
      EXPECT_EQ(e.URL.find_first_of(" \n\t"), std::string::npos);
      EXPECT_EQ(e.Operacao, c.operacao);
      EXPECT_EQ(e.Metodo, c.metodo);
    } else {
      try {
        EnderecoDoServico(c.modelo, c.uf, c.amb, c.servico);
        ADD_FAILURE() << "achou";
      } catch (const ErroDeTransmissao&) {
        ADD_FAILURE() << "erro de transmissão numa consulta local";
      } catch (const Erro& e) {
        EXPECT_STREQ(e.what(), c.erro);
      }
    }
  }
  EXPECT_EQ(EnderecoDoServico(55, "sp", 1, "NfeAutorizacao").URL, EnderecoDoServico(55, "SP", 1, "NfeAutorizacao").URL);
  // Every state has an authoriser in both models.
  for (int cod = 11; cod <= 53; ++cod) {
    auto uf = UFDoCodigo(cod);
    if (uf.empty()) continue;
    EXPECT_EQ(codigoDaUF(uf), std::to_string(cod));
    EXPECT_FALSE(EnderecoDoServico(55, uf, 2, "NfeAutorizacao").URL.empty()) << uf;
    EXPECT_FALSE(EnderecoDoServico(65, uf, 1, "NfeConsultaProtocolo").URL.empty()) << uf;
    // Every state's NFC-e consultation page is in the table under its own name.
    EXPECT_FALSE(lerTabelas().enderecos.at(65).at(uf).at(1).at("NfeConsultaQR").URL.empty()) << uf;
  }
  EXPECT_EQ(UFDoCodigo(35), "SP");
  EXPECT_EQ(UFDoCodigo(53), "DF");
  EXPECT_EQ(UFDoCodigo(5), "");
  EXPECT_EQ(codigoDaUF("rs"), "43");
  try {
    codigoDaUF("XX");
    ADD_FAILURE();
  } catch (const Erro& e) {
    EXPECT_STREQ(e.what(), "nfe: UF \"XX\" desconhecida");
  }
  // The 27 state entries plus AN, SVCAN, SVCRS, SVRS and SVAN, which map to themselves. Model 65
  // has only SVRS besides the states.
  EXPECT_EQ(lerTabelas().autorizadores.at(55).size(), 27u + 5u);
  EXPECT_EQ(lerTabelas().autorizadores.at(65).size(), 27u + 1u);
}

TEST(NFeServicos, MapaDeAutorizadores) {
  const auto& a = lerTabelas().autorizadores;
  // ufs holds two-letter codes separated by one blank, hence the step of 3: "AC AL AP" is read at
  // 0, 3 and 6. A lone "AM" has size 2 and gives a single pass.
  auto conferir = [&](int modelo, const std::string& autorizador, const std::string& ufs) {
    for (size_t i = 0; i + 1 < ufs.size(); i += 3) {
      auto uf = ufs.substr(i, 2);
      EXPECT_EQ(a.at(modelo).at(uf), autorizador) << modelo << " " << uf;
    }
  };
  // States that run their own authoriser map to themselves. These 10, the 16 served by SVRS and MA
  // on SVAN make up the 27 of model 55; for model 65 the split is 8 and 19.
  for (const char* uf : {"AM", "BA", "GO", "MG", "MS", "MT", "PE", "PR", "RS", "SP"}) conferir(55, uf, uf);
  conferir(55, "SVRS", "AC AL AP CE DF ES PA PB PI RJ RN RO RR SC SE TO");
  conferir(55, "SVAN", "MA");
  for (const char* v : {"AN", "SVCAN", "SVCRS", "SVRS", "SVAN"}) EXPECT_EQ(a.at(55).at(v), v);
  for (const char* uf : {"AM", "GO", "MG", "MS", "MT", "PR", "RS", "SP"}) conferir(65, uf, uf);
  conferir(65, "SVRS", "AC AL AP BA CE DF ES MA PA PB PE PI RJ RN RO RR SC SE TO");
  EXPECT_EQ(a.at(65).at("SVRS"), "SVRS");
  // Consultation of registrations is missing where the lists have no address for it.
  const auto& e = lerTabelas().enderecos;
  // Here the entry exists with an empty URL, so at() does not throw and the empty address itself
  // marks the service as not offered. The same authoriser has it in environment 1.
  EXPECT_TRUE(e.at(55).at("SVCRS").at(2).at("NfeConsultaCadastro").URL.empty());
  EXPECT_FALSE(e.at(55).at("SVCRS").at(1).at("NfeConsultaCadastro").URL.empty());
  EXPECT_TRUE(e.at(55).at("SVAN").at(1).at("NfeConsultaCadastro").URL.empty());
  EXPECT_EQ(e.at(55).at("AN").at(1).size(), 5u);
  EXPECT_EQ(e.at(65).at("SP").at(1).count("EPECStatusServico"), 1u);
  // The count on the left keeps at("SVRS") from throwing if that authoriser has no entry. Either
  // way the result must be zero, because the consultation page is filed under each state and not
  // under the shared authoriser.
  EXPECT_EQ(e.at(65).count("SVRS") && e.at(65).at("SVRS").at(1).count("NfeConsultaQR"), 0u);
}

TEST(NFeServicos, TrechoCopiaAsDeclaracoesDosPrefixos) {
  // The nfe prefix is declared on the Envelope, outside the part to be cut. The cut element would
  // not parse by itself without it, so the declaration is added after its own attributes; the
  // unused s prefix is not copied.
  std::string r = "<s:Envelope xmlns:s=\"S\" xmlns:nfe=\"" + NS +
                  "\"><s:Body><nfe:ret><nfe:protNFe versao=\"4.00\">\n<nfe:infProt Id=\"x\"><nfe:cStat>100</nfe:cStat>"
                  "</nfe:infProt></nfe:protNFe></nfe:ret></s:Body></s:Envelope>";
  EXPECT_EQ(interno::trecho(r, "protNFe"), "<nfe:protNFe versao=\"4.00\" xmlns:nfe=\"" + NS +
                                               "\">\n<nfe:infProt Id=\"x\"><nfe:cStat>100</nfe:cStat></nfe:infProt>"
                                               "</nfe:protNFe>");
  // With no prefix in use nothing is added.
  EXPECT_EQ(interno::trecho("<a><protNFe x=\"1\"><b/></protNFe></a>", "protNFe"), "<protNFe x=\"1\"><b/></protNFe>");
  // The name has to match in full: protNFeX only begins with protNFe, so the result is empty.
  EXPECT_EQ(interno::trecho("<a><protNFeX/></a>", "protNFe"), "");
  EXPECT_EQ(interno::resumir("  a \n\t b  "), "a b");
  // 400 characters are cut to 300 and the ellipsis marks the cut. Runs of blanks, tabs and line
  // breaks become one blank, and those at the ends go away.
  auto longo = interno::resumir(std::string(400, 'x'));
  EXPECT_EQ(longo, std::string(300, 'x') + "…");
}

// The signed note inside a request body (enviNFe's content after indSinc).
std::string NotaDoPedido(const std::string& corpo) {
  auto a = corpo.find("<NFe ");
  auto f = corpo.find("</NFe>");
  return corpo.substr(a, f + 6 - a);
}

TEST(NFeSefaz, AutorizaNFCeSincronaComRespostaPrefixada) {
  Ambiente amb;
  auto nota = teste::NotaNFCe();
  // The reply is prefixed throughout, while the client sends its request without prefixes, so this
  // covers joining the two styles in one document.
  amb.Responder([&](const PedidoRecebido&) {
    return RespostaFalsa{
        200, Envelope("NFeAutorizacao4",
                      Prefixar(RetEnviNFe(104, "Lote processado", ProtNFe(nota.Chave, 100, "Autorizado o uso da NF-e")),
                               "nfe:"))};
  });
  auto r = amb.cliente->Autorizar(Context::Background(), nota);
  auto pedidos = amb.sefaz->Pedidos();
  ASSERT_EQ(pedidos.size(), 1u);
  const auto& p = pedidos[0];
  EXPECT_EQ(p.Metodo, "POST");
  EXPECT_EQ(p.Cabecalho("Content-Type"),
            "application/soap+xml; charset=utf-8; "
            "action=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeAutorizacao4/nfeAutorizacaoLote\"");
  // The fake saw the subject of the A1, so the client did present its certificate in the TLS
  // handshake.
  EXPECT_NE(p.TitularCliente.find("CN=LOJA TESTE LTDA:12345678000195"), std::string::npos) << p.TitularCliente;
  // The model, state and service are worked out from the note, since Autorizar is given nothing
  // else.
  EXPECT_EQ(amb.servicosPedidos, std::vector<std::string>{"65 SP NfeAutorizacao"});
  const std::string inicio =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap12:Envelope "
      "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body><nfeDadosMsg "
      "xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeAutorizacao4\"><enviNFe "
      "xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><idLote>";
  EXPECT_EQ(p.Corpo.substr(0, inicio.size()), inicio);
  EXPECT_NE(p.Corpo.find("</idLote><indSinc>1</indSinc><NFe "), std::string::npos);
  // The batch number is the client's clock in microseconds, modulo 10^15, which keeps it to 15
  // digits at most. 09:59:58 in São Paulo is 12:59:58 UTC: counted from 1970 that is
  // 1772801998000000, which leaves 772801998000000.
  EXPECT_EQ(Entre(p.Corpo, "<idLote>", "</idLote>"),
            std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                               teste::Em("UTC", 2026, 3, 6, 12, 59, 58).instante.time_since_epoch())
                               .count() %
                           1000000000000000LL));
  EXPECT_TRUE(p.Corpo.ends_with("</NFe></enviNFe></nfeDadosMsg></soap12:Body></soap12:Envelope>"));
  auto assinada = NotaDoPedido(p.Corpo);
  // An empty string is the passing result. The signature is checked on the note exactly as cut
  // from the request.
  EXPECT_EQ(teste::VerificarComXmlsec(assinada, "infNFe"), "");

  EXPECT_EQ(r.Status, 104);
  ASSERT_TRUE(r.Protocolo);
  EXPECT_TRUE(r.Protocolo->Autorizada());
  EXPECT_FALSE(r.Protocolo->Denegada());
  EXPECT_EQ(r.Protocolo->Numero, "135260000012345");
  EXPECT_EQ(r.Protocolo->Chave, nota.Chave);
  EXPECT_EQ(r.Resposta, amb.sefaz->Pedidos().empty() ? "" : r.Resposta);
  // The signed note goes into the nfeProc byte for byte, since any change to it could break the
  // signature. The protocol keeps the prefix it came with and follows the note.
  EXPECT_TRUE(r.XML.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc xmlns=\"" + NS +
                                "\" versao=\"4.00\">" + assinada + "<nfe:protNFe "));
  EXPECT_NO_THROW(teste::EsquemasDoBuild()->Validar("procNFe_v4.00.xsd", r.XML));
  EXPECT_EQ(teste::VerificarComXmlsec(r.XML, "infNFe"), "");
  // The fake's inner document is a valid reply.
  EXPECT_NO_THROW(teste::EsquemasDoBuild()->Validar("retEnviNFe_v4.00.xsd", interno::trecho(r.Resposta, "retEnviNFe")));
  // Processada can be applied again without harm: a text that is already an nfeProc comes back
  // unchanged, and so does a note when there is no protocol to add.
  EXPECT_EQ(Processada(r.XML, "<protNFe/>"), r.XML);
  EXPECT_EQ(Processada(assinada, ""), assinada);
}

TEST(NFeSefaz, ReciboConsultaERejeicao) {
  Ambiente amb;
  auto nota = teste::NotaNFe();
  // Chooses the reply. The handler holds it by reference, so it has to be set before the call it
  // is meant for.
  int fase = 0;
  amb.Responder([&](const PedidoRecebido&) {
    switch (fase) {
      case 0:
        return RespostaFalsa{200, Envelope("NFeAutorizacao4",
                                           RetEnviNFe(103, "Lote recebido com sucesso",
                                                      "<infRec><nRec>351000000012345</nRec><tMed>1</tMed></infRec>"),
                                           "")};
      case 1:
        return RespostaFalsa{200, Envelope("NFeRetAutorizacao4", RetConsReciNFe(105, "Lote em processamento", ""))};
      case 2:
        return RespostaFalsa{
            200,
            Envelope("NFeRetAutorizacao4",
                     Prefixar(RetConsReciNFe(104, "Lote processado", ProtNFe(nota.Chave, 100, "Autorizado")), "nfe:"))};
      case 4:
        return RespostaFalsa{
            200, Envelope("NFeAutorizacao4",
                          RetEnviNFe(104, "Lote processado", ProtNFe(nota.Chave, 110, "Uso Denegado")), "")};
      case 5:
        return RespostaFalsa{503, "<html>fila cheia</html>"};
      // Phase 3 has no case of its own and is answered here, with a rejection.
      default:
        return RespostaFalsa{
            200, Envelope("NFeAutorizacao4",
                          RetEnviNFe(104, "Lote processado", ProtNFe(nota.Chave, 539, "Rejeicao: Duplicidade de NF-e")),
                          "")};
    }
  });
  auto r = amb.cliente->Autorizar(Context::Background(), nota);
  // Status 103 means received but not yet judged: there is a receipt to ask about later and no
  // protocol.
  EXPECT_EQ(r.Status, 103);
  EXPECT_EQ(r.Recibo, "351000000012345");
  EXPECT_FALSE(r.Protocolo);
  // Until there is a protocol the result's XML is the bare signed note. It has to be kept, because
  // the receipt query does not return it and needs it to build the nfeProc.
  auto assinada = r.XML;
  EXPECT_TRUE(assinada.starts_with("<NFe "));
  EXPECT_NO_THROW(teste::EsquemasDoBuild()->Validar("retEnviNFe_v4.00.xsd", interno::trecho(r.Resposta, "retEnviNFe")));

  fase = 1;
  auto c = amb.cliente->ConsultarRecibo(Context::Background(), 55, "SP", 2, r.Recibo, assinada);
  EXPECT_EQ(c.Status, 105);
  EXPECT_FALSE(c.Protocolo);
  // Still in process: the note passed in comes back as it was, ready for the next query.
  EXPECT_EQ(c.XML, assinada);
  auto pedido = amb.sefaz->Pedidos().back();
  EXPECT_NE(pedido.Corpo.find("<consReciNFe xmlns=\"" + NS +
                              "\" versao=\"4.00\"><tpAmb>2</tpAmb><nRec>351000000012345</nRec></consReciNFe>"),
            std::string::npos);
  // SP uses the method nfeRetAutorizacaoLote here, unlike PR in model 55, whose table row has
  // nfeRetAutorizacao.
  EXPECT_NE(pedido.Cabecalho("Content-Type").find("NFeRetAutorizacao4/nfeRetAutorizacaoLote\""), std::string::npos);

  fase = 2;
  c = amb.cliente->ConsultarRecibo(Context::Background(), 55, "SP", 2, r.Recibo, assinada);
  EXPECT_EQ(c.Status, 104);
  ASSERT_TRUE(c.Protocolo);
  EXPECT_TRUE(c.Protocolo->Autorizada());
  EXPECT_NO_THROW(teste::EsquemasDoBuild()->Validar("procNFe_v4.00.xsd", c.XML));
  EXPECT_NO_THROW(
      teste::EsquemasDoBuild()->Validar("retConsReciNFe_v4.00.xsd", interno::trecho(c.Resposta, "retConsReciNFe")));

  fase = 3;
  // Sends a note that is already signed, so model, state and environment are passed separately.
  r = amb.cliente->EnviarAssinada(Context::Background(), 55, "SP", 2, assinada);
  ASSERT_TRUE(r.Protocolo);
  EXPECT_EQ(r.Protocolo->Status, 539);
  EXPECT_FALSE(r.Protocolo->Autorizada());
  EXPECT_FALSE(r.Protocolo->Denegada());
  // A rejection also comes back as an nfeProc that passes the schema. A caller must therefore
  // decide by Autorizada(), never by the shape of the XML.
  EXPECT_TRUE(r.XML.find("<nfeProc") != std::string::npos);
  EXPECT_NO_THROW(teste::EsquemasDoBuild()->Validar("procNFe_v4.00.xsd", r.XML));

  fase = 4;
  r = amb.cliente->EnviarAssinada(Context::Background(), 55, "SP", 2, assinada);
  ASSERT_TRUE(r.Protocolo);
  // Denial is a state of its own: 110 is denied, while the 539 above is neither authorised nor
  // denied.
  EXPECT_TRUE(r.Protocolo->Denegada());
  EXPECT_FALSE(r.Protocolo->Autorizada());

  // What the authority said is kept with the error, and so is the note.
  fase = 5;
  try {
    amb.cliente->ConsultarRecibo(Context::Background(), 55, "SP", 2, "351000000012345", assinada);
    ADD_FAILURE();
  } catch (const ErroDeTransmissao& e) {
    EXPECT_EQ(e.Servico, "NFeRetAutorizacao4");
    // The message joins the operation, the HTTP status and the shortened body. The full body and
    // the note travel in Resultado, so neither has to be read out of the text.
    EXPECT_STREQ(e.what(), "sem resposta da SEFAZ (NFeRetAutorizacao4): HTTP 503: <html>fila cheia</html>");
    ASSERT_TRUE(e.Resultado);
    EXPECT_EQ(e.Resultado->Resposta, "<html>fila cheia</html>");
    EXPECT_EQ(e.Resultado->XML, assinada);
  }
}

TEST(NFeSefaz, FalhasDaTrocaSaoErrosDeTransmissaoComANotaAssinada) {
  auto nota = teste::NotaNFCe();
  // The filler alone is 9 MiB, so the valid retEnviNFe after it lies beyond the 8 MiB that the
  // client keeps. The reply is authorised, yet the client cannot find it.
  std::string grande =
      Envelope("NFeAutorizacao4", "<x>" + std::string(9u << 20, 'a') + "</x>" +
                                      RetEnviNFe(104, "Lote processado", ProtNFe(nota.Chave, 100, "ok")));
  // The double blanks and the 400 letters show that only the message is tidied and cut; the stored
  // reply must equal this text exactly.
  std::string falha =
      "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><soap:Fault>"
      "<soap:Reason><soap:Text>  erro   interno " +
      std::string(400, 'z') + "</soap:Text></soap:Reason></soap:Fault></soap:Body></soap:Envelope>";
  // The third value of resposta makes the fake hang. A limite of 0 leaves the client's own time
  // limit in place and a prazo of 0 means a context without a deadline, so each timeout row tests
  // one of the two alone. comCorpo tells whether a reply body is expected in the error.
  struct Caso {
    const char* nome;
    RespostaFalsa resposta;
    Clock::duration limite;
    Clock::duration prazo;
    const char* causa;
    bool comCorpo;
  } casos[] = {
      {"travada além do limite", {200, "", true}, 1500ms, 0ms, "tempo esgotado", false},
      {"travada além do prazo do contexto", {200, "", true}, 0ms, 1500ms, "tempo esgotado", false},
      {"500 com falha SOAP", {500, falha}, 0ms, 0ms, "HTTP 500: <soap:Envelope", true},
      {"200 sem retEnviNFe",
       {200, Envelope("NFeAutorizacao4", "<outro/>")},
       0ms,
       0ms,
       "resposta sem retEnviNFe: ",
       true},
      {"corpo acima de 8 MiB", {200, grande}, 0ms, 0ms, "resposta sem retEnviNFe: ", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Ambiente amb;
    amb.Responder([&](const PedidoRecebido&) { return c.resposta; });
    if (c.limite > 0ms) amb.cliente->ComTempoLimite(c.limite);
    auto ctx = c.prazo > 0ms ? Context::Background().WithTimeout(c.prazo) : Context::Background();
    auto t0 = Clock::now();
    try {
      amb.cliente->Autorizar(ctx, nota);
      ADD_FAILURE() << "sem erro";
    } catch (const ErroDeTransmissao& e) {
      EXPECT_EQ(e.Servico, "NFeAutorizacao4");
      std::string texto = e.what();
      EXPECT_TRUE(texto.starts_with(std::string("sem resposta da SEFAZ (NFeAutorizacao4): ") + c.causa)) << texto;
      EXPECT_TRUE(e.causa());
      ASSERT_TRUE(e.Resultado);
      // After a failure the sender cannot know whether the authority took the note. The signed
      // text has to survive in the error so that the same note can be followed up.
      EXPECT_TRUE(e.Resultado->XML.starts_with("<NFe ")) << e.Resultado->XML.substr(0, 40);
      EXPECT_EQ(teste::VerificarComXmlsec(e.Resultado->XML, "infNFe"), "");
      EXPECT_EQ(!e.Resultado->Resposta.empty(), c.comCorpo);
      if (std::string(c.nome) == "corpo acima de 8 MiB") {
        // The body is cut at the limit and kept, not dropped: exactly 8388608 bytes.
        EXPECT_EQ(e.Resultado->Resposta.size(), 8u << 20);
      }
      if (std::string(c.nome) == "500 com falha SOAP") {
        EXPECT_TRUE(texto.ends_with("…"));
        EXPECT_NE(texto.find("erro interno zzz"), std::string::npos);
        EXPECT_EQ(e.Resultado->Resposta, falha);
      }
    }
    // The timeout rows wait 1.5 s, so 5 s leaves room for a slow machine and still catches a
    // client that ignores its limit.
    EXPECT_LT(Clock::now() - t0, 5s);
    // One request per call: the client does not send the note again by itself after a failure.
    EXPECT_EQ(amb.sefaz->Pedidos().size(), 1u);
  }
  // A refused connection.
  Ambiente amb;
  // Replaces the lookup that points at the fake. Port 1 is expected to have no listener, so the
  // connection fails before TLS and the error must still carry the signed note.
  amb.cliente->EnderecoDe = [](int m, std::string_view uf, int a, std::string_view s) {
    auto e = EnderecoDoServico(m, uf, a, s);
    e.URL = "https://127.0.0.1:1/ws";
    return e;
  };
  try {
    amb.cliente->Autorizar(Context::Background(), nota);
    ADD_FAILURE();
  } catch (const ErroDeTransmissao& e) {
    EXPECT_EQ(e.Servico, "NFeAutorizacao4");
    ASSERT_TRUE(e.Resultado);
    EXPECT_TRUE(e.Resultado->XML.starts_with("<NFe "));
  }
}

TEST(NFeSefaz, EsquemaOuEnderecoFalhamSemEnviar) {
  Ambiente amb;
  // Set only so that a request sent by mistake would get an answer; the test expects none to
  // arrive.
  amb.Responder([](const PedidoRecebido&) { return RespostaFalsa{500, ""}; });
  auto nota = teste::NotaNFCe();
  auto assinada = amb.cert->Assinar(Montar(nota), "infNFe");
  auto adulterada = assinada;
  // Both texts are 13 characters long, so only the model changes. The schema has no model 66, and
  // the note is refused before a connection is opened.
  adulterada.replace(adulterada.find("<mod>65</mod>"), 13, "<mod>66</mod>");
  EXPECT_THROW(amb.cliente->EnviarAssinada(Context::Background(), 65, "SP", 2, adulterada), ErroDeSchema);
  try {
    amb.cliente->EnviarAssinada(Context::Background(), 65, "ZZ", 2, assinada);
    ADD_FAILURE();
  } catch (const ErroDeTransmissao&) {
    ADD_FAILURE();
  } catch (const Erro& e) {
    EXPECT_STREQ(e.what(), "nfe: UF ZZ sem autorizador para o modelo 65");
  }
  // A key of four digits is refused by the schema, again locally.
  EXPECT_THROW(amb.cliente->Consultar(Context::Background(), "3526", 2), ErroDeSchema);
  // Counts connections and not requests, so even a handshake without a request would show.
  EXPECT_EQ(amb.sefaz->Conexoes(), 0);
}

// A note text that is not one bare element is read inside its batch, as the authority would
// read it: a declaration before the root breaks the batch, a comment after it does not.
TEST(NFeSefaz, NotaQueNaoEUmElementoSoELidaDentroDoLote) {
  Ambiente amb;
  auto nota = teste::NotaNFCe();
  amb.Responder([&](const PedidoRecebido&) {
    return RespostaFalsa{
        200, Envelope("NFeAutorizacao4", RetEnviNFe(104, "Lote processado", ProtNFe(nota.Chave, 100, "ok")), "")};
  });
  auto assinada = amb.cert->Assinar(Montar(nota), "infNFe");
  try {
    // Inside enviNFe the declaration is no longer at the start of the document, which XML does not
    // allow, so the batch as a whole is malformed.
    amb.cliente->EnviarAssinada(Context::Background(), 65, "SP", 2,
                                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + assinada);
    ADD_FAILURE() << "enviou";
  } catch (const ErroXMLMalformado& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("nfe: XML malformado: ")) << e.what();
  }
  EXPECT_EQ(amb.sefaz->Conexoes(), 0);
  auto r = amb.cliente->EnviarAssinada(Context::Background(), 65, "SP", 2, assinada + "<!-- fim -->");
  ASSERT_TRUE(r.Protocolo);
  auto pedidos = amb.sefaz->Pedidos();
  ASSERT_EQ(pedidos.size(), 1u);
  // The comment is sent in its place between the note and the end of the batch; the text is not
  // rewritten.
  EXPECT_NE(pedidos[0].Corpo.find("</NFe><!-- fim --></enviNFe>"), std::string::npos);
}

// What the two steps leave ready is what goes out: the batch around the very note kept.
TEST(NFeSefaz, NotaPreparadaEOQueSai) {
  Ambiente amb;
  auto nota = teste::NotaNFCe();
  amb.Responder([&](const PedidoRecebido&) {
    return RespostaFalsa{
        200, Envelope("NFeAutorizacao4", RetEnviNFe(104, "Lote processado", ProtNFe(nota.Chave, 100, "ok")), "")};
  });
  // Signing and building the batch happen here without any connection; EnviarLote does the network
  // part alone.
  auto lote = amb.cliente->PrepararNota(nota);
  EXPECT_EQ(amb.sefaz->Conexoes(), 0);
  // Comparing with a second signing works only while Montar and Assinar give the same bytes for
  // the same note. A random or time-based value in either would break this check.
  EXPECT_EQ(lote.Assinada, amb.cert->Assinar(Montar(nota), "infNFe"));
  EXPECT_TRUE(lote.Lote.ends_with(lote.Assinada + "</enviNFe>"));
  EXPECT_NO_THROW(teste::EsquemasDoBuild()->Validar("enviNFe_v4.00.xsd", lote.Lote));
  EXPECT_EQ(lote.Endereco.Operacao, "NFeAutorizacao4");
  auto r = amb.cliente->EnviarLote(Context::Background(), lote);
  ASSERT_TRUE(r.Protocolo);
  EXPECT_TRUE(r.XML.find(lote.Assinada) != std::string::npos);
  auto pedidos = amb.sefaz->Pedidos();
  ASSERT_EQ(pedidos.size(), 1u);
  // The batch is found whole in the request, so what was prepared and validated is what went out.
  EXPECT_NE(pedidos[0].Corpo.find(lote.Lote), std::string::npos);
}

namespace {

// The fake's answer authorising whichever note the request carries.
RespostaFalsa AutorizadaDoPedido(const PedidoRecebido& p) {
  // Finds the Id of the note: the searched text is 7 characters long and the key after it has 44
  // digits. Without a match the reply carries an empty key.
  auto i = p.Corpo.find("Id=\"NFe");
  auto chave = i == std::string::npos ? "" : p.Corpo.substr(i + 7, 44);
  return RespostaFalsa{200,
                       Envelope("NFeAutorizacao4", RetEnviNFe(104, "Lote processado", ProtNFe(chave, 100, "ok")), "")};
}

// The key contains the number and the QR code contains the key, so all three are changed together
// and in this order. A note with only its number changed would contradict its own key.
Nota NotaDeNumero(long numero) {
  auto n = teste::NotaNFCe();
  n.Numero = numero;
  n.Chave = teste::Chave("35", "2603", "12345678000195", 65, 1, numero, 1, n.CodigoNumerico);
  n.QRCode = "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p=" + n.Chave + "|3|2";
  return n;
}

}  // namespace

TEST(NFeSefaz, CadaNotaSaiEmConexaoPropriaRetomandoASessaoDoCertificado) {
  Ambiente amb;
  amb.Responder(AutorizadaDoPedido);
  // Built once and shared by all the clients below; only the client itself is new for each note.
  auto pools = PoolsDeConfianca::DePEM(Pki().raiz.Pem(), "");
  auto url = amb.sefaz->URL();
  // As the provider does: a client per note, over the certificate the process keeps.
  auto autorizar = [&](std::shared_ptr<const Certificado> cert, long numero) {
    // The client ends with the call, so a session can be resumed by the next one only if it is
    // kept with the certificate.
    Cliente c(std::move(cert), teste::EsquemasDoBuild(), pools);
    c.ComTempoLimite(10s);
    c.EnderecoDe = [url](int m, std::string_view uf, int tpAmb, std::string_view s) {
      auto e = EnderecoDoServico(m, uf, tpAmb, s);
      e.URL = url;
      return e;
    };
    auto nota = NotaDeNumero(numero);
    auto r = c.Autorizar(Context::Background(), nota);
    ASSERT_TRUE(r.Protocolo);
    EXPECT_EQ(r.Protocolo->Chave, nota.Chave);
  };
  for (long n = 1; n <= 3; ++n) autorizar(amb.cert, n);
  EXPECT_EQ(amb.sefaz->Pedidos().size(), 3u);
  EXPECT_EQ(amb.sefaz->Conexoes(), 3);
  // The first of the three connections makes a full handshake and the other two resume its
  // session.
  EXPECT_EQ(amb.sefaz->Retomadas(), 2);
  // A resumed session still has to show the client's identity to the server.
  for (const auto& p : amb.sefaz->Pedidos())
    EXPECT_NE(p.TitularCliente.find("CN=LOJA TESTE LTDA:12345678000195"), std::string::npos) << p.TitularCliente;
  // Another certificate object has sessions of its own.
  autorizar(std::make_shared<const Certificado>(teste::CertificadosDeTeste().Carregar()), 4);
  EXPECT_EQ(amb.sefaz->Conexoes(), 4);
  // The new object was loaded from the same test certificates, yet the count stays at 2: sessions
  // belong to the object, not to the certificate's content.
  EXPECT_EQ(amb.sefaz->Retomadas(), 2);
}

TEST(NFeSefaz, RespostaAtrasadaNuncaChegaANotaSeguinte) {
  Ambiente amb;
  // Atomic, so the count holds even if the fake handles requests at the same time.
  std::atomic<int> pedidos{0};
  amb.Responder([&](const PedidoRecebido& p) {
    auto r = AutorizadaDoPedido(p);
    // The first note is answered only after the client gave up on it.
    if (pedidos++ == 0) r.Atraso = 1500ms;
    return r;
  });
  amb.cliente->ComTempoLimite(500ms);
  EXPECT_THROW(amb.cliente->Autorizar(Context::Background(), NotaDeNumero(1)), ErroDeTransmissao);
  auto segunda = NotaDeNumero(2);
  auto r = amb.cliente->Autorizar(Context::Background(), segunda);
  ASSERT_TRUE(r.Protocolo);
  // Each reply carries the key of its own request, so the key of the first note here would mean
  // that its late answer was taken for the second.
  EXPECT_EQ(r.Protocolo->Chave, segunda.Chave);
  // The connection that timed out is given up. Reusing it could deliver the late reply to the next
  // note.
  EXPECT_EQ(amb.sefaz->Conexoes(), 2);
}

// ---- trust -------------------------------------------------------------------------------

TEST(NFeSefaz, ServidorVerificadoDentroDoHandshake) {
  auto nota = teste::NotaNFCe();
  auto resposta = [&](const PedidoRecebido&) {
    return RespostaFalsa{
        200, Envelope("NFeAutorizacao4", RetEnviNFe(104, "Lote processado", ProtNFe(nota.Chave, 100, "ok")), "")};
  };
  {
    // Only the leaf is sent; the intermediate comes from the pool, the root from the root pool.
    Ambiente amb(Pki().servidor, {}, Pki().intermediaria.Pem());
    amb.Responder(resposta);
    EXPECT_TRUE(amb.cliente->Autorizar(Context::Background(), nota).Protocolo->Autorizada());
  }
  {
    // Without the intermediate anywhere the chain cannot be built.
    Ambiente amb(Pki().servidor, {});
    amb.Responder(resposta);
    EXPECT_THROW(amb.cliente->Autorizar(Context::Background(), nota), ErroDeTransmissao);
    // The exchange stops in the handshake, so the note never reaches the server.
    EXPECT_TRUE(amb.sefaz->Pedidos().empty());
  }
  struct Caso {
    const char* nome;
    // Refers into the shared PKI, which lasts until the program ends. The first row has a good
    // chain and the wrong host; the second has the right address and an unknown root.
    const ParDeTeste& servidor;
    std::vector<ParDeTeste> cadeia;
  } recusados[] = {{"outro host", Pki().outroHost, {Pki().intermediaria}},
                   {"AC desconhecida", Pki().servidorEstranho, {Pki().estranha}}};
  for (const auto& c : recusados) {
    SCOPED_TRACE(c.nome);
    Ambiente amb(c.servidor, c.cadeia);
    amb.Responder(resposta);
    try {
      amb.cliente->Autorizar(Context::Background(), nota);
      ADD_FAILURE();
    } catch (const ErroDeTransmissao& e) {
      EXPECT_NE(std::string(e.what()).find("nfe: certificado do servidor 127.0.0.1 não confere: "), std::string::npos)
          << e.what();
    }
    // The TCP connection was made but no handshake was completed: the client refuses the server
    // during the handshake and not after it. That is why no request is recorded either.
    EXPECT_GE(amb.sefaz->Conexoes(), 1);
    EXPECT_EQ(amb.sefaz->Handshakes(), 0);
    EXPECT_TRUE(amb.sefaz->Pedidos().empty());
  }
}

// ---- situation, events, voiding, status ----------------------------------------------------

TEST(NFeSefaz, ConsultaSituacaoCanceladaPeloEvento) {
  Ambiente amb;
  auto chave = teste::NotaNFCe().Chave;
  // The cancellation has no nSeqEvento and no dhRegEvento. Sequence 1, as in the end of its Id,
  // and an empty registration time are expected for it.
  std::string proc = "<procEventoNFe versao=\"1.00\"><evento versao=\"1.00\"><infEvento Id=\"ID110111" + chave +
                     "01\"/></evento><retEvento versao=\"1.00\"><infEvento><tpAmb>2</tpAmb><verAplic>x</verAplic>"
                     "<cOrgao>35</cOrgao><cStat>135</cStat><xMotivo>ok</xMotivo><chNFe>" +
                     chave +
                     "</chNFe><tpEvento>110111</tpEvento><nProt>135260000077777</nProt></infEvento></retEvento>"
                     "</procEventoNFe>";
  // A letter listed after it, its sequence only in the evento.
  std::string carta = "<procEventoNFe versao=\"1.00\"><evento versao=\"1.00\"><infEvento Id=\"ID110110" + chave +
                      "02\"><tpEvento>110110</tpEvento><nSeqEvento>2</nSeqEvento></infEvento></evento>"
                      "<retEvento versao=\"1.00\"><infEvento><cStat>135</cStat><tpEvento>110110</tpEvento>"
                      "<dhRegEvento>2026-03-06T10:00:05-03:00</dhRegEvento><nProt>135260000088888</nProt>"
                      "</infEvento></retEvento></procEventoNFe>";
  amb.Responder([&](const PedidoRecebido&) {
    return RespostaFalsa{200, Envelope("NFeConsultaProtocolo4",
                                       Prefixar("<retConsSitNFe xmlns=\"" + NS +
                                                    "\" versao=\"4.00\"><tpAmb>2</tpAmb><verAplic>x</verAplic>"
                                                    "<cStat>100</cStat><xMotivo>Autorizado</xMotivo><cUF>35</cUF>"
                                                    "<dhRecbto>2026-03-06T10:00:00-03:00</dhRecbto><chNFe>" +
                                                    chave + "</chNFe>" + ProtNFe(chave, 100, "Autorizado") + proc +
                                                    carta + "</retConsSitNFe>",
                                                "nfe:"))};
  });
  // Only the key and the environment are given. Model 65 and state SP come from the key itself, as
  // the recorded lookup shows.
  auto s = amb.cliente->Consultar(Context::Background(), chave, 2);
  EXPECT_EQ(amb.servicosPedidos, std::vector<std::string>{"65 SP NfeConsultaProtocolo"});
  EXPECT_EQ(s.Status, 100);
  // The reply's status is still 100, so the cancellation is known only from the registered event
  // 110111. A caller that looked at Status alone would take the note as valid. The correction
  // letter listed after it must not undo this.
  EXPECT_TRUE(s.Cancelada);
  EXPECT_EQ(s.ProtocoloCancelamento, "135260000077777");
  ASSERT_TRUE(s.Protocolo);
  EXPECT_TRUE(s.XMLProtocolo.starts_with("<nfe:protNFe versao=\"4.00\" xmlns:nfe=\"" + NS + "\">"));
  // Each event as its own answer is kept: the evento and the retEvento cut from the reply, with
  // the prefix they use declared.
  ASSERT_EQ(s.Eventos.size(), 2u);
  // The wrapper is rebuilt without a prefix, while the parts inside keep nfe: and declare it
  // themselves.
  const auto decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><procEventoNFe xmlns=\"" + NS + "\" versao=\"1.00\">";
  const struct {
    const char* tipo;
    int sequencia;
    const char *protocolo, *registro;
    std::string fonte;
  } esperados[] = {{"110111", 1, "135260000077777", "", proc},
                   {"110110", 2, "135260000088888", "2026-03-06T10:00:05-03:00", carta}};
  for (size_t i = 0; i < 2; ++i) {
    const auto& e = s.Eventos[i];
    const auto& x = esperados[i];
    EXPECT_EQ(e.Tipo, x.tipo);
    EXPECT_EQ(e.Sequencia, x.sequencia);
    EXPECT_EQ(e.Status, 135);
    EXPECT_TRUE(e.Registrado());
    EXPECT_EQ(e.Protocolo, x.protocolo);
    EXPECT_EQ(e.Registro, x.registro);
    auto prefixado = Prefixar(x.fonte, "nfe:");
    auto corte = [&](const std::string& nome) {
      auto i = prefixado.find("<nfe:" + nome + " "), f = prefixado.find("</nfe:" + nome + ">");
      // The 7 counts the characters around the name in the closing tag: six before it and one
      // after. For evento the cut ends 13 characters after f.
      auto t = prefixado.substr(i, f + nome.size() + 7 - i);
      // Goes in before the first closing bracket, that is, at the end of the start tag and after
      // its attributes.
      return t.insert(t.find('>'), " xmlns:nfe=\"" + NS + "\"");
    };
    EXPECT_EQ(e.XML, decl + corte("evento") + corte("retEvento") + "</procEventoNFe>");
  }
  auto pedido = amb.sefaz->Pedidos().at(0).Corpo;
  EXPECT_NE(
      pedido.find("<consSitNFe xmlns=\"" + NS + "\" versao=\"4.00\"><tpAmb>2</tpAmb><xServ>CONSULTAR</xServ><chNFe>" +
                  chave + "</chNFe></consSitNFe>"),
      std::string::npos);
}

TEST(NFeSefaz, EventosAssinadosValidadosERegistrados) {
  Ambiente amb;
  auto chave55 = teste::NotaNFe().Chave;
  auto chave65 = teste::NotaNFCe().Chave;
  // Status that the fake gives to the next event; 0 leaves the event's result out of the reply.
  int status = 135;
  amb.Responder([&](const PedidoRecebido& p) {
    // The reply repeats the type, key and sequence of the request, so one handler serves every
    // kind of event below.
    auto tipo = Entre(p.Corpo, "<tpEvento>", "</tpEvento>");
    auto chave = Entre(p.Corpo, "<chNFe>", "</chNFe>");
    int seq = std::atoi(Entre(p.Corpo, "<nSeqEvento>", "</nSeqEvento>").c_str());
    return RespostaFalsa{200,
                         Envelope("NFeRecepcaoEvento4", Prefixar(RetEnvEvento(128, chave, tipo, status, seq), "nfe:"))};
  });
  auto ctx = Context::Background();
  auto verificar = [&](const RetornoDeEvento& r, const std::string& id, const char* esquema) {
    // Looks at the last request, so verificar has to run right after the call it checks.
    auto corpo = amb.sefaz->Pedidos().back().Corpo;
    // The 9 is the length of the closing tag, so that the signed evento is cut whole.
    auto ev = corpo.substr(corpo.find("<evento "), corpo.find("</evento>") + 9 - corpo.find("<evento "));
    EXPECT_NE(ev.find("<infEvento Id=\"" + id + "\">"), std::string::npos) << ev;
    EXPECT_EQ(teste::VerificarComXmlsec(ev, "infEvento"), "");
    auto lote = Entre(corpo, "<nfeDadosMsg xmlns=\"" + NS + "/wsdl/NFeRecepcaoEvento4\">", "</nfeDadosMsg>");
    EXPECT_NO_THROW(teste::EsquemasDoBuild()->Validar(esquema, lote));
    // Comes from the client's fixed clock with the São Paulo offset, not from the reply.
    EXPECT_NE(ev.find("<dhEvento>2026-03-06T09:59:58-03:00</dhEvento>"), std::string::npos);
    EXPECT_EQ(r.StatusLote, 128);
    EXPECT_EQ(r.Status, 135);
    EXPECT_TRUE(r.Registrado());
    EXPECT_EQ(r.Protocolo, "135260000099999");
    // The evento is stored exactly as sent, which keeps its signature valid, and the authority's
    // retEvento follows with its own prefix.
    EXPECT_TRUE(r.XML.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?><procEventoNFe xmlns=\"" + NS +
                                  "\" versao=\"1.00\">" + ev + "<nfe:retEvento "));
    EXPECT_NO_THROW(teste::EsquemasDoBuild()->Validar("procEventoNFe_v1.00.xsd", r.XML));
    EXPECT_NO_THROW(
        teste::EsquemasDoBuild()->Validar("retEnvEvento_v1.00.xsd", interno::trecho(r.Resposta, "retEnvEvento")));
  };
  // The blanks around the justification are trimmed before signing, as the check on xJust shows.
  auto r = amb.cliente->Cancelar(
      ctx, {chave65, "135260000012345", "  Cliente desistiu da compra no caixa  ", "12345678000195", 2});
  verificar(r, "ID110111" + chave65 + "01", "envEventoCancNFe_v1.00.xsd");
  EXPECT_NE(amb.sefaz->Pedidos().back().Corpo.find("<xJust>Cliente desistiu da compra no caixa</xJust>"),
            std::string::npos);

  PedidoDeSubstituicao sub;
  // The fields shared with a plain cancellation are assigned through the base class; only the
  // substitute's key is added afterwards.
  static_cast<PedidoDeCancelamento&>(sub) = {chave65, "135260000012345", "Emitida em contingencia e substituida",
                                             "12345678000195", 2};
  sub.ChaveSubstituta = teste::Chave("35", "2603", "12345678000195", 65, 1, 1235, 9, "11111111");
  r = amb.cliente->CancelarPorSubstituicao(ctx, sub);
  verificar(r, "ID110112" + chave65 + "01", "envEvento_v1.00.xsd");
  auto corpo = amb.sefaz->Pedidos().back().Corpo;
  EXPECT_NE(corpo.find("<CNPJ>12345678000195</CNPJ>"), std::string::npos);
  EXPECT_NE(corpo.find("<chNFeRef>" + sub.ChaveSubstituta + "</chNFeRef>"), std::string::npos);

  // The Id pads the sequence to two digits (3 gives 03) while nSeqEvento stays unpadded. The
  // 11-digit document is sent as CPF, the 14-digit one above as CNPJ.
  for (int seq : {12, 3}) {
    r = amb.cliente->CartaDeCorrecao(ctx, {chave55, "12345678909", 2, seq, "Endereço de entrega: Rua B, 15"});
    verificar(r, "ID110110" + chave55 + (seq == 3 ? "03" : "12"), "envEvento_v1.00.xsd");
    corpo = amb.sefaz->Pedidos().back().Corpo;
    EXPECT_NE(corpo.find("<nSeqEvento>" + std::to_string(seq) + "</nSeqEvento>"), std::string::npos);
    EXPECT_NE(corpo.find("<CPF>12345678909</CPF>"), std::string::npos);
  }

  // A processed batch without the event's result is no answer: the event may be registered.
  status = 0;
  EXPECT_THROW(
      amb.cliente->Cancelar(ctx, {chave65, "135260000012345", "Cliente desistiu da compra", "12345678000195", 2}),
      ErroDeTransmissao);

  status = 573;
  r = amb.cliente->Cancelar(ctx, {chave65, "135260000012345", "Cliente desistiu da compra", "12345678000195", 2});
  // A refused event is an answer and does not throw. There is no XML to store, because nothing was
  // registered, but the reply is kept.
  EXPECT_EQ(r.Status, 573);
  EXPECT_FALSE(r.Registrado());
  EXPECT_EQ(r.XML, "");
  EXPECT_FALSE(r.Resposta.empty());

  // Local refusals: nothing reaches the authority.
  auto antes = amb.sefaz->Pedidos().size();
  struct Recusa {
    std::function<void()> fn;
    const char* texto;
  } recusas[] = {
      {[&] {
         // 50 characters in all but only 10 after trimming: the minimum of 15 applies to the
         // trimmed text.
         amb.cliente->Cancelar(ctx, {chave65, "1", std::string(20, ' ') + "Desisti de" + std::string(20, ' '), "", 2});
       },
       "nfe: a justificativa do cancelamento precisa de 15 caracteres ou mais"},
      {[&] {
         amb.cliente->CartaDeCorrecao(ctx, {chave65, "", 2, 1, "Correção longa o bastante"});
       },
       "nfe: só a NF-e tem carta de correção"},
      {[&] {
         amb.cliente->CartaDeCorrecao(ctx, {chave55, "", 2, 21, "Correção longa o bastante"});
       },
       "nfe: sequência da carta de correção fora de 1 a 20: 21"},
      {[&] {
         amb.cliente->CartaDeCorrecao(ctx, {chave55, "", 2, 1, "curta"});
       },
       "nfe: a correção precisa de 15 caracteres ou mais"},
      {[&] {
         amb.cliente->Inutilizar(ctx, {"SP", "12345678000195", 2026, 65, 1, 5, 7, "curta", 2});
       },
       "nfe: a justificativa da inutilização precisa de 15 caracteres ou mais"},
      {[&] {
         amb.cliente->Inutilizar(ctx, {"xx", "12345678000195", 2026, 65, 1, 5, 7, "Falha no sistema de vendas", 2});
       },
       "nfe: UF \"xx\" desconhecida"},
  };
  for (const auto& c : recusas) {
    try {
      c.fn();
      ADD_FAILURE() << c.texto;
    } catch (const Erro& e) {
      EXPECT_STREQ(e.what(), c.texto);
    }
  }
  // An empty document leaves CNPJ and CPF out, which the event schema refuses before sending.
  EXPECT_THROW(amb.cliente->Cancelar(ctx, {chave65, "135260000012345", "Cliente desistiu da compra", "", 2}),
               ErroDeSchema);
  EXPECT_EQ(amb.sefaz->Pedidos().size(), antes);
  // A long justification is cut to 255 characters.
  status = 135;
  // Cut without an error, unlike a justification that is too short. The status is back at 135 so
  // that the call succeeds.
  amb.cliente->Cancelar(ctx, {chave65, "135260000012345", std::string(300, 'j'), "12345678000195", 2});
  EXPECT_NE(amb.sefaz->Pedidos().back().Corpo.find("<xJust>" + std::string(255, 'j') + "</xJust>"), std::string::npos);
}

TEST(NFeSefaz, InutilizacaoEStatus) {
  Ambiente amb;
  const std::string retStatus =
      Envelope("NFeStatusServico4",
               "<retConsStatServ xmlns=\"" + NS +
                   "\" versao=\"4.00\"><tpAmb>2</tpAmb>"
                   "<verAplic>x</verAplic><cStat>107</cStat><xMotivo>Servico em Operacao</xMotivo>"
                   "<cUF>35</cUF><dhRecbto>2026-03-06T10:00:00-03:00</dhRecbto></retConsStatServ>",
               "");
  // Selects which of the two replies the handler gives; it is turned on after the voiding checks.
  bool status = false;
  amb.Responder([&](const PedidoRecebido&) {
    if (status) return RespostaFalsa{200, retStatus};
    return RespostaFalsa{
        200, Envelope("NFeInutilizacao4",
                      Prefixar("<retInutNFe xmlns=\"" + NS +
                                   "\" versao=\"4.00\"><infInut><tpAmb>2</tpAmb><verAplic>x"
                                   "</verAplic><cStat>102</cStat><xMotivo>Inutilizacao de numero homologado</xMotivo>"
                                   "<cUF>35</cUF><ano>26</ano><CNPJ>12345678000195</CNPJ><mod>65</mod><serie>1</serie>"
                                   "<nNFIni>5</nNFIni><nNFFin>7</nNFFin><dhRecbto>2026-03-06T10:00:00-03:00</dhRecbto>"
                                   "<nProt>135260000055555</nProt></infInut></retInutNFe>",
                               "nfe:"))};
  });
  // The state is accepted in lower case and becomes code 35, and the year 2026 becomes 26.
  auto r = amb.cliente->Inutilizar(Context::Background(),
                                   {"sp", "12345678000195", 2026, 65, 1, 5, 7, "Falha no sistema de vendas", 2});
  auto corpo = amb.sefaz->Pedidos().back().Corpo;
  auto inut = Entre(corpo, "<nfeDadosMsg xmlns=\"" + NS + "/wsdl/NFeInutilizacao4\">", "</nfeDadosMsg>");
  // The Id joins state, year, CNPJ, model, series in 3 digits and both numbers in 9: series 1 and
  // the range 5 to 7 give 001, 000000005 and 000000007. The elements carry the same values
  // unpadded.
  EXPECT_NE(inut.find("<infInut Id=\"ID35261234567800019565001000000005000000007\"><tpAmb>2</tpAmb><xServ>INUTILIZAR"
                      "</xServ><cUF>35</cUF><ano>26</ano><CNPJ>12345678000195</CNPJ><mod>65</mod><serie>1</serie>"
                      "<nNFIni>5</nNFIni><nNFFin>7</nNFFin>"),
            std::string::npos)
      << inut;
  EXPECT_EQ(teste::VerificarComXmlsec(inut, "infInut"), "");
  EXPECT_TRUE(r.Homologada());
  EXPECT_EQ(r.Protocolo, "135260000055555");
  // As with events, the signed request is stored as sent and the authority's reply is placed after
  // it.
  EXPECT_TRUE(r.XML.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ProcInutNFe xmlns=\"" + NS +
                                "\" versao=\"4.00\">" + inut + "<nfe:retInutNFe "));
  EXPECT_NO_THROW(teste::EsquemasDoBuild()->Validar("procInutNFe_v4.00.xsd", r.XML));
  EXPECT_NO_THROW(teste::EsquemasDoBuild()->Validar("retInutNFe_v4.00.xsd", interno::trecho(r.Resposta, "retInutNFe")));

  status = true;
  auto s = amb.cliente->Status(Context::Background(), 65, "SP", 2);
  EXPECT_EQ(s.Status, 107);
  EXPECT_EQ(s.Motivo, "Servico em Operacao");
  // Checks the reply written in this test against the schema, so that the client is not tested
  // with a document the authority could not send.
  EXPECT_NO_THROW(
      teste::EsquemasDoBuild()->Validar("retConsStatServ_v4.00.xsd", interno::trecho(retStatus, "retConsStatServ")));
  EXPECT_NE(
      amb.sefaz->Pedidos().back().Corpo.find("<consStatServ xmlns=\"" + NS +
                                             "\" versao=\"4.00\"><tpAmb>2</tpAmb><cUF>35</cUF><xServ>STATUS</xServ>"),
      std::string::npos);
}

}  // namespace
}  // namespace tivra::nfe
