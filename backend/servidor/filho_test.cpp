// The crash tests' child server never outlives the test process that started it: here that
// process is itself a child, killed with -9 while its server is up, as an aborted test run is.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "testsupport/banco.h"
#include "testsupport/filho.h"
#include "testsupport/servidor.h"
#include "testsupport/servidor_filho.h"
#include "testsupport/temporario.h"

using namespace tivra;

namespace {

TEST(ServidorFilho, MorreComOProcessoDoTesteQueOIniciou) {
  testsupport::BancoDeTeste banco;
  testsupport::Temporario dir("servidor-filho", true);
  const auto arquivo = dir.Caminho() + "/servidor";
  const pid_t teste =
      testsupport::IniciarFilho("ServidorFilhoDoFilho.DISABLED_ServeAteSerMorto",
                                {"TIVRA_FILHO_BANCO=" + banco.Nome(), "TIVRA_FILHO_ARQUIVO=" + arquivo});
  pid_t servidor = -1;
  std::string pasta;
  bool pronto = testsupport::EsperarAte([&] {
    std::ifstream f(arquivo);
    return static_cast<bool>(f >> servidor >> pasta);
  });
  ::kill(teste, SIGKILL);
  int st = 0;
  ::waitpid(teste, &st, 0);
  ASSERT_TRUE(pronto) << "o processo filho não iniciou o servidor";
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
  ASSERT_GT(servidor, 0);
  const bool terminou = testsupport::EsperarAte([&] { return testsupport::ProcessoTerminado(servidor); });
  EXPECT_TRUE(terminou) << "o servidor " << servidor << " ficou rodando";
  if (!terminou) ::kill(servidor, SIGKILL);
  // What the killed test could not remove.
  std::error_code ec;
  std::filesystem::remove_all(pasta, ec);
}

}  // namespace

// The child of the test above (disabled: it runs only when that test starts it): a child server
// on the given database, its pid and folder written down, then nothing until it is killed.
TEST(ServidorFilhoDoFilho, DISABLED_ServeAteSerMorto) {
  const char* banco = std::getenv("TIVRA_FILHO_BANCO");
  const char* arquivo = std::getenv("TIVRA_FILHO_ARQUIVO");
  if (!banco || !arquivo) GTEST_SKIP() << "só como processo filho";
  auto cfg = testsupport::ConfigDeTeste();
  testsupport::ServidorFilho s(banco, {"JWT_SECRET=" + cfg.JWT.Secret, "JWT_ISSUER=" + cfg.JWT.Issuer});
  {
    std::ofstream f(std::string(arquivo) + ".novo");
    f << s.Pid() << ' ' << s.Pasta().string() << '\n';
  }
  std::filesystem::rename(std::string(arquivo) + ".novo", arquivo);
  while (true) ::pause();
}
