// The installer's pieces without a cluster: command line, log, settings file, units, the
// service managers, the service host and removal.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "ambiente.h"
#include "instalador/comando.h"
#include "instalador/instalacao.h"
#include "instalador/preparar.h"
#include "instalador/rodar.h"
#include "instalador/servico.h"
#include "instalador/servicos.h"
#include "testsupport/prerequisito.h"

namespace fs = std::filesystem;
using namespace tivra::instalador;
using tivra::Context;
using tivra::desktop_teste::GravarArquivo;
using tivra::desktop_teste::LerArquivo;
using tivra::desktop_teste::PastaTemporaria;
using tivra::desktop_teste::Variaveis;

namespace {

// Reads the mode with lstat, so a symlink reports its own mode and not that of its target. The
// mask keeps the setuid, setgid and sticky bits beside the permissions. The struct starts zeroed,
// so a path that does not exist yields 0 and fails the comparisons made with it.
mode_t Modo(const std::string& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Splits on a separator of any length, such as "\r\n". Empty pieces in the middle are kept, but a
// separator at the very end adds no empty last piece: "a\n\nb\n" gives "a", "", "b". The line
// counts and fixed indexes in the tests below rely on this.
std::vector<std::string> Linhas(const std::string& s, const std::string& sep) {
  std::vector<std::string> r;
  size_t i = 0;
  for (size_t j; (j = s.find(sep, i)) != std::string::npos; i = j + sep.size()) r.push_back(s.substr(i, j - i));
  if (i < s.size()) r.push_back(s.substr(i));
  return r;
}

struct Saida {
  int codigo;
  std::string out, err;
};

// Runs the whole command line in this process and captures both streams. deps is taken by value,
// so forcing sinais to false here overrides the caller's choice without changing the caller's
// object. The version and channel are fixed, and the versao test expects exactly these two.
Saida Rodar(std::vector<std::string> args, Dependencias deps = {}) {
  std::ostringstream out, err;
  deps.sinais = false;
  int c = Executar(args, "1.0.14", "production", {}, out, err, deps);
  return {c, out.str(), err.str()};
}

// A datagram socket standing in for the service manager's notify socket.
class SocketDeAviso {
 public:
  // Binds the socket at once, so it must be built before the code under test sends its first
  // notice. Being a datagram socket, it queues each notice as a separate message, which lets a
  // test read them one by one in the order they were sent.
  explicit SocketDeAviso(const std::string& caminho) : caminho_(caminho) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The address was zeroed and one byte is held back, so the copied path stays terminated even
    // if it fills the field.
    std::strncpy(a.sun_path, caminho.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Without a receive timeout a notice that does not arrive would hang the test; with it, recv
    // gives up after 30 seconds and Receber returns an empty string, which fails the comparison.
    timeval t{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  }
  ~SocketDeAviso() { close(fd_); }
  // Takes exactly one datagram per call, up to 512 bytes. A timeout, an error and an empty message
  // all come back as "".
  std::string Receber() {
    char b[512];
    ssize_t n = recv(fd_, b, sizeof b, 0);
    return n > 0 ? std::string(b, static_cast<size_t>(n)) : "";
  }

 private:
  std::string caminho_;
  int fd_;
};

}  // namespace

TEST(Instalador, SemAcentosTrocaSoOsDaLista) {
  EXPECT_EQ(SemAcentos("Criando o banco de dados…"), "Criando o banco de dados...");
  EXPECT_EQ(SemAcentos("áàâã éê í óôõ úü ç ÁÀÂÃ ÉÊ Í ÓÔÕ Ú Ç — –"), "aaaa ee i ooo uu c AAAA EE I OOO U C - -");
  // Letters outside the list pass through untouched: "è" stays although "é" becomes "e". The
  // replacement is a fixed list, not a general removal of accents.
  EXPECT_EQ(SemAcentos("è Ü ñ"), "è Ü ñ");
  EXPECT_EQ(SemAcentos(""), "");
}

TEST(Instalador, LinhaDeComando) {
  PastaTemporaria tmp;
  Variaveis v;
  std::string sis = tmp.Caminho() + "/sis";
  // Moves the system folder into the temporary one, so that the commands run here do not touch the
  // real machine and the test can check what they create.
  v.Definir("TIVRA_SISTEMA", sis);
  struct Caso {
    std::vector<std::string> args;
    int codigo;
    std::string erro;
  };
  // Each row is a command, its exit code and a fragment expected on stderr. Even -h counts as an
  // error with code 1. The last row mixes the two flag forms, "-servidor" followed by a value and
  // "-papel=terminal", and its blank address is refused with the unaccented message.
  for (const Caso& c : std::vector<Caso>{
           {{"versao"}, 0, ""},
           {{"desconhecido"}, 1, "ERRO: comando desconhecido \"desconhecido\""},
           {{"preparar", "-h"}, 1, "ERRO: flag: help requested"},
           {{"preparar", "-porta", "x"}, 1, "ERRO: invalid value \"x\" for flag -porta: parse error"},
           {{"preparar", "-porta"}, 1, "ERRO: flag needs an argument: -porta"},
           {{"remover", "-inexistente"}, 1, "ERRO: flag provided but not defined: -inexistente"},
           {{"preparar", "-papel", "caixa"}, 1, "ERRO: papel \"caixa\": use servidor ou terminal"},
           {{"preparar", "-servidor", " ", "-papel=terminal"}, 1, "ERRO: informe o endereco do servidor"},
       }) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    Saida s = Rodar(c.args);
    EXPECT_EQ(s.codigo, c.codigo) << s.err;
    if (!c.erro.empty()) {
      EXPECT_NE(s.err.find(c.erro), std::string::npos) << s.err;
      EXPECT_TRUE(s.err.ends_with("\n"));
    }
  }
  Saida s = Rodar({"versao"});
  EXPECT_EQ(s.out, "Tivra 1.0.14 (production)\n");
  // Because this runs after the table too, it also shows that the refused command lines above left
  // no folder behind. It has to come before the -nsis run, which does create one.
  EXPECT_FALSE(fs::exists(sis)) << "versao sem -nsis não cria pastas";
  // Usage goes to stderr with the flags.
  EXPECT_NE(Rodar({"preparar", "-h"}).err.find("-apagar-dados"), std::string::npos);

  s = Rodar({"versao", "-nsis"});
  EXPECT_EQ(s.codigo, 0);
  EXPECT_TRUE(fs::exists(sis + "/logs/instalacao.log"));
  EXPECT_EQ(Modo(sis + "/logs/instalacao.log"), 0644u);
}

TEST(Instalador, LogDoInstaladorComRelogioInjetado) {
  PastaTemporaria tmp;
  Variaveis v;
  std::string sis = tmp.Caminho() + "/sis";
  v.Definir("TIVRA_SISTEMA", sis);
  // The broken-down time is local and tm_isdst is -1, so mktime works out daylight saving itself.
  // Year 126 counts from 1900 and month 0 is January, giving 2026-01-05 12:00:01 whatever the time
  // zone of the machine.
  std::tm tm{};
  tm.tm_year = 126;
  tm.tm_mon = 0;
  tm.tm_mday = 5;
  tm.tm_hour = 12;
  tm.tm_min = 0;
  tm.tm_sec = 1;
  tm.tm_isdst = -1;
  auto instante = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  Relogio relogio = [instante] { return instante; };

  {
    std::ostringstream out, err;
    // With the first argument true, the console line loses its accents and shows only the time,
    // while the file keeps the accents and adds the date. With false, as in the second logger, the
    // console keeps its accents and no folder or file is made.
    Registro r(true, sis + "/logs", relogio, out, err);
    r.Linha("Criando o banco de dados…");
    EXPECT_EQ(out.str(), "12:00:01 Criando o banco de dados...\n");
    std::ostringstream out2, err2;
    Registro semNsis(false, sis + "/outro", relogio, out2, err2);
    semNsis.Linha("Criando o banco de dados…");
    EXPECT_EQ(out2.str(), "12:00:01 Criando o banco de dados…\n");
    EXPECT_FALSE(fs::exists(sis + "/outro"));
  }
  EXPECT_EQ(LerArquivo(sis + "/logs/instalacao.log"), "2026-01-05 12:00:01 Criando o banco de dados…\n");

  // A failing command: the file ends with the accented ERRO line, the console has none.
  Dependencias d;
  d.relogio = relogio;
  Saida s = Rodar({"preparar", "-nsis", "-papel", "terminal", "-servidor", "   "}, d);
  EXPECT_EQ(s.codigo, 1);
  EXPECT_EQ(s.err, "ERRO: informe o endereco do servidor (ex.: 192.168.0.10)\n");
  // The log file is now shared by two runs, the logger above and this command, so only its last
  // line is compared. That line carries no timestamp.
  auto linhas = Linhas(LerArquivo(sis + "/logs/instalacao.log"), "\n");
  EXPECT_EQ(linhas.back(), "ERRO: informe o endereço do servidor (ex.: 192.168.0.10)");
}

TEST(Instalador, NormalizarEnderecos) {
  struct Caso {
    std::string entrada, saida;
  };
  for (const Caso& c : std::vector<Caso>{{"192.168.0.10", "http://192.168.0.10:8080"},
                                         {"192.168.0.10:9000/", "http://192.168.0.10:9000"},
                                         {"https://10.0.0.5", "https://10.0.0.5:8080"},
                                         {"  servidor.local//  ", "http://servidor.local:8080"},
                                         {"[::1]:9000", "http://[::1]:9000"},
                                         {"[::1]", "http://[::1]:8080"}})
    EXPECT_EQ(Normalizar(c.entrada), c.saida) << c.entrada;
  // " / " belongs here because nothing is left of it once blanks and slashes are stripped.
  for (const char* vazio : {"", "   ", " / "}) {
    try {
      Normalizar(vazio);
      ADD_FAILURE() << "aceitou " << vazio;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "informe o endereço do servidor (ex.: 192.168.0.10)");
    }
  }
  // Unlike Normalizar, which throws on a blank address, TestarServidor reports the failure in its
  // result, with ok false and an empty address.
  auto r = TestarServidor(Context::Background(), "  ");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.endereco, "");
  // The test expects nothing to listen on port 1 of the loopback. The result still carries the
  // normalized address, so the caller can show what was tried.
  r = TestarServidor(Context::Background(), "127.0.0.1:1");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.endereco, "http://127.0.0.1:1");
  EXPECT_EQ(r.mensagem, "sem resposta de http://127.0.0.1:1");
}

