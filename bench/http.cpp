// Requests per second of GET /live through the whole pipeline (request id, access log,
// recovery, audit context, security headers, CORS, deadline, rate limiter, router, envelope)
// next to a bare answer on the same transport, and a bare answer of cpp-httplib with the same
// tuning, measured by wrk on loopback in one run. The pipeline should keep at least 0.85 of
// the bare answer on its own transport, and that transport should be no slower than
// cpp-httplib's.
//
// Like with like: the bare answers carry the same header fields and a body of the same length
// as the pipeline's /live (taken from the pipeline itself at start, with a fixed id of the
// same length), and the three servers run the same number of workers. The machine is shared,
// so the servers are measured in alternating one-second rounds rather than one after another:
// a change of load then weighs on all of them alike.
//
//   tivra_bench_http [segundos=5] [conexoes=64] [threads_do_wrk=8]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

using Campos = std::vector<std::pair<std::string, std::string>>;

struct Resposta {
  int status = 0;
  Campos campos;  // in the order sent, without the fields the transport adds
  std::string corpo;
};

bool DoTransporte(const std::string& nome) {
  return httpx::IguaisSemCaixa(nome, "Content-Length") || httpx::IguaisSemCaixa(nome, "Connection") ||
         httpx::IguaisSemCaixa(nome, "Keep-Alive");
}

// GET /live once, with the raw header block read as sent (the client's own map sorts it).
Resposta Buscar(int porta) {
  int s = Conectar(porta);
  if (s < 0) throw std::runtime_error("não foi possível conectar à porta " + std::to_string(porta));
  std::string pedido = "GET /live HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (::send(s, pedido.data(), pedido.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(pedido.size())) {
    ::close(s);
    throw std::runtime_error("falha ao enviar o pedido de /live");
  }
  std::string bruto;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(s, buf, sizeof buf, 0)) > 0) bruto.append(buf, static_cast<size_t>(n));
  ::close(s);
  size_t fim = bruto.find("\r\n\r\n");
  if (fim == std::string::npos || bruto.compare(0, 9, "HTTP/1.1 ") != 0)
    throw std::runtime_error("resposta inesperada de /live:\n" + bruto);
  Resposta r;
  r.status = std::stoi(bruto.substr(9, 3));
  r.corpo = bruto.substr(fim + 4);
  size_t ini = bruto.find("\r\n") + 2;
  while (ini < fim) {
    size_t eol = bruto.find("\r\n", ini);
    std::string linha = bruto.substr(ini, eol - ini);
    ini = eol + 2;
    size_t dp = linha.find(':');
    if (dp == std::string::npos) continue;
    std::string nome = linha.substr(0, dp), valor = linha.substr(dp + 1);
    valor.erase(0, valor.find_first_not_of(' '));
    if (!DoTransporte(nome)) r.campos.emplace_back(std::move(nome), std::move(valor));
  }
  return r;
}

// The pipeline's answer with its request id (header and body) replaced by a fixed one of the
// same length: what the bare handlers send.
Resposta Modelo(const Resposta& pipeline) {
  Resposta m = pipeline;
  for (auto& [k, v] : m.campos) {
    if (!httpx::IguaisSemCaixa(k, "X-Request-ID")) continue;
    std::string fixo(v.size(), '0');
    for (size_t i : {8u, 13u, 18u, 23u})
      if (i < fixo.size()) fixo[i] = '-';
    size_t p = m.corpo.find(v);
    if (p != std::string::npos) m.corpo.replace(p, v.size(), fixo);
    v = fixo;
  }
  return m;
}

// The same status, fields (names, and values of the same length, in whatever order the server
// keeps them) and body length: as many bytes on the wire, the id and the counters aside.
std::string Diferenca(const Resposta& a, const Resposta& b) {
  if (a.status != b.status) return "status " + std::to_string(a.status) + " × " + std::to_string(b.status);
  if (a.corpo.size() != b.corpo.size())
    return "corpo de " + std::to_string(a.corpo.size()) + " × " + std::to_string(b.corpo.size()) + " bytes";
  auto chaves = [](const Campos& c) {
    std::vector<std::pair<std::string, size_t>> v;
    for (const auto& [k, val] : c) {
      std::string baixa = k;
      for (auto& ch : baixa) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      v.emplace_back(baixa, val.size());
    }
    std::sort(v.begin(), v.end());
    return v;
  };
  auto ca = chaves(a.campos), cb = chaves(b.campos);
  if (ca.size() != cb.size()) return std::to_string(ca.size()) + " × " + std::to_string(cb.size()) + " campos";
  for (size_t i = 0; i < ca.size(); ++i)
    if (ca[i] != cb[i]) return "campo " + ca[i].first + " × " + cb[i].first;
  return "";
}

