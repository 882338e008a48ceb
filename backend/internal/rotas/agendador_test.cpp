/*
 * Exercises the scheduler with real threads and short real delays. Tasks report through atomics,
 * and the test thread polls those with Aguardar instead of assuming when a worker gets its turn.
 * Where a test must show that no further run happens, it sleeps for longer than a wrong run would
 * need and then checks the count.
 */
#include "rotas/agendador.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tivra::rotas {
namespace {

using namespace std::chrono_literals;

logger::Logger Mudo() {
  return logger::New("error", "json", [](std::string_view) {});
}

// Polls every 2 ms. The last call after the deadline counts a condition that came true during the
// final sleep.
bool Aguardar(const std::function<bool()>& cond, Clock::duration limite = 5s) {
  auto fim = Clock::now() + limite;
  while (Clock::now() < fim) {
    if (cond()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return cond();
}

TEST(Agendador, PrimeiraEsperaDepoisIntervalo) {
  Agendador a(Mudo());
  std::atomic<int> execucoes{0};
  auto inicio = Clock::now();
  std::atomic<Clock::rep> primeira{0};
  a.Iniciar("t", 100ms, 30ms, [&](const Context&) {
    if (execucoes++ == 0) primeira = (Clock::now() - inicio).count();
  });
  // Waiting for the third run ensures that the first has already stored its time.
  ASSERT_TRUE(Aguardar([&] { return execucoes >= 3; }));
  EXPECT_GE(Clock::duration(primeira.load()), 100ms);
}

TEST(Agendador, AvisoAcordaNaHoraENuncaBloqueiaQuemAvisa) {
  Agendador a(Mudo());
  std::atomic<int> execucoes{0};
  // With one hour for both delays, a run within the test can come from a nudge alone.
  auto sinal = a.Iniciar("arquivo", 1h, 1h, [&](const Context&) {
    execucoes++;
    // Keeps the first run busy long enough for the nudges below to arrive while it is going.
    std::this_thread::sleep_for(50ms);
  });
  auto t0 = Clock::now();
  sinal->Avisar();
  ASSERT_TRUE(Aguardar([&] { return execucoes == 1; }));
  // While the run is going, many nudges cost the sender nothing and count as one more run.
  for (int i = 0; i < 1000; ++i) sinal->Avisar();
  EXPECT_LT(Clock::now() - t0, 1s);
  ASSERT_TRUE(Aguardar([&] { return execucoes == 2; }));
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(execucoes, 2);
}

TEST(Agendador, SemIntervaloSoRodaQuandoAvisado) {
  Agendador a(Mudo());
  std::atomic<int> execucoes{0};
  // A zero first delay skips the wait; the zero interval then makes the second wait one without a
  // deadline.
  auto sinal = a.Iniciar("t", 0ms, 0ms, [&](const Context&) { execucoes++; });
  ASSERT_TRUE(Aguardar([&] { return execucoes == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(execucoes, 1);
  sinal->Avisar();
  ASSERT_TRUE(Aguardar([&] { return execucoes == 2; }));
}

TEST(Agendador, PararCancelaOContextoENenhumaExecucaoNovaComeca) {
  std::vector<std::string> linhas;
  std::mutex mu;
  Agendador a(logger::New("debug", "json", [&](std::string_view l) {
    std::lock_guard lk(mu);
    linhas.emplace_back(l);
  }));
  std::atomic<int> execucoes{0};
  std::atomic<bool> viuCancelamento{false};
  a.Iniciar("lento", 0ms, 10ms, [&](const Context& ctx) {
    execucoes++;
    while (!ctx.Cancelled()) std::this_thread::sleep_for(1ms);
    viuCancelamento = true;
    throw std::runtime_error("cancelado no meio");
  });
  ASSERT_TRUE(Aguardar([&] { return execucoes == 1; }));
  auto t0 = Clock::now();
  a.Parar();
  EXPECT_LT(Clock::now() - t0, 100ms);  // not waited for
  ASSERT_TRUE(Aguardar([&] { return viuCancelamento.load(); }));
  // Ten intervals of 10 ms: a loop that had gone on would have raised the count by now.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(execucoes, 1);
  EXPECT_TRUE(a.Contexto().Cancelled());
  std::lock_guard lk(mu);
  // The task throws after the cancellation, yet its failure is still logged before the loop ends.
  ASSERT_EQ(linhas.size(), 1u);
  auto j = nlohmann::json::parse(linhas[0]);
  EXPECT_EQ(j["msg"], "falha no worker");
  EXPECT_EQ(j["worker"], "lento");
}

TEST(Agendador, FalhaDeUmaExecucaoNaoParaOWorker) {
  Agendador a(Mudo());
  std::atomic<int> execucoes{0};
  a.Iniciar("t", 0ms, 5ms, [&](const Context&) {
    // The count rises before the throw, so reaching 3 takes two runs after the failed one.
    if (execucoes++ == 0) throw std::runtime_error("primeira falha");
  });
  EXPECT_TRUE(Aguardar([&] { return execucoes >= 3; }));
}

}  // namespace
}  // namespace tivra::rotas
