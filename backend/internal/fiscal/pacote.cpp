/*
 * Builds a ZIP of fiscal note XMLs for a period, with a CSV summary and a read-me, and returns it
 * as an open file. PacoteDoContador validates the period and environment, reads the rows inside
 * one read-only transaction and feeds them one by one to MontadorDoPacote. The builder spools XML
 * bodies and CSV lines to files in a temporary folder, keeping names, offsets and counts in
 * memory, so the bodies do not pile up there. Fechar must come last: it flushes the spools, lets
 * libzip compress slices of them, then overwrites the DOS dates in the finished file. The
 * in-memory functions share the same line, count and text helpers, so both routes word their
 * output alike.
 */
#include "fiscal/pacote.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <unordered_set>

#include <date/tz.h>

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "fiscal/arquivo.h"
#include "sqlx/sqlx.h"

namespace tivra::fiscal {
namespace {

constexpr const char* kFimDeLinha = "\r\n";

// Changes ASCII letters only, so UTF-8 bytes of accented text pass through untouched. It serves
// file suffixes and the count keys: "NFC-e" gives "nfc-e", "AUTORIZADO" gives "autorizado".
std::string minusculas(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

std::string dataBR(date::year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%04d", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                static_cast<int>(d.year()));
  return buf;
}

std::string dataISO(date::year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

// "DD/MM/YYYY HH:MM" in the server's zone.
std::string momentoLocal(tempo::Instante t) {
  auto local =
      date::make_zoned(tempo::ZonaLocal(), std::chrono::time_point_cast<std::chrono::seconds>(t)).get_local_time();
  auto dia = date::floor<date::days>(local);
  date::hh_mm_ss hora{std::chrono::duration_cast<std::chrono::minutes>(local - dia)};
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(hora.hours().count()),
                static_cast<int>(hora.minutes().count()));
  return dataBR(date::year_month_day{dia}) + " " + buf;
}

// The DOS date (high half) and time (low half) of an instant on the shop's clock: the format has
// no zone, and an archive tool shows it as the time the shop saw. Outside 1980–2107 it is held
// to the nearest end.
std::uint32_t horaDOS(tempo::Instante t) {
  // Seven bits of years since 1980, four of month and five of day, then five of hour, six of
  // minute and five of half seconds. 2024-03-15 14:30:10 gives 0x586F for the date and 0x73C5 for
  // the time, together 0x586F73C5. An odd second is rounded down to the even one.
  auto campos = [](int ano, unsigned mes, unsigned dia, unsigned h, unsigned m, unsigned seg) {
    return (static_cast<std::uint32_t>(ano - 1980) << 25) | (mes << 21) | (dia << 16) | (h << 11) | (m << 5) |
           (seg / 2);
  };
  auto local =
      date::make_zoned(tempo::ZonaLocal(), std::chrono::time_point_cast<std::chrono::seconds>(t)).get_local_time();
  auto dia = date::floor<date::days>(local);
  date::year_month_day d{dia};
  // The year must be clamped before packing, since a year before 1980 would make the subtraction
  // negative and one after 2107 would not fit in seven bits.
  if (d.year() < date::year{1980}) return campos(1980, 1, 1, 0, 0, 0);
  if (d.year() > date::year{2107}) return campos(2107, 12, 31, 23, 59, 58);
  date::hh_mm_ss h{local - dia};
  return campos(static_cast<int>(d.year()), static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()),
                static_cast<unsigned>(h.hours().count()), static_cast<unsigned>(h.minutes().count()),
                static_cast<unsigned>(h.seconds().count()));
}

std::string rotulo(const XmlDoDocumento& n) {
  return NomeDoModelo(n.Modelo) + " série " + std::to_string(n.Serie) + " nº " + std::to_string(n.Numero) + " (" +
         n.Status + ")";
}

// What the package lacks for this note, if anything.
std::optional<std::string> faltando(const XmlDoDocumento& n) {
  // A note without a Chave is never reported as lacking anything, whatever its status.
  if (!n.Chave) return std::nullopt;
  // Tested before the status, so a simulated note is listed even when it carries an XML;
  // MontadorDoPacote::Nota leaves that XML out.
  if (n.Provider == "SIMULADO") return rotulo(n) + ": emitida em simulação, sem valor fiscal";
  bool falta = false;
  // A cancelled note needs two XMLs, the others one. A status not named here reports nothing
  // missing.
  if (n.Status == "AUTORIZADO" || n.Status == "DENEGADO")
    falta = !n.XML;
  else if (n.Status == "CANCELADO")
    falta = !n.XML || !n.XMLCancelamento;
  // Only the authority has a cancellation's XML: trying again here brings nothing until a
  // consultation of the note has stored it.
  if (falta && n.XML)
    return rotulo(n) +
           ": falta o XML do cancelamento (-canc.xml), que a SEFAZ ainda não devolveu; o Tivra volta a consultar "
           "a nota sozinho, e \"Consultar\" no documento o busca na hora; depois gere o pacote de novo";
  if (falta) return rotulo(n) + ": XML não disponível; tente gerar o pacote de novo";
  return std::nullopt;
}

// Accepts a null error and then uses a fixed text. The message is copied into a string before the
// throw, so it outlives the archive that owns the error.
[[noreturn]] void falhar(const std::string& onde, zip_error_t* erro) {
  std::string msg = "zip: " + onde + ": " + (erro ? zip_error_strerror(erro) : "erro desconhecido");
  throw std::runtime_error(msg);
}

// Takes the cause from errno, so it belongs directly after the failing call.
[[noreturn]] void falhaDoSistema(const std::string& o_que) {
  throw std::system_error(errno, std::generic_category(), "pacote: " + o_que);
}

// A write may take only part of the bytes, so the view shrinks by what was accepted until nothing
// is left. A call interrupted by a signal is repeated; other failures throw.
void escreverTudo(int fd, std::string_view b, const char* onde) {
  while (!b.empty()) {
    ssize_t n = ::write(fd, b.data(), b.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) falhaDoSistema(onde);
    b.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads exactly n bytes or returns false, also when the file ends first. pread leaves the
// descriptor's own offset alone, so several slices can be read from one descriptor and the spool's
// append position is not disturbed.
bool lerTudo(int fd, std::uint64_t pos, char* out, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::pread(fd, out, n, static_cast<off_t>(pos));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    out += r;
    n -= static_cast<std::size_t>(r);
    pos += static_cast<std::uint64_t>(r);
  }
  return true;
}

// An append-only file with a write buffer, so each small XML is not one system call.
class Despejo {
 public:
  void Abrir(const std::filesystem::path& p) {
    // O_EXCL makes an existing file an error instead of reusing it, and the mode keeps the notes
    // readable by the owner alone.
    fd_ = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) falhaDoSistema("open " + p.string());
  }
  ~Despejo() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Returns the offset at which b will lie in the file, counting bytes still in the buffer.
  // Appending 300 and then 500 bytes returns 0 and 300, with Tamanho() at 800 while the file
  // itself is still empty. The buffer is written out once it reaches 1 MiB.
  std::uint64_t Anexar(std::string_view b) {
    std::uint64_t inicio = tamanho_;
    buf_.append(b);
    tamanho_ += b.size();
    if (buf_.size() >= (1u << 20)) Descarregar();
    return inicio;
  }
  // Must run before anyone reads through Fd(), as the tail may still be in memory. The destructor
  // does not call it, so unflushed bytes are dropped when a build is abandoned.
  void Descarregar() {
    escreverTudo(fd_, buf_, "write");
    buf_.clear();
  }
  int Fd() const { return fd_; }
  std::uint64_t Tamanho() const { return tamanho_; }

 private:
  int fd_ = -1;
  std::string buf_;
  std::uint64_t tamanho_ = 0;
};

// A libzip source reading one slice of a spool file; libzip frees it.
struct Fatia {
  // Borrowed from the Despejo, not closed here; it has to stay open until zip_close, which is when
  // libzip reads the sources.
  int fd;
  std::uint64_t inicio, tamanho, pos = 0;
  zip_error_t erro;
};

// libzip drives the source through this one callback, passing the Fatia back as ud. Failures are
// stored in erro and fetched later through ZIP_SOURCE_ERROR.
zip_int64_t lerFatia(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* f = static_cast<Fatia*>(ud);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      // Rewinding on each open lets libzip read the slice again from its start.
      f->pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // Clamped to what remains of the slice, so the next note's bytes in the spool are not read.
      // At the end n is 0, which libzip takes as end of data.
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(len, f->tamanho - f->pos));
      if (n > 0 && !lerTudo(f->fd, f->inicio + f->pos, static_cast<char*>(data), n)) {
        zip_error_set(&f->erro, ZIP_ER_READ, errno);
        return -1;
      }
      f->pos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = f->tamanho;
      // Only the size is declared valid. No modification time is offered, since DatarZip writes
      // the dates afterwards.
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&f->erro, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&f->erro);
      // The Fatia ends here once libzip has accepted the source, so nobody else may delete it.
      delete f;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // Seeking is not announced, so libzip treats the source as a plain forward stream. The -1
      // ends the variable argument list.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&f->erro, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Takes over the source in every outcome. A null one is reported here with the error libzip left
// in the archive, so callers can pass a creation call's result straight in.
void adicionar(zip_t* za, const char* nome, zip_source_t* s) {
  if (!s) falhar(std::string("fonte de ") + nome, zip_get_error(za));
  zip_int64_t i = zip_file_add(za, nome, s, ZIP_FL_ENC_UTF_8);
  if (i < 0) {
    // zip_file_add takes ownership only on success; after a failure the source is still ours to
    // free. Once added it goes with the archive, which is why the compression failure below frees
    // nothing.
    zip_source_free(s);
    falhar(std::string("entrada ") + nome, zip_get_error(za));
  }
  if (zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 9) < 0)
    falhar(std::string("compressão de ") + nome, zip_get_error(za));
}

