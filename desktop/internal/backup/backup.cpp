/*
 * Brings a second folder up to date with the newest dumps of the first and removes the surplus
 * there. Espelhar lists the source with Dumps, sends each missing or differently sized file
 * through Copiar, and prunes after all copies have succeeded, so a failed copy costs no older
 * dump. Both the choice and the pruning depend on names whose text order is also their date order.
 * One process-wide mutex covers a whole run.
 */
#include "backup/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>

namespace tivra::backup {

namespace fs = std::filesystem;

namespace {

std::mutex& Trava() {
  static std::mutex m;
  return m;
}

std::string Motivo(int erro) {
  return std::strerror(erro);
}

// Copies into "<alvo>.parcial", then renames over the target: a dump name only ever holds a
// complete copy. Throws with the cause's text; the partial file is gone on every failure.
void Copiar(const fs::path& origem, const fs::path& alvo) {
  // Opened before the target is touched, so an unreadable source creates no partial file.
  int de = ::open(origem.c_str(), O_RDONLY | O_CLOEXEC);
  if (de < 0) throw std::runtime_error(Motivo(errno));
  fs::path parcial = alvo;
  parcial += ".parcial";
  int para = ::open(parcial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (para < 0) {
    int e = errno;
    ::close(de);
    throw std::runtime_error(Motivo(e));
  }
  // The error number comes in by value, because close and unlink may overwrite errno. `fechar` is
  // false once `para` has been closed: by then another thread may have been given the same
  // descriptor number.
  auto desistir = [&](int e, bool fechar) {
    if (fechar) ::close(para);
    ::unlink(parcial.c_str());
    ::close(de);
    throw std::runtime_error(Motivo(e));
  };
  // The mode passed to open applies just to a new file; a leftover partial file would keep its old
  // one.
  if (::fchmod(para, 0600) != 0) desistir(errno, true);
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(de, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      desistir(errno, true);
    }
    if (n == 0) break;
    // write may accept less than asked: if 40000 of 65536 bytes go through, the next turn sends
    // the other 25536.
    for (ssize_t feito = 0; feito < n;) {
      ssize_t w = ::write(para, buf + feito, static_cast<size_t>(n - feito));
      if (w < 0) {
        if (errno == EINTR) continue;
        desistir(errno, true);
      }
      feito += w;
    }
  }
  // Some file systems report a failed write no earlier than close, so it is checked before the
  // rename.
  if (::close(para) != 0) desistir(errno, false);
  if (::rename(parcial.c_str(), alvo.c_str()) != 0) desistir(errno, false);
  ::close(de);
}

}  // namespace

bool NomeDeDump(const std::string& nome) {
  static const std::regex padrao(R"(^tivra-\d{4}-\d{2}-\d{2}\.dump$)");
  return std::regex_match(nome, padrao);
}

std::vector<std::string> Dumps(const std::string& pasta) {
  std::vector<std::string> nomes;
  for (const auto& e : fs::directory_iterator(pasta)) {
    std::error_code ec;
    // symlink_status: a link named like a dump is not a dump
    if (!fs::is_regular_file(e.symlink_status(ec))) continue;
    std::string nome = e.path().filename().string();
    if (NomeDeDump(nome)) nomes.push_back(nome);
  }
  // Zero-padded dates make text order date order: 2026-03-10 comes before 2026-03-09 here.
  std::sort(nomes.begin(), nomes.end(), std::greater<>());
  return nomes;
}

bool MesmaPasta(const std::string& a, const std::string& b) {
  std::error_code ec;
  // Sees through links and "..", but fails when a folder is missing; the comparison of cleaned
  // names then decides.
  if (fs::equivalent(a, b, ec) && !ec) return true;
  fs::path pa = fs::absolute(a, ec);
  if (ec) return false;
  fs::path pb = fs::absolute(b, ec);
  if (ec) return false;
  auto limpo = [](fs::path p) {
    p = p.lexically_normal();
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  return limpo(pa) == limpo(pb);
}

std::vector<std::string> Espelhar(const std::string& origem, const std::string& espelho, size_t manter,
                                  std::vector<std::string>* copiadosSaida) {
  std::lock_guard trava(Trava());
  std::vector<std::string> copiados;
  if (copiadosSaida) copiadosSaida->clear();
  // Must come before any pruning, which would otherwise delete the server's own dumps.
  if (MesmaPasta(origem, espelho)) return copiados;

  std::vector<std::string> fonte;
  try {
    // Read before the mirror is created, so an unreadable source leaves no empty folder behind.
    fonte = Dumps(origem);
  } catch (const fs::filesystem_error& e) {
    throw ErroDoEspelho("ler os backups do servidor: " + e.code().message());
  }
  std::error_code ec;
  if (!fs::is_directory(espelho, ec)) {
    // parents and the folder itself: owner only, since a dump holds every record
    mode_t antes = ::umask(077);
    fs::create_directories(espelho, ec);
    ::umask(antes);
    if (ec) throw ErroDoEspelho("criar a pasta de backup: " + ec.message());
  }

  // Newest first, so cutting the tail keeps the newest: of days 1 to 10 with 7 kept, days 10 to 4
  // remain.
  if (fonte.size() > manter) fonte.resize(manter);
  for (const auto& nome : fonte) {
    fs::path de = fs::path(origem) / nome, para = fs::path(espelho) / nome;
    std::error_code e1, e2;
    auto tamanhoDe = fs::file_size(de, e1);
    auto tamanhoPara = fs::file_size(para, e2);
    // Equal size counts as already copied; contents are not compared. A missing copy sets e2 and
    // is therefore made.
    if (!e1 && !e2 && tamanhoDe == tamanhoPara) continue;
    try {
      Copiar(de, para);
    } catch (const std::exception& e) {
      if (copiadosSaida) *copiadosSaida = copiados;
      throw ErroDoEspelho("copiar " + nome + ": " + e.what());
    }
    copiados.push_back(nome);
    if (copiadosSaida) *copiadosSaida = copiados;
  }

  std::vector<std::string> noEspelho;
  try {
    noEspelho = Dumps(espelho);
  } catch (const fs::filesystem_error& e) {
    throw ErroDoEspelho(e.what());
  }
  std::string erros;
  // Whatever follows the first `manter` names is older. One failed deletion doesn't stop the
  // others; their messages are joined and thrown at the end.
  for (size_t i = manter; i < noEspelho.size(); ++i) {
    std::error_code er;
    if (!fs::remove(fs::path(espelho) / noEspelho[i], er) || er) {
      if (!erros.empty()) erros += "\n";
      erros += "apagar " + noEspelho[i] + ": " + (er ? er.message() : std::string("não encontrado"));
    }
  }
  if (!erros.empty()) throw ErroDoEspelho(erros);
  return copiados;
}

}  // namespace tivra::backup
