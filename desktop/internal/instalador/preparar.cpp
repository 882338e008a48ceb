/*
 * Sets up a machine as a Tivra server or as a terminal, stops it for an update, and removes it.
 * Server preparation is one ordered chain: stop the API, bring an older layout over, write the
 * settings file, build the private PostgreSQL cluster, start it, run the migrations, then start
 * the API and wait for its health answer. The settings file holds the shared state: its password
 * feeds both the cluster and the later connections, and its secrets survive a new run. Steps check
 * what already exists, so preparation can be repeated on an installed machine. Failures travel as
 * runtime_error, while a few side steps, such as the firewall, only log a warning.
 */
#include "preparar.h"

#include <fcntl.h>
#include <httplib.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "email/google.h"
#include "rodar.h"

namespace fs = std::filesystem;

namespace tivra::instalador {

namespace {

using std::runtime_error;

// Takes the error number as an argument because callers save errno first: a close or unlink in
// between could overwrite it.
std::string Erro(int e) {
  return std::strerror(e);
}

// Quotes a value for an error message, escaping quotes and backslashes: a"b comes out as "a\"b".
std::string Aspas(const std::string& s) {
  std::string r = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') r += '\\';
    r += c;
  }
  return r + "\"";
}

std::string Aparar(std::string s) {
  auto branco = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && branco(s.back())) s.pop_back();
  size_t i = 0;
  while (i < s.size() && branco(s[i])) ++i;
  return s.substr(i);
}

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
// continues from lido until n bytes are filled. Any other error throws, so a secret is never built
// from a partly filled buffer.
std::string Aleatorio(size_t n) {
  std::string b(n, '\0');
  size_t lido = 0;
  while (lido < n) {
    ssize_t r = ::getrandom(b.data() + lido, n - lido, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw runtime_error("getrandom: " + Erro(errno));
    }
    lido += static_cast<size_t>(r);
  }
  return b;
}

std::string Hex(const std::string& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  // The unsigned type matters: a byte of 0xAF must shift to 10 and index 'a', while a signed char
  // could give a negative index.
  for (unsigned char c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

std::string Base64(const std::string& b) {
  // EVP_EncodeBlock writes four characters for every started group of three bytes, plus a final
  // NUL. For 48 bytes that is a 65-byte buffer, and the resize to n = 64 drops the NUL.
  std::string s(4 * ((b.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(s.data()), reinterpret_cast<const unsigned char*>(b.data()),
                          static_cast<int>(b.size()));
  s.resize(static_cast<size_t>(n));
  return s;
}

std::string JuntarErros(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& e : v) {
    if (!s.empty()) s += "\n";
    s += e;
  }
  return s;
}

// An fd on a folder of the service account: never a link.
int AbrirPasta(const std::string& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw runtime_error(p + ": " + Erro(errno));
  return fd;
}

// Creates the folder if needed, then sets owner and mode through a descriptor, so both changes hit
// the same folder that was opened. The umask can trim criar, so the exact mode comes from fchmod.
// Only the folder itself changes, not its contents.
void Dono(const std::string& pasta, unsigned uid, unsigned gid, mode_t modo, mode_t criar) {
  if (::mkdir(pasta.c_str(), criar) != 0 && errno != EEXIST) throw runtime_error(pasta + ": " + Erro(errno));
  int fd = AbrirPasta(pasta);
  bool ok = ::fchown(fd, uid, gid) == 0 && ::fchmod(fd, modo) == 0;
  // Saved before close, which may change errno.
  int e = errno;
  ::close(fd);
  if (!ok) throw runtime_error(pasta + ": " + Erro(e));
}

// Written whole through a temporary name; owner and mode are set before the first byte.
void GravarArquivo(const std::string& caminho, const std::string& conteudo, mode_t modo, int uid, int gid,
                   bool envolverDono) {
  // The temporary file sits beside the target because rename replaces a file atomically only
  // within one filesystem. A leftover from an interrupted run is unlinked first, since O_EXCL
  // would refuse it.
  std::string tmp = caminho + ".novo";
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw runtime_error("gravar " + caminho + ": " + Erro(errno));
  // A negative uid skips the ownership change and leaves the file with the running user. The file
  // starts as 0600, so content is not exposed before the wanted mode is in place.
  if ((uid >= 0 && ::fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) || ::fchmod(fd, modo) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    std::string msg = caminho + ": " + Erro(e);
    // envolverDono changes only the wording of the error, not what is done to the file.
    throw runtime_error(envolverDono ? "proteger " + msg : "gravar " + msg);
  }
  size_t escrito = 0;
  while (escrito < conteudo.size()) {
    ssize_t n = ::write(fd, conteudo.data() + escrito, conteudo.size() - escrito);
    if (n < 0 && errno == EINTR) continue;
    // A result of zero counts as failure too; retrying it could loop forever.
    if (n <= 0) {
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      throw runtime_error("gravar " + caminho + ": " + Erro(e));
    }
    escrito += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so the final name does not come to point at content
  // that has not reached the disk.
  bool ok = ::fsync(fd) == 0;
  int e = errno;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), caminho.c_str()) != 0) {
    // When fsync succeeded, the failure came from rename, so its errno replaces the saved one.
    if (ok) e = errno;
    ::unlink(tmp.c_str());
    throw runtime_error("gravar " + caminho + ": " + Erro(e));
  }
}

// Reports failure through erro instead of throwing, so callers can tell a missing file (ENOENT)
// from an unreadable one. On success erro is 0; an empty string alone does not mean failure.
std::string LerTudo(const std::string& p, int* erro) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *erro = errno;
    return "";
  }
  std::string s;
  char b[8192];
  ssize_t n;
  while ((n = ::read(fd, b, sizeof b)) > 0) s.append(b, static_cast<size_t>(n));
  *erro = n < 0 ? errno : 0;
  ::close(fd);
  return s;
}

