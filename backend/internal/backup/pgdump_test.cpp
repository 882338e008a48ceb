/*
 * Runs PgDump with shell scripts in place of the dump program, and with the real pg_dump on a test
 * database, then checks the file, its mode, the error text and the processes left behind. Falha
 * turns a run into its error text, so a success compares equal to "". PastaTemporaria holds the
 * scripts and the output and removes them when the test's scope ends.
 */
#include "backup/pgdump.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "testsupport/banco.h"
#include "testsupport/filho.h"

namespace bk = tivra::backup;
namespace fs = std::filesystem;
using tivra::Context;

namespace {

const char* const kPgDump = "/usr/lib/postgresql/15/bin/pg_dump";

struct PastaTemporaria {
  fs::path raiz;
  PastaTemporaria() {
    std::string modelo = (fs::temp_directory_path() / "hb_pgdump_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer.
    raiz = ::mkdtemp(modelo.data());
  }
  ~PastaTemporaria() {
    std::error_code ec;
    // The error_code form does not throw on a failed removal, which inside a destructor would end
    // the whole test program.
    fs::remove_all(raiz, ec);
  }
  // An executable stand-in for the dump program.
  std::string Programa(const std::string& nome, const std::string& corpo) const {
    fs::path p = raiz / nome;
    // The stream is a temporary, closed at the end of this statement. Linux refuses to execute a
    // file that is still open for writing, so it must not outlive the line.
    std::ofstream(p) << "#!/bin/sh\n" << corpo;
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }
};

std::string Ler(const fs::path& p) {
  // A file that cannot be opened reads as "".
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The error text of a failing dump ("" when it succeeds).
std::string Falha(const bk::Dump& dump, const Context& ctx, const std::string& destino) {
  try {
    dump(ctx, destino);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

tivra::config::Database Banco(const std::string& nome, const std::string& senha = "") {
  auto cfg = tivra::testsupport::Cluster(nome);
  // Replaces whatever password the cluster settings carry; with the default "", PgDump sets no
  // PGPASSWORD at all.
  cfg.Password = senha;
  return cfg;
}

mode_t Modo(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits, so the
  // result compares directly with a value such as 0640.
  return st.st_mode & 07777;
}

}  // namespace

TEST(PgDump, ArgumentosSemSenhaENomeDoBancoLiteral) {
  tivra::config::Database db{.Host = "127.0.0.1",
                             .Name = "loja host=outro",
                             .User = "tivra",
                             .Password = "s3nh@ secreta",
                             .SSLMode = "require",
                             .Port = 5439};
  auto a = bk::ArgumentosPgDump("pg_dump", db, "/b/tivra-2024-06-10.dump.parcial");
  EXPECT_EQ(a, (std::vector<std::string>{"pg_dump", "--host", "127.0.0.1", "--port", "5439", "--username", "tivra",
                                         "--dbname", "dbname='loja host=outro'", "--format", "custom", "--no-password",
                                         "--file", "/b/tivra-2024-06-10.dump.parcial"}));
  // Index 8 is the value after --dbname. Quote and backslash each gain a backslash, so a'b\c
  // becomes a\'b\\c inside the quotes.
  auto aspas = bk::ArgumentosPgDump("pg_dump", {.Name = R"(a'b\c)"}, "/x");
  EXPECT_EQ(aspas[8], R"(dbname='a\'b\\c')");
}

// The child gets the password and SSL mode in its environment, not its arguments, and
// nothing else the server holds open.
TEST(PgDump, SenhaPeloAmbienteENadaHerdado) {
  PastaTemporaria tmp;
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Descriptors 0 to 2 are replaced in the child, so only one from 3 up can show whether something
  // was inherited.
  ASSERT_GE(fd, 3);
  // The destination is the last argument PgDump passes, so the loop leaves it in $ultimo. The
  // script records its arguments and environment in files beside it, and creates the .fd file only
  // if the descriptor opened above exists in its own process.
  auto prog = tmp.Programa("falso", R"(for a in "$@"; do ultimo="$a"; done
printf '%s\n' "$@" > "$ultimo.args"
printf 'PGPASSWORD=%s\nPGSSLMODE=%s\n' "$PGPASSWORD" "$PGSSLMODE" > "$ultimo.env"
env > "$ultimo.todo"
if [ -e /proc/$$/fd/)" + std::to_string(fd) + R"( ]; then echo herdou > "$ultimo.fd"; fi
echo dump > "$ultimo"
)");
  // An inherited password must not win over the configured one.
  ::setenv("PGPASSWORD", "senha-do-ambiente-antigo", 1);
  // The server's own secrets stay with the server.
  ::setenv("JWT_SECRET", "segredo-do-servidor", 1);
  ::setenv("FISCAL_ENCRYPTION_KEY", "chave-dos-certificados", 1);
  auto destino = (tmp.raiz / "d.dump").string();
  auto dump = bk::PgDump(prog, Banco("loja", "s3nh@ secreta"));
  std::string erro = Falha(dump, Context::Background(), destino);
  ::close(fd);
  ::unsetenv("PGPASSWORD");
  ::unsetenv("JWT_SECRET");
  ::unsetenv("FISCAL_ENCRYPTION_KEY");
  // Checked only after the descriptor and the variables are cleaned up, so a failure here leaves
  // nothing behind for later tests.
  ASSERT_EQ(erro, "");
  std::string todo = Ler(destino + ".todo");
  EXPECT_EQ(todo.find("segredo-do-servidor"), std::string::npos) << todo;
  EXPECT_EQ(todo.find("chave-dos-certificados"), std::string::npos) << todo;
  EXPECT_NE(todo.find("PATH="), std::string::npos) << todo;
  EXPECT_EQ(Ler(destino), "dump\n");
  // PgDump creates the file with this mode before the program starts, and the script's redirection
  // truncates it without changing the mode.
  EXPECT_EQ(Modo(destino), 0640u);
  EXPECT_EQ(Ler(destino + ".env"), "PGPASSWORD=s3nh@ secreta\nPGSSLMODE=disable\n");
  EXPECT_EQ(Ler(destino + ".args").find("s3nh@"), std::string::npos);
  EXPECT_FALSE(fs::exists(destino + ".fd"));
}

TEST(PgDump, FalhasDizemOQueAconteceu) {
  PastaTemporaria tmp;
  struct Caso {
    std::string programa;
    std::string erro;
  };
  // The first program's message is trimmed and prefixed, hence the doubled "pg_dump:". The silent
  // one falls back to its exit status. The missing path contains a slash, so it skips the PATH
  // lookup and fails at the exec, whose errno comes back through a pipe.
  const Caso casos[] = {
      {tmp.Programa("erro", "echo '  pg_dump: error: connection refused  ' >&2\nexit 1\n"),
       "pg_dump: pg_dump: error: connection refused"},
      {tmp.Programa("mudo", "exit 2\n"), "pg_dump: exit status 2"},
      {(tmp.raiz / "inexistente").string(),
       "pg_dump: não foi possível executar \"" + (tmp.raiz / "inexistente").string() + "\": No such file or directory"},
  };
  for (const auto& c : casos)
    EXPECT_EQ(Falha(bk::PgDump(c.programa, Banco("x")), Context::Background(), (tmp.raiz / "d").string()), c.erro);
}

// A run past its deadline or cancelled is killed, with whatever it started.
TEST(PgDump, ProcessoAlemDoPrazoEMortoComSeusFilhos) {
  PastaTemporaria tmp;
  // exec makes the sleep take over the shell's process, so the pid PgDump kills is the sleep
  // itself.
  auto lento = tmp.Programa("lento", "exec sleep 30\n");
  auto inicio = std::chrono::steady_clock::now();
  auto erro = Falha(bk::PgDump(lento, Banco("x")), Context::Background().WithTimeout(std::chrono::milliseconds(200)),
                    (tmp.raiz / "d").string());
  EXPECT_EQ(erro, "pg_dump: context deadline exceeded");
  // Far below the 30 seconds of the sleep, so passing means the run was killed and not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(10));

  // Cancelled once its own child runs: that child ends too.
  const auto neto = tmp.raiz / "neto";
  // The pid is written to a .tmp file and then renamed, so the thread below never sees neto
  // without its content. The final wait keeps the script running until it is killed.
  auto pai = tmp.Programa("pai", "sleep 300 &\necho $! > " + neto.string() + ".tmp\nmv " + neto.string() + ".tmp " +
                                     neto.string() + "\nwait\n");
  std::stop_source parar;
  auto ctx = Context::Background().WithStopToken(parar.get_token());
  // The dump blocks the test's own thread, so the cancellation has to come from another one.
  std::jthread t([&] {
    while (!fs::exists(neto)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    parar.request_stop();
  });
  EXPECT_EQ(Falha(bk::PgDump(pai, Banco("x")), ctx, (tmp.raiz / "d").string()), "pg_dump: context canceled");
  t.join();
  pid_t pid = 0;
  std::ifstream(neto) >> pid;
  // Also guards the kill below: with pid 0 it would signal the test's own process group.
  ASSERT_GT(pid, 0);
  // Polled because the killed process is no child of the test, and its end may show a moment
  // later. The limit stays well under its 300 seconds of sleep, so it cannot pass by finishing on
  // its own.
  const bool terminou = tivra::testsupport::EsperarAte([&] { return tivra::testsupport::ProcessoTerminado(pid); },
                                                      std::chrono::seconds(30));
  EXPECT_TRUE(terminou) << "o filho do programa ficou rodando";
  if (!terminou) ::kill(pid, SIGKILL);
}

class PgDumpNoBanco : public tivra::testsupport::ComBanco {};

TEST_F(PgDumpNoBanco, GeraDumpRestauravelEPrivado) {
  Banco().Consultar("CREATE TABLE hb_marcador (id int)");
  Banco().Consultar("INSERT INTO hb_marcador VALUES (42)");
  PastaTemporaria tmp;
  auto destino = (tmp.raiz / "d.dump").string();
  // Under this umask a file created with the usual 0666 would end up 0644, so the 0640 below must
  // come from PgDump.
  mode_t antiga = ::umask(022);
  auto erro = Falha(bk::PgDump(kPgDump, Banco().Config()), Context::Background(), destino);
  ::umask(antiga);
  ASSERT_EQ(erro, "");
  EXPECT_EQ(Ler(destino).substr(0, 5), "PGDMP");  // custom format
  EXPECT_EQ(Modo(destino), 0640u);
  std::string lista =
      "/usr/lib/postgresql/15/bin/pg_restore --list '" + destino + "' | grep -q 'TABLE public hb_marcador'";
  // The pipeline's status is grep's, so 0 means pg_restore could list the archive and the table is
  // in it.
  EXPECT_EQ(std::system(lista.c_str()), 0);
}

TEST_F(PgDumpNoBanco, BancoInexistenteDaErroDoPgDump) {
  PastaTemporaria tmp;
  auto cfg = Banco().Config();
  cfg.Name = "hb_nao_existe";
  auto erro = Falha(bk::PgDump(kPgDump, cfg), Context::Background(), (tmp.raiz / "d").string());
  EXPECT_TRUE(erro.starts_with("pg_dump: ")) << erro;
  // The fallback text, an exit status, would not hold the database's name, so this shows that the
  // program's own error output reaches the caller.
  EXPECT_NE(erro.find("hb_nao_existe"), std::string::npos) << erro;
  EXPECT_NE(erro.find("does not exist"), std::string::npos) << erro;
}

// A database name that reads like a connection string stays a name.
TEST(PgDumpNome, NomeComAspasEIgualNaoViraConexao) {
  const std::string nome = "hb_dump host=203.0.113.1 port=1 'x'";
  auto admin = tivra::testsupport::Cluster();
  // As an SQL identifier the name needs double quotes, which keep its spaces, equals signs and
  // single quotes literal.
  auto citado = "\"" + nome + "\"";
  tivra::testsupport::ConsultarEm(admin, "DROP DATABASE IF EXISTS " + citado);
  tivra::testsupport::ConsultarEm(admin, "CREATE DATABASE " + citado);
  PastaTemporaria tmp;
  // If the name were read as connection settings, the program would try another host; the timeout
  // bounds that wait.
  auto erro = Falha(bk::PgDump(kPgDump, Banco(nome)), Context::Background().WithTimeout(std::chrono::seconds(60)),
                    (tmp.raiz / "d").string());
  // Dropped before the result is checked, so the database goes away even when the dump failed.
  tivra::testsupport::ConsultarEm(admin, "DROP DATABASE IF EXISTS " + citado);
  EXPECT_EQ(erro, "");
}

TEST_F(PgDumpNoBanco, ServicoComPgDumpDeVerdade) {
  PastaTemporaria tmp;
  auto s = bk::Novo((tmp.raiz / "backups").string(), 7, bk::PgDump(kPgDump, Banco().Config()));
  EXPECT_EQ(s->Diario().Status, "EM_ANDAMENTO");
  s->Esperar();
  auto r = s->Diario();
  // Must stop the test on failure, since Ultimo is set only with PRONTO and is dereferenced below.
  ASSERT_EQ(r.Status, "PRONTO") << s->Situacao().UltimoErro;
  EXPECT_GT(r.Ultimo->Tamanho, 0);
  EXPECT_EQ(Modo(r.Ultimo->Caminho), 0640u);
  // The folder did not exist when the service was created, so this is the mode the service gave
  // it.
  EXPECT_EQ(Modo(tmp.raiz / "backups"), 0700u);
}
