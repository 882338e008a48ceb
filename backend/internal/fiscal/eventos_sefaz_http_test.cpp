// Cancellation, consultation, letters and voiding over real HTTP through the direct provider,
// against the programmable fake authority over mutual TLS.
#include <gtest/gtest.h>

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
using Consulta = ft::SefazProgramavel::Consulta;

namespace {

// Runs the event routes of one shop against a fake authority that each test steers through the
// fields of `sefaz`. The usual path is `Emitir`, which has `Venda` write a finished sale straight
// into the database and then issues it through the API, followed by an event request and checks on
// both sides: the HTTP answer, the stored row through `Coluna` and `Eventos`, and the fake's own
// counters. Settings on the fake stay in force until changed, so the order of assignments and
// requests inside a test matters. The fixture is built anew for each test, so nothing carries over
// between them.
class EventosNaSefaz : public ft::LojaNaSefaz {
 protected:
  std::shared_ptr<fiscal::Sefaz> Provedor() override { return sefaz.autoridade.sefaz; }
  json Configuracao() override { return json{{"csc_id", "000001"}, {"csc_token", "TOKEN-CSC-1"}}; }
  void AntesDoServidor(config::Config& c) override { c.Fiscal.Sincronizacao = {}; }
  void SetUp() override {
    LojaNaSefaz::SetUp();
    // The base set-up has to run first, because the product is created for `empresaA`. `Venda`
    // points both of its sale lines at this product.
    produto = Produto(empresaA, "CAFE", "Café torrado", false);
  }

  // An NFC-e (or, with a customer, an NF-e) authorised by the fake.
  json Emitir(int modelo = 65) {
    auto r = Chamar("POST", "/api/v1/fiscal/documentos",
                    json{{"sale_id", Venda(modelo == 55).String()}, {"modelo", modelo}});
    // EXPECT rather than ASSERT, since an ASSERT cannot return from a function that yields a
    // value. After a failed emission the test therefore goes on with whatever `data` holds.
    EXPECT_EQ(r.status, 201) << r.bruto;
    EXPECT_EQ(r.corpo["data"]["status"], "AUTORIZADO") << r.bruto;
    return r.corpo["data"];
  }
  // The figures must agree across the three inserts: 2 x 12.50 = 25.00 and 0.43 x 15 = 6.45 give
  // the total of 31.45, and 50 received less 31.45 leaves 18.55 change. Change one and the others
  // have to follow.
  Uuid Venda(bool cliente) {
    std::string c;
    if (cliente)
      c = Banco().Valor(
          "INSERT INTO customers (company_id, nome, cpf_cnpj, logradouro, numero, bairro, cidade, uf, cep, "
          "codigo_ibge) "
          "VALUES ($1, 'Maria Souza', '52998224725', 'Rua B', '15', 'Centro', 'São Paulo', 'SP', '01001000', "
          "'3550308') RETURNING id",
          {empresaA.String()});
    // Without a customer `c` stays empty and NULLIF turns it into NULL, as an empty string would
    // fail the uuid cast. The counter gives each sale of the test its own `numero`.
    auto id = Banco().Valor(
        "INSERT INTO sales (company_id, branch_id, numero, status, subtotal, total, finalizada_em, customer_id) "
        "VALUES ($1, $2, $3, 'FINALIZADA', 31.45, 31.45, now(), NULLIF($4, '')::uuid) RETURNING id",
        {empresaA.String(), matrizA.String(), std::to_string(++vendas_), c});
    Banco().Consultar(
        "INSERT INTO sale_items (sale_id, product_id, sequencia, quantidade, preco_unitario, total, codigo, "
        "descricao, unidade, ncm, cfop, csosn, cst_pis, cst_cofins) VALUES "
        "($1, $2, 1, 2, 12.5, 25.00, 'CAFE', 'Café torrado', 'UN', '09012100', '5102', '102', '49', '49'), "
        "($1, $2, 2, 0.43, 15, 6.45, 'PAO', 'Pão francês', 'KG', '09012100', '5102', '102', '49', '49')",
        {id, produto.String()});
    Banco().Consultar(
        "INSERT INTO sale_payments (sale_id, forma, valor, valor_recebido, troco) VALUES ($1, 'DINHEIRO', 31.45, 50, "
        "18.55)",
        {id});
    return *Uuid::Parse(id);
  }
  std::string Caminho(const json& doc, const std::string& resto) {
    return "/api/v1/fiscal/documentos/" + doc["id"].get<std::string>() + resto;
  }
  Resposta Cancelar(const json& doc) {
    return Chamar("POST", Caminho(doc, "/cancelar"), json{{"justificativa", "Venda desfeita a pedido do cliente"}});
  }
  // A NULL column reads as an empty string. The column name is joined into the SQL text, so pass a
  // literal name; only the id travels as a parameter.
  std::string Coluna(const std::string& coluna, const json& doc) {
    return Banco().Valor("SELECT COALESCE(" + coluna + "::text, '') FROM fiscal_documents WHERE id = $1",
                         {doc["id"].get<std::string>()});
  }
  // Flattens the history to `tipo:status:sequencia` in order of creation, such as
  // `CANCELAMENTO:REJEITADO:1`. Authorisation rows are left out, so a freshly issued document
  // gives an empty string.
  std::string Eventos(const json& doc) {
    return Banco().Valor(
        "SELECT COALESCE(string_agg(tipo || ':' || status || ':' || sequencia, ',' ORDER BY created_at, sequencia), "
        "'') FROM fiscal_events WHERE document_id = $1 AND tipo <> 'AUTORIZACAO'",
        {doc["id"].get<std::string>()});
  }

