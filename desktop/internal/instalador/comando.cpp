/*
 * Runs the installer's command line, from arguments to exit code. Executar checks the command
 * name, reads the flags, opens the log and gathers the paths and options, then hands over to the
 * function that prepares, stops, removes, migrates or runs the service. A stop signal reaches that
 * work through the shared context. Failures travel as exceptions and end as an "ERRO:" line with
 * exit code 1. The path helpers place the configuration and logs in the system folder and the
 * program, database and backups beside the executable.
 */
#include "comando.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <ostream>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "preparar.h"
#include "rodar.h"
#include "servico.h"
#include "servicos.h"

namespace fs = std::filesystem;

namespace tivra::instalador {

namespace {

// The second part must be relative, because joining with an absolute path discards the first.
std::string Juntar(const std::string& a, const std::string& b) {
  return (fs::path(a) / b).string();
}

std::string Aspas(const std::string& s) {
  std::string r = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') r += '\\';
    r += c;
  }
  return r + "\"";
}

// The defaults here are repeated as text in Uso, so the two have to change together.
struct Flags {
  std::string papel = "servidor";
  std::string servidor;
  int porta = 8080;
  bool apagarDados = false;
  bool nsis = false;
};

void Uso(const std::string& comando, std::ostream& erros) {
  erros << "Uso de " << comando << ":\n"
        << "  -apagar-dados\n    \tremover: apaga também o banco, a configuração e os logs\n"
        << "  -nsis\n    \tsaída para o instalador: sem acentos na tela, log completo em logs/instalacao.log\n"
        << "  -papel string\n    \tservidor ou terminal (default \"servidor\")\n"
        << "  -porta int\n    \tporta da API no servidor (default 8080)\n"
        << "  -servidor string\n    \tno terminal: endereço do servidor (ex.: 192.168.0.10)\n";
}

// One or two leading dashes, "-name value" or "-name=value"; switches take no separate value.
Flags LerFlags(const std::vector<std::string>& args, std::ostream& erros) {
  // Needs args[0] to exist. Executar ensures it, because an empty list becomes the name "", which
  // Eh refuses.
  Flags f;
  const std::string& comando = args[0];
  // Prints the message and the usage, then returns the exception instead of throwing it, so that
  // the throw stays visible at each call.
  auto falhar = [&](const std::string& msg) -> std::runtime_error {
    erros << msg << "\n";
    Uso(comando, erros);
    return std::runtime_error(msg);
  };
  for (size_t i = 1; i < args.size(); ++i) {
    std::string a = args[i];
    // Ends the flags, but since no command takes positional arguments, anything after it is an
    // error.
    if (a == "--") {
      if (i + 1 < args.size()) throw falhar("argumento inesperado " + Aspas(args[i + 1]));
      break;
    }
    if (a.size() < 2 || a[0] != '-') throw falhar("argumento inesperado " + Aspas(a));
    // "--porta=80" loses both dashes and splits into "porta" and "80". The split is at the first
    // '=', so a value may contain more of them.
    std::string nome = a.substr(a[1] == '-' ? 2 : 1);
    std::optional<std::string> valor;
    if (auto p = nome.find('='); p != std::string::npos) {
      valor = nome.substr(p + 1);
      nome = nome.substr(0, p);
    }
    // Help leaves through an exception as well, so asking for it ends with exit code 1.
    if (nome == "h" || nome == "help") {
      Uso(comando, erros);
      throw std::runtime_error("flag: help requested");
    }
    // A switch doesn't consume the next argument: "-nsis=false" turns it off, while "-nsis false"
    // fails on the unexpected word "false".
    if (nome == "apagar-dados" || nome == "nsis") {
      bool v = true;
      if (valor) {
        if (*valor == "true" || *valor == "1" || *valor == "t" || *valor == "TRUE" || *valor == "True")
          v = true;
        else if (*valor == "false" || *valor == "0" || *valor == "f" || *valor == "FALSE" || *valor == "False")
          v = false;
        else
          throw falhar("invalid boolean value " + Aspas(*valor) + " for -" + nome + ": parse error");
      }
      (nome == "nsis" ? f.nsis : f.apagarDados) = v;
      continue;
    }
    if (nome != "papel" && nome != "servidor" && nome != "porta")
      throw falhar("flag provided but not defined: -" + nome);
    if (!valor) {
      if (i + 1 >= args.size()) throw falhar("flag needs an argument: -" + nome);
      // The next argument is taken even if it begins with a dash, so "-porta -1" gets as far as
      // the range check and fails there.
      valor = args[++i];
    }
    if (nome == "papel") {
      f.papel = *valor;
    } else if (nome == "servidor") {
      f.servidor = *valor;
    } else {
      char* fim = nullptr;
      // strtol sets errno on overflow but doesn't clear it on success, so an old value would look
      // like a failure. Trailing text such as "80a" is caught by *fim, while an empty value needs
      // its own test because *fim is then already the terminator.
      errno = 0;
      long n = std::strtol(valor->c_str(), &fim, 10);
      if (valor->empty() || *fim || errno || n < 0 || n > 65535)
        throw falhar("invalid value " + Aspas(*valor) + " for flag -porta: parse error");
      f.porta = static_cast<int>(n);
    }
  }
  return f;
}

std::string Formatar(std::chrono::system_clock::time_point t, const char* formato) {
  std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&s, &tm);
  char b[64];
  std::strftime(b, sizeof b, formato, &tm);
  return b;
}