TEST(Instalador, LerEnv) {
  PastaTemporaria tmp;
  std::string p = tmp.Caminho() + "/a.env";
  // One sample for all the parsing rules: the comment lines, the blank line and the line without
  // "=" are skipped, blanks around the key and value are trimmed, and the "\r" is dropped. "B=x=y"
  // splits at the first "=" only, and of the two A lines the later one wins, so A ends as 2.
  GravarArquivo(p, "# A=comentario\r\n  A = 1 \r\nsem igual\r\n\r\nB=x=y\nA=2\n#C=3\n");
  auto m = LerEnv(p);
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"A", "2"}, {"B", "x=y"}}));
  EXPECT_TRUE(LerEnv(tmp.Caminho() + "/nao-existe").empty());
  EXPECT_THROW(LerEnv(tmp.Caminho()), std::runtime_error);  // a folder is no settings file
}

// Base for the tests that check owners, groups and modes against the service account, or run
// processes under it; changing owners takes root. SetUp runs before each test, so GarantirUsuario
// has to cope with an account that an earlier test already made.
class ComConta : public ::testing::Test {
 protected:
  void SetUp() override {
    TIVRA_EXIGIR(geteuid() == 0, "precisa de root");
    GarantirUsuario(Context::Background());
  }
};

TEST_F(ComConta, ConfiguracaoNasceAquiEGuardaOsSegredos) {
  PastaTemporaria tmp;
  Variaveis v;
  v.Definir("TIVRA_PORTA_BANCO", "55570");
  Opcoes o;
  o.Raiz = tmp.Caminho() + "/opt/tivra";
  o.Pasta = tmp.Caminho() + "/sis";
  o.Porta = 9000;
  o.Ambiente = "production";
  o.Versao = "1.0.14";
  std::string senha = GarantirEnv(o);
  std::string texto = LerArquivo(o.conf());
  auto linhas = Linhas(texto, "\r\n");
  // The positions of the lines are part of what is checked: the indexes below count from 0, so
  // adding, removing or moving a setting means changing them here.
  ASSERT_EQ(linhas.size(), 31u);
  EXPECT_TRUE(texto.ends_with("XML_DIR=" + o.Raiz + "/xml\r\n"));
  EXPECT_EQ(texto.find('\n'), texto.find("\r\n") + 1);
  // There are 31 pieces split on "\r\n" and the text ends with one, so there are 31 such pairs.
  // Counting 31 "\n" as well proves that no line ends in a bare "\n".
  EXPECT_EQ(std::count(texto.begin(), texto.end(), '\n'), 31);
  EXPECT_EQ(linhas[5], "APP_PORT=9000");
  EXPECT_EQ(linhas[10], "DATABASE_PORT=55570");
  EXPECT_EQ(linhas[23], "CORS_ALLOWED_ORIGINS=tivra://app");
  EXPECT_EQ(linhas[28], "BACKUP_PG_DUMP=/usr/lib/postgresql/15/bin/pg_dump");
  // 48 hexadecimal digits are 24 bytes. The two secrets further down are 64 base64 characters with
  // no "=" padding, which is exactly 48 bytes.
  EXPECT_TRUE(std::regex_match(linhas[13], std::regex("DATABASE_PASSWORD=[0-9a-f]{48}")));
  EXPECT_EQ(linhas[13], "DATABASE_PASSWORD=" + senha);
  EXPECT_TRUE(std::regex_match(linhas[17], std::regex("JWT_SECRET=[A-Za-z0-9+/]{64}")));
  EXPECT_TRUE(std::regex_match(linhas[25], std::regex("FISCAL_ENCRYPTION_KEY=[A-Za-z0-9+/]{64}")));
  struct stat st {};
  ASSERT_EQ(stat(o.conf().c_str(), &st), 0);
  // Root owns the file and the service account's group may only read it, so the service can load
  // its secrets but not rewrite them.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, ContaDoServico().gid);

  // Hand-made lines go, the three secrets stay byte for byte, the mode comes back.
  chmod(o.conf().c_str(), 0666);
  // JWT_SECRET now appears three times: the generated value, an empty one and "outro". The last
  // one wins, so "outro" lands in the usual position 17, while EXTRA, which is not among the known
  // settings, is dropped.
  GravarArquivo(o.conf(), texto + "EXTRA=1\r\nJWT_SECRET=\r\nJWT_SECRET=outro\r\n");
  // Opens the mode again after the write, so that the 0640 checked below can only come from
  // GarantirEnv.
  chmod(o.conf().c_str(), 0666);
  EXPECT_EQ(GarantirEnv(o), senha);
  std::string segunda = LerArquivo(o.conf());
  EXPECT_EQ(segunda.find("EXTRA"), std::string::npos);
  auto l2 = Linhas(segunda, "\r\n");
  EXPECT_EQ(l2[17], "JWT_SECRET=outro");
  EXPECT_EQ(l2[25], linhas[25]);
  EXPECT_EQ(Modo(o.conf()), 0640u);

  // An empty password is born again.
  std::string semSenha = std::regex_replace(segunda, std::regex("DATABASE_PASSWORD=[0-9a-f]+"), "DATABASE_PASSWORD=");
  GravarArquivo(o.conf(), semSenha);
  EXPECT_NE(GarantirEnv(o), senha);

  // No new vault key over an existing cluster: an error, and nothing written.
  fs::create_directories(o.dados());
  // PG_VERSION is the file PostgreSQL keeps at the top of a data folder; with it in place the
  // folder passes for an existing cluster.
  GravarArquivo(o.dados() + "/PG_VERSION", "15\n");
  // The pattern stops at the "\r", so only the value is emptied and the line ending survives.
  std::string semChave =
      std::regex_replace(LerArquivo(o.conf()), std::regex("FISCAL_ENCRYPTION_KEY=[^\r]+"), "FISCAL_ENCRYPTION_KEY=");
  GravarArquivo(o.conf(), semChave);
  try {
    GarantirEnv(o);
    ADD_FAILURE() << "gerou uma chave nova sobre um banco existente";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("FISCAL_ENCRYPTION_KEY"), std::string::npos) << e.what();
  }
  // Comparing the whole text shows that the refusal happens before any write, not halfway through
  // one.
  EXPECT_EQ(LerArquivo(o.conf()), semChave);

  // A link in place of the file is replaced, never written through.
  fs::remove_all(o.dados());
  std::string alvo = tmp.Caminho() + "/alvo";
  GravarArquivo(alvo, "intacto");
  fs::remove(o.conf());
  fs::create_symlink(alvo, o.conf());
  GarantirEnv(o);
  EXPECT_EQ(LerArquivo(alvo), "intacto");
  // symlink_status looks at the path itself; a plain status call would follow a surviving link and
  // report a regular file as well.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(o.conf())));
}

