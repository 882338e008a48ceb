#include "app/app.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "ambiente.h"
#include "configuracao/configuracao.h"
#include "impressao/render.h"

namespace tivra::app {
namespace {

using nlohmann::json;

class SpoolerFalso : public impressao::Spooler {
 public:
  std::vector<impressao::Impressora> Listar() override { return {}; }
  void EnviarBruto(const std::string& impressora, const std::string& documento, std::string_view bytes) override {
    enviados.push_back({impressora, documento, std::string(bytes)});
  }
  struct Envio {
    std::string impressora, documento, bytes;
  };
  std::vector<Envio> enviados;
};

class Metodos : public ::testing::Test {
 protected:
  void SetUp() override { env_.Definir("XDG_CONFIG_HOME", tmp_.Caminho()); }
  App NovoApp(rede::Fontes fontes = {}) {
    Dependencias d;
    d.spooler = &spooler_;
    d.fontes = std::move(fontes);
    d.relogio = [] { return cupom::Instante(std::chrono::seconds(1797530645)); };
    return App(std::move(d));
  }
  desktop_teste::PastaTemporaria tmp_;
  desktop_teste::Variaveis env_;
  SpoolerFalso spooler_;
};

TEST_F(Metodos, PaginaDeTesteUsaAsColunasDadas) {
  auto app = NovoApp();
  for (auto [dadas, usadas] : {std::pair{0, 48}, {-5, 48}, {40, 40}, {32, 32}}) {
    ASSERT_TRUE(app.Chamar("ImprimirTeste", json{"Termica-80", dadas}, {}).ok);
    auto texto = impressao::RenderizarEscPos(spooler_.enviados.back().bytes);
    EXPECT_NE(texto.find("|" + std::to_string(usadas) + " colunas|"), std::string::npos) << dadas;
    EXPECT_NE(texto.find("|" + std::string(static_cast<size_t>(usadas), '-') + "|"), std::string::npos) << dadas;
    EXPECT_EQ(spooler_.enviados.back().impressora, "Termica-80");
    EXPECT_EQ(spooler_.enviados.back().documento, "Tivra - teste");
  }
}

TEST_F(Metodos, EnderecosUsamAPortaDoServidorENuncaFalham) {
  rede::Fontes fontes{[] { return std::vector<rede::EnderecoDeAdaptador>{}; }, [] { return std::nullopt; },
                      [] { return std::string("servidor-loja"); }};
  auto app = NovoApp(fontes);
  auto r = app.Chamar("EnderecosDestaMaquina", json::array(), {});
  EXPECT_EQ(r.valor, json::parse(R"({"nome":"SERVIDOR-LOJA","porta":8080,"ips":null})"));
  ASSERT_TRUE(app.Chamar("SalvarServidor", json{"192.168.0.10:9090"}, {}).ok);
  EXPECT_EQ(app.Chamar("EnderecosDestaMaquina", json::array(), {}).valor["porta"], 9090);
  std::filesystem::remove(tmp_.Caminho() + "/Tivra/config.json");
  std::filesystem::create_directory(tmp_.Caminho() + "/Tivra/config.json");
  r = app.Chamar("EnderecosDestaMaquina", json::array(), {});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.valor["porta"], 8080);
}

TEST_F(Metodos, MetodoDesconhecidoEArgumentosForaDeLista) {
  auto app = NovoApp();
  EXPECT_EQ(app.Chamar("Formatar", json::array(), {}).erro, "método desconhecido: Formatar");
  EXPECT_FALSE(app.Chamar("SalvarServidor", json{{"x", 1}}, {}).ok);
  EXPECT_FALSE(app.Chamar("ImprimirDanfe", json::array(), {}).ok);
}

// One lock serialises changes: two screens saving at once lose neither change.
TEST_F(Metodos, MudancasSimultaneasNaoSePerdem) {
  auto app = NovoApp();
  std::thread a([&] {
    for (int i = 0; i < 40; ++i) app.Chamar("SalvarImpressora", json{"Termica-" + std::to_string(i), 42}, {});
  });
  std::thread b([&] {
    for (int i = 0; i < 40; ++i)
      app.Chamar("SalvarModulos", json::array({json::array({"/pdv", "/m" + std::to_string(i)})}), {});
  });
  a.join();
  b.join();
  auto local = configuracao::Ler(tmp_.Caminho() + "/Tivra");
  EXPECT_EQ(local.impressora, "Termica-39");
  EXPECT_EQ(local.colunas_do_cupom, 42);
  EXPECT_EQ(local.modulos, (std::vector<std::string>{"/pdv", "/m39"}));
}

}  // namespace
}  // namespace tivra::app