zip_source_t* fonteDaFatia(zip_t* za, int fd, std::uint64_t inicio, std::uint64_t tamanho) {
  auto* f = new Fatia{fd, inicio, tamanho, 0, {}};
  zip_error_init(&f->erro);
  zip_source_t* s = zip_source_function(za, lerFatia, f);
  // Without a source libzip will not send ZIP_SOURCE_FREE, so the Fatia is released here and the
  // null goes on to adicionar.
  if (!s) {
    zip_error_fini(&f->erro);
    delete f;
  }
  return s;
}

// The bytes are widened as unsigned; a plain char of 0x80 or more could be negative and fill the
// upper bits. Bytes 50 4B read as 0x4B50. The caller must make sure that p + 1 is inside the
// string.
std::uint16_t le16(const std::string& z, std::size_t p) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(z[p]) | (static_cast<unsigned char>(z[p + 1]) << 8));
}
std::uint32_t le32(const std::string& z, std::size_t p) {
  return static_cast<std::uint32_t>(le16(z, p)) | (static_cast<std::uint32_t>(le16(z, p + 2)) << 16);
}
std::uint64_t le64(const std::string& z, std::size_t p) {
  return static_cast<std::uint64_t>(le32(z, p)) | (static_cast<std::uint64_t>(le32(z, p + 4)) << 32);
}

}  // namespace

// Only 65 is NFC-e; every other number is named NF-e. The text also serves as folder name, CSV
// value and count key, so a change here reaches all three.
std::string NomeDoModelo(int modelo) {
  return modelo == 65 ? "NFC-e" : "NF-e";
}

// A status other than the two tested falls into Autorizadas, so a new status needs its own case
// here.
std::string PastaDaSituacao(std::string_view status) {
  if (status == "DENEGADO") return "Denegadas";
  if (status == "CANCELADO") return "Canceladas";
  return "Autorizadas";
}

