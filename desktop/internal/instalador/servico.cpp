#include "servico.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace tivra::instalador {

namespace {

constexpr off_t kLimiteDoLog = 20 * 1024 * 1024;

std::string Agora() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &tm);
  return b;
}

// The run task's outcome: a one-slot box the task fills once and never waits on.
struct Resultado {
  std::mutex m;
  std::condition_variable cv;
  std::optional<std::string> erro;  // "<nil>" for a clean return
};

}  // namespace

int AbrirLogDoServico(const std::string& pastaLogs) {
  if (::mkdir(pastaLogs.c_str(), 0755) != 0 && errno != EEXIST)
    throw std::runtime_error(pastaLogs + ": " + std::strerror(errno));
  std::string log = pastaLogs + "/servidor.log";
  struct stat st;
  if (::lstat(log.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kLimiteDoLog)
    if (::rename(log.c_str(), (log + ".1").c_str()) != 0) throw std::runtime_error(log + ": " + std::strerror(errno));
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error(log + ": " + std::strerror(errno));
  return fd;
}

void Notificar(const std::string& mensagem) {
  const char* s = std::getenv("NOTIFY_SOCKET");
  if (!s || !*s) return;
  std::string caminho = s;
  if (caminho.size() >= sizeof(sockaddr_un::sun_path)) return;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, caminho.data(), caminho.size());
  if (caminho[0] == '@') a.sun_path[0] = '\0';
  auto tam = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + caminho.size());
  ::sendto(fd, mensagem.data(), mensagem.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), tam);
  ::close(fd);
}

int RodarServico(const ParametrosDoServico& p, bool gerenciado) {
  if (!gerenciado) {
    // From a console: the server in the foreground, stopped by the same signal.
    p.rodar(Context::Background().WithStopToken(p.pedidoDeParada));
    return 0;
  }
  if (p.redirecionar) {
    try {
      int fd = AbrirLogDoServico(p.pastaLogs);
      std::fflush(stdout);
      std::fflush(stderr);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::close(fd);
    } catch (...) {
      // Without its log the service still runs; its output goes where it went before.
    }
  }

  std::stop_source cancelar;
  auto ctx = Context::Background().WithStopToken(cancelar.get_token());
  auto res = std::make_shared<Resultado>();
  std::thread([res, ctx, rodar = p.rodar] {
    std::string erro = "<nil>";
    try {
      rodar(ctx);
    } catch (const std::exception& e) {
      erro = e.what();
    } catch (...) {
      erro = "erro desconhecido";
    }
    std::lock_guard l(res->m);
    res->erro = erro;
    res->cv.notify_all();
  }).detach();

  Notificar("READY=1\nSTATUS=Servidor do Tivra no ar");

  // Registered before the lock: a stop already requested runs the callback right here.
  std::stop_callback acordar(p.pedidoDeParada, [res] {
    std::lock_guard g(res->m);
    res->cv.notify_all();
  });
  std::unique_lock l(res->m);
  res->cv.wait(l, [&] { return res->erro.has_value() || p.pedidoDeParada.stop_requested(); });
  if (res->erro && !p.pedidoDeParada.stop_requested()) {
    std::string linha = Agora() + " backend terminou: " + *res->erro + "\n";
    l.unlock();
    (void)!::write(2, linha.data(), linha.size());
    cancelar.request_stop();
    return 1;
  }
  Notificar("STOPPING=1");
  l.unlock();
  cancelar.request_stop();
  l.lock();
  // A server that does not stop in time is abandoned; the process ends with the service.
  res->cv.wait_for(l, p.limite, [&] { return res->erro.has_value(); });
  return 0;
}

}  // namespace tivra::instalador