std::string Endereco(int porta) {
  return "http://localhost:" + std::to_string(porta);
}

// initdb writes PG_VERSION into each data folder, so its presence tells a cluster from an ordinary
// or empty folder.
bool ExisteCluster(const std::string& dados) {
  return fs::exists(fs::path(dados) / "PG_VERSION");
}

// O_EXCL demands that the name be free, so the caller unlinks an old file first. A short write
// counts as failure, which suits the small certificate and key written here.
void CriarArquivoDoServico(const std::string& caminho, const std::string& conteudo, const Conta& c) {
  int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw runtime_error(caminho + ": " + Erro(errno));
  bool ok = ::fchown(fd, c.uid, c.gid) == 0 && ::fchmod(fd, 0600) == 0 &&
            ::write(fd, conteudo.data(), conteudo.size()) == static_cast<ssize_t>(conteudo.size());
  int e = errno;
  ::close(fd);
  if (!ok) throw runtime_error(caminho + ": " + Erro(e));
}

void PrepararTerminal(const Context& ctx, const Log& log, const Opcoes& o) {
  std::string endereco = Normalizar(o.Servidor);
  // The address is saved before the server is tried, so a terminal can be installed while the
  // server is off. An empty address throws in Normalizar before anything is written.
  GravarMaquina(o.Pasta, endereco, "terminal");
  log("Este caixa vai usar o servidor " + endereco + ".");
  try {
    EsperarAPIPor(ctx, endereco, std::chrono::seconds(5), o.logs());
  } catch (const std::exception& e) {
    log("Aviso: o servidor " + endereco + " não respondeu agora (" + e.what() +
        "). Confira se ele está ligado e na mesma rede; o endereço pode ser trocado na tela de login.");
  }
}

// The person who ran the setup (through pkexec or sudo) may read the dumps.
void EntrarNoBackup(const Context& ctx, const Log& log) {
  // The first variable that is set decides: if it is malformed, names root or matches no account,
  // the function returns without trying the next one.
  for (const char* v : {"PKEXEC_UID", "SUDO_UID"}) {
    const char* s = std::getenv(v);
    if (!s || !*s) continue;
    char* fim = nullptr;
    long uid = std::strtol(s, &fim, 10);
    // A non-zero *fim means characters were left after the number, as in "1000x".
    if (*fim || uid <= 0) return;
    struct passwd* pw = ::getpwuid(static_cast<uid_t>(uid));
    if (!pw) return;
    std::string nome = pw->pw_name;
    try {
      Rodar(ctx, {"usermod", {"-a", "-G", "tivra-backup", nome}, {}, {}});
    } catch (const std::exception& e) {
      log(std::string("Aviso: não foi possível dar a ") + nome + " acesso aos backups (" + e.what() + ").");
    }
    return;
  }
}

