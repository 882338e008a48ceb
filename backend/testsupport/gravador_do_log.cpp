#include "testsupport/gravador_do_log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "testsupport/banco.h"

namespace tivra::testsupport {

GravadorDoLogParado::GravadorDoLogParado(const config::Database& cfg) {
  auto pid = ConsultarEm(cfg, "SELECT pid::text FROM pg_stat_activity WHERE backend_type = 'walwriter'");
  auto dados = ConsultarEm(cfg, "SELECT current_setting('data_directory')");
  if (pid.size() != 1 || !pid[0] || dados.size() != 1 || !dados[0]) return;
  const pid_t gravador = static_cast<pid_t>(std::stol(*pid[0]));
  // A process of this machine whose folder is the cluster's data folder (a backend's working
  // folder is), not some other process that happens to have that number here.
  std::error_code ec;
  if (!std::filesystem::equivalent("/proc/" + std::to_string(gravador) + "/cwd", *dados[0], ec) || ec) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  pid_t vigia = ::fork();
  if (vigia == 0) {
    // Only async-signal-safe calls here: the parent has threads.
    ::close(fds[1]);
    char c;
    while (::read(fds[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::kill(gravador, SIGCONT);
    ::_exit(0);
  }
  ::close(fds[0]);
  if (vigia < 0) {
    ::close(fds[1]);
    return;
  }
  aviso_ = fds[1];
  vigia_ = vigia;
  if (::kill(gravador, SIGSTOP) == 0) gravador_ = gravador;
}

GravadorDoLogParado::~GravadorDoLogParado() {
  if (gravador_ > 0) ::kill(gravador_, SIGCONT);
  if (aviso_ >= 0) ::close(aviso_);
  if (vigia_ > 0) ::waitpid(vigia_, nullptr, 0);
}

}  // namespace tivra::testsupport
