// Change at the counter, end to end in production: sales finalised through the sales routes (so
// their payments are stored as the counter stores them), their NFC-e issued through the direct
// provider against the fake authority over mutual TLS, and the note, the receipt's print data
// and the roll PDF read back. Each note's payments less its change must make its total.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "fiscal/loja_na_sefaz_test.h"
#include "fiscal/sefaz_de_teste.h"

using namespace tivra;
using nlohmann::json;
namespace ft = fiscal::teste;

namespace {

// Money texts from the smallest amount up.
std::vector<std::string> Ordenados(std::vector<std::string> v) {
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return Decimal::Parse(a) < Decimal::Parse(b); });
  return v;
}

// The texts of every `<tag>` of the document, sorted: the payments of one finalisation share
// their creation instant, so their order is not the one the cashier typed.
std::vector<std::string> Todos(const std::string& xml, const std::string& tag) {
  std::vector<std::string> r;
  const std::string abre = "<" + tag + ">", fecha = "</" + tag + ">";
  for (auto i = xml.find(abre); i != std::string::npos; i = xml.find(abre, i + 1)) {
    auto f = xml.find(fecha, i);
    r.push_back(xml.substr(i + abre.size(), f - i - abre.size()));
  }
  return Ordenados(r);
}

Decimal Soma(const std::vector<std::string>& v) {
  Decimal s;
  for (const auto& t : v) s += Decimal::Parse(t);
  return s;
}

// Some line of the text holds `a` and, after it, `b`.
bool NaMesmaLinha(const std::string& texto, const std::string& a, const std::string& b) {
  std::istringstream in(texto);
  for (std::string l; std::getline(in, l);) {
    auto i = l.find(a);
    if (i != std::string::npos && l.find(b, i + a.size()) != std::string::npos) return true;
  }
  return false;
}

class TrocoNaSefaz : public ft::LojaNaSefaz {
 protected:
  std::shared_ptr<fiscal::Sefaz> Provedor() override { return autoridade.sefaz; }
  json Configuracao() override {
    return json{{"ambiente", "PRODUCAO"}, {"csc_id", "000001"}, {"csc_token", "TOKEN-CSC-1"}};
  }
  void SetUp() override {
    LojaNaSefaz::SetUp();
    autoridade.Responder([](const ft::ts::PedidoRecebido& p) {
      auto i = p.Corpo.find("Id=\"NFe");
      return ft::Protocolo(p.Corpo.substr(i + 7, 44), 100, "Autorizado o uso da NF-e");
    });
    auto caixa = Chamar("POST", "/api/v1/caixas", json{{"codigo", "01"}, {"nome", "Caixa 01"}});
    ASSERT_EQ(caixa.status, 201) << caixa.bruto;
    auto sessao = Chamar("POST", "/api/v1/caixas/sessoes",
                         json{{"cash_register_id", caixa.corpo["data"]["id"]}, {"valor_abertura", "100"}});
    ASSERT_EQ(sessao.status, 201) << sessao.bruto;
  }

  // A sale of one line at `preco`, finalised at the counter with `pagamentos`.
  json VendaFinalizada(const std::string& preco, const json& pagamentos) {
    auto produto = Produto(empresaA, "P" + std::to_string(++vendas_), "Café torrado", false);
    Banco().Consultar("UPDATE products SET preco_venda = $2, ncm = '09012100' WHERE id = $1",
                      {produto.String(), preco});
    auto v = Chamar("POST", "/api/v1/vendas", json::object());
    EXPECT_EQ(v.status, 201) << v.bruto;
    std::string id = v.corpo["data"]["id"];
    auto item =
        Chamar("POST", "/api/v1/vendas/" + id + "/itens", json{{"product_id", produto.String()}, {"quantidade", 1}});
    EXPECT_EQ(item.status, 201) << item.bruto;
    auto f = Chamar("POST", "/api/v1/vendas/" + id + "/finalizar", json{{"pagamentos", pagamentos}});
    EXPECT_EQ(f.status, 200) << f.bruto;
    return f.corpo["data"];
  }

  ft::Autoridade autoridade;
};

