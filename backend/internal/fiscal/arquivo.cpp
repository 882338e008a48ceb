#include "fiscal/arquivo.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

#include <date/tz.h>

#include "apperr/apperr.h"
#include "logger/logger.h"

namespace tivra::fiscal {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDocumentos =
    "SELECT id, modelo, chave, ambiente, status, xml_retorno, COALESCE(xml_cancelamento, '') "
    "FROM fiscal_documents "
    "WHERE provider <> 'SIMULADO' AND chave IS NOT NULL AND strpos(xml_retorno, '<nfeProc') > 0 "
    "AND ((status IN ('AUTORIZADO', 'CANCELADO', 'DENEGADO') AND arquivado_status IS NULL) "
    "  OR (status = 'CANCELADO' AND xml_cancelamento IS NOT NULL "
    "      AND arquivado_status IS DISTINCT FROM 'CANCELADO')) "
    "ORDER BY created_at, id LIMIT $1";

constexpr std::string_view kMarcarDocumento = "UPDATE fiscal_documents SET arquivado_status = $2 WHERE id = $1";

constexpr std::string_view kInutilizacoes =
    "SELECT id, modelo, serie, numero_inicial, numero_final, ambiente, created_at, xml_retorno "
    "FROM fiscal_inutilizations "
    "WHERE status = 'HOMOLOGADA' AND NOT arquivada AND provider <> 'SIMULADO' "
    "AND xml_retorno IS NOT NULL AND xml_retorno <> '' "
    "ORDER BY created_at, id LIMIT $1";

constexpr std::string_view kMarcarInutilizacao = "UPDATE fiscal_inutilizations SET arquivada = TRUE WHERE id = $1";

constexpr std::string_view kCartas =
    "SELECT e.id, e.sequencia, d.chave, d.ambiente, e.xml, d.xml_retorno "
    "FROM fiscal_events e JOIN fiscal_documents d ON d.id = e.document_id "
    "LEFT JOIN fiscal_eventos_arquivados a ON a.event_id = e.id "
    "WHERE e.tipo = 'CARTA_CORRECAO' AND e.status = 'REGISTRADO' AND e.xml IS NOT NULL AND a.event_id IS NULL "
    "AND d.provider <> 'SIMULADO' AND d.chave IS NOT NULL AND strpos(d.xml_retorno, '<nfeProc') > 0 "
    "ORDER BY e.created_at, e.id LIMIT $1";

constexpr std::string_view kMarcarCarta =
    "INSERT INTO fiscal_eventos_arquivados (event_id) VALUES ($1) ON CONFLICT (event_id) DO NOTHING";

std::string causa() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "erro desconhecido";
  }
}

void escrever(const fs::path& caminho, std::string_view bytes) {
  std::FILE* f = std::fopen(caminho.c_str(), "wb");
  if (!f) throw std::system_error(errno, std::generic_category(), "open " + caminho.string());
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  int erro = errno;
  ok = (std::fflush(f) == 0) && ok;
  if (!ok) erro = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    erro = errno;
  }
  if (!ok) throw std::system_error(erro, std::generic_category(), "write " + caminho.string());
}

}  // namespace

ArquivoFiscal::ArquivoFiscal(std::shared_ptr<database::DB> db, std::filesystem::path pasta, DesenhoDaNota nota,
                             DesenhoDaCarta carta)
    : db_(std::move(db)), pasta_(std::move(pasta)), nota_(std::move(nota)), carta_(std::move(carta)) {}

fs::path ArquivoFiscal::PastaDe(std::string_view ambiente, std::string_view tipo) const {
  if (ambiente == "HOMOLOGACAO") return pasta_ / "homologacao" / std::string(tipo);
  return pasta_ / std::string(tipo);
}

std::string ArquivoFiscal::ArquivarDocumento(const DocumentoParaArquivar& d) const {
  std::string tipo = d.Modelo == 55 ? "nfe" : "nfce";
  auto pasta = PastaDe(d.Ambiente, tipo);
  std::string base = d.Chave + "-" + tipo;
  bool cancelada = d.Status == "CANCELADO" && !d.XMLCancelamento.empty();
  GravarArquivo(pasta, base + ".xml", d.XML);
  if (d.Status != "DENEGADO") {
    std::string pdf;
    try {
      pdf = nota_(d.Modelo, d.XML, cancelada);
    } catch (...) {
      apperr::RethrowWrapped("PDF da nota");
    }
    GravarArquivo(pasta, base + ".pdf", pdf);
  }
  if (cancelada) {
    GravarArquivo(pasta, d.Chave + "-canc.xml", d.XMLCancelamento);
    return "CANCELADO";
  }
  // Cancelled without its event XML yet: what is on disk is the authorised note, and the
  // note comes back as a candidate once the cancellation XML is stored.
  if (d.Status == "CANCELADO") return "AUTORIZADO";
  return d.Status;
}