void PrepararServidor(const Context& ctx, const Log& log, const Opcoes& o, GerenciadorDeServicos& g, const Limites& l) {
  // Checked before anything is stopped, so a caller that forgot the function leaves a running
  // server untouched.
  if (!o.Migrar) throw runtime_error("preparo sem a função de migrations");
  // The API must be down before its settings, folders and database structure change under it.
  g.Parar(kServicoApi, false);
  GarantirUsuario(ctx);
  EntrarNoBackup(ctx, log);
  try {
    MigrarLayoutAntigo(ctx, log, o, g);
  } catch (const std::exception& e) {
    throw runtime_error(std::string("atualizar a instalação anterior: ") + e.what());
  }
  // Must follow the layout migration, which may bring in the old secrets, and precede
  // IniciarCluster, which gives this password to the new database user.
  std::string senha = GarantirEnv(o);
  log("Configuração do servidor em " + o.conf() + ".");
  IniciarCluster(ctx, senha, log, o);
  try {
    // Runs after the cluster is in place and before the services start, since they need these
    // folders with the right owner.
    PermitirServicos(o);
  } catch (const std::exception& e) {
    throw runtime_error(std::string("permissões das pastas: ") + e.what());
  }
  // The database unit is registered only when absent, whereas the API unit below is registered on
  // every run.
  if (!g.Existe(kServicoBanco)) {
    log(std::string("Registrando o serviço ") + kServicoBanco + "…");
    g.Registrar(UnidadeDoBanco(o));
  }
  log("Iniciando o banco de dados…");
  g.Iniciar(kServicoBanco);
  EsperarBanco(ctx, o, l);
  CriarBase(ctx, log, o, senha);
  log("Atualizando a estrutura do banco…");
  try {
    // Needs a database that answers and the tivra base to exist, and must finish before the API
    // starts on the new structure.
    o.Migrar(ctx, o.conf());
  } catch (const std::exception& e) {
    throw runtime_error(std::string("migrations: ") + e.what());
  }
  if (!g.Existe(kServicoApi)) log(std::string("Registrando o serviço ") + kServicoApi + "…");
  g.Registrar(UnidadeDaApi(o));
  log("Iniciando o servidor do Tivra…");
  g.Iniciar(kServicoApi);
  std::string endereco = Endereco(o.Porta);
  EsperarAPIPor(ctx, endereco, l.api, o.logs(), l.pausa);
  log("Servidor no ar em " + endereco + ".");
  try {
    // By now the server works locally, so a firewall failure costs only access from other machines
    // and becomes a warning.
    LiberarFirewall(ctx, o.Porta);
  } catch (const std::exception& e) {
    log("Aviso: não foi possível liberar a porta " + std::to_string(o.Porta) + " no firewall (" + e.what() +
        "). Os caixas da rede não vão conectar até liberá-la.");
  }
  // Written last, so a server is recorded in maquina.json only after its API has answered.
  GravarMaquina(o.Pasta, endereco, o.Papel);
}

}  // namespace

void Preparar(const Context& ctx, const Log& log, Opcoes o, GerenciadorDeServicos& g, const Limites& l) {
  // Options arrive by value so that the default folder can be filled in without touching the
  // caller's copy.
  if (o.Pasta.empty()) o.Pasta = PastaDoSistema();
  if (o.Papel == "servidor") return PrepararServidor(ctx, log, o, g, l);
  if (o.Papel == "terminal") return PrepararTerminal(ctx, log, o);
  throw runtime_error("papel " + Aspas(o.Papel) + ": use servidor ou terminal");
}

void Parar(const Log& log, GerenciadorDeServicos& g) {
  log("Parando os serviços do Tivra para atualizar…");
  std::vector<std::string> erros;
  // The API goes first because it uses the database. A failure on one service does not stop the
  // attempt on the other; the messages are joined and thrown at the end.
  for (const char* s : {kServicoApi, kServicoBanco}) {
    try {
      g.Parar(s, false);
    } catch (const std::exception& e) {
      erros.push_back(e.what());
    }
  }
  if (!erros.empty()) throw runtime_error(JuntarErros(erros));
}

// Keeps going after each failure and throws the collected messages at the end, so one stuck
// service does not block the rest. Without apagarDados, the database and the settings file stay
// and only maquina.json is deleted.
void Remover(const Context& ctx, bool apagarDados, const Log& log, Opcoes o, GerenciadorDeServicos& g) {
  if (o.Pasta.empty()) o.Pasta = PastaDoSistema();
  std::vector<std::string> erros;
  log("Parando o servidor do Tivra…");
  try {
    g.Parar(kServicoApi, true);
  } catch (const std::exception& e) {
    erros.push_back(e.what());
  }
  log("Parando o banco de dados…");
  try {
    g.Parar(kServicoBanco, true);
  } catch (const std::exception& e) {
    erros.push_back(e.what());
  }
  // The installed port may differ from the one in the options, so the settings file wins. It has
  // to be read before the deletion below; if it is missing or has no valid number, the option's
  // port stands.
  int porta = o.Porta;
  try {
    auto env = LerEnv(o.conf());
    if (auto it = env.find("APP_PORT"); it != env.end()) porta = std::stoi(it->second);
  } catch (...) {
  }
  try {
    // Firewall errors are dropped here: a rule that cannot be deleted does not hold up the
    // removal.
    FecharFirewall(ctx, porta);
  } catch (...) {
  }
  ::unlink(o.maquina().c_str());
  // Each path is erased on its own and failures are collected. The closing rmdir succeeds only on
  // an empty folder, so anything else kept in it survives.
  if (apagarDados) {
    log("Apagando os dados…");
    // Only what the installation made: TIVRA_SISTEMA may name a folder with other files.
    for (const std::string& p : {o.dados(), o.conf(), o.maquina(), o.logs(), o.servicos()}) {
      std::error_code ec;
      fs::remove_all(p, ec);
      if (ec) erros.push_back("apagar " + p + ": " + ec.message());
    }
    ::rmdir(o.Pasta.c_str());
  }
  if (!erros.empty()) throw runtime_error(JuntarErros(erros));
}

