/*
 * Checks the naming, ordering and URI rules on their own, then drives the application's commands
 * against a private CUPS scheduler and compares the captured jobs byte for byte. One scheduler
 * serves the whole CupsReal suite, and SetUp clears its queues and captures before each test.
 * Capturados takes the number of jobs expected since that point, so its results accumulate within
 * a test. The clock and time zone are fixed to keep printed times the same from run to run.
 */
#include "impressao/impressao.h"

#include <gtest/gtest.h>
#include <time.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "ambiente.h"
#include "app/app.h"
#include "cups.h"
#include "gaveta/gaveta.h"

namespace tivra::impressao {
namespace {

using desktop_teste::CupsPrivado;
using nlohmann::json;
using namespace std::string_literals;

// Several rows come in pairs around a word boundary. "xTM-T20" and "laser_tm-x" fail because a
// letter or underscore before TM leaves no boundary, while "laser tm-x" matches. "POS_80" fails
// because only an optional hyphen may stand between POS and the digit, and "EpsonT20" fails for
// want of the space.
TEST(Classificar, PadraoDeImpressoraDeCupom) {
  struct Caso {
    const char* nome;
    bool cupom;
  };
  // The row with byte 0xff checks that a name in broken UTF-8 is still searched. Its literal is
  // split because b and e are hex digits and would be read as part of the escape.
  Caso casos[] = {
      {"EPSON TM-T20X", true},
      {"xTM-T20", false},
      {"Termica-80", true},
      {"TÉRMICA 80", true},
      {"térmica", true},
      {"TERMICA", true},
      {"Impressora i9", true},
      {"Impressorai9", false},
      {"Elgin", true},
      {"i7-2", true},
      {"Microsoft Print to PDF", false},
      {"PDF", false},
      {"MP-4200 TH", true},
      {"MP-X", false},
      {"POS-58", true},
      {"pos80", true},
      {"POS_80", false},
      {"Bematech", true},
      {"DARUMA DR800", true},
      {"sweda si-300", true},
      {"Tanca TP-650", true},
      {"Epson T20", true},
      {"EpsonT20", false},
      {"Receipt printer", true},
      {"Thermal", true},
      {"\\\\CAIXA2\\Bematech MP-4200", true},
      {"laser_tm-x", false},
      {"laser tm-x", true},
      {"a\xff"
       "bematech",
       true},
      {"i9x", false},
      {"_i9", false},
  };
  for (auto& c : casos) EXPECT_EQ(Classificar(c.nome), c.cupom) << c.nome;
}

TEST(Impressoras, OrdemRedeECitacao) {
  // "A" and "a" are equal once lower-cased, so they must come out in input order, A first. The
  // default "z" goes ahead of both.
  std::vector<Impressora> l = {{"b"}, {"A"}, {"z", true}, {"a"}};
  Ordenar(l);
  std::vector<std::string> nomes;
  for (auto& i : l) nomes.push_back(i.nome);
  EXPECT_EQ(nomes, (std::vector<std::string>{"z", "A", "a", "b"}));

  EXPECT_TRUE(UriDeOutroComputador("ipp://impressora.invalid/ipp/print"));
  EXPECT_TRUE(UriDeOutroComputador("IPPS://u@10.0.0.5:631/printers/x"));
  EXPECT_TRUE(UriDeOutroComputador("smb://servidor/Bematech"));
  EXPECT_TRUE(UriDeOutroComputador("http://[fe80::1]:631/x"));
  EXPECT_FALSE(UriDeOutroComputador("ipp://localhost/printers/x"));
  EXPECT_FALSE(UriDeOutroComputador("ipp://127.0.0.1:631/printers/x"));
  // A raw socket address and a USB device are printers themselves, not queues on another computer,
  // so neither counts.
  EXPECT_FALSE(UriDeOutroComputador("socket://192.168.0.50:9100"));
  EXPECT_FALSE(UriDeOutroComputador("usb://EPSON/TM-T20"));

  EXPECT_EQ(Citar("Termica-80"), "\"Termica-80\"");
  EXPECT_EQ(Citar("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
}

// Receipts and the drawer through a real scheduler, with the capture backend standing in
// for the printer.
class CupsReal : public ::testing::Test {
 protected:
  // Starting the scheduler once for the suite means tests share it, and isolation rests on the
  // cleanup in SetUp. The fixture owns the pointer and deletes it in TearDownTestSuite.
  static void SetUpTestSuite() { cups_ = new CupsPrivado(); }
  static void TearDownTestSuite() {
    delete cups_;
    cups_ = nullptr;
    CupsPrivado::Reapontar();
  }
  // Clearing the captures makes jobs[0] the first job of the current test. The configuration
  // folder variable points into this test's own temporary folder.
  void SetUp() override {
    CupsPrivado::Reapontar();
    cups_->RemoverTodasAsFilas();
    cups_->LimparCapturas();
    env_.Definir("XDG_CONFIG_HOME", tmp_.Caminho());
    env_.Definir("TZ", "America/Sao_Paulo");
    // localtime_r isn't required to re-read TZ, so tzset must follow the change for the new zone
    // to apply.
    tzset();
  }
  void TearDown() override {
    env_.Definir("TZ", std::nullopt);
    tzset();
  }
  // A failed ASSERT here returns from this helper alone; the calling test carries on, already
  // marked as failed.
  void Configurar(const std::string& impressora, int colunas) {
    ASSERT_TRUE(app_.Chamar("SalvarImpressora", json{impressora, colunas}, {}).ok);
  }
  // A constant clock keeps times in the golden files stable. This instant falls at 18:04:05 UTC,
  // which is 15:04:05 at three hours behind.
  static cupom::Instante Relogio() { return cupom::Instante(std::chrono::seconds(1797530645)); }
  static std::string Golden(const std::string& nome) {
    return desktop_teste::LerArquivo(std::string(TIVRA_DESKTOP_TESTDATA) + "/cupom/testdata/golden/" + nome);
  }

  // Being inline, the static member needs no separate definition outside the class.
  static inline CupsPrivado* cups_ = nullptr;
  desktop_teste::PastaTemporaria tmp_;
  desktop_teste::Variaveis env_;
  // Members are built before SetUp runs, so the environment set there can affect the application's
  // later calls but not its construction. The real spooler is plugged in, and the clock is the one
  // replaced part.
  app::App app_{[] {
    app::Dependencias d;
    d.spooler = &SpoolerDoSistema();
    d.relogio = Relogio;
    return d;
  }()};
};

TEST_F(CupsReal, GavetaEnviaExatamenteOPulsoComSeuTitulo) {
  cups_->CriarFila("Termica-80");
  Configurar("Termica-80", 42);
  auto r = app_.Chamar("AbrirGaveta", json::array(), {});
  ASSERT_TRUE(r.ok) << r.erro;
  auto jobs = cups_->Capturados(1);
  ASSERT_EQ(jobs.size(), 1u);
  // Pin 0, then 0x19 = 25 and 0xfa = 250 in units of 2 ms: 50 ms on and 500 ms off. The s suffix
  // keeps the NUL in the third byte.
  EXPECT_EQ(jobs[0].bytes, "\x1b\x70\x00\x19\xfa"s);
  EXPECT_EQ(jobs[0].titulo, "Tivra - gaveta");
}

TEST_F(CupsReal, PaginaDeTesteEDanfeChegamComoNoArquivo) {
  cups_->CriarFila("Termica-80");
  // Printer and width are passed in the call, so the test page works here before any printer has
  // been saved.
  auto r = app_.Chamar("ImprimirTeste", json{"Termica-80", 42}, {});
  ASSERT_TRUE(r.ok) << r.erro;
  auto jobs = cups_->Capturados(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].titulo, "Tivra - teste");
  // Comparing inside EXPECT_TRUE keeps a mismatch from dumping both binary receipts into the test
  // output.
  EXPECT_TRUE(jobs[0].bytes == Golden("teste-42.bin"));

  // 40 columns in the file print at 48.
  Configurar("Termica-80", 40);
  auto danfe =
      json::parse(desktop_teste::LerArquivo(std::string(TIVRA_DESKTOP_TESTDATA) + "/cupom/testdata/danfe.json"));
  r = app_.Chamar("ImprimirDanfe", json::array({danfe}), {});
  ASSERT_TRUE(r.ok) << r.erro;
  // The count includes the earlier test page, which is why the DANFE is looked up at index 1.
  jobs = cups_->Capturados(2);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[1].titulo, "NFC-e 1234");
  EXPECT_TRUE(jobs[1].bytes == Golden("danfe-48.bin"));
}

TEST_F(CupsReal, OsOutrosCuponsLevamSeusTitulos) {
  cups_->CriarFila("Termica-80");
  Configurar("Termica-80", 32);
  // The inner list of pairs becomes a JSON object and the outer braces make the array of
  // arguments, here with a single record.
  ASSERT_TRUE(app_.Chamar("ImprimirComprovante", json{{{"numero", "587"}, {"total", "1"}}}, {}).ok);
  ASSERT_TRUE(app_.Chamar("ImprimirFechamento", json{{{"caixa", "Caixa 02"}}}, {}).ok);
  ASSERT_TRUE(app_.Chamar("ImprimirPix", json{{{"codigo", "000201"}, {"valor", "5"}}}, {}).ok);
  auto jobs = cups_->Capturados(3);
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].titulo, "Comprovante 587");
  EXPECT_EQ(jobs[1].titulo, "Fechamento Caixa 02");
  EXPECT_EQ(jobs[2].titulo, "Pix");
  EXPECT_TRUE(jobs[2].bytes.starts_with("\x1b\x40\x1b\x74\x10"));
  // A record of the wrong shape prints nothing.
  auto r = app_.Chamar("ImprimirPix", json{{{"valor", 5}}}, {});
  // The amount is the number 5 where the successful call sent the string "5", and the error has to
  // name the offending field.
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.erro.find("\"valor\""), std::string::npos) << r.erro;
}

