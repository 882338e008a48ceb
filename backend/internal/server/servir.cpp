#include "server/servir.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "apperr/apperr.h"
#include "server/server.h"

namespace tivra::server {
namespace {

// The one-slot channel between the listening task and the command: the task can always post
// its result and end, even when nobody waits any more.
struct Canal {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::exception_ptr> resultado;
  bool cancelado = false;
};

// How long a shutdown that gave up still waits for the listening task before leaving it.
constexpr auto kEsperaExtra = std::chrono::seconds(5);

}  // namespace

void Servir(const Context& ctx, const config::Config& cfg, std::shared_ptr<database::DB> db, const logger::Logger& log,
            Clock::duration limite) {
  auto servidor = Server::New(cfg, std::move(db), log);
  auto canal = std::make_shared<Canal>();
  std::thread tarefa([servidor, canal] {
    std::exception_ptr erro;
    try {
      servidor->Start();
    } catch (...) {
      erro = std::current_exception();
    }
    {
      std::lock_guard lk(canal->mu);
      canal->resultado = erro;
    }
    canal->cv.notify_all();
  });

  bool cancelado;
  {
    std::stop_callback aoCancelar(ctx.StopToken(), [canal] {
      {
        std::lock_guard lk(canal->mu);
        canal->cancelado = true;
      }
      canal->cv.notify_all();
    });
    std::unique_lock lk(canal->mu);
    auto pronto = [&] { return canal->resultado.has_value() || canal->cancelado; };
    if (auto prazo = ctx.Deadline()) {
      if (!canal->cv.wait_until(lk, *prazo, pronto)) canal->cancelado = true;
    } else {
      canal->cv.wait(lk, pronto);
    }
    cancelado = !canal->resultado.has_value();
  }

  if (!cancelado) {
    // Serving ended by itself (the port was taken): stop the workers before the caller
    // closes the pool.
    tarefa.join();
    servidor->Roteador().Close();
    if (*canal->resultado) std::rethrow_exception(*canal->resultado);
    return;
  }

  log.Info("sinal de encerramento recebido");
  try {
    servidor->Shutdown(Context::Background().WithTimeout(limite));
  } catch (...) {
    auto erro = std::current_exception();
    {
      std::unique_lock lk(canal->mu);
      canal->cv.wait_for(lk, kEsperaExtra, [&] { return canal->resultado.has_value(); });
    }
    if (canal->resultado)
      tarefa.join();
    else
      tarefa.detach();  // it owns the server; the process is about to end anyway
    throw apperr::Joined(erro, std::make_exception_ptr(std::runtime_error("encerramento incompleto")));
  }
  tarefa.join();
}

}  // namespace tivra::server