bool ComecaComoFormula(std::string_view texto) {
  return !texto.empty() && std::string_view("=+-@\t\r").find(texto.front()) != std::string_view::npos;
}

// Keeps a value to one cell and one row without quoting: separators become commas and line breaks
// become spaces. "=A;B" comes out as "'=A,B".
std::string CampoCSV(std::string_view texto) {
  std::string r;
  r.reserve(texto.size() + 1);
  // A spreadsheet would run such a cell as a formula; the apostrophe makes it text.
  if (ComecaComoFormula(texto)) r += '\'';
  for (char c : texto) {
    if (c == ';')
      r += ',';
    else if (c == '\r' || c == '\n')
      r += ' ';
    else
      r += c;
  }
  return r;
}

std::string LinhaDoResumo(const XmlDoDocumento& n) {
  std::string valor = n.ValorTotal.Fixed(2);
  // The decimal point becomes a comma, as the Portuguese headings' readers expect: 1234.50 is
  // written 1234,50. The column separator is a semicolon, so the comma does not split the cell.
  if (auto p = valor.find('.'); p != std::string::npos) valor[p] = ',';
  return CampoCSV(n.Filial) + ";" + NomeDoModelo(n.Modelo) + ";" + std::to_string(n.Serie) + ";" +
         std::to_string(n.Numero) + ";" + n.Chave.value_or("") + ";" + momentoLocal(n.Emissao) + ";" + n.Status + ";" +
         valor + ";" + n.Protocolo.value_or("") + kFimDeLinha;
}

namespace {

// Starts with the UTF-8 byte order mark, by which spreadsheet programs recognise the encoding of
// the accents. The column order must match LinhaDoResumo.
constexpr std::string_view kCabecalhoCSV =
    "\xEF\xBB\xBF"
    "Filial;Modelo;Série;Número;Chave;Emissão;Situação;Valor;Protocolo\r\n";

// What the read-me needs of the notes, gathered as they pass.
struct Contagem {
  // Keyed by model name and lower-case status, such as "NFC-e autorizado". textoDoLeiaMe looks up
  // these exact strings, so both places have to change together.
  std::map<std::string, int> porTipo;
  std::vector<std::string> faltas;
  std::size_t notas = 0, inutilizacoes = 0;
  // Notes of the period issued in homologation, which a production package leaves out.
  std::size_t homologacao = 0;
  // Set once some branch name needs the apostrophe; Filial is the one column that goes through
  // CampoCSV. The read-me then explains the mark.
  bool apostrofo = false;

  void Nota(const XmlDoDocumento& n) {
    ++notas;
    apostrofo = apostrofo || ComecaComoFormula(n.Filial);
    ++porTipo[NomeDoModelo(n.Modelo) + " " + minusculas(n.Status)];
    if (auto f = faltando(n)) faltas.push_back(std::move(*f));
  }
};

std::string textoDoLeiaMe(const Contagem& c, date::year_month_day inicio, date::year_month_day fim,
                          tempo::Instante agora) {
  std::string t = "XMLs fiscais de " + dataBR(inicio) + " a " + dataBR(fim) + ", gerados pelo Tivra em " +
                  momentoLocal(agora) + "." + kFimDeLinha + kFimDeLinha;
  t += std::string("Pastas: NFC-e e NF-e, cada uma com Autorizadas, Canceladas (a nota e o") + kFimDeLinha;
  t += std::string("evento de cancelamento, -canc.xml) e Denegadas; Inutilizacoes; resumo.csv") + kFimDeLinha;
  t += std::string("lista todas as notas do período.") + kFimDeLinha + kFimDeLinha;
  if (c.apostrofo) {
    t += std::string("Em resumo.csv, um texto que começa com =, +, -, @, tabulação ou quebra de linha") + kFimDeLinha;
    t += std::string("leva um apóstrofo (') na frente, para a planilha não o ler como fórmula.") + kFimDeLinha +
         kFimDeLinha;
  }
  // A fixed list instead of a walk over the map, which gives NFC-e first and a steady order. A
  // count under another key would not be printed.
  for (const char* chave : {"NFC-e autorizado", "NFC-e cancelado", "NFC-e denegado", "NF-e autorizado",
                            "NF-e cancelado", "NF-e denegado"}) {
    auto it = c.porTipo.find(chave);
    if (it != c.porTipo.end() && it->second > 0)
      t += std::string(chave) + ": " + std::to_string(it->second) + kFimDeLinha;
  }
  if (c.inutilizacoes > 0) t += "Inutilizações: " + std::to_string(c.inutilizacoes) + kFimDeLinha;
  // Looks at the notes and voided ranges of the package alone, so this line can appear together
  // with the homologation count below.
  if (c.notas == 0 && c.inutilizacoes == 0) t += std::string("Nenhuma nota no período.") + kFimDeLinha;
  if (c.homologacao > 0)
    t += "Notas emitidas em homologação (ambiente de testes, sem valor fiscal) não entram neste pacote: " +
         std::to_string(c.homologacao) + (c.homologacao == 1 ? " nota" : " notas") + " no período." + kFimDeLinha;
  if (!c.faltas.empty()) {
    t += std::string(kFimDeLinha) + "ATENÇÃO — sem XML neste pacote:" + kFimDeLinha;
    for (const auto& f : c.faltas) t += "- " + f + kFimDeLinha;
  }
  return t;
}

// A private folder under the system's temporary one, removed with its files.
class PastaTemporaria {
 public:
  PastaTemporaria() {
    std::string modelo = (std::filesystem::temp_directory_path() / "tivra-pacote-XXXXXX").string();
    // mkdtemp replaces the X characters inside the string it is given, hence the writable copy,
    // and creates the folder with access for its owner only.
    if (!::mkdtemp(modelo.data())) falhaDoSistema("mkdtemp");
    caminho_ = modelo;
  }
  ~PastaTemporaria() {
    std::error_code ec;
    // The error_code overload is used so that a failed removal does not throw out of a destructor.
    std::filesystem::remove_all(caminho_, ec);
  }
  const std::filesystem::path& Caminho() const { return caminho_; }

