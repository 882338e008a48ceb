/*
 * Copies fiscal notes, number-range voidings and correction letters from the database to a folder
 * tree, as XML and, for notes and letters, also as PDF. Arquivar drives it: it lists rows not yet
 * marked, writes their files and marks each row last, so a pass cut short repeats work instead of
 * losing it. GravarArquivo makes the repeat harmless by accepting an identical XML already in
 * place. Each file is written under a temporary name, synced, renamed, and then its folder is
 * synced. System calls go through Disco, which the constructor lets callers supply.
 */
#include "fiscal/arquivo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <date/tz.h>

#include "apperr/apperr.h"
#include "logger/logger.h"

namespace tivra::fiscal {
namespace {

namespace fs = std::filesystem;

// Picks notes never archived and cancelled ones whose cancellation XML is not on disk yet; IS
// DISTINCT FROM also matches a NULL mark. The brackets around the OR matter because comPosicao
// appends another AND, and the trailing space separates it. Columns are read by position in
// DocumentosParaArquivar.
constexpr std::string_view kDocumentos =
    "SELECT id, modelo, chave, ambiente, status, xml_retorno, COALESCE(xml_cancelamento, ''), created_at "
    "FROM fiscal_documents "
    "WHERE provider <> 'SIMULADO' AND chave IS NOT NULL AND strpos(xml_retorno, '<nfeProc') > 0 "
    "AND ((status IN ('AUTORIZADO', 'CANCELADO', 'DENEGADO') AND arquivado_status IS NULL) "
    "  OR (status = 'CANCELADO' AND xml_cancelamento IS NOT NULL "
    "      AND arquivado_status IS DISTINCT FROM 'CANCELADO')) ";

// The mark is a status and not a flag, so a note archived as AUTORIZADO can be picked again once
// it is cancelled.
constexpr std::string_view kMarcarDocumento = "UPDATE fiscal_documents SET arquivado_status = $2 WHERE id = $1";

constexpr std::string_view kInutilizacoes =
    "SELECT id, modelo, serie, numero_inicial, numero_final, ambiente, created_at, xml_retorno "
    "FROM fiscal_inutilizations "
    "WHERE status = 'HOMOLOGADA' AND NOT arquivada AND provider <> 'SIMULADO' "
    "AND xml_retorno IS NOT NULL AND xml_retorno <> '' ";

constexpr std::string_view kMarcarInutilizacao = "UPDATE fiscal_inutilizations SET arquivada = TRUE WHERE id = $1";

// The left join keeps letters with no row in the archived table. The note's XML comes along
// because the letter's PDF is drawn from both.
constexpr std::string_view kCartas =
    "SELECT e.id, e.sequencia, d.chave, d.ambiente, e.xml, d.xml_retorno, e.created_at "
    "FROM fiscal_events e JOIN fiscal_documents d ON d.id = e.document_id "
    "LEFT JOIN fiscal_eventos_arquivados a ON a.event_id = e.id "
    "WHERE e.tipo = 'CARTA_CORRECAO' AND e.status = 'REGISTRADO' AND e.xml IS NOT NULL AND a.event_id IS NULL "
    "AND d.provider <> 'SIMULADO' AND d.chave IS NOT NULL AND strpos(d.xml_retorno, '<nfeProc') > 0 ";

// Marking the same letter twice is harmless: the second insert does nothing.
constexpr std::string_view kMarcarCarta =
    "INSERT INTO fiscal_eventos_arquivados (event_id) VALUES ($1) ON CONFLICT (event_id) DO NOTHING";

// Call it only inside a catch block: it rethrows the current exception to read its text, and a
// bare throw with none active ends the program.
std::string causa() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "erro desconhecido";
  }
}

// Reads errno, so callers that close a descriptor first must put the original value back before
// calling.
[[noreturn]] void falhaDoSistema(const std::string& o_que, const fs::path& p) {
  throw std::system_error(errno, std::generic_category(), o_que + " " + p.string());
}