void ArquivoFiscal::ArquivarCarta(const CartaParaArquivar& c) const {
  auto pasta = PastaDe(c.Ambiente, "cce");
  char seq[16];
  std::snprintf(seq, sizeof seq, "%02d", c.Sequencia);
  std::string base = c.Chave + "-cce-" + seq;
  GravarArquivo(pasta, base + ".xml", c.XML);
  std::string pdf;
  try {
    pdf = carta_(c.XMLNota, c.XML);
  } catch (...) {
    apperr::RethrowWrapped("PDF da carta");
  }
  GravarArquivo(pasta, base + ".pdf", pdf);
}

std::vector<DocumentoParaArquivar> ArquivoFiscal::DocumentosParaArquivar(const Context& ctx, int limite) {
  try {
    auto res = db_->Q(ctx).Query(ctx, kDocumentos, {static_cast<int64_t>(limite)});
    std::vector<DocumentoParaArquivar> out;
    out.reserve(res->Linhas());
    for (int i = 0; i < res->Linhas(); ++i) {
      auto l = (*res)[i];
      out.push_back({l.Get<Uuid>(0), static_cast<int>(l.Get<int64_t>(1)), l.Get<std::string>(2), l.Get<std::string>(3),
                     l.Get<std::string>(4), l.Get<std::string>(5), l.Get<std::string>(6)});
    }
    return out;
  } catch (...) {
    apperr::RelancarComoBanco();
  }
}

void ArquivoFiscal::MarcarArquivado(const Context& ctx, const Uuid& id, const std::string& situacao) {
  try {
    db_->Q(ctx).Exec(ctx, kMarcarDocumento, {id, situacao});
  } catch (...) {
    apperr::RelancarComoBanco();
  }
}

std::vector<InutilizacaoParaArquivar> ArquivoFiscal::InutilizacoesParaArquivar(const Context& ctx, int limite) {
  try {
    auto res = db_->Q(ctx).Query(ctx, kInutilizacoes, {static_cast<int64_t>(limite)});
    std::vector<InutilizacaoParaArquivar> out;
    out.reserve(res->Linhas());
    for (int i = 0; i < res->Linhas(); ++i) {
      auto l = (*res)[i];
      out.push_back({l.Get<Uuid>(0), static_cast<int>(l.Get<int64_t>(1)), static_cast<int>(l.Get<int64_t>(2)),
                     l.Get<int64_t>(3), l.Get<int64_t>(4), l.Get<std::string>(5), l.Get<tempo::Instante>(6),
                     l.Get<std::string>(7)});
    }
    return out;
  } catch (...) {
    apperr::RelancarComoBanco();
  }
}

void ArquivoFiscal::MarcarInutilizacaoArquivada(const Context& ctx, const Uuid& id) {
  try {
    db_->Q(ctx).Exec(ctx, kMarcarInutilizacao, {id});
  } catch (...) {
    apperr::RelancarComoBanco();
  }
}

std::vector<CartaParaArquivar> ArquivoFiscal::CartasParaArquivar(const Context& ctx, int limite) {
  try {
    auto res = db_->Q(ctx).Query(ctx, kCartas, {static_cast<int64_t>(limite)});
    std::vector<CartaParaArquivar> out;
    out.reserve(res->Linhas());
    for (int i = 0; i < res->Linhas(); ++i) {
      auto l = (*res)[i];
      out.push_back({l.Get<Uuid>(0), static_cast<int>(l.Get<int64_t>(1)), l.Get<std::string>(2), l.Get<std::string>(3),
                     l.Get<std::string>(4), l.Get<std::string>(5)});
    }
    return out;
  } catch (...) {
    apperr::RelancarComoBanco();
  }
}

