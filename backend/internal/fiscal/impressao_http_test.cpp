// Receipt data and PDFs of fiscal documents over real HTTP: documents and sales written by
// SQL as issuing leaves them, read through the routes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "auth/tokens.h"
#include "estoque/cenario_test.h"
#include "fiscal/impressao.h"
#include "fiscal/qrcode.h"
#include "fiscal/sefaz_de_teste.h"
#include "testsupport/servidor.h"

using namespace tivra;
using nlohmann::json;

namespace {

// Runs the real server over the scenario's database. Each test writes sales and documents straight
// into the tables, then reads them back through HTTP, so the routes, permissions and JSON form are
// exercised along with the fiscal code. The amounts in the helpers are fixed, and the tests'
// expected values depend on them.
class FiscalImpressao : public estoque::teste::Cenario {
 protected:
  void SetUp() override {
    Cenario::SetUp();
    cfg_ = testsupport::ConfigDeTeste();
    cfg_.Fiscal.EncryptionKey = "chave-do-cofre-fiscal-de-teste-com-32-bytes";
    // Built from the same secret and issuer as the server's configuration, so that the tokens made
    // here are accepted by it.
    tokens_ = std::make_shared<auth::TokenManager>(cfg_.JWT.Secret, cfg_.JWT.Issuer, cfg_.JWT.AccessExpiration,
                                                   cfg_.JWT.RefreshExpiration);
    srv_ = std::make_unique<testsupport::ServidorDeTeste>(cfg_, db_, nullptr,
                                                          logger::New("error", "json", [](std::string_view) {}));
    // The wildcard token that Get uses by default; tests about permissions pass a narrower one.
    tudo = Token(empresaA, {"*"});
    // The company holds the address; the branch overrides only the street.
    Banco().Consultar(
        "UPDATE companies SET nome_fantasia = 'Loja A', inscricao_estadual = '111222333444', logradouro = 'Rua "
        "Matriz', numero = '10', bairro = 'Centro', cidade = 'São Paulo', uf = 'SP', codigo_ibge = '3550308' "
        "WHERE id = $1",
        {empresaA.String()});
    Banco().Consultar("UPDATE branches SET logradouro = 'Rua da Filial' WHERE id = $1", {matrizA.String()});
    produto = Produto(empresaA, "CAFE", "Café 500 g");
  }
  void TearDown() override {
    // The server was given db_, so it is destroyed before the base fixture takes the scenario
    // down.
    srv_.reset();
    Cenario::TearDown();
  }

  std::string Token(const Uuid& empresa, const std::vector<std::string>& perms) {
    return TokenDe(*tokens_, empresa, perms);
  }

  // A finalised sale: two coffee lines (one with its own discount), cash with change and OUTROS.
  Uuid Venda(int numero, const std::string& cliente = "") {
    // The totals agree with the rows below: 25.00 + 12.50 = 37.50, less 1.00 discount, plus 0.50
    // freight, makes 37.00. The finishing time is fixed so that the issue time on the receipt can
    // be compared. NULLIF turns an empty customer into NULL before the cast, which would fail on
    // an empty string.
    auto id = Banco().Valor(
        "INSERT INTO sales (company_id, branch_id, numero, status, subtotal, desconto, frete, total, observacao, "
        "finalizada_em, customer_id) VALUES ($1, $2, $3, 'FINALIZADA', 37.50, 1.00, 0.50, 37.00, 'Volte sempre', "
        "'2026-03-05 14:07:09-03', NULLIF($4, '')::uuid) RETURNING id",
        {empresaA.String(), matrizA.String(), std::to_string(numero), cliente});
    // The second line is 1.5 x 8.3333 = 12.49995, stored as 12.50, with its 0.50 discount kept
    // apart and not taken off the line total.
    Banco().Consultar(
        "INSERT INTO sale_items (sale_id, product_id, sequencia, quantidade, preco_unitario, desconto, total, codigo, "
        "descricao, unidade, ncm, cfop, csosn, cst_pis, cst_cofins) VALUES "
        "($1, $2, 1, 2, 12.5000, 0, 25.00, 'CAFE', 'Café 500 g', 'UN', '09012100', '5102', '102', '49', '49'), "
        "($1, $2, 2, 1.5, 8.3333, 0.50, 12.50, 'CAFE', 'Café 500 g', 'UN', '09012100', '5102', '102', '49', '49')",
        {id, produto.String()});
    // The payments sum to the sale's 37.00. Cash of 27.00 was paid with 30.00, hence 3.00 change,
    // while OUTROS has no received amount. The minute between them fixes their order.
    Banco().Consultar(
        "INSERT INTO sale_payments (sale_id, forma, valor, valor_recebido, troco, created_at) VALUES "
        "($1, 'DINHEIRO', 27.00, 30.00, 3.00, now() - interval '1 minute'), ($1, 'OUTROS', 10.00, NULL, 0, now())",
        {id});
    return *Uuid::Parse(id);
  }

