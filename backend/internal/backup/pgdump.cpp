#include "backup/pgdump.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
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

int Esperar(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The program's path as the shell finds it: a name without a slash is looked up in PATH.
// Done before fork, since the child may only make async-signal-safe calls.
std::string Localizar(const std::string& programa, int& erro) {
  erro = 0;
  if (programa.empty()) {
    erro = ENOENT;
    return programa;
  }
  if (programa.find('/') != std::string::npos) return programa;
  const char* path = std::getenv("PATH");
  std::string_view resto = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  erro = ENOENT;
  for (;;) {
    auto fim = resto.find(':');
    std::string pasta(resto.substr(0, fim));
    std::string candidato = (pasta.empty() ? std::string(".") : pasta) + "/" + programa;
    struct stat st;
    if (::stat(candidato.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidato.c_str(), X_OK) == 0) {
        erro = 0;
        return candidato;
      }
      erro = EACCES;
    }
    if (fim == std::string_view::npos) break;
    resto.remove_prefix(fim + 1);
  }
  return programa;
}

// Ends the child and whatever it started: it leads a process group of its own.
void Matar(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// Starts the program in a process group of its own, with /dev/null as input and output and
// `erroFd` as its error output. It gets SIGKILL when the thread that started it ends, which
// the caller (blocked in its wait) only does after it: so a server that dies, even by kill -9,
// leaves no dump writing behind it. Gives the child's pid, or throws.
pid_t Iniciar(const std::string& programa, std::vector<std::string>& args, std::vector<std::string>& env,
              int erroFd) {
  int erro = 0;
  std::string caminho = Localizar(programa, erro);
  if (erro) Falhar("", "não foi possível executar \"" + programa + "\": " + std::strerror(erro));
  auto argv = Ponteiros(args);
  auto envp = Ponteiros(env);
  // The exec's failure comes back through a pipe that a successful exec closes.
  int aviso[2];
  if (::pipe2(aviso, O_CLOEXEC) != 0) {
    int e = errno;
    Falhar("", std::string("pipe: ") + std::strerror(e));
  }
  Fd avisoLeitura{aviso[0]}, avisoEscrita{aviso[1]};
  struct rlimit rl {};
  const int limite = ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY
                         ? static_cast<int>(std::min<rlim_t>(rl.rlim_cur, 1 << 20))
                         : 1 << 16;
  const pid_t pai = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    Falhar("", std::string("fork: ") + std::strerror(e));
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to the exec.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != pai) ::_exit(127);  // the parent ended before the line above took effect
    sigset_t vazio;
    sigemptyset(&vazio);
    ::sigprocmask(SIG_SETMASK, &vazio, nullptr);
    struct sigaction padrao {};
    padrao.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &padrao, nullptr);
    // Nothing of the server (sockets, files) leaks into the child: every descriptor from 3 on
    // closes at the exec, the failure pipe included.
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
      for (int fd = 3; fd < limite; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    int e = 0;
    if (::dup2(erroFd, 2) < 0) e = errno;  // first: erroFd may be 0 or 1 when those were closed
    int nulo = e ? -1 : ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (e == 0 && (nulo < 0 || ::dup2(nulo, 0) < 0 || ::dup2(nulo, 1) < 0)) e = errno;
    if (e == 0) {
      ::execve(caminho.c_str(), argv.data(), envp.data());
      e = errno;
    }
    [[maybe_unused]] auto n = ::write(avisoEscrita.fd, &e, sizeof e);
    ::_exit(127);
  }
  // Also here: the group must exist before the child gets to its own call, for Matar.
  ::setpgid(pid, pid);
  ::close(avisoEscrita.fd);
  avisoEscrita.fd = -1;
  int e = 0;
  ssize_t n;
  do {
    n = ::read(avisoLeitura.fd, &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    Esperar(pid);
    Falhar("", "não foi possível executar \"" + programa + "\": " + std::strerror(e));
  }
  return pid;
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

    auto args = ArgumentosPgDump(programa, db, destino);
    auto env = Ambiente(db);
    pid_t pid = Iniciar(programa, args, env, escrita.fd);
    ::close(escrita.fd);
    escrita.fd = -1;

    // Collect the error output until the child closes it, watching the context.
    std::string saida;
    bool aberto = true;
    while (aberto) {
      if (ctx.Done()) {
        Matar(pid);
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
        Matar(pid);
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
