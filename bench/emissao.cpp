// 16 cashiers issue NFC-e back to back through the direct provider against a local fake
// authority over mutual TLS that answers at once (authorised). Each issue builds the note,
// signs it, validates it and sends it with the certificate the process keeps for the stored
// certificate's version (each note on a connection of its own, resuming the TLS session of
// an earlier one), as at the counter. The fake authority runs in a process of its own, so its TLS and XML work
// is not counted as ours; the latency measured includes its answer.
//   tivra_bench_emissao [caixas] [segundos]
// Prints throughput and latency p50/p99. Targets: >= 300 notes/s, p99 <= 50 ms.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "comum.h"
#include "fiscal/configuracao.h"
#include "fiscal/sefaz_provider.h"
#include "nfe/sefaz_de_teste.h"

using namespace tivra;
using namespace tivra::bench;
namespace ts = nfe::teste::sefaz;

namespace {

fiscal::ItemDocumento Linha(int i) {
  fiscal::ItemDocumento l;
  l.Codigo = "P" + std::to_string(i);
  l.Descricao = "Produto de teste " + std::to_string(i);
  l.Unidade = "UN";
  l.Quantidade = Decimal::Parse("1");
  l.ValorUnitario = Decimal::Parse("3.5");
  l.NCM = "09012100";
  l.CFOP = "5102";
  l.CSOSN = "102";
  l.CSTPIS = "49";
  l.CSTCOFINS = "49";
  return l;
}

fiscal::EnvioDocumento Envio(int64_t numero) {
  fiscal::EnvioDocumento e;
  const auto& certs = nfe::teste::CertificadosDeTeste();
  static const std::string pfx = certs.Bytes("loja.p12");
  e.Credenciais.Ambiente = std::string(fiscal::kHomologacao);
  e.Credenciais.Certificado = pfx;
  e.Credenciais.SenhaCertificado = certs.senha;
  // As the server reads them: the stored certificate's id and version come with the bytes.
  e.Credenciais.CertificadoID = "certificado-do-bench";
  e.Credenciais.CertificadoVersao = "1";
  e.Modelo = 65;
  e.Serie = 1;
  e.Numero = numero;
  e.Chave = nfe::teste::Chave("35", "2603", "12345678000195", 65, 1, numero, 1, "87654321");
  e.Emissao = tempo::Agora();
  e.Emitente.Documento = "12345678000195";
  e.Emitente.Nome = "LOJA TESTE LTDA";
  e.Emitente.InscricaoEstadual = "111222333444";
  e.Emitente.CRT = 1;
  e.Emitente.Logradouro = "Rua das Flores";
  e.Emitente.Numero = "100";
  e.Emitente.Bairro = "Centro";
  e.Emitente.CodigoIBGE = "3550308";
  e.Emitente.Municipio = "Sao Paulo";
  e.Emitente.UF = "SP";
  e.Emitente.CEP = "01001000";
  for (int i = 0; i < 10; ++i) e.Itens.push_back(Linha(i));
  // 35 settled in cash out of 40 handed over.
  e.Pagamentos = {{"DINHEIRO", Decimal::Parse("35"), Decimal::Parse("5")}};
  e.Total = Decimal::Parse("35");
  return e;
}

// The key inside the note's Id.
std::string ChaveDoCorpo(const std::string& corpo) {
  auto p = corpo.find("Id=\"NFe");
  return p == std::string::npos ? "" : corpo.substr(p + 7, 44);
}

// The fake authority in a child forked before any thread starts; it serves until the parent
// closes `fim` (or dies) and hands its URL back through a pipe.
struct FalsaEmOutroProcesso {
  pid_t pid = -1;
  int fim = -1;
  std::string url;