// Blank lines, comments starting with # and lines without '=' are skipped, and a repeated key
// keeps its last value. A missing file gives an empty map, but any other read error throws, so
// unreadable settings are not mistaken for a first install.
std::map<std::string, std::string> LerEnv(const std::string& caminho) {
  int e = 0;
  std::string s = LerTudo(caminho, &e);
  if (e == ENOENT) return {};
  if (e != 0) throw runtime_error("ler " + caminho + ": " + Erro(e));
  std::map<std::string, std::string> m;
  std::istringstream in(s);
  std::string linha;
  while (std::getline(in, linha)) {
    linha = Aparar(linha);
    if (linha.empty() || linha[0] == '#') continue;
    // Only the first '=' splits the line, so a value may contain more: KEY=ab== yields "ab==".
    // Trimming also drops the carriage return that GarantirEnv writes.
    auto p = linha.find('=');
    if (p == std::string::npos) continue;
    m[Aparar(linha.substr(0, p))] = Aparar(linha.substr(p + 1));
  }
  return m;
}

// Rewrites the whole file on every run, carrying over only the password, the JWT secret and the
// encryption key. Other values come from the options or from the constants below, so manual edits
// to them are lost.
std::string GarantirEnv(const Opcoes& o) {
  auto velho = LerEnv(o.conf());
  auto valor = [&](const char* k) -> std::string {
    auto it = velho.find(k);
    return it == velho.end() ? "" : it->second;
  };
  std::string senha = valor("DATABASE_PASSWORD");
  std::string jwt = valor("JWT_SECRET");
  std::string chave = valor("FISCAL_ENCRYPTION_KEY");
  // Throws before the file is rewritten, so the existing settings stay as they were. With no
  // cluster there are no stored secrets to lose, and a new key may be created.
  if (chave.empty() && ExisteCluster(o.dados()))
    throw runtime_error("o banco de dados em " + o.dados() + " já existe, mas " + o.conf() +
                        " não tem a FISCAL_ENCRYPTION_KEY; uma chave nova inutilizaria os segredos guardados no "
                        "banco. Restaure o arquivo de configuração anterior e rode o instalador de novo");
  // Hex keeps the password free of characters that need quoting: 24 random bytes become 48
  // characters. The two keys take 48 bytes each and become 64 Base64 characters.
  if (senha.empty()) senha = Hex(Aleatorio(24));
  if (jwt.empty()) jwt = Base64(Aleatorio(48));
  if (chave.empty()) chave = Base64(Aleatorio(48));
  const std::vector<std::string> linhas = {
      "# Gerado pelo instalador do Tivra. As senhas e chaves abaixo nasceram nesta",
      "# máquina e não existem em nenhum outro lugar: perder a FISCAL_ENCRYPTION_KEY",
      "# inutiliza os certificados digitais salvos no banco.",
      "APP_ENV=" + o.Ambiente,
      "APP_NAME=brevan",
      "APP_PORT=" + std::to_string(o.Porta),
      "APP_VERSION=" + o.Versao,
      "APP_TIMEZONE=America/Sao_Paulo",
      "APP_RATE_LIMIT=300",
      "DATABASE_HOST=127.0.0.1",
      "DATABASE_PORT=" + std::to_string(PortaDoBanco()),
      "DATABASE_NAME=tivra",
      "DATABASE_USER=tivra",
      "DATABASE_PASSWORD=" + senha,
      "DATABASE_SSLMODE=require",
      "DATABASE_MAX_CONNS=20",
      "DATABASE_MIN_CONNS=2",
      "JWT_SECRET=" + jwt,
      "JWT_ACCESS_EXPIRATION=15m",
      "JWT_REFRESH_EXPIRATION=168h",
      "JWT_ISSUER=brevan",
      "LOG_LEVEL=info",
      "LOG_FORMAT=json",
      "CORS_ALLOWED_ORIGINS=tivra://app",
      "LOOKUP_ENABLED=true",
      "FISCAL_ENCRYPTION_KEY=" + chave,
      "AUDIT_LOG_READS=true",
      "BACKUP_DIR=" + o.backups(),
      "BACKUP_PG_DUMP=" + BinBanco(o.Raiz, "pg_dump"),
      "BACKUP_MANTER=7",
      "XML_DIR=" + o.xmls(),
  };
  std::string texto;
  for (const auto& l : linhas) texto += l + "\r\n";
  GravarProtegido(o.conf(), texto);
  return senha;
}

void GravarProtegido(const std::string& caminho, const std::string& conteudo) {
  std::error_code ec;
  fs::create_directories(fs::path(caminho).parent_path(), ec);
  Conta c = ContaDoServico();
  // Root owns the file and the service group may only read it, so the API can load its secrets but
  // not change them.
  GravarArquivo(caminho, conteudo, 0640, 0, static_cast<int>(c.gid), true);
}