TEST_F(ComConta, MaquinaEArquivosDoServico) {
  PastaTemporaria tmp;
  std::string sis = tmp.Caminho() + "/sis";
  GravarMaquina(sis, "http://localhost:9000", "servidor");
  EXPECT_EQ(LerArquivo(sis + "/maquina.json"),
            "{\n  \"papel\": \"servidor\",\n  \"servidor\": \"http://localhost:9000\"\n}");
  EXPECT_EQ(Modo(sis + "/maquina.json"), 0644u);

  Opcoes o;
  o.Raiz = tmp.Caminho() + "/raiz";
  o.Pasta = sis;
  // Only the parent of the data folder is made here. PermitirServicos has to leave all four
  // folders listed below in place with their owner, group and mode.
  fs::create_directories(o.banco());
  PermitirServicos(o);
  auto conta = ContaDoServico();
  struct Esperado {
    std::string pasta;
    mode_t modo;
    gid_t grupo;
  };
  // The database folder is 0700 because PostgreSQL refuses to start on a data folder open to
  // others. The setgid bit in 02750 makes new files in the backup folder take that folder's group,
  // which here is the backup group and not the service account's own.
  for (const auto& e : std::vector<Esperado>{{o.dados(), 0700, conta.gid},
                                             {o.logs(), 0755, conta.gid},
                                             {o.xmls(), 0750, conta.gid},
                                             {o.backups(), 02750, GrupoDeBackup()}}) {
    struct stat st {};
    ASSERT_EQ(stat(e.pasta.c_str(), &st), 0) << e.pasta;
    EXPECT_EQ(st.st_mode & 07777, e.modo) << e.pasta;
    EXPECT_EQ(st.st_uid, conta.uid) << e.pasta;
    EXPECT_EQ(st.st_gid, e.grupo) << e.pasta;
  }
  // A link planted in the service account's folder is not followed.
  fs::remove_all(o.xmls());
  fs::create_symlink("/etc", o.xmls());
  EXPECT_THROW(PermitirServicos(o), std::runtime_error);
  // The exception alone would not tell whether the owner was changed before it was thrown, so the
  // owner of the link's target is checked too.
  struct stat etc {};
  stat("/etc", &etc);
  EXPECT_EQ(etc.st_uid, 0u);
}

