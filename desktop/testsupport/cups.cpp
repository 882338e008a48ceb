/*
 * Runs a private cupsd inside a temporary folder and reads back what was printed to it. The
 * constructor writes the configuration, starts the scheduler, waits for its socket and only then
 * points the process at it through CUPS_SERVER. Queues are managed with lpadmin, and jobs sent to
 * a capture queue become files that Capturados polls for. The environment is process-wide, so two
 * live instances would compete for it.
 */
#include "cups.h"

#include <cups/cups.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tivra::desktop_teste {

namespace fs = std::filesystem;

namespace {

// Tries a real connection because a socket file can exist before anyone is listening on it.
bool Conecta(const std::string& caminho) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, caminho.c_str(), sizeof a.sun_path - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

CupsPrivado::CupsPrivado() {
  const std::string raiz = tmp_.Caminho();
  for (auto p : {"etc", "spool", "cache", "state", "log", "tmp", "bin/backend", "bin/daemon", "capturas"})
    fs::create_directories(raiz + "/" + p);
  socket_ = raiz + "/cups.sock";
  capturas_ = raiz + "/capturas";
  GravarArquivo(raiz + "/etc/cupsd.conf",
                "Listen " + socket_ +
                    "\nLogLevel warn\nBrowsing Off\nDefaultAuthType None\nWebInterface No\n"
                    "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                    "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
  GravarArquivo(raiz + "/etc/cups-files.conf",
                "ServerRoot " + raiz + "/etc\nRequestRoot " + raiz + "/spool\nCacheDir " + raiz + "/cache\nStateDir " +
                    raiz + "/state\nTempDir " + raiz + "/tmp\nServerBin " + raiz +
                    "/bin\nDataDir /usr/share/cups\nErrorLog " + raiz + "/log/error_log\nAccessLog " + raiz +
                    "/log/access_log\nPageLog " + raiz + "/log/page_log\nSandboxing Relaxed\nFileDevice No\n");
  // Backends run through cups-exec; ipp and socket are there only so such queues can exist.
  fs::create_symlink("/usr/lib/cups/daemon/cups-exec", raiz + "/bin/daemon/cups-exec");
  fs::create_symlink("/usr/lib/cups/backend/ipp", raiz + "/bin/backend/ipp");
  // A copy at 0700 runs as root like the capture backend (as lp it fails in this tree).
  fs::copy_file("/usr/lib/cups/backend/socket", raiz + "/bin/backend/socket");
  ::chmod((raiz + "/bin/backend/socket").c_str(), 0700);
  fs::copy_file(TIVRA_CAPTURA_BACKEND, raiz + "/bin/backend/capture");
  // 0700: a root scheduler then runs it as root, so it can write the capture folder.
  ::chmod((raiz + "/bin/backend/capture").c_str(), 0700);
  ::chmod(capturas_.c_str(), 0777);

  std::string conf = raiz + "/etc/cupsd.conf", arquivos = raiz + "/etc/cups-files.conf";
  // -f keeps cupsd in the foreground, so pid_ is the scheduler itself and the destructor can stop
  // and reap it.
  const char* argv[] = {"cupsd", "-f", "-c", conf.c_str(), "-s", arquivos.c_str(), nullptr};
  if (posix_spawnp(&pid_, "cupsd", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
    // Debian keeps cupsd in /usr/sbin, which a plain user's PATH may lack.
    if (posix_spawn(&pid_, "/usr/sbin/cupsd", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
      throw std::runtime_error("não foi possível iniciar o cupsd");
  }
  auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!Conecta(socket_)) {
    if (std::chrono::steady_clock::now() > prazo) throw std::runtime_error("o cupsd não abriu o socket");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  env_.Definir("CUPS_SERVER", socket_);
  env_.Definir("CUPS_SERVERROOT", raiz + "/etc");
  // HOME moves so the user's own lpoptions are not read; LPDEST and PRINTER could otherwise choose
  // the default queue.
  env_.Definir("HOME", raiz);
  env_.Definir("LPDEST", std::nullopt);
  env_.Definir("PRINTER", std::nullopt);
  Reapontar();
}

CupsPrivado::~CupsPrivado() {
  // The wait makes sure the scheduler is gone before the members, tmp_ among them, are destroyed
  // after this body.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
}

// Passing null drops the server libcups remembers, so CUPS_SERVER is looked up again; call it
// after setting the variable. libcups tracks the server per thread, so another thread may need its
// own call.
void CupsPrivado::Reapontar() {
  cupsSetServer(nullptr);
}

int CupsPrivado::Comando(const std::string& linha) const {
  std::string completo = "CUPS_SERVER='" + socket_ + "' " + linha + " >/dev/null 2>&1";
  int st = std::system(completo.c_str());
  // A command that exits with 1 gives 1; a shell killed by a signal or never started gives -1.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void CupsPrivado::CriarFila(const std::string& nome) const {
  CriarFilaComUri(nome, "capture:" + capturas_);
}

void CupsPrivado::CriarFilaComUri(const std::string& nome, const std::string& uri) const {
  // The raw model leaves out filters, so the backend gets the bytes as sent; -E after -p enables
  // the queue and makes it accept jobs.
  if (Comando("lpadmin -p '" + nome + "' -E -v '" + uri + "' -m raw") != 0)
    throw std::runtime_error("lpadmin não criou a fila " + nome);
}

void CupsPrivado::RemoverFila(const std::string& nome) const {
  if (Comando("lpadmin -x '" + nome + "'") != 0) throw std::runtime_error("lpadmin não removeu a fila " + nome);
}

void CupsPrivado::RemoverTodasAsFilas() const {
  cups_dest_t* dests = nullptr;
  int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  std::vector<std::string> nomes;
  // An instance is a saved option set of a queue, not a queue to delete. Names are copied because
  // cupsFreeDests releases them.
  for (int i = 0; i < n; ++i)
    if (!dests[i].instance) nomes.emplace_back(dests[i].name);
  cupsFreeDests(n, dests);
  for (auto& nome : nomes) RemoverFila(nome);
}

// Waits up to 15 seconds for at least n jobs, then returns whatever is there, possibly fewer, so
// callers must check the size. Each round rescans from scratch.
std::vector<TrabalhoCapturado> CupsPrivado::Capturados(size_t n) const {
  auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (;;) {
    std::vector<TrabalhoCapturado> r;
    for (auto& e : fs::directory_iterator(capturas_)) {
      // Jobs are counted by their .title file: 12.title gives id 12, and its data comes from
      // 12.bin.
      if (e.path().extension() != ".title") continue;
      TrabalhoCapturado t;
      t.id = std::stoi(e.path().stem().string());
      t.titulo = LerArquivo(e.path().string());
      t.bytes = LerArquivo(capturas_ + "/" + e.path().stem().string() + ".bin");
      r.push_back(std::move(t));
    }
    if (r.size() >= n || std::chrono::steady_clock::now() > prazo) {
      // Directory iteration has no defined order, so sorting by id makes the result predictable.
      std::sort(r.begin(), r.end(), [](auto& a, auto& b) { return a.id < b.id; });
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void CupsPrivado::LimparCapturas() const {
  for (auto& e : fs::directory_iterator(capturas_)) fs::remove(e.path());
}

}  // namespace tivra::desktop_teste
