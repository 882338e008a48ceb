/*
 * Runs each task on a thread of its own, which alternates between waiting and calling the task.
 * The lambda in Iniciar works on copies of the context, logger and stop token and shares ownership
 * of the signal, so it uses no member of the scheduler. Stopping takes two requests: one cancels
 * the shared context, the other reaches each thread's own token and ends its wait.
 */
#include "rotas/agendador.h"

#include "apperr/apperr.h"

namespace tivra::rotas {

void Sinal::Avisar() {
  {
    std::lock_guard lk(mu_);
    pendente_ = true;
  }
  cv_.notify_one();
}

Agendador::Agendador(logger::Logger log)
    : log_(std::move(log)), ctx_(Context::Background().WithStopToken(parar_.get_token())) {}

Agendador::~Agendador() {
  Parar();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
}

void Agendador::Parar() {
  parar_.request_stop();
  // The condition waits watch the thread's own token, so cancelling the context alone would leave
  // an idle worker asleep until its interval ended.
  for (auto& t : workers_) t.request_stop();
}

std::shared_ptr<Sinal> Agendador::Iniciar(std::string nome, Clock::duration primeira, Clock::duration intervalo,
                                          Tarefa tarefa) {
  return Iniciar(std::move(nome), primeira, intervalo, std::move(tarefa), std::make_shared<Sinal>());
}

std::shared_ptr<Sinal> Agendador::Iniciar(std::string nome, Clock::duration primeira, Clock::duration intervalo,
                                          Tarefa tarefa, std::shared_ptr<Sinal> sinal) {
  Context ctx = ctx_;
  logger::Logger log = log_;
  auto global = parar_.get_token();
  workers_.emplace_back([=, tarefa = std::move(tarefa), nome = std::move(nome)](std::stop_token proprio) {
    auto parado = [&] { return proprio.stop_requested() || global.stop_requested(); };
    Clock::duration espera = primeira;
    bool primeira_vez = true;
    while (!parado()) {
      {
        std::unique_lock lk(sinal->mu_);
        auto acordar = [&] { return sinal->pendente_; };
        if (!primeira_vez && intervalo <= Clock::duration::zero())
          sinal->cv_.wait(lk, proprio, acordar);
        else if (espera > Clock::duration::zero())
          sinal->cv_.wait_until(lk, proprio, Clock::now() + espera, acordar);
        // Cleared before the task runs, not after, so a nudge sent during the run stays pending
        // and causes another.
        sinal->pendente_ = false;
      }
      primeira_vez = false;
      if (parado()) break;
      try {
        tarefa(ctx);
      } catch (...) {
        log.Error("falha no worker", {{"worker", nome}, {"error", apperr::Texto(std::current_exception())}});
      }
      espera = intervalo;
    }
  });
  return sinal;
}

}  // namespace tivra::rotas
