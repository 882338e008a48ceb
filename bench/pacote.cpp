// The accountant's package and the fiscal archive against a real database.
//   tivra_bench_pacote [sem-ano]
// 1. Packages of 1,000 and of 10,000 notes of about 8 KB each: notes/s and this process's peak
//    resident growth while building and reading out each one (VmHWM, reset before each run).
//    Targets: >= 2,000 notes/s (a 75,000-note year within the 45 s deadline); growth <= 64 MiB
//    and flat: the 10,000-note growth at most 16 MiB above the 1,000-note one.
// 2. A 70,000-note year (more than 65,535 entries, so ZIP64) written out and checked by `unzip -t`.
// 3. One archive pass over 1,000 authorised NFC-e with the real roll DANFE, fsyncs included.
//    Target: >= 100 notes/s.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "authctx/authctx.h"
#include "comum.h"
#include "core/tempo.h"
#include "danfe/danfe.h"
#include "fiscal/arquivo.h"
#include "fiscal/pacote.h"
#include "nfe/notas_de_teste.h"
#include "nfe/sefaz.h"

using namespace tivra;
using namespace tivra::bench;
namespace fs = std::filesystem;

namespace {

// A "Vm…:" line of /proc/self/status in KiB (VmHWM: the peak resident set, VmRSS: the current
// one), and a reset of that peak to the current size.
long StatusKiB(std::string_view campo) {
  std::ifstream f("/proc/self/status");
  std::string linha;
  while (std::getline(f, linha))
    if (linha.rfind(campo, 0) == 0) return std::atol(linha.c_str() + campo.size());
  return -1;
}
long PicoKiB() {
  return StatusKiB("VmHWM:");
}
long AtualKiB() {
  return StatusKiB("VmRSS:");
}
void ZerarPico() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// About 8 KB of note-shaped XML whose numbers differ from note to note, so it compresses
// roughly as real ones do.
const char* kXml =
    "'<nfeProc versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe><infNFe Id=\"NFe' || lpad(n::text, "
    "44, '3') || '\" versao=\"4.00\">' || (SELECT string_agg('<det nItem=\"' || k || '\"><prod><cProd>P' || "
    "(n * 31 + k) % 9973 || '</cProd><xProd>PRODUTO DE TESTE ' || md5((n * 100 + k)::text) || '</xProd><NCM>09012100"
    "</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>' || (k % 7 + 1) || '.0000</qCom><vUnCom>' || ((n + k) % 500) || "
    "'.50</vUnCom><vProd>' || ((n * k) % 900) || '.00</vProd></prod><imposto><ICMS><ICMSSN102><orig>0</orig>"
    "<CSOSN>102</CSOSN></ICMSSN102></ICMS></imposto></det>', '') FROM generate_series(1, 24) k) || "
    "'<Signature>' || encode(sha512(n::text::bytea), 'base64') || '</Signature></infNFe></NFe></nfeProc>'";

}  // namespace

