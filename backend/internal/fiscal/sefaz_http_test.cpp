// Issuing through the direct provider over real HTTP: the server as the router builds it, its
// provider pointed at the fake authority (mutual TLS, roots and endpoints injected), a fresh
// database and the test shop's A1 uploaded through the API.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <memory>
#include <thread>

#include "auth/tokens.h"
#include "fiscal/loja_na_sefaz_test.h"
#include "fiscal/sefaz_de_teste.h"
#include "fiscal/service.h"
#include "server/router.h"
#include "testsupport/servidor.h"

using namespace tivra;
using nlohmann::json;
namespace ft = fiscal::teste;

namespace {

// Provedor() gives the server the very Sefaz object held in `autoridade`, so what a test sets on
// the fake or on the provider acts on the server under test. Sales are written straight into the
// database, while certificates, settings and issuing go through the API. A test first calls
// Responder, then issues, then compares the HTTP answer with the stored row and with the requests
// the fake recorded.
class EmissaoSefaz : public ft::LojaNaSefaz {
 protected:
  std::shared_ptr<fiscal::Sefaz> Provedor() override { return autoridade.sefaz; }
  void SetUp() override {
    // Shortens the pause between receipt queries; at three queries the receipt test waits about 60
    // ms in all.
    autoridade.sefaz->esperaRecibo = std::chrono::milliseconds(20);
    LojaNaSefaz::SetUp();
    // The product belongs to `empresaA`, so it is created after the base SetUp.
    produto = Produto(empresaA, "CAFE", "Café torrado", false);
  }

  // Without a given key each call gets a fresh one, so two calls count as two separate requests.
  // Passing a fixed key is how a test asks for the stored answer instead of a new document.
  Resposta Emitir(const Uuid& venda, const std::string& chave = "") {
    return Chamar("POST", "/api/v1/fiscal/documentos", json{{"sale_id", venda.String()}},
                  chave.empty() ? "chave-" + Uuid::V4().String() : chave);
  }

  // A finalised sale of two lines with their tax snapshot, paid in cash with change.
  Uuid Venda(const std::string& ncm = "09012100") {
    // The header total has to match the lines inserted below: 2 x 12.50 = 25.00 and 0.43 x 15 =
    // 6.45, together 31.45. The counter gives each sale of a test its own number.
    auto id = Banco().Valor(
        "INSERT INTO sales (company_id, branch_id, numero, status, subtotal, total, finalizada_em) "
        "VALUES ($1, $2, $3, 'FINALIZADA', 31.45, 31.45, '2026-03-15T12:00:00Z') RETURNING id",
        {empresaA.String(), matrizA.String(), std::to_string(++vendas_)});
    // Both lines take the same NCM parameter, so an unacceptable value spoils the whole note. The
    // second line has a fractional quantity, which exercises weights and not just units.
    Banco().Consultar(
        "INSERT INTO sale_items (sale_id, product_id, sequencia, quantidade, preco_unitario, total, codigo, "
        "descricao, unidade, ncm, cfop, csosn, cst_pis, cst_cofins) VALUES "
        "($1, $2, 1, 2, 12.5, 25.00, 'CAFE', 'Café torrado', 'UN', $3, '5102', '102', '49', '49'), "
        "($1, $2, 2, 0.43, 15, 6.45, 'PAO', 'Pão francês', 'KG', $3, '5102', '102', '49', '49')",
        {id, produto.String(), ncm});
    // 50 received less 31.45 due leaves the 18.55 of change.
    Banco().Consultar(
        "INSERT INTO sale_payments (sale_id, forma, valor, valor_recebido, troco) VALUES ($1, 'DINHEIRO', 31.45, 50, "
        "18.55)",
        {id});
    return *Uuid::Parse(id);
  }

  // The fake answers every authorisation with this protocol status for the note it got.
  void Responder(int cStat, const std::string& motivo, std::chrono::milliseconds segurar = {}) {
    // Captured by value because the handler outlives this call and runs later, when a request
    // arrives.
    autoridade.Responder([cStat, motivo, segurar](const ft::ts::PedidoRecebido& p) {
      // The delay is spent before the reply is built, so the provider sees an authority that is
      // slow to answer. The default of zero skips it.
      if (segurar.count()) std::this_thread::sleep_for(segurar);
      // The marker is seven characters long and the 44 digits of the access key follow it. Echoing
      // the key from the request makes the protocol fit whichever note was sent.
      auto i = p.Corpo.find("Id=\"NFe");
      return ft::Protocolo(p.Corpo.substr(i + 7, 44), cStat, motivo);
    });
  }