  // A document row as issuing leaves it.
  Uuid Documento(const Uuid& venda, int modelo, int numero, const std::string& status, const std::string& provider,
                 const std::string& chave, const std::string& ambiente = "HOMOLOGACAO",
                 const std::optional<std::string>& xml = std::nullopt, int tipoEmissao = 1,
                 const std::string& qr = "") {
    // Protocol and authorisation time are filled only for AUTORIZADO and CANCELADO. With an empty
    // `qr`, NULLIF gives NULL, and NULL joined to '#consulta' is still NULL, so both address
    // columns stay empty and the receipt has to build its own QR code.
    return *Uuid::Parse(Banco().Valor(
        "INSERT INTO fiscal_documents (company_id, branch_id, sale_id, modelo, serie, numero, chave, ambiente, "
        "status, provider, valor_total, protocolo, autorizado_em, xml_retorno, tipo_emissao, qrcode_url, "
        "url_consulta) VALUES ($1, $2, $3, $4, 1, $5, $6, $7, $8, $9, 37.00, "
        "CASE WHEN $8 IN ('AUTORIZADO', 'CANCELADO') THEN '135260000012345' END, "
        "CASE WHEN $8 IN ('AUTORIZADO', 'CANCELADO') THEN now() END, $10, $11, NULLIF($12, ''), "
        "NULLIF($12, '') || '#consulta') RETURNING id",
        {empresaA.String(), matrizA.String(), venda.String(), std::to_string(modelo), std::to_string(numero), chave,
         ambiente, status, provider, xml, std::to_string(tipoEmissao), qr}));
  }

  // State 35 is São Paulo, and 2603 is the year and month of the sale made by Venda. For an
  // offline note, pass the same emission type here and to Documento, since one goes into the key
  // and the other into the row.
  static std::string Chave(int modelo, int numero, int tpEmis = 1) {
    return nfe::teste::Chave("35", "2603", "12345678000195", modelo, 1, numero, tpEmis, "87654321");
  }

  httplib::Result Get(const std::string& caminho, const std::string& token = "") {
    return srv_->Cliente().Get(caminho, {{"Authorization", "Bearer " + (token.empty() ? tudo : token)}});
  }
  std::pair<int, json> GetJson(const std::string& caminho, const std::string& token = "") {
    auto r = Get(caminho, token);
    // A request that got no response yields status 0, so the caller's status check fails instead
    // of a null result being dereferenced.
    if (!r) return {0, json()};
    // Parsing with exceptions off turns a body that is not JSON into a discarded value, leaving
    // the status available to the test.
    return {r->status, json::parse(r->body, nullptr, false)};
  }