TEST_F(TrocoNaSefaz, PagamentosMenosTrocoFecharComOTotalNaNotaNoCupomENoPDF) {
  struct Caso {
    const char* nome;
    const char* preco;
    json pagamentos;
    std::vector<std::string> vPag;                               // what the customer handed over, line by line
    const char* troco;                                           // "" when the note carries no vTroco
    std::vector<std::pair<std::string, std::string>> impressos;  // the roll's payment lines, then its change
  };
  const Caso casos[] = {
      {"dinheiro com troco",
       "27.39",
       json::array({{{"forma", "DINHEIRO"}, {"valor", "27.39"}, {"valor_recebido", "50"}}}),
       {"50.00"},
       "22.61",
       {{"Dinheiro", "50,00"}, {"Troco R$", "22,61"}}},
      {"dois pagamentos em dinheiro com troco",
       "30",
       json::array({{{"forma", "DINHEIRO"}, {"valor", "10"}, {"valor_recebido", "20"}},
                    {{"forma", "DINHEIRO"}, {"valor", "20"}, {"valor_recebido", "20.50"}}}),
       {"20.00", "20.50"},
       "10.50",
       {{"Dinheiro", "20,00"}, {"Dinheiro", "20,50"}, {"Troco R$", "10,50"}}},
      {"cartão e dinheiro com troco",
       "100",
       json::array({{{"forma", "CARTAO_CREDITO"}, {"valor", "50"}},
                    {{"forma", "DINHEIRO"}, {"valor", "50"}, {"valor_recebido", "100"}}}),
       {"50.00", "100.00"},
       "50.00",
       {{"Cartão de Crédito", "50,00"}, {"Dinheiro", "100,00"}, {"Troco R$", "50,00"}}},
      {"dinheiro exato",
       "12.50",
       json::array({{{"forma", "DINHEIRO"}, {"valor", "12.50"}, {"valor_recebido", "12.50"}}}),
       {"12.50"},
       "",
       {{"Dinheiro", "12,50"}}},
      {"pix", "8.90", json::array({{{"forma", "PIX"}, {"valor", "8.90"}}}), {"8.90"}, "", {{"PIX", "8,90"}}},
  };
  const auto pasta = std::filesystem::temp_directory_path() / ("troco-" + std::to_string(getpid()));
  std::filesystem::create_directories(pasta);
  struct Apagar {
    std::filesystem::path p;
    ~Apagar() { std::filesystem::remove_all(p); }
  } apagar{pasta};

  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto venda = VendaFinalizada(c.preco, c.pagamentos);
    ASSERT_EQ(venda["status"], "FINALIZADA") << venda;
    // The stored payments keep the part each settles: they add up to the total.
    EXPECT_EQ(Decimal::Parse(Banco().Valor("SELECT sum(valor)::text FROM sale_payments WHERE sale_id = $1",
                                           {venda["id"].get<std::string>()})),
              Decimal::Parse(c.preco));
    auto r = Chamar("POST", "/api/v1/fiscal/documentos", json{{"sale_id", venda["id"]}});
    ASSERT_EQ(r.status, 201) << r.bruto;
    ASSERT_EQ(r.corpo["data"]["status"], "AUTORIZADO") << r.bruto;
    std::string id = r.corpo["data"]["id"];

    // The note: authorised in production, schema-valid, signed, and its payments balance.
    auto xml = Coluna("xml_retorno", id);
    EXPECT_NO_THROW(nfe::teste::EsquemasDoBuild()->Validar("procNFe_v4.00.xsd", xml));
    EXPECT_EQ(nfe::teste::VerificarComXmlsec(xml, "infNFe"), "");
    EXPECT_NE(xml.find("<tpAmb>1</tpAmb>"), std::string::npos);
    EXPECT_EQ(Todos(xml, "vPag"), Ordenados(c.vPag));
    auto vTroco = Todos(xml, "vTroco");
    EXPECT_EQ(vTroco, *c.troco ? std::vector<std::string>{c.troco} : std::vector<std::string>{});
    auto vNF = Todos(xml, "vNF");
    ASSERT_EQ(vNF.size(), 1u);
    EXPECT_EQ(Decimal::Parse(vNF[0]), Decimal::Parse(c.preco));
    EXPECT_EQ(Soma(c.vPag) - Soma(vTroco), Decimal::Parse(vNF[0]));

    // The receipt's print data says the same as the note.
    auto danfe = Chamar("GET", "/api/v1/fiscal/documentos/" + id + "/danfe");
    ASSERT_EQ(danfe.status, 200) << danfe.bruto;
    const auto& d = danfe.corpo["data"];
    std::vector<std::string> impressos;
    for (const auto& p : d["pagamentos"]) impressos.push_back(Decimal::Parse(p["valor"].get<std::string>()).Fixed(2));
    EXPECT_EQ(Ordenados(impressos), Ordenados(c.vPag)) << d;
    EXPECT_EQ(Decimal::Parse(d["troco"].get<std::string>()), Decimal::Parse(*c.troco ? c.troco : "0")) << d;
    EXPECT_EQ(Decimal::Parse(d["troco"].get<std::string>()), Decimal::Parse(venda["troco"].get<std::string>()));

    // The roll PDF, drawn from the stored note.
    auto pdf = srv_->Cliente().Get("/api/v1/fiscal/documentos/" + id + "/pdf", {{"Authorization", "Bearer " + tudo}});
    ASSERT_TRUE(pdf);
    ASSERT_EQ(pdf->status, 200) << pdf->body;
    auto arq = pasta / (id + ".pdf");
    nfe::teste::Gravar(arq, pdf->body);
    std::string texto;
    ASSERT_EQ(nfe::teste::Executar("pdftotext -layout " + arq.string() + " -", &texto), 0) << texto;
    for (const auto& [forma, valor] : c.impressos) EXPECT_TRUE(NaMesmaLinha(texto, forma, valor)) << texto;
    if (!*c.troco) {
      EXPECT_EQ(texto.find("Troco"), std::string::npos) << texto;
    }
  }
  // Every one reached the authority and none waits as rejected at the counter.
  EXPECT_EQ(autoridade.falsa->Pedidos().size(), std::size(casos));
  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/pendencias").corpo["data"]["rejeitadas"], 0);
}

}  // namespace