  ft::SefazProgramavel sefaz;
};

TEST_F(EventosNaSefaz, CancelamentoRecusadoDepoisDoisAoMesmoTempo) {
  auto nota = Emitir();
  auto protocolo = nota["protocolo"].get<std::string>();
  sefaz.statusEvento = 573;
  auto r = Cancelar(nota);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.corpo["error"]["code"], "FISCAL_CANCEL_REJECTED");
  EXPECT_EQ(r.corpo["error"]["message"], "A SEFAZ recusou o cancelamento: Duplicidade de evento");
  // A refusal must leave the document as it was and still be recorded as an event.
  EXPECT_EQ(Coluna("status", nota), "AUTORIZADO");
  EXPECT_EQ(Coluna("protocolo", nota), protocolo);
  EXPECT_EQ(Eventos(nota), "CANCELAMENTO:REJEITADO:1");

  // Two at once, the fake slow: one event reaches it, one request wins.
  sefaz.statusEvento = 135;
  // The delay keeps the first cancellation waiting at the authority while the second arrives; with
  // a quick answer the two might never overlap.
  sefaz.atrasoMs = 700;
  Resposta a, b;
  std::thread t1([&] { a = Cancelar(nota); });
  std::thread t2([&] { b = Cancelar(nota); });
  t1.join();
  t2.join();
  // The count runs over the whole test, so 3 would mean that both simultaneous requests had
  // reached the authority.
  EXPECT_EQ(sefaz.Pedidos("110111"), 2);  // the refused one above and one of these
  // Either thread may win, so the statuses are compared without regard to order.
  std::multiset<int> st{a.status, b.status};
  EXPECT_EQ(st, (std::multiset<int>{200, 409}));
  EXPECT_EQ((a.status == 409 ? a : b).corpo["error"]["message"],
            "Só é possível cancelar documento autorizado; este está CANCELADO");
  EXPECT_EQ(Coluna("status", nota), "CANCELADO");
  EXPECT_EQ(Coluna("protocolo", nota), protocolo);
  EXPECT_NE(Coluna("xml_cancelamento", nota).find("procEventoNFe"), std::string::npos);
  EXPECT_EQ(sefaz.Situacao(nota["chave"]), "CANCELADO");
}