  config::Config cfg_;
  std::shared_ptr<auth::TokenManager> tokens_;
  std::unique_ptr<testsupport::ServidorDeTeste> srv_;
  std::string tudo;
  Uuid produto;
};

TEST(FiscalDanfe, EnderecoDeUmaLinhaEFormas) {
  EXPECT_EQ(fiscal::EnderecoDeUmaLinha("Rua A", "10", "Centro"), "Rua A, 10 - Centro");
  EXPECT_EQ(fiscal::EnderecoDeUmaLinha("Rua A", "", ""), "Rua A");
  EXPECT_EQ(fiscal::EnderecoDeUmaLinha("", "", "Centro"), "Centro");
  // Separators inside the parts vanish too: street and number join as " Rua A, ,  ", which trims
  // to "Rua A", and " ,Centro " trims to "Centro".
  EXPECT_EQ(fiscal::EnderecoDeUmaLinha(" Rua A, ", " ", " ,Centro "), "Rua A - Centro");
  EXPECT_EQ(fiscal::EnderecoDeUmaLinha("", "", ""), "");
  EXPECT_EQ(fiscal::DescricaoDaForma("DINHEIRO"), "Dinheiro");
  EXPECT_EQ(fiscal::DescricaoDaForma("CARTAO_CREDITO"), "Cartão de crédito");
  EXPECT_EQ(fiscal::DescricaoDaForma("CREDIARIO"), "Crediário");
  // OUTROS has no label in the table, so the code itself comes back.
  EXPECT_EQ(fiscal::DescricaoDaForma("OUTROS"), "OUTROS");
}

TEST_F(FiscalImpressao, DadosDoCupomDaNFCe) {
  auto venda = Venda(1);
  auto chave = Chave(65, 7);
  // A simulated note does have receipt data; only the PDF route refuses it.
  auto doc = Documento(venda, 65, 7, "AUTORIZADO", "SIMULADO", chave);
  auto [st, corpo] = GetJson("/api/v1/fiscal/documentos/" + doc.String() + "/danfe");
  ASSERT_EQ(st, 200) << corpo.dump();
  const auto& d = corpo["data"];
  EXPECT_EQ(d["modelo"], 65);
  EXPECT_EQ(d["serie"], 1);
  EXPECT_EQ(d["numero"], 7);
  EXPECT_EQ(d["chave"], chave);
  EXPECT_EQ(d["protocolo"], "135260000012345");
  EXPECT_EQ(d["status"], "AUTORIZADO");
  EXPECT_EQ(d["homologacao"], true);
  EXPECT_EQ(d["contingencia"], false);
  // Only the beginning is compared, which leaves the milliseconds and offset out of the check.
  EXPECT_TRUE(d["emissao"].get<std::string>().starts_with("2026-03-05T14:07:09")) << d["emissao"];
  EXPECT_TRUE(d["autorizado_em"].is_string());
  // The street is the branch's own, while number and district fall back to the company's, which
  // shows that the address is resolved column by column and not as a block.
  EXPECT_EQ(d["emitente"],
            (json{{"razao_social", "Empresa A Ltda"},
                  {"nome_fantasia", "Loja A"},
                  {"cnpj", Banco().Valor("SELECT cnpj FROM companies WHERE id = $1", {empresaA.String()})},
                  {"inscricao_estadual", "111222333444"},
                  {"endereco", "Rua da Filial, 10 - Centro"},
                  {"municipio", "São Paulo"},
                  {"uf", "SP"}}));
  // The key is present with null when the sale has no customer, unlike motivo_sem_qrcode below,
  // which must be absent.
  EXPECT_EQ(d["consumidor"], nullptr);
  ASSERT_EQ(d["itens"].size(), 2u);
  EXPECT_EQ(d["itens"][1], (json{{"codigo", "CAFE"},
                                 {"descricao", "Café 500 g"},
                                 {"quantidade", "1.5"},
                                 {"unidade", "UN"},
                                 {"valor_unitario", "8.3333"},
                                 {"valor_total", "12.5"},
                                 {"desconto", "0.5"}}));
  EXPECT_EQ(d["valor_produtos"], "37.5");
  EXPECT_EQ(d["desconto"], "1");
  EXPECT_EQ(d["frete"], "0.5");
  EXPECT_EQ(d["valor_total"], "37");
  // Cash shows the 30 handed over, not the 27 it settled. Together with the change this still
  // closes: 30 + 10 - 3 = 37.
  EXPECT_EQ(d["pagamentos"], (json{{{"forma", "DINHEIRO"}, {"descricao", "Dinheiro"}, {"valor", "30"}},
                                   {{"forma", "OUTROS"}, {"descricao", "OUTROS"}, {"valor", "10"}}}));
  EXPECT_EQ(d["troco"], "3");
  // No stored QR code: made as at authorisation, version 3 in SP homologation without CSC.
  auto qr = fiscal::MontarQRCodeNFCe("SP", "HOMOLOGACAO", chave, "", "");
  EXPECT_EQ(d["qrcode_url"], qr.URL);
  // The expected URL comes from the same function the route uses, so this line checks part of its
  // text independently.
  EXPECT_NE(qr.URL.find(chave + "|3|2"), std::string::npos) << qr.URL;
  EXPECT_EQ(d["url_consulta"], qr.URLConsulta);
  EXPECT_FALSE(d.contains("motivo_sem_qrcode"));
  EXPECT_EQ(d["observacao"], "Volte sempre");

  // An issuer at the counter may read it too; a customer with a document shows.
  auto cliente = Banco().Valor(
      "INSERT INTO customers (company_id, nome, cpf_cnpj) VALUES ($1, 'Maria', '12345678909') RETURNING id",
      {empresaA.String()});
  // Also shows that a cancelled note still has receipt data.
  auto comCliente = Documento(Venda(2, cliente), 65, 8, "CANCELADO", "SIMULADO", Chave(65, 8));
  auto [st2, c2] =
      GetJson("/api/v1/fiscal/documentos/" + comCliente.String() + "/danfe", Token(empresaA, {"fiscal.nfce.emit"}));
  ASSERT_EQ(st2, 200) << c2.dump();
  EXPECT_EQ(c2["data"]["status"], "CANCELADO");
  EXPECT_EQ(c2["data"]["consumidor"], (json{{"documento", "12345678909"}, {"nome", "Maria"}}));
}

TEST_F(FiscalImpressao, QRCodeGuardadoOuMotivoSemQRCode) {
  // Offline note: its stored offline QR text, no protocol.
  auto offline = Documento(Venda(1), 65, 9, "CONTINGENCIA", "SEFAZ", Chave(65, 9, 9), "HOMOLOGACAO", std::nullopt, 9,
                           "https://qr.exemplo/offline?p=1");
  auto [st, c] = GetJson("/api/v1/fiscal/documentos/" + offline.String() + "/danfe");
  ASSERT_EQ(st, 200) << c.dump();
  EXPECT_EQ(c["data"]["protocolo"], nullptr);
  EXPECT_EQ(c["data"]["contingencia"], true);
  EXPECT_EQ(c["data"]["qrcode_url"], "https://qr.exemplo/offline?p=1");
  EXPECT_EQ(c["data"]["url_consulta"], "https://qr.exemplo/offline?p=1#consulta");

  // Production without CSC: no QR code, the reason, and the state's production address.
  Banco().Consultar("INSERT INTO fiscal_settings (company_id, branch_id, ambiente) VALUES ($1, $2, 'PRODUCAO')",
                    {empresaA.String(), matrizA.String()});
  // The row's own environment, PRODUCAO, selects the QR code rules and the lookup address, and the
  // settings inserted above hold no CSC.
  auto producao = Documento(Venda(2), 65, 10, "AUTORIZADO", "SIMULADO", Chave(65, 10), "PRODUCAO");
  auto [st2, c2] = GetJson("/api/v1/fiscal/documentos/" + producao.String() + "/danfe");
  ASSERT_EQ(st2, 200) << c2.dump();
  EXPECT_EQ(c2["data"]["qrcode_url"], "");
  // The reason is the text of the exception thrown while building the QR code, passed on
  // unchanged, so rewording that message breaks this line.
  EXPECT_EQ(c2["data"]["motivo_sem_qrcode"], "o QR Code versão 2 exige o CSC e o identificador do CSC configurados");
  EXPECT_EQ(c2["data"]["url_consulta"], fiscal::EnderecoDaUF("SP")->ConsultaProducao);
}

// A split payment written in one statement shares one instant: the receipt still lists it in
// the order the payments were taken.
TEST_F(FiscalImpressao, PagamentosDoCupomNaOrdemEmQueForamTomados) {
  auto venda = Venda(1);
  // Venda spaces its payments a minute apart, which would hide the case under test, so they are
  // replaced.
  Banco().Consultar("DELETE FROM sale_payments WHERE sale_id = $1", {venda.String()});
  // The order is neither alphabetical nor its reverse, and the amounts are all equal, so sorting
  // by form or value could not produce it by accident.
  const std::vector<std::string> formas = {"PIX",    "DINHEIRO",       "CARTAO_DEBITO",
                                           "OUTROS", "CARTAO_CREDITO", "TRANSFERENCIA"};
  std::string valores;
  // Builds one list of rows, "($1, 'PIX', 6), ($1, 'DINHEIRO', 6), ...", all sharing the sale id
  // as the single parameter.
  for (const auto& f : formas) valores += std::string(valores.empty() ? "" : ", ") + "($1, '" + f + "', 6)";
  Banco().Consultar("INSERT INTO sale_payments (sale_id, forma, valor) VALUES " + valores, {venda.String()});
  auto doc = Documento(venda, 65, 7, "AUTORIZADO", "SIMULADO", Chave(65, 7));
  auto [st, corpo] = GetJson("/api/v1/fiscal/documentos/" + doc.String() + "/danfe");
  ASSERT_EQ(st, 200) << corpo.dump();
  std::vector<std::string> lidas;
  for (const auto& p : corpo["data"]["pagamentos"]) lidas.push_back(p["forma"]);
  EXPECT_EQ(lidas, formas);
}

TEST_F(FiscalImpressao, RecusasDoCupomEDoPDF) {
  // One sale serves all five documents, because each refusal depends on the document's model,
  // status, provider or XML and not on what was sold.
  auto venda = Venda(1);
  auto nfe = Documento(venda, 55, 1, "AUTORIZADO", "SIMULADO", Chave(55, 1));
  auto rejeitada = Documento(venda, 65, 2, "REJEITADO", "SIMULADO", Chave(65, 2));
  auto simulada = Documento(venda, 65, 3, "AUTORIZADO", "SIMULADO", Chave(65, 3));
  // Provider SEFAZ gets this one past the simulation check, so that it reaches the drawing step
  // with no XML.
  auto semXml = Documento(venda, 65, 4, "AUTORIZADO", "SEFAZ", Chave(65, 4));
  auto offline = Documento(venda, 65, 5, "CONTINGENCIA", "SEFAZ", Chave(65, 5, 9), "HOMOLOGACAO", std::nullopt, 9);
  auto doc = [](const Uuid& id, const char* fim) { return "/api/v1/fiscal/documentos/" + id.String() + fim; };
  struct Caso {
    std::string caminho;
    int status;
    // A null `mensagem` means that only the status and code are compared.
    const char *codigo, *mensagem;
  };
  const Caso casos[] = {
      {doc(nfe, "/danfe"), 422, "DANFE_ONLY_NFCE", "O cupom é só da NFC-e; a NF-e tem DANFE em folha A4"},
      {doc(rejeitada, "/danfe"), 409, "FISCAL_DOCUMENT_NOT_AUTHORIZED",
       "Só nota autorizada tem DANFE; esta está REJEITADO"},
      {doc(rejeitada, "/pdf"), 409, "FISCAL_DOCUMENT_NOT_AUTHORIZED",
       "Só nota autorizada tem DANFE; esta está REJEITADO"},
      {doc(offline, "/pdf"), 409, "FISCAL_DOCUMENT_NOT_AUTHORIZED",
       "Só nota autorizada tem DANFE; esta está CONTINGENCIA"},
      {doc(simulada, "/pdf"), 409, "FISCAL_DOCUMENT_SIMULATED",
       "Nota emitida em simulação não tem DANFE: ela não existe para a SEFAZ"},
      {doc(semXml, "/pdf"), 409, "FISCAL_DOCUMENT_WITHOUT_XML",
       "O XML autorizado desta nota não está guardado; consulte a nota na SEFAZ e tente de novo"},
      {doc(Uuid::V4(), "/danfe"), 404, "FISCAL_DOCUMENT_NOT_FOUND", nullptr},
      {"/api/v1/fiscal/documentos/xyz/pdf", 422, "VALIDATION_ERROR", "Existem campos inválidos"},
  };
  // Failures here do not stop the loop, so the trace names the path of the case that failed.
  for (const auto& c : casos) {
    auto [st, corpo] = GetJson(c.caminho);
    SCOPED_TRACE(c.caminho);
    EXPECT_EQ(st, c.status) << corpo.dump();
    EXPECT_EQ(corpo["error"]["code"], c.codigo);
    if (c.mensagem) {
      EXPECT_EQ(corpo["error"]["message"], c.mensagem);
    }
  }
  // Another company's document does not exist for the caller; the PDF needs the read right.
  EXPECT_EQ(GetJson(doc(simulada, "/danfe"), Token(empresaB, {"*"})).first, 404);
  // The same permission was enough for the receipt data in DadosDoCupomDaNFCe; the PDF route asks
  // for more.
  EXPECT_EQ(GetJson(doc(simulada, "/pdf"), Token(empresaA, {"fiscal.nfce.emit"})).first, 403);
  EXPECT_EQ(GetJson(doc(simulada, "/danfe"), Token(empresaA, {"sales.create"})).first, 403);
}

TEST_F(FiscalImpressao, PDFDaNotaAutorizadaComOQRCodeDoCupom) {
  // A note authorised by the fake authority through the provider, stored as issuing stores it.
  fiscal::teste::Autoridade a;
  auto envio = fiscal::teste::Envio(65, 123);
  // The reply must carry the key of the very note being sent, so it is built from `envio`, which
  // the lambda holds by reference and which therefore has to outlive the call.
  a.Responder([&](const auto&) { return fiscal::teste::Protocolo(envio.Chave, 100, "Autorizado o uso da NF-e"); });
  auto r = a.sefaz->Autorizar(Context::Background(), envio);
  // Stops the test here, since the XML and QR text stored next come from this result.
  ASSERT_EQ(r.Status, "AUTORIZADO");
  // Storing both the returned XML and its QR text gives the two routes their separate sources: the
  // PDF is drawn from the XML, the receipt data reads the column. The comparison at the end shows
  // that they agree.
  auto id = Documento(Venda(1), 65, 123, "AUTORIZADO", "SEFAZ", envio.Chave, "HOMOLOGACAO", r.XML, 1, r.QRCodeURL);

  auto res = Get("/api/v1/fiscal/documentos/" + id.String() + "/pdf");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/pdf");
  EXPECT_EQ(res->get_header_value("Content-Disposition"), "inline; filename=\"danfe-nfce-123-serie1.pdf\"");
  EXPECT_TRUE(res->body.starts_with("%PDF-"));

  auto [st, danfe] = GetJson("/api/v1/fiscal/documentos/" + id.String() + "/danfe");
  ASSERT_EQ(st, 200);
  EXPECT_EQ(danfe["data"]["qrcode_url"], r.QRCodeURL);
  // The process id keeps test processes running at the same time from overwriting each other's
  // file.
  auto arq = std::filesystem::temp_directory_path() / ("danfe-qr-" + std::to_string(getpid()) + ".pdf");
  nfe::teste::Gravar(arq, res->body);
  std::string lido;
  // Renders the page to an image and reads the QR code back as a scanner would, so pdftoppm and
  // zbarimg must be installed. -singlefile leaves the page number out of the image name, which is
  // why the plain ".png" suffix finds it.
  ASSERT_EQ(nfe::teste::Executar("pdftoppm -r 300 -png -singlefile " + arq.string() + " " + arq.string() +
                                     " && { zbarimg -q --raw " + arq.string() + ".png 2>/dev/null; }",
                                 &lido),
            0)
      << lido;
  std::filesystem::remove(arq);
  std::filesystem::remove(arq.string() + ".png");
  while (!lido.empty() && (lido.back() == '\n' || lido.back() == '\r')) lido.pop_back();
  // The line ends that close the scanner's output were stripped above, so the whole text must
  // match.
  EXPECT_EQ(lido, danfe["data"]["qrcode_url"].get<std::string>());

  // Cancelled: still printable, with its stamp.
  Banco().Consultar("UPDATE fiscal_documents SET status = 'CANCELADO' WHERE id = $1", {id.String()});
  auto cancelada = Get("/api/v1/fiscal/documentos/" + id.String() + "/pdf");
  ASSERT_TRUE(cancelada);
  EXPECT_EQ(cancelada->status, 200);
  // Only the status changed, and PDFDoDocumento turns it into the cancelled option, so the same
  // XML must now give a different PDF.
  EXPECT_NE(cancelada->body, res->body);
}

}  // namespace
