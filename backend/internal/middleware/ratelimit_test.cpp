/*
 * Checks the limiter's arithmetic, sweeping and middleware answers. Many tests replace the clock
 * with Relogio, so time moves only when Avancar is called and token counts are exact. The periodic
 * sweep and the middleware are tested on the real clock, with intervals chosen to leave a wide
 * margin.
 */
#include "middleware/ratelimit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace tivra::middleware {
namespace {

struct Relogio {
  // Shared with the clock function handed to the limiter, so the function stays valid even after
  // this Relogio is gone. Atomic because several threads may read the time at once.
  std::shared_ptr<std::atomic<Clock::rep>> agora = std::make_shared<std::atomic<Clock::rep>>(0);
  RateLimiter::Opcoes Opcoes() {
    RateLimiter::Opcoes o;
    auto a = agora;
    o.relogio = [a] { return Clock::time_point(Clock::duration(a->load())); };
    return o;
  }
  void Avancar(Clock::duration d) { *agora += d.count(); }
};

TEST(RateLimiter, BaldeDe300PorMinutoReabastecidoContinuamente) {
  Relogio rel;
  auto rl = NovoRateLimiter(300, {}, rel.Opcoes());
  auto primeira = rl->Consumir("1.2.3.4");
  EXPECT_TRUE(primeira.permitido);
  EXPECT_EQ(primeira.restante, 299);
  // Starts at 2 because the first token is already spent; together they use up exactly 300.
  for (int i = 2; i <= 300; ++i) ASSERT_TRUE(rl->Consumir("1.2.3.4").permitido) << i;
  auto recusada = rl->Consumir("1.2.3.4");
  EXPECT_FALSE(recusada.permitido);
  EXPECT_EQ(recusada.restante, 0);
  // Another client has its own bucket.
  EXPECT_TRUE(rl->Consumir("5.6.7.8").permitido);
  // Five tokens a second: 12 s later, 60 more.
  rel.Avancar(std::chrono::seconds(12));
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(rl->Consumir("1.2.3.4").permitido) << i;
  EXPECT_FALSE(rl->Consumir("1.2.3.4").permitido);
  // A long pause refills only up to the capacity.
  rel.Avancar(std::chrono::hours(1));
  EXPECT_EQ(rl->Consumir("1.2.3.4").restante, 299);
}

TEST(RateLimiter, MuitasThreadsNoMesmoBaldeNaoPerdemNemDobramFichas) {
  Relogio rel;  // stopped: no refill while they compete
  auto rl = NovoRateLimiter(3000, {}, rel.Opcoes());
  constexpr int kThreads = 8, kCada = 1000;  // 4000 requests for each of two addresses
  // One slot per thread, sized before the threads start, so each writes only to its own vector and
  // no lock is needed.
  std::vector<std::vector<int>> vistos(kThreads);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < kCada; ++i) {
        // Odd and even rounds alternate between two addresses: 8 threads of 500 requests make 4000
        // for each, of which 1000 must be refused.
        auto d = rl->Consumir(i % 2 ? "10.0.0.1" : "10.0.0.2");
        if (d.permitido) vistos[static_cast<size_t>(t)].push_back(d.restante);
      }
    });
  for (auto& th : ts) th.join();
  // Each address let exactly its 3000 through, and each remaining count came out once.
  std::vector<int> todos;
  for (const auto& v : vistos) todos.insert(todos.end(), v.begin(), v.end());
  std::sort(todos.begin(), todos.end());
  ASSERT_EQ(todos.size(), 6000u);
  // Each address yields every remaining count from 2999 down to 0 once, so the sorted list holds
  // every value twice: indexes 0 and 1 hold 0, indexes 5998 and 5999 hold 2999. A lost or doubled
  // token would break the pattern.
  for (size_t k = 0; k < todos.size(); ++k) ASSERT_EQ(todos[k], static_cast<int>(k / 2)) << k;
}