void ArquivoFiscal::MarcarEventoArquivado(const Context& ctx, const Uuid& id) {
  try {
    db_->Q(ctx).Exec(ctx, kMarcarCarta, {id});
  } catch (...) {
    apperr::RelancarComoBanco();
  }
}

void ArquivoFiscal::Arquivar(const Context& ctx) {
  if (pasta_.empty()) return;
  auto log = logger::FromContext(ctx);

  for (;;) {
    std::vector<DocumentoParaArquivar> lote;
    try {
      lote = DocumentosParaArquivar(ctx, kLote);
    } catch (...) {
      log.Error("arquivo fiscal: não deu para listar as notas", {{"error", causa()}});
      return;
    }
    bool algumMarcado = false;
    for (const auto& d : lote) {
      std::string situacao;
      try {
        situacao = ArquivarDocumento(d);
      } catch (...) {
        log.Error("arquivo fiscal: nota não gravada em disco", {{"documento", d.ID.String()}, {"error", causa()}});
        continue;
      }
      try {
        MarcarArquivado(ctx, d.ID, situacao);
      } catch (...) {
        log.Error("arquivo fiscal: nota gravada mas não marcada", {{"documento", d.ID.String()}, {"error", causa()}});
        return;
      }
      algumMarcado = true;
    }
    // A full batch that marked nothing would be listed again unchanged: move on instead.
    if (static_cast<int>(lote.size()) < kLote || !algumMarcado) break;
  }

  std::vector<InutilizacaoParaArquivar> inutilizacoes;
  try {
    inutilizacoes = InutilizacoesParaArquivar(ctx, kLote);
  } catch (...) {
    log.Error("arquivo fiscal: não deu para listar as inutilizações", {{"error", causa()}});
    return;
  }
  for (const auto& i : inutilizacoes) {
    try {
      GravarArquivo(PastaDe(i.Ambiente, "inutilizacao"), NomeDaInutilizacao(i), i.XML);
    } catch (...) {
      log.Error("arquivo fiscal: inutilização não gravada em disco",
                {{"inutilizacao", i.ID.String()}, {"error", causa()}});
      continue;
    }
    try {
      MarcarInutilizacaoArquivada(ctx, i.ID);
    } catch (...) {
      log.Error("arquivo fiscal: inutilização gravada mas não marcada",
                {{"inutilizacao", i.ID.String()}, {"error", causa()}});
      return;
    }
  }

  std::vector<CartaParaArquivar> cartas;
  try {
    cartas = CartasParaArquivar(ctx, kLote);
  } catch (...) {
    log.Error("arquivo fiscal: não deu para listar as cartas de correção", {{"error", causa()}});
    return;
  }
  for (const auto& c : cartas) {
    try {
      ArquivarCarta(c);
    } catch (...) {
      log.Error("arquivo fiscal: carta de correção não gravada em disco",
                {{"evento", c.ID.String()}, {"error", causa()}});
      continue;
    }
    try {
      MarcarEventoArquivado(ctx, c.ID);
    } catch (...) {
      log.Error("arquivo fiscal: carta gravada mas não marcada", {{"evento", c.ID.String()}, {"error", causa()}});
      return;
    }
  }
}

std::string NomeDaInutilizacao(const InutilizacaoParaArquivar& i) {
  auto local = date::make_zoned(tempo::ZonaLocal(), std::chrono::time_point_cast<std::chrono::seconds>(i.CriadaEm))
                   .get_local_time();
  date::year_month_day dia{date::floor<date::days>(local)};
  char nome[128];
  std::snprintf(nome, sizeof nome, "%s-%d-serie%d-%lld-a-%lld.xml", i.Modelo == 55 ? "nfe" : "nfce",
                static_cast<int>(dia.year()), i.Serie, static_cast<long long>(i.NumeroInicial),
                static_cast<long long>(i.NumeroFinal));
  return nome;
}

void GravarArquivo(const std::filesystem::path& pasta, const std::string& nome, std::string_view bytes) {
  fs::create_directories(pasta);
  auto final = pasta / nome;
  auto tmp = pasta / (nome + ".tmp");
  escrever(tmp, bytes);
  std::error_code ec;
  fs::rename(tmp, final, ec);
  if (ec) {
    std::error_code ignorado;
    fs::remove(tmp, ignorado);
    throw std::system_error(ec, "rename " + final.string());
  }
}

}  // namespace tivra::fiscal