// Uses systemd when it is running and otherwise falls back to plain processes. A null log is
// allowed and just drops the warning.
std::unique_ptr<GerenciadorDeServicos> GerenciadorPadrao(const Opcoes& o, const Log& log) {
  if (SystemdRodando())
    return Systemd(
        "/etc/systemd/system",
        [](const std::vector<std::string>& args) {
          // The systemctl calls run on the background context, so they don't carry this command's
          // stop token.
          return Rodar(Context::Background(), {"systemctl", args, {}, {}});
        },
        o.logs());
  if (log)
    log("Aviso: o systemd não está rodando neste computador; os serviços do Tivra rodam como processos soltos, "
        "sem reinício automático e sem início junto com o computador.");
  return Processos(o.servicos(), o.logs());
}

}  // namespace

// These paths match CaminhoDaConf and its siblings as long as Pasta is PastaDoSistema(), which is
// how Executar fills it in.
std::string Opcoes::conf() const {
  return Juntar(Pasta, "tivra.conf");
}
std::string Opcoes::maquina() const {
  return Juntar(Pasta, "maquina.json");
}
std::string Opcoes::logs() const {
  return Juntar(Pasta, "logs");
}
std::string Opcoes::banco() const {
  return Juntar(Raiz, "banco");
}
std::string Opcoes::dados() const {
  return Juntar(banco(), "dados");
}
std::string Opcoes::backups() const {
  return Juntar(Raiz, "bkp");
}
std::string Opcoes::xmls() const {
  return Juntar(Raiz, "xml");
}
std::string Opcoes::executavel() const {
  return Juntar(Raiz, "tivra");
}
std::string Opcoes::servicos() const {
  return Juntar(Pasta, "servicos");
}

// An empty variable counts as unset. It is read on each call, so a change in the environment moves
// the paths returned afterwards.
std::string PastaDoSistema() {
  const char* s = std::getenv("TIVRA_SISTEMA");
  return s && *s ? s : "/var/lib/tivra";
}
std::string CaminhoDaConf() {
  return Juntar(PastaDoSistema(), "tivra.conf");
}
std::string CaminhoDaMaquina() {
  return Juntar(PastaDoSistema(), "maquina.json");
}
std::string CaminhoDosLogs() {
  return Juntar(PastaDoSistema(), "logs");
}

// Uses the folder of the running executable, whatever the working directory is, and falls back to
// a fixed path if the link can't be read.
std::string RaizPadrao() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return "/opt/tivra";
  return exe.parent_path().string();
}

// Prefers the program shipped under the root if it can be executed. The system path is returned
// without checking that it exists.
std::string BinBanco(const std::string& raiz, std::string_view programa) {
  std::string proprio = Juntar(Juntar(Juntar(raiz, "banco"), "bin"), std::string(programa));
  if (::access(proprio.c_str(), X_OK) == 0) return proprio;
  return "/usr/lib/postgresql/15/bin/" + std::string(programa);
}