TEST(Instalador, Unidades) {
  Opcoes o;
  o.Raiz = "/opt/tivra";
  o.Pasta = "/var/lib/tivra";
  Variaveis v;
  // Both variables are cleared so that the unit text does not depend on the environment of whoever
  // runs the tests; the check further down that TIVRA_SISTEMA is absent needs this.
  v.Definir("TIVRA_SISTEMA", std::nullopt);
  v.Definir("TIVRA_PORTA_BANCO", std::nullopt);
  std::string banco = TextoDaUnidade(UnidadeDoBanco(o));
  std::string api = TextoDaUnidade(UnidadeDaApi(o));
  for (const std::string* t : {&banco, &api})
    for (const char* l : {"Type=notify\n", "User=tivra\n", "Environment=\"TIVRA_GERENCIADO=1\"\n",
                          "Restart=on-failure\n", "RestartSec=5\n", "StartLimitIntervalSec=0\n", "TimeoutStopSec=30\n",
                          "PrivateTmp=yes\n", "WantedBy=multi-user.target\n"})
      EXPECT_NE(t->find(l), std::string::npos) << l << "\n" << *t;
  EXPECT_NE(banco.find("ExecStart=/usr/lib/postgresql/15/bin/postgres -D /opt/tivra/banco/dados\n"), std::string::npos);
  // PostgreSQL takes SIGINT as a fast shutdown, which disconnects the clients, whereas SIGTERM
  // waits for them to leave and could run into TimeoutStopSec.
  EXPECT_NE(banco.find("KillSignal=SIGINT\n"), std::string::npos);
  EXPECT_EQ(banco.find("Requires="), std::string::npos);
  EXPECT_EQ(banco.find("TIVRA_SISTEMA"), std::string::npos);
  EXPECT_NE(api.find("ExecStart=/opt/tivra/tivra servico\n"), std::string::npos);
  // Both lines are needed: in systemd, Requires pulls the database in but does not order the
  // start, and After supplies the order.
  EXPECT_NE(api.find("Requires=tivra-banco.service\nAfter=tivra-banco.service\n"), std::string::npos);

  // Words with blanks, quotes and specifiers survive the round trip.
  Unidade u = UnidadeDaApi(o);
  // In a unit file systemd expands "%" as a specifier and "$" as a variable, and splits words at
  // blanks. TextoDaUnidade must therefore escape all of these and LerUnidade must undo it, or the
  // words read back would differ.
  u.comando = {"/opt/minha pasta/100%/tivra", "servico", "a\"b", "$HOME"};
  u.ambiente.emplace_back("TIVRA_SISTEMA", "/srv/sis 50%");
  Unidade lida = LerUnidade("tivra", TextoDaUnidade(u));
  EXPECT_EQ(lida.comando, u.comando);
  EXPECT_EQ(lida.ambiente, u.ambiente);
  EXPECT_EQ(lida.requer, "tivra-banco");
  EXPECT_EQ(lida.usuario, "tivra");
}