// Gives an existing file the same owner, group and mode that GravarProtegido sets, without
// rewriting it. O_NOFOLLOW makes a symbolic link fail instead of changing its target.
void Restringir(const std::string& arquivo) {
  Conta c = ContaDoServico();
  int fd = ::open(arquivo.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw runtime_error(arquivo + ": " + Erro(errno));
  bool ok = ::fchown(fd, 0, c.gid) == 0 && ::fchmod(fd, 0640) == 0;
  int e = errno;
  ::close(fd);
  if (!ok) throw runtime_error(arquivo + ": " + Erro(e));
}

// Hands a whole tree to root, the top folder first. lchown changes a link itself rather than its
// target, and the iterator does not descend into linked folders by default.
void Destravar(const std::string& pasta) {
  std::error_code ec;
  if (::lchown(pasta.c_str(), 0, 0) != 0) throw runtime_error(pasta + ": " + Erro(errno));
  for (fs::recursive_directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec))
    if (::lchown(it->path().c_str(), 0, 0) != 0) throw runtime_error(it->path().string() + ": " + Erro(errno));
  if (ec) throw runtime_error(pasta + ": " + ec.message());
}

void GravarMaquina(const std::string& pasta, const std::string& endereco, const std::string& papel) {
  std::error_code ec;
  fs::create_directories(pasta, ec);
  // The ordered type keeps papel before servidor in the output. The file is readable by everyone
  // and holds no secrets.
  nlohmann::ordered_json j;
  j["papel"] = papel;
  j["servidor"] = endereco;
  GravarArquivo(pasta + "/maquina.json", j.dump(2), 0644, -1, -1, false);
}

// Does nothing unless the program folder still has a cluster in dados or a real config folder, so
// a machine already converted passes straight through.
void MigrarLayoutAntigo(const Context&, const Log& log, const Opcoes& o, GerenciadorDeServicos& g) {
  fs::path raiz = o.Raiz;
  bool clusterVelho = fs::exists(raiz / "dados" / "PG_VERSION");
  bool config = fs::is_directory(fs::symlink_status(raiz / "config"));
  if (!clusterVelho && !config) return;
  log("Atualizando a instalação anterior para o formato novo…");
  // Both services must be stopped before the cluster is renamed, because a running PostgreSQL
  // would still be writing to it.
  g.Parar(kServicoBanco, true);
  g.Parar(kServicoApi, true);
  if (config) {
    Destravar((raiz / "config").string());
    // Settings already in the new place win over the old ones. symlink_status also counts a
    // dangling link as present, which exists alone would not.
    if (!fs::exists(fs::symlink_status(o.conf()))) {
      int e = 0;
      std::string velho = LerTudo((raiz / "config" / "backend.env").string(), &e);
      if (e == 0) GravarProtegido(o.conf(), velho);
    }
  }
  fs::path destino = o.dados();
  if (clusterVelho && !fs::exists(fs::symlink_status(destino))) {
    std::error_code ec;
    fs::create_directories(o.banco(), ec);
    // Moves the cluster by rename, without copying. It works only within one filesystem; otherwise
    // it throws and the old cluster stays where it was.
    if (::rename((raiz / "dados").c_str(), destino.c_str()) != 0)
      throw runtime_error("mover o banco para " + destino.string() + ": " + Erro(errno));
  }
  std::error_code ec;
  // Old program folders go only after the settings and the cluster have been dealt with above.
  // Errors are ignored, so a leftover does not stop the update.
  for (const char* p : {"app", "servidor", "pgsql", "config", "logs", "tivractl", "tivra.ico"})
    fs::remove_all(raiz / p, ec);
  // A second cluster is never deleted: it may hold data the kept one lacks.
  if (fs::exists(raiz / "dados" / "PG_VERSION"))
    log("Aviso: a pasta " + (raiz / "dados").string() + " ainda tem um banco de dados antigo e foi mantida.");
  else
    fs::remove_all(raiz / "dados", ec);
}

void EsperarAPIPor(const Context& ctx, const std::string& endereco, std::chrono::milliseconds limite,
                   const std::string& pastaLogs, std::chrono::milliseconds pausa) {
  // The deadline is checked after each try, so at least one request is made even with a zero
  // limit, and the last one may run past it. With a 5 s limit, 1 s pauses and connections refused
  // at once, that is about six tries.
  auto fim = std::chrono::steady_clock::now() + limite;
  for (;;) {
    std::string erro;
    {
      httplib::Client c(endereco);
      c.set_connection_timeout(3, 0);
      c.set_read_timeout(3, 0);
      c.set_write_timeout(3, 0);
      if (!c.is_valid()) {
        erro = "endereço inválido";
      } else if (auto r = c.Get("/health")) {
        // Only status 200 counts as ready. Another status or a connection error is kept as text
        // for the final message, and the loop tries again.
        if (r->status == 200) return;
        erro = "respondeu " + email::LinhaDeStatus(r->status);
      } else {
        erro = httplib::to_string(r.error());
      }
    }
    if (ctx.Done()) throw runtime_error("a API em " + endereco + " não respondeu: context canceled");
    if (std::chrono::steady_clock::now() >= fim)
      throw runtime_error("a API em " + endereco + " não respondeu: " + erro + " (veja " + pastaLogs +
                          "/servidor.log)");
    std::this_thread::sleep_for(pausa);
  }
}