 private:
  std::filesystem::path caminho_;
};

}  // namespace

std::string ResumoCSV(const std::vector<XmlDoDocumento>& notas) {
  std::string csv(kCabecalhoCSV);
  for (const auto& n : notas) csv += LinhaDoResumo(n);
  return csv;
}

std::string LeiaMe(const std::vector<XmlDoDocumento>& notas, const std::vector<XmlDaInutilizacao>& inutilizacoes,
                   date::year_month_day inicio, date::year_month_day fim, tempo::Instante agora) {
  Contagem c;
  for (const auto& n : notas) c.Nota(n);
  c.inutilizacoes = inutilizacoes.size();
  return textoDoLeiaMe(c, inicio, fim, agora);
}

// The object owns the descriptor. The package's name is already gone from disk by then, so closing
// it lets the system reclaim the space.
ArquivoDoPacote::~ArquivoDoPacote() {
  if (fd_ >= 0) ::close(fd_);
}

// Sends the bytes from desde to the end in blocks of up to 256 KiB; a 600 KiB file goes out as
// 256, 256 and 88. A start at or past the end succeeds without calling escrever. False means that
// a read failed or that escrever asked to stop. As it reads by position, one call does not move
// another's place.
bool ArquivoDoPacote::Enviar(std::uint64_t desde, const std::function<bool(std::string_view)>& escrever) const {
  std::vector<char> buf(256 * 1024);
  for (std::uint64_t pos = desde; pos < tamanho_;) {
    auto pedir = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), tamanho_ - pos));
    if (!lerTudo(fd_, pos, buf.data(), pedir)) return false;
    if (!escrever(std::string_view(buf.data(), pedir))) return false;
    pos += pedir;
  }
  return true;
}

std::string ArquivoDoPacote::Ler() const {
  std::string r;
  Enviar(0, [&](std::string_view b) {
    r.append(b);
    return true;
  });
  return r;
}

// Member order matters: destruction runs in reverse, so the spools close their files before pasta
// removes the folder.
struct MontadorDoPacote::Impl {
  date::year_month_day inicio, fim;
  tempo::Instante agora;
  PastaTemporaria pasta;
  Despejo conteudo, resumo;
  Contagem contagem;
  // Entry names already taken (stable nodes) and, in order, each entry's slice of the spool.
  std::unordered_set<std::string> nomes;
  struct Entrada {
    // Points into nomes. An unordered_set keeps its elements in place when it grows, so the
    // pointer holds as long as nothing is erased.
    const std::string* nome;
    std::uint64_t inicio, tamanho;
    tempo::Instante quando;
  };
  std::vector<Entrada> entradas;

  void Entrar(const std::string& nome, std::string_view corpo, tempo::Instante quando) {
    // A repeated name (two branches voiding one range) is numbered like the archive does.
    auto [it, novo] = nomes.insert(nome);
    // The first holder keeps the plain name and later ones try 2, 3 and so on until an insertion
    // succeeds. Names must be unique because libzip refuses a second entry with the same one and
    // the dates are looked up by name.
    for (int n = 2; !novo; ++n) std::tie(it, novo) = nomes.insert(NomeNumerado(nome, n));
    entradas.push_back({&*it, conteudo.Anexar(corpo), corpo.size(), quando});
  }
};

MontadorDoPacote::MontadorDoPacote(date::year_month_day inicio, date::year_month_day fim, tempo::Instante agora)
    : impl_(std::make_unique<Impl>()) {
  impl_->inicio = inicio;
  impl_->fim = fim;
  impl_->agora = agora;
  impl_->conteudo.Abrir(impl_->pasta.Caminho() / "conteudo");
  impl_->resumo.Abrir(impl_->pasta.Caminho() / "resumo.csv");
  // The heading goes in first, so a package without notes still has a valid resumo.csv.
  impl_->resumo.Anexar(kCabecalhoCSV);
}

MontadorDoPacote::~MontadorDoPacote() = default;

// Each note gives up to two entries, one CSV line and one count. The line and the count are made
// even when there is no XML, so the summary stays complete and the read-me can name the gap.
void MontadorDoPacote::Nota(const XmlDoDocumento& n) {
  std::string modelo = NomeDoModelo(n.Modelo);
  std::string pasta = modelo + "/" + PastaDaSituacao(n.Status) + "/";
  std::string chave = n.Chave.value_or("");
  if (n.XML && n.Provider != "SIMULADO")
    impl_->Entrar(pasta + chave + "-" + minusculas(modelo) + ".xml", *n.XML, n.Emissao);
  if (n.XMLCancelamento)
    impl_->Entrar(pasta + chave + "-canc.xml", *n.XMLCancelamento, n.CanceladaEm.value_or(n.Emissao));
  impl_->resumo.Anexar(LinhaDoResumo(n));
  impl_->contagem.Nota(n);
}

void MontadorDoPacote::Inutilizacao(const XmlDaInutilizacao& i) {
  // Counted before the XML is checked, so a voided range without one still shows in the read-me's
  // total.
  ++impl_->contagem.inutilizacoes;
  if (!i.XML) return;
  char nome[128];
  // Yields for example "Inutilizacoes/NFC-e-serie1-10-a-15.xml". The name carries no branch, so
  // two branches can produce the same one; Entrar numbers the second.
  std::snprintf(nome, sizeof nome, "Inutilizacoes/%s-serie%d-%lld-a-%lld.xml", NomeDoModelo(i.Modelo).c_str(), i.Serie,
                static_cast<long long>(i.NumeroInicial), static_cast<long long>(i.NumeroFinal));
  impl_->Entrar(nome, *i.XML, i.CriadaEm);
}

// Replaces the count instead of adding to it, so it takes the period's total in one call.
void MontadorDoPacote::NotasDeHomologacao(std::size_t n) {
  impl_->contagem.homologacao = n;
}

