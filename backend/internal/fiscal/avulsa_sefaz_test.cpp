// Standalone notes through the direct provider over real HTTP: the fake authority (mutual
// TLS, test PKI made at run time) receives what the note's details say.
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

namespace {

// Drives drafts and issuing through the HTTP routes against a fake authority, then checks the
// reply, the XML the authority received and the rows left in the database. SetUp seeds a customer,
// a supplier and a stocked product. A test calls Responder before it issues, so that the authority
// has an answer ready, then stores a draft with Criar and posts to its emitir route. Captured
// requests are read by position, so the order in which a test issues its notes matters.
class AvulsaSefaz : public ft::LojaNaSefaz {
 protected:
  std::shared_ptr<fiscal::Sefaz> Provedor() override { return autoridade.sefaz; }
  void SetUp() override {
    LojaNaSefaz::SetUp();
    // The two tables share these columns, so one INSERT serves both. The table name is
    // concatenated because SQL cannot bind an identifier. Both parties start with a complete
    // address; the test about the missing municipality code blanks it itself.
    for (auto [tabela, doc, alvo] :
         {std::tuple{"customers", "12345678909", &cliente}, std::tuple{"suppliers", "11444777000161", &fornecedor}})
      *alvo = *Uuid::Parse(Banco().Valor(
          std::string("INSERT INTO ") + tabela +
              " (company_id, nome, cpf_cnpj, logradouro, numero, bairro, cidade, codigo_ibge, uf, cep) VALUES "
              "($1, 'Parte de Teste', $2, 'Rua B', '2', 'Centro', 'São Paulo', '3550308', 'SP', '01001000') "
              "RETURNING id",
          {empresaA.String(), std::string(doc)}));
    produto = Produto(empresaA, "CAFE", "Café torrado");
    // The two prices differ so that a total shows which one was used: 2 units without a typed
    // price make 50 in a sale and 20 in a return or shipment.
    Banco().Consultar("UPDATE products SET ncm = '09012100', preco_venda = 25, preco_custo = 10 WHERE id = $1",
                      {produto.String()});
    // Stock has to exist before a note is issued, since the effects of an authorised note withdraw
    // it.
    svc->RegistrarEntrada(Em(empresaA), estoque::teste::Entrada(produto, "50", "10"));
  }
  // Uses EXPECT because a gtest ASSERT cannot sit in a function that returns a value. On failure
  // the body is printed and the id comes back empty.
  std::string Criar(const json& corpo) {
    auto r = Chamar("POST", "/api/v1/fiscal/avulsas", corpo);
    EXPECT_EQ(r.status, 201) << r.bruto;
    return r.corpo["data"].value("id", "");
  }
  // Makes the fake authorise whatever it receives, after an optional delay that lets a test act
  // while the answer is still held.
  void Responder(std::chrono::milliseconds segurar = {}) {
    autoridade.Responder([segurar](const ft::ts::PedidoRecebido& p) {
      if (segurar.count()) std::this_thread::sleep_for(segurar);
      // The marker is 7 characters long, so i + 7 is where the 44-digit access key starts. The
      // protocol must quote the key of the note just received, which is not known until the
      // request arrives.
      auto i = p.Corpo.find("Id=\"NFe");
      return ft::Protocolo(p.Corpo.substr(i + 7, 44), 100, "Autorizado o uso da NF-e");
    });
  }
  // No unit price is sent, which leaves the service to take it from the product.
  json Itens(const std::string& q = "2") {
    return json::array({{{"product_id", produto.String()}, {"quantidade", q}}});
  }
  // Counts occurrences of a piece of text. Searching for the whole opening tag keeps "<dup>" from
  // matching "<nDup>".
  static int Contar(const std::string& xml, const std::string& trecho) {
    int n = 0;
    for (auto p = xml.find(trecho); p != std::string::npos; p = xml.find(trecho, p + 1)) ++n;
    return n;
  }

  ft::Autoridade autoridade;
  Uuid cliente, fornecedor;
};

}  // namespace

