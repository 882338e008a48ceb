/*
 * Drives App through Chamar with fakes for the printer, dialogs, updater and browser, and with
 * XDG_CONFIG_HOME pointed into a temporary folder that receives the settings. One fixture covers
 * printing, addresses, bad arguments and simultaneous saves; the other adds dialogs, updates and
 * recorded events. Both give the App pointers to their own members, so an App must not outlive its
 * test. The closing tests hold the method table against the page's TypeScript interface and
 * against the dispatcher.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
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
    // The bytes are copied because the view points into a receipt string that lives only for the
    // duration of the call.
    enviados.push_back({impressora, documento, std::string(bytes)});
  }
  struct Envio {
    std::string impressora, documento, bytes;
  };
  std::vector<Envio> enviados;
};

// The class has the same name as the function Metodos, which is why later tests write
// app::Metodos() to reach the function. Dialogs, browser and updater stay null here, so this
// fixture suits only methods that do without them.
class Metodos : public ::testing::Test {
 protected:
  void SetUp() override { env_.Definir("XDG_CONFIG_HOME", tmp_.Caminho()); }
  App NovoApp(rede::Fontes fontes = {}) {
    Dependencias d;
    d.spooler = &spooler_;
    d.fontes = std::move(fontes);
    // A fixed instant keeps the printed page the same on every run.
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
    // The page states its width in words above; this rule of exactly that many dashes between bars
    // shows that the layout really used it.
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
  // With no server saved the port is 8080. The host name comes back in capitals, and an empty
  // adapter list gives null, not [].
  EXPECT_EQ(r.valor, json::parse(R"({"nome":"SERVIDOR-LOJA","porta":8080,"ips":null})"));
  ASSERT_TRUE(app.Chamar("SalvarServidor", json{"192.168.0.10:9090"}, {}).ok);
  EXPECT_EQ(app.Chamar("EnderecosDestaMaquina", json::array(), {}).valor["porta"], 9090);
  // A folder in place of config.json makes reading fail. The file has to go first, since a folder
  // cannot be created over it. The port then drops from 9090 back to 8080.
  std::filesystem::remove(tmp_.Caminho() + "/Tivra/config.json");
  std::filesystem::create_directory(tmp_.Caminho() + "/Tivra/config.json");
  r = app.Chamar("EnderecosDestaMaquina", json::array(), {});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.valor["porta"], 8080);
}

TEST_F(Metodos, MetodoDesconhecidoEArgumentosForaDeLista) {
  auto app = NovoApp();
  EXPECT_EQ(app.Chamar("Formatar", json::array(), {}).erro, "método desconhecido: Formatar");
  // A braced pair whose first item is text becomes the object {"x":1}, not a list, so it tests the
  // check on the argument list itself.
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
    // The nested json::array calls are needed: with plain braces, two strings inside a list would
    // be read as the object {"/pdv":"/m0"}.
    for (int i = 0; i < 40; ++i)
      app.Chamar("SalvarModulos", json::array({json::array({"/pdv", "/m" + std::to_string(i)})}), {});
  });
  a.join();
  b.join();
  auto local = configuracao::Ler(tmp_.Caminho() + "/Tivra");
  // Each thread ends with i = 39, so both final values must be on disk whichever thread finished
  // last.
  EXPECT_EQ(local.impressora, "Termica-39");
  EXPECT_EQ(local.colunas_do_cupom, 42);
  EXPECT_EQ(local.modulos, (std::vector<std::string>{"/pdv", "/m39"}));
}

}  // namespace
}  // namespace tivra::app

namespace tivra::app {
namespace {

class DialogosFalsos : public Dialogos {
 public:
  std::string Salvar(const std::string& titulo, const std::string& rotulo, const std::string& padrao,
                     const std::string& proposto) override {
    // Recorded before the throw, so a dialog that fails still counts as asked for.
    pedidos.push_back(titulo + "|" + rotulo + "|" + padrao + "|" + proposto);
    if (falhar) throw std::runtime_error("sem tela");
    return resposta;
  }
  std::string EscolherPasta(const std::string& titulo) override {
    pedidos.push_back(titulo);
    return resposta;
  }
  std::vector<std::string> pedidos;
  std::string resposta;
  bool falhar = false;
};

// The download succeeds after four progress reports, from 25 to 100, and then the start fails.
// This lets one test see the events and the error text together, with no installer run.
class AtualizadorFalso : public Atualizador {
 public:
  Baixado Baixar(std::stop_token, const std::string& api, const std::string& token, const std::string& pasta,
                 const Progresso& progresso) override {
    recebidos = api + "|" + token + "|" + pasta;
    for (int i = 1; i <= 4; ++i) progresso(i * 25, 100);
    return {"/tmp/x", "1.0.15"};
  }
  void Executar(const std::string&) override { throw std::runtime_error("não foi possível abrir o instalador"); }
  std::string recebidos;
};

class NavegadorFalso : public retornolocal::Navegador {
 public:
  // Throwing keeps a real browser from opening when the table test calls the Google return
  // methods.
  void Abrir(const std::string&) override { throw std::runtime_error("sem navegador"); }
};

class MetodosDaJanela : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings go in a subfolder, apart from the files the tests save beside it.
    env_.Definir("XDG_CONFIG_HOME", tmp_.Caminho() + "/cfg");
    // With TMPDIR cleared, the update folder is the /tmp one that the update test expects.
    env_.Definir("TMPDIR", std::nullopt);
  }
  App NovoApp() {
    Dependencias d;
    d.dialogos = &dialogos_;
    d.atualizador = &atualizador_;
    d.spooler = &spooler_;
    d.navegador = &navegador_;
    d.fontes = {[] { return std::vector<rede::EnderecoDeAdaptador>{}; }, [] { return std::nullopt; },
                [] { return std::string("caixa"); }};
    d.eventos = [this](const std::string& nome, const json& detalhe) { eventos_.push_back({nome, detalhe}); };
    return App(std::move(d));
  }
  desktop_teste::PastaTemporaria tmp_;
  desktop_teste::Variaveis env_;
  DialogosFalsos dialogos_;
  AtualizadorFalso atualizador_;
  SpoolerFalso spooler_;
  NavegadorFalso navegador_;
  std::vector<std::pair<std::string, json>> eventos_;
};

TEST_F(MetodosDaJanela, SalvarPDFPeloDialogo) {
  auto app = NovoApp();
  dialogos_.resposta = tmp_.Caminho() + "/vendas";
  // The proposed name loses its Windows folders, "?" becomes "-", and the capital .PDF is kept
  // without a second extension. The chosen path has none, so ".pdf" is added to it. The content
  // arrives encoded and is written decoded.
  auto r = app.Chamar("SalvarPDF", json{"C:\\x\\Vendas do mês?.PDF", "JVBERi0xLjQK"}, {});
  ASSERT_TRUE(r.ok) << r.erro;
  EXPECT_EQ(r.valor, tmp_.Caminho() + "/vendas.pdf");
  EXPECT_EQ(dialogos_.pedidos.back(), "Salvar relatório|PDF (*.pdf)|*.pdf|Vendas do mês-.PDF");
  EXPECT_EQ(desktop_teste::LerArquivo(tmp_.Caminho() + "/vendas.pdf"), "%PDF-1.4\n");

  // An empty answer stands for a cancelled dialog: the call succeeds with an empty path.
  dialogos_.resposta = "";
  r = app.Chamar("SalvarZip", json{"xmls-2026-03.zip", "UEsDBAo="}, {});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.valor, "");
  EXPECT_EQ(dialogos_.pedidos.back(), "Salvar XMLs|Arquivo zip (*.zip)|*.zip|xmls-2026-03.zip");

  dialogos_.resposta = tmp_.Caminho() + "/texto.pdf";
  // The content is refused after the path was chosen, and no file may be left there.
  EXPECT_EQ(app.Chamar("SalvarPDF", json{"a", "b2zDoQo="}, {}).erro, "o conteúdo recebido não é um PDF");
  EXPECT_FALSE(std::filesystem::exists(tmp_.Caminho() + "/texto.pdf"));
  dialogos_.falhar = true;
  EXPECT_EQ(app.Chamar("SalvarPDF", json{"a", "JVBERi0xLjQK"}, {}).erro,
            "não foi possível abrir o diálogo de salvar: sem tela");
  // A number where text is due rejects before any dialog.
  auto antes = dialogos_.pedidos.size();
  EXPECT_FALSE(app.Chamar("SalvarPDF", json{"a", 12}, {}).ok);
  EXPECT_EQ(dialogos_.pedidos.size(), antes);
}

TEST_F(MetodosDaJanela, PastaDeBackupEEspelho) {
  auto app = NovoApp();
  std::string servidor = tmp_.Caminho() + "/bkp", pendrive = tmp_.Caminho() + "/pendrive";
  std::filesystem::create_directories(servidor);
  // Days are padded to two digits so that the order of the names is also the order of the dates.
  for (int d = 1; d <= 10; ++d)
    desktop_teste::GravarArquivo(servidor + "/tivra-2026-01-" + (d < 10 ? "0" : "") + std::to_string(d) + ".dump", "x");
  std::string ultimo = servidor + "/tivra-2026-01-10.dump";

  auto r = app.Chamar("EspelharBackup", json{ultimo}, {});
  // The file is found, but no backup folder is set yet, so nothing is copied and the list stays
  // null.
  EXPECT_EQ(r.valor, json::parse(R"({"nesta_maquina":true,"pasta":"","copiados":null})"));
  EXPECT_EQ(app.Chamar("EspelharBackup", json{"/nao/existe.dump"}, {}).valor["nesta_maquina"], false);

  dialogos_.resposta = "";
  EXPECT_EQ(app.Chamar("EscolherPastaDeBackup", json::array(), {}).valor, "");
  EXPECT_EQ(dialogos_.pedidos.back(), "Pasta para guardar os backups");
  dialogos_.resposta = pendrive;
  EXPECT_EQ(app.Chamar("EscolherPastaDeBackup", json::array(), {}).valor, pendrive);
  EXPECT_EQ(app.Chamar("LerConfiguracao", json::array(), {}).valor["pasta_de_backup"], pendrive);

  r = app.Chamar("EspelharBackup", json{ultimo}, {});
  ASSERT_TRUE(r.ok) << r.erro;
  // Seven of the ten dumps are copied, and the newest is listed first.
  EXPECT_EQ(r.valor["copiados"].size(), 7u);
  EXPECT_EQ(r.valor["copiados"][0], "tivra-2026-01-10.dump");
  // A folder counts as existing too, not only a file.
  EXPECT_EQ(app.Chamar("ExisteNestaMaquina", json{servidor}, {}).valor, true);
  EXPECT_EQ(app.Chamar("ExisteNestaMaquina", json{""}, {}).valor, false);

  ASSERT_TRUE(app.Chamar("EsquecerPastaDeBackup", json::array(), {}).ok);
  EXPECT_EQ(app.Chamar("LerConfiguracao", json::array(), {}).valor["pasta_de_backup"], "");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pendrive), {}), 7);  // copies stay
}

TEST_F(MetodosDaJanela, InfoEAtualizacao) {
  auto app = NovoApp();
  EXPECT_EQ(app.Chamar("ObterInfoDoSistema", json::array(), {}).valor,
            json::parse(R"({"sistema_operacional":"linux","arquitetura":"amd64","versao":"1.0.14"})"));
  auto r = app.Chamar("AtualizarAgora", json{"http://srv:8080/api/v1", "tk"}, {});
  EXPECT_EQ(r.erro, "não foi possível abrir o instalador");
  EXPECT_EQ(atualizador_.recebidos, "http://srv:8080/api/v1|tk|/tmp/tivra-atualizacao");
  // All four reports arrive although the call ends in an error, because the download finishes
  // before the start fails.
  ASSERT_EQ(eventos_.size(), 4u);
  EXPECT_EQ(eventos_.back().first, "atualizacao:progresso");
  EXPECT_EQ(eventos_.back().second, json::parse(R"({"recebido":100,"total":100})"));

  App semAtualizador{Dependencias{}};
  EXPECT_EQ(semAtualizador.Chamar("AtualizarAgora", json{"a", "b"}, {}).erro,
            "a atualização automática ainda não está disponível neste computador");
}

// The web interface's bridge declares the same methods, in the same order.
TEST(Ponte, NomesDoInterfaceIguaisAosDaTabela) {
  std::string ts = desktop_teste::LerArquivo(TIVRA_PONTE_TS);
  size_t ini = ts.find("interface MetodosDaJanela {");
  ASSERT_NE(ini, std::string::npos);
  // The block ends at the first closing brace at the start of a line, so indented braces inside
  // the interface do not cut it short.
  size_t fim = ts.find("\n}", ini);
  std::string bloco = ts.substr(ini, fim - ini);
  // Captures the first word of an indented line when "(" follows directly, so "  LerConfiguracao("
  // yields LerConfiguracao.
  std::regex metodo(R"(\n\s+(\w+)\()");
  std::vector<std::string> noTs;
  for (std::sregex_iterator it(bloco.begin(), bloco.end(), metodo), e; it != e; ++it) noTs.push_back((*it)[1]);
  std::vector<std::string> naTabela(app::Metodos().begin(), app::Metodos().end());
  EXPECT_EQ(noTs, naTabela);
}

// Calls each name with no arguments. Other failures are accepted, since many methods need
// arguments; only the unknown-method text fails the test, which exposes a table entry that has no
// branch. The count must change along with the table.
TEST_F(MetodosDaJanela, TodosOsMetodosDaTabelaExistem) {
  auto app = NovoApp();
  EXPECT_EQ(app::Metodos().size(), 23u);
  for (auto m : app::Metodos()) {
    auto r = app.Chamar(m, json::array(), {});
    EXPECT_EQ(r.erro.find("método desconhecido"), std::string::npos) << m;
  }
}

}  // namespace
}  // namespace tivra::app