// The listing's SQL with the keyset condition when there is a position, ordered and limited.
std::pair<std::string, database::Args> comPosicao(std::string_view sql, std::string_view prefixo, int limite,
                                                  const std::optional<Posicao>& depois) {
  std::string q(sql);
  // The limit is always $1, which leaves $2 and $3 for the position whether or not there is one.
  database::Args args{static_cast<int64_t>(limite)};
  std::string p(prefixo);
  if (depois) {
    // Compares the pair as a whole: rows created at the same instant are told apart by id, so none
    // is skipped or listed twice at a batch boundary.
    q += "AND (" + p + "created_at, " + p + "id) > ($2, $3) ";
    args.emplace_back(depois->CriadoEm);
    args.emplace_back(depois->ID);
  }
  // The order must use the same columns as the condition above, or the last row of a batch would
  // not mark where the next begins.
  q += "ORDER BY " + p + "created_at, " + p + "id LIMIT $1";
  return {q, args};
}

}  // namespace

// True only when this call made the folder. False means it was already there, perhaps made by
// another process a moment before, and the caller then owes its parent no sync.
bool Disco::CriarPasta(const fs::path& p) {
  if (::mkdir(p.c_str(), 0755) == 0) return true;
  if (errno == EEXIST) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
    // The name is taken by something that isn't a folder, so the error says that instead of
    // "already exists".
    errno = ENOTDIR;
  }
  falhaDoSistema("mkdir", p);
}

// Returns only once the bytes are synced, so the rename that follows can't give the final name to
// content still in memory.
void Disco::Escrever(const fs::path& p, std::string_view bytes) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) falhaDoSistema("open", p);
  const char* d = bytes.data();
  std::size_t falta = bytes.size();
  while (falta > 0) {
    // write may take fewer bytes than asked, so the loop moves on by what was accepted; an
    // interrupted call is simply tried again.
    ssize_t n = ::write(fd, d, falta);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so EIO stands in for it; without this case the loop
      // could spin forever.
      int e = n < 0 ? errno : EIO;
      ::close(fd);
      // close may change errno, so the cause of the failed write is restored before it is
      // reported.
      errno = e;
      falhaDoSistema("write", p);
    }
    d += n;
    falta -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    falhaDoSistema("fsync", p);
  }
  // Some file systems report a write error only at close, so this result counts as well.
  if (::close(fd) != 0) falhaDoSistema("close", p);
}

// Replaces an existing target in one step: readers see the old file or the new one, never half of
// each.
void Disco::Renomear(const fs::path& de, const fs::path& para) {
  if (::rename(de.c_str(), para.c_str()) != 0) falhaDoSistema("rename", para);
}

// Moves the file only if the target name is free. On false the source is still in place, so the
// caller can try another name.
bool Disco::RenomearSeLivre(const fs::path& de, const fs::path& para) {
  if (::renameat2(AT_FDCWD, de.c_str(), AT_FDCWD, para.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // EINVAL and ENOSYS mean the flag isn't supported here, which leads to the link below; other
  // errors are real failures.
  if (errno != EINVAL && errno != ENOSYS) falhaDoSistema("rename", para);
  // A file system without the flag: a hard link is just as exclusive.
  if (::link(de.c_str(), para.c_str()) != 0) {
    if (errno == EEXIST) return false;
    falhaDoSistema("link", para);
  }
  ::unlink(de.c_str());
  return true;
}

// Compares size first and content after, in 64 KiB pieces. Something that isn't a regular file
// counts as different; failing to open or read it throws.
bool Disco::Igual(const fs::path& p, std::string_view bytes) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) falhaDoSistema("open", p);
  struct stat st {};
  bool igual = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) == bytes.size();
  char buf[64 * 1024];
  std::size_t pos = 0;
  while (igual && pos < bytes.size()) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, bytes.size() - pos));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      errno = e;
      falhaDoSistema("read", p);
    }
    // Reading zero bytes here means the file shrank after its size was taken, so it counts as
    // different.
    if (n == 0 || std::memcmp(buf, bytes.data() + pos, static_cast<std::size_t>(n)) != 0) igual = false;
    pos += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return igual;
}

// Ignores errors and can't throw, because GravarArquivo calls it while handling another exception.
void Disco::Remover(const fs::path& p) noexcept {
  ::unlink(p.c_str());
}

// Syncing a file doesn't cover its name: a rename or a new folder survives a power cut only once
// the containing folder is synced.
void Disco::SincronizarPasta(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) falhaDoSistema("open", p);
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    falhaDoSistema("fsync", p);
  }
  ::close(fd);
}

