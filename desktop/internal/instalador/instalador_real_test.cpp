// The installer for real, as root: a private cluster with TLS and SCRAM, and `tivra
// preparar` end to end in a temporary root, with services run as detached processes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "ambiente.h"
#include "instalador/comando.h"
#include "instalador/preparar.h"
#include "instalador/rodar.h"
#include "instalador/servicos.h"
#include "testsupport/prerequisito.h"
#include "testsupport/servidor.h"

namespace fs = std::filesystem;
using namespace tivra::instalador;
using tivra::Context;
using tivra::desktop_teste::GravarArquivo;
using tivra::desktop_teste::LerArquivo;
using tivra::desktop_teste::PastaTemporaria;
using tivra::desktop_teste::Variaveis;

namespace {

bool Aberta(int porta) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(porta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

std::string Psql(const std::string& senha, int porta, const std::string& sql, const std::string& base = "tivra") {
  return Rodar(Context::Background(),
               {"/usr/lib/postgresql/15/bin/psql",
                {"-X", "-h", "127.0.0.1", "-p", std::to_string(porta), "-U", "tivra", "-d", base, "-tAc", sql},
                {"PGPASSWORD=" + senha, "PGSSLMODE=require"},
                {}});
}

std::string Sem(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class Real : public ::testing::Test {
 protected:
  void SetUp() override {
    TIVRA_EXIGIR(geteuid() == 0, "precisa de root");
    GarantirUsuario(Context::Background());
    chmod(tmp.Caminho().c_str(), 0755);
  }
  // Whatever happened, the services this test started end with it.
  void TearDown() override {
    for (const auto& pasta : pastasDeServicos) {
      if (!fs::exists(pasta)) continue;
      auto g = Processos(pasta, "/tmp");
      for (const char* s : {kServicoApi, kServicoBanco}) try {
          g->Parar(s, false);
        } catch (...) {
        }
    }
  }
  PastaTemporaria tmp;
  Variaveis vars;
  std::vector<std::string> pastasDeServicos;
};

}  // namespace

TEST_F(Real, ClusterPrivadoComTlsEScram) {
  // A port free now, not a fixed one: an outgoing connection may hold any fixed port for a while.
  const int kPorta = tivra::testsupport::PortaLivre();
  vars.Definir("TIVRA_PORTA_BANCO", std::to_string(kPorta));
  Opcoes o;
  o.Raiz = tmp.Caminho() + "/opt/tivra";
  o.Pasta = tmp.Caminho() + "/sis";
  pastasDeServicos.push_back(o.servicos());
  std::vector<std::string> log;
  Log l = [&](const std::string& s) { log.push_back(s); };
  auto ctx = Context::Background();

  // What an initdb killed half-way leaves behind.
  fs::create_directories(o.banco() + "/dados.novo-morto");
  GravarArquivo(o.banco() + "/dados.novo-morto/postgresql.conf", "meio feito");
  std::string senha = GarantirEnv(o);
  IniciarCluster(ctx, senha, l, o);
  EXPECT_FALSE(fs::exists(o.banco() + "/dados.novo-morto"));
  EXPECT_TRUE(fs::exists(o.dados() + "/PG_VERSION"));
  EXPECT_EQ(log, std::vector<std::string>{"Criando o banco de dados…"});

  // The certificate: the service's, private, P-256, from an hour ago for 20 years.
  auto conta = ContaDoServico();
  for (const char* f : {"server.crt", "server.key"}) {
    struct stat st {};
    ASSERT_EQ(stat((o.dados() + "/" + f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << f;
    EXPECT_EQ(st.st_uid, conta.uid) << f;
  }
  EXPECT_TRUE(LerArquivo(o.dados() + "/server.key").starts_with("-----BEGIN EC PRIVATE KEY-----"));
  {
    std::string pem = LerArquivo(o.dados() + "/server.crt");
    BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* c = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    ASSERT_NE(c, nullptr);
    EVP_PKEY* k = X509_get0_pubkey(c);
    char grupo[64] = {};
    size_t n = 0;
    EVP_PKEY_get_group_name(k, grupo, sizeof grupo, &n);
    EXPECT_STREQ(grupo, "prime256v1");
    EXPECT_EQ(X509_check_host(c, "localhost", 0, 0, nullptr), 1);
    std::tm ini{}, fim{};
    ASN1_TIME_to_tm(X509_get0_notBefore(c), &ini);
    ASN1_TIME_to_tm(X509_get0_notAfter(c), &fim);
    long atraso = static_cast<long>(std::time(nullptr) - timegm(&ini));
    EXPECT_GE(atraso, 3600 - 5);
    EXPECT_LE(atraso, 3600 + 120);
    std::time_t agora = std::time(nullptr);
    std::tm hoje{};
    gmtime_r(&agora, &hoje);
    EXPECT_EQ(fim.tm_year - hoje.tm_year, 20);
    X509_free(c);
  }

  PermitirServicos(o);
  auto g = Processos(o.servicos(), o.logs());
  g->Registrar(UnidadeDoBanco(o));
  g->Iniciar(kServicoBanco);  // returns on the cluster's own READY=1
  EXPECT_EQ(g->Estado(kServicoBanco), "active");
  EsperarBanco(ctx, o, {});
  CriarBase(ctx, l, o, senha);
  EXPECT_EQ(log.back(), "Criando a base tivra…");
  CriarBase(ctx, l, o, senha);
  EXPECT_EQ(log.size(), 2u) << "a base existente não é criada de novo";

  EXPECT_EQ(Sem(Psql(senha, kPorta, "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()")), "t");
  EXPECT_EQ(Sem(Psql(senha, kPorta, "SELECT lower('JOSÉ')")), "josé");
  try {
    Psql("errada", kPorta, "SELECT 1");
    ADD_FAILURE() << "senha errada aceita";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("password authentication failed"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find(senha), std::string::npos);
  }
  EXPECT_THROW(Rodar(ctx, {"runuser",
                           {"-u", "nobody", "--", "/usr/lib/postgresql/15/bin/psql", "-w", "-h", "127.0.0.1", "-p",
                            std::to_string(kPorta), "-U", "tivra", "-d", "tivra", "-c", "SELECT 1"},
                           {},
                           {}}),
               std::runtime_error);

  // A second run keeps the cluster exactly as it is.
  std::string conf = LerArquivo(o.dados() + "/postgresql.conf");
  EXPECT_NE(conf.find("\n# --- Tivra ---\nport = " + std::to_string(kPorta) + "\nlisten_addresses = '127.0.0.1'\n"),
            std::string::npos);
  IniciarCluster(ctx, senha, l, o);
  EXPECT_EQ(log.back(), "Banco de dados já existe em " + o.dados() + "; mantido.");
  EXPECT_EQ(LerArquivo(o.dados() + "/postgresql.conf"), conf);

  g->Parar(kServicoBanco, true);
  EXPECT_FALSE(Aberta(kPorta));

  // A non-empty folder without a cluster is never handed to initdb nor deleted.
  Opcoes outro = o;
  outro.Raiz = tmp.Caminho() + "/outra";
  fs::create_directories(outro.dados());
  GravarArquivo(outro.dados() + "/importante.txt", "dados");
  EXPECT_THROW(IniciarCluster(ctx, senha, l, outro), std::runtime_error);
  EXPECT_EQ(LerArquivo(outro.dados() + "/importante.txt"), "dados");
}

#ifdef TIVRA_EXE
namespace {

struct Resultado {
  int codigo;
  std::string saida;
};

class ComandoReal : public Real {
 protected:
  void SetUp() override {
    Real::SetUp();
    if (IsSkipped()) return;
    raiz = tmp.Caminho() + "/opt/tivra";
    sis = tmp.Caminho() + "/sis";
    fs::create_directories(raiz);
    // A hard link runs from the temporary root as a copy would, without 450 MB more on disk.
    std::error_code ec;
    fs::create_hard_link(TIVRA_EXE, raiz + "/tivra", ec);
    if (ec) fs::copy_file(TIVRA_EXE, raiz + "/tivra");
    fs::create_directories(tmp.Caminho() + "/bin");
    // A firewall that is on and refuses every change.
    GravarArquivo(tmp.Caminho() + "/bin/ufw",
                  "#!/bin/sh\ncase \"$1\" in status) echo 'Status: active';; *) echo 'ERROR: recusado' >&2; exit 1;; "
                  "esac\n");
    chmod((tmp.Caminho() + "/bin/ufw").c_str(), 0755);
    pastasDeServicos.push_back(sis + "/servicos");
  }

  Resultado Tivra(const std::string& args) {
    std::string saida = tmp.Caminho() + "/saida.txt";
    std::string cmd = "TIVRA_SISTEMA=" + sis + " TIVRA_PORTA_BANCO=" + std::to_string(kBanco) +
                      " PATH=" + tmp.Caminho() + "/bin:$PATH " + raiz + "/tivra " + args + " >" + saida + " 2>&1";
    int r = std::system(cmd.c_str());
    return {WIFEXITED(r) ? WEXITSTATUS(r) : -1, LerArquivo(saida)};
  }

  const int kBanco = tivra::testsupport::PortaLivre();
  std::string raiz, sis;
};

std::string Valor(const std::string& conf, const std::string& chave) {
  std::smatch m;
  std::regex r("(^|\n)" + chave + "=([^\r]*)\r\n");
  return std::regex_search(conf, m, r) ? m[2].str() : "<ausente>";
}

// `tivra servico` started as the service manager would: READY=1, JSON lines in the log, and
// SIGTERM answered with STOPPING=1 and exit 0. Returns the exit code and what was notified.
struct Hospedado {
  int codigo = -1;
  std::vector<std::string> avisos;
};

Hospedado Hospedar(const std::string& exe, const std::string& sis, bool parar) {
  std::string sock = sis + "/notify";
  int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  timeval t{120, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  const pid_t pai = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // The hosted server dies with the test process, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != pai) _exit(127);
    setenv("TIVRA_SISTEMA", sis.c_str(), 1);
    setenv("TIVRA_GERENCIADO", "1", 1);
    setenv("NOTIFY_SOCKET", sock.c_str(), 1);
    execl(exe.c_str(), exe.c_str(), "servico", nullptr);
    _exit(127);
  }
  Hospedado h;
  auto receber = [&] {
    char b[512];
    ssize_t n = recv(s, b, sizeof b, 0);
    if (n > 0) h.avisos.emplace_back(b, static_cast<size_t>(n));
    return n > 0;
  };
  if (parar) {
    if (receber()) kill(pid, SIGTERM);
    receber();
  }
  int st = 0;
  auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (waitpid(pid, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > fim) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  close(s);
  h.codigo = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return h;
}

}  // namespace

TEST_F(ComandoReal, PrepararPararRemoverDeVerdade) {
  int api = tivra::testsupport::PortaLivre();
  auto r = Tivra("preparar -porta " + std::to_string(api));
  ASSERT_EQ(r.codigo, 0) << r.saida
                         << (fs::exists(sis + "/logs/servidor.log") ? LerArquivo(sis + "/logs/servidor.log") : "");
  std::string endereco = "http://localhost:" + std::to_string(api);
  EXPECT_NE(r.saida.find("Servidor no ar em " + endereco + "."), std::string::npos) << r.saida;
  EXPECT_NE(r.saida.find("Aviso: não foi possível liberar a porta " + std::to_string(api) + " no firewall"),
            std::string::npos)
      << r.saida;
  EXPECT_NE(r.saida.find("Aviso: o systemd não está rodando"), std::string::npos) << r.saida;

  std::string conf = LerArquivo(sis + "/tivra.conf");
  EXPECT_EQ(std::count(conf.begin(), conf.end(), '\n'), 31);
  EXPECT_EQ(std::count(conf.begin(), conf.end(), '\r'), 31);
  struct stat st {};
  ASSERT_EQ(stat((sis + "/tivra.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, ContaDoServico().gid);
  std::string senha = Valor(conf, "DATABASE_PASSWORD");
  EXPECT_TRUE(std::regex_match(senha, std::regex("[0-9a-f]{48}"))) << senha;
  EXPECT_TRUE(std::regex_match(Valor(conf, "JWT_SECRET"), std::regex("[A-Za-z0-9+/]{64}")));
  EXPECT_TRUE(std::regex_match(Valor(conf, "FISCAL_ENCRYPTION_KEY"), std::regex("[A-Za-z0-9+/]{64}")));
  EXPECT_EQ(LerArquivo(sis + "/maquina.json"),
            "{\n  \"papel\": \"servidor\",\n  \"servidor\": \"" + endereco + "\"\n}");
  ASSERT_EQ(stat((sis + "/maquina.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  {
    httplib::Client c("127.0.0.1", api);
    auto h = c.Get("/health");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->status, 200);
  }
  EXPECT_GT(std::stoi(Sem(Psql(senha, kBanco, "SELECT count(*) FROM schema_migrations"))), 50);
  std::string log = LerArquivo(sis + "/logs/servidor.log");
  EXPECT_NE(log.find("\n{\""), std::string::npos) << log.substr(0, 2000);

  // Again: secrets and cluster kept, everything else refreshed.
  r = Tivra("preparar -nsis -porta " + std::to_string(api));
  ASSERT_EQ(r.codigo, 0) << r.saida;
  EXPECT_NE(r.saida.find("Banco de dados ja existe em " + raiz + "/banco/dados; mantido."), std::string::npos)
      << r.saida;
  EXPECT_EQ(LerArquivo(sis + "/tivra.conf"), conf);
  EXPECT_NE(LerArquivo(sis + "/logs/instalacao.log").find("já existe"), std::string::npos);

  // The service host under a manager: a second API beside the first one, then a bad password.
  {
    std::string sis2 = tmp.Caminho() + "/sis2";
    fs::create_directories(sis2);
    int api2 = tivra::testsupport::PortaLivre();
    GravarArquivo(sis2 + "/tivra.conf",
                  std::regex_replace(conf, std::regex("APP_PORT=\\d+"), "APP_PORT=" + std::to_string(api2)));
    auto h = Hospedar(raiz + "/tivra", sis2, true);
    EXPECT_EQ(h.codigo, 0);
    ASSERT_EQ(h.avisos.size(), 2u);
    EXPECT_TRUE(h.avisos[0].starts_with("READY=1")) << h.avisos[0];
    EXPECT_EQ(h.avisos[1], "STOPPING=1");
    std::string l2 = LerArquivo(sis2 + "/logs/servidor.log");
    EXPECT_TRUE(l2.starts_with("{\"")) << l2.substr(0, 500);

    std::string sis3 = tmp.Caminho() + "/sis3";
    fs::create_directories(sis3);
    GravarArquivo(sis3 + "/tivra.conf",
                  std::regex_replace(conf, std::regex("DATABASE_PASSWORD=\\w+"), "DATABASE_PASSWORD=errada"));
    auto ruim = Hospedar(raiz + "/tivra", sis3, false);
    EXPECT_EQ(ruim.codigo, 1);
    std::string l3 = LerArquivo(sis3 + "/logs/servidor.log");
    EXPECT_TRUE(
        std::regex_search(l3, std::regex("\n?\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d backend terminou: migrations:")))
        << l3;
  }

  // A terminal against a live server: no warning.
  r = Tivra("preparar -papel terminal -servidor 127.0.0.1:" + std::to_string(api));
  EXPECT_EQ(r.codigo, 0) << r.saida;
  EXPECT_EQ(r.saida.find("Aviso"), std::string::npos) << r.saida;
  EXPECT_NE(LerArquivo(sis + "/maquina.json").find("\"terminal\""), std::string::npos);

  r = Tivra("parar");
  EXPECT_EQ(r.codigo, 0) << r.saida;
  EXPECT_FALSE(Aberta(api));
  EXPECT_FALSE(Aberta(kBanco));

  // Removal keeps the settings and the cluster; preparation takes them up again.
  r = Tivra("remover");
  EXPECT_EQ(r.codigo, 0) << r.saida;
  EXPECT_FALSE(fs::exists(sis + "/maquina.json"));
  EXPECT_FALSE(fs::exists(sis + "/servicos/tivra.service"));
  EXPECT_EQ(LerArquivo(sis + "/tivra.conf"), conf);
  EXPECT_TRUE(fs::exists(raiz + "/banco/dados/PG_VERSION"));
  r = Tivra("preparar -porta " + std::to_string(api));
  ASSERT_EQ(r.codigo, 0) << r.saida;
  EXPECT_NE(r.saida.find("; mantido."), std::string::npos);
  EXPECT_EQ(Sem(Psql(senha, kBanco, "SELECT 1")), "1");

  GravarArquivo(raiz + "/bkp/tivra-2026-01-05.dump", "d");
  GravarArquivo(raiz + "/xml/nota.xml", "x");
  r = Tivra("remover -apagar-dados");
  EXPECT_EQ(r.codigo, 0) << r.saida;
  EXPECT_FALSE(Aberta(api));
  EXPECT_FALSE(fs::exists(raiz + "/banco/dados"));
  EXPECT_FALSE(fs::exists(sis));
  EXPECT_TRUE(fs::exists(raiz + "/bkp/tivra-2026-01-05.dump"));
  EXPECT_TRUE(fs::exists(raiz + "/xml/nota.xml"));

  // A terminal against a dead address: a warning, and success.
  r = Tivra("preparar -papel terminal -servidor 127.0.0.1:1");
  EXPECT_EQ(r.codigo, 0) << r.saida;
  EXPECT_NE(r.saida.find("Aviso: o servidor http://127.0.0.1:1 não respondeu agora"), std::string::npos) << r.saida;
}
#endif
