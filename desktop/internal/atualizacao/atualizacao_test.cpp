#include "atualizacao/atualizacao.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "ambiente.h"
#include "testsupport/api.h"
#include "testsupport/atualizacao_falsa.h"

namespace tivra::atualizacao {
namespace {

namespace fs = std::filesystem;
using desktop_teste::GravarArquivo;
using desktop_teste::LerArquivo;

struct Evento {
  int64_t recebido, total;
  std::chrono::steady_clock::time_point quando;
};

// The default local version lies between the versions used here: 1.1.0 and 1.2.0 count as newer,
// 1.0.2 as older. IntervaloDeAviso stays at its 200 ms default, which the bound in the progress
// test relies on.
OpcoesDeDownload Opcoes(const std::string& local = "1.0.14") {
  OpcoesDeDownload o;
  o.VersaoLocal = local;
  o.Chave = ChaveDaCompilacao();
  return o;
}

// A folder that does not exist gives an empty list, so a refusal that comes before the folder is
// created passes the same check as one that cleaned up after itself.
std::vector<std::string> Arquivos(const std::string& pasta) {
  std::vector<std::string> r;
  if (fs::exists(pasta))
    for (auto& e : fs::directory_iterator(pasta)) r.push_back(e.path().filename().string());
  return r;
}

// The shop's real server relaying the fake source, as a terminal sees it.
class BaixarDoServidor : public testsupport::ComApiReal {
 protected:
  void SetUp() override {
    ::setenv("TMPDIR", tmp_.Caminho().c_str(), 1);
    // Written before the base SetUp starts the server, because Ajustar puts this file's path into
    // the server's configuration.
    GravarArquivo(tmp_.Caminho() + "/raizes.pem", fonte.AutoridadePem());
    ComApiReal::SetUp();
    admin = Token(empresaA, {"companies.update"});
    pasta = tmp_.Caminho() + "/tivra-atualizacao";
  }
  // The server goes down first, so TMPDIR stays redirected for as long as it runs.
  void TearDown() override {
    ComApiReal::TearDown();
    ::unsetenv("TMPDIR");
  }
  void Ajustar(config::Config& c) override {
    c.App.Version = "1.0.14";
    c.Atualizacao.URL = fonte.Base();
    c.Boletos.TesteRaizesTLS = tmp_.Caminho() + "/raizes.pem";
  }
  // Ends with a slash, while ServidorForjado::Api does not: Baixar has to build the same route
  // from both forms.
  std::string Api() const { return "http://127.0.0.1:" + std::to_string(PortaDoServidor()) + "/api/v1/"; }
  std::string Erro(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(sem erro)";
  }

