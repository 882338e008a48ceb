// Requests per second of GET /live through the whole pipeline (request id, access log,
// recovery, audit context, security headers, CORS, deadline, rate limiter, router, envelope)
// next to a bare answer on the same transport, and a bare answer of cpp-httplib with the same
// tuning, measured by wrk on loopback in one run. The pipeline should keep at least 0.85 of
// the bare answer on its own transport, and that transport should be no slower than
// cpp-httplib's.
//
//   tivra_bench_http [segundos=5] [conexoes=64] [threads_do_wrk=8]
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <iostream>
#include <regex>
#include <string>
#include <thread>

#include <httplib.h>

#include "comum.h"

namespace {

using namespace tivra;
using namespace tivra::bench;

double Wrk(int porta, int segundos, int conexoes, int threads) {
  std::string cmd = "wrk -t" + std::to_string(threads) + " -c" + std::to_string(conexoes) + " -d" +
                    std::to_string(segundos) + "s http://127.0.0.1:" + std::to_string(porta) + "/live 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("não foi possível executar o wrk");
  std::string saida;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) saida += buf;
  int rc = ::pclose(p);
  std::smatch m;
  if (rc != 0 || !std::regex_search(saida, m, std::regex(R"(Requests/sec:\s+([0-9.]+))")))
    throw std::runtime_error("saída inesperada do wrk:\n" + saida);
  if (saida.find("Non-2xx") != std::string::npos)
    throw std::runtime_error("respostas de erro durante a medição:\n" + saida);
  return std::stod(m[1]);
}

}  // namespace

int main(int argc, char** argv) {
  int segundos = argc > 1 ? std::atoi(argv[1]) : 5;
  int conexoes = argc > 2 ? std::atoi(argv[2]) : 64;
  int threadsWrk = argc > 3 ? std::atoi(argv[3]) : 8;
  if (std::system("command -v wrk >/dev/null 2>&1") != 0) {
    std::cerr << "wrk não encontrado (apt-get install wrk)\n";
    return 2;
  }

  // The access log is written as in production (a descriptor sink), to one that costs no disk.
  int nulo = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nulo < 0) {
    std::cerr << "não foi possível abrir /dev/null\n";
    return 2;
  }
  auto log = logger::NoDescritor("info", "json", nulo);

  auto cfg = ConfigDoServidor(INT_MAX);  // one client address sends everything

  Servidor pipeline(cfg, server::NewRouter(cfg, nullptr, log), log);
  int portaPipeline = pipeline.Porta();

  // A bare answer on our own transport.
  Servidor bareOurs(cfg, httpx::Handler([](httpx::Request&, httpx::Response& w) {
                      w.Header().Set("Content-Type", "application/json; charset=utf-8");
                      w.Write("{\"success\":true,\"data\":{\"status\":\"alive\"}}\n");
                    }),
                    log);
  int portaBareOurs = bareOurs.Porta();

  // The library alone, tuned the same way: no-delay, the same pool size, long keep-alive.
  httplib::Server bare;
  size_t threads = std::max<size_t>(64, 8 * std::max(1u, std::thread::hardware_concurrency()));
  bare.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  bare.set_tcp_nodelay(true);
  bare.set_keep_alive_max_count(100000);
  bare.set_keep_alive_timeout(120);
  bare.Get("/live", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"success\":true,\"data\":{\"status\":\"alive\"}}\n", "application/json; charset=utf-8");
  });
  int portaBare = bare.bind_to_any_port("127.0.0.1");
  std::thread tb([&] { bare.listen_after_bind(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  int rc = 0;
  try {
    Wrk(portaPipeline, 1, conexoes, threadsWrk);  // warm-up
    Wrk(portaBareOurs, 1, conexoes, threadsWrk);
    Wrk(portaBare, 1, conexoes, threadsWrk);
    double rPipeline = Wrk(portaPipeline, segundos, conexoes, threadsWrk);
    double rBareOurs = Wrk(portaBareOurs, segundos, conexoes, threadsWrk);
    double rBare = Wrk(portaBare, segundos, conexoes, threadsWrk);
    double razao = rPipeline / rBareOurs;
    double razaoTransporte = rBareOurs / rBare;
    std::printf("conexões: %d, %d s cada\n", conexoes, segundos);
    std::printf("cpp-httplib puro          : %10.0f req/s\n", rBare);
    std::printf("nosso transporte puro     : %10.0f req/s\n", rBareOurs);
    std::printf("pipeline inteiro          : %10.0f req/s\n", rPipeline);
    std::printf("pipeline / transporte     : %10.2f (meta >= 0.85) %s\n", razao,
                razao >= 0.85 ? "OK" : "ABAIXO DA META");
    std::printf("transporte / cpp-httplib  : %10.2f (meta >= 1.00) %s\n", razaoTransporte,
                razaoTransporte >= 1.0 ? "OK" : "ABAIXO DA META");
    Resultado("http.pipeline", "pipeline ÷ transporte puro (GET /live, " + std::to_string(conexoes) + " conexões)",
              Num(rPipeline, 0, "req/s"), Num(rBareOurs, 0, "req/s"), Num(razao, 2), "≥ 0.85", razao >= 0.85);
    Resultado("http.transporte", "transporte puro ÷ cpp-httplib (GET /live)", Num(rBareOurs, 0, "req/s"),
              Num(rBare, 0, "req/s"), Num(razaoTransporte, 2), "≥ 1.00", razaoTransporte >= 1.0);
    rc = razao >= 0.85 && razaoTransporte >= 1.0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    rc = 2;
  }
  bareOurs.Parar();
  pipeline.Parar();
  bare.stop();
  tb.join();
  ::close(nulo);
  return rc;
}