  // gtest builds a new fixture for each test, so the recorded requests and connections start from
  // nothing every time.
  ft::Autoridade autoridade;
};

// Follows one authorised NFC-e from the request to the printed code: JSON answer, stored XML,
// client certificate, PDF and the QR code read back from the rendered page.
TEST_F(EmissaoSefaz, AutorizadaComNfeProcEPDFCujoQRCodeEOdoCupom) {
  Responder(100, "Autorizado o uso da NF-e");
  auto r = Emitir(Venda());
  ASSERT_EQ(r.status, 201) << r.bruto;
  EXPECT_EQ(r.corpo["message"], "Documento fiscal autorizado");
  const auto& d = r.corpo["data"];
  EXPECT_EQ(d["status"], "AUTORIZADO");
  EXPECT_EQ(d["provider"], "SEFAZ");
  EXPECT_EQ(d["protocolo"], "135260000012345");
  EXPECT_EQ(d["codigo_retorno"], "100");
  // Asserted, not just expected, because the next line indexes the first event.
  ASSERT_EQ(d["eventos"].size(), 1u);
  EXPECT_EQ(d["eventos"][0]["status"], "AUTORIZADO");
  std::string id = d["id"], chave = d["chave"];
  // An authorised note is stored as nfeProc, the signed note joined with its protocol, and that
  // joined document must pass its own schema.
  auto xml = Coluna("xml_retorno", id);
  EXPECT_TRUE(xml.find("<nfeProc") != std::string::npos);
  EXPECT_NO_THROW(nfe::teste::EsquemasDoBuild()->Validar("procNFe_v4.00.xsd", xml));
  // What left is what the row holds, signed by the shop's A1.
  auto pedidos = autoridade.falsa->Pedidos();
  ASSERT_EQ(pedidos.size(), 1u);
  // The subject the fake saw in the TLS handshake shows that the shop's own certificate was
  // presented.
  EXPECT_NE(pedidos[0].TitularCliente.find("LOJA TESTE LTDA:12345678000195"), std::string::npos);
  // The note is looked for as an exact substring: rewriting the XML between sending and storing,
  // even only its spacing, could break the signature.
  EXPECT_NE(xml.find(ft::NotaEnviada(pedidos[0].Corpo)), std::string::npos);
  std::string qr = d["qrcode_url"];
  EXPECT_NE(qr.find(chave + "|3|2"), std::string::npos) << qr;

  // Uses the plain client because the body is a PDF and a response header is checked as well.
  auto pdf = srv_->Cliente().Get("/api/v1/fiscal/documentos/" + id + "/pdf", {{"Authorization", "Bearer " + tudo}});
  ASSERT_TRUE(pdf);
  ASSERT_EQ(pdf->status, 200) << pdf->body;
  EXPECT_EQ(pdf->get_header_value("Content-Disposition"), "inline; filename=\"danfe-nfce-1-serie1.pdf\"");
  // The JSON form of the DANFE must carry the same QR address as the issuing answer.
  auto danfe = Chamar("GET", "/api/v1/fiscal/documentos/" + id + "/danfe");
  ASSERT_EQ(danfe.status, 200) << danfe.bruto;
  EXPECT_EQ(danfe.corpo["data"]["qrcode_url"], qr);
  // The process id in the name keeps test runs going on at the same time from overwriting each
  // other's file.
  auto arq = std::filesystem::temp_directory_path() / ("emissao-qr-" + std::to_string(getpid()) + ".pdf");
  nfe::teste::Gravar(arq, pdf->body);
  std::string lido;
  // pdftoppm adds .png to the output name it is given, hence the file ending in .pdf.png. The code
  // is read from the page as drawn, so a QR that is distorted or too small fails here even when
  // its address is right.
  ASSERT_EQ(nfe::teste::Executar("pdftoppm -r 300 -png -singlefile " + arq.string() + " " + arq.string() +
                                     " && { zbarimg -q --raw " + arq.string() + ".png 2>/dev/null; }",
                                 &lido),
            0)
      << lido;
  std::filesystem::remove(arq);
  std::filesystem::remove(arq.string() + ".png");
  while (!lido.empty() && (lido.back() == '\n' || lido.back() == '\r')) lido.pop_back();
  // zbarimg ends its output with a line break, which the loop above removes before this exact
  // comparison.
  EXPECT_EQ(lido, qr);
}

// Three endings other than authorised, issued one after the other on the same server: still open,
// denied with a protocol, and refused before sending.
TEST_F(EmissaoSefaz, ProcessandoDenegadaEForaDoSchema) {
  // 103 with a receipt, then 105 on each of the three queries.
  int pedidos = 0;
  // The counter tells the submission from the queries: request 0 gets the receipt and each later
  // one gets 105. It is captured by reference, so the handler must be replaced or idle before this
  // test body ends.
  autoridade.Responder([&](const ft::ts::PedidoRecebido&) {
    if (pedidos++ == 0)
      return ft::ts::RespostaFalsa{
          200, ft::ts::Envelope("NFeAutorizacao4",
                                ft::ts::RetEnviNFe(103, "Lote recebido com sucesso",
                                                   "<infRec><nRec>351000000012345</nRec><tMed>1</tMed></infRec>"),
                                "")};
    return ft::ts::RespostaFalsa{
        200, ft::ts::Envelope("NFeRetAutorizacao4", ft::ts::RetConsReciNFe(105, "Lote em processamento", ""))};
  });
  auto r = Emitir(Venda());
  ASSERT_EQ(r.status, 201) << r.bruto;
  // An open outcome still answers 201, since the document exists and has its number.
  EXPECT_EQ(r.corpo["message"], "Documento fiscal registrado com situação PROCESSANDO");
  EXPECT_EQ(r.corpo["data"]["status"], "PROCESSANDO");
  // The code comes from the last query, so 105 has replaced the 103 of the submission.
  EXPECT_EQ(r.corpo["data"]["codigo_retorno"], "105");
  // The receipt has to survive the 105 answers, because it is what allows the batch to be asked
  // about again.
  EXPECT_EQ(r.corpo["data"]["recibo"], "351000000012345");
  // One submission plus three receipt queries; a higher count would mean that the polling limit no
  // longer holds.
  EXPECT_EQ(pedidos, 4);
  // With no protocol there is nothing to join, so the row keeps the bare signed note and not an
  // nfeProc.
  EXPECT_TRUE(Coluna("xml_retorno", r.corpo["data"]["id"]).starts_with("<NFe "));

  // A denial comes with a protocol like an authorisation does, and its number must be stored too.
  Responder(110, "Uso Denegado: Irregularidade fiscal do emitente");
  auto negada = Emitir(Venda());
  ASSERT_EQ(negada.status, 201) << negada.bruto;
  EXPECT_EQ(negada.corpo["data"]["status"], "DENEGADO");
  EXPECT_EQ(negada.corpo["data"]["codigo_retorno"], "110");
  EXPECT_EQ(negada.corpo["data"]["protocolo"], "135260000012345");

  // The official schema refuses the note: nothing is sent, the number stays as a rejected row.
  auto antes = autoridade.falsa->Pedidos().size();
  // Connections are counted besides requests, which shows that the refused note did not even open
  // a connection to the authority.
  auto conexoes = autoridade.falsa->Conexoes();
  // This NCM has the right length of eight but holds letters, so it reaches the schema check and
  // fails there.
  auto fora = Emitir(Venda("ABCDEFGH"));
  ASSERT_EQ(fora.status, 422) << fora.bruto;
  EXPECT_EQ(fora.corpo["error"]["code"], "NFE_FORA_DO_SCHEMA");
  EXPECT_EQ(autoridade.falsa->Pedidos().size(), antes);
  EXPECT_EQ(autoridade.falsa->Conexoes(), conexoes);
  // The highest number is the note just refused, since the earlier two documents of this test took
  // lower ones.
  EXPECT_EQ(Banco().Valor("SELECT status || ' ' || codigo_retorno FROM fiscal_documents ORDER BY numero DESC LIMIT 1"),
            "REJEITADO NFE_FORA_DO_SCHEMA");
}

// A customer typed without the municipality code (the form has no such field, the postcode
// lookup may be off): her NF-e carries her address with the code of the IBGE table, and the
// DANFE prints it; where the table has no such city, the NF-e is refused before anything
// leaves, naming the field to correct. An NFC-e to her still goes.
TEST_F(EmissaoSefaz, NFeParaClienteSemCodigoDoMunicipioLevaOEnderecoOuERecusada) {
  Responder(100, "Autorizado o uso da NF-e");
  // The parameters are numbered out of column order: $3 is the CPF and $2 the city. No
  // municipality code is inserted, which is the case under test.
  auto clienteEm = [&](const std::string& cidade, const std::string& cpf) {
    return Banco().Valor(
        "INSERT INTO customers (company_id, nome, cpf_cnpj, logradouro, numero, bairro, cidade, uf, cep) VALUES "
        "($1, 'Maria Souza', $3, 'Rua das Flores', '10', 'Jardim Paulista', $2, 'SP', '01310100') RETURNING id",
        {empresaA.String(), cidade, cpf});
  };
  // Links the sale to the customer and sets the payment to the exact total with no change.
  auto vendaPara = [&](const std::string& cliente) {
    auto v = Venda();
    Banco().Consultar("UPDATE sales SET customer_id = $1 WHERE id = $2", {cliente, v.String()});
    Banco().Consultar("UPDATE sale_payments SET valor = 31.45, troco = 0 WHERE sale_id = $1", {v.String()});
    return v;
  };
  // Emitir sends no model, so the NF-e has its own call with model 55.
  auto nfe = [&](const Uuid& v) {
    return Chamar("POST", "/api/v1/fiscal/documentos", json{{"sale_id", v.String()}, {"modelo", 55}});
  };

  // The city is typed in capitals and without its accent; the code must still be found, while the
  // name goes out as typed.
  auto r = nfe(vendaPara(clienteEm("SAO PAULO", "52998224725")));
  ASSERT_EQ(r.status, 201) << r.bruto;
  ASSERT_EQ(r.corpo["data"]["status"], "AUTORIZADO") << r.bruto;
  std::string id = r.corpo["data"]["id"];
  auto enviada = ft::NotaEnviada(autoridade.falsa->Pedidos().at(0).Corpo);
  // Cutting out the recipient block keeps text from the issuer's address from satisfying the
  // search.
  auto dest = enviada.substr(enviada.find("<dest>"), enviada.find("</dest>") - enviada.find("<dest>"));
  EXPECT_NE(dest.find("<enderDest><xLgr>Rua das Flores</xLgr><nro>10</nro><xBairro>Jardim Paulista</xBairro>"
                      "<cMun>3550308</cMun><xMun>SAO PAULO</xMun><UF>SP</UF><CEP>01310100</CEP>"),
            std::string::npos)
      << dest;
  EXPECT_NO_THROW(nfe::teste::EsquemasDoBuild()->Validar("procNFe_v4.00.xsd", Coluna("xml_retorno", id)));
  auto pdf = srv_->Cliente().Get("/api/v1/fiscal/documentos/" + id + "/pdf", {{"Authorization", "Bearer " + tudo}});
  ASSERT_TRUE(pdf);
  ASSERT_EQ(pdf->status, 200) << pdf->body;
  auto arq = std::filesystem::temp_directory_path() / ("danfe-endereco-" + std::to_string(getpid()) + ".pdf");
  nfe::teste::Gravar(arq, pdf->body);
  std::string texto;
  // The exit code is kept so that the temporary file is gone before an assertion can end the test.
  int rc = nfe::teste::Executar("pdftotext -layout " + arq.string() + " -", &texto);
  std::filesystem::remove(arq);
  ASSERT_EQ(rc, 0) << texto;
  EXPECT_NE(texto.find("Rua das Flores"), std::string::npos) << texto;
  EXPECT_NE(texto.find("Jardim Paulista"), std::string::npos) << texto;

  // Both counts are taken before the refusal, to compare with afterwards.
  auto pedidos = autoridade.falsa->Pedidos().size();
  auto documentos = Banco().Valor("SELECT count(*) FROM fiscal_documents");
  auto longe = vendaPara(clienteEm("Cidade Inventada", "12345678909"));
  auto recusada = nfe(longe);
  EXPECT_EQ(recusada.status, 422) << recusada.bruto;
  EXPECT_EQ(recusada.corpo["error"]["code"], "CUSTOMER_ADDRESS_INCOMPLETE");
  EXPECT_EQ(recusada.corpo["error"]["message"],
            "A cidade \"Cidade Inventada\" não consta na tabela de municípios do IBGE para a UF SP: corrija a "
            "Cidade no cadastro do cliente antes de emitir a NF-e");
  // Unlike the schema refusal, this one leaves no row behind, so no number is used up.
  EXPECT_EQ(autoridade.falsa->Pedidos().size(), pedidos);
  EXPECT_EQ(Banco().Valor("SELECT count(*) FROM fiscal_documents"), documentos);

  // The refused sale is used again on purpose: the failed NF-e must not block the NFC-e, which can
  // go without the address.
  auto nfce = Emitir(longe);
  ASSERT_EQ(nfce.status, 201) << nfce.bruto;
  EXPECT_EQ(nfce.corpo["data"]["status"], "AUTORIZADO");
}

// Once the setting is switched on through the API, each line of the next note must carry the
// group.
TEST_F(EmissaoSefaz, GrupoIBSCBSEmCadaItem) {
  auto ibs = Chamar("PUT", "/api/v1/fiscal/ibscbs", json{{"ativo", true}});
  ASSERT_EQ(ibs.status, 200) << ibs.bruto;
  Responder(100, "Autorizado o uso da NF-e");
  auto r = Emitir(Venda());
  ASSERT_EQ(r.status, 201) << r.bruto;
  auto nota = ft::NotaEnviada(autoridade.falsa->Pedidos().at(0).Corpo);
  int dets = 0, grupos = 0;
  // The space after "<det" keeps the payment element detPag from matching. Each slice stops at its
  // own closing tag, so a group in one line is not counted for another.
  for (auto p = nota.find("<det "); p != std::string::npos; p = nota.find("<det ", p + 1)) {
    ++dets;
    auto det = nota.substr(p, nota.find("</det>", p) - p);
    if (det.find("<IBSCBS>") != std::string::npos) ++grupos;
  }
  // Checked apart from the groups, so that a note without lines cannot pass as zero equal to zero.
  EXPECT_EQ(dets, 2);
  EXPECT_EQ(grupos, 2);
}

// The client gives up after 1 second while the fake holds its reply for 5, so the connection drops
// in the middle of the exchange.
TEST_F(EmissaoSefaz, OClienteQueCaiNaoPerdeAAutorizacao) {
  Responder(100, "Autorizado o uso da NF-e", std::chrono::seconds(5));
  auto venda = Venda();
  {
    // A separate client in its own block: the short timeout touches this request alone, and the
    // client is gone before the polling starts.
    auto c = srv_->Cliente();
    c.set_read_timeout(1, 0);
    auto res = c.Post("/api/v1/fiscal/documentos",
                      {{"Authorization", "Bearer " + tudo}, {"Idempotency-Key", "queda-de-conexao"}},
                      json{{"sale_id", venda.String()}}.dump(), "application/json");
    EXPECT_FALSE(res) << "a resposta chegou antes da SEFAZ falsa responder";
  }
  // The exchange goes on without the client: the row ends authorised, with its event and nfeProc.
  std::string status;
  // Polls for up to 200 x 100 ms = 20 seconds, well beyond the 5 seconds of delay, and stops as
  // soon as the row is authorised.
  for (int i = 0; i < 200 && status != "AUTORIZADO"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // MAX over an empty table is null, and COALESCE turns it into an empty string, so the loop
    // also works before the row exists.
    status = Banco().Valor("SELECT COALESCE(MAX(status), '') FROM fiscal_documents");
  }
  ASSERT_EQ(status, "AUTORIZADO");
  auto id = Banco().Valor("SELECT id FROM fiscal_documents");
  // Count and status in one string: exactly one event, and that one authorised.
  EXPECT_EQ(Banco().Valor("SELECT count(*) || ' ' || MAX(status) FROM fiscal_events WHERE document_id = $1", {id}),
            "1 AUTORIZADO");
  EXPECT_NO_THROW(nfe::teste::EsquemasDoBuild()->Validar("procNFe_v4.00.xsd", Coluna("xml_retorno", id)));

  // The same key replays the stored answer (once the first request has finished storing it).
  Resposta replay;
  // 409 means the first request still holds the key. The row can be authorised a little before the
  // answer is stored, so this retries for up to 5 seconds.
  for (int i = 0; i < 50; ++i) {
    replay = Emitir(venda, "queda-de-conexao");
    if (replay.status != 409) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(replay.status, 201) << replay.bruto;
  EXPECT_TRUE(replay.replay);
  EXPECT_EQ(replay.corpo["data"]["id"], id);
  EXPECT_EQ(replay.corpo["data"]["status"], "AUTORIZADO");
  // Neither the dropped connection nor the replay may send the note a second time.
  EXPECT_EQ(autoridade.falsa->Pedidos().size(), 1u);
}

// Issues after each change of certificate without restarting the server, and reads from the
// handshake which one was really presented.
TEST_F(EmissaoSefaz, CertificadoTrocadoValeNaHoraEORemovidoNaoEUsado) {
  Responder(100, "Autorizado o uso da NF-e");
  auto titularDaUltima = [&] { return autoridade.falsa->Pedidos().back().TitularCliente; };
  ASSERT_EQ(Emitir(Venda()).status, 201);
  EXPECT_NE(titularDaUltima().find("LOJA TESTE LTDA"), std::string::npos) << titularDaUltima();
  // Remembered so that this certificate can be activated again and then deleted.
  auto primeiro = Banco().Valor("SELECT id FROM certificates WHERE ativo");

  // Another A1 of the shop, issued by the authority the fake trusts, uploaded and active.
  const auto& certs = nfe::teste::CertificadosDeTeste();
  // Holds the test authority's certificate and key, needed to sign a new client certificate that
  // the fake accepts.
  ft::ts::ParDeTeste ac;
  {
    auto pem = certs.Bytes("ca.pem"), chave = certs.Bytes("ca.key");
    // A memory BIO reads from the given buffer without copying it. `pem` and `chave` are declared
    // first, so they are destroyed after the BIOs.
    std::unique_ptr<BIO, decltype(&BIO_free)> bc(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bk(BIO_new_mem_buf(chave.data(), static_cast<int>(chave.size())),
                                                 BIO_free);
    ac.cert.reset(PEM_read_bio_X509(bc.get(), nullptr, nullptr, nullptr), X509_free);
    ac.chave.reset(PEM_read_bio_PrivateKey(bk.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  }
  auto novo = ft::ts::EmitirCertificado("OUTRO A1 DA LOJA:11222333000181", &ac, false);
  // The zeros leave the encryption algorithms and iteration counts to OpenSSL's defaults.
  std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(
      PKCS12_create("senha-do-novo", "a1", novo.chave.get(), novo.cert.get(), nullptr, 0, 0, 0, 0, 0), PKCS12_free);
  ASSERT_TRUE(p12);
  unsigned char* der = nullptr;
  // With a null pointer OpenSSL allocates the buffer itself, and it must go back through
  // OPENSSL_free. The copy uses the length because DER may contain zero bytes.
  int n = i2d_PKCS12(p12.get(), &der);
  std::string pfx(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  auto enviado =
      Chamar("POST", "/api/v1/fiscal/certificados",
             json{{"nome", "A1 novo"}, {"arquivo", ft::Base64(pfx)}, {"senha", "senha-do-novo"}, {"ativar", true}});
  ASSERT_EQ(enviado.status, 201) << enviado.bruto;
  // The first issue after the upload must already use the new A1, with no leftover from the
  // previous one.
  ASSERT_EQ(Emitir(Venda()).status, 201);
  EXPECT_NE(titularDaUltima().find("OUTRO A1 DA LOJA"), std::string::npos) << titularDaUltima();

  // Back to the first one: its row changed, and it is the one presented.
  ASSERT_EQ(Chamar("POST", "/api/v1/fiscal/certificados/" + primeiro + "/ativar", json::object()).status, 200);
  ASSERT_EQ(Emitir(Venda()).status, 201);
  EXPECT_NE(titularDaUltima().find("LOJA TESTE LTDA"), std::string::npos) << titularDaUltima();

  // Removed: nothing of it is presented any more.
  auto removido =
      srv_->Cliente().Delete("/api/v1/fiscal/certificados/" + primeiro, {{"Authorization", "Bearer " + tudo}});
  ASSERT_TRUE(removido);
  ASSERT_LT(removido->status, 300) << removido->body;
  // Another A1 is still stored at this point, but it is not the active one. The provider must not
  // fall back to it, and the count shows that nothing left.
  auto pedidos = autoridade.falsa->Pedidos().size();
  auto semCertificado = Emitir(Venda());
  EXPECT_EQ(semCertificado.status, 404) << semCertificado.bruto;
  EXPECT_EQ(semCertificado.corpo["error"]["code"], "CERTIFICATE_NOT_CONFIGURED");
  EXPECT_EQ(autoridade.falsa->Pedidos().size(), pedidos);
}

}  // namespace