// Created on first use and shared by the archives that were given no Disco.
Disco& DiscoReal() {
  static Disco d;
  return d;
}

// The disco pointer isn't owned: one passed in must outlive this object, and null selects
// DiscoReal.
ArquivoFiscal::ArquivoFiscal(std::shared_ptr<database::DB> db, std::filesystem::path pasta, DesenhoDaNota nota,
                             DesenhoDaCarta carta, Disco* disco)
    : db_(std::move(db)),
      pasta_(std::move(pasta)),
      nota_(std::move(nota)),
      carta_(std::move(carta)),
      disco_(disco ? disco : &DiscoReal()) {}

// Test notes get their own subtree: "nfe" goes to homologacao/nfe for HOMOLOGACAO and to nfe for
// any other value.
fs::path ArquivoFiscal::PastaDe(std::string_view ambiente, std::string_view tipo) const {
  if (ambiente == "HOMOLOGACAO") return pasta_ / "homologacao" / std::string(tipo);
  return pasta_ / std::string(tipo);
}

// Writes a note's files and returns the mark to store, which describes what is on disk and can
// differ from the note's status.
std::string ArquivoFiscal::ArquivarDocumento(const DocumentoParaArquivar& d) const {
  std::string tipo = d.Modelo == 55 ? "nfe" : "nfce";
  auto pasta = PastaDe(d.Ambiente, tipo);
  std::string base = d.Chave + "-" + tipo;
  // Needs both the status and the event XML; with the status alone the PDF is drawn as not
  // cancelled.
  bool cancelada = d.Status == "CANCELADO" && !d.XMLCancelamento.empty();
  // One fsync per folder once all of the note's files are in, before the caller marks it.
  std::vector<fs::path> pastas;
  GravarArquivo(pasta, base + ".xml", d.XML, *disco_, &pastas);
  // A denied note gets its XML but no PDF.
  if (d.Status != "DENEGADO") {
    std::string pdf;
    try {
      pdf = nota_(d.Modelo, d.XML, cancelada);
    } catch (...) {
      apperr::RethrowWrapped("PDF da nota");
    }
    // When a note comes back as cancelled, this replaces the PDF drawn earlier, while its
    // unchanged XML is recognised and left alone.
    GravarArquivo(pasta, base + ".pdf", pdf, *disco_, &pastas);
  }
  if (cancelada) GravarArquivo(pasta, d.Chave + "-canc.xml", d.XMLCancelamento, *disco_, &pastas);
  SincronizarPastas(*disco_, pastas);
  if (cancelada) return "CANCELADO";
  // Cancelled without its event XML yet: what is on disk is the authorised note, and the
  // note comes back as a candidate once the cancellation XML is stored.
  if (d.Status == "CANCELADO") return "AUTORIZADO";
  return d.Status;
}

void ArquivoFiscal::ArquivarCarta(const CartaParaArquivar& c) const {
  auto pasta = PastaDe(c.Ambiente, "cce");
  char seq[16];
  // Two digits keep a note's letters in order by name: sequence 2 gives "-cce-02", so it sorts
  // before "-cce-10".
  std::snprintf(seq, sizeof seq, "%02d", c.Sequencia);
  std::string base = c.Chave + "-cce-" + seq;
  std::vector<fs::path> pastas;
  GravarArquivo(pasta, base + ".xml", c.XML, *disco_, &pastas);
  std::string pdf;
  try {
    pdf = carta_(c.XMLNota, c.XML);
  } catch (...) {
    apperr::RethrowWrapped("PDF da carta");
  }
  GravarArquivo(pasta, base + ".pdf", pdf, *disco_, &pastas);
  SincronizarPastas(*disco_, pastas);
}

