#pragma once
// Crash tests: a child process the parent can kill with -9 at a chosen moment, either one test
// of this same binary (IniciarFilho) or the real server binary (servidor_filho.h). A child
// never outlives the test process that started it, however that process ends (a failed
// assertion that aborts, a crash, a kill -9 of the test itself): nothing is left serving a
// test's database or holding its ports.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace tivra::testsupport {

// Starts `argv[0]` with `argv` and exactly the environment `env` ("NAME=value"), in the folder
// `pasta` when one is given, its standard output going to /dev/null; returns its pid. The child
// is killed (SIGKILL) when the thread that started it ends, so start it from the test's own
// thread: a helper thread that ends first takes the child with it. Throws when it cannot start.
inline pid_t IniciarProcesso(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                             const std::string& pasta = "") {
  // Everything the child needs is made before fork: after it only async-signal-safe calls.
  std::vector<std::string> a = argv, e = env;
  std::vector<char*> av, ev;
  for (auto& x : a) av.push_back(x.data());
  av.push_back(nullptr);
  for (auto& x : e) ev.push_back(x.data());
  ev.push_back(nullptr);
  const char* dir = pasta.empty() ? nullptr : pasta.c_str();
  // The exec's failure comes back through a pipe that a successful exec closes.
  int aviso[2];
  if (::pipe2(aviso, O_CLOEXEC) != 0) throw std::runtime_error("pipe falhou para " + argv.at(0));
  const pid_t pai = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(aviso[0]);
    ::close(aviso[1]);
    throw std::runtime_error("fork falhou para " + argv.at(0));
  }
  if (pid == 0) {
    ::close(aviso[0]);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the line above took effect.
    if (::getppid() != pai) ::_exit(127);
    int nulo = ::open("/dev/null", O_WRONLY);
    int erro = 0;
    if (nulo < 0 || ::dup2(nulo, 1) < 0 || (dir && ::chdir(dir) != 0)) erro = errno;
    if (erro == 0) {
      ::execve(av[0], av.data(), ev.data());
      erro = errno;
    }
    [[maybe_unused]] auto n = ::write(aviso[1], &erro, sizeof erro);
    ::_exit(127);
  }
  ::close(aviso[1]);
  int erro = 0;
  ssize_t n;
  do {
    n = ::read(aviso[0], &erro, sizeof erro);
  } while (n < 0 && errno == EINTR);
  ::close(aviso[0]);
  if (n > 0) {
    ::waitpid(pid, nullptr, 0);
    throw std::runtime_error("não deu para iniciar " + argv.at(0) + ": " + std::strerror(erro));
  }
  return pid;
}

// Starts `/proc/self/exe --gtest_also_run_disabled_tests --gtest_filter=<teste>` with this
// environment plus `extras` ("NAME=value"). The GTEST_* variables are dropped, so a sharded
// parent's shard settings do not make the child skip its one test. A child test is named
// DISABLED_*, so an ordinary run neither runs nor skips it. Returns the child's pid.
inline pid_t IniciarFilho(const std::string& teste, const std::vector<std::string>& extras) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("GTEST_", 0) != 0) env.emplace_back(*e);
  env.insert(env.end(), extras.begin(), extras.end());
  return IniciarProcesso({"/proc/self/exe", "--gtest_also_run_disabled_tests", "--gtest_filter=" + teste}, env);
}

// Gone, or a zombie nobody has reaped yet: either way no longer running.
inline bool ProcessoTerminado(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string linha;
  if (!std::getline(f, linha)) return true;
  auto fim = linha.rfind(')');
  return fim == std::string::npos || fim + 2 >= linha.size() || linha[fim + 2] == 'Z' || linha[fim + 2] == 'X';
}

// Polls `pronto` every 20 ms until it holds or `limite` passes; the last look decides.
inline bool EsperarAte(const std::function<bool()>& pronto,
                       std::chrono::steady_clock::duration limite = std::chrono::seconds(60)) {
  for (auto ate = std::chrono::steady_clock::now() + limite; std::chrono::steady_clock::now() < ate;
       std::this_thread::sleep_for(std::chrono::milliseconds(20)))
    if (pronto()) return true;
  return pronto();
}

}  // namespace tivra::testsupport
