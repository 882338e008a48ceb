#pragma once
// Background workers: each waits its first delay, runs, then runs again every interval or at
// once when nudged. All share one context that Parar cancels: a worker stops at its next wait,
// and a run in progress sees its context cancelled (its database and outside calls fail).
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/contexto.h"
#include "logger/logger.h"

namespace tivra::rotas {

// A one-slot nudge: Avisar never waits for the worker, and several nudges before the worker
// wakes count as one.
class Sinal {
 public:
  void Avisar();

 private:
  friend class Agendador;
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool pendente_ = false;
};

class Agendador {
 public:
  explicit Agendador(logger::Logger log);
  // Cancels and waits for the worker threads.
  ~Agendador();
  Agendador(const Agendador&) = delete;
  Agendador& operator=(const Agendador&) = delete;

  using Tarefa = std::function<void(const Context& ctx)>;
  // Starts a worker. An interval of zero or less leaves only the nudges after the first run.
  // Failures of a run are logged and the worker goes on.
  std::shared_ptr<Sinal> Iniciar(std::string nome, Clock::duration primeira, Clock::duration intervalo, Tarefa tarefa);
  // The same on a nudge made beforehand, for callers that nudge before the worker exists.
  std::shared_ptr<Sinal> Iniciar(std::string nome, Clock::duration primeira, Clock::duration intervalo, Tarefa tarefa,
                                 std::shared_ptr<Sinal> sinal);

  // The workers' context.
  const Context& Contexto() const { return ctx_; }
  // Cancels the workers' context and returns at once; no worker starts a new run afterwards.
  void Parar();
  size_t Workers() const { return workers_.size(); }

 private:
  logger::Logger log_;
  std::stop_source parar_;
  Context ctx_;
  std::vector<std::jthread> workers_;
};

}  // namespace tivra::rotas