namespace {
// ufw, when installed and active; empty otherwise.
std::string UfwAtivo(const Context& ctx) {
  std::string ufw = NoPath("ufw");
  if (ufw.empty()) return "";
  std::string s = Rodar(ctx, {ufw, {"status"}, {}, {}});
  // The full prefix is needed to tell the states apart: "Status: inactive" does not match. An
  // empty result makes both firewall functions return without doing anything.
  return s.starts_with("Status: active") ? ufw : "";
}
}  // namespace

void LiberarFirewall(const Context& ctx, int porta) {
  std::string ufw = UfwAtivo(ctx);
  if (ufw.empty()) return;
  Rodar(ctx, {ufw, {"allow", std::to_string(porta) + "/tcp", "comment", "Tivra - Servidor do PDV"}, {}, {}});
}

void FecharFirewall(const Context& ctx, int porta) {
  std::string ufw = UfwAtivo(ctx);
  if (ufw.empty()) return;
  // The port and protocol must match the rule added by LiberarFirewall, which is why Remover looks
  // up the installed port first.
  Rodar(ctx, {ufw, {"delete", "allow", std::to_string(porta) + "/tcp"}, {}, {}});
}

// Makes a self-signed P-256 certificate for the local database and writes server.crt and
// server.key into pasta. Clients here connect with sslmode require, which encrypts but does not
// check who issued the certificate.
void GerarCertificado(const std::string& pasta) {
  auto falha = [](const char* o) { return runtime_error(std::string("openssl: ") + o); };
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> chave(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                                            EVP_PKEY_free);
  if (!chave) throw falha("chave");
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  // X.509 versions count from zero, so 2 means version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  std::string serie = Aleatorio(16);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(serie.data()), 16, nullptr), BN_free);
  if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()))) throw falha("série");
  X509_NAME* nome = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(nome, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tivra"), -1, -1, 0);
  // Issuer and subject are the same name, as a self-signed certificate requires.
  X509_set_issuer_name(cert.get(), nome);
  std::time_t agora = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&agora, &tm);
  tm.tm_year += 20;
  std::time_t depois = ::timegm(&tm);
  // Validity starts 3600 seconds in the past, so a clock slightly behind does not find the
  // certificate not yet valid. It ends 20 calendar years from now.
  if (!X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, -3600, &agora) ||
      !ASN1_TIME_set(X509_getm_notAfter(cert.get()), depois))
    throw falha("validade");
  X509_set_pubkey(cert.get(), chave.get());
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (auto [nid, valor] :
       {std::pair{NID_key_usage, "critical,digitalSignature"}, std::pair{NID_ext_key_usage, "serverAuth"},
        std::pair{NID_subject_alt_name, "DNS:localhost"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, valor);
    if (!ext) throw falha("extensão");
    // X509_add_ext stores its own copy, so the extension is freed here on each pass.
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers the fields and extensions set above; a later
  // change would invalidate it.
  if (X509_sign(cert.get(), chave.get(), EVP_sha256()) <= 0) throw falha("assinatura");
  auto pem = [](auto escrever) {
    std::unique_ptr<BIO, decltype(&BIO_free)> b(BIO_new(BIO_s_mem()), BIO_free);
    if (!escrever(b.get())) throw runtime_error("openssl: PEM");
    char* d = nullptr;
    // The pointer belongs to the memory BIO, so the text is copied into a string before the BIO is
    // freed.
    long n = BIO_get_mem_data(b.get(), &d);
    return std::string(d, static_cast<size_t>(n));
  };
  std::string crt = pem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()) == 1; });
  // SEC 1 ("EC PRIVATE KEY"), the traditional form for an EC key.
  std::string key = pem([&](BIO* b) {
    return PEM_write_bio_PrivateKey_traditional(b, chave.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  Conta c = ContaDoServico();
  // Both files go to the service account with mode 0600: PostgreSQL runs under it and refuses a
  // private key that other users can read.
  for (auto [arq, txt] : {std::pair{"server.crt", &crt}, std::pair{"server.key", &key}}) {
    std::string p = pasta + "/" + arq;
    ::unlink(p.c_str());
    CriarArquivoDoServico(p, *txt, c);
  }
}

void IniciarCluster(const Context& ctx, const std::string& senha, const Log& log, const Opcoes& o) {
  std::string dados = o.dados();
  if (ExisteCluster(dados)) {
    log("Banco de dados já existe em " + dados + "; mantido.");
    return;
  }
  std::error_code ec;
  // A missing or empty folder is accepted. A file, a link or a folder with content stops the run,
  // so unknown data is not overwritten.
  if (fs::exists(fs::symlink_status(dados)) &&
      !(fs::is_directory(fs::symlink_status(dados)) && fs::is_empty(dados, ec)))
    throw runtime_error("a pasta " + dados +
                        " existe, não está vazia e não tem um banco de dados; confira o conteúdo e remova-a");
  fs::create_directories(o.banco(), ec);
  if (ec) throw runtime_error(o.banco() + ": " + ec.message());
  // A cluster is made beside its final place and moved there whole, so a failure never
  // leaves a half-made one where the next run would keep it.
  for (const auto& e : fs::directory_iterator(o.banco(), ec))
    if (e.path().filename().string().starts_with("dados.novo-")) fs::remove_all(e.path(), ec);
  std::string novo = o.banco() + "/dados.novo-XXXXXX";
  if (!::mkdtemp(novo.data())) throw runtime_error(novo + ": " + Erro(errno));
  Conta c = ContaDoServico();
  // initdb runs as the service account and needs to own the empty folder it fills.
  Dono(novo, c.uid, c.gid, 0700, 0700);

  const char* tmpdir = std::getenv("TMPDIR");
  // The password goes to initdb through a file because command-line arguments are visible to other
  // users in the process list. mkstemp creates it readable only by its owner, which then becomes
  // the service account.
  std::string pw = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/tivra-pw-XXXXXX";
  int fd = ::mkstemp(pw.data());
  if (fd < 0) throw runtime_error(pw + ": " + Erro(errno));
  // Its destructor removes the password file on each way out of the function, including a throw.
  struct Apagar {
    std::string p;
    ~Apagar() { ::unlink(p.c_str()); }
  } apagar{pw};
  bool ok =
      ::fchown(fd, c.uid, c.gid) == 0 && ::write(fd, senha.data(), senha.size()) == static_cast<ssize_t>(senha.size());
  int e = errno;
  ::close(fd);
  if (!ok) throw runtime_error(pw + ": " + Erro(e));

  log("Criando o banco de dados…");
  // initdb refuses to run as root, hence the account name in the last field.
  Rodar(ctx, {BinBanco(o.Raiz, "initdb"),
              {"-D", novo, "-U", "tivra", "--pwfile", pw, "-E", "UTF8", "--locale=C.UTF-8", "-A", "scram-sha-256"},
              {},
              "tivra"});
  try {
    // Has to wait for initdb, which rejects a folder that already contains files.
    GerarCertificado(novo);
  } catch (const std::exception& x) {
    throw runtime_error(std::string("certificado do banco: ") + x.what());
  }
  std::string bloco = "\n# --- Tivra ---\nport = " + std::to_string(PortaDoBanco()) +
                      "\nlisten_addresses = '127.0.0.1'\nunix_socket_directories = ''\nssl = on\n"
                      "ssl_cert_file = 'server.crt'\nssl_key_file = 'server.key'\nlogging_collector = on\n"
                      "log_directory = 'log'\nlog_rotation_age = 7d\nlog_truncate_on_rotation = on\n"
                      "log_filename = 'postgresql-%a.log'\n";
  std::string conf = novo + "/postgresql.conf";
  // There is no O_CREAT: if initdb left no postgresql.conf, that is an error, not a reason to
  // start a new file.
  int cf = ::open(conf.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (cf < 0) throw runtime_error(conf + ": " + Erro(errno));
  ok = ::write(cf, bloco.data(), bloco.size()) == static_cast<ssize_t>(bloco.size()) && ::fsync(cf) == 0;
  e = errno;
  ::close(cf);
  if (!ok) throw runtime_error(conf + ": " + Erro(e));
  if (fs::exists(fs::symlink_status(dados))) ::rmdir(dados.c_str());
  if (::rename(novo.c_str(), dados.c_str()) != 0) throw runtime_error("mover " + novo + ": " + Erro(errno));
}

void PermitirServicos(const Opcoes& o) {
  Conta c = ContaDoServico();
  unsigned backup = GrupoDeBackup();
  std::error_code ec;
  fs::create_directories(o.Pasta, ec);
  // PostgreSQL refuses to start when its data folder is open to other users, so the mode is set
  // again on every run.
  Dono(o.dados(), c.uid, c.gid, 0700, 0700);
  Dono(o.logs(), c.uid, c.gid, 0755, 0755);
  Dono(o.xmls(), c.uid, c.gid, 0750, 0750);
  // The setgid bit in 02750 makes new dumps inherit the backup group, so its members can read them
  // if the file mode allows. It is set by fchmod, since mkdir gets only 0750.
  Dono(o.backups(), c.uid, backup, 02750, 0750);
}

void EsperarBanco(const Context& ctx, const Opcoes& o, const Limites& l) {
  auto fim = std::chrono::steady_clock::now() + l.banco;
  for (;;) {
    try {
      // pg_isready needs no password. A throw from Rodar means not ready yet and leads to another
      // try, until the time is up or the context is cancelled.
      Rodar(ctx, {BinBanco(o.Raiz, "pg_isready"), {"-h", "127.0.0.1", "-p", std::to_string(PortaDoBanco())}, {}, {}});
      return;
    } catch (const std::exception& e) {
      if (ctx.Done() || std::chrono::steady_clock::now() >= fim)
        throw runtime_error(std::string("o banco de dados não respondeu em ") +
                            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(l.banco).count()) +
                            " s: " + e.what());
    }
    std::this_thread::sleep_for(l.pausa);
  }
}

void CriarBase(const Context& ctx, const Log& log, const Opcoes& o, const std::string& senha) {
  // Connects to the postgres base, which initdb always creates, because tivra may not exist yet.
  // -X ignores any psqlrc file that could alter the output.
  std::vector<std::string> conexao = {"-X", "-h",    "127.0.0.1", "-p",      std::to_string(PortaDoBanco()),
                                      "-U", "tivra", "-d",        "postgres"};
  // The password travels in the environment, not in the arguments.
  std::vector<std::string> env = {"PGPASSWORD=" + senha, "PGSSLMODE=require"};
  auto psql = [&](const std::string& sql) {
    // Each call works on a copy, so one query's arguments do not pile up in the next.
    auto args = conexao;
    args.push_back("-tAc");
    args.push_back(sql);
    return Rodar(ctx, {BinBanco(o.Raiz, "psql"), args, env, {}});
  };
  // PostgreSQL has no CREATE DATABASE IF NOT EXISTS, so the catalogue is asked first. With -tA the
  // answer is a bare "1" and a newline, which Aparar removes.
  if (Aparar(psql("SELECT 1 FROM pg_database WHERE datname = 'tivra'")) == "1") return;
  log("Criando a base tivra…");
  psql("CREATE DATABASE tivra");
}

Unidade UnidadeDoBanco(const Opcoes& o) {
  Unidade u;
  u.nome = kServicoBanco;
  u.descricao = "Tivra - Banco de dados (PostgreSQL embutido, porta " + std::to_string(PortaDoBanco()) + ", só local)";
  u.comando = {BinBanco(o.Raiz, "postgres"), "-D", o.dados()};
  // SIGINT asks PostgreSQL for a fast shutdown: open sessions are ended and their transactions
  // rolled back. SIGTERM would wait for clients to disconnect by themselves.
  u.sinalDeParada = "SIGINT";
  u.ambiente.emplace_back("TIVRA_GERENCIADO", "1");
  // The variable is passed on only if the installer itself had it, but its value is the folder
  // actually in use, o.Pasta.
  if (const char* s = std::getenv("TIVRA_SISTEMA"); s && *s) u.ambiente.emplace_back("TIVRA_SISTEMA", o.Pasta);
  return u;
}

Unidade UnidadeDaApi(const Opcoes& o) {
  Unidade u;
  u.nome = kServicoApi;
  u.descricao = "Tivra - Servidor do PDV";
  u.comando = {o.executavel(), "servico"};
  // Names the database unit as a requirement, because the API cannot work without it.
  u.requer = kServicoBanco;
  u.ambiente.emplace_back("TIVRA_GERENCIADO", "1");
  if (const char* s = std::getenv("TIVRA_SISTEMA"); s && *s) u.ambiente.emplace_back("TIVRA_SISTEMA", o.Pasta);
  return u;
}

std::string Normalizar(const std::string& endereco) {
  std::string s = Aparar(endereco);
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (s.empty()) throw runtime_error("informe o endereço do servidor (ex.: 192.168.0.10)");
  if (s.find("://") == std::string::npos) s = "http://" + s;
  std::string resto = s.substr(s.find("://") + 3);
  bool temPorta;
  // A bracketed IPv6 address has colons of its own, so only one right after the closing bracket
  // marks a port: "[::1]" gains :8080 and "[::1]:9000" is kept.
  if (!resto.empty() && resto[0] == '[') {
    auto f = resto.find(']');
    temPorta = f != std::string::npos && f + 1 < resto.size() && resto[f + 1] == ':' &&
               resto.find_first_of("[]", f + 1) == std::string::npos;
  } else {
    temPorta = std::count(resto.begin(), resto.end(), ':') == 1 && resto.find_first_of("[]") == std::string::npos;
  }
  if (!temPorta) s += ":8080";
  return s;
}

// Makes a single try and reports a bad address or a failed request in mensagem instead of
// throwing. endereco carries the normalized form even when the server does not answer; it stays
// empty only if normalizing failed.
ConexaoTestada TestarServidor(const Context& ctx, const std::string& endereco) {
  ConexaoTestada r;
  try {
    r.endereco = Normalizar(endereco);
  } catch (const std::exception& e) {
    r.mensagem = e.what();
    return r;
  }
  (void)ctx;
  httplib::Client c(r.endereco);
  if (!c.is_valid()) {
    r.mensagem = "endereço inválido: " + r.endereco;
    return r;
  }
  // The limits apply separately to connecting, reading and writing, so the call can take longer
  // than four seconds in total.
  c.set_connection_timeout(4, 0);
  c.set_read_timeout(4, 0);
  c.set_write_timeout(4, 0);
  auto res = c.Get("/health");
  if (!res) {
    r.mensagem = "sem resposta de " + r.endereco;
  } else if (res->status != 200) {
    r.mensagem = r.endereco + " respondeu " + email::LinhaDeStatus(res->status);
  } else {
    r.ok = true;
  }
  return r;
}

}  // namespace tivra::instalador