  FalsaEmOutroProcesso() {
    int endereco[2], espera[2];
    if (pipe(endereco) != 0 || pipe(espera) != 0) throw std::runtime_error("pipe falhou");
    pid = fork();
    if (pid < 0) throw std::runtime_error("fork falhou");
    if (pid == 0) {
      close(endereco[0]);
      close(espera[1]);
      {
        ts::SefazFalsa falsa(ts::Pki().servidor, {ts::Pki().intermediaria}, ts::Pki().acClientes);
        falsa.Responder([](const ts::PedidoRecebido& p) {
          return ts::RespostaFalsa{
              200, ts::Envelope("NFeAutorizacao4",
                                ts::RetEnviNFe(104, "Lote processado",
                                               ts::ProtNFe(ChaveDoCorpo(p.Corpo), 100, "Autorizado o uso da NF-e")),
                                "")};
        });
        auto u = falsa.URL();
        if (write(endereco[1], u.data(), u.size()) != static_cast<ssize_t>(u.size())) _exit(1);
        close(endereco[1]);
        char c;
        while (read(espera[0], &c, 1) > 0) {
        }
      }
      // No exit handlers: the parent's temporary files are not the child's to remove.
      _exit(0);
    }
    close(endereco[1]);
    close(espera[0]);
    fim = espera[1];
    char buf[256];
    ssize_t n;
    while ((n = read(endereco[0], buf, sizeof buf)) > 0) url.append(buf, static_cast<size_t>(n));
    close(endereco[0]);
    if (url.empty()) throw std::runtime_error("a SEFAZ falsa não subiu");
  }
  ~FalsaEmOutroProcesso() {
    if (fim >= 0) close(fim);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
  FalsaEmOutroProcesso(const FalsaEmOutroProcesso&) = delete;
  FalsaEmOutroProcesso& operator=(const FalsaEmOutroProcesso&) = delete;
};

// The test certificates' folder goes with the run, also when it fails.
struct ApagarCertificados {
  ~ApagarCertificados() {
    std::error_code ec;
    std::filesystem::remove_all(nfe::teste::CertificadosDeTeste().pasta, ec);
  }
};

int Rodar(int caixas, int segundos) {
  ApagarCertificados apagar;
  // Both PKIs exist before the fork, so the two processes agree on them.
  ts::Pki();
  nfe::teste::CertificadosDeTeste();
  FalsaEmOutroProcesso falsa;
  nfe::IniciarXML();

  auto url = falsa.url;
  fiscal::Sefaz sefaz(nfe::teste::EsquemasDoBuild(), "bench", nfe::PoolsDeConfianca::DePEM(ts::Pki().raiz.Pem(), ""),
                      [url](int m, std::string_view uf, int amb, std::string_view s) {
                        auto e = nfe::EnderecoDoServico(m, uf, amb, s);
                        e.URL = url;
                        return e;
                      });

  // Warm-up: schemas parsed, pools built, the certificate opened.
  sefaz.Autorizar(Context::Background(), Envio(1));

  std::atomic<int64_t> proximo{2};
  std::atomic<int> falhas{0};
  std::mutex mu;
  std::vector<double> lat;
  double total = RodarPor(caixas, segundos, [&](int, const std::atomic<bool>& parar) {
    std::vector<double> minhas;
    while (!parar) {
      auto e = Envio(proximo++);
      auto ini = Relogio::now();
      try {
        auto r = sefaz.Autorizar(Context::Background(), e);
        if (r.Status != "AUTORIZADO") ++falhas;
      } catch (const std::exception& x) {
        if (falhas++ == 0) std::fprintf(stderr, "falha: %s\n", x.what());
      }
      minhas.push_back(MsDesde(ini));
    }
    std::lock_guard lk(mu);
    lat.insert(lat.end(), minhas.begin(), minhas.end());
  });

  double porSegundo = static_cast<double>(lat.size()) / total;
  double p99 = PercentilArredondado(lat, 0.99);
  std::printf("caixas %d, %zu NFC-e em %.1f s, %d falhas\n", caixas, lat.size(), total, falhas.load());
  std::printf("vazão:                 %.1f notas/s (meta >= 300)\n", porSegundo);
  std::printf("latência:              p50 %.1f ms, p99 %.1f ms (meta p99 <= 50, com a resposta da SEFAZ falsa)\n",
              PercentilArredondado(lat, 0.5), p99);
  Resultado("emissao.vazao", "NFC-e emitidas (" + std::to_string(caixas) + " caixas)", Num(porSegundo, 1, "notas/s"),
            "≥ 300 notas/s, sem falhas", porSegundo >= 300 && falhas == 0);
  Resultado("emissao.p99", "NFC-e p99 no servidor (com a resposta da SEFAZ falsa)", Num(p99, 1, "ms"), "≤ 50 ms",
            p99 <= 50);
  return porSegundo >= 300 && p99 <= 50 && falhas == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  int caixas = argc > 1 ? std::atoi(argv[1]) : 16;
  int segundos = argc > 2 ? std::atoi(argv[2]) : 10;
  try {
    return Rodar(caixas, segundos);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