TEST(RateLimiter, CapacidadeZeroOuNegativaVale300) {
  for (int n : {0, -5}) {
    Relogio rel;
    auto rl = NovoRateLimiter(n, {}, rel.Opcoes());
    EXPECT_EQ(rl->Capacidade(), 300);
    EXPECT_EQ(rl->Consumir("a").restante, 299);
  }
}

TEST(RateLimiter, VarreduraRemoveSoBaldesOciosos) {
  Relogio rel;
  auto rl = NovoRateLimiter(10, {}, rel.Opcoes());
  rl->Consumir("velho");
  rel.Avancar(std::chrono::minutes(9));
  rl->Consumir("recente");
  // Now "velho" has been idle for 11 minutes, past the default ttl of 10, and "recente" for only
  // 2.
  rel.Avancar(std::chrono::minutes(2));
  rl->Varrer();
  EXPECT_EQ(rl->Baldes(), 1u);
  // A refused request also counts as use.
  for (int i = 0; i < 20; ++i) rl->Consumir("recente");
  rel.Avancar(std::chrono::minutes(9));
  rl->Varrer();
  EXPECT_EQ(rl->Baldes(), 1u);
}

TEST(RateLimiter, VarreduraPeriodicaParaNoClose) {
  RateLimiter::Opcoes o;
  o.ttl = std::chrono::milliseconds(1);
  o.varredura = std::chrono::milliseconds(20);
  auto rl = NovoRateLimiter(10, {}, o);
  rl->Consumir("a");
  // Polls for up to about 2 seconds instead of sleeping a fixed time, since the moment of the
  // sweep depends on thread scheduling.
  for (int i = 0; i < 200 && rl->Baldes() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(rl->Baldes(), 0u);
  rl->Close();
  rl->Consumir("b");
  // Over seven sweep periods, and far beyond the 1 ms ttl: if the thread were still running, "b"
  // would be gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(rl->Baldes(), 1u);
  // The middleware keeps working after Close.
  EXPECT_TRUE(rl->Consumir("c").permitido);
}

TEST(RateLimiter, MiddlewareRecusaCom429ERetryAfter) {
  // Capacity 2 refills one token every 30 seconds, so the three quick requests leave 1, then 0,
  // and the third is refused.
  auto rl = NovoRateLimiter(2, Proxies({"127.0.0.1"}));
  auto h = rl->Middleware()([](httpx::Request&, httpx::Response& w) { w.WriteHeader(200); });
  std::vector<int> status;
  std::vector<std::string> restantes;
  for (int i = 0; i < 3; ++i) {
    httpx::Request r;
    r.EnderecoRemoto = "127.0.0.1";
    r.Header.Add("X-Forwarded-For", "203.0.113.9");
    httpx::Response w;
    h(r, w);
    status.push_back(w.Status());
    restantes.push_back(std::string(w.Header().Get("X-RateLimit-Remaining")));
    EXPECT_EQ(w.Header().Get("X-RateLimit-Limit"), "2");
    if (w.Status() == 429) {
      EXPECT_EQ(w.Header().Get("Retry-After"), "60");
      auto j = nlohmann::json::parse(w.Corpo());
      EXPECT_EQ(j["error"]["code"], "RATE_LIMIT_EXCEEDED");
      EXPECT_EQ(j["error"]["message"], "Muitas requisições. Tente novamente em instantes.");
    }
  }
  EXPECT_EQ(status, (std::vector<int>{200, 200, 429}));
  EXPECT_EQ(restantes, (std::vector<std::string>{"1", "0", "0"}));
  // Keyed by the forwarded client, not by the proxy.
  httpx::Request outro;
  outro.EnderecoRemoto = "127.0.0.1";
  httpx::Response w;
  h(outro, w);
  EXPECT_EQ(w.Status(), 200);
}

}  // namespace
}  // namespace tivra::middleware