// Meant to be called once per builder: the ZIP is created with ZIP_EXCL, so a second call finds
// pacote.zip in the folder and throws.
std::shared_ptr<ArquivoDoPacote> MontadorDoPacote::Fechar() {
  auto& m = *impl_;
  // Both spools must be complete on disk before libzip reads them through their descriptors.
  m.conteudo.Descarregar();
  m.resumo.Descarregar();
  std::string leiaMe = textoDoLeiaMe(m.contagem, m.inicio, m.fim, m.agora);
  auto caminho = m.pasta.Caminho() / "pacote.zip";

  int erroAbrir = 0;
  // Until zip_close succeeds, a throw discards the archive without writing it and frees the
  // sources already added.
  std::unique_ptr<zip_t, void (*)(zip_t*)> za(zip_open(caminho.c_str(), ZIP_CREATE | ZIP_EXCL, &erroAbrir),
                                              zip_discard);
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, erroAbrir);
    std::string msg = zip_error_strerror(&e);
    zip_error_fini(&e);
    throw std::runtime_error("zip: abrir: " + msg);
  }
  // Needs every entry's final name, numbered ones included, because DatarZip fails on a name it
  // does not find here.
  std::unordered_map<std::string, std::uint32_t> datas;
  for (const auto& e : m.entradas) {
    adicionar(za.get(), e.nome->c_str(), fonteDaFatia(za.get(), m.conteudo.Fd(), e.inicio, e.tamanho));
    datas.emplace(*e.nome, horaDOS(e.quando));
  }
  adicionar(za.get(), "resumo.csv", fonteDaFatia(za.get(), m.resumo.Fd(), 0, m.resumo.Tamanho()));
  // The final 0 tells libzip not to free the buffer, and it makes no copy. leiaMe therefore has to
  // live past zip_close, which it does, being declared before za.
  adicionar(za.get(), "LEIA-ME.txt", zip_source_buffer(za.get(), leiaMe.data(), leiaMe.size(), 0));
  datas.emplace("resumo.csv", horaDOS(m.agora));
  datas.emplace("LEIA-ME.txt", horaDOS(m.agora));
  // The spools are read and compressed here, so read errors and a full disk surface at this point.
  // On failure libzip leaves the archive open and za discards it.
  if (zip_close(za.get()) < 0) falhar("fechar", zip_get_error(za.get()));
  za.release();  // zip_close freed it

  int fd = ::open(caminho.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) falhaDoSistema("open " + caminho.string());
  // Holds the descriptor for the checks that may throw, until ArquivoDoPacote owns it.
  struct Fecha {
    int fd;
    ~Fecha() {
      if (fd >= 0) ::close(fd);
    }
  } guarda{fd};
  struct stat st {};
  // The size is taken before the dates are written; it stays right because DatarZip overwrites
  // bytes in place.
  if (::fchmod(fd, 0600) != 0 || ::fstat(fd, &st) != 0) falhaDoSistema("stat " + caminho.string());
  // The DOS fields are written here, not by libzip, which would read them on the C library's
  // clock instead of the shop's.
  if (!DatarZip(fd, datas)) throw std::runtime_error("zip: arquivo gerado malformado");
  // The folder goes with the builder; the open file lives on until it is sent.
  auto arquivo = std::make_shared<ArquivoDoPacote>(fd, static_cast<std::uint64_t>(st.st_size));
  // Disarmed only after the new object exists, otherwise the descriptor would be closed twice.
  guarda.fd = -1;
  return arquivo;
}

// Runs the same builder as the streamed route and then loads the whole ZIP into memory, so it
// suits small sets.
std::string MontarPacote(const std::vector<XmlDoDocumento>& notas, const std::vector<XmlDaInutilizacao>& inutilizacoes,
                         date::year_month_day inicio, date::year_month_day fim, tempo::Instante agora) {
  MontadorDoPacote m(inicio, fim, agora);
  for (const auto& n : notas) m.Nota(n);
  for (const auto& i : inutilizacoes) m.Inutilizacao(i);
  return m.Fechar()->Ler();
}

// The calendar date as seen at the bound's own offset. 2024-05-01 02:00 UTC with an offset of -3
// hours is 23:00 of April 30, so the result is 2024-04-30.
date::year_month_day Momento::Dia() const {
  return date::year_month_day{date::floor<date::days>(Instante + Deslocamento)};
}

namespace {

// Midnight starting the bound's calendar date, in its own offset.
tempo::Instante inicioDoDia(const Momento& m) {
  // The date's midnight is taken as if in UTC and the offset is then removed: April 30 at -3 hours
  // starts at 03:00 UTC.
  return tempo::Instante{date::sys_days{m.Dia()}} - m.Deslocamento;
}

// Starts every query of the period with company and environment, so none can leave out the company
// filter. The prefix is needed where fiscal_documents is joined under an alias.
sqlx::Builder condicoesDoPeriodo(const std::string& prefixo, const Uuid& empresa, const std::string& ambiente) {
  sqlx::Builder b;
  b.Add(prefixo + "company_id = $%d", empresa);
  b.Add(prefixo + "ambiente = $%d", ambiente);
  return b;
}

}  // namespace

namespace {

// Columns are read by position, so the indexes must follow the SELECT in XmlsDoPeriodo. Emissao is
// filled from created_at and XML from xml_retorno.
XmlDoDocumento notaDaLinha(const database::Linha& l) {
  XmlDoDocumento n;
  n.ID = l.Get<Uuid>(0).String();
  n.BranchID = l.Get<Uuid>(1).String();
  n.Filial = l.Get<std::string>(2);
  n.Modelo = static_cast<int>(l.Get<int64_t>(3));
  n.Serie = static_cast<int>(l.Get<int64_t>(4));
  n.Numero = l.Get<int64_t>(5);
  n.Chave = l.Get<std::optional<std::string>>(6);
  n.Status = l.Get<std::string>(7);
  n.Provider = l.Get<std::string>(8);
  n.ValorTotal = l.Get<Decimal>(9);
  n.Emissao = l.Get<tempo::Instante>(10);
  n.Protocolo = l.Get<std::optional<std::string>>(11);
  n.XML = l.Get<std::optional<std::string>>(12);
  n.XMLCancelamento = l.Get<std::optional<std::string>>(13);
  n.CanceladaEm = l.Get<std::optional<tempo::Instante>>(14);
  return n;
}

}  // namespace

