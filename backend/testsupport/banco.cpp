/*
 * Creates and drops PostgreSQL databases for tests, copying a migrated template instead of running
 * the migrations each time. Cluster() decides which server is used, and the other functions go
 * through it, so a living ClusterProprio redirects them all. Modelo finds or builds the template
 * under a lock on the server, then BancoDeTeste copies it under a name unique to the process and
 * drops the copy at the end. Queries open a connection per call, and the template names are
 * remembered by port under g_muModelos.
 */
#include "testsupport/banco.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>

#include <libpq-fe.h>

#include "recursos_backend.h"
#include "testsupport/migrar.h"

namespace tivra::testsupport {
namespace {

struct Conexao {
  PGconn* c = nullptr;
  explicit Conexao(const config::Database& cfg) {
    c = PQconnectdb(cfg.ConnInfo().c_str());
    if (PQstatus(c) != CONNECTION_OK) {
      // The destructor does not run when a constructor throws, so the connection is freed here,
      // after its message has been copied.
      std::string m = PQerrorMessage(c);
      PQfinish(c);
      throw std::runtime_error("conexão de teste falhou: " + m);
    }
  }
  ~Conexao() { PQfinish(c); }
};

std::vector<std::optional<std::string>> Exec(PGconn* c, const std::string& sql,
                                             const std::vector<std::optional<std::string>>& params) {
  // These pointers borrow the text held in `params`, which must outlive the call; a null pointer
  // is sent as SQL NULL.
  std::vector<const char*> v;
  for (const auto& p : params) v.push_back(p ? p->c_str() : nullptr);
  PGresult* r = PQexecParams(c, sql.c_str(), static_cast<int>(v.size()), nullptr, v.data(), nullptr, nullptr, 0);
  // Frees the result on the error path too, once the exception has copied its message.
  std::unique_ptr<PGresult, void (*)(PGresult*)> g(r, PQclear);
  auto st = PQresultStatus(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
    throw std::runtime_error(std::string(PQresultErrorMessage(r)) + " [" + sql + "]");
  std::vector<std::optional<std::string>> out;
  for (int i = 0; i < PQntuples(r); ++i)
    out.push_back(PQgetisnull(r, i, 0) ? std::nullopt : std::optional<std::string>(PQgetvalue(r, i, 0)));
  return out;
}

// A database name cannot be a query parameter, so it is joined into the SQL. Only letters, digits
// and underscores pass, and the quotes keep upper case as written.
std::string Identificador(const std::string& nome) {
  for (char ch : nome)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_')) throw std::logic_error("nome de banco inválido");
  return "\"" + nome + "\"";
}

// Mixes the name and content of each embedded resource in order, so a changed, added or renamed
// one leads to a new template name and an old template is not reused.
std::string HashDasMigrations() {
  size_t h = 1469598103934665603ULL;
  for (const auto& r : recursos::backend()) {
    h ^= std::hash<std::string_view>()(r.nome) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<std::string_view>()(r.dados) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016zx", h);
  return buf;
}

std::atomic<int> g_contador{0};

// The port of the ClusterProprio that lives, 0 without one.
std::atomic<int> g_portaPropria{0};

// The template of each cluster, by port, once made by this process.
std::mutex g_muModelos;
std::map<int, std::string> g_modelos;

// Runs `scripts/pg` with its arguments; throws with the command when it fails.
void Pg(const std::string& argumentos) {
  // Only standard output is dropped, so the script's error messages still reach the test log.
  std::string comando = "PG_FSYNC=off '" TIVRA_SCRIPTS "/pg' " + argumentos + " >/dev/null";
  if (std::system(comando.c_str()) != 0) throw std::runtime_error("falhou: " + comando);
}

// A loopback port nothing listens on, below the kernel's ephemeral range.
int PortaLivre() {
  std::mt19937 g(std::random_device{}());
  for (int i = 0; i < 200; ++i) {
    int porta = std::uniform_int_distribution<int>(20000, 31999)(g);
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(porta));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding is only a probe. The port is free again after the close, so another process may take
    // it before the cluster starts, which is why the constructor retries.
    bool livre = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (livre) return porta;
  }
  throw std::runtime_error("nenhuma porta livre para o cluster de teste");
}

}  // namespace

ClusterProprio::ClusterProprio() : pasta_(::testing::TempDir() + std::to_string(::getpid()) + "-cluster") {
  if (g_portaPropria.load()) throw std::logic_error("já há um cluster próprio neste processo");
  // A port taken between the probe and the start: try another.
  for (int tentativa = 0;; ++tentativa) {
    porta_ = PortaLivre();
    try {
      Pg("start '" + pasta_ + "' " + std::to_string(porta_));
      break;
    } catch (...) {
      // Attempts 0 and 1 go round again with a new port; the third failure reaches the caller.
      if (tentativa == 2) throw;
    }
  }
  // Set only after the start succeeded, so Cluster() does not point at a server that failed to
  // come up.
  g_portaPropria = porta_;
}

ClusterProprio::~ClusterProprio() {
  g_portaPropria = 0;
  {
    std::lock_guard lk(g_muModelos);
    // A later cluster may draw the same port with an empty folder; a remembered name would make
    // Modelo return a template that is not there.
    g_modelos.erase(porta_);
  }
  try {
    Pg("stop '" + pasta_ + "'");
  } catch (...) {
  }
  std::error_code ec;
  std::filesystem::remove_all(pasta_, ec);
}

// The folder and g_portaPropria stay as they are, so Cluster() keeps naming this server while it
// is down, and Subir brings it back on the same port with existing configurations still valid.
void ClusterProprio::Matar() { Pg("kill '" + pasta_ + "'"); }

void ClusterProprio::Subir() { Pg("start '" + pasta_ + "' " + std::to_string(porta_)); }

config::Database Cluster(const std::string& banco) {
  config::Database d;
  const char* h = std::getenv("TIVRA_TEST_PGHOST");
  const char* p = std::getenv("TIVRA_TEST_PGPORT");
  d.Host = h && *h ? h : "127.0.0.1";
  d.Port = p && *p ? std::atoi(p) : 55432;
  // A living ClusterProprio wins over both environment variables.
  if (int propria = g_portaPropria.load()) {
    d.Host = "127.0.0.1";
    d.Port = propria;
  }
  d.Name = banco;
  d.User = "postgres";
  d.SSLMode = "disable";
  return d;
}

std::vector<std::optional<std::string>> ConsultarEm(const config::Database& cfg, const std::string& sql,
                                                    const std::vector<std::optional<std::string>>& params) {
  // The connection closes on return, so SET values, temporary tables and open transactions do not
  // carry over to the next call.
  Conexao c(cfg);
  return Exec(c.c, sql, params);
}

std::string Modelo() {
  // One per cluster (a ClusterProprio has its own).
  std::lock_guard lk(g_muModelos);
  const auto cluster = Cluster();
  if (auto it = g_modelos.find(cluster.Port); it != g_modelos.end()) return it->second;
  {
    std::string alvo = "tivra_modelo_" + HashDasMigrations();
    Conexao admin(cluster);
    // Several test processes may start at once: one builds the template, the rest wait.
    Exec(admin.c, "SELECT pg_advisory_lock(7400001)", {});
    try {
      // Checked after the lock is held, so a process that waited finds the template the first one
      // built.
      auto existe = Exec(admin.c, "SELECT 1 FROM pg_database WHERE datname = $1", {alvo});
      if (existe.empty()) {
        std::string tmp = alvo + "_tmp" + std::to_string(getpid());
        Exec(admin.c, "DROP DATABASE IF EXISTS " + Identificador(tmp), {});
        Exec(admin.c, "CREATE DATABASE " + Identificador(tmp), {});
        // Migrates under a temporary name and renames only on success, so a half-migrated database
        // does not get the final name. PostgreSQL refuses to rename a database with open
        // connections, so the migration must have closed its own.
        MigrarModelo(Cluster(tmp));
        Exec(admin.c, "ALTER DATABASE " + Identificador(tmp) + " RENAME TO " + Identificador(alvo), {});
      }
    } catch (...) {
      Exec(admin.c, "SELECT pg_advisory_unlock(7400001)", {});
      throw;
    }
    Exec(admin.c, "SELECT pg_advisory_unlock(7400001)", {});
    g_modelos[cluster.Port] = alvo;
    return alvo;
  }
}

BancoDeTeste::BancoDeTeste() {
  std::string modelo = Modelo();
  // For process 4321 the names run t_4321_0, t_4321_1 and so on. The system reuses process ids, so
  // a database left by an earlier run is dropped before the create.
  nome_ = "t_" + std::to_string(getpid()) + "_" + std::to_string(g_contador.fetch_add(1));
  Conexao admin(Cluster());
  Exec(admin.c, "DROP DATABASE IF EXISTS " + Identificador(nome_), {});
  // PostgreSQL refuses to copy a template that has other sessions connected, so tests should not
  // keep connections to it.
  Exec(admin.c, "CREATE DATABASE " + Identificador(nome_) + " TEMPLATE " + Identificador(modelo), {});
  cfg_ = Cluster(nome_);
}

BancoDeTeste::BancoDeTeste(Vazio) {
  nome_ = "t_" + std::to_string(getpid()) + "_" + std::to_string(g_contador.fetch_add(1));
  Conexao admin(Cluster());
  Exec(admin.c, "DROP DATABASE IF EXISTS " + Identificador(nome_), {});
  Exec(admin.c, "CREATE DATABASE " + Identificador(nome_), {});
  cfg_ = Cluster(nome_);
}

BancoDeTeste::~BancoDeTeste() {
  try {
    Conexao admin(Cluster());
    // FORCE ends connections a test left open, which would otherwise make the drop fail. Errors
    // are swallowed because a destructor must not throw.
    Exec(admin.c, "DROP DATABASE IF EXISTS " + Identificador(nome_) + " WITH (FORCE)", {});
  } catch (...) {
  }
}

std::vector<std::optional<std::string>> BancoDeTeste::Consultar(
    const std::string& sql, const std::vector<std::optional<std::string>>& params) const {
  return ConsultarEm(cfg_, sql, params);
}

std::string BancoDeTeste::Valor(const std::string& sql, const std::vector<std::optional<std::string>>& params) const {
  auto r = Consultar(sql, params);
  // A statement that returns no row, such as an INSERT without RETURNING, throws here although it
  // has already taken effect.
  if (r.empty() || !r[0]) throw std::runtime_error("consulta sem valor: " + sql);
  return *r[0];
}

std::string AbrirSessao(const BancoDeTeste& banco, const std::string& usuario) {
  // The stored hash is random and not derived from a token, so callers get a session to name but
  // no refresh token to present.
  return banco.Valor(
      "INSERT INTO refresh_tokens (user_id, token_hash, familia_id, expira_em) "
      "VALUES ($1, md5(random()::text) || gen_random_uuid(), gen_random_uuid(), NOW() + interval '1 day') "
      "RETURNING familia_id",
      {usuario});
}

std::string SessaoDeTeste(const BancoDeTeste& banco, const std::string& usuario, const std::string& empresa) {
  // An existing user is left untouched, including its company, so `empresa` matters only on the
  // first call for an id.
  banco.Consultar(
      "INSERT INTO users (id, company_id, nome, email, username, password_hash) "
      "VALUES ($1::uuid, $2, 'Usuário de teste', 'u' || $1::text || '@teste.com.br', 'u' || $1::text, 'x') ON CONFLICT (id) DO NOTHING",
      {usuario, empresa});
  return AbrirSessao(banco, usuario);
}

}  // namespace tivra::testsupport