// An unusable value such as "abc", "0" or "70000" is ignored without a message and the default
// port is used.
int PortaDoBanco() {
  const char* s = std::getenv("TIVRA_PORTA_BANCO");
  if (s && *s) {
    char* fim = nullptr;
    long n = std::strtol(s, &fim, 10);
    if (!*fim && n > 0 && n < 65536) return static_cast<int>(n);
  }
  return 5439;
}

// The list must match the branches in Executar: a name added here without a branch would do
// nothing and return 0.
bool Eh(std::string_view nome) {
  for (std::string_view c : {"preparar", "parar", "remover", "migrar", "versao", "servico"})
    if (nome == c) return true;
  return false;
}

std::string SemAcentos(std::string_view s) {
  static const std::map<std::string_view, std::string_view> trocas = {
      {"á", "a"}, {"à", "a"}, {"â", "a"}, {"ã", "a"}, {"é", "e"},   {"ê", "e"}, {"í", "i"},
      {"ó", "o"}, {"ô", "o"}, {"õ", "o"}, {"ú", "u"}, {"ü", "u"},   {"ç", "c"}, {"Á", "A"},
      {"À", "A"}, {"Â", "A"}, {"Ã", "A"}, {"É", "E"}, {"Ê", "E"},   {"Í", "I"}, {"Ó", "O"},
      {"Ô", "O"}, {"Õ", "O"}, {"Ú", "U"}, {"Ç", "C"}, {"…", "..."}, {"—", "-"}, {"–", "-"}};
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    bool trocou = false;
    // Plain ASCII is copied straight through. The table's keys are two or three bytes long, so
    // those lengths are tried in turn: "ç" matches at two and "…" at three. A character not in the
    // table is copied byte by byte and stays intact.
    if (static_cast<unsigned char>(s[i]) >= 0x80) {
      for (size_t n : {2u, 3u}) {
        if (i + n > s.size()) break;
        if (auto it = trocas.find(s.substr(i, n)); it != trocas.end()) {
          r += it->second;
          i += n;
          trocou = true;
          break;
        }
      }
    }
    if (!trocou) r += s[i++];
  }
  return r;
}

