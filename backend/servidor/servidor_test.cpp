// The server executable's command line, run as a child process with a clean environment.
#include <array>
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "testsupport/temporario.h"

namespace {

struct Saida {
  int codigo;
  std::string texto;
};

Saida Rodar(const std::string& args, const std::string& ambiente = "") {
  std::string cmd = "env -i " + ambiente + " " TIVRA_SERVIDOR_BIN " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int st = pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

const std::string kSegredo = "JWT_SECRET=" + std::string(40, 'k');

}  // namespace

TEST(LinhaDeComando, ComandoDesconhecidoEConfiguracaoInvalida) {
  auto r = Rodar("Serve --config /nao/existe.conf", kSegredo);
  EXPECT_EQ(r.codigo, 1);
  EXPECT_EQ(r.texto, "erro: comando desconhecido: Serve\n");

  for (const char* cmd : {"seed", "serve", "migrate-up", "migrate-down", "migrate-status", "xyz"}) {
    auto s = Rodar(std::string(cmd) + " --config /nao/existe.conf");
    EXPECT_EQ(s.codigo, 1);
    EXPECT_EQ(s.texto,
              "erro: configuração inválida:\n  - JWT_SECRET é obrigatório e deve ter no mínimo 32 caracteres\n")
        << cmd;
  }
}

TEST(LinhaDeComando, ArquivoDeConfiguracaoAlimentaOAmbiente) {
  // The clock pass runs this suite beside the plain one: each process its own file.
  tivra::testsupport::Temporario arquivo("tivra_servidor_test.conf");
  const std::string& caminho = arquivo.Caminho();
  {
    std::ofstream f(caminho);
    f << "export " << kSegredo << "\nAPP_ENV=\"production\"\nFISCAL_ENCRYPTION_KEY=" << std::string(32, 'f')
      << "\nDATABASE_SSLMODE=require\nCORS_ALLOWED_ORIGINS=https://loja\n";
  }
  // production refuses the seed before touching the database
  auto r = Rodar("seed --config " + caminho);
  EXPECT_EQ(r.texto, "erro: o comando seed não pode ser executado em produção\n");
  // a variable already set wins over the file
  auto d = Rodar("seed --config " + caminho, "APP_ENV=lab");
  EXPECT_EQ(d.texto, "erro: configuração inválida:\n  - APP_ENV deve ser development, staging ou production\n");
  auto tz = Rodar("Serve --config " + caminho, "APP_TIMEZONE=Marte/Olimpo");
  EXPECT_NE(tz.texto.find("APP_TIMEZONE inválido: Marte/Olimpo"), std::string::npos) << tz.texto;
}
