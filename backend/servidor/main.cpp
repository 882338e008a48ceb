// tivra-servidor COMANDO [--config ARQUIVO]
// Runs one server command; SIGINT or SIGTERM asks `serve` to shut down gracefully.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <pthread.h>
#include <stop_token>
#include <string>
#include <thread>

#include "servidor/servidor.h"

int main(int argc, char** argv) {
  std::string comando = argc > 1 ? argv[1] : "";
  const char* env = std::getenv("TIVRA_CONFIG");
  // An empty TIVRA_CONFIG counts as unset. The arguments are read afterwards, so `--config`
  // replaces either value, and the last one given wins.
  std::string arquivo = env && *env ? env : "tivra.conf";
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // A `--config` with nothing after it fails this test and the next, so it ends in the usage
    // text and code 2.
    if (a == "--config" && i + 1 < argc)
      arquivo = argv[++i];
    else if (a.rfind("--config=", 0) == 0)
      arquivo = a.substr(9);
    else {
      std::cerr << "uso: tivra-servidor seed|serve|migrate-up|migrate-down|migrate-status [--config ARQUIVO]\n";
      return 2;
    }
  }
  if (comando.empty()) {
    std::cerr << "uso: tivra-servidor seed|serve|migrate-up|migrate-down|migrate-status [--config ARQUIVO]\n";
    return 2;
  }

  // Signals are taken by one thread, so no handler runs inside library code.
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGINT);
  sigaddset(&sinais, SIGTERM);
  // Threads inherit this mask, so it has to be set before the first one starts; sigwait also needs
  // the signals blocked.
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::stop_source parar;
  std::jthread vigia([&parar, sinais](std::stop_token) {
    int s = 0;
    if (sigwait(&sinais, &s) == 0) parar.request_stop();
  });
  // A jthread still attached would be joined on leaving main, and sigwait returns only when a
  // signal comes.
  vigia.detach();

  try {
    auto ctx = tivra::Context::Background().WithStopToken(parar.get_token());
    tivra::servidor::Executar(ctx, comando, arquivo);
  } catch (const std::exception& e) {
    std::cerr << "erro: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
