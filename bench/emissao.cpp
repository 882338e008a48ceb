// 16 cashiers issue NFC-e back to back through the direct provider against a local fake
// authority over mutual TLS that answers at once (authorised). Each issue builds the note,
// signs it, validates it, opens a fresh client (new TLS session with the A1) and reads the
// protocol, as at the counter.
//   tivra_bench_emissao [caixas] [segundos]
// Prints throughput, latency p50/p99, the fake's own time and the server's share
// (latency minus the fake's time on that note). Targets: >= 150 notes/s, server-share p99 <= 100 ms.
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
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
  e.Pagamentos = {{"DINHEIRO", Decimal::Parse("40"), Decimal::Parse("5")}};
  e.Total = Decimal::Parse("35");
  return e;
}

// The key inside the note's Id.
std::string ChaveDoCorpo(const std::string& corpo) {
  auto p = corpo.find("Id=\"NFe");
  return p == std::string::npos ? "" : corpo.substr(p + 7, 44);
}

}  // namespace

int main(int argc, char** argv) {
  int caixas = argc > 1 ? std::atoi(argv[1]) : 16;
  int segundos = argc > 2 ? std::atoi(argv[2]) : 10;
  nfe::IniciarXML();

  ts::SefazFalsa falsa(ts::Pki().servidor, {ts::Pki().intermediaria}, ts::Pki().acClientes);
  falsa.Responder([](const ts::PedidoRecebido& p) {
    return ts::RespostaFalsa{
        200, ts::Envelope("NFeAutorizacao4",
                          ts::RetEnviNFe(104, "Lote processado",
                                         ts::ProtNFe(ChaveDoCorpo(p.Corpo), 100, "Autorizado o uso da NF-e")),
                          "")};
  });
  auto url = falsa.URL();
  fiscal::Sefaz sefaz(nfe::teste::EsquemasDoBuild(), "bench", nfe::PoolsDeConfianca::DePEM(ts::Pki().raiz.Pem(), ""),
                      [url](int m, std::string_view uf, int amb, std::string_view s) {
                        auto e = nfe::EnderecoDoServico(m, uf, amb, s);
                        e.URL = url;
                        return e;
                      });

  // Warm-up: schemas parsed, pools built.
  sefaz.Autorizar(Context::Background(), Envio(1));

  std::atomic<int64_t> proximo{2};
  std::atomic<int> falhas{0};
  std::mutex mu;
  std::vector<std::pair<std::string, Relogio::duration>> latencias;
  double total = RodarPor(caixas, segundos, [&](int, const std::atomic<bool>& parar) {
    std::vector<std::pair<std::string, Relogio::duration>> minhas;
    while (!parar) {
      auto e = Envio(proximo++);
      auto ini = Relogio::now();
      try {
        auto r = sefaz.Autorizar(Context::Background(), e);
        if (r.Status != "AUTORIZADO") ++falhas;
      } catch (const std::exception& x) {
        if (falhas++ == 0) std::fprintf(stderr, "falha: %s\n", x.what());
      }
      minhas.emplace_back(e.Chave, Relogio::now() - ini);
    }
    std::lock_guard lk(mu);
    latencias.insert(latencias.end(), minhas.begin(), minhas.end());
  });

  std::map<std::string, Relogio::duration> daFalsa;
  for (const auto& p : falsa.Pedidos()) daFalsa[ChaveDoCorpo(p.Corpo)] = p.TempoDoHandshake + p.TempoDaResposta;
  std::vector<double> lat, propria, servidor;
  for (const auto& [chave, d] : latencias) {
    lat.push_back(Ms(d));
    auto f = daFalsa.count(chave) ? daFalsa[chave] : Relogio::duration{};
    propria.push_back(Ms(f));
    servidor.push_back(Ms(d - f));
  }
  double porSegundo = static_cast<double>(latencias.size()) / total;
  std::printf("caixas %d, %zu NFC-e em %.1f s, %d falhas\n", caixas, latencias.size(), total, falhas.load());
  std::printf("vazão:                 %.1f notas/s (meta >= 150)\n", porSegundo);
  std::printf("latência total:        p50 %.1f ms, p99 %.1f ms\n", PercentilArredondado(lat, 0.5),
              PercentilArredondado(lat, 0.99));
  std::printf("tempo da SEFAZ falsa:  p50 %.1f ms, p99 %.1f ms\n", PercentilArredondado(propria, 0.5),
              PercentilArredondado(propria, 0.99));
  std::printf("parte do servidor:     p50 %.1f ms, p99 %.1f ms (meta p99 <= 100)\n",
              PercentilArredondado(servidor, 0.5), PercentilArredondado(servidor, 0.99));
  return porSegundo >= 150 && PercentilArredondado(servidor, 0.99) <= 100 && falhas == 0 ? 0 : 2;
}
