// The real window under Xvfb: the self-test mode runs a script in the page, which reaches
// every bound method through window.tivra, against a private cupsd.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "ambiente.h"
#include "app/app.h"
#include "backup/backup.h"
#include "cupom/cupom.h"
#include "cups.h"
#include "gaveta/gaveta.h"
#include "impressao/render.h"
#include "testsupport/atualizacao_falsa.h"
#include "testsupport/filho.h"
#include "testsupport/google_falso.h"
#include "testsupport/prerequisito.h"
#include "testsupport/servidor.h"

namespace tivra::janela {
namespace {

namespace fs = std::filesystem;
using desktop_teste::GravarArquivo;
using desktop_teste::LerArquivo;
using nlohmann::json;

struct Saida {
  // Stays -1 when the run did not end by a normal exit.
  int codigo = -1;
  std::string out, err;
};

// Runs tivra with `args` under xvfb-run (or with no display at all).
Saida Rodar(const std::string& pasta, const std::string& args, bool tela = true) {
  // Each run in the same folder overwrites the output files of the one before, which is why the
  // texts are read into Saida before returning.
  std::string out = pasta + "/out.txt", err = pasta + "/err.txt";
  // GSETTINGS_BACKEND=memory keeps the run away from the desktop settings stored for the user.
  std::string linha = "ASAN_OPTIONS=detect_leaks=0 GSETTINGS_BACKEND=memory ";
  if (tela)
    linha += "xvfb-run -a -s '-screen 0 1280x800x24' ";
  else
    linha += "env -u DISPLAY -u WAYLAND_DISPLAY ";
  // `args` goes into the shell line as written, so callers put paths in single quotes themselves.
  linha += std::string("'") + TIVRA_EXE + "' " + args + " >'" + out + "' 2>'" + err + "'";
  int st = std::system(linha.c_str());
  Saida s;
  // std::system returns a wait status, not an exit code, so the code has to be extracted from it.
  s.codigo = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  s.out = LerArquivo(out);
  s.err = LerArquivo(err);
  return s;
}

// Whether `nome` is an executable in one of PATH's folders.
bool NoPath(const std::string& nome) {
  const char* path = std::getenv("PATH");
  // An unset PATH is read as empty and finds nothing; empty entries between colons are skipped
  // instead of meaning the current folder.
  std::stringstream pastas(path ? path : "");
  for (std::string p; std::getline(pastas, p, ':');)
    if (!p.empty() && ::access((p + "/" + nome).c_str(), X_OK) == 0) return true;
  return false;
}

class Janela : public ::testing::Test {
 protected:
  void SetUp() override {
    TIVRA_EXIGIR(NoPath("xvfb-run") && NoPath("Xvfb"), "xvfb-run ou Xvfb fora do PATH (pacote xvfb)");
    env_.Definir("XDG_CONFIG_HOME", tmp_.Caminho() + "/cfg");
    env_.Definir("TIVRA_SISTEMA", tmp_.Caminho() + "/sistema");
    env_.Definir("TMPDIR", tmp_.Caminho());
    fs::create_directories(tmp_.Caminho() + "/sistema");
    GravarArquivo(tmp_.Caminho() + "/sistema/maquina.json", R"({"papel":"servidor","servidor":"127.0.0.1"})");
  }
  std::string Roteiro(const json& p, const std::string& corpo) {
    std::string caminho = tmp_.Caminho() + "/roteiro.js";
    // The parameters become the constant P at the top of the script, so test values reach the page
    // without being pasted into the code. There is one file per test: a second call replaces the
    // first script.
    GravarArquivo(caminho, "const P = " + p.dump() + ";\n" + corpo);
    return caminho;
  }
  // A window script that works in the interface, after the shared helpers and the login.
  static std::string NaInterface(const std::string& roteiro) {
    // The two files are joined into one function body, so the second can use what the first
    // declares and starts when it has finished its awaits.
    return LerArquivo(TIVRA_JANELA_TESTDATA "/na_interface.js") + LerArquivo(TIVRA_JANELA_TESTDATA "/" + roteiro);
  }
  desktop_teste::PastaTemporaria tmp_;
  desktop_teste::Variaveis env_;
};

json Dados(const std::string& nome) {
  return json::parse(LerArquivo(std::string(TIVRA_DESKTOP_TESTDATA) + "/cupom/testdata/" + nome));
}

TEST_F(Janela, TodosOsMetodosPelaPonte) {
  desktop_teste::CupsPrivado cups;
  cups.CriarFila("Termica");
  std::string bkp = tmp_.Caminho() + "/bkp", escolhido = tmp_.Caminho() + "/escolhido";
  fs::create_directories(bkp);
  // Ten daily dumps of 1 to 10 bytes. The day is padded to two digits so that names sort by date,
  // with day 10 as the newest.
  for (int d = 1; d <= 10; ++d)
    GravarArquivo(bkp + "/tivra-2026-02-" + (d < 10 ? "0" : "") + std::to_string(d) + ".dump", std::string(d, 'd'));
  json p = {{"danfe", Dados("danfe.json")},
            {"comprovante", Dados("comprovante.json")},
            {"fechamento", Dados("fechamento.json")},
            {"pix", Dados("pix.json")},
            {"bkp", bkp},
            {"ultimo", bkp + "/tivra-2026-02-10.dump"}};
  std::string artefato = std::string(TIVRA_ARTEFATOS) + "/janela.png";
  fs::create_directories(TIVRA_ARTEFATOS);
  // The printed test page carries the time, so the run is bracketed by two instants in whole
  // seconds; the page is later rebuilt for each second between them.
  auto antes = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // The dialog answers with a path without extension. The results below show ".pdf" and ".zip"
  // added when saving, while choosing a folder returns it unchanged.
  auto s = Rodar(tmp_.Caminho(), "--roteiro '" + Roteiro(p, LerArquivo(TIVRA_JANELA_TESTDATA "/metodos.js")) +
                                     "' --dialogo '" + escolhido + "' --captura '" + artefato + "'");
  auto depois = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  ASSERT_EQ(s.codigo, 0) << s.err;
  json r = json::parse(s.out);

  // Names and order both count: the object seen in the page has to list its methods exactly as
  // app::Metodos does.
  json nomes = json::array();
  for (auto m : app::Metodos()) nomes.push_back(m);
  EXPECT_EQ(r["nomes"], nomes);
  EXPECT_EQ(r["ler"]["ok"]["papel"], "servidor");
  EXPECT_EQ(r["ler"]["ok"]["servidor"], "http://127.0.0.1");
  EXPECT_EQ(r["servidor"], json({{"ok", "http://192.168.0.10:9090"}}));
  // Methods without a result must still resolve, with null, after the round trip through JSON
  // text.
  for (const char* k : {"modulos", "impressora", "gaveta", "danfe", "comprovante", "fechamento", "pix", "teste",
                        "esquecer", "cancelar"})
    EXPECT_EQ(r[k], json({{"ok", nullptr}})) << k << ": " << r[k];
  ASSERT_TRUE(r["listar"]["ok"].is_array()) << r["listar"];
  EXPECT_EQ(r["listar"]["ok"][0]["nome"], "Termica");
  // Arguments of the wrong type come back as a rejection with a readable message: here a number
  // where the Pix data needs text, and further down a number in place of the PDF's content.
  EXPECT_EQ(r["pixNumero"], json({{"erro", "dados inválidos: o campo \"valor\" deveria ser texto"}}));
  EXPECT_EQ(r["pdf"], json({{"ok", escolhido + ".pdf"}}));
  EXPECT_EQ(LerArquivo(escolhido + ".pdf"), "%PDF-1.4\n%fim\n");
  struct stat st {};
  ASSERT_EQ(::stat((escolhido + ".pdf").c_str(), &st), 0);
  // The saved PDF is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(r["pdfTexto"], json({{"erro", "o conteúdo recebido não é um PDF"}}));
  EXPECT_EQ(r["pdfNumero"], json({{"erro", "SalvarPDF: o argumento 2 deveria ser texto"}}));
  EXPECT_EQ(r["zip"], json({{"ok", escolhido + ".zip"}}));
  EXPECT_EQ(r["escolher"], json({{"ok", escolhido}}));
  EXPECT_EQ(r["espelhar"]["ok"]["nesta_maquina"], true);
  EXPECT_EQ(r["espelhar"]["ok"]["pasta"], escolhido);
  // Seven of the ten dumps are copied, newest first.
  ASSERT_EQ(r["espelhar"]["ok"]["copiados"].size(), 7u) << r["espelhar"];
  EXPECT_EQ(r["espelhar"]["ok"]["copiados"][0], "tivra-2026-02-10.dump");
  EXPECT_EQ(r["existe"], json({{"ok", true}}));
  EXPECT_EQ(r["naoExiste"], json({{"ok", false}}));
  EXPECT_EQ(r["lerDepois"]["ok"]["pasta_de_backup"], "");
  EXPECT_EQ(r["lerDepois"]["ok"]["modulos"], json({"/pdv", "/caixa"}));
  EXPECT_EQ(r["enderecos"]["ok"]["porta"], 9090);
  EXPECT_EQ(r["info"],
            json({{"ok", {{"sistema_operacional", "linux"}, {"arquitetura", "amd64"}, {"versao", "1.0.14"}}}}));
  EXPECT_EQ(r["atualizar"], json({{"erro", "a atualização automática ainda não está disponível neste computador"}}));
  // These come from the self-test updater: four progress events, all delivered to the page
  // although the call is then rejected.
  ASSERT_EQ(r["eventos"].size(), 4u) << r["eventos"];
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(r["eventos"][i]["recebido"], 1000 * (i + 1));
  EXPECT_EQ(r["eventos"][3]["recebido"], r["eventos"][3]["total"]);
  EXPECT_EQ(r["aguardar"], json({{"ok", {{"codigo", "c"}, {"estado", "e"}, {"erro", ""}}}}));

  // Six jobs: the pulse, four receipts and the test page, each byte-exact.
  auto jobs = cups.Capturados(6);
  ASSERT_EQ(jobs.size(), 6u);
  EXPECT_EQ(jobs[0].bytes, gaveta::kPulso);
  bool paginaIgual = false;
  // Tries each second of the run and passes when one of them reproduces the job byte for byte; the
  // remaining content has no freedom at all.
  for (auto t = antes; t <= depois; t += std::chrono::seconds(1))
    paginaIgual |= jobs[5].bytes == cupom::PaginaDeTeste("Termica", 48, [t] { return t; });
  EXPECT_TRUE(paginaIgual);

  // The artefact: a 1280×800 PNG (width and height in the IHDR chunk).
  std::string png = LerArquivo(artefato);
  // Signature (8 bytes), chunk length (4), chunk type (4), width (4) and height (4) make 24, so
  // the reads at offsets 16 and 20 stay inside the file.
  ASSERT_GT(png.size(), 24u);
  // PNG stores numbers with the high byte first: 00 00 05 00 is 5 * 256 = 1280 and 00 00 03 20 is
  // 3 * 256 + 32 = 800. The casts keep a byte of 0x80 or more from turning negative before the
  // shift.
  auto be32 = [&](size_t o) {
    return (static_cast<unsigned char>(png[o]) << 24) | (static_cast<unsigned char>(png[o + 1]) << 16) |
           (static_cast<unsigned char>(png[o + 2]) << 8) | static_cast<unsigned char>(png[o + 3]);
  };
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(be32(16), 1280);
  EXPECT_EQ(be32(20), 800);
}

TEST_F(Janela, DialogoCanceladoEPaginaDeFora) {
  // Both calls must resolve to an empty string when the dialog is cancelled; a rejection would end
  // the script and give exit code 1.
  auto s = Rodar(tmp_.Caminho(), "--roteiro '" + Roteiro(json::object(), R"(
    return [await window.tivra.SalvarPDF("a", btoa("%PDF-1")), await window.tivra.EscolherPastaDeBackup()];
  )") + "' --dialogo cancelar");
  ASSERT_EQ(s.codigo, 0) << s.err;
  EXPECT_EQ(json::parse(s.out), json({"", ""}));
  // A rejected script fails the run.
  s = Rodar(tmp_.Caminho(), "--roteiro '" + Roteiro(json::object(), "throw new Error('quebrou');") + "'");
  EXPECT_EQ(s.codigo, 1);
  // The text of the script's own error has to reach stderr through AoTerminarRoteiro.
  EXPECT_NE(s.err.find("quebrou"), std::string::npos) << s.err;
}

TEST_F(Janela, PapeisDaLinhaDeComando) {
  // "Instalacao" is not "instalacao": it opens the terminal window.
  auto s = Rodar(tmp_.Caminho(), "Instalacao --roteiro '" + Roteiro(json::object(), "return location.href;") + "'");
  EXPECT_EQ(s.codigo, 0) << s.err;
  // The script's return value is printed as JSON, hence the quotes around the address and the
  // single line break after it.
  EXPECT_EQ(s.out, "\"tivra://app/\"\n");
  // Runs without a display: printing the version must not depend on GTK starting.
  s = Rodar(tmp_.Caminho(), "versao", false);
  EXPECT_EQ(s.codigo, 0);
  EXPECT_EQ(s.out, "Tivra 1.0.14 (production)\n");
  // The installer's words reach the installer (which needs no display): its errors end in
  // one "ERRO:" line; the installation window wants -pasta.
  for (const char* c : {"preparar -papel caixa", "parar -x", "remover -porta x"}) {
    // Each of these lines carries an argument the installer rejects, and with no display the
    // message also shows that no window was attempted first.
    s = Rodar(tmp_.Caminho(), c, false);
    EXPECT_EQ(s.codigo, 1) << c;
    EXPECT_NE(s.err.find("ERRO: "), std::string::npos) << c << ": " << s.err;
    EXPECT_TRUE(s.err.ends_with("\n")) << s.err;
  }
  // Exit code 2 marks a wrong command line; failures while running give 1.
  EXPECT_EQ(Rodar(tmp_.Caminho(), "instalacao", false).codigo, 2);
  // No arguments means the terminal window, and Executar throws at gtk_init_check because there is
  // no display.
  s = Rodar(tmp_.Caminho(), "", false);
  EXPECT_EQ(s.codigo, 1);
  EXPECT_EQ(s.err.rfind("Erro ao iniciar o aplicativo: ", 0), 0u) << s.err;
  // migrar reads $TIVRA_SISTEMA/tivra.conf: a missing file is an error line, exit 1.
  s = Rodar(tmp_.Caminho(), "migrar", false);
  EXPECT_EQ(s.codigo, 1);
  EXPECT_EQ(s.err.rfind("ERRO: ", 0), 0u) << s.err;
}

// A real API server on loopback with its own database, for the section inside the window.
class ServidorReal {
 public:
  // Creates the database, migrates it and starts the server, in that order. A failed step returns
  // early with pronto_ still false, so a test must check Pronto() before using the server.
  // Whatever was created by then is removed by the destructor.
  ServidorReal(const std::string& pasta, const std::string& backups, const std::string& extra = "") {
    const char* host = std::getenv("TIVRA_TEST_PGHOST");
    const char* porta = std::getenv("TIVRA_TEST_PGPORT");
    // Without a test PostgreSQL nothing is started, and the empty name and negative pid leave the
    // destructor with nothing to do.
    if (!host || !porta) return;
    // The process id keeps two test programs running at once from sharing a database. Servers made
    // one after another in this process reuse the name, which is why it is dropped first.
    banco_ = "tivra_janela_" + std::to_string(::getpid());
    pg_ = std::string("psql -h ") + host + " -p " + porta + " -U postgres -qAt ";
    // Two -c options make psql send two separate commands; PostgreSQL refuses to create or drop a
    // database inside a transaction block.
    if (std::system((pg_ + "-c 'DROP DATABASE IF EXISTS " + banco_ + "' -c 'CREATE DATABASE " + banco_ + "' >/dev/null")
                        .c_str()) != 0)
      return;
    int portaApi = testsupport::PortaLivre();
    api_ = "http://127.0.0.1:" + std::to_string(portaApi);
    std::string cd = "cd '" + pasta + "' && ";
    std::string env = "env -u TIVRA_CONFIG APP_ENV=development APP_PORT=" + std::to_string(portaApi) +
                      " DATABASE_HOST=" + host + " DATABASE_PORT=" + porta + " DATABASE_NAME=" + banco_ +
                      " DATABASE_USER=postgres JWT_SECRET=" + std::string(64, 'a') +
                      " CORS_ALLOWED_ORIGINS=tivra://app BACKUP_DIR='" + backups +
                      "' LOOKUP_ENABLED=false LOG_LEVEL=warn APP_RATE_LIMIT=100000 ASAN_OPTIONS=detect_leaks=0 " +
                      extra + " ";
    // Waits for the migrations to end before the server starts. This command creates the log and
    // the next one appends to it, so a failure message shows both.
    if (std::system((cd + env + "'" TIVRA_SERVIDOR "' migrate-up >servidor.log 2>&1").c_str()) != 0) return;
    // A child of this thread (the shell becomes the server), so that it dies with the test
    // process however that ends: a background job of std::system's shell would outlive it.
    std::vector<std::string> ambiente;
    for (char** e = environ; *e; ++e) ambiente.emplace_back(*e);
    // exec replaces the shell with the server, so pid_ is the server itself and the signals in the
    // destructor reach it directly.
    pid_ = testsupport::IniciarProcesso(
        {"/bin/sh", "-c", cd + "exec " + env + "'" TIVRA_SERVIDOR "' serve >>servidor.log 2>&1"}, ambiente);
    httplib::Client c(api_);
    c.set_connection_timeout(1);
    c.set_read_timeout(5);
    // Up to 300 attempts, 100 ms apart: about 30 seconds when connections are refused at once. A
    // refused connection gives an empty result, which counts as not ready yet.
    for (int i = 0; i < 300 && !pronto_; ++i) {
      auto r = c.Get("/health");
      pronto_ = r && r->status == 200;
      if (!pronto_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~ServidorReal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // The server gets 250 waits of 100 ms, 25 seconds, to stop by itself before it is killed.
      // waitpid also reaps it, so no zombie stays behind.
      bool saiu = false;
      for (int i = 0; i < 250 && !(saiu = ::waitpid(pid_, nullptr, WNOHANG) != 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!saiu) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    // Comes after the server has gone; FORCE closes connections that still linger, which would
    // otherwise make the drop fail.
    if (!banco_.empty())
      std::system((pg_ + "-c 'DROP DATABASE IF EXISTS " + banco_ + " WITH (FORCE)' >/dev/null").c_str());
  }
  // True once /health has answered 200 during construction; it does not follow what happens to the
  // server later.
  bool Pronto() const { return pronto_; }
  const std::string& API() const { return api_; }
  // The shop's first company and its administrator lia / Janela2024.
  httplib::Result CriarLoja() const {
    // Meant for a database that is still empty, as the constructor leaves it; tests expect status
    // 201 and then log in with this user.
    httplib::Client c(api_);
    return c.Post("/api/v1/setup",
                  R"({"empresa":{"cnpj":"11.222.333/0001-81","razao_social":"Padaria Aurora Ltda","uf":"SP",)"
                  R"("email":"contato@aurora.com.br"},"administrador":{"nome":"Lia Aurora","username":"lia",)"
                  R"("senha":"Janela2024"}})",
                  "application/json");
  }

 private:
  std::string banco_, pg_, api_;
  pid_t pid_ = -1;
  bool pronto_ = false;
};

// Removes each line holding a date and time between two bars and gives the others back with a line
// break after each. Two prints of the same page made at different moments then compare equal.
std::string SemLinhaDeHora(const std::string& texto) {
  static const std::regex hora(R"(\|\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2}\|)");
  std::istringstream in(texto);
  std::string linha, r;
  while (std::getline(in, linha))
    if (!std::regex_search(linha, hora)) r += linha + "\n";
  return r;
}

TEST_F(Janela, SecaoSistemaNaJanela) {
  std::string backups = tmp_.Caminho() + "/bkp", pendrive = tmp_.Caminho() + "/pendrive";
  fs::create_directories(backups);
  // Ten dumps ending today (by UTC, which also covers the server's day): the daily request
  // finds today's and runs no pg_dump.
  auto hoje = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  // Steps back one day at a time from today. The padded date keeps name order equal to date order,
  // and the size 1000 + i differs for each file.
  for (int i = 0; i < 10; ++i) {
    std::chrono::year_month_day d{hoje - std::chrono::days(i)};
    char nome[40];
    std::snprintf(nome, sizeof nome, "tivra-%04d-%02u-%02u.dump", static_cast<int>(d.year()),
                  static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
    GravarArquivo(backups + "/" + nome, std::string(1000 + i, 'b'));
  }
  ServidorReal servidor(tmp_.Caminho(), backups);
  // The server object built above starts nothing when this variable is missing, so testing it
  // afterwards costs nothing.
  TIVRA_EXIGIR(std::getenv("TIVRA_TEST_PGHOST"), "sem PostgreSQL de teste (TIVRA_TEST_PGHOST/PORT)");
  ASSERT_TRUE(servidor.Pronto()) << LerArquivo(tmp_.Caminho() + "/servidor.log");
  // The interface cannot log in until the first company and its administrator exist.
  auto setup = servidor.CriarLoja();
  ASSERT_TRUE(setup && setup->status == 201) << (setup ? setup->body : "sem resposta");

  desktop_teste::CupsPrivado cups;
  cups.CriarFila("Balcao");
  cups.CriarFila("Termica-80");
  cups.CriarFila("Antiga");
  cups.CriarFilaComUri("Escritorio", "ipp://10.0.0.9/printers/escritorio");
  ASSERT_EQ(cups.Comando("lpadmin -d Termica-80"), 0);
  // Removed after being created while the configuration below still names it: this is what brings
  // up the warning about a printer no longer installed. Four queues less one leave the three that
  // the page must list.
  ASSERT_EQ(cups.Comando("lpadmin -x Antiga"), 0);
  fs::create_directories(tmp_.Caminho() + "/cfg/Tivra");
  GravarArquivo(
      tmp_.Caminho() + "/cfg/Tivra/config.json",
      json({{"servidor", servidor.API()}, {"impressora", "Antiga"}, {"colunas_do_cupom", 48}, {"pasta_de_backup", ""}})
          .dump());

  std::string artefato = std::string(TIVRA_ARTEFATOS) + "/sistema-na-janela.png";
  fs::create_directories(TIVRA_ARTEFATOS);
  // The folder given to the dialog stands for a pen drive, and the same path must appear in the
  // backup message.
  auto s = Rodar(tmp_.Caminho(), "--roteiro '" +
                                     Roteiro({{"usuario", "lia"}, {"senha", "Janela2024"}}, NaInterface("sistema.js")) +
                                     "' --dialogo '" + pendrive + "' --captura '" + artefato + "'");
  ASSERT_EQ(s.codigo, 0) << s.err << LerArquivo(tmp_.Caminho() + "/servidor.log");
  json r = json::parse(s.out);
  EXPECT_EQ(r["titulos"], json({"Atualização do sistema", "Endereço para os caixas", "Servidor", "Impressora de cupom",
                                "Módulos deste computador", "Backup", "Diagnóstico"}));
  ASSERT_EQ(r["filas"].size(), 3u) << r["filas"];
  // The system's default queue comes first in the list and is labelled as such, although the
  // configuration names another printer.
  EXPECT_EQ(r["filas"][0].get<std::string>().rfind("Termica-80", 0), 0u) << r["filas"];
  EXPECT_NE(r["filas"][0].get<std::string>().find("padrão do sistema"), std::string::npos) << r["filas"];
  bool rede = false;
  // Looks for the queue by content and not by position, since only the place of the default one is
  // fixed here.
  for (auto& f : r["filas"])
    rede |= f.get<std::string>().rfind("Escritorio", 0) == 0 && f.get<std::string>().find("rede") != std::string::npos;
  EXPECT_TRUE(rede) << r["filas"];
  EXPECT_EQ(r["aviso"], "A impressora escolhida, Antiga, não está mais instalada neste computador.");
  EXPECT_EQ(r["teste"], "Página de teste enviada para Termica-80.");
  // The page's message and the files on disk are checked separately: seven of the ten dumps must
  // really be in the folder.
  EXPECT_EQ(r["backup"], "7 backups copiados para " + pendrive + ".");
  EXPECT_EQ(backup::Dumps(pendrive).size(), 7u);
  EXPECT_NE(r["diagnostico"].get<std::string>().find("linux amd64"), std::string::npos) << r["diagnostico"];

  auto jobs = cups.Capturados(1);
  ASSERT_EQ(jobs.size(), 1u);
  std::string golden = LerArquivo(std::string(TIVRA_DESKTOP_TESTDATA) + "/cupom/testdata/golden/teste-48.txt");
  // The job is rendered to text and compared with the stored page; the line with the time goes
  // from both sides because it changes with each run.
  EXPECT_EQ(SemLinhaDeHora(impressao::RenderizarEscPos(jobs[0].bytes)), SemLinhaDeHora(golden));
}

// The installation window: flags, no display, and the whole conversation with the setup
// program through the files of -pasta, with a screenshot of the final view.
TEST_F(Janela, InstalacaoConversaPelosArquivos) {
  std::string conversa = tmp_.Caminho() + "/conversa";
  fs::create_directories(conversa);
  // A missing -pasta and an unknown flag give 2 even without a display, so the flags are checked
  // before GTK starts. With good flags the missing display is what fails, with 1.
  EXPECT_EQ(Rodar(tmp_.Caminho(), "instalacao -modo instalar", false).codigo, 2);
  EXPECT_EQ(Rodar(tmp_.Caminho(), "instalacao -pasta '" + conversa + "' -x", false).codigo, 2);
  auto semTela = Rodar(tmp_.Caminho(), "instalacao -pasta '" + conversa + "'", false);
  EXPECT_EQ(semTela.codigo, 1) << semTela.err;

  // The setup program: waits for the answer, then two more stages.
  GravarArquivo(conversa + "/progresso.txt", std::string("\xEF\xBB\xBF") + "escolhendo\r\n");
  // Plays the setup program: it waits for the window to write papel.txt, then moves the stage on.
  // The stop request keeps the wait from hanging the test when the window fails before answering.
  std::jthread instalador([conversa](std::stop_token parar) {
    while (!parar.stop_requested() && !fs::exists(conversa + "/papel.txt"))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    GravarArquivo(conversa + "/progresso.txt", "preparando");
    // Holds this stage long enough for the window, which learns of changes from the file, to show
    // its phrase; the script looks for that phrase among those it saw.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    GravarArquivo(conversa + "/progresso.txt", "pronto");
  });
  std::string roteiro = tmp_.Caminho() + "/instalacao.js";
  // Clicks through the choice as a user would and collects the phrases while waiting, because the
  // middle one is gone by the time the final title appears. Each wait has a limit of 30 seconds
  // and names its condition when it fails.
  GravarArquivo(roteiro, R"(
const esperar = async (f, ms = 30000) => {
  const fim = Date.now() + ms;
  while (!f()) { if (Date.now() > fim) throw new Error("esperou demais: " + f); await new Promise((r) => setTimeout(r, 50)); }
};
const $ = (id) => document.getElementById(id);
await esperar(() => !$("escolha").hidden);
$("opTerminal").querySelector("b").click();
$("endereco").value = "  192.168.0.10 ";
$("endereco").dispatchEvent(new Event("input"));
$("instalar").click();
const frases = [];
await esperar(() => { frases.push($("frase").textContent); return $("titulo").textContent === "Tivra instalado"; });
await esperar(() => $("frase").textContent === "Tudo pronto.");
await new Promise((r) => setTimeout(r, 600));  // the bar's transition, for the screenshot
return { detalhe: $("detalhe").textContent, configurando: frases.includes("Configurando a conexão com o servidor…"),
         largura: innerWidth, altura: innerHeight, titulo: document.title };
)");
  fs::create_directories(TIVRA_ARTEFATOS);
  std::string captura = std::string(TIVRA_ARTEFATOS) + "/instalacao.png";
  // An image left by an earlier run would satisfy the check on the PNG signature below.
  fs::remove(captura);
  auto s = Rodar(tmp_.Caminho(), "instalacao -modo instalar -pasta '" + conversa + "' --roteiro '" + roteiro +
                                     "' --captura '" + captura + "'");
  instalador.request_stop();
  ASSERT_EQ(s.codigo, 0) << s.err << s.out;
  json r = json::parse(s.out);
  EXPECT_EQ(r["detalhe"], "Entre com um usuário criado no computador servidor.");
  EXPECT_EQ(r["configurando"], true);
  // The content size matches the window's for "instalar": 580 wide and 580 - 60 = 520 high.
  EXPECT_EQ(r["largura"], 580);
  EXPECT_EQ(r["altura"], 520);
  EXPECT_EQ(r["titulo"], "Instalador do Tivra");
  // The address was typed with spaces around it and has to be written without them.
  EXPECT_EQ(LerArquivo(conversa + "/servidor.txt"), "192.168.0.10");
  EXPECT_EQ(LerArquivo(conversa + "/papel.txt"), "terminal");
  EXPECT_EQ(LerArquivo(captura).substr(0, 8), "\x89PNG\r\n\x1a\n");

  // An update that ends opens the new version by itself and closes, removing progresso.txt.
  std::string aberto = tmp_.Caminho() + "/aberto";
  // Stands for the newly installed program: the file it touches is the proof that it was started.
  std::string app = tmp_.Caminho() + "/app.sh";
  GravarArquivo(app, "#!/bin/sh\ntouch '" + aberto + "'\n");
  chmod(app.c_str(), 0755);
  // The stage is already final when the window opens, so it has to act on the state it finds and
  // not only on a change.
  GravarArquivo(conversa + "/progresso.txt", "pronto");
  // This script never finishes, so the window cannot close through the self-test's normal end. If
  // it did not close by itself, the 60-second limit would end the run with 1, so code 0 below
  // proves that it did.
  GravarArquivo(roteiro, "await new Promise(() => {});");
  s = Rodar(tmp_.Caminho(),
            "instalacao -pasta '" + conversa + "' -de 1.0.13 -app '" + app + "' --roteiro '" + roteiro + "'");
  EXPECT_EQ(s.codigo, 0) << s.err;
  EXPECT_FALSE(fs::exists(conversa + "/progresso.txt"));
  // The started program runs on its own and may finish after the window has gone, so it gets up to
  // 100 * 50 ms = 5 seconds.
  for (int i = 0; i < 100 && !fs::exists(aberto); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(fs::exists(aberto));
}

// Linking the shop's Gmail in the window: the E-mail section asks the real loopback catcher
// for its address, the consent page of the fake Google redirects to it over HTTPS, and the
// linked account then sends a test mail through the fake.
TEST_F(Janela, LigaOGmailPeloRetornoLocal) {
  // Built before the server, whose environment needs its address and its certificate authority.
  testsupport::GoogleFalso google;
  std::string raizes = tmp_.Caminho() + "/raizes-google.pem";
  GravarArquivo(raizes, google.AutoridadePem());
  // The server reaches the fake by an address override and checks its certificate against the file
  // written above; the client id and secret are the ones the fake knows.
  ServidorReal servidor(tmp_.Caminho(), tmp_.Caminho(),
                        std::string("GOOGLE_CLIENT_ID=") + testsupport::GoogleFalso::kClientID +
                            " GOOGLE_CLIENT_SECRET=" + testsupport::GoogleFalso::kClientSecret +
                            " TESTE_GOOGLE_URL=" + google.Base() + " TESTE_RAIZES_TLS='" + raizes +
                            "' FISCAL_ENCRYPTION_KEY=" + std::string(40, 'k'));
  TIVRA_EXIGIR(std::getenv("TIVRA_TEST_PGHOST"), "sem PostgreSQL de teste (TIVRA_TEST_PGHOST/PORT)");
  ASSERT_TRUE(servidor.Pronto()) << LerArquivo(tmp_.Caminho() + "/servidor.log");
  auto setup = servidor.CriarLoja();
  ASSERT_TRUE(setup && setup->status == 201) << (setup ? setup->body : "sem resposta");
  fs::create_directories(tmp_.Caminho() + "/cfg/Tivra");
  GravarArquivo(tmp_.Caminho() + "/cfg/Tivra/config.json", json({{"servidor", servidor.API()}}).dump());
  // The window's browser trusts the fake's test CA as a system root.
  env_.Definir("SSL_CERT_FILE", raizes);

  std::string artefato = std::string(TIVRA_ARTEFATOS) + "/email-na-janela.png";
  fs::create_directories(TIVRA_ARTEFATOS);
  // In this mode NavegadorDoRoteiro stands for the browser, so the consent link is followed by an
  // HTTP client that accepts redirects and no real browser opens.
  auto s = Rodar(tmp_.Caminho(), "--roteiro '" +
                                     Roteiro({{"usuario", "lia"}, {"senha", "Janela2024"}}, NaInterface("email.js")) +
                                     "' --captura '" + artefato + "'");
  ASSERT_EQ(s.codigo, 0) << s.err << LerArquivo(tmp_.Caminho() + "/servidor.log");
  json r = json::parse(s.out);
  EXPECT_EQ(r["ligada"], "Conta ligada. Mande um e-mail de teste para conferir.") << r;
  EXPECT_EQ(r["conta"], "loja.teste@gmail.com · ligada") << r;
  EXPECT_EQ(r["teste"], "E-mail de teste enviado. Confira a caixa de entrada.") << r;

  // The consent page was opened once, with the catcher's own loopback address.
  int consentimentos = 0;
  for (const auto& p : google.Pedidos()) {
    // The fake records its other requests too; only the consent page counts here.
    if (!p.Caminho.starts_with("/o/oauth2/v2/auth")) continue;
    ++consentimentos;
    std::smatch m;
    // The redirect address is percent-encoded inside the query. The captured group is the port,
    // and case is ignored because "%3A" and "%3a" mean the same.
    ASSERT_TRUE(std::regex_search(
        p.Caminho, m, std::regex("redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A(\\d+)%2F", std::regex::icase)))
        << p.Caminho;
    EXPECT_GT(std::stoi(m[1]), 0);
  }
  EXPECT_EQ(consentimentos, 1);
  // One consent must lead to one code exchange; a second call would mean the code was used again.
  EXPECT_EQ(google.Chamadas("/token"), 1);
  auto mensagens = google.Mensagens();
  ASSERT_EQ(mensagens.size(), 1u);
  // The mail is read as the fake received it, so this checks the finished header line and not only
  // what the page reported.
  EXPECT_NE(mensagens[0].find("To: <dono@loja.com>\r\n"), std::string::npos) << mensagens[0];
}

}  // namespace
}  // namespace tivra::janela

namespace tivra::janela {
namespace {

// The whole chain: the fake source publishes, the real server verifies and relays, and the
// window downloads and checks it; --lancador stands in for pkexec.
TEST_F(Janela, AtualizarAgoraBaixaConfereEEntregaAoLancador) {
  // Has to exist before the server, which gets its address and certificate authority through the
  // environment.
  testsupport::FonteDeAtualizacaoFalsa fonte;
  GravarArquivo(tmp_.Caminho() + "/raizes.pem", fonte.AutoridadePem());
  // The server works in a temporary folder of its own, open to its owner only, so what it stores
  // stays apart from the window's download under the test's folder.
  fs::create_directories(tmp_.Caminho() + "/srv-tmp");
  fs::permissions(tmp_.Caminho() + "/srv-tmp", fs::perms::owner_all);
  // The server states version 1.0.14 and the fake publishes 1.1.0, so there is an update to offer.
  ServidorReal servidor(tmp_.Caminho(), tmp_.Caminho(),
                        "APP_VERSION=1.0.14 ATUALIZACAO_URL=" + fonte.Base() + " TESTE_RAIZES_TLS='" + tmp_.Caminho() +
                            "/raizes.pem' TMPDIR='" + tmp_.Caminho() + "/srv-tmp'");
  TIVRA_EXIGIR(std::getenv("TIVRA_TEST_PGHOST"), "sem PostgreSQL de teste (TIVRA_TEST_PGHOST/PORT)");
  ASSERT_TRUE(servidor.Pronto()) << LerArquivo(tmp_.Caminho() + "/servidor.log");
  auto setup = servidor.CriarLoja();
  ASSERT_TRUE(setup && setup->status == 201) << (setup ? setup->body : "sem resposta");
  httplib::Client c(servidor.API());
  // The bridge method takes the API address and an access token as arguments, so the test logs in
  // by itself and the script never has to go through the login screen.
  auto login = c.Post("/api/v1/auth/login", R"({"login":"lia","password":"Janela2024"})", "application/json");
  ASSERT_TRUE(login && login->status == 200);
  std::string token = json::parse(login->body)["data"]["access_token"];

  std::string lancados = tmp_.Caminho() + "/lancados.txt";
  // The script catches a failure and returns it as data, so the run still ends with 0 and the
  // check on "ok" prints the reason together with the events. Giving --lancador makes Executar
  // choose the real updater.
  auto s =
      Rodar(tmp_.Caminho(),
            "--roteiro '" +
                Roteiro({{"api", servidor.API() + "/api/v1"}, {"token", token}},
                        "const eventos = [];\n"
                        "window.addEventListener('atualizacao:progresso', (e) => eventos.push(e.detail));\n"
                        "try { await window.tivra.AtualizarAgora(P.api, P.token); return { ok: true, eventos }; }\n"
                        "catch (e) { return { erro: String(e), eventos }; }\n") +
                "' --lancador '" + lancados + "'");
  ASSERT_EQ(s.codigo, 0) << s.err;
  json r = json::parse(s.out);
  ASSERT_EQ(r.value("ok", false), true) << r;
  std::string inst = fonte.Instalador();
  auto tamanho = static_cast<int64_t>(inst.size());
  // Checked first because the loop below would pass on an empty list and back() needs at least one
  // element.
  ASSERT_FALSE(r["eventos"].empty());
  for (const auto& e : r["eventos"]) EXPECT_EQ(e["total"], tamanho);
  // The last event must report the whole file, or the page's progress would stop short of the end.
  EXPECT_EQ(r["eventos"].back()["recebido"], tamanho);

  // Under TMPDIR, which SetUp points at the test's folder; the file name carries the published
  // version.
  std::string caminho = tmp_.Caminho() + "/tivra-atualizacao/TivraSetup-1.1.0.run";
  // Exactly one line: the launcher was handed the installer once, by its full path.
  EXPECT_EQ(LerArquivo(lancados), caminho + "\n");
  // The bytes crossed the server and the window's download unchanged.
  EXPECT_EQ(LerArquivo(caminho), inst);
  struct stat st {};
  ASSERT_EQ(::stat(caminho.c_str(), &st), 0);
  // The owner may run it and nobody else may read or change it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace tivra::janela