// Returns up to limite notes, oldest first, after the given position. Each carries its id and
// creation time, from which Arquivar builds the next position.
std::vector<DocumentoParaArquivar> ArquivoFiscal::DocumentosParaArquivar(const Context& ctx, int limite,
                                                                         const std::optional<Posicao>& depois) {
  try {
    auto [sql, args] = comPosicao(kDocumentos, "", limite, depois);
    auto res = db_->Q(ctx).Query(ctx, sql, args);
    std::vector<DocumentoParaArquivar> out;
    out.reserve(res->Linhas());
    for (int i = 0; i < res->Linhas(); ++i) {
      auto l = (*res)[i];
      out.push_back({l.Get<Uuid>(0), static_cast<int>(l.Get<int64_t>(1)), l.Get<std::string>(2), l.Get<std::string>(3),
                     l.Get<std::string>(4), l.Get<std::string>(5), l.Get<std::string>(6), l.Get<tempo::Instante>(7)});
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

std::vector<InutilizacaoParaArquivar> ArquivoFiscal::InutilizacoesParaArquivar(const Context& ctx, int limite,
                                                                               const std::optional<Posicao>& depois) {
  try {
    auto [sql, args] = comPosicao(kInutilizacoes, "", limite, depois);
    auto res = db_->Q(ctx).Query(ctx, sql, args);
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

std::vector<CartaParaArquivar> ArquivoFiscal::CartasParaArquivar(const Context& ctx, int limite,
                                                                 const std::optional<Posicao>& depois) {
  try {
    // The prefix is needed because both joined tables have an id, and the position must follow the
    // letter's own columns.
    auto [sql, args] = comPosicao(kCartas, "e.", limite, depois);
    auto res = db_->Q(ctx).Query(ctx, sql, args);
    std::vector<CartaParaArquivar> out;
    out.reserve(res->Linhas());
    for (int i = 0; i < res->Linhas(); ++i) {
      auto l = (*res)[i];
      out.push_back({l.Get<Uuid>(0), static_cast<int>(l.Get<int64_t>(1)), l.Get<std::string>(2), l.Get<std::string>(3),
                     l.Get<std::string>(4), l.Get<std::string>(5), l.Get<tempo::Instante>(6)});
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

// One pass over notes, voidings and letters, in that order. A file that can't be written is logged
// and passed over, but a failed listing or mark ends the pass, later kinds included, and the
// unmarked rows come up again in another pass.
void ArquivoFiscal::Arquivar(const Context& ctx) {
  // An empty folder path turns archiving off.
  if (pasta_.empty()) return;
  auto log = logger::FromContext(ctx);

  // Each listing continues after the last note tried, so notes that keep failing never hide
  // newer ones; the documents drain within the pass.
  std::optional<Posicao> depois;
  for (;;) {
    std::vector<DocumentoParaArquivar> lote;
    try {
      lote = DocumentosParaArquivar(ctx, kLote, depois);
    } catch (...) {
      log.Error("arquivo fiscal: não deu para listar as notas", {{"error", causa()}});
      return;
    }
    for (const auto& d : lote) {
      // Moved before the attempt, so a note that fails is also left behind and the loop can't get
      // stuck on it.
      depois = Posicao{d.CriadoEm, d.ID};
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
    }
    // Fewer rows than asked for means the end was reached; a full batch may have more after it.
    if (static_cast<int>(lote.size()) < kLote) break;
  }

  std::vector<InutilizacaoParaArquivar> inutilizacoes;
  try {
    // Unlike the notes, one batch per pass, with the position kept in the object between passes.
    // Voidings that keep failing therefore can't hold back the ones after them.
    inutilizacoes = InutilizacoesParaArquivar(ctx, kLote, depoisDaInutilizacao_);
  } catch (...) {
    log.Error("arquivo fiscal: não deu para listar as inutilizações", {{"error", causa()}});
    return;
  }
  // A short batch reached the end: the next pass starts from the oldest again.
  if (static_cast<int>(inutilizacoes.size()) < kLote) depoisDaInutilizacao_.reset();
  for (const auto& i : inutilizacoes) {
    // Moves only on a full batch. After a short one the position was just cleared and has to stay
    // so, or the restart from the oldest would be lost.
    if (static_cast<int>(inutilizacoes.size()) == kLote) depoisDaInutilizacao_ = Posicao{i.CriadaEm, i.ID};
    try {
      // No list is passed for the folders, so they are synced before the call returns and the row
      // can be marked straight away.
      GravarArquivo(PastaDe(i.Ambiente, "inutilizacao"), NomeDaInutilizacao(i), i.XML, *disco_);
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
    cartas = CartasParaArquivar(ctx, kLote, depoisDaCarta_);
  } catch (...) {
    log.Error("arquivo fiscal: não deu para listar as cartas de correção", {{"error", causa()}});
    return;
  }
  if (static_cast<int>(cartas.size()) < kLote) depoisDaCarta_.reset();
  for (const auto& c : cartas) {
    // The same rule as for voidings: advance on a full batch, start over after a short one.
    if (static_cast<int>(cartas.size()) == kLote) depoisDaCarta_ = Posicao{c.CriadoEm, c.ID};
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

// The year is the local one, not UTC: in a zone three hours behind, a row created at 01:00 UTC on
// 1 January 2025 belongs to 2024. With model 55, series 1 and numbers 10 to 12, the name is
// nfe-2024-serie1-10-a-12.xml.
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

// Puts the number before the extension: "a.xml" stays as it is for 1 and becomes "a_2.xml" for 2.
// Without a dot the number goes at the end.
std::string NomeNumerado(const std::string& nome, int n) {
  if (n <= 1) return nome;
  auto ponto = nome.rfind('.');
  if (ponto == std::string::npos) ponto = nome.size();
  return nome.substr(0, ponto) + "_" + std::to_string(n) + nome.substr(ponto);
}

// Returns the name the content ended up under, which for an XML may carry a number. When adiadas
// is given the folders are only added to it, and the caller must sync them before marking the row.
std::string GravarArquivo(const std::filesystem::path& pasta, const std::string& nome, std::string_view bytes,
                          Disco& disco, std::vector<fs::path>* adiadas) {
  // Create the missing folders from the top down; each new one is made durable by its parent's fsync.
  std::vector<fs::path> faltam;
  for (auto p = pasta; !p.empty() && !fs::is_directory(p); p = p.parent_path()) {
    faltam.push_back(p);
    // The root is its own parent, so without this stop the climb would never end.
    if (p == p.parent_path()) break;
  }
  std::vector<fs::path> criadas;
  for (auto it = faltam.rbegin(); it != faltam.rend(); ++it)
    if (disco.CriarPasta(*it)) criadas.push_back(*it);

  // Kept in the target folder because a rename can't cross file systems.
  auto tmp = pasta / (nome + ".tmp");
  std::string escrito;
  try {
    disco.Escrever(tmp, bytes);
    bool xml = nome.size() >= 4 && nome.compare(nome.size() - 4, 4, ".xml") == 0;
    if (!xml) {
      // Files other than XML can be drawn again, so the new one replaces the old.
      disco.Renomear(tmp, pasta / nome);
      escrito = nome;
    } else {
      // The issuer's copy is never overwritten: the same bytes count as written, other bytes
      // stay and this file takes the next free number.
      for (int n = 1; escrito.empty(); ++n) {
        // If a.xml holds other bytes and a_2.xml holds these, the loop stops at a_2.xml and writes
        // no third copy.
        auto candidato = NomeNumerado(nome, n);
        if (disco.RenomearSeLivre(tmp, pasta / candidato)) {
          escrito = candidato;
        } else if (disco.Igual(pasta / candidato, bytes)) {
          disco.Remover(tmp);
          escrito = candidato;
        }
      }
    }
  } catch (...) {
    // Leaves no temporary file behind, then passes the original error on.
    disco.Remover(tmp);
    throw;
  }
  std::vector<fs::path> pastas{pasta};
  // Each new folder is recorded in its parent, so the parents are synced too. If /a exists and
  // /a/b/c is asked for, the list is /a/b/c, /a/b, /a.
  for (auto it = criadas.rbegin(); it != criadas.rend(); ++it) pastas.push_back(it->parent_path());
  if (adiadas)
    adiadas->insert(adiadas->end(), pastas.begin(), pastas.end());
  else
    SincronizarPastas(disco, pastas);
  return escrito;
}

// Syncs each folder once, at its first place in the list: a cancelled note's three files list the
// same folder three times but cost one fsync.
void SincronizarPastas(Disco& disco, const std::vector<fs::path>& pastas) {
  for (std::size_t i = 0; i < pastas.size(); ++i)
    if (std::find(pastas.begin(), pastas.begin() + static_cast<std::ptrdiff_t>(i), pastas[i]) ==
        pastas.begin() + static_cast<std::ptrdiff_t>(i))
      disco.SincronizarPasta(pastas[i]);
}

}  // namespace tivra::fiscal