// The saved choice outlives the queue, so the failure appears when the job is sent, at the lookup
// by name.
TEST_F(CupsReal, FilaRemovidaDepoisDeEscolhida) {
  cups_->CriarFila("Termica-80");
  Configurar("Termica-80", 48);
  cups_->RemoverFila("Termica-80");
  auto r = app_.Chamar("AbrirGaveta", json::array(), {});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.erro.starts_with("a impressora \"Termica-80\" não foi encontrada ou não está acessível: ")) << r.erro;
  // The strict comparison proves that some reason from CUPS follows the fixed prefix.
  EXPECT_GT(r.erro.size(), std::strlen("a impressora \"Termica-80\" não foi encontrada ou não está acessível: "));
}

// Covers the ways a request ends before a job is created: no printer saved, a stop already
// requested, and an empty document.
TEST_F(CupsReal, SemImpressoraOuComJanelaFechandoNadaEhEnviado) {
  cups_->CriarFila("Termica-80");
  auto r = app_.Chamar("AbrirGaveta", json::array(), {});
  EXPECT_EQ(r.erro, "nenhuma impressora de cupom escolhida: defina em Configurações → Sistema");
  r = app_.Chamar("ImprimirPix", json{json::object()}, {});
  EXPECT_EQ(r.erro, "nenhuma impressora de cupom escolhida: defina em Configurações → Sistema");

  Configurar("Termica-80", 48);
  std::stop_source janela;
  janela.request_stop();
  r = app_.Chamar("AbrirGaveta", json::array(), janela.get_token());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.erro, "context canceled");
  EXPECT_THROW(SpoolerDoSistema().EnviarBruto("Termica-80", "x", ""), ErroDeImpressao);
  // A job sent afterwards is the first the printer sees.
  ASSERT_TRUE(app_.Chamar("AbrirGaveta", json::array(), {}).ok);
  auto jobs = cups_->Capturados(1);
  // Exactly one job shows that none of the rejected attempts above reached the printer.
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].bytes, gaveta::kPulso);
}

