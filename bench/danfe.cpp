// Printed invoices, one core: the NFC-e roll and the one-page A4 DANFE (10 items) per
// document, from authorised-note XML (signed with a test A1 made here, joined to a protocol).
//   tivra_bench_danfe [pasta-de-saida] [documentos]
// Leaves the nfeProc of each kind and the last PDF of each in the folder.
#include <cstdio>
#include <filesystem>

#include "comum.h"
#include "danfe/danfe.h"
#include "nfe/notas_de_teste.h"
#include "nfe/sefaz.h"

namespace fs = std::filesystem;
using namespace tivra;
using namespace tivra::bench;

namespace {

// Each sample note takes the same path in main: cut to ten items, assembled, signed, joined by
// nfe::Processada to the protocol that Protocolo writes around the note's own key, and saved. Only
// then does Medir time danfe::NFCe and danfe::NFe over the finished XML strings, so building and
// signing stay out of the figures. The process exits with 0 when both averages meet their limits,
// 2 when one misses and 1 when a note cannot be built.
std::string Protocolo(const std::string& chave) {
  return "<protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic><chNFe>" + chave +
         "</chNFe><dhRecbto>2026-03-05T14:07:10-03:00</dhRecbto><nProt>135260000012345</nProt><cStat>100</cStat>"
         "<xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe>";
}

// Mean milliseconds per call of f over n runs; n must be above zero because it divides the elapsed
// time. Each result lands in ultimo, so the caller can save the last PDF without another render.
template <class F>
double Medir(int n, F&& f, std::string& ultimo) {
  for (int i = 0; i < 20; ++i) ultimo = f();  // warm-up
  auto t0 = Relogio::now();
  for (int i = 0; i < n; ++i) ultimo = f();
  return MsDesde(t0) / n;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path saida = argc > 1 ? argv[1] : "danfe-saida";
  int n = argc > 2 ? std::atoi(argv[2]) : 500;
  fs::create_directories(saida);
  NoNucleoZero();

  auto cert = nfe::teste::CertificadosDeTeste().Carregar();
  auto nfce = nfe::teste::NotaNFCe();
  auto base = nfce.Itens;
  nfce.Itens.clear();
  // The two base items alternate, five copies of each, so the fixture must hold at least two.
  for (int i = 0; i < 10; ++i) nfce.Itens.push_back(base[i % 2]);
  nfce.Pagamentos = {{"01", "", nfe::teste::D("400.00"), "0"}};
  // Change of 242.75, which leaves 157.25 of the 400.00 as the amount paid.
  nfce.Troco = nfe::teste::D("400.00") - nfe::teste::D("157.25");
  auto a4 = nfe::teste::NotaNFe();
  auto item = a4.Itens[0];
  a4.Itens.clear();
  for (int i = 0; i < 10; ++i) {
    item.Codigo = "ITEM-" + std::to_string(i + 1);
    item.Desconto = item.Frete = item.Outros = nfe::teste::D("0");
    a4.Itens.push_back(item);
  }
  a4.Cobranca = nullptr;
  a4.Pagamentos = {{"90", "", nfe::teste::D("0"), ""}};

  std::string procNFCe, procNFe;
  try {
    procNFCe = nfe::Processada(cert.Assinar(nfe::Montar(nfce), "infNFe"), Protocolo(nfce.Chave));
    procNFe = nfe::Processada(cert.Assinar(nfe::Montar(a4), "infNFe"), Protocolo(a4.Chave));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "notas: %s\n", e.what());
    return 1;
  }
  nfe::teste::Gravar(saida / "nfce-proc.xml", procNFCe);
  nfe::teste::Gravar(saida / "nfe-proc.xml", procNFe);

  std::string pdf;
  double msNFCe = Medir(
      n, [&] { return danfe::NFCe(procNFCe); }, pdf);
  // Saved before the A4 run, which overwrites the same pdf string.
  nfe::teste::Gravar(saida / "nfce.pdf", pdf);
  double msA4 = Medir(
      n, [&] { return danfe::NFe(procNFe); }, pdf);
  nfe::teste::Gravar(saida / "danfe-a4.pdf", pdf);

  std::printf("NFC-e (10 itens):        %.3f ms por documento (meta 5 ms)\n", msNFCe);
  std::printf("DANFE A4 (1 folha, 10):  %.3f ms por documento (meta 20 ms)\n", msA4);
  std::printf("arquivos em %s\n", saida.c_str());
  // The verdict compares the unrounded mean: 5.0004 prints above as 5.000 and still misses.
  Resultado("danfe.nfce", "DANFE NFC-e de 10 itens (por documento)", Num(msNFCe, 2, "ms"), "≤ 5 ms", msNFCe <= 5);
  Resultado("danfe.a4", "DANFE A4 de 10 itens (por documento)", Num(msA4, 2, "ms"), "≤ 20 ms", msA4 <= 20);
  return msNFCe <= 5 && msA4 <= 20 ? 0 : 2;
}
