#include "backup/pgdump.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tivra::backup {
namespace {

constexpr size_t kMaxErro = 64 * 1024;

// A libpq keyword string holding only the database name: pg_dump reads a --dbname that
// looks like a connection string as one, and a name must never bring other settings.
std::string SomenteNomeDoBanco(const std::string& nome) {
  std::string s = "dbname='";
  for (char c : nome) {
    if (c == '\'' || c == '\\') s += '\\';
    s += c;
  }
  return s + "'";
}

// The child gets what it needs and nothing of the server's own settings (the token secret,
// the certificate key): the search path, the locale, and libpq's variables, with the
// password and SSL mode of the configured database.
std::vector<std::string> Ambiente(const config::Database& db) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("PGPASSWORD=") || v.starts_with("PGSSLMODE=")) continue;
    bool util = v.starts_with("PATH=") || v.starts_with("LANG=") || v.starts_with("LANGUAGE=") ||
                v.starts_with("LC_") || v.starts_with("TZ=") || v.starts_with("PG");
    if (util) env.emplace_back(v);
  }
  if (!db.Password.empty()) env.push_back("PGPASSWORD=" + db.Password);
  if (!db.SSLMode.empty()) env.push_back("PGSSLMODE=" + db.SSLMode);
  return env;
}

std::vector<char*> Ponteiros(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (auto& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

std::string Aparar(std::string s) {
  auto espaco = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && espaco(s.back())) s.pop_back();
  size_t i = 0;
  while (i < s.size() && espaco(s[i])) ++i;
  return s.substr(i);
}

[[noreturn]] void Falhar(const std::string& saidaDeErro, const std::string& propria) {
  std::string e = Aparar(saidaDeErro);
  throw std::runtime_error("pg_dump: " + (e.empty() ? propria : e));
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct Acoes {
  posix_spawn_file_actions_t a;
  posix_spawnattr_t attr;
  Acoes() {
    posix_spawn_file_actions_init(&a);
    posix_spawnattr_init(&attr);
  }
  ~Acoes() {
    posix_spawn_file_actions_destroy(&a);
    posix_spawnattr_destroy(&attr);
  }
};

int Esperar(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

std::vector<std::string> ArgumentosPgDump(const std::string& programa, const config::Database& db,
                                          const std::string& destino) {
  return {programa,
          "--host",
          db.Host,
          "--port",
          std::to_string(db.Port),
          "--username",
          db.User,
          "--dbname",
          SomenteNomeDoBanco(db.Name),
          "--format",
          "custom",
          "--no-password",
          "--file",
          destino};
}

Dump PgDump(std::string programa, config::Database db) {
  return [programa = std::move(programa), db = std::move(db)](const Context& ctx, const std::string& destino) {
    ctx.ThrowIfDone();
    // The program opens an existing file without changing its mode, so the dump is
    // private from its first byte (the backup group may read it, for the desktop mirror).
    {
      Fd f{::open(destino.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640)};
      if (f.fd < 0 || ::fchmod(f.fd, 0640) != 0) {
        int e = errno;
        Falhar("", destino + ": " + std::strerror(e));
      }
    }

    int canal[2];
    if (::pipe2(canal, O_CLOEXEC) != 0) {
      int e = errno;
      Falhar("", std::string("pipe: ") + std::strerror(e));
    }
    Fd leitura{canal[0]}, escrita{canal[1]};

    Acoes ac;
    posix_spawn_file_actions_addopen(&ac.a, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&ac.a, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&ac.a, escrita.fd, 2);
    // Nothing of the server (sockets, files) leaks into the child.
    posix_spawn_file_actions_addclosefrom_np(&ac.a, 3);
    sigset_t vazio, padrao;
    sigemptyset(&vazio);
    sigemptyset(&padrao);
    sigaddset(&padrao, SIGPIPE);
    posix_spawnattr_setsigmask(&ac.attr, &vazio);
    posix_spawnattr_setsigdefault(&ac.attr, &padrao);
    posix_spawnattr_setflags(&ac.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    auto args = ArgumentosPgDump(programa, db, destino);
    auto env = Ambiente(db);
    auto argv = Ponteiros(args);
    auto envp = Ponteiros(env);
    pid_t pid = 0;
    int r = ::posix_spawnp(&pid, programa.c_str(), &ac.a, &ac.attr, argv.data(), envp.data());
    if (r != 0) Falhar("", "não foi possível executar \"" + programa + "\": " + std::strerror(r));
    ::close(escrita.fd);
    escrita.fd = -1;

    // Collect the error output until the child closes it, watching the context.
    std::string saida;
    bool aberto = true;
    while (aberto) {
      if (ctx.Done()) {
        ::kill(pid, SIGKILL);
        Esperar(pid);
        Falhar(saida, ctx.Cancelled() ? "context canceled" : "context deadline exceeded");
      }
      int espera = 200;
      if (auto resta = ctx.Remaining()) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*resta).count() + 1;
        espera = static_cast<int>(std::min<long long>(espera, ms));
      }
      pollfd p{leitura.fd, POLLIN, 0};
      int n = ::poll(&p, 1, espera);
      if (n < 0 && errno != EINTR) break;
      if (n <= 0) continue;
      char buf[4096];
      ssize_t lidos = ::read(leitura.fd, buf, sizeof buf);
      if (lidos > 0) {
        if (saida.size() < kMaxErro) saida.append(buf, static_cast<size_t>(lidos));
      } else if (lidos == 0 || errno != EINTR) {
        aberto = false;
      }
    }

    // The child closed its error output; it is exiting, but a stuck one still meets the deadline.
    int status = 0;
    for (;;) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) break;
      if (w < 0) {
        int e = errno;
        if (e != EINTR) Falhar(saida, std::string("waitpid: ") + std::strerror(e));
      }
      if (ctx.Done()) {
        ::kill(pid, SIGKILL);
        Esperar(pid);
        Falhar(saida, ctx.Cancelled() ? "context canceled" : "context deadline exceeded");
      }
      ::usleep(10'000);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    if (WIFEXITED(status)) Falhar(saida, "exit status " + std::to_string(WEXITSTATUS(status)));
    Falhar(saida, "signal: " + std::string(WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "?"));
  };
}

}  // namespace tivra::backup
