#include "cupom/cupom.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "impressao/render.h"

namespace tivra::cupom {
namespace {

using nlohmann::json;

const std::string kDados = std::string(TIVRA_DESKTOP_TESTDATA) + "/cupom/testdata/";

std::string LerArquivo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

json Fixture(const std::string& nome) {
  return json::parse(LerArquivo(kDados + nome));
}

// 2026-12-17 15:04:05 in São Paulo.
Instante RelogioFixo() {
  return Instante(std::chrono::seconds(1797530645));
}

class ZonaDeSaoPaulo : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    antes_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "America/Sao_Paulo", 1);
    tzset();
  }
  void TearDown() override {
    if (antes_)
      setenv("TZ", antes_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> antes_;
};

using Golden = ZonaDeSaoPaulo;

// Each receipt at each width equals its checked-in job, byte for byte, and the rendered
// text beside it. TIVRA_ATUALIZAR_GOLDEN=1 rewrites both for review.
TEST_F(Golden, OsCincoCuponsNasTresLargurasConferemComOsArquivos) {
  auto danfe = DanfeDeJSON(Fixture("danfe.json"));
  auto comprovante = ComprovanteDeJSON(Fixture("comprovante.json"));
  auto fechamento = FechamentoDeJSON(Fixture("fechamento.json"));
  auto pix = PixDeJSON(Fixture("pix.json"));
  struct Layout {
    const char* nome;
    std::function<std::string(int)> gerar;
  };
  Layout layouts[] = {
      {"danfe", [&](int c) { return DANFE(c, danfe); }},
      {"comprovante-2via", [&](int c) { return ComprovanteDeVenda(c, comprovante, RelogioFixo); }},
      {"fechamento", [&](int c) { return FechamentoDeCaixa(c, fechamento); }},
      {"pix",
       [&](int c) {
         return PixParaPagar(c, pix.empresa, pix.codigo, pix.valor, pix.chave, pix.recebedor, pix.cidade);
       }},
      {"teste", [&](int c) { return PaginaDeTeste("Termica-80", c, RelogioFixo); }},
  };
  bool atualizar = std::getenv("TIVRA_ATUALIZAR_GOLDEN") != nullptr;
  for (auto& l : layouts) {
    for (int colunas : {32, 42, 48}) {
      std::string base = kDados + "golden/" + l.nome + "-" + std::to_string(colunas);
      std::string job = l.gerar(colunas), texto = impressao::RenderizarEscPos(job);
      if (atualizar) {
        std::ofstream(base + ".bin", std::ios::binary) << job;
        std::ofstream(base + ".txt", std::ios::binary) << texto;
      }
      EXPECT_TRUE(LerArquivo(base + ".bin") == job) << base << ".bin difere; texto gerado:\n" << texto;
      EXPECT_EQ(LerArquivo(base + ".txt"), texto) << base;
    }
  }
}

TEST(Formatos, Tabela) {
  struct Caso {
    std::string obtido, esperado;
  };
  Caso casos[] = {
      {Moeda("1234.5"), "1.234,50"},
      {Moeda(""), "0,00"},
      {Moeda("abc"), "0,00"},
      {Moeda("-3"), "-3,00"},
      {Moeda("1234567.891"), "1.234.567,89"},
      {Moeda(" 0.005 "), "0,01"},
      {Moeda("999.995"), "1.000,00"},
      {Moeda("12"), "12,00"},
      {Moeda("1e37"), "0,00"},  // absurd amounts print as unreadable ones, never stop the print
      {Quantidade("99999999999999999999999999999999999999"), "99999999999999999999999999999999999999"},
      {Quantidade("2.0000"), "2"},
      {Quantidade("2.5000"), "2,5"},
      {Quantidade("0.125"), "0,125"},
      {Quantidade("1234.5"), "1234,5"},
      {Quantidade("1.2345"), "1,235"},  // half away from zero, as on the invoice
      {Quantidade("0.0005"), "0,001"},
      {Quantidade("dois"), "dois"},
      {Documento("123.456.789-09"), "123.456.789-09"},
      {Documento("12345678909"), "123.456.789-09"},
      {Documento("12345678000195"), "12.345.678/0001-95"},
      {Documento("12abc345/0001-x9"), "12.ABC.345/0001-X9"},
      {Documento("123"), "123"},
      {TipoDoDocumento("12.345.678/0001-95"), "CNPJ"},
      {TipoDoDocumento("12345678909"), "CPF"},
      {ChaveEmBlocos("35261212345678000195650010000012349123456780"),
       "3526 1212 3456 7800 0195 6500 1000 0012 3491 2345 6780"},
      {ChaveEmBlocos("123456"), "1234 56"},
      {Preencher(7, 3), "007"},
      {Preencher(1234, 9), "000001234"},
      {Preencher(12345, 3), "12345"},
  };
  for (auto& c : casos) EXPECT_EQ(c.obtido, c.esperado);
  EXPECT_TRUE(Positivo("0.01"));
  EXPECT_FALSE(Positivo("0.004"));
  EXPECT_FALSE(Positivo("0"));
  EXPECT_FALSE(Positivo(""));
  EXPECT_TRUE(Zero("x"));
  EXPECT_TRUE(Zero("-0.004"));
  EXPECT_FALSE(Zero("0.005"));
}

std::string Texto(const std::string& job) {
  return impressao::RenderizarEscPos(job);
}

TEST_F(ZonaDeSaoPaulo, DatasSaemNaHoraLocal) {
  EXPECT_EQ(DataHora(RelogioFixo(), true), "17/12/2026 15:04:05");
  EXPECT_EQ(DataHora(RelogioFixo(), false), "17/12/2026 15:04");
}

TEST(Layouts, DiferencaDoFechamento) {
  struct Caso {
    const char* diferenca;
    const char* linha;
  };
  Caso casos[] = {{"-0.004", "CONFERE R$"}, {"-2.5", "FALTA R$"}, {"3", "SOBRA R$"}, {"lixo", "CONFERE R$"}};
  const char* valores[] = {"0,00", "2,50", "3,00", "0,00"};
  for (size_t i = 0; i < std::size(casos); ++i) {
    Fechamento f;
    f.diferenca = casos[i].diferenca;
    std::string t = Texto(FechamentoDeCaixa(32, f));
    std::string linha = std::string(casos[i].linha);
    std::string esperado = linha + std::string(32 - linha.size() - std::strlen(valores[i]), ' ') + valores[i];
    EXPECT_NE(t.find("LB2 |" + esperado + "|"), std::string::npos) << casos[i].diferenca << "\n" << t;
  }
  Fechamento f;
  EXPECT_NE(Texto(FechamentoDeCaixa(48, f)).find("|" + std::string(32, '_') + "|"), std::string::npos);
  EXPECT_NE(Texto(FechamentoDeCaixa(32, f)).find("|" + std::string(32, '_') + "|"), std::string::npos);
}

// A shift with a cancelled cash sale and a return: the printed lines add up to the expected cash.
TEST(Layouts, FechamentoComDevolucaoECancelamentoFechaAConta) {
  Fechamento f;
  f.abertura = "150";
  f.vendas_dinheiro = "88.85";
  f.suprimentos = "0";
  f.sangrias = "-100";
  f.devolucoes = "-12.96";
  f.cancelamentos = "-20";
  f.esperado = "105.89";
  f.contado = "105.89";
  f.diferenca = "0";
  std::string t = Texto(FechamentoDeCaixa(32, f));
  auto linha = [](std::string rotulo, std::string valor) {
    auto letras = std::count_if(rotulo.begin(), rotulo.end(), [](char c) { return (c & 0xC0) != 0x80; });
    return "|" + rotulo + std::string(32 - static_cast<size_t>(letras) - valor.size(), ' ') + valor + "|";
  };
  std::string esperado = linha("Abertura", "150,00") + "\nL   " + linha("Vendas em dinheiro", "88,85") + "\nL   " +
                         linha("Sangrias", "-100,00") + "\nL   " + linha("Devoluções", "-12,96") + "\nL   " +
                         linha("Cancelamentos", "-20,00") + "\nL   " + linha("Dinheiro esperado", "105,89");
  EXPECT_NE(t.find(esperado), std::string::npos) << t;
}

TEST(Layouts, ConsumidorEQRCodeDoDanfe) {
  Danfe d;
  d.consumidor = Consumidor{"12.345.678/0001-95", "Padaria"};
  d.motivo_sem_qrcode = "o QR Code versão 2 exige o CSC e o identificador do CSC configurados";
  d.protocolo = "135260000001234";
  d.contingencia = true;
  std::string t = Texto(DANFE(48, d));
  EXPECT_NE(t.find("CONSUMIDOR - CNPJ 12.345.678/0001-95 - Padaria"), std::string::npos) << t;
  EXPECT_NE(t.find("|QR Code indispon\u00edvel: o QR Code vers\u00e3o 2"), std::string::npos) << t;
  EXPECT_EQ(t.find("[QR "), std::string::npos);
  EXPECT_NE(t.find("Protocolo de autoriza\u00e7\u00e3o: 135260000001234"), std::string::npos);
  EXPECT_EQ(t.find("Pendente de autoriza\u00e7\u00e3o"), std::string::npos);

  d.consumidor = Consumidor{"", "Sem documento"};
  EXPECT_NE(Texto(DANFE(48, d)).find("|CONSUMIDOR N\u00c3O IDENTIFICADO|"), std::string::npos);
  d.consumidor.reset();
  EXPECT_NE(Texto(DANFE(48, d)).find("|CONSUMIDOR N\u00c3O IDENTIFICADO|"), std::string::npos);
}

TEST(Leitura, CamposDesconhecidosSaoIgnoradosETipoErradoRecusa) {
  auto d = DanfeDeJSON(json::parse(R"({"modelo":65,"numero":7,"observacao":"x","pagamentos":[{"forma":"PIX",
    "descricao":"Pix","valor":"1"}],"protocolo":"p","consumidor":null})"));
  EXPECT_EQ(d.numero, 7);
  EXPECT_EQ(d.pagamentos.at(0).descricao, "Pix");
  EXPECT_EQ(d.motivo_sem_qrcode, "");
  EXPECT_FALSE(d.consumidor.has_value());

  struct Caso {
    const char* json;
    const char* campo;
  };
  Caso recusados[] = {
      {R"({"valor_total": 10.5})", "\"valor_total\""},
      {R"({"itens": [{"quantidade": 2}]})", "\"itens[0].quantidade\""},
      {R"({"numero": "1234"})", "\"numero\""},
      {R"({"numero": 12.5})", "\"numero\""},
      {R"({"homologacao": "true"})", "\"homologacao\""},
      {R"({"emissao": "17/12/2026"})", "\"emissao\""},
      {R"({"emitente": []})", "\"emitente\""},
      {R"([])", "(registro)"},
  };
  for (auto& c : recusados) {
    try {
      DanfeDeJSON(json::parse(c.json));
      ADD_FAILURE() << c.json << " foi aceito";
    } catch (const ErroDeFormato& e) {
      EXPECT_NE(std::string(e.what()).find(c.campo), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(FechamentoDeJSON(json::parse(R"({"formas":[{"quantidade":"2"}]})")), ErroDeFormato);
  EXPECT_THROW(ComprovanteDeJSON(json::parse(R"({"segunda_via":1})")), ErroDeFormato);
  EXPECT_THROW(PixDeJSON(json::parse(R"({"valor":1})")), ErroDeFormato);
}

}  // namespace
}  // namespace tivra::cupom