TEST_F(EventosNaSefaz, ConsultasGuardadasContraALinha) {
  // An attempt left open that the authority holds: authorised with its nfeProc and QR code.
  auto nota = Emitir();
  // Clearing the QR code as well proves that the consultation fills it in again, not that the old
  // value survived.
  Banco().Consultar("UPDATE fiscal_documents SET status = 'PROCESSANDO', qrcode_url = NULL WHERE id = $1",
                    {nota["id"].get<std::string>()});
  auto r = Chamar("POST", Caminho(nota, "/consultar"));
  ASSERT_EQ(r.status, 200) << r.bruto;
  EXPECT_EQ(r.corpo["data"]["status"], "AUTORIZADO");
  EXPECT_FALSE(r.corpo["data"]["qrcode_url"].is_null());
  EXPECT_NE(Coluna("xml_retorno", nota).find("<nfeProc"), std::string::npos);
  EXPECT_EQ(Eventos(nota), "CONSULTA:AUTORIZADO:1");

  // Cancelled at the authority (101): recorded cancelled, the authorisation protocol kept.
  auto protocolo = Coluna("protocolo", nota);
  sefaz.consulta = Consulta::Cancelada;
  r = Chamar("POST", Caminho(nota, "/consultar"));
  EXPECT_EQ(r.corpo["data"]["status"], "CANCELADO");
  EXPECT_EQ(Coluna("protocolo", nota), protocolo);

  // Unknown to the authority (217): an open attempt is refused with the fixed text.
  auto outra = Emitir();
  // A second document is needed because the first is already cancelled by now.
  Banco().Consultar("UPDATE fiscal_documents SET status = 'PROCESSANDO' WHERE id = $1",
                    {outra["id"].get<std::string>()});
  sefaz.consulta = Consulta::Desconhecida;
  r = Chamar("POST", Caminho(outra, "/consultar"));
  EXPECT_EQ(r.corpo["data"]["status"], "REJEITADO");
  EXPECT_EQ(r.corpo["data"]["motivo_rejeicao"], "A SEFAZ não tem esta nota: ela não chegou a ser recebida.");

  // An authorised answer landing after a registered cancellation leaves it cancelled.
  auto terceira = Emitir();
  sefaz.consulta = Consulta::Autorizada;
  // The consultation should pick up the 900 ms delay before the sleep ends at 300 ms. The delay
  // then drops to 0 for the cancellation, which has about 600 ms to finish before the older answer
  // lands.
  sefaz.atrasoMs = 900;
  Resposta consulta;
  std::thread t([&] { consulta = Chamar("POST", Caminho(terceira, "/consultar")); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  sefaz.atrasoMs = 0;
  // EXPECT keeps the test running to the join below; leaving early with `t` still joinable would
  // end the whole process.
  EXPECT_EQ(Cancelar(terceira).status, 200);
  t.join();
  EXPECT_EQ(consulta.status, 200) << consulta.bruto;
  EXPECT_EQ(Coluna("status", terceira), "CANCELADO");
  // The late answer is still logged, after the cancellation, though it no longer changes the
  // status.
  EXPECT_EQ(Eventos(terceira), "CANCELAMENTO:CANCELADO:1,CONSULTA:AUTORIZADO:1");
}

TEST_F(EventosNaSefaz, CartasComRecusaEPDFDaTerceira) {
  auto nfe = Emitir(55);
  auto carta = [&](const std::string& texto) {
    return Chamar("POST", Caminho(nfe, "/cartas"), json{{"correcao", texto}});
  };
  ASSERT_EQ(carta("Endereço de entrega: Rua B, 15").status, 200);
  ASSERT_EQ(carta("Endereço de entrega: Rua B, 15, fundos").status, 200);
  sefaz.statusEvento = 574;
  auto r = carta("Endereço de entrega: Rua B, 15, casa 2");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.corpo["error"]["message"],
            "A SEFAZ recusou a carta de correção: Rejeicao: O autor do evento diverge do emissor da NF-e");
  sefaz.statusEvento = 135;
  r = carta("Endereço de entrega: Rua B, 15, casa 2");
  ASSERT_EQ(r.status, 200) << r.bruto;
  // A refused letter does not use up its sequence number: the third attempt is rejected as 3 and
  // the retry is registered as 3 again.
  EXPECT_EQ(Eventos(nfe),
            "CARTA_CORRECAO:REGISTRADO:1,CARTA_CORRECAO:REGISTRADO:2,CARTA_CORRECAO:REJEITADO:3,"
            "CARTA_CORRECAO:REGISTRADO:3");
  // Three accepted letters plus the refused one.
  EXPECT_EQ(sefaz.Pedidos("110110"), 4);
  // The last event is the accepted retry with sequence 3, hence the `-03` in the file name below.
  auto terceira = r.corpo["data"]["eventos"].back();
  // Uses the HTTP client directly because the test inspects a response header and a PDF body
  // rather than JSON.
  auto pdf = srv_->Cliente().Get(Caminho(nfe, "/cartas/" + terceira["id"].get<std::string>() + "/pdf"),
                                 {{"Authorization", "Bearer " + tudo}});
  ASSERT_TRUE(pdf);
  ASSERT_EQ(pdf->status, 200) << pdf->body;
  EXPECT_EQ(pdf->get_header_value("Content-Disposition"),
            "inline; filename=\"cce-nfe-" + std::to_string(nfe["numero"].get<int64_t>()) + "-serie1-03.pdf\"");
  EXPECT_TRUE(pdf->body.starts_with("%PDF-"));
}

TEST_F(EventosNaSefaz, InutilizacaoRecusadaEHomologada) {
  sefaz.homologarInutilizacao = false;
  auto r = Chamar("POST", "/api/v1/fiscal/inutilizacoes",
                  json{{"modelo", 65},
                       {"numero_inicial", 50},
                       {"numero_final", 52},
                       {"justificativa", "Numeração pulada por falha no sistema"}});
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.corpo["error"]["code"], "FISCAL_INUTILIZATION_REJECTED");
  sefaz.homologarInutilizacao = true;
  // The same range is sent again: the earlier refusal must not block it.
  r = Chamar("POST", "/api/v1/fiscal/inutilizacoes",
             json{{"modelo", 65},
                  {"numero_inicial", 50},
                  {"numero_final", 52},
                  {"justificativa", "Numeração pulada por falha no sistema"}});
  ASSERT_EQ(r.status, 201) << r.bruto;
  EXPECT_EQ(r.corpo["data"]["status"], "HOMOLOGADA");
  EXPECT_EQ(r.corpo["data"]["protocolo"], "135260000055555");
  // Numbers 50 to 52 are now voided, so the first note issued in this test takes 53.
  EXPECT_EQ(Emitir()["numero"], 53);
  auto lista = Chamar("GET", "/api/v1/fiscal/inutilizacoes");
  // ASSERT guards the index below. Both attempts are kept, with the older, refused one in second
  // place.
  ASSERT_EQ(lista.corpo["data"].size(), 2u);
  EXPECT_EQ(lista.corpo["data"][1]["status"], "REJEITADA");
}

}  // namespace