TEST_F(CupsReal, ListaPadraoPrimeiroERedeDeOutroComputador) {
  auto r = app_.Chamar("ListarImpressoras", json::array(), {});
  ASSERT_TRUE(r.ok) << r.erro;
  // A running scheduler without queues gives an empty array, unlike an unreachable one, which is
  // an error.
  EXPECT_EQ(r.valor, json::array());

  cups_->CriarFila("b");
  cups_->CriarFila("A");
  cups_->CriarFila("z");
  // The .invalid domain is reserved and never resolves, so the remote flag has to come from the
  // URI text.
  cups_->CriarFilaComUri("Bematech-Balcao", "ipp://impressora.invalid/ipp/print");
  ASSERT_EQ(cups_->Comando("lpadmin -d z"), 0);
  r = app_.Chamar("ListarImpressoras", json::array(), {});
  ASSERT_TRUE(r.ok) << r.erro;
  // The default z leads, then the names in lower-case order; "b" precedes "bematech-balcao"
  // because it is a prefix of it.
  EXPECT_EQ(r.valor, json::parse(R"([
    {"nome":"z","padrao":true,"rede":false,"cupom":false},
    {"nome":"A","padrao":false,"rede":false,"cupom":false},
    {"nome":"b","padrao":false,"rede":false,"cupom":false},
    {"nome":"Bematech-Balcao","padrao":false,"rede":true,"cupom":true}])"));
}

TEST_F(CupsReal, SemAgendadorAListaFalha) {
  desktop_teste::Variaveis env;
  // Names a socket in the temporary folder that nothing listens on, so the listing must report a
  // failed connection instead of an empty list.
  env.Definir("CUPS_SERVER", tmp_.Caminho() + "/nenhum.sock");
  CupsPrivado::Reapontar();
  auto r = app_.Chamar("ListarImpressoras", json::array(), {});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.erro.starts_with("não foi possível consultar as impressoras: ")) << r.erro;
}

}  // namespace
}  // namespace tivra::impressao
