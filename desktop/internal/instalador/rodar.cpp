#include "rodar.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace tivra::instalador {

namespace {

std::string Juntar(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& a : v) {
    if (!s.empty()) s += ' ';
    s += a;
  }
  return s;
}

std::string Base(const std::string& caminho) {
  auto p = caminho.rfind('/');
  return p == std::string::npos ? caminho : caminho.substr(p + 1);
}

}  // namespace

std::string NoPath(const std::string& nome) {
  if (nome.find('/') != std::string::npos) return nome;
  const char* path = std::getenv("PATH");
  std::string p = path && *path ? path : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find(':', i);
    if (j == std::string::npos) j = p.size();
    std::string d = p.substr(i, j - i);
    if (!d.empty()) {
      std::string c = d + "/" + nome;
      if (::access(c.c_str(), X_OK) == 0) return c;
    }
    i = j + 1;
  }
  return "";
}

std::string Rodar(const Context& ctx, const Programa& p) {
  std::string nome = Base(p.caminho);
  auto falha = [&](const std::string& causa, const std::string& saida) -> std::runtime_error {
    return std::runtime_error(nome + " " + Juntar(p.args) + ": " + causa + "\n" + saida);
  };
  std::string exe = NoPath(p.caminho);
  if (exe.empty()) throw falha("executável não encontrado", "");

  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home = "/";
  bool trocar = !p.usuario.empty();
  if (trocar) {
    struct passwd* pw = ::getpwnam(p.usuario.c_str());
    if (!pw) throw falha("usuário " + p.usuario + " não existe", "");
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }
  const char* path = std::getenv("PATH");
  std::vector<std::string> env = {
      std::string("PATH=") + (path && *path ? path : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"),
      "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "HOME=" + home};
  for (const auto& e : p.env) {
    auto k = e.substr(0, e.find('=') + 1);
    std::erase_if(env, [&](const std::string& x) { return x.starts_with(k); });
    env.push_back(e);
  }
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const auto& a : p.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) throw falha(std::strerror(errno), "");
  int erroExec[2];
  if (::pipe2(erroExec, O_CLOEXEC) != 0) {
    ::close(tubo[0]);
    ::close(tubo[1]);
    throw falha(std::strerror(errno), "");
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    for (int f : {tubo[0], tubo[1], erroExec[0], erroExec[1]}) ::close(f);
    throw falha(std::strerror(e), "");
  }
  if (pid == 0) {
    sigset_t todos;
    sigemptyset(&todos);
    ::sigprocmask(SIG_SETMASK, &todos, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    int nulo = ::open("/dev/null", O_RDONLY);
    ::dup2(nulo, 0);
    ::dup2(tubo[1], 1);
    ::dup2(tubo[1], 2);
    if (trocar && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
      int e = errno;
      (void)!::write(erroExec[1], &e, sizeof e);
      ::_exit(127);
    }
    if (::chdir("/") != 0) {
    }
    ::execve(exe.c_str(), argv.data(), envp.data());
    int e = errno;
    (void)!::write(erroExec[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(tubo[1]);
  ::close(erroExec[1]);

  std::string saida;
  bool cancelado = false;
  char buf[4096];
  for (;;) {
    struct pollfd pf {
      tubo[0], POLLIN, 0
    };
    int r = ::poll(&pf, 1, 100);
    if (r < 0 && errno != EINTR) break;
    if (!cancelado && ctx.Done()) {
      cancelado = true;
      ::kill(pid, SIGKILL);
    }
    if (r > 0) {
      ssize_t n = ::read(tubo[0], buf, sizeof buf);
      if (n > 0) {
        saida.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
  }
  ::close(tubo[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int e = 0;
  ssize_t lido = ::read(erroExec[0], &e, sizeof e);
  ::close(erroExec[0]);
  if (lido == static_cast<ssize_t>(sizeof e)) throw falha(std::strerror(e), saida);
  if (cancelado) throw falha("context canceled", saida);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return saida;
  if (WIFEXITED(status)) throw falha("exit status " + std::to_string(WEXITSTATUS(status)), saida);
  throw falha(std::string("signal: ") + ::strsignal(WTERMSIG(status)), saida);
}

void GarantirUsuario(const Context& ctx) {
  if (!::getgrnam("tivra-backup")) Rodar(ctx, {"groupadd", {"--system", "tivra-backup"}, {}, {}});
  if (!::getpwnam("tivra"))
    Rodar(ctx, {"useradd",
                {"--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                 "/usr/sbin/nologin", "--comment", "Tivra", "tivra"},
                {},
                {}});
}

Conta ContaDoServico() {
  struct passwd* pw = ::getpwnam("tivra");
  if (!pw) throw std::runtime_error("o usuário tivra não existe");
  return {pw->pw_uid, pw->pw_gid};
}

unsigned GrupoDeBackup() {
  struct group* g = ::getgrnam("tivra-backup");
  if (!g) throw std::runtime_error("o grupo tivra-backup não existe");
  return g->gr_gid;
}

}  // namespace tivra::instalador
