// A server stopped in the middle of the day's dump and started again, as the real binary on a
// test database. The stopped dump's program must end with its server; the day's file is then
// the next server's dump, holding the rows committed before it started, whatever the old
// program would have written had it lived on.
#include <signal.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "backup/service.h"
#include "testsupport/banco.h"
#include "testsupport/filho.h"
#include "testsupport/servidor.h"
#include "testsupport/servidor_filho.h"
#include "testsupport/temporario.h"

using namespace tivra;
namespace fs = std::filesystem;

namespace {

const char* const kPgDump = "/usr/lib/postgresql/15/bin/pg_dump";

// The rows of `tabela` in a dump file, or -1 when the file cannot be read as a dump.
int LinhasNoDump(const fs::path& arquivo, const std::string& tabela) {
  std::string cmd = "/usr/lib/postgresql/15/bin/pg_restore --data-only --table=" + tabela + " -f - '" +
                    arquivo.string() + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string saida;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) saida.append(buf.data(), n);
  if (pclose(p) != 0) return -1;
  std::istringstream in(saida);
  std::string linha;
  int linhas = 0;
  bool dados = false;
  while (std::getline(in, linha)) {
    if (linha.starts_with("COPY ")) {
      dados = true;
    } else if (linha == "\\.") {
      dados = false;
    } else if (dados) {
      ++linhas;
    }
  }
  return linhas;
}

class BackupReinicio : public testsupport::ComBanco {};

TEST_F(BackupReinicio, ODumpDoServidorParadoNaoSobrevivePorCimaDoNovo) {
  struct Caso {
    const char* nome;
    int sinal;
  };
  const Caso casos[] = {{"encerramento ordenado", SIGTERM}, {"morto com -9", SIGKILL}};

  auto cfg = testsupport::ConfigDeTeste();
  const auto h = testsupport::AutorizacaoDeLojaNova(Banco(), cfg, {"companies.read"});

  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    testsupport::Temporario dir("backup-reinicio", true);
    const fs::path raiz = dir.Caminho(), pasta = raiz / "backups";
    Banco().Consultar("DROP TABLE IF EXISTS hb_depois");
    Banco().Consultar("CREATE TABLE hb_depois (n int)");

    // The dump program's stand-in: its first run takes its snapshot, says so, and holds until
    // released; then it writes that snapshot through the file it opened when it started, as a
    // real dump that ends late does. Later runs are the real program.
    const fs::path programa = raiz / "pg_dump";
    {
      std::ofstream f(programa);
      f << "#!/bin/sh\n"
        << "for a in \"$@\"; do destino=\"$a\"; done\n"
        << "if mkdir '" << (raiz / "primeira").string() << "' 2>/dev/null; then\n"
        << "  exec 3<>\"$destino\"\n"
        << "  " << kPgDump << " \"$@\" || exit 1\n"
        << "  cp \"$destino\" '" << (raiz / "antigo").string() << "'\n"
        << "  echo $$ > '" << (raiz / "segurando.tmp").string() << "'\n"
        << "  mv '" << (raiz / "segurando.tmp").string() << "' '" << (raiz / "segurando").string() << "'\n"
        << "  while [ ! -e '" << (raiz / "solta").string() << "' ]; do sleep 0.05; done\n"
        << "  cat '" << (raiz / "antigo").string() << "' >&3\n"
        << "  exit 0\n"
        << "fi\n"
        << "exec " << kPgDump << " \"$@\"\n";
    }
    fs::permissions(programa, fs::perms::owner_all);
    const std::vector<std::string> extras = {"JWT_SECRET=" + cfg.JWT.Secret, "JWT_ISSUER=" + cfg.JWT.Issuer,
                                             "BACKUP_DIR=" + pasta.string(), "BACKUP_PG_DUMP=" + programa.string()};
    auto diario = [&](testsupport::ServidorFilho& s) {
      auto r = s.Cliente().Post("/api/v1/sistema/backups/diario", h, "", "application/json");
      EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "sem resposta");
      return r ? nlohmann::json::parse(r->body)["data"] : nlohmann::json::object();
    };

    pid_t antigo = 0;
    {
      testsupport::ServidorFilho primeiro(Banco().Nome(), extras);
      EXPECT_EQ(diario(primeiro)["status"], "EM_ANDAMENTO");
      ASSERT_TRUE(testsupport::EsperarAte([&] { return fs::exists(raiz / "segurando"); })) << "o primeiro dump não começou";
      std::ifstream(raiz / "segurando") >> antigo;
      ASSERT_GT(antigo, 0);
      primeiro.Parar(c.sinal);
    }
    const bool acabou = testsupport::EsperarAte([&] { return testsupport::ProcessoTerminado(antigo); });
    EXPECT_TRUE(acabou) << "o programa do dump sobreviveu ao seu servidor";

    // Committed before the next server's dump starts.
    Banco().Consultar("INSERT INTO hb_depois SELECT generate_series(1, 3000)");
    fs::path dia;
    {
      testsupport::ServidorFilho segundo(Banco().Nome(), extras);
      EXPECT_EQ(diario(segundo)["status"], "EM_ANDAMENTO");
      nlohmann::json r;
      ASSERT_TRUE(testsupport::EsperarAte([&] { return (r = diario(segundo))["status"] == "PRONTO"; })) << r;
      dia = r["ultimo"]["caminho"].get<std::string>();
    }
    // Had the old program lived on, this is when it would have written its snapshot.
    std::ofstream(raiz / "solta") << "";
    if (!acabou) testsupport::EsperarAte([&] { return testsupport::ProcessoTerminado(antigo); });

    std::vector<std::string> nomes;
    for (const auto& e : fs::directory_iterator(pasta)) nomes.push_back(e.path().filename().string());
    EXPECT_EQ(nomes, std::vector<std::string>{dia.filename().string()});
    EXPECT_EQ(LinhasNoDump(dia, "hb_depois"), 3000);
  }
}

}  // namespace