TEST(Instalador, UnidadesPassamNoSystemdAnalyze) {
  TIVRA_EXIGIR(!NoPath("systemd-analyze").empty(), "systemd-analyze ausente (pacote systemd)");
  PastaTemporaria tmp;
  Variaveis v;
  v.Definir("TIVRA_SISTEMA", tmp.Caminho() + "/sis");
  Opcoes o;
  o.Raiz = tmp.Caminho() + "/opt/tivra";
  o.Pasta = tmp.Caminho() + "/sis";
  fs::create_directories(o.Raiz);
  // systemd-analyze verify complains about a command that is missing or not executable, so a small
  // script takes the place of the program at the path the unit names.
  GravarArquivo(o.executavel(), "#!/bin/sh\n");
  chmod(o.executavel().c_str(), 0755);
  std::vector<std::string> chamadas;
  // The injected runner only records each systemctl call as one string and answers with nothing,
  // so registering writes unit files in the temporary folder without touching the real systemd.
  auto g = Systemd(
      tmp.Caminho() + "/units",
      [&](const std::vector<std::string>& a) {
        std::string s;
        for (const auto& x : a) s += (s.empty() ? "" : " ") + x;
        chamadas.push_back(s);
        return std::string();
      },
      o.logs());
  g->Registrar(UnidadeDoBanco(o));
  g->Registrar(UnidadeDaApi(o));
  // The reload comes before the enable for each unit, so systemd has read the new file by the time
  // it is enabled.
  EXPECT_EQ(chamadas, (std::vector<std::string>{"daemon-reload", "enable tivra-banco.service", "daemon-reload",
                                                "enable tivra.service"}));
  std::string err = tmp.Caminho() + "/err";
  // The log level lets only warnings and worse through, so an empty stderr together with exit code
  // 0 means that verify had nothing to say about either unit.
  std::string cmd = "SYSTEMD_LOG_LEVEL=warning systemd-analyze verify " + tmp.Caminho() +
                    "/units/tivra-banco.service " + tmp.Caminho() + "/units/tivra.service >/dev/null 2>" + err;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << LerArquivo(err);
  EXPECT_EQ(LerArquivo(err), "");
}

TEST(Instalador, SystemdPeloSystemctl) {
  PastaTemporaria tmp;
  Opcoes o;
  o.Raiz = "/opt/tivra";
  o.Pasta = tmp.Caminho() + "/sis";
  std::vector<std::string> chamadas;
  std::vector<std::string> estados;
  auto g = Systemd(
      tmp.Caminho() + "/units",
      [&](const std::vector<std::string>& a) {
        std::string s;
        for (const auto& x : a) s += (s.empty() ? "" : " ") + x;
        chamadas.push_back(s);
        // Plays systemctl with a script of states: each "show" uses up the first one, but the last
        // is kept and repeated. A list ending in "activating" therefore describes a service that
        // stays stuck there.
        if (a[0] == "show") {
          std::string e = estados.empty() ? "inactive" : estados.front();
          if (estados.size() > 1) estados.erase(estados.begin());
          return e + "\n";
        }
        return std::string();
      },
      o.logs(), Tempos{std::chrono::milliseconds(1), std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)});

  // Stopping or deleting what does not exist is no error and calls nothing.
  g->Parar("tivra", true);
  EXPECT_TRUE(chamadas.empty());

  g->Registrar(UnidadeDaApi(o));
  chamadas.clear();
  // The first "show" finds the service inactive, which leads to the start call; the later ones
  // poll through two "activating" answers until "active". That is why a "show" is both the first
  // and the last call.
  estados = {"inactive", "activating", "activating", "active"};
  g->Iniciar("tivra");
  EXPECT_EQ(chamadas.front(), "show -p ActiveState --value tivra.service");
  EXPECT_EQ(chamadas[1], "start --no-block tivra.service");
  EXPECT_EQ(chamadas.back(), "show -p ActiveState --value tivra.service");

  // A unit that fails while starting is reported at once.
  estados = {"inactive", "activating", "failed"};
  try {
    g->Iniciar("tivra");
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "o serviço tivra parou ao iniciar; veja " + o.logs());
  }
  // The state stays at "activating" for good, so Iniciar has to give up on its own time limit. Its
  // message differs from the one for a service that failed.
  estados = {"inactive", "activating"};
  try {
    g->Iniciar("tivra");
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "o serviço tivra não chegou ao estado esperado");
  }

  // A refresh rewrites the command and the dependency only.
  std::string arquivo = tmp.Caminho() + "/units/tivra.service";
  std::string texto = LerArquivo(arquivo);
  // Simulates an older unit that somebody edited: another program path, an extra Nice line and no
  // dependency. Registering again must correct the first, keep the second and restore the third.
  // The new path has a blank, so it must come out quoted.
  texto = std::regex_replace(texto, std::regex("ExecStart=.*\n"), "ExecStart=/antigo/tivra servico\nNice=5\n");
  texto = std::regex_replace(texto, std::regex("Requires=.*\nAfter=.*\n"), "");
  GravarArquivo(arquivo, texto);
  o.Raiz = "/opt/nova raiz";
  g->Registrar(UnidadeDaApi(o));
  std::string novo = LerArquivo(arquivo);
  EXPECT_NE(novo.find("ExecStart=\"/opt/nova raiz/tivra\" servico\n"), std::string::npos) << novo;
  EXPECT_NE(novo.find("Nice=5\n"), std::string::npos);
  EXPECT_NE(novo.find("Requires=tivra-banco.service\nAfter=tivra-banco.service\n"), std::string::npos);

  chamadas.clear();
  // With true, Parar also deletes. It asks for the stop, polls until "inactive", then disables the
  // unit, and reloads last, so that systemd forgets the file that is gone.
  estados = {"deactivating", "inactive"};
  g->Parar("tivra", true);
  EXPECT_EQ(chamadas.front(), "stop --no-block tivra.service");
  EXPECT_EQ(chamadas[chamadas.size() - 2], "disable tivra.service");
  EXPECT_EQ(chamadas.back(), "daemon-reload");
  EXPECT_FALSE(fs::exists(arquivo));
}