  desktop_teste::PastaTemporaria tmp_;
  testsupport::FonteDeAtualizacaoFalsa fonte;
  std::string admin, pasta;
};

TEST_F(BaixarDoServidor, BaixaConfereEAvisaOProgresso) {
  std::vector<Evento> eventos;
  auto inicio = std::chrono::steady_clock::now();
  auto b = Baixar(
      {}, Api(), admin, pasta,
      [&](int64_t r, int64_t t) {
        eventos.push_back({r, t, std::chrono::steady_clock::now()});
      },
      Opcoes());
  // Taken before the checks, so the elapsed time used for the bound on reports covers the download
  // alone.
  auto fim = std::chrono::steady_clock::now();
  std::string inst = fonte.Instalador();
  EXPECT_EQ(b.Versao, "1.1.0");
  EXPECT_EQ(b.Caminho, pasta + "/TivraSetup-1.1.0.run");
  EXPECT_EQ(LerArquivo(b.Caminho), inst);
  struct stat st {};
  ASSERT_EQ(::stat(b.Caminho.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(pasta.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // One entry means that no partial file is left beside the finished installer.
  EXPECT_EQ(Arquivos(pasta).size(), 1u);

  ASSERT_FALSE(eventos.empty());
  auto tamanho = static_cast<int64_t>(inst.size());
  EXPECT_EQ(eventos.back().recebido, tamanho) << "the last report carries the final count";
  for (size_t i = 0; i < eventos.size(); ++i) {
    EXPECT_EQ(eventos[i].total, tamanho);
    if (i > 0) {
      // Strictly greater: the closing report may not repeat a count that was already reported.
      EXPECT_GT(eventos[i].recebido, eventos[i - 1].recebido);
    }
  }
  // First read, then at most one every 200 ms, plus the final one.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(fim - inicio).count();
  // The division rounds down: a download of 450 ms allows 2 + 2 = 4 reports, one of 150 ms just 2.
  // It is an upper bound because the measured time also includes connecting and checking the file.
  EXPECT_LE(static_cast<long>(eventos.size()), 2 + ms / 200);
}

// The version becomes part of a file name, so characters outside the accepted set are replaced one
// for one: "1.5.0-RC" keeps its digits, dots and hyphen, and R and C each turn into an underscore.
// The null callback also shows that progress is optional.
TEST_F(BaixarDoServidor, NomeSeguroDaVersao) {
  fonte.Ajustar([](auto& a) { a.Versao = "1.5.0-RC"; });
  auto b = Baixar({}, Api(), admin, pasta, nullptr, Opcoes());
  EXPECT_EQ(b.Caminho, pasta + "/TivraSetup-1.5.0-__.run");
}

TEST_F(BaixarDoServidor, RecusasDoServidorEVersaoNaoMaisNova) {
  // The server's own message reaches the person.
  auto semPermissao = Token(empresaA, {"sales.create"});
  // The same route is called directly with the same token, so the expected text is whatever the
  // server really says and need not be repeated here.
  auto r = Chamar("GET", "/api/v1/atualizacao/instalador", semPermissao);
  ASSERT_EQ(r.status, 403);
  EXPECT_EQ(Erro([&] { Baixar({}, Api(), semPermissao, pasta, nullptr, Opcoes()); }),
            r.corpo["error"]["message"].get<std::string>());
  // The same version as this program's is not an update.
  EXPECT_EQ(Erro([&] { Baixar({}, Api(), admin, pasta, nullptr, Opcoes("1.1.0")); }),
            "o instalador oferecido (1.1.0) não é mais novo que esta versão (1.1.0)");
  // Covers both refusals above: neither the 403 nor the equal version may leave a file.
  EXPECT_TRUE(Arquivos(pasta).empty());
  // Nothing is expected to listen on port 1, so the connection itself fails and there is no server
  // message to show.
  EXPECT_EQ(Erro([&] { Baixar({}, "http://127.0.0.1:1/api/v1", admin, pasta, nullptr, Opcoes()); }),
            "não foi possível falar com o servidor da loja");
}

TEST_F(BaixarDoServidor, PastaInseguraERecusada) {
  fs::create_directory(tmp_.Caminho() + "/outra");
  fs::create_directory_symlink(tmp_.Caminho() + "/outra", pasta);
  auto erro = Erro([&] { Baixar({}, Api(), admin, pasta, nullptr, Opcoes()); });
  EXPECT_NE(erro.find("não é segura: é um link"), std::string::npos) << erro;
  // Removes the link and not the folder it points to, so "outra" is still there for the last
  // check.
  fs::remove(pasta);
  fs::create_directory(pasta);
  // Sets mode 0777 explicitly, since the mode given by create_directory is cut down by the umask.
  fs::permissions(pasta, fs::perms::all);
  erro = Erro([&] { Baixar({}, Api(), admin, pasta, nullptr, Opcoes()); });
  EXPECT_NE(erro.find("outros usuários podem gravar"), std::string::npos) << erro;
  EXPECT_TRUE(Arquivos(pasta).empty());
  EXPECT_TRUE(Arquivos(tmp_.Caminho() + "/outra").empty());
}

// A shop server that lies: headers and body as each case wants.
class ServidorForjado : public ::testing::Test {
 protected:
  // The signature covers version, hash and size together, so it is made after all three are set. A
  // test that changes one of them without signing again gets a signature that no longer matches.
  void SetUp() override {
    corpo = std::string(200 * 1024, 'i');
    sha = testsupport::Sha256Hex(corpo);
    versao = "1.2.0";
    tamanho = static_cast<int64_t>(corpo.size());
    assinatura = testsupport::AssinarAtualizacao(versao, sha, tamanho);
    // Runs on the server's thread and reads the fields at the time of each request, under mu, so a
    // test can change the answer without registering the route again.
    srv.Get("/api/v1/atualizacao/instalador", [this](const httplib::Request&, httplib::Response& w) {
      std::lock_guard lk(mu);
      if (status != 200) {
        w.status = status;
        w.set_content(erro, "application/json");
        return;
      }
      w.set_header("X-Tivra-Versao", versao);
      w.set_header("X-Tivra-Sha256", shaAnunciado.empty() ? sha : shaAnunciado);
      w.set_header("X-Tivra-Tamanho", std::to_string(tamanho));
      w.set_header("X-Tivra-Assinatura", assinatura);
      // A copy, because the chunked provider below runs after this handler has returned and
      // released mu.
      std::string c = corpo;
      if (semTamanho) {
        w.set_chunked_content_provider("application/octet-stream", [c](size_t desde, httplib::DataSink& s) {
          // `desde` is the count already sent. The 204800 bytes go out in 13 calls: twelve of
          // 16384 and a last one of 8192, after which done() ends the stream.
          size_t n = std::min<size_t>(16384, c.size() - desde);
          s.write(c.data() + desde, n);
          if (desde + n == c.size()) s.done();
          return true;
        });
      } else {
        w.set_content(c, "application/octet-stream");
      }
    });
    porta = srv.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until stop(), hence the thread. The loop that follows keeps the
    // first request, or an early stop(), from arriving before the server is running.
    t = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // stop() has to come first: it makes the listener return, and join() would wait forever without
  // it.
  void TearDown() override {
    srv.stop();
    t.join();
  }
  std::string Api() const { return "http://127.0.0.1:" + std::to_string(porta) + "/api/v1"; }
  // On failure it also demands an empty download folder. A success leaves the installer there, so
  // a caller must clear the folder before trying a case that should fail.
  std::string Tentar() {
    try {
      Baixar({}, Api(), "tk", tmp_.Caminho() + "/p", nullptr, Opcoes());
    } catch (const std::exception& e) {
      EXPECT_TRUE(Arquivos(tmp_.Caminho() + "/p").empty()) << "nothing of a failed attempt stays";
      return e.what();
    }
    return "(sem erro)";
  }

  desktop_teste::PastaTemporaria tmp_;
  httplib::Server srv;
  std::thread t;
  int porta = 0;
  // Held by the handler while it reads the answer's fields and by the table test while it forges
  // or restores them.
  std::mutex mu;
  std::string corpo, sha, shaAnunciado, versao, assinatura, erro;
  int64_t tamanho = 0;
  int status = 200;
  bool semTamanho = false;
};

TEST_F(ServidorForjado, NadaSemAssinaturaQueConfira) {
  const std::string kSemAssinatura = "o instalador não tem uma assinatura válida do Tivra; nada foi instalado";
  // The untouched answer must be accepted first; otherwise the refusals below could come from a
  // broken setup and not from the forgery.
  EXPECT_EQ(Tentar(), "(sem erro)");
  fs::remove_all(tmp_.Caminho() + "/p");

  // Each case spoils one thing. "corpo trocado" keeps the length, so just the hash can expose it,
  // while "corpo maior" sends 204801 bytes against 204800 signed and is stopped by the count.
  struct Caso {
    const char* nome;
    std::function<void()> forjar;
    std::string esperado;
  } casos[] = {
      {"outro SHA anunciado", [&] { shaAnunciado = std::string(64, 'a'); }, kSemAssinatura},
      {"outra versão anunciada", [&] { versao = "9.0.0"; }, kSemAssinatura},
      {"outro tamanho anunciado", [&] { tamanho += 1; }, kSemAssinatura},
      {"corpo trocado", [&] { corpo[5] = 'x'; }, "o instalador recebido não confere com o publicado; tente de novo"},
      {"corpo maior", [&] { corpo += "x"; },
       "o download foi interrompido: o servidor mandou mais bytes que o assinado"},
      {"sem versão", [&] { versao = ""; }, "o servidor da loja não informou a versão e o SHA-256 do instalador"},
      {"versão antiga assinada",
       [&] {
         // Signed again, so the signature is valid and the version check alone refuses it. Parts
         // compare as numbers: 2 is less than 14, although as text "1.0.2" would sort after
         // "1.0.14".
         versao = "1.0.2";
         assinatura = testsupport::AssinarAtualizacao(versao, sha, tamanho);
       },
       "o instalador oferecido (1.0.2) não é mais novo que esta versão (1.0.14)"},
      {"erro não JSON", [&] { status = 500, erro = "<html>falhou</html>"; }, "o servidor da loja respondeu 500"},
      {"erro sem mensagem", [&] { status = 404, erro = R"({"success":false,"error":{"code":"X"}})"; },
       "o servidor da loja respondeu 404"},
      {"erro longo demais",
       [&] {
         // Well-formed JSON with a message, yet the generic text is expected: an error answer this
         // long is not searched for one.
         status = 502;
         erro = R"({"success":false,"error":{"message":"m","x":")" + std::string(70000, 'a') + "\"}}";
       },
       "o servidor da loja respondeu 502"},
      {"erro com mensagem", [&] { status = 409, erro = R"({"success":false,"error":{"message":"Não agora"}})"; },
       "Não agora"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::string corpoOriginal = corpo, versaoOriginal = versao, assinaturaOriginal = assinatura;
    int64_t tamanhoOriginal = tamanho;
    {
      // Released at the end of this block, because the handler needs mu to answer; holding it
      // during Tentar would leave both sides waiting.
      std::lock_guard lk(mu);
      c.forjar();
    }
    EXPECT_EQ(Tentar(), c.esperado);
    std::lock_guard lk(mu);
    corpo = corpoOriginal, versao = versaoOriginal, assinatura = assinaturaOriginal, tamanho = tamanhoOriginal;
    // `erro` may keep its old text, since the handler reads it just when status is not 200.
    shaAnunciado.clear(), status = 200;
  }
}

// The total comes from Content-Length and not from X-Tivra-Tamanho, which is still sent here.
// Without it the total is -1, but the count must still reach 204800 and the file must still pass
// its checks.
TEST_F(ServidorForjado, SemContentLengthOTotalEMenosUm) {
  semTamanho = true;
  std::vector<std::pair<int64_t, int64_t>> eventos;
  auto b = Baixar(
      {}, Api(), "tk", tmp_.Caminho() + "/p", [&](int64_t r, int64_t t) { eventos.emplace_back(r, t); }, Opcoes());
  EXPECT_EQ(LerArquivo(b.Caminho), corpo);
  ASSERT_FALSE(eventos.empty());
  for (auto [r, t] : eventos) EXPECT_EQ(t, -1);
  EXPECT_EQ(eventos.back().first, static_cast<int64_t>(corpo.size()));
}

// pkexec stand-ins: a script named pkexec that exits or hands over.
class Lancamento : public ::testing::Test {
 protected:
  // Each script gets a numbered folder of its own, so the file can be called pkexec each time and
  // several can exist side by side.
  std::string Stub(const std::string& corpo) {
    std::string dir = tmp_.Caminho() + "/bin" + std::to_string(++n_);
    fs::create_directories(dir);
    std::string p = dir + "/pkexec";
    GravarArquivo(p, "#!/bin/sh\n" + corpo + "\n");
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  // The installer's path need not exist, as none of the scripts runs it.
  std::string Erro(const std::string& pkexec) {
    LancadorPkexec l(pkexec);
    try {
      Executar(l, "/caminho/TivraSetup-1.1.0.run", pkexec);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(sem erro)";
  }
  desktop_teste::PastaTemporaria tmp_;
  int n_ = 0;
};

TEST_F(Lancamento, CanceladoFalhaOuEntregue) {
  EXPECT_EQ(Erro(Stub("exit 126")), "a atualização foi cancelada no pedido de permissão do sistema");
  std::string s127 = Stub("exit 127");
  EXPECT_EQ(Erro(s127), "não foi possível abrir o instalador: " + s127 + " terminou com o código 127");
  // Just the start is compared, because the rest depends on the system's own error text.
  EXPECT_EQ(Erro(tmp_.Caminho() + "/nao-existe/pkexec").rfind("não foi possível abrir o instalador: ", 0), 0u);

  // Handing over: the process goes on as another program and Executar returns at once.
  std::string marca = tmp_.Caminho() + "/argumentos";
  // The arguments are written before exec replaces the shell, so the file is complete by the time
  // the handover can be noticed. The process lives on as sleep for 3 seconds.
  std::string entrega = Stub("printf '%s\\n' \"$@\" > " + marca + "; exec sleep 3");
  desktop_teste::Variaveis v;
  v.Definir("DISPLAY", ":7");
  v.Definir("XAUTHORITY", "/home/x/.Xauthority");
  v.Definir("WAYLAND_DISPLAY", std::nullopt);
  auto inicio = std::chrono::steady_clock::now();
  EXPECT_EQ(Erro(entrega), "(sem erro)");
  // Waiting for the process to end would take at least 3 seconds, so staying under 2 proves that
  // the handover itself was enough.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(2));
  // "$@" leaves out the program's own name, and the unset WAYLAND_DISPLAY must add no option.
  // XDG_RUNTIME_DIR is left as the environment has it, so its part is computed, with an empty
  // value counting as unset.
  EXPECT_EQ(LerArquivo(marca), "/caminho/TivraSetup-1.1.0.run\n--display\n:7\n--xauthority\n/home/x/.Xauthority\n" +
                                   (std::getenv("XDG_RUNTIME_DIR") && *std::getenv("XDG_RUNTIME_DIR")
                                        ? "--xdg-runtime-dir\n" + std::string(std::getenv("XDG_RUNTIME_DIR")) + "\n"
                                        : std::string()));
}

// Two runs show that lines are appended and that argv[0], here the default "pkexec", is not
// written.
TEST_F(Lancamento, ModoDeTesteAnotaOCaminho) {
  std::string arquivo = tmp_.Caminho() + "/lancados";
  LancadorEmArquivo l(arquivo);
  Executar(l, "/a/TivraSetup-1.1.0.run");
  Executar(l, "/b/TivraSetup-1.2.0.run");
  EXPECT_EQ(LerArquivo(arquivo), "/a/TivraSetup-1.1.0.run\n/b/TivraSetup-1.2.0.run\n");
}

}  // namespace
}  // namespace tivra::atualizacao
