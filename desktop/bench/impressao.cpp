// Time from the print call to the first and to the last byte at the printer, for an
// NFC-e receipt of 100 items sent by ImprimirDanfe to a socket:// queue of a private
// cupsd, beside `lp -o raw` of the same bytes. The bench itself is the printer.
//   tivra_bench_impressao [trabalhos]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "../../bench/resultado.h"
#include "ambiente.h"
#include "app/app.h"
#include "cupom/cupom.h"
#include "cups.h"

using Relogio = std::chrono::steady_clock;
using nlohmann::json;

namespace {

// Both instants mean something only once bytes is above zero, because Servir fills them from its
// reads.
struct Chegada {
  Relogio::time_point primeiro, ultimo;
  size_t bytes = 0;
};

// Accepts one connection per job and reads it to the end.
class Impressora {
 public:
  // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back for
  // Porta(). The socket is already listening when the thread starts, so a connection that arrives
  // before the first accept4 waits in the backlog.
  Impressora() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    porta_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Servir(); });
  }
  // The shutdown makes a blocked accept4 fail, which is the only way Servir returns. Joining
  // before it would wait forever.
  ~Impressora() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int Porta() const { return porta_; }
  // Blocks without a time limit until a job has been read to its end. Arrivals come out in the
  // order they were received, so the caller has to take one for each job it sends, or the next
  // measurement would pair with the previous job.
  Chegada Proxima() {
    std::unique_lock l(m_);
    cv_.wait(l, [this] { return !chegadas_.empty(); });
    Chegada c = chegadas_.front();
    chegadas_.pop_front();
    return c;
  }

 private:
  // Runs on thread_ and serves one connection at a time. A job ends when the peer closes its side,
  // so nothing is queued for Proxima until the whole job has been read.
  void Servir() {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      Chegada ch;
      char buf[65536];
      for (;;) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        // The first instant is stamped while the count is still zero, and the last one is
        // overwritten by every read. A job that fits in one read therefore gets two nearly equal
        // instants.
        if (ch.bytes == 0) ch.primeiro = Relogio::now();
        ch.bytes += static_cast<size_t>(n);
        ch.ultimo = Relogio::now();
      }
      ::close(c);
      if (ch.bytes == 0) continue;  // the backend's probe connections carry no job
      std::lock_guard l(m_);
      chegadas_.push_back(ch);
      cv_.notify_all();
    }
  }
  int fd_ = -1, porta_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Chegada> chegadas_;
};

// The totals agree with the items: 1.5 x 12.34 is 18.51, and 100 of those make 1851. Every seventh
// item has a 0.50 discount, 14 items in all, which gives 7 and leaves 1844 to pay.
json Danfe100() {
  json itens = json::array();
  for (int i = 1; i <= 100; ++i)
    itens.push_back({{"codigo", std::to_string(7891000100000 + i)},
                     {"descricao", "Produto de teste número " + std::to_string(i) + " embalagem econômica"},
                     {"quantidade", "1.5"},
                     {"unidade", "UN"},
                     {"valor_unitario", "12.34"},
                     {"valor_total", "18.51"},
                     {"desconto", i % 7 == 0 ? "0.50" : "0"}});
  return {{"modelo", 65},
          {"serie", 1},
          {"numero", 4321},
          {"chave", "35261212345678000195650010000043219123456780"},
          {"protocolo", "135260000004321"},
          {"emissao", "2026-12-17T14:32:10-03:00"},
          {"autorizado_em", "2026-12-17T14:32:11-03:00"},
          {"status", "AUTORIZADO"},
          {"homologacao", false},
          {"contingencia", false},
          {"emitente", {{"razao_social", "Mercearia Boa Esperança Ltda"}, {"cnpj", "12345678000195"}}},
          {"consumidor", nullptr},
          {"itens", itens},
          {"valor_produtos", "1851"},
          {"desconto", "7"},
          {"frete", "0"},
          {"valor_total", "1844"},
          {"pagamentos", json::array({{{"descricao", "Dinheiro"}, {"valor", "1844"}}})},
          {"troco", "0"},
          {"qrcode_url",
           "https://www.nfce.fazenda.sp.gov.br/qrcode?p=35261212345678000195650010000043219123456780|2|1|1|ABC"},
          {"url_consulta", "https://www.nfce.fazenda.sp.gov.br/consulta"}};
}