TEST_F(ComConta, ProcessosSoltosComAviso) {
  TIVRA_EXIGIR(!NoPath("python3").empty(), "python3 ausente");
  PastaTemporaria tmp;
  // The child processes run as the service account, not as root, so that account must be able to
  // enter the temporary folder.
  chmod(tmp.Caminho().c_str(), 0755);
  auto g = Processos(
      tmp.Caminho() + "/servicos", tmp.Caminho() + "/logs",
      Tempos{std::chrono::milliseconds(50), std::chrono::milliseconds(20000), std::chrono::milliseconds(5000)});
  Unidade u;
  u.nome = "teste-pronto";
  // READY=1 is sent only if the process runs as tivra and the value of A arrived with its blank
  // intact; otherwise the shell ends and Iniciar fails. The final exec puts sleep in the shell's
  // place, so the process started stays the one to be stopped.
  u.comando = {"/bin/sh", "-c",
               "[ \"$(id -un)\" = tivra ] && [ \"$A\" = \"b c\" ] && python3 -c \"import os, socket; "
               "socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM).sendto(b'READY=1', os.environ['NOTIFY_SOCKET'])\" "
               "&& exec sleep 600"};
  u.ambiente.emplace_back("A", "b c");
  Unidade morre;
  morre.nome = "teste-morre";
  morre.comando = {"/bin/false"};
  g->Registrar(u);
  g->Registrar(morre);
  EXPECT_EQ(g->Estado("teste-pronto"), "inactive");
  g->Iniciar("teste-pronto");
  EXPECT_EQ(g->Estado("teste-pronto"), "active");
  g->Iniciar("teste-pronto");  // already running: nothing happens
  std::string pid = Linhas(LerArquivo(tmp.Caminho() + "/servicos/teste-pronto.pid"), " ")[0];
  g->Parar("teste-pronto", false);
  EXPECT_EQ(g->Estado("teste-pronto"), "inactive");
  EXPECT_TRUE(g->Existe("teste-pronto"));
  std::string estado;
  std::ifstream f("/proc/" + pid + "/stat");
  std::getline(f, estado);
  // Either the process is gone and there is nothing to read, or it is dead and not yet reaped by
  // its parent. The state letter follows the ")" that closes the command name in /proc, hence the
  // search for ") Z".
  EXPECT_TRUE(estado.empty() || estado.find(") Z") != std::string::npos) << estado;
  try {
    g->Iniciar("teste-morre");
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "iniciar teste-morre: o serviço teste-morre parou ao iniciar; veja " + tmp.Caminho() + "/logs");
  }
  g->Parar("teste-pronto", true);
  g->Parar("teste-morre", true);
  EXPECT_FALSE(g->Existe("teste-pronto"));
  g->Parar("nunca-existiu", true);
}

TEST(Instalador, LogDoServicoGiraAcimaDe20MiB) {
  PastaTemporaria tmp;
  std::string logs = tmp.Caminho() + "/logs";
  fs::create_directories(logs);
  std::string log = logs + "/servidor.log";
  GravarArquivo(log + ".1", "geração antiga");
  {
    std::ofstream f(log, std::ios::binary);
    // Exactly 20 MiB, or 20971520 bytes, is still within the limit: opening the log leaves it and
    // the older generation alone. The single byte added below makes 20971521 and triggers the
    // rotation, which replaces the old ".1" file.
    f << std::string(20 * 1024 * 1024, 'x');
  }
  close(AbrirLogDoServico(logs));
  EXPECT_EQ(fs::file_size(log), 20u * 1024 * 1024);
  EXPECT_EQ(LerArquivo(log + ".1"), "geração antiga");
  {
    std::ofstream f(log, std::ios::binary | std::ios::app);
    f << "y";
  }
  int fd = AbrirLogDoServico(logs);
  EXPECT_EQ(write(fd, "novo\n", 5), 5);
  close(fd);
  EXPECT_EQ(LerArquivo(log), "novo\n");
  EXPECT_EQ(fs::file_size(log + ".1"), 20u * 1024 * 1024 + 1);
  EXPECT_EQ(Modo(log), 0644u);
}

