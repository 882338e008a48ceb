#pragma once
// Crash tests against the real server binary: `tivra-servidor serve` as a child process on a
// test database, stopped with -9 at the moment a test chooses and started again on the same
// data. It dies with the test process (see filho.h), so make it on the test's own thread. Only
// for the test binary, which is built with the server's path.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "testsupport/banco.h"
#include "testsupport/filho.h"
#include "testsupport/servidor.h"

namespace tivra::testsupport {

class ServidorFilho {
 public:
  // `banco`: the test database; `extras`: more "NAME=value" settings, or others in place of the
  // defaults below (BACKUP_DIR, for one). Waits for /health.
  ServidorFilho(const std::string& banco, const std::vector<std::string>& extras) {
    pasta_ = std::filesystem::temp_directory_path() /
             ("tivra-filho-" + std::to_string(::getpid()) + "-" + std::to_string(++Contador()));
    std::filesystem::create_directories(pasta_);
    auto pg = Cluster(banco);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "APP_ENV=development",
                                    "DATABASE_HOST=" + pg.Host,
                                    "DATABASE_PORT=" + std::to_string(pg.Port),
                                    "DATABASE_NAME=" + banco,
                                    "DATABASE_USER=postgres",
                                    "LOOKUP_ENABLED=false",
                                    "LOG_LEVEL=error",
                                    "BACKUP_DIR=" + (pasta_ / "backups").string(),
                                    "XML_DIR=" + (pasta_ / "xml").string()};
    // The child lives on the test's clock and zone (a faked clock is preloaded), its sanitizer
    // settings and its temporary folder.
    for (const char* nome : {"TZ", "LD_PRELOAD", "FAKETIME", "FAKETIME_DONT_FAKE_MONOTONIC", "ASAN_OPTIONS",
                             "UBSAN_OPTIONS", "TMPDIR"})
      if (const char* v = std::getenv(nome)) env.push_back(std::string(nome) + "=" + v);
    // A setting of `extras` takes the place of the one above of the same name.
    for (const auto& x : extras) {
      auto nome = x.substr(0, x.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.starts_with(nome); });
      env.push_back(x);
    }
    // Another process may take the free port before the child binds it: try another.
    for (int tentativa = 0; tentativa < 3; ++tentativa) {
      porta_ = PortaLivre();
      auto e = env;
      e.push_back("APP_PORT=" + std::to_string(porta_));
      try {
        Iniciar(e);
      } catch (...) {
        std::filesystem::remove_all(pasta_);
        throw;
      }
      if (EsperarSaude()) return;
      Parar(SIGKILL);
    }
    std::filesystem::remove_all(pasta_);
    throw std::runtime_error("o servidor filho não respondeu em /health");
  }
  ServidorFilho(const ServidorFilho&) = delete;
  ServidorFilho& operator=(const ServidorFilho&) = delete;
  ~ServidorFilho() {
    Parar(SIGTERM);
    std::error_code ec;
    std::filesystem::remove_all(pasta_, ec);
  }

  // Sends the signal and reaps the child; answers whether the signal ended it.
  bool Parar(int sinal) {
    if (pid_ <= 0) return false;
    ::kill(pid_, sinal);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
    return WIFSIGNALED(st) && WTERMSIG(st) == sinal;
  }
  httplib::Client Cliente() const {
    httplib::Client c("127.0.0.1", porta_);
    c.set_read_timeout(30, 0);
    return c;
  }
  pid_t Pid() const { return pid_; }
  // The child's working folder (backups and XML go under it), removed by the destructor.
  const std::filesystem::path& Pasta() const { return pasta_; }

 private:
  static int& Contador() {
    static int n = 0;
    return n;
  }
  void Iniciar(const std::vector<std::string>& env) {
    pid_ = IniciarProcesso({TIVRA_SERVIDOR_BIN, "serve"}, env, pasta_.string());
  }
  bool EsperarSaude() {
    auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < fim) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      auto c = Cliente();
      c.set_connection_timeout(1, 0);
      if (auto r = c.Get("/health"); r && r->status == 200) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::filesystem::path pasta_;
  pid_t pid_ = -1;
  int porta_ = 0;
};

}  // namespace tivra::testsupport