// Hands over the notes one at a time through a database cursor, holding at most one batch of rows.
// lote must be positive, since the loop ends only on a fetch shorter than it.
void XmlsDoPeriodo(database::DB& db, const Context& ctx, const Uuid& empresa, const std::optional<Uuid>& filial,
                   const Momento& inicio, const Momento& fim, const std::string& ambiente,
                   const std::function<void(const XmlDoDocumento&)>& cada, int lote) {
  auto b = condicoesDoPeriodo("d.", empresa, ambiente);
  b.AddRaw("d.status IN ('AUTORIZADO', 'CANCELADO', 'DENEGADO')");
  b.Add("d.created_at >= $%d", inicioDoDia(inicio));
  // The upper bound is the midnight after fim's date and is exclusive, so the whole last day
  // counts whatever time fim carries.
  b.Add("d.created_at < $%d", inicioDoDia(fim) + date::days{1});
  if (filial) b.Add("d.branch_id = $%d", *filial);
  std::string sql =
      "DECLARE pacote_xmls NO SCROLL CURSOR FOR "
      "SELECT d.id, d.branch_id, b.nome, d.modelo, d.serie, d.numero, d.chave, d.status, d.provider, d.valor_total, "
      "d.created_at, d.protocolo, d.xml_retorno, d.xml_cancelamento, d.cancelado_em "
      "FROM fiscal_documents d JOIN branches b ON b.id = d.branch_id " +
      b.Where() + " ORDER BY d.modelo DESC, d.serie, d.numero, d.id";
  std::string buscar = "FETCH " + std::to_string(lote) + " FROM pacote_xmls";
  // A cursor lives in a transaction: join the caller's or open one just for the read.
  auto ler = [&](const Context& tx) {
    db.Q(tx).Exec(tx, sql, b.Args());
    for (;;) {
      auto res = db.Q(tx).Query(tx, buscar);
      for (int i = 0; i < res->Linhas(); ++i) cada(notaDaLinha((*res)[i]));
      // A short batch is the last one. With lote at 100, 250 notes take three fetches; 200 also
      // take three, the third being empty.
      if (res->Linhas() < lote) break;
    }
    db.Q(tx).Exec(tx, "CLOSE pacote_xmls");
  };
  try {
    db.InTxOptions(ctx, {.isolamento = database::Isolamento::RepeatableRead, .somenteLeitura = true}, ler);
  } catch (const apperr::Error&) {
    throw;
  } catch (...) {
    apperr::RelancarComoBanco();
  }
}

std::vector<XmlDoDocumento> XmlsDoPeriodo(database::DB& db, const Context& ctx, const Uuid& empresa,
                                          const std::optional<Uuid>& filial, const Momento& inicio, const Momento& fim,
                                          const std::string& ambiente) {
  std::vector<XmlDoDocumento> out;
  // Collects copies of all the notes, bodies included, so memory grows with the period, unlike the
  // callback form.
  XmlsDoPeriodo(db, ctx, empresa, filial, inicio, fim, ambiente, [&](const XmlDoDocumento& n) { out.push_back(n); });
  return out;
}

std::size_t NotasDeHomologacaoDoPeriodo(database::DB& db, const Context& ctx, const Uuid& empresa,
                                        const std::optional<Uuid>& filial, const Momento& inicio, const Momento& fim) {
  auto b = condicoesDoPeriodo("", empresa, "HOMOLOGACAO");
  // The same statuses and bounds as in XmlsDoPeriodo, so the read-me's number matches what a
  // homologation package of the period would hold.
  b.AddRaw("status IN ('AUTORIZADO', 'CANCELADO', 'DENEGADO')");
  b.Add("created_at >= $%d", inicioDoDia(inicio));
  b.Add("created_at < $%d", inicioDoDia(fim) + date::days{1});
  if (filial) b.Add("branch_id = $%d", *filial);
  try {
    return static_cast<std::size_t>(
        db.Q(ctx).QueryRow(ctx, "SELECT count(*) FROM fiscal_documents " + b.Where(), b.Args()).Get<int64_t>(0));
  } catch (...) {
    apperr::RelancarComoBanco();
  }
}

std::vector<XmlDaInutilizacao> InutilizacoesDoPeriodo(database::DB& db, const Context& ctx, const Uuid& empresa,
                                                      const std::optional<Uuid>& filial, const Momento& inicio,
                                                      const Momento& fim, const std::string& ambiente) {
  auto b = condicoesDoPeriodo("", empresa, ambiente);
  b.AddRaw("status = 'HOMOLOGADA'");
  b.Add("created_at >= $%d", inicioDoDia(inicio));
  b.Add("created_at < $%d", inicioDoDia(fim) + date::days{1});
  if (filial) b.Add("branch_id = $%d", *filial);
  try {
    // Read in one go, without a cursor. The id breaks ties in created_at, so entries with a
    // repeated name get their numbers in a steady order.
    auto res = db.Q(ctx).Query(ctx,
                               "SELECT modelo, serie, numero_inicial, numero_final, status, protocolo, xml_retorno, "
                               "created_at FROM fiscal_inutilizations " +
                                   b.Where() + " ORDER BY created_at, id",
                               b.Args());
    std::vector<XmlDaInutilizacao> out;
    out.reserve(res->Linhas());
    for (int i = 0; i < res->Linhas(); ++i) {
      auto l = (*res)[i];
      XmlDaInutilizacao x;
      x.Modelo = static_cast<int>(l.Get<int64_t>(0));
      x.Serie = static_cast<int>(l.Get<int64_t>(1));
      x.NumeroInicial = l.Get<int64_t>(2);
      x.NumeroFinal = l.Get<int64_t>(3);
      x.Status = l.Get<std::string>(4);
      x.Protocolo = l.Get<std::optional<std::string>>(5);
      x.XML = l.Get<std::optional<std::string>>(6);
      x.CriadaEm = l.Get<tempo::Instante>(7);
      out.push_back(std::move(x));
    }
    return out;
  } catch (...) {
    apperr::RelancarComoBanco();
  }
}