TEST_F(AvulsaSefaz, DevolucaoComReferenciaEDuplicatasERemessaSemPagamento) {
  // One answer function serves both notes of this test, because it reads the key from each
  // request.
  Responder();
  const std::string ref = "35260311444777000161550010000001231000001230";
  // Two units at the cost of 10 make 20, split into two deferred payments of 10 with two
  // instalments of 5 each.
  auto devolucao = Criar(json{
      {"tipo", "DEVOLUCAO_COMPRA"},
      {"supplier_id", fornecedor.String()},
      {"referencias", json::array({ref})},
      {"itens", Itens()},
      {"pagamentos", json::array({{{"forma", "BOLETO"},
                                   {"valor", "10"},
                                   {"a_prazo", true},
                                   {"parcelas", json::array({{{"vencimento", "2030-01-10"}, {"valor", "5"}},
                                                             {{"vencimento", "2030-02-10"}, {"valor", "5"}}})}},
                                  {{"forma", "CHEQUE"},
                                   {"valor", "10"},
                                   {"a_prazo", true},
                                   {"parcelas", json::array({{{"vencimento", "2030-03-10"}, {"valor", "5"}},
                                                             {{"vencimento", "2030-04-10"}, {"valor", "5"}}})}}})}});
  auto r = Chamar("POST", "/api/v1/fiscal/avulsas/" + devolucao + "/emitir");
  ASSERT_EQ(r.status, 200) << r.bruto;
  EXPECT_EQ(r.corpo["data"]["status"], "EMITIDA");
  EXPECT_EQ(r.corpo["data"]["pendencia"], nullptr);
  auto nota = ft::NotaEnviada(autoridade.falsa->Pedidos().at(0).Corpo);
  EXPECT_NE(nota.find("<finNFe>4</finNFe>"), std::string::npos) << nota;
  EXPECT_NE(nota.find("<refNFe>" + ref + "</refNFe>"), std::string::npos);
  // The numbering runs on across payments: the boleto takes 001 and 002, the cheque 003 and 004.
  // Restarting per payment would repeat 001.
  for (auto d : {"001", "002", "003", "004"})
    EXPECT_NE(nota.find(std::string("<nDup>") + d + "</nDup>"), std::string::npos) << d;
  EXPECT_EQ(Contar(nota, "<dup>"), 4);
  EXPECT_NE(nota.find("<tPag>15</tPag>"), std::string::npos);
  EXPECT_NE(nota.find("<tPag>02</tPag>"), std::string::npos);
  EXPECT_NE(nota.find("<natOp>Devolução de compra para comercialização</natOp>"), std::string::npos);
  // A return posts a stock exit and no receivable.
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM inventory_movements WHERE documento_tipo = 'NFE_AVULSA'"), "1");
  // The payments are deferred, yet no receivable appears, because titles are generated for VENDA
  // alone.
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM accounts_receivable"), "0");

  // No payments are given here, so the XML must still carry one payment group, with code 90, and
  // no billing block.
  auto remessa = Criar(json{{"tipo", "REMESSA"},
                            {"subtipo", "DEMONSTRACAO"},
                            {"customer_id", cliente.String()},
                            {"modalidade_frete", 1},
                            {"volumes", json::array({{{"quantidade", 2}, {"especie", "Caixa"}}})},
                            {"itens", Itens("1")}});
  auto r2 = Chamar("POST", "/api/v1/fiscal/avulsas/" + remessa + "/emitir");
  ASSERT_EQ(r2.status, 200) << r2.bruto;
  EXPECT_EQ(r2.corpo["data"]["status"], "EMITIDA");
  // Index 1, because the return above was the first request the fake received.
  auto nota2 = ft::NotaEnviada(autoridade.falsa->Pedidos().at(1).Corpo);
  EXPECT_NE(nota2.find("<tPag>90</tPag>"), std::string::npos) << nota2;
  EXPECT_EQ(Contar(nota2, "<detPag>"), 1);
  EXPECT_EQ(Contar(nota2, "<cobr>"), 0);
  EXPECT_NE(nota2.find("<modFrete>1</modFrete>"), std::string::npos);
  EXPECT_NE(nota2.find("<CFOP>5912</CFOP>"), std::string::npos);
}