Registro::Registro(bool nsis, const std::string& pastaLogs, Relogio relogio, std::ostream& saida, std::ostream& erros)
    : nsis_(nsis), relogio_(std::move(relogio)), saida_(saida), erros_(erros) {
  // Without a supplied clock the system time is used. The log file is opened in nsis mode alone.
  if (!relogio_) relogio_ = [] { return std::chrono::system_clock::now(); };
  if (!nsis_) return;
  std::error_code ec;
  fs::create_directories(pastaLogs, ec);
  // When the folder can't be created the screen output goes on without a file; a log problem
  // doesn't stop the command.
  if (ec) return;
  // Appending puts every write at the end of the file, even with several processes writing.
  // O_NOFOLLOW refuses a symbolic link as the log's last path component, and O_CLOEXEC keeps
  // started programs from inheriting the descriptor.
  fd_ =
      ::open(Juntar(pastaLogs, "instalacao.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
}

Registro::~Registro() {
  if (fd_ >= 0) ::close(fd_);
}

void Registro::Linha(const std::string& msg) {
  // The clock is read once, so the screen and the file show the same time.
  auto t = relogio_();
  std::string linha = Formatar(t, "%H:%M:%S") + " " + msg;
  if (!nsis_) {
    saida_ << linha << "\n" << std::flush;
    return;
  }
  saida_ << SemAcentos(linha) << "\n" << std::flush;
  if (fd_ >= 0) {
    // The file gets the date and keeps the accents. The line is assembled first so that it goes
    // out in a single write.
    std::string f = Formatar(t, "%Y-%m-%d") + " " + linha + "\n";
    (void)!::write(fd_, f.data(), f.size());
  }
}

// Accents are removed from the error stream in both modes, while the file keeps the original text.
void Registro::Erro(const std::string& msg) {
  erros_ << "ERRO: " << SemAcentos(msg) << "\n" << std::flush;
  if (fd_ >= 0) {
    std::string f = "ERRO: " + msg + "\n";
    (void)!::write(fd_, f.data(), f.size());
  }
}

Log Registro::Funcao() {
  // Captures this, so the Registro must outlive the returned function. In Executar it does, being
  // declared earlier.
  return [this](const std::string& m) { Linha(m); };
}

int Executar(const std::vector<std::string>& args, std::string_view versao, std::string_view ambiente,
             const Backend& backend, std::ostream& saida, std::ostream& erros, const Dependencias& deps) {
  std::string nome = args.empty() ? "" : args[0];
  if (!Eh(nome)) {
    erros << "ERRO: " << SemAcentos("comando desconhecido " + Aspas(nome)) << "\n";
    return 1;
  }
  Flags f;
  try {
    f = LerFlags(args, erros);
  } catch (const std::exception& e) {
    erros << "ERRO: " << SemAcentos(e.what()) << "\n";
    return 1;
  }
  // Can't be created before the flags are read, since nsis decides whether a file is opened.
  Registro reg(f.nsis, CaminhoDosLogs(), deps.relogio, saida, erros);
  if (nome == "versao") {
    saida << "Tivra " << versao << " (" << ambiente << ")\n";
    return 0;
  }
  // The values are assigned by position, so their order must follow the fields of Opcoes.
  Opcoes o{RaizPadrao(),          PastaDoSistema(),    f.papel,       f.servidor, f.porta,
           std::string(ambiente), std::string(versao), backend.Migrar};

  std::stop_source parar;
  if (deps.sinais) {
    // Signals are taken by one thread, so no handler runs inside library code.
    sigset_t sinais;
    sigemptyset(&sinais);
    sigaddset(&sinais, SIGINT);
    sigaddset(&sinais, SIGTERM);
    // Blocked before the thread starts because new threads inherit the mask. A thread with these
    // signals unblocked could take one, and the default action would end the process.
    pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
    // Writing to a closed pipe then returns an error instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The thread holds its own copy of the stop source, which shares state with parar, so it can
    // outlive this call.
    std::thread([parar, sinais]() mutable {
      int s = 0;
      if (sigwait(&sinais, &s) == 0) parar.request_stop();
    }).detach();
  }
  auto ctx = Context::Background().WithStopToken(parar.get_token());
  Log log = reg.Funcao();
  // Called inside the branches that need services, so the other commands don't build a manager. A
  // factory in deps takes the place of the default choice.
  auto gerenciador = [&](const Log& l) { return deps.gerenciador ? deps.gerenciador(o, l) : GerenciadorPadrao(o, l); };

  try {
    if (nome == "migrar") {
      backend.Migrar(ctx, CaminhoDaConf());
    } else if (nome == "servico") {
      ParametrosDoServico p;
      p.pastaLogs = CaminhoDosLogs();
      p.pedidoDeParada = parar.get_token();
      // Migrations finish before serving starts, and a failed one keeps Servir from running. The
      // prefix tells that failure apart from one in the server.
      p.rodar = [&backend](const Context& c) {
        try {
          backend.Migrar(c, CaminhoDaConf());
        } catch (const std::exception& e) {
          throw std::runtime_error(std::string("migrations: ") + e.what());
        }
        backend.Servir(c, CaminhoDaConf());
      };
      const char* g = std::getenv("TIVRA_GERENCIADO");
      // Only the exact value "1" marks the process as managed.
      return RodarServico(p, g && std::string_view(g) == "1");
    } else if (nome == "preparar") {
      if (f.papel == "servidor") {
        auto g = gerenciador(log);
        Preparar(ctx, log, o, *g);
      } else {
        GerenciadorFalso nenhum;  // a terminal touches no services
        Preparar(ctx, log, o, nenhum);
      }
    } else if (nome == "parar") {
      // The null log suppresses the warning about missing systemd, which matters when installing
      // but not when stopping or removing.
      auto g = gerenciador(nullptr);
      Parar(log, *g);
    } else if (nome == "remover") {
      auto g = gerenciador(nullptr);
      Remover(ctx, f.apagarDados, log, o, *g);
    }
  } catch (const std::exception& e) {
    reg.Erro(e.what());
    return 1;
  }
  return 0;
}

}  // namespace tivra::instalador