PacoteXMLs PacoteDoContador(database::DB& db, const Context& ctx, const std::optional<Uuid>& filial,
                            const Momento& inicio, const Momento& fim, std::string ambiente, tempo::Instante agora) {
  auto id = authctx::ExigirIdentidade(ctx);
  auto comeco = inicioDoDia(inicio);
  // Compared with the start of the first day, not with its instant, so an fim earlier on the same
  // day is accepted.
  if (fim.Instante < comeco) throw apperr::Validation("INVALID_PERIOD", "O fim do período vem antes do início");
  if (ambiente.empty()) ambiente = "PRODUCAO";
  if (ambiente != "PRODUCAO" && ambiente != "HOMOLOGACAO")
    throw apperr::Validation("INVALID_ENVIRONMENT", "Ambiente deve ser PRODUCAO ou HOMOLOGACAO");
  // The limit is 370 days from the first day's midnight to fim's instant, which leaves a full leap
  // year room to spare.
  if (fim.Instante - comeco > date::days{370})
    throw apperr::Validation("PERIOD_TOO_LONG", "Escolha um período de até um ano");
  PacoteXMLs p;
  p.Nome = NomeDoPacote(inicio.Dia(), fim.Dia());
  // The ZIP is complete before anything is sent, so a failure still gets its error answer.
  std::optional<MontadorDoPacote> montador;
  // Turns the builder's own failures into an internal error. Without it a full disk, raised inside
  // the transaction, would reach the catch-all handlers and be relaunched as a database error.
  auto montar = [&](const auto& passo) {
    try {
      passo();
    } catch (const apperr::Error&) {
      throw;
    } catch (...) {
      throw apperr::Internal(std::current_exception());
    }
  };
  // The constructor already creates files, so it runs under montar too; the optional lets it be
  // built there and used afterwards.
  montar([&] { montador.emplace(inicio.Dia(), fim.Dia(), agora); });
  // Both reads see one snapshot.
  try {
    db.InTxOptions(
        ctx, {.isolamento = database::Isolamento::RepeatableRead, .somenteLeitura = true}, [&](const Context& tx) {
          // XmlsDoPeriodo receives tx and joins this transaction, so each note goes to the spool
          // while its batch is being read.
          XmlsDoPeriodo(db, tx, id->CompanyID, filial, inicio, fim, ambiente,
                        [&](const XmlDoDocumento& n) { montar([&] { montador->Nota(n); }); });
          auto inutilizacoes = InutilizacoesDoPeriodo(db, tx, id->CompanyID, filial, inicio, fim, ambiente);
          montar([&] {
            for (const auto& i : inutilizacoes) montador->Inutilizacao(i);
          });
          if (ambiente == "PRODUCAO")
            montador->NotasDeHomologacao(NotasDeHomologacaoDoPeriodo(db, tx, id->CompanyID, filial, inicio, fim));
        });
  } catch (const apperr::Error&) {
    throw;
  } catch (...) {
    apperr::RelancarComoBanco();
  }
  // Compression runs after the transaction has ended, so it does not keep the database snapshot
  // open.
  montar([&] { p.Arquivo = montador->Fechar(); });
  return p;
}

// May 2024 gives "xmls-2024-05-01-a-2024-05-31.zip"; ISO dates make the names sort by period.
std::string NomeDoPacote(date::year_month_day inicio, date::year_month_day fim) {
  return "xmls-" + dataISO(inicio) + "-a-" + dataISO(fim) + ".zip";
}

namespace {

// The archive's bytes as the header walk needs them: a string in memory or an open file.
struct ZipNaMemoria {
  std::string& z;
  std::uint64_t Tamanho() const { return z.size(); }
  bool Ler(std::uint64_t p, std::size_t n, char* out) {
    if (p + n > z.size()) return false;
    std::memcpy(out, z.data() + p, n);
    return true;
  }
  bool LerLocal(std::uint64_t p, std::size_t n, char* out) { return Ler(p, n, out); }
  // Overwrites four bytes without changing the length, so offsets already read from the archive
  // stay valid.
  bool Escrever(std::uint64_t p, const char (&b)[4]) {
    if (p + 4 > z.size()) return false;
    std::memcpy(z.data() + p, b, 4);
    return true;
  }
};

// Reads of the central directory go through a window, as they run in order; local headers are
// scattered and read directly.
struct ZipEmArquivo {
  int fd;
  std::uint64_t tamanho;
  std::string janela;
  std::uint64_t inicioJanela = 0;
  std::uint64_t Tamanho() const { return tamanho; }
  bool LerLocal(std::uint64_t p, std::size_t n, char* out) { return p + n <= tamanho && lerTudo(fd, p, out, n); }
  bool Ler(std::uint64_t p, std::size_t n, char* out) {
    if (p + n > tamanho) return false;
    if (p < inicioJanela || p + n > inicioJanela + janela.size()) {
      // Loads at least n bytes and normally 256 KiB, cut at the end of the file, so the many small
      // header reads that follow are served from memory.
      auto t = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::size_t>(n, 256 * 1024), tamanho - p));
      janela.resize(t);
      inicioJanela = p;
      if (!lerTudo(fd, p, janela.data(), t)) {
        janela.clear();
        return false;
      }
    }
    std::memcpy(out, janela.data() + (p - inicioJanela), n);
    return true;
  }
  bool Escrever(std::uint64_t p, const char (&b)[4]) {
    if (p + 4 > tamanho) return false;
    // A write touching the window drops it, otherwise a later Ler would return the old bytes.
    if (p < inicioJanela + janela.size() && p + 4 > inicioJanela) janela.clear();
    return ::pwrite(fd, b, 4, static_cast<off_t>(p)) == 4;
  }
};