TEST_F(AvulsaSefaz, OClienteQueCaiNaoPerdeAVenda) {
  // The authority holds its answer for 5 seconds while the client below gives up after 1, so the
  // connection drops in the middle of the authorisation.
  Responder(std::chrono::seconds(5));
  auto id = Criar(json{{"tipo", "VENDA"},
                       {"customer_id", cliente.String()},
                       {"itens", Itens()},
                       {"pagamentos", json::array({{{"forma", "DINHEIRO"}, {"valor", "50"}}})}});
  {
    // The client lives only in this block, so it is gone before the polling starts.
    auto c = srv_->Cliente();
    c.set_read_timeout(1, 0);
    auto res =
        c.Post("/api/v1/fiscal/avulsas/" + id + "/emitir",
               {{"Authorization", "Bearer " + tudo}, {"Idempotency-Key", "queda-de-conexao"}}, "", "application/json");
    // A timed-out call gives an empty result. A filled one would mean the reply beat the delay and
    // the test proved nothing.
    EXPECT_FALSE(res) << "a resposta chegou antes da SEFAZ falsa responder: " << (res ? res->body : "");
  }
  std::string status;
  // Polls for up to about 20 seconds, well past the 5 second delay, and stops as soon as the note
  // is issued.
  for (int i = 0; i < 200 && status != "EMITIDA"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    status = Banco().Valor("SELECT status FROM nfe_avulsas WHERE id = $1", {id});
  }
  ASSERT_EQ(status, "EMITIDA");
  // The sale is created after the authorisation, so finding it finished at 2 x 25 = 50.00 proves
  // the effects ran without the client.
  EXPECT_EQ(
      Banco().Valor("SELECT (n.sale_id IS NOT NULL)::text || '|' || s.status || '|' || s.total FROM nfe_avulsas n "
                    "JOIN sales s ON s.id = n.sale_id WHERE n.id = $1",
                    {id}),
      "true|FINALIZADA|50.00");
  EXPECT_EQ(Banco().Valor("SELECT status FROM fiscal_documents"), "AUTORIZADO");
}

// A standalone note to a customer typed without the municipality code carries the address with
// the code of the IBGE table; a supplier whose city the table lacks is refused before anything
// leaves, naming the field of the supplier's register.
TEST_F(AvulsaSefaz, ParticipanteSemCodigoDoMunicipioGanhaODaTabelaOuERecusado) {
  Responder();
  // The city is typed in lower case on purpose: the lookup must still find the code, while xMun
  // keeps the spelling of the register.
  Banco().Consultar("UPDATE customers SET codigo_ibge = NULL, cidade = 'campinas' WHERE id = $1", {cliente.String()});
  auto venda = Criar(json{{"tipo", "VENDA"},
                          {"customer_id", cliente.String()},
                          {"itens", Itens()},
                          {"pagamentos", json::array({{{"forma", "DINHEIRO"}, {"valor", "50"}}})}});
  auto r = Chamar("POST", "/api/v1/fiscal/avulsas/" + venda + "/emitir");
  ASSERT_EQ(r.status, 200) << r.bruto;
  EXPECT_EQ(r.corpo["data"]["status"], "EMITIDA");
  auto nota = ft::NotaEnviada(autoridade.falsa->Pedidos().at(0).Corpo);
  EXPECT_NE(nota.find("<xBairro>Centro</xBairro><cMun>3509502</cMun><xMun>campinas</xMun><UF>SP</UF>"),
            std::string::npos)
      << nota;

  Banco().Consultar("UPDATE suppliers SET codigo_ibge = NULL, cidade = 'Cidade Inventada' WHERE id = $1",
                    {fornecedor.String()});
  // Saving the draft succeeds despite the unknown city, since the address is checked on issuing.
  auto devolucao = Criar(json{{"tipo", "DEVOLUCAO_COMPRA"},
                              {"supplier_id", fornecedor.String()},
                              {"referencias", json::array({"35260311444777000161550010000001231000001230"})},
                              {"itens", Itens("1")}});
  // The sale above already left a request, so the count is taken here and compared after the
  // refusal.
  auto pedidos = autoridade.falsa->Pedidos().size();
  auto recusada = Chamar("POST", "/api/v1/fiscal/avulsas/" + devolucao + "/emitir");
  EXPECT_EQ(recusada.status, 422) << recusada.bruto;
  EXPECT_EQ(recusada.corpo["error"]["fields"]["participante"],
            "A cidade \"Cidade Inventada\" não consta na tabela de municípios do IBGE para a UF SP: corrija a Cidade "
            "no cadastro do fornecedor antes de emitir a NF-e");
  EXPECT_EQ(autoridade.falsa->Pedidos().size(), pedidos);
  // The refused note stays a draft, so it can be issued once the register is corrected.
  EXPECT_EQ(Banco().Valor("SELECT status FROM nfe_avulsas WHERE id = $1", {devolucao}), "RASCUNHO");
}