TEST(Instalador, HospedeiroDoServico) {
  PastaTemporaria tmp;
  Variaveis v;
  std::string sock = tmp.Caminho() + "/notify";
  SocketDeAviso aviso(sock);
  v.Definir("NOTIFY_SOCKET", sock);

  // A requested stop: READY=1, then STOPPING=1, the server's context cancelled, exit 0.
  {
    std::stop_source pedido;
    std::atomic<bool> cancelado{false};
    ParametrosDoServico p;
    p.pastaLogs = tmp.Caminho() + "/logs";
    p.redirecionar = false;
    p.pedidoDeParada = pedido.get_token();
    p.rodar = [&](const Context& ctx) {
      while (!ctx.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      cancelado = true;
    };
    // RodarServico blocks this thread until the service ends, so a second one waits for READY=1
    // and only then asks for the stop. That makes the order ready, then stopping, certain.
    std::thread t([&] {
      // Only the first 8 characters are compared, newline included, so the message may carry more
      // lines after READY=1.
      EXPECT_EQ(aviso.Receber().substr(0, 8), "READY=1\n");
      pedido.request_stop();
    });
    EXPECT_EQ(RodarServico(p, true), 0);
    t.join();
    EXPECT_EQ(aviso.Receber(), "STOPPING=1");
    EXPECT_TRUE(cancelado.load());
  }
  // A server that ignores the stop is abandoned at the limit.
  {
    std::stop_source pedido;
    // The abandoned server function may still be running when this block ends, so it holds its
    // flag through a shared pointer copied into the lambda. A local captured by reference would be
    // gone by then. Clearing the flag at the end lets the loop finish.
    auto preso = std::make_shared<std::atomic<bool>>(true);
    ParametrosDoServico p;
    p.redirecionar = false;
    p.limite = std::chrono::milliseconds(300);
    p.pedidoDeParada = pedido.get_token();
    p.rodar = [preso](const Context&) {
      while (*preso) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    // The stop is requested before the service even starts, so the measured time is essentially
    // the wait for the server: at least the 300 ms limit, with a loose upper bound for slow
    // machines.
    pedido.request_stop();
    auto antes = std::chrono::steady_clock::now();
    EXPECT_EQ(RodarServico(p, true), 0);
    auto passou = std::chrono::steady_clock::now() - antes;
    EXPECT_GE(passou, std::chrono::milliseconds(300));
    EXPECT_LT(passou, std::chrono::seconds(10));
    *preso = false;
    aviso.Receber();
    aviso.Receber();
  }
}

TEST(Instalador, PararERemoverComGerenciadorFalso) {
  PastaTemporaria tmp;
  Opcoes o;
  o.Raiz = tmp.Caminho() + "/raiz";
  o.Pasta = tmp.Caminho() + "/sis";
  std::vector<std::string> log;
  Log l = [&](const std::string& s) { log.push_back(s); };

  // Both stops are always attempted; their errors are joined in order.
  GerenciadorFalso g;
  g.Registrar(UnidadeDoBanco(o));
  g.Registrar(UnidadeDaApi(o));
  g.aoParar = [](const std::string& n) { throw std::runtime_error("falhou " + n); };
  try {
    Parar(l, g);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    // The API comes before the database it depends on, and the failure of the first stop does not
    // prevent the second.
    EXPECT_STREQ(e.what(), "falhou tivra\nfalhou tivra-banco");
  }
  EXPECT_EQ(log.front(), "Parando os serviços do Tivra para atualizar…");

  // A terminal (no services): only the machine file goes.
  GerenciadorFalso vazio;
  fs::create_directories(o.Pasta);
  GravarArquivo(o.maquina(), "{}");
  GravarArquivo(o.conf(), "A=1");
  Remover(Context::Background(), false, l, o, vazio);
  EXPECT_FALSE(fs::exists(o.maquina()));
  EXPECT_TRUE(fs::exists(o.conf()));
  // The deletion is requested for both services although none was registered here, so a manager
  // has to accept names it does not know.
  EXPECT_EQ(vazio.chamadas, (std::vector<std::string>{"apagar tivra", "apagar tivra-banco"}));

  // Deleting the data removes only what the installation made.
  for (const std::string& p : {o.dados(), o.logs(), o.servicos(), o.backups(), o.xmls()}) fs::create_directories(p);
  GravarArquivo(o.dados() + "/PG_VERSION", "15");
  GravarArquivo(o.backups() + "/tivra-2026-01-05.dump", "d");
  GravarArquivo(o.xmls() + "/nota.xml", "x");
  GravarArquivo(o.Pasta + "/alheio.txt", "de outro programa");
  Remover(Context::Background(), true, l, o, vazio);
  // With true, the database, settings, logs and service files go, but backups and XML files stay
  // even then, as does a file the installer did not make.
  for (const std::string& p : {o.dados(), o.conf(), o.logs(), o.servicos()}) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(o.backups() + "/tivra-2026-01-05.dump"));
  EXPECT_TRUE(fs::exists(o.xmls() + "/nota.xml"));
  EXPECT_TRUE(fs::exists(o.Pasta + "/alheio.txt"));
  // The foreign file was what kept the system folder alive. With it gone, a second removal finds
  // the folder empty and deletes it, which also shows that Remover can be repeated.
  fs::remove(o.Pasta + "/alheio.txt");
  Remover(Context::Background(), true, l, o, vazio);
  EXPECT_FALSE(fs::exists(o.Pasta)) << "a pasta vazia também sai";
}

TEST_F(ComConta, LayoutAntigo) {
  PastaTemporaria tmp;
  Opcoes o;
  o.Raiz = tmp.Caminho() + "/raiz";
  o.Pasta = tmp.Caminho() + "/sis";
  std::vector<std::string> log;
  Log l = [&](const std::string& s) { log.push_back(s); };
  GerenciadorFalso g;
  // Nothing of the old layout exists yet, so the migration must do nothing at all: no message and
  // no call to the manager.
  MigrarLayoutAntigo(Context::Background(), l, o, g);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(g.chamadas.empty());

  for (const char* p : {"dados", "config", "app", "pgsql", "logs"}) fs::create_directories(o.Raiz + "/" + p);
  GravarArquivo(o.Raiz + "/dados/PG_VERSION", "15\n");
  GravarArquivo(o.Raiz + "/config/backend.env", "DATABASE_PASSWORD=antiga\nJWT_SECRET=j\nFISCAL_ENCRYPTION_KEY=k\n");
  GravarArquivo(o.Raiz + "/tivra.ico", "i");
  MigrarLayoutAntigo(Context::Background(), l, o, g);
  EXPECT_EQ(log, std::vector<std::string>{"Atualizando a instalação anterior para o formato novo…"});
  EXPECT_EQ(g.chamadas, (std::vector<std::string>{"apagar tivra-banco", "apagar tivra"}));
  EXPECT_EQ(LerArquivo(o.dados() + "/PG_VERSION"), "15\n");
  // The settings move over byte for byte, still with their plain "\n" endings; only the mode is
  // tightened.
  EXPECT_EQ(LerArquivo(o.conf()), "DATABASE_PASSWORD=antiga\nJWT_SECRET=j\nFISCAL_ENCRYPTION_KEY=k\n");
  EXPECT_EQ(Modo(o.conf()), 0640u);
  for (const char* p : {"dados", "config", "app", "pgsql", "logs", "tivra.ico"})
    EXPECT_FALSE(fs::exists(o.Raiz + "/" + p)) << p;
  // The migrated cluster already has PG_VERSION, so GarantirEnv would refuse to go on without a
  // vault key. Getting "antiga" back shows that it accepts the moved secrets and keeps the
  // password the cluster was created with.
  EXPECT_EQ(GarantirEnv(o), "antiga");
}

TEST(Instalacao, ConversaComOInstalador) {
  PastaTemporaria tmp;
  std::string erro;
  // Three refusals: no -pasta, -pasta without a value, and an unknown flag even though -pasta is
  // present.
  EXPECT_FALSE(LerFlagsDaInstalacao({"-modo", "instalar"}, erro));
  EXPECT_EQ(erro, "informe -pasta");
  EXPECT_FALSE(LerFlagsDaInstalacao({"-pasta"}, erro));
  EXPECT_FALSE(LerFlagsDaInstalacao({"-x", "1", "-pasta", "p"}, erro));
  auto f = LerFlagsDaInstalacao({"-pasta=" + tmp.Caminho(), "-de", "1.0.13", "-modo", "instalar"}, erro);
  ASSERT_TRUE(f);
  // Without -app this stays empty, which is why AbrirTivra further down only closes the window.
  EXPECT_EQ(f->app, "");
  Instalacao inst(*f, "1.0.14");
  bool fechou = false;
  inst.fecharJanela = [&] { fechou = true; };
  EXPECT_EQ(inst.Info(), (nlohmann::json{{"modo", "instalar"}, {"de", "1.0.13"}, {"para", "1.0.14"}}));

  std::string progresso = tmp.Caminho() + "/progresso.txt";
  EXPECT_EQ(inst.Progresso().etapa, "iniciando");  // not written yet
  struct Caso {
    std::string conteudo, etapa, mensagem;
  };
  // The content is trimmed, including a UTF-8 byte order mark, and an empty file counts as
  // "iniciando". Anything starting with "erro" becomes the step "erro"; the word after the colon
  // picks the message, and a missing or unknown one, such as "xyz", falls back to the general
  // text.
  for (const Caso& c : std::vector<Caso>{
           {"\xEF\xBB\xBFpronto\r\n", "pronto", ""},
           {"  copiando ", "copiando", ""},
           {"", "iniciando", ""},
           {"qualquer", "qualquer", ""},
           {"erro:copiar", "erro", "Não foi possível copiar os arquivos do Tivra."},
           {"erro:parar\n", "erro", "Não foi possível parar o servidor da versão anterior."},
           {"erro:preparar", "erro", "A preparação do banco de dados e do serviço falhou."},
           {"erro", "erro", "Algo deu errado durante a instalação."},
           {"erro:xyz", "erro", "Algo deu errado durante a instalação."},
       }) {
    GravarArquivo(progresso, c.conteudo);
    auto e = inst.Progresso();
    EXPECT_EQ(e.etapa, c.etapa) << c.conteudo;
    EXPECT_EQ(e.mensagem, c.mensagem) << c.conteudo;
  }
  // The file still holds the last row of the table, "erro:xyz", so the call by name must return
  // that same state as JSON.
  EXPECT_EQ(inst.Chamar("Progresso", nlohmann::json::array()),
            (nlohmann::json{{"etapa", "erro"}, {"mensagem", "Algo deu errado durante a instalação."}}));

  // Answers: papel.txt comes last, the files are private.
  try {
    // The role is compared exactly, so a capital letter is enough to refuse it.
    inst.Escolher("Terminal", "1.2.3.4");
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "papel inválido");
  }
  try {
    inst.Escolher("terminal", "   ");
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "informe o endereço do computador servidor");
  }
  // Both refusals above must happen before anything is written, since papel.txt is the file that
  // tells the answer is complete.
  EXPECT_FALSE(fs::exists(tmp.Caminho() + "/papel.txt"));
  // A server needs no address, so the one passed in is ignored and servidor.txt reads back empty.
  inst.Escolher("servidor", "ignorado");
  EXPECT_EQ(LerArquivo(tmp.Caminho() + "/servidor.txt"), "");
  EXPECT_EQ(LerArquivo(tmp.Caminho() + "/papel.txt"), "servidor");
  EXPECT_EQ(Modo(tmp.Caminho() + "/papel.txt"), 0600u);
  // Chamar takes the method name and its arguments as a JSON array. This second answer replaces
  // the first in both files, and the address is stored without its surrounding blanks.
  inst.Chamar("Escolher", {"terminal", "  192.168.0.10 "});
  EXPECT_EQ(LerArquivo(tmp.Caminho() + "/servidor.txt"), "192.168.0.10");
  EXPECT_EQ(LerArquivo(tmp.Caminho() + "/papel.txt"), "terminal");
  auto t = inst.Chamar("TestarServidor", {"127.0.0.1:1"});
  EXPECT_EQ(
      t, (nlohmann::json{
             {"ok", false}, {"endereco", "http://127.0.0.1:1"}, {"mensagem", "sem resposta de http://127.0.0.1:1"}}));

  // Cancel writes the answer and closes; without -app, opening only closes.
  inst.Cancelar();
  EXPECT_EQ(LerArquivo(tmp.Caminho() + "/papel.txt"), "cancelar");
  EXPECT_TRUE(fechou);
  // Closing also removes the progress file. It is written again below so that AbrirTivra can be
  // checked for the same cleanup.
  EXPECT_FALSE(fs::exists(progresso));
  fechou = false;
  GravarArquivo(progresso, "pronto");
  inst.Chamar("AbrirTivra", nlohmann::json::array());
  EXPECT_TRUE(fechou);
  EXPECT_FALSE(fs::exists(progresso));
  EXPECT_THROW(inst.Chamar("Outro", nlohmann::json::array()), std::runtime_error);
}