// Finds the central directory from the end of the archive, then walks it and writes each entry's
// date into both of its headers. It returns false on anything malformed or on a name missing from
// datas; entries passed before that point have already been changed, so the archive should then be
// discarded.
template <typename Z>
bool datarEntradas(Z& z, const std::unordered_map<std::string, std::uint32_t>& datas) {
  constexpr std::uint32_t kFimCentral = 0x06054b50, kLocalizador64 = 0x07064b50, kFimCentral64 = 0x06064b50,
                          kCentral = 0x02014b50, kLocal = 0x04034b50;
  const std::uint64_t total = z.Tamanho();
  // The end record is 22 bytes without its comment, so nothing shorter can be a ZIP.
  if (total < 22) return false;
  // The end record sits at the end, before a comment of at most 64 KiB.
  std::uint64_t menor = total > 22 + 65535 ? total - 22 - 65535 : 0;
  std::string cauda(static_cast<std::size_t>(total - menor), '\0');
  if (!z.Ler(menor, cauda.size(), cauda.data())) return false;
  std::size_t fimRel = std::string::npos;
  // Searched backwards, so the record nearest the end wins. In a tail of 100 bytes the first
  // position tried is 78, the last that leaves room for the 22 bytes.
  for (std::size_t p = cauda.size() - 22 + 1; p-- > 0;) {
    if (le32(cauda, p) == kFimCentral) {
      fimRel = p;
      break;
    }
  }
  if (fimRel == std::string::npos) return false;
  std::uint64_t fim = menor + fimRel;
  std::uint64_t entradas = le16(cauda, fimRel + 10);
  std::uint64_t inicio = le32(cauda, fimRel + 16);
  std::string b(56, '\0');
  // A ZIP64 archive has a 20-byte locator right before the end record. It leads to a larger record
  // whose 64-bit count and directory offset replace the short ones, which cannot hold such values.
  if (fim >= 20 && z.Ler(fim - 20, 20, b.data()) && le32(b, 0) == kLocalizador64) {
    std::uint64_t p64 = le64(b, 8);
    if (!z.Ler(p64, 56, b.data()) || le32(b, 0) != kFimCentral64) return false;
    entradas = le64(b, 32);
    inicio = le64(b, 48);
  }
  std::uint64_t p = inicio;
  std::string h(46, '\0'), extra;
  char sig[4];
  for (std::uint64_t i = 0; i < entradas; ++i) {
    if (!z.Ler(p, 46, h.data()) || le32(h, 0) != kCentral) return false;
    std::size_t nome = le16(h, 28), nExtra = le16(h, 30), comentario = le16(h, 32);
    std::uint64_t local = le32(h, 42);
    if (local == 0xFFFFFFFFu) {
      // The real offset is in the ZIP64 extra field, after any of the sizes that overflowed too.
      extra.assign(nExtra, '\0');
      if (!z.Ler(p + 46 + nome, nExtra, extra.data())) return false;
      std::size_t e = 0;
      bool achou = false;
      while (e + 4 <= extra.size()) {
        std::uint16_t id = le16(extra, e), tam = le16(extra, e + 2);
        if (id == 0x0001) {
          std::size_t q = e + 4;
          // The field holds uncompressed size, compressed size and local offset in that order,
          // each present only if its 32-bit counterpart is all ones. With both sizes overflowed
          // the offset starts 16 bytes in, so the field needs at least 24 bytes.
          if (le32(h, 24) == 0xFFFFFFFFu) q += 8;
          if (le32(h, 20) == 0xFFFFFFFFu) q += 8;
          if (q + 8 > e + 4 + tam || q + 8 > extra.size()) return false;
          local = le64(extra, q);
          achou = true;
          break;
        }
        e += 4 + tam;
      }
      if (!achou) return false;
    }
    // The local signature is checked before any write for this entry, so a wrong offset does not
    // overwrite other data.
    if (!z.LerLocal(local, 4, sig) || le32(std::string(sig, 4), 0) != kLocal) return false;
    std::string nomeDaEntrada(nome, '\0');
    if (!z.Ler(p + 46, nome, nomeDaEntrada.data())) return false;
    auto d = datas.find(nomeDaEntrada);
    if (d == datas.end()) return false;
    // Time then date, little-endian, at the same place in both headers.
    const char campo[4] = {static_cast<char>(d->second & 0xFF), static_cast<char>((d->second >> 8) & 0xFF),
                           static_cast<char>((d->second >> 16) & 0xFF), static_cast<char>((d->second >> 24) & 0xFF)};
    // The time and date pair sits at byte 12 of the central header and byte 10 of the local one.
    // Tools may read either, so both get the same value; 0x586F73C5 is stored as C5 73 6F 58.
    if (!z.Escrever(p + 12, campo) || !z.Escrever(local + 10, campo)) return false;
    // The three variable parts follow the 46 fixed bytes, so a name of 20 with no extra field or
    // comment moves on by 66.
    p += 46 + nome + nExtra + comentario;
  }
  return true;
}

}  // namespace

// Changes the caller's string in place; its length stays the same.
bool DatarZip(std::string& z, const std::unordered_map<std::string, std::uint32_t>& datas) {
  ZipNaMemoria m{z};
  return datarEntradas(m, datas);
}

// Needs a descriptor open for both reading and writing, which stays the caller's to close. The
// size is taken once, which holds because dating does not lengthen the file.
bool DatarZip(int fd, const std::unordered_map<std::string, std::uint32_t>& datas) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  ZipEmArquivo a{fd, static_cast<std::uint64_t>(st.st_size), {}, 0};
  return datarEntradas(a, datas);
}

}  // namespace tivra::fiscal