// CPU seconds this process (the servers, not wrk) has used so far.
double CPUDoProcesso() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int segundos = argc > 1 ? std::atoi(argv[1]) : 5;
  int conexoes = argc > 2 ? std::atoi(argv[2]) : 64;
  int threadsWrk = argc > 3 ? std::atoi(argv[3]) : 8;
  if (segundos < 1) segundos = 1;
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
  // The same number of workers everywhere (the transport's default).
  size_t threads = std::max<size_t>(64, 8 * std::max(1u, std::thread::hardware_concurrency()));
  server::OpcoesDoServidor op;
  op.threads = threads;

  Servidor pipeline(cfg, server::NewRouter(cfg, nullptr, log), log, op);
  int portaPipeline = pipeline.Porta();

  int rc = 0;
  try {
    Resposta doPipeline = Buscar(portaPipeline);
    const Resposta modelo = Modelo(doPipeline);

    // A bare answer on our own transport: the same fields and body, nothing worked out.
    Servidor bareOurs(cfg, httpx::Handler([&modelo](httpx::Request&, httpx::Response& w) {
                        for (const auto& [k, v] : modelo.campos) w.Header().Add(k, v);
                        w.WriteHeader(modelo.status);
                        w.Write(modelo.corpo);
                      }),
                      log, op);
    int portaBareOurs = bareOurs.Porta();

    // The library alone, tuned the same way: no-delay, the same pool size, long keep-alive.
    httplib::Server bare;
    bare.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    bare.set_tcp_nodelay(true);
    bare.set_keep_alive_max_count(100000);
    bare.set_keep_alive_timeout(120);
    std::string tipo;
    for (const auto& [k, v] : modelo.campos)
      if (httpx::IguaisSemCaixa(k, "Content-Type")) tipo = v;
    bare.Get("/live", [&modelo, &tipo](const httplib::Request&, httplib::Response& res) {
      for (const auto& [k, v] : modelo.campos)
        if (!httpx::IguaisSemCaixa(k, "Content-Type")) res.set_header(k, v);
      res.status = modelo.status;
      res.set_content(modelo.corpo, tipo);
    });
    int portaBare = bare.bind_to_any_port("127.0.0.1");
    std::thread tb([&] { bare.listen_after_bind(); });
    while (!bare.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    try {
      for (auto [nome, porta] : {std::pair{"nosso transporte", portaBareOurs}, std::pair{"cpp-httplib", portaBare}})
        if (auto d = Diferenca(doPipeline, Buscar(porta)); !d.empty())
          throw std::runtime_error(std::string("a resposta de ") + nome + " difere da do pipeline: " + d);

      const int portas[3] = {portaPipeline, portaBareOurs, portaBare};
      for (int p : portas) Wrk(p, 1, conexoes, threadsWrk);  // warm-up
      // One-second rounds, the order turned each round so none is always first after another.
      double soma[3] = {0, 0, 0}, cpu[3] = {0, 0, 0};
      std::vector<double> razoes, razoesTransporte;
      for (int r = 0; r < segundos; ++r) {
        double rodada[3];
        for (int k = 0; k < 3; ++k) {
          int i = (r + k) % 3;
          double antes = CPUDoProcesso();
          rodada[i] = Wrk(portas[i], 1, conexoes, threadsWrk);
          cpu[i] += CPUDoProcesso() - antes;
          soma[i] += rodada[i];
        }
        razoes.push_back(rodada[0] / rodada[1]);
        razoesTransporte.push_back(rodada[1] / rodada[2]);
      }
      double rPipeline = soma[0] / segundos, rBareOurs = soma[1] / segundos, rBare = soma[2] / segundos;
      double razao = rPipeline / rBareOurs;
      double razaoTransporte = rBareOurs / rBare;
      std::printf("conexões: %d, %d rodadas de 1 s, %zu trabalhadores cada, carga %s", conexoes, segundos, threads,
                  Executar("cut -d' ' -f1-3 /proc/loadavg").c_str());
      std::printf("resposta de /live         : %zu campos, corpo de %zu bytes (iguais nos três)\n",
                  doPipeline.campos.size(), doPipeline.corpo.size());
      // CPU of the server per answer: what the pipeline adds, whatever share of the machine it got.
      auto us = [&](int i) { return cpu[i] * 1e6 / soma[i]; };
      std::printf("cpp-httplib puro          : %10.0f req/s, %5.1f µs de CPU por requisição\n", rBare, us(2));
      std::printf("nosso transporte puro     : %10.0f req/s, %5.1f µs de CPU por requisição\n", rBareOurs, us(1));
      std::printf("pipeline inteiro          : %10.0f req/s, %5.1f µs de CPU por requisição\n", rPipeline, us(0));
      std::printf("pipeline / transporte     : %10.2f (meta >= 0.85) %s  [mediana das rodadas %.2f]\n", razao,
                  razao >= 0.85 ? "OK" : "ABAIXO DA META", Mediana(razoes));
      std::printf("transporte / cpp-httplib  : %10.2f (meta >= 1.00) %s  [mediana das rodadas %.2f]\n", razaoTransporte,
                  razaoTransporte >= 1.0 ? "OK" : "ABAIXO DA META", Mediana(razoesTransporte));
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
    bare.stop();
    tb.join();
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    rc = 2;
  }
  pipeline.Parar();
  ::close(nulo);
  return rc;
}