// The double representation keeps fractions, so 1500 microseconds become 1.5 instead of 1.
double Ms(Relogio::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy because it sorts, and picks the sample at the nearest rank without interpolating.
// With 50 samples, p = 0.5 gives 0.5 x 49 + 0.5 = 25, so index 25, and p = 0.99 gives 49.01, so
// index 49, the largest. It needs at least one sample.
double Percentil(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  int trabalhos = argc > 1 ? std::atoi(argv[1]) : 50;
  tivra::desktop_teste::CupsPrivado cups;
  tivra::desktop_teste::PastaTemporaria config;
  tivra::desktop_teste::Variaveis env;
  // Set before the App exists, so that settings located through this variable land in the
  // temporary folder and not in the user's own.
  env.Definir("XDG_CONFIG_HOME", config.Caminho());
  // Has to be listening before the queue is created, since the queue's URI carries the port the
  // kernel chose.
  Impressora impressora;
  cups.CriarFilaComUri("Bench", "socket://127.0.0.1:" + std::to_string(impressora.Porta()));

  tivra::app::Dependencias d;
  d.spooler = &tivra::impressao::SpoolerDoSistema();
  d.relogio = tivra::cupom::AgoraDoSistema;
  tivra::app::App app(std::move(d));
  if (!app.Chamar("SalvarImpressora", json{"Bench", 48}, {}).ok) return 1;
  json danfe = Danfe100();
  // Rendered once outside the timed loop, to give lp its file and the loop its expected size. The
  // width of 48 has to match the one passed to SalvarImpressora, or the two routes would not carry
  // the same bytes.
  std::string bytes = tivra::cupom::DANFE(48, tivra::cupom::DanfeDeJSON(danfe));
  std::string arquivo = config.Caminho() + "/danfe.bin";
  tivra::desktop_teste::GravarArquivo(arquivo, bytes);

  std::vector<double> pTivra, uTivra, pLp, uLp;
  for (int i = 0; i < trabalhos; ++i) {
    // The clock starts before the call, so this route is charged for everything done with the
    // JSON, while lp sends a file rendered beforehand but pays for starting a command.
    auto t0 = Relogio::now();
    auto r = app.Chamar("ImprimirDanfe", json::array({danfe}), {});
    if (!r.ok) {
      std::fprintf(stderr, "ImprimirDanfe: %s\n", r.erro.c_str());
      return 1;
    }
    // Waiting for the arrival here also keeps the two routes apart: lp starts only after the
    // printer has read the previous job to its end.
    auto c = impressora.Proxima();
    // A size mismatch is only reported; the sample still counts in the percentiles.
    if (c.bytes != bytes.size()) std::fprintf(stderr, "recebidos %zu de %zu bytes\n", c.bytes, bytes.size());
    pTivra.push_back(Ms(c.primeiro - t0));
    uTivra.push_back(Ms(c.ultimo - t0));

    t0 = Relogio::now();
    std::string linha = "lp -d Bench -o raw '" + arquivo + "'";
    if (cups.Comando(linha) != 0) {
      std::fprintf(stderr, "lp falhou\n");
      return 1;
    }
    c = impressora.Proxima();
    pLp.push_back(Ms(c.primeiro - t0));
    uLp.push_back(Ms(c.ultimo - t0));
  }
  std::printf("DANFE NFC-e de 100 itens, %zu bytes, %d trabalhos (ms desde a chamada)\n", bytes.size(), trabalhos);
  std::printf("%-14s %10s %10s %10s %10s\n", "", "1º p50", "1º p99", "último p50", "último p99");
  std::printf("%-14s %10.2f %10.2f %10.2f %10.2f\n", "ImprimirDanfe", Percentil(pTivra, .5), Percentil(pTivra, .99),
              Percentil(uTivra, .5), Percentil(uTivra, .99));
  std::printf("%-14s %10.2f %10.2f %10.2f %10.2f\n", "lp -o raw", Percentil(pLp, .5), Percentil(pLp, .99),
              Percentil(uLp, .5), Percentil(uLp, .99));
  // Positive when ImprimirDanfe is the slower one: medians of 12 ms against 9 ms give +3, within
  // the 5 ms allowed.
  double folga = Percentil(uTivra, .5) - Percentil(uLp, .5);
  std::printf("meta: p50 até 5 ms do lp: %s (%+.2f ms no último byte)\n", folga <= 5 ? "cumprida" : "NÃO cumprida",
              folga);
  using tivra::bench::Num;
  // The first byte is reported with its ratio to lp but without a target; only the last byte is
  // held to one. A ratio below 1 means ImprimirDanfe was faster.
  const double p1 = Percentil(pTivra, .5), p1Lp = Percentil(pLp, .5);
  tivra::bench::Medido("impressao.primeiro", "cupom de 100 itens: 1º byte na impressora p50 (base: lp -o raw)",
                       Num(p1, 2, "ms"), Num(p1Lp, 2, "ms"), Num(p1 / p1Lp, 2));
  tivra::bench::Resultado("impressao.ultimo", "cupom de 100 itens: último byte p50 (base: lp -o raw)",
                          Num(Percentil(uTivra, .5), 2, "ms"), Num(Percentil(uLp, .5), 2, "ms"),
                          Num(Percentil(uTivra, .5) / Percentil(uLp, .5), 2), "≤ lp + 5 ms", folga <= 5);
  // A missed target does not change the exit code; only a failed setup call or print job returns
  // 1.
  return 0;
}