int main(int argc, char** argv) {
  bool ano = !(argc > 1 && std::string(argv[1]) == "sem-ano");
  tempo::DefinirZonaLocal("America/Sao_Paulo");
  auto ctx = Context::Background();
  const std::string banco = "tivra_bench_pacote";
  auto cfg = BancoNovo(banco, 4);
  auto [empresa, filial] = NovaLoja(cfg, "Bench");
  {
    database::Conexao c(cfg, "America/Sao_Paulo");
    auto t0 = Relogio::now();
    // February 2026: 1,000 notes; January 2026: 10,000; the year 2025: 70,000 (numbers apart).
    auto carregar = [&](int de, int ate, const char* inicio, const char* passo) {
      c.Exec(ctx,
             std::string("INSERT INTO fiscal_documents (company_id, branch_id, modelo, serie, numero, chave, ambiente, "
                         "status, provider, valor_total, protocolo, xml_retorno, created_at) "
                         "SELECT $1, $2, 65, 1, n, lpad(n::text, 44, '0'), 'PRODUCAO', 'AUTORIZADO', 'SEFAZ', 10.5, "
                         "'13526' || lpad(n::text, 10, '0'), ") +
                 kXml + ", timestamptz '" + inicio + "' + (n - " + std::to_string(de) + ") * interval '" + passo +
                 "' FROM generate_series(" + std::to_string(de) + ", " + std::to_string(ate) + ") n",
             {empresa, filial});
    };
    carregar(1, 1000, "2026-02-01 08:00:00-03", "30 seconds");
    carregar(100001, 110000, "2026-01-01 08:00:00-03", "4 minutes");
    if (ano) carregar(200001, 270000, "2025-01-01 08:00:00-03", "7 minutes");
    c.Exec(ctx, "VACUUM ANALYZE fiscal_documents");
    std::printf(
        "carga: %.1f s; XML médio %s bytes\n", SegundosDesde(t0),
        std::string(c.Query(ctx, "SELECT round(avg(octet_length(xml_retorno))) FROM fiscal_documents")->Texto(0, 0))
            .c_str());
  }

  auto db = database::DB::Connect(ctx, Silencio(), cfg);
  auto id = std::make_shared<authctx::Identity>();
  id->CompanyID = empresa;
  auto comId = authctx::Into(ctx, id);
  auto dia = [](date::year_month_day d) {
    auto z = date::make_zoned(tempo::ZonaLocal(), date::local_days{d}, date::choose::earliest);
    return fiscal::Momento{std::chrono::time_point_cast<std::chrono::microseconds>(z.get_sys_time()),
                           z.get_info().offset};
  };
  using date::operator""_y;

  struct Medida {
    double notasPorSegundo;
    long crescimentoMiB;
    std::uint64_t bytes;
  };
  auto medir = [&](date::year_month_day de, date::year_month_day ate, int notas, const fs::path* gravar) {
    long antes = AtualKiB();
    ZerarPico();
    auto t0 = Relogio::now();
    auto p = fiscal::PacoteDoContador(*db, comId, std::nullopt, dia(de), dia(ate), "", tempo::Agora());
    // What the server does with it: read it out in pieces to the client.
    std::FILE* f = gravar ? std::fopen(gravar->c_str(), "wb") : nullptr;
    std::uint64_t lidos = 0;
    p.Arquivo->Enviar(0, [&](std::string_view b) {
      lidos += b.size();
      if (f) std::fwrite(b.data(), 1, b.size(), f);
      return true;
    });
    if (f) std::fclose(f);
    double s = SegundosDesde(t0);
    return Medida{notas / s, (PicoKiB() - antes) / 1024, lidos};
  };

  // One warm-up so the pool and the libraries are resident before measuring growth.
  medir(2026_y / 2 / 1, 2026_y / 2 / 28, 1000, nullptr);
  auto mil = medir(2026_y / 2 / 1, 2026_y / 2 / 28, 1000, nullptr);
  auto dezMil = medir(2026_y / 1 / 1, 2026_y / 1 / 31, 10000, nullptr);
  std::printf("pacote de  1.000 notas: %8.0f notas/s, %6.1f MiB, crescimento do pico %ld MiB\n", mil.notasPorSegundo,
              mil.bytes / 1048576.0, mil.crescimentoMiB);
  std::printf("pacote de 10.000 notas: %8.0f notas/s, %6.1f MiB, crescimento do pico %ld MiB\n", dezMil.notasPorSegundo,
              dezMil.bytes / 1048576.0, dezMil.crescimentoMiB);
  bool ok = dezMil.notasPorSegundo >= 2000 && mil.notasPorSegundo >= 2000 && dezMil.crescimentoMiB <= 64 &&
            dezMil.crescimentoMiB - mil.crescimentoMiB <= 16;
  std::printf("metas (>= 2.000 notas/s; <= 64 MiB; 10.000 até 16 MiB acima de 1.000): %s\n",
              ok ? "atingidas" : "NÃO atingidas");
  Resultado("pacote.vazao", "pacote do contador, 10.000 notas", Num(dezMil.notasPorSegundo, 0, "notas/s"),
            "≥ 2.000 notas/s", dezMil.notasPorSegundo >= 2000 && mil.notasPorSegundo >= 2000);
  Resultado("pacote.memoria", "pacote do contador: crescimento do pico, 10.000 notas ÷ 1.000",
            Num(static_cast<double>(dezMil.crescimentoMiB), 0, "MiB"),
            Num(static_cast<double>(mil.crescimentoMiB), 0, "MiB"), kSemValor, "≤ 64 MiB e ≤ 1.000 + 16 MiB",
            dezMil.crescimentoMiB <= 64 && dezMil.crescimentoMiB - mil.crescimentoMiB <= 16);

  if (ano) {
    auto arq = fs::temp_directory_path() / ("tivra-bench-ano-" + std::to_string(getpid()) + ".zip");
    auto m = medir(2025_y / 1 / 1, 2025_y / 12 / 31, 70000, &arq);
    int rc = std::system(("unzip -tq " + arq.string() + " >/dev/null").c_str());
    std::printf("ano de 70.000 notas: %.0f notas/s, %.1f MiB, crescimento do pico %ld MiB, unzip -t: %s\n",
                m.notasPorSegundo, m.bytes / 1048576.0, m.crescimentoMiB, rc == 0 ? "ok" : "FALHOU");
    Resultado("pacote.ano", "pacote de um ano (70.000 notas, ZIP64)",
              Num(m.notasPorSegundo, 0, "notas/s") + (rc == 0 ? ", unzip -t ok" : ", unzip -t FALHOU"),
              "unzip -t aceita", rc == 0);
    ok = ok && rc == 0;
    fs::remove(arq);
  }

  // The archive: 1,000 authorised NFC-e, the real roll drawing, every file fsynced.
  {
    auto cert = nfe::teste::CertificadosDeTeste().Carregar();
    auto nota = nfe::teste::NotaNFCe();
    std::string proc = nfe::Processada(
        cert.Assinar(nfe::Montar(nota), "infNFe"),
        "<protNFe versao=\"4.00\"><infProt><tpAmb>1</tpAmb><verAplic>X</verAplic><chNFe>" + nota.Chave +
            "</chNFe><dhRecbto>2026-03-05T14:07:10-03:00</dhRecbto><nProt>135260000012345</nProt><cStat>100</cStat>"
            "<xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe>");
    database::Conexao c(cfg, "America/Sao_Paulo");
    c.Exec(ctx, "UPDATE fiscal_documents SET arquivado_status = 'AUTORIZADO'");
    c.Exec(ctx,
           "INSERT INTO fiscal_documents (company_id, branch_id, modelo, serie, numero, chave, ambiente, status, "
           "provider, xml_retorno) SELECT $1, $2, 65, 2, n, '9' || lpad(n::text, 43, '0'), 'PRODUCAO', 'AUTORIZADO', "
           "'SEFAZ', $3 FROM generate_series(1, 1000) n",
           {empresa, filial, proc});
    auto pasta = fs::temp_directory_path() / ("tivra-bench-arquivo-" + std::to_string(getpid()));
    fiscal::ArquivoFiscal a(
        db, pasta, [](int, std::string_view x, bool cancelada) { return danfe::NFCe(x, {.Cancelada = cancelada}); },
        danfe::CCe);
    auto t0 = Relogio::now();
    a.Arquivar(logger::IntoContext(ctx, Silencio()));
    double s = SegundosDesde(t0);
    auto feitos = std::string(
        c.Query(ctx, "SELECT count(*) FROM fiscal_documents WHERE serie = 2 AND arquivado_status IS NOT NULL")
            ->Texto(0, 0));
    std::printf("arquivo: %s notas em %.2f s = %.0f notas/s (meta >= 100)\n", feitos.c_str(), s, 1000 / s);
    Resultado("pacote.arquivo", "arquivo fiscal: " + feitos + " NFC-e com DANFE e fsync", Num(1000 / s, 0, "notas/s"),
              "≥ 100 notas/s", feitos == "1000" && 1000 / s >= 100);
    ok = ok && feitos == "1000" && 1000 / s >= 100;
    fs::remove_all(pasta);
  }
  db->Close();
  Admin("DROP DATABASE IF EXISTS " + banco + " WITH (FORCE)");
  return ok ? 0 : 1;
}
